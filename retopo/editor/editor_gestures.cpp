// The pointer gestures the event filter hands on once no modal state took an event: picking, box and
// lasso areas, Control paths and drags of the Select tool, clicks and holds of the Create tool, the
// right button.

#include "retopo/editor/editor.h"

#include "retopo/editor/tools/create/create.h"
#include "geometry/object.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {

constexpr Qt::KeyboardModifiers modifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool exactly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted)
{
    return (modifiers & modifierMask) == wanted;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

std::set<int> toIntSet(const std::set<std::uint32_t>& values)
{
    return std::set<int>(values.begin(), values.end());
}

std::set<int> toIntSet(const QSet<std::uint32_t>& values)
{
    return std::set<int>(values.begin(), values.end());
}

} // namespace

// ---- Selection helpers ----

void Editor::makeEdgeSelectionExplicit()
{
    const Object* target = targetObject();
    std::set<std::uint64_t> explicitEdges;
    if (target && target->topology) {
        for (const auto& edge : target->topology->edges) {
            if (isEdgeSelected(edge[0], edge[1]))
                explicitEdges.insert(edgeKey(edge[0], edge[1]));
        }
    }
    selectedEdges = std::move(explicitEdges);
}

void Editor::makeFaceSelectionExplicit()
{
    const Object* target = targetObject();
    std::set<std::set<int>> explicitFaces;
    if (target && target->topology) {
        for (const Polygon& face : target->topology->faces) {
            if (!face.empty() && isFaceSelected(face))
                explicitFaces.insert(std::set<int>(face.begin(), face.end()));
        }
    }
    selectedFaces = std::move(explicitFaces);
}

void Editor::takeDragData()
{
    Object* target = targetObject();
    dragVisibility.clear();
    dragEdgeLength.clear();
    if (!target || !target->topology)
        return;
    dragVisibility = viewport()->visibilityMask(*target, true).vertices;
    const Topology& mesh = *target->topology;
    dragEdgeLength.assign(mesh.positions.size(), std::numeric_limits<float>::infinity());
    for (const auto& edge : mesh.edges) {
        if (edge[0] >= mesh.positions.size() || edge[1] >= mesh.positions.size())
            continue;
        const float length = (mesh.positions[edge[0]] - mesh.positions[edge[1]]).length();
        if (length <= 0)
            continue;
        dragEdgeLength[edge[0]] = std::min(dragEdgeLength[edge[0]], length);
        dragEdgeLength[edge[1]] = std::min(dragEdgeLength[edge[1]], length);
    }
}

// ---- The right button ----

bool Editor::rightButtonEvent(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (!subtractAreaActive) {
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Object* target = targetObject();
        if (mouse->button() != Qt::RightButton || !exactly(mouse->modifiers(), Qt::NoModifier)
            || currentTool == NoTool || !target || hasBlockingWork() || fillPaintActive || view->isAnimating()
            || view->ownerBusy || view->hasBakePreviewForActive())
            return false;
        const QPointF position = mouse->position();
        const bool loop = selectLoopCheck && selectLoopCheck->isChecked();
        const bool circle = selectionShapeCombo && selectionShapeCombo->currentIndex() == 2;
        if (currentTool == MoveTool || currentTool == RelaxTool) {
            brushTool().beginStroke(position, currentTool == RelaxTool, true);
            return true;
        }
        if (currentTool == SelectTool && !loop && !circle) {
            savedSelection = selectionSnapshot();
            subtractObjectId = target->id;
            if (edgeModeCheck && edgeModeCheck->isChecked()) {
                makeEdgeSelectionExplicit();
                rememberSelection();
            }
            if (faceMode()) {
                makeFaceSelectionExplicit();
                rebuildFaceEdgeSet();
            }
            hoverPosition = subtractPressPos = position;
            selectTool().lassoPath = QPolygonF{position};
            selectTool().useLasso = selectionShapeCombo && selectionShapeCombo->currentIndex() == 0;
            clickPending = clickMoved = false;
            pointerGestureActive = false;
            areaSelectActive = subtractAreaActive = true;
        } else if (currentTool == SelectTool) {
            return false; // Loop clicks and the circle brush take the right button themselves
        } else {
            selectedVertices.clear();
            selectedEdges.clear();
            selectedFaces.clear();
            selectionAnchor = -1;
            setLastSelection({});
            rememberSelection();
            rebuildFaceEdgeSet();
        }
        resetTapTracking();
        markOverlayChanged();
        return true;
    }

    // The subtract gesture is under way.
    const Object* target = targetObject();
    if (!target || target->id != subtractObjectId) {
        endSubtractDrag(false);
        return false;
    }
    if (type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate) {
        endSubtractDrag(false);
        return false;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!mouse->buttons().testFlag(Qt::RightButton)) {
            endSubtractDrag(false);
            markOverlayChanged();
            return true;
        }
        const QPointF position = mouse->position();
        hoverPosition = position;
        if (distance(position, subtractPressPos) >= 3)
            clickMoved = true;
        selectTool().extendLasso(position);
        markOverlayChanged();
        return true;
    }
    if (type == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            return true;
        hoverPosition = mouse->position();
        if (clickMoved || distance(hoverPosition, subtractPressPos) >= 3) {
            // The area is subtracted as a Control area would be.
            subtractAreaActive = false;
            pressPos = subtractPressPos;
            if (!selectTool().useLasso)
                selectTool().lassoPath = QPolygonF{subtractPressPos};
            clickPending = false;
            areaSelectActive = true;
            QMouseEvent release(QEvent::MouseButtonRelease, hoverPosition, view->mapToGlobal(hoverPosition),
                                Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
            eventFilter(view, &release);
            return true;
        }
        const std::set<std::uint32_t> picked = pickComponentsAt(subtractPressPos);
        const bool vertices = vertexMode();
        const bool edges = edgeModeCheck && edgeModeCheck->isChecked();
        if (faceMode() && !vertices && !edges) {
            selectedFaces.erase(toIntSet(picked));
            selectedVertices.clear();
            for (const auto& face : selectedFaces)
                for (int v : face)
                    selectedVertices.insert(std::uint32_t(v));
            rebuildFaceEdgeSet();
        } else if (edges && !vertices) {
            if (picked.size() == 2)
                selectedEdges.erase(edgeKey(*picked.begin(), *picked.rbegin()));
            selectedVertices.clear();
            for (std::uint64_t key : selectedEdges) {
                const auto ends = edgeKeyEnds(key);
                selectedVertices.insert(ends.first);
                selectedVertices.insert(ends.second);
            }
            rememberSelection();
        } else {
            for (std::uint32_t v : picked)
                selectedVertices.remove(v);
        }
        subtractAreaActive = areaSelectActive = clickPending = false;
        setLastSelection({});
        markOverlayChanged();
        return true;
    }
    if (type == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            endSubtractDrag(false);
            markOverlayChanged();
        }
        return true;
    }
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::Wheel;
}

// ---- Presses, moves and releases ----

bool Editor::pointerGestureEvent(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF position = mouse->position();
    const Qt::KeyboardModifiers modifiers = mouse->modifiers();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    Object* target = targetObject();

    if (type == QEvent::MouseButtonDblClick) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (hasBlockingWork() && currentTool == SelectTool && selectLoopCheck && selectLoopCheck->isChecked()
            && !control && !modifiers.testFlag(Qt::AltModifier)) {
            selectTool().selectEdgeLoopAt(position, shift);
            selectTool().recordLastSelection(toIntSet(pickComponentsAt(position)));
            return true;
        }
        if (currentTool == CreateTool || currentTool == 2) {
            QMouseEvent replay(QEvent::MouseButtonPress, position, mouse->scenePosition(), mouse->globalPosition(),
                               mouse->button(), mouse->buttons(), modifiers, mouse->pointingDevice());
            return eventFilter(view, &replay);
        }
        return currentTool != NoTool && target && !modifiers.testFlag(Qt::AltModifier);
    }

    if (type == QEvent::MouseButtonPress) {
        if (modifiers.testFlag(Qt::AltModifier) || mouse->button() == Qt::RightButton)
            return false;
        if (currentTool == 2 && mouse->button() == Qt::MiddleButton && target && selectionAnchor >= 0) {
            editBase = *target->topology;
            createTool().penDragVertex = selectionAnchor;
            pointerGestureActive = true;
            return true;
        }
        if (currentTool == NoTool || mouse->button() != Qt::LeftButton)
            return false;
        view->setFocus(Qt::OtherFocusReason);
        if (!target) {
            if (view->messageCallback)
                view->messageCallback(QStringLiteral("Select a child _low mesh in Scene, or create one with +"));
            return true;
        }
        if (currentTool == MoveTool || currentTool == RelaxTool) {
            brushTool().beginStroke(position, currentTool == RelaxTool, false);
            return true;
        }
        hoverPosition = pressPos = position;
        selectTool().lassoPath = QPolygonF{position};
        selectTool().useLasso =
            currentTool == SelectTool && selectionShapeCombo && selectionShapeCombo->currentIndex() == 0;
        weldTargetVertex = -1;
        savedClickVertices.clear();
        savedClickEdges.clear();
        ctrlClickPending = ctrlClickMoved = false;
        if (currentTool == SelectTool || currentTool == CreateTool || currentTool == 2)
            takeDragData();
        selectionObjectId = target->id;
        // The draw tool (set only by the regression run) places, connects and splits with each click.
        if (currentTool == 2) {
            createTool().penClick(position, modifiers);
            return true;
        }
        const auto startControlClick = [&](const std::set<std::uint32_t>& vertices) {
            savedClickVertices = toIntSet(selectedVertices);
            savedClickEdges = selectedEdges;
            ctrlClickPending = true;
            selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
            editBase = *target->topology;
            pointerGestureActive = true;
            areaSelectActive = false;
        };
        // A plain press of the Select tool waits to become a click or an area.
        if (currentTool == SelectTool && !control && !syntheticClick) {
            clickPending = true;
            clickMoved = false;
            pressModifiers = modifiers;
            pointerGestureActive = false;
            areaSelectActive = true;
            markOverlayChanged();
            return true;
        }
        if (currentTool == CreateTool) {
            if (splitKeyHeld && exactly(modifiers, Qt::NoModifier)) {
                createTool().beginPlacement(pressPos, true);
            } else if (exactly(modifiers, Qt::NoModifier) && selectedVertices.isEmpty()
                       && !pickComponentsAt(position).empty()) {
                const std::set<std::uint32_t> picked = pickComponentsAt(position);
                selectedVertices = QSet<std::uint32_t>(picked.begin(), picked.end());
                selectedEdges.clear();
                selectedFaces.clear();
                edgeSelectionObjectId.clear();
                faceSelectionObjectId.clear();
            } else if (control || shift) {
                const std::set<std::uint32_t> picked = pickComponentsAt(position);
                if (shift) {
                    if (picked.empty())
                        selectedVertices.clear();
                    for (std::uint32_t v : picked) {
                        if (selectedVertices.contains(v))
                            selectedVertices.remove(v);
                        else
                            selectedVertices.insert(v);
                    }
                } else {
                    const bool allSelected = picked.size() >= 2
                        && std::all_of(picked.begin(), picked.end(),
                                       [this](std::uint32_t v) { return selectedVertices.contains(v); });
                    if (!allSelected)
                        selectedVertices = QSet<std::uint32_t>(picked.begin(), picked.end());
                }
                editBase = *target->topology;
                pointerGestureActive = !picked.empty() && control && !shift;
                areaSelectActive = false;
            } else {
                createTool().beginPlacement(pressPos, false);
            }
            markOverlayChanged();
            return true;
        }
        if (currentTool == SelectTool && autoPickCheck && autoPickCheck->isChecked() && vertexModeCheck && edgeModeCheck
            && faceModeCheck) {
            const std::set<std::uint32_t> picked = pickComponentsAt(position);
            int mode = picked.size() == 1 ? 0 : picked.size() == 2 ? 1 : picked.size() > 2 ? 2 : -1;
            if (mode < 0)
                mode = faceMode() ? 2 : edgeMode() ? 1 : 0;
            QCheckBox* box = mode == 0 ? vertexModeCheck : mode == 1 ? edgeModeCheck : faceModeCheck;
            const int checked = int(vertexModeCheck->isChecked()) + int(edgeModeCheck->isChecked())
                + int(faceModeCheck->isChecked());
            if (!box->isChecked() || checked != 1) {
                selectedVertices.clear();
                selectedEdges.clear();
                selectedFaces.clear();
                const QSignalBlocker a(vertexModeCheck), b(edgeModeCheck), c(faceModeCheck);
                vertexModeCheck->setChecked(mode == 0);
                edgeModeCheck->setChecked(mode == 1);
                faceModeCheck->setChecked(mode == 2);
                rememberSelection();
                rebuildFaceEdgeSet();
            }
        }
        const bool faceOnly = faceMode() && !vertexMode() && !edgeMode();
        const bool edgeOnly = edgeMode() && !vertexMode() && !faceMode();
        if (currentTool == SelectTool && vertexMode() && control && !shift) {
            const int vertex = pickVertex(position, false);
            if (vertex >= 0) {
                startControlClick({std::uint32_t(vertex)});
                markOverlayChanged();
                return true;
            }
        }
        if (currentTool == SelectTool && faceOnly) {
            const std::set<std::uint32_t> picked = pickComponentsAt(position);
            if (exactly(modifiers, Qt::ControlModifier) && !picked.empty()) {
                startControlClick(picked);
                markOverlayChanged();
                return true;
            }
            if (!control) {
                makeFaceSelectionExplicit();
                const std::set<int> face = toIntSet(picked);
                if (!shift && (picked.empty() || !selectedFaces.count(face)))
                    selectedFaces.clear();
                if (!picked.empty())
                    selectedFaces.insert(face);
                selectedVertices.clear();
                for (const auto& f : selectedFaces)
                    for (int v : f)
                        selectedVertices.insert(std::uint32_t(v));
                rebuildFaceEdgeSet();
                selectTool().recordLastSelection(face);
                editBase = *target->topology;
                pointerGestureActive = !picked.empty() && !shift;
                areaSelectActive = picked.empty();
                markOverlayChanged();
                return true;
            }
        }
        if (currentTool == SelectTool && edgeOnly) {
            makeEdgeSelectionExplicit();
            const int edge = pickEdge(position, false);
            const bool controlAlone = exactly(modifiers, Qt::ControlModifier);
            if (edge < 0) {
                if (!shift && !control) {
                    selectedVertices.clear();
                    selectedEdges.clear();
                }
                rememberSelection();
                setLastSelection({});
                pointerGestureActive = false;
                areaSelectActive = true;
            } else {
                const auto& e = target->topology->edges[std::size_t(edge)];
                const std::uint64_t key = edgeKey(e[0], e[1]);
                const std::set<std::uint32_t> ends{e[0], e[1]};
                bool drag = false;
                if (controlAlone) {
                    startControlClick(ends);
                    drag = true;
                } else if (control && shift) {
                    selectTool().selectPathTo(toIntSet(selectedVertices), toIntSet(ends));
                    selectedEdges.insert(key);
                } else if (shift) {
                    selectedEdges.insert(key);
                    selectedVertices.insert(e[0]);
                    selectedVertices.insert(e[1]);
                } else {
                    if (!selectedEdges.count(key)) {
                        selectedEdges = {key};
                        selectedVertices = {e[0], e[1]};
                    }
                    drag = true;
                }
                if (!controlAlone)
                    rememberSelection();
                if (drag) {
                    editBase = *target->topology;
                    pointerGestureActive = true;
                }
                if (!control)
                    selectTool().recordLastSelection(toIntSet(ends));
                areaSelectActive = false;
            }
            markOverlayChanged();
            return true;
        }
        if (currentTool == 2) {
            // The pen tool's clicks are not reachable from the shelf or the keys.
            markOverlayChanged();
            return true;
        }
        // Select in vertex or mixed mode, and the tools whose handlers declined the press.
        const std::set<std::uint32_t> picked = pickComponentsAt(position);
        const std::set<int> pick = toIntSet(picked);
        if (currentTool == SelectTool && (control || shift) && !(control && shift)) {
            if (control) {
                if (picked.empty())
                    selectTool().recordLastSelection({});
                else
                    selectTool().selectPathTo(toIntSet(selectedVertices), pick);
            } else {
                selectTool().recordLastSelection(pick);
                for (std::uint32_t v : picked)
                    selectedVertices.insert(v);
            }
            pointerGestureActive = false;
            areaSelectActive = picked.empty();
        } else {
            if (control && shift) {
                for (std::uint32_t v : picked)
                    selectedVertices.insert(v);
            } else if (shift) {
                for (std::uint32_t v : picked) {
                    if (selectedVertices.contains(v))
                        selectedVertices.remove(v);
                    else
                        selectedVertices.insert(v);
                }
            } else if (control) {
                for (std::uint32_t v : picked)
                    selectedVertices.remove(v);
            } else {
                const bool allSelected = !picked.empty()
                    && std::all_of(picked.begin(), picked.end(),
                                   [this](std::uint32_t v) { return selectedVertices.contains(v); });
                if (!allSelected)
                    selectedVertices = QSet<std::uint32_t>(picked.begin(), picked.end());
            }
            if (currentTool == SelectTool)
                selectTool().recordLastSelection(pick);
            editBase = *target->topology;
            pointerGestureActive = !picked.empty() && !control && !shift;
            areaSelectActive = picked.empty();
        }
        markOverlayChanged();
        return true;
    }

    if (type == QEvent::MouseMove) {
        if (placementActive) {
            createTool().updatePlacement(position);
            createTool().finishPlacement(control, false);
            return true;
        }
        if (!pointerGestureActive && !areaSelectActive) {
            if ((currentTool == SelectTool || currentTool == CreateTool || currentTool == 2) && !hasBlockingWork()
                && target && mouse->buttons() == Qt::NoButton && !modifiers.testFlag(Qt::AltModifier)) {
                hoverPosition = position;
                hoverValid = true;
                if (!hoverRepaintQueued) {
                    hoverRepaintQueued = true;
                    QPointer<Editor> self(this);
                    QTimer::singleShot(16, this, [self] {
                        if (!self)
                            return;
                        self->hoverRepaintQueued = false;
                        self->markOverlayChanged();
                    });
                }
            }
            return false;
        }
        hoverPosition = position;
        if (areaSelectActive) {
            if (clickPending && !clickMoved && distance(position, pressPos) >= 3) {
                clickMoved = true;
                if (!pressModifiers.testFlag(Qt::ShiftModifier)) {
                    selectedVertices.clear();
                    selectedEdges.clear();
                    selectedFaces.clear();
                    rememberSelection();
                    rebuildFaceEdgeSet();
                }
            }
            selectTool().extendLasso(position);
        } else if (pointerGestureActive) {
            if (ctrlClickPending && !ctrlClickMoved) {
                if (distance(position, pressPos) < 3) {
                    markOverlayChanged();
                    return true;
                }
                ctrlClickMoved = true;
            }
            dragSelection(hoverPosition);
            dragWeldSearch(hoverPosition, control);
        }
        markOverlayChanged();
        return true;
    }

    // Release of the left or middle button.
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::MiddleButton)
        return false;
    if (placementActive && mouse->button() == Qt::LeftButton) {
        createTool().updatePlacement(position);
        createTool().finishPlacement(control, true);
        placementActive = false;
        weldTargetVertex = -1;
        commitEdit();
        markOverlayChanged();
        return true;
    }
    if (!pointerGestureActive && !areaSelectActive)
        return false;
    if (clickPending) {
        clickPending = false;
        if (!clickMoved && distance(position, pressPos) < 3) {
            // A click: the press is replayed as a click at the press point.
            areaSelectActive = false;
            const bool wasSynthetic = syntheticClick;
            syntheticClick = true;
            QPointer<Editor> self(this);
            QMouseEvent replayPress(QEvent::MouseButtonPress, pressPos, view->mapToGlobal(pressPos), Qt::LeftButton,
                                    Qt::LeftButton, pressModifiers);
            eventFilter(view, &replayPress);
            if (!self)
                return true;
            QMouseEvent replayRelease(QEvent::MouseButtonRelease, pressPos, view->mapToGlobal(pressPos),
                                      Qt::LeftButton, Qt::NoButton, pressModifiers);
            eventFilter(view, &replayRelease);
            if (!self)
                return true;
            syntheticClick = wasSynthetic;
            return true;
        }
        if (!clickMoved && !pressModifiers.testFlag(Qt::ShiftModifier)) {
            selectedVertices.clear();
            selectedEdges.clear();
            selectedFaces.clear();
        }
    }
    if (areaSelectActive && target)
        selectTool().applyAreaSelection(position, modifiers);
    if (pointerGestureActive && (currentTool == SelectTool || currentTool == CreateTool || currentTool == 2)) {
        hoverPosition = position;
        if (currentTool != 2) {
            if (ctrlClickPending && !ctrlClickMoved && control) {
                selectedVertices = QSet<std::uint32_t>(savedClickVertices.begin(), savedClickVertices.end());
                selectedEdges = savedClickEdges;
                rememberSelection();
                selectTool().selectPathTo(toIntSet(selectedVertices), toIntSet(pickComponentsAt(pressPos)));
            } else {
                dragSelection(hoverPosition);
                dragWeldSearch(hoverPosition, control);
                weldPendingVertex();
            }
        }
        commitEdit();
    }
    ctrlClickPending = ctrlClickMoved = false;
    weldTargetVertex = -1;
    pointerGestureActive = areaSelectActive = false;
    markOverlayChanged();
    return true;
}

} // namespace Retopo
