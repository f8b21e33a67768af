// Edge loop and chain walks, the dissolve's region merge and the small geometry and bookkeeping steps of
// the mesh operations.

#include "retopo/ops/mesh_steps.h"

#include "geometry/topology.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace Retopo {

std::map<std::uint64_t, int> faceCountsByEdgeKey(const Topology& topology)
{
    std::map<std::uint64_t, int> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            if (a != b)
                ++counts[edgeKey(a, b)];
        }
    return counts;
}

// ---- Adjacency ----

std::size_t EdgeAdjacency::faceCount(std::uint32_t a, std::uint32_t b) const
{
    const auto found = edgeFaces.find(edgeKey(a, b));
    return found == edgeFaces.end() ? 0 : found->second.size();
}

bool EdgeAdjacency::shareFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const
{
    const auto first = edgeFaces.find(edgeKey(a, b));
    const auto second = edgeFaces.find(edgeKey(c, d));
    if (first == edgeFaces.end() || second == edgeFaces.end())
        return false;
    for (std::uint32_t face : first->second)
        if (second->second.count(face) != 0)
            return true;
    return false;
}

EdgeAdjacency buildEdgeAdjacency(const Topology& topology)
{
    const std::size_t n = topology.positions.size();
    EdgeAdjacency adjacency;
    adjacency.neighbours.resize(n);
    adjacency.triangleVertices.assign(n, false);
    auto join = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b || a >= n || b >= n)
            return false;
        adjacency.neighbours[a].insert(b);
        adjacency.neighbours[b].insert(a);
        return true;
    };
    for (const auto& edge : topology.edges)
        if (join(edge[0], edge[1]))
            adjacency.edgeFaces[edgeKey(edge[0], edge[1])];
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        const bool triangle = face.size() == 3;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            if (triangle && a < n)
                adjacency.triangleVertices[a] = true;
            if (join(a, b))
                adjacency.edgeFaces[edgeKey(a, b)].insert(std::uint32_t(f));
        }
    }
    return adjacency;
}

// ---- Walks ----

void walkEdgeLoop(EdgeLoopWalk& walk, std::uint32_t from, std::uint32_t to)
{
    const Topology& topology = *walk.topology;
    const EdgeAdjacency& adjacency = *walk.adjacency;
    if (topology.edges.empty())
        return;
    const std::size_t n = topology.positions.size();
    std::uint32_t a = from, b = to;
    // Every step visits a new vertex, so the walk ends after at most n steps.
    while (a < n && b < n && b < adjacency.neighbours.size()) {
        const std::size_t sideFaces = adjacency.faceCount(a, b);
        if (sideFaces > 2)
            return;
        const QVector3D incoming = (topology.positions[b] - topology.positions[a]).normalized();
        std::vector<std::uint32_t> candidates, freeCandidates, borderCandidates;
        for (std::uint32_t t : adjacency.neighbours[b]) {
            if (t == a || t >= n || adjacency.faceCount(b, t) != walk.startFaceCount)
                continue;
            if (double((topology.positions[t] - topology.positions[b]).lengthSquared()) <= 1e-16)
                continue;
            candidates.push_back(t);
            if (!adjacency.shareFace(b, t, a, b))
                freeCandidates.push_back(t);
            if (adjacency.faceCount(b, t) == 1)
                borderCandidates.push_back(t);
        }
        std::int64_t next = -1;
        const bool triangleCorner = b < adjacency.triangleVertices.size() && adjacency.triangleVertices[b];
        if (!triangleCorner && adjacency.neighbours[b].size() == 4 && freeCandidates.size() == 1) {
            next = freeCandidates.front(); // straight on across a regular quad vertex
        } else if (sideFaces == 1 && borderCandidates.size() == 1) {
            next = borderCandidates.front(); // along the border
        } else {
            double best = -2, second = -2;
            for (std::uint32_t t : candidates) {
                const double dot =
                    double(QVector3D::dotProduct((topology.positions[t] - topology.positions[b]).normalized(), incoming));
                if (dot > best) {
                    second = best;
                    best = dot;
                    next = t;
                } else if (dot > second) {
                    second = dot;
                }
            }
            if (next < 0 || !(best > 0.05) || (second > 0.05 && best - second < 0.025))
                return; // no way on, or an ambiguous turn
        }
        const std::uint32_t t = std::uint32_t(next);
        const auto edge = std::make_pair(std::min(b, t), std::max(b, t));
        if (walk.edges.count(edge) != 0)
            return;
        if (walk.visited.count(t) != 0) {
            if (t == walk.startA || t == walk.startB)
                walk.edges.insert(edge); // the loop closes
            return;
        }
        walk.edges.insert(edge);
        walk.visited.insert(t);
        a = b;
        b = t;
    }
}

EdgeChain walkEdgeChain(const EdgeAdjacency& adjacency, std::uint32_t start, std::uint32_t next)
{
    EdgeChain chain;
    chain.vertices.push_back(start);
    std::set<std::uint32_t> visited{start};
    std::uint32_t previous = start, current = next;
    for (;;) {
        if (visited.count(current) != 0) {
            chain.closed = current == start;
            return chain;
        }
        visited.insert(current);
        if (chain.vertices.size() >= maxChainVertices)
            return chain;
        chain.vertices.push_back(current);
        if (current >= adjacency.neighbours.size())
            return chain;
        const auto& around = adjacency.neighbours[current];
        std::int64_t only = -1;
        int count = 0;
        for (std::uint32_t g : around) {
            if (g == previous)
                continue;
            if (around.size() == 2 || !adjacency.shareFace(current, g, previous, current)) {
                only = g;
                ++count;
            }
        }
        if (count != 1)
            return chain;
        previous = current;
        current = std::uint32_t(only);
    }
}

// ---- Region merge ----

bool mergeDissolveRegion(Topology& topology, std::set<std::uint32_t>& removal, const std::vector<std::uint32_t>& region,
                         const std::set<std::uint32_t>& dissolvedVertices, const std::set<std::uint64_t>& dissolvedEdges)
{
    const std::set<std::uint32_t> regionFaces(region.begin(), region.end());
    std::map<std::uint64_t, int> uses;
    for (std::uint32_t f : regionFaces) {
        if (f >= topology.faces.size())
            return false;
        const Polygon& face = topology.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            ++uses[edgeKey(face[i], face[(i + 1) % face.size()])];
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> boundaryNeighbours;
    for (const auto& [key, count] : uses) {
        if (count > 2)
            return false;
        if (count == 1) {
            const auto [a, b] = edgeKeyEnds(key);
            boundaryNeighbours[a].push_back(b);
            boundaryNeighbours[b].push_back(a);
        }
    }
    if (boundaryNeighbours.empty())
        return false;
    for (const auto& [vertex, around] : boundaryNeighbours)
        if (around.size() != 2)
            return false;

    // One loop through every boundary vertex.
    const std::uint32_t start = boundaryNeighbours.begin()->first;
    Polygon loop{start};
    std::uint32_t previous = start, current = boundaryNeighbours.begin()->second.front();
    while (current != start) {
        if (loop.size() >= boundaryNeighbours.size())
            return false;
        loop.push_back(current);
        const auto& around = boundaryNeighbours[current];
        const std::uint32_t next = around[0] == previous ? around[1] : around[0];
        previous = current;
        current = next;
    }
    if (loop.size() < boundaryNeighbours.size())
        return false; // a second loop, for example around a hole

    Polygon polygon;
    for (std::uint32_t v : loop)
        if (dissolvedVertices.count(v) == 0)
            polygon.push_back(v);
    if (polygon.size() < 3 || topology.faceTriangles(polygon).empty())
        return false;
    for (std::size_t i = 0; i < polygon.size(); ++i)
        if (dissolvedEdges.count(edgeKey(polygon[i], polygon[(i + 1) % polygon.size()])) != 0)
            return false;

    QVector3D regionArea;
    for (std::uint32_t f : regionFaces)
        regionArea += faceVectorArea(topology, topology.faces[f]);
    if (QVector3D::dotProduct(regionArea, faceVectorArea(topology, polygon)) < 0)
        std::reverse(polygon.begin(), polygon.end());

    std::vector<Polygon> faces;
    faces.reserve(topology.faces.size() - regionFaces.size() + 1);
    for (std::size_t f = 0; f < topology.faces.size(); ++f)
        if (regionFaces.count(std::uint32_t(f)) == 0)
            faces.push_back(std::move(topology.faces[f]));
    faces.push_back(std::move(polygon));
    topology.faces = std::move(faces);

    std::erase_if(topology.edges, [&](const std::array<std::uint32_t, 2>& edge) {
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        if (dissolvedEdges.count(key) != 0 || dissolvedVertices.count(edge[0]) != 0
            || dissolvedVertices.count(edge[1]) != 0)
            return true;
        const auto used = uses.find(key);
        return used != uses.end() && used->second >= 2;
    });
    removal.insert(dissolvedVertices.begin(), dissolvedVertices.end());
    return true;
}

// ---- Small steps ----

QVector3D faceVectorArea(const Topology& topology, const Polygon& polygon)
{
    QVector3D sum;
    if (polygon.size() < 3)
        return sum;
    const std::size_t n = topology.positions.size();
    for (std::uint32_t v : polygon)
        if (v >= n)
            return {};
    const QVector3D p0 = topology.positions[polygon[0]];
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
        sum += QVector3D::crossProduct(topology.positions[polygon[i]] - p0, topology.positions[polygon[i + 1]] - p0);
    return sum;
}

std::vector<float> shortestEdgeLengths(const Topology& topology)
{
    const std::size_t count = topology.positions.size();
    std::vector<float> shortest(count, std::numeric_limits<float>::infinity());
    const auto consider = [&](std::uint32_t a, std::uint32_t b) {
        if (a >= count || b >= count)
            return;
        const float length = (topology.positions[a] - topology.positions[b]).length();
        if (length > 0) {
            shortest[a] = std::min(shortest[a], length);
            shortest[b] = std::min(shortest[b], length);
        }
    };
    for (const auto& edge : topology.edges)
        consider(edge[0], edge[1]);
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            consider(face[i], face[(i + 1) % face.size()]);
    return shortest;
}

namespace {

double squaredDistanceToSegment(const StrokePoint& p, const StrokePoint& a, const StrokePoint& b)
{
    double ab[3], ap[3];
    double length = 0, along = 0;
    for (int k = 0; k < 3; ++k) {
        ab[k] = b[k] - a[k];
        ap[k] = p[k] - a[k];
        length += ab[k] * ab[k];
        along += ab[k] * ap[k];
    }
    double s = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
    double d = 0;
    for (int k = 0; k < 3; ++k) {
        const double e = ap[k] - s * ab[k];
        d += e * e;
    }
    return d;
}

struct Deviation {
    double distance;
    std::size_t i, j, k;
};
struct DeviationOrder {
    // The priority queue puts the "largest" first: larger distance, then smaller start.
    bool operator()(const Deviation& x, const Deviation& y) const
    {
        if (x.distance != y.distance)
            return x.distance < y.distance;
        return x.i > y.i;
    }
};

} // namespace

std::vector<StrokePoint> reduceGuidePoints(const std::vector<StrokePoint>& points, std::size_t limit)
{
    const std::size_t n = points.size();
    if (limit >= n)
        return points;
    std::vector<bool> kept(n, false);
    kept[0] = kept[n - 1] = true;
    std::size_t count = n > 1 ? 2 : 1;
    std::priority_queue<Deviation, std::vector<Deviation>, DeviationOrder> queue;
    auto enqueue = [&](std::size_t i, std::size_t j) {
        if (j <= i + 1)
            return;
        Deviation farthest{-1, i, j, i + 1};
        for (std::size_t k = i + 1; k < j; ++k) {
            const double d = squaredDistanceToSegment(points[k], points[i], points[j]);
            if (d > farthest.distance) {
                farthest.distance = d;
                farthest.k = k;
            }
        }
        queue.push(farthest);
    };
    enqueue(0, n - 1);
    while (count < limit && !queue.empty()) {
        const Deviation top = queue.top();
        queue.pop();
        kept[top.k] = true;
        ++count;
        enqueue(top.i, top.k);
        enqueue(top.k, top.j);
    }
    std::vector<StrokePoint> result;
    result.reserve(count);
    for (std::size_t k = 0; k < n; ++k)
        if (kept[k])
            result.push_back(points[k]);
    return result;
}

QString finishDecimate(Topology&& result, qint64 resultTriangles, double relativeError, QJsonObject* statistics,
                       qint64 sourceTriangles, qint64 targetTriangles, Topology& output)
{
    if (statistics)
        *statistics = QJsonObject{{QStringLiteral("originalTriangles"), double(sourceTriangles)},
                                  {QStringLiteral("targetTriangles"), double(targetTriangles)},
                                  {QStringLiteral("resultTriangles"), double(resultTriangles)},
                                  {QStringLiteral("relativeError"), relativeError}};
    output = std::move(result);
    return {};
}

void emitDecimatedFace(DecimateEmitter& emitter, Polygon&& vertices, int slot, bool smooth, qint64 sourceFace)
{
    Topology& output = *emitter.output;
    const Topology& source = *emitter.source;
    output.faces.push_back(std::move(vertices));
    if (emitter.carrySlots)
        output.faceMaterialSlots.append(slot);
    if (!source.faceSmooth.isEmpty())
        output.faceSmooth.append(smooth);
    if (source.faceIds.isEmpty())
        return;
    if (sourceFace >= 0 && sourceFace < source.faceIds.size()) {
        output.faceIds.append(source.faceIds.at(sourceFace));
        return;
    }
    // A new face takes the first counter value whose id nobody uses.
    QString id;
    do {
        id = QStringLiteral("decimate-f-") + QString::number((*emitter.idCounter)++);
    } while (emitter.idsInUse && emitter.idsInUse->count(id) != 0);
    output.faceIds.append(id);
}

bool isJsonIndexBelow(const QJsonValue& value, double limit)
{
    const double number = value.isDouble() ? value.toDouble() : -1.0;
    return number >= 0 && number < limit && std::floor(number) == number;
}

} // namespace Retopo
