// Loops from a selection (along its edges, around its faces, parallel across quads, and the edge loops
// through it) and the guide helpers.

#include "retopo/ops/loop_extraction.h"

#include "geometry/topology.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/model/result_codes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {


bool finitePoint(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

} // namespace

QString loopsFromEdges(const Topology& topology, const VertexSelection& vertices,
                       const std::vector<std::array<std::uint32_t, 2>>& edges, std::vector<VertexLoop>& loops)
{
    if (vertices.size() < 2)
        return scopeUnsupported;
    if (vertices.size() > loopToolsSelectionLimit)
        return resourceLimit;
    const std::size_t count = topology.positions.size();
    for (std::uint32_t v : vertices)
        if (v >= count || !finitePoint(topology.positions[v]))
            return invalidArgument;
    std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
    for (std::uint32_t v : vertices)
        neighbours[v];
    for (const auto& edge : edges) {
        if (edge[0] >= count || edge[1] >= count || edge[0] == edge[1])
            return invalidArgument;
        if (vertices.count(edge[0]) != 0 && vertices.count(edge[1]) != 0) {
            neighbours[edge[0]].insert(edge[1]);
            neighbours[edge[1]].insert(edge[0]);
        }
    }
    for (const auto& [vertex, around] : neighbours)
        if (around.empty() || around.size() > 2)
            return scopeUnsupported;

    std::set<std::uint32_t> visited;
    auto walk = [&](std::uint32_t start, bool closed) {
        VertexLoop loop;
        loop.closed = closed;
        std::int64_t current = start;
        while (current >= 0) {
            const std::uint32_t v = std::uint32_t(current);
            visited.insert(v);
            loop.vertices.push_back(v);
            current = -1;
            for (std::uint32_t next : neighbours[v])
                if (visited.count(next) == 0) {
                    current = next;
                    break;
                }
        }
        loops.push_back(std::move(loop));
    };
    for (const auto& [vertex, around] : neighbours)
        if (around.size() == 1 && visited.count(vertex) == 0)
            walk(vertex, false);
    for (const auto& [vertex, around] : neighbours)
        if (visited.count(vertex) == 0)
            walk(vertex, true);
    return {};
}

QString selectionLoops(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops)
{
    if (selection.size() > loopToolsSelectionLimit)
        return resourceLimit;
    std::map<std::uint64_t, int> counted;
    for (const Polygon& face : topology.faces) {
        if (face.size() < 3)
            continue;
        bool all = true;
        for (std::uint32_t v : face)
            all = all && selection.count(v) != 0;
        if (!all)
            continue;
        for (std::size_t i = 0; i < face.size(); ++i)
            ++counted[edgeKey(face[i], face[(i + 1) % face.size()])];
    }
    if (counted.empty())
        return loopsFromEdges(topology, selection, topology.edges, loops);
    VertexSelection vertices;
    std::vector<std::array<std::uint32_t, 2>> edges;
    for (const auto& [key, count] : counted) {
        if (count > 2)
            return scopeUnsupported;
        if (count == 1) {
            const auto [a, b] = edgeKeyEnds(key);
            vertices.insert(a);
            vertices.insert(b);
            edges.push_back({a, b});
        }
    }
    for (const auto& edge : topology.edges) {
        if (selection.count(edge[0]) == 0 || selection.count(edge[1]) == 0
            || counted.count(edgeKey(edge[0], edge[1])) != 0)
            continue;
        vertices.insert(edge[0]);
        vertices.insert(edge[1]);
        edges.push_back(edge);
    }
    return loopsFromEdges(topology, vertices, edges, loops);
}

namespace {

// The vertices of the edge loop that starts with the directed edge (from, to), in walking order, and
// whether it closed back to `from`.
VertexLoop walkLoopFrom(const Topology& topology, const EdgeAdjacency& adjacency, std::uint32_t from, std::uint32_t to)
{
    EdgeLoopWalk walk;
    walk.topology = &topology;
    walk.adjacency = &adjacency;
    walk.startFaceCount = adjacency.faceCount(from, to);
    walk.edges.insert({std::min(from, to), std::max(from, to)});
    walk.visited = {from, to};
    walk.startA = from;
    walk.startB = to;
    walkEdgeLoop(walk, from, to);
    std::map<std::uint32_t, std::vector<std::uint32_t>> around;
    for (const auto& [a, b] : walk.edges) {
        around[a].push_back(b);
        around[b].push_back(a);
    }
    VertexLoop loop;
    loop.vertices = {from, to};
    std::set<std::uint32_t> placed{from, to};
    for (;;) {
        std::int64_t next = -1;
        for (std::uint32_t candidate : around[loop.vertices.back()])
            if (placed.count(candidate) == 0) {
                next = candidate;
                break;
            }
        if (next < 0)
            break;
        loop.vertices.push_back(std::uint32_t(next));
        placed.insert(std::uint32_t(next));
    }
    const std::vector<std::uint32_t>& last = around[loop.vertices.back()];
    loop.closed = loop.vertices.size() >= 3 && std::find(last.begin(), last.end(), from) != last.end();
    return loop;
}

} // namespace

std::vector<VertexLoop> curveLoops(const Topology& topology, const VertexSelection& selection)
{
    const EdgeAdjacency adjacency = buildEdgeAdjacency(topology);
    std::vector<VertexLoop> kept;
    std::set<std::set<std::uint32_t>> seen;
    for (std::uint32_t a : selection) {
        if (a >= adjacency.neighbours.size())
            continue;
        for (std::uint32_t t : adjacency.neighbours[a]) {
            VertexLoop loop = walkLoopFrom(topology, adjacency, a, t);
            if (!loop.closed && loop.vertices.size() >= 2) {
                const VertexLoop back = walkLoopFrom(topology, adjacency, t, a);
                std::vector<std::uint32_t> joined(back.vertices.rbegin(), back.vertices.rend() - 2);
                joined.insert(joined.end(), loop.vertices.begin(), loop.vertices.end());
                loop.vertices = std::move(joined);
            }
            if (loop.vertices.size() < 3 || loop.vertices.size() > loopToolsSelectionLimit)
                continue;
            if (seen.insert(std::set<std::uint32_t>(loop.vertices.begin(), loop.vertices.end())).second)
                kept.push_back(std::move(loop));
        }
    }
    return kept;
}

QString parallelLoops(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops)
{
    std::vector<VertexLoop> list;
    const QString code = loopsFromEdges(topology, selection, topology.edges, list);
    if (!code.isEmpty())
        return code;
    std::set<std::set<std::uint32_t>> seen;
    std::set<std::uint32_t> used;
    for (const VertexLoop& loop : list) {
        seen.insert(std::set<std::uint32_t>(loop.vertices.begin(), loop.vertices.end()));
        used.insert(loop.vertices.begin(), loop.vertices.end());
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list.size() > 1024 || used.size() > loopToolsSelectionLimit)
            return resourceLimit;
        const VertexLoop current = list[k];
        std::set<std::uint64_t> own;
        const std::size_t n = current.vertices.size();
        for (std::size_t i = 0; i + 1 < n; ++i)
            own.insert(edgeKey(current.vertices[i], current.vertices[i + 1]));
        if (current.closed && n > 1)
            own.insert(edgeKey(current.vertices.back(), current.vertices.front()));
        VertexSelection candidates;
        std::vector<std::array<std::uint32_t, 2>> opposite;
        for (const Polygon& face : topology.faces) {
            if (face.size() != 4)
                continue;
            for (std::size_t i = 0; i < 4; ++i) {
                if (own.count(edgeKey(face[i], face[(i + 1) % 4])) == 0)
                    continue;
                const std::uint32_t c = face[(i + 2) % 4], d = face[(i + 3) % 4];
                opposite.push_back({c, d});
                candidates.insert(c);
                candidates.insert(d);
            }
        }
        if (candidates.empty())
            continue;
        std::vector<VertexLoop> found;
        if (!loopsFromEdges(topology, candidates, opposite, found).isEmpty())
            continue; // this side stops growing
        for (VertexLoop& loop : found) {
            std::set<std::uint32_t> members(loop.vertices.begin(), loop.vertices.end());
            if (!seen.insert(members).second)
                continue;
            used.insert(members.begin(), members.end());
            list.push_back(std::move(loop));
        }
    }
    loops.insert(loops.end(), list.begin(), list.end());
    return {};
}

std::vector<std::size_t> assignGuidesToLoops(const Topology& topology, const std::vector<VertexLoop>& loops,
                                             const std::vector<std::vector<LoopPoint>>& strokes)
{
    auto mean = [](const std::vector<LoopPoint>& points) {
        LoopPoint sum{0, 0, 0};
        for (const LoopPoint& p : points)
            for (int k = 0; k < 3; ++k)
                sum[k] += p[k];
        if (!points.empty())
            for (int k = 0; k < 3; ++k)
                sum[k] /= double(points.size());
        return sum;
    };
    std::vector<LoopPoint> loopCentres, strokeCentres;
    for (const VertexLoop& loop : loops) {
        std::vector<LoopPoint> points;
        for (std::uint32_t v : loop.vertices)
            if (v < topology.positions.size()) {
                const QVector3D& p = topology.positions[v];
                points.push_back({p.x(), p.y(), p.z()});
            }
        loopCentres.push_back(mean(points));
    }
    for (const auto& stroke : strokes)
        strokeCentres.push_back(mean(stroke));

    std::vector<std::size_t> assigned(loops.size(), 0);
    std::vector<bool> loopDone(loops.size(), false), strokeUsed(strokes.size(), false);
    for (std::size_t round = 0; round < loops.size(); ++round) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bestLoop = loops.size(), bestStroke = strokes.size();
        for (std::size_t l = 0; l < loops.size(); ++l) {
            if (loopDone[l])
                continue;
            for (std::size_t s = 0; s < strokes.size(); ++s) {
                if (strokeUsed[s])
                    continue;
                double d = 0;
                for (int k = 0; k < 3; ++k)
                    d += (loopCentres[l][k] - strokeCentres[s][k]) * (loopCentres[l][k] - strokeCentres[s][k]);
                if (d < best || bestLoop == loops.size()) {
                    best = d;
                    bestLoop = l;
                    bestStroke = s;
                }
            }
        }
        if (bestLoop == loops.size() || bestStroke == strokes.size())
            break;
        assigned[bestLoop] = bestStroke;
        loopDone[bestLoop] = true;
        strokeUsed[bestStroke] = true;
    }
    return assigned;
}

std::vector<LoopPoint> convertGuideStroke(std::vector<LoopPoint> stroke, const GuideOptions& options)
{
    std::vector<LoopPoint> points;
    points.reserve(stroke.size());
    for (const LoopPoint& p : stroke)
        if (points.empty() || points.back() != p)
            points.push_back(p);
    if (points.size() < 2)
        return points;
    if (options.conversion == QLatin1String("none"))
        return points;
    if (options.conversion == QLatin1String("limit"))
        return reduceGuidePoints(points, std::size_t(std::max<qint64>(0, options.guideMaxVertices)));
    if (options.conversion == QLatin1String("distance")) {
        auto distance = [](const LoopPoint& a, const LoopPoint& b) {
            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        };
        std::vector<LoopPoint> kept{points.front()};
        for (std::size_t i = 1; i + 1 < points.size(); ++i)
            if (distance(points[i], kept.back()) >= options.guideDistance)
                kept.push_back(points[i]);
        if (points.back() != kept.back())
            kept.push_back(points.back());
        return kept;
    }
    std::vector<LoopPoint> resampled(std::size_t(std::max<qint64>(0, options.guideVertices)));
    if (!resamplePolyline(resampled, points, false, false, false))
        return {};
    return resampled;
}

} // namespace Retopo
