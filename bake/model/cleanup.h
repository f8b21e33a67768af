#pragma once

// The two painted-correction records of a Bake document and their binary blobs.

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Bake {

// The legacy cleanup: brush edits over the baked maps with the original maps they apply to.
class Cleanup {
public:
    using Tile = std::array<std::int16_t, 4096>;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t padding = 8;
    QSet<QString> unpaddedMaps;
    QByteArray lowTopologyDigest;
    QByteArray cageStateDigest;      // in memory only
    std::vector<QByteArray> prepared; // in memory only
    QMap<QString, QImage> originals;
    QMap<QString, QImage> references;
    QImage smoothedNormal;
    QMap<QString, QImage> smoothedMaps;
    QMap<int, std::shared_ptr<const Tile>> tiles;
    std::int64_t generation = 0; // in memory only
    bool active = true;

    // Throws the payload reader's messages.
    static std::shared_ptr<const Cleanup> read(const QByteArray& payload);
    // Throws "Cannot encode Bake cleanup" for a record that the reader would refuse.
    QByteArray write() const;
};

// The projection paint of one Low object: a 1024 x 1024 grid of 32-bit texels in 64 x 64 tiles.
class ProjectionPaint {
public:
    using Tile = std::array<std::int32_t, 4096>;

    QMap<int, std::shared_ptr<const Tile>> tiles;
    QByteArray topologyDigest;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::uint16_t baseCode = 32768;
    std::int64_t editCount = 0; // in memory only
    bool topologyMatches = true;

    std::uint32_t texel(int x, int y) const;
    // Both channels (code / 65535) bilinearly between texel centres; UVs outside the square read the border.
    std::array<float, 2> sample(float u, float v) const;

    // Null for empty input; throws the blob reader's messages.
    static std::shared_ptr<ProjectionPaint> read(const QByteArray& blob);
    // Throws "Cannot encode projection paint" for a record that the reader would refuse.
    QByteArray write() const;
};

} // namespace Bake

class QDataStream;

namespace Bake {

// A set of map images inside the cleanup payload: a 32-bit count, then each id (ascending) and image.
// The writer stores each image in the form its map keeps (see `mapImageForStorage`), so that the
// reader takes back whatever it wrote. Throws "Invalid cleanup image" for a null image.
void writeMapImageList(QDataStream& stream, const QMap<QString, QImage>& maps);
// Throws "Too many cleanup maps" and "Invalid cleanup image".
void readMapImageList(QDataStream& stream, const QSize& size, int largestCount, QMap<QString, QImage>& maps);

} // namespace Bake
