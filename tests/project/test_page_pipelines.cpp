// The threaded paths of a project save and load: pages handed to the store in batches, pages read
// ahead of a save, one-block blobs handed out in their read buffers. Each must give exactly what the
// page-by-page path gives, report the same errors and leave the store's memory as it was.

#include "project_support.h"

#include "bake/model/layers.h"
#include "project/store/page_store.h"
#include "project/store/sha256.h"

#include <QDir>
#include <QJsonArray>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

using namespace ProjectTest;
using Paint::PageStore;

namespace {

QByteArray pageOf(int seed)
{
    QByteArray bytes(PageStore::pageBytes, char(seed * 7));
    bytes[qsizetype((seed * 977) % PageStore::pageBytes)] = char(seed >> 8);
    bytes[5] = char(seed * 13);
    return bytes;
}

PageStore::Budgets budgetOf(std::int64_t residentPages, std::int64_t diskPages = 4096)
{
    PageStore::Budgets budgets;
    budgets.residentBytes = residentPages * PageStore::pageBytes;
    budgets.diskBytes = diskPages * PageStore::pageBytes;
    return budgets;
}

std::vector<PageStore::Intake> intakeOf(const std::vector<int>& seeds, bool withDigests)
{
    std::vector<PageStore::Intake> pages;
    for (int seed : seeds)
        pages.push_back({pageOf(seed), withDigests ? TarvoxProject::sha256(pageOf(seed)) : QByteArray()});
    return pages;
}

class PagePipelineTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(PagePipelineTest, ABatchStoresWhatSingleWritesStore)
{
    const struct {
        const char* name;
        std::int64_t residentPages;
        std::vector<int> before; // written one by one first
        std::vector<int> batch;
    } cases[] = {
        {"empty batch", 4, {}, {}},
        {"all resident", 16, {}, {1, 2, 3}},
        {"past the resident budget", 2, {}, {1, 2, 3, 4, 5}},
        {"repeated within the batch", 2, {}, {1, 2, 1, 3, 2}},
        {"pages the store holds", 3, {2, 4}, {1, 2, 3, 4}},
        {"budget used up before", 1, {9}, {1, 2}},
    };
    for (const auto& c : cases) {
        for (bool withDigests : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withDigests ? ", digests given" : ", hashed"));
            PageStore single(dir.path(), budgetOf(c.residentPages));
            PageStore batched(dir.path(), budgetOf(c.residentPages));
            std::vector<std::shared_ptr<Paint::Blob>> heldSingle, heldBatched;
            for (int seed : c.before) {
                heldSingle.push_back(single.writePage(pageOf(seed)));
                heldBatched.push_back(batched.writePage(pageOf(seed)));
            }
            std::vector<std::shared_ptr<Paint::Blob>> expected;
            for (int seed : c.batch)
                expected.push_back(single.writePage(pageOf(seed)));
            const auto blobs = batched.writePages(intakeOf(c.batch, withDigests));

            ASSERT_EQ(blobs.size(), expected.size());
            for (std::size_t i = 0; i < blobs.size(); ++i) {
                EXPECT_EQ(blobs[i]->digest, expected[i]->digest);
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_EQ(blobs[i] == blobs[j], c.batch[i] == c.batch[j]);
                for (std::size_t k = 0; k < c.before.size(); ++k)
                    EXPECT_EQ(blobs[i] == heldBatched[k], c.batch[i] == c.before[k]);
            }
            const PageStore::Stats a = single.stats(), b = batched.stats();
            EXPECT_EQ(b.pages, a.pages);
            EXPECT_EQ(b.pageWrites, a.pageWrites);
            EXPECT_EQ(b.residentBytes, a.residentBytes);
            EXPECT_EQ(b.diskBytes, a.diskBytes);
            for (std::size_t i = 0; i < blobs.size(); ++i)
                EXPECT_EQ(*batched.readPage(blobs[i]), pageOf(c.batch[i]));
        }
    }
}

TEST_F(PagePipelineTest, ABatchThatDoesNotFitKeepsNoneOfItsPages)
{
    PageStore store(dir.path(), budgetOf(1, 3));
    const auto kept = store.writePage(pageOf(1));
    EXPECT_EQ(errorOf([&] { store.writePages(intakeOf({2, 3, 4}, true)); }), "Paint disk budget exhausted");
    EXPECT_EQ(store.stats().pages, 1);
    EXPECT_EQ(store.stats().pageWrites, 1);
    EXPECT_EQ(*store.readPage(kept), pageOf(1));
    // The slots the batch had taken are free again.
    const auto again = store.writePages(intakeOf({2, 3}, true));
    EXPECT_EQ(*store.readPage(again[1]), pageOf(3));
    EXPECT_EQ(store.stats().diskBytes, 3 * PageStore::pageBytes);

    EXPECT_EQ(errorOf([&] { store.writePages({{pageOf(5).left(100), QByteArray()}}); }), "Invalid Paint page length");
    EXPECT_EQ(errorOf([&] { store.writePages({{pageOf(5), QByteArray(31, 'x')}}); }), "Invalid Paint page digest");
}

TEST_F(PagePipelineTest, AResidentPageReachesTheCacheFileWhenItIsEvicted)
{
    PageStore store(dir.path(), budgetOf(1));
    const auto resident = store.writePage(pageOf(1)); // kept in memory only
    const auto onDisk = store.writePages(intakeOf({2}, true)).front();
    EXPECT_EQ(*store.readPage(onDisk), pageOf(2)); // evicts the first page, which is written now
    EXPECT_EQ(store.stats().residentEvictions, 1);
    EXPECT_EQ(*store.readPage(resident), pageOf(1));
    EXPECT_EQ(store.stats().diskReads, 2);

    // A page read back is still checked against its digest.
    const QStringList files = QDir(dir.path()).entryList({"tarvox-paint-*.cache"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(dir.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(PageStore::pageBytes + 17)); // the second page's slot
    ASSERT_EQ(file.write("x", 1), 1);
    file.close();
    EXPECT_EQ(errorOf([&] { store.readPage(onDisk); }), "Paint page checksum/read failure");
    EXPECT_EQ(errorOf([&] { store.readPageOnce(onDisk); }), "Paint page checksum/read failure");
}

TEST_F(PagePipelineTest, ReadingOnceNeitherPinsNorDisplacesResidentPages)
{
    PageStore store(dir.path(), budgetOf(2));
    std::vector<std::shared_ptr<Paint::Blob>> pages;
    for (int seed = 1; seed <= 40; ++seed)
        pages.push_back(store.writePage(pageOf(seed)));
    const auto pinned = store.readPage(pages[0]);
    const auto other = store.readPage(pages[1]);
    const PageStore::Stats before = store.stats();
    // Several threads at once, while both resident copies are leased.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = std::size_t(t); i < pages.size(); i += 4)
                if (*store.readPageOnce(pages[i]) != pageOf(int(i) + 1))
                    ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const PageStore::Stats after = store.stats();
    EXPECT_EQ(after.residentBytes, before.residentBytes);
    EXPECT_EQ(after.peakResidentBytes, before.peakResidentBytes);
    EXPECT_EQ(after.residentEvictions, before.residentEvictions);
    EXPECT_EQ(after.diskReads, before.diskReads + 38);
    EXPECT_EQ(errorOf([&] { store.readPageOnce(nullptr); }), "Missing Paint page");
    EXPECT_EQ(errorOf([&] { store.readPageOnce(std::make_shared<Paint::Blob>(Paint::Blob{pages[2]->digest})); }),
              "Foreign Paint page");
}

TEST_F(PagePipelineTest, ConcurrentReadsFromTheCacheFileShareOneResidentCopy)
{
    PageStore store(dir.path(), budgetOf(8));
    std::vector<std::shared_ptr<Paint::Blob>> pages;
    for (int seed = 1; seed <= 24; ++seed)
        pages.push_back(store.writePage(pageOf(seed)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < pages.size(); ++i)
                    if (*store.readPage(pages[i]) != pageOf(int(i) + 1))
                        ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(store.stats().residentBytes, 8 * PageStore::pageBytes);
    EXPECT_LE(store.stats().peakResidentBytes, 8 * PageStore::pageBytes);
}

TEST_F(PagePipelineTest, BlobsReadInTheirOwnBuffersStayIntact)
{
    // A large blob first leaves large buffers in the read-ahead slots; the small blobs after it
    // must neither share them nor be overwritten by later reads.
    QList<QByteArray> blobs{randomBytes(2 * TarvoxProject::maxBlockDecoded + 5, 1)};
    for (int i = 0; i < 90; ++i)
        blobs.append(i % 3 == 0 ? QByteArray(3000 + i, char(i)) : randomBytes(4096 + 97 * i, unsigned(i + 2)));
    QJsonArray references;
    {
        TarvoxProject::Writer writer(path("blobs.tarvox"), nullptr, 2);
        for (const QByteArray& blob : blobs)
            references.append(writer.writeBlob(blob));
        writer.commit({});
    }
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(threads);
        TarvoxProject::Reader reader(path("blobs.tarvox"), nullptr, threads);
        QList<QByteArray> read;
        for (const QJsonValue& reference : references) {
            QByteArray digest;
            read.append(reader.readBlob(reference.toObject(), digest));
            if (read.size() > 1) {
                EXPECT_EQ(digest, TarvoxProject::sha256(read.back()));
            }
        }
        ASSERT_EQ(read.size(), blobs.size());
        for (qsizetype i = 0; i < blobs.size(); ++i) {
            EXPECT_TRUE(read[i] == blobs[i]) << "blob " << i;
            // Handed out to size, not in a buffer with room a larger block left.
            EXPECT_LE(read[i].capacity(), blobs[i].size() + blobs[i].size() / 8) << "blob " << i;
        }
    }
}

// Many layer pages: several batches, more than the read-ahead window, few of them resident.
struct ManyPages {
    std::vector<int> seeds;
    ManyPages()
    {
        for (int i = 0; i < 700; ++i)
            seeds.push_back(i % 5 == 0 ? 0 : i % 7 == 0 ? 1 : i + 2); // blank and flat pages repeat
    }
};

std::shared_ptr<Bake::Layers::Snapshot> layersOf(const std::vector<int>& seeds, std::int64_t residentPages)
{
    auto snapshot = std::make_shared<Bake::Layers::Snapshot>();
    snapshot->store = std::make_shared<PageStore>(QString(), budgetOf(residentPages));
    snapshot->document = QJsonObject{{"layers", QJsonArray{"paint"}}};
    for (int seed : seeds)
        snapshot->pages.push_back(snapshot->store->writePage(pageOf(seed)));
    return snapshot;
}

QJsonObject writeLayersTo(TarvoxProject::Writer& writer, const Bake::Layers::Snapshot& layers,
                          const TarvoxProject::CancelFlag& cancel = nullptr)
{
    return Bake::Layers::writeLayers(
        layers,
        Bake::Layers::VerifiedBlobWriter(
            [&](const QByteArray& bytes, const QByteArray& digest) { return writer.writeBlob(bytes, digest); }),
        cancel);
}

// `sourced`: the pages stay in the file until the store copies them in (as a project load reads them).
std::shared_ptr<const Bake::Layers::Snapshot> readLayersFrom(TarvoxProject::Reader& reader,
                                                             const TarvoxProject::CancelFlag& cancel = nullptr,
                                                             bool sourced = false)
{
    auto store = std::make_shared<PageStore>(QString(), budgetOf(16));
    if (sourced)
        return Bake::Layers::readLayers(
            reader.root().value("layers").toObject(),
            Bake::Layers::SourcedBlobReader([&](const QJsonObject& reference, QByteArray& digest, std::int64_t& key) {
                qint64 block = -1;
                QByteArray bytes = reader.readBlob(reference, digest, block);
                key = block;
                return bytes;
            }),
            reader.blockSource(), store, cancel);
    return Bake::Layers::readLayers(
        reader.root().value("layers").toObject(),
        Bake::Layers::VerifiedBlobReader(
            [&](const QJsonObject& reference, QByteArray& digest) { return reader.readBlob(reference, digest); }),
        store, cancel);
}

TEST_F(PagePipelineTest, ManyLayerPagesSaveAndLoadAsPageByPage)
{
    const ManyPages many;
    const auto layers = layersOf(many.seeds, 16);

    // The file a save page by page gives: each distinct page once, in order of first use.
    {
        TarvoxProject::Writer writer(path("expected.tarvox"), nullptr, 0);
        QJsonArray pages;
        std::map<int, QJsonObject> written;
        for (int seed : many.seeds) {
            if (!written.count(seed))
                written[seed] = writer.writeBlob(QByteArrayView(pageOf(seed)));
            pages.append(written[seed]);
        }
        writer.commit({{"layers", QJsonObject{{"document", layers->document}, {"pages", pages}}}});
    }
    const QByteArray expected = readFile(path("expected.tarvox"));

    for (const auto& [threads, sourced] : {std::pair{0, false}, {3, false}, {0, true}, {3, true}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads" << (sourced ? ", sourced" : ""));
        const PageStore::Stats before = layers->store->stats();
        {
            TarvoxProject::Writer writer(path("layers.tarvox"), nullptr, threads);
            writer.commit({{"layers", writeLayersTo(writer, *layers)}});
        }
        EXPECT_TRUE(readFile(path("layers.tarvox")) == expected);
        // The save left the store's resident pages as they were.
        EXPECT_EQ(layers->store->stats().residentBytes, before.residentBytes);
        EXPECT_EQ(layers->store->stats().residentEvictions, before.residentEvictions);

        TarvoxProject::Reader reader(path("layers.tarvox"), nullptr, threads);
        const auto loaded = readLayersFrom(reader, nullptr, sourced);
        ASSERT_EQ(loaded->pages.size(), many.seeds.size());
        EXPECT_EQ(loaded->document, layers->document);
        for (std::size_t i = 0; i < many.seeds.size(); ++i) {
            EXPECT_EQ(*loaded->store->readPage(loaded->pages[i]), pageOf(many.seeds[i])) << i;
            EXPECT_EQ(loaded->pages[i]->digest, layers->pages[i]->digest) << i;
            if (i > 0) {
                EXPECT_EQ(loaded->pages[i] == loaded->pages[0], many.seeds[i] == many.seeds[0]) << i;
            }
        }
        EXPECT_LE(loaded->store->stats().peakResidentBytes, 16 * PageStore::pageBytes);
    }
}

TEST_F(PagePipelineTest, ADamagedOrCanceledLayerLoadStopsWithItsMessage)
{
    const ManyPages many;
    const auto layers = layersOf(many.seeds, 16);
    {
        TarvoxProject::Writer writer(path("good.tarvox"), nullptr, 3);
        writer.commit({{"layers", writeLayersTo(writer, *layers)}});
    }
    QByteArray file = readFile(path("good.tarvox"));
    // A block in the third batch of pages.
    const QJsonObject entry = catalogOf(file).value("blocks").toArray().at(200).toObject();
    file[int(entry.value("offset").toString().toLongLong() + 10)] ^= 0x33;
    writeFile(path("bad.tarvox"), file);
    // Pages left in the file are checked while the project loads all the same.
    for (const auto& [threads, sourced] : {std::pair{0, false}, {3, false}, {3, true}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads" << (sourced ? ", sourced" : ""));
        TarvoxProject::Reader reader(path("bad.tarvox"), nullptr, threads);
        const std::string message = errorOf([&] { readLayersFrom(reader, nullptr, sourced); });
        EXPECT_TRUE(message == "Project block checksum mismatch" || message == "Invalid compressed project block")
            << message;

        TarvoxProject::Reader good(path("good.tarvox"), nullptr, threads);
        auto cancel = std::make_shared<std::atomic_bool>(true);
        EXPECT_EQ(errorOf([&] { readLayersFrom(good, cancel, sourced); }), "Canceled");
    }
}

TEST_F(PagePipelineTest, LoadedPagesOutliveTheFileUnderTheirNameAndAreCopiedIn)
{
    const ManyPages many;
    const auto layers = layersOf(many.seeds, 16);
    {
        TarvoxProject::Writer writer(path("layers.tarvox"), nullptr, 3);
        writer.commit({{"layers", writeLayersTo(writer, *layers)}});
    }
    // A second name for the loaded file, to damage it in place later.
    ASSERT_EQ(::link(QFile::encodeName(path("layers.tarvox")).constData(),
                     QFile::encodeName(path("kept.tarvox")).constData()),
              0);
    std::shared_ptr<const Bake::Layers::Snapshot> loaded;
    {
        TarvoxProject::Reader reader(path("layers.tarvox"), nullptr, 3);
        loaded = readLayersFrom(reader, nullptr, true);
    }
    // Loading kept no page in memory: they are read from the file, then from the cache files.
    EXPECT_EQ(loaded->store->stats().residentBytes, 0);
    // A save replaces the file under its name: the loaded pages still read what was loaded.
    {
        TarvoxProject::Writer writer(path("other.tarvox"), nullptr, 0);
        writer.commit({{"layers", writeLayersTo(writer, *layersOf({3, 4}, 4))}});
    }
    ASSERT_EQ(std::rename(QFile::encodeName(path("other.tarvox")).constData(),
                          QFile::encodeName(path("layers.tarvox")).constData()),
              0);
    for (std::size_t i = 0; i < many.seeds.size(); i += 7)
        EXPECT_EQ(*loaded->store->readPageOnce(loaded->pages[i]), pageOf(many.seeds[i])) << i;

    // Once copied in, the pages no longer need the file.
    loaded->store->waitForSourceCopies();
    EXPECT_EQ(loaded->store->sourcedPages(), 0);
    const std::int64_t distinct = std::int64_t(std::set<int>(many.seeds.begin(), many.seeds.end()).size());
    EXPECT_EQ(loaded->store->stats().diskBytes, distinct * PageStore::pageBytes);
    writeFile(path("kept.tarvox"), QByteArray(readFile(path("kept.tarvox")).size(), 'x'));
    for (std::size_t i = 0; i < many.seeds.size(); ++i)
        EXPECT_EQ(*loaded->store->readPage(loaded->pages[i]), pageOf(many.seeds[i])) << i;
}

TEST_F(PagePipelineTest, ACanceledOrFailedLayerSaveLeavesThePreviousFile)
{
    const ManyPages many;
    const auto layers = layersOf(many.seeds, 4);
    writeFile(path("scene.tarvox"), "previous");
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        auto cancel = std::make_shared<std::atomic_bool>(true);
        EXPECT_EQ(errorOf([&] {
                      TarvoxProject::Writer writer(path("scene.tarvox"), cancel, threads);
                      writer.commit({{"layers", writeLayersTo(writer, *layers, cancel)}});
                  }),
                  "Canceled");
        // A page that cannot be read back (one from another store) fails the save.
        Bake::Layers::Snapshot foreign = *layers;
        foreign.pages[300] = layersOf({3}, 4)->pages.front();
        EXPECT_EQ(errorOf([&] {
                      TarvoxProject::Writer writer(path("scene.tarvox"), nullptr, threads);
                      writer.commit({{"layers", writeLayersTo(writer, foreign)}});
                  }),
                  "Foreign Paint page");
        EXPECT_EQ(readFile(path("scene.tarvox")), "previous");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"scene.tarvox"});
    }
}

} // namespace

namespace {

class FakeSource : public Paint::PageSource {
public:
    QByteArray read(std::int64_t key) const override
    {
        std::lock_guard lock(mutex);
        const auto found = pages.find(key);
        return unreadable || found == pages.end() ? QByteArray() : found->second;
    }
    mutable std::mutex mutex;
    std::map<std::int64_t, QByteArray> pages;
    bool unreadable = false;
};

} // namespace

// Pages handed over with a source are read from it until the store has copied them in; a page the
// source gives wrong stays on it and fails when read; the disk budget bounds the copies.
TEST(PageStoreSources, PagesAreReadFromTheirSourceUntilCopiedIn)
{
    const struct {
        const char* name;
        std::int64_t diskPages;
        int damaged; // seed whose source bytes are wrong, or 0
        std::int64_t stillSourced;
    } cases[] = {
        {"all copied", 64, 0, 0},
        {"a damaged page stays on its source", 64, 3, 1},
        {"the disk budget stops the copies", 2, 0, 3},
    };
    const std::vector<int> seeds{1, 2, 3, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        PageStore store(dir.path(), budgetOf(1, c.diskPages));
        auto source = std::make_shared<FakeSource>();
        std::vector<PageStore::Intake> intake;
        for (int seed : seeds) {
            source->pages[seed] = seed == c.damaged ? pageOf(seed + 100) : pageOf(seed);
            intake.push_back({pageOf(seed), TarvoxProject::sha256(pageOf(seed)), seed});
        }
        auto held = store.writePage(pageOf(2)); // the store's own copy of one of them
        auto blobs = store.writePages(std::move(intake), source);
        EXPECT_EQ(blobs[1], held);
        EXPECT_EQ(store.stats().residentBytes, PageStore::pageBytes); // only the page written before

        // Read through a one-page resident budget: copies from the source are dropped, not written.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < seeds.size(); ++i) {
                if (seeds[i] == c.damaged) {
                    EXPECT_EQ(errorOf([&] { store.readPage(blobs[i]); }), "Paint page checksum/read failure");
                } else {
                    EXPECT_EQ(*store.readPage(blobs[i]), pageOf(seeds[i])) << seeds[i];
                }
            }
        }
        store.waitForSourceCopies();
        EXPECT_EQ(store.sourcedPages(), c.stillSourced);
        if (c.stillSourced == 0) {
            std::lock_guard lock(source->mutex);
            source->unreadable = true;
        }
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            if (seeds[i] != c.damaged) {
                EXPECT_EQ(*store.readPageOnce(blobs[i]), pageOf(seeds[i])) << seeds[i];
            }
        }

        // Pages that never took a slot are reclaimed like the others, and the slots given back serve
        // new pages.
        blobs.clear();
        held.reset();
        store.trimResident();
        EXPECT_EQ(store.stats().pages, 0);
        const auto fresh = store.writePages({{pageOf(9), QByteArray()}, {pageOf(10), QByteArray()}});
        EXPECT_EQ(*store.readPage(fresh[0]), pageOf(9));
        EXPECT_EQ(*store.readPage(fresh[1]), pageOf(10));
    }
}
