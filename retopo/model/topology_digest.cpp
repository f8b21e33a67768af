// The surface and topology digests (SHA-256 over the mesh arrays).

#include "retopo/model/topology_digest.h"

#include "geometry/geometry.h"
#include "geometry/sha256_stream.h"

#include <QtEndian>

namespace Retopo {

namespace {

// Streams values through a small little-endian buffer, so the digest is the same on any host.
class DigestWriter {
public:
    explicit DigestWriter(Sha256Stream& stream)
        : stream(stream)
    {
    }

    void count(std::size_t value)
    {
        flush();
        char bytes[8];
        qToLittleEndian<quint64>(quint64(value), bytes);
        stream.update(QByteArrayView(bytes, 8));
    }

    void word(quint32 value)
    {
        if (used + 4 > sizeof(buffer))
            flush();
        qToLittleEndian<quint32>(value, buffer + used);
        used += 4;
    }

    void real(float value)
    {
        // Negative zero is the same position as zero, and a mesh's JSON form keeps no sign on it: a surface
        // must digest the same before and after that round trip.
        if (value == 0.0f)
            value = 0.0f;
        quint32 bits;
        std::memcpy(&bits, &value, 4);
        word(bits);
    }

    void flush()
    {
        if (used)
            stream.update(QByteArrayView(buffer, qsizetype(used)));
        used = 0;
    }

private:
    Sha256Stream& stream;
    char buffer[16384];
    std::size_t used = 0;
};

void indexArray(DigestWriter& writer, const std::vector<std::uint32_t>& values)
{
    writer.count(values.size());
    for (std::uint32_t value : values)
        writer.word(value);
}

} // namespace

QString topologyDigest(const Geometry& geometry, bool withEdges)
{
    Sha256Stream stream;
    DigestWriter writer(stream);
    writer.count(geometry.vertices.size());
    for (const Vertex& vertex : geometry.vertices) {
        writer.real(vertex.position.x());
        writer.real(vertex.position.y());
        writer.real(vertex.position.z());
    }
    indexArray(writer, geometry.indices);
    if (withEdges)
        indexArray(writer, geometry.edges);
    writer.flush();
    return stream.hex();
}

} // namespace Retopo
