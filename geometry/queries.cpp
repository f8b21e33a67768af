#include "geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Retopo {

namespace {

// The squared distance from a point to a node's box (zero inside it); per axis the value
// std::max({min - p, 0, p - max}) gives, NaN included, without building the list.
inline double boxDistanceSquared(const Node& node, const QVector3D& point)
{
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double p = point[a];
        double d = double(node.min[a]) - p;
        if (d < 0.0)
            d = 0.0;
        const double beyond = p - double(node.max[a]);
        if (d < beyond)
            d = beyond;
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

// Whether unitOrZero(cross) would give a unit vector. Within these bounds of the squared length the
// float quotient is unit length to a few ulps, so the square root and division are needed only
// outside them (tiny, huge or non-finite products).
bool hasFaceNormal(const QVector3D& cross)
{
    const double length2 = double(cross.x()) * cross.x() + double(cross.y()) * cross.y()
        + double(cross.z()) * cross.z();
    if (length2 > 1e-50 && length2 < 1e70)
        return true;
    return unitOrZero(cross).lengthSquared() >= 0.5f;
}

// The nodes still to visit, with their box distances: on the stack up to a depth no balanced tree
// exceeds, on the heap beyond it.
class ClosestStack {
public:
    struct Entry {
        std::uint32_t node;
        double distance;
    };

    bool empty() const { return size == 0; }
    const Entry& top() const { return data[size - 1]; }
    Entry pop() { return data[--size]; }
    void push(std::uint32_t node, double distance)
    {
        if (size == capacity)
            grow();
        data[size++] = Entry{node, distance};
    }

private:
    void grow()
    {
        std::vector<Entry> bigger(capacity * 2);
        std::copy(data, data + size, bigger.begin());
        spill = std::move(bigger);
        data = spill.data();
        capacity = spill.size();
    }

    Entry local[128];
    std::vector<Entry> spill;
    Entry* data = local;
    std::size_t size = 0;
    std::size_t capacity = 128;
};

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
    // The square root of best: a triangle whose box lies farther than this (plus a slack for rounding)
    // cannot offer a closer point.
    double bestDistance = 1e50;

    // The winner so far. Its normal is interpolated once, at the end, from exactly these inputs.
    bool found = false;
    std::uint32_t bestTriangle = 0;
    QVector3D bestPosition;
    const Vertex* winner[3] = {nullptr, nullptr, nullptr};
    float weights[3] = {0.0f, 0.0f, 0.0f};

    // Up to this many triangles of a leaf are fetched together, so their memory loads overlap.
    constexpr std::uint32_t batch = 8;

    // Each entry carries its box distance, so a node popped after best has shrunk is skipped unread.
    ClosestStack stack;
    stack.push(0, boxDistanceSquared(lookup.nodes.front(), point));
    while (!stack.empty()) {
        const auto [index, distance] = stack.pop();
        if (distance > best)
            continue;
        const Node& node = lookup.nodes[index];
        if (node.count == 0) {
            const Node& leftNode = lookup.nodes[node.left];
            const Node& rightNode = lookup.nodes[node.right];
            const double toLeft = boxDistanceSquared(leftNode, point);
            const double toRight = boxDistanceSquared(rightNode, point);
            // What a child that may be visited reads next (a leaf's triangle list, an inner node's
            // children) is fetched ahead, so those loads overlap the walk instead of stalling it.
            const auto fetchAhead = [&](const Node& child, double to) {
                if (to > best)
                    return;
                if (child.count != 0) {
                    __builtin_prefetch(lookup.order.data() + child.first);
                } else {
                    __builtin_prefetch(lookup.nodes.data() + child.left);
                    __builtin_prefetch(lookup.nodes.data() + child.right);
                }
            };
            fetchAhead(leftNode, toLeft);
            fetchAhead(rightNode, toRight);
            // The nearer child goes on top; on a tie the right child is visited first.
            if (toLeft < toRight) {
                stack.push(node.right, toRight);
                stack.push(node.left, toLeft);
            } else {
                stack.push(node.left, toLeft);
                stack.push(node.right, toRight);
            }
            continue;
        }
        // The next leaf to visit, when it comes next, has its corner indices fetched while this one is
        // tested (its triangle list was fetched ahead when it was pushed).
        if (!stack.empty() && stack.top().distance <= best) {
            const Node& next = lookup.nodes[stack.top().node];
            if (next.count != 0)
                for (std::size_t k = next.first; k < std::size_t(next.first) + std::min(next.count, batch)
                     && k < lookup.order.size();
                     ++k)
                    __builtin_prefetch(indices.data() + 3 * std::size_t(lookup.order[k]));
        }
        const std::uint32_t leafEnd = node.first + node.count;
        for (std::uint32_t base = node.first; base < leafEnd; base += batch) {
            const std::uint32_t n = std::min(batch, leafEnd - base);
            std::uint32_t triangles[batch];
            const Vertex* corners[batch][3];
            for (std::uint32_t k = 0; k < n; ++k)
                triangles[k] = lookup.order[base + k];
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t* corner = &indices[3 * std::size_t(triangles[k])];
                for (int j = 0; j < 3; ++j) {
                    corners[k][j] = &vertices[corner[j]];
                    // A position may end on the next cache line (records are 24 bytes): fetch both ends.
                    __builtin_prefetch(&corners[k][j]->position);
                    __builtin_prefetch(reinterpret_cast<const char*>(&corners[k][j]->position) + sizeof(QVector3D) - 1);
                }
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t t = triangles[k];
                const Vertex& va = *corners[k][0];
                const Vertex& vb = *corners[k][1];
                const Vertex& vc = *corners[k][2];
                const QVector3D &a = va.position, &b = vb.position, &c = vc.position;

                // Every candidate below is a float point of the triangle, off its exact place by a few
                // ulps of the largest coordinate, and its distance is rounded in double; the slack covers
                // both many times over, so a skipped triangle never held a candidate the comparisons
                // below would have taken, and the result is the one of a full walk.
                double gap2 = 0.0, magnitude = 0.0;
                for (int axis = 0; axis < 3; ++axis) {
                    const float lo = std::min({a[axis], b[axis], c[axis]});
                    const float hi = std::max({a[axis], b[axis], c[axis]});
                    const double p = axis == 0 ? px : axis == 1 ? py : pz;
                    const double gap = std::max({double(lo) - p, 0.0, p - double(hi)});
                    gap2 += gap * gap;
                    magnitude = std::max({magnitude, std::abs(double(lo)), std::abs(double(hi))});
                }
                const double reach = bestDistance * (1.0 + 1e-9) + 1e-5 * magnitude + 1e-35;
                if (gap2 > reach * reach)
                    continue;

                const QVector3D e1 = b - a, e2 = c - a;
                if (!hasFaceNormal(QVector3D::crossProduct(e1, e2)))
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
                    bestDistance = std::sqrt(d2);
                    found = true;
                    bestTriangle = t;
                    bestPosition = q;
                    winner[0] = &va;
                    winner[1] = &vb;
                    winner[2] = &vc;
                    weights[0] = wa;
                    weights[1] = wb;
                    weights[2] = wc;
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
    }
    if (!found)
        return QVector3D();
    if (triangle)
        *triangle = std::int32_t(bestTriangle);
    if (position)
        *position = bestPosition;
    QVector3D normal =
        unitOrZero(weights[0] * winner[0]->normal + weights[1] * winner[1]->normal + weights[2] * winner[2]->normal);
    if (normal.lengthSquared() < 0.5f)
        normal = unitOrZero(QVector3D::crossProduct(winner[1]->position - winner[0]->position,
                                                    winner[2]->position - winner[0]->position));
    return normal;
}

} // namespace Retopo
