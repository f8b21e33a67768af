// Face detection of the edge-drawing tools: a new edge between two vertices closes every triangle and quad
// it completes, smallest first, each checked against the faces beside it.

#include "retopo/editor/editor.h"

#include "geometry/vec3d.h"

#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

Vec fanNormal(const Topology& topology, const Polygon& polygon)
{
    Vec n{0, 0, 0};
    const Vec p0 = toVec(topology.positions[polygon[0]]);
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
        const Vec c = cross(sub(toVec(topology.positions[polygon[i]]), p0), sub(toVec(topology.positions[polygon[i + 1]]), p0));
        n = {n[0] + c[0], n[1] + c[1], n[2] + c[2]};
    }
    return n;
}

Vec centroidOf(const Topology& topology, const Polygon& polygon)
{
    Vec c{0, 0, 0};
    for (std::uint32_t v : polygon) {
        const Vec p = toVec(topology.positions[v]);
        c = {c[0] + p[0], c[1] + p[1], c[2] + p[2]};
    }
    const double n = double(polygon.size());
    return {c[0] / n, c[1] / n, c[2] / n};
}

bool hasSide(const Polygon& face, std::uint32_t a, std::uint32_t b)
{
    const std::size_t n = face.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = face[i], q = face[(i + 1) % n];
        if ((p == a && q == b) || (p == b && q == a))
            return true;
    }
    return false;
}

bool holds(const Polygon& face, std::uint32_t v)
{
    return std::find(face.begin(), face.end(), v) != face.end();
}

} // namespace

void faceCycleSearch(FaceCycleSearch& search, std::uint32_t v)
{
    if (search.path.size() >= 5)
        return;
    if (v == search.goal) {
        if (search.path.size() >= 3)
            search.cycles.push_back(search.path);
        return;
    }
    if (v >= search.incident.size())
        return;
    for (std::uint32_t e : search.incident[v]) {
        const auto& edge = (*search.edges)[e];
        const std::uint32_t u = edge[0] == v ? edge[1] : edge[0];
        if (v == search.start && u == search.goal)
            continue; // the new edge itself
        if (std::find(search.path.begin(), search.path.end(), u) != search.path.end())
            continue;
        search.path.push_back(u);
        faceCycleSearch(search, u);
        search.path.pop_back();
    }
}

bool isValidNewFace(const Editor& editor, Topology& topology, Polygon polygon, const QVector3D* referenceNormal)
{
    return Topology::isValidNewFace(editor, topology, std::move(polygon), referenceNormal);
}

QMatrix4x4 Editor::faceViewMatrix() const
{
    QMatrix4x4 view, projection;
    viewport()->cameraMatrices(view, projection);
    return view;
}

bool Editor::faceViewOrthographic() const
{
    return viewport()->orthographic;
}

void Editor::connectVertices(Topology& topology, std::uint32_t a, std::uint32_t b) const
{
    if (a == b || a >= topology.positions.size() || b >= topology.positions.size())
        return;
    for (const Polygon& face : topology.faces)
        if (holds(face, a) && holds(face, b) && !hasSide(face, a, b))
            return; // never across an existing face
    if (hasEdge(topology, a, b))
        return;
    topology.edges.push_back({a, b});
    detectFaces(topology, a, b);
}

void Editor::detectFaces(Topology& topology, std::uint32_t a, std::uint32_t b) const
{
    const std::size_t count = topology.positions.size();
    if (a >= count || b >= count || a == b)
        return;
    FaceCycleSearch search;
    search.edges = &topology.edges;
    search.start = a;
    search.goal = b;
    search.incident.resize(count);
    for (std::size_t e = 0; e < topology.edges.size(); ++e) {
        const auto& edge = topology.edges[e];
        if (edge[0] >= count || edge[1] >= count || edge[0] == edge[1])
            continue;
        search.incident[edge[0]].push_back(std::uint32_t(e));
        search.incident[edge[1]].push_back(std::uint32_t(e));
    }
    search.path = {a};
    faceCycleSearch(search, a);
    if (search.cycles.empty())
        return;

    struct Candidate {
        Polygon corners;
        double area2;
    };
    std::vector<Candidate> candidates;
    for (Polygon& cycle : search.cycles) {
        const Vec n = fanNormal(topology, cycle);
        candidates.push_back({std::move(cycle), dot(n, n)});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.corners.size() != y.corners.size())
            return x.corners.size() < y.corners.size();
        if (x.area2 != y.area2)
            return x.area2 < y.area2;
        return x.corners < y.corners;
    });

    const QMatrix4x4 view = faceViewMatrix();
    for (Candidate& candidate : candidates) {
        Polygon& corners = candidate.corners;
        const std::size_t k = corners.size();
        Polygon sorted = corners;
        std::sort(sorted.begin(), sorted.end());
        const bool repeated = std::any_of(topology.faces.begin(), topology.faces.end(), [&sorted](const Polygon& face) {
            if (face.size() != sorted.size())
                return false;
            Polygon other = face;
            std::sort(other.begin(), other.end());
            return other == sorted;
        });
        if (repeated)
            continue;
        const bool diagonal = k == 4 && (hasEdge(topology, corners[0], corners[2]) || hasEdge(topology, corners[1], corners[3]));
        Vec n = fanNormal(topology, corners);
        double h = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const Vec e = sub(toVec(topology.positions[corners[(i + 1) % k]]), toVec(topology.positions[corners[i]]));
            h = std::max(h, std::sqrt(dot(e, e)));
        }
        if (!(h > 0) || dot(n, n) < 1e-12 * h * h)
            continue; // degenerate
        const double length = std::sqrt(dot(n, n));
        if (!(std::abs(length - 1) <= 1e-5 || length <= 1e-5))
            n = {n[0] / length, n[1] / length, n[2] / length};
        if (topology.faceTriangles(corners).empty() || diagonal)
            continue;
        const Vec c = centroidOf(topology, corners);
        bool refused = false;
        for (std::size_t i = 0; i < k && !refused; ++i) {
            const std::uint32_t p = corners[i], q = corners[(i + 1) % k];
            const Vec pk = toVec(topology.positions[p]);
            const Vec e = sub(toVec(topology.positions[q]), pk);
            const double t = dot(cross(e, sub(c, pk)), n);
            int sharing = 0;
            for (const Polygon& face : topology.faces) {
                if (!hasSide(face, p, q))
                    continue;
                const double u = dot(cross(e, sub(centroidOf(topology, face), pk)), n);
                if (t * u > 1e-12 * h * h || ++sharing >= 2) {
                    refused = true;
                    break;
                }
            }
        }
        if (refused)
            continue;
        const QVector3D facing = view.mapVector(QVector3D(float(n[0]), float(n[1]), float(n[2])));
        if (facing.z() < 0)
            std::reverse(corners.begin(), corners.end());
        topology.faces.push_back(corners);
    }
}

} // namespace Retopo
