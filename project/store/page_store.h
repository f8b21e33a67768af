#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Paint {

// The shared reference to one page of a PageStore, named by the SHA-256 of the page's bytes.
// The store accepts only the very object it handed out for that digest.
struct Blob {
    QByteArray digest; // 32 raw bytes
};

// Where pages a store did not copy into its cache files can be read again, by a key of the
// source's own: the stored blocks of an opened project file, say. Read from any thread.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The page's bytes; empty when they cannot be read. The store checks them against the page's
    // digest, so a source need not.
    virtual QByteArray read(std::int64_t key) const = 0;
};

// Content-addressed 32 KiB pages of paint and Bake layer rasters, kept in temporary cache files
// with a bounded number of resident copies. Every written page has its slot in the files; a page
// kept resident when it is written reaches its slot only when its resident copy is dropped. Pages
// taken in from a source (an opened project) are not written at all at first: they are read from
// the source until a thread of the store's own has copied them to their slots, at low priority
// and a batch at a time, so that they do not hang on the source file for long. Shared between a
// document and its snapshots; every member function may be called from any thread.
class PageStore {
public:
    static constexpr std::int64_t pageBytes = 32768;

    struct Budgets {
        std::int64_t residentBytes = 268435456;   // resident page copies
        std::int64_t diskBytes = 4294967296LL;    // page slots of the cache file
        std::int64_t historyBytes = 67108864;     // a document's undo history
        std::int32_t historySteps = 256;          // a document's undo steps
        std::int64_t retainedBytes = 1073741824;  // sources retained by history entries
    };

    struct Stats {
        std::int64_t residentBytes = 0;
        std::int64_t peakResidentBytes = 0;
        std::int64_t diskBytes = 0;
        std::int64_t pages = 0;
        std::int64_t diskReads = 0;
        std::int64_t pageWrites = 0;
        std::int64_t residentEvictions = 0;
    };

    using Lease = std::shared_ptr<const QByteArray>;

    PageStore(const QString& folder, Budgets budgets);
    ~PageStore();
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // Stores one page of exactly pageBytes bytes; equal bytes give back the reference already held.
    std::shared_ptr<Blob> writePage(QByteArrayView page);
    // As writePage, for a page whose SHA-256 (32 raw bytes) the caller has just checked against
    // these very bytes (a project block read, say), so the store does not hash it again.
    std::shared_ptr<Blob> writePage(QByteArrayView page, const QByteArray& verifiedDigest);
    // A page and its SHA-256 (32 raw bytes) for writePages; an empty digest makes the store hash it.
    // With a source, `sourceKey` (when not negative) names where the source gives the bytes again.
    struct Intake {
        QByteArray bytes;
        QByteArray digest;
        std::int64_t sourceKey = -1;
    };
    // As writePage for each page in order, under one lock and with the new pages written to the
    // cache file together. A page the store keeps resident keeps the given bytes (no copy). When
    // the write fails none of the batch's new pages is kept. With a source, a new page that has a
    // source key and is not kept resident is not written now: it is read from the source until
    // the store has copied it in (its bytes must be those the source gives for its key).
    std::vector<std::shared_ptr<Blob>> writePages(std::vector<Intake> pages,
                                                  std::shared_ptr<const PageSource> source = {});
    // The page's bytes; while the lease lives its resident copy is never dropped. They always
    // match the reference's digest: a copy read back from the cache file is checked first.
    // Several threads may read pages from the cache file at once.
    Lease readPage(const std::shared_ptr<Blob>& blob);
    // As readPage, but a copy read back from the cache file is not kept resident and displaces
    // no resident page: for one pass over many pages (a save), which would otherwise push the
    // pages in use out of memory and could not read ahead without pinning the resident budget.
    Lease readPageOnce(const std::shared_ptr<Blob>& blob);
    // Reclaims the pages that no reference uses any more.
    void trimResident();
    // As trimResident, for a caller that already holds `mutex`.
    void evictResident();
    Stats stats() const;
    // Waits until every page taken in from a source has been copied to the cache files, or could
    // not be (it is read from its source then); for tests.
    void waitForSourceCopies();
    // How many live pages are still read from a source.
    std::int64_t sourcedPages() const;

    static QByteArray checksum(QByteArrayView bytes);

    const Budgets budgets;
    // Guards the page table, the free slots, the counters and the cache file.
    mutable std::mutex mutex;

private:
    struct Page {
        std::weak_ptr<Blob> blob;
        Lease resident;
        std::int64_t slot = -1; // none while the page is read from its source
        std::int64_t stamp = 0;
        bool onDisk = false; // the slot holds the bytes; a page not resident is on disk or has a source
        std::shared_ptr<const PageSource> source;
        std::int64_t sourceKey = -1;
    };
    // Where a page's bytes are read from when it is not resident.
    struct Origin {
        std::int64_t slot = -1;
        std::shared_ptr<const PageSource> source;
        std::int64_t sourceKey = -1;
    };
    static Origin originOf(const Page& page)
    {
        return page.onDisk ? Origin{page.slot, nullptr, -1} : Origin{-1, page.source, page.sourceKey};
    }
    // Reads and checks the bytes from the slot, else from the source; empty when they do not match.
    QByteArray readOrigin(const Origin& origin, const QByteArray& digest) const;
    // The copying thread's loop.
    void copySources();
    // Takes a free slot, or the next one at the end of the files; -1 when the disk budget is
    // exhausted. The caller holds `mutex`.
    std::int64_t takeSlot();

    void keepResident(const QByteArray& digest, Page& page, Lease bytes);
    // Finds the page of a live reference; the caller holds `mutex`.
    Page& pageOf(const std::shared_ptr<Blob>& blob);
    // Drops the least recently used resident copy that no lease holds, writing it to its slot
    // first when it is not there yet; the caller holds `mutex`.
    void evictOneResident();
    // Reads and checks a page's bytes from its slot; the caller need not hold `mutex` (the slot of
    // a live reference never changes). Empty when the bytes do not match.
    QByteArray readSlot(std::int64_t slot, const QByteArray& digest) const;
    // Enters a new page, with a slot unless `withSlot` is false; the caller holds `mutex` and
    // writes the bytes.
    std::shared_ptr<Blob> enterPage(const QByteArray& digest, bool& isNew, bool withSlot = true);
    void dropResident(const QByteArray& digest, Page& page);

    // The cache file is striped over cacheFiles files, so that a batch of new pages is written to
    // them on several threads at once (one file takes one writer at a time): runs of stripePages
    // slots go to the files in turn. The first file keeps the first stripe's slots at their plain
    // offsets.
    static constexpr int cacheFiles = 8;
    static constexpr std::int64_t stripePages = 16;
    struct Place {
        int descriptor = -1;
        std::int64_t offset = 0;
    };
    Place placeOf(std::int64_t slot) const;
    // Writes the pages at the sorted (slot, page) entries from their buffers; false when a write fails.
    bool writeSlots(const std::vector<std::pair<std::int64_t, std::size_t>>& placed,
                    const std::vector<const char*>& buffers) const;

    QTemporaryFile file_;
    std::vector<std::unique_ptr<QTemporaryFile>> moreFiles_; // files 1 ... cacheFiles - 1
    std::vector<int> descriptors_;                           // of the files, in order
    // Keys are SHA-256 digests, already evenly spread: their first bytes are a good hash.
    struct DigestHash {
        std::size_t operator()(const QByteArray& digest) const noexcept
        {
            std::size_t value = 0;
            std::memcpy(&value, digest.constData(), std::min<std::size_t>(sizeof value, std::size_t(digest.size())));
            return value;
        }
    };
    std::unordered_map<QByteArray, Page, DigestHash> pages_;
    std::vector<std::int64_t> freeSlots_;
    // The entries that hold a resident copy, least recently used first (stamps are unique).
    std::set<std::pair<std::int64_t, QByteArray>> residentByStamp_;
    std::int64_t residentBytes_ = 0;
    std::int64_t peakResidentBytes_ = 0;
    std::int64_t fileBytes_ = 0;
    std::int64_t diskReads_ = 0;
    std::int64_t pageWrites_ = 0;
    std::int64_t residentEvictions_ = 0;
    std::int64_t useCounter_ = 0;
    std::int64_t nextReclaim_ = 0; // the write count at which a write reclaims dead pages first

    // The pages taken in from a source that the copying thread has still to copy (by digest; an
    // entry whose page is gone or copied already is skipped), and the thread itself, started with
    // the first such page. Guarded by `mutex`.
    std::deque<QByteArray> toCopy_;
    std::chrono::steady_clock::time_point lastSourced_; // when pages were last taken in from a source
    std::condition_variable copyChanged_;
    bool copying_ = false;       // the thread is at work on a batch
    bool stopCopying_ = false;
    std::thread copier_;
};

} // namespace Paint
