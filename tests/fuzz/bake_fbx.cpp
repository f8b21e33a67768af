// The Bake lab's FBX import: ufbx parsing on the import thread pool, node conversion on the workers,
// materials and textures, then the document reader.

#include "bake_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    loadBakeFuzzInput(data, size, "input.fbx");
    return 0;
}
