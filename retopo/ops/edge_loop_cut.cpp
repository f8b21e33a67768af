// The points and vertex paths of an edge-loop insertion's cut edges.

#include "retopo/ops/edge_loop_cut.h"

#include <algorithm>
#include <stdexcept>

namespace Retopo {

QVector3D cutPointOnEdge(const Polygon& face, std::size_t corner, const EdgeLoopCut& cut)
{
    if (face.empty() || corner >= face.size())
        throw std::out_of_range("invalid map<K, T> key");
    const std::uint32_t a = face[corner], b = face[(corner + 1) % face.size()];
    const auto found = cut.edgeEnds.find({std::min(a, b), std::max(a, b)});
    if (found == cut.edgeEnds.end())
        throw std::out_of_range("invalid map<K, T> key");
    const double t = cut.fraction;
    const QVector3D& first = found->second.first;
    const QVector3D& second = found->second.second;
    return QVector3D(float((1.0 - t) * first.x() + t * second.x()), float((1.0 - t) * first.y() + t * second.y()),
                     float((1.0 - t) * first.z() + t * second.z()));
}

std::vector<int> orderedEdgePath(int a, int b, const EdgeLoopCut& cut)
{
    const auto found = cut.edgePaths.find({std::uint32_t(std::min(a, b)), std::uint32_t(std::max(a, b))});
    if (a < 0 || b < 0 || found == cut.edgePaths.end())
        throw std::out_of_range("invalid map<K, T> key");
    std::vector<int> path = found->second;
    if (!path.empty() && path.front() != a)
        std::reverse(path.begin(), path.end());
    return path;
}

} // namespace Retopo
