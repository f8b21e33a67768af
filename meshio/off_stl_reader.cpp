#include "meshio/off_stl_reader.h"

#include "meshio/byte_source.h"
#include "meshio/text_tokens.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Retopo {

namespace {

constexpr const char* kReadFailed = "Mesh file read failed";

// A count or index of a text format: integral and within [0, maximum].
std::uint32_t integralInRange(double value, double maximum)
{
    if (!(value >= 0.0 && value <= maximum) || std::floor(value) != value)
        throw std::runtime_error("Invalid mesh count or index");
    return std::uint32_t(value);
}

void finishDigest(ByteSource& source, Sha256Stream& stream, SourceDigest& digest, const CancelFlag& cancel)
{
    source.drain(cancel);
    digest.sha256 = stream.hex();
    digest.hashMs = source.hashMs();
}

// Bytes that remain to be read, for capping reservations by what the file can actually hold.
std::uint64_t remainingBytes(const QIODevice& file, qint64 start, const ByteSource& source)
{
    const qint64 size = file.size();
    const std::uint64_t position = std::uint64_t(start) + source.consumed();
    return std::uint64_t(size) > position ? std::uint64_t(size) - position : 0;
}

void appendStlTriangle(Geometry& geometry, FaceMode mode)
{
    const std::uint32_t c = std::uint32_t(geometry.vertices.size() - 1);
    // A triangle is never clipped, so there is nothing to cancel within it.
    if (mode == FaceMode::Strict)
        appendFace(geometry, Polygon{c - 2, c - 1, c}, mode, CancelFlag());
    else
        geometry.appendTriangle(c - 2, c - 1, c);
}

float littleFloat(const char* bytes)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, 4);
    if constexpr (std::endian::native == std::endian::big)
        bits = __builtin_bswap32(bits);
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::uint32_t littleUint32(const char* bytes)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

void readBinaryStl(ByteSource& source, Geometry& geometry, std::uint64_t count, const CancelFlag& cancel,
                   FaceMode mode)
{
    if (count > 715827882)
        throw std::runtime_error("STL exceeds 32-bit vertex representation");
    if (!source.take(84))
        throw std::runtime_error("Truncated binary STL");
    // The count has been matched against the file size, so the reservation is backed by real records.
    geometry.vertices.reserve(std::size_t(3 * count));
    geometry.indices.reserve(std::size_t(3 * count));
    for (std::uint64_t t = 0; t < count; ++t) {
        if (t % 4096 == 0)
            throwIfCanceled(cancel);
        const char* record = source.take(50);
        if (!record)
            throw std::runtime_error("Truncated binary STL");
        for (int v = 0; v < 3; ++v) {
            const char* p = record + 12 + 12 * v;
            geometry.addVertex(littleFloat(p), littleFloat(p + 4), littleFloat(p + 8));
        }
        appendStlTriangle(geometry, mode);
    }
}

void readAsciiStl(ByteSource& source, Geometry& geometry, const CancelFlag& cancel, FaceMode mode)
{
    MeshTextReader reader(source);
    if (reader.next(true) != "solid")
        throw std::runtime_error("Invalid STL header or binary triangle count");
    reader.skipLine();
    for (;;) {
        const std::string_view token = reader.next(true);
        if (token.empty())
            throw std::runtime_error("Missing ASCII STL endsolid");
        if (token == "endsolid")
            return;
        if (token != "facet" || reader.next(false) != "normal")
            throw std::runtime_error("Invalid ASCII STL facet");
        for (int i = 0; i < 3; ++i)
            reader.number();
        if (reader.next(false) != "outer" || reader.next(false) != "loop")
            throw std::runtime_error("Invalid ASCII STL loop");
        for (int v = 0; v < 3; ++v) {
            if (reader.next(false) != "vertex")
                throw std::runtime_error("Invalid ASCII STL vertex");
            const double x = reader.number();
            const double y = reader.number();
            const double z = reader.number();
            geometry.addVertex(x, y, z);
        }
        if (reader.next(false) != "endloop" || reader.next(false) != "endfacet")
            throw std::runtime_error("Invalid ASCII STL terminator");
        appendStlTriangle(geometry, mode);
        throwIfCanceled(cancel);
    }
}

} // namespace

std::shared_ptr<Geometry> readOffFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode)
{
    auto geometry = makeGeometry();
    Sha256Stream stream;
    const qint64 start = file.pos();
    ByteSource source(file, &stream, kReadFailed);
    MeshTextReader reader(source);

    if (reader.next(true) != "OFF")
        throw std::runtime_error("Only standard ASCII OFF is supported");
    const std::uint32_t vertexCount = integralInRange(reader.number(), 2147483647.0);
    const std::uint32_t faceCount = integralInRange(reader.number(), 2147483647.0);
    integralInRange(reader.number(), 200000000.0);

    // A vertex takes at least six bytes of text ("0 0 0\n"); never reserve more than the file can hold.
    geometry->vertices.reserve(std::min<std::uint64_t>(vertexCount, remainingBytes(file, start, source) / 6));
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (v % 4096 == 0)
            throwIfCanceled(cancel);
        const double x = reader.number();
        const double y = reader.number();
        const double z = reader.number();
        geometry->addVertex(x, y, z);
    }

    Polygon polygon;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        if (f % 4096 == 0)
            throwIfCanceled(cancel);
        const std::uint32_t corners = integralInRange(reader.number(), 4096.0);
        polygon.clear();
        for (std::uint32_t c = 0; c < corners; ++c)
            polygon.push_back(integralInRange(reader.number(), 2147483647.0));
        appendFace(*geometry, polygon, mode, cancel);
        if (geometry->indices.size() > 2147483647u)
            throw std::runtime_error("Mesh exceeds 32-bit triangle representation");
    }

    finishDigest(source, stream, digest, cancel);
    return geometry;
}

std::shared_ptr<Geometry> readStlFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode)
{
    auto geometry = makeGeometry();
    Sha256Stream stream;
    ByteSource source(file, &stream, kReadFailed);

    const qint64 size = file.size() - file.pos();
    bool binary = false;
    std::uint64_t count = 0;
    if (size >= 84) {
        const std::string_view head = source.peek(84);
        if (head.size() == 84) {
            count = littleUint32(head.data() + 80);
            // 64-bit arithmetic: 50 * count overflows 32 bits for counts the field can hold.
            binary = std::uint64_t(size) == 84 + 50 * count;
        }
    }
    if (binary)
        readBinaryStl(source, *geometry, count, cancel, mode);
    else
        readAsciiStl(source, *geometry, cancel, mode);

    finishDigest(source, stream, digest, cancel);
    return geometry;
}

} // namespace Retopo
