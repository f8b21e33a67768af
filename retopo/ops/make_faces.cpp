// The face that point-by-point creation proposes to close at a click near the mesh boundary: a
// triangle or quad joining the anchor vertex, the point under the cursor and one or two boundary
// vertices, chosen on screen.

#include "retopo/ops/make_faces.h"

#include "geometry/triangulate.h"

#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

namespace Retopo {

namespace {

// How many faces use each edge: an edge counts for a face when its ends are consecutive corners of it.
std::unordered_map<std::uint64_t, int> edgeFaceCounts(const Topology& mesh)
{
    std::unordered_map<std::uint64_t, int> counts;
    std::vector<std::uint64_t> keys;
    for (const Polygon& face : mesh.faces) {
        keys.clear();
        for (std::size_t i = 0; i < face.size(); ++i)
            keys.push_back(edgeKey(face[i], face[(i + 1) % face.size()]));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (std::uint64_t key : keys)
            ++counts[key];
    }
    return counts;
}

int facesOnEdge(const std::unordered_map<std::uint64_t, int>& counts, std::uint32_t a, std::uint32_t b)
{
    const auto found = counts.find(edgeKey(a, b));
    return found == counts.end() ? 0 : found->second;
}

bool hasEdge(const Topology& mesh, std::uint32_t a, std::uint32_t b)
{
    return std::any_of(mesh.edges.begin(), mesh.edges.end(), [a, b](const std::array<std::uint32_t, 2>& edge) {
        return (edge[0] == a && edge[1] == b) || (edge[0] == b && edge[1] == a);
    });
}

bool faceHasEdge(const Polygon& face, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t i = 0; i < face.size(); ++i) {
        const std::uint32_t p = face[i], q = face[(i + 1) % face.size()];
        if ((p == a && q == b) || (p == b && q == a))
            return true;
    }
    return false;
}

double cross(const QPointF& origin, const QPointF& a, const QPointF& b)
{
    return (a.x() - origin.x()) * (b.y() - origin.y()) - (a.y() - origin.y()) * (b.x() - origin.x());
}

double squaredLength(const QPointF& p)
{
    return p.x() * p.x() + p.y() * p.y();
}

// Squared distance from p to the segment a-b; the whole segment collapses to a below 1e-4 px.
double squaredSegmentDistance(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double length = squaredLength(ab);
    double t = 0;
    if (std::sqrt(length) >= 1e-4)
        t = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / length, 0.0, 1.0);
    return squaredLength(p - (a + t * ab));
}

using FaceCounts = std::unordered_map<std::uint64_t, int>;

bool openBoundary(const Topology& mesh, const FaceCounts& counts, int vertex)
{
    if (mesh.faces.empty())
        return true;
    bool hasEdges = false;
    for (const std::array<std::uint32_t, 2>& edge : mesh.edges) {
        if (int(edge[0]) != vertex && int(edge[1]) != vertex)
            continue;
        hasEdges = true;
        if (facesOnEdge(counts, edge[0], edge[1]) < 2)
            return true;
    }
    return !hasEdges;
}

// The open-boundary test for every vertex at once.
std::vector<char> openBoundaryFlags(const Topology& mesh, const FaceCounts& counts)
{
    const std::size_t n = mesh.positions.size();
    if (mesh.faces.empty())
        return std::vector<char>(n, 1);
    std::vector<char> hasEdges(n, 0), open(n, 0);
    for (const std::array<std::uint32_t, 2>& edge : mesh.edges) {
        const bool thin = facesOnEdge(counts, edge[0], edge[1]) < 2;
        for (std::uint32_t end : edge) {
            if (end < n) {
                hasEdges[end] = 1;
                open[end] = open[end] || thin;
            }
        }
    }
    for (std::size_t v = 0; v < n; ++v)
        open[v] = open[v] || !hasEdges[v];
    return open;
}

bool validCandidate(const Topology& mesh, const FaceCounts& counts, const std::vector<QPointF>& screen,
                    const std::vector<int>& corners, const QPointF& cursor)
{
    const auto screenOf = [&](int corner) { return corner < 0 ? cursor : screen[std::size_t(corner)]; };
    for (int corner : corners) {
        if (corner >= 0 && std::size_t(corner) >= screen.size())
            return false;
    }
    std::vector<QVector3D> flat;
    Polygon polygon;
    for (int corner : corners) {
        const QPointF p = screenOf(corner);
        polygon.push_back(std::uint32_t(flat.size()));
        flat.emplace_back(float(p.x()), float(p.y()), 0.0f);
    }
    if (triangulatePolygon(flat, polygon).empty())
        return false;

    const std::size_t n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int a = corners[i], b = corners[(i + 1) % n];
        if (a >= 0 && b >= 0 && facesOnEdge(counts, std::uint32_t(a), std::uint32_t(b)) > 1)
            return false;
    }
    if (n == 4 && corners[0] >= 0 && corners[2] >= 0 && hasEdge(mesh, std::uint32_t(corners[0]), std::uint32_t(corners[2])))
        return false;

    QPointF centre;
    for (int corner : corners)
        centre += screenOf(corner);
    centre /= double(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int a = corners[i], b = corners[(i + 1) % n];
        if (a < 0 || b < 0)
            continue;
        const QPointF pa = screen[std::size_t(a)], pb = screen[std::size_t(b)];
        for (const Polygon& face : mesh.faces) {
            if (face.empty() || !faceHasEdge(face, std::uint32_t(a), std::uint32_t(b)))
                continue;
            QPointF faceCentre;
            bool known = true;
            for (std::uint32_t v : face) {
                if (v >= screen.size()) {
                    known = false;
                    break;
                }
                faceCentre += screen[v];
            }
            if (!known)
                continue;
            faceCentre /= double(face.size());
            // The new face must lie across the shared edge from the old one, or it would fold over it.
            if (cross(pa, pb, faceCentre) * cross(pa, pb, centre) > 0)
                return false;
        }
    }
    return true;
}

} // namespace

bool isOpenBoundaryVertex(const Topology& mesh, int vertex)
{
    return openBoundary(mesh, edgeFaceCounts(mesh), vertex);
}

bool isValidFaceCandidate(const Topology& mesh, const std::vector<QPointF>& screen, const std::vector<int>& corners,
                          const QPointF& cursor)
{
    return validCandidate(mesh, edgeFaceCounts(mesh), screen, corners, cursor);
}

std::vector<int> makeFacesProposal(const Topology& mesh, const std::vector<QPointF>& screen, int anchor,
                                   const QPointF& cursor, double triangleRadius, double quadRadius,
                                   const std::function<bool(int)>& pickable)
{
    if (anchor < 0 || std::size_t(anchor) >= screen.size() || screen.size() != mesh.positions.size())
        return {};
    const FaceCounts counts = edgeFaceCounts(mesh);
    const std::vector<char> open = openBoundaryFlags(mesh, counts);
    if (!open[std::size_t(anchor)])
        return {};
    const QPointF a = screen[std::size_t(anchor)];
    const double triangleLimit = triangleRadius * triangleRadius, quadLimit = quadRadius * quadRadius;

    std::vector<std::pair<double, int>> triangles;
    std::vector<int> quads;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const int vertex = int(i);
        if (vertex == anchor || !open[i])
            continue;
        const double d2 = squaredSegmentDistance(screen[i], a, cursor);
        const bool nearSegment = d2 <= triangleLimit;
        const bool nearCursor = squaredLength(screen[i] - cursor) <= quadLimit;
        if ((!nearSegment && !nearCursor) || !pickable(vertex))
            continue;
        if (nearSegment)
            triangles.emplace_back(d2, vertex);
        if (nearCursor)
            quads.push_back(vertex);
    }
    std::sort(triangles.begin(), triangles.end());

    const auto edgeFaces = [&](int p, int q) { return facesOnEdge(counts, std::uint32_t(p), std::uint32_t(q)); };
    double bestScore = std::numeric_limits<double>::infinity();
    std::vector<int> bestQuad;
    for (int q : quads) {
        for (const std::array<std::uint32_t, 2>& edge : mesh.edges) {
            int t;
            if (int(edge[0]) == q)
                t = int(edge[1]);
            else if (int(edge[1]) == q)
                t = int(edge[0]);
            else
                continue;
            if (t == anchor || t == q || std::size_t(t) >= screen.size())
                continue;
            if (edgeFaces(q, t) > 1 || !hasEdge(mesh, std::uint32_t(t), std::uint32_t(anchor))
                || edgeFaces(t, anchor) > 1 || !pickable(t))
                continue;
            const std::vector<int> corners{anchor, -1, q, t};
            if (!validCandidate(mesh, counts, screen, corners, cursor))
                continue;
            const QPointF points[4] = {a, cursor, screen[std::size_t(q)], screen[std::size_t(t)]};
            double lengths[4];
            for (int i = 0; i < 4; ++i)
                lengths[i] = std::sqrt(squaredLength(points[(i + 1) % 4] - points[i]));
            const double longest = *std::max_element(lengths, lengths + 4);
            const double shortest = *std::min_element(lengths, lengths + 4);
            if (longest > 8.0 * shortest)
                continue;
            double cosines = 0;
            for (int i = 0; i < 4; ++i) {
                const QPointF toPrevious = points[(i + 3) % 4] - points[i];
                const QPointF toNext = points[(i + 1) % 4] - points[i];
                const double dot = toPrevious.x() * toNext.x() + toPrevious.y() * toNext.y();
                cosines += std::abs(dot) / std::max(lengths[(i + 3) % 4] * lengths[i], 1e-6);
            }
            const double score = (squaredLength(points[2] - cursor) + squaredLength(points[3] - a)) * (1.0 + 0.1 * cosines);
            if (score < bestScore) {
                bestScore = score;
                bestQuad = corners;
            }
        }
    }
    if (!bestQuad.empty())
        return bestQuad;
    for (const auto& [distance, vertex] : triangles) {
        const std::vector<int> corners{anchor, -1, vertex};
        if (validCandidate(mesh, counts, screen, corners, cursor))
            return corners;
    }
    return {};
}

} // namespace Retopo
