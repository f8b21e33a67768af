// The reshaping loop tools: circle, flatten, relax, space and the guided stretch move the vertices of
// each loop in double precision; the faces and edges never change.

#include "retopo/ops/loop_extraction.h"

#include "geometry/geometry.h"
#include "geometry/topology_geometry.h"
#include "retopo/model/result_codes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {


LoopPoint add(const LoopPoint& a, const LoopPoint& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
LoopPoint sub(const LoopPoint& a, const LoopPoint& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
LoopPoint scale(const LoopPoint& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const LoopPoint& a, const LoopPoint& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const LoopPoint& a) { return std::sqrt(dot(a, a)); }
LoopPoint cross(const LoopPoint& a, const LoopPoint& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
LoopPoint toLoopPoint(const QVector3D& p) { return {p.x(), p.y(), p.z()}; }
QVector3D toVector(const LoopPoint& p) { return QVector3D(float(p[0]), float(p[1]), float(p[2])); }

// Catmull-Rom point at t between B and C with outer points A and D.
LoopPoint catmullRom(const LoopPoint& a, const LoopPoint& b, const LoopPoint& c, const LoopPoint& d, double t)
{
    LoopPoint out{};
    for (int k = 0; k < 3; ++k)
        out[k] = 0.5 * (2 * b[k] + (c[k] - a[k]) * t + (2 * a[k] - 5 * b[k] + 4 * c[k] - d[k]) * t * t
                        + (-a[k] + 3 * b[k] - 3 * c[k] + d[k]) * t * t * t);
    return out;
}

// The area-weighted normal of the faces that touch the loop; zero when such a face has a bad corner.
LoopPoint loopFaceNormal(const Topology& low, const VertexLoop& loop)
{
    const std::set<std::uint32_t> members(loop.vertices.begin(), loop.vertices.end());
    LoopPoint sum{0, 0, 0};
    for (const Polygon& face : low.faces) {
        if (face.size() < 3)
            continue;
        bool touches = false;
        for (std::uint32_t v : face)
            touches = touches || members.count(v) != 0;
        if (!touches)
            continue;
        std::vector<LoopPoint> corners;
        for (std::uint32_t v : face) {
            if (v >= low.positions.size())
                return {0, 0, 0};
            const LoopPoint p = toLoopPoint(low.positions[v]);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return {0, 0, 0};
            corners.push_back(p);
        }
        for (std::size_t i = 1; i + 1 < corners.size(); ++i)
            sum = add(sum, cross(sub(corners[i], corners[0]), sub(corners[i + 1], corners[0])));
    }
    return normalized(sum);
}

// The nearer hit of the rays along +n and -n from the point (+n wins a tie).
bool projectAlongNormal(const Geometry& surface, const LoopPoint& point, const LoopPoint& normal, LoopPoint& output)
{
    if (surface.triangleCount() == 0)
        return false;
    const QVector3D origin = toVector(point);
    const QVector3D direction = toVector(normal);
    float forwardReach = std::numeric_limits<float>::max();
    QVector3D forwardHit;
    const bool forward = surface.raycast(origin, direction, forwardReach, forwardHit, true);
    float backwardReach = std::numeric_limits<float>::max();
    QVector3D backwardHit;
    const bool backward = surface.raycast(origin, -direction, backwardReach, backwardHit, true);
    if (backward && (!forward || backwardReach < forwardReach)) {
        output = toLoopPoint(backwardHit);
        return true;
    }
    if (forward) {
        output = toLoopPoint(forwardHit);
        return true;
    }
    return false;
}

} // namespace

std::vector<double> cumulativeLengths(const std::vector<LoopPoint>& points, bool closed)
{
    std::vector<double> lengths;
    if (points.empty())
        return lengths;
    lengths.push_back(0);
    for (std::size_t i = 1; i < points.size(); ++i)
        lengths.push_back(lengths.back() + length(sub(points[i], points[i - 1])));
    if (closed)
        lengths.push_back(lengths.back() + length(sub(points.front(), points.back())));
    return lengths;
}

LoopPoint centroid(const std::vector<LoopPoint>& points)
{
    LoopPoint sum{0, 0, 0};
    for (const LoopPoint& p : points)
        sum = add(sum, p);
    return points.empty() ? sum : scale(sum, 1.0 / double(points.size()));
}

LoopPoint normalized(const LoopPoint& vector)
{
    const double l = length(vector);
    if (!(l > 0) || !std::isfinite(l))
        return {0, 0, 0};
    return scale(vector, 1.0 / l);
}

LoopPoint bestFitNormal(const std::vector<LoopPoint>& points, const LoopPoint& centre)
{
    double a[3][3] = {};
    for (const LoopPoint& p : points) {
        const LoopPoint d = sub(p, centre);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a[r][c] += d[r] * d[c];
    }
    const double trace = a[0][0] + a[1][1] + a[2][2];
    if (!(trace > 0))
        return {0, 0, 0};
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 24; ++sweep) {
        int p = 0, q = 1;
        double largest = -1;
        for (const auto& pair : pairs)
            if (std::abs(a[pair[0]][pair[1]]) > largest) {
                largest = std::abs(a[pair[0]][pair[1]]);
                p = pair[0];
                q = pair[1];
            }
        if (largest <= 1e-14 * trace)
            break;
        const double theta = std::atan2(2 * a[p][q], a[q][q] - a[p][p]) / 2;
        const double c = std::cos(theta), s = std::sin(theta);
        double j[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        j[p][p] = c;
        j[q][q] = c;
        j[p][q] = s;
        j[q][p] = -s;
        double aj[3][3] = {}, rotated[3][3] = {}, vj[3][3] = {};
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                for (int k = 0; k < 3; ++k) {
                    aj[r][col] += a[r][k] * j[k][col];
                    vj[r][col] += v[r][k] * j[k][col];
                }
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                for (int k = 0; k < 3; ++k)
                    rotated[r][col] += j[k][r] * aj[k][col];
        std::copy(&rotated[0][0], &rotated[0][0] + 9, &a[0][0]);
        std::copy(&vj[0][0], &vj[0][0] + 9, &v[0][0]);
    }
    int order[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i)
        for (int k = i; k > 0 && a[order[k]][order[k]] < a[order[k - 1]][order[k - 1]]; --k)
            std::swap(order[k], order[k - 1]);
    if (a[order[1]][order[1]] <= 1e-12 * trace)
        return {0, 0, 0};
    return normalized({v[0][order[0]], v[1][order[0]], v[2][order[0]]});
}

LoopPoint circleCentre(const std::vector<LoopPoint>& offsets, const LoopPoint& u, const LoopPoint& v, bool inside)
{
    if (inside) {
        double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        for (const LoopPoint& q : offsets) {
            const double x = dot(q, u), y = dot(q, v);
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
        return add(scale(u, (xmin + xmax) / 2), scale(v, (ymin + ymax) / 2));
    }
    double sxx = 0, syy = 0, sxy = 0, sxb = 0, syb = 0;
    for (const LoopPoint& q : offsets) {
        const double x = dot(q, u), y = dot(q, v), b = x * x + y * y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        sxb += x * b;
        syb += y * b;
    }
    const double d = sxx * syy - sxy * sxy;
    if (sxx * 1e-12 * syy >= d)
        return {0, 0, 0};
    const double xc = (sxb * syy - syb * sxy) / (2 * d);
    const double yc = (syb * sxx - sxb * sxy) / (2 * d);
    return add(scale(u, xc), scale(v, yc));
}

bool placeOnCircle(std::vector<LoopPoint>& points, const LoopPoint& centre, const LoopPoint& normal, bool closed,
                   const LoopToolsOptions& options, const Geometry* surface)
{
    const std::size_t n = points.size();
    if (n == 0)
        return false;
    std::vector<LoopPoint> offsets;
    offsets.reserve(n);
    for (const LoopPoint& p : points) {
        const LoopPoint d = sub(p, centre);
        offsets.push_back(sub(d, scale(normal, dot(d, normal))));
    }
    std::size_t longest = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (length(offsets[i]) > length(offsets[longest]))
            longest = i;
    const LoopPoint u = normalized(offsets[longest]);
    if (length(u) == 0)
        return false;
    const LoopPoint v = cross(normal, u);
    const bool inside = options.fit == QLatin1String("inside");
    const LoopPoint planeCentre = circleCentre(offsets, u, v, inside);
    double radius = 0;
    if (inside) {
        radius = std::numeric_limits<double>::infinity();
        for (const LoopPoint& q : offsets)
            radius = std::min(radius, length(sub(q, planeCentre)));
    } else {
        for (const LoopPoint& q : offsets)
            radius += length(sub(q, planeCentre));
        radius /= double(n);
    }
    if (options.radius > 0)
        radius = options.radius;
    if (!(radius > 0) || !std::isfinite(radius))
        return false;
    const LoopPoint e1 = normalized(offsets[0]);
    if (length(e1) == 0)
        return false;
    const LoopPoint e2 = cross(normal, e1);

    std::vector<double> unwrapped(n, 0.0);
    double previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (length(offsets[i]) == 0)
            return false;
        const double angle = i == 0 ? 0.0 : std::atan2(dot(offsets[i], e2), dot(offsets[i], e1));
        if (i > 0)
            unwrapped[i] = unwrapped[i - 1] + std::remainder(angle - previous, 2 * M_PI);
        previous = angle;
    }
    double sweep = unwrapped[n - 1];
    if (closed) {
        const double total = unwrapped[n - 1] + std::remainder(-previous, 2 * M_PI);
        if (options.regular) {
            if (std::abs(total) < M_PI)
                return false;
            sweep = total < 0 ? -2 * M_PI : 2 * M_PI;
        }
    }
    const double divisor = closed ? double(n) : double(n) - 1;
    const double turn = options.angleDegrees * M_PI / 180.0;
    const LoopPoint circleAt = add(centre, planeCentre);
    for (std::size_t i = 0; i < n; ++i) {
        double theta = options.regular ? (divisor > 0 ? double(i) * sweep / divisor : 0.0) : unwrapped[i];
        theta += turn;
        const LoopPoint target = add(circleAt, scale(add(scale(e1, std::cos(theta)), scale(e2, std::sin(theta))), radius));
        if (options.flatten) {
            points[i] = target;
            continue;
        }
        LoopPoint hit;
        if (surface && projectAlongNormal(*surface, target, normal, hit))
            points[i] = hit;
        else
            points[i] = add(target, scale(normal, dot(sub(points[i], circleAt), normal)));
    }
    return true;
}

std::vector<LoopPoint> catmullRomPath(const std::vector<LoopPoint>& points, bool closed)
{
    const std::size_t n = points.size();
    std::vector<LoopPoint> path;
    if (n == 0)
        return path;
    const std::size_t segments = closed ? n : n - 1;
    auto at = [&](std::ptrdiff_t i) {
        if (closed)
            return points[std::size_t(((i % std::ptrdiff_t(n)) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
        return points[std::size_t(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))];
    };
    for (std::size_t s = 0; s < segments; ++s) {
        const std::ptrdiff_t i = std::ptrdiff_t(s);
        for (int step = 0; step < 8; ++step)
            path.push_back(catmullRom(at(i - 1), at(i), at(i + 1), at(i + 2), double(step) * 0.125));
    }
    if (!closed)
        path.push_back(points[n - 1]);
    return path;
}

bool linePolylineHit(const LoopPoint& origin, const LoopPoint& direction, const std::vector<LoopPoint>& polyline,
                     bool closed, LoopPoint& output)
{
    const LoopPoint d = normalized(direction);
    if (length(d) == 0)
        return false;
    const std::size_t n = polyline.size();
    const std::size_t segments = closed ? n : (n == 0 ? 0 : n - 1);
    bool found = false;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < segments; ++i) {
        const LoopPoint& a = polyline[i];
        const LoopPoint& b = polyline[(i + 1) % n];
        const LoopPoint ab = sub(b, a);
        const double segmentSquared = dot(ab, ab);
        if (segmentSquared == 0)
            continue;
        // The segment's part across the line decides between a crossing and a parallel segment.
        const LoopPoint across = sub(ab, scale(d, dot(ab, d)));
        const double acrossSquared = dot(across, across);
        double s;
        if (acrossSquared <= 1e-12 * segmentSquared) {
            s = std::clamp(dot(sub(origin, a), ab) / segmentSquared, 0.0, 1.0);
        } else {
            // Closest approach of the segment's line to the line through the origin.
            const LoopPoint w = sub(a, origin);
            s = -dot(w, across) / acrossSquared;
        }
        if (s < 0 || s > 1)
            continue;
        const LoopPoint x = add(a, scale(ab, s));
        const LoopPoint fromOrigin = sub(x, origin);
        const double along = dot(fromOrigin, d);
        const double off = length(sub(fromOrigin, scale(d, along)));
        if (off > 1e-5 * std::max(length(sub(a, origin)), std::sqrt(segmentSquared)))
            continue;
        if (std::abs(along) < best) {
            best = std::abs(along);
            output = x;
            found = true;
        }
    }
    return found;
}

bool reshapeLoop(const Topology& low, const VertexLoop& loop, const LoopToolsOptions& options,
                 std::vector<LoopPoint>& positions, const Geometry* surface,
                 const std::map<std::uint32_t, std::vector<std::uint32_t>>& outside)
{
    const std::size_t n = positions.size();
    const bool closed = loop.closed;
    const QString& tool = options.tool;
    if (tool == QLatin1String("relax")) {
        for (int sweep = 0; sweep < options.iterations; ++sweep) {
            const std::vector<LoopPoint> old = positions;
            const std::size_t first = closed ? 0 : 1;
            const std::size_t end = closed ? n : (n >= 2 ? n - 1 : 0);
            auto at = [&](std::ptrdiff_t i) {
                return old[std::size_t(((i % std::ptrdiff_t(n)) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
            };
            for (std::size_t i = first; i < end; ++i) {
                const std::ptrdiff_t k = std::ptrdiff_t(i);
                const LoopPoint prev = at(k - 1), next = at(k + 1), cur = old[i];
                const double toPrev = length(sub(cur, prev)), toNext = length(sub(next, cur));
                const double t = options.regular || (toPrev == 0 && toNext == 0) ? 0.5 : toPrev / (toPrev + toNext);
                LoopPoint interpolated;
                if (options.cubic) {
                    LoopPoint prev2, next2;
                    if (closed) {
                        prev2 = at(k - 2);
                        next2 = at(k + 2);
                    } else {
                        prev2 = i < 2 ? old[0] : old[i - 2];
                        next2 = old[std::min(i + 2, n - 1)];
                    }
                    interpolated = catmullRom(prev2, prev, next, next2, t);
                } else {
                    interpolated = add(scale(prev, 1 - t), scale(next, t));
                }
                positions[i] = add(scale(interpolated, 0.5), scale(cur, 0.5));
            }
        }
        return true;
    }
    if (tool == QLatin1String("space")) {
        const std::vector<LoopPoint> path = options.cubic ? catmullRomPath(positions, closed) : positions;
        if (!resamplePolyline(positions, path, closed, false, false))
            return false;
        if (!closed && n > 0) {
            positions.front() = path.front();
            positions.back() = path.back();
        }
        return true;
    }
    if (tool == QLatin1String("gstretch")) {
        std::vector<LoopPoint> guide = options.guide;
        if (guide.empty()) {
            if (closed || n == 0)
                return false;
            guide = {positions.front(), positions.back()};
        }
        const std::vector<double> lengths = cumulativeLengths(guide, closed);
        if (lengths.empty() || !(lengths.back() > 0))
            return false;
        if (options.method == QLatin1String("project")) {
            const std::vector<LoopPoint> old = positions;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t vertex = loop.vertices[i];
                bool hit = false;
                const auto neighbours = outside.find(vertex);
                if (neighbours != outside.end())
                    for (std::uint32_t other : neighbours->second) {
                        if (other >= low.positions.size())
                            continue;
                        LoopPoint point;
                        if (linePolylineHit(old[i], sub(toLoopPoint(low.positions[other]), old[i]), guide, closed, point)) {
                            positions[i] = point;
                            hit = true;
                            break;
                        }
                    }
                if (!hit && surface && vertex < surface->vertices.size()) {
                    LoopPoint point;
                    if (linePolylineHit(old[i], toLoopPoint(surface->vertices[vertex].normal), guide, closed, point))
                        positions[i] = point;
                }
            }
            return true;
        }
        bool reversed = false;
        if (!closed && n > 0) {
            const double straight = length(sub(positions.front(), guide.front())) + length(sub(positions.back(), guide.back()));
            const double crossed = length(sub(positions.front(), guide.back())) + length(sub(positions.back(), guide.front()));
            reversed = crossed < straight;
        }
        return resamplePolyline(positions, guide, closed, reversed, options.method == QLatin1String("relative"));
    }

    // flatten and circle
    const bool circle = tool == QLatin1String("circle");
    if (!circle && n == 1)
        return true;
    const LoopPoint c = centroid(positions);
    LoopPoint normal{0, 0, 0};
    if (circle || options.plane == QLatin1String("bestFit"))
        normal = bestFitNormal(positions, c);
    else if (options.plane == QLatin1String("normal"))
        normal = loopFaceNormal(low, loop);
    else
        normal = normalized(options.normal);
    if (length(normal) == 0)
        return false;
    if (circle)
        return placeOnCircle(positions, c, normal, closed, options, surface);
    LoopPoint low3{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
    LoopPoint high3 = scale(low3, -1);
    for (const LoopPoint& p : positions)
        for (int k = 0; k < 3; ++k) {
            low3[k] = std::min(low3[k], p[k]);
            high3[k] = std::max(high3[k], p[k]);
        }
    for (LoopPoint& p : positions) {
        p = sub(p, scale(normal, dot(sub(p, c), normal)));
        if (options.restriction != QLatin1String("boundingBox"))
            continue;
        double k = 1;
        for (int axis = 0; axis < 3; ++axis) {
            if (p[axis] < low3[axis])
                k = std::min(k, (low3[axis] - c[axis]) / (p[axis] - c[axis]));
            else if (p[axis] > high3[axis])
                k = std::min(k, (high3[axis] - c[axis]) / (p[axis] - c[axis]));
        }
        k = std::clamp(k, 0.0, 1.0);
        p = add(scale(c, 1 - k), scale(p, k));
    }
    return true;
}

QString loopToolsDispatch(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                          Topology& output)
{
    LoopToolsOptions read;
    if (!readLoopToolsOptions(options, read))
        return invalidArgument;
    if (read.tool == QLatin1String("bridge") || read.tool == QLatin1String("loft")
        || read.tool == QLatin1String("curve"))
        return scopeUnsupported;
    const bool circle = read.tool == QLatin1String("circle");
    const bool flatten = read.tool == QLatin1String("flatten");
    const bool stretch = read.tool == QLatin1String("gstretch");
    if (!circle && !flatten && read.tool != QLatin1String("relax") && read.tool != QLatin1String("space") && !stretch)
        return invalidArgument;

    // The loops come first, so that a selection the tool cannot use is refused even without influence.
    std::vector<VertexLoop> loops;
    QString code;
    if (flatten) {
        code = selectionGroups(target, selection, loops);
    } else if (circle) {
        VertexSelection widened = selection;
        if (selection.size() == 1)
            for (const Polygon& face : target.faces)
                if (std::find(face.begin(), face.end(), *selection.begin()) != face.end())
                    widened.insert(face.begin(), face.end());
        code = selectionLoops(target, widened, loops);
    } else {
        code = loopsFromEdges(target, selection, target.edges, loops);
    }
    if (!code.isEmpty())
        return code;
    Topology result = target;
    if (read.influence == 0) {
        output = std::move(result);
        return {};
    }

    const bool project = stretch && read.method == QLatin1String("project");
    std::shared_ptr<Geometry> surface;
    if ((project || (circle && !read.flatten)) && !target.faces.empty())
        surface = geometryFromTopology(target, false);
    std::map<std::uint32_t, std::vector<std::uint32_t>> outside;
    if (project)
        for (const auto& edge : target.edges) {
            const bool first = selection.count(edge[0]) != 0, second = selection.count(edge[1]) != 0;
            if (first && !second)
                outside[edge[0]].push_back(edge[1]);
            else if (second && !first)
                outside[edge[1]].push_back(edge[0]);
        }

    for (const VertexLoop& loop : loops) {
        std::vector<LoopPoint> positions;
        positions.reserve(loop.vertices.size());
        for (std::uint32_t v : loop.vertices)
            positions.push_back(toLoopPoint(target.positions.at(v)));
        const std::vector<LoopPoint> old = positions;
        if (!reshapeLoop(target, loop, read, positions, surface.get(), outside))
            return scopeUnsupported;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            LoopPoint blended;
            for (int k = 0; k < 3; ++k) {
                blended[k] = read.locks[std::size_t(k)]
                    ? old[i][k]
                    : read.influence * positions[i][k] + (1 - read.influence) * old[i][k];
                if (!std::isfinite(blended[k]) || std::abs(blended[k]) > largestFloat)
                    return scopeUnsupported;
            }
            result.positions[loop.vertices[i]] = toVector(blended);
        }
    }
    output = std::move(result);
    return {};
}

} // namespace Retopo
