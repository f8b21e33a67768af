// The pointer gestures the event filter hands on once no modal state took an event: picking, box and
// lasso areas, Control paths and drags of the Select tool, clicks and holds of the Create tool, the
// right button and the Delete tool's erase path.

#include "retopo/editor/editor.h"

#include "retopo/ops/mesh_steps.h"

#include "geometry/object.h"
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

// Whether segments p1-p2 and q1-q2 cross (bounded, touching included).
bool segmentsCross(const QPointF& p1, const QPointF& p2, const QPointF& q1, const QPointF& q2)
{
    const auto cross = [](const QPointF& o, const QPointF& a, const QPointF& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    const double d1 = cross(q1, q2, p1), d2 = cross(q1, q2, p2), d3 = cross(p1, p2, q1), d4 = cross(p1, p2, q2);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    const auto onSegment = [](const QPointF& a, const QPointF& b, const QPointF& p) {
        return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= p.y()
            && p.y() <= std::max(a.y(), b.y());
    };
    return (d1 == 0 && onSegment(q1, q2, p1)) || (d2 == 0 && onSegment(q1, q2, p2))
        || (d3 == 0 && onSegment(p1, p2, q1)) || (d4 == 0 && onSegment(p1, p2, q2));
}

} // namespace

// ---- Area tests ----

Editor::SelectionArea Editor::makeSelectionArea(const QPolygonF& polygon)
{
    SelectionArea area;
    area.polygon = polygon;
    area.bounds = polygon.boundingRect().adjusted(-0.01, -0.01, 0.01, 0.01);
    if (polygon.size() > 2) {
        area.fill.setFillRule(Qt::OddEvenFill);
        area.fill.addPolygon(polygon);
        area.fill.closeSubpath();
        area.hasFill = true;
    }
    return area;
}

bool Editor::areaContainsPoint(const SelectionArea& area, const QPointF& point)
{
    if (area.polygon.size() < 3 || !area.bounds.contains(point))
        return false;
    if (area.hasFill && area.fill.contains(point))
        return true;
    const qsizetype n = area.polygon.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = area.polygon[i], b = area.polygon[(i + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double length2 = dx * dx + dy * dy;
        if (length2 <= 0)
            continue;
        const double t = std::clamp(((point.x() - a.x()) * dx + (point.y() - a.y()) * dy) / length2, 0.0, 1.0);
        if (distance(point, QPointF(a.x() + t * dx, a.y() + t * dy)) <= 0.01)
            return true;
    }
    return false;
}

bool Editor::areaTouchesSegment(const SelectionArea& area, const QPointF& a, const QPointF& b)
{
    if (area.polygon.size() <= 2)
        return false;
    const QRectF segmentBounds = QRectF(a, b).normalized().adjusted(-0.01, -0.01, 0.01, 0.01);
    if (!area.bounds.intersects(segmentBounds))
        return false;
    if (areaContainsPoint(area, a) || areaContainsPoint(area, b))
        return true;
    const qsizetype n = area.polygon.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (segmentsCross(a, b, area.polygon[i], area.polygon[(i + 1) % n]))
            return true;
    }
    return false;
}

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

namespace {

// The last edit selection, also recorded as the start of the next path click.
void recordLastSelection(Editor& editor, const std::set<int>& components)
{
    editor.setLastSelection(components);
    editor.recordedAnchor.objectId = editor.selectionObjectId;
    editor.recordedAnchor.mode = editor.vertexMode() ? 0 : editor.edgeMode() ? 1 : 2;
    editor.recordedAnchor.vertices = std::set<std::uint32_t>(components.begin(), components.end());
}

} // namespace

Editor::PathResult Editor::pathSelectionTo(const std::set<int>& base, const std::set<int>& components) const
{
    const std::set<std::uint32_t> start = selectionAnchorOf(std::set<std::uint32_t>(base.begin(), base.end()));
    const int mode = faceMode() && !vertexMode() && !edgeMode() ? 2 : edgeMode() ? 1 : 0;
    return shortestComponentPath(base, toIntSet(start), components, mode, true, false);
}

void Editor::selectPathTo(const std::set<int>& base, const std::set<int>& components)
{
    const PathResult result = pathSelectionTo(base, components);
    if (!result.valid)
        return;
    selectedVertices = QSet<std::uint32_t>(result.vertices.begin(), result.vertices.end());
    recordLastSelection(*this, components);
    if (result.faceResult) {
        selectedFaces = result.faces;
        rebuildFaceEdgeSet();
    } else {
        selectedEdges.clear();
        for (const auto& edge : result.edges)
            selectedEdges.insert(edgeKey(std::uint32_t(edge.first), std::uint32_t(edge.second)));
        rememberSelection();
    }
    markOverlayChanged();
}

std::set<std::uint64_t> Editor::edgeLoopThrough(int edge) const
{
    const Object* target = targetObject();
    if (!target || !target->topology || edge < 0 || std::size_t(edge) >= target->topology->edges.size())
        return {};
    const Topology& topology = *target->topology;
    const std::uint32_t a = topology.edges[std::size_t(edge)][0], b = topology.edges[std::size_t(edge)][1];
    const EdgeAdjacency adjacency = buildEdgeAdjacency(topology);
    EdgeLoopWalk walk;
    walk.topology = &topology;
    walk.adjacency = &adjacency;
    walk.startFaceCount = adjacency.faceCount(a, b);
    walk.edges.insert({std::min(a, b), std::max(a, b)});
    walk.visited = {a, b};
    walk.startA = a;
    walk.startB = b;
    // On past each end of the edge; a closed loop comes back to the start on the first walk.
    walkEdgeLoop(walk, a, b);
    walkEdgeLoop(walk, b, a);
    std::set<std::uint64_t> keys;
    for (const auto& [x, y] : walk.edges)
        keys.insert(edgeKey(x, y));
    return keys;
}

void Editor::selectEdgeLoopAt(const QPointF& point, bool add)
{
    const int edge = pickEdge(point, false);
    if (edge < 0)
        return;
    const std::set<std::uint64_t> loop = edgeLoopThrough(edge);
    std::set<std::uint64_t> edges;
    if (add) {
        makeEdgeSelectionExplicit();
        edges = selectedEdges;
    }
    if (vertexModeCheck && edgeModeCheck && faceModeCheck) {
        const QSignalBlocker a(vertexModeCheck), b(edgeModeCheck), c(faceModeCheck);
        vertexModeCheck->setChecked(false);
        edgeModeCheck->setChecked(true);
        faceModeCheck->setChecked(false);
    }
    edges.insert(loop.begin(), loop.end());
    selectedEdges = edges;
    selectedVertices.clear();
    for (std::uint64_t key : selectedEdges) {
        const auto ends = edgeKeyEnds(key);
        selectedVertices.insert(ends.first);
        selectedVertices.insert(ends.second);
    }
    rememberSelection();
    pointerGestureActive = false;
    selectionAnchor = penDragVertex = weldTargetVertex = -1;
    savedClickVertices.clear();
    markOverlayChanged();
}

// ---- Loop clicks of the Select tool ----

bool Editor::loopClickEvent(QEvent* event)
{
    if (hasBlockingWork()
        || (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::KeyboardModifiers modifiers = mouse->modifiers();
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool subtract = mouse->button() == Qt::RightButton && exactly(modifiers, Qt::NoModifier);
    if (mouse->button() != Qt::LeftButton && !subtract)
        return false;
    viewport()->setFocus(Qt::OtherFocusReason);
    hoverPosition = mouse->position();
    const int edge = targetObject() ? pickEdge(mouse->position(), false) : -1;
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (!subtract && !modifiers.testFlag(Qt::ShiftModifier) && !control) {
        selectedVertices.clear();
        selectedEdges.clear();
        selectedFaces.clear();
    }
    if (edge >= 0) {
        for (std::uint64_t key : edgeLoopThrough(edge)) {
            if (subtract || control)
                selectedEdges.erase(key);
            else
                selectedEdges.insert(key);
        }
    }
    selectedVertices.clear();
    for (std::uint64_t key : selectedEdges) {
        const auto ends = edgeKeyEnds(key);
        selectedVertices.insert(ends.first);
        selectedVertices.insert(ends.second);
    }
    selectedFaces.clear();
    rememberSelection();
    rebuildFaceEdgeSet();
    setLastSelection({});
    markOverlayChanged();
    return true;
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
            brushInfluence(position, currentTool == RelaxTool, true);
            if (brushStrokeActive && brushTimedStroke)
                startBrushTimer();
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
            lassoPath = QPolygonF{position};
            useLasso = selectionShapeCombo && selectionShapeCombo->currentIndex() == 0;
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
        if (useLasso && (lassoPath.isEmpty() || distance(lassoPath.last(), position) >= 2))
            lassoPath.append(position);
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
            if (!useLasso)
                lassoPath = QPolygonF{subtractPressPos};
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
            selectEdgeLoopAt(position, shift);
            recordLastSelection(*this, toIntSet(pickComponentsAt(position)));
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
            penDragVertex = selectionAnchor;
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
            brushInfluence(position, currentTool == RelaxTool, false);
            if (brushStrokeActive && brushTimedStroke)
                startBrushTimer();
            return true;
        }
        hoverPosition = pressPos = position;
        lassoPath = QPolygonF{position};
        useLasso = currentTool == SelectTool && selectionShapeCombo && selectionShapeCombo->currentIndex() == 0;
        weldTargetVertex = -1;
        savedClickVertices.clear();
        savedClickEdges.clear();
        ctrlClickPending = ctrlClickMoved = false;
        if (currentTool == SelectTool || currentTool == CreateTool || currentTool == 2)
            takeDragData();
        selectionObjectId = target->id;
        // The draw tool (set only by the regression run) places, connects and splits with each click.
        if (currentTool == 2) {
            penClick(position, modifiers);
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
                beginPlacement(pressPos, true);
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
                beginPlacement(pressPos, false);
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
                recordLastSelection(*this, face);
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
                    selectPathTo(toIntSet(selectedVertices), toIntSet(ends));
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
                    recordLastSelection(*this, toIntSet(ends));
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
                    recordLastSelection(*this, {});
                else
                    selectPathTo(toIntSet(selectedVertices), pick);
            } else {
                recordLastSelection(*this, pick);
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
                recordLastSelection(*this, pick);
            editBase = *target->topology;
            pointerGestureActive = !picked.empty() && !control && !shift;
            areaSelectActive = picked.empty();
        }
        markOverlayChanged();
        return true;
    }

    if (type == QEvent::MouseMove) {
        if (placementActive) {
            updatePlacement(position);
            finishPlacement(control, false);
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
            if (useLasso && (lassoPath.isEmpty() || distance(lassoPath.last(), position) >= 2))
                lassoPath.append(position);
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
        updatePlacement(position);
        finishPlacement(control, true);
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
        applyAreaSelection(position, modifiers);
    if (pointerGestureActive && (currentTool == SelectTool || currentTool == CreateTool || currentTool == 2)) {
        hoverPosition = position;
        if (currentTool != 2) {
            if (ctrlClickPending && !ctrlClickMoved && control) {
                selectedVertices = QSet<std::uint32_t>(savedClickVertices.begin(), savedClickVertices.end());
                selectedEdges = savedClickEdges;
                rememberSelection();
                selectPathTo(toIntSet(selectedVertices), toIntSet(pickComponentsAt(pressPos)));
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

void Editor::applyAreaSelection(const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    setLastSelection({});
    hoverPosition = position;
    lassoPath.append(position);
    const bool vertices = vertexMode();
    const bool edges = edgeMode();
    const bool faces = faceMode();
    const bool faceOnly = faces && !vertices && !edges;
    if (faceOnly && !faceSelectionActive())
        makeFaceSelectionExplicit();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    QPolygonF polygon;
    if (useLasso) {
        polygon = lassoPath;
    } else {
        const QRectF box = QRectF(pressPos, position).normalized();
        polygon = QPolygonF{box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    }
    const SelectionArea area = makeSelectionArea(polygon);
    const Topology& mesh = *target->topology;
    const std::size_t n = mesh.positions.size();
    std::vector<QPointF> screen(n);
    for (std::size_t v = 0; v < n; ++v)
        screen[v] = projectToScreen(mesh.positions[v]);
    // Candidates: visible to the view and, over a shown reference, not hidden behind it.
    const std::vector<bool>& visible = view->visibilityMask(*target, true).vertices;
    const bool hasReference = referenceObject(*target) != nullptr;
    const bool depthTest = hasReference && !(view->xray && !view->retopologyOverlay);
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);
    std::vector<char> candidate(n, 0);
    for (std::size_t v = 0; v < n; ++v) {
        if (v >= visible.size() || !visible[v])
            continue;
        QVector3D point = mesh.positions[v];
        if (depthTest && !isPointVisible(point, tolerance))
            continue;
        candidate[v] = 1;
    }
    std::set<std::uint32_t> chosen;
    if (vertices) {
        for (std::size_t v = 0; v < n; ++v)
            if (candidate[v] && areaContainsPoint(area, screen[v]))
                chosen.insert(std::uint32_t(v));
    }
    if (edges) {
        for (const auto& e : mesh.edges) {
            if (e[0] >= n || e[1] >= n || !(candidate[e[0]] || candidate[e[1]]))
                continue;
            if (!areaTouchesSegment(area, screen[e[0]], screen[e[1]]))
                continue;
            chosen.insert(e[0]);
            chosen.insert(e[1]);
            if (currentTool == SelectTool && !vertices) {
                const std::uint64_t key = edgeKey(e[0], e[1]);
                if (control && !shift)
                    selectedEdges.erase(key);
                else
                    selectedEdges.insert(key);
            }
        }
    }
    if (faces) {
        for (const Polygon& face : mesh.faces) {
            if (face.size() < 3)
                continue;
            bool anyCandidate = false, valid = true;
            for (std::uint32_t v : face) {
                if (v >= n) {
                    valid = false;
                    break;
                }
                anyCandidate = anyCandidate || candidate[v];
            }
            if (!valid || !anyCandidate)
                continue;
            bool touches = false;
            QPolygonF outline;
            for (std::size_t i = 0; i < face.size() && !touches; ++i) {
                outline.append(screen[face[i]]);
                touches = areaTouchesSegment(area, screen[face[i]], screen[face[(i + 1) % face.size()]]);
            }
            if (!touches) {
                // The area may lie wholly inside the face.
                QPainterPath facePath;
                facePath.setFillRule(Qt::OddEvenFill);
                facePath.addPolygon(outline);
                facePath.closeSubpath();
                touches = !area.polygon.isEmpty() && facePath.intersects(area.fill);
            }
            if (!touches)
                continue;
            for (std::uint32_t v : face)
                chosen.insert(v);
            if (faceOnly) {
                const std::set<int> key(face.begin(), face.end());
                if (control && !shift)
                    selectedFaces.erase(key);
                else
                    selectedFaces.insert(key);
            }
        }
    }
    for (std::uint32_t v : chosen) {
        if (control && shift)
            selectedVertices.insert(v);
        else if (control)
            selectedVertices.remove(v);
        else if (shift && currentTool != SelectTool && selectedVertices.contains(v))
            selectedVertices.remove(v);
        else
            selectedVertices.insert(v);
    }
    if (faceOnly) {
        selectedVertices.clear();
        for (const auto& face : selectedFaces)
            for (int v : face)
                selectedVertices.insert(std::uint32_t(v));
        rebuildFaceEdgeSet();
    }
    if (currentTool == SelectTool && edges && !vertices) {
        if (!faces) {
            selectedVertices.clear();
            for (std::uint64_t key : selectedEdges) {
                const auto ends = edgeKeyEnds(key);
                selectedVertices.insert(ends.first);
                selectedVertices.insert(ends.second);
            }
        }
        rememberSelection();
    }
}

// ---- The Delete tool ----

bool Editor::deleteToolEvent(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !exactly(mouse->modifiers(), Qt::NoModifier))
            return false;
        hoverPosition = erasePathLastPos = mouse->position();
        gestureEditing = true;
        deleteAt(mouse->position());
        hoverValid = true;
        forceRedraw();
        return true;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF position = mouse->position();
        hoverPosition = position;
        const bool erasing = gestureEditing;
        if (gestureEditing) {
            if (mouse->buttons().testFlag(Qt::LeftButton)) {
                if (!mouse->modifiers().testFlag(Qt::AltModifier)) {
                    const int n = std::max(1, int(std::ceil(distance(erasePathLastPos, position) / 6.0)));
                    std::vector<QPointF> points;
                    for (int i = 1; i <= n; ++i)
                        points.push_back(erasePathLastPos + (position - erasePathLastPos) * (double(i) / n));
                    deleteAtPoints(points);
                }
                erasePathLastPos = position;
            } else {
                closeDeletionGesture();
                gestureEditing = false;
            }
        }
        hoverValid = !mouse->modifiers().testFlag(Qt::AltModifier);
        forceRedraw();
        return erasing;
    }
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        closeDeletionGesture();
        gestureEditing = false;
        hoverValid = true;
        forceRedraw();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeDeletionGesture();
        gestureEditing = false;
        if (baseTool >= 0)
            endToolHold(1);
        else
            setTool(SelectTool, true, false);
        return true;
    }
    return false;
}

} // namespace Retopo
