#include "bake/model/cleanup.h"

#include "bake/model/document.h"

#include <QDataStream>
#include <QIODevice>
#include <QSize>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

constexpr qint32 kBcl1 = 0x42434C31;
constexpr qint32 kBcl2 = 0x42434C32;
constexpr qint32 kBcl3 = 0x42434C33;
constexpr qint32 kBpp1 = 0x42505031;
constexpr qint64 kMaxCleanupBytes = 1610612736;
constexpr qint64 kMaxPaintBlob = 8388608;
constexpr quint32 kMaxPaintPlain = 5242880;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

void configure(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
}

int tileTotal(int width, int height)
{
    return ((width + 63) / 64) * ((height + 63) / 64);
}

bool isReferenceChannel(const QString& id)
{
    static const QSet<QString> ids{QStringLiteral("normal_base"), QStringLiteral("world_space_normals"),
                                   QStringLiteral("position"),    QStringLiteral("ambient_occlusion"),
                                   QStringLiteral("thickness"),   QStringLiteral("curvature"),
                                   QStringLiteral("convex"),      QStringLiteral("concave"),
                                   QStringLiteral("id")};
    return ids.contains(id);
}

bool imagesFit(const QMap<QString, QImage>& maps, const QSize& size)
{
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it)
        if (it.key().isEmpty() || it.value().isNull() || it.value().size() != size)
            return false;
    return true;
}

// The form in which a map image goes into the payload: what the reader accepts and stores.
QImage storedForm(const QString& id, const QImage& image)
{
    if (keepsImageFormat(id) && id != QLatin1String("height"))
        return image.convertToFormat(image.depth() > 32 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    return mapImageForStorage(id, image);
}

QMap<QString, QImage> smoothedForWriting(const Cleanup& cleanup)
{
    QMap<QString, QImage> maps = cleanup.smoothedMaps;
    if (!cleanup.smoothedNormal.isNull())
        maps.insert(QStringLiteral("normal_base"), cleanup.smoothedNormal);
    return maps;
}

// The rules of the payload reader, so that a payload that was written always reads back.
bool isEncodable(const Cleanup& cleanup)
{
    const QSize size(cleanup.width, cleanup.height);
    if (cleanup.width < 16 || cleanup.width > 4096 || cleanup.height < 16 || cleanup.height > 4096
        || cleanup.padding < 0 || cleanup.padding > 128 || cleanup.unpaddedMaps.size() > 18
        || cleanup.lowTopologyDigest.size() != 32 || cleanup.tiles.size() > tileTotal(cleanup.width, cleanup.height))
        return false;
    for (auto it = cleanup.tiles.constBegin(); it != cleanup.tiles.constEnd(); ++it)
        if (it.key() < 0 || it.key() >= tileTotal(cleanup.width, cleanup.height) || !it.value())
            return false;
    if (cleanup.originals.isEmpty() || cleanup.originals.size() > 18 || cleanup.references.size() > 16
        || !imagesFit(cleanup.originals, size) || !imagesFit(cleanup.references, size))
        return false;
    for (const QString& id : cleanup.references.keys())
        if (!isReferenceChannel(id) || !cleanup.originals.contains(id))
            return false;
    if (!cleanup.smoothedMaps.isEmpty()) {
        const QMap<QString, QImage> smoothed = smoothedForWriting(cleanup);
        if (smoothed.size() > 16 || !imagesFit(smoothed, size))
            return false;
        for (const QString& id : smoothed.keys())
            if (!cleanup.originals.contains(id) || keepsImageFormat(id))
                return false;
    } else if (!cleanup.smoothedNormal.isNull()) {
        if (cleanup.smoothedNormal.size() != size || !cleanup.originals.contains(QStringLiteral("normal_base")))
            return false;
    }
    return true;
}

bool isEncodable(const ProjectionPaint& paint)
{
    const auto inRange = [](float v) { return std::isfinite(v) && std::abs(v) <= 1000000.0f; };
    if (!inRange(paint.minimum) || !inRange(paint.maximum) || paint.minimum > paint.maximum
        || paint.topologyDigest.size() != 32 || paint.tiles.size() > 256)
        return false;
    for (auto it = paint.tiles.constBegin(); it != paint.tiles.constEnd(); ++it)
        if (it.key() < 0 || it.key() > 255 || !it.value())
            return false;
    return true;
}

} // namespace

void writeMapImageList(QDataStream& stream, const QMap<QString, QImage>& maps)
{
    stream << qint32(maps.size());
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it) { // QMap: ascending ids
        if (it.value().isNull())
            fail("Invalid cleanup image");
        stream << it.key() << storedForm(it.key(), it.value());
    }
}

void readMapImageList(QDataStream& stream, const QSize& size, int largestCount, QMap<QString, QImage>& maps)
{
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count < 0 || count > largestCount)
        fail("Too many cleanup maps");
    for (qint32 i = 0; i < count; ++i) {
        QString id;
        QImage image;
        stream >> id >> image;
        if (stream.status() != QDataStream::Ok || id.isEmpty() || maps.contains(id) || image.size() != size)
            fail("Invalid cleanup image");
        if (keepsImageFormat(id)) {
            if (image.format() == QImage::Format_ARGB32)
                image = image.convertToFormat(QImage::Format_RGBA8888);
            if (image.format() != QImage::Format_RGBA8888 && image.format() != QImage::Format_RGBA64)
                fail("Invalid cleanup image");
        }
        maps.insert(id, mapImageForStorage(id, image));
    }
}

std::shared_ptr<const Cleanup> Cleanup::read(const QByteArray& payload)
{
    if (payload.isEmpty() || payload.size() > kMaxCleanupBytes)
        fail("Invalid Bake cleanup payload");
    QDataStream stream(payload);
    configure(stream);
    auto cleanup = std::make_shared<Cleanup>();
    qint32 magic = 0;
    QStringList unpadded;
    quint8 active = 0;
    quint32 tileCount = 0;
    stream >> magic >> cleanup->width >> cleanup->height >> cleanup->padding >> unpadded >> cleanup->lowTopologyDigest
        >> active >> tileCount;
    if (stream.status() != QDataStream::Ok || (magic != kBcl1 && magic != kBcl2 && magic != kBcl3)
        || cleanup->padding < 0 || cleanup->padding > 128 || unpadded.size() > 18 || cleanup->width < 16
        || cleanup->width > 4096 || cleanup->height < 16 || cleanup->height > 4096
        || cleanup->lowTopologyDigest.size() != 32 || tileCount > quint32(tileTotal(cleanup->width, cleanup->height)))
        fail("Invalid Bake cleanup header");
    cleanup->unpaddedMaps = QSet<QString>(unpadded.begin(), unpadded.end());
    cleanup->active = active != 0;
    const int total = tileTotal(cleanup->width, cleanup->height);
    for (quint32 i = 0; i < tileCount; ++i) {
        qint32 index = -1;
        stream >> index;
        if (stream.status() != QDataStream::Ok || index < 0 || index >= total || cleanup->tiles.contains(index))
            fail("Invalid Bake cleanup tile");
        auto tile = std::make_shared<Tile>();
        for (std::int16_t& value : *tile) {
            qint16 v = 0;
            stream >> v;
            value = v;
        }
        cleanup->tiles.insert(index, std::move(tile));
    }
    const QSize size(cleanup->width, cleanup->height);
    readMapImageList(stream, size, 18, cleanup->originals);
    readMapImageList(stream, size, 16, cleanup->references);
    if (magic == kBcl2) {
        QImage normal;
        stream >> normal;
        if (normal.size() != size || !cleanup->originals.contains(QStringLiteral("normal_base")))
            fail("Invalid smoothed normal map");
        cleanup->smoothedNormal = normal.convertToFormat(QImage::Format_RGBA8888);
    } else if (magic == kBcl3) {
        readMapImageList(stream, size, 16, cleanup->smoothedMaps);
        for (const QString& id : cleanup->smoothedMaps.keys())
            if (!cleanup->originals.contains(id) || keepsImageFormat(id))
                fail("Unknown/protected smoothed channel");
        const auto normal = cleanup->smoothedMaps.constFind(QStringLiteral("normal_base"));
        if (normal != cleanup->smoothedMaps.constEnd()) {
            cleanup->smoothedNormal = normal->convertToFormat(QImage::Format_RGBA8888);
            cleanup->smoothedMaps.remove(QStringLiteral("normal_base"));
        }
    }
    if (cleanup->originals.isEmpty() || stream.status() != QDataStream::Ok || !stream.atEnd())
        fail("Incomplete Bake cleanup");
    for (const QString& id : cleanup->references.keys())
        if (!isReferenceChannel(id) || !cleanup->originals.contains(id))
            fail("Invalid cleanup reference channel");
    return cleanup;
}

QByteArray Cleanup::write() const
{
    if (!isEncodable(*this))
        fail("Cannot encode Bake cleanup");
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    configure(stream);
    const qint32 magic = !smoothedMaps.isEmpty() ? kBcl3 : !smoothedNormal.isNull() ? kBcl2 : kBcl1;
    QStringList unpadded(unpaddedMaps.begin(), unpaddedMaps.end());
    std::sort(unpadded.begin(), unpadded.end());
    stream << magic << width << height << padding << unpadded << lowTopologyDigest << quint8(active ? 1 : 0)
           << quint32(tiles.size());
    for (auto it = tiles.constBegin(); it != tiles.constEnd(); ++it) {
        stream << qint32(it.key());
        for (std::int16_t value : *it.value())
            stream << qint16(value);
    }
    writeMapImageList(stream, originals);
    writeMapImageList(stream, references);
    if (magic == kBcl3)
        writeMapImageList(stream, smoothedForWriting(*this));
    else if (magic == kBcl2)
        stream << smoothedNormal.convertToFormat(QImage::Format_RGBA8888);
    if (stream.status() != QDataStream::Ok)
        fail("Cannot encode Bake cleanup");
    return bytes;
}

std::uint32_t ProjectionPaint::texel(int x, int y) const
{
    x = std::clamp(x, 0, 1023);
    y = std::clamp(y, 0, 1023);
    const auto tile = tiles.constFind((y / 64) * 16 + x / 64);
    if (tile == tiles.constEnd())
        return 0xFFFF0000u | baseCode;
    return std::uint32_t((**tile)[std::size_t((y % 64) * 64 + x % 64)]);
}

std::array<float, 2> ProjectionPaint::sample(float u, float v) const
{
    // Written so that a NaN coordinate lands on texel 0 instead of reaching the integer conversion.
    const auto clampGrid = [](float value) { return value > 0.0f ? std::min(value, 1023.0f) : 0.0f; };
    const float fx = clampGrid(u * 1024.0f - 0.5f);
    const float fy = clampGrid(v * 1024.0f - 0.5f);
    const int x0 = int(fx);
    const int y0 = int(fy);
    const float ax = fx - float(x0);
    const float ay = fy - float(y0);
    const std::uint32_t t00 = texel(x0, y0), t10 = texel(x0 + 1, y0);
    const std::uint32_t t01 = texel(x0, y0 + 1), t11 = texel(x0 + 1, y0 + 1);
    std::array<float, 2> result{};
    for (int channel = 0; channel < 2; ++channel) {
        const int shift = 16 * channel;
        const auto q = [shift](std::uint32_t packed) { return float((packed >> shift) & 0xFFFFu) / 65535.0f; };
        const float top = q(t00) + (q(t10) - q(t00)) * ax;
        const float bottom = q(t01) + (q(t11) - q(t01)) * ax;
        result[std::size_t(channel)] = top + (bottom - top) * ay;
    }
    return result;
}

std::shared_ptr<ProjectionPaint> ProjectionPaint::read(const QByteArray& blob)
{
    if (blob.isEmpty())
        return nullptr;
    if (blob.size() < 4 || blob.size() > kMaxPaintBlob)
        fail("Invalid projection paint size");
    const quint32 declared = (quint32(quint8(blob[0])) << 24) | (quint32(quint8(blob[1])) << 16)
                             | (quint32(quint8(blob[2])) << 8) | quint32(quint8(blob[3]));
    if (declared > kMaxPaintPlain)
        fail("Projection paint exceeds size limit");
    const QByteArray plain = qUncompress(blob);
    if (plain.isEmpty() || quint32(plain.size()) != declared)
        fail("Corrupt projection paint");
    QDataStream stream(plain);
    configure(stream);
    auto paint = std::make_shared<ProjectionPaint>();
    qint32 magic = 0, grid = 0, tileCount = -1;
    quint16 base = 0;
    quint8 matches = 0;
    stream >> magic >> grid >> paint->minimum >> paint->maximum >> base >> paint->topologyDigest >> matches >> tileCount;
    const auto inRange = [](float v) { return std::isfinite(v) && std::abs(v) <= 1000000.0f; };
    if (stream.status() != QDataStream::Ok || magic != kBpp1 || grid != 1024 || tileCount < 0 || tileCount > 256
        || paint->topologyDigest.size() != 32 || !inRange(paint->minimum) || !inRange(paint->maximum)
        || paint->maximum < paint->minimum)
        fail("Invalid projection paint header");
    paint->baseCode = base;
    paint->topologyMatches = matches != 0;
    for (qint32 i = 0; i < tileCount; ++i) {
        quint16 index = 0;
        stream >> index;
        if (stream.status() != QDataStream::Ok || index > 255 || paint->tiles.contains(index))
            fail("Invalid projection paint tile");
        auto tile = std::make_shared<Tile>();
        for (std::int32_t& texel : *tile) {
            qint32 v = 0;
            stream >> v;
            texel = v;
        }
        paint->tiles.insert(index, std::move(tile));
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        fail("Truncated projection paint");
    return paint;
}

QByteArray ProjectionPaint::write() const
{
    if (!isEncodable(*this))
        fail("Cannot encode projection paint");
    QByteArray plain;
    {
        QDataStream stream(&plain, QIODevice::WriteOnly);
        configure(stream);
        stream << kBpp1 << qint32(1024) << minimum << maximum << quint16(baseCode) << topologyDigest
               << quint8(topologyMatches ? 1 : 0) << qint32(tiles.size());
        for (auto it = tiles.constBegin(); it != tiles.constEnd(); ++it) {
            stream << quint16(it.key());
            for (std::int32_t texel : *it.value())
                stream << qint32(texel);
        }
    }
    return qCompress(plain, 6);
}

} // namespace Bake
