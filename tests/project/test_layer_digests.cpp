// Layer pages carry their digest from the page store to the container and back, so neither side
// hashes a page twice; the files must not change and a damaged page must still be refused.

#include "project_support.h"

#include "bake/model/layers.h"
#include "project/store/page_store.h"
#include "project/store/sha256.h"

#include <QJsonArray>

using namespace ProjectTest;
using Paint::PageStore;

namespace {

QByteArray pageOf(int seed)
{
    QByteArray bytes(PageStore::pageBytes, char(seed));
    bytes[qsizetype((seed * 977) % PageStore::pageBytes)] = char(seed >> 8);
    bytes[3] = char(seed * 13);
    return bytes;
}

struct LayerCase {
    const char* name;
    std::vector<int> seeds;       // one page per entry; equal seeds give equal pages
    std::int64_t residentPages;   // a small budget makes the store read pages back from its file
    std::vector<QByteArray> other; // blobs written before the layers, which pages may repeat
};

const std::vector<LayerCase>& layerCases()
{
    static const std::vector<LayerCase> cases{
        {"no pages", {}, 64, {}},
        {"one page", {1}, 64, {}},
        {"distinct pages", {1, 2, 3, 4}, 64, {}},
        {"repeated references", {5, 5, 6, 5, 6}, 64, {}},
        {"equal pages stored once", {7, 8, 7, 9, 8, 7}, 64, {}},
        {"pages read back from the cache file", {1, 2, 3, 1, 4, 5, 2}, 1, {}},
        {"page equal to an earlier blob", {10, 11, 10}, 64, {pageOf(11), QByteArray("header")}},
        {"blank pages", {0, 0, 0}, 1, {QByteArray(PageStore::pageBytes, '\0')}},
    };
    return cases;
}

std::shared_ptr<Bake::Layers::Snapshot> snapshotOf(const LayerCase& c)
{
    PageStore::Budgets budgets;
    budgets.residentBytes = c.residentPages * PageStore::pageBytes;
    auto snapshot = std::make_shared<Bake::Layers::Snapshot>();
    snapshot->store = std::make_shared<PageStore>(QString(), budgets);
    snapshot->document = QJsonObject{{"layers", QJsonArray{"fill", c.name}}};
    // Distinct pages are written through fresh references so equal pages share one, as in a document.
    for (int seed : c.seeds)
        snapshot->pages.push_back(snapshot->store->writePage(pageOf(seed)));
    return snapshot;
}

// Writes the case's blobs and layers; `verified` hands the store's digest to the writer.
QByteArray writeCase(const QString& path, const LayerCase& c, bool verified, int threads)
{
    const auto snapshot = snapshotOf(c);
    TarvoxProject::Writer writer(path, nullptr, threads);
    QJsonArray others;
    for (const QByteArray& blob : c.other)
        others.append(writer.writeBlob(blob));
    const QJsonObject layers = verified
        ? Bake::Layers::writeLayers(
              *snapshot,
              Bake::Layers::VerifiedBlobWriter(
                  [&](const QByteArray& bytes, const QByteArray& digest) { return writer.writeBlob(bytes, digest); }),
              nullptr)
        : Bake::Layers::writeLayers(
              *snapshot, Bake::Layers::BlobWriter([&](const QByteArray& bytes) { return writer.writeBlob(bytes); }),
              nullptr);
    writer.commit(QJsonObject{{"others", others}, {"layers", layers}});
    return readFile(path);
}

std::shared_ptr<const Bake::Layers::Snapshot> readCase(const QString& path, int threads)
{
    TarvoxProject::Reader reader(path, nullptr, threads);
    return Bake::Layers::readLayers(
        reader.root().value("layers").toObject(),
        Bake::Layers::VerifiedBlobReader(
            [&](const QJsonObject& reference, QByteArray& digest) { return reader.readBlob(reference, digest); }),
        std::make_shared<PageStore>(QString(), PageStore::Budgets()), nullptr);
}

class LayerDigestTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LayerDigestTest, KnownDigestsWriteTheSameFileAsHashing)
{
    for (const LayerCase& c : layerCases()) {
        for (int threads : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const QByteArray hashed = writeCase(path("hashed.tarvox"), c, false, threads);
            const QByteArray known = writeCase(path("known.tarvox"), c, true, threads);
            EXPECT_EQ(known, hashed);
        }
    }
}

TEST_F(LayerDigestTest, VerifiedDigestsLoadEveryPage)
{
    for (const LayerCase& c : layerCases()) {
        for (int threads : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            writeCase(path("layers.tarvox"), c, true, threads);
            const auto loaded = readCase(path("layers.tarvox"), threads);
            ASSERT_EQ(loaded->pages.size(), c.seeds.size());
            for (std::size_t i = 0; i < c.seeds.size(); ++i) {
                const QByteArray expected = pageOf(c.seeds[i]);
                EXPECT_EQ(*loaded->store->readPage(loaded->pages[i]), expected);
                EXPECT_EQ(loaded->pages[i]->digest, TarvoxProject::sha256(expected));
                // Equal pages share one reference, as when the store hashes them itself.
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_EQ(loaded->pages[i] == loaded->pages[j], c.seeds[i] == c.seeds[j]);
            }
        }
    }
}

TEST_F(LayerDigestTest, DamagedPageBlockIsRefused)
{
    const LayerCase c{"damaged", {1, 2, 1, 3}, 64, {}};
    for (int threads : {0, 3}) {
        for (int block : {0, 1, 2}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", block " + std::to_string(block));
            QByteArray file = writeCase(path("good.tarvox"), c, true, threads);
            const QJsonArray blocks = catalogOf(file).value("blocks").toArray();
            ASSERT_EQ(blocks.size(), 3);
            const QJsonObject entry = blocks[block].toObject();
            const qint64 offset = entry.value("offset").toString().toLongLong();
            const qint64 stored = entry.value("stored").toString().toLongLong();
            file[int(offset + std::max<qint64>(stored / 2, 0))] ^= 0x5a;
            writeFile(path("bad.tarvox"), file);
            const std::string message = errorOf([&] { readCase(path("bad.tarvox"), threads); });
            EXPECT_TRUE(message == "Project block checksum mismatch" || message == "Invalid compressed project block")
                << message;
            // The same message a read without digests gives.
            TarvoxProject::Reader reader(path("bad.tarvox"), nullptr, threads);
            EXPECT_EQ(errorOf([&] {
                          Bake::Layers::readLayers(
                              reader.root().value("layers").toObject(),
                              Bake::Layers::BlobReader([&](const QJsonObject& ref) { return reader.readBlob(ref); }),
                              std::make_shared<PageStore>(QString(), PageStore::Budgets()), nullptr);
                      }),
                      message);
        }
    }
}

TEST_F(LayerDigestTest, KnownDigestsAreChecked)
{
    TarvoxProject::Writer writer(path("x.tarvox"), nullptr, 0);
    const QByteArray page = pageOf(1);
    const QByteArray digest = TarvoxProject::sha256(page);
    EXPECT_EQ(errorOf([&] { writer.writeBlob(page, digest.left(31)); }), "Invalid known block digest");
    EXPECT_EQ(errorOf([&] { writer.writeBlob(QByteArray(TarvoxProject::maxBlockDecoded + 1, 'x'), digest); }),
              "Invalid known block digest");
    EXPECT_EQ(writer.writeBlob(page, digest), writer.writeBlob(page));

    PageStore store(dir.path(), PageStore::Budgets());
    EXPECT_EQ(errorOf([&] { store.writePage(page, digest.left(31)); }), "Invalid Paint page digest");
    EXPECT_EQ(errorOf([&] { store.writePage(page.left(100), digest); }), "Invalid Paint page length");
    const auto hashed = store.writePage(page);
    EXPECT_EQ(store.writePage(page, digest), hashed);
}
