#pragma once

#include <QString>
#include <QVector3D>

namespace Retopo {

class Topology;

// Carries hard edges, flat faces and stored corner normals (with their imported flags) from the
// topology before an edit to the one after it: kept where the surface did not change, recomputed
// where it did. `rebuilt` says the new topology was rebuilt from scratch, so vertex numbers do not
// correspond and vertices are matched by position.
void transferShading(const Topology& before, Topology& after, bool rebuilt);

// The local form of the transfer for a large topology that gained or changed a few faces: runs the
// transfer on the neighbourhood of the changed faces and splices it back. Returns false, changing
// nothing, when the edit does not qualify; the caller then runs the general transfer.
bool creationShading(const Topology& before, Topology& after);

// x, y and z at 9 significant digits, joined by commas: vertices with equal keys match by position.
QString positionKey(const QVector3D& position);

} // namespace Retopo
