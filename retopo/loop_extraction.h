#pragma once

// Loops from a selection, and the reshaping loop tools. The extraction and the guide helpers are
// complete; the reshaping computations (circle, flatten, relax, space and the guided stretch) and the
// curve and parallel loop finders are not built yet: the reshaping tools answer "SCOPE_UNSUPPORTED"
// after checking their options and selection, the curve loop finder finds no loop (the curve tool then
// falls back to the selection's loops) and the parallel loop finder answers "SCOPE_UNSUPPORTED".

#include "retopo/loop_tools.h"

namespace Retopo {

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

// One stroke index per loop, nearest centroids first; needs at least as many strokes as loops.
std::vector<std::size_t> assignGuidesToLoops(const Topology& topology, const std::vector<VertexLoop>& loops,
                                             const std::vector<std::vector<LoopPoint>>& strokes);
// The points of a guide stroke after its conversion.
std::vector<LoopPoint> convertGuideStroke(std::vector<LoopPoint> stroke, const GuideOptions& options);

} // namespace Retopo
