#include "bake/engine/tiled_bake.h"

#include "bake/engine/driver.h"
#include "bake/engine/ray_scene.h"
#include "bake/engine/udim_coverage.h"
#include "bake/model/helpers.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace Bake {

namespace {

std::int64_t setBytes(const TileImageSet& set)
{
    std::int64_t bytes = 0;
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        if (it.value())
            for (const QImage& image : *it.value())
                bytes += std::int64_t(image.sizeInBytes());
    return bytes;
}

TileBakeResult failed(const QString& error)
{
    TileBakeResult result;
    result.error = error;
    return result;
}

bool isCanceled(const std::exception& error)
{
    return QByteArray(error.what()) == "Canceled";
}

} // namespace

TileBakeResult bakeTiles(const Document& document, const QList<int>& tiles, const CancelFlag& cancel,
                         const ProgressFunction& progress)
{
    try {
        const UdimCoverage coverage = checkUdimCoverage(document, cancel);
        if (!coverage.issues.isEmpty()) {
            const UdimIssue& issue = coverage.issues.first();
            return failed(QStringLiteral("Invalid UDIM coverage in %1, triangle %2: %3")
                              .arg(issue.group, QString::number(issue.triangle), issue.message));
        }
        if (tiles.isEmpty())
            return failed(QStringLiteral("Select at least one UDIM tile"));
        QSet<int> requested;
        for (int tile : tiles) {
            if (!coverage.tiles.contains(tile) || requested.contains(tile))
                return failed(QStringLiteral("Invalid or duplicate UDIM tile %1").arg(tile));
            requested.insert(tile);
        }

        const auto cache = std::make_shared<RayScene::Cache>();
        QSet<QString> enabled;
        for (const QJsonValue& value : document.settings.value(QLatin1String("maps")).toArray()) {
            const QJsonObject map = value.toObject();
            if (map.value(QLatin1String("enabled")).toBool(false))
                enabled.insert(map.value(QLatin1String("id")).toString());
        }
        // What stays in memory besides the new tiles: the document's images that this call does not replace.
        std::int64_t staged = 0;
        const auto replaced = [&](int tile, const QString& id) { return requested.contains(tile) && enabled.contains(id); };
        for (auto tile = document.tileMaps.constBegin(); tile != document.tileMaps.constEnd(); ++tile)
            for (auto it = tile.value().constBegin(); it != tile.value().constEnd(); ++it)
                if (!replaced(tile.key(), it.key()))
                    staged += std::int64_t(it.value().sizeInBytes());
        for (auto tile = document.scaleEvidence.constBegin(); tile != document.scaleEvidence.constEnd(); ++tile)
            for (auto it = tile.value().constBegin(); it != tile.value().constEnd(); ++it)
                if (!replaced(tile.key(), it.key()) && it.value())
                    for (const QImage& image : *it.value())
                        staged += std::int64_t(image.sizeInBytes());

        TileBakeResult result;
        for (int tile : coverage.tiles) { // ascending
            if (!requested.contains(tile))
                continue;
            throwIfCanceled(cancel);
            auto tileDocument = std::make_shared<Document>(document);
            tileDocument->uvTileOffsetU = float((tile - 1001) % 10);
            tileDocument->uvTileOffsetV = float((tile - 1001) / 10);
            ProgressFunction forward;
            if (progress)
                forward = [progress, tile](const QString& text) {
                    progress(QStringLiteral("UDIM %1 | %2").arg(QString::number(tile), text));
                };
            Result baked = bakeImpl(tileDocument, cancel, forward, cache, QString(), 0, {}, {}, false, QJsonObject(),
                                    true);
            tileDocument.reset();
            if (!baked.message.isEmpty())
                return failed(QStringLiteral("UDIM %1: %2").arg(QString::number(tile), baked.message));
            for (const QImage& image : baked.maps)
                staged += std::int64_t(image.sizeInBytes());
            const TileImageSet set = baked.scaleEvidence.value(1001);
            staged += setBytes(set);
            if (!set.isEmpty())
                result.tileSets.insert(tile, set);
            if (staged > udimStagingLimit)
                return failed(QStringLiteral("UDIM image set exceeds the 4 GiB in-memory staging limit"));
            result.maps.insert(tile, baked.maps);
            result.results.insert(QString::number(tile), baked.info);
        }
        throwIfCanceled(cancel);
        return result;
    } catch (const std::exception& error) {
        if (isCanceled(error))
            throw;
        return failed(QString::fromUtf8(error.what()));
    }
}

} // namespace Bake
