// The per-vertex rules of the modal transform and the gizmo, and the surface snap that keeps a moved
// vertex on the wall of the reference it started on.

#include "retopo/ops/transform_rules.h"

#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

QVector3D transformPoint(const QVector3D& point, int mode, const QVector3D& pivot, const QVector3D& translation,
                         const QVector3D& scale, const QQuaternion& rotation)
{
    switch (mode) {
    case 0:
        return point + translation;
    case 1: {
        QVector3D d = point - pivot;
        const bool uniform = scale.x() == scale.y() && scale.y() == scale.z();
        for (int i = 0; i < 3; ++i)
            if (uniform || scale[i] != 1.0f)
                d[i] *= scale[i];
        return pivot + d;
    }
    case 2:
        return pivot + rotation.rotatedVector(point - pivot);
    default:
        return point;
    }
}

bool anchoredSnap(const Geometry& geometry, const QVector3D& moved, const QVector3D& start, QVector3D& out,
                  const SurfaceFilter& filter)
{
    const QVector3D n = geometry.closestPoint(start, nullptr, filter);
    if (n.lengthSquared() >= 0.5f) {
        const double diagonal = double((geometry.bounds.max - geometry.bounds.min).length());
        const float step = float(std::max(1e-7, diagonal * 0.5 * 1e-6));
        bool found = false;
        float best = std::numeric_limits<float>::max();
        for (const float sign : {1.0f, -1.0f}) {
            const QVector3D direction = n * sign;
            QVector3D origin = moved;
            float travelled = 0;
            for (int i = 0; i < 32; ++i) {
                float distance = std::numeric_limits<float>::max();
                QVector3D hit;
                if (!geometry.raycast(origin, direction, distance, hit, true, filter))
                    break;
                travelled += distance;
                const QVector3D hitNormal = geometry.closestPoint(hit, nullptr, filter);
                if (QVector3D::dotProduct(hitNormal, n) > 0.25f) {
                    if (travelled < best) {
                        best = travelled;
                        out = hit;
                        found = true;
                    }
                    break;
                }
                origin = hit + direction * step;
                travelled += step;
            }
        }
        if (found)
            return true;
    }
    QVector3D closest;
    const QVector3D normal = geometry.closestPoint(moved, &closest, filter);
    if (normal.isNull())
        return false;
    out = closest;
    return true;
}

bool selectedFacesValid(const Topology& topology, const std::set<std::uint32_t>& selected)
{
    const std::size_t count = topology.positions.size();
    for (const Polygon& face : topology.faces) {
        bool touched = false;
        for (std::uint32_t v : face) {
            if (v >= count)
                return false;
            touched = touched || selected.count(v) > 0;
        }
        if (touched && topology.faceTriangles(face).empty())
            return false;
    }
    return true;
}

QVector3D unprojectAtDepth(const QMatrix4x4& view, const QMatrix4x4& projection, const QSize& size,
                           const QPointF& point, const QVector3D& depthPoint)
{
    const QMatrix4x4 viewProjection = projection * view;
    const QVector4D clip = viewProjection.map(QVector4D(depthPoint, 1.0f));
    const float depth = clip.w() != 0.0f ? clip.z() / clip.w() : 0.0f;
    const double width = std::max(1, size.width()), height = std::max(1, size.height());
    const QVector4D ndc(float(2.0 * point.x() / width - 1.0), float(1.0 - 2.0 * point.y() / height), depth, 1.0f);
    const QVector4D world = viewProjection.inverted().map(ndc);
    if (world.w() == 0.0f)
        return QVector3D();
    return world.toVector3D() / world.w();
}

} // namespace Retopo
