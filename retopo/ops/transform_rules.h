#pragma once

// The per-vertex rules of the modal transform and the gizmo: the point transform, the face check after a
// move, the surface snap that keeps a moved vertex on the wall of the reference it started on, and the
// unprojection of a screen point at a depth.

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QQuaternion>
#include <QSize>
#include <QVector3D>

#include <cstdint>
#include <set>

namespace Retopo {

// Move (0): point + translation; Scale (1): about the pivot, all three components when the factors are
// equal, otherwise only those whose factor is not exactly 1; Rotate (2): about the pivot.
QVector3D transformPoint(const QVector3D& point, int mode, const QVector3D& pivot, const QVector3D& translation,
                         const QVector3D& scale, const QQuaternion& rotation);

// Snaps a moved point onto the reference wall on which the start point lies, also when the point was
// pushed through the surface: rays along and against the start normal, hits on the starting side only;
// else the closest point. False when the reference gives no surface there.
bool anchoredSnap(const Geometry& geometry, const QVector3D& moved, const QVector3D& start, QVector3D& out,
                  const SurfaceFilter& filter);

// False when a face holds an index outside the vertex list, or a face with a selected vertex no longer
// triangulates.
bool selectedFacesValid(const Topology& topology, const std::set<std::uint32_t>& selected);

// The world point under a widget point at the normalised depth of `depthPoint`, through the inverse of
// projection x view; the origin when the homogeneous w is 0.
QVector3D unprojectAtDepth(const QMatrix4x4& view, const QMatrix4x4& projection, const QSize& size,
                           const QPointF& point, const QVector3D& depthPoint);

} // namespace Retopo
