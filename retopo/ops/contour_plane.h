#pragma once

// How many of a contour ring's vertices lie on the symmetry plane its Follow symmetry keeps them on.

#include "geometry/topology.h"

#include <QMatrix4x4>

#include <set>

namespace Retopo {

// The vertices (out-of-range ones ignored) whose local coordinate on the axis (clamped to 0 to 2) of the
// frame is zero within 1e-6.
int countOnContourPlane(const Topology& topology, const std::set<int>& vertices, const QMatrix4x4& frame, int axis);

} // namespace Retopo
