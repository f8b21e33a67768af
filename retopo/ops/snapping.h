#pragma once

// Snapping a point to one of the view's snap targets: the grid, an increment from a reference point,
// or a feature of the reference surface (face, vertex, edge, edge centre, perpendicular foot, face
// centre) or the middle of its volume along the camera's line. Pure functions without state.

#include "geometry/geometry.h"

#include <QString>
#include <QVector3D>

namespace Retopo {

struct SnapResult {
    bool hit = false;
    QVector3D position;
    QVector3D normal; // unit length, or zero where the target has no surface normal
};

// The feature kinds of snapToFeature.
enum SnapFeature { SnapFace = 0, SnapVertex = 1, SnapEdge = 2, SnapEdgeCenter = 3, SnapEdgePerpendicular = 4,
                   SnapFaceCenter = 5 };

// One target ("grid", "increment", "vertex", "edge", "face", "volume", "edgeCenter",
// "edgePerpendicular", "faceCenter") for the point p with reference point r; a miss for anything
// invalid or degenerate. `geometry` may be null.
SnapResult evaluateSnap(const QString& target, const QVector3D& p, const QVector3D& r, double step,
                        const Geometry* geometry, const SurfaceFilter& filter, const QVector3D& forward);
// The nearest feature of the kind, exact over the surface lookup (equal distances keep the lower triangle).
SnapResult snapToFeature(const Geometry& geometry, int kind, const QVector3D& p, const QVector3D& r,
                         const SurfaceFilter& filter);
// The middle of the closed span of material along the line through p in the direction forward that is
// nearest to p; a miss for an open or inconsistent surface or more than 4096 crossings.
SnapResult snapToVolume(const Geometry& geometry, const QVector3D& p, const QVector3D& forward,
                        const SurfaceFilter& filter);

} // namespace Retopo
