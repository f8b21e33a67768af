// The FBX reader over the same bytes as a reference (with vertex colours) and as a target (with UV sets).

#include "meshio/fbx_reader.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readFuzzInput(data, size, [](QIODevice& file) { Retopo::readFbxFile(file, QStringLiteral("reference"), nullptr); });
    readFuzzInput(data, size, [](QIODevice& file) { Retopo::readFbxFile(file, QStringLiteral("target"), nullptr); });
    return 0;
}
