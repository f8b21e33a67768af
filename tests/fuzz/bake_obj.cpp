// The Bake lab's OBJ import through ufbx, with the material libraries and textures it names.

#include "bake_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    loadBakeFuzzInput(data, size, "input.obj");
    return 0;
}
