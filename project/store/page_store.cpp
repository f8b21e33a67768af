#include "project/store/page_store.h"
#include "project/store/container.h"
#include "project/store/page_buffers.h"
#include "project/store/sha256.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Paint {

namespace {

constexpr std::int64_t maxDiskBytes = 68719476736LL; // 64 GiB
constexpr std::int64_t reclaimStride = 256;
// The copying thread takes pages in from their source this many at a time, once no page has been
// taken in for copyQuiet (a load goes on meanwhile, and has the machine to itself).
constexpr std::size_t copyBatchPages = 128;
constexpr auto copyQuiet = std::chrono::milliseconds(150);

void require(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

QString cacheTemplate(const QString& folder)
{
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    return QDir(base).filePath(QStringLiteral("tarvox-paint-XXXXXX.cache"));
}

PageStore::Budgets validated(PageStore::Budgets budgets)
{
    require(budgets.residentBytes >= PageStore::pageBytes && budgets.diskBytes >= PageStore::pageBytes
                && budgets.diskBytes <= maxDiskBytes && budgets.historyBytes > 0 && budgets.historySteps > 0,
            "Invalid Paint budgets");
    return budgets;
}

} // namespace

PageStore::PageStore(const QString& folder, Budgets budgetRecord)
    : budgets(validated(budgetRecord)), file_(cacheTemplate(folder))
{
    freeSlots_.reserve(std::size_t(budgets.diskBytes / pageBytes));
    file_.setAutoRemove(true);
    require(file_.open(), "Cannot create Paint page store");
    // Qt may create the file unnamed; asking for the name gives it its place in the folder.
    require(!file_.fileName().isEmpty(), "Cannot create Paint page store");
    for (int i = 1; i < cacheFiles; ++i) {
        auto& file = moreFiles_.emplace_back(
            std::make_unique<QTemporaryFile>(cacheTemplate(folder) + QLatin1Char('-') + QString::number(i)));
        file->setAutoRemove(true);
        require(file->open() && !file->fileName().isEmpty(), "Cannot create Paint page store");
    }
    descriptors_.push_back(file_.handle());
    for (const auto& file : moreFiles_)
        descriptors_.push_back(file->handle());
}

PageStore::Place PageStore::placeOf(std::int64_t slot) const
{
    const std::int64_t stripe = slot / stripePages;
    return Place{descriptors_[std::size_t(stripe % cacheFiles)],
                 ((stripe / cacheFiles) * stripePages + slot % stripePages) * pageBytes};
}

PageStore::~PageStore()
{
    {
        std::lock_guard lock(mutex);
        stopCopying_ = true;
    }
    copyChanged_.notify_all();
    if (copier_.joinable())
        copier_.join();
    // The kernel drops the cache file's pages (often gigabytes of them) when the file's last
    // descriptor closes. That happens on a thread of its own, so that the thread that lets a
    // document go does not wait for it: the name is removed here, the bytes go with the copy.
    std::vector<int> descriptors;
    const auto keep = [&](QTemporaryFile& file) {
        const int descriptor = file.isOpen() ? ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0) : -1;
        if (descriptor >= 0)
            descriptors.push_back(descriptor);
    };
    keep(file_);
    for (const auto& file : moreFiles_)
        keep(*file);
    if (descriptors.empty())
        return;
    try {
        std::thread([descriptors] {
            for (int descriptor : descriptors)
                ::close(descriptor);
        }).detach();
    } catch (...) {
        for (int descriptor : descriptors)
            ::close(descriptor);
    }
}

QByteArray PageStore::checksum(QByteArrayView bytes)
{
    // The reference mode measures paint performance against the portable implementation.
    static const bool reference = qEnvironmentVariableIsSet("TARVOX_PAINT_PERFORMANCE_REFERENCE");
    return reference ? TarvoxProject::portableSha256(bytes) : TarvoxProject::sha256(bytes);
}

void PageStore::keepResident(const QByteArray& digest, Page& page, Lease bytes)
{
    page.resident = std::move(bytes);
    residentByStamp_.emplace(page.stamp, digest);
    residentBytes_ += pageBytes;
    peakResidentBytes_ = std::max(peakResidentBytes_, residentBytes_);
}

void PageStore::dropResident(const QByteArray& digest, Page& page)
{
    if (!page.resident)
        return;
    page.resident.reset();
    residentByStamp_.erase({page.stamp, digest});
    residentBytes_ -= pageBytes;
}

std::shared_ptr<Blob> PageStore::writePage(QByteArrayView page)
{
    require(page.size() == pageBytes, "Invalid Paint page length");
    return writePage(page, checksum(page));
}

std::int64_t PageStore::takeSlot()
{
    const bool reused = !freeSlots_.empty();
    const std::int64_t slot = reused ? freeSlots_.back() : fileBytes_ / pageBytes;
    if (slot > budgets.diskBytes / pageBytes - 1)
        return -1;
    if (reused)
        freeSlots_.pop_back();
    fileBytes_ = std::max(fileBytes_, (slot + 1) * pageBytes);
    return slot;
}

std::shared_ptr<Blob> PageStore::enterPage(const QByteArray& digest, bool& isNew, bool withSlot)
{
    isNew = false;
    auto found = pages_.find(digest);
    if (found != pages_.end()) {
        if (std::shared_ptr<Blob> alive = found->second.blob.lock())
            return alive;
    }

    // Dead pages are reclaimed every so many writes: every reclaimStride writes, or, in a large
    // store, once per half its pages written (a reclaim visits every page); and whenever the
    // file is full.
    if (pageWrites_ >= nextReclaim_ || (freeSlots_.empty() && fileBytes_ > budgets.diskBytes - pageBytes)) {
        evictResident();
        nextReclaim_ = pageWrites_ + std::max<std::int64_t>(reclaimStride, std::int64_t(pages_.size()) / 2);
        found = pages_.find(digest);
    }
    if (found != pages_.end()) {
        // A dead reference whose page was not reclaimed yet: its bytes are still held.
        auto blob = std::make_shared<Blob>(Blob{digest});
        found->second.blob = blob;
        return blob;
    }

    // Taken now, so that the pages of one batch take consecutive slots and reclaim on schedule;
    // a failed write gives the slot and the count back.
    std::int64_t slot = -1;
    if (withSlot) {
        slot = takeSlot();
        require(slot >= 0, "Paint disk budget exhausted");
    }
    auto blob = std::make_shared<Blob>(Blob{digest});
    ++useCounter_;
    Page& entry = pages_[digest];
    entry.blob = blob;
    entry.slot = slot;
    entry.stamp = useCounter_;
    ++pageWrites_;
    isNew = true;
    return blob;
}

namespace {

// Writes the buffers to the file at `offset`, one after the other, in as few calls as it takes.
bool writeAt(int descriptor, std::int64_t offset, const std::vector<const char*>& buffers, std::size_t first,
             std::size_t count, std::int64_t bytesEach)
{
    std::vector<iovec> vectors;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t run = std::min<std::size_t>(count - done, IOV_MAX);
        vectors.resize(run);
        for (std::size_t i = 0; i < run; ++i)
            vectors[i] = iovec{const_cast<char*>(buffers[first + done + i]), std::size_t(bytesEach)};
        std::size_t vector = 0;
        while (vector < run) {
            const ssize_t n = ::pwritev(descriptor, vectors.data() + vector, int(run - vector), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            offset += n;
            // Skips the buffers written whole and trims the one written in part.
            std::size_t left = std::size_t(n);
            while (vector < run && left >= vectors[vector].iov_len) {
                left -= vectors[vector].iov_len;
                ++vector;
            }
            if (vector < run) {
                vectors[vector].iov_base = static_cast<char*>(vectors[vector].iov_base) + left;
                vectors[vector].iov_len -= left;
            }
        }
        done += run;
    }
    return true;
}

} // namespace

std::shared_ptr<Blob> PageStore::writePage(QByteArrayView page, const QByteArray& digest)
{
    require(page.size() == pageBytes, "Invalid Paint page length");
    require(digest.size() == 32, "Invalid Paint page digest");
    std::lock_guard lock(mutex);
    const std::int64_t writes = pageWrites_, fileBytes = fileBytes_;
    bool isNew = false;
    std::shared_ptr<Blob> blob = enterPage(digest, isNew);
    if (!isNew)
        return blob;
    Page& entry = pages_.at(digest);
    // A write never evicts: a page that fits the resident budget is kept in memory (and written
    // to its slot when it is evicted), one that does not is only kept on disk.
    if (residentBytes_ <= budgets.residentBytes - pageBytes) {
        keepResident(digest, entry, std::make_shared<const QByteArray>(page.toByteArray()));
        return blob;
    }
    const Place place = placeOf(entry.slot);
    if (!writeAt(place.descriptor, place.offset, {page.data()}, 0, 1, pageBytes)) {
        freeSlots_.push_back(entry.slot);
        pages_.erase(digest);
        pageWrites_ = writes;
        fileBytes_ = fileBytes;
        throw std::runtime_error("Paint page write failed; edit not applied");
    }
    entry.onDisk = true;
    return blob;
}

bool PageStore::writeSlots(const std::vector<std::pair<std::int64_t, std::size_t>>& placed,
                           const std::vector<const char*>& buffers) const
{
    // Runs of consecutive placed within one stripe, each one write, grouped by file.
    struct Run {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<std::vector<Run>> runs(cacheFiles);
    for (std::size_t first = 0; first < placed.size();) {
        std::size_t end = first + 1;
        while (end < placed.size() && placed[end].first == placed[end - 1].first + 1 && placed[end].first % stripePages != 0)
            ++end;
        runs[std::size_t((placed[first].first / stripePages) % cacheFiles)].push_back(Run{first, end - first});
        first = end;
    }
    std::atomic<bool> written{true};
    const auto writeFile = [&](const std::vector<Run>& list) {
        for (const Run& run : list) {
            if (!written.load(std::memory_order_relaxed))
                return;
            const Place place = placeOf(placed[run.first].first);
            if (!writeAt(place.descriptor, place.offset, buffers, run.first, run.count, pageBytes))
                written = false;
        }
    };
    std::vector<const std::vector<Run>*> busy;
    for (const std::vector<Run>& list : runs)
        if (!list.empty())
            busy.push_back(&list);
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < busy.size(); ++i)
            helpers.emplace_back(writeFile, std::cref(*busy[i]));
    } catch (...) {
        // Without threads the remaining files are written here.
        for (std::size_t i = 1 + helpers.size(); i < busy.size(); ++i)
            writeFile(*busy[i]);
    }
    if (!busy.empty())
        writeFile(*busy.front());
    for (std::thread& helper : helpers)
        helper.join();
    return written;
}

std::vector<std::shared_ptr<Blob>> PageStore::writePages(std::vector<Intake> pages,
                                                         std::shared_ptr<const PageSource> source)
{
    for (Intake& page : pages) {
        require(page.bytes.size() == pageBytes, "Invalid Paint page length");
        if (page.digest.isEmpty())
            page.digest = checksum(page.bytes);
        require(page.digest.size() == 32, "Invalid Paint page digest");
    }
    std::vector<std::shared_ptr<Blob>> blobs;
    blobs.reserve(pages.size());
    std::lock_guard lock(mutex);
    const std::int64_t writes = pageWrites_, fileBytes = fileBytes_;
    // The batch's new pages in batch order; those read from the source take no slot.
    std::vector<std::size_t> added;
    const auto forget = [&] {
        for (const std::size_t index : added) {
            const auto found = pages_.find(pages[index].digest);
            dropResident(found->first, found->second);
            if (found->second.slot >= 0)
                freeSlots_.push_back(found->second.slot);
            pages_.erase(found);
        }
        pageWrites_ = writes;
        fileBytes_ = fileBytes;
    };
    try {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const bool sourced = source && pages[i].sourceKey >= 0;
            bool isNew = false;
            blobs.push_back(enterPage(pages[i].digest, isNew, !sourced));
            if (!isNew)
                continue;
            added.push_back(i);
            if (sourced) {
                Page& entry = pages_.at(pages[i].digest);
                entry.source = source;
                entry.sourceKey = pages[i].sourceKey;
            }
        }
    } catch (...) {
        forget();
        throw;
    }

    // As single writes would: the first new pages that fit the resident budget stay in memory
    // (adopting the given bytes), the others go to the file. Pages read from a source are not
    // kept: their buffers go round again (a load of gigabytes would otherwise fill the budget
    // with new memory, which costs more than the reads that bring pages in once they are used).
    std::int64_t room = std::max<std::int64_t>(0, (budgets.residentBytes - residentBytes_) / pageBytes);
    std::vector<std::pair<std::int64_t, std::size_t>> fresh; // (slot, page index) to write
    std::vector<QByteArray> sourced;
    for (const std::size_t index : added) {
        const QByteArray& digest = pages[index].digest;
        Page& entry = pages_.at(digest);
        if (entry.source)
            sourced.push_back(digest);
        if (room > 0 && !entry.source) {
            --room;
            keepResident(digest, entry, std::make_shared<const QByteArray>(std::move(pages[index].bytes)));
        } else if (!entry.source) {
            fresh.emplace_back(entry.slot, index);
        }
    }
    // New pages mostly take consecutive slots at the end of the file: each run is one write.
    std::sort(fresh.begin(), fresh.end());
    std::vector<const char*> buffers;
    buffers.reserve(fresh.size());
    for (const auto& entry : fresh)
        buffers.push_back(pages[entry.second].bytes.constData());
    if (!writeSlots(fresh, buffers)) {
        forget();
        throw std::runtime_error("Paint page write failed; edit not applied");
    }
    for (const auto& entry : fresh)
        pages_.at(pages[entry.second].digest).onDisk = true;
    if (!sourced.empty()) {
        toCopy_.insert(toCopy_.end(), sourced.begin(), sourced.end());
        lastSourced_ = std::chrono::steady_clock::now();
        try {
            if (!copier_.joinable())
                copier_ = std::thread([this] { copySources(); });
        } catch (...) {
            // Without the thread the pages stay on their source, where they are read as well.
            toCopy_.clear();
        }
        copyChanged_.notify_all();
    }
    // The bytes written to the file (and those of pages the store held already) are not kept:
    // during a load their buffers go round again.
    for (Intake& page : pages)
        if (!page.bytes.isNull())
            TarvoxProject::PageBuffers::give(std::move(page.bytes));
    return blobs;
}

void PageStore::copySources()
{
    // Below the user's work: the copies only shorten the time the pages depend on their source.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    struct Item {
        QByteArray digest;
        Origin origin;
        QByteArray bytes;
    };
    std::unique_lock lock(mutex);
    for (;;) {
        copyChanged_.wait(lock, [&] { return stopCopying_ || !toCopy_.empty(); });
        // Out of the way while pages are still coming in.
        while (!stopCopying_ && std::chrono::steady_clock::now() - lastSourced_ < copyQuiet)
            copyChanged_.wait_until(lock, lastSourced_ + copyQuiet);
        if (stopCopying_)
            return;
        std::vector<Item> batch;
        while (!toCopy_.empty() && batch.size() < copyBatchPages) {
            QByteArray digest = std::move(toCopy_.front());
            toCopy_.pop_front();
            const auto found = pages_.find(digest);
            if (found == pages_.end() || found->second.onDisk || !found->second.source)
                continue;
            batch.push_back(Item{std::move(digest), Origin{-1, found->second.source, found->second.sourceKey}, {}});
        }
        copying_ = true;
        lock.unlock();
        for (Item& item : batch)
            item.bytes = readOrigin(item.origin, item.digest);
        lock.lock();
        // Pages whose source failed stay on it: a read of one reports the failure then.
        std::vector<std::pair<std::int64_t, std::size_t>> placed;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto found = pages_.find(batch[i].digest);
            if (batch[i].bytes.isEmpty() || found == pages_.end() || found->second.onDisk || !found->second.source)
                continue;
            const std::int64_t slot = takeSlot();
            if (slot < 0)
                break; // the disk budget is spent: the rest stay on their source
            found->second.slot = slot;
            placed.emplace_back(slot, i);
        }
        std::sort(placed.begin(), placed.end());
        std::vector<const char*> buffers;
        buffers.reserve(placed.size());
        for (const auto& entry : placed)
            buffers.push_back(batch[entry.second].bytes.constData());
        const bool written = writeSlots(placed, buffers);
        for (const auto& [slot, index] : placed) {
            Page& page = pages_.at(batch[index].digest);
            if (written) {
                page.onDisk = true;
                page.source.reset();
                page.sourceKey = -1;
            } else {
                freeSlots_.push_back(slot);
                page.slot = -1;
            }
        }
        // A cache file that cannot be written is not tried again for every page.
        if (!written)
            toCopy_.clear();
        copying_ = false;
        copyChanged_.notify_all();
    }
}

void PageStore::waitForSourceCopies()
{
    std::unique_lock lock(mutex);
    copyChanged_.wait(lock, [&] { return stopCopying_ || (toCopy_.empty() && !copying_); });
}

std::int64_t PageStore::sourcedPages() const
{
    std::lock_guard lock(mutex);
    return std::int64_t(std::count_if(pages_.begin(), pages_.end(), [](const auto& entry) {
        return entry.second.source != nullptr && !entry.second.blob.expired();
    }));
}

PageStore::Page& PageStore::pageOf(const std::shared_ptr<Blob>& blob)
{
    const auto found = pages_.find(blob->digest);
    require(found != pages_.end() && found->second.blob.lock() == blob, "Foreign Paint page");
    return found->second;
}

QByteArray PageStore::readSlot(std::int64_t slot, const QByteArray& digest) const
{
    QByteArray bytes(pageBytes, Qt::Uninitialized);
    const Place place = placeOf(slot);
    if (!TarvoxProject::readAt(place.descriptor, bytes.data(), pageBytes, place.offset) || checksum(bytes) != digest)
        return QByteArray();
    return bytes;
}

QByteArray PageStore::readOrigin(const Origin& origin, const QByteArray& digest) const
{
    if (origin.slot >= 0)
        return readSlot(origin.slot, digest);
    if (!origin.source)
        return QByteArray();
    QByteArray bytes = origin.source->read(origin.sourceKey);
    if (bytes.size() != pageBytes || checksum(bytes) != digest)
        return QByteArray();
    return bytes;
}

PageStore::Lease PageStore::readPage(const std::shared_ptr<Blob>& blob)
{
    require(blob != nullptr, "Missing Paint page");
    Origin origin;
    {
        std::lock_guard lock(mutex);
        Page& page = pageOf(blob);
        const QByteArray& digest = blob->digest;
        if (page.resident) {
            const auto node = residentByStamp_.find({page.stamp, digest});
            page.stamp = ++useCounter_;
            auto moved = residentByStamp_.extract(node);
            moved.value().first = page.stamp;
            residentByStamp_.insert(std::move(moved));
            return page.resident;
        }
        page.stamp = ++useCounter_;
        origin = originOf(page);
    }

    // Read and checked without the lock, so that other pages are served (and read) meanwhile.
    QByteArray bytes = readOrigin(origin, blob->digest);

    std::lock_guard lock(mutex);
    Page& page = pageOf(blob);
    if (page.resident)
        return page.resident; // another reader brought it in meanwhile
    while (residentBytes_ > budgets.residentBytes - pageBytes)
        evictOneResident();
    require(!bytes.isEmpty(), "Paint page checksum/read failure");
    keepResident(blob->digest, page, std::make_shared<const QByteArray>(std::move(bytes)));
    ++diskReads_;
    return page.resident;
}

void PageStore::evictOneResident()
{
    // The least recently used copy that no lease holds.
    auto victim = residentByStamp_.begin();
    while (victim != residentByStamp_.end() && pages_.at(victim->second).resident.use_count() > 1)
        ++victim;
    require(victim != residentByStamp_.end(), "Paint resident budget pinned; release a page lease");
    const QByteArray victimDigest = victim->second;
    Page& page = pages_.at(victimDigest);
    if (!page.onDisk && !page.source) {
        const Place place = placeOf(page.slot);
        require(writeAt(place.descriptor, place.offset, {page.resident->constData()}, 0, 1, pageBytes),
                "Paint page write failed; edit not applied");
        page.onDisk = true;
    }
    dropResident(victimDigest, page);
    ++residentEvictions_;
}

PageStore::Lease PageStore::readPageOnce(const std::shared_ptr<Blob>& blob)
{
    require(blob != nullptr, "Missing Paint page");
    Origin origin;
    {
        std::lock_guard lock(mutex);
        Page& page = pageOf(blob);
        if (page.resident)
            return page.resident;
        origin = originOf(page);
    }
    QByteArray bytes = readOrigin(origin, blob->digest);
    require(!bytes.isEmpty(), "Paint page checksum/read failure");
    {
        std::lock_guard lock(mutex);
        ++diskReads_;
    }
    return std::make_shared<const QByteArray>(std::move(bytes));
}

void PageStore::trimResident()
{
    std::lock_guard lock(mutex);
    evictResident();
}

void PageStore::evictResident()
{
    for (auto it = pages_.begin(); it != pages_.end();) {
        Page& page = it->second;
        if (!page.blob.expired() || (page.resident && page.resident.use_count() > 1)) {
            ++it;
            continue;
        }
        dropResident(it->first, page);
        if (page.slot >= 0)
            freeSlots_.push_back(page.slot);
        it = pages_.erase(it);
    }
}

PageStore::Stats PageStore::stats() const
{
    std::lock_guard lock(mutex);
    Stats result;
    result.residentBytes = residentBytes_;
    result.peakResidentBytes = peakResidentBytes_;
    result.diskBytes = fileBytes_;
    result.pages = std::int64_t(pages_.size());
    result.diskReads = diskReads_;
    result.pageWrites = pageWrites_;
    result.residentEvictions = residentEvictions_;
    return result;
}

} // namespace Paint
