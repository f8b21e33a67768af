#pragma once

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMatrix4x4>

namespace Retopo {

class Topology;

// Bakes an affine transform into a copy of the object's mesh (its Topology and the Geometry rebuilt from
// it for a target, its Geometry for a reference) and composes it into localFrame and sourceTransform.
// A mirroring transform reverses the winding so that faces keep facing outwards. The object itself is
// never changed. Throws std::runtime_error ("Non-finite object transform", "Expected affine object
// transform", "Singular object transform", or what finishing the Geometry throws) and std::out_of_range
// for a UV constraint that names a corner outside the topology.
Object applyObjectTransform(const Object& object, const QMatrix4x4& transform, const CancelFlag& cancel);

// The editor's variant: moves the positions and turns the stored corner normals; nothing else changes.
Topology transformTopology(const Topology& topology, const QMatrix4x4& transform);

// Reads a stored matrix (16 numbers, row by row); a missing or null value is the identity.
// Throws std::runtime_error "Invalid local symmetry frame".
QMatrix4x4 localSymmetryFrame(const QJsonValue& value);

// Writes a matrix as 16 numbers, row by row.
QJsonArray matrixToJson(const QMatrix4x4& matrix);

} // namespace Retopo
