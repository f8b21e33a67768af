#include "project/store/geometry_blob.h"

#include "geometry/fresh_memory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace TarvoxProject {

static_assert(sizeof(Retopo::Vertex) == 24, "a vertex record is six floats");
static_assert(sizeof(QVector3D) == 12, "a corner vector is three floats");
static_assert(sizeof(QVector4D) == 16, "a corner colour is four floats");

namespace {

constexpr quint64 maxCount = 2147483647;
constexpr quint64 cancelStride = 65536;
constexpr qsizetype copyPiece = 4194304;

// Copies an array into the buffer in pieces, so that a cancel request is noticed between pieces.
void appendPieces(QByteArray& buffer, qsizetype& position, const void* data, qsizetype bytes, const CancelFlag& cancel)
{
    const char* in = static_cast<const char*>(data);
    for (qsizetype done = 0; done < bytes; done += copyPiece) {
        throwIfCanceled(cancel);
        const qsizetype piece = std::min(copyPiece, bytes - done);
        std::memcpy(buffer.data() + position, in + done, std::size_t(piece));
        position += piece;
    }
}

float wordAsFloat(quint32 word)
{
    return std::bit_cast<float>(word);
}

// The reader's rules, applied before anything is written: a geometry that saves must open again.
void checkGeometry(const Retopo::Geometry& geometry, const CancelFlag& cancel)
{
    const quint64 v = geometry.vertices.size(), c = geometry.indices.size(), e = geometry.edges.size(),
                  n = geometry.cornerNormals.size();
    require(v <= maxCount && c <= maxCount && e <= maxCount && c % 3 == 0 && e % 2 == 0
                && (n == 0 || n == c || n == c / 3),
            "Invalid project geometry counts");
    for (std::size_t i = 0; i < geometry.vertices.size(); ++i) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        const Retopo::Vertex& vertex = geometry.vertices[i];
        for (int k = 0; k < 3; ++k)
            require(std::isfinite(vertex.position[k]) && std::isfinite(vertex.normal[k]), "Non-finite reference geometry");
    }
    for (std::size_t i = 0; i < geometry.indices.size(); ++i) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        require(geometry.indices[i] < v, "Triangle index out of bounds");
    }
    for (std::size_t i = 0; i < geometry.edges.size(); ++i) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        require(geometry.edges[i] < v, "Edge index out of bounds");
    }
    for (std::size_t i = 0; i < geometry.cornerNormals.size(); ++i) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        const QVector3D& vector = geometry.cornerNormals[i];
        require(std::isfinite(vector.x()) && std::isfinite(vector.y()) && std::isfinite(vector.z()),
                "Non-finite reference geometry");
    }
}

} // namespace

QJsonObject writeGeometry(Writer& writer, const Retopo::Geometry& geometry, const CancelFlag& cancel)
{
    checkGeometry(geometry, cancel);
    const quint32 counts[4] = {quint32(geometry.vertices.size()), quint32(geometry.indices.size()),
                               quint32(geometry.edges.size()), quint32(geometry.cornerNormals.size())};
    const qsizetype vertexBytes = qsizetype(geometry.vertices.size() * sizeof(Retopo::Vertex));
    const qsizetype cornerBytes = qsizetype(geometry.indices.size() * 4);
    const qsizetype edgeBytes = qsizetype(geometry.edges.size() * 4);
    const qsizetype vectorBytes = qsizetype(geometry.cornerNormals.size() * sizeof(QVector3D));
    QByteArray buffer(qsizetype(sizeof counts) + vertexBytes + cornerBytes + edgeBytes + vectorBytes, Qt::Uninitialized);
    qsizetype position = 0;
    appendPieces(buffer, position, counts, sizeof counts, cancel);
    appendPieces(buffer, position, geometry.vertices.data(), vertexBytes, cancel);
    appendPieces(buffer, position, geometry.indices.data(), cornerBytes, cancel);
    appendPieces(buffer, position, geometry.edges.data(), edgeBytes, cancel);
    appendPieces(buffer, position, geometry.cornerNormals.data(), vectorBytes, cancel);
    QJsonObject reference = writer.writeBlob(buffer);
    buffer = QByteArray();

    if (!geometry.cornerColors.empty()) {
        require(geometry.cornerColors.size() == geometry.indices.size(), "Invalid reference color count");
        for (std::size_t i = 0; i < geometry.cornerColors.size(); ++i) {
            if (i % cancelStride == 0)
                throwIfCanceled(cancel);
            const QVector4D& c = geometry.cornerColors[i];
            require(std::isfinite(c.x()) && std::isfinite(c.y()) && std::isfinite(c.z()) && std::isfinite(c.w()),
                    "Non-finite reference color");
        }
        const QByteArrayView colors(reinterpret_cast<const char*>(geometry.cornerColors.data()),
                                    qsizetype(geometry.cornerColors.size() * sizeof(QVector4D)));
        reference.insert(QStringLiteral("triangleColors"), writer.writeBlob(colors));
    }
    return reference;
}

std::shared_ptr<Retopo::Geometry> geometry(Reader& reader, const QJsonObject& reference, const CancelFlag& cancel)
{
    std::shared_ptr<Retopo::Geometry> result = Retopo::makeGeometry();
    Retopo::Geometry& g = *result;
    bool lengthOk = false;
    const quint64 length = reference.value(QStringLiteral("length")).toString().toULongLong(&lengthOk, 10);

    quint64 counts[4] = {0, 0, 0, 0};
    quint64 verticesEnd = 0;
    quint64 cornersEnd = 0;
    quint64 edgesEnd = 0;
    quint64 total = 0;
    // Word i of the blob, one at a time: the counts, and any word split between two blocks.
    const auto word = [&](quint64 i, quint32 w) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        if (i < 4) {
            counts[i] = w;
            if (i == 3) {
                const quint64 v = counts[0], c = counts[1], e = counts[2], n = counts[3];
                require(v <= maxCount && c <= maxCount && e <= maxCount && c % 3 == 0 && e % 2 == 0
                            && (n == 0 || n == c || n == c / 3),
                        "Invalid project geometry counts");
                verticesEnd = 4 + 6 * v;
                cornersEnd = verticesEnd + c;
                edgesEnd = cornersEnd + e;
                total = edgesEnd + 3 * n;
                require(lengthOk && 4 * total == length, "Invalid geometry byte length");
                g.vertices.reserve(std::size_t(v));
                g.indices.reserve(std::size_t(c));
                g.edges.reserve(std::size_t(e));
                g.cornerNormals.reserve(std::size_t(n));
                // Mapped on several threads before the arrays are sized (and so zero-filled) here.
                Retopo::mapFreshMemory({{g.vertices.data(), v * sizeof(Retopo::Vertex)},
                                        {g.indices.data(), c * 4},
                                        {g.edges.data(), e * 4},
                                        {g.cornerNormals.data(), n * sizeof(QVector3D)}});
                g.vertices.resize(std::size_t(v));
                g.indices.resize(std::size_t(c));
                g.edges.resize(std::size_t(e));
                g.cornerNormals.resize(std::size_t(n));
            }
            return;
        }
        require(i < total, "Invalid geometry byte length");
        if (i < verticesEnd) {
            const float f = wordAsFloat(w);
            require(std::isfinite(f), "Non-finite reference geometry");
            const quint64 k = i - 4;
            Retopo::Vertex& vertex = g.vertices[std::size_t(k / 6)];
            const int component = int(k % 6);
            if (component < 3) {
                vertex.position[component] = f;
            } else {
                vertex.normal[component - 3] = f;
                if (component == 5)
                    g.bounds.extend(vertex.position);
            }
        } else if (i < cornersEnd) {
            require(w < counts[0], "Triangle index out of bounds");
            g.indices[std::size_t(i - verticesEnd)] = w;
        } else if (i < edgesEnd) {
            require(w < counts[0], "Edge index out of bounds");
            g.edges[std::size_t(i - cornersEnd)] = w;
        } else {
            const float f = wordAsFloat(w);
            require(std::isfinite(f), "Non-finite reference geometry");
            const quint64 k = i - edgesEnd;
            g.cornerNormals[std::size_t(k / 3)][int(k % 3)] = f;
        }
    };
    // Whole runs of words, section by section: each is checked in one pass and copied at once,
    // with the same outcome (and the same first error) as the words one by one. The vertices
    // completed in the run extend `bounds`; with `straddling`, one whose first words came before
    // the run (and may not be in place yet) is set there instead.
    const auto runInto = [&](quint64 first, const unsigned char* in, qsizetype count, Retopo::Bounds& bounds,
                             qint64* straddling) {
        quint64 i = first;
        const quint64 end = first + quint64(count);
        for (; i < end && i < 4; ++i, in += 4) {
            quint32 w;
            std::memcpy(&w, in, 4);
            word(i, w);
        }
        while (i < end) {
            throwIfCanceled(cancel);
            require(i < total, "Invalid geometry byte length");
            // The section holding word i: its first word, its end and where its words go.
            quint64 sectionFirst = 4, sectionEnd = verticesEnd;
            char* target = reinterpret_cast<char*>(g.vertices.data());
            const char* indexError = nullptr; // for a section of vertex indices
            const bool vertexSection = i < verticesEnd;
            if (i >= edgesEnd) {
                sectionFirst = edgesEnd, sectionEnd = total, target = reinterpret_cast<char*>(g.cornerNormals.data());
            } else if (i >= cornersEnd) {
                sectionFirst = cornersEnd, sectionEnd = edgesEnd, target = reinterpret_cast<char*>(g.edges.data());
                indexError = "Edge index out of bounds";
            } else if (i >= verticesEnd) {
                sectionFirst = verticesEnd, sectionEnd = cornersEnd, target = reinterpret_cast<char*>(g.indices.data());
                indexError = "Triangle index out of bounds";
            }
            const quint64 pieceEnd = std::min(end, sectionEnd);
            const std::size_t pieceWords = std::size_t(pieceEnd - i);
            bool bad = false;
            if (!indexError) {
                for (std::size_t k = 0; k < pieceWords; ++k) {
                    quint32 w;
                    std::memcpy(&w, in + 4 * k, 4);
                    bad |= (w & 0x7f800000u) == 0x7f800000u;
                }
                require(!bad, "Non-finite reference geometry");
            } else {
                const quint32 limit = quint32(counts[0]);
                for (std::size_t k = 0; k < pieceWords; ++k) {
                    quint32 w;
                    std::memcpy(&w, in + 4 * k, 4);
                    bad |= w >= limit;
                }
                require(!bad, indexError);
            }
            std::memcpy(target + 4 * (i - sectionFirst), in, 4 * pieceWords);
            if (vertexSection) {
                // A vertex is complete with its sixth word, as one by one.
                for (quint64 k = i - 4 + (5 - (i - 4) % 6); k < pieceEnd - 4; k += 6) {
                    if (straddling && k - 5 < first - 4)
                        *straddling = qint64(k / 6);
                    else
                        bounds.extend(g.vertices[std::size_t(k / 6)].position);
                }
            }
            in += 4 * pieceWords;
            i = pieceEnd;
        }
    };
    const auto run = [&](quint64 first, const unsigned char* in, qsizetype count) {
        runInto(first, in, count, g.bounds, nullptr);
    };
    // Blocks that hold whole words, the first of them the four counts, are decoded, checked and
    // copied in place on the reader's threads; the bounds are then put together in vertex order,
    // as one by one. Any other blob goes word by word.
    const std::vector<qint64> sizes = reader.blockSizes(reference);
    const bool wholeWords = sizes.size() >= 2 && sizes.front() >= 16
                            && std::all_of(sizes.begin(), sizes.end() - 1, [](qint64 size) { return size % 4 == 0; });
    if (wholeWords) {
        struct Piece {
            Retopo::Bounds bounds;
            qint64 straddling = -1; // a vertex completed in the block but begun before it
        };
        std::vector<qint64> offsets(sizes.size());
        for (std::size_t k = 1; k < sizes.size(); ++k)
            offsets[k] = offsets[k - 1] + sizes[k - 1];
        std::vector<Piece> pieces(sizes.size());
        reader.consumeBlob(reference, [&](qint64 offset, QByteArrayView bytes) {
            const std::size_t k = std::size_t(std::upper_bound(offsets.begin(), offsets.end(), offset) - offsets.begin() - 1);
            Piece& piece = pieces[k];
            const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
            // The first block sets the counts up and sizes the arrays, as the words one by one do.
            if (k == 0)
                runInto(0, in, bytes.size() / 4, piece.bounds, nullptr);
            else
                runInto(quint64(offset / 4), in, bytes.size() / 4, piece.bounds, &piece.straddling);
            require(bytes.size() % 4 == 0, "Truncated project geometry word");
        });
        const auto merge = [](Retopo::Bounds& into, const Retopo::Bounds& part) {
            into.min = QVector3D(std::min(into.min.x(), part.min.x()), std::min(into.min.y(), part.min.y()),
                                 std::min(into.min.z(), part.min.z()));
            into.max = QVector3D(std::max(into.max.x(), part.max.x()), std::max(into.max.y(), part.max.y()),
                                 std::max(into.max.z(), part.max.z()));
        };
        for (const Piece& piece : pieces) {
            if (piece.straddling >= 0)
                g.bounds.extend(g.vertices[std::size_t(piece.straddling)].position);
            merge(g.bounds, piece.bounds);
        }
        require(4 * total == quint64(offsets.back() + sizes.back()), "Truncated project geometry");
    } else {
        const quint64 words = geometryWordRuns(reader, reference, word, run);
        require(words >= 4 && words == total, "Truncated project geometry");
    }

    const QJsonValue colorsValue = reference.value(QStringLiteral("triangleColors"));
    if (colorsValue.isUndefined())
        return result;
    const QJsonObject colors = colorsValue.toObject();
    const quint64 corners = counts[1];
    bool colorLengthOk = false;
    const quint64 colorLength = colors.value(QStringLiteral("length")).toString().toULongLong(&colorLengthOk, 10);
    require(colorLengthOk && colorLength == 16 * corners, "Invalid reference color byte length");
    g.cornerColors.assign(std::size_t(corners), QVector4D());
    const quint64 colorWords = geometryWords(reader, colors, [&](quint64 i, quint32 w) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel);
        require(i < 4 * corners, "Invalid reference color byte length");
        const float f = wordAsFloat(w);
        require(std::isfinite(f), "Non-finite reference geometry");
        g.cornerColors[std::size_t(i / 4)][int(i % 4)] = f;
    });
    require(colorWords == 4 * corners, "Truncated reference colors");
    return result;
}

} // namespace TarvoxProject
