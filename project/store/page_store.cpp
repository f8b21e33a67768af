#include "project/store/page_store.h"
#include "project/store/sha256.h"

#include <QDir>

#include <stdexcept>

namespace Paint {

namespace {

constexpr std::int64_t maxDiskBytes = 68719476736LL; // 64 GiB
constexpr std::int64_t reclaimStride = 256;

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
}

PageStore::~PageStore() = default;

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

std::shared_ptr<Blob> PageStore::writePage(QByteArrayView page, const QByteArray& digest)
{
    require(page.size() == pageBytes, "Invalid Paint page length");
    require(digest.size() == 32, "Invalid Paint page digest");
    std::lock_guard lock(mutex);

    auto found = pages_.find(digest);
    if (found != pages_.end()) {
        if (std::shared_ptr<Blob> alive = found->second.blob.lock())
            return alive;
    }

    if (pageWrites_ % reclaimStride == 0 || (freeSlots_.empty() && fileBytes_ > budgets.diskBytes - pageBytes)) {
        evictResident();
        found = pages_.find(digest);
    }
    if (found != pages_.end()) {
        // A dead reference whose page was not reclaimed yet: its bytes are still in the file.
        auto blob = std::make_shared<Blob>(Blob{digest});
        found->second.blob = blob;
        return blob;
    }

    const bool reused = !freeSlots_.empty();
    const std::int64_t slot = reused ? freeSlots_.back() : fileBytes_ / pageBytes;
    require(slot <= budgets.diskBytes / pageBytes - 1, "Paint disk budget exhausted");

    auto blob = std::make_shared<Blob>(Blob{digest});
    ++useCounter_;
    Page& entry = pages_[digest];
    entry.blob = blob;
    entry.slot = slot;
    entry.stamp = useCounter_;
    if (reused)
        freeSlots_.pop_back();

    const bool written = file_.seek(slot * pageBytes) && file_.write(page.data(), pageBytes) == pageBytes
        && file_.flush();
    if (!written) {
        pages_.erase(digest);
        freeSlots_.push_back(slot);
        throw std::runtime_error("Paint page write failed; edit not applied");
    }

    // A write never evicts: a page that does not fit the resident budget is only kept on disk.
    if (residentBytes_ <= budgets.residentBytes - pageBytes)
        keepResident(digest, entry, std::make_shared<const QByteArray>(page.toByteArray()));
    ++pageWrites_;
    fileBytes_ = std::max(fileBytes_, (slot + 1) * pageBytes);
    return blob;
}

PageStore::Lease PageStore::readPage(const std::shared_ptr<Blob>& blob)
{
    require(blob != nullptr, "Missing Paint page");
    std::lock_guard lock(mutex);
    const auto found = pages_.find(blob->digest);
    require(found != pages_.end() && found->second.blob.lock() == blob, "Foreign Paint page");
    const QByteArray& digest = found->first;
    Page& page = found->second;
    if (page.resident) {
        const auto node = residentByStamp_.find({page.stamp, digest});
        page.stamp = ++useCounter_;
        auto moved = residentByStamp_.extract(node);
        moved.value().first = page.stamp;
        residentByStamp_.insert(std::move(moved));
        return page.resident;
    }
    page.stamp = ++useCounter_;

    while (residentBytes_ > budgets.residentBytes - pageBytes) {
        // The least recently used copy that no lease holds.
        auto victim = residentByStamp_.begin();
        while (victim != residentByStamp_.end() && pages_.at(victim->second).resident.use_count() > 1)
            ++victim;
        require(victim != residentByStamp_.end(), "Paint resident budget pinned; release a page lease");
        const QByteArray victimDigest = victim->second;
        dropResident(victimDigest, pages_.at(victimDigest));
        ++residentEvictions_;
    }

    require(file_.seek(page.slot * pageBytes), "Cannot seek Paint page");
    QByteArray bytes = file_.read(pageBytes);
    require(bytes.size() == pageBytes && checksum(bytes) == blob->digest, "Paint page checksum/read failure");
    keepResident(digest, page, std::make_shared<const QByteArray>(std::move(bytes)));
    ++diskReads_;
    return page.resident;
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
