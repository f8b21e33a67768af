#pragma once

// The gate every new polygon of a Low passes: refuses repeats, folds over a coplanar neighbour, a third
// face on an edge and polygons that cannot be triangulated; appends the polygon with its missing edges,
// facing the camera (or along a given normal), when it passes.

#include "geometry/topology.h"

#include <QVector3D>

namespace Retopo {

class Editor;

bool isValidNewFace(const Editor& editor, Topology& topology, Polygon polygon,
                    const QVector3D* referenceNormal = nullptr);

} // namespace Retopo
