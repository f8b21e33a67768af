// The gate every new polygon of the Low passes: it keeps the mesh two-manifold along the new edges, stops
// a face from being laid over a coplanar neighbour, and turns the face towards the one who draws it.

#include "geometry/topology.h"

#include "geometry/vec3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace Retopo {

namespace {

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

bool edgeListHas(const Topology& topology, std::uint32_t a, std::uint32_t b)
{
    return std::any_of(topology.edges.begin(), topology.edges.end(), [a, b](const std::array<std::uint32_t, 2>& e) {
        return (e[0] == a && e[1] == b) || (e[0] == b && e[1] == a);
    });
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

} // namespace

bool Topology::isValidNewFace(const FaceViewer& viewer, Topology& topology, Polygon polygon,
                              const QVector3D* referenceNormal)
{
    const std::size_t k = polygon.size();
    const std::set<std::uint32_t> vertexSet(polygon.begin(), polygon.end());
    if (vertexSet.size() < k)
        return false;
    // faceTriangles also refuses indices outside the mesh.
    if (topology.faceTriangles(polygon).empty())
        return false;
    for (const Polygon& face : topology.faces)
        if (face.size() == k && std::set<std::uint32_t>(face.begin(), face.end()) == vertexSet)
            return false;
    if (k == 4 && !topology.edges.empty()
        && (edgeListHas(topology, polygon[0], polygon[2]) || edgeListHas(topology, polygon[1], polygon[3])))
        return false;

    // Plane frame: first corner, unit fan normal, centroid, and the size s.
    const Vec p0 = toVec(topology.positions[polygon[0]]);
    Vec n{0, 0, 0};
    for (std::size_t i = 1; i + 1 < k; ++i) {
        const Vec c = cross(sub(toVec(topology.positions[polygon[i]]), p0), sub(toVec(topology.positions[polygon[i + 1]]), p0));
        n = {n[0] + c[0], n[1] + c[1], n[2] + c[2]};
    }
    const Vec centroid = centroidOf(topology, polygon);
    double s = 0;
    for (std::uint32_t v : polygon)
        s = std::max(s, std::sqrt(dot(sub(toVec(topology.positions[v]), p0), sub(toVec(topology.positions[v]), p0))));
    const double length = std::sqrt(dot(n, n));
    if (length > 0)
        n = {n[0] / length, n[1] / length, n[2] / length};
    const double s4 = s * s * s * s;

    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t a = polygon[i], b = polygon[(i + 1) % k];
        const Vec pa = toVec(topology.positions[a]);
        const Vec e = sub(toVec(topology.positions[b]), pa);
        int found = 0;
        for (const Polygon& face : topology.faces) {
            if (!hasSide(face, a, b))
                continue;
            if (++found > 1)
                return false; // the edge would carry a third face
            bool coplanar = true;
            for (std::uint32_t q : face)
                if (std::abs(dot(sub(toVec(topology.positions[q]), p0), n)) > s * 1e-5) {
                    coplanar = false;
                    break;
                }
            if (!coplanar)
                continue;
            const double t = dot(cross(e, sub(centroid, pa)), n);
            const double u = dot(cross(e, sub(centroidOf(topology, face), pa)), n);
            if (t * u > 1e-12 * s4)
                return false; // both on the same side: the new face would cover the old one
        }
    }

    if (referenceNormal) {
        const double d = dot(n, toVec(*referenceNormal));
        if (!std::isfinite(d) || std::abs(d) <= 1e-6)
            return false;
        if (d < 0)
            std::reverse(polygon.begin(), polygon.end());
    } else {
        const QMatrix4x4 view = viewer.faceViewMatrix();
        QVector3D toEye(0, 0, 1);
        if (!viewer.faceViewOrthographic())
            toEye = -view.map(QVector3D(float(centroid[0]), float(centroid[1]), float(centroid[2])));
        const QVector3D facing = view.mapVector(QVector3D(float(n[0]), float(n[1]), float(n[2])));
        if (double(toEye.x()) * facing.x() + double(toEye.y()) * facing.y() + double(toEye.z()) * facing.z() < 0)
            std::reverse(polygon.begin(), polygon.end());
    }

    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t a = polygon[i], b = polygon[(i + 1) % k];
        if (!edgeListHas(topology, a, b))
            topology.edges.push_back({a, b});
    }
    topology.faces.push_back(std::move(polygon));
    return true;
}

} // namespace Retopo
