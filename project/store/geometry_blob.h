#pragma once

#include "geometry/geometry.h"
#include "project/store/container.h"

#include <QJsonObject>

#include <cstring>
#include <memory>

namespace TarvoxProject {

// The mesh of one scene object as one blob: four counts (vertices, corners, edge indices, corner
// vectors), then the vertex records, corner indices, edge indices and corner vectors, all
// little-endian 32-bit words. Corner colours, when present, are a second blob referenced under
// "triangleColors".
QJsonObject writeGeometry(Writer& writer, const Retopo::Geometry& geometry, const CancelFlag& cancel);
std::shared_ptr<Retopo::Geometry> geometry(Reader& reader, const QJsonObject& reference, const CancelFlag& cancel);

// Streams a blob and hands each complete little-endian 32-bit word with its running index to
// `handler`, carrying a word split between two blocks over to the next block. Returns the number
// of words; a partial word at the end gives "Truncated project geometry word".
template <typename Handler>
quint64 geometryWords(Reader& reader, const QJsonObject& reference, Handler&& handler)
{
    quint64 index = 0;
    unsigned char carry[4];
    int carried = 0;
    reader.streamBlob(reference, [&](QByteArrayView bytes) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        qsizetype position = 0;
        const qsizetype size = bytes.size();
        while (carried > 0 && carried < 4 && position < size)
            carry[carried++] = in[position++];
        if (carried == 4) {
            quint32 word;
            std::memcpy(&word, carry, 4);
            handler(index++, word);
            carried = 0;
        }
        for (; position + 4 <= size; position += 4) {
            quint32 word;
            std::memcpy(&word, in + position, 4);
            handler(index++, word);
        }
        while (position < size)
            carry[carried++] = in[position++];
    });
    require(carried == 0, "Truncated project geometry word");
    return index;
}

} // namespace TarvoxProject
