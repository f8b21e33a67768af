#pragma once

#include "geometry/cancel.h"
#include "geometry/geometry.h"
#include "meshio/byte_source.h"
#include "meshio/face_mode.h"

#include <QIODevice>

#include <cstddef>
#include <memory>
#include <string_view>

namespace Retopo {

enum class PlyScalar { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// Byte size of a PLY scalar type name; an unknown name fails with "Unsupported PLY scalar type".
std::size_t plyScalarSize(std::string_view typeName);
PlyScalar plyScalarType(std::string_view typeName);

// Binary element data of a PLY file in the byte order of its format line.
class PlyBinaryStream {
public:
    PlyBinaryStream(ByteSource& source, bool bigEndian)
        : source(source)
        , bigEndian(bigEndian)
    {
    }
    ByteSource& source;
    bool bigEndian;
};

// One binary value of the given type; a short read or a value that is infinite or not a number fails
// with "Invalid or truncated binary PLY".
double readPlyProperty(PlyBinaryStream& stream, PlyScalar type);

// Reads an ASCII or binary PLY into one Geometry, with the face property "corner_colors" as corner
// colours. The digest of the whole file is computed from the bytes read and written to `digest`.
std::shared_ptr<Geometry> readPlyFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode);

} // namespace Retopo
