// Both OBJ readings over the same bytes: the dense reference scanner and the editable target reader.

#include "meshio/obj_reader.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readFuzzInput(data, size, [](QIODevice& file) { Retopo::readObjFile(file, nullptr); });
    readFuzzInput(data, size, [](QIODevice& file) {
        Retopo::Sha256Stream stream;
        Retopo::readEditableObj(file, QStringLiteral("fuzz.obj"), stream, nullptr);
    });
    return 0;
}
