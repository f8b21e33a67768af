#pragma once

// The Bake layer document as a project stores it: the layer tree (JSON) and the raster pages it
// points to, held in a paint page store.

#include "project/store/page_store.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Bake::Layers {

// The Low surface a layer stack was built on. The UV and Low domain digests may be empty: not recorded.
struct Stack {
    QStringList lowObjectIds;
    QByteArray topologyDigest;
    QByteArray uvDigest;
    QByteArray domainDigest;
};

struct Snapshot {
    std::shared_ptr<Paint::PageStore> store;
    QJsonObject document;                          // layer tree; its rasters name pages by index
    std::vector<std::shared_ptr<Paint::Blob>> pages;
    std::vector<Stack> stacks;                     // from the layer tree's "stacks" and their "domain"
};

using BlobReader = std::function<QByteArray(const QJsonObject& reference)>;
using BlobWriter = std::function<QJsonObject(const QByteArray& bytes)>;
// A page's bytes and their SHA-256 (32 raw bytes), which the page store has verified; a writer
// that de-duplicates by content uses it instead of hashing the page again.
using VerifiedBlobWriter = std::function<QJsonObject(const QByteArray& bytes, const QByteArray& digest)>;
// Reads a blob and sets `digest` to the SHA-256 (32 raw bytes) of what it returns when the read
// itself has checked it; else leaves `digest` empty, and the page store hashes the page.
using VerifiedBlobReader = std::function<QByteArray(const QJsonObject& reference, QByteArray& digest)>;
// As VerifiedBlobReader; besides sets `key` to where a page source gives the same bytes again, or
// to -1.
using SourcedBlobReader =
    std::function<QByteArray(const QJsonObject& reference, QByteArray& digest, std::int64_t& key)>;

// {document, pages: [blob reference per page]}. Throws "Canceled" and the store's errors.
QJsonObject writeLayers(const Snapshot& snapshot, const BlobWriter& writeBlob,
                        const std::shared_ptr<std::atomic_bool>& cancel);
QJsonObject writeLayers(const Snapshot& snapshot, const VerifiedBlobWriter& writeBlob,
                        const std::shared_ptr<std::atomic_bool>& cancel);
// Reads every page into `store`. Throws "Invalid Bake layer document", "Canceled" and the store's errors.
std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const BlobReader& readBlob,
                                           std::shared_ptr<Paint::PageStore> store,
                                           const std::shared_ptr<std::atomic_bool>& cancel);
std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const VerifiedBlobReader& readBlob,
                                           std::shared_ptr<Paint::PageStore> store,
                                           const std::shared_ptr<std::atomic_bool>& cancel);
// As above; the pages that `source` gives again are not copied into the store's cache files
// while the layers are read (the store copies them in afterwards, in the background).
std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const SourcedBlobReader& readBlob,
                                           std::shared_ptr<const Paint::PageSource> source,
                                           std::shared_ptr<Paint::PageStore> store,
                                           const std::shared_ptr<std::atomic_bool>& cancel);

} // namespace Bake::Layers
