#pragma once

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QFuture>

#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

// What the editor keeps between drag frames: the last rebuilt topology, the geometry that belongs
// to it, and the adjacency needed to patch that geometry when only a few vertices move.
struct TopologyPreviewCache {
    Topology topology;
    std::shared_ptr<Geometry> geometry;
    std::vector<std::vector<std::uint32_t>> vertexFaces;
    std::vector<std::vector<std::uint32_t>> vertexTriangles;
    std::vector<std::vector<std::uint32_t>> faceTriangles;
    std::vector<std::uint32_t> triangleLeaf;
    std::vector<std::uint32_t> nodeParent;
    // Shading index, filled by indexPreviewCorners for a topology with stored corner normals.
    std::vector<std::uint64_t> cornerGroups;
    std::vector<std::uint64_t> faceFirstCorner;
    std::vector<std::uint64_t> cornerFace;
    std::vector<std::uint64_t> cornerInFace;
    std::vector<std::vector<std::uint64_t>> groupCorners;
};

// A fresh triangle mesh for a topology. Interactive geometry skips the corner normals and the
// surface lookup; otherwise both are built, polling the cancel flag.
std::shared_ptr<Geometry> geometryFromTopology(const Topology& topology, bool interactive,
                                               const CancelFlag& cancel = {});

// The geometry for a topology while vertices are dragged: a patched copy of the cached geometry
// when only positions changed and every touched face triangulates as before, a rebuild otherwise.
std::shared_ptr<Geometry> updateGeometryFromTopology(const Topology& topology, TopologyPreviewCache& cache);

// Full rebuild of the cache; returns its new geometry.
std::shared_ptr<Geometry> rebuildTopologyPreviewCache(TopologyPreviewCache& cache, const Topology& topology);

// Fills the shading index of a cache (members cornerGroups .. groupCorners).
void indexPreviewCorners(TopologyPreviewCache& cache);

// Builds a fresh preview cache (geometry, adjacency and shading index) on a thread of the global
// pool and hands it over as the future's value; a failure is rethrown by the future.
QFuture<TopologyPreviewCache> warmTopologyPreview(Topology topology);

} // namespace Retopo
