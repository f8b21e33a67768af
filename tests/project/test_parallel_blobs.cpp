// A blob consumed on the reader's threads (a mesh, say) must give what the block-by-block read
// gives, report the error that read reports first, and page buffers passed round during a load
// must only be reused when nothing else holds them.

#include "project_support.h"

#include "project/store/geometry_blob.h"
#include "project/store/page_buffers.h"
#include "project/store/page_store.h"

#include <QDir>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

using namespace ProjectTest;
using TarvoxProject::PageBuffers;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

constexpr qsizetype MiB4 = 4194304;

// Writes the pieces as blobs and returns one reference naming all their blocks in order: a blob
// whose block sizes the test chooses (any number of blocks, page-sized or odd ones).
QJsonObject writePieces(const QString& path, const QList<QByteArray>& pieces, QJsonObject extra = {})
{
    Writer writer(path, nullptr);
    QJsonArray indices;
    qint64 length = 0;
    for (const QByteArray& piece : pieces) {
        for (const QJsonValue& index : writer.writeBlob(piece)["$blob"].toArray())
            indices.append(index);
        length += piece.size();
    }
    QJsonObject reference{{"$blob", indices}, {"length", QString::number(length)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        reference.insert(it.key(), it.value());
    writer.commit(QJsonObject{{"blob", reference}});
    return reference;
}

// Splits the bytes at the given sizes (the rest is the last piece).
QList<QByteArray> split(const QByteArray& bytes, const std::vector<qsizetype>& sizes)
{
    QList<QByteArray> pieces;
    qsizetype at = 0;
    for (qsizetype size : sizes) {
        pieces.append(bytes.mid(at, size));
        at += size;
    }
    if (at < bytes.size())
        pieces.append(bytes.mid(at));
    return pieces;
}

// The blob as consumeBlob hands it out, put together by offset; also checks that the first block
// came first on the calling thread.
QByteArray consumed(Reader& reader, const QJsonObject& reference, std::size_t* calls = nullptr)
{
    std::mutex mutex;
    std::map<qint64, QByteArray> blocks;
    const std::thread::id caller = std::this_thread::get_id();
    bool firstOnCaller = true;
    reader.consumeBlob(reference, [&](qint64 offset, QByteArrayView bytes) {
        std::lock_guard lock(mutex);
        if (blocks.empty())
            firstOnCaller = offset == 0 && std::this_thread::get_id() == caller;
        EXPECT_TRUE(blocks.emplace(offset, bytes.toByteArray()).second) << offset;
    });
    EXPECT_TRUE(blocks.empty() || firstOnCaller);
    if (calls)
        *calls = blocks.size();
    QByteArray whole;
    for (const auto& [offset, bytes] : blocks) {
        EXPECT_EQ(offset, whole.size());
        whole += bytes;
    }
    return whole;
}

class ParallelBlobTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("blobs.tarvox"));
};

TEST_F(ParallelBlobTest, ConsumedBlocksAreTheBlobForEveryShapeAndThreadCount)
{
    const QByteArray text = QByteArray("mesh words ").repeated(MiB4 / 5);
    const struct {
        const char* name;
        QList<QByteArray> pieces;
    } shapes[] = {
        {"empty", {QByteArray()}},
        {"one byte", {QByteArray("x")}},
        {"one block", {text.left(5000)}},
        {"two blocks, the second one byte", {text.left(MiB4 + 1)}},
        {"several large blocks", {text.left(2 * MiB4 + 77) + randomBytes(MiB4, 3)}},
        {"odd block sizes", split(randomBytes(200000, 4), {7, 1, 33333, 4096, 3})},
        // More blocks than the read-ahead window holds, each its own small block.
        {"more blocks than the window",
         [] {
             QList<QByteArray> pieces;
             for (int i = 0; i < int(TarvoxProject::readAheadBlocks) * 3 / 2; ++i)
                 pieces.append(QByteArray("tile ").append(QByteArray::number(i)).repeated(20 + i % 50));
             return pieces;
         }()},
    };
    for (const auto& shape : shapes) {
        const QJsonObject reference = writePieces(path, shape.pieces);
        QByteArray expected;
        for (const QByteArray& piece : shape.pieces)
            expected += piece;
        for (int threads : {0, 1, 2, 5}) {
            SCOPED_TRACE(std::string(shape.name) + ", threads " + std::to_string(threads));
            Reader reader(path, nullptr, threads);
            std::size_t calls = 0;
            EXPECT_TRUE(consumed(reader, reference, &calls) == expected);
            EXPECT_EQ(qsizetype(calls), reference["$blob"].toArray().size());
            EXPECT_EQ(reader.decodedTotal(), expected.size());
            // The blocks after the blob still read, in order and out of it.
            EXPECT_TRUE(reader.readBlob(reference) == expected);
        }
    }
}

TEST_F(ParallelBlobTest, TheFirstFailureInBlobOrderIsReported)
{
    // Forty distinct 32 KiB blocks; some damaged in the file, some refused by the consumer.
    QList<QByteArray> pieces;
    for (int i = 0; i < 40; ++i)
        pieces.append(QByteArray("block ").append(QByteArray::number(i)).repeated(5000).left(32768));
    const QJsonObject reference = writePieces(path, pieces);
    const QByteArray good = readFile(path);
    const QJsonArray blocks = catalogOf(good)["blocks"].toArray();
    const auto offsetOf = [&](int block) { return blocks[block].toObject()["offset"].toString().toLongLong(); };

    const struct {
        const char* name;
        int damaged;     // block whose stored bytes are damaged, or -1
        int refused;     // block the consumer refuses, or -1
        const char* message;
    } cases[] = {
        {"a damaged block", 17, -1, "Invalid compressed project block"},
        {"the first block damaged", 0, -1, "Invalid compressed project block"},
        {"a refused block", -1, 23, "refused"},
        {"the first block refused", -1, 0, "refused"},
        {"refused before damaged", 30, 12, "refused"},
        {"damaged before refused", 9, 31, "Invalid compressed project block"},
        {"nothing wrong", -1, -1, ""},
    };
    for (const auto& c : cases) {
        QByteArray file = good;
        if (c.damaged >= 0)
            file[offsetOf(c.damaged) + 2] = char(file[offsetOf(c.damaged) + 2] ^ 0x40);
        writeFile(path, file);
        const qint64 refusedOffset = c.refused * 32768;
        for (int threads : {0, 1, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Reader reader(path, nullptr, threads);
            const std::string error = errorOf([&] {
                reader.consumeBlob(reference, [&](qint64 offset, QByteArrayView) {
                    TarvoxProject::require(offset != refusedOffset, "refused");
                });
            });
            EXPECT_EQ(error, c.message);
        }
    }

    // A canceled reader hands out nothing more and reports the cancellation.
    writeFile(path, good);
    auto cancel = std::make_shared<std::atomic_bool>(false);
    Reader reader(path, cancel, 3);
    std::atomic<int> calls{0};
    EXPECT_EQ(errorOf([&] {
                  reader.consumeBlob(reference, [&](qint64, QByteArrayView) {
                      ++calls;
                      cancel->store(true);
                  });
              }),
              "Project operation canceled");
    EXPECT_LT(calls.load(), 40);
}

// A mesh of `side` x `side` vertices with signed zeros and a spread of values, large enough for
// several blocks; corner vectors per triangle.
Retopo::GeometryPtr grid(int side)
{
    auto g = Retopo::makeGeometry();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float zero = (x + y) % 2 ? -0.0f : 0.0f;
            g->vertices.push_back({QVector3D(x == 0 ? zero : float(x) * 0.25f, y == side / 2 ? zero : float(y) - 7.0f,
                                             std::sin(float(x * y)) + zero),
                                   QVector3D(0, 0, 1)});
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const quint32 a = quint32(y * side + x), b = a + 1, c = a + quint32(side), d = c + 1;
            g->indices.insert(g->indices.end(), {a, b, d, a, d, c});
            g->cornerNormals.push_back(QVector3D(0, 0, 1));
            g->cornerNormals.push_back(QVector3D(0, 1, 0));
        }
    for (int x = 0; x + 1 < side; ++x)
        g->edges.insert(g->edges.end(), {quint32(x), quint32(x + 1)});
    return g;
}

QByteArray blobOf(const Retopo::Geometry& g)
{
    const quint32 counts[4] = {quint32(g.vertices.size()), quint32(g.indices.size()), quint32(g.edges.size()),
                               quint32(g.cornerNormals.size())};
    QByteArray bytes(reinterpret_cast<const char*>(counts), 16);
    bytes.append(reinterpret_cast<const char*>(g.vertices.data()), qsizetype(g.vertices.size() * 24));
    bytes.append(reinterpret_cast<const char*>(g.indices.data()), qsizetype(g.indices.size() * 4));
    bytes.append(reinterpret_cast<const char*>(g.edges.data()), qsizetype(g.edges.size() * 4));
    bytes.append(reinterpret_cast<const char*>(g.cornerNormals.data()), qsizetype(g.cornerNormals.size() * 12));
    return bytes;
}

bool sameBits(const QVector3D& a, const QVector3D& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(ParallelBlobTest, MeshesReadOnThreadsAreTheSerialMeshes)
{
    const auto original = grid(700); // 490,000 vertices: about 19 MB
    Retopo::Bounds expected;
    for (const Retopo::Vertex& vertex : original->vertices)
        expected.extend(vertex.position);
    const QByteArray bytes = blobOf(*original);
    const struct {
        const char* name;
        std::vector<qsizetype> sizes; // block sizes (the rest is the last block)
    } shapes[] = {
        {"4 MiB blocks", {}},
        // Vertex records and sections that straddle block boundaries, on whole words.
        {"straddling vertices", {16 + 24 * 1000 + 8, 24 * 5 + 12, 4, 24 * 200000 + 20, 24 * 289795 + 4 + 400, 4096}},
        {"more blocks than the window", std::vector<qsizetype>(1500, 8192)},
        // Words split between blocks: read word by word.
        {"split words", {16 + 24 * 3 + 2, 24 * 1000 + 1}},
    };
    for (const auto& shape : shapes) {
        QJsonObject reference;
        if (shape.sizes.empty()) {
            Writer writer(path, nullptr);
            reference = TarvoxProject::writeGeometry(writer, *original, nullptr);
            writer.commit(QJsonObject{{"blob", reference}});
        } else {
            reference = writePieces(path, split(bytes, shape.sizes));
        }
        for (int threads : {0, 1, 3, 7}) {
            SCOPED_TRACE(std::string(shape.name) + ", threads " + std::to_string(threads));
            Reader reader(path, nullptr, threads);
            const auto g = TarvoxProject::geometry(reader, reference, nullptr);
            ASSERT_EQ(g->vertices.size(), original->vertices.size());
            EXPECT_EQ(std::memcmp(g->vertices.data(), original->vertices.data(), original->vertices.size() * 24), 0);
            EXPECT_EQ(g->indices, original->indices);
            EXPECT_EQ(g->edges, original->edges);
            EXPECT_EQ(g->cornerNormals, original->cornerNormals);
            // Bit for bit, signed zeros included: the first of equal extremes wins, as one by one.
            EXPECT_TRUE(sameBits(g->bounds.min, expected.min) && sameBits(g->bounds.max, expected.max));
        }
    }
}

TEST_F(ParallelBlobTest, DamagedMeshesReportTheSerialError)
{
    const auto original = grid(500);
    const QByteArray bytes = blobOf(*original);
    const qsizetype vertexBytes = 16 + qsizetype(original->vertices.size()) * 24;
    const auto setWord = [](QByteArray& blob, qsizetype at, quint32 word) { std::memcpy(blob.data() + at, &word, 4); };
    const quint32 nanWord = 0x7fc00000u;
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
        const char* message;
    } cases[] = {
        {"a late corner index out of bounds",
         [&](QByteArray& b) { setWord(b, vertexBytes + qsizetype(original->indices.size()) * 4 - 4, 0x7fffffffu); },
         "Triangle index out of bounds"},
        {"a NaN position late in the vertices",
         [&](QByteArray& b) { setWord(b, vertexBytes - 24, nanWord); }, "Non-finite reference geometry"},
        {"an index out of bounds before a NaN corner vector",
         [&](QByteArray& b) {
             setWord(b, vertexBytes + 40, 0x7fffffffu);
             setWord(b, b.size() - 8, nanWord);
         },
         "Triangle index out of bounds"},
        {"a NaN position before an index out of bounds",
         [&](QByteArray& b) {
             setWord(b, 16 + 24 * 100000, nanWord);
             setWord(b, vertexBytes + 4, 0x7fffffffu);
         },
         "Non-finite reference geometry"},
        {"bad counts", [&](QByteArray& b) { setWord(b, 4, 7); }, "Invalid project geometry counts"},
    };
    for (const auto& c : cases) {
        QByteArray damaged = bytes;
        c.damage(damaged);
        const QJsonObject reference = writePieces(path, split(damaged, {MiB4, 12, MiB4 / 2}));
        for (int threads : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Reader reader(path, nullptr, threads);
            EXPECT_EQ(errorOf([&] { TarvoxProject::geometry(reader, reference, nullptr); }), c.message);
        }
    }

    // A block damaged in the file, behind blocks that are fine.
    const QJsonObject reference = writePieces(path, split(bytes, {MiB4, MiB4}));
    QByteArray file = readFile(path);
    const QJsonArray blocks = catalogOf(file)["blocks"].toArray();
    const qint64 at = blocks[1].toObject()["offset"].toString().toLongLong() + 2;
    file[at] = char(file[at] ^ 0x40);
    writeFile(path, file);
    for (int threads : {0, 3}) {
        Reader reader(path, nullptr, threads);
        EXPECT_EQ(errorOf([&] { TarvoxProject::geometry(reader, reference, nullptr); }),
                  "Invalid compressed project block")
            << threads;
    }
}

TEST(PageBuffers, BuffersGoRoundOnlyDuringALoadAndWhenUnshared)
{
    EXPECT_EQ(PageBuffers::kept(), 0);
    QByteArray page = PageBuffers::take();
    ASSERT_EQ(page.size(), PageBuffers::bufferBytes);
    PageBuffers::give(std::move(page));
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(PageBuffers::kept(), 0); // no load running

    {
        const PageBuffers::Use use;
        QByteArray kept = PageBuffers::take();
        const char* data = kept.constData();
        QByteArray shared = PageBuffers::take();
        const QByteArray holder = shared;
        PageBuffers::give(std::move(shared));
        PageBuffers::give(QByteArray(100, 'x'));
        EXPECT_EQ(PageBuffers::kept(), 0); // a shared page and a short one are dropped
        PageBuffers::give(std::move(kept));
        EXPECT_EQ(PageBuffers::kept(), 1);
        EXPECT_EQ(PageBuffers::take().constData(), data);
        EXPECT_EQ(holder.size(), PageBuffers::bufferBytes);

        // A page store gives back the pages it wrote to its file and keeps the resident ones.
        Paint::PageStore::Budgets budgets;
        budgets.residentBytes = 2 * Paint::PageStore::pageBytes;
        QTemporaryDir folder;
        Paint::PageStore store(folder.path(), budgets);
        std::vector<Paint::PageStore::Intake> intake;
        std::vector<QByteArray> copies;
        for (int i = 0; i < 5; ++i) {
            QByteArray bytes = PageBuffers::take();
            bytes.fill(char('a' + i));
            copies.push_back(QByteArray(bytes.constData(), bytes.size()));
            intake.push_back({std::move(bytes), QByteArray()});
        }
        const auto blobs = store.writePages(std::move(intake));
        EXPECT_EQ(PageBuffers::kept(), 3);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(*store.readPage(blobs[std::size_t(i)]) == copies[std::size_t(i)]) << i;
    }
    EXPECT_EQ(PageBuffers::kept(), 0);
}

} // namespace

namespace {

// Pages spread over every cache file and stripe, written in batches and one by one, read back as
// they were, through the resident copies, the file, and after evictions.
TEST(PageStoreFiles, PagesWrittenAcrossTheCacheFilesReadBack)
{
    QTemporaryDir folder;
    Paint::PageStore::Budgets budgets;
    budgets.residentBytes = 3 * Paint::PageStore::pageBytes;
    Paint::PageStore store(folder.path(), budgets);
    const auto pageOf = [](int i) {
        QByteArray bytes(Paint::PageStore::pageBytes, Qt::Uninitialized);
        for (qsizetype k = 0; k < bytes.size(); k += 4)
            std::memcpy(bytes.data() + k, &i, 4);
        return bytes;
    };
    std::vector<std::shared_ptr<Paint::Blob>> blobs;
    for (int round = 0; round < 3; ++round) {
        std::vector<Paint::PageStore::Intake> batch;
        for (int i = 0; i < 150; ++i)
            batch.push_back({pageOf(round * 1000 + i), QByteArray()});
        for (const auto& blob : store.writePages(std::move(batch)))
            blobs.push_back(blob);
        blobs.push_back(store.writePage(pageOf(round * 1000 + 999)));
    }
    ASSERT_EQ(blobs.size(), 453u);
    EXPECT_EQ(store.stats().pages, 453);
    for (std::size_t n = 0; n < blobs.size(); ++n) {
        const int round = int(n / 151), i = int(n % 151) == 150 ? 999 : int(n % 151);
        const QByteArray expected = pageOf(round * 1000 + i);
        EXPECT_TRUE(*store.readPageOnce(blobs[n]) == expected) << n;
        EXPECT_TRUE(*store.readPage(blobs[n]) == expected) << n;
    }
    EXPECT_GT(store.stats().residentEvictions, 0);
    // One cache file is named as before; the others beside it go with the store.
    EXPECT_EQ(QDir(folder.path()).entryList({"tarvox-paint-*.cache"}, QDir::Files).size(), 1);
}

} // namespace
