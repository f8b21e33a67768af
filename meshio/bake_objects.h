#pragma once

// The Bake lab's scenes as Retopo objects: every Low becomes an editable target with its polygons,
// normals, smoothing, materials, sharp edges and UV layers; every High a reference triangle surface.

#include "bake/model/document.h"
#include "geometry/cancel.h"
#include "geometry/object.h"

#include <functional>

namespace Retopo {

// Converts `document` (only read: it may be shared with the Bake lab). With `deferLookups` the
// references' surface lookups are left to be built lazily. `progress` (may be empty) is called at the
// start of every object and every 4096 elements. Never throws: a failure is the result's message.
Result objectsFromBakeDocument(const Bake::Document& document, const CancelFlag& cancel, bool deferLookups,
                               const std::function<void()>& progress);

} // namespace Retopo
