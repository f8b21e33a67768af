#pragma once

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QVector3D>

#include <stdexcept>
#include <vector>

namespace Retopo {

// A polygon that cannot be appended while a mesh is read; the message says why.
class InvalidPolygon : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checking triangulator of the editable mesh: empty result for any invalid polygon; never throws.
std::vector<std::uint32_t> triangulatePolygon(const std::vector<QVector3D>& positions, const Polygon& polygon);

// Validating append used while a file is read: sides into `edges`, triangles into `indices`. The cancel
// flag is polled while a large polygon is clipped.
void triangulateFace(Geometry& geometry, const Polygon& polygon, const CancelFlag& cancel = {});
// triangulateFace with quads through the general ear clipper instead of the unrolled one; both give
// the same triangles and failures, which the tests hold them to.
void triangulateFaceGeneral(Geometry& geometry, const Polygon& polygon);

// Appends a polygon to both the triangle mesh and the editable topology; returns its corner positions.
std::vector<std::uint32_t> appendTargetPolygon(Geometry& geometry, Topology& topology, const Polygon& polygon,
                                               const CancelFlag& cancel = {});

} // namespace Retopo
