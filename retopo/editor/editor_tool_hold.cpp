// Two quick interactions beside the event filter: holding a tool key to work with another tool for a
// moment, and Ctrl+dragging to change the brush strength (left button) or falloff (right button).

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "retopo/view/viewport.h"

#include <QAbstractSpinBox>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace Retopo {

namespace {

bool onlyCtrl(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
        == Qt::ControlModifier;
}

bool inside(const QObject* object, const QObject* container)
{
    if (!container)
        return false;
    for (const QObject* walk = object; walk; walk = walk->parent()) {
        if (walk == container)
            return true;
    }
    return false;
}

// Typed but unconfirmed text in a focused spin box counts before the tool changes.
void commitFocusedSpinBoxes(QWidget* root)
{
    if (!root)
        return;
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) {
        if (box->hasFocus())
            box->interpretText();
    }
}

} // namespace

void Editor::holdTool(int tool)
{
    const int previous = currentTool;
    const bool open = toolOptionsOpen;
    QPointer<Editor> self(this);
    setTool(tool, true, false);
    if (!self)
        return;
    baseTool = previous;
    holdPanelOpen = open;
    updateToolOptionsPanel();
    if (!self)
        return;
    Viewport* view = viewport();
    holdCursor = QPointF(view->mapFromGlobal(QCursor::pos()));
    view->update();
}

void Editor::endToolHold(int option)
{
    if (baseTool < 0)
        return;
    commitFocusedSpinBoxes(toolOptions);
    commitFocusedSpinBoxes(inspectorShelfHost.data());
    QPointer<Editor> self(this);
    const int remembered = baseTool;
    setTool(remembered, option != 0, false);
    if (!self)
        return;
    baseTool = -1;
    toolOptionsOpen = holdPanelOpen;
    updateToolOptionsPanel();
}

void Editor::interruptHold()
{
    holdCounters = {0, 0};
    for (QElapsedTimer& timer : holdTimers)
        timer.invalidate();
    if (baseTool < 0)
        return;
    endBrushStroke(false);
    endToolHold(0);
}

bool Editor::isHoldInteraction(const QObject* object) const
{
    if (baseTool < 0 || !object)
        return false;
    return object == viewport() || inside(object, toolOptions) || inside(object, inspectorShelfHost.data());
}

void Editor::endBrushParameterDrag(bool restoreValue)
{
    QtUi::IntegerEdit* box = brushAdjustMode == 1 ? brushStrengthEdit : brushFalloffEdit;
    if (restoreValue && box)
        box->setValue(pendingDragStartValue);
    brushAdjustMode = 0;
    const bool endHold = returnAfterBrushAdjust;
    returnAfterBrushAdjust = false;
    Viewport* view = viewport();
    ++view->overlayGeneration;
    view->update();
    if (endHold)
        endToolHold(0);
}

bool Editor::brushParameterDrag(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (brushAdjustMode == 0) {
        const bool gestureOpen = brushStrokeActive || areaSelectActive || subtractAreaActive || circleStrokeActive
            || draggedVertex >= 0 || pointerGestureActive;
        if ((currentTool != MoveTool && currentTool != RelaxTool) || gestureOpen || view->inputBlocked
            || view->ownerBusy || view->hasBakePreviewForActive() || view->isAnimating())
            return false;
        if (type == QEvent::Wheel) {
            // Ctrl+wheel changes the radius in the event filter; any other wheel ends a running stroke.
            if (!onlyCtrl(static_cast<QWheelEvent*>(event)->modifiers()))
                endBrushStroke(true);
            return false;
        }
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = mouse->button();
        if (!onlyCtrl(mouse->modifiers()) || (button != Qt::LeftButton && button != Qt::RightButton)
            || hasBlockingWork() || !targetObject())
            return false;
        QtUi::IntegerEdit* box = button == Qt::LeftButton ? brushStrengthEdit : brushFalloffEdit;
        if (!box)
            return false;
        view->setFocus(Qt::OtherFocusReason);
        brushAdjustMode = button == Qt::LeftButton ? 1 : 2;
        brushDragOrigin = mouse->position();
        pendingDragStartValue = box->value();
        returnAfterBrushAdjust = false;
        holdCounters = {0, 0};
        for (QElapsedTimer& timer : holdTimers)
            timer.invalidate();
        view->update();
        return true;
    }

    QtUi::IntegerEdit* box = brushAdjustMode == 1 ? brushStrengthEdit : brushFalloffEdit;
    const Qt::MouseButton dragButton = brushAdjustMode == 1 ? Qt::LeftButton : Qt::RightButton;
    switch (type) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & dragButton)) {
            endBrushParameterDrag(true);
            return true;
        }
        double delta = (mouse->position().x() - brushDragOrigin.x()) * 0.25;
        if (brushAdjustMode == 2)
            delta = -delta;
        // Half away from zero, as std::round does.
        if (box)
            box->setValue(pendingDragStartValue + int(std::round(delta)));
        hoverPosition = brushDragOrigin;
        view->update();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == dragButton)
            endBrushParameterDrag(false);
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
            endBrushParameterDrag(true);
            return true;
        }
        if (key->key() == Qt::Key_Control) {
            ctrlHeld = type == QEvent::KeyPress;
            highlight = Highlight();
            view->update();
        }
        const int heldKey = currentTool == MoveTool ? Qt::Key_E : Qt::Key_B;
        if (type == QEvent::KeyRelease && baseTool >= 0 && key->key() == heldKey && !key->isAutoRepeat())
            returnAfterBrushAdjust = true;
        return true;
    }
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        endBrushParameterDrag(true);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

std::shared_ptr<const Topology> Editor::brushRestoreSnapshot(bool before) const
{
    if (!brushReference)
        return nullptr;
    const QString& id = before ? brushReference->referenceId : brushReference->latestId;
    for (const HistoryEntry& entry : history) {
        if (entry.objectId == brushReference->objectId && entry.brushStepId == id)
            return std::make_shared<const Topology>(before ? entry.before.topology() : entry.after.topology());
    }
    return nullptr;
}

} // namespace Retopo
