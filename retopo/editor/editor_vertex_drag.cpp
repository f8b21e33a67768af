// The vertex drags that follow a draw click or a Ctrl press on selected vertices, and the weld preview of a
// single dragged vertex.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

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
        const int dragged = createTool().penDragVertex;
        if (dragged >= 0 && std::size_t(dragged) < topology.positions.size() && surfacePointAt(cursor, point)) {
            topology.positions[std::size_t(dragged)] = point;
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
