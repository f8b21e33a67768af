#include "bake/model/layers.h"

#include "project/store/container.h"

#include <QHash>
#include <QSet>
#include <QJsonArray>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Bake::Layers {

namespace {

void checkCanceled(const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw std::runtime_error("Canceled");
}

// Reads pages from the store on a few threads of their own, in order and at most `window` pages
// ahead of the one asked for, so that a save does not wait for each page's read and check. The
// pages read from the cache file are not kept resident (see PageStore::readPageOnce), so reading
// ahead neither pins nor displaces the pages in use; at most `window` such copies are held.
class PageReadAhead {
public:
    static constexpr std::size_t window = 1024;
    static constexpr int threads = 4;

    PageReadAhead(Paint::PageStore* store, const std::vector<std::shared_ptr<Paint::Blob>>& pages)
        : store_(store), pages_(pages), results_(pages.size())
    {
        if (!store_ || pages_.empty())
            return;
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    }

    ~PageReadAhead()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    // Page i's bytes (pages are taken in order); rethrows what its read threw.
    Paint::PageStore::Lease take(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        taken_ = i + 1;
        // The readers are woken once a quarter of the window is free (or when this page is not read yet).
        if (taken_ >= woken_ + window / 4 || !results_[i].done) {
            woken_ = taken_;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return results_[i].done; });
        Result result = std::move(results_[i]);
        if (result.failure)
            std::rethrow_exception(result.failure);
        return std::move(result.bytes);
    }

private:
    struct Result {
        Paint::PageStore::Lease bytes;
        std::exception_ptr failure;
        bool done = false;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (next_ < pages_.size() && next_ < taken_ + window); });
            if (stopping_)
                return;
            const std::size_t i = next_++;
            lock.unlock();
            Result result;
            try {
                result.bytes = store_->readPageOnce(pages_[i]);
            } catch (...) {
                result.failure = std::current_exception();
            }
            result.done = true;
            lock.lock();
            results_[i] = std::move(result);
            changed_.notify_all();
        }
    }

    Paint::PageStore* store_;
    const std::vector<std::shared_ptr<Paint::Blob>>& pages_;
    std::vector<Result> results_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the next page a thread reads
    std::size_t taken_ = 0; // pages before this one were asked for
    std::size_t woken_ = 0; // taken_ when the readers were last woken
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: started once everything they use is set up
};

// What identifies a blob reference of the usual form (a list of block numbers and a length, and
// nothing else) cheaply: equal keys name the same bytes. Empty for any other form, which is then
// read as it is.
QByteArray referenceKey(const QJsonObject& reference)
{
    if (reference.size() != 2)
        return QByteArray();
    const QJsonValue blocks = reference.value(QLatin1String("$blob"));
    const QJsonValue length = reference.value(QLatin1String("length"));
    if (!blocks.isArray() || !length.isString())
        return QByteArray();
    const QByteArray text = length.toString().toUtf8();
    const qint64 textSize = text.size();
    QByteArray key(reinterpret_cast<const char*>(&textSize), sizeof textSize);
    key.append(text);
    for (const QJsonValue& block : blocks.toArray()) {
        if (!block.isDouble())
            return QByteArray();
        const double number = block.toDouble();
        key.append(reinterpret_cast<const char*>(&number), sizeof number);
    }
    return key;
}

// Hands pages to the store in batches (one lock and few file writes each) on a thread of its
// own, so that the store's writes overlap the reading of the next pages; the store keeps the read
// buffers as they are. At most `queuedBatches` batches wait besides the one being stored, which
// bounds the pages in flight. The thread's failure is rethrown to the reading thread.
class StoreIntake {
public:
    static constexpr std::size_t batchPages = 256;
    static constexpr std::size_t queuedBatches = 2;

    StoreIntake(Paint::PageStore& store, std::shared_ptr<const Paint::PageSource> source,
                std::vector<std::shared_ptr<Paint::Blob>>& pages)
        : store_(store), source_(std::move(source)), pages_(pages), thread_([this] { run(); })
    {
    }

    ~StoreIntake()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    StoreIntake(const StoreIntake&) = delete;
    StoreIntake& operator=(const StoreIntake&) = delete;

    // Queues the batch (leaving it empty), waiting while the queue is full.
    void add(std::vector<Paint::PageStore::Intake>& batch, std::vector<std::size_t>& positions)
    {
        if (batch.empty())
            return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || queue_.size() < queuedBatches; });
        if (failure_)
            std::rethrow_exception(failure_);
        queue_.push_back(Batch{std::move(batch), std::move(positions)});
        batch.clear();
        positions.clear();
        changed_.notify_all();
    }

    // Waits until every queued page is in the store.
    void finish()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (queue_.empty() && !busy_); });
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    struct Batch {
        std::vector<Paint::PageStore::Intake> pages;
        std::vector<std::size_t> positions;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_ || failure_)
                return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                const std::vector<std::shared_ptr<Paint::Blob>> blobs = store_.writePages(std::move(batch.pages), source_);
                // Each position is written by this thread alone; the reader reads them after finish().
                for (std::size_t i = 0; i < blobs.size(); ++i)
                    pages_[batch.positions[i]] = blobs[i];
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            failure_ = failure;
            changed_.notify_all();
        }
    }

    Paint::PageStore& store_;
    const std::shared_ptr<const Paint::PageSource> source_;
    std::vector<std::shared_ptr<Paint::Blob>>& pages_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::exception_ptr failure_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_; // last: started once everything it uses is set up
};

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
    std::vector<std::shared_ptr<Paint::Blob>> distinct;
    {
        QSet<const Paint::Blob*> seen;
        for (const std::shared_ptr<Paint::Blob>& page : snapshot.pages)
            if (!seen.contains(page.get())) {
                seen.insert(page.get());
                distinct.push_back(page);
            }
    }
    PageReadAhead ahead(snapshot.store.get(), distinct);
    std::size_t next = 0;
    for (const std::shared_ptr<Paint::Blob>& page : snapshot.pages) {
        checkCanceled(cancel);
        if (!snapshot.store)
            throw std::runtime_error("Missing Paint page");
        const auto known = written.constFind(page.get());
        if (known != written.constEnd()) {
            pages.append(known.value());
            continue;
        }
        const Paint::PageStore::Lease bytes = ahead.take(next++);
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
    return readLayers(
        layers,
        [&](const QJsonObject& reference, QByteArray& digest, std::int64_t& key) {
            key = -1;
            return readBlob(reference, digest);
        },
        nullptr, std::move(store), cancel);
}

std::shared_ptr<const Snapshot> readLayers(const QJsonObject& layers, const SourcedBlobReader& readBlob,
                                           std::shared_ptr<const Paint::PageSource> source,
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
    snapshot->pages.resize(std::size_t(list.size()));
    // A reference met before names the same blocks, so the page it gave is used again without
    // reading it twice (blank and flat tiles are common).
    QHash<QByteArray, std::size_t> seen;
    std::vector<std::pair<std::size_t, std::size_t>> repeats; // (position, position of the first)
    StoreIntake intake(*snapshot->store, std::move(source), snapshot->pages);
    std::vector<Paint::PageStore::Intake> batch;
    std::vector<std::size_t> positions; // the batch's pages' positions in snapshot->pages
    for (qsizetype position = 0; position < list.size(); ++position) {
        checkCanceled(cancel);
        const QJsonValue value = list.at(position);
        // A page is refused by its declared length before it is read.
        const qint64 declared = value.isObject() ? TarvoxProject::declaredLength(value.toObject()) : -1;
        if (!value.isObject() || (declared >= 0 && declared != Paint::PageStore::pageBytes))
            throw std::runtime_error("Invalid Bake layer document");
        const QJsonObject reference = value.toObject();
        const QByteArray key = referenceKey(reference);
        const auto known = key.isEmpty() ? seen.constEnd() : seen.constFind(key);
        if (known != seen.constEnd()) {
            repeats.emplace_back(std::size_t(position), known.value());
            continue;
        }
        if (!key.isEmpty())
            seen.insert(key, std::size_t(position));
        QByteArray digest;
        std::int64_t at = -1;
        QByteArray bytes = readBlob(reference, digest, at);
        if (bytes.size() != Paint::PageStore::pageBytes)
            throw std::runtime_error("Invalid Bake layer document");
        // A page the source gives again is one whose digest the read has checked.
        const std::int64_t sourceKey = digest.isEmpty() ? -1 : at;
        batch.push_back(Paint::PageStore::Intake{std::move(bytes), std::move(digest), sourceKey});
        positions.push_back(std::size_t(position));
        if (batch.size() == StoreIntake::batchPages)
            intake.add(batch, positions);
    }
    intake.add(batch, positions);
    intake.finish();
    for (const auto& [position, first] : repeats)
        snapshot->pages[position] = snapshot->pages[first];
    return snapshot;
}

} // namespace Bake::Layers
