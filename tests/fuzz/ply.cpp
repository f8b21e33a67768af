// The PLY reader in both face modes, then the finishing steps the
// loader runs on what it read.

#include "meshio/ply_reader.h"

#include "geometry/target_topology.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (Retopo::FaceMode mode : {Retopo::FaceMode::Tolerant, Retopo::FaceMode::Strict}) {
        readFuzzInput(data, size, [mode](QIODevice& file) {
            Retopo::SourceDigest digest;
            auto geometry = Retopo::readPlyFile(file, nullptr, digest, mode);
            geometry->finalize(nullptr, true);
            Retopo::makeMeshObject(geometry, QStringLiteral("fuzz"),
                                   mode == Retopo::FaceMode::Strict ? QStringLiteral("target")
                                                                   : QStringLiteral("reference"));
        });
    }
    return 0;
}
