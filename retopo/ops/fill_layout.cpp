// The layouts of a boundary fill that adds no vertex: plane, triangulation, flips and quad pairing.

#include "retopo/ops/fill_layout.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace Retopo {

namespace {

using Point = std::array<double, 2>;
constexpr std::uint64_t stepBudget = 32000000;

double orient(const Point& a, const Point& b, const Point& c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double dot(const Point& a, const Point& b, const Point& c, const Point& d)
{
    return (a[0] - b[0]) * (c[0] - d[0]) + (a[1] - b[1]) * (c[1] - d[1]);
}

double length2(const Point& a, const Point& b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
}

double triangleQuality(const Point& a, const Point& b, const Point& c)
{
    return orient(a, b, c) / std::max(length2(a, b) + length2(b, c) + length2(c, a), 1e-20);
}

} // namespace

FillPlane fillPlaneProjection(const Topology& topology, const std::vector<std::uint32_t>& vertices)
{
    FillPlane plane;
    if (vertices.empty())
        return plane;
    double g[3] = {0, 0, 0};
    for (std::uint32_t v : vertices)
        for (int k = 0; k < 3; ++k)
            g[k] += double(topology.positions[v][k]);
    for (double& c : g)
        c /= double(vertices.size());
    double m[3][3] = {}, V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (std::uint32_t v : vertices) {
        double d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = double(topology.positions[v][k]) - g[k];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] += d[r] * d[c];
    }
    for (int rotation = 0; rotation < 24; ++rotation) {
        int p = 0, q = 1;
        for (auto [a, b] : {std::pair{0, 2}, std::pair{1, 2}})
            if (std::abs(m[a][b]) > std::abs(m[p][q])) {
                p = a;
                q = b;
            }
        if (std::abs(m[p][q]) <= 1e-15 * (std::abs(m[0][0]) + std::abs(m[1][1]) + std::abs(m[2][2])))
            break;
        const double phi = std::atan2(2 * m[p][q], m[q][q] - m[p][p]);
        const double c = std::cos(phi / 2), s = std::sin(phi / 2);
        for (int r = 0; r < 3; ++r) {
            const double mp = m[r][p], mq = m[r][q];
            m[r][p] = c * mp - s * mq;
            m[r][q] = s * mp + c * mq;
        }
        for (int col = 0; col < 3; ++col) {
            const double mp = m[p][col], mq = m[q][col];
            m[p][col] = c * mp - s * mq;
            m[q][col] = s * mp + c * mq;
        }
        for (int r = 0; r < 3; ++r) {
            const double vp = V[r][p], vq = V[r][q];
            V[r][p] = c * vp - s * vq;
            V[r][q] = s * vp + c * vq;
        }
    }
    const int k = m[1][1] < m[0][0] ? 1 : 0;
    const int n = m[k][k] > m[2][2] ? 2 : k;
    const int u = (n + 1) % 3, w = (n + 2) % 3;
    double r = 0;
    for (std::uint32_t v : vertices) {
        double d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = double(topology.positions[v][c]) - g[c];
        const Point point{V[0][u] * d[0] + V[1][u] * d[1] + V[2][u] * d[2], V[0][w] * d[0] + V[1][w] * d[1] + V[2][w] * d[2]};
        plane[v] = point;
        r = std::max(r, std::hypot(point[0], point[1]));
    }
    if (r > 0)
        for (auto& [vertex, point] : plane) {
            point[0] /= r;
            point[1] /= r;
        }
    return plane;
}

bool fillSegmentsIntersect(const Point& a, const Point& b, const Point& c, const Point& d)
{
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    return (std::abs(o1) <= 1e-10 && dot(c, b, c, a) <= 1e-10) || (std::abs(o2) <= 1e-10 && dot(d, b, d, a) <= 1e-10)
        || (std::abs(o3) <= 1e-10 && dot(a, d, a, c) <= 1e-10) || (std::abs(o4) <= 1e-10 && dot(b, d, b, c) <= 1e-10);
}

bool fillPointInsidePolygon(const FillPlane& plane, const Point& point, const std::vector<std::uint32_t>& polygon)
{
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point& qi = plane.at(polygon[i]);
        const Point& qj = plane.at(polygon[i == 0 ? n - 1 : i - 1]);
        if ((point[1] < qi[1]) != (point[1] < qj[1])
            && point[0] < (point[1] - qi[1]) * (qj[0] - qi[0]) / (qj[1] - qi[1]) + qi[0])
            inside = !inside;
    }
    return inside;
}

bool fillVertexInsidePolygon(const FillPlane& plane, std::uint32_t vertex, const std::vector<std::uint32_t>& polygon)
{
    return fillPointInsidePolygon(plane, plane.at(vertex), polygon);
}

void orientFillLoop(const FillPlane& plane, std::vector<std::uint32_t>& loop)
{
    double sum = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Point& a = plane.at(loop[i]);
        const Point& b = plane.at(loop[(i + 1) % loop.size()]);
        sum += a[0] * b[1] - a[1] * b[0];
    }
    if (sum < 0)
        std::reverse(loop.begin(), loop.end());
}

bool fillAngleLess(const FillPlane& plane, std::uint32_t a, std::uint32_t b)
{
    const double angleA = std::atan2(plane.at(a)[1], plane.at(a)[0]);
    const double angleB = std::atan2(plane.at(b)[1], plane.at(b)[0]);
    return angleA != angleB ? angleA < angleB : a < b;
}

bool triangulateFillPolygon(const std::vector<std::uint32_t>& boundary, const FillPlane& plane,
                            std::vector<FillTriangle>& triangles)
{
    const std::size_t n = boundary.size();
    if (n < 3)
        return false;
    std::vector<Point> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = plane.at(boundary[i]);
    std::vector<std::size_t> prev(n), next(n);
    std::vector<bool> alive(n, true), ear(n, false);
    std::vector<long> blocker(n, -1);
    std::vector<double> quality(n, 0);
    std::uint64_t steps = 0;
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = j + 1; k < n; ++k) {
            if (k == next[j] || next[k] == j)
                continue;
            if (++steps > stepBudget)
                return false;
            if (fillSegmentsIntersect(p[j], p[next[j]], p[k], p[next[k]]))
                return false;
        }
    bool exhausted = false;
    const auto evaluate = [&](std::size_t a) {
        ear[a] = false;
        blocker[a] = -1;
        const std::size_t pa = prev[a], qa = next[a];
        const double o = orient(p[pa], p[a], p[qa]);
        if (o <= 1e-10)
            return;
        for (std::size_t i = 0; i < n; ++i) {
            if (!alive[i] || i == pa || i == a || i == qa)
                continue;
            if (++steps > stepBudget) {
                exhausted = true;
                return;
            }
            if (orient(p[pa], p[a], p[i]) >= -1e-10 && orient(p[a], p[qa], p[i]) >= -1e-10
                && orient(p[qa], p[pa], p[i]) >= -1e-10) {
                blocker[a] = long(i);
                return;
            }
        }
        ear[a] = true;
        quality[a] = o / std::max(length2(p[a], p[qa]) + length2(p[pa], p[a]) + length2(p[qa], p[pa]), 1e-20);
    };
    for (std::size_t i = 0; i < n; ++i)
        evaluate(i);
    std::size_t remaining = n;
    while (remaining > 3) {
        if (steps > stepBudget || exhausted)
            return false;
        long best = -1;
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i] && ear[i] && (best < 0 || quality[i] > quality[std::size_t(best)]))
                best = long(i);
        if (best < 0)
            return false;
        const std::size_t a = std::size_t(best);
        triangles.push_back({boundary[prev[a]], boundary[a], boundary[next[a]]});
        alive[a] = false;
        --remaining;
        next[prev[a]] = next[a];
        prev[next[a]] = prev[a];
        evaluate(prev[a]);
        evaluate(next[a]);
        for (std::size_t i = 0; i < n; ++i)
            if (alive[i] && i != prev[a] && i != next[a] && blocker[i] == long(a))
                evaluate(i);
    }
    std::size_t i = 0;
    while (!alive[i])
        ++i;
    const std::size_t j = next[i], k = next[j];
    if (!(orient(p[i], p[j], p[k]) > 1e-10))
        return false;
    triangles.push_back({boundary[i], boundary[j], boundary[k]});
    return true;
}

std::vector<std::uint32_t> mergeTrianglePair(const FillTriangle& t0, const FillTriangle& t1, std::uint64_t edge)
{
    std::map<std::uint32_t, std::uint32_t> successor;
    int shared = 0;
    for (const FillTriangle* t : {&t0, &t1})
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t x = (*t)[std::size_t(i)], y = (*t)[std::size_t((i + 1) % 3)];
            if (edgeKey(x, y) == edge)
                ++shared;
            else
                successor[x] = y;
        }
    if (shared != 2 || successor.size() != 4)
        return {};
    std::vector<std::uint32_t> quad{successor.begin()->first};
    for (int i = 0; i < 3; ++i) {
        const auto found = successor.find(quad.back());
        if (found == successor.end())
            return {};
        quad.push_back(found->second);
    }
    if (std::set<std::uint32_t>(quad.begin(), quad.end()).size() != 4)
        return {};
    return quad;
}

namespace {

std::map<std::uint64_t, std::vector<std::size_t>> edgeTriangles(const std::vector<FillTriangle>& triangles)
{
    std::map<std::uint64_t, std::vector<std::size_t>> map;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int i = 0; i < 3; ++i)
            map[edgeKey(triangles[t][std::size_t(i)], triangles[t][std::size_t((i + 1) % 3)])].push_back(t);
    return map;
}

bool strictlyConvex(const FillPlane& plane, const std::vector<std::uint32_t>& quad)
{
    for (std::size_t i = 0; i < 4; ++i)
        if (orient(plane.at(quad[i]), plane.at(quad[(i + 1) % 4]), plane.at(quad[(i + 2) % 4])) <= 1e-10)
            return false;
    return true;
}

} // namespace

void flipFillTriangles(std::vector<FillTriangle>& triangles, const FillPlane& plane)
{
    for (int pass = 0; pass < 16; ++pass) {
        const auto map = edgeTriangles(triangles);
        bool flipped = false;
        for (const auto& [key, list] : map) {
            if (list.size() != 2)
                continue;
            FillTriangle& t0 = triangles[list[0]];
            FillTriangle& t1 = triangles[list[1]];
            const std::vector<std::uint32_t> quad = mergeTrianglePair(t0, t1, key);
            if (quad.empty() || !strictlyConvex(plane, quad))
                continue;
            const auto [lo, hi] = edgeKeyEnds(key);
            const auto apex = [&](const FillTriangle& t) {
                for (std::uint32_t v : t)
                    if (v != lo && v != hi)
                        return v;
                return t[0];
            };
            const std::uint32_t V = apex(t0), W = apex(t1);
            FillTriangle a{V, W, lo}, b{W, V, hi};
            const auto quality = [&](const FillTriangle& t) {
                return triangleQuality(plane.at(t[0]), plane.at(t[1]), plane.at(t[2]));
            };
            if (quality(a) < 0)
                std::reverse(a.begin(), a.end());
            if (quality(b) < 0)
                std::reverse(b.begin(), b.end());
            if (std::min(quality(a), quality(b)) > std::min(quality(t0), quality(t1)) + 1e-10) {
                t0 = a;
                t1 = b;
                flipped = true;
            }
        }
        if (!flipped)
            break;
    }
}

std::vector<Polygon> pairFillTriangles(const std::vector<FillTriangle>& triangles, const FillPlane& plane,
                                       const Topology& topology, const std::function<bool(const Polygon&)>& accept)
{
    struct Candidate {
        std::size_t partner;
        Polygon quad;
        double quality;
    };
    struct Score {
        long count = 0;
        double quality = 0;
    };
    const std::size_t n = triangles.size();
    std::vector<std::vector<Candidate>> candidates(n);
    for (const auto& [key, list] : edgeTriangles(triangles)) {
        if (list.size() != 2)
            continue;
        const std::size_t t0 = std::min(list[0], list[1]), t1 = std::max(list[0], list[1]);
        const std::vector<std::uint32_t> merged = mergeTrianglePair(triangles[t0], triangles[t1], key);
        if (merged.empty())
            continue;
        const Polygon quad(merged.begin(), merged.end());
        const std::vector<std::uint32_t> corners = topology.faceTriangles(quad);
        bool upright = !corners.empty();
        for (std::size_t i = 0; i + 2 < corners.size() && upright; i += 3)
            upright = orient(plane.at(corners[i]), plane.at(corners[i + 1]), plane.at(corners[i + 2])) > 1e-10;
        if (!upright || !accept(quad))
            continue;
        double shortest = 1e300, longest = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double l = length2(plane.at(quad[i]), plane.at(quad[(i + 1) % 4]));
            shortest = std::min(shortest, l);
            longest = std::max(longest, l);
        }
        const double quality = shortest / std::max(longest, 1e-20);
        candidates[t0].push_back({t1, quad, quality});
        candidates[t1].push_back({t0, quad, quality});
    }
    std::vector<long> parent(n, -2), chosen(n, -1);
    std::vector<std::size_t> order, roots;
    for (std::size_t t = 0; t < n; ++t) {
        if (parent[t] != -2)
            continue;
        parent[t] = -1;
        roots.push_back(t);
        std::deque<std::size_t> queue{t};
        while (!queue.empty()) {
            const std::size_t x = queue.front();
            queue.pop_front();
            order.push_back(x);
            for (const Candidate& c : candidates[x])
                if (parent[c.partner] == -2) {
                    parent[c.partner] = long(x);
                    queue.push_back(c.partner);
                }
        }
    }
    std::vector<Score> best(n), free(n);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::size_t x = *it;
        Score sum;
        for (const Candidate& c : candidates[x])
            if (parent[c.partner] == long(x)) {
                sum.count += best[c.partner].count;
                sum.quality += best[c.partner].quality;
            }
        free[x] = sum;
        best[x] = sum;
        chosen[x] = -1;
        for (std::size_t k = 0; k < candidates[x].size(); ++k) {
            const Candidate& c = candidates[x][k];
            if (parent[c.partner] != long(x))
                continue;
            const Score alternative{sum.count - best[c.partner].count + free[c.partner].count + 1,
                                    sum.quality - best[c.partner].quality + free[c.partner].quality + c.quality};
            if (alternative.count > best[x].count
                || (alternative.count == best[x].count && alternative.quality > best[x].quality)) {
                best[x] = alternative;
                chosen[x] = long(k);
            }
        }
    }
    std::vector<Polygon> faces;
    std::deque<std::pair<std::size_t, bool>> queue;
    for (std::size_t r : roots)
        queue.push_back({r, false});
    while (!queue.empty()) {
        const auto [x, consumed] = queue.front();
        queue.pop_front();
        long partner = -1;
        if (!consumed) {
            if (chosen[x] >= 0) {
                const Candidate& c = candidates[x][std::size_t(chosen[x])];
                faces.push_back(c.quad);
                partner = long(c.partner);
            } else {
                faces.push_back(Polygon(triangles[x].begin(), triangles[x].end()));
            }
        }
        for (const Candidate& c : candidates[x])
            if (parent[c.partner] == long(x))
                queue.push_back({c.partner, long(c.partner) == partner});
    }
    return faces;
}

std::vector<std::uint32_t> annulusHalf(const std::vector<std::uint32_t>& outer, const std::vector<std::uint32_t>& inner,
                                       std::pair<int, int> first, std::pair<int, int> second)
{
    const int no = int(outer.size()), ni = int(inner.size());
    std::vector<std::uint32_t> half;
    for (int i = first.first;; i = (i + 1) % no) {
        half.push_back(outer[std::size_t(i)]);
        if (i == second.first)
            break;
    }
    for (int j = second.second;; j = (j + ni - 1) % ni) {
        half.push_back(inner[std::size_t(j)]);
        if (j == first.second)
            break;
    }
    return half;
}

QString splitFillAnnulus(const FillPlane& plane, std::vector<std::uint32_t>& outer, std::vector<std::uint32_t>& inner,
                         std::vector<std::uint32_t>& halfA, std::vector<std::uint32_t>& halfB)
{
    orientFillLoop(plane, outer);
    orientFillLoop(plane, inner);
    struct Bridge {
        int i, j;
        double length;
    };
    std::vector<Bridge> bridges;
    std::uint64_t steps = 0;
    const auto crossesLoops = [&](int i, int j, bool& exhausted) {
        const Point& a = plane.at(outer[std::size_t(i)]);
        const Point& b = plane.at(inner[std::size_t(j)]);
        for (const auto* loop : {&outer, &inner})
            for (std::size_t k = 0; k < loop->size(); ++k) {
                if (++steps > stepBudget) {
                    exhausted = true;
                    return true;
                }
                const std::uint32_t x = (*loop)[k], y = (*loop)[(k + 1) % loop->size()];
                if (x == outer[std::size_t(i)] || y == outer[std::size_t(i)] || x == inner[std::size_t(j)]
                    || y == inner[std::size_t(j)])
                    continue;
                if (fillSegmentsIntersect(a, b, plane.at(x), plane.at(y)))
                    return true;
            }
        return false;
    };
    for (int i = 0; i < int(outer.size()); ++i)
        for (int j = 0; j < int(inner.size()); ++j) {
            bool exhausted = false;
            const bool crosses = crossesLoops(i, j, exhausted);
            if (exhausted)
                return QStringLiteral("annular fill exceeds work budget; use smaller regions");
            if (crosses)
                continue;
            const Point& a = plane.at(outer[std::size_t(i)]);
            const Point& b = plane.at(inner[std::size_t(j)]);
            const Point middle{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
            if (fillPointInsidePolygon(plane, middle, outer) && !fillPointInsidePolygon(plane, middle, inner))
                bridges.push_back({i, j, length2(a, b)});
        }
    std::stable_sort(bridges.begin(), bridges.end(), [](const Bridge& a, const Bridge& b) { return a.length < b.length; });
    if (bridges.empty())
        return QStringLiteral("no valid bridge between ring boundaries");
    const Bridge first = bridges.front();
    for (const Bridge& second : bridges) {
        if (second.i == first.i || second.j == first.j)
            continue;
        if (fillSegmentsIntersect(plane.at(outer[std::size_t(first.i)]), plane.at(inner[std::size_t(first.j)]),
                                  plane.at(outer[std::size_t(second.i)]), plane.at(inner[std::size_t(second.j)])))
            continue;
        std::vector<std::uint32_t> a = annulusHalf(outer, inner, {first.i, first.j}, {second.i, second.j});
        std::vector<std::uint32_t> b = annulusHalf(outer, inner, {second.i, second.j}, {first.i, first.j});
        std::vector<FillTriangle> trial;
        if (triangulateFillPolygon(a, plane, trial) && triangulateFillPolygon(b, plane, trial)) {
            halfA = std::move(a);
            halfB = std::move(b);
            return {};
        }
        if (++steps > stepBudget)
            return QStringLiteral("annular fill exceeds work budget");
    }
    return QStringLiteral("ring cannot be split without crossing its boundary");
}

} // namespace Retopo
