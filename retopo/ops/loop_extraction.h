#pragma once

// Loops from a selection (along its edges, around its faces, parallel across quads, and the edge loops
// through it), the guide helpers, and the reshaping loop tools: circle, flatten, relax, space and the
// guided stretch, with the geometry helpers they share.

#include "retopo/ops/loop_tools.h"

namespace Retopo {

class Geometry;

// The loops that the given edges make through the vertex set: chains from vertices with one neighbour
// (open), then the remaining cycles (closed).
QString loopsFromEdges(const Topology& topology, const VertexSelection& vertices,
                       const std::vector<std::array<std::uint32_t, 2>>& edges, std::vector<VertexLoop>& loops);
// The loops of a selection: around its fully selected faces (plus loose selected edges), else along the
// edges between selected vertices.
QString selectionLoops(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops);
std::vector<VertexLoop> curveLoops(const Topology& topology, const VertexSelection& selection);
QString parallelLoops(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops);
QString loopToolsDispatch(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                          Topology& output);

// ---- Reshaping geometry ----
// New positions of one loop (in place); false when the loop cannot be reshaped. `surface` (may be null)
// is the Low's own surface; `outside` lists each selected vertex's unselected neighbours.
bool reshapeLoop(const Topology& low, const VertexLoop& loop, const LoopToolsOptions& options,
                 std::vector<LoopPoint>& positions, const Geometry* surface,
                 const std::map<std::uint32_t, std::vector<std::uint32_t>>& outside);
// 0 followed by the running sum of segment lengths (with the closing segment when closed).
std::vector<double> cumulativeLengths(const std::vector<LoopPoint>& points, bool closed);
// The unit normal of the best-fit plane through the points, or zero when they are collinear.
LoopPoint bestFitNormal(const std::vector<LoopPoint>& points, const LoopPoint& centre);
LoopPoint centroid(const std::vector<LoopPoint>& points);
bool placeOnCircle(std::vector<LoopPoint>& points, const LoopPoint& centre, const LoopPoint& normal, bool closed,
                   const LoopToolsOptions& options, const Geometry* surface);
// The fitted circle's centre as an offset in the plane spanned by u and v.
LoopPoint circleCentre(const std::vector<LoopPoint>& offsets, const LoopPoint& u, const LoopPoint& v, bool inside);
// Eight Catmull-Rom samples per segment through the points.
std::vector<LoopPoint> catmullRomPath(const std::vector<LoopPoint>& points, bool closed);
// The unit vector, or zero.
LoopPoint normalized(const LoopPoint& vector);
// The point of the polyline on the line through origin along direction that is nearest to the origin.
bool linePolylineHit(const LoopPoint& origin, const LoopPoint& direction, const std::vector<LoopPoint>& polyline,
                     bool closed, LoopPoint& output);

// One stroke index per loop, nearest centroids first; needs at least as many strokes as loops.
std::vector<std::size_t> assignGuidesToLoops(const Topology& topology, const std::vector<VertexLoop>& loops,
                                             const std::vector<std::vector<LoopPoint>>& strokes);
// The points of a guide stroke after its conversion.
std::vector<LoopPoint> convertGuideStroke(std::vector<LoopPoint> stroke, const GuideOptions& options);

} // namespace Retopo
