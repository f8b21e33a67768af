#pragma once

// For every texel of a baked image, the texel whose data it shows: covered texels show themselves,
// padding texels the nearest covered texel by ring-wise growth, the rest nothing.

#include "bake/model/document.h"

#include <cstdint>
#include <vector>

namespace Bake {

struct LowUvAtlas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t padding = 0;
    // One per texel, row order from the top row: the index (row * width + column) of the source texel, or -1.
    std::vector<std::int32_t> sources;
    bool overlap = false; // some texel centre lies strictly inside two Low triangles
};

// Reads only the document; no cancel check.
LowUvAtlas buildLowUvAtlas(const Document& document, std::int32_t width, std::int32_t height, std::int32_t padding);

} // namespace Bake
