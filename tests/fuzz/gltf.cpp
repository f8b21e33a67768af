// The glTF / GLB reader over an in-memory file: embedded and GLB buffers load, files named by
// relative URIs cannot be reached from a device without a path.

#include "meshio/gltf_reader.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readFuzzInput(data, size, [](QIODevice& file) { Retopo::readGltfFile(file, nullptr); });
    return 0;
}
