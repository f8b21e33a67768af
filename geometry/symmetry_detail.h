#pragma once

// Helpers shared by the symmetry operations; not part of the kernel's interface.

#include "geometry/corner_normals.h"
#include "geometry/symmetry.h"
#include "geometry/topology.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace Retopo::SymmetryDetail {

// A face's corners sorted ascending: two faces are the same face when these are equal.
inline Polygon cornerSet(const Polygon& face)
{
    Polygon sorted = face;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

struct CornerSetHash {
    std::size_t operator()(const Polygon& corners) const
    {
        std::uint64_t h = 1469598103934665603ull ^ corners.size();
        for (std::uint32_t v : corners) {
            h ^= v;
            h *= 1099511628211ull;
            h ^= h >> 29;
        }
        return std::size_t(h);
    }
};

using CornerSetSet = std::unordered_set<Polygon, CornerSetHash>;
using EdgeKeySet = std::unordered_set<std::uint64_t>;

inline std::uint64_t edgeKey(const std::array<std::uint32_t, 2>& edge)
{
    return unorderedPairKey(edge[0], edge[1]);
}

// Whether the positions of `prefix` are exactly the first positions of `whole` (NaN never equal).
inline bool isPositionPrefix(const std::vector<QVector3D>& prefix, const std::vector<QVector3D>& whole)
{
    if (whole.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const QVector3D& a = prefix[i];
        const QVector3D& b = whole[i];
        if (!(a.x() == b.x() && a.y() == b.y() && a.z() == b.z()))
            return false;
    }
    return true;
}

// Same vertex count, the same edges in the same order and orientation, the same faces corner by corner.
inline bool sameConnectivity(const Topology& a, const Topology& b)
{
    return a.positions.size() == b.positions.size() && a.edges == b.edges && a.faces == b.faces;
}

template <typename Fn>
void forEachCombination(int axisMask, Fn&& fn)
{
    for (int combination = 1; combination <= 7; ++combination)
        if (isMirrorCombination(combination, axisMask))
            fn(combination);
}

} // namespace Retopo::SymmetryDetail
