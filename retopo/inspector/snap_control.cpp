// The inspector's "Snap to geometry" button and its popup of snap targets.

#include "retopo/inspector/snap_control.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

namespace Retopo {

namespace {

QIcon magnetIcon(bool on)
{
    return QIcon(QtUi::tintedSvgPixmap(QStringLiteral("magnet"), QColor(on ? "#c3ceca" : "#d4d4d4"), 48, 2));
}

} // namespace

const std::array<SnapControl::Target, 9>& SnapControl::targets()
{
    static const std::array<Target, 9> list{{
        {"increment", "Increment", "plus"},
        {"grid", "Grid", "layout-grid"},
        {"vertex", "Vertex", "circle"},
        {"edge", "Edge", "spline"},
        {"face", "Face", "vector-polygon"},
        {"volume", "Volume", "box"},
        {"edgeCenter", "Edge Center", "rectangle-ellipsis"},
        {"edgePerpendicular", "Edge Perpendicular", "square-centerline-dashed-horizontal"},
        {"faceCenter", "Face Center", "focus"},
    }};
    return list;
}

SnapControl::TargetPopup::TargetPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
}

SnapControl::TargetPopup::~TargetPopup() = default;

void SnapControl::TargetPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SnapControl::TargetPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF r = QRectF(rect()).adjusted(6, 6, -6, -6);
    for (int n = 5; n >= 1; --n) {
        painter.setBrush(QColor(0, 0, 0, 10));
        painter.drawRoundedRect(r.adjusted(-n, -0.4 * n, n, n), n + 10, n + 10);
    }
    painter.setBrush(QColor(QStringLiteral("#242a2b")));
    painter.setPen(QColor(QStringLiteral("#46534e")));
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

SnapControl::SnapControl(QWidget* parent, QWidget* view, Commit commitCallback)
    : QPushButton(parent)
    , viewport(view)
    , commit(std::move(commitCallback))
{
    popup = new TargetPopup(this);
    popup->setObjectName(QStringLiteral("retopoSnapMenu"));
    popup->setAttribute(Qt::WA_TranslucentBackground);
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->setFocusPolicy(Qt::StrongFocus);
    QFont popupFont(QStringLiteral("Segoe UI"));
    popupFont.setPointSize(9);
    popup->setFont(popupFont);
    popup->setStyleSheet(
        QtUi::panelStyleSheet(QStringLiteral("retopoSnapMenu"))
        + QStringLiteral(
            "QWidget#retopoSnapMenu{background:transparent;border:0;}"
            "QWidget#retopoSnapTargetBody,QWidget#retopoSnapTargetViewport{background:#242a2b;border:0;}"
            "QPushButton[snapTargetRow=\"true\"]{padding:0;background:#2c3434;border:1px solid #414b48;border-radius:5px;}"
            "QPushButton[snapTargetRow=\"true\"]:hover,QPushButton[snapTargetRow=\"true\"]:focus{background:#36443e;"
            "border-color:#688576;}"
            "QPushButton[snapTargetRow=\"true\"]:checked:enabled{background:#315b45;border-color:#79c9a3;}"
            "QPushButton[snapTargetRow=\"true\"]:checked:enabled:hover{border-color:#8ae6ba;}"
            "QPushButton[snapTargetRow=\"true\"]:checked:enabled:focus{border-color:#d0f9e5;}"));
    auto* popupLayout = new QVBoxLayout(popup);
    popupLayout->setContentsMargins(12, 12, 12, 12);
    auto* scroll = new QScrollArea(popup);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setObjectName(QStringLiteral("retopoSnapTargetViewport"));
    popupLayout->addWidget(scroll);
    body = new QWidget;
    body->setObjectName(QStringLiteral("retopoSnapTargetBody"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(5, 5, 5, 5);
    bodyLayout->setSpacing(4);
    auto* heading = new QLabel(translateText(QStringLiteral("Snap Target")), body);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("color:#c3ceca;font-weight:600;padding:2px 4px;"));
    bodyLayout->addWidget(heading);
    for (int index = 0; index < int(targets().size()); ++index) {
        const Target& entry = targets()[std::size_t(index)];
        TargetRow& row = rows[std::size_t(index)];
        row.button = new QPushButton(body);
        row.button->setObjectName(QStringLiteral("retopoSnapTarget_") + QLatin1String(entry.id));
        row.button->setProperty("snapTargetRow", true);
        row.button->setAccessibleName(translateText(QLatin1String(entry.label)));
        row.button->setCheckable(true);
        row.button->setFixedHeight(32);
        auto* rowLayout = new QHBoxLayout(row.button);
        rowLayout->setContentsMargins(10, 0, 9, 0);
        rowLayout->setSpacing(8);
        row.icon = new QLabel(row.button);
        row.icon->setFixedSize(16, 16);
        row.icon->setAlignment(Qt::AlignCenter);
        row.text = new QLabel(translateText(QLatin1String(entry.label)), row.button);
        row.text->setTextFormat(Qt::PlainText);
        row.check = new QLabel(row.button);
        row.check->setFixedSize(16, 16);
        row.check->setAlignment(Qt::AlignCenter);
        for (QLabel* label : {row.icon, row.text, row.check})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(row.icon);
        rowLayout->addWidget(row.text, 1);
        rowLayout->addWidget(row.check);
        connect(row.button, &QPushButton::clicked, this, [this, index] { rowClicked(index); });
        bodyLayout->addWidget(row.button);
    }
    scroll->setWidget(body);
    popup->hide();

    setObjectName(QStringLiteral("retopoSnapToggle"));
    setProperty("stableBusyStandardPaint", true);
    QtUi::Grid::markCell(this, 2);
    setIconSize(QSize(18, 18));
    setAccessibleName(translateText(QStringLiteral("Snap to geometry")));
    setToolTip(translateText(QStringLiteral("Snap to geometry. Right-click to choose a snap target.")));
    setFocusPolicy(Qt::StrongFocus);
    if (viewport)
        viewport->installEventFilter(this);
    connect(this, &QPushButton::clicked, this, [this] {
        if (commit)
            commit(QStringLiteral("snapToGeometry"), !on);
    });
    setSnapState(false, QStringLiteral("face"));
}

SnapControl::~SnapControl()
{
    // The watched window outlives the control; it must not call a filter that is gone.
    if (watchedWindow && watchedWindow != viewport)
        watchedWindow->removeEventFilter(this);
}

void SnapControl::setSnapState(bool nowOn, const QString& nowTarget)
{
    if (icon().isNull() || nowOn != on) {
        on = nowOn;
        setIcon(magnetIcon(on));
        setStyleSheet(on ? QStringLiteral("QPushButton#retopoSnapToggle:enabled{background:#315b45;border-color:#79c9a3;}"
                                          "QPushButton#retopoSnapToggle:enabled:hover{border-color:#8ae6ba;}"
                                          "QPushButton#retopoSnapToggle:enabled:focus{border-color:#d0f9e5;}")
                         : QString());
    }
    if (nowTarget == target)
        return;
    target = nowTarget;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Target& entry = targets()[index];
        TargetRow& row = rows[index];
        const bool current = target == QLatin1String(entry.id);
        row.button->setChecked(current);
        row.icon->setPixmap(QtUi::tintedSvgPixmap(QLatin1String(entry.icon), QColor(QStringLiteral("#c3ceca")), 32, 2));
        row.text->setStyleSheet(current ? QStringLiteral("color:#8ae6ba;") : QStringLiteral("color:#c3ceca;"));
        row.check->setPixmap(current ? QtUi::tintedSvgPixmap(QStringLiteral("check"), QColor(QStringLiteral("#c3ceca")), 32, 2)
                                     : QPixmap());
    }
}

void SnapControl::rowClicked(int index)
{
    popup->hide();
    const Target& entry = targets()[std::size_t(index)];
    rows[std::size_t(index)].button->setChecked(target == QLatin1String(entry.id));
    if (commit)
        commit(QStringLiteral("snapTarget"), QString::fromLatin1(entry.id));
}

void SnapControl::showTargetPopup()
{
    if (!viewport || !viewport->isVisible() || popup->isVisible())
        return;
    QWidget* window = viewport->window();
    if (window != watchedWindow) {
        if (watchedWindow && watchedWindow != viewport)
            watchedWindow->removeEventFilter(this);
        watchedWindow = window;
        if (window != viewport)
            window->installEventFilter(this);
        popup->setAttribute(Qt::WA_DontShowOnScreen, window->testAttribute(Qt::WA_DontShowOnScreen));
        popup->winId();
        if (popup->windowHandle() && window->windowHandle())
            popup->windowHandle()->setTransientParent(window->windowHandle());
    }
    popup->ensurePolished();
    body->ensurePolished();
    if (body->layout())
        body->layout()->activate();
    QScreen* screen = viewport->screen();
    const QRect area = (screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080)).adjusted(4, 4, -4, -4);
    const int width = std::min(area.width(), 246);
    const int height = std::min(body->sizeHint().height() + 24, area.height());
    popup->resize(width, height);
    const QPoint centre = viewport->mapToGlobal(viewport->rect().center());
    int x = centre.x() - width / 2;
    int y = centre.y() - height / 2;
    x = std::max(area.left(), std::min(area.right() + 1 - width, x));
    y = std::max(area.top(), std::min(area.bottom() + 1 - height, y));
    popup->move(x, y);
    popup->show();
    popup->raise();
    popup->setFocus(Qt::PopupFocusReason);
}

bool SnapControl::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == viewport || (watchedWindow && watched == watchedWindow))
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Hide)) {
        rightPressed = false;
        popup->hide();
    }
    return false;
}

void SnapControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    rightPressed = rect().contains(event->position().toPoint());
    event->accept();
}

void SnapControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    const bool open = rightPressed && rect().contains(event->position().toPoint());
    rightPressed = false;
    if (open)
        showTargetPopup();
    event->accept();
}

void SnapControl::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Mouse)
        showTargetPopup();
    event->accept();
}

} // namespace Retopo
