// Boundary work of the Strokes tool: the visible boundary graph on screen, clicks and traces that select
// boundary runs and paths, the selected boundary as one ordered chain, and the snap of stroke ends.

#include "retopo/editor/editor.h"

#include "app/shared/translation.h"
#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <queue>

namespace Retopo {

namespace {

double planarDistance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

std::int32_t nearestOnScreen(const std::map<std::uint32_t, QPointF>& screen, const QPointF& p)
{
    std::int32_t result = -1;
    double best = 20.0;
    for (const auto& [vertex, point] : screen) {
        const double d = planarDistance(point, p);
        if (d <= best) {
            best = d;
            result = std::int32_t(vertex);
        }
    }
    return result;
}

} // namespace

void Editor::buildBoundaryGraph()
{
    strokeBoundaryGraph.clear();
    strokeBoundaryScreen.clear();
    strokeTracedEdges.clear();
    Object* target = targetObject();
    if (!target)
        return;
    Viewport* view = viewport();
    const Topology& topology = *target->topology;
    const auto counts = edgeFaceCounts(topology);
    auto boundary = [&counts](std::uint32_t a, std::uint32_t b) {
        const auto found = counts.find({std::min(a, b), std::max(a, b)});
        return found == counts.end() || found->second <= 1;
    };
    std::set<std::uint32_t> vertices;
    for (const auto& e : topology.edges)
        if (e[0] < topology.positions.size() && e[1] < topology.positions.size() && boundary(e[0], e[1])) {
            vertices.insert(e[0]);
            vertices.insert(e[1]);
        }
    const bool testSurface = !view->xray && referenceObject(*target);
    const float tolerance = float(std::max(1e-5, 0.002 * double(view->sceneRadius)));
    for (std::uint32_t v : vertices) {
        if (!view->isVertexVisible(*target, v))
            continue;
        QVector3D position = topology.positions[v];
        if (testSurface && !isPointVisible(position, tolerance))
            continue;
        strokeBoundaryScreen[v] = projectToScreen(topology.positions[v]);
    }
    for (const auto& e : topology.edges)
        if (e[0] < topology.positions.size() && e[1] < topology.positions.size() && boundary(e[0], e[1])
            && strokeBoundaryScreen.count(e[0]) && strokeBoundaryScreen.count(e[1])) {
            strokeBoundaryGraph[std::int32_t(e[0])].push_back(std::int32_t(e[1]));
            strokeBoundaryGraph[std::int32_t(e[1])].push_back(std::int32_t(e[0]));
        }
}

std::vector<std::int32_t> Editor::shortestBoundaryPath(std::int32_t from, std::int32_t to, bool tracedOnly) const
{
    if (!strokeBoundaryGraph.count(from) || !strokeBoundaryGraph.count(to))
        return {};
    std::map<std::int32_t, double> distance{{from, 0.0}};
    std::map<std::int32_t, std::int32_t> previous;
    using Entry = std::pair<double, std::int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    queue.push({0.0, from});
    while (!queue.empty()) {
        const auto [d, v] = queue.top();
        queue.pop();
        if (d != distance[v])
            continue;
        if (v == to)
            break;
        for (std::int32_t n : strokeBoundaryGraph.at(v)) {
            if (tracedOnly
                && !strokeTracedEdges.count({std::uint32_t(std::min(v, n)), std::uint32_t(std::max(v, n))}))
                continue;
            const double next = d
                + planarDistance(strokeBoundaryScreen.at(std::uint32_t(v)), strokeBoundaryScreen.at(std::uint32_t(n)));
            const auto known = distance.find(n);
            if (known == distance.end() || next < known->second) {
                distance[n] = next;
                previous[n] = v;
                queue.push({next, n});
            }
        }
    }
    if (!distance.count(to))
        return {};
    std::vector<std::int32_t> path{to};
    while (path.back() != from && path.size() <= strokeBoundaryGraph.size())
        path.push_back(previous[path.back()]);
    std::reverse(path.begin(), path.end());
    return path;
}

void Editor::traceBoundaryStep(const QPointF& p)
{
    if (!strokeTracing)
        return;
    const QPointF a = strokeScreenPoints.empty() ? strokePressPosition : strokeScreenPoints.back();
    const int f = std::max(1, int(std::ceil(planarDistance(p, a) / 4.0)));
    for (int m = 0; m <= f; ++m) {
        const QPointF P = a + (p - a) * (double(m) / f);
        bool near = false;
        for (const auto& [v, neighbours] : strokeBoundaryGraph)
            for (std::int32_t u : neighbours) {
                if (!(v < u))
                    continue;
                const QPointF A = strokeBoundaryScreen.at(std::uint32_t(v)), B = strokeBoundaryScreen.at(std::uint32_t(u));
                const QPointF D = B - A;
                const double l2 = D.x() * D.x() + D.y() * D.y();
                if (l2 < 1e-8)
                    continue;
                const double t = std::clamp(((P - A).x() * D.x() + (P - A).y() * D.y()) / l2, 0.0, 1.0);
                const QPointF Q = A + t * D;
                const double d2 = (P - Q).x() * (P - Q).x() + (P - Q).y() * (P - Q).y();
                if (d2 <= 400.0) {
                    near = true;
                    if (t >= 0.15 && t <= 0.85)
                        strokeTracedEdges.insert({std::uint32_t(v), std::uint32_t(u)});
                }
            }
        if (!near) {
            strokeTracing = false;
            strokeTracedPath.clear();
            return;
        }
    }
    const std::int32_t u = nearestOnScreen(strokeBoundaryScreen, p);
    strokeTracedPath = u < 0 ? std::vector<std::int32_t>() : shortestBoundaryPath(strokeTraceStart, u, true);
    if (strokeTracedPath.size() < 2)
        setStrokesStatus(QStringLiteral("Trace existing edges · finish on a vertex"));
    else
        setStrokesStatus(translateText(QStringLiteral("Select boundary path · %1 edges · release to select"))
                             .arg(strokeTracedPath.size() - 1));
}

void Editor::selectBoundaryPath(const std::vector<std::int32_t>& path)
{
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    selectionAnchor = -1;
    for (std::int32_t v : path)
        if (v >= 0)
            selectedVertices.insert(std::uint32_t(v));
    for (std::size_t i = 1; i < path.size(); ++i)
        selectedEdges.insert(edgeKey(std::uint32_t(path[i - 1]), std::uint32_t(path[i])));
    rememberSelection();
    if (path.size() < 2)
        setStrokesStatus(QStringLiteral("Start selected · click an end vertex to select a path"));
    else
        setStrokesStatus(translateText(QStringLiteral("Boundary selected · %1 edges · draw the opposite side"))
                             .arg(path.size() - 1));
    repaintOverlay();
}

void Editor::strokesClick(const QPointF& p)
{
    Object* target = targetObject();
    if (!target)
        return;
    buildBoundaryGraph();
    const std::int32_t a = nearestOnScreen(strokeBoundaryScreen, p);
    if (a >= 0 && strokeBoundaryGraph.count(a)) {
        std::vector<std::int32_t> path;
        if (selectedVertices.size() == 1)
            path = shortestBoundaryPath(std::int32_t(*selectedVertices.begin()), a, false);
        if (path.empty())
            path = {a};
        selectBoundaryPath(path);
        return;
    }
    const int e = pickEdge(p, false);
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    selectionAnchor = -1;
    const Topology& topology = *target->topology;
    if (e >= 0 && std::size_t(e) < topology.edges.size()) {
        const auto counts = edgeFaceCounts(topology);
        auto facesOf = [&counts](std::uint32_t x, std::uint32_t y) {
            const auto found = counts.find({std::min(x, y), std::max(x, y)});
            return found == counts.end() ? 0 : found->second;
        };
        std::map<std::uint32_t, std::vector<std::uint32_t>> adjacency;
        for (const auto& edge : topology.edges)
            if (facesOf(edge[0], edge[1]) <= 1) {
                adjacency[edge[0]].push_back(edge[1]);
                adjacency[edge[1]].push_back(edge[0]);
            }
        const std::uint32_t e0 = topology.edges[std::size_t(e)][0], e1 = topology.edges[std::size_t(e)][1];
        if (facesOf(e0, e1) <= 1) {
            selectedVertices.insert(e0);
            selectedVertices.insert(e1);
            selectedEdges.insert(edgeKey(e0, e1));
            for (const auto& [start, away] : {std::pair{e0, e1}, std::pair{e1, e0}}) {
                std::uint32_t previous = away, current = start;
                while (adjacency[current].size() == 2) {
                    const auto& list = adjacency[current];
                    const std::uint32_t next = list[0] == previous ? list[1] : list[0];
                    selectedEdges.insert(edgeKey(current, next));
                    if (selectedVertices.contains(next))
                        break;
                    selectedVertices.insert(next);
                    previous = current;
                    current = next;
                }
            }
        }
    }
    rememberSelection();
    setStrokesStatus(selectedVertices.isEmpty()
                         ? translateText(QStringLiteral("Draw a new chain / loop"))
                         : translateText(QStringLiteral("Boundary selected · draw parallel, from a vertex, or around corners")));
    repaintOverlay();
}

std::vector<std::uint32_t> Editor::orderedBoundaryChain(const Topology& topology, const std::set<std::uint32_t>& vertices,
                                                        bool& closed) const
{
    closed = false;
    if (vertices.size() < 2)
        return {};
    // Membership by index: the passes below visit every face and edge of the Low on each stroke move.
    std::vector<char> member(topology.positions.size(), 0);
    for (std::uint32_t v : vertices)
        if (v < member.size())
            member[v] = 1;
    auto isMember = [&member, &vertices](std::uint32_t v) {
        return v < member.size() ? member[v] != 0 : vertices.count(v) != 0;
    };
    // Face counts of the edges between selected vertices only: the chain never asks about the others.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t x = face[i], y = face[(i + 1) % face.size()];
            if (isMember(x) && isMember(y))
                ++counts[{std::min(x, y), std::max(x, y)}];
        }
    std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
    for (const auto& e : topology.edges) {
        if (!isMember(e[0]) || !isMember(e[1]) || e[0] == e[1])
            continue;
        const std::pair<std::uint32_t, std::uint32_t> key{std::min(e[0], e[1]), std::max(e[0], e[1])};
        if (!strokeEdgeSelection.empty() && !strokeEdgeSelection.count(key))
            continue;
        const auto found = counts.find(key);
        if (found != counts.end() && found->second > 1)
            return {};
        neighbours[e[0]].insert(e[1]);
        neighbours[e[1]].insert(e[0]);
    }
    std::vector<std::uint32_t> ends;
    for (std::uint32_t v : vertices) {
        const auto found = neighbours.find(v);
        if (found == neighbours.end())
            return {};
        if (found->second.size() > 2)
            return {};
        if (found->second.size() == 1)
            ends.push_back(v);
    }
    std::uint32_t start;
    if (ends.empty()) {
        closed = true;
        start = *vertices.begin();
    } else if (ends.size() == 2) {
        start = ends[0];
    } else {
        return {};
    }
    std::vector<std::uint32_t> chain;
    std::int64_t previous = -1;
    std::uint32_t current = start;
    while (true) {
        chain.push_back(current);
        if (chain.size() > vertices.size())
            return {};
        std::int64_t next = -1;
        for (std::uint32_t n : neighbours[current])
            if (std::int64_t(n) != previous) {
                next = n;
                break;
            }
        if (next < 0 || std::uint32_t(next) == start)
            break;
        previous = current;
        current = std::uint32_t(next);
    }
    return chain.size() == vertices.size() ? chain : std::vector<std::uint32_t>();
}

std::int32_t Editor::snapBoundaryVertex(const QPointF& position, const QVector3D& point) const
{
    const Object* target = targetObject();
    if (!strokesBoundarySnap || !target)
        return -1;
    Viewport* view = viewport();
    const double radius = strokeWeldRadius > 0 ? strokeWeldRadius : std::max(0.03 * double(view->sceneRadius), 1e-6);
    const float tolerance = float(std::max(0.002 * double(view->sceneRadius), 1e-5));
    double best = 14.0;
    std::int32_t result = -1;
    for (std::uint32_t v : strokeBoundaryVertices) {
        if (v >= strokeBaseTopology.positions.size())
            continue;
        const QVector3D p = strokeBaseTopology.positions[v];
        const QPointF screen = worldToScreen(p);
        // Most boundary vertices are far from the stroke end: a squared distance with a margin well above the
        // rounding of the exact distance rejects them before it is taken.
        const double dx = screen.x() - position.x(), dy = screen.y() - position.y();
        const double reach = best * (1.0 + 1e-6) + 1e-9;
        if (dx * dx + dy * dy > reach * reach)
            continue;
        const double d = planarDistance(screen, position);
        if (!(d < best) || double((p - point).length()) > radius)
            continue;
        QVector3D copy = p;
        if (isPointVisible(copy, tolerance)) {
            result = std::int32_t(v);
            best = d;
        }
    }
    return result;
}

} // namespace Retopo
