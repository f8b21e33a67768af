#pragma once

#include "geometry/cancel.h"
#include "geometry/geometry.h"
#include "geometry/object.h"
#include "geometry/sha256_stream.h"

#include <QIODevice>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace Retopo {

// Line scanner of the dense reference reader: only "v" and "f" lines are looked at, numbers are parsed in
// place, and a bad face is skipped and counted instead of failing the file.
class ObjScanner {
public:
    ObjScanner(Geometry& geometry, const CancelFlag& cancel);

    // One line without its line feed.
    void scanLine(const char* begin, const char* end);

private:
    void scanVertex(const char* p, const char* end);
    void scanFace(const char* p, const char* end);

    Geometry& geometry_;
    CancelFlag cancel_;
    std::uint64_t lines_ = 0;
    Polygon corners_;
};

// Reads a dense OBJ as one reference object, hashing the same blocks it parses. Pieces of each block are
// parsed on several threads and put together in file order, so the Geometry and the first failure are
// those of ObjScanner reading every line in turn. The result carries the digest in `sha256` and the step
// timings in `details`. Throws on failure.
Result readObjFile(QIODevice& file, const CancelFlag& cancel);

// readObjFile with the size of the pieces of text its threads parse chosen by the caller (tests make it
// small so that faces and relative indices fall on every side of a piece boundary). The result is the
// same for every size.
Result readObjFileInChunks(QIODevice& file, const CancelFlag& cancel, std::size_t chunkBytes);

// Reads an OBJ as one editable target: polygons become Topology faces and `vt` coordinates one UV layer.
// Every byte read is fed to `stream`. The first bad line fails the read by exception.
Result readEditableObj(QIODevice& file, const QString& path, Sha256Stream& stream, const CancelFlag& cancel);

} // namespace Retopo
