#pragma once

// Plane sections of a surface and the ring sampling the Contours tool builds from them, plus the small
// polyline helpers the Strokes tool shares (arc-length evaluation, simplification, edge face counts).
// Pure geometry: nothing here knows the editor or the view.

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QMatrix4x4>
#include <QVector3D>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Retopo {

// The closed section loop of `geometry` by the plane (point, unit normal) nearest the plane point; false
// when no closed loop of at least 3 points exists. Triangles and points the filter rejects take no part.
bool surfaceSection(const Geometry& geometry, const QVector3D& planePoint, const QVector3D& planeNormal,
                    const SurfaceFilter& filter, std::vector<QVector3D>& loop);

// `count` points at equal arc length along the closed polyline, starting `phase` (a fraction of the
// length) past its first point; empty for a loop shorter than 1e-8 or a count of 0 or less.
std::vector<QVector3D> resampleClosedPolyline(const std::vector<QVector3D>& polyline, int count, double phase);

// A ring of `count` points along the closed polyline, symmetric about the plane where the symmetry-space
// coordinate `axis` is 0 (`localFrame` maps symmetry space to world; `side` +1 or -1 names the master
// half). False when the count is odd or below 4, or the polyline does not cross the plane exactly twice.
bool sampleSymmetricRing(const std::vector<QVector3D>& polyline, int count, const QMatrix4x4& localFrame, int axis,
                         int side, std::vector<QVector3D>& ring);

// The mean over the loop's vertices of the squared distance to the closed polyline (0 for an empty loop).
double meanLoopDistance(const std::vector<int>& loop, const std::vector<QVector3D>& positions,
                        const std::vector<QVector3D>& polyline);

// Restores exact symmetry of the listed vertices after a move: vertices near the plane go onto it, and each
// master-side vertex writes its mirror into its partner (partners found on the unmoved positions).
void mirrorMovedRing(const Topology& unmoved, Topology& moved, const std::set<int>& vertices,
                     const QMatrix4x4& localFrame, int axis, int side);

// Faces per undirected edge (smaller index, larger index); an edge counted at most once, or not at all,
// is a boundary edge.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> edgeFaceCounts(const Topology& topology);

// A polyline with cumulative arc lengths.
struct StrokePolyline {
    std::vector<QVector3D> points;
    std::vector<double> lengths; // 0 at the first point

    StrokePolyline() = default;
    explicit StrokePolyline(std::vector<QVector3D> points);
    double length() const { return lengths.empty() ? 0.0 : lengths.back(); }
    // The point at the normalised arc-length parameter t (clamped to 0..1).
    QVector3D pointAt(double t) const;
};

// The edges (smaller index first) of the edge loop through edge `edgeIndex`: from each end the loop goes
// on along the one edge that shares no quad with the edge it came from, and stops where that is not one.
std::set<std::pair<std::uint32_t, std::uint32_t>> contourEdgeLoop(const Topology& topology, int edgeIndex);

// For every vertex of the set: itself when it kept its place in `to`, else the nearest vertex of `to`
// within the tolerance (highest index between equals); dropped when there is none.
std::set<int> remapSelectionByPosition(const Topology& from, const Topology& to, const std::set<int>& vertices,
                                       double tolerance);

// Ramer-Douglas-Peucker simplification: the ascending indices of the points kept (first and last always).
std::vector<int> simplifyPolyline(const std::vector<QVector3D>& points, double tolerance);

} // namespace Retopo
