// The Create tool's hold-to-place gesture: the press applies the proposal at once, moving with the button
// held drags the new vertices over the surface (or, for a Quad extrusion, builds the proposal again from
// the same edge), Ctrl welds the single moving vertex onto a nearby one, and the release commits one step.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QComboBox>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Retopo {

namespace {

constexpr std::uint32_t noVertex = std::numeric_limits<std::uint32_t>::max();

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

void Editor::beginPlacement(const QPointF& cursor, bool splitMode)
{
    Object* target = targetObject();
    if (currentTool != CreateTool || !target || !target->topology)
        return;
    Viewport* view = viewport();
    placementTopology = *target->topology;
    editBase = placementTopology;
    placementSelection = selectionObjectId == target->id ? selectedVertices : QSet<std::uint32_t>();
    placementObjectId = target->id;
    placementVisibility = view->visibilityMask(*target, !splitMode && !placementSelection.isEmpty()).vertices;
    createContinuation = CreateContinuation();
    placementIndices.clear();
    placementAffectedFaces.clear();
    placementActive = true;
    placementSplit = splitMode;
    placementIndex = -1;
    placementApplied = false;
    placementMoved = false;
    weldTargetVertex = -1;
    selectionAnchor = -1;
    penDragVertex = -1;
    pointerGestureActive = false;
    updatePlacement(cursor);
}

void Editor::updatePlacement(const QPointF& cursor)
{
    Object* target = targetObject();
    if (!placementActive || !target || !target->topology || target->id != placementObjectId)
        return;
    Viewport* view = viewport();
    Topology& topology = *target->topology;

    // The split vertex follows the cursor over the surface.
    if (placementSplit && placementIndex >= 0) {
        QVector3D point;
        if (std::size_t(placementIndex) < topology.positions.size() && surfacePointAt(cursor, point))
            topology.positions[std::size_t(placementIndex)] = point;
        refreshTargetGeometry();
        placementCursor = cursor;
        markOverlayChanged();
        return;
    }

    // The applied geometry follows the cursor: each moving vertex keeps its screen offset from the press.
    if (placementApplied && !createContinuation.sourceEdgeValid) {
        std::vector<std::pair<std::uint32_t, QVector3D>> saved;
        bool complete = true;
        const bool away = distance(cursor, placementPress) >= 1e-7;
        for (int index : placementIndices) {
            const auto v = std::uint32_t(index);
            if (v >= topology.positions.size() || v >= placementAppliedTopology.positions.size()) {
                complete = false;
                break;
            }
            saved.emplace_back(v, topology.positions[v]);
            const QVector3D applied = placementAppliedTopology.positions[v];
            if (!away) {
                topology.positions[v] = applied;
                continue;
            }
            const QPointF screen = worldToScreen(view->applySurfaceOffset(*target, applied)) + (cursor - placementPress);
            QVector3D point;
            if (!surfacePointAt(screen, point)) {
                complete = false;
                break;
            }
            topology.positions[v] = point;
        }
        if (complete)
            for (std::uint32_t f : placementAffectedFaces)
                if (f >= topology.faces.size() || topology.faceTriangles(topology.faces[f]).empty()) {
                    complete = false;
                    break;
                }
        if (!complete) {
            for (const auto& [v, position] : saved)
                topology.positions[v] = position;
        } else {
            refreshTargetGeometry();
        }
        placementCursor = cursor;
        markOverlayChanged();
        return;
    }

    // The press itself, and every move while an edge is remembered: the proposal from the state before
    // the gesture.
    // Until a proposal is applied the target still is the state before the gesture: no copy is needed.
    const bool pristine = !placementApplied;
    Topology current;
    if (!pristine) {
        current = std::move(topology);
        topology = placementTopology;
    }
    const QSet<std::uint32_t> currentSelection = selectedVertices;
    const std::shared_ptr<Geometry> heldGeometry = target->geometry;
    selectedVertices = placementSelection;
    selectionObjectId = target->id;
    if (!target->geometry || !target->geometry->hasLookup())
        target->geometry = geometryFromTopology(placementTopology, false);
    const int picked = pickVertex(cursor, false);
    QPointF proposalCursor = cursor;
    Topology proposal;
    std::set<std::uint32_t> proposalSelection;
    std::pair<std::uint32_t, std::uint32_t> usedEdge{noVertex, noVertex};
    if (buildCreateProposal(proposalCursor, proposal, proposalSelection, placementSplit, &usedEdge)) {
        const std::size_t beforeCount = placementTopology.positions.size();
        if (usedEdge.first != noVertex) {
            createContinuation.sourceEdgeValid = true;
            createContinuation.sourceEdge = usedEdge;
        } else if (!createContinuation.sourceEdgeValid && !placementSplit && createMethodCombo
                   && createMethodCombo->currentIndex() == 5 && proposal.faces.size() == placementTopology.faces.size() + 1
                   && proposal.faces.back().size() == 4) {
            // A new quad on the selected edge continues like an extrusion from that edge.
            const Polygon& quad = proposal.faces.back();
            for (const auto& edge : placementTopology.edges) {
                if (!placementSelection.contains(edge[0]) || !placementSelection.contains(edge[1]))
                    continue;
                bool side = false;
                for (std::size_t i = 0; i < quad.size() && !side; ++i) {
                    const std::uint32_t p = quad[i], q = quad[(i + 1) % quad.size()];
                    side = (p == edge[0] && q == edge[1]) || (p == edge[1] && q == edge[0]);
                }
                if (side) {
                    createContinuation.sourceEdgeValid = true;
                    createContinuation.sourceEdge = {edge[0], edge[1]};
                    break;
                }
            }
        }
        createContinuation.reusedVertices.clear();
        if (createContinuation.sourceEdgeValid)
            for (std::uint32_t v : proposalSelection)
                if (v < beforeCount && v != createContinuation.sourceEdge.first && v != createContinuation.sourceEdge.second)
                    createContinuation.reusedVertices.insert(v);
        topology = std::move(proposal);
        selectedVertices = QSet<std::uint32_t>(proposalSelection.begin(), proposalSelection.end());
        placementApplied = true;
        placementAppliedTopology = Topology(); // the moves read only its positions
        placementAppliedTopology.positions = topology.positions;
        placementPress = cursor;
        placementIndices.clear();
        for (std::size_t v = beforeCount; v < topology.positions.size(); ++v)
            placementIndices.insert(int(v));
        if (!createContinuation.sourceEdgeValid && picked >= 0 && selectedVertices.contains(std::uint32_t(picked)))
            placementIndices.insert(picked);
        placementAffectedFaces.clear();
        for (std::size_t f = 0; f < topology.faces.size(); ++f)
            for (std::uint32_t v : topology.faces[f])
                if (placementIndices.count(int(v))) {
                    placementAffectedFaces.push_back(std::uint32_t(f));
                    break;
                }
    } else {
        if (!pristine)
            topology = std::move(current);
        selectedVertices = currentSelection;
    }
    if (placementSplit && selectedVertices.size() == 1 && *selectedVertices.cbegin() >= placementTopology.positions.size())
        placementIndex = int(*selectedVertices.cbegin());
    target->geometry = heldGeometry;
    refreshTargetGeometry();
    placementCursor = cursor;
    markOverlayChanged();
}

void Editor::finishPlacement(bool ctrlHeld, bool finish)
{
    weldTargetVertex = -1;
    Object* target = targetObject();
    if (!ctrlHeld || !placementActive || createContinuation.sourceEdgeValid || !target || !target->topology
        || placementIndices.size() != 1)
        return;
    Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    const int moving = *placementIndices.begin();
    if (moving < 0 || std::size_t(moving) >= count)
        return;
    const auto v = std::uint32_t(moving);
    Viewport* view = viewport();

    QPointF reference = placementCursor;
    if (placementApplied && v < placementAppliedTopology.positions.size())
        reference = worldToScreen(view->applySurfaceOffset(*target, placementAppliedTopology.positions[v]))
            + (placementCursor - placementPress);
    const Object* high = referenceObject(*target);
    const bool surfaceRule = high && !view->retopologyOverlay && !view->xray;
    const float tolerance = float(std::max(1e-5, 0.002 * double(view->sceneRadius)));
    double best = 12.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == v || i >= placementVisibility.size() || !placementVisibility[i])
            continue;
        const double h = distance(reference, worldToScreen(view->applySurfaceOffset(*target, topology.positions[i])));
        if (!(h < best))
            continue;
        if (surfaceRule) {
            QVector3D point = topology.positions[i];
            if (!isPointVisible(point, tolerance))
                continue;
        }
        Topology merged;
        if (!mergeVertexInto(topology, v, i, merged))
            continue;
        weldTargetVertex = int(i);
        placementWeldTopology = std::move(merged);
        best = h;
    }

    if (finish && weldTargetVertex >= 0) {
        // The moved vertex becomes the candidate; every index above the removed one, the candidate's too,
        // moves down by one.
        const auto candidate = std::uint32_t(weldTargetVertex);
        QSet<std::uint32_t> renumbered;
        for (std::uint32_t s : std::as_const(selectedVertices)) {
            const std::uint32_t merged = s == v ? candidate : s;
            renumbered.insert(merged > v ? merged - 1 : merged);
        }
        selectedVertices = renumbered;
        topology = std::move(placementWeldTopology);
        placementWeldTopology = Topology();
        resetToolSlots();
        editTopology(false);
        weldTargetVertex = -1;
    }
    markOverlayChanged();
}

std::vector<float> Editor::shortestEdgeLengths(const Topology& topology)
{
    const std::size_t count = topology.positions.size();
    std::vector<float> shortest(count, std::numeric_limits<float>::infinity());
    const auto consider = [&](std::uint32_t a, std::uint32_t b) {
        if (a >= count || b >= count)
            return;
        const float length = (topology.positions[a] - topology.positions[b]).length();
        if (length > 0) {
            shortest[a] = std::min(shortest[a], length);
            shortest[b] = std::min(shortest[b], length);
        }
    };
    for (const auto& edge : topology.edges)
        consider(edge[0], edge[1]);
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            consider(face[i], face[(i + 1) % face.size()]);
    return shortest;
}

} // namespace Retopo
