#pragma once

#include <QList>
#include <QRect>

namespace QtUi::ViewportToolDocks {

// Every dock keeps this distance from the view's edges and from obstacles.
constexpr int dockMargin = 8;

QRect bottomDockRect(const QRect& view, int toolCount, int cellSize, const QList<QRect>& obstacles);
// The free part of a side strip: the strip's x and width, the largest free vertical span's y and height.
QRect sideDockRect(const QRect& view, int maximumWidth, int minimumHeight, int baseWidth, bool rightSide,
                   const QList<QRect>& obstacles);

} // namespace QtUi::ViewportToolDocks
