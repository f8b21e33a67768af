// Corner patches and side boundaries of the Strokes engine: the C and L patches that a stroke drawn from
// one chain end around corners frames, and the existing sides an Equals strip ends on.

#include "retopo/editor/strokes_patches.h"

#include "app/shared/translation.h"
#include "geometry/contour_section.h"
#include "retopo/editor/editor.h"

#include <algorithm>
#include <deque>

namespace Retopo {

std::vector<std::uint32_t> lStripSidePath(const BoundaryAdjacency& adjacency, const std::vector<std::uint32_t>& chain,
                                          int startIndex, std::int32_t endVertex)
{
    if (chain.empty() || endVertex < 0)
        return {};
    const std::uint32_t far = startIndex == 0 ? chain.back() : chain.front();
    // The walk goes round the chain, never through it, and may only arrive at its far end.
    std::set<std::uint32_t> excluded(chain.begin(), chain.end());
    excluded.erase(far);
    const auto end = std::uint32_t(endVertex);
    std::unordered_map<std::uint32_t, std::uint32_t> predecessor{{end, end}};
    std::deque<std::uint32_t> queue{end};
    // The search runs on every stroke sample: like the bridge enumeration it gives up after 8192 steps, which
    // also bounds the L strip's rows (one per side edge).
    int steps = 0;
    while (!queue.empty() && !predecessor.count(far) && ++steps <= 8192) {
        const std::uint32_t v = queue.front();
        queue.pop_front();
        const auto found = adjacency.find(v);
        if (found == adjacency.end())
            continue;
        for (std::uint32_t n : found->second)
            if (!predecessor.count(n) && !excluded.count(n)) {
                predecessor.emplace(n, v);
                queue.push_back(n);
            }
    }
    if (!predecessor.count(far))
        return {};
    std::vector<std::uint32_t> path{far};
    while (path.back() != end)
        path.push_back(predecessor.at(path.back()));
    return path.size() >= 2 ? path : std::vector<std::uint32_t>();
}

bool cornerPatchFrame(Editor& editor, const Topology& base, const std::vector<QVector3D>& points,
                      const std::vector<int>& simplifiedCorners, const std::vector<std::uint32_t>& sidePath,
                      int columns, std::vector<QVector3D>& top, StrokePolyline& sideA, StrokePolyline& sideB)
{
    struct Turn {
        double sharpness;
        int point;
    };
    std::vector<Turn> turns;
    for (std::size_t i = 1; i + 1 < simplifiedCorners.size(); ++i) {
        const QVector3D& before = points[std::size_t(simplifiedCorners[i - 1])];
        const QVector3D& at = points[std::size_t(simplifiedCorners[i])];
        const QVector3D& after = points[std::size_t(simplifiedCorners[i + 1])];
        const double dot = double(QVector3D::dotProduct((at - before).normalized(), (after - at).normalized()));
        turns.push_back({1.0 - dot, simplifiedCorners[i]});
    }
    std::sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
        return a.sharpness != b.sharpness ? a.sharpness > b.sharpness : a.point > b.point;
    });
    const bool lPatch = !sidePath.empty();
    if (turns.size() < (lPatch ? 1u : 2u))
        return editor.reportStrokeFailure(translateText(QStringLiteral("Draw clear patch corners")));
    const int last = int(points.size()) - 1;
    const int lo = lPatch ? turns[0].point : std::min(turns[0].point, turns[1].point);
    const int hi = lPatch ? last : std::max(turns[0].point, turns[1].point);
    std::vector<QVector3D> a(points.begin(), points.begin() + lo + 1);
    std::vector<QVector3D> b;
    if (lPatch) {
        for (std::uint32_t v : sidePath)
            b.push_back(base.positions[v]);
    } else {
        b.assign(points.rbegin(), points.rend() - hi);
    }
    if (a.size() < 2 || b.size() < 2)
        return editor.reportStrokeFailure(translateText(QStringLiteral("Patch sides are too short")));
    const StrokePolyline segment(std::vector<QVector3D>(points.begin() + lo, points.begin() + hi + 1));
    top.assign(std::size_t(columns), QVector3D());
    for (int k = 0; k < columns; ++k)
        top[std::size_t(k)] = segment.pointAt(double(k) / std::max(columns - 1, 1));
    sideA = StrokePolyline(std::move(a));
    sideB = StrokePolyline(std::move(b));
    return true;
}

QVector3D cornerPatchPoint(const Topology& base, const std::vector<std::uint32_t>& chain,
                           const std::vector<QVector3D>& top, const StrokePolyline& sideA,
                           const StrokePolyline& sideB, int k, double u)
{
    const int columns = int(chain.size());
    const float w = float(k) / float(std::max(columns - 1, 1));
    const float uu = float(std::clamp(u, 0.0, 1.0));
    const auto blend = [&](std::size_t column) {
        return uu * top[column] + (1.0f - uu) * base.positions[chain[column]];
    };
    const std::size_t lastColumn = std::size_t(columns - 1);
    return blend(std::size_t(k)) + (1.0f - w) * (sideA.pointAt(uu) - blend(0))
        + w * (sideB.pointAt(uu) - blend(lastColumn));
}

bool equalsSidePaths(Editor& editor, const std::function<const BoundaryAdjacency&()>& adjacency,
                     const std::vector<std::uint32_t>& chain,
                     const std::vector<QVector3D>& top, std::vector<std::uint32_t>& left,
                     std::vector<std::uint32_t>& right, int& rows)
{
    left.clear();
    right.clear();
    if (chain.empty() || top.empty())
        return true;
    const std::set<std::uint32_t> excluded(chain.begin(), chain.end());
    const QVector3D& first = top.front();
    const QVector3D& lastPoint = top.back();
    const std::int32_t leftEnd = editor.snapBoundaryVertex(editor.worldToScreen(first), first);
    const std::int32_t rightEnd = editor.snapBoundaryVertex(editor.worldToScreen(lastPoint), lastPoint);
    if (leftEnd >= 0)
        left = sideBoundaryPath(adjacency(), excluded, chain.front(), leftEnd);
    if (rightEnd >= 0)
        right = sideBoundaryPath(adjacency(), excluded, chain.back(), rightEnd);
    if (!left.empty() && !right.empty() && left.size() != right.size())
        return editor.reportStrokeFailure(
            translateText(QStringLiteral("Side boundaries have different counts; select compatible sides")));
    if (!left.empty())
        rows = int(left.size()) - 1;
    else if (!right.empty())
        rows = int(right.size()) - 1;
    return true;
}

QVector3D faceLeavingDirection(const Topology& base, std::uint32_t v, bool outward, const QVector3D& chord)
{
    for (const Polygon& face : base.faces) {
        if (std::find(face.begin(), face.end(), v) == face.end())
            continue;
        QVector3D centre;
        for (std::uint32_t w : face)
            centre += base.positions[w];
        centre /= float(face.size());
        const QVector3D direction = outward ? base.positions[v] - centre : centre - base.positions[v];
        if (direction.lengthSquared() <= 1e-16f)
            return chord;
        return direction.normalized() * chord.length();
    }
    return chord;
}

} // namespace Retopo
