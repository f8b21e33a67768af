#include "app/shared/settings_lease.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "app/shared/translation.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

namespace QtUi {

namespace {

QString wheelText(const QString& text)
{
    return AppLanguage::translate(QStringLiteral("functionWheel.") + text, text);
}

int roundUpTo20(int value)
{
    return (value + 19) / 20 * 20;
}

} // namespace

FunctionSettingsPopup::FunctionSettingsPopup(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("functionSettingsPopup"));
    setProperty("uiInspectorColumns", 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    backButton = new QToolButton(this);
    backButton->setText(wheelText(QStringLiteral("Back to functions")));
    iconLabel = new QLabel(this);
    titleLabel = new QLabel(this);
    closeButton = new QToolButton(this);
    closeButton->setText(QStringLiteral("×"));
    connect(closeButton, &QToolButton::clicked, this, &QWidget::hide);
    top->addWidget(backButton);
    top->addWidget(iconLabel);
    top->addWidget(titleLabel, 1);
    top->addWidget(closeButton);
    layout->addLayout(top);

    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("functionSettingsScroll"));
    scroll->setWidgetResizable(true);
    content = new QWidget;
    content->setObjectName(QStringLiteral("functionSettingsContent"));
    contentLayout = new QVBoxLayout(content);
    group = new QFrame(content);
    group->setObjectName(QStringLiteral("functionSettingsGroup"));
    groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(group);
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    fadeIn = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn->setDuration(120);
    fadeIn->setEndValue(1.0);
}

FunctionSettingsPopup::~FunctionSettingsPopup()
{
    InspectorSettingsLease::release(this);
}

void FunctionSettingsPopup::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    InspectorSettingsLease::release(this);
}

bool FunctionSettingsPopup::attachToOwner(const Lease& lease, FunctionSettingsPopup* popup)
{
    if (!popup)
        return false;
    QWidget* owner = lease.ownerWindow;
    if (lease.foreignWindow && (!owner || !owner->isVisible()))
        return false;
    popup->winId(); // native handles are needed for the transient parent
    if (owner) {
        owner->winId();
        if (QWindow* handle = popup->windowHandle())
            handle->setTransientParent(owner->windowHandle());
    }
    return popup->windowHandle() != nullptr;
}

namespace InspectorSettingsLease {

void release(FunctionSettingsPopup* popup)
{
    if (!popup)
        return;
    FunctionSettingsPopup::Lease state = std::exchange(popup->lease, FunctionSettingsPopup::Lease());
    QObject::disconnect(state.parentWatch);

    int index = state.homeIndex;
    if (state.placeholder && state.homeLayout) {
        const int at = state.homeLayout->indexOf(state.placeholder.data());
        if (at >= 0)
            index = at;
    }
    for (const auto& [widget, sheet] : std::as_const(state.savedStyleSheets)) {
        if (widget)
            widget->setStyleSheet(sheet);
    }
    for (const auto& [button, checked] : std::as_const(state.savedChecks)) {
        if (button)
            button->setChecked(checked);
    }
    if (state.hiddenHeading)
        state.hiddenHeading->setHidden(state.headingWasHidden);

    if (QWidget* panel = state.leased) {
        panel->setProperty("uiInspectorSettingsLease", false);
        popup->groupLayout->removeWidget(panel);
        if (state.homeScroll) {
            state.homeScroll->setWidget(panel);
            panel->setHidden(state.wasHidden);
            panel->setProperty("uiInspectorColumns", state.homeColumns);
        } else if (state.homeParent && state.homeLayout) {
            panel->setParent(state.homeParent);
            state.homeLayout->insertWidget(std::max(0, std::min(index, state.homeLayout->count())), panel,
                                           state.homeStretch, state.homeAlignment);
            panel->setHidden(state.wasHidden);
            Grid::setInspectorColumns(panel, state.homeColumns.isValid() ? state.homeColumns.toInt()
                                                                         : inspectorColumnsFor(state.homeParent));
            // The panel's own column property comes back exactly as it was, absent included.
            panel->setProperty("uiInspectorColumns", state.homeColumns);
            if (auto* wrapper = qobject_cast<Grid::InspectorParameterWrapper*>(state.homeParent.data()))
                wrapper->syncVisibility();
        } else {
            // Its home is gone: the panel goes with it rather than staying in the popup.
            panel->hide();
            panel->deleteLater();
        }
    }
    delete state.placeholder.data();
}

bool show(FunctionSettingsPopup* popup, const QPoint& anchor, const FunctionEntry& entry, QWidget* panel,
          QWidget* anchorWidget, bool centred)
{
    if (!popup)
        return false;
    popup->hide();
    release(popup);
    if (!panel)
        return false;

    FunctionSettingsPopup::Lease& lease = popup->lease;
    QWidget* popupParentWindow = popup->parentWidget() ? popup->parentWidget()->window() : nullptr;
    lease.ownerWindow = anchorWidget ? anchorWidget->window() : popupParentWindow;
    lease.foreignWindow = anchorWidget && anchorWidget->window() != popupParentWindow;

    QWidget* home = panel->parentWidget();
    // A panel that is a scroll area's widget (a floating options body) is lent from there and goes back there.
    auto* scrollHome = home ? qobject_cast<QScrollArea*>(home->parentWidget()) : nullptr;
    if (scrollHome && scrollHome->widget() == panel
        && !(lease.foreignWindow && panel->window() != lease.ownerWindow)) {
        lease.leased = panel;
        lease.homeScroll = scrollHome;
        lease.homeParent = home;
        lease.homeColumns = panel->property("uiInspectorColumns");
        lease.wasHidden = panel->isHidden();
        QPointer<FunctionSettingsPopup> guard(popup);
        lease.parentWatch = QObject::connect(scrollHome, &QObject::destroyed, popup, [guard] {
            if (guard)
                release(guard);
        });
        scrollHome->takeWidget();
    }
    auto* box = home && !lease.homeScroll ? qobject_cast<QBoxLayout*>(home->layout()) : nullptr;
    const int index = box ? box->indexOf(panel) : -1;
    if (!lease.homeScroll && (index < 0 || (lease.foreignWindow && panel->window() != lease.ownerWindow))) {
        release(popup);
        return false;
    }
    if (!lease.homeScroll) {
        lease.leased = panel;
        lease.homeParent = home;
        lease.homeLayout = box;
        lease.homeIndex = index;
        lease.homeStretch = box->stretch(index);
        lease.homeAlignment = box->itemAt(index)->alignment();
        lease.homeColumns = panel->property("uiInspectorColumns");
        lease.wasHidden = panel->isHidden();
        auto* note = new QLabel(wheelText(QStringLiteral("Settings are open in the floating window.")), home);
        note->setWordWrap(true);
        box->insertWidget(index, note);
        lease.placeholder = note;
        QPointer<FunctionSettingsPopup> guard(popup);
        lease.parentWatch = QObject::connect(home, &QObject::destroyed, popup, [guard] {
            if (guard)
                release(guard);
        });
        box->removeWidget(panel);
    }

    panel->setProperty("uiInspectorSettingsLease", true);
    panel->setParent(popup->group);
    popup->groupLayout->addWidget(panel);
    panel->show();
    Grid::setInspectorColumns(panel, 8);

    if (auto* panelBox = qobject_cast<QBoxLayout*>(panel->layout()); panelBox && panelBox->count() > 0) {
        auto* heading = qobject_cast<QPushButton*>(panelBox->itemAt(0)->widget());
        if (heading && heading->property("heading").toBool()) {
            lease.hiddenHeading = heading;
            lease.headingWasHidden = heading->isHidden();
            heading->hide();
            lease.savedStyleSheets.append({panel, panel->styleSheet()});
            panel->setStyleSheet(QStringLiteral("QFrame#") + panel->objectName()
                                 + QStringLiteral("{background:transparent;border:0;}"));
        }
    }
    const auto buttons = panel->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        if (button->property("uvSourceTitle").toString() != QLatin1String("Advanced settings"))
            continue;
        lease.savedChecks.append({button, button->isChecked()});
        button->setChecked(true);
        if (QWidget* frame = button->parentWidget()) {
            lease.savedStyleSheets.append({frame, frame->styleSheet()});
            frame->setStyleSheet(
                QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:7px;padding:6px;}")
                    .arg(frame->objectName(), QStringLiteral("#1e2223"), QStringLiteral("#3c4341")));
        }
    }

    popup->titleLabel->setText(entry.title);
    popup->setWindowTitle(entry.title);
    popup->iconLabel->setPixmap(entry.icon.pixmap(24, 24));
    popup->setAccessibleName(entry.title + QLatin1Char(' ') + wheelText(QStringLiteral("Settings")));
    popup->backButton->setVisible(!centred);

    QScreen* screen = nullptr;
    if (centred && lease.ownerWindow)
        screen = lease.ownerWindow->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(anchor);
    if (!screen && lease.foreignWindow && lease.ownerWindow)
        screen = lease.ownerWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        release(popup);
        return false;
    }
    const QRect usable = screen->availableGeometry().adjusted(6, 6, -6, -6);

    const auto layouts = popup->content->findChildren<QLayout*>();
    for (QLayout* layout : layouts)
        layout->activate();
    popup->contentLayout->activate();
    const QMargins margins = popup->layout()->contentsMargins();
    const int chrome = margins.left() + margins.right() + 2 * popup->scroll->frameWidth()
                     + popup->scroll->verticalScrollBar()->sizeHint().width();
    const int contentWidth =
        std::max(popup->contentLayout->minimumSize().width(), popup->content->minimumSizeHint().width());
    const int width = std::min(roundUpTo20(std::max(390, chrome + contentWidth)), usable.width());
    popup->content->setFixedWidth(std::max(1, width - chrome));
    const int height = std::min({roundUpTo20(std::max(180, popup->content->sizeHint().height() + 78)), 700,
                                 usable.height()});
    popup->resize(width, height);

    QPoint topLeft = centred ? usable.center() - QPoint(width / 2, height / 2) : QPoint(anchor.x() - width / 2, anchor.y() - 48);
    // Right and bottom first, so that the left and top edges win on a screen too small for the popup.
    topLeft.setX(std::max(usable.left(), std::min(topLeft.x(), usable.right() + 1 - width)));
    topLeft.setY(std::max(usable.top(), std::min(topLeft.y(), usable.bottom() + 1 - height)));
    popup->move(topLeft);
    popup->scroll->verticalScrollBar()->setValue(0);
    popup->setWindowOpacity(0.45);
    popup->fadeIn->setStartValue(0.45);
    if (lease.ownerWindow)
        popup->setAttribute(Qt::WA_DontShowOnScreen, lease.ownerWindow->testAttribute(Qt::WA_DontShowOnScreen));

    if (!FunctionSettingsPopup::attachToOwner(lease, popup)) {
        release(popup);
        return false;
    }
    popup->show();
    popup->raise();
    popup->setFocus();
    popup->fadeIn->start();
    return true;
}

} // namespace InspectorSettingsLease

} // namespace QtUi
