#include "bake/model/project_io.h"

#include "bake/model/helpers.h"
#include "bake/model/project_files.h"
#include "bake/model/settings.h"
#include "project/store/images.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QSet>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace Bake {

namespace {

constexpr qint64 kChunk = 4194304; // 4 MiB
constexpr qint64 kMaxLayerAsset = 1610612736;
constexpr qsizetype kMaxImageText = 94371840;
constexpr int kMaxResources = 4096;
constexpr int kMaxSide = 8192;

const QStringList& textureKeys()
{
    static const QStringList keys{QStringLiteral("baseColorTexture"), QStringLiteral("roughnessTexture"),
                                  QStringLiteral("metallicTexture"), QStringLiteral("occlusionTexture")};
    return keys;
}

const QSet<QString>& evidenceMapIds()
{
    static const QSet<QString> ids{QStringLiteral("ambient_occlusion"), QStringLiteral("contact_ao"),
                                   QStringLiteral("mixed_ao"),          QStringLiteral("ao_oidn"),
                                   QStringLiteral("thickness"),         QStringLiteral("curvature"),
                                   QStringLiteral("convex"),            QStringLiteral("concave")};
    return ids;
}

// Calls `visit` with every texture object of every material of the scene, in scene order, and
// writes the changed textures back.
void walkTextures(QJsonObject& scene, bool giveObjectsMaterials, const std::function<void(QJsonObject&)>& visit)
{
    const auto walkMaterials = [&](QJsonArray& materials) {
        for (qsizetype m = 0; m < materials.size(); ++m) {
            if (!materials.at(m).isObject())
                continue;
            QJsonObject material = materials.at(m).toObject();
            bool changed = false;
            for (const QString& key : textureKeys()) {
                if (!material.value(key).isObject())
                    continue;
                QJsonObject texture = material.value(key).toObject();
                const QJsonObject before = texture;
                visit(texture);
                if (texture != before) {
                    material.insert(key, texture);
                    changed = true;
                }
            }
            if (changed)
                materials.replace(m, material);
        }
    };
    if (scene.contains(QLatin1String("materials"))) {
        QJsonArray materials = scene.value(QLatin1String("materials")).toArray();
        walkMaterials(materials);
        scene.insert(QStringLiteral("materials"), materials);
    }
    QJsonArray objects = scene.value(QLatin1String("objects")).toArray();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QJsonObject object = objects.at(i).toObject();
        if (!object.contains(QLatin1String("materials")) && !giveObjectsMaterials)
            continue;
        QJsonArray materials = object.value(QLatin1String("materials")).toArray();
        walkMaterials(materials);
        object.insert(QStringLiteral("materials"), materials);
        objects.replace(i, object);
    }
    if (scene.contains(QLatin1String("objects")))
        scene.insert(QStringLiteral("objects"), objects);
}

QByteArray readWholeFile(const QString& path, qint64 limit, const char* message)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly) && file.size() <= limit, message);
    QByteArray bytes = file.readAll();
    require(bytes.size() == file.size() && bytes.size() <= limit, message);
    return bytes;
}

void saveWhole(const QString& path, QByteArrayView bytes, const char* message)
{
    QSaveFile file(path);
    require(file.open(QIODevice::WriteOnly) && file.write(bytes.data(), bytes.size()) == bytes.size() && file.commit(),
            message);
}

bool validText(const QString& key, const QJsonValue& value)
{
    return !key.isEmpty() && key.size() <= 128 && value.isString() && value.toString().size() <= 1024;
}

// Width and height from a PNG file's header, before anything is decoded; false when it is no PNG.
bool pngSize(QByteArrayView png, quint32& width, quint32& height)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || std::memcmp(png.data(), signature, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    const auto be32 = [&](qsizetype at) {
        const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    };
    width = be32(16);
    height = be32(20);
    return true;
}

} // namespace

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString canonicalInside(const QString& root, const QString& relative)
{
    if (root.isEmpty() || relative.isEmpty() || !QDir::isRelativePath(relative))
        return {};
    const QString path = QFileInfo(root + QLatin1Char('/') + relative).canonicalFilePath();
    // With a root of "/" the prefix is "//", which no canonical path has.
    if (path.isEmpty() || !path.startsWith(root + QLatin1Char('/')))
        return {};
    return path;
}

void allowLargestMapImages()
{
    constexpr int largestMapMiB = 512 + 64;
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < largestMapMiB)
        QImageReader::setAllocationLimit(largestMapMiB);
}

bool isKnownMapId(const QString& id)
{
    static const QSet<QString> ids = [] {
        QSet<QString> known{QStringLiteral("ao_oidn")};
        for (const QJsonValue& map : settingsJson().value(QLatin1String("maps")).toArray())
            known.insert(map.toObject().value(QLatin1String("id")).toString());
        return known;
    }();
    return ids.contains(id);
}

QJsonObject externalizeMaterialImages(const QJsonObject& input, const AssetWriter& writeAsset)
{
    require(input.value(QLatin1String("version")) == QJsonValue(1) && !input.contains(QLatin1String("materialImages")),
            "Invalid material resource source version");
    QJsonObject scene = input;
    QSet<QString> stored;
    qint64 total = 0;
    QJsonArray resources;
    walkTextures(scene, true, [&](QJsonObject& texture) {
        require(!texture.contains(QLatin1String("imageResource")), "Unexpected persisted material reference");
        if (!texture.contains(QLatin1String("image")))
            return;
        const QJsonValue image = texture.value(QLatin1String("image"));
        require(image.isString() && image.toString().size() <= kMaxImageText, "Invalid material image");
        const auto bytes =
            QByteArray::fromBase64Encoding(image.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        require(bool(bytes) && !bytes.decoded.isEmpty(), "Invalid material image base64");
        const QString digest = sha256Hex(*bytes);
        if (!stored.contains(digest)) {
            total += bytes.decoded.size();
            require(total <= materialImageBudget && resources.size() < kMaxResources, "Material resource budget exceeded");
            const QJsonObject record = writeAsset(*bytes);
            resources.append(QJsonObject{{QStringLiteral("id"), digest},
                                         {QStringLiteral("bytes"), double(bytes.decoded.size())},
                                         {QStringLiteral("data"), record}});
            stored.insert(digest);
        }
        texture.remove(QStringLiteral("image"));
        texture.insert(QStringLiteral("imageResource"), digest);
    });
    if (!resources.isEmpty()) {
        scene.insert(QStringLiteral("version"), 2);
        scene.insert(QStringLiteral("materialImages"), resources);
    }
    return scene;
}

QJsonObject readMaterialResources(const QJsonObject& input, const AssetReader& readAsset)
{
    if (input.value(QLatin1String("version")) != QJsonValue(2)) {
        require(!input.contains(QLatin1String("materialImages")), "Unversioned material resources");
        return input;
    }
    require(input.value(QLatin1String("format")) == QJsonValue(QStringLiteral("Tarvox_BakeFiles"))
                && input.value(QLatin1String("materialImages")).isArray(),
            "Invalid material resource manifest");
    const QJsonArray records = input.value(QLatin1String("materialImages")).toArray();
    require(!records.isEmpty() && records.size() <= kMaxResources, "Invalid material resource count");
    QHash<QString, QString> resources; // digest -> Base64 text
    qint64 total = 0;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue id = record.value(QLatin1String("id"));
        const QJsonValue bytesValue = record.value(QLatin1String("bytes"));
        require(id.isString() && id.toString().size() == 64 && !resources.contains(id.toString())
                    && record.value(QLatin1String("data")).isObject() && isWholeIn(bytesValue, 1, double(materialImageBudget)),
                "Invalid material resource record");
        const qint64 size = qint64(bytesValue.toDouble());
        total += size;
        require(total <= materialImageBudget, "Material resource budget exceeded");
        const QJsonObject data = record.value(QLatin1String("data")).toObject();
        if (data.contains(QLatin1String("length"))) {
            bool ok = false;
            const qint64 length = data.value(QLatin1String("length")).toString().toLongLong(&ok, 10);
            require(data.value(QLatin1String("length")).isString() && ok && length == size, "Material blob length mismatch");
        }
        const QByteArray bytes = readAsset(data);
        require(bytes.size() == size && sha256Hex(bytes) == id.toString(), "Material image checksum/length mismatch");
        resources.insert(id.toString(), QString::fromLatin1(bytes.toBase64()));
    }
    QJsonObject scene = input;
    QSet<QString> referenced;
    walkTextures(scene, false, [&](QJsonObject& texture) {
        if (!texture.contains(QLatin1String("imageResource")))
            return;
        const QString id = texture.value(QLatin1String("imageResource")).toString();
        require(!texture.contains(QLatin1String("image")) && resources.contains(id),
                "Missing/ambiguous material image resource");
        texture.remove(QStringLiteral("imageResource"));
        texture.insert(QStringLiteral("image"), resources.value(id));
        referenced.insert(id);
    });
    require(referenced.size() == resources.size(), "Unreferenced material image resource");
    scene.remove(QStringLiteral("materialImages"));
    scene.insert(QStringLiteral("version"), 1);
    return scene;
}

AssetReader readMaterialImageAsset(const QString& folder, const CancelFlag& cancel)
{
    return [folder, cancel](const QJsonObject& record) {
        throwIfCanceled(cancel);
        const QString path = canonicalInside(folder, record.value(QLatin1String("path")).toString());
        require(!path.isEmpty(), "Material image escapes project folder");
        return readWholeFile(path, materialImageBudget, "Cannot read material image asset");
    };
}

AssetReader readLayerAsset(const QString& folder)
{
    return [folder](const QJsonObject& record) {
        const QString path = canonicalInside(folder, record.value(QLatin1String("path")).toString());
        require(!path.isEmpty(), "Layer asset escapes project folder");
        return readWholeFile(path, kMaxLayerAsset, "Cannot read layer asset");
    };
}

AssetWriter writeMaterialImageAsset(const CancelFlag& cancel, const QString& assetsName, const QString& folder)
{
    return [cancel, assetsName, folder](QByteArrayView bytes) {
        throwIfCanceled(cancel);
        const QString relative = assetsName + QStringLiteral("/material-") + sha256Hex(bytes) + QStringLiteral(".png");
        saveWhole(QDir(folder).filePath(relative), bytes, "Cannot save material image asset");
        return QJsonObject{{QStringLiteral("path"), relative}};
    };
}

AssetWriter writeLayerAsset(const QString& assetsName, const QString& folder)
{
    return [assetsName, folder](QByteArrayView bytes) {
        const QString relative = assetsName + QStringLiteral("/layer-") + sha256Hex(bytes) + QStringLiteral(".bin");
        saveWhole(QDir(folder).filePath(relative), bytes, "Cannot commit Bake layer asset");
        return QJsonObject{{QStringLiteral("path"), relative}};
    };
}

namespace RetainedImages {

void reserveUdimImage(quint64& budget, int width, int height, bool sixteenBit)
{
    require(width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide, "Invalid UDIM project image dimensions");
    const quint64 bytes = quint64(width) * quint64(height) * 4u * (sixteenBit ? 2u : 1u);
    require(budget <= retainedImageBudget && bytes <= retainedImageBudget - budget, "UDIM project image budget exceeded");
    budget += bytes;
}

QImage readUdimImage(Source& source, const QJsonObject& record, quint64& budget, const CancelFlag& cancel)
{
    const QString format = record.value(QLatin1String("format")).toString();
    const bool sixteenBit = format == QLatin1String("rgba16le");
    require(sixteenBit || format == QLatin1String("rgba8"), "Unknown UDIM project image format");
    const auto side = [&](const char* key) {
        const QJsonValue value = record.value(QLatin1String(key));
        return isWholeIn(value, 0, kMaxSide + 1) ? int(value.toDouble()) : 0;
    };
    const int width = side("width"), height = side("height");
    reserveUdimImage(budget, width, height, sixteenBit);
    const quint64 expected = quint64(width) * quint64(height) * (sixteenBit ? 8u : 4u);
    const QJsonObject data = record.value(QLatin1String("data")).toObject();
    bool ok = false;
    const quint64 length = data.value(QLatin1String("length")).toString().toULongLong(&ok, 10);
    require(ok && length == expected, "Invalid UDIM project image byte length");
    const QJsonValue textValue = record.value(QLatin1String("text"));
    const QJsonObject text = textValue.toObject();
    require(textValue.isObject() && text.size() <= 16, "Invalid UDIM image metadata");
    for (auto it = text.constBegin(); it != text.constEnd(); ++it)
        require(validText(it.key(), it.value()), "Invalid UDIM image text");
    throwIfCanceled(cancel);
    return fillUdimImage(width, height, sixteenBit, expected, text,
                         [&](const std::function<void(QByteArrayView)>& take) { source.read(data, take); });
}

QJsonObject writeUdimImage(Sink& sink, const QImage& image, const QString& id, bool current, quint64& budget,
                           const CancelFlag& cancel)
{
    const bool sixteenBit = image.depth() > 32;
    reserveUdimImage(budget, image.width(), image.height(), sixteenBit);
    const QImage converted = image.convertToFormat(sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    require(!converted.isNull(), "Cannot prepare UDIM project image");
    const QStringList keys = converted.textKeys();
    require(keys.size() <= 16, "UDIM image metadata limit");
    QJsonObject text;
    for (const QString& key : keys) {
        const QString value = converted.text(key);
        require(validText(key, value), "Invalid UDIM image text");
        text.insert(key, value);
    }
    throwIfCanceled(cancel);
    const QJsonObject data = sink.write(
        QByteArrayView(reinterpret_cast<const char*>(converted.constBits()), converted.sizeInBytes()));
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("width"), converted.width()},
                       {QStringLiteral("height"), converted.height()},
                       {QStringLiteral("format"), sixteenBit ? QStringLiteral("rgba16le") : QStringLiteral("rgba8")},
                       {QStringLiteral("current"), current},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("data"), data}};
}

void readScaleEvidence(Source& source, Document& document, const QJsonArray& records, quint64& budget,
                       const CancelFlag& cancel)
{
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue tileValue = record.value(QLatin1String("tile"));
        const int tile = isWholeIn(tileValue, 1001, 9999) ? int(tileValue.toDouble()) : -1;
        const QString id = record.value(QLatin1String("id")).toString();
        const QJsonValue scaleValue = record.value(QLatin1String("scale"));
        require(value.isObject() && record.size() == 8 && tile > 0 && evidenceMapIds().contains(id)
                    && isNumberIn(scaleValue, 0, 1000000),
                "Invalid scale evidence record");
        const double scale = scaleValue.toDouble();
        auto& byId = document.scaleEvidence[tile];
        const std::shared_ptr<const QMap<double, QImage>> existing = byId.value(id);
        auto samples = existing ? std::make_shared<QMap<double, QImage>>(*existing)
                                : std::make_shared<QMap<double, QImage>>();
        require(samples->size() < 64 && !samples->contains(scale), "Duplicate or excessive scale evidence");
        if (!samples->isEmpty()) {
            const QImage& first = samples->first();
            require(record.value(QLatin1String("width")) == QJsonValue(first.width())
                        && record.value(QLatin1String("height")) == QJsonValue(first.height()),
                    "Scale evidence dimension mismatch");
        }
        samples->insert(scale, readUdimImage(source, record, budget, cancel));
        byId.insert(id, samples);
    }
}

QJsonArray writeScaleEvidence(Sink& sink, const Document& document, quint64& budget, const CancelFlag& cancel)
{
    QJsonArray records;
    for (auto tile = document.scaleEvidence.constBegin(); tile != document.scaleEvidence.constEnd(); ++tile) {
        require(tile.key() >= 1001 && tile.key() <= 9999, "Invalid scale evidence tile");
        QStringList ids = tile->keys();
        std::sort(ids.begin(), ids.end());
        for (const QString& id : ids) {
            const std::shared_ptr<const QMap<double, QImage>> samples = tile->value(id);
            require(evidenceMapIds().contains(id) && samples && samples->size() <= 64, "Invalid scale evidence map");
            QSize size;
            for (auto sample = samples->constBegin(); sample != samples->constEnd(); ++sample) {
                require(std::isfinite(sample.key()) && sample.key() >= 0 && sample.key() <= 1000000
                            && (size.isEmpty() || sample->size() == size),
                        "Invalid scale evidence sample");
                size = sample->size();
                QJsonObject record = writeUdimImage(sink, *sample, id, false, budget, cancel);
                record.remove(QStringLiteral("current"));
                record.insert(QStringLiteral("tile"), tile.key());
                record.insert(QStringLiteral("scale"), sample.key());
                records.append(record);
            }
        }
    }
    return records;
}

} // namespace RetainedImages

void ProjectFolderSource::read(const QJsonObject& data, const RetainedImages::ChunkConsumer& consume)
{
    const QString path = canonicalInside(root, data.value(QLatin1String("path")).toString());
    require(!path.isEmpty(), "Invalid scale evidence path");
    bool ok = false;
    const qint64 length = data.value(QLatin1String("length")).toString().toLongLong(&ok, 10);
    QFile file(path);
    require(ok && file.open(QIODevice::ReadOnly) && file.size() == length, "Invalid scale evidence asset size");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk;
    qint64 done = 0;
    while (done < length) {
        throwIfCanceled(cancel);
        chunk = file.read(std::min(kChunk, length - done));
        require(!chunk.isEmpty(), "Cannot read scale evidence");
        hash.addData(chunk);
        consume(chunk);
        done += chunk.size();
    }
    require(QString::fromLatin1(hash.result().toHex()) == data.value(QLatin1String("sha256")).toString(),
            "Scale evidence checksum mismatch");
}

QJsonObject ProjectFolderSink::write(QByteArrayView bytes)
{
    const QString digest = sha256Hex(bytes);
    const QString relative = assetsName + QStringLiteral("/scale-") + digest + QStringLiteral(".bin");
    QSaveFile file(folder.filePath(relative));
    require(file.open(QIODevice::WriteOnly), "Cannot write scale evidence");
    for (qint64 done = 0; done < bytes.size();) {
        throwIfCanceled(cancel);
        const qint64 size = std::min(kChunk, qint64(bytes.size()) - done);
        require(file.write(bytes.data() + done, size) == size, "Cannot write scale evidence");
        done += size;
    }
    require(file.commit(), "Cannot commit scale evidence");
    return QJsonObject{{QStringLiteral("path"), relative},
                       {QStringLiteral("length"), QString::number(bytes.size())},
                       {QStringLiteral("sha256"), digest}};
}

QByteArray encodeBakedMapAsset(const QImage& source)
{
    const bool deep = source.depth() > 32;
    const QImage image = source.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    require(!image.isNull(), "Cannot encode original map");
    const int width = image.width(), height = image.height();
    const qsizetype rowBytes = qsizetype(width) * (deep ? 8 : 4);

    QByteArray out("\0\0\0\1\x89PNG\r\n\x1a\n", 12);
    const auto be32 = [](QByteArray& to, quint32 value) {
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        to.append(bytes, 4);
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        be32(out, quint32(data.size()));
        const qsizetype start = out.size();
        out.append(type, 4);
        out.append(data);
        be32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(out.size() - start))));
    };
    QByteArray header;
    be32(header, quint32(width));
    be32(header, quint32(height));
    header.append(char(deep ? 16 : 8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    chunk("IHDR", header);

    z_stream zip{};
    require(deflateInit(&zip, 1) == Z_OK, "Cannot encode original map");
    QByteArray compressed(qsizetype(deflateBound(&zip, uLong(height) * uLong(rowBytes + 1))), Qt::Uninitialized);
    zip.next_out = reinterpret_cast<Bytef*>(compressed.data());
    zip.avail_out = uInt(compressed.size());
    std::vector<unsigned char> row(std::size_t(rowBytes) + 1), previous(std::size_t(rowBytes), 0),
        current(static_cast<std::size_t>(rowBytes));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        const uchar* line = image.constScanLine(y);
        unsigned char* now = current.data();
        if (deep) { // PNG samples are big-endian
            for (qsizetype i = 0; i < rowBytes; i += 2) {
                now[i] = line[i + 1];
                now[i + 1] = line[i];
            }
        } else {
            std::memcpy(now, line, std::size_t(rowBytes));
        }
        // The "up" filter: each byte minus the byte above it.
        unsigned char* out = row.data();
        const unsigned char* above = previous.data();
        out[0] = 2;
        for (qsizetype i = 0; i < rowBytes; ++i)
            out[i + 1] = static_cast<unsigned char>(now[i] - above[i]);
        std::swap(previous, current);
        zip.next_in = row.data();
        zip.avail_in = uInt(row.size());
        ok = deflate(&zip, y + 1 == height ? Z_FINISH : Z_NO_FLUSH) != Z_STREAM_ERROR && zip.avail_in == 0;
    }
    const bool finished = ok && zip.avail_out > 0;
    compressed.resize(qsizetype(zip.total_out));
    deflateEnd(&zip);
    require(finished, "Cannot encode original map");
    chunk("IDAT", compressed);
    chunk("IEND", QByteArray());
    return out;
}

void writeBakedMaps(SaveContext& context, const QHash<QString, QImage>& maps, int tile)
{
    const QStringList current = context.document.currentTileMaps.value(tile);
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it) {
        throwIfCanceled(context.cancel);
        // Only a known map id may name a map: the loader refuses any other.
        require(isKnownMapId(it.key()) && !it.value().isNull() && it.value().width() <= kMaxSide
                    && it.value().height() <= kMaxSide,
                "Cannot encode original map");
        const QByteArray bytes = encodeBakedMapAsset(it.value());
        const QString digest = sha256Hex(bytes);
        const QString relative = context.assetsName + QStringLiteral("/map-") + digest + QStringLiteral(".bin");
        saveWhole(context.folder.filePath(relative), bytes, "Cannot save original map");
        QJsonObject record{{QStringLiteral("id"), it.key()}, {QStringLiteral("path"), relative},
                           {QStringLiteral("sha256"), digest}};
        if (tile != 0) {
            record.insert(QStringLiteral("tileId"), tile);
            record.insert(QStringLiteral("current"), current.contains(it.key()));
        }
        context.bakedMaps.append(record);
    }
}

QImage readBakedMapAsset(const QByteArray& bytes)
{
    // The image's size comes from the PNG header before anything is decoded.
    quint32 width = 0, height = 0;
    require(bytes.size() > 4 && pngSize(QByteArrayView(bytes).sliced(4), width, height) && width >= 1
                && width <= quint32(kMaxSide) && height >= 1 && height <= quint32(kMaxSide),
            "Invalid baked map image");
    allowLargestMapImages();
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_0);
    QImage image;
    stream >> image;
    require(stream.status() == QDataStream::Ok && stream.atEnd() && !image.isNull() && image.width() <= kMaxSide
                && image.height() <= kMaxSide,
            "Invalid baked map image");
    return image;
}

} // namespace Bake
