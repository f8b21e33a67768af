#pragma once

// The ancestry a deletion gives its new geometry, so the view can update its buffers incrementally.

#include "geometry/geometry.h"

#include <memory>

namespace Retopo {

// After a deletion built `after` from `before` (with its sourceVertices and sourceTriangles filled),
// records `before` as its source and carries up to three older Geometries over as ancestors, their maps
// composed through the deletion's maps, so the viewport can still update its buffers incrementally from
// whichever of them it is showing. References that died or whose maps no longer fit `before` are skipped.
void recordDeletionAncestry(Geometry& after, const std::shared_ptr<const Geometry>& before);

} // namespace Retopo
