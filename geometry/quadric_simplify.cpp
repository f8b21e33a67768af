#include "geometry/quadric_simplify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Retopo {

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The sum of weighted squared distances to a set of planes, kept as the symmetric matrix, the linear
// part, the constant and the total weight, so that errors read as a weighted mean squared distance.
struct Quadric {
    double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0;
    double b0 = 0, b1 = 0, b2 = 0, c = 0, w = 0;

    void addPlane(const Vec& n, double d, double weight)
    {
        a00 += weight * n.x * n.x;
        a01 += weight * n.x * n.y;
        a02 += weight * n.x * n.z;
        a11 += weight * n.y * n.y;
        a12 += weight * n.y * n.z;
        a22 += weight * n.z * n.z;
        b0 += weight * d * n.x;
        b1 += weight * d * n.y;
        b2 += weight * d * n.z;
        c += weight * d * d;
        w += weight;
    }
    void add(const Quadric& q)
    {
        a00 += q.a00, a01 += q.a01, a02 += q.a02, a11 += q.a11, a12 += q.a12, a22 += q.a22;
        b0 += q.b0, b1 += q.b1, b2 += q.b2, c += q.c, w += q.w;
    }
    double raw(const Vec& p) const
    {
        const double rx = a00 * p.x + a01 * p.y + a02 * p.z;
        const double ry = a01 * p.x + a11 * p.y + a12 * p.z;
        const double rz = a02 * p.x + a12 * p.y + a22 * p.z;
        return p.x * rx + p.y * ry + p.z * rz + 2.0 * (b0 * p.x + b1 * p.y + b2 * p.z) + c;
    }
};

double combinedError(const Quadric& a, const Quadric& b, const Vec& p)
{
    const double w = a.w + b.w;
    if (!(w > 0))
        return 0;
    return std::fabs(a.raw(p) + b.raw(p)) / w;
}

// A binary min-heap of vertices keyed by the cost of their best collapse, with each vertex's place
// known, so that a vertex is queued at most once and re-pricing moves it in place (a heap of stale
// entries grows to millions and spends its time in cache misses).
class VertexHeap {
public:
    explicit VertexHeap(std::size_t vertexCount) : place_(vertexCount, -1), cost_(vertexCount, 0) {}
    bool empty() const { return heap_.empty(); }
    std::uint32_t top() const { return heap_.front(); }
    double cost(std::uint32_t v) const { return cost_[v]; }
    void set(std::uint32_t v, double cost)
    {
        cost_[v] = cost;
        if (place_[v] < 0) {
            place_[v] = std::int64_t(heap_.size());
            heap_.push_back(v);
            up(std::size_t(place_[v]));
        } else {
            up(std::size_t(place_[v]));
            down(std::size_t(place_[v]));
        }
    }
    void remove(std::uint32_t v)
    {
        const std::int64_t at = place_[v];
        if (at < 0)
            return;
        const std::uint32_t last = heap_.back();
        heap_.pop_back();
        place_[v] = -1;
        if (std::size_t(at) < heap_.size()) {
            heap_[std::size_t(at)] = last;
            place_[last] = at;
            up(std::size_t(at));
            down(std::size_t(place_[last]));
        }
    }

private:
    bool less(std::uint32_t a, std::uint32_t b) const { return cost_[a] < cost_[b] || (cost_[a] == cost_[b] && a < b); }
    void swap(std::size_t i, std::size_t j)
    {
        std::swap(heap_[i], heap_[j]);
        place_[heap_[i]] = std::int64_t(i);
        place_[heap_[j]] = std::int64_t(j);
    }
    void up(std::size_t i)
    {
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!less(heap_[i], heap_[parent]))
                break;
            swap(i, parent);
            i = parent;
        }
    }
    void down(std::size_t i)
    {
        while (true) {
            const std::size_t left = 2 * i + 1, right = left + 1;
            std::size_t best = i;
            if (left < heap_.size() && less(heap_[left], heap_[best]))
                best = left;
            if (right < heap_.size() && less(heap_[right], heap_[best]))
                best = right;
            if (best == i)
                break;
            swap(i, best);
            i = best;
        }
    }
    std::vector<std::uint32_t> heap_;
    std::vector<std::int64_t> place_;
    std::vector<double> cost_;
};

class Simplifier {
public:
    Simplifier(const std::vector<std::uint32_t>& indices, const float* positions, std::size_t vertexCount,
               std::size_t stride, const QuadricSimplifyOptions& options)
        : options_(options)
    {
        const std::size_t triangleCount = indices.size() / 3;
        points_.resize(vertexCount);
        Vec low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        Vec high{-low.x, -low.y, -low.z};
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const float* p = positions + v * stride;
            points_[v] = {double(p[0]), double(p[1]), double(p[2])};
            low = {std::min(low.x, points_[v].x), std::min(low.y, points_[v].y), std::min(low.z, points_[v].z)};
            high = {std::max(high.x, points_[v].x), std::max(high.y, points_[v].y), std::max(high.z, points_[v].z)};
        }
        // Errors are measured in a frame where the largest side of the bounding box is 1.
        const double extent = vertexCount ? std::max({high.x - low.x, high.y - low.y, high.z - low.z}) : 0.0;
        const double scale = extent > 0 ? 1.0 / extent : 1.0;
        for (Vec& p : points_)
            p = {(p.x - low.x) * scale, (p.y - low.y) * scale, (p.z - low.z) * scale};

        triangles_.resize(triangleCount);
        alive_.assign(triangleCount, 1);
        vertexTriangles_.resize(vertexCount);
        for (std::size_t t = 0; t < triangleCount; ++t) {
            std::array<std::uint32_t, 3> tri{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
            triangles_[t] = tri;
            if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
                // A degenerate triangle stays as it is; its vertices do not move.
                alive_[t] = 2;
                continue;
            }
            for (std::uint32_t v : tri)
                vertexTriangles_[v].push_back(std::uint32_t(t));
        }
        liveTriangles_ = 0;
        for (auto a : alive_)
            liveTriangles_ += a == 1;

        locked_.assign(vertexCount, 0);
        border_.assign(vertexCount, 0);
        vertexAlive_.assign(vertexCount, 1);
        if (options.locks)
            for (std::size_t v = 0; v < vertexCount; ++v)
                locked_[v] = options.locks[v] != 0;
        for (std::size_t t = 0; t < triangleCount; ++t)
            if (alive_[t] == 2)
                for (std::uint32_t v : triangles_[t])
                    locked_[v] = 1;

        // Edge use counts find borders and edges shared by more than two triangles.
        std::unordered_map<std::uint64_t, std::uint32_t> edgeUses;
        edgeUses.reserve(triangleCount * 2);
        for (std::size_t t = 0; t < triangleCount; ++t) {
            if (alive_[t] != 1)
                continue;
            for (int k = 0; k < 3; ++k)
                ++edgeUses[key(triangles_[t][k], triangles_[t][(k + 1) % 3])];
        }
        quadrics_.resize(vertexCount);
        for (std::size_t t = 0; t < triangleCount; ++t) {
            if (alive_[t] != 1)
                continue;
            const auto& tri = triangles_[t];
            const Vec n = cross(points_[tri[1]] - points_[tri[0]], points_[tri[2]] - points_[tri[0]]);
            const double length = std::sqrt(dot(n, n));
            if (length > 0) {
                const Vec unit{n.x / length, n.y / length, n.z / length};
                const double d = -dot(unit, points_[tri[0]]);
                const double area = length * 0.5;
                for (std::uint32_t v : tri)
                    quadrics_[v].addPlane(unit, d, area);
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
                    const std::uint32_t uses = edgeUses[key(a, b)];
                    if (uses > 2) {
                        locked_[a] = locked_[b] = 1;
                    } else if (uses == 1) {
                        border_[a] = border_[b] = 1;
                        if (options.lockBorder) {
                            locked_[a] = locked_[b] = 1;
                        } else {
                            // A plane through the border edge, upright on the triangle, keeps the
                            // outline from drifting.
                            const Vec edge = points_[b] - points_[a];
                            Vec side = cross(edge, unit);
                            const double sideLength = std::sqrt(dot(side, side));
                            if (sideLength > 0) {
                                side = {side.x / sideLength, side.y / sideLength, side.z / sideLength};
                                const double weight = dot(edge, edge);
                                const double sd = -dot(side, points_[a]);
                                quadrics_[a].addPlane(side, sd, weight);
                                quadrics_[b].addPlane(side, sd, weight);
                            }
                        }
                    }
                }
            } else {
                for (std::uint32_t v : tri)
                    locked_[v] = 1;
            }
        }
        target_.assign(vertexCount, 0);
        checked_.assign(vertexCount, 0);
        heap_ = VertexHeap(vertexCount);
    }

    QuadricSimplifyResult run(std::size_t targetIndexCount)
    {
        QuadricSimplifyResult result;
        const std::size_t targetTriangles = targetIndexCount / 3;
        const std::size_t start = liveTriangles_;
        const double errorLimit = double(options_.targetError) * double(options_.targetError);
        double maxError = 0;
        if (liveTriangles_ > targetTriangles) {
            for (std::uint32_t v = 0; v < std::uint32_t(points_.size()); ++v)
                pushBest(v);
            std::size_t steps = 0;
            while (liveTriangles_ > targetTriangles && !heap_.empty()) {
                const std::uint32_t from = heap_.top();
                const double cost = heap_.cost(from);
                if (cost > errorLimit)
                    break;
                const std::uint32_t to = target_[from];
                if (!vertexAlive_[to] || !canCollapse(from, to)) {
                    if (checked_[from]) {
                        heap_.remove(from); // checked and still refused: it waits for a neighbour to change
                    } else {
                        pushBest(from, true);
                    }
                    continue;
                }
                collapse(from, to);
                maxError = std::max(maxError, cost);
                if (options_.progress && (++steps & 4095) == 0) {
                    const double span = double(start - targetTriangles);
                    if (!options_.progress(span > 0 ? double(start - liveTriangles_) / span : 1.0)) {
                        result.stopped = true;
                        return result;
                    }
                }
            }
        }
        result.indices.reserve(liveTriangles_ * 3);
        for (std::size_t t = 0; t < triangles_.size(); ++t)
            if (alive_[t] != 0)
                result.indices.insert(result.indices.end(), triangles_[t].begin(), triangles_[t].end());
        result.relativeError = float(std::sqrt(maxError));
        return result;
    }

private:
    static std::uint64_t key(std::uint32_t a, std::uint32_t b)
    {
        return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
    }

    // The live triangles of a vertex, dropping dead entries on the way.
    std::vector<std::uint32_t>& liveTrianglesOf(std::uint32_t v)
    {
        auto& list = vertexTriangles_[v];
        list.erase(std::remove_if(list.begin(), list.end(), [this](std::uint32_t t) { return alive_[t] != 1; }),
                   list.end());
        return list;
    }

    void neighboursOf(std::uint32_t v, std::vector<std::uint32_t>& out)
    {
        out.clear();
        for (std::uint32_t t : liveTrianglesOf(v))
            for (std::uint32_t w : triangles_[t])
                if (w != v)
                    out.push_back(w);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    static bool contains(const std::array<std::uint32_t, 3>& tri, std::uint32_t v)
    {
        return tri[0] == v || tri[1] == v || tri[2] == v;
    }

    // Whether folding u onto v keeps the surface a manifold with the same orientation everywhere.
    bool canCollapse(std::uint32_t u, std::uint32_t v)
    {
        if (locked_[u] || u == v)
            return false;
        std::vector<std::uint32_t> opposite;
        for (std::uint32_t t : liveTrianglesOf(u)) {
            const auto& tri = triangles_[t];
            if (!contains(tri, v))
                continue;
            for (std::uint32_t w : tri)
                if (w != u && w != v)
                    opposite.push_back(w);
        }
        if (opposite.empty() || opposite.size() > 2)
            return false;
        if (border_[u] && !options_.lockBorder && (!border_[v] || opposite.size() != 1))
            return false;
        std::sort(opposite.begin(), opposite.end());
        neighboursOf(u, scratchA_);
        neighboursOf(v, scratchB_);
        common_.clear();
        std::set_intersection(scratchA_.begin(), scratchA_.end(), scratchB_.begin(), scratchB_.end(),
                              std::back_inserter(common_));
        if (common_ != opposite)
            return false;
        const Vec& target = points_[v];
        for (std::uint32_t t : vertexTriangles_[u]) {
            const auto& tri = triangles_[t];
            if (contains(tri, v))
                continue;
            std::array<Vec, 3> corners{points_[tri[0]], points_[tri[1]], points_[tri[2]]};
            const Vec before = cross(corners[1] - corners[0], corners[2] - corners[0]);
            for (int k = 0; k < 3; ++k)
                if (tri[k] == u)
                    corners[k] = target;
            const Vec after = cross(corners[1] - corners[0], corners[2] - corners[0]);
            const double afterLength = dot(after, after);
            if (!(afterLength > 1e-30) || dot(before, after) <= 0.0)
                return false;
            // The moved triangle must not land on a triangle that v already has.
            std::uint32_t a = 0, b = 0;
            int found = 0;
            for (std::uint32_t w : tri)
                if (w != u)
                    (found++ == 0 ? a : b) = w;
            if (std::binary_search(opposite.begin(), opposite.end(), a)
                && std::binary_search(opposite.begin(), opposite.end(), b))
                for (std::uint32_t s : vertexTriangles_[v])
                    if (alive_[s] == 1 && contains(triangles_[s], a) && contains(triangles_[s], b))
                        return false;
        }
        return true;
    }

    // Queues the cheapest collapse of u. Checking a collapse costs far more than pricing it, so the
    // neighbours refreshed after a collapse are queued unchecked and checked when they come up; a
    // refused one is queued again with checking (`checked`), which skips refused targets.
    void pushBest(std::uint32_t u, bool checked = false)
    {
        if (!vertexAlive_[u] || locked_[u]) {
            heap_.remove(u);
            return;
        }
        std::vector<std::uint32_t> neighbours;
        neighboursOf(u, neighbours);
        std::vector<std::pair<double, std::uint32_t>> costs;
        costs.reserve(neighbours.size());
        for (std::uint32_t v : neighbours) {
            if (border_[u] && !options_.lockBorder && !border_[v])
                continue;
            costs.emplace_back(combinedError(quadrics_[u], quadrics_[v], points_[v]), v);
        }
        std::sort(costs.begin(), costs.end());
        checked_[u] = checked ? 1 : 0;
        if (!checked) {
            if (costs.empty()) {
                heap_.remove(u);
            } else {
                target_[u] = costs.front().second;
                heap_.set(u, costs.front().first);
            }
            return;
        }
        for (const auto& [cost, v] : costs)
            if (canCollapse(u, v)) {
                target_[u] = v;
                heap_.set(u, cost);
                return;
            }
        heap_.remove(u);
    }

    void collapse(std::uint32_t u, std::uint32_t v)
    {
        std::vector<std::uint32_t>& fromList = liveTrianglesOf(u);
        std::vector<std::uint32_t>& toList = vertexTriangles_[v];
        for (std::uint32_t t : fromList) {
            auto& tri = triangles_[t];
            if (contains(tri, v)) {
                alive_[t] = 0;
                --liveTriangles_;
                continue;
            }
            for (std::uint32_t& w : tri)
                if (w == u)
                    w = v;
            toList.push_back(t);
        }
        fromList.clear();
        fromList.shrink_to_fit();
        quadrics_[v].add(quadrics_[u]);
        vertexAlive_[u] = 0;
        heap_.remove(u);
        std::vector<std::uint32_t> neighbours;
        neighboursOf(v, neighbours);
        pushBest(v);
        for (std::uint32_t w : neighbours)
            pushBest(w);
    }

    QuadricSimplifyOptions options_;
    std::vector<Vec> points_;
    std::vector<std::array<std::uint32_t, 3>> triangles_;
    std::vector<std::uint8_t> alive_; // 0 removed, 1 live, 2 degenerate and kept as it is
    std::vector<std::vector<std::uint32_t>> vertexTriangles_;
    std::vector<std::uint8_t> locked_, border_, vertexAlive_;
    std::vector<Quadric> quadrics_;
    std::vector<std::uint32_t> target_;
    std::vector<std::uint8_t> checked_;
    VertexHeap heap_{0};
    std::vector<std::uint32_t> scratchA_, scratchB_, common_;
    std::size_t liveTriangles_ = 0;
};

} // namespace

QuadricSimplifyResult simplifyQuadric(const std::vector<std::uint32_t>& indices, const float* positions,
                                      std::size_t vertexCount, std::size_t strideFloats,
                                      std::size_t targetIndexCount, const QuadricSimplifyOptions& options)
{
    for (std::uint32_t index : indices)
        if (index >= vertexCount) {
            QuadricSimplifyResult unchanged;
            unchanged.indices = indices;
            return unchanged;
        }
    Simplifier simplifier(indices, positions, vertexCount, strideFloats, options);
    return simplifier.run(targetIndexCount);
}

} // namespace Retopo
