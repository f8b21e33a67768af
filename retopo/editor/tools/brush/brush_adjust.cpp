// The Ctrl adjustments of the Move and Relax brushes: Ctrl+drag changes the strength (left button) or the
// falloff (right button), and while Ctrl is held the readout over the cursor says which.

#include "retopo/editor/tools/brush/brush.h"

#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

bool onlyCtrl(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
        == Qt::ControlModifier;
}

} // namespace

void Brush::endParameterDrag(bool restoreValue)
{
    QtUi::IntegerEdit* box = editor.brushAdjustMode == 1 ? editor.brushStrengthEdit : editor.brushFalloffEdit;
    if (restoreValue && box)
        box->setValue(dragStartValue);
    editor.brushAdjustMode = 0;
    const bool endHold = editor.returnAfterBrushAdjust;
    editor.returnAfterBrushAdjust = false;
    Viewport* view = viewport();
    ++view->overlayGeneration;
    view->update();
    if (endHold)
        editor.endToolHold(0);
}

void Brush::cancelParameterDrag()
{
    if (editor.brushAdjustMode == 0)
        return;
    QtUi::IntegerEdit* adjusted = editor.brushAdjustMode == 1 ? editor.brushStrengthEdit : editor.brushFalloffEdit;
    if (adjusted)
        adjusted->setValue(dragStartValue);
    editor.brushAdjustMode = 0;
    viewport()->update();
}

bool Brush::parameterDrag(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (editor.brushAdjustMode == 0) {
        const bool gestureOpen = editor.brushStrokeActive || editor.areaSelectActive || editor.subtractAreaActive
            || editor.circleStrokeActive || editor.draggedVertex >= 0 || editor.pointerGestureActive;
        if ((editor.currentTool != Editor::MoveTool && editor.currentTool != Editor::RelaxTool) || gestureOpen
            || view->inputBlocked || view->ownerBusy || view->hasBakePreviewForActive() || view->isAnimating())
            return false;
        if (type == QEvent::Wheel) {
            // Ctrl+wheel changes the radius in the event filter; any other wheel ends a running stroke.
            if (!onlyCtrl(static_cast<QWheelEvent*>(event)->modifiers()))
                endStroke(true);
            return false;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = mouse->button();
        if (!onlyCtrl(mouse->modifiers()) || (button != Qt::LeftButton && button != Qt::RightButton)
            || editor.hasBlockingWork() || !editor.targetObject())
            return false;
        QtUi::IntegerEdit* box = button == Qt::LeftButton ? editor.brushStrengthEdit : editor.brushFalloffEdit;
        if (!box)
            return false;
        view->setFocus(Qt::OtherFocusReason);
        editor.brushAdjustMode = button == Qt::LeftButton ? 1 : 2;
        dragOrigin = mouse->position();
        dragStartValue = box->value();
        editor.returnAfterBrushAdjust = false;
        editor.holdCounters = {0, 0};
        for (QElapsedTimer& timer : editor.holdTimers)
            timer.invalidate();
        view->update();
        return true;
    }

    QtUi::IntegerEdit* box = editor.brushAdjustMode == 1 ? editor.brushStrengthEdit : editor.brushFalloffEdit;
    const Qt::MouseButton dragButton = editor.brushAdjustMode == 1 ? Qt::LeftButton : Qt::RightButton;
    switch (type) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & dragButton)) {
            endParameterDrag(true);
            return true;
        }
        double delta = (mouse->position().x() - dragOrigin.x()) * 0.25;
        if (editor.brushAdjustMode == 2)
            delta = -delta;
        // Half away from zero, as std::round does.
        if (box)
            box->setValue(dragStartValue + int(std::round(delta)));
        editor.hoverPosition = dragOrigin;
        view->update();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == dragButton)
            endParameterDrag(false);
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
            endParameterDrag(true);
            return true;
        }
        if (key->key() == Qt::Key_Control) {
            editor.ctrlHeld = type == QEvent::KeyPress;
            editor.highlight = Editor::Highlight();
            view->update();
        }
        const int heldKey = editor.currentTool == Editor::MoveTool ? Qt::Key_E : Qt::Key_B;
        if (type == QEvent::KeyRelease && editor.baseTool >= 0 && key->key() == heldKey && !key->isAutoRepeat())
            editor.returnAfterBrushAdjust = true;
        return true;
    }
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        endParameterDrag(true);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

void Brush::paintReadout(QPainter& painter)
{
    Viewport* view = viewport();
    if (!view || (editor.currentTool != Editor::MoveTool && editor.currentTool != Editor::RelaxTool)
        || !(editor.ctrlHeld || editor.brushAdjustMode != 0) || editor.brushStrokeActive || editor.loopCutModalActive
        || editor.gridFillActive || editor.transformActive || view->isAnimating())
        return;
    const QPointF cursor = editor.hoverPosition;
    if (!QRectF(view->rect()).contains(cursor))
        return;
    const double x = cursor.x(), y = cursor.y();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor shadow(15, 22, 20, 210);
    const QColor badge(20, 28, 25, 220);
    for (const int b : {-1, 1}) {
        const QColor side(b < 0 ? QStringLiteral("#dc827d") : QStringLiteral("#79d7a4"));
        const QLineF lines[] = {{x + 14 * b, y, x + 70 * b, y},
                                {x + 70 * b, y, x + 63 * b, y - 5},
                                {x + 70 * b, y, x + 63 * b, y + 5}};
        for (const auto& [colour, width] : {std::make_pair(shadow, 5.0), std::make_pair(side, 2.0)}) {
            painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (const QLineF& line : lines)
                painter.drawLine(line);
        }
        const QRectF box(x + 84 * b - 10, y - 11, 20, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge);
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(side);
        painter.drawText(box, Qt::AlignCenter, b < 0 ? QString(QChar(0x2212)) : QStringLiteral("+"));
    }
    QString caption;
    if (editor.brushAdjustMode == 1)
        caption = translateText(QStringLiteral("Strength: %1%"))
                      .arg(editor.brushStrengthEdit ? editor.brushStrengthEdit->value() : 100);
    else if (editor.brushAdjustMode == 2)
        caption = translateText(QStringLiteral("Hardness: %1%"))
                      .arg(100 - (editor.brushFalloffEdit ? editor.brushFalloffEdit->value() : 35));
    else
        caption = translateText(QString::fromUtf8("Ctrl · LMB: Strength · RMB: Hardness"));
    const QFontMetricsF metrics(painter.font());
    const double width = double(view->width()), height = double(view->height());
    const double w = std::min(std::max(width - 16, 20.0), metrics.horizontalAdvance(caption) + 20);
    const double h = metrics.height() + 12;
    const double left = std::clamp(x - w / 2, 8.0, std::max(8.0, width - w - 8));
    double top = y + 22;
    if (top + h > height - 8)
        top = y - 22 - h;
    const QRectF box(left, top, w, h);
    QColor fill(20, 28, 25);
    fill.setAlpha(235);
    painter.setPen(QPen(QColor(QStringLiteral("#465950")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 6, 6);
    painter.setPen(QColor(QStringLiteral("#dce8e1")));
    painter.drawText(box, Qt::AlignCenter, metrics.elidedText(caption, Qt::ElideRight, w - 16));
    painter.restore();
}

} // namespace Retopo::Tools
