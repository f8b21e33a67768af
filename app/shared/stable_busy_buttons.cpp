#include "app/shared/stable_busy_buttons.h"

#include <QEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QWidget>

namespace QtUi {

namespace {

bool customPaint(const QAbstractButton* button)
{
    return button->property("stableBusyCustomPaint").toBool();
}

bool standardPaint(const QAbstractButton* button)
{
    const QMetaObject* meta = button->metaObject();
    if (meta == &QPushButton::staticMetaObject || meta == &QToolButton::staticMetaObject)
        return true;
    // A subclass may paint differently; it takes part only when its owner vouches for it.
    return (qobject_cast<const QPushButton*>(button) || qobject_cast<const QToolButton*>(button))
        && button->property("stableBusyStandardPaint").toBool();
}

// The state flags of an enabled, idle button in the colour group its window is in.
void enabledLook(QStyleOption& option, const QAbstractButton* button)
{
    option.state &= ~(QStyle::State_Sunken | QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_On
                      | QStyle::State_Off);
    option.state |= QStyle::State_Enabled | QStyle::State_Raised;
    option.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
    option.palette.setCurrentColorGroup(button->isActiveWindow() ? QPalette::Active : QPalette::Inactive);
}

void paintPushButton(QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    enabledLook(option, button);
    option.features = QStyleOptionButton::None;
    if (button->isFlat()) {
        option.features |= QStyleOptionButton::Flat;
        option.state &= ~QStyle::State_Raised;
    }
    if (button->menu())
        option.features |= QStyleOptionButton::HasMenu;
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStylePainter painter(button);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void paintToolButton(QToolButton* button)
{
    QStyleOptionToolButton option;
    option.initFrom(button);
    enabledLook(option, button);
    if (button->autoRaise())
        option.state |= QStyle::State_AutoRaise;
    option.subControls = QStyle::SC_ToolButton;
    option.features = QStyleOptionToolButton::None;
    if (button->popupMode() == QToolButton::MenuButtonPopup) {
        option.subControls |= QStyle::SC_ToolButtonMenu;
        option.features |= QStyleOptionToolButton::MenuButtonPopup;
    }
    if (button->popupMode() == QToolButton::DelayedPopup)
        option.features |= QStyleOptionToolButton::PopupDelay;
    if (button->menu())
        option.features |= QStyleOptionToolButton::HasMenu;
    if (button->arrowType() != Qt::NoArrow)
        option.features |= QStyleOptionToolButton::Arrow;
    option.arrowType = button->arrowType();
    option.toolButtonStyle = button->toolButtonStyle();
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.pos = button->pos();
    option.font = button->font();
    QStylePainter painter(button);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

} // namespace

StableBusyButtons::StableBusyButtons(QObject* root)
    : QObject(root)
{
    QList<QAbstractButton*> candidates;
    if (auto* self = qobject_cast<QAbstractButton*>(root))
        candidates.append(self);
    if (root)
        candidates += root->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : std::as_const(candidates)) {
        if (!button->isEnabled())
            continue; // already disabled: it keeps its disabled face
        if (customPaint(button)) {
            button->setProperty("stableBusyFace", true);
        } else if (standardPaint(button)) {
            button->installEventFilter(this);
        } else {
            continue;
        }
        trackedButtons.append(button);
    }
}

void StableBusyButtons::setBusy(QWidget* root, bool busy)
{
    if (!root)
        return;
    StableBusyButtons* present = root->findChild<StableBusyButtons*>(QString(), Qt::FindDirectChildrenOnly);
    if (busy) {
        if (!present)
            new StableBusyButtons(root);
        return;
    }
    if (!present)
        return;
    for (const QPointer<QAbstractButton>& button : std::as_const(present->trackedButtons)) {
        if (!button)
            continue;
        button->removeEventFilter(present);
        if (customPaint(button))
            button->setProperty("stableBusyFace", QVariant());
        button->update();
    }
    // Deleted at once so a busy period that starts right after this one collects afresh.
    delete present;
}

bool StableBusyButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || button->isEnabled() || !trackedButtons.contains(button))
        return false;
    if (auto* push = qobject_cast<QPushButton*>(button))
        paintPushButton(push);
    else if (auto* tool = qobject_cast<QToolButton*>(button))
        paintToolButton(tool);
    else
        return false;
    return true;
}

} // namespace QtUi
