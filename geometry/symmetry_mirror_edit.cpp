#include "geometry/symmetry.h"
#include "geometry/symmetry_detail.h"

#include "geometry/carry_over.h"

#include <algorithm>
#include <unordered_map>

namespace Retopo {

using namespace SymmetryDetail;

namespace {

constexpr std::size_t kDifferenceLimit = 64;

// Removed and added elements between two lists that mostly agree in order. Fails when the lists
// drift apart by more than the look-ahead or the difference grows beyond the limit; the caller then
// takes the general road.
template <typename T>
bool orderedDifference(const std::vector<T>& b, const std::vector<T>& a, std::vector<T>& removed, std::vector<T>& added)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < b.size() && j < a.size()) {
        if (b[i] == a[j]) {
            ++i;
            ++j;
        } else {
            bool found = false;
            for (std::size_t k = i + 1; k < b.size() && k - i <= kDifferenceLimit; ++k) {
                if (b[k] == a[j]) {
                    removed.insert(removed.end(), b.begin() + std::ptrdiff_t(i), b.begin() + std::ptrdiff_t(k));
                    i = k;
                    found = true;
                    break;
                }
            }
            if (!found) {
                for (std::size_t l = j + 1; l < a.size() && l - j <= kDifferenceLimit; ++l) {
                    if (a[l] == b[i]) {
                        added.insert(added.end(), a.begin() + std::ptrdiff_t(j), a.begin() + std::ptrdiff_t(l));
                        j = l;
                        found = true;
                        break;
                    }
                }
            }
            if (!found)
                break;
        }
        if (removed.size() > kDifferenceLimit || added.size() > kDifferenceLimit)
            return false;
    }
    if (removed.size() + (b.size() - i) > kDifferenceLimit || added.size() + (a.size() - j) > kDifferenceLimit)
        return false;
    removed.insert(removed.end(), b.begin() + std::ptrdiff_t(i), b.end());
    added.insert(added.end(), a.begin() + std::ptrdiff_t(j), a.end());
    return true;
}

bool holdsCornerSet(const std::vector<Polygon>& faces, const Polygon& corners)
{
    for (const Polygon& face : faces)
        if (face.size() == corners.size() && cornerSet(face) == corners)
            return true;
    return false;
}

bool holdsEdgeKey(const std::vector<std::array<std::uint32_t, 2>>& edges, std::uint64_t key)
{
    for (const auto& edge : edges)
        if (edgeKey(edge) == key)
            return true;
    return false;
}

void removeFacesAndEdges(Topology& res, const CornerSetSet& faces, const EdgeKeySet& edges)
{
    if (!faces.empty())
        std::erase_if(res.faces, [&](const Polygon& face) { return faces.count(cornerSet(face)) != 0; });
    if (!edges.empty())
        std::erase_if(res.edges, [&](const auto& edge) { return edges.count(edgeKey(edge)) != 0; });
}

// Finds or creates, in `res`, the mirror image of a vertex of `after` under one combination; cached
// per combination so that a vertex shared by many faces is looked up once.
class MirrorVertices {
public:
    MirrorVertices(const Topology& after, Topology& res, PointGrid& resGrid, float tolerance)
        : after_(after), res_(res), grid_(resGrid), toleranceSquared_(tolerance * tolerance)
    {
    }

    void startCombination(int combination)
    {
        combination_ = combination;
        cache_.clear();
    }

    std::uint32_t operator()(std::uint32_t v)
    {
        const auto cached = cache_.find(v);
        if (cached != cache_.end())
            return cached->second;
        const QVector3D& p = after_.positions[v];
        const QVector3D m = mirrorPosition(p, combination_);
        std::uint32_t answer = v;
        if (symmetryDistanceSquared(m, p) > toleranceSquared_) {
            const std::int64_t found = grid_.nearest(m);
            if (found >= 0) {
                answer = std::uint32_t(found);
            } else {
                answer = std::uint32_t(res_.positions.size());
                res_.positions.push_back(m);
                grid_.insert(answer);
            }
        }
        cache_.emplace(v, answer);
        return answer;
    }

private:
    const Topology& after_;
    Topology& res_;
    PointGrid& grid_;
    float toleranceSquared_;
    int combination_ = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> cache_;
};

// The partner of a vertex of `before` under one combination: itself on the planes, else the nearest
// vertex of `before` at its mirror image, or -1.
std::int64_t beforePartner(const Topology& before, const PointGrid& beforeGrid, float toleranceSquared,
                           std::uint32_t v, int combination)
{
    const QVector3D& p = before.positions[v];
    const QVector3D m = mirrorPosition(p, combination);
    if (symmetryDistanceSquared(m, p) <= toleranceSquared)
        return v;
    return beforeGrid.nearest(m);
}

Polygon mirroredFace(const Polygon& face, MirrorVertices& mirror, int combination)
{
    Polygon mapped;
    mapped.reserve(face.size());
    for (std::uint32_t v : face)
        mapped.push_back(mirror(v));
    if (isOddCombination(combination))
        std::reverse(mapped.begin(), mapped.end());
    return mapped;
}

Topology mirrorMovesOnly(const Topology& before, const Topology& after, int axisMask, float tolerance)
{
    Topology work = after;
    PointGrid grid;
    grid.build(before.positions, tolerance);
    const float toleranceSquared = tolerance * tolerance;
    const std::size_t count = before.positions.size();
    std::vector<bool> moved(count);
    for (std::size_t v = 0; v < count; ++v)
        moved[v] = symmetryDistanceSquared(after.positions[v], before.positions[v]) > toleranceSquared;

    forEachCombination(axisMask, [&](int combination) {
        for (std::size_t v = 0; v < count; ++v) {
            if (!moved[v])
                continue;
            const std::int64_t p = grid.nearest(mirrorPosition(before.positions[v], combination));
            if (p < 0)
                continue;
            // Of two partners that both moved, the lower index carries its move over and keeps its own.
            if (std::size_t(p) < v && moved[std::size_t(p)])
                continue;
            QVector3D m = mirrorPosition(after.positions[v], combination);
            if (std::size_t(p) == v) {
                // A vertex on the planes of this image stays on them.
                if (combination & kSymmetryX)
                    m.setX(0.0f);
                if (combination & kSymmetryY)
                    m.setY(0.0f);
                if (combination & kSymmetryZ)
                    m.setZ(0.0f);
            }
            work.positions[std::size_t(p)] = m;
        }
    });
    return work;
}

Topology mirrorIncremental(const Topology& before, const Topology& after, int axisMask, float tolerance,
                           const std::vector<Polygon>& removedFaces, const std::vector<Polygon>& addedFaces,
                           const std::vector<std::array<std::uint32_t, 2>>& removedEdges,
                           const std::vector<std::array<std::uint32_t, 2>>& addedEdges)
{
    const float toleranceSquared = tolerance * tolerance;
    Topology res = after;
    PointGrid resGrid;
    resGrid.build(res.positions, tolerance);
    PointGrid beforeGrid;
    beforeGrid.build(before.positions, tolerance);
    MirrorVertices mirror(after, res, resGrid, tolerance);

    // Which differences really removed or added something (a face may merely have moved in the list).
    std::vector<const Polygon*> goneFaces;
    for (const Polygon& face : removedFaces)
        if (!holdsCornerSet(after.faces, cornerSet(face)))
            goneFaces.push_back(&face);
    std::vector<const std::array<std::uint32_t, 2>*> goneEdges;
    for (const auto& edge : removedEdges)
        if (!holdsEdgeKey(after.edges, edgeKey(edge)))
            goneEdges.push_back(&edge);
    std::vector<const Polygon*> newFaces;
    for (const Polygon& face : addedFaces)
        if (!holdsCornerSet(before.faces, cornerSet(face)))
            newFaces.push_back(&face);
    std::vector<const std::array<std::uint32_t, 2>*> newEdges;
    for (const auto& edge : addedEdges)
        if (!holdsEdgeKey(before.edges, edgeKey(edge)))
            newEdges.push_back(&edge);

    forEachCombination(axisMask, [&](int combination) {
        mirror.startCombination(combination);
        auto partner = [&](std::uint32_t v) {
            return beforePartner(before, beforeGrid, toleranceSquared, v, combination);
        };

        CornerSetSet facesToRemove;
        for (const Polygon* face : goneFaces) {
            Polygon partners;
            bool complete = true;
            for (std::uint32_t v : *face) {
                const std::int64_t p = partner(v);
                if (p < 0) {
                    complete = false;
                    break;
                }
                partners.push_back(std::uint32_t(p));
            }
            if (complete)
                facesToRemove.insert(cornerSet(partners));
        }
        EdgeKeySet edgesToRemove;
        for (const auto* edge : goneEdges) {
            const std::int64_t a = partner((*edge)[0]);
            const std::int64_t b = partner((*edge)[1]);
            if (a >= 0 && b >= 0)
                edgesToRemove.insert(unorderedPairKey(std::uint32_t(a), std::uint32_t(b)));
        }
        removeFacesAndEdges(res, facesToRemove, edgesToRemove);

        for (std::size_t v = before.positions.size(); v < after.positions.size(); ++v)
            mirror(std::uint32_t(v));

        for (const Polygon* face : newFaces) {
            Polygon mapped = mirroredFace(*face, mirror, combination);
            if (!holdsCornerSet(res.faces, cornerSet(mapped)))
                res.faces.push_back(std::move(mapped));
        }
        for (const auto* edge : newEdges) {
            const std::uint32_t a = mirror((*edge)[0]);
            const std::uint32_t b = mirror((*edge)[1]);
            if (a == b)
                continue;
            if (!holdsEdgeKey(res.edges, unorderedPairKey(a, b)))
                res.edges.push_back({a, b});
        }
    });
    return res;
}

Topology mirrorGeneral(const Topology& before, const Topology& after, int axisMask, float tolerance)
{
    const float toleranceSquared = tolerance * tolerance;
    Topology res = after;
    PointGrid beforeGrid;
    beforeGrid.build(before.positions, tolerance);
    const bool prefix = isPositionPrefix(before.positions, after.positions);

    // Correspondence of the vertices of `before` to those of `after`.
    std::vector<std::int64_t> map(before.positions.size());
    std::vector<bool> isOld(after.positions.size(), false);
    {
        PointGrid afterGrid;
        if (!prefix)
            afterGrid.build(after.positions, tolerance);
        for (std::size_t v = 0; v < before.positions.size(); ++v) {
            map[v] = prefix ? std::int64_t(v) : afterGrid.nearest(before.positions[v]);
            if (map[v] >= 0)
                isOld[std::size_t(map[v])] = true;
        }
    }

    // A vertex that vanished takes its surviving mirror partner with it.
    std::vector<bool> doomed(res.positions.size(), false);
    bool anyDoomed = false;
    if (!prefix) {
        forEachCombination(axisMask, [&](int combination) {
            for (std::size_t v = 0; v < before.positions.size(); ++v) {
                const std::int64_t p = beforeGrid.nearest(mirrorPosition(before.positions[v], combination));
                if (p >= 0 && map[std::size_t(p)] >= 0 && map[v] == -1) {
                    doomed[std::size_t(map[std::size_t(p)])] = true;
                    anyDoomed = true;
                }
            }
        });
    }

    auto mappedCornerSet = [&](const Polygon& face, Polygon& out) {
        out.clear();
        for (std::uint32_t v : face) {
            if (map[v] < 0)
                return false;
            out.push_back(std::uint32_t(map[v]));
        }
        std::sort(out.begin(), out.end());
        return true;
    };

    CornerSetSet beforeFaces;
    CornerSetSet afterFaces;
    EdgeKeySet beforeEdges;
    EdgeKeySet afterEdges;
    {
        Polygon mapped;
        for (const Polygon& face : before.faces)
            if (mappedCornerSet(face, mapped))
                beforeFaces.insert(mapped);
        for (const Polygon& face : after.faces)
            afterFaces.insert(cornerSet(face));
        for (const auto& edge : before.edges)
            if (map[edge[0]] >= 0 && map[edge[1]] >= 0)
                beforeEdges.insert(unorderedPairKey(std::uint32_t(map[edge[0]]), std::uint32_t(map[edge[1]])));
        for (const auto& edge : after.edges)
            afterEdges.insert(edgeKey(edge));
    }

    PointGrid resGrid;
    resGrid.build(res.positions, tolerance);
    MirrorVertices mirror(after, res, resGrid, tolerance);

    forEachCombination(axisMask, [&](int combination) {
        mirror.startCombination(combination);
        for (std::size_t v = 0; v < after.positions.size(); ++v)
            if (!isOld[v])
                mirror(std::uint32_t(v));

        // The counterpart in `res` of a vertex of `before` across this image, or -1.
        auto counterpart = [&](std::uint32_t v) -> std::int64_t {
            const std::int64_t p = beforePartner(before, beforeGrid, toleranceSquared, v, combination);
            return p < 0 ? -1 : map[std::size_t(p)];
        };

        CornerSetSet facesToRemove;
        Polygon mapped;
        for (const Polygon& face : before.faces) {
            if (mappedCornerSet(face, mapped) && afterFaces.count(mapped) != 0)
                continue; // kept
            Polygon image;
            bool complete = true;
            for (std::uint32_t v : face) {
                const std::int64_t c = counterpart(v);
                if (c < 0) {
                    complete = false;
                    break;
                }
                image.push_back(std::uint32_t(c));
            }
            if (complete)
                facesToRemove.insert(cornerSet(image));
        }
        EdgeKeySet edgesToRemove;
        for (const auto& edge : before.edges) {
            if (map[edge[0]] >= 0 && map[edge[1]] >= 0 &&
                afterEdges.count(unorderedPairKey(std::uint32_t(map[edge[0]]), std::uint32_t(map[edge[1]]))) != 0)
                continue; // kept
            const std::int64_t a = counterpart(edge[0]);
            const std::int64_t b = counterpart(edge[1]);
            if (a >= 0 && b >= 0)
                edgesToRemove.insert(unorderedPairKey(std::uint32_t(a), std::uint32_t(b)));
        }
        removeFacesAndEdges(res, facesToRemove, edgesToRemove);

        CornerSetSet resFaces;
        for (const Polygon& face : res.faces)
            resFaces.insert(cornerSet(face));
        EdgeKeySet resEdges;
        for (const auto& edge : res.edges)
            resEdges.insert(edgeKey(edge));

        for (const Polygon& face : after.faces) {
            if (beforeFaces.count(cornerSet(face)) != 0)
                continue;
            Polygon image = mirroredFace(face, mirror, combination);
            if (resFaces.insert(cornerSet(image)).second)
                res.faces.push_back(std::move(image));
        }
        for (const auto& edge : after.edges) {
            if (beforeEdges.count(edgeKey(edge)) != 0)
                continue;
            const std::uint32_t a = mirror(edge[0]);
            const std::uint32_t b = mirror(edge[1]);
            if (a == b)
                continue;
            if (resEdges.insert(unorderedPairKey(a, b)).second)
                res.edges.push_back({a, b});
        }
    });

    if (anyDoomed) {
        auto touchesDoomed = [&](std::uint32_t v) { return v < doomed.size() && doomed[v]; };
        std::erase_if(res.edges, [&](const auto& edge) { return touchesDoomed(edge[0]) || touchesDoomed(edge[1]); });
        std::erase_if(res.faces, [&](const Polygon& face) {
            return std::any_of(face.begin(), face.end(), touchesDoomed);
        });
        std::vector<std::uint32_t> renumber(res.positions.size());
        std::vector<QVector3D> kept;
        kept.reserve(res.positions.size());
        for (std::size_t v = 0; v < res.positions.size(); ++v) {
            if (touchesDoomed(std::uint32_t(v)))
                continue;
            renumber[v] = std::uint32_t(kept.size());
            kept.push_back(res.positions[v]);
        }
        res.positions = std::move(kept);
        for (auto& edge : res.edges)
            edge = {renumber[edge[0]], renumber[edge[1]]};
        for (Polygon& face : res.faces)
            for (std::uint32_t& v : face)
                v = renumber[v];
    }
    return res;
}

} // namespace

Topology mirrorEdit(const Topology& before, const Topology& after, int axisMask, bool attributesHandledByCaller)
{
    axisMask &= 7;
    if (axisMask == 0)
        return after;

    const float tolerance = symmetryTolerance(before.positions, after.positions);
    Topology result;
    if (sameConnectivity(before, after)) {
        result = mirrorMovesOnly(before, after, axisMask, tolerance);
    } else {
        std::vector<Polygon> removedFaces;
        std::vector<Polygon> addedFaces;
        std::vector<std::array<std::uint32_t, 2>> removedEdges;
        std::vector<std::array<std::uint32_t, 2>> addedEdges;
        const bool incremental = isPositionPrefix(before.positions, after.positions) &&
                                 orderedDifference(before.faces, after.faces, removedFaces, addedFaces) &&
                                 orderedDifference(before.edges, after.edges, removedEdges, addedEdges);
        if (incremental)
            result = mirrorIncremental(before, after, axisMask, tolerance, removedFaces, addedFaces, removedEdges,
                                       addedEdges);
        else
            result = mirrorGeneral(before, after, axisMask, tolerance);
    }
    if (!attributesHandledByCaller)
        remapUvConstraints(after, result, false, false);
    return result;
}

} // namespace Retopo
