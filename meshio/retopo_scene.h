#pragma once

// The JSON document in which the Retopo lab's scene is saved: every object names its mesh source
// (a file, an embedded mesh document or the empty mesh) with the source's digest; only the targets'
// Topologies and archived references' retained surfaces are stored in full.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QList>
#include <QMatrix4x4>

namespace Retopo {

// The document of the object list: `version` 1, one entry per object in list order, and the embedded
// mesh documents by source. Never fails.
QJsonObject writeRetopoScene(const QList<Object>& objects);

// Restores the objects of a scene document, loading every named source again (once per run of
// consecutive entries naming it) and checking its digest. A reference whose source changed or cannot
// be read is kept with its saved fields, an empty Geometry and `sourceProblem` set, and its id is
// listed in the result's details under "staleReferences". Never throws: on failure the result has no
// objects and the reason in `message`.
Result readRetopoScene(const QJsonObject& document, const CancelFlag& cancel);

// Places a freshly loaded reference where a saved scene had it. Readers that bake a node transform
// into the positions also record it as the object's sourceTransform, so only what the saved transform
// adds to that one is applied (saved * inverse(loaded)); the result's sourceTransform is `saved`.
// Throws std::runtime_error as applyObjectTransform does.
Object placeLoadedObject(const Object& loaded, const QMatrix4x4& saved, const CancelFlag& cancel);

} // namespace Retopo
