#pragma once

// The layouts of a boundary fill that adds no vertex: the plane a hole is laid out in, tolerant 2D
// predicates, an ear-cutting triangulation with improving flips, the pairing of triangles into quads, and
// the split of a ring between two nested loops into two halves.

#include "geometry/topology.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace Retopo {

using FillPlane = std::map<std::uint32_t, std::array<double, 2>>;
using FillTriangle = std::array<std::uint32_t, 3>;

// Unit-radius plane coordinates of the vertices around their centroid, the normal being the direction of
// least spread.
FillPlane fillPlaneProjection(const Topology& topology, const std::vector<std::uint32_t>& vertices);
bool fillSegmentsIntersect(const std::array<double, 2>& a, const std::array<double, 2>& b,
                           const std::array<double, 2>& c, const std::array<double, 2>& d);
bool fillPointInsidePolygon(const FillPlane& plane, const std::array<double, 2>& point,
                            const std::vector<std::uint32_t>& polygon);
bool fillVertexInsidePolygon(const FillPlane& plane, std::uint32_t vertex, const std::vector<std::uint32_t>& polygon);
void orientFillLoop(const FillPlane& plane, std::vector<std::uint32_t>& loop);
bool fillAngleLess(const FillPlane& plane, std::uint32_t a, std::uint32_t b);
// Ear cutting of a counter-clockwise boundary within 32,000,000 steps; false when it crosses itself, is
// too degenerate or runs out of steps.
bool triangulateFillPolygon(const std::vector<std::uint32_t>& boundary, const FillPlane& plane,
                            std::vector<FillTriangle>& triangles);
void flipFillTriangles(std::vector<FillTriangle>& triangles, const FillPlane& plane);
// The quad of two triangles that share the edge and wind the same way; empty otherwise.
std::vector<std::uint32_t> mergeTrianglePair(const FillTriangle& t0, const FillTriangle& t1, std::uint64_t edge);
// Pairs triangles into quads: the most quads, then the best total (shortest / longest side)^2. `accept`
// says whether a quad may be built; the faces come back in emission order.
std::vector<Polygon> pairFillTriangles(const std::vector<FillTriangle>& triangles, const FillPlane& plane,
                                       const Topology& topology, const std::function<bool(const Polygon&)>& accept);
std::vector<std::uint32_t> annulusHalf(const std::vector<std::uint32_t>& outer, const std::vector<std::uint32_t>& inner,
                                       std::pair<int, int> first, std::pair<int, int> second);
// Splits a ring of two nested closed loops into two halves; empty text on success, else the refusal.
QString splitFillAnnulus(const FillPlane& plane, std::vector<std::uint32_t>& outer, std::vector<std::uint32_t>& inner,
                         std::vector<std::uint32_t>& halfA, std::vector<std::uint32_t>& halfB);

} // namespace Retopo
