// Compressing blocks on worker threads and reading blocks ahead must not change a single byte of
// the file, nor which error a damaged file reports, nor what a cancellation leaves behind.

#include "project_support.h"

#include "project/store/sha256.h"

#include <QDir>

#include <functional>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

constexpr qsizetype MiB4 = 4194304;

// Writes the blobs with the given number of compression threads; returns the references. The
// writer shares each array, or (`asViews`) copies the bytes it is handed.
QJsonArray writeWith(const QString& path, int threads, const QList<QByteArray>& blobs, bool asViews = false)
{
    Writer writer(path, nullptr, threads);
    QJsonArray references;
    for (const QByteArray& blob : blobs)
        references.append(asViews ? writer.writeBlob(QByteArrayView(blob)) : writer.writeBlob(blob));
    writer.commit(QJsonObject{{QStringLiteral("refs"), references}});
    return references;
}

struct Content {
    const char* name;
    std::function<QList<QByteArray>()> blobs;
};

const std::vector<Content>& contents()
{
    static const std::vector<Content> table = {
        {"nothing", [] { return QList<QByteArray>{}; }},
        {"empty blob", [] { return QList<QByteArray>{QByteArray()}; }},
        {"one byte", [] { return QList<QByteArray>{QByteArray("x")}; }},
        {"exactly one block", [] { return QList<QByteArray>{QByteArray("block ").repeated(MiB4 / 6 + 1).left(MiB4)}; }},
        {"one block and one byte", [] { return QList<QByteArray>{QByteArray("block ").repeated(MiB4 / 6 + 1).left(MiB4 + 1)}; }},
        {"many blocks",
         [] {
             QList<QByteArray> blobs;
             for (int i = 0; i < 40; ++i)
                 blobs.append(QByteArray("page ").append(QByteArray::number(i)).repeated(3000 + i * 17));
             blobs.append(randomBytes(3 * MiB4 + 123, 5));
             return blobs;
         }},
        {"repeated blocks",
         [] {
             const QByteArray blank(32768, '\0');
             const QByteArray flat = QByteArray("\xc8\x78\x28\xff", 4).repeated(8192);
             QList<QByteArray> blobs;
             for (int i = 0; i < 60; ++i)
                 blobs.append(i % 3 == 0 ? blank : i % 3 == 1 ? flat : randomBytes(32768, unsigned(i)));
             blobs.append(QByteArray(MiB4, 'y').repeated(3) + "tail");
             blobs.append(blank);
             return blobs;
         }},
        {"incompressible", [] { return QList<QByteArray>{randomBytes(2 * MiB4 + 7, 11), randomBytes(100, 12)}; }},
        // More distinct blocks than the writer has slots, so that every slot is used again.
        {"more blocks than slots",
         [] {
             QList<QByteArray> blobs;
             for (int i = 0; i < int(TarvoxProject::writeAheadBlocks) * 5 / 2; ++i)
                 blobs.append(QByteArray("tile ").append(QByteArray::number(i)).repeated(200 + i % 300));
             return blobs;
         }},
        // Large blocks between small ones: the byte budget, not the slots, holds the caller back,
        // and slots that held a large block hold small ones next.
        {"large and small blocks",
         [] {
             QList<QByteArray> blobs;
             for (int i = 0; i < 30; ++i) {
                 blobs.append(i % 5 == 0 ? randomBytes(MiB4 + 3 * i, unsigned(100 + i))
                                         : QByteArray("pixel ").append(QByteArray::number(i)).repeated(5000));
             }
             for (int i = 0; i < 1500; ++i)
                 blobs.append(QByteArray::number(i).repeated(40));
             blobs.append(QByteArray(3 * MiB4, 'z'));
             return blobs;
         }},
    };
    return table;
}

class ContainerThreadsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString serialPath = dir.filePath(QStringLiteral("serial.tarvox"));
    QString path = dir.filePath(QStringLiteral("scene.tarvox"));
};

TEST_F(ContainerThreadsTest, FilesAreByteIdenticalToTheSerialWriterAndReadBackTheSame)
{
    for (const Content& content : contents()) {
        SCOPED_TRACE(content.name);
        const QList<QByteArray> blobs = content.blobs();
        const QJsonArray serialRefs = writeWith(serialPath, 0, blobs);
        const QByteArray serialFile = readFile(serialPath);
        for (int threads : {1, 2, 5}) {
            SCOPED_TRACE(threads);
            for (bool asViews : {false, true}) {
                EXPECT_EQ(writeWith(path, threads, blobs, asViews), serialRefs);
                EXPECT_TRUE(readFile(path) == serialFile) << (asViews ? "copied" : "shared");
            }
        }
        for (int threads : {0, 1, 3}) {
            SCOPED_TRACE(threads);
            Reader reader(path, nullptr, threads);
            ASSERT_EQ(serialRefs.size(), blobs.size());
            for (qsizetype i = 0; i < blobs.size(); ++i)
                EXPECT_TRUE(reader.readBlob(serialRefs[i].toObject()) == blobs[i]) << "blob " << i;
            // Streaming, and reading a blob again (its blocks are behind the read-ahead window).
            if (!blobs.isEmpty()) {
                QByteArray streamed;
                reader.streamBlob(serialRefs[0].toObject(), [&](QByteArrayView chunk) { streamed.append(chunk); });
                EXPECT_TRUE(streamed == blobs[0]);
            }
        }
    }
}

TEST_F(ContainerThreadsTest, CancelingWhileBlocksAreInFlightLeavesThePreviousFile)
{
    writeWith(path, 0, {QByteArray("old content")});
    const QByteArray before = readFile(path);
    const QByteArray big = randomBytes(6 * MiB4, 21);

    for (int threads : {0, 1, 4}) {
        SCOPED_TRACE(threads);
        // Canceled between blobs, with blocks still waiting to be compressed or written.
        auto cancel = std::make_shared<std::atomic_bool>(false);
        EXPECT_EQ(errorOf([&] {
                      Writer writer(path, cancel, threads);
                      writer.writeBlob(big);
                      cancel->store(true);
                      writer.writeBlob(QByteArray("more"));
                  }),
                  "Project operation canceled");
        // Canceled just before the commit.
        cancel->store(false);
        EXPECT_EQ(errorOf([&] {
                      Writer writer(path, cancel, threads);
                      writer.writeBlob(big);
                      cancel->store(true);
                      writer.commit({});
                  }),
                  "Project operation canceled");
        // Canceled while many page-sized blocks are in flight.
        cancel->store(false);
        EXPECT_EQ(errorOf([&] {
                      Writer writer(path, cancel, threads);
                      for (int i = 0; i < 3000; ++i) {
                          if (i == 2000)
                              cancel->store(true);
                          writer.writeBlob(big.mid(i * 97, 32768));
                      }
                      writer.commit({});
                  }),
                  "Project operation canceled");
        // Abandoned with blocks in flight.
        {
            Writer abandoned(path, nullptr, threads);
            abandoned.writeBlob(big);
            for (int i = 0; i < 1500; ++i)
                abandoned.writeBlob(big.mid(i * 101, 32768));
        }
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"scene.tarvox"});
    }
}

TEST_F(ContainerThreadsTest, DamagedBlocksReportTheSerialMessageOnlyWhenTheirBlobIsRead)
{
    // Blob 0: four zstd blocks; blob 1: one raw block; blob 2: one zstd block.
    QByteArray text;
    for (int i = 0; text.size() < 3 * MiB4 + 500; ++i)
        text.append(QByteArray("layer text ").append(QByteArray::number(i)));
    const QList<QByteArray> blobs = {text, randomBytes(5000, 4), QByteArray("small ").repeated(900)};
    const QJsonArray refs = writeWith(path, 0, blobs);
    const QByteArray good = readFile(path);
    const QJsonArray blocks = catalogOf(good)["blocks"].toArray();
    ASSERT_EQ(blocks.size(), 6);
    const auto offsetOf = [&](int block) { return blocks[block].toObject()["offset"].toString().toLongLong(); };

    struct Damage {
        const char* name;
        qint64 at;
        char mask;
        int blob;
        const char* message;
    };
    const Damage table[] = {
        {"first block's frame", offsetOf(0) + 2, 0x40, 0, "Invalid compressed project block"},
        {"later block's frame", offsetOf(2) + 2, 0x40, 0, "Invalid compressed project block"},
        {"raw block's bytes", offsetOf(4) + 10, 0x01, 1, "Project block checksum mismatch"},
        {"last block's frame", offsetOf(5) + 2, 0x40, 2, "Invalid compressed project block"},
    };
    for (const Damage& damage : table) {
        QByteArray file = good;
        file[damage.at] = char(file[damage.at] ^ damage.mask);
        writeFile(path, file);
        for (int threads : {0, 1, 3}) {
            SCOPED_TRACE(std::string(damage.name) + ", threads " + std::to_string(threads));
            Reader reader(path, nullptr, threads);
            for (int blob = 0; blob < int(blobs.size()); ++blob) {
                const std::string error = errorOf([&] {
                    EXPECT_TRUE(reader.readBlob(refs[blob].toObject()) == blobs[blob]);
                });
                EXPECT_EQ(error, blob == damage.blob ? damage.message : "") << "blob " << blob;
            }
        }
    }

    // A file cut short after it was opened: the block is truncated, read ahead or not.
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        writeFile(path, good);
        Reader reader(path, nullptr, threads);
        QFile file(path);
        ASSERT_TRUE(file.resize(offsetOf(1) + 10));
        EXPECT_EQ(errorOf([&] { reader.readBlob(refs[0].toObject()); }), "Truncated project block");
    }
}

// More page-sized blocks than the read-ahead window holds, with a few 4 MiB blocks between them
// (which fill the window's byte budget first), repeated blocks, and the file's blocks asked for in
// orders other than the file's: skipping ahead, again, and backwards.
QList<QByteArray> windowBlobs()
{
    QList<QByteArray> blobs;
    const QByteArray blank(32768, '\0');
    for (int i = 0; i < int(TarvoxProject::readAheadBlocks) * 2 + 300; ++i) {
        if (i % 500 == 250)
            blobs.append(randomBytes(MiB4 + 4096, unsigned(i)));
        else if (i % 7 == 3)
            blobs.append(blank);
        else
            blobs.append(QByteArray("tile ").append(QByteArray::number(i)).repeated(32768 / 10).leftJustified(32768, '.'));
    }
    return blobs;
}

TEST_F(ContainerThreadsTest, ReadingAheadGivesTheSerialResultsInAnyOrder)
{
    const QList<QByteArray> blobs = windowBlobs();
    const QJsonArray refs = writeWith(path, 3, blobs);
    const qsizetype count = blobs.size();
    std::vector<qsizetype> skipping; // every blob, then every third, then a stretch backwards
    for (qsizetype i = 0; i < count; ++i)
        skipping.push_back(i);
    for (qsizetype i = 1; i < count; i += 3)
        skipping.push_back(i);
    for (qsizetype i = count - 1; i >= count - 40; --i)
        skipping.push_back(i);
    const std::vector<qsizetype> twice = {5, 5, 6, 6, 2000, 2001, 2001, 10, 11, 12, count - 1, 0};
    for (const std::vector<qsizetype>& order : {skipping, twice}) {
        for (int threads : {0, 1, 4}) {
            SCOPED_TRACE(threads);
            Reader reader(path, nullptr, threads);
            for (qsizetype i : order) {
                QByteArray digest;
                const QByteArray bytes = reader.readBlob(refs[i].toObject(), digest);
                ASSERT_TRUE(bytes == blobs[i]) << "blob " << i;
                // A one-block blob comes with its digest, whichever way it was read.
                if (blobs[i].size() <= MiB4) {
                    EXPECT_EQ(digest, TarvoxProject::sha256(blobs[i])) << "blob " << i;
                }
            }
        }
    }
}

TEST_F(ContainerThreadsTest, ADamagedBlockFarIntoTheWindowFailsOnlyItsBlob)
{
    const QList<QByteArray> blobs = windowBlobs();
    const QJsonArray refs = writeWith(path, 0, blobs);
    QByteArray file = readFile(path);
    const QJsonArray blocks = catalogOf(file)["blocks"].toArray();
    // A page block past the first window, damaged in its stored bytes (a frame error).
    const qsizetype damaged = refs[1500].toObject()["$blob"].toArray()[0].toInteger();
    const qint64 at = blocks[damaged].toObject()["offset"].toString().toLongLong() + 2;
    file[at] = char(file[at] ^ 0x40);
    writeFile(path, file);
    for (int threads : {0, 1, 4}) {
        SCOPED_TRACE(threads);
        Reader reader(path, nullptr, threads);
        for (qsizetype i = 0; i < blobs.size(); ++i) {
            QByteArray bytes;
            const std::string error = errorOf([&] { bytes = reader.readBlob(refs[i].toObject()); });
            if (i == 1500 || blobs[i] == blobs[1500]) {
                EXPECT_EQ(error, "Invalid compressed project block") << "blob " << i;
            } else {
                ASSERT_EQ(error, "") << "blob " << i;
                ASSERT_TRUE(bytes == blobs[i]) << "blob " << i;
            }
        }
    }
}

TEST_F(ContainerThreadsTest, CancelingOrDroppingAReaderWithBlocksInFlightStopsIt)
{
    const QList<QByteArray> blobs = windowBlobs();
    const QJsonArray refs = writeWith(path, 0, blobs);
    const QByteArray before = readFile(path);
    for (int threads : {0, 1, 4}) {
        SCOPED_TRACE(threads);
        auto cancel = std::make_shared<std::atomic_bool>(false);
        Reader reader(path, cancel, threads);
        for (qsizetype i = 0; i < 700; ++i)
            ASSERT_TRUE(reader.readBlob(refs[i].toObject()) == blobs[i]);
        cancel->store(true);
        EXPECT_EQ(errorOf([&] { reader.readBlob(refs[700].toObject()); }), "Project operation canceled");
        EXPECT_EQ(errorOf([&] { reader.streamBlob(refs[701].toObject(), [](QByteArrayView) {}); }),
                  "Project operation canceled");
        // Dropped in the middle of a blob, with the window full of blocks read ahead.
        Reader dropped(path, nullptr, threads);
        dropped.streamBlob(refs[250].toObject(), [](QByteArrayView) {});
        dropped.readBlob(refs[251].toObject());
    }
    EXPECT_TRUE(readFile(path) == before);
}

} // namespace
