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

// As geometryWords, but the words that lie whole in one block go to `run` together: the index of
// the first, their bytes (not necessarily aligned) and their count; only a word split between two
// blocks goes to `handler` alone. Words reach the two handlers in index order.
template <typename Handler, typename RunHandler>
quint64 geometryWordRuns(Reader& reader, const QJsonObject& reference, Handler&& handler, RunHandler&& run)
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
        const qsizetype whole = (size - position) / 4;
        if (whole > 0) {
            run(index, in + position, whole);
            index += quint64(whole);
            position += 4 * whole;
        }
        while (position < size)
            carry[carried++] = in[position++];
    });
    require(carried == 0, "Truncated project geometry word");
    return index;
}

// Streams a blob and hands each complete little-endian 32-bit word with its running index to
// `handler`, carrying a word split between two blocks over to the next block. Returns the number
// of words; a partial word at the end gives "Truncated project geometry word".
template <typename Handler>
quint64 geometryWords(Reader& reader, const QJsonObject& reference, Handler&& handler)
{
    return geometryWordRuns(reader, reference, handler, [&](quint64 first, const unsigned char* in, qsizetype count) {
        for (qsizetype k = 0; k < count; ++k) {
            quint32 word;
            std::memcpy(&word, in + 4 * k, 4);
            handler(first + quint64(k), word);
        }
    });
}

} // namespace TarvoxProject
