#include "geometry/symmetry.h"
#include "geometry/symmetry_detail.h"

#include "geometry/carry_over.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

using namespace SymmetryDetail;

namespace {

// Vertices of `after` that the edit created or moved.
std::vector<bool> changedVertices(const Topology& before, const Topology& after, float tolerance)
{
    const float toleranceSquared = tolerance * tolerance;
    std::vector<bool> changed(after.positions.size(), false);
    if (sameConnectivity(before, after)) {
        for (std::size_t v = 0; v < after.positions.size(); ++v)
            changed[v] = symmetryDistanceSquared(after.positions[v], before.positions[v]) > toleranceSquared;
        return changed;
    }
    PointGrid grid;
    grid.build(before.positions, tolerance);
    const std::size_t first = isPositionPrefix(before.positions, after.positions) ? before.positions.size() : 0;
    for (std::size_t v = first; v < after.positions.size(); ++v)
        changed[v] = grid.nearest(after.positions[v]) < 0;
    return changed;
}

// Whether a mesh can be taken as it is: clean edges, faces of 3 or 4 distinct corners that
// triangulate, no face twice, and every face side among the edges.
bool isClean(const Topology& mesh)
{
    const std::size_t count = mesh.positions.size();
    EdgeKeySet edges;
    edges.reserve(mesh.edges.size());
    for (const auto& edge : mesh.edges) {
        if (edge[0] == edge[1] || edge[0] >= count || edge[1] >= count)
            return false;
        if (!edges.insert(edgeKey(edge)).second)
            return false;
    }
    CornerSetSet faces;
    faces.reserve(mesh.faces.size());
    for (const Polygon& face : mesh.faces) {
        if (face.size() != 3 && face.size() != 4)
            return false;
        for (std::size_t i = 0; i < face.size(); ++i) {
            if (face[i] >= count)
                return false;
            for (std::size_t j = i + 1; j < face.size(); ++j)
                if (face[i] == face[j])
                    return false;
        }
        if (!faces.insert(cornerSet(face)).second)
            return false;
        if (mesh.faceTriangles(face).empty())
            return false;
        for (std::size_t i = 0; i < face.size(); ++i)
            if (edges.count(unorderedPairKey(face[i], face[(i + 1) % face.size()])) == 0)
                return false;
    }
    return true;
}

// The mesh over the welded positions: faces rewritten and cleaned, duplicates and collapsed faces
// dropped, and an edge list holding every remaining edge and face side, sorted.
Topology repair(const Topology& res, const std::vector<QVector3D>& merged, const std::vector<std::uint32_t>& remap)
{
    Topology out;
    out.positions = merged;
    CornerSetSet seen;
    for (const Polygon& face : res.faces) {
        Polygon rewritten;
        rewritten.reserve(face.size());
        for (std::uint32_t v : face) {
            const std::uint32_t w = remap[v];
            if (rewritten.empty() || rewritten.back() != w)
                rewritten.push_back(w);
        }
        if (rewritten.size() >= 2 && rewritten.back() == rewritten.front())
            rewritten.pop_back();
        if (rewritten.size() < 3)
            continue;
        Polygon corners = cornerSet(rewritten);
        if (std::adjacent_find(corners.begin(), corners.end()) != corners.end())
            continue;
        if (out.faceTriangles(rewritten).empty())
            continue;
        if (!seen.insert(std::move(corners)).second)
            continue;
        out.faces.push_back(std::move(rewritten));
    }

    std::vector<std::uint64_t> keys;
    keys.reserve(res.edges.size());
    for (const auto& edge : res.edges) {
        const std::uint32_t a = remap[edge[0]];
        const std::uint32_t b = remap[edge[1]];
        if (a != b)
            keys.push_back(unorderedPairKey(a, b));
    }
    for (const Polygon& face : out.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            keys.push_back(unorderedPairKey(face[i], face[(i + 1) % face.size()]));
    // The key holds the smaller index in its high half, so sorting keys sorts the pairs.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    out.edges.reserve(keys.size());
    for (std::uint64_t key : keys)
        out.edges.push_back({std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)});
    return out;
}

} // namespace

Topology symmetrizeEdit(const Topology& before, const Topology& after, int axisMask, float snapRadius, bool mirror,
                        bool weld, bool* merged, bool attributesHandledByCaller)
{
    if (merged)
        *merged = false;
    axisMask &= 7;
    if (axisMask == 0 || !std::isfinite(snapRadius) || snapRadius <= 0.0f)
        return mirror ? mirrorEdit(before, after, axisMask, attributesHandledByCaller) : after;

    const float tolerance = symmetryTolerance(after.positions);
    const float toleranceSquared = tolerance * tolerance;
    const std::vector<bool> changed = changedVertices(before, after, tolerance);

    Topology work = after;
    std::vector<QVector3D> weldPoints;
    for (std::size_t v = 0; v < work.positions.size(); ++v) {
        if (!changed[v])
            continue;
        QVector3D& p = work.positions[v];
        bool snapped = false;
        for (int axis = 0; axis < 3; ++axis) {
            if (!(axisMask & (1 << axis)))
                continue;
            if (std::fabs(p[axis]) <= snapRadius) {
                p[axis] = 0.0f;
                snapped = true;
            }
        }
        if (!snapped)
            continue;
        for (int subset = 0; subset <= 7; ++subset)
            if ((subset & ~axisMask) == 0)
                weldPoints.push_back(mirrorPosition(p, subset));
    }

    Topology res = mirror ? mirrorEdit(before, work, axisMask, attributesHandledByCaller) : std::move(work);
    if (weldPoints.empty() || !weld)
        return res;

    PointGrid weldGrid;
    weldGrid.build(weldPoints, tolerance);
    std::vector<QVector3D> mergedPositions;
    mergedPositions.reserve(res.positions.size());
    PointGrid mergedGrid;
    mergedGrid.build(mergedPositions, tolerance);
    std::vector<std::uint32_t> remap(res.positions.size());
    for (std::size_t i = 0; i < res.positions.size(); ++i) {
        const QVector3D& q = res.positions[i];
        bool nearPlane = false;
        for (int axis = 0; axis < 3; ++axis)
            if ((axisMask & (1 << axis)) && q[axis] * q[axis] <= toleranceSquared)
                nearPlane = true;
        const bool candidate = nearPlane && weldGrid.nearest(q) != -1;
        if (candidate) {
            const std::int64_t k = mergedGrid.nearest(q);
            if (k != -1) {
                remap[i] = std::uint32_t(k);
                continue;
            }
        }
        remap[i] = std::uint32_t(mergedPositions.size());
        mergedPositions.push_back(q);
        if (candidate)
            mergedGrid.insert(remap[i]);
    }
    const bool anyMerged = mergedPositions.size() < res.positions.size();
    if (merged)
        *merged = anyMerged;

    Topology result = (!anyMerged && isClean(res)) ? std::move(res) : repair(res, mergedPositions, remap);
    if (!attributesHandledByCaller)
        remapUvConstraints(after, result, false, false);
    return result;
}

Topology snapEditToSymmetry(const Topology& before, const Topology& after, int axisMask, float snapRadius, bool weld,
                            bool* merged, bool attributesHandledByCaller)
{
    return symmetrizeEdit(before, after, axisMask, snapRadius, false, weld, merged, attributesHandledByCaller);
}

Topology mirrorEditWelded(const Topology& before, const Topology& after, int axisMask, float snapRadius,
                          bool* merged, bool attributesHandledByCaller)
{
    return symmetrizeEdit(before, after, axisMask, snapRadius, true, true, merged, attributesHandledByCaller);
}

} // namespace Retopo
