#pragma once

// The cut of an edge-loop insertion while its faces are rebuilt: the end points and the vertex paths of the
// cut edges, and the points and paths read from them.

#include "geometry/geometry.h"

#include <QVector3D>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Retopo {

// The stored end points and vertex paths of the cut edges, keyed by (smaller, larger) vertex index, and the
// fraction along them that cutPointOnEdge reads.
struct EdgeLoopCut {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<QVector3D, QVector3D>> edgeEnds;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<int>> edgePaths;
    double fraction = 0.5;
};

// The point at the cut's fraction along the face's side from `corner` to the next corner, measured from the
// cut edge's stored first end; std::out_of_range when the side is not a cut edge.
QVector3D cutPointOnEdge(const Polygon& face, std::size_t corner, const EdgeLoopCut& cut);
// The vertex path of the cut edge a-b, running from a to b; std::out_of_range when the cut holds no such edge.
std::vector<int> orderedEdgePath(int a, int b, const EdgeLoopCut& cut);

} // namespace Retopo
