// Edge collapse to the midpoint (with its mirror copies) and the weld that ends a vertex drag.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/object.h"
#include "geometry/symmetry.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Retopo {

namespace {


void notify(Viewport* view, const QString& message)
{
    if (view && view->messageCallback)
        view->messageCallback(message);
}

// The vertex nearest to the point within the tolerance (squared distance below tolerance²), the lower
// index on ties; -1 when none.
int nearestVertex(const std::vector<QVector3D>& positions, const QVector3D& point, double tolerance)
{
    double best = tolerance * tolerance;
    int found = -1;
    for (std::size_t v = 0; v < positions.size(); ++v) {
        const double dx = double(positions[v].x()) - point.x();
        const double dy = double(positions[v].y()) - point.y();
        const double dz = double(positions[v].z()) - point.z();
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best) {
            best = d;
            found = int(v);
        }
    }
    return found;
}

} // namespace

QString Editor::collapseEdge(Object& target, std::int64_t edgeIndex)
{
    if (!target.topology || edgeIndex < 0 || std::uint64_t(edgeIndex) >= target.topology->edges.size())
        return invalidArgument;
    Viewport* view = viewport();
    const Topology& untouched = *target.topology;
    const auto& picked = untouched.edges[std::size_t(edgeIndex)];
    std::set<std::uint64_t> collapseSet{edgeKey(picked[0], picked[1])};

    if (view && view->symmetry) {
        const int mask = (view->symmetryX ? kSymmetryX : 0) | (view->symmetryY ? kSymmetryY : 0)
            | (view->symmetryZ ? kSymmetryZ : 0);
        Bounds bounds;
        if (target.geometry)
            bounds = target.geometry->bounds;
        else
            for (const QVector3D& p : untouched.positions)
                bounds.extend(p);
        const double tolerance = std::max(1e-7, 1e-5 * double(bounds.halfDiagonal()));
        const QMatrix4x4 frame = view->activeLocalFrame();
        const QMatrix4x4 inverse = frame.inverted();
        std::set<std::uint64_t> edges;
        for (const auto& edge : untouched.edges)
            edges.insert(edgeKey(edge[0], edge[1]));
        for (int combination = 1; combination <= 7; ++combination) {
            if (!isMirrorCombination(combination, mask))
                continue;
            int ends[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                QVector3D local = inverse.map(untouched.positions[picked[std::size_t(k)]]);
                for (int axis = 0; axis < 3; ++axis)
                    if (combination & (1 << axis))
                        local[axis] = -local[axis];
                ends[k] = nearestVertex(untouched.positions, frame.map(local), tolerance);
            }
            if (ends[0] < 0 || ends[1] < 0 || ends[0] == ends[1])
                continue;
            const std::uint64_t key = edgeKey(std::uint32_t(ends[0]), std::uint32_t(ends[1]));
            if (edges.count(key))
                collapseSet.insert(key);
        }
    }

    std::set<std::uint32_t> touched;
    for (std::uint64_t key : collapseSet) {
        const auto [low, high] = edgeKeyEnds(key);
        if (!touched.insert(low).second || !touched.insert(high).second) {
            notify(view, QStringLiteral("Cannot collapse overlapping symmetry edges"));
            return scopeUnsupported;
        }
    }

    std::vector<std::uint32_t> indexMap(untouched.positions.size());
    for (std::size_t v = 0; v < indexMap.size(); ++v)
        indexMap[v] = std::uint32_t(v);
    Topology working = untouched;
    for (std::uint64_t key : collapseSet) {
        const auto [low, high] = edgeKeyEnds(key);
        const std::uint32_t kept = indexMap[high], removed = indexMap[low];
        const QVector3D& a = working.positions[kept];
        const QVector3D& b = working.positions[removed];
        const QVector3D middle(float((double(a.x()) + b.x()) * 0.5), float((double(a.y()) + b.y()) * 0.5),
                               float((double(a.z()) + b.z()) * 0.5));
        Topology moved = working;
        moved.positions[kept] = middle;
        moved.positions[removed] = middle;
        Topology merged;
        if (!mergeVertexInto(moved, removed, kept, merged)) {
            notify(view, QStringLiteral("Edge collapse would create invalid topology"));
            return scopeUnsupported;
        }
        working = std::move(merged);
        for (std::uint32_t& entry : indexMap) {
            if (entry == removed)
                entry = kept;
            if (entry > removed)
                --entry;
        }
    }
    for (const QVector3D& p : working.positions)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return scopeUnsupported;

    // The merges carried the ids of the surviving vertices and faces.
    remapUvConstraints(untouched, working, false, false);

    // Apply: the collapse is its own history entry (the symmetric copies were collapsed above).
    selectionObjectId = target.id;
    HistoryEntry entry;
    entry.objectId = target.id;
    const TopologySnapshot* like = !history.empty() && history.back().objectId == target.id ? &history.back().after : nullptr;
    entry.before = TopologySnapshot(untouched, like);
    entry.after = TopologySnapshot(working, &entry.before);
    *target.topology = std::move(working);
    pushHistory(std::move(entry));

    clearComponentSelection(true);
    rememberSelection();
    rebuildFaceEdgeSet();
    resetToolSlots();
    selectionAnchor = -1;
    weldTargetVertex = -1;
    rebuildTargetGeometry(target, *target.topology);
    if (view) {
        view->invalidateGeometry();
        markOverlayChanged();
        view->update();
    }
    notifyViewChanged();
    notify(view, QStringLiteral("Edge collapsed to midpoint · Undo available"));
    return {};
}

void Editor::collapseEdgeAt(const QPointF& cursor)
{
    Object* target = targetObject();
    if (!target || hasBlockingWork())
        return;
    const int edge = pickEdge(cursor, false);
    if (edge >= 0)
        collapseEdge(*target, edge);
}

void Editor::weldPendingVertex()
{
    Object* target = targetObject();
    if (weldTargetVertex < 0 || selectedVertices.size() != 1 || !target)
        return;
    const int candidate = weldTargetVertex;
    weldTargetVertex = -1;
    const std::uint32_t moved = *selectedVertices.cbegin();
    Topology merged;
    if (!mergeVertexInto(editBase.positions.empty() ? *target->topology : editBase, moved, std::uint32_t(candidate),
                         merged))
        return;
    const int kept = moved < std::uint32_t(candidate) ? candidate - 1 : candidate;
    replaceTargetTopology(std::move(merged), kept);
    editIdsCarried = true;
    editAttributesCarried = true;
}

} // namespace Retopo
