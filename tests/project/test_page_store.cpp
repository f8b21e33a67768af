#include "project_support.h"

#include "project/store/page_store.h"

#include <QDir>

#include <thread>

using namespace ProjectTest;
using Paint::PageStore;

namespace {

QByteArray page(int seed)
{
    QByteArray bytes(PageStore::pageBytes, char(seed));
    bytes[qsizetype(seed % PageStore::pageBytes)] = char(seed >> 8);
    bytes[7] = char(seed * 31);
    return bytes;
}

PageStore::Budgets budgets(std::int64_t resident, std::int64_t disk)
{
    PageStore::Budgets b;
    b.residentBytes = resident;
    b.diskBytes = disk;
    return b;
}

class PageStoreTest : public ::testing::Test {
protected:
    QString cacheFile() const
    {
        const QStringList files = QDir(dir.path()).entryList({"tarvox-paint-*.cache"}, QDir::Files);
        return files.size() == 1 ? dir.filePath(files.first()) : QString();
    }

    QTemporaryDir dir;
};

TEST_F(PageStoreTest, BudgetValidationAndCacheFileLifetime)
{
    const auto invalid = [&](auto change) {
        PageStore::Budgets b;
        change(b);
        return errorOf([&] { PageStore store(dir.path(), b); });
    };
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.historySteps = 0; }), "Invalid Paint budgets");
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.historyBytes = 0; }), "Invalid Paint budgets");
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.residentBytes = 32767; }), "Invalid Paint budgets");
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.diskBytes = 32767; }), "Invalid Paint budgets");
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.diskBytes = 68719476737LL; }), "Invalid Paint budgets");
    EXPECT_EQ(invalid([](PageStore::Budgets& b) { b.retainedBytes = -1; }), "");
    EXPECT_EQ(errorOf([&] { PageStore store(dir.filePath("missing/folder"), {}); }), "Cannot create Paint page store");

    {
        PageStore store(dir.path(), {});
        EXPECT_FALSE(cacheFile().isEmpty());
        EXPECT_EQ(store.budgets.historySteps, 256);
    }
    EXPECT_TRUE(cacheFile().isEmpty());
}

TEST_F(PageStoreTest, PagesAreContentAddressedAndSlotsReused)
{
    PageStore store(dir.path(), {});
    EXPECT_EQ(errorOf([&] { store.writePage(page(1).left(32767)); }), "Invalid Paint page length");

    auto first = store.writePage(page(1));
    auto again = store.writePage(page(1));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->digest, PageStore::checksum(page(1)));
    EXPECT_EQ(store.stats().pageWrites, 1);
    EXPECT_EQ(*store.readPage(first), page(1));

    auto second = store.writePage(page(2));
    EXPECT_EQ(store.stats().diskBytes, 2 * PageStore::pageBytes);
    second.reset();
    again.reset();
    first.reset();
    store.trimResident();
    EXPECT_EQ(store.stats().pages, 0);
    EXPECT_EQ(store.stats().residentBytes, 0);

    auto third = store.writePage(page(3));
    auto fourth = store.writePage(page(4));
    EXPECT_EQ(store.stats().diskBytes, 2 * PageStore::pageBytes); // both took freed slots
    EXPECT_EQ(*store.readPage(third), page(3));
    EXPECT_EQ(*store.readPage(fourth), page(4));
}

TEST_F(PageStoreTest, ADeadReferenceIsRevivedUntilReclaimed)
{
    PageStore store(dir.path(), {});
    store.writePage(page(9)); // the 0th write runs the reclaim before, not after
    std::weak_ptr<Paint::Blob> dead = store.writePage(page(1));
    EXPECT_TRUE(dead.expired());
    EXPECT_EQ(store.stats().pages, 2);
    auto revived = store.writePage(page(1));
    EXPECT_EQ(store.stats().pageWrites, 2);
    EXPECT_EQ(*store.readPage(revived), page(1));
}

TEST_F(PageStoreTest, DiskBudget)
{
    PageStore store(dir.path(), budgets(268435456, 65536));
    auto a = store.writePage(page(1));
    auto b = store.writePage(page(2));
    EXPECT_EQ(errorOf([&] { store.writePage(page(3)); }), "Paint disk budget exhausted");
    b.reset();
    // The file is full, so the write reclaims the dead page first and takes its slot.
    auto c = store.writePage(page(3));
    EXPECT_EQ(*store.readPage(c), page(3));
    EXPECT_EQ(store.stats().diskBytes, 65536);
}

TEST_F(PageStoreTest, ResidentBudgetLeasesAndEviction)
{
    PageStore store(dir.path(), budgets(PageStore::pageBytes, 1 << 20));
    auto first = store.writePage(page(1));
    auto second = store.writePage(page(2));
    EXPECT_EQ(store.stats().residentBytes, PageStore::pageBytes); // the second is kept on disk only

    {
        auto lease = store.readPage(first);
        EXPECT_EQ(errorOf([&] { store.readPage(second); }), "Paint resident budget pinned; release a page lease");
        EXPECT_EQ(*lease, page(1));
    }
    const auto lease = store.readPage(second);
    EXPECT_EQ(*lease, page(2));
    const auto stats = store.stats();
    EXPECT_EQ(stats.residentEvictions, 1);
    EXPECT_EQ(stats.diskReads, 1);
    EXPECT_EQ(stats.residentBytes, PageStore::pageBytes);
    EXPECT_EQ(stats.peakResidentBytes, PageStore::pageBytes);

    // Reclaiming keeps a leased page even when its reference is gone.
    second.reset();
    store.trimResident();
    EXPECT_EQ(store.stats().pages, 2);
}

TEST_F(PageStoreTest, LeastRecentlyUsedCopyIsEvicted)
{
    PageStore store(dir.path(), budgets(2 * PageStore::pageBytes, 1 << 20));
    auto a = store.writePage(page(1));
    auto b = store.writePage(page(2));
    auto c = store.writePage(page(3)); // not resident
    store.readPage(a);                 // b is now the least recently used
    store.readPage(c);
    EXPECT_EQ(store.stats().diskReads, 1);
    store.readPage(a);
    EXPECT_EQ(store.stats().diskReads, 1); // a stayed resident
    store.readPage(b);
    EXPECT_EQ(store.stats().diskReads, 2);
}

TEST_F(PageStoreTest, ForeignStaleAndDamagedPages)
{
    QTemporaryDir otherDir;
    PageStore store(dir.path(), budgets(PageStore::pageBytes, 1 << 20));
    PageStore other(otherDir.path(), {});
    auto mine = store.writePage(page(1));
    auto theirs = other.writePage(page(1));
    EXPECT_EQ(errorOf([&] { store.readPage(theirs); }), "Foreign Paint page");
    EXPECT_EQ(errorOf([&] { store.readPage(std::make_shared<Paint::Blob>(Paint::Blob{mine->digest})); }),
              "Foreign Paint page");
    EXPECT_EQ(errorOf([&] { store.readPage(nullptr); }), "Missing Paint page");

    auto onDisk = store.writePage(page(2)); // slot 1, not resident
    {
        QFile file(cacheFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(PageStore::pageBytes + 100));
        ASSERT_EQ(file.write("x", 1), 1);
    }
    EXPECT_EQ(errorOf([&] { store.readPage(onDisk); }), "Paint page checksum/read failure");
    EXPECT_EQ(*store.readPage(mine), page(1)); // served from memory
}

TEST_F(PageStoreTest, ConcurrentWritersAndReadersSeeTheirPages)
{
    PageStore store(dir.path(), budgets(16 * PageStore::pageBytes, 64 << 20));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::shared_ptr<Paint::Blob>> held;
            for (int i = 0; i < 300; ++i) {
                const int seed = (i * 7 + t) % 200; // threads share many pages
                auto blob = store.writePage(page(seed));
                if (*store.readPage(blob) != page(seed))
                    ++failures;
                if (i % 3 == 0)
                    held.push_back(blob);
                if (i % 50 == 0)
                    store.trimResident();
            }
            for (std::size_t i = 0; i < held.size(); ++i)
                if (*store.readPage(held[i]) != page(int((i * 3 * 7 + t) % 200)))
                    ++failures;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(store.stats().residentBytes, 16 * PageStore::pageBytes);
}

} // namespace
