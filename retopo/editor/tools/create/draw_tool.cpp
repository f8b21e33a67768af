// The draw tool's clicks (each adds or reuses a vertex and joins it to the previous one, so that faces
// appear where the chain closes) and the vertex drags that follow a click or a Ctrl press on selected
// vertices, with the weld preview of a single dragged vertex.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

void Editor::penClick(const QPointF& cursor, Qt::KeyboardModifiers modifiers)
{
    Object* target = targetObject();
    if (currentTool != 2 || !target || !target->topology)
        return;
    Viewport* view = viewport();
    Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool chainValid = selectionAnchor >= 0 && std::size_t(selectionAnchor) < count;
    int a = pickVertex(cursor, chainValid && !splitKeyHeld && !ctrl);

    if (ctrl) {
        if (a < 0)
            return;
        editBase = topology;
        const int m = selectionAnchor;
        selectedVertices = {std::uint32_t(a)};
        if (chainValid && m != a) {
            connectVertices(topology, std::uint32_t(m), std::uint32_t(a));
            selectedVertices.insert(std::uint32_t(m));
        }
        selectionObjectId = target->id;
        selectionAnchor = a;
        pointerGestureActive = false;
        penDragVertex = -1;
        commitEdit();
        markOverlayChanged();
        return;
    }

    const int edge = splitKeyHeld ? pickEdge(cursor, false) : -1;
    QVector3D point;
    if ((a < 0 || edge >= 0) && !surfacePointAt(cursor, point))
        return;
    if (count >= 2147483647u) {
        if (view->messageCallback)
            view->messageCallback(QStringLiteral("Geometry index representation exceeded"));
        return;
    }
    std::vector<int> proposal;
    if (!splitKeyHeld && edge < 0 && makeFacesCheck && makeFacesCheck->isChecked())
        proposal = makeFacesCandidate(cursor);

    editBase = topology;
    const bool split = edge >= 0;
    if (split) {
        const auto [x, y] = topology.edges[std::size_t(edge)];
        const auto n = std::uint32_t(topology.positions.size());
        topology.positions.push_back(point);
        splitEdgeAtVertex(topology, x, y, n);
        a = int(n);
    } else if (a < 0) {
        a = int(topology.positions.size());
        topology.positions.push_back(point);
    }
    if (!proposal.empty()) {
        Polygon face;
        for (int corner : proposal)
            face.push_back(corner < 0 ? std::uint32_t(a) : std::uint32_t(corner));
        for (std::size_t i = 0; i < face.size(); ++i)
            addEdgeIfMissing(topology, face[i], face[(i + 1) % face.size()]);
        const QVector3D facing = faceViewMatrix().mapVector(faceVectorArea(topology, face));
        if (facing.z() < 0)
            std::reverse(face.begin(), face.end());
        topology.faces.push_back(std::move(face));
    } else if (selectionAnchor >= 0 && std::size_t(selectionAnchor) < topology.positions.size() && selectionAnchor != a) {
        connectVertices(topology, std::uint32_t(selectionAnchor), std::uint32_t(a));
    }

    const bool autoSelect = !autoSelectCheck || autoSelectCheck->isChecked();
    selectionAnchor = autoSelect ? a : -1;
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    if (autoSelect)
        selectedVertices.insert(std::uint32_t(a));
    selectionObjectId = target->id;
    penDragVertex = a;
    if (split && keepSplitCheck && keepSplitCheck->isChecked()) {
        penDragVertex = -1;
        pointerGestureActive = false;
        commitEdit();
    } else {
        pointerGestureActive = true;
        refreshTargetGeometry();
    }
    markOverlayChanged();
}

void Editor::dragSelection(const QPointF& cursor)
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    Topology& topology = *target->topology;
    if (distance(cursor, pressPos) < 1e-7 && topology.positions == editBase.positions)
        return;
    Viewport* view = viewport();
    if (currentTool == 2) {
        QVector3D point;
        if (penDragVertex >= 0 && std::size_t(penDragVertex) < topology.positions.size() && surfacePointAt(cursor, point)) {
            topology.positions[std::size_t(penDragVertex)] = point;
            refreshTargetGeometry();
        }
        return;
    }
    std::vector<std::uint32_t> selected(selectedVertices.cbegin(), selectedVertices.cend());
    std::sort(selected.begin(), selected.end());
    std::vector<QVector3D> positions = topology.positions;
    for (std::uint32_t v : selected) {
        if (v >= editBase.positions.size() || v >= positions.size())
            continue;
        const QPointF screen = worldToScreen(view->applySurfaceOffset(*target, editBase.positions[v])) + (cursor - pressPos);
        QVector3D point;
        if (!surfacePointAt(screen, point))
            return; // one vertex off the surface holds every vertex for this move
        positions[v] = point;
    }
    topology.positions = std::move(positions);
    editTopology(true);
}

void Editor::dragWeldSearch(const QPointF& cursor, bool ctrlHeld)
{
    weldTargetVertex = -1;
    Object* target = targetObject();
    const bool tool = (currentTool == SelectTool && vertexMode()) || currentTool == CreateTool;
    if (!tool || !pointerGestureActive || !ctrlHeld || !target || !target->topology || selectedVertices.size() != 1)
        return;
    const Topology& topology = *target->topology;
    const std::uint32_t v = *selectedVertices.cbegin();
    if (v >= editBase.positions.size() || v >= topology.positions.size())
        return;
    if (distance(cursor, pressPos) < 0.01)
        return;
    Viewport* view = viewport();
    const QPointF S = worldToScreen(view->applySurfaceOffset(*target, topology.positions[v]));
    struct Kept {
        double h;
        std::uint32_t vertex;
    };
    std::vector<Kept> kept;
    const std::size_t count = editBase.positions.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == v || i >= dragVisibility.size() || !dragVisibility[i])
            continue;
        const double h = distance(S, worldToScreen(view->applySurfaceOffset(*target, editBase.positions[i])));
        if (!(h < 12))
            continue;
        double l = double((editBase.positions[v] - editBase.positions[i]).length());
        if (v < dragEdgeLength.size())
            l = std::min(l, double(dragEdgeLength[v]));
        if (i < dragEdgeLength.size())
            l = std::min(l, double(dragEdgeLength[i]));
        if (!(l > 0) || double((topology.positions[v] - editBase.positions[i]).length()) > 0.2 * l)
            continue;
        kept.push_back({h, i});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.h < y.h; });
    const Object* high = referenceObject(*target);
    const bool surfaceRule = high && !view->retopologyOverlay && !view->xray;
    const float tolerance = float(std::max(1e-5, 0.002 * double(view->sceneRadius)));
    for (const Kept& candidate : kept) {
        if (surfaceRule) {
            QVector3D point = editBase.positions[candidate.vertex];
            if (!isPointVisible(point, tolerance))
                continue;
        }
        Topology merged;
        if (mergeVertexInto(editBase, v, candidate.vertex, merged)) {
            weldTargetVertex = int(candidate.vertex);
            return;
        }
    }
}

} // namespace Retopo
