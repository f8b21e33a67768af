#include "project/paint_sections.h"

#include "project/store/images.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace TarvoxProject {

namespace {

constexpr qsizetype maxMaps = 512;

QJsonArray matrixRows(const QMatrix4x4& matrix)
{
    QJsonArray values;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            values.append(double(matrix(row, column)));
    return values;
}

QMatrix4x4 readMatrix(const QJsonArray& values, const char* message)
{
    float m[16];
    for (int i = 0; i < 16; ++i) {
        const QJsonValue value = values.at(i);
        require(value.isDouble() && std::isfinite(value.toDouble()) && std::isfinite(float(value.toDouble())), message);
        m[i] = float(value.toDouble());
    }
    return QMatrix4x4(m);
}

bool isIntegralIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number) && number >= low && number <= high;
}

} // namespace

QJsonObject writePaintResources(Writer& writer, const Paint::PreviewResources& resources)
{
    resources.load(true);
    qsizetype tileCount = 0;
    for (const auto& tile : resources.tileMaps)
        tileCount += tile.size();
    // What the reader refuses must not be written: the map inventory is bounded as a whole.
    require(resources.meshMaps.size() <= maxMaps, "Too many Paint maps");
    require(resources.meshMaps.size() + tileCount <= maxMaps, "Invalid Paint tile map inventory");
    require(resources.normalDecoders.size() <= maxMaps, "Too many normal map decoders");

    PaintImageWriteContext context{writer};
    context.wroteSixteenBit = !resources.normalDecoders.isEmpty();
    // The reader counts every 8- and 16-bit image against one budget, so the writer always does too.
    QJsonArray maps;
    for (auto it = resources.meshMaps.constBegin(); it != resources.meshMaps.constEnd(); ++it) {
        require(!it.key().isEmpty(), "Invalid Paint map identity");
        maps.append(QJsonObject{{QStringLiteral("id"), it.key()},
                                {QStringLiteral("image"), writePaintImage(context, it.value(), false, false)}});
    }
    QJsonObject result{{QStringLiteral("version"), 1},
                       {QStringLiteral("brightness"), double(resources.brightness)},
                       {QStringLiteral("rotation"), double(resources.rotation)},
                       {QStringLiteral("cutoff"), double(resources.cutoff)},
                       {QStringLiteral("backdrop"), resources.backdrop},
                       {QStringLiteral("name"), resources.name},
                       {QStringLiteral("normalFlip"),
                        QJsonArray{double(resources.normalFlip[0]), double(resources.normalFlip[1]),
                                   double(resources.normalFlip[2])}},
                       {QStringLiteral("maps"), maps}};
    if (!resources.environment.isNull())
        result.insert(QStringLiteral("environment"), writePaintImage(context, resources.environment, true, false));
    bool decodersWritten = false;
    if (context.wroteSixteenBit || tileCount > 0) {
        QJsonArray decoders;
        QStringList ids = resources.normalDecoders.keys();
        ids.sort();
        for (const QString& id : ids)
            decoders.append(QJsonObject{{QStringLiteral("id"), id},
                                        {QStringLiteral("matrix"), matrixRows(resources.normalDecoders.value(id))}});
        result.insert(QStringLiteral("version"), 2);
        result.insert(QStringLiteral("normalDecoders"), decoders);
        decodersWritten = true;
    }
    if (resources.elevation != 0.0f) {
        result.insert(QStringLiteral("version"), 3);
        result.insert(QStringLiteral("elevation"), double(resources.elevation));
        if (!decodersWritten)
            result.insert(QStringLiteral("normalDecoders"), QJsonArray());
    }
    if (tileCount > 0) {
        QJsonArray entries;
        for (auto tile = resources.tileMaps.constBegin(); tile != resources.tileMaps.constEnd(); ++tile) {
            for (auto slot = tile->constBegin(); slot != tile->constEnd(); ++slot) { // QMap: slot order
                QJsonObject entry{{QStringLiteral("tile"), tile.key()},
                                  {QStringLiteral("slot"), slot.key()},
                                  {QStringLiteral("image"), writePaintImage(context, slot->image, false, true)}};
                if (slot->hasDecoder)
                    entry.insert(QStringLiteral("worldNormalToNative"), matrixRows(slot->worldNormalToNative));
                entries.append(entry);
            }
        }
        result.insert(QStringLiteral("version"), 4);
        result.insert(QStringLiteral("elevation"), double(resources.elevation));
        result.insert(QStringLiteral("bakeTileMaps"), entries);
    }
    return result;
}

std::shared_ptr<Paint::PreviewResources> readPaintResources(Reader& reader, const QJsonObject& object)
{
    const QJsonValue versionValue = object.value(QLatin1String("version"));
    const int version = isIntegralIn(versionValue, 1, 4) ? versionValue.toInt() : -1;
    require(version >= 1, "Unsupported Paint preview schema");
    auto resources = std::make_shared<Paint::PreviewResources>();
    PaintImageReadContext context{reader, object};

    const QJsonArray maps = object.value(QLatin1String("maps")).toArray();
    require(maps.size() <= maxMaps, "Too many Paint maps");
    QJsonArray tileMaps;
    if (version == 4) {
        const QJsonValue value = object.value(QLatin1String("bakeTileMaps"));
        tileMaps = value.toArray();
        require(value.isArray() && maps.size() + tileMaps.size() <= maxMaps, "Invalid Paint tile map inventory");
    } else {
        require(!object.contains(QLatin1String("bakeTileMaps")), "Unversioned Paint tile maps");
    }

    for (const QJsonValue& value : maps) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        require(!id.isEmpty() && !resources->meshMaps.contains(id), "Invalid Paint map identity");
        resources->meshMaps.insert(id, readPaintImage(context, entry.value(QLatin1String("image")).toObject(), false));
    }

    for (const QJsonValue& value : tileMaps) {
        const QJsonObject entry = value.toObject();
        const bool hasDecoder = entry.contains(QLatin1String("worldNormalToNative"));
        const QJsonValue tile = entry.value(QLatin1String("tile"));
        const QString slot = entry.value(QLatin1String("slot")).toString();
        require(entry.size() == (hasDecoder ? 4 : 3) && entry.contains(QLatin1String("slot"))
                    && isIntegralIn(tile, 1001, 9999) && Paint::isValidMeshMapId(slot)
                    && entry.value(QLatin1String("image")).isObject(),
                "Invalid Bake tile map address");
        auto& tileSlots = resources->tileMaps[tile.toInt()];
        require(!tileSlots.contains(slot), "Duplicate Bake tile map");
        Paint::PreviewResources::TileMap map;
        if (hasDecoder) {
            const QJsonValue decoder = entry.value(QLatin1String("worldNormalToNative"));
            require(slot == QLatin1String("world_space_normals") && decoder.isArray() && decoder.toArray().size() == 16,
                    "Invalid Bake tile normal decoder");
            map.worldNormalToNative = readMatrix(decoder.toArray(), "Invalid Bake tile decoder component");
            map.hasDecoder = true;
        }
        map.image = readPaintImage(context, entry.value(QLatin1String("image")).toObject(), false);
        tileSlots.insert(slot, map);
    }

    if (object.contains(QLatin1String("environment")))
        resources->environment =
            readPaintImage(context, object.value(QLatin1String("environment")).toObject(), true);
    const QJsonValue brightness = object.value(QLatin1String("brightness"));
    const QJsonValue rotation = object.value(QLatin1String("rotation"));
    const QJsonValue cutoff = object.value(QLatin1String("cutoff"));
    require(brightness.isDouble() && rotation.isDouble() && cutoff.isDouble(), "Missing Paint environment setting");
    require(object.value(QLatin1String("backdrop")).isBool(), "Invalid Paint backdrop");
    const QJsonValue flip = object.value(QLatin1String("normalFlip"));
    require(flip.isArray() && flip.toArray().size() == 3, "Invalid Paint normal convention");
    for (int i = 0; i < 3; ++i)
        resources->normalFlip[std::size_t(i)] = float(flip.toArray().at(i).toDouble(0.0));
    resources->brightness = float(brightness.toDouble());
    resources->rotation = float(rotation.toDouble());
    resources->cutoff = float(cutoff.toDouble());
    resources->backdrop = object.value(QLatin1String("backdrop")).toBool();
    resources->name = object.value(QLatin1String("name")).toString();

    if (version == 1) {
        require(!object.contains(QLatin1String("normalDecoders")), "Unversioned normal map decoders");
    } else {
        const QJsonValue decoders = object.value(QLatin1String("normalDecoders"));
        require(decoders.isArray(), "Missing normal map decoders");
        require(decoders.toArray().size() <= maxMaps, "Too many normal map decoders");
        for (const QJsonValue& value : decoders.toArray()) {
            const QJsonObject entry = value.toObject();
            const QString id = entry.value(QLatin1String("id")).toString();
            const QJsonValue matrix = entry.value(QLatin1String("matrix"));
            require(entry.size() == 2 && !id.isEmpty() && !resources->normalDecoders.contains(id) && matrix.isArray()
                        && matrix.toArray().size() == 16,
                    "Invalid normal map decoder");
            resources->normalDecoders.insert(id, readMatrix(matrix.toArray(), "Invalid normal decoder component"));
        }
    }
    if (version <= 2) {
        require(!object.contains(QLatin1String("elevation")), "Unversioned Paint sky elevation");
    } else {
        const QJsonValue elevation = object.value(QLatin1String("elevation"));
        require(elevation.isDouble(), "Missing Paint sky elevation");
        resources->elevation = float(elevation.toDouble());
    }
    resources->load(true);
    return resources;
}

void checkPaintBinding(const Snapshot& snapshot)
{
    const QJsonValue mode = snapshot.paintView.value(QLatin1String("mode"));
    require(isIntegralIn(mode, 0, 2), "Invalid Paint view mode");
    const double split = snapshot.paintView.value(QLatin1String("splitRatio")).toDouble(-1.0);
    require(std::isfinite(split) && split >= 0.1 && split <= 0.9, "Invalid Paint split ratio");

    const std::vector<Paint::TextureSet> noSets;
    const std::vector<Paint::TextureSet>& sets =
        snapshot.paint && snapshot.paint->textureSets ? *snapshot.paint->textureSets : noSets;
    if (snapshot.paintResources) {
        for (auto it = snapshot.paintResources->meshMaps.constBegin(); it != snapshot.paintResources->meshMaps.constEnd();
             ++it) {
            if (!it.key().contains(QLatin1Char('/')))
                continue;
            const QString setId = it.key().section(QLatin1Char('/'), 0, 0);
            require(std::any_of(sets.begin(), sets.end(), [&](const Paint::TextureSet& set) { return set.id == setId; }),
                    "Unknown Paint map Texture Set");
        }
    }
    const QJsonObject input = snapshot.paintScene->source;
    Paint::parseSourceGrouping(input);
    const QJsonValue sourceId = input.value(QLatin1String("paintSourceId"));
    require(sourceId.isString() && !sourceId.toString().isEmpty(), "Missing Paint source identity");
    for (const Bake::Document::Object& object : snapshot.paintScene->objects)
        require(object.role == QLatin1String("low"), "Paint scene contains non-Low geometry");
    for (const Paint::TextureSet& set : sets)
        require(set.sourceId == sourceId.toString(), "Paint set source mismatch");
}

} // namespace TarvoxProject
