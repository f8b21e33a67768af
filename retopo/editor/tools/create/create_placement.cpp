// The Create tool's hold-to-place gesture: the press applies the proposal at once, moving with the button
// held drags the new vertices over the surface (or, for a Quad extrusion, builds the proposal again from
// the same edge), Ctrl welds the single moving vertex onto a nearby one, and the release commits one step;
// Escape or a lost target cancels it. With it, the placement's face step through the view's camera.

#include "retopo/editor/tools/create/create.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QComboBox>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Retopo::Tools {

namespace {

constexpr std::uint32_t noVertex = std::numeric_limits<std::uint32_t>::max();

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

void Create::beginPlacement(const QPointF& cursor, bool splitMode)
{
    Object* target = editor.targetObject();
    if (editor.currentTool != Editor::CreateTool || !target || !target->topology)
        return;
    Viewport* view = viewport();
    placement.topology = *target->topology;
    editor.editBase = placement.topology;
    placement.selection = editor.selectionObjectId == target->id ? editor.selectedVertices : QSet<std::uint32_t>();
    placement.objectId = target->id;
    placement.visibility = view->visibilityMask(*target, !splitMode && !placement.selection.isEmpty()).vertices;
    continuation = Continuation();
    placement.indices.clear();
    placement.affectedFaces.clear();
    editor.placementActive = true;
    placement.split = splitMode;
    placement.index = -1;
    placement.applied = false;
    placement.moved = false;
    editor.weldTargetVertex = -1;
    editor.selectionAnchor = -1;
    penDragVertex = -1;
    editor.pointerGestureActive = false;
    updatePlacement(cursor);
}

void Create::updatePlacement(const QPointF& cursor)
{
    Object* target = editor.targetObject();
    if (!editor.placementActive || !target || !target->topology || target->id != placement.objectId)
        return;
    Viewport* view = viewport();
    Topology& topology = *target->topology;

    // The split vertex follows the cursor over the surface.
    if (placement.split && placement.index >= 0) {
        QVector3D point;
        if (std::size_t(placement.index) < topology.positions.size() && editor.surfacePointAt(cursor, point))
            topology.positions[std::size_t(placement.index)] = point;
        editor.refreshTargetGeometry();
        placement.cursor = cursor;
        editor.markOverlayChanged();
        return;
    }

    // The applied geometry follows the cursor: each moving vertex keeps its screen offset from the press.
    if (placement.applied && !continuation.sourceEdgeValid) {
        std::vector<std::pair<std::uint32_t, QVector3D>> saved;
        bool complete = true;
        const bool away = distance(cursor, placement.press) >= 1e-7;
        for (int index : placement.indices) {
            const auto v = std::uint32_t(index);
            if (v >= topology.positions.size() || v >= placement.appliedTopology.positions.size()) {
                complete = false;
                break;
            }
            saved.emplace_back(v, topology.positions[v]);
            const QVector3D applied = placement.appliedTopology.positions[v];
            if (!away) {
                topology.positions[v] = applied;
                continue;
            }
            const QPointF screen =
                editor.worldToScreen(view->applySurfaceOffset(*target, applied)) + (cursor - placement.press);
            QVector3D point;
            if (!editor.surfacePointAt(screen, point)) {
                complete = false;
                break;
            }
            topology.positions[v] = point;
        }
        if (complete)
            for (std::uint32_t f : placement.affectedFaces)
                if (f >= topology.faces.size() || topology.faceTriangles(topology.faces[f]).empty()) {
                    complete = false;
                    break;
                }
        if (!complete) {
            for (const auto& [v, position] : saved)
                topology.positions[v] = position;
        } else {
            editor.refreshTargetGeometry();
        }
        placement.cursor = cursor;
        editor.markOverlayChanged();
        return;
    }

    // The press itself, and every move while an edge is remembered: the proposal from the state before
    // the gesture.
    // Until a proposal is applied the target still is the state before the gesture: no copy is needed.
    const bool pristine = !placement.applied;
    Topology current;
    if (!pristine) {
        current = std::move(topology);
        topology = placement.topology;
    }
    const QSet<std::uint32_t> currentSelection = editor.selectedVertices;
    const std::shared_ptr<Geometry> heldGeometry = target->geometry;
    editor.selectedVertices = placement.selection;
    editor.selectionObjectId = target->id;
    if (!target->geometry || !target->geometry->hasLookup())
        target->geometry = geometryFromTopology(placement.topology, false);
    const int picked = editor.pickVertex(cursor, false);
    QPointF proposalCursor = cursor;
    Topology proposal;
    std::set<std::uint32_t> proposalSelection;
    std::pair<std::uint32_t, std::uint32_t> usedEdge{noVertex, noVertex};
    if (buildProposal(proposalCursor, proposal, proposalSelection, placement.split, &usedEdge)) {
        const std::size_t beforeCount = placement.topology.positions.size();
        if (usedEdge.first != noVertex) {
            continuation.sourceEdgeValid = true;
            continuation.sourceEdge = usedEdge;
        } else if (!continuation.sourceEdgeValid && !placement.split && methodCombo
                   && methodCombo->currentIndex() == 5 && proposal.faces.size() == placement.topology.faces.size() + 1
                   && proposal.faces.back().size() == 4) {
            // A new quad on the selected edge continues like an extrusion from that edge.
            const Polygon& quad = proposal.faces.back();
            for (const auto& edge : placement.topology.edges) {
                if (!placement.selection.contains(edge[0]) || !placement.selection.contains(edge[1]))
                    continue;
                bool side = false;
                for (std::size_t i = 0; i < quad.size() && !side; ++i) {
                    const std::uint32_t p = quad[i], q = quad[(i + 1) % quad.size()];
                    side = (p == edge[0] && q == edge[1]) || (p == edge[1] && q == edge[0]);
                }
                if (side) {
                    continuation.sourceEdgeValid = true;
                    continuation.sourceEdge = {edge[0], edge[1]};
                    break;
                }
            }
        }
        continuation.reusedVertices.clear();
        if (continuation.sourceEdgeValid)
            for (std::uint32_t v : proposalSelection)
                if (v < beforeCount && v != continuation.sourceEdge.first && v != continuation.sourceEdge.second)
                    continuation.reusedVertices.insert(v);
        topology = std::move(proposal);
        editor.selectedVertices = QSet<std::uint32_t>(proposalSelection.begin(), proposalSelection.end());
        placement.applied = true;
        placement.appliedTopology = Topology(); // the moves read only its positions
        placement.appliedTopology.positions = topology.positions;
        placement.press = cursor;
        placement.indices.clear();
        for (std::size_t v = beforeCount; v < topology.positions.size(); ++v)
            placement.indices.insert(int(v));
        if (!continuation.sourceEdgeValid && picked >= 0 && editor.selectedVertices.contains(std::uint32_t(picked)))
            placement.indices.insert(picked);
        placement.affectedFaces.clear();
        for (std::size_t f = 0; f < topology.faces.size(); ++f)
            for (std::uint32_t v : topology.faces[f])
                if (placement.indices.count(int(v))) {
                    placement.affectedFaces.push_back(std::uint32_t(f));
                    break;
                }
    } else {
        if (!pristine)
            topology = std::move(current);
        editor.selectedVertices = currentSelection;
    }
    if (placement.split && editor.selectedVertices.size() == 1
        && *editor.selectedVertices.cbegin() >= placement.topology.positions.size())
        placement.index = int(*editor.selectedVertices.cbegin());
    target->geometry = heldGeometry;
    editor.refreshTargetGeometry();
    placement.cursor = cursor;
    editor.markOverlayChanged();
}

void Create::finishPlacement(bool ctrlHeld, bool finish)
{
    editor.weldTargetVertex = -1;
    Object* target = editor.targetObject();
    if (!ctrlHeld || !editor.placementActive || continuation.sourceEdgeValid || !target || !target->topology
        || placement.indices.size() != 1)
        return;
    Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    const int moving = *placement.indices.begin();
    if (moving < 0 || std::size_t(moving) >= count)
        return;
    const auto v = std::uint32_t(moving);
    Viewport* view = viewport();

    QPointF reference = placement.cursor;
    if (placement.applied && v < placement.appliedTopology.positions.size())
        reference = editor.worldToScreen(view->applySurfaceOffset(*target, placement.appliedTopology.positions[v]))
            + (placement.cursor - placement.press);
    const Object* high = editor.referenceObject(*target);
    const bool surfaceRule = high && !view->retopologyOverlay && !view->xray;
    const float tolerance = float(std::max(1e-5, 0.002 * double(view->sceneRadius)));
    double best = 12.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == v || i >= placement.visibility.size() || !placement.visibility[i])
            continue;
        const double h =
            distance(reference, editor.worldToScreen(view->applySurfaceOffset(*target, topology.positions[i])));
        if (!(h < best))
            continue;
        if (surfaceRule) {
            QVector3D point = topology.positions[i];
            if (!editor.isPointVisible(point, tolerance))
                continue;
        }
        Topology merged;
        if (!mergeVertexInto(topology, v, i, merged))
            continue;
        editor.weldTargetVertex = int(i);
        placement.weldTopology = std::move(merged);
        best = h;
    }

    if (finish && editor.weldTargetVertex >= 0) {
        // The moved vertex becomes the candidate; every index above the removed one, the candidate's too,
        // moves down by one.
        const auto candidate = std::uint32_t(editor.weldTargetVertex);
        QSet<std::uint32_t> renumbered;
        for (std::uint32_t s : std::as_const(editor.selectedVertices)) {
            const std::uint32_t merged = s == v ? candidate : s;
            renumbered.insert(merged > v ? merged - 1 : merged);
        }
        editor.selectedVertices = renumbered;
        topology = std::move(placement.weldTopology);
        placement.weldTopology = Topology();
        editor.resetToolSlots();
        editor.editTopology(false);
        editor.weldTargetVertex = -1;
    }
    editor.markOverlayChanged();
}

void Create::cancelPlacement()
{
    if (!editor.placementActive)
        return;
    editor.placementActive = false;
    placement.moved = false;
    placement.applied = false;
    placement.split = false;
    placement.indices.clear();
    placement.affectedFaces.clear();
    placement.index = -1;
    continuation = Continuation();
    editor.weldTargetVertex = -1;
    Viewport* view = viewport();
    for (Object& object : view->objects) {
        if (object.id != placement.objectId || !object.topology)
            continue;
        *object.topology = placement.topology;
        object.geometry = geometryFromTopology(*object.topology, false);
        view->invalidateGeometry();
        break;
    }
    editor.selectedVertices = placement.selection;
    if (view->viewChangedCallback)
        view->viewChangedCallback();
    ++view->overlayGeneration;
    view->update();
}

bool Create::addPlacementFace(Topology& topology, const Polygon& candidate)
{
    const Viewport* view = viewport();
    if (!view)
        return false;
    PlacementView placementView;
    QMatrix4x4 projection;
    view->cameraMatrices(placementView.view, projection);
    placementView.toScreen = [this](const QVector3D& p) { return editor.projectToScreen(p); };
    return Retopo::addPlacementFace(topology, candidate, placementView, lastPlacementFace);
}

} // namespace Retopo::Tools
