#pragma once

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

// The Geometry of `after`, the topology left once faces were deleted from `before` and its vertices
// compacted. Surviving triangles are copied from `beforeGeometry` (renumbered), normals are
// recomputed only around the hole and the old surface lookup is filtered rather than rebuilt;
// `sourceVertices` and `sourceTriangles` then name each element's origin in `beforeGeometry`.
// The compaction must keep surviving vertices in order and surviving faces in order with their old
// corner order. When the inputs do not allow the shortcut, the Geometry is built from scratch
// (interactive) and both source lists stay empty.
//
// vertexMap: per vertex of `before`, its index in `after`, or negative when it was removed.
// deletedFaces: per face of `before`, set when the face was deleted.
std::shared_ptr<Geometry> deletionGeometry(const Topology& before, const Geometry& beforeGeometry,
                                           const Topology& after, const std::vector<std::int32_t>& vertexMap,
                                           const std::vector<bool>& deletedFaces);

} // namespace Retopo
