#pragma once

// The inverse of readMeshDocument: scene objects written as a "Tarvox_MeshDocument".

#include "geometry/object.h"

#include <QJsonObject>
#include <QList>

namespace Retopo {

// Writes every object that has an editable topology as one document object with a mesh of its own
// (positions in scene space, no matrix), keeping the topology's ids, UV layers, materials, smoothing,
// sharp edges and corner normals. `upAxis` (0..2) and `upSign` (±1) become the document's
// "coordinateSystem"; an axis below 0 leaves it out. Objects without a topology are skipped.
QJsonObject writeMeshDocument(const QList<Object>& objects, int upAxis, int upSign);

} // namespace Retopo
