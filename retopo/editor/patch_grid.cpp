// Grid patches over a closed boundary loop of the Low: a regular grid of quads for the best span and
// offset, else quads chosen over the loop itself or a ring of rows that follows the boundary; the
// patch whose faces score best wins. Interior points are dropped onto the reference through the screen.

#include "retopo/editor/patch_grid.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include <QLabel>
#include <QLineF>

#include "app/shared/translation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace Retopo {

namespace {

constexpr double impossible = 1e100;

double cross2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

// Whether the segments ab and cd meet (touching counts; parallel segments never do), as a bounded
// intersection of the two lines.
bool boundedCross(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d)
{
    const QPointF ab = b - a, cd = d - c, ac = c - a;
    const double denominator = cross2(ab, cd);
    if (denominator == 0 || !std::isfinite(denominator))
        return false;
    const double t = cross2(ac, cd) / denominator, u = cross2(ac, ab) / denominator;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// Unit vector, or zero for a vector too short to have a direction.
QVector3D unit(const QVector3D& v)
{
    const float length = v.length();
    if (length < 1e-5f)
        return QVector3D();
    if (std::abs(length - 1.0f) <= 1e-5f)
        return v;
    return v / length;
}

// Shape cost of a small polygon of loop points (a triangle or a quad), 1e100 when a corner turns
// against the loop or collapses.
double shapeCost(const std::vector<QPointF>& p, const int* corners, int size, int sign, double limit)
{
    double cost = 0;
    for (int l = 0; l < size; ++l) {
        const QPointF& p0 = p[std::size_t(corners[l])];
        const QPointF& p1 = p[std::size_t(corners[(l + 1) % size])];
        const QPointF& p2 = p[std::size_t(corners[(l + 2) % size])];
        const QPointF a = p1 - p0, b = p2 - p1;
        const double h = std::sqrt(a.x() * a.x() + a.y() * a.y()), i = std::sqrt(b.x() * b.x() + b.y() * b.y());
        const double cross = cross2(a, b) * sign;
        if (cross <= 1e-6 || h * i < 1e-6)
            return impossible;
        cost += h / i + i / h + 4.0 * (1.0 - cross / (h * i));
        // The caller only wants a cost below the limit; the rest cannot make it smaller.
        if (cost >= limit)
            return cost;
    }
    return cost;
}

// The odd-even rule over a closed polygon of points.
bool insideEvenOdd(const std::vector<QPointF>& polygon, const QPointF& point)
{
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[j];
        if ((a.y() > point.y()) != (b.y() > point.y())
            && point.x() < (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
    }
    return inside;
}

} // namespace

std::vector<std::uint32_t> rotateLoop(const std::vector<std::uint32_t>& loop, int offset)
{
    const int n = int(loop.size());
    std::vector<std::uint32_t> rotated;
    if (n == 0)
        return rotated;
    const int start = ((offset % n) + n) % n;
    rotated.reserve(std::size_t(n) + 1);
    for (int i = 0; i < n; ++i)
        rotated.push_back(loop[std::size_t((start + i) % n)]);
    if (n % 2)
        rotated.insert(rotated.begin(), rotated.front());
    return rotated;
}

bool Editor::dropPatchPoint(QVector3D& point, bool keepWithoutReference) const
{
    const QPointF screen = worldToScreen(point);
    if (keepWithoutReference) {
        const Object* target = targetObject();
        if (!target || !referenceObject(*target))
            return true;
    }
    QVector3D surface;
    if (!surfacePointAt(screen, surface))
        return false;
    point = surface;
    return true;
}

namespace {

// Drops a new interior point and appends it when it lands inside the loop; -1 otherwise.
int dropInside(const Editor& editor, const PatchLoop& loop, QVector3D point, Topology& working)
{
    if (!editor.dropPatchPoint(point, loop.explicitMode))
        return -1;
    if (!loop.screen.containsPoint(editor.worldToScreen(point), Qt::OddEvenFill))
        return -1;
    working.positions.push_back(point);
    return int(working.positions.size() - 1);
}

} // namespace

bool buildRegularGrid(const Editor& editor, int span, int offset, const PatchLoop& loop, const Topology& base,
                      Topology& patch)
{
    const int n = int(loop.vertices.size());
    const int n2 = n + (n % 2), half = n2 / 2;
    if (span < 1 || span > half - 1)
        return false;
    Topology working = base;
    const std::vector<std::uint32_t> r = rotateLoop(loop.vertices, offset);
    const int s = span, rows = half - s;
    std::vector<std::vector<std::uint32_t>> g(std::size_t(rows + 1), std::vector<std::uint32_t>(std::size_t(s + 1)));
    for (int k = 0; k <= s; ++k) {
        g[0][std::size_t(k)] = r[std::size_t(k)];
        g[std::size_t(rows)][std::size_t(k)] = r[std::size_t(2 * s + rows - k)];
    }
    for (int j = 0; j <= rows; ++j) {
        g[std::size_t(j)][std::size_t(s)] = r[std::size_t(s + j)];
        g[std::size_t(j)][0] = r[std::size_t((n2 - j) % n2)];
    }
    const auto P = [&](int index) { return base.positions[r[std::size_t(index)]]; };
    const QVector3D p00 = P(0), p10 = P(s), p11 = P(half), p01 = P(2 * s + rows);
    for (int j = 1; j < rows; ++j)
        for (int k = 1; k < s; ++k) {
            const float u = float(k) / float(s), v = float(j) / float(rows);
            const QVector3D point = (1 - v) * P(k) + v * P(2 * s + rows - k) + (1 - u) * P((n2 - j) % n2)
                + u * P(s + j) - ((1 - u) * (1 - v) * p00 + u * (1 - v) * p10 + u * v * p11 + (1 - u) * v * p01);
            const int vertex = dropInside(editor, loop, point, working);
            if (vertex < 0)
                return false;
            g[std::size_t(j)][std::size_t(k)] = std::uint32_t(vertex);
        }
    int triangles = 0;
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < s; ++k) {
            const Polygon quad{g[std::size_t(j)][std::size_t(k)], g[std::size_t(j)][std::size_t(k + 1)],
                               g[std::size_t(j + 1)][std::size_t(k + 1)], g[std::size_t(j + 1)][std::size_t(k)]};
            Polygon face;
            for (std::uint32_t v : quad)
                if (face.empty() || face.back() != v)
                    face.push_back(v);
            while (face.size() > 1 && face.back() == face.front())
                face.pop_back();
            if (face.size() < 3)
                return false;
            const std::size_t m = face.size();
            for (std::size_t c = 0; c < m; ++c) {
                const QPointF a = editor.worldToScreen(working.positions[face[c]]);
                const QPointF b = editor.worldToScreen(working.positions[face[(c + 1) % m]]);
                const QPointF d = editor.worldToScreen(working.positions[face[(c + 2) % m]]);
                if (!(cross2(b - a, d - a) * loop.sign > 1e-6))
                    return false;
            }
            if (!isValidNewFace(editor, working, face))
                return false;
            if (m == 3)
                ++triangles;
        }
    if (triangles != n % 2)
        return false;
    patch = std::move(working);
    return true;
}

double patchQuality(const Topology& patched, const Topology& source, const std::vector<std::uint32_t>& loop)
{
    if (patched.faces.size() <= source.faces.size())
        return impossible;
    const auto& P = patched.positions;
    double sum = 0, largest = 0;
    std::size_t count = 0;
    for (std::size_t f = source.faces.size(); f < patched.faces.size(); ++f) {
        const Polygon& face = patched.faces[f];
        const std::size_t m = face.size();
        double corners = 0, shortest = std::numeric_limits<double>::max(), longest = 0;
        for (std::size_t j = 0; j < m; ++j) {
            const QVector3D a = P[face[(j + 1) % m]] - P[face[j]];
            const QVector3D b = P[face[(j + 2) % m]] - P[face[(j + 1) % m]];
            const double la = a.length(), lb = b.length();
            if (la * lb < 1e-16)
                return impossible;
            const double sine = QVector3D::crossProduct(a, b).length() / (la * lb);
            corners += 1.0 / std::max(sine, 0.01) - 1.0;
            shortest = std::min(shortest, la);
            longest = std::max(longest, la);
        }
        const double score = corners / double(m) + longest / std::max(shortest, 1e-12);
        sum += score;
        largest = std::max(largest, score);
        ++count;
    }
    const std::set<std::uint32_t> onLoop(loop.begin(), loop.end());
    double flow = 0;
    std::size_t counted = 0;
    for (std::uint32_t v : loop) {
        QVector3D d;
        for (const auto& e : source.edges) {
            const std::uint32_t w = e[0] == v ? e[1] : e[1] == v ? e[0] : v;
            if (w == v || onLoop.count(w) || v >= source.positions.size() || w >= source.positions.size())
                continue;
            d += unit(source.positions[v] - source.positions[w]);
        }
        if (d.isNull())
            continue;
        d = d.normalized();
        double best = -1;
        for (std::size_t f = source.faces.size(); f < patched.faces.size(); ++f) {
            const Polygon& face = patched.faces[f];
            const auto at = std::find(face.begin(), face.end(), v);
            if (at == face.end())
                continue;
            const std::size_t i = std::size_t(at - face.begin()), m = face.size();
            for (std::uint32_t x : {face[(i + 1) % m], face[(i + m - 1) % m]})
                if (!onLoop.count(x))
                    best = std::max(best, double(QVector3D::dotProduct(d, unit(P[x] - P[v]))));
        }
        flow += 1.0 - best;
        ++counted;
    }
    return sum / double(count) + 2.0 * largest + 2.0 * flow / double(std::max<std::size_t>(counted, 1));
}

bool addScreenConvexFace(const Editor& editor, const Polygon& face, int loopSign, Topology& working)
{
    const std::size_t m = face.size();
    if (m < 3)
        return false;
    for (std::size_t j = 0; j < m; ++j) {
        const QPointF p0 = editor.worldToScreen(working.positions[face[j]]);
        const QPointF p1 = editor.worldToScreen(working.positions[face[(j + 1) % m]]);
        const QPointF p2 = editor.worldToScreen(working.positions[face[(j + 2) % m]]);
        if (!(cross2(p1 - p0, p2 - p1) * loopSign > 1e-6))
            return false;
    }
    return isValidNewFace(editor, working, face);
}

std::vector<std::vector<int>> quadrangulationPlan(const std::vector<QPointF>& p, int sign)
{
    const int n = int(p.size());
    std::vector<std::vector<int>> faces;
    if (n < 3)
        return faces;
    const std::size_t size = std::size_t(n);
    std::vector<double> cost(size * size, impossible);
    std::vector<std::pair<int, int>> split(size * size, {-1, -1});
    const auto at = [size](int i, int j) { return std::size_t(i) * size + std::size_t(j); };
    for (int i = 0; i + 1 < n; ++i)
        cost[at(i, i + 1)] = 0;
    const bool odd = n % 2 == 1;
    for (int g = 2; g <= n - 1; ++g)
        for (int j = 0; j + g <= n - 1; ++j) {
            const int k = j + g;
            if (!(j == 0 && k == n - 1)) {
                bool usable = insideEvenOdd(p, (p[std::size_t(j)] + p[std::size_t(k)]) * 0.5);
                for (int m = 0; m < n && usable; ++m) {
                    const int m1 = (m + 1) % n;
                    if (m == j || m == k || m1 == j || m1 == k)
                        continue;
                    if (boundedCross(p[std::size_t(j)], p[std::size_t(k)], p[std::size_t(m)], p[std::size_t(m1)]))
                        usable = false;
                }
                if (!usable)
                    continue;
            }
            double& best = cost[at(j, k)];
            std::pair<int, int>& chosen = split[at(j, k)];
            if (g % 2 == 0 && odd)
                for (int u = j + 1; u < k; u += 2) {
                    const double parts = cost[at(j, u)] + cost[at(u, k)];
                    // Each corner of a shape costs at least 2.
                    if (!(parts + 6 < best))
                        continue;
                    const int corners[3] = {j, u, k};
                    const double total = parts + shapeCost(p, corners, 3, sign, best - parts);
                    if (total < best) {
                        best = total;
                        chosen = {u, -1};
                    }
                }
            const int wantedOdd = (g + 1) % 2;
            if (!odd && wantedOdd != 0)
                continue;
            // Without odd parts every part spans an odd number of steps, so u and w advance by two.
            const int stride = wantedOdd == 0 ? 2 : 1;
            for (int u = j + 1; u <= k - 2; u += stride) {
                const double left = cost[at(j, u)];
                if (!(left < impossible))
                    continue;
                for (int w = u + 1; w <= k - 1; w += stride) {
                    const int oddParts = ((u - j + 1) % 2) + ((w - u + 1) % 2) + ((k - w + 1) % 2);
                    if (oddParts != wantedOdd)
                        continue;
                    const double middle = cost[at(u, w)], right = cost[at(w, k)];
                    if (!(middle < impossible) || !(right < impossible))
                        continue;
                    const double parts = left + middle + right;
                    // Every corner of a shape costs at least 2, so a split whose parts already cost that
                    // much more than the best cannot win.
                    if (!(parts + 8 < best))
                        continue;
                    const int corners[4] = {j, u, w, k};
                    const double total = parts + shapeCost(p, corners, 4, sign, best - parts);
                    if (total < best) {
                        best = total;
                        chosen = {u, w};
                    }
                }
            }
        }
    if (!(cost[at(0, n - 1)] < impossible))
        return faces;
    bool complete = true;
    const std::function<void(int, int)> emitPart = [&](int i, int k) {
        while (complete && i + 1 != k) {
            const auto [u, w] = split[at(i, k)];
            if (u < 0) {
                complete = false;
                return;
            }
            if (w < 0) {
                faces.push_back({i, u, k});
                emitPart(i, u);
                i = u;
            } else {
                faces.push_back({i, u, w, k});
                emitPart(i, u);
                emitPart(u, w);
                i = w;
            }
        }
    };
    emitPart(0, n - 1);
    if (!complete)
        faces.clear();
    return faces;
}

bool quadrangulateLoop(const Editor& editor, const std::vector<std::uint32_t>& loop, int loopSign, Topology& working)
{
    std::vector<QPointF> points;
    points.reserve(loop.size());
    for (std::uint32_t v : loop)
        points.push_back(editor.worldToScreen(working.positions[v]));
    const std::vector<std::vector<int>> plan = quadrangulationPlan(points, loopSign);
    if (plan.empty())
        return false;
    for (const std::vector<int>& face : plan) {
        Polygon polygon;
        for (int index : face)
            polygon.push_back(loop[std::size_t(index)]);
        if (!isValidNewFace(editor, working, polygon))
            return false;
    }
    return true;
}

std::vector<std::vector<std::uint32_t>> collectBoundaryPaths(
    const std::map<std::uint32_t, std::vector<std::uint32_t>>& neighbours, std::uint32_t start, std::uint32_t end)
{
    std::vector<std::vector<std::uint32_t>> paths;
    std::vector<std::uint32_t> path{start};
    int steps = 0;
    const std::function<void()> search = [&] {
        if (++steps > 4096 || path.size() > 96 || paths.size() >= 8)
            return;
        if (path.back() == end) {
            paths.push_back(path);
            return;
        }
        const auto found = neighbours.find(path.back());
        if (found == neighbours.end())
            return;
        for (std::uint32_t next : found->second) {
            if (std::find(path.begin(), path.end(), next) != path.end())
                continue;
            path.push_back(next);
            search();
            path.pop_back();
        }
    };
    search();
    return paths;
}

std::vector<int> simplifyPolyline(const std::vector<QVector3D>& points, float tolerance)
{
    const int count = int(points.size());
    if (count == 0)
        return {};
    std::set<int> kept{0, count - 1};
    std::vector<std::pair<int, int>> stack{{0, count - 1}};
    while (!stack.empty()) {
        const auto [b, e] = stack.back();
        stack.pop_back();
        const QVector3D a = points[std::size_t(b)], d = points[std::size_t(e)] - a;
        const float length2 = QVector3D::dotProduct(d, d);
        float largest = tolerance;
        int chosen = -1;
        for (int i = b + 1; i < e; ++i) {
            const QVector3D q = points[std::size_t(i)];
            float distance;
            if (length2 > 1e-20f) {
                const float t = std::clamp(QVector3D::dotProduct(q - a, d) / length2, 0.0f, 1.0f);
                distance = (q - (a + t * d)).length();
            } else {
                distance = (q - a).length();
            }
            if (distance > largest) {
                largest = distance;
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
