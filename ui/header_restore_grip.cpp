#include "ui/header_restore_grip.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace QtUi {

HeaderRestoreGrip::HeaderRestoreGrip(QWidget* parent)
    : QToolButton(parent)
{
    setFixedHeight(12);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

HeaderRestoreGrip::~HeaderRestoreGrip()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void HeaderRestoreGrip::endPress()
{
    pressed = false;
    dragging = false;
    setDown(false);
    if (qApp)
        qApp->removeEventFilter(this);
}

void HeaderRestoreGrip::cancelPress()
{
    endPress();
    // A cancel may come without any repaint event (Escape at another widget): drop the highlight now.
    setProperty("gripHighlighted", isEnabled() && hovered);
    update();
}

bool HeaderRestoreGrip::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    bool repaint = false;
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::HoverLeave:
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::EnabledChange:
    case QEvent::HoverEnter:
    case QEvent::Enter:
    case QEvent::UngrabMouse:
        repaint = true;
        break;
    default:
        break;
    }
    if (type == QEvent::Enter || type == QEvent::HoverEnter)
        hovered = true;
    if (type == QEvent::Leave || type == QEvent::Hide || type == QEvent::WindowDeactivate || type == QEvent::HoverLeave)
        hovered = false;
    const bool disabling = type == QEvent::EnabledChange && !isEnabled();
    if (disabling)
        hovered = false;
    // Whatever takes the pointer or the window away ends the press, so no stale drag survives it.
    if (type == QEvent::Hide || type == QEvent::WindowDeactivate || type == QEvent::UngrabMouse || disabling)
        cancelPress();

    const bool result = QToolButton::event(event);

    if (repaint) {
        setCursor(isEnabled() ? Qt::SizeVerCursor : Qt::ArrowCursor);
        setProperty("gripHighlighted", isEnabled() && (hovered || pressed));
        update();
    }
    return result;
}

bool HeaderRestoreGrip::eventFilter(QObject* watched, QEvent* event)
{
    // Escape cancels the press even when the key goes to another widget.
    if (pressed && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelPress();
        event->accept();
        return true;
    }
    return QToolButton::eventFilter(watched, event);
}

void HeaderRestoreGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed = true;
        dragging = false;
        pressPosition = event->globalPosition().toPoint();
        if (qApp)
            qApp->installEventFilter(this);
    }
    QToolButton::mousePressEvent(event);
}

void HeaderRestoreGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (pressed && std::abs(event->globalPosition().toPoint().y() - pressPosition.y()) >= dragDistance)
        dragging = true;
    if (dragging) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void HeaderRestoreGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed)
        return QToolButton::mouseReleaseEvent(event);
    const int distance = event->globalPosition().toPoint().y() - pressPosition.y();
    const bool shortMove = std::abs(distance) < dragDistance;
    const bool wasDragging = dragging;
    endPress();
    if (wasDragging || !shortMove) {
        // A drag never emits a click; one that came back near its start does nothing at all.
        event->accept();
        if (!shortMove && onDragged)
            onDragged(distance > 0);
        return;
    }
    setDown(rect().contains(event->position().toPoint()));
    QToolButton::mouseReleaseEvent(event);
}

void HeaderRestoreGrip::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && pressed) {
        cancelPress();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HeaderRestoreGrip::paintEvent(QPaintEvent*)
{
    // The owner may paint the background itself (with its own painter) before the line is drawn.
    const bool ownerPainted = backgroundCheck && backgroundCheck();
    QPainter painter(this);
    if (!ownerPainted)
        painter.fillRect(rect(), QColor(QStringLiteral("#181b1c")));
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = isEnabled() && (hovered || pressed);
    QPen pen(QColor(lit ? QStringLiteral("#ff9b37") : QStringLiteral("#58645c")), 2, Qt::SolidLine, Qt::RoundCap,
             Qt::BevelJoin);
    painter.setPen(pen);
    const QPointF centre = QRectF(rect()).center();
    painter.drawLine(QPointF(centre.x() - 16, centre.y()), QPointF(centre.x() + 16, centre.y()));
}

} // namespace QtUi
