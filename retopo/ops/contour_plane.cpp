// The count of contour ring vertices on a symmetry plane of a local frame.

#include "retopo/ops/contour_plane.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

float axisOf(const QVector3D& p, int axis)
{
    return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z();
}

} // namespace

int countOnContourPlane(const Topology& topology, const std::set<int>& vertices, const QMatrix4x4& frame, int axis)
{
    const QMatrix4x4 toLocal = frame.inverted();
    int count = 0;
    for (int v : vertices)
        if (v >= 0 && std::size_t(v) < topology.positions.size()
            && std::abs(axisOf(toLocal.map(topology.positions[std::size_t(v)]), std::clamp(axis, 0, 2))) <= 1e-6f)
            ++count;
    return count;
}

} // namespace Retopo
