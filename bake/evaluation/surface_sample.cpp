#include "bake/evaluation/surface_sample.h"

namespace Bake {

SurfaceSample surfaceSample(const Document& document, std::int32_t objectIndex, std::uint32_t triangleIndex, float u,
                            float v)
{
    return prepareLowTriangle(document, objectIndex, triangleIndex).sampleAt(u, v);
}

} // namespace Bake
