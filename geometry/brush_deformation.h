#pragma once

// The model the Move and Relax brushes, their restore stroke and their automation step share: the
// adjacency and boundary analysis of a topology, the weighted vertex list a step works on, and the
// checks every step passes before its result is used.

#include "geometry/topology.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace Retopo {

// The analysis a brush stroke reads (neighbours, border neighbours, loops as chains, arc positions,
// corners that never slide, faces per vertex).
using BrushTopology = Topology::BrushRecord;
using BoundaryChain = Topology::BrushRecord::Loop;
using BrushDeformation = Topology::BrushDeformation;
// One weighted vertex (index, weight); a step acts only on weights above 0, valid ones are in [0, 1].
using BrushWeight = std::pair<std::uint32_t, float>;

// relax builds everything; keepBorder alone builds the border vertices and the faces per vertex; neither
// builds only the faces per vertex. An edge is a border edge unless exactly two face sides run along it.
BrushTopology buildBrushTopology(const Topology& topology, bool relax, bool keepBorder);

// Every index below vertexCount and seen once, every weight finite and within [0, 1].
bool validBrushWeights(const std::vector<BrushWeight>& weights, std::size_t vertexCount);

// The unnormalised normal (p1 - p0) x (p2 - p0) of the triangle with the given vertex indices, in double.
std::array<double, 3> triangleNormal(const Topology& topology, const std::array<std::uint32_t, 3>& corners);

} // namespace Retopo
