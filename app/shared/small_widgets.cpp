#include "app/shared/small_widgets.h"

#include "app/shared/operation_overlay.h"
#include "app/shared/translation.h"
#include "platform/keyboard_layout.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace QtUi {

QEvent::Type ContextSettingsQuery::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QString ToolHint::iconSettingsHint(QWidget *widget)
{
    if (!widget || !widget->isEnabled() || widget->property("contextSettingsId").toString().isEmpty())
        return {};
    ContextSettingsQuery query;
    QCoreApplication::sendEvent(widget, &query);
    if (!query.answered)
        return {};
    return AppLanguage::translate(QStringLiteral("toolHint.iconSettings"),
                                  QStringLiteral("Right-click the icon to open settings."));
}

ToolHint::ToolHint(QWidget *parent, const QString &name, const QString &accessible)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(name);
    setAccessibleName(accessible);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:6px;} "
                                 "QLabel{color:%4;background:transparent;border:0;font:11px 'Segoe UI';}")
                      .arg(name, QStringLiteral("#1e2223"), QStringLiteral("#3c4341"), QStringLiteral("#c3ceca")));
    labels = new QVBoxLayout(this);
    labels->setContentsMargins(10, 9, 10, 9);
    labels->setSpacing(0);
    layoutTimer.setInterval(layoutCheckMs);
    connect(&layoutTimer, &QTimer::timeout, this, [this] { checkKeyboardLayout(); });
    AppLanguage::bind(this, [this] { rebuildLabels(); });
    hide();
}

void ToolHint::rebuildLabels()
{
    while (QLayoutItem *item = labels->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList lines{title, description};
    lines += keys;
    lines << note;
    for (const QString &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        auto *label = new QLabel(line, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        labels->addWidget(label);
    }
}

void ToolHint::showFor(QWidget *newAnchor, const QString &newTitle, const QString &newDescription,
                       const QString &newNote, const QStringList &newKeys, bool release)
{
    hideOnRelease = release;
    const auto layout = Platform::activeKeyboardLayout();
    const bool repeated = isVisible() && anchor == newAnchor && title == newTitle && description == newDescription
        && note == newNote && keys == newKeys && keyboardLayout == layout;
    if (!newAnchor)
        return;
    if (!repeated) {
        anchor = newAnchor;
        title = newTitle;
        description = newDescription;
        note = newNote;
        keys = newKeys;
        keyboardLayout = layout;
        rebuildLabels();
    }
    QScreen *screen = newAnchor->screen() ? newAnchor->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    setFixedWidth(std::clamp(available.width() - 16, 220, 330));
    labels->activate();
    setFixedHeight(std::max(1, labels->heightForWidth(width()) > 0 ? labels->heightForWidth(width())
                                                                    : labels->sizeHint().height()));
    const QRect anchorRect(newAnchor->mapToGlobal(QPoint(0, 0)), newAnchor->size());
    int x = anchorRect.left() - 8 - width();
    if (x < available.left() + 8)
        x = anchorRect.right() + 1 + 8;
    x = std::clamp(x, available.left() + 8, std::max(available.left() + 8, available.right() + 1 - 8 - width()));
    const int y = std::clamp(anchorRect.top(), available.top() + 8,
                             std::max(available.top() + 8, available.bottom() + 1 - 8 - height()));
    move(x, y);
    QToolTip::hideText();
    if (!filtering) {
        qApp->installEventFilter(this);
        filtering = true;
    }
    show();
    raise();
    layoutTimer.start();
}

void ToolHint::checkKeyboardLayout()
{
    if (isVisible() && Platform::activeKeyboardLayout() != keyboardLayout)
        hide();
}

bool ToolHint::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible())
        return QFrame::eventFilter(watched, event);
    bool leave = false;
    switch (event->type()) {
    case QEvent::MouseButtonRelease: leave = hideOnRelease; break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::ApplicationDeactivate: leave = true; break;
    default: break;
    }
    if (!leave && anchor) {
        if (watched == anchor.data())
            leave = event->type() == QEvent::Leave || event->type() == QEvent::Destroy
                || event->type() == QEvent::Hide;
        QWidget *top = anchor->window();
        if (!leave && watched == top)
            leave = event->type() == QEvent::Move || event->type() == QEvent::Resize
                || event->type() == QEvent::Hide || event->type() == QEvent::WindowDeactivate;
    }
    if (leave)
        hide();
    // Never consumes: the click or key still reaches its target.
    return QFrame::eventFilter(watched, event);
}

void ToolHint::hideEvent(QHideEvent *event)
{
    layoutTimer.stop();
    if (filtering) {
        qApp->removeEventFilter(this);
        filtering = false;
    }
    QFrame::hideEvent(event);
}

LoadingMesh::LoadingMesh(QWidget *parent)
    : QWidget(parent)
{
    overlay = new OperationOverlay(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(680, 120);
    AppLanguage::bind(this, [this] {
        if (progress.active)
            present();
    });
    hide();
}

void LoadingMesh::present()
{
    progress.operation = AppLanguage::translate(QStringLiteral("status.Loading mesh, please wait\u2026"),
                                                QStringLiteral("Loading mesh, please wait\u2026"));
    progress.detail = AppLanguage::translate(QStringLiteral("status.Preparing geometry and tools"),
                                             QStringLiteral("Preparing geometry and tools"));
    overlay->present(progress, -1.0, {}, nullptr);
    setAccessibleName(progress.operation);
}

void LoadingMesh::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    progress.begin(QString(), QString(), QString());
    present();
}

void LoadingMesh::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    progress.reset();
    overlay->present(progress, -1.0, {}, nullptr);
}

void RoundedOverlayFrame::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(-1, -1, 1, 1)), 7, 7);
    setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill).intersected(rect()));
}

} // namespace QtUi
