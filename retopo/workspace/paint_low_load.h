#pragma once

// What the Paint lab's Low load job hands to its completion: the loaded Bake scene and the loader's
// message and details.

#include "bake/model/result.h"

namespace Retopo {

struct PaintLowLoad {
    Bake::Result loaded;
};

} // namespace Retopo
