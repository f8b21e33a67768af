#pragma once

// Scene objects whose High mesh stays on disk until a lab needs it (deferred references).

#include "geometry/cancel.h"
#include "geometry/object.h"

namespace Retopo {

// Resolves every deferred reference of `scene`: loads its source as a reference, checks that the file
// is still the one that was sent, places the loaded geometry with the recorded transform and clears the
// mark. The result holds copies of the scene's objects; its other members keep their defaults. Never
// throws: the first failure is the result's message, with the references before it already resolved.
Result loadDeferredReference(const Result& scene, const CancelFlag& cancel);

} // namespace Retopo
