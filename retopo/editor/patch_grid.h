#pragma once

// The building blocks of grid patches over a closed boundary loop of a Low: the rotated loop, the
// regular grid of one span and offset, the loop quadrangulation and the boundary-following rows, the
// quality score that compares them, and the boundary paths a stroke closes.

#include "geometry/topology.h"

#include <QPointF>
#include <QPolygonF>
#include <QVector3D>

#include <cstdint>
#include <map>
#include <vector>

namespace Retopo {

class Editor;

// One loop being patched, as the screen sees it.
struct PatchLoop {
    std::vector<std::uint32_t> vertices; // N distinct vertices, closed from the last to the first
    QPolygonF screen;                    // their widget positions in loop order
    int sign = 1;                        // +1 when the doubled signed screen area is positive
    bool explicitMode = false;           // the loop came as an edge set (no stroke)
};

// The loop rotated to start at index offset (mod N), its first vertex doubled when N is odd.
std::vector<std::uint32_t> rotateLoop(const std::vector<std::uint32_t>& loop, int offset);

// The regular grid of span s and offset o over the loop, built on a copy of base into `patch`.
bool buildRegularGrid(const Editor& editor, int span, int offset, const PatchLoop& loop, const Topology& base,
                      Topology& patch);

// Lower is better; 1e100 for no new face or a degenerate one.
double patchQuality(const Topology& patched, const Topology& source, const std::vector<std::uint32_t>& loop);

// The face added when every corner turns with the loop on screen and the new-face gate accepts it.
bool addScreenConvexFace(const Editor& editor, const Polygon& face, int loopSign, Topology& working);

// Quads (and one triangle for an odd loop) over the loop, chosen by their screen shape; true when the
// whole loop was filled.
bool quadrangulateLoop(const Editor& editor, const std::vector<std::uint32_t>& loop, int loopSign,
                       Topology& working);
// The plan of that fill over given widget positions: faces as indices into the loop; empty when the
// loop cannot be split.
std::vector<std::vector<int>> quadrangulationPlan(const std::vector<QPointF>& points, int loopSign);

// Simple boundary paths from start to end over the boundary neighbours (at most 8, none longer than 96
// vertices, at most 4096 search steps).
std::vector<std::vector<std::uint32_t>> collectBoundaryPaths(
    const std::map<std::uint32_t, std::vector<std::uint32_t>>& neighbours, std::uint32_t start, std::uint32_t end);

// Ramer-Douglas-Peucker: the indices of the kept points, ascending.
std::vector<int> simplifyPolyline(const std::vector<QVector3D>& points, float tolerance);

} // namespace Retopo
