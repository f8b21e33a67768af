#pragma once

// JSON forms of scene objects: the signature of a JSON object, one aspect of an object, and copying
// one aspect from another object.

#include "geometry/object.h"

#include <QJsonObject>
#include <QString>

namespace Retopo {

// Lower-case hexadecimal SHA-256 of the object's compact JSON.
QString jsonSignature(const QJsonObject& object);
// One aspect of a scene object as JSON: "shape" (frame and positions), "name", "topology" (faces and
// edges), "uv" (UV layers) or, for any other name, its shading data. Topology members the object
// does not have are absent, never null.
QJsonObject objectMeshJson(const Object& object, const QString& part);
// Copies one aspect ("name", "shape", "uv", "shading") of `source` onto `target`; the merged topology
// must pass the topology check, which throws otherwise.
void applyObjectAspect(Object& target, const Object& source, const QString& aspect);

} // namespace Retopo
