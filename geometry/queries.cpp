#include "geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Retopo {

namespace {

double boxDistanceSquared(const Node& node, const QVector3D& point)
{
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double p = point[a];
        const double d = std::max({double(node.min[a]) - p, 0.0, p - double(node.max[a])});
        sum += d * d;
    }
    return sum;
}

double lengthInDouble(const QVector3D& v)
{
    return std::sqrt(double(v.x()) * v.x() + double(v.y()) * v.y() + double(v.z()) * v.z());
}

QVector3D unitOrZero(const QVector3D& v)
{
    const double length = lengthInDouble(v);
    return length > 1e-30 ? v / float(length) : QVector3D();
}

} // namespace

bool Node::intersectsRay(const QVector3D& origin, const QVector3D& direction, float maxDistance) const
{
    const double dx = double(max.x()) - min.x(), dy = double(max.y()) - min.y(), dz = double(max.z()) - min.z();
    const double pad = std::max(1e-9, 1e-6 * std::sqrt(dx * dx + dy * dy + dz * dz));
    double tNear = 0.0, tFar = maxDistance;
    for (int a = 0; a < 3; ++a) {
        const double o = origin[a], d = direction[a];
        const double lo = double(min[a]) - pad, hi = double(max[a]) + pad;
        if (std::abs(d) < 1e-20) {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        double t1 = (lo - o) / d, t2 = (hi - o) / d;
        if (t1 > t2)
            std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
        if (tNear > tFar)
            return false;
    }
    return true;
}

bool Geometry::raycast(const QVector3D& origin, const QVector3D& direction, float& maxDistance, QVector3D& hit,
                       bool bothSides, const SurfaceFilter& filter) const
{
    // One snapshot for the whole walk: a lookup installed meanwhile does not change this query's tree.
    const std::shared_ptr<const SurfaceLookup> snapshot = this->lookup();
    const SurfaceLookup& lookup = *snapshot;
    if (lookup.nodes.empty() || !lookup.nodes.front().intersectsRay(origin, direction, maxDistance))
        return false;

    const bool filtered = filter.acceptPoint || filter.acceptTriangle;
    bool found = false;
    std::vector<std::uint32_t> stack;
    stack.reserve(64);
    stack.push_back(0);
    while (!stack.empty()) {
        const Node& node = lookup.nodes[stack.back()];
        stack.pop_back();
        if (!node.intersectsRay(origin, direction, maxDistance))
            continue;
        if (node.count == 0) {
            stack.push_back(node.left);
            stack.push_back(node.right);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint32_t triangle = lookup.order[i];
            const QVector3D& a = vertices[indices[3 * std::size_t(triangle)]].position;
            const QVector3D& b = vertices[indices[3 * std::size_t(triangle) + 1]].position;
            const QVector3D& c = vertices[indices[3 * std::size_t(triangle) + 2]].position;
            const QVector3D e1 = b - a, e2 = c - a;
            const QVector3D p = QVector3D::crossProduct(direction, e2);
            const float det = QVector3D::dotProduct(e1, p);
            const float eps = std::max(e1.length() * e2.length() * 1e-7f, 1e-30f);
            if (bothSides ? std::abs(det) < eps : det < eps)
                continue;
            const QVector3D s = origin - a;
            const float u = QVector3D::dotProduct(s, p) / det;
            if (u < -1e-6f || u > 1.000001f)
                continue;
            const QVector3D q = QVector3D::crossProduct(s, e1);
            const float v = QVector3D::dotProduct(direction, q) / det;
            if (v < -1e-6f || u + v > 1.000001f)
                continue;
            const float t = QVector3D::dotProduct(e2, q) / det;
            if (!(t >= 0.0f && t < maxDistance))
                continue;
            if (filtered) {
                if (filter.acceptTriangle && !filter.acceptTriangle(triangle))
                    continue;
                if (filter.acceptPoint && !filter.acceptPoint(origin + direction * t))
                    continue;
            }
            maxDistance = t;
            hit = origin + direction * t;
            found = true;
        }
    }
    return found;
}

QVector3D Geometry::closestPoint(const QVector3D& point, QVector3D* position, const SurfaceFilter& filter,
                                 std::int32_t* triangle) const
{
    const std::shared_ptr<const SurfaceLookup> snapshot = this->lookup();
    const SurfaceLookup& lookup = *snapshot;
    if (lookup.nodes.empty())
        return QVector3D();

    const double px = point.x(), py = point.y(), pz = point.z();
    double best = 1e100;
    QVector3D normal;

    // Each entry carries its box distance, so a node popped after best has shrunk is skipped unread.
    std::vector<std::pair<std::uint32_t, double>> stack;
    stack.reserve(64);
    stack.emplace_back(0, boxDistanceSquared(lookup.nodes.front(), point));
    while (!stack.empty()) {
        const auto [index, distance] = stack.back();
        stack.pop_back();
        if (distance > best)
            continue;
        const Node& node = lookup.nodes[index];
        if (node.count == 0) {
            const double toLeft = boxDistanceSquared(lookup.nodes[node.left], point);
            const double toRight = boxDistanceSquared(lookup.nodes[node.right], point);
            // The nearer child goes on top; on a tie the right child is visited first.
            if (toLeft < toRight) {
                stack.emplace_back(node.right, toRight);
                stack.emplace_back(node.left, toLeft);
            } else {
                stack.emplace_back(node.left, toLeft);
                stack.emplace_back(node.right, toRight);
            }
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint32_t t = lookup.order[i];
            const Vertex& va = vertices[indices[3 * std::size_t(t)]];
            const Vertex& vb = vertices[indices[3 * std::size_t(t) + 1]];
            const Vertex& vc = vertices[indices[3 * std::size_t(t) + 2]];
            const QVector3D &a = va.position, &b = vb.position, &c = vc.position;
            const QVector3D e1 = b - a, e2 = c - a;
            const QVector3D faceNormal = unitOrZero(QVector3D::crossProduct(e1, e2));
            if (faceNormal.lengthSquared() < 0.5f)
                continue;

            const double e1x = e1.x(), e1y = e1.y(), e1z = e1.z();
            const double e2x = e2.x(), e2y = e2.y(), e2z = e2.z();
            const double rx = px - a.x(), ry = py - a.y(), rz = pz - a.z();
            const double U = e1x * e1x + e1y * e1y + e1z * e1z;
            const double S = e2x * e2x + e2y * e2y + e2z * e2z;
            const double V = e1x * e2x + e1y * e2y + e1z * e2z;
            const double W = rx * e1x + ry * e1y + rz * e1z;
            const double X = rx * e2x + ry * e2y + rz * e2z;
            const double D = S * U - V * V;

            auto consider = [&](const QVector3D& q, float wa, float wb, float wc) {
                const double qx = double(q.x()) - px, qy = double(q.y()) - py, qz = double(q.z()) - pz;
                const double d2 = qx * qx + qy * qy + qz * qz;
                if (!(d2 < best))
                    return;
                if (filter.acceptTriangle && !filter.acceptTriangle(t))
                    return;
                if (filter.acceptPoint && !filter.acceptPoint(q))
                    return;
                best = d2;
                if (triangle)
                    *triangle = std::int32_t(t);
                if (position)
                    *position = q;
                normal = unitOrZero(wa * va.normal + wb * vb.normal + wc * vc.normal);
                if (normal.lengthSquared() < 0.5f)
                    normal = faceNormal;
            };

            if (D > 1e-30) {
                const double beta = (W * S - X * V) / D;
                const double gamma = (X * U - W * V) / D;
                if (beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0)
                    consider(a + float(beta) * e1 + float(gamma) * e2, float(1.0 - beta - gamma), float(beta),
                             float(gamma));
            }
            {
                const double lambda = U > 0.0 ? std::clamp(W / U, 0.0, 1.0) : 0.0;
                consider(a + float(lambda) * e1, float(1.0 - lambda), float(lambda), 0.0f);
            }
            {
                const double lambda = S > 0.0 ? std::clamp(X / S, 0.0, 1.0) : 0.0;
                consider(a + float(lambda) * e2, float(1.0 - lambda), 0.0f, float(lambda));
            }
            {
                const double fx = double(c.x()) - b.x(), fy = double(c.y()) - b.y(), fz = double(c.z()) - b.z();
                const double length2 = fx * fx + fy * fy + fz * fz;
                const double along = (px - b.x()) * fx + (py - b.y()) * fy + (pz - b.z()) * fz;
                const double lambda = length2 > 0.0 ? std::clamp(along / length2, 0.0, 1.0) : 0.0;
                consider(float(1.0 - lambda) * b + float(lambda) * c, 0.0f, float(1.0 - lambda), float(lambda));
            }
        }
    }
    return normal;
}

} // namespace Retopo
