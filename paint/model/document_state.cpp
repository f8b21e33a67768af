#include "paint/model/document_state.h"

#include "project/store/images.h"

#include <QJsonArray>
#include <QSet>

namespace Paint {

using TarvoxProject::require;
using TarvoxProject::throwIfCanceled;

QJsonObject writeDocumentState(TarvoxProject::Writer& writer, const Snapshot& snapshot,
                               const TarvoxProject::CancelFlag& cancel)
{
    QJsonArray sets;
    if (snapshot.textureSets)
        for (const TextureSet& set : *snapshot.textureSets)
            sets.append(QJsonObject{{QStringLiteral("id"), set.id},
                                    {QStringLiteral("name"), set.name},
                                    {QStringLiteral("sourceId"), set.sourceId}});
    QJsonArray pages;
    if (snapshot.pages) {
        require(snapshot.store != nullptr, "Missing Paint page");
        for (const std::shared_ptr<Blob>& page : *snapshot.pages) {
            throwIfCanceled(cancel);
            // The store's bytes always match the reference's digest (see PageStore::readPage).
            pages.append(writer.writeBlob(*snapshot.store->readPage(page), page->digest));
        }
    }
    TarvoxProject::PaintImageWriteContext context{writer};
    QJsonArray maps;
    if (snapshot.maps) {
        QStringList ids = snapshot.maps->keys();
        ids.sort();
        for (const QString& id : ids) {
            throwIfCanceled(cancel);
            maps.append(QJsonObject{{QStringLiteral("id"), id},
                                    {QStringLiteral("image"),
                                     TarvoxProject::writePaintImage(context, snapshot.maps->value(id), false, true)}});
        }
    }
    return QJsonObject{{QStringLiteral("version"), context.wroteSixteenBit ? 2 : 1},
                       {QStringLiteral("state"), writer.pack(snapshot.state ? *snapshot.state : QJsonObject(), 0)},
                       {QStringLiteral("textureSets"), sets},
                       {QStringLiteral("pages"), pages},
                       {QStringLiteral("maps"), maps}};
}

Snapshot parseDocumentState(TarvoxProject::Reader& reader, const QJsonObject& paint,
                            const TarvoxProject::CancelFlag& cancel, const QString& folder,
                            const PageStore::Budgets& budgets)
{
    const int version = paint.value(QLatin1String("version")).toInt(-1);
    require(version == 1 || version == 2, "Unsupported Paint state version");
    const QJsonValue state = reader.unpack(paint.value(QLatin1String("state")), 0);
    require(state.isObject(), "Invalid Paint state");

    Snapshot snapshot;
    snapshot.store = std::make_shared<PageStore>(folder, budgets);
    snapshot.state = std::make_shared<const QJsonObject>(state.toObject());

    auto sets = std::make_shared<std::vector<TextureSet>>();
    QSet<QString> setIds;
    for (const QJsonValue& value : paint.value(QLatin1String("textureSets")).toArray()) {
        const QJsonObject entry = value.toObject();
        TextureSet set{entry.value(QLatin1String("id")).toString(), entry.value(QLatin1String("name")).toString(),
                       entry.value(QLatin1String("sourceId")).toString()};
        require(!set.id.isEmpty() && !setIds.contains(set.id), "Invalid Paint Texture Set");
        setIds.insert(set.id);
        sets->push_back(set);
    }
    snapshot.textureSets = sets;

    auto pages = std::make_shared<std::vector<std::shared_ptr<Blob>>>();
    for (const QJsonValue& value : paint.value(QLatin1String("pages")).toArray()) {
        throwIfCanceled(cancel);
        require(value.isObject(), "Invalid Paint page");
        // A page is refused by its declared length before it is read.
        const qint64 declared = TarvoxProject::declaredLength(value.toObject());
        require(declared < 0 || declared == PageStore::pageBytes, "Invalid Paint page");
        QByteArray digest;
        const QByteArray bytes = reader.readBlob(value.toObject(), digest);
        require(bytes.size() == PageStore::pageBytes, "Invalid Paint page");
        pages->push_back(digest.isEmpty() ? snapshot.store->writePage(bytes) : snapshot.store->writePage(bytes, digest));
    }
    snapshot.pages = pages;

    TarvoxProject::PaintImageReadContext context{reader, paint};
    auto maps = std::make_shared<QHash<QString, QImage>>();
    for (const QJsonValue& value : paint.value(QLatin1String("maps")).toArray()) {
        throwIfCanceled(cancel);
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        require(!id.isEmpty() && !maps->contains(id), "Invalid Paint map identity");
        maps->insert(id, TarvoxProject::readPaintImage(context, entry.value(QLatin1String("image")).toObject(), false));
    }
    snapshot.maps = maps;
    return snapshot;
}

} // namespace Paint
