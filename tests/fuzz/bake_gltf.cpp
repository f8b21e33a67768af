// The Bake lab's glTF/GLB import: parsing, refusals, primitives, materials and images.

#include "bake_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    loadBakeFuzzInput(data, size, "input.gltf");
    return 0;
}
