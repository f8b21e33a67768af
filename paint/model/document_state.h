#pragma once

// The paint document's state as a project stores it: the layer tree (JSON), its texture sets, its
// raster pages (in a page store) and its paint map images.

#include "project/store/container.h"
#include "project/store/page_store.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

namespace Paint {

struct TextureSet {
    QString id;
    QString name;
    QString sourceId; // the paint scene the set was made for
};

struct Snapshot {
    std::shared_ptr<PageStore> store;
    std::shared_ptr<const QJsonObject> state;                     // layer tree; rasters name pages by index
    std::shared_ptr<const std::vector<TextureSet>> textureSets;
    std::shared_ptr<const std::vector<std::shared_ptr<Blob>>> pages;
    std::shared_ptr<const QHash<QString, QImage>> maps;            // paint map images by id
};

// The paint object: {version, state (packed), textureSets, pages, maps}. Version 2 when a map is
// stored with 16 bits a channel.
QJsonObject writeDocumentState(TarvoxProject::Writer& writer, const Snapshot& snapshot,
                               const TarvoxProject::CancelFlag& cancel);
// Creates the document's page store (in `folder`, with `budgets`) and reads the state into it.
Snapshot parseDocumentState(TarvoxProject::Reader& reader, const QJsonObject& paint,
                            const TarvoxProject::CancelFlag& cancel, const QString& folder,
                            const PageStore::Budgets& budgets);

} // namespace Paint
