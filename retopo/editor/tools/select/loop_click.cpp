// The Select tool's loop click: with Loop on, a click selects the edge loop through the edge under the
// pointer (Shift adds, the right button or Control subtracts); the pointer gestures' double click selects
// (with Shift adds) the loop the same way while other work holds the click back.

#include "retopo/editor/tools/select/select.h"

#include "retopo/editor/editor.h"

#include "retopo/ops/mesh_steps.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <algorithm>

namespace Retopo::Tools {

namespace {

constexpr Qt::KeyboardModifiers modifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool exactly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted)
{
    return (modifiers & modifierMask) == wanted;
}

} // namespace

std::set<std::uint64_t> Select::edgeLoopThrough(int edge) const
{
    const Object* target = editor.targetObject();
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
        keys.insert(Editor::edgeKey(x, y));
    return keys;
}

void Select::selectEdgeLoopAt(const QPointF& point, bool add)
{
    const int edge = editor.pickEdge(point, false);
    if (edge < 0)
        return;
    const std::set<std::uint64_t> loop = edgeLoopThrough(edge);
    std::set<std::uint64_t> edges;
    if (add) {
        editor.makeEdgeSelectionExplicit();
        edges = editor.selectedEdges;
    }
    if (editor.vertexModeCheck && editor.edgeModeCheck && editor.faceModeCheck) {
        const QSignalBlocker a(editor.vertexModeCheck), b(editor.edgeModeCheck), c(editor.faceModeCheck);
        editor.vertexModeCheck->setChecked(false);
        editor.edgeModeCheck->setChecked(true);
        editor.faceModeCheck->setChecked(false);
    }
    edges.insert(loop.begin(), loop.end());
    editor.selectedEdges = edges;
    editor.selectedVertices.clear();
    for (std::uint64_t key : editor.selectedEdges) {
        const auto ends = edgeKeyEnds(key);
        editor.selectedVertices.insert(ends.first);
        editor.selectedVertices.insert(ends.second);
    }
    editor.rememberSelection();
    editor.pointerGestureActive = false;
    editor.selectionAnchor = editor.penDragVertex = editor.weldTargetVertex = -1;
    editor.savedClickVertices.clear();
    editor.markOverlayChanged();
}

bool Select::loopClickEvent(QEvent* event)
{
    if (editor.hasBlockingWork()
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
    editor.hoverPosition = mouse->position();
    const int edge = editor.targetObject() ? editor.pickEdge(mouse->position(), false) : -1;
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (!subtract && !modifiers.testFlag(Qt::ShiftModifier) && !control) {
        editor.selectedVertices.clear();
        editor.selectedEdges.clear();
        editor.selectedFaces.clear();
    }
    if (edge >= 0) {
        for (std::uint64_t key : edgeLoopThrough(edge)) {
            if (subtract || control)
                editor.selectedEdges.erase(key);
            else
                editor.selectedEdges.insert(key);
        }
    }
    editor.selectedVertices.clear();
    for (std::uint64_t key : editor.selectedEdges) {
        const auto ends = edgeKeyEnds(key);
        editor.selectedVertices.insert(ends.first);
        editor.selectedVertices.insert(ends.second);
    }
    editor.selectedFaces.clear();
    editor.rememberSelection();
    editor.rebuildFaceEdgeSet();
    editor.setLastSelection({});
    editor.markOverlayChanged();
    return true;
}

} // namespace Retopo::Tools
