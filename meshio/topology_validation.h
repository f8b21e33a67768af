#pragma once

#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QJsonObject>

#include <memory>

namespace Retopo {

// Reads the JSON form of an editable polygon mesh (as topologyToJson writes it) into a new
// Topology, checking every value first. Throws std::runtime_error naming the first failing check;
// the order of the checks is fixed, so a given bad document always fails with the same message.
std::shared_ptr<Topology> validateTopology(const QJsonObject& json);

// Reads the triangle surface a saved scene keeps for a reference whose Low was archived into a new
// Geometry (vertices, triangles, edges, normals and bounds; no lookup). Throws std::runtime_error.
std::shared_ptr<Geometry> validateRetainedSurface(const QJsonObject& json);

} // namespace Retopo
