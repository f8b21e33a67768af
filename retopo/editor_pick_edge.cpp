// Edge picking of the target: the edge nearest to a widget position on screen.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/viewport.h"

#include <cmath>
#include <limits>

namespace Retopo {

namespace {

double segmentDistanceSquared(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double length = dx * dx + dy * dy;
    double t = 0;
    if (length > 0)
        t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / length, 0.0, 1.0);
    const double ex = a.x() + t * dx - p.x(), ey = a.y() + t * dy - p.y();
    return ex * ex + ey * ey;
}

} // namespace

int Editor::pickEdge(const QPointF& position) const
{
    Viewport* view = viewport();
    const Object* target = currentTarget();
    if (!view || !target || !target->topology)
        return -1;
    const Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    // Screen positions are computed once per vertex that an edge needs.
    std::vector<QPointF> screen(count);
    std::vector<char> known(count, 0);
    auto at = [&](std::uint32_t v) {
        if (!known[v]) {
            screen[v] = projectToScreen(topology.positions[v]);
            known[v] = 1;
        }
        return screen[v];
    };
    const double limit = edgePickRadius * edgePickRadius;
    double best = std::numeric_limits<double>::infinity();
    int picked = -1;
    for (std::size_t e = 0; e < topology.edges.size(); ++e) {
        const auto& edge = topology.edges[e];
        if (edge[0] >= count || edge[1] >= count)
            continue;
        const QPointF a = at(edge[0]), b = at(edge[1]);
        if (a.x() <= -1e8 || b.x() <= -1e8) // an end behind the camera
            continue;
        const double distance = segmentDistanceSquared(position, a, b);
        if (distance > limit || distance >= best)
            continue;
        if (!view->isVertexPickable(*target, edge[0], true) && !view->isVertexPickable(*target, edge[1], true))
            continue;
        best = distance;
        picked = int(e);
    }
    return picked;
}

} // namespace Retopo
