#include "geometry/contour_section.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Retopo {

namespace {

bool finite(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

double dot(const QVector3D& a, const QVector3D& b)
{
    return double(a.x()) * b.x() + double(a.y()) * b.y() + double(a.z()) * b.z();
}

double distance2(const QVector3D& a, const QVector3D& b)
{
    const double x = double(a.x()) - b.x(), y = double(a.y()) - b.y(), z = double(a.z()) - b.z();
    return x * x + y * y + z * z;
}

// Squared distance of a point from the segment a-b (parameter clamped to the segment).
double segmentDistance2(const QVector3D& p, const QVector3D& a, const QVector3D& b)
{
    const QVector3D ab = b - a;
    const double t = std::clamp(dot(p - a, ab) / std::max(dot(ab, ab), 1e-12), 0.0, 1.0);
    return distance2(p, a + float(t) * ab);
}

// The welding grid of section points: three 64-bit cell coordinates packed by hashing, so that a tiny
// tolerance on a huge model never wraps a coordinate.
struct CellKey {
    std::int64_t x, y, z;
    bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
    std::size_t operator()(const CellKey& k) const
    {
        std::uint64_t h = std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= std::uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= std::uint64_t(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return std::size_t(h);
    }
};

std::int64_t cellCoordinate(double value)
{
    // std::llround rounds halves away from zero; clamp far outside any real model first.
    const double limit = 4.0e18;
    return std::llround(std::clamp(value, -limit, limit));
}

struct Welder {
    double tol;
    std::vector<QVector3D> points;
    std::unordered_map<CellKey, std::vector<std::uint32_t>, CellHash> cells;

    CellKey keyOf(const QVector3D& p) const
    {
        return {cellCoordinate(double(p.x()) / tol), cellCoordinate(double(p.y()) / tol),
                cellCoordinate(double(p.z()) / tol)};
    }
    std::uint32_t weld(const QVector3D& p)
    {
        const CellKey key = keyOf(p);
        const double tol2 = tol * tol;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto found = cells.find({key.x + dx, key.y + dy, key.z + dz});
                    if (found == cells.end())
                        continue;
                    for (std::uint32_t index : found->second)
                        if (distance2(points[index], p) < tol2)
                            return index;
                }
        const auto index = std::uint32_t(points.size());
        points.push_back(p);
        cells[key].push_back(index);
        return index;
    }
};

// Walks a closed component from its smallest index: first to the smallest neighbour, then always to the
// neighbour not just left.
std::vector<std::uint32_t> walkLoop(std::uint32_t start, const std::vector<std::vector<std::uint32_t>>& adjacency)
{
    std::vector<std::uint32_t> loop{start};
    std::uint32_t previous = start, current = adjacency[start][0];
    while (current != start && loop.size() <= adjacency.size()) {
        loop.push_back(current);
        const auto& next = adjacency[current];
        const std::uint32_t step = next[0] != previous ? next[0] : next[1];
        previous = current;
        current = step;
    }
    return loop;
}

// The point at arc position s of a closed polyline with cumulative lengths L (L.size() == N + 1).
QVector3D pointAtArc(const std::vector<QVector3D>& polyline, const std::vector<double>& L, double s)
{
    const std::size_t n = polyline.size();
    std::size_t c = std::size_t(std::upper_bound(L.begin(), L.end(), s) - L.begin());
    c = std::clamp<std::size_t>(c, 1, n);
    const float u = float((s - L[c - 1]) / std::max(L[c] - L[c - 1], 1e-12));
    return (1.0f - u) * polyline[c - 1] + u * polyline[c % n];
}

std::vector<double> closedLengths(const std::vector<QVector3D>& polyline)
{
    const std::size_t n = polyline.size();
    std::vector<double> L(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        L[i + 1] = L[i] + std::sqrt(distance2(polyline[(i + 1) % n], polyline[i]));
    return L;
}

float axisValue(const QVector3D& p, int axis)
{
    return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z();
}

void setAxis(QVector3D& p, int axis, float value)
{
    if (axis == 0)
        p.setX(value);
    else if (axis == 1)
        p.setY(value);
    else
        p.setZ(value);
}

} // namespace

bool surfaceSection(const Geometry& geometry, const QVector3D& planePoint, const QVector3D& planeNormal,
                    const SurfaceFilter& filter, std::vector<QVector3D>& loop)
{
    loop.clear();
    if (!finite(planePoint) || !finite(planeNormal))
        return false;
    const QVector3D extent = geometry.bounds.max - geometry.bounds.min;
    const double diagonal = geometry.vertices.empty() ? 0.0 : std::sqrt(dot(extent, extent));
    const double tol = std::max(1e-7, 1e-6 * (std::isfinite(diagonal) ? diagonal : 0.0));
    // Cutting a hair off the given point keeps a plane through a vertex from touching it exactly.
    const QVector3D point = planePoint + planeNormal * float(0.17 * tol);

    Welder welder{tol, {}, {}};
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    const std::size_t triangleCount = geometry.indices.size() / 3;
    auto triangleStep = [&](std::uint32_t triangle) {
        if (triangle >= triangleCount)
            return;
        const std::uint32_t* corner = &geometry.indices[std::size_t(triangle) * 3];
        QVector3D v[3];
        double d[3];
        for (int i = 0; i < 3; ++i) {
            if (corner[i] >= geometry.vertices.size())
                return;
            v[i] = geometry.vertices[corner[i]].position;
            d[i] = dot(v[i] - point, planeNormal);
        }
        QVector3D crossing[3];
        int crossings = 0;
        static constexpr int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
        for (const auto& pair : pairs) {
            const int i = pair[0], j = pair[1];
            if ((d[i] < 0) != (d[j] < 0))
                crossing[crossings++] = v[i] + (v[j] - v[i]) * float(d[i] / (d[i] - d[j]));
        }
        if (crossings != 2 || !finite(crossing[0]) || !finite(crossing[1]))
            return;
        if (filter.acceptTriangle && !filter.acceptTriangle(triangle))
            return;
        if (filter.acceptPoint
            && (!filter.acceptPoint(crossing[0]) || !filter.acceptPoint(crossing[1])
                || !filter.acceptPoint(0.5f * (crossing[0] + crossing[1]))))
            return;
        const std::uint32_t a = welder.weld(crossing[0]), b = welder.weld(crossing[1]);
        if (a != b)
            edges.insert({std::min(a, b), std::max(a, b)});
    };

    const std::shared_ptr<const SurfaceLookup> lookup = geometry.lookup();
    if (lookup->nodes.empty()) {
        for (std::size_t t = 0; t < triangleCount; ++t)
            triangleStep(std::uint32_t(t));
    } else {
        const double ax = std::abs(double(planeNormal.x())), ay = std::abs(double(planeNormal.y())),
                     az = std::abs(double(planeNormal.z()));
        std::vector<std::uint32_t> stack{0};
        while (!stack.empty()) {
            const std::uint32_t index = stack.back();
            stack.pop_back();
            if (index >= lookup->nodes.size())
                continue;
            const Node& node = lookup->nodes[index];
            const QVector3D centre = 0.5f * (node.min + node.max), half = 0.5f * (node.max - node.min);
            const double reach = ax * half.x() + ay * half.y() + az * half.z() + tol;
            if (std::abs(dot(centre - point, planeNormal)) > reach)
                continue;
            if (node.count != 0) {
                for (std::uint32_t k = 0; k < node.count; ++k) {
                    const std::size_t slot = std::size_t(node.first) + k;
                    if (slot < lookup->order.size())
                        triangleStep(lookup->order[slot]);
                }
            } else {
                stack.push_back(node.left);
                stack.push_back(node.right);
            }
        }
    }

    const std::size_t count = welder.points.size();
    std::vector<std::vector<std::uint32_t>> adjacency(count);
    for (const auto& [a, b] : edges) {
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
    }
    // The set iterates pairs in order, but a vertex's list must be ascending on its own.
    for (auto& list : adjacency)
        std::sort(list.begin(), list.end());

    std::vector<char> seen(count, 0);
    double best = std::numeric_limits<double>::infinity();
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t seed = 0; seed < count; ++seed) {
        if (seen[seed] || adjacency[seed].empty())
            continue;
        std::vector<std::uint32_t> component, stack{seed};
        seen[seed] = 1;
        bool regular = true;
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            component.push_back(v);
            if (adjacency[v].size() != 2)
                regular = false;
            for (std::uint32_t n : adjacency[v])
                if (!seen[n]) {
                    seen[n] = 1;
                    stack.push_back(n);
                }
        }
        if (!regular || component.size() < 3)
            continue;
        const std::uint32_t start = *std::min_element(component.begin(), component.end());
        std::vector<std::uint32_t> walked = walkLoop(start, adjacency);
        double distance = std::numeric_limits<double>::infinity();
        for (std::uint32_t v : walked)
            distance = std::min(distance, distance2(welder.points[v], point));
        if (distance < best) {
            best = distance;
            chosen = std::move(walked);
        }
    }
    if (chosen.size() < 3)
        return false;
    loop.reserve(chosen.size());
    for (std::uint32_t v : chosen)
        loop.push_back(welder.points[v]);
    return true;
}

std::vector<QVector3D> resampleClosedPolyline(const std::vector<QVector3D>& polyline, int count, double phase)
{
    if (count <= 0 || polyline.empty())
        return {};
    const std::vector<double> L = closedLengths(polyline);
    const double T = L.back();
    if (!(T >= 1e-8) || !std::isfinite(T) || !std::isfinite(phase))
        return {};
    std::vector<QVector3D> result;
    result.reserve(std::size_t(count));
    for (int j = 0; j < count; ++j) {
        double s = std::fmod((double(j) / count + phase) * T, T);
        if (s < 0)
            s += T;
        result.push_back(pointAtArc(polyline, L, s));
    }
    return result;
}

bool sampleSymmetricRing(const std::vector<QVector3D>& polyline, int count, const QMatrix4x4& localFrame, int axis,
                         int side, std::vector<QVector3D>& ring)
{
    ring.clear();
    if (count < 4 || count % 2 != 0 || polyline.size() < 3 || axis < 0 || axis > 2)
        return false;
    bool invertible = false;
    const QMatrix4x4 inverse = localFrame.inverted(&invertible);
    if (!invertible)
        return false;
    const std::size_t n = polyline.size();
    std::vector<QVector3D> local(n);
    for (std::size_t i = 0; i < n; ++i)
        local[i] = inverse.map(polyline[i]);
    const std::vector<double> L = closedLengths(local);
    const double T = L.back();
    if (!(T >= 1e-8))
        return false;
    const double tolS = T * 1e-7;
    struct Crossing {
        QVector3D point;
        double arc;
    };
    std::vector<Crossing> crossings;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = axisValue(local[i], axis), b = axisValue(local[(i + 1) % n], axis);
        if (std::abs(a) < tolS && std::abs(b) < tolS)
            return false;
        if ((a < 0) == (b < 0))
            continue;
        const double l = a / (a - b);
        QVector3D point = local[i] + float(l) * (local[(i + 1) % n] - local[i]);
        setAxis(point, axis, 0.0f);
        const double arc = L[i] + (L[i + 1] - L[i]) * l;
        bool duplicate = false;
        for (const Crossing& c : crossings) {
            const double delta = std::abs(c.arc - arc);
            if (std::min(delta, T - delta) < tolS)
                duplicate = true;
        }
        if (!duplicate)
            crossings.push_back({point, arc});
    }
    if (crossings.size() != 2)
        return false;
    const int half = count / 2;
    std::vector<QVector3D> sampled(static_cast<std::size_t>(count));
    for (int h = 0; h < 2; ++h) {
        const double d = crossings[std::size_t(h)].arc, e = crossings[std::size_t(1 - h)].arc;
        double H = e - d;
        if (H < 0)
            H += T;
        for (int j = 0; j < half; ++j) {
            QVector3D p;
            if (j == 0) {
                p = crossings[std::size_t(h)].point;
            } else {
                double s = std::fmod(j * H / half + d, T);
                if (s < 0)
                    s += T;
                p = pointAtArc(local, L, s);
            }
            sampled[std::size_t(h * half + j)] = p;
        }
    }
    for (int j = 1; j < half; ++j) {
        const int source = side * axisValue(sampled[std::size_t(j)], axis) >= 0 ? j : count - j;
        const int other = source == j ? count - j : j;
        QVector3D mirror = sampled[std::size_t(source)];
        setAxis(mirror, axis, -axisValue(mirror, axis));
        sampled[std::size_t(other)] = mirror;
    }
    ring.reserve(std::size_t(count));
    for (const QVector3D& p : sampled)
        ring.push_back(localFrame.map(p));
    return true;
}

double meanLoopDistance(const std::vector<int>& loop, const std::vector<QVector3D>& positions,
                        const std::vector<QVector3D>& polyline)
{
    if (loop.empty())
        return 0.0;
    double sum = 0.0;
    const std::size_t n = polyline.size();
    for (int v : loop) {
        if (v < 0 || std::size_t(v) >= positions.size() || n == 0) {
            sum += std::numeric_limits<double>::max();
            continue;
        }
        double best = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < n; ++i)
            best = std::min(best, segmentDistance2(positions[std::size_t(v)], polyline[i], polyline[(i + 1) % n]));
        sum += best;
    }
    return sum / double(loop.size());
}

void mirrorMovedRing(const Topology& unmoved, Topology& moved, const std::set<int>& vertices,
                     const QMatrix4x4& localFrame, int axis, int side)
{
    if (axis < 0 || axis > 2)
        return;
    bool invertible = false;
    const QMatrix4x4 inverse = localFrame.inverted(&invertible);
    if (!invertible)
        return;
    std::vector<int> listed;
    for (int v : vertices)
        if (v >= 0 && std::size_t(v) < unmoved.positions.size() && std::size_t(v) < moved.positions.size())
            listed.push_back(v);
    double scale = 1.0;
    for (int v : listed)
        scale = std::max(scale, double(inverse.map(unmoved.positions[std::size_t(v)]).length()));
    const double tolerance = scale * 1e-5;
    for (int v : listed) {
        const QVector3D before = inverse.map(unmoved.positions[std::size_t(v)]);
        const double d = axisValue(before, axis);
        QVector3D after = inverse.map(moved.positions[std::size_t(v)]);
        if (std::abs(d) <= tolerance) {
            setAxis(after, axis, 0.0f);
            moved.positions[std::size_t(v)] = localFrame.map(after);
            continue;
        }
        if (side * d < 0)
            continue;
        QVector3D image = before;
        setAxis(image, axis, -axisValue(image, axis));
        for (int w : listed) {
            if (w == v || distance2(inverse.map(unmoved.positions[std::size_t(w)]), image) > tolerance * tolerance)
                continue;
            QVector3D mirror = after;
            setAxis(mirror, axis, -axisValue(mirror, axis));
            moved.positions[std::size_t(w)] = localFrame.map(mirror);
            break;
        }
    }
}

std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> edgeFaceCounts(const Topology& topology)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            std::int32_t& count = counts[{std::min(a, b), std::max(a, b)}];
            if (count < std::numeric_limits<std::int32_t>::max())
                ++count;
        }
    return counts;
}

StrokePolyline::StrokePolyline(std::vector<QVector3D> input) : points(std::move(input))
{
    lengths.resize(points.size(), 0.0);
    for (std::size_t i = 1; i < points.size(); ++i)
        lengths[i] = lengths[i - 1] + std::sqrt(distance2(points[i], points[i - 1]));
}

QVector3D StrokePolyline::pointAt(double t) const
{
    if (points.empty())
        return {};
    if (points.size() == 1)
        return points.front();
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    const double d = t * lengths.back();
    std::size_t segment = std::size_t(std::upper_bound(lengths.begin(), lengths.end(), d) - lengths.begin());
    segment = segment == 0 ? 0 : segment - 1;
    segment = std::min(segment, points.size() - 2);
    const double f = (d - lengths[segment]) / std::max(lengths[segment + 1] - lengths[segment], 1e-15);
    const float u = float(f);
    return (1.0f - u) * points[segment] + u * points[segment + 1];
}

std::set<std::pair<std::uint32_t, std::uint32_t>> contourEdgeLoop(const Topology& topology, int edgeIndex)
{
    std::set<std::pair<std::uint32_t, std::uint32_t>> loop;
    if (edgeIndex < 0 || std::size_t(edgeIndex) >= topology.edges.size())
        return loop;
    const std::size_t count = topology.positions.size();
    std::vector<std::vector<std::uint32_t>> neighbours(count);
    for (const auto& edge : topology.edges)
        if (edge[0] < count && edge[1] < count && edge[0] != edge[1]) {
            neighbours[edge[0]].push_back(edge[1]);
            neighbours[edge[1]].push_back(edge[0]);
        }
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> facesOf;
    // Only quads steer the loop: a cap or another polygon on a ring does not stop it.
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        if (face.size() != 4)
            continue;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            facesOf[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    auto shareFace = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        const auto x = facesOf.find({std::min(a, b), std::max(a, b)});
        const auto y = facesOf.find({std::min(c, d), std::max(c, d)});
        if (x == facesOf.end() || y == facesOf.end())
            return false;
        for (std::size_t f : x->second)
            if (std::find(y->second.begin(), y->second.end(), f) != y->second.end())
                return true;
        return false;
    };
    const std::uint32_t a0 = topology.edges[std::size_t(edgeIndex)][0], b0 = topology.edges[std::size_t(edgeIndex)][1];
    if (a0 >= count || b0 >= count || a0 == b0)
        return loop;
    loop.insert({std::min(a0, b0), std::max(a0, b0)});
    for (int direction = 0; direction < 2; ++direction) {
        std::uint32_t from = direction == 0 ? a0 : b0, at = direction == 0 ? b0 : a0;
        while (true) {
            std::uint32_t next = 0;
            int options = 0;
            for (std::uint32_t n : neighbours[at])
                if (n != from && !shareFace(from, at, at, n)) {
                    next = n;
                    ++options;
                }
            if (options != 1)
                break;
            if (!loop.insert({std::min(at, next), std::max(at, next)}).second)
                break;
            from = at;
            at = next;
        }
    }
    return loop;
}

std::set<int> remapSelectionByPosition(const Topology& from, const Topology& to, const std::set<int>& vertices,
                                       double tolerance)
{
    std::set<int> result;
    for (int v : vertices) {
        if (v < 0 || std::size_t(v) >= from.positions.size())
            continue;
        const QVector3D p = from.positions[std::size_t(v)];
        if (std::size_t(v) < to.positions.size() && (to.positions[std::size_t(v)] - p).length() < 1e-6f) {
            result.insert(v);
            continue;
        }
        int best = -1;
        float bestDistance = std::numeric_limits<float>::max();
        const float limit = float(tolerance * tolerance);
        for (std::size_t i = 0; i < to.positions.size(); ++i) {
            const float d = (to.positions[i] - p).lengthSquared();
            if (d <= limit && d <= bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        if (best >= 0)
            result.insert(best);
    }
    return result;
}

std::vector<int> simplifyPolyline(const std::vector<QVector3D>& points, double tolerance)
{
    const int count = int(points.size());
    if (count == 0)
        return {};
    if (count == 1)
        return {0};
    std::set<int> kept{0, count - 1};
    std::vector<std::pair<int, int>> stack{{0, count - 1}};
    while (!stack.empty()) {
        const auto [b, e] = stack.back();
        stack.pop_back();
        const QVector3D A = points[std::size_t(b)], B = points[std::size_t(e)], AB = B - A;
        const float l2 = QVector3D::dotProduct(AB, AB);
        float best = float(tolerance);
        int chosen = -1;
        for (int i = b + 1; i < e; ++i) {
            const QVector3D P = points[std::size_t(i)];
            float distance;
            if (!(l2 > 1e-20f)) {
                distance = (P - A).length();
            } else {
                const float t = std::clamp(QVector3D::dotProduct(P - A, AB) / l2, 0.0f, 1.0f);
                distance = (P - (A + t * AB)).length();
            }
            if (distance > best) {
                best = distance;
                chosen = i;
            }
        }
        if (chosen >= 0) {
            kept.insert(chosen);
            stack.push_back({b, chosen});
            stack.push_back({chosen, e});
        }
    }
    return std::vector<int>(kept.begin(), kept.end());
}

} // namespace Retopo
