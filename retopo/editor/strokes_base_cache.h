#pragma once

// What every Strokes engine run reads of the stroke's base topology and that depends on nothing else: the faces
// per undirected edge, the boundary vertices, the directed edges and vertex sets of the faces around the
// boundary, and the base edges as sorted (smaller, larger) pairs. The engine runs on every mouse move against
// the same base, so these are built once and kept until the base's vertex count, edges or faces change.

#include "geometry/topology.h"

#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Retopo {

struct StrokeBaseCache {
    // The key of a directed edge a -> b.
    static std::uint64_t directedKey(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

    // Whether the cache was built from a topology with this vertex count, these edges and these faces.
    bool matches(const Topology& base) const;
    // Builds everything again from `base`.
    void rebuild(const Topology& base);
    // Makes `output` a copy of `base`. When `output` already starts with the base's positions and faces (the
    // previous run's result over the same base), only the previous run's vertices and faces are dropped and the
    // rest is taken over, instead of copying every face again.
    static void resetOutput(Topology& output, const Topology& base);

    bool valid = false;
    std::size_t vertexCount = 0;
    std::vector<std::array<std::uint32_t, 2>> edges;
    std::vector<Polygon> faces;

    // Faces per undirected edge (edgeKey), over every face.
    std::unordered_map<std::uint64_t, std::int32_t> faceCounts;
    // Ascending: every vertex at an end of an edge (both ends below the vertex count) with at most one face.
    std::vector<std::uint32_t> boundaryVertices;
    // Of the faces that touch a boundary vertex: the first face on each undirected edge and whether it runs from
    // the smaller index to the larger, every directed face edge, and every face's sorted vertex list.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, bool>> firstFaceOnEdge;
    std::unordered_set<std::uint64_t> directedEdges;
    std::set<std::vector<std::uint32_t>> faceSets;
    // The base edges, smaller index first, sorted, each once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sortedEdges;
};

} // namespace Retopo
