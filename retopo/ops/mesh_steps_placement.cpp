// The building steps of a vertex placement: adding a face, splitting an edge at the new vertex, linking
// it to the selection, and the screen tests they rely on.

#include "retopo/ops/mesh_steps.h"

#include "geometry/triangulate.h"
#include "geometry/topology.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace Retopo {

bool hasEdge(const Topology& topology, std::uint32_t a, std::uint32_t b)
{
    for (const auto& edge : topology.edges)
        if ((edge[0] == a && edge[1] == b) || (edge[0] == b && edge[1] == a))
            return true;
    return false;
}

void addEdgeIfMissing(Topology& topology, std::uint32_t a, std::uint32_t b)
{
    if (a != b && !hasEdge(topology, a, b))
        topology.edges.push_back({a, b});
}

int countEdgeSides(const Topology& topology, std::uint32_t a, std::uint32_t b)
{
    int count = 0;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t p = face[i], q = face[(i + 1) % face.size()];
            if ((p == a && q == b) || (p == b && q == a))
                ++count;
        }
    return count;
}

double screenSideOfPoint(const QPointF& p, const QPointF& q, const QPointF& d)
{
    return (p.y() - q.y()) * d.x() - (p.x() - q.x()) * d.y();
}

namespace {

QPointF centroidOf(const std::vector<QPointF>& points)
{
    QPointF sum;
    for (const QPointF& p : points)
        sum += p;
    return points.empty() ? sum : sum / double(points.size());
}

std::vector<QPointF> screenOf(const Topology& topology, const Polygon& polygon, const PlacementView& view)
{
    std::vector<QPointF> screen;
    screen.reserve(polygon.size());
    for (std::uint32_t v : polygon)
        screen.push_back(view.toScreen(topology.positions[v]));
    return screen;
}

bool hasSide(const Polygon& face, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t i = 0; i < face.size(); ++i) {
        const std::uint32_t p = face[i], q = face[(i + 1) % face.size()];
        if ((p == a && q == b) || (p == b && q == a))
            return true;
    }
    return false;
}

} // namespace

bool addPlacementFace(Topology& topology, const Polygon& candidate, const PlacementView& view,
                      std::set<std::uint32_t>& lastFace)
{
    const std::size_t n = candidate.size();
    const std::set<std::uint32_t> vertexSet(candidate.begin(), candidate.end());
    if (n < 3 || vertexSet.size() != n || *vertexSet.rbegin() >= topology.positions.size()
        || topology.faceTriangles(candidate).empty())
        return false;

    // The face must not collapse to a line on screen, and must be a simple polygon there.
    const std::vector<QPointF> screen = screenOf(topology, candidate, view);
    std::vector<QVector3D> relative;
    relative.reserve(n);
    for (const QPointF& p : screen)
        relative.emplace_back(float(p.x() - screen[0].x()), float(p.y() - screen[0].y()), 0.0f);
    double longest = 0, doubledArea = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const QVector3D& p = relative[i];
        const QVector3D& q = relative[(i + 1) % n];
        longest = std::max(longest, double((q - p).lengthSquared()));
        doubledArea += double(p.x()) * q.y() - double(q.x()) * p.y();
    }
    Polygon screenPolygon(n);
    for (std::size_t i = 0; i < n; ++i)
        screenPolygon[i] = std::uint32_t(i);
    if (!(longest > 0) || !(std::abs(doubledArea) > longest * 1e-6)
        || triangulatePolygon(relative, screenPolygon).empty())
        return false;

    for (const Polygon& face : topology.faces)
        if (face.size() == n && std::set<std::uint32_t>(face.begin(), face.end()) == vertexSet)
            return false;
    if (n == 4 && (hasEdge(topology, candidate[0], candidate[2]) || hasEdge(topology, candidate[1], candidate[3])))
        return false;

    // Each side: at most one face already has it, and the new face must lie across it from that face.
    const QPointF centre = centroidOf(screen);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t d = candidate[i], c = candidate[(i + 1) % n];
        const QPointF sd = screen[i], sc = screen[(i + 1) % n];
        auto side = [&](const QPointF& p) {
            return (p.y() - sd.y()) * (sc.x() - sd.x()) - (p.x() - sd.x()) * (sc.y() - sd.y());
        };
        int sharing = 0;
        for (const Polygon& face : topology.faces) {
            if (!hasSide(face, d, c))
                continue;
            if (++sharing > 1)
                return false;
            if (side(centroidOf(screenOf(topology, face, view))) * side(centre) > 1e-6)
                return false;
        }
    }

    Polygon face = candidate;
    const QVector3D facing = view.view.mapVector(faceVectorArea(topology, face).normalized());
    if (facing.z() < 0)
        std::reverse(face.begin(), face.end());
    for (std::size_t i = 0; i < n; ++i)
        addEdgeIfMissing(topology, face[i], face[(i + 1) % n]);
    topology.faces.push_back(face);
    lastFace = vertexSet;
    return true;
}

void splitEdgeAtVertex(Topology& topology, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::erase_if(topology.edges, [&](const std::array<std::uint32_t, 2>& edge) {
        return (edge[0] == a && edge[1] == b) || (edge[0] == b && edge[1] == a);
    });
    addEdgeIfMissing(topology, a, c);
    addEdgeIfMissing(topology, c, b);

    std::vector<Polygon> faces;
    faces.reserve(topology.faces.size() + 2);
    for (Polygon& face : topology.faces) {
        const std::size_t n = face.size();
        std::size_t side = n;
        for (std::size_t i = 0; i < n && side == n; ++i) {
            const std::uint32_t p = face[i], q = face[(i + 1) % n];
            if ((p == a && q == b) || (p == b && q == a))
                side = i;
        }
        if (side == n) {
            // Only faces that take the new vertex change; other five-corner faces stay as they are.
            faces.push_back(std::move(face));
            continue;
        }
        face.insert(face.begin() + std::ptrdiff_t(side + 1), c);
        if (face.size() != 5) {
            faces.push_back(std::move(face));
            continue;
        }
        std::rotate(face.begin(), std::find(face.begin(), face.end(), c), face.end());
        faces.push_back({c, face[1], face[2]});
        faces.push_back({c, face[2], face[3], face[4]});
        addEdgeIfMissing(topology, c, face[2]);
    }
    topology.faces = std::move(faces);
}

bool linkToSelectedVertex(Topology& topology, std::uint32_t b, std::set<std::uint32_t>& selection)
{
    if (selection.empty())
        return false;
    const std::uint32_t a = *selection.begin();
    if (a == b) {
        selection = {a};
        return true;
    }
    for (const Polygon& face : topology.faces)
        if (std::find(face.begin(), face.end(), a) != face.end() && std::find(face.begin(), face.end(), b) != face.end())
            return false;
    addEdgeIfMissing(topology, a, b);
    selection = {a, b};
    return true;
}

} // namespace Retopo
