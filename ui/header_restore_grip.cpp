#include "ui/header_restore_grip.h"

#include <QMouseEvent>
#include <QPainter>

namespace QtUi {

namespace {
constexpr int dragThreshold = 6;
}

HeaderRestoreGrip::HeaderRestoreGrip(QWidget* parent)
    : QWidget(parent)
{
    setCursor(Qt::SizeVerCursor);
}

void HeaderRestoreGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!painterHook || !painterHook(painter))
        painter.fillRect(rect(), QColor(QStringLiteral("#1b1f20")));
    painter.setPen(QColor(QStringLiteral("#3c4341")));
    const int middle = width() / 2;
    painter.drawLine(middle - 14, height() / 2, middle + 14, height() / 2);
}

void HeaderRestoreGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed = true;
    dragged = false;
    pressPosition = event->position().toPoint();
}

void HeaderRestoreGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed)
        return QWidget::mouseMoveEvent(event);
    const int dy = event->position().toPoint().y() - pressPosition.y();
    if (std::abs(dy) < dragThreshold)
        return;
    dragged = true;
    pressed = false;
    if (headerVisibleCallback)
        headerVisibleCallback(dy > 0);
}

void HeaderRestoreGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressed && !dragged && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    pressed = false;
}

} // namespace QtUi
