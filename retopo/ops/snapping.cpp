// Snap target evaluation: grid and increment rounding, the nearest surface feature by branch and bound
// over the surface lookup, and the middle of the material along the camera's line.

#include "retopo/ops/snapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace Retopo {

namespace {

constexpr double floatMax = 3.4028234663852886e38;

using D3 = std::array<double, 3>;

bool finiteValue(double v)
{
    return std::isfinite(v) && std::abs(v) <= floatMax;
}

bool finite3(const D3& v)
{
    return finiteValue(v[0]) && finiteValue(v[1]) && finiteValue(v[2]);
}

D3 toD(const QVector3D& v)
{
    return {double(v.x()), double(v.y()), double(v.z())};
}

QVector3D toF(const D3& v)
{
    return QVector3D(float(v[0]), float(v[1]), float(v[2]));
}

D3 sub(const D3& a, const D3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

D3 add(const D3& a, const D3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

D3 scale(const D3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

double dot(const D3& a, const D3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

D3 cross(const D3& a, const D3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const D3& a)
{
    return std::sqrt(dot(a, a));
}

bool trianglePoints(const Geometry& geometry, std::uint32_t triangle, D3 corners[3], D3 normals[3])
{
    const std::size_t base = std::size_t(triangle) * 3;
    if (base + 2 >= geometry.indices.size())
        return false;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = geometry.indices[base + std::size_t(k)];
        if (v >= geometry.vertices.size())
            return false;
        corners[k] = toD(geometry.vertices[v].position);
        if (normals)
            normals[k] = toD(geometry.vertices[v].normal);
    }
    return true;
}

double boxDistance2(const Node& node, const D3& p)
{
    double sum = 0;
    const double mins[3] = {node.min.x(), node.min.y(), node.min.z()};
    const double maxs[3] = {node.max.x(), node.max.y(), node.max.z()};
    for (int axis = 0; axis < 3; ++axis) {
        const double d = std::max({mins[axis] - p[std::size_t(axis)], p[std::size_t(axis)] - maxs[axis], 0.0});
        sum += d * d;
    }
    return sum;
}

} // namespace

SnapResult snapToFeature(const Geometry& geometry, int kind, const QVector3D& point, const QVector3D& reference,
                         const SurfaceFilter& filter)
{
    SnapResult result;
    const std::shared_ptr<const SurfaceLookup> lookup = geometry.lookup();
    if (lookup->nodes.empty())
        return result;
    const D3 p = toD(point), r = toD(reference);
    double best = std::numeric_limits<double>::infinity();
    std::uint32_t bestTriangle = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> stack{0};

    D3 corners[3], normals[3], faceNormal{};
    std::uint32_t triangle = 0;
    const auto consider = [&](const D3& c, const D3& weights) {
        const D3 d = sub(c, p);
        const double d2 = dot(d, d);
        if (d2 > best || (d2 == best && triangle >= bestTriangle))
            return;
        if (!finite3(c))
            return;
        const QVector3D position = toF(c);
        if (filter.acceptPoint && !filter.acceptPoint(position))
            return;
        D3 blend{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            blend = add(blend, scale(normals[k], weights[std::size_t(k)]));
        const double blendLength = length(blend);
        D3 normal = faceNormal;
        if (std::isfinite(blendLength) && blendLength > 0)
            normal = scale(blend, 1.0 / blendLength);
        best = d2;
        bestTriangle = triangle;
        result.hit = true;
        result.position = position;
        result.normal = toF(normal);
    };

    while (!stack.empty()) {
        const std::uint32_t index = stack.back();
        stack.pop_back();
        if (index >= lookup->nodes.size())
            continue;
        const Node& node = lookup->nodes[index];
        if (boxDistance2(node, p) > best)
            continue;
        if (node.count == 0) {
            if (node.left >= lookup->nodes.size() || node.right >= lookup->nodes.size())
                continue;
            const double dl = boxDistance2(lookup->nodes[node.left], p);
            const double dr = boxDistance2(lookup->nodes[node.right], p);
            // The nearer child is visited first; on a tie the first child.
            if (dl <= dr) {
                stack.push_back(node.right);
                stack.push_back(node.left);
            } else {
                stack.push_back(node.left);
                stack.push_back(node.right);
            }
            continue;
        }
        for (std::uint32_t slot = node.first; slot < node.first + node.count && slot < lookup->order.size(); ++slot) {
            triangle = lookup->order[slot];
            if (std::size_t(triangle) * 3 + 2 >= geometry.indices.size())
                continue;
            if (filter.acceptTriangle && !filter.acceptTriangle(triangle))
                continue;
            if (!trianglePoints(geometry, triangle, corners, normals))
                continue;
            const D3& A = corners[0];
            const D3& B = corners[1];
            const D3& C = corners[2];
            const D3 n = cross(sub(B, A), sub(C, A));
            const double nLength = length(n);
            if (!(nLength > 0))
                continue;
            faceNormal = scale(n, 1.0 / nLength);
            const D3 edgeStart[3] = {A, B, C};
            const D3 edgeEnd[3] = {B, C, A};
            const auto edgeWeights = [](int edge, double s) {
                D3 w{0, 0, 0};
                w[std::size_t(edge)] = 1 - s;
                w[std::size_t((edge + 1) % 3)] = s;
                return w;
            };
            switch (kind) {
            case SnapVertex:
                consider(A, {1, 0, 0});
                consider(B, {0, 1, 0});
                consider(C, {0, 0, 1});
                break;
            case SnapFaceCenter:
                consider(scale(add(add(A, B), C), 1.0 / 3.0), {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0});
                break;
            case SnapFace: {
                const D3 e1 = sub(B, A), e2 = sub(C, A), w = sub(p, A);
                const double d00 = dot(e1, e1), d01 = dot(e1, e2), d11 = dot(e2, e2);
                const double d20 = dot(w, e1), d21 = dot(w, e2);
                const double denominator = d00 * d11 - d01 * d01;
                if (denominator != 0) {
                    const double u = (d11 * d20 - d01 * d21) / denominator;
                    const double v = (d00 * d21 - d01 * d20) / denominator;
                    if (u >= 0 && v >= 0 && u + v <= 1)
                        consider(add(A, add(scale(e1, u), scale(e2, v))), {1 - u - v, u, v});
                }
                for (int edge = 0; edge < 3; ++edge) {
                    const D3 direction = sub(edgeEnd[edge], edgeStart[edge]);
                    const double l2 = dot(direction, direction);
                    if (!(l2 > 0))
                        continue;
                    const double s = std::clamp(dot(sub(p, edgeStart[edge]), direction) / l2, 0.0, 1.0);
                    consider(add(edgeStart[edge], scale(direction, s)), edgeWeights(edge, s));
                    consider(edgeStart[edge], edgeWeights(edge, 0));
                }
                break;
            }
            case SnapEdge:
            case SnapEdgeCenter:
            case SnapEdgePerpendicular:
                for (int edge = 0; edge < 3; ++edge) {
                    const D3 direction = sub(edgeEnd[edge], edgeStart[edge]);
                    const double l2 = dot(direction, direction);
                    if (kind == SnapEdgeCenter) {
                        consider(add(edgeStart[edge], scale(direction, 0.5)), edgeWeights(edge, 0.5));
                        continue;
                    }
                    if (!(l2 > 0))
                        continue;
                    if (kind == SnapEdge) {
                        const double s = std::clamp(dot(sub(p, edgeStart[edge]), direction) / l2, 0.0, 1.0);
                        consider(add(edgeStart[edge], scale(direction, s)), edgeWeights(edge, s));
                    } else {
                        const double s = dot(sub(r, edgeStart[edge]), direction) / l2;
                        if (s >= 0 && s <= 1)
                            consider(add(edgeStart[edge], scale(direction, s)), edgeWeights(edge, s));
                    }
                }
                break;
            default:
                return SnapResult();
            }
        }
    }
    return result;
}

SnapResult snapToVolume(const Geometry& geometry, const QVector3D& point, const QVector3D& forward,
                        const SurfaceFilter& filter)
{
    SnapResult miss;
    const std::shared_ptr<const SurfaceLookup> lookup = geometry.lookup();
    if (lookup->nodes.empty())
        return miss;
    D3 d = toD(forward);
    const double dLength = length(d);
    if (!(dLength > 0) || !std::isfinite(dLength))
        return miss;
    d = scale(d, 1.0 / dLength);
    const D3 p = toD(point);

    struct Crossing {
        double t;
        bool entering;
    };
    std::vector<Crossing> crossings;
    bool overflow = false;
    const auto lineMeetsBox = [&](const Node& node) {
        double low = -std::numeric_limits<double>::infinity(), high = std::numeric_limits<double>::infinity();
        const double mins[3] = {node.min.x(), node.min.y(), node.min.z()};
        const double maxs[3] = {node.max.x(), node.max.y(), node.max.z()};
        for (int axis = 0; axis < 3; ++axis) {
            const double o = p[std::size_t(axis)], dir = d[std::size_t(axis)];
            if (dir == 0) {
                if (o < mins[axis] || o > maxs[axis])
                    return false;
                continue;
            }
            double t1 = (mins[axis] - o) / dir, t2 = (maxs[axis] - o) / dir;
            if (t1 > t2)
                std::swap(t1, t2);
            low = std::max(low, t1);
            high = std::min(high, t2);
            if (low > high)
                return false;
        }
        return true;
    };
    std::vector<std::uint32_t> stack{0};
    D3 corners[3];
    while (!stack.empty() && !overflow) {
        const std::uint32_t index = stack.back();
        stack.pop_back();
        if (index >= lookup->nodes.size())
            continue;
        const Node& node = lookup->nodes[index];
        if (!lineMeetsBox(node))
            continue;
        if (node.count == 0) {
            stack.push_back(node.right);
            stack.push_back(node.left);
            continue;
        }
        for (std::uint32_t slot = node.first; slot < node.first + node.count && slot < lookup->order.size(); ++slot) {
            const std::uint32_t triangle = lookup->order[slot];
            if (std::size_t(triangle) * 3 + 2 >= geometry.indices.size())
                continue;
            if (filter.acceptTriangle && !filter.acceptTriangle(triangle))
                continue;
            if (!trianglePoints(geometry, triangle, corners, nullptr))
                continue;
            const D3 e1 = sub(corners[1], corners[0]), e2 = sub(corners[2], corners[0]);
            D3 n = cross(e1, e2);
            const double nLength = length(n);
            if (!(nLength > 0))
                continue;
            n = scale(n, 1.0 / nLength);
            const double facing = dot(n, d);
            if (std::abs(facing) < 1e-10)
                continue;
            const D3 pvec = cross(d, e2);
            const double det = dot(e1, pvec);
            if (det == 0)
                continue;
            const D3 s = sub(p, corners[0]);
            const double u = dot(s, pvec) / det;
            const D3 qvec = cross(s, e1);
            const double v = dot(d, qvec) / det;
            if (u < -1e-9 || v < -1e-9 || u + v > 1.000000001)
                continue;
            const double t = dot(e2, qvec) / det;
            const D3 at = add(p, scale(d, t));
            if (!std::isfinite(t) || !finite3(at))
                continue;
            if (filter.acceptPoint && !filter.acceptPoint(toF(at)))
                continue;
            if (crossings.size() >= 4096) {
                overflow = true;
                break;
            }
            crossings.push_back({t, facing < 0});
        }
    }
    if (overflow || crossings.empty())
        return miss;
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.t < b.t; });

    bool inside = false;
    double tIn = 0, bestDistance = std::numeric_limits<double>::infinity(), chosen = 0;
    bool found = false;
    for (std::size_t i = 0; i < crossings.size();) {
        const double t0 = crossings[i].t;
        const bool entering = crossings[i].entering;
        std::size_t j = i + 1;
        while (j < crossings.size() && crossings[j].t - t0 <= std::max(1e-12, std::abs(t0)) * 1e-9) {
            if (crossings[j].entering != entering)
                return miss;
            ++j;
        }
        if (entering == inside)
            return miss;
        if (entering) {
            tIn = t0;
            inside = true;
        } else {
            // The group's last crossing closes the span.
            const double tOut = crossings[j - 1].t;
            inside = false;
            const double distance = tIn > 0 ? tIn : (tOut < 0 ? -tOut : 0.0);
            if (distance < bestDistance) {
                const double middle = (tIn + tOut) / 2;
                const D3 at = add(p, scale(d, middle));
                if (!filter.acceptPoint || filter.acceptPoint(toF(at))) {
                    bestDistance = distance;
                    chosen = middle;
                    found = true;
                }
            }
        }
        i = j;
    }
    if (inside || !found)
        return miss;
    SnapResult result;
    result.hit = true;
    result.position = toF(add(p, scale(d, chosen)));
    return result;
}

SnapResult evaluateSnap(const QString& target, const QVector3D& point, const QVector3D& reference, double step,
                        const Geometry* geometry, const SurfaceFilter& filter, const QVector3D& forward)
{
    const D3 p = toD(point);
    if (!finite3(p))
        return {};
    if (target == QLatin1String("increment") || target == QLatin1String("grid")) {
        if (!finiteValue(step) || !(step > 0))
            return {};
        D3 origin{0, 0, 0};
        if (target == QLatin1String("increment")) {
            origin = toD(reference);
            if (!finite3(origin))
                return {};
        }
        D3 q;
        for (std::size_t axis = 0; axis < 3; ++axis)
            q[axis] = std::round((p[axis] - origin[axis]) / step) * step + origin[axis];
        if (!finite3(q))
            return {};
        if (filter.acceptPoint && !filter.acceptPoint(toF(q)))
            return {};
        SnapResult result;
        result.hit = true;
        result.position = toF(q);
        return result;
    }
    if (!geometry || geometry->lookup()->nodes.empty())
        return {};
    if (target == QLatin1String("volume")) {
        if (!finite3(toD(forward)))
            return {};
        return snapToVolume(*geometry, point, forward, filter);
    }
    int kind = -1;
    if (target == QLatin1String("face"))
        kind = SnapFace;
    else if (target == QLatin1String("vertex"))
        kind = SnapVertex;
    else if (target == QLatin1String("edge"))
        kind = SnapEdge;
    else if (target == QLatin1String("edgeCenter"))
        kind = SnapEdgeCenter;
    else if (target == QLatin1String("edgePerpendicular"))
        kind = SnapEdgePerpendicular;
    else if (target == QLatin1String("faceCenter"))
        kind = SnapFaceCenter;
    if (kind < 0)
        return {};
    if (kind == SnapEdgePerpendicular && !finite3(toD(reference)))
        return {};
    return snapToFeature(*geometry, kind, point, reference, filter);
}

} // namespace Retopo
