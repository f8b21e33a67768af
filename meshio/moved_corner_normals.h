#pragma once

#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

namespace Retopo {

// Brings the stored corner normals of `after` up to date when the edit from `before` only moved a
// few vertices: the smooth groups around the moved vertices get freshly computed normals (marked
// as not imported), every other corner keeps the value it had in `before`. Uses the shading index
// of `cache` (see indexPreviewCorners). Returns true when the normals of `after` are up to date
// (refreshed, or nothing moved); false, with `after` untouched, when the edit is not a small move
// and the caller has to carry the shading over in full.
bool refreshMovedCornerNormals(const Topology& before, Topology& after, const TopologyPreviewCache& cache);

} // namespace Retopo
