#include "ui/viewport_tool_docks.h"

#include <algorithm>
#include <utility>

namespace QtUi::ViewportToolDocks {

namespace {

constexpr int dockCell = 40;
constexpr int maxTools = 8;

// Largest gap of [start, end) left by the blocked intervals; the first of equal gaps wins.
std::pair<int, int> largestFreeSpan(int start, int end, QList<std::pair<int, int>> blocked)
{
    QList<std::pair<int, int>> clipped;
    for (const auto& [from, to] : std::as_const(blocked)) {
        const int a = std::max(from, start);
        const int b = std::min(to, end);
        if (a < b)
            clipped.append({a, b});
    }
    std::sort(clipped.begin(), clipped.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    std::pair<int, int> best{start, start};
    int covered = start;
    for (const auto& [from, to] : std::as_const(clipped)) {
        if (from - covered > best.second - best.first)
            best = {covered, from};
        covered = std::max(covered, to);
    }
    if (end - covered > best.second - best.first)
        best = {covered, end};
    return best;
}

} // namespace

QRect bottomDockRect(const QRect& view, int toolCount, int cellSize, const QList<QRect>& obstacles)
{
    if (view.isEmpty() || toolCount < 1 || toolCount > maxTools || cellSize != dockCell || view.height() < 56
        || view.width() - 2 * dockMargin < toolCount * dockCell)
        return {};
    const int bottom = view.y() + view.height();
    const int bandTop = bottom - 48;
    const int bandBottom = bottom - dockMargin;
    QList<std::pair<int, int>> blocked;
    for (const QRect& obstacle : obstacles) {
        if (obstacle.isEmpty())
            continue;
        if (obstacle.y() < bandBottom && obstacle.y() + obstacle.height() > bandTop)
            blocked.append({obstacle.x() - dockMargin, obstacle.x() + obstacle.width() + dockMargin});
    }
    const auto [from, to] = largestFreeSpan(view.x() + dockMargin, view.x() + view.width() - dockMargin, blocked);
    const int width = toolCount * dockCell;
    if (to - from < width)
        return {};
    return QRect(from + (to - from - width) / 2, bandTop, width, dockCell);
}

QRect sideDockRect(const QRect& view, int maximumWidth, int minimumHeight, int baseWidth, bool rightSide,
                   const QList<QRect>& obstacles)
{
    if (view.isEmpty() || view.height() - 2 * dockMargin < minimumHeight)
        return {};
    const int room = std::min(maximumWidth, (view.width() - 56) / 2 - dockMargin);
    if (room < baseWidth + 20)
        return {};
    const int stripWidth = baseWidth + (room - baseWidth) / 20 * 20;
    const int stripLeft =
        rightSide ? view.x() + view.width() - dockMargin - stripWidth : view.x() + dockMargin;
    const int stripRight = stripLeft + stripWidth;
    QList<std::pair<int, int>> blocked;
    for (const QRect& obstacle : obstacles) {
        if (obstacle.isEmpty())
            continue;
        if (obstacle.x() < stripRight && obstacle.x() + obstacle.width() > stripLeft)
            blocked.append({obstacle.y() - dockMargin, obstacle.y() + obstacle.height() + dockMargin});
    }
    const auto [from, to] = largestFreeSpan(view.y() + dockMargin, view.y() + view.height() - dockMargin, blocked);
    if (to - from < minimumHeight || to <= from)
        return {};
    return QRect(stripLeft, from, stripWidth, to - from);
}

} // namespace QtUi::ViewportToolDocks
