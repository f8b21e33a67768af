#include "retopo/new_face_gate.h"

#include "retopo/editor.h"
#include "retopo/viewport.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Retopo {

bool isValidNewFace(const Editor& editor, Topology& topology, Polygon polygon, const QVector3D* referenceNormal)
{
    const std::size_t k = polygon.size();
    const std::set<std::uint32_t> corners(polygon.begin(), polygon.end());
    if (corners.size() != k)
        return false;
    if (topology.faceTriangles(polygon).empty())
        return false;
    for (const Polygon& face : topology.faces)
        if (face.size() == k && std::set<std::uint32_t>(face.begin(), face.end()) == corners)
            return false;
    const auto hasEdge = [&](std::uint32_t a, std::uint32_t b) {
        for (const auto& e : topology.edges)
            if ((e[0] == a && e[1] == b) || (e[0] == b && e[1] == a))
                return true;
        return false;
    };
    if (k == 4 && !topology.edges.empty() && (hasEdge(polygon[0], polygon[2]) || hasEdge(polygon[1], polygon[3])))
        return false;

    const auto P = [&](std::uint32_t v) { return topology.positions[v]; };
    const QVector3D p0 = P(polygon[0]);
    QVector3D n;
    for (std::size_t i = 1; i + 1 < k; ++i)
        n += QVector3D::crossProduct(P(polygon[i]) - p0, P(polygon[i + 1]) - p0);
    QVector3D c;
    double s = 0;
    for (std::uint32_t v : polygon) {
        c += P(v);
        s = std::max(s, double((P(v) - p0).length()));
    }
    c /= float(k);
    const float nl = n.length();
    if (nl > 0)
        n /= nl;

    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t a = polygon[i], b = polygon[(i + 1) % k];
        const QVector3D e = P(b) - P(a);
        int found = 0;
        for (const Polygon& face : topology.faces) {
            bool contains = false;
            for (std::size_t j = 0; j < face.size() && !contains; ++j) {
                const std::uint32_t x = face[j], y = face[(j + 1) % face.size()];
                contains = (x == a && y == b) || (x == b && y == a);
            }
            if (!contains)
                continue;
            if (++found >= 2)
                return false;
            bool coplanar = true;
            QVector3D cf;
            for (std::uint32_t q : face) {
                cf += P(q);
                if (std::abs(double(QVector3D::dotProduct(P(q) - p0, n))) > s * 1e-5)
                    coplanar = false;
            }
            if (!coplanar)
                continue;
            cf /= float(face.size());
            const double t = QVector3D::dotProduct(QVector3D::crossProduct(e, c - P(a)), n);
            const double u = QVector3D::dotProduct(QVector3D::crossProduct(e, cf - P(a)), n);
            if (t * u > 1e-12 * s * s * s * s)
                return false;
        }
    }

    if (referenceNormal) {
        const double d = QVector3D::dotProduct(n, *referenceNormal);
        if (!std::isfinite(d) || std::abs(d) <= 1e-6)
            return false;
        if (d < 0)
            std::reverse(polygon.begin(), polygon.end());
    } else {
        QMatrix4x4 view, projection;
        editor.viewport()->cameraMatrices(view, projection);
        const QVector3D toEye = editor.viewport()->orthographic ? QVector3D(0, 0, 1) : -view.map(c);
        if (QVector3D::dotProduct(toEye, view.mapVector(n)) < 0)
            std::reverse(polygon.begin(), polygon.end());
    }

    for (std::size_t i = 0; i < k; ++i) {
        const std::uint32_t a = polygon[i], b = polygon[(i + 1) % k];
        if (!hasEdge(a, b))
            topology.edges.push_back({a, b});
    }
    topology.faces.push_back(std::move(polygon));
    return true;
}

} // namespace Retopo
