#pragma once

// The automatic cage offset of each bake group: the smallest offset (from the group's minimum upward)
// at which the most sampled projection rays from the Low's cage hit the group's High.

#include "bake/engine/plan.h"
#include "bake/engine/ray_scene.h"

namespace Bake {

// Searches every enabled, complete "auto" group of a High source in document order and writes its
// offset, status, reason and coverage; discards the adaptive cage weights of the searched groups' Lows.
// `scene` is built over `document`. Throws "Canceled"; groups searched before keep their new fields.
void searchAutoCage(Document& document, const RayScene& scene, const CancelFlag& cancel,
                    const ProgressFunction& progress);

} // namespace Bake
