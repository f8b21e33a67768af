#include "project/bake_sections.h"

#include "bake/model/layers.h"
#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"
#include "bake/model/project_io.h"
#include "bake/model/settings.h"
#include "project/store/images.h"
#include "project/store/page_store.h"

#include <QBuffer>
#include <QDataStream>
#include <QImageReader>

#include <algorithm>

namespace TarvoxProject {

namespace {

void configure(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
}

bool validTile(qint64 tile)
{
    return tile >= 1001 && tile <= 9999;
}

} // namespace

QSet<QString> collectKnownMapIds()
{
    QSet<QString> ids{QStringLiteral("ao_oidn")};
    for (const QJsonValue& map : Bake::settingsJson().value(QLatin1String("maps")).toArray())
        ids.insert(map.toObject().value(QLatin1String("id")).toString());
    return ids;
}

const QSet<QString>& knownMapIds()
{
    static const QSet<QString> ids = collectKnownMapIds();
    return ids;
}

QJsonArray writeBakedMaps(Writer& writer, const QHash<QString, QImage>& maps, const CancelFlag& cancel)
{
    QJsonArray result;
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it) {
        throwIfCanceled(cancel);
        require(!it.value().isNull(), "Invalid baked image");
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            configure(stream);
            stream << it.value();
            require(stream.status() == QDataStream::Ok, "Cannot encode baked map");
        }
        result.append(QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("data"), writer.writeBlob(bytes)}});
    }
    return result;
}

namespace {

// Qt's image readers refuse to allocate more than 128 MB by default, while a baked map may be as large as
// the format admits (8192 x 8192 at 16 bits per channel: 512 MiB): without this, a project whose maps saved
// fine could not be opened again. The catalogue has already bounded each map's stored size.
void admitLargestBakedMap()
{
    constexpr int largestMapMiB = 512 + 64;
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < largestMapMiB)
        QImageReader::setAllocationLimit(largestMapMiB);
}

} // namespace

QHash<QString, QImage> readBakedMaps(Reader& reader, const QJsonValue& maps, const CancelFlag& cancel)
{
    admitLargestBakedMap();
    QHash<QString, QImage> result;
    for (const QJsonValue& value : maps.toArray()) {
        throwIfCanceled(cancel);
        const QJsonObject element = value.toObject();
        const QString id = element.value(QLatin1String("id")).toString();
        require(!id.isEmpty() && !result.contains(id), "Invalid baked map ID");
        const QByteArray bytes = reader.readBlob(element.value(QLatin1String("data")).toObject());
        QDataStream stream(bytes);
        configure(stream);
        QImage image;
        stream >> image;
        require(stream.status() == QDataStream::Ok && !image.isNull(), "Invalid baked map image");
        result.insert(id, image);
    }
    return result;
}

QJsonObject writeCleanup(Writer& writer, const Bake::Document& document, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    return writer.writeBlob(document.cleanup->write());
}

void readCleanup(Reader& reader, Bake::Document* document, const QJsonValue& cleanup)
{
    require(document != nullptr, "Cleanup without Bake document");
    document->cleanup = Bake::Cleanup::read(reader.readBlob(cleanup.toObject()));
}

QJsonValue writeLayers(Writer& writer, const Bake::Document& document, const CancelFlag& cancel)
{
    const QJsonObject layers = Bake::Layers::writeLayers(
        *document.layers,
        [&](const QByteArray& bytes, const QByteArray& digest) { return writer.writeBlob(bytes, digest); }, cancel);
    return writer.pack(layers, 0);
}

void readLayers(Reader& reader, Bake::Document* document, const QJsonValue& layers, const CancelFlag& cancel)
{
    require(document != nullptr, "Layers without Bake scene");
    auto store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
    // The pages stay in the project file until the store has copied them in, after the load.
    document->layers = Bake::Layers::readLayers(
        reader.unpack(layers, 0).toObject(),
        [&](const QJsonObject& reference, QByteArray& digest, std::int64_t& key) {
            qint64 block = -1;
            QByteArray bytes = reader.readBlob(reference, digest, block);
            key = block;
            return bytes;
        },
        reader.blockSource(), std::move(store), cancel);
    Bake::recoverLayerDomain(*document, document->layers, cancel);
}

QJsonArray writeUdimMaps(Writer& writer, const Bake::Document& document, quint64& budget, const CancelFlag& cancel)
{
    // Every current map must be retained in its tile, before anything of the section is written.
    for (auto tile = document.currentTileMaps.constBegin(); tile != document.currentTileMaps.constEnd(); ++tile) {
        require(validTile(tile.key()), "Invalid current UDIM tile ID");
        const QHash<QString, QImage> retained = document.tileMaps.value(tile.key());
        QSet<QString> seen;
        for (const QString& id : tile.value()) {
            require(retained.contains(id) && !seen.contains(id), "Invalid current UDIM map reference");
            seen.insert(id);
        }
    }
    QJsonArray tiles;
    for (auto tile = document.tileMaps.constBegin(); tile != document.tileMaps.constEnd(); ++tile) {
        throwIfCanceled(cancel);
        require(validTile(tile.key()) && !tile->isEmpty() && tile->size() <= knownMapIds().size(),
                "Invalid retained UDIM tile");
        const QStringList current = document.currentTileMaps.value(tile.key());
        QJsonArray maps;
        QStringList ids = tile->keys();
        std::sort(ids.begin(), ids.end());
        for (const QString& id : ids) {
            require(knownMapIds().contains(id), "Unknown UDIM project map");
            maps.append(writeUdimImage(writer, tile->value(id), id, current.contains(id), budget, cancel));
        }
        tiles.append(QJsonObject{{QStringLiteral("tile"), tile.key()}, {QStringLiteral("maps"), maps}});
    }
    return tiles;
}

void readUdimMaps(Reader& reader, Bake::Document& document, const QJsonArray& tiles, quint64& budget,
                  const CancelFlag& cancel)
{
    require(!tiles.isEmpty() && tiles.size() <= 8999, "Invalid UDIM project tile list");
    for (const QJsonValue& value : tiles) {
        throwIfCanceled(cancel);
        const QJsonObject element = value.toObject();
        const QJsonValue tileValue = element.value(QLatin1String("tile"));
        const qint64 tile = tileValue.isDouble() && tileValue.toDouble() == double(tileValue.toInt(-1))
                                ? tileValue.toInt(-1)
                                : -1;
        const QJsonArray maps = element.value(QLatin1String("maps")).toArray();
        require(element.size() == 2 && validTile(tile) && !document.tileMaps.contains(int(tile))
                    && !maps.isEmpty() && maps.size() <= knownMapIds().size(),
                "Invalid or duplicate UDIM project tile");
        QHash<QString, QImage>& retained = document.tileMaps[int(tile)];
        QStringList current;
        for (const QJsonValue& recordValue : maps) {
            const QJsonObject record = recordValue.toObject();
            const QString id = record.value(QLatin1String("id")).toString();
            require(record.size() == 7 && knownMapIds().contains(id) && !retained.contains(id)
                        && record.value(QLatin1String("current")).isBool(),
                    "Invalid or duplicate UDIM project map");
            retained.insert(id, Bake::RetainedImages::readUdimImage(reader, record, budget, cancel));
            if (record.value(QLatin1String("current")).toBool())
                current.append(id);
        }
        if (!current.isEmpty()) {
            std::sort(current.begin(), current.end());
            document.currentTileMaps.insert(int(tile), current);
        }
    }
}

} // namespace TarvoxProject
