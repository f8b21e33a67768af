#pragma once

#include "geometry/topology.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <vector>

namespace Retopo {

// Carries what hangs on corner, face and vertex numbers (UV coordinates, UV and shape constraints,
// material slots and, unless `shadingDone`, the shading arrays) from the topology before an edit
// to the one after it. Cheap cases (a vertex inserted on one edge, faces appended, one face split
// in two, nothing renumbered) are recognised first; otherwise vertices, faces and corners of the two
// meshes are matched. `rebuilt` says the new topology was built from scratch, so numbers of the two
// meshes cannot be compared and vertices are matched by position. Never fails: what cannot be
// followed gets (0, 0) coordinates, loses its constraints, or takes a neighbouring face's material.
void remapUvConstraints(const Topology& before, Topology& after, bool shadingDone, bool rebuilt);

// Renumbers the faces named by a layer's shape constraints through `faceMap` (old face -> new face,
// negative when the old face has no successor); a constraint that loses any face is dropped.
void remapShapeConstraints(QJsonObject& layer, const std::vector<std::int32_t>& faceMap);

// Renumbers UV constraints through an explicit correspondence (one old corner per new corner); each
// old corner goes to the first new corner that continues it. Throws std::runtime_error on a bad
// mapping, a malformed constraint, or an endpoint that no new corner continues.
QJsonArray convertUvConstraints(const QJsonArray& constraints, std::uint64_t oldCornerCount,
                                const std::vector<std::uint32_t>& correspondence);

} // namespace Retopo
