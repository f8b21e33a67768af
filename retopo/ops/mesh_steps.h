#pragma once

// Steps with a fixed rule that the editor's topology operations share: walking edge loops and chains,
// merging a dissolved region into one polygon, the building steps of a vertex placement, and the small
// geometry and bookkeeping steps of inset, face detection, guide strokes and decimation. All of them are
// pure functions of the Topology they are given; the screen-dependent ones take the projection from
// their caller.

#include "geometry/topology.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMatrix4x4>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Retopo {

// ---- Edge loop and chain walks ----

// The adjacency the walks read, built from one Topology: faces per edge and neighbours per vertex.
struct EdgeAdjacency {
    std::map<std::uint64_t, std::set<std::uint32_t>> edgeFaces; // edge key -> faces with that side
    std::vector<std::set<std::uint32_t>> neighbours;            // per vertex
    std::vector<bool> triangleVertices;                         // corner of some three-corner face
    std::size_t faceCount(std::uint32_t a, std::uint32_t b) const;
    // Whether the two edges have a face in common.
    bool shareFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const;
};
// Edges of the edge list and sides of every face; out-of-range indices are left out.
EdgeAdjacency buildEdgeAdjacency(const Topology& topology);

// The state of one edge loop walk. The caller seeds `edges` with the starting edge and `visited` with
// both of its ends, then walks once in each direction.
struct EdgeLoopWalk {
    const Topology* topology = nullptr;
    const EdgeAdjacency* adjacency = nullptr;
    std::size_t startFaceCount = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges; // smaller index first
    std::set<std::uint32_t> visited;
    std::uint32_t startA = 0, startB = 0;
};
// Extends the loop from the directed edge (from, to) as far as it goes.
void walkEdgeLoop(EdgeLoopWalk& walk, std::uint32_t from, std::uint32_t to);

struct EdgeChain {
    std::vector<std::uint32_t> vertices; // from the start vertex
    bool closed = false;
};
// Follows the chain from `start` through `next` while every step has exactly one continuation.
EdgeChain walkEdgeChain(const EdgeAdjacency& adjacency, std::uint32_t start, std::uint32_t next);
inline constexpr std::size_t maxChainVertices = 8193;

// ---- Region merge of the dissolve ----

// Replaces the faces of `region` by one polygon around them without the dissolved vertices; the
// dissolved vertices join `removal`. False, with nothing changed, when the region cannot be merged.
bool mergeDissolveRegion(Topology& topology, std::set<std::uint32_t>& removal, const std::vector<std::uint32_t>& region,
                         const std::set<std::uint32_t>& dissolvedVertices, const std::set<std::uint64_t>& dissolvedEdges);

// ---- Building steps of a vertex placement ----

// How a placement sees the screen: `toScreen` takes a target point to its widget position (display
// offset included), `view` is the camera's view matrix.
struct PlacementView {
    std::function<QPointF(const QVector3D&)> toScreen;
    QMatrix4x4 view;
};
// Tests a candidate face of a placement and, when it passes, orients it towards the camera and appends it
// with its missing sides; `lastFace` then holds its vertex set. False leaves everything unchanged.
bool addPlacementFace(Topology& topology, const Polygon& candidate, const PlacementView& view,
                      std::set<std::uint32_t>& lastFace);
// Puts the new vertex c on the edge (a, b): the edge gives way to (a, c) and (c, b), c enters every face
// with that side, and such a face that grows to five corners becomes a triangle and a quad.
void splitEdgeAtVertex(Topology& topology, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// Joins the new vertex b to the smallest selected vertex, updating the selection; false when they share
// a face already (or nothing is selected).
bool linkToSelectedVertex(Topology& topology, std::uint32_t b, std::set<std::uint32_t>& selection);
// The number of face sides joining a and b, in either direction.
int countEdgeSides(const Topology& topology, std::uint32_t a, std::uint32_t b);
void addEdgeIfMissing(Topology& topology, std::uint32_t a, std::uint32_t b);
bool hasEdge(const Topology& topology, std::uint32_t a, std::uint32_t b);
// The side of the screen line through q along d on which the screen point p lies (sign of the cross product).
double screenSideOfPoint(const QPointF& p, const QPointF& q, const QPointF& d);

// ---- Face detection ----

// The depth-first search for the paths start .. goal of 3 or 4 vertices over the edge list, which the new
// edge (start, goal) would close into triangles and quads. `incident` lists, per vertex, the indices of
// its edges in edge-list order; `path` starts as [start].
struct FaceCycleSearch {
    const std::vector<std::array<std::uint32_t, 2>>* edges = nullptr;
    std::vector<std::vector<std::uint32_t>> incident;
    std::uint32_t start = 0, goal = 0;
    Polygon path;
    std::vector<Polygon> cycles; // in the order found
};
// One step of the search at vertex v.
void faceCycleSearch(FaceCycleSearch& search, std::uint32_t v);

// How many faces use every undirected edge (keyed by edgeKey), over the cyclic sides of every face;
// degenerate sides are not counted.
std::map<std::uint64_t, int> faceCountsByEdgeKey(const Topology& topology);

// ---- Small geometry and bookkeeping steps ----

// The fan sum of cross products from the first corner, in single precision: the polygon's normal
// direction with twice its area as length; zero below three corners.
QVector3D faceVectorArea(const Topology& topology, const Polygon& polygon);
// The shortest positive length of the edges and face sides at every vertex (infinity for none).
std::vector<float> shortestEdgeLengths(const Topology& topology);

using StrokePoint = std::array<double, 3>;
// Greedy farthest-point simplification to at most `limit` points; the two ends always stay.
std::vector<StrokePoint> reduceGuidePoints(const std::vector<StrokePoint>& points, std::size_t limit);

// The end of a decimation: the statistics (when asked for) and the result moved into the output.
QString finishDecimate(Topology&& result, qint64 resultTriangles, double relativeError, QJsonObject* statistics,
                       qint64 sourceTriangles, qint64 targetTriangles, Topology& output);

// What emitting a decimated face writes to and reads from.
struct DecimateEmitter {
    Topology* output = nullptr;
    const Topology* source = nullptr;
    quint64* idCounter = nullptr;
    const std::set<QString>* idsInUse = nullptr;
    bool carrySlots = false;
};
void emitDecimatedFace(DecimateEmitter& emitter, Polygon&& vertices, int slot, bool smooth, qint64 sourceFace);

// Marks both ends of the edge in the touched-vertex bits (bit v of word v / 32, grown as needed) and
// stores the value under the edge.
template <typename Value>
Value& markDecimateEdge(std::pair<std::uint32_t, std::uint32_t> edge, const Value& value,
                        std::vector<std::uint32_t>& touched, std::map<std::pair<std::uint32_t, std::uint32_t>, Value>& map)
{
    for (std::uint32_t v : {edge.first, edge.second}) {
        if (touched.size() <= v / 32)
            touched.resize(v / 32 + 1, 0);
        touched[v / 32] |= 1u << (v % 32);
    }
    Value& stored = map[edge];
    stored = value;
    return stored;
}

// Whether the value is a JSON number that is whole, at least 0 and below the limit.
bool isJsonIndexBelow(const QJsonValue& value, double limit);

} // namespace Retopo
