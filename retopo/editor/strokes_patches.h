#pragma once

// The Strokes engine's patch kinds beyond plain strips: bridges between two boundaries, C and L corner
// patches, and the side boundaries an Equals strip ends on. Boundary walks here follow the open edges of
// the stroke's base topology (edges used by at most one face; a loose edge counts).

#include "geometry/topology.h"

#include <QVector3D>

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Retopo {

class Editor;
struct StrokePolyline;

// Neighbours of each vertex along the boundary edges, in edge-list order, both directions.
using BoundaryAdjacency = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Built from the topology's edge list; `isBoundary` tells whether an edge has at most one face.
BoundaryAdjacency strokeBoundaryAdjacency(const Topology& topology,
                                          const std::function<bool(std::uint32_t, std::uint32_t)>& isBoundary);

// Breadth-first boundary path from `from` to `to` that never enters an excluded vertex; empty when `to`
// is -1, equals `from`, or cannot be reached.
std::vector<std::uint32_t> sideBoundaryPath(const BoundaryAdjacency& adjacency, const std::set<std::uint32_t>& excluded,
                                            std::int64_t from, std::int64_t to);

// Depth-first enumeration of simple boundary paths. A dense boundary must not stall the preview, so one
// enumeration (which may span several calls sharing the counter and the results) stops after 8192 steps
// or 128 paths.
struct BoundaryPathEnumeration {
    std::int32_t steps = 0;
    std::vector<std::vector<std::uint32_t>> results;
    std::vector<std::uint32_t> current; // seeded with the start vertex by the caller
    const BoundaryAdjacency* adjacency = nullptr;
    const std::set<std::uint32_t>* excluded = nullptr;
};
// Appends every complete path of `remaining` further edges (remaining + current size vertices).
void enumerateBoundaryPaths(BoundaryPathEnumeration& state, int remaining);

// Two selected boundary sides for a bridge: when the selection forms exactly two boundary components and
// the stroke starts on one, that side becomes `chain` and the other side's vertices `otherSide`. Returns
// false after reporting a refusal; true otherwise (the outputs unchanged when no bridge applies).
bool resolveBridgeSides(Editor& editor, const Topology& base, const std::set<std::uint32_t>& selected,
                        const std::function<bool(std::uint32_t, std::uint32_t)>& isBoundary, std::int32_t startVertex,
                        std::int32_t endVertex, bool closedStroke, std::vector<std::uint32_t>& chain,
                        bool& chainClosed, std::set<std::uint32_t>& otherSide);

// The side of an L patch: from the chain's far end to the stroke's end vertex, along the boundary and
// around the chain; empty when there is none of at least two vertices or the search takes more than 8192 steps.
std::vector<std::uint32_t> lStripSidePath(const BoundaryAdjacency& adjacency, const std::vector<std::uint32_t>& chain,
                                          int startIndex, std::int32_t endVertex);

// The existing boundary a T strip or loop ends on, one vertex per column with the end vertex at the start
// column, nearest to `top`. When `otherSide` is not empty only that side is accepted. Returns false after
// reporting the refusal; on success `target` holds the vertices and `top` their positions.
bool findBridgeTarget(Editor& editor, const Topology& base, const BoundaryAdjacency& adjacency,
                      const std::vector<std::uint32_t>& chain, bool chainClosed, int startIndex, std::int32_t endVertex,
                      const std::set<std::uint32_t>& otherSide, std::vector<QVector3D>& top,
                      std::vector<std::uint32_t>& target);

// The frame of a C or L corner patch: the top row of `columns` points and the two sides that rise from
// the chain's ends. A C patch turns at the two sharpest interior corners of the stroke, an L patch at the
// sharpest one and runs along `sidePath`. Returns false after reporting the refusal.
bool cornerPatchFrame(Editor& editor, const Topology& base, const std::vector<QVector3D>& points,
                      const std::vector<int>& simplifiedCorners, const std::vector<std::uint32_t>& sidePath,
                      int columns, std::vector<QVector3D>& top, StrokePolyline& sideA, StrokePolyline& sideB);

// Coons blend of a corner patch's column k at row parameter u between the chain, the top row and the sides.
QVector3D cornerPatchPoint(const Topology& base, const std::vector<std::uint32_t>& chain,
                           const std::vector<QVector3D>& top, const StrokePolyline& sideA,
                           const StrokePolyline& sideB, int k, double u);

// The existing side boundaries an open Equals strip ends on: from each chain end to the boundary vertex
// its top row end snaps to. Returns false after reporting mismatched sides; `rows` becomes the side's
// edge count when one exists. The boundary graph is asked for only when a top row end snaps.
bool equalsSidePaths(Editor& editor, const std::function<const BoundaryAdjacency&()>& adjacency,
                     const std::vector<std::uint32_t>& chain,
                     const std::vector<QVector3D>& top, std::vector<std::uint32_t>& left,
                     std::vector<std::uint32_t>& right, int& rows);

// The direction in which a strip leaves vertex v: away from (outward) or into the centre of its first
// face, scaled to |chord|; the chord itself without such a face.
QVector3D faceLeavingDirection(const Topology& base, std::uint32_t v, bool outward, const QVector3D& chord);

} // namespace Retopo
