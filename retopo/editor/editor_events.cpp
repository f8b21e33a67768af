// The editor's event filter: every mouse, key, wheel, focus and tool-tip event of the Retopo lab is decided
// here, in one fixed order of precedence between the gestures that can be under way. The filter keeps
// input state only (temporary tools, taps, held keys, hover) and calls the tool, selection and history
// operations; what is left passes on to the view (camera navigation, the view's own keys).

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/navigation.h"
#include "app/shared/number_edits.h"
#include "app/shared/shortcut_state.h"
#include "geometry/object.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/delete/delete.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/inset/inset.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

constexpr Qt::KeyboardModifiers modifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool exactly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted)
{
    return (modifiers & modifierMask) == wanted;
}

bool isPointer(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
        || type == QEvent::MouseButtonDblClick;
}

bool isFocusLoss(QEvent::Type type)
{
    return type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate;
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

// The physical key: the character printed on that key of a US layout, else the Qt key code.
int physicalKey(const QKeyEvent& event)
{
    const int key = QtUi::physicalKeyCharacter(event);
    return key != 0 ? key : event.key();
}

// The tool a select key names with the modifiers it needs; 0 for none.
int toolForKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_I)
        return exactly(modifiers, Qt::ShiftModifier) ? Editor::LoopCutTool : 0;
    if (!exactly(modifiers, Qt::NoModifier))
        return 0;
    switch (key) {
    case Qt::Key_W: return Editor::SelectTool;
    case Qt::Key_Q: return Editor::CreateTool;
    case Qt::Key_E: return Editor::MoveTool;
    case Qt::Key_C: return Editor::ContoursTool;
    case Qt::Key_T: return Editor::StrokesTool;
    case Qt::Key_K: return Editor::KnifeTool;
    case Qt::Key_B: return Editor::RelaxTool;
    case Qt::Key_L: return Editor::SelectLassoTool;
    case Qt::Key_D: return Editor::DeleteTool;
    case Qt::Key_V: return Editor::GizmoTool;
    default: return 0;
    }
}

// The key whose release ends a temporary tool.
int releaseKeyOf(int tool)
{
    switch (tool) {
    case Editor::SelectTool: return Qt::Key_W;
    case Editor::CreateTool: return Qt::Key_Q;
    case Editor::MoveTool: return Qt::Key_E;
    case Editor::ContoursTool: return Qt::Key_C;
    case Editor::StrokesTool: return Qt::Key_T;
    case Editor::KnifeTool: return Qt::Key_K;
    case Editor::RelaxTool: return Qt::Key_B;
    case Editor::SelectLassoTool: return Qt::Key_L;
    case Editor::FillHoleTool: return Qt::Key_Shift;
    case Editor::DeleteTool: return Qt::Key_D;
    case Editor::GizmoTool: return Qt::Key_V;
    case Editor::LoopCutTool: return Qt::Key_I;
    default: return 0;
    }
}

// The wheel's notch count d: the vertical angle delta / 120, or the pixel delta / 40 without one.
double wheelSteps(const QWheelEvent& wheel)
{
    if (wheel.angleDelta().y() != 0)
        return wheel.angleDelta().y() / 120.0;
    return wheel.pixelDelta().y() / 40.0;
}

bool isCameraPress(const QMouseEvent& mouse)
{
    const QtUi::NavigationPreferences navigation = QtUi::loadNavigationPreferences();
    return QtUi::viewNavigationAction(navigation, mouse.button(), mouse.modifiers(), true, false) != 0;
}

} // namespace

void Editor::resetTapTracking()
{
    holdCounters = {0, 0};
    for (QElapsedTimer& timer : holdTimers)
        timer.invalidate();
}

void Editor::setHoverShown(bool shown)
{
    if (hoverValid == shown)
        return;
    hoverValid = shown;
    if (!shown)
        highlight = Highlight();
    forceRedraw();
}

bool Editor::ownsWidget(const QObject* object) const
{
    for (const QObject* walk = object; walk; walk = walk->parent()) {
        if (walk == viewport() || (toolShelf && walk == toolShelf) || (toolOptions && walk == toolOptions)
            || (inspectorShelfHost && walk == inspectorShelfHost.data()))
            return true;
    }
    return false;
}

bool Editor::eventFilter(QObject* watched, QEvent* event)
{
    Viewport* view = viewport();
    if (!view || !watched || !interactive || passingWheel)
        return false;
    if (watched == view) {
        if (view->preparing || view->inputBlocked)
            return false;
        return viewportEvent(event);
    }
    return panelEvent(watched, event);
}

bool Editor::panelEvent(QObject* watched, QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    // The tool information of a shelf button.
    if (type == QEvent::ToolTip && toolShelf && inside(watched, toolShelf)) {
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            bool ok = false;
            const int id = button->property("retopoToolId").toInt(&ok);
            if (ok && button->property("retopoToolId").isValid()) {
                showToolInfo(id, button);
                event->accept();
                return true;
            }
        }
    }
    if (watched == toolOptions && type == QEvent::Hide && infoPopup)
        infoPopup->hide();
    // A temporary tool stays while the user works in its panels; leaving them ends it.
    const bool inPanels = inside(watched, toolOptions) || inside(watched, inspectorShelfHost.data());
    if (baseTool >= 0 && inPanels) {
        if (type == QEvent::MouseButtonPress || type == QEvent::Wheel)
            resetTapTracking();
        if (type == QEvent::WindowDeactivate) {
            brushTool().endStroke(false);
            endToolHold(0);
        } else if (type == QEvent::FocusOut) {
            QWidget* focus = QApplication::focusWidget();
            if (!(focus == view || inside(focus, toolOptions) || inside(focus, inspectorShelfHost.data()))) {
                brushTool().endStroke(false);
                endToolHold(0);
            }
        } else if (currentTool == FillHoleTool && (type == QEvent::KeyPress || type == QEvent::KeyRelease)
                   && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
            return viewportEvent(event);
        }
    }
    if (view->ownerBusy)
        return false;
    // Dragging the options title moves the options frame.
    if (optionsTitle && watched == optionsTitle && toolOptions) {
        if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            panelMoved = true;
            optionsGrabOffset = QPointF(QCursor::pos()) - QPointF(toolOptions->mapToGlobal(QPoint(0, 0)));
            return true;
        }
        if (type == QEvent::MouseMove && panelMoved && optionsGrabOffset) {
            const QPointF global = QPointF(QCursor::pos()) - *optionsGrabOffset;
            // The frame stays inside the view wherever the cursor goes.
            const QPoint wanted = view->mapFromGlobal(global.toPoint());
            toolOptions->move(std::clamp(wanted.x(), 0, std::max(0, view->width() - toolOptions->width())),
                              std::clamp(wanted.y(), 0, std::max(0, view->height() - toolOptions->height())));
            layoutToolPanels();
            return true;
        }
        if (type == QEvent::MouseButtonRelease && optionsGrabOffset) {
            optionsGrabOffset.reset();
            return true;
        }
    }
    return false;
}

bool Editor::viewportEvent(QEvent* event)
{
    Viewport* view = viewport();
    QPointer<Editor> self(this);
    const QEvent::Type type = event->type();
    auto* mouse = isPointer(type) ? static_cast<QMouseEvent*>(event) : nullptr;
    auto* key = (type == QEvent::KeyPress || type == QEvent::KeyRelease) ? static_cast<QKeyEvent*>(event) : nullptr;
    const bool press = type == QEvent::MouseButtonPress;
    const bool pressOrDouble = press || type == QEvent::MouseButtonDblClick;
    const bool bakeShown = view->hasBakePreviewForActive();

    // 1. The interactive inset sees everything first.
    if (insetTool().event(event))
        return true;
    if (!self)
        return true;
    // 2-5. The loop tools preview and its guide drawing.
    if ((loopPreviewActive || guideArmed) && press && isCameraPress(*mouse))
        return false;
    if (loopToolsEvent(event))
        return true;
    if (guideArmed && mouse && mouse->buttons().testFlag(Qt::LeftButton) && type != QEvent::MouseButtonDblClick
        && !view->isAnimating())
        return true;
    // 6. The vertex insertion drag of Fill Hole.
    if (fillHoleTool().insertDragActive && fillHoleTool().insertDragEvent(event))
        return true;
    // 7. The camera's own gestures.
    if (view->isAnimating() && (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove))
        return false;
    if (pressOrDouble && !hasBlockingWork()
        && (isCameraPress(*mouse) || (mouse->button() == Qt::MiddleButton && exactly(mouse->modifiers(), Qt::AltModifier))))
        return false;
    // 8. The tool information popup follows the view.
    if ((type == QEvent::Resize || type == QEvent::Hide) && infoPopup)
        infoPopup->hide();
    // 9. Wheel, the brush adjust drag and the right button. A running Grid Fill takes Control+wheel first.
    if (type == QEvent::Wheel && gridFillActive
        && static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) {
        gridFillTool().keyEvent(event);
        return true;
    }
    if (type == QEvent::Wheel && !static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)
        && wheelOverViewport(static_cast<QWheelEvent*>(event)))
        return true;
    if (!self)
        return true;
    if (brushTool().parameterDrag(event))
        return true;
    if (rightButtonEvent(event))
        return true;
    if (!self)
        return true;
    // 11. A double click on another object makes it active.
    if (!view->ownerBusy && !bakeShown && (targetObject() || activationClick.pending) && activationGesture(event))
        return true;
    // 12. Key state, focus loss, then the release of a temporary tool's key.
    if (key || isFocusLoss(type) || type == QEvent::ShortcutOverride || type == QEvent::MouseMove
        || type == QEvent::Leave || pressOrDouble) {
        // Control.
        if (key && key->key() == Qt::Key_Control && !key->isAutoRepeat()) {
            ctrlHeld = type == QEvent::KeyPress;
            if (ctrlHeld && view->rect().contains(hoverPosition.toPoint()))
                hoverValid = true;
            forceRedraw();
        }
        if (mouse && type == QEvent::MouseMove)
            ctrlHeld = mouse->modifiers().testFlag(Qt::ControlModifier);
        if (isFocusLoss(type)) {
            if (currentTool == LoopCutTool) {
                returnAfterLoopCut = false;
                if (loopCutModalActive)
                    loopCutTool().end(false, false);
            }
            selectTool().endCircleStroke(false);
            returnAfterGizmo = false;
            gizmoTool().finish(false);
            fillPaintActive = false;
            fillHoleTool().resetMode(true);
        }
        // The hover overlay hides on focus loss, presses, Leave and most key presses.
        bool hideHover = isFocusLoss(type) || pressOrDouble || type == QEvent::Leave;
        if (key && type == QEvent::KeyPress) {
            const int k = physicalKey(*key);
            const bool ownKey = releaseKeyOf(currentTool) == k;
            const bool plainF = k == Qt::Key_F && exactly(key->modifiers(), Qt::NoModifier);
            if (!ownKey && key->key() != Qt::Key_Control && !plainF)
                hideHover = true;
        }
        if (mouse && type == QEvent::MouseMove
            && (mouse->buttons() != Qt::NoButton || mouse->modifiers().testFlag(Qt::AltModifier)))
            hideHover = true;
        if (hideHover)
            setHoverShown(false);
        // Tap tracking.
        if (pressOrDouble || isFocusLoss(type))
            resetTapTracking();
        if (key && type == QEvent::KeyPress && !key->isAutoRepeat()) {
            const int k = physicalKey(*key);
            const Qt::KeyboardModifiers allowed = k == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier;
            if (k != holdCounters[0] || !exactly(key->modifiers(), allowed))
                resetTapTracking();
        }
        if (isFocusLoss(type)) {
            ctrlHeld = altHeld = splitKeyHeld = false;
            closeDeletionGesture();
            gestureEditing = false;
        }
        // Alt.
        if (type == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt
            && currentTool == ContoursTool) {
            event->accept();
            return true;
        }
        if (key && key->key() == Qt::Key_Alt && !key->isAutoRepeat()) {
            altHeld = type == QEvent::KeyPress;
            if (currentTool == ContoursTool)
                return true;
        }
        // A temporary tool does not outlive the focus.
        if (baseTool >= 0 && isFocusLoss(type)) {
            QWidget* focus = QApplication::focusWidget();
            if (type != QEvent::FocusOut
                || !(inside(focus, toolOptions) || inside(focus, inspectorShelfHost.data()))) {
                brushTool().endStroke(false);
                endToolHold(0);
                if (!self)
                    return true;
            }
        }
        if (currentTool == FillHoleTool && key && type == QEvent::KeyRelease && key->key() == Qt::Key_Shift
            && !key->isAutoRepeat()) {
            fillHoleTool().resetMode(false);
            forceRedraw();
        }
    }
    if (key && type == QEvent::KeyRelease && temporaryToolKey(key))
        return true;
    if (!self)
        return true;
    // 13. The split key, Fill Hole held by Shift, and its wheel.
    if (!view->ownerBusy && !bakeShown) {
        const bool createLike = currentTool == CreateTool || currentTool == 2;
        if (key && key->key() == Qt::Key_J && createLike) {
            if (!key->isAutoRepeat())
                splitKeyHeld = type == QEvent::KeyPress;
            view->update();
            return true;
        }
        if (key && type == QEvent::KeyPress && key->key() == Qt::Key_Shift && !key->isAutoRepeat()
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            && (createLike || currentTool == ContoursTool || currentTool == StrokesTool) && baseTool < 0
            && !hasBlockingWork() && targetObject()) {
            holdTool(FillHoleTool);
            if (!self)
                return true;
            holdCounters[0] = Qt::Key_Shift;
            holdTimers[0].start();
            setHoverShown(true);
            return true;
        }
        if (key && type == QEvent::KeyPress && currentTool == FillHoleTool && baseTool >= 0
            && key->key() != Qt::Key_Escape && key->key() != Qt::Key_Shift && key->key() != Qt::Key_Control) {
            endToolHold(1);
            return false;
        }
        if (type == QEvent::Wheel && currentTool == FillHoleTool && fillHoleTool().modeWheel(event))
            return true;
        // 14. Lasso isolation regions.
        if (selectTool().addIsolationRegion(event))
            return true;
        if (!self)
            return true;
    }
    // 15-17.
    if (view->ownerBusy || bakeShown)
        return false;
    if (type == QEvent::Resize) {
        layoutToolPanels();
        return false;
    }
    if (view->isAnimating()) {
        if (mouse && (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove))
            hoverPosition = mouse->position();
        return false;
    }
    // A running modal transform is modal: once the view's own steps above have had their turn, every
    // event is the transform's, before any tool's click or key can act on the mesh under it.
    if (transformActive)
        return transformTool().event(event);
    // 18. Loop clicks of the Select tool.
    if (currentTool == SelectTool && selectLoopCheck && selectLoopCheck->isChecked()
        && selectTool().loopClickEvent(event))
        return true;
    // 19. The circle selection brush and the gizmo.
    if (selectTool().circleSelectionEvent(event))
        return true;
    if (currentTool == GizmoTool && gizmoTool().event(event))
        return true;
    if (!self)
        return true;
    // 20. Collapse and dissolve clicks.
    if (pressOrDouble && currentTool != NoTool && targetObject()) {
        const QtUi::NavigationPreferences navigation = QtUi::loadNavigationPreferences();
        const Qt::KeyboardModifiers dissolveModifiers = navigation.preset == QLatin1String("blender")
                                                            ? Qt::ControlModifier | Qt::ShiftModifier
                                                            : Qt::KeyboardModifiers(Qt::ControlModifier);
        if (mouse->button() == Qt::MiddleButton && exactly(mouse->modifiers(), dissolveModifiers)) {
            collapseOrDissolveAt(mouse->position(), true);
            return true;
        }
        if (mouse->button() == Qt::RightButton && exactly(mouse->modifiers(), Qt::ControlModifier)
            && (currentTool == SelectTool || currentTool == CreateTool)) {
            collapseOrDissolveAt(mouse->position(), false);
            return true;
        }
    }
    // 21. Double clicks that act as presses.
    if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton
        && !mouse->modifiers().testFlag(Qt::AltModifier)) {
        static const std::set<int> replayed{MoveTool, ContoursTool, StrokesTool, KnifeTool, RelaxTool, FillHoleTool,
                                            DeleteTool};
        if (replayed.count(currentTool) || (currentTool == CreateTool && baseTool >= 0)) {
            QMouseEvent replay(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(),
                               mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                               mouse->pointingDevice());
            return eventFilter(view, &replay);
        }
    }
    // 22. Tool key presses (and the swallowed auto-repeat of a held tool's key).
    if (key && type == QEvent::KeyPress && temporaryToolKey(key))
        return true;
    if (!self)
        return true;
    // 23. Control+wheel of Create, Move and Relax.
    if (type == QEvent::Wheel && static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)
        && (currentTool == CreateTool || currentTool == MoveTool || currentTool == RelaxTool) && !loopCutModalActive
        && wheelOverViewport(static_cast<QWheelEvent*>(event)))
        return true;
    // 24. A placement or modal loop cut whose object is no longer the active one ends.
    {
        const QString activeId = view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size()
                                     ? view->objects[std::size_t(view->activeIndex)].id
                                     : QString();
        if (placementActive && (activeId.isEmpty() || activeId != createTool().placement.objectId))
            createTool().cancelPlacement();
        if (loopCutModalActive && (activeId.isEmpty() || activeId != loopCutTool().objectId))
            loopCutTool().end(false, false);
    }
    // 25. Grid Fill and the knife.
    if (gridFillActive && gridFillTool().keyEvent(event))
        return true;
    if (key && type == QEvent::KeyPress && physicalKey(*key) == Qt::Key_F
        && exactly(key->modifiers(), Qt::AltModifier)) {
        if (!key->isAutoRepeat())
            gridFillTool().start();
        return true;
    }
    if (knifeActive && knifeTool().event(event))
        return true;
    // 26. Undo and redo.
    if (type == QEvent::ShortcutOverride) {
        auto* shortcut = static_cast<QKeyEvent*>(event);
        const int k = physicalKey(*shortcut);
        if ((k == Qt::Key_Z || k == Qt::Key_Y)
            && (exactly(shortcut->modifiers(), Qt::ControlModifier)
                || exactly(shortcut->modifiers(), Qt::ControlModifier | Qt::ShiftModifier))) {
            event->accept();
            return true;
        }
    }
    if (key && type == QEvent::KeyPress && !hasBlockingWork()) {
        const int k = physicalKey(*key);
        if ((k == Qt::Key_Z || k == Qt::Key_Y)
            && (exactly(key->modifiers(), Qt::ControlModifier)
                || exactly(key->modifiers(), Qt::ControlModifier | Qt::ShiftModifier))) {
            if (!key->isAutoRepeat())
                stepHistory(k == Qt::Key_Y || key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    // 27. The Delete and Fill Hole tools; Select Lasso keeps nothing else.
    if (targetObject()) {
        if (currentTool == DeleteTool && deleteTool().event(event))
            return true;
        if (currentTool == FillHoleTool && fillHoleTool().event(event))
            return true;
    }
    if (!self)
        return true;
    if (currentTool == SelectLassoTool)
        return false;
    // 28. Strokes steps and modal transforms.
    if (strokesStepActive && strokesKeyEvent(event))
        return true;
    if (transformActive)
        return transformTool().event(event);
    if (!targetObject())
        return currentTool != NoTool && press && mouse->button() == Qt::LeftButton
                   && !mouse->modifiers().testFlag(Qt::AltModifier)
               ? pointerGestureEvent(event)
               : false;
    if (transformTool().event(event))
        return true;
    // 29. A running Move or Relax stroke.
    if (brushStrokeActive) {
        if (type == QEvent::Hide || type == QEvent::WindowDeactivate) {
            brushTool().endStroke(false);
            return false;
        }
        if (brushTool().strokeEvent(event))
            return true;
    }
    // 30. The brush circle follows the pointer.
    if ((currentTool == MoveTool || currentTool == RelaxTool) && mouse && type == QEvent::MouseMove) {
        hoverPosition = mouse->position();
        markOverlayChanged();
    }
    // 31-32. Loop Cut.
    if (currentTool == LoopCutTool && !loopCutModalActive
        && (type == QEvent::MouseMove || type == QEvent::Wheel || type == QEvent::MouseButtonPress
            || type == QEvent::KeyPress)
        && loopCutTool().event(event))
        return true;
    if (loopCutModalActive && loopCutTool().modalEvent(event))
        return true;
    if (!self)
        return true;
    // 33. Contours, Strokes and Knife.
    if (!loopCutModalActive) {
        // A contour drag or a strokes step keeps its events until it ends, even across a tool switch.
        if ((currentTool == ContoursTool || contoursTool().dragActive) && contoursTool().event(event))
            return true;
        if ((currentTool == StrokesTool || strokeActive) && strokesKeyEvent(event))
            return true;
        if (currentTool == KnifeTool && knifeTool().event(event))
            return true;
    }
    // 34. Control during a placement or a component drag, Shift in Create.
    if (key && key->key() == Qt::Key_Control && !key->isAutoRepeat()) {
        const bool pressed = type == QEvent::KeyPress;
        if (placementActive)
            createTool().finishPlacement(pressed, false);
        else if (pointerGestureActive && (currentTool == SelectTool || currentTool == CreateTool)) {
            dragWeldSearch(hoverPosition, pressed);
            markOverlayChanged();
        }
    }
    if (key && key->key() == Qt::Key_Shift && currentTool == CreateTool)
        markOverlayChanged();
    // 35. The key table, then the pointer gestures.
    if (key && type == QEvent::KeyPress) {
        if (currentTool == NoTool)
            return false;
        return keyTableEvent(key);
    }
    return pointerGestureEvent(event);
}

bool Editor::temporaryToolKey(QKeyEvent* key)
{
    const QEvent::Type type = key->type();
    const int k = physicalKey(*key);
    QPointer<Editor> self(this);
    // Release (and auto-repeat) of the current tool's release key while it is temporary.
    if (baseTool >= 0 && k == releaseKeyOf(currentTool)) {
        if (key->isAutoRepeat())
            return true;
        if (type == QEvent::KeyRelease) {
            if (currentTool == LoopCutTool && loopCutTool().sliding) {
                returnAfterLoopCut = true;
                return true;
            }
            if (currentTool == GizmoTool && gizmoDragActive) {
                returnAfterGizmo = true;
                return true;
            }
            if (currentTool == StrokesTool && strokesStepActive) {
                returnAfterStrokes = true;
                return true;
            }
            const Qt::KeyboardModifiers allowed = k == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier;
            const bool tap = k == holdCounters[0] && holdTimers[0].isValid() && holdTimers[0].elapsed() <= 250
                && (exactly(key->modifiers(), allowed) || exactly(key->modifiers(), Qt::NoModifier));
            if (tap && holdCounters[1]) {
                brushTool().endStroke(true);
                baseTool = -1;
                resetTapTracking();
                updateToolOptionsPanel();
                markOverlayChanged();
                return true;
            }
            brushTool().endStroke(true);
            if (!self)
                return true;
            endToolHold(1);
            if (!self)
                return true;
            if (tap) {
                holdCounters[0] = k;
                holdTimers[1].start();
            }
            return true;
        }
    }
    if (type != QEvent::KeyPress || key->isAutoRepeat())
        return false;
    // Alt (or Control in Delete) leaves a held Move, Relax or Delete so that Alt-drags navigate.
    if (baseTool >= 0 && (currentTool == MoveTool || currentTool == RelaxTool || currentTool == DeleteTool)
        && (key->key() == Qt::Key_Alt || (currentTool == DeleteTool && key->key() == Qt::Key_Control))) {
        brushTool().endStroke(true);
        endToolHold(1);
        return false;
    }
    const int tool = toolForKey(k, key->modifiers());
    if (tool == 0)
        return false;
    if (baseTool >= 0)
        return false;
    if (!targetObject() && tool != SelectTool && tool != SelectLassoTool)
        return false;
    if (tool == currentTool)
        return false;
    // E or B during a permanent Move or Relax stroke continues the stroke with the other brush.
    if (brushStrokeActive && (currentTool == MoveTool || currentTool == RelaxTool)
        && (tool == MoveTool || tool == RelaxTool)) {
        brushTool().endStroke(true);
        holdTool(tool);
        if (!self)
            return true;
        brushTool().beginStroke(hoverPosition, tool == RelaxTool, false);
        return true;
    }
    if (hasBlockingWork() || currentTool == 2)
        return false;
    const bool armed = k == holdCounters[0] && holdTimers[1].isValid() && holdTimers[1].elapsed() <= 400;
    holdTool(tool);
    if (!self)
        return true;
    hoverPosition = holdCursor;
    markOverlayChanged();
    holdCounters[1] = armed ? 1 : 0;
    holdCounters[0] = k;
    holdTimers[0].start();
    return true;
}

void Editor::adjustToolPanelSpin(int direction, bool shift)
{
    // [ and ] step the active tool's main size by 5: the brush radius, or the draw tool's face radii.
    const int step = direction < 0 ? -5 : 5;
    if (!targetObject())
        return;
    QtUi::IntegerEdit* edit = nullptr;
    if (currentTool == MoveTool || currentTool == RelaxTool)
        edit = brushRadiusEdit;
    else if (currentTool == 2 && createTool().makeFacesCheck && createTool().makeFacesCheck->isChecked())
        edit = shift ? createTool().triangleRadiusEdit : createTool().quadRadiusEdit;
    if (!edit)
        return;
    edit->setValue(edit->value() + step);
    markOverlayChanged();
}

bool Editor::wheelOverViewport(QWheelEvent* wheel)
{
    Viewport* view = viewport();
    QPointer<Editor> self(this);
    const Qt::KeyboardModifiers modifiers = wheel->modifiers();
    if (!modifiers.testFlag(Qt::ControlModifier)) {
        // A plain wheel ends every gesture, then zooms.
        brushTool().endParameterDrag(false);
        endSubtractDrag(false);
        if (lassoRegionPending) {
            lassoRegionPending = false;
            selectTool().isolationLassoPath.clear();
        }
        if (transformActive)
            transformTool().finish(true);
        knifeTool().refreshPreview(false);
        brushTool().endStroke(true);
        selectTool().endCircleStroke(true);
        if (contourPreviewActive)
            contoursTool().revertPreview(true);
        if (!self)
            return true;
        if (draggedVertex >= 0 || fillHoleTool().insertDragActive || loopCutTool().sliding || gizmoDragActive || placementActive
            || pointerGestureActive || areaSelectActive || curvesDraftActive || curve2DraftActive) {
            QMouseEvent release(QEvent::MouseButtonRelease, hoverPosition, view->mapToGlobal(hoverPosition),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            eventFilter(view, &release);
            if (!self)
                return true;
        }
        fillPaintActive = false;
        closeDeletionGesture();
        gestureEditing = false;
        lassoBackgroundClickPending = false;
        resetTapTracking();
        passingWheel = true;
        QCoreApplication::sendEvent(view, wheel);
        passingWheel = false;
        hoverPosition = wheel->position();
        forceRedraw();
        return true;
    }
    // Control+wheel of the Create, Move and Relax tools; the other tools' Control+wheel is theirs.
    if (loopCutModalActive || modifiers.testFlag(Qt::AltModifier) || modifiers.testFlag(Qt::MetaModifier))
        return false;
    const double d = wheelSteps(*wheel);
    const double step = modifiers.testFlag(Qt::ShiftModifier) ? d : d * 2;
    if (currentTool == CreateTool) {
        const double radius = view->mergeRadius;
        view->setViewOption(QStringLiteral("mergeRadius"), std::clamp(radius + step, 2.0, 200.0));
        hoverPosition = wheel->position();
        markOverlayChanged();
        if (view->viewChangedCallback)
            view->viewChangedCallback();
        wheel->accept();
        return true;
    }
    if ((currentTool == MoveTool || currentTool == RelaxTool) && brushRadiusEdit) {
        double& remainder = brushTool().radiusRemainder;
        const double amount = (modifiers.testFlag(Qt::ShiftModifier) ? d : d * 5) + remainder;
        const int whole = int(amount);
        remainder = amount - whole;
        brushRadiusEdit->setValue(brushRadiusEdit->value() + whole);
        hoverPosition = wheel->position();
        markOverlayChanged();
        wheel->accept();
        return true;
    }
    return false;
}

bool Editor::keyTableEvent(QKeyEvent* key)
{
    Viewport* view = viewport();
    const int k = physicalKey(*key);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const bool repeat = key->isAutoRepeat();
    // F: fill from the selection.
    if (k == Qt::Key_F && exactly(modifiers, Qt::NoModifier)) {
        if (selectedVertices.isEmpty())
            return false;
        if (!repeat)
            fillFace();
        return true;
    }
    // Ctrl+R: the modal loop cut.
    if (k == Qt::Key_R && exactly(modifiers, Qt::ControlModifier)) {
        const bool running = insetActive || draggedVertex >= 0 || brushAdjustMode != 0 || circleStrokeActive
            || gizmoDragActive || curve2DraftActive || curvesDraftActive || gestureEditing || lassoRegionPending
            || gridFillActive || pointerGestureActive || areaSelectActive || placementActive || loopCutModalActive
            || brushStrokeActive || contourPreviewActive || strokesStepActive || knifeActive || transformActive;
        if (!running && !repeat)
            loopCutTool().begin();
        return true;
    }
    // [ and ]: the brush radius, or the tool panel's spin box.
    if (k == '[' || k == ']') {
        const int direction = k == '[' ? -1 : 1;
        const bool shift = modifiers.testFlag(Qt::ShiftModifier);
        if (currentTool == MoveTool || currentTool == RelaxTool) {
            if (brushRadiusEdit)
                brushRadiusEdit->setValue(brushRadiusEdit->value() + direction * (shift ? 1 : 5));
            markOverlayChanged();
            return true;
        }
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            adjustToolPanelSpin(direction, shift);
            return true;
        }
    }
    // 1 to 6: the Create method.
    if (currentTool == CreateTool && exactly(modifiers, Qt::NoModifier) && k >= Qt::Key_1 && k <= Qt::Key_6) {
        static const int comboIndex[6] = {4, 3, 1, 5, 0, 2};
        createTool().cancelPlacement();
        if (createTool().methodCombo)
            createTool().methodCombo->setCurrentIndex(comboIndex[k - Qt::Key_1]);
        return true;
    }
    // Undo and redo with other modifiers or during blocking work.
    if ((k == Qt::Key_Z || k == Qt::Key_Y) && modifiers.testFlag(Qt::ControlModifier)) {
        if (!repeat)
            stepHistory(k == Qt::Key_Y || modifiers.testFlag(Qt::ShiftModifier));
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        weldTargetVertex = -1;
        if (placementActive) {
            createTool().cancelPlacement();
            return true;
        }
        selectionAnchor = -1;
        selectedVertices.clear();
        if (pointerGestureActive) {
            if (Object* target = targetObject(); target && target->topology && !editBase.positions.empty()) {
                *target->topology = editBase;
                editTopology(false);
            }
        }
        pointerGestureActive = areaSelectActive = clickPending = false;
        markOverlayChanged();
        return true;
    }
    if (key->key() == Qt::Key_Delete && !repeat
        && (exactly(modifiers, Qt::NoModifier) || exactly(modifiers, Qt::AltModifier))) {
        createTool().cancelPlacement();
        if (modifiers.testFlag(Qt::AltModifier))
            dissolveSelection(-1);
        else
            eraseSelection(-1);
        return true;
    }
    if (currentTool == SelectTool && exactly(modifiers, Qt::NoModifier) && !hasBlockingWork() && !repeat
        && k >= Qt::Key_1 && k <= Qt::Key_4 && vertexModeCheck && edgeModeCheck && faceModeCheck && selectLoopCheck) {
        if (autoPickCheck)
            autoPickCheck->setChecked(false);
        if (k == Qt::Key_4) {
            selectLoopCheck->setChecked(true);
        } else {
            vertexModeCheck->setChecked(k == Qt::Key_1);
            edgeModeCheck->setChecked(k == Qt::Key_2);
            faceModeCheck->setChecked(k == Qt::Key_3);
        }
        markOverlayChanged();
        return true;
    }
    Q_UNUSED(view);
    return false;
}

} // namespace Retopo
