// Loops from a selection, the guide helpers, and the routing of the reshaping loop tools.

#include "retopo/loop_extraction.h"

#include "geometry/topology.h"
#include "retopo/mesh_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {

const QString invalidArgument = QStringLiteral("INVALID_ARGUMENT");
const QString resourceLimit = QStringLiteral("RESOURCE_LIMIT");
const QString scopeUnsupported = QStringLiteral("SCOPE_UNSUPPORTED");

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

std::vector<VertexLoop> curveLoops(const Topology&, const VertexSelection&)
{
    // The edge loops through the selected vertices are not found yet; the curve tool then takes the
    // selection's own loops.
    return {};
}

QString parallelLoops(const Topology&, const VertexSelection&, std::vector<VertexLoop>&)
{
    // The loops parallel to a selection are not found yet.
    return scopeUnsupported;
}

QString loopToolsDispatch(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                          Topology& output)
{
    LoopToolsOptions read;
    if (!readLoopToolsOptions(options, read))
        return invalidArgument;
    if (read.tool == QLatin1String("bridge") || read.tool == QLatin1String("loft")
        || read.tool == QLatin1String("curve"))
        return scopeUnsupported;
    const bool circle = read.tool == QLatin1String("circle");
    const bool flatten = read.tool == QLatin1String("flatten");
    if (!circle && !flatten && read.tool != QLatin1String("relax") && read.tool != QLatin1String("space")
        && read.tool != QLatin1String("gstretch"))
        return invalidArgument;

    // The loops come first, so that a selection the tool cannot use is refused even without influence.
    std::vector<VertexLoop> loops;
    QString code;
    if (flatten) {
        code = selectionGroups(target, selection, loops);
    } else if (circle) {
        VertexSelection widened = selection;
        if (selection.size() == 1)
            for (const Polygon& face : target.faces)
                if (std::find(face.begin(), face.end(), *selection.begin()) != face.end())
                    widened.insert(face.begin(), face.end());
        code = selectionLoops(target, widened, loops);
    } else {
        code = loopsFromEdges(target, selection, target.edges, loops);
    }
    if (!code.isEmpty())
        return code;
    if (read.influence == 0) {
        output = target;
        return {};
    }
    // Reshaping the loops is not built yet.
    return scopeUnsupported;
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
