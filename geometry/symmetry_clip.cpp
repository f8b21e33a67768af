#include "geometry/symmetry.h"
#include "geometry/symmetry_detail.h"

#include "geometry/carry_over.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Retopo {

using namespace SymmetryDetail;

namespace {

const char* const kNoAxis = "Choose at least one symmetry axis";
const char* const kEmptySide = "The chosen source side is empty; choose the other side";
const char* const kCollapsedSource = "Radius collapses a source face; reduce it";
const char* const kTooLarge = "Symmetric result exceeds the geometry index representation";
const char* const kCollapsedResult = "Symmetric result contains a collapsed face";

constexpr std::size_t kMaxVertices = 2147483647u;

// Cuts faces and edges of `work` along one plane, keeping the source side. Crossing vertices are
// appended to `work` once per crossed vertex pair and shared by every face and edge through it.
class PlaneClipper {
public:
    PlaneClipper(Topology& work, int axis, float side) : work_(work), axis_(axis), side_(side) {}

    bool onSource(std::uint32_t v) const { return side_ * work_.positions[v][axis_] >= 0.0f; }

    std::uint32_t crossing(std::uint32_t u, std::uint32_t w)
    {
        const float cu = work_.positions[u][axis_];
        const float cw = work_.positions[w][axis_];
        if (cu == 0.0f)
            return u;
        if (cw == 0.0f)
            return w;
        const std::uint64_t key = unorderedPairKey(u, w);
        const auto cached = cache_.find(key);
        if (cached != cache_.end())
            return cached->second;
        const float s = cu / (cu - cw);
        const QVector3D pu = work_.positions[u];
        const QVector3D pw = work_.positions[w];
        QVector3D p = pu + (pw - pu) * s;
        p[axis_] = 0.0f;
        const std::uint32_t index = std::uint32_t(work_.positions.size());
        work_.positions.push_back(p);
        cache_.emplace(key, index);
        return index;
    }

    void clip()
    {
        std::vector<Polygon> faces;
        faces.reserve(work_.faces.size());
        for (const Polygon& face : work_.faces) {
            Polygon clipped;
            const std::size_t n = face.size();
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t u = face[i];
                const std::uint32_t w = face[(i + 1) % n];
                const bool inU = onSource(u);
                const bool inW = onSource(w);
                if (inU)
                    clipped.push_back(u);
                if (inU != inW)
                    clipped.push_back(crossing(u, w));
            }
            clipped.erase(std::unique(clipped.begin(), clipped.end()), clipped.end());
            if (clipped.size() >= 2 && clipped.back() == clipped.front())
                clipped.pop_back();
            if (clipped.size() >= 3)
                faces.push_back(std::move(clipped));
        }
        work_.faces = std::move(faces);

        std::vector<std::uint64_t> keys;
        keys.reserve(work_.edges.size());
        for (const auto& edge : work_.edges) {
            const bool inA = onSource(edge[0]);
            const bool inB = onSource(edge[1]);
            if (!inA && !inB)
                continue;
            const std::uint32_t a = inA ? edge[0] : crossing(edge[0], edge[1]);
            const std::uint32_t b = inB ? edge[1] : crossing(edge[0], edge[1]);
            if (a != b)
                keys.push_back(unorderedPairKey(a, b));
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        work_.edges.clear();
        for (std::uint64_t key : keys)
            work_.edges.push_back({std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)});
    }

private:
    Topology& work_;
    int axis_;
    float side_;
    std::unordered_map<std::uint64_t, std::uint32_t> cache_;
};

bool sameGeometry(const Topology& a, const Topology& b)
{
    return isPositionPrefix(a.positions, b.positions) && a.positions.size() == b.positions.size() &&
           a.faces == b.faces;
}

// Whether two edge lists hold the same edges, each once, in any order and direction.
bool sameEdgeSet(const std::vector<std::array<std::uint32_t, 2>>& a, const std::vector<std::array<std::uint32_t, 2>>& b)
{
    if (a.size() != b.size())
        return false;
    const auto keys = [](const std::vector<std::array<std::uint32_t, 2>>& edges) {
        std::vector<std::uint64_t> sorted;
        sorted.reserve(edges.size());
        for (const auto& edge : edges)
            sorted.push_back(unorderedPairKey(edge[0], edge[1]));
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    const std::vector<std::uint64_t> first = keys(a);
    return std::adjacent_find(first.begin(), first.end()) == first.end() && first == keys(b);
}

} // namespace

bool symmetrizeTopology(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                        QString& error, bool mirror)
{
    error.clear();
    axisMask &= 7;
    if (axisMask == 0) {
        error = QString::fromUtf8(kNoAxis);
        return false;
    }
    const float side = sourceSide < 0 ? -1.0f : 1.0f;

    Topology work = input;
    const float tolerance = symmetryTolerance(input.positions);
    const float snapRadius = std::isfinite(radius) ? std::max(tolerance, radius) : tolerance;
    for (QVector3D& p : work.positions)
        for (int axis = 0; axis < 3; ++axis)
            if ((axisMask & (1 << axis)) && std::fabs(p[axis]) <= snapRadius)
                p[axis] = 0.0f;

    for (int axis = 0; axis < 3; ++axis)
        if (axisMask & (1 << axis))
            PlaneClipper(work, axis, side).clip();

    // Keep what lies on the source side of every active plane.
    std::vector<std::int64_t> renumber(work.positions.size(), -1);
    Topology half;
    for (std::size_t v = 0; v < work.positions.size(); ++v) {
        bool kept = true;
        for (int axis = 0; axis < 3; ++axis)
            if ((axisMask & (1 << axis)) && side * work.positions[v][axis] < 0.0f)
                kept = false;
        if (!kept)
            continue;
        renumber[v] = std::int64_t(half.positions.size());
        half.positions.push_back(work.positions[v]);
    }
    if (half.positions.empty()) {
        error = QString::fromUtf8(kEmptySide);
        return false;
    }

    std::vector<std::uint64_t> keys;
    for (const auto& edge : work.edges)
        if (renumber[edge[0]] >= 0 && renumber[edge[1]] >= 0)
            keys.push_back(unorderedPairKey(std::uint32_t(renumber[edge[0]]), std::uint32_t(renumber[edge[1]])));
    for (const Polygon& face : work.faces) {
        Polygon renumbered;
        renumbered.reserve(face.size());
        for (std::uint32_t v : face)
            if (renumber[v] >= 0)
                renumbered.push_back(std::uint32_t(renumber[v]));
        if (renumbered.size() != face.size() || half.faceTriangles(renumbered).empty()) {
            error = QString::fromUtf8(kCollapsedSource);
            return false;
        }
        for (std::size_t i = 0; i < renumbered.size(); ++i)
            keys.push_back(unorderedPairKey(renumbered[i], renumbered[(i + 1) % renumbered.size()]));
        half.faces.push_back(std::move(renumbered));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (std::uint64_t key : keys)
        half.edges.push_back({std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)});

    if ((!input.faces.empty() && half.faces.empty()) ||
        (input.faces.empty() && !input.edges.empty() && half.edges.empty())) {
        error = QString::fromUtf8(kEmptySide);
        return false;
    }

    // The weld runs at the tolerance: the user's radius has already done its snapping above.
    Topology result =
        mirror ? symmetrizeEdit(Topology(), half, axisMask, tolerance, true, true, nullptr, false) : std::move(half);

    if (result.positions.size() > kMaxVertices) {
        error = QString::fromUtf8(kTooLarge);
        return false;
    }
    for (const Polygon& face : result.faces) {
        if (result.faceTriangles(face).empty()) {
            error = QString::fromUtf8(kCollapsedResult);
            return false;
        }
    }

    if (sameGeometry(input, result)) {
        // The clip lists its edges sorted; when they are the input's edges in another order (or
        // direction), the input's own list stays, so an edit that removed nothing changes nothing.
        Topology unchanged = input;
        if (!sameEdgeSet(input.edges, result.edges))
            unchanged.edges = std::move(result.edges);
        output = std::move(unchanged);
    } else {
        remapUvConstraints(input, result, false, true);
        output = std::move(result);
    }
    return true;
}

bool deleteOppositeSide(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                        QString& error)
{
    return symmetrizeTopology(input, axisMask, sourceSide, radius, output, error, false);
}

bool rebuildSymmetricSide(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                          QString& error, int* sideUsed)
{
    int side = sourceSide < 0 ? -1 : 1;
    bool ok = symmetrizeTopology(input, axisMask, side, radius, output, error, true);
    if (!ok && error == QLatin1String(kEmptySide)) {
        side = -side;
        ok = symmetrizeTopology(input, axisMask, side, radius, output, error, true);
    }
    if (ok && sideUsed)
        *sideUsed = side;
    return ok;
}

} // namespace Retopo
