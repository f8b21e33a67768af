#include "bake/model/layers.h"

#include "project/store/container.h"

#include <QHash>
#include <QJsonArray>

#include <stdexcept>

namespace Bake::Layers {

namespace {

void checkCanceled(const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw std::runtime_error("Canceled");
}

QByteArray digestOf(const QJsonObject& domain, const char* key)
{
    const QJsonValue value = domain.value(QLatin1String(key));
    if (value.isUndefined())
        return {};
    const QByteArray digest = QByteArray::fromHex(value.toString().toLatin1());
    if (!value.isString() || digest.size() != 32 || digest.toHex() != value.toString().toLatin1())
        throw std::runtime_error("Invalid Bake layer document");
    return digest;
}

// The domain signature each stack of the layer tree records.
std::vector<Stack> stacksOf(const QJsonObject& document)
{
    std::vector<Stack> stacks;
    for (const QJsonValue& value : document.value(QLatin1String("stacks")).toArray()) {
        const QJsonObject domain = value.toObject().value(QLatin1String("domain")).toObject();
        Stack stack;
        for (const QJsonValue& id : domain.value(QLatin1String("lowObjectIds")).toArray())
            stack.lowObjectIds.append(id.toString());
        stack.topologyDigest = digestOf(domain, "topologyDigest");
        stack.uvDigest = digestOf(domain, "uvDigest");
        stack.domainDigest = digestOf(domain, "domainDigest");
        stacks.push_back(std::move(stack));
    }
    return stacks;
}

} // namespace

QJsonObject writeLayers(const Snapshot& snapshot, const BlobWriter& writeBlob,
                        const std::shared_ptr<std::atomic_bool>& cancel)
{
    return writeLayers(
        snapshot, [&](const QByteArray& bytes, const QByteArray&) { return writeBlob(bytes); }, cancel);
}

QJsonObject writeLayers(const Snapshot& snapshot, const VerifiedBlobWriter& writeBlob,
                        const std::shared_ptr<std::atomic_bool>& cancel)
{
    QJsonArray pages;
    // A page referenced again (blank and flat tiles are common) is stored once, without reading its
    // bytes back from the store a second time. Keyed by the reference itself: the store hands out
    // one reference per page while it lives.
    QHash<const Paint::Blob*, QJsonObject> written;
    for (const std::shared_ptr<Paint::Blob>& page : snapshot.pages) {
        checkCanceled(cancel);
        if (!snapshot.store)
            throw std::runtime_error("Missing Paint page");
        const auto known = written.constFind(page.get());
        if (known != written.constEnd()) {
            pages.append(known.value());
            continue;
        }
        const Paint::PageStore::Lease bytes = snapshot.store->readPage(page);
        // The store's bytes always match the reference's digest (see PageStore::readPage).
        const QJsonObject reference = writeBlob(*bytes, page->digest);
        written.insert(page.get(), reference);
        pages.append(reference);
    }
    return QJsonObject{{QStringLiteral("document"), snapshot.document}, {QStringLiteral("pages"), pages}};
}

std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const BlobReader& readBlob,
                                           std::shared_ptr<Paint::PageStore> store,
                                           const std::shared_ptr<std::atomic_bool>& cancel)
{
    return readLayers(
        layers, [&](const QJsonObject& reference, QByteArray&) { return readBlob(reference); }, std::move(store),
        cancel);
}

std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const VerifiedBlobReader& readBlob,
                                           std::shared_ptr<Paint::PageStore> store,
                                           const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QJsonValue document = layers.value(QLatin1String("document"));
    const QJsonValue pages = layers.value(QLatin1String("pages"));
    if (!document.isObject() || !pages.isArray() || !store)
        throw std::runtime_error("Invalid Bake layer document");
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->store = std::move(store);
    snapshot->document = document.toObject();
    snapshot->stacks = stacksOf(snapshot->document);
    const QJsonArray list = pages.toArray();
    snapshot->pages.reserve(std::size_t(list.size()));
    for (const QJsonValue& value : list) {
        checkCanceled(cancel);
        // A page is refused by its declared length before it is read.
        const qint64 declared = value.isObject() ? TarvoxProject::declaredLength(value.toObject()) : -1;
        if (!value.isObject() || (declared >= 0 && declared != Paint::PageStore::pageBytes))
            throw std::runtime_error("Invalid Bake layer document");
        QByteArray digest;
        const QByteArray bytes = readBlob(value.toObject(), digest);
        if (bytes.size() != Paint::PageStore::pageBytes)
            throw std::runtime_error("Invalid Bake layer document");
        snapshot->pages.push_back(digest.isEmpty() ? snapshot->store->writePage(bytes)
                                                   : snapshot->store->writePage(bytes, digest));
    }
    return snapshot;
}

} // namespace Bake::Layers
