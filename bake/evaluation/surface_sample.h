#pragma once

// Points on Low triangles, where every bake ray starts.

#include "bake/engine/low_triangle.h"

#include <cstdint>

namespace Bake {

// Prepares the triangle and samples it at the weights of corners 1 and 2. For many samples on one
// triangle, prepare it once and call LowTriangle::sampleAt instead.
SurfaceSample surfaceSample(const Document& document, std::int32_t objectIndex, std::uint32_t triangleIndex, float u,
                            float v);

} // namespace Bake
