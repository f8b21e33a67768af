#include "project_support.h"

#include <QDir>

#include <zstd.h>

#include <functional>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

constexpr qsizetype MiB4 = 4194304;

class ContainerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("scene.tarvox"));
};

TEST_F(ContainerTest, LayoutHeaderCatalogueBlocksAndDeduplication)
{
    const QByteArray text = QByteArray("paint page ").repeated(1000);    // compresses well
    const QByteArray noise = randomBytes(MiB4, 7);                       // does not compress
    const QByteArray repeated = QByteArray(MiB4, 'x').repeated(3) + "tail";
    const QJsonArray refs = writeContainer(path, {text, noise, QByteArray(), text, repeated},
                                           QJsonObject{{"name", "demo"}, {"count", 3}});

    const QByteArray file = readFile(path);
    ASSERT_GE(file.size(), 64);
    EXPECT_EQ(file.left(8), QByteArray("TARVOX\r\n"));
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 8), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 12), 64u);
    const quint64 catalogOffset = headerWord(file, 16);
    EXPECT_EQ(catalogOffset + headerWord(file, 24), quint64(file.size()));
    EXPECT_EQ(file.mid(32, 32), QCryptographicHash::hash(catalogBytes(file), QCryptographicHash::Sha256));

    const QJsonObject catalog = catalogOf(file);
    EXPECT_EQ(catalog.size(), 3);
    EXPECT_EQ(catalog["version"].toInt(), 1);
    EXPECT_EQ(catalog["root"].toObject()["name"].toString(), "demo");
    const QJsonArray blocks = catalog["blocks"].toArray();
    // text, noise, one 4 MiB 'x' slice shared three times, the tail.
    ASSERT_EQ(blocks.size(), 4);

    qint64 running = 64;
    for (const QJsonValue& value : blocks) {
        const QJsonObject entry = value.toObject();
        EXPECT_EQ(entry.keys(), (QStringList{"codec", "decoded", "offset", "sha256", "stored"}));
        EXPECT_TRUE(entry["offset"].isString() && entry["stored"].isString() && entry["decoded"].isString());
        EXPECT_EQ(entry["offset"].toString().toLongLong(), running);
        running += entry["stored"].toString().toLongLong();
    }
    EXPECT_EQ(quint64(running), catalogOffset);

    const QJsonObject textBlock = blocks[0].toObject();
    EXPECT_EQ(textBlock["codec"].toString(), "zstd");
    EXPECT_EQ(textBlock["decoded"].toString(), QString::number(text.size()));
    EXPECT_EQ(textBlock["sha256"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    const QByteArray frame = file.mid(64, textBlock["stored"].toString().toLongLong());
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.constData(), std::size_t(frame.size())), quint64(text.size()));

    const QJsonObject noiseBlock = blocks[1].toObject();
    EXPECT_EQ(noiseBlock["codec"].toString(), "raw");
    EXPECT_EQ(noiseBlock["stored"].toString(), "4194304");
    EXPECT_EQ(noiseBlock["decoded"].toString(), "4194304");

    EXPECT_EQ(refs[0].toObject(), (QJsonObject{{"$blob", QJsonArray{0}}, {"length", QString::number(text.size())}}));
    EXPECT_EQ(refs[2].toObject(), (QJsonObject{{"$blob", QJsonArray{}}, {"length", "0"}}));
    EXPECT_EQ(refs[3].toObject(), refs[0].toObject());
    EXPECT_EQ(refs[4].toObject()["$blob"].toArray(), (QJsonArray{2, 2, 2, 3}));

    Reader reader(path, nullptr);
    EXPECT_EQ(reader.root()["count"].toInt(), 3);
    EXPECT_EQ(reader.readBlob(refs[0].toObject()), text);
    EXPECT_EQ(reader.readBlob(refs[1].toObject()), noise);
    EXPECT_EQ(reader.readBlob(refs[2].toObject()), QByteArray());
    EXPECT_EQ(reader.readBlob(refs[4].toObject()), repeated);

    QList<qsizetype> chunks;
    QByteArray streamed;
    reader.streamBlob(refs[4].toObject(), [&](QByteArrayView chunk) {
        chunks.append(chunk.size());
        streamed.append(chunk);
    });
    EXPECT_EQ(chunks, (QList<qsizetype>{MiB4, MiB4, MiB4, 4}));
    EXPECT_EQ(streamed, repeated);
}

TEST_F(ContainerTest, EmptyContainerHasItsCatalogueAtOffset64)
{
    writeContainer(path, {QByteArray()});
    const QByteArray file = readFile(path);
    EXPECT_EQ(headerWord(file, 16), 64u);
    EXPECT_TRUE(catalogOf(file)["blocks"].toArray().isEmpty());
    Reader reader(path, nullptr);
    EXPECT_TRUE(reader.blocks().isEmpty());
}

TEST_F(ContainerTest, CanceledOrAbandonedWriteLeavesThePreviousFile)
{
    writeContainer(path, {QByteArray("old content")});
    const QByteArray before = readFile(path);

    auto cancel = std::make_shared<std::atomic_bool>(false);
    EXPECT_EQ(errorOf([&] {
                  Writer writer(path, cancel);
                  writer.writeBlob(QByteArray("new content"));
                  cancel->store(true);
                  writer.commit({});
              }),
              "Project operation canceled");
    {
        Writer abandoned(path, nullptr);
        abandoned.writeBlob(QByteArray("never committed"));
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"scene.tarvox"});

    cancel->store(true);
    EXPECT_EQ(errorOf([&] {
                  Writer writer(path, cancel);
                  writer.writeBlob(QByteArray("x"));
              }),
              "Project operation canceled");
}

// A valid file with one zstd block (0), one raw block (1) and a root reference to each.
class DamagedFileTest : public ContainerTest {
protected:
    void SetUp() override
    {
        refs = writeContainer(path, {QByteArray("compressible ").repeated(500), randomBytes(300, 3)});
        good = readFile(path);
        catalog = catalogOf(good);
    }

    QJsonObject withBlock(int index, const std::function<void(QJsonObject&)>& change) const
    {
        QJsonObject result = catalog;
        QJsonArray blocks = result["blocks"].toArray();
        QJsonObject entry = blocks[index].toObject();
        change(entry);
        blocks[index] = entry;
        result["blocks"] = blocks;
        return result;
    }

    std::string openError(const QByteArray& file)
    {
        writeFile(path, file);
        return errorOf([&] { Reader reader(path, nullptr); });
    }

    std::string readError(const QByteArray& file, const QJsonObject& reference)
    {
        writeFile(path, file);
        return errorOf([&] {
            Reader reader(path, nullptr);
            reader.readBlob(reference);
        });
    }

    QJsonArray refs;
    QByteArray good;
    QJsonObject catalog;
};

TEST_F(DamagedFileTest, OpenRefusesDamagedHeaderAndCatalogue)
{
    const auto patched = [&](int offset, QByteArray bytes) {
        QByteArray file = good;
        file.replace(offset, bytes.size(), bytes);
        return file;
    };
    const auto flipped = [&](qsizetype offset) {
        QByteArray file = good;
        file[offset] = char(file[offset] ^ 0x10);
        return file;
    };
    QByteArray version2(4, '\0');
    version2[0] = 2;
    QByteArray lowOffset(8, '\0');
    lowOffset[0] = 63;
    QJsonArray tooMany;
    for (int i = 0; i < 1000001; ++i)
        tooMany.append(0);
    QJsonObject notOne = catalog;
    notOne["version"] = 2;
    QJsonObject rootArray = catalog;
    rootArray["root"] = QJsonArray();
    QJsonObject blocksMissing = catalog;
    blocksMissing.remove("blocks");
    QJsonObject oneBlockOnly = catalog;
    oneBlockOnly["blocks"] = QJsonArray{catalog["blocks"].toArray()[0]};
    QJsonObject swapped = catalog;
    swapped["blocks"] = QJsonArray{catalog["blocks"].toArray()[1], catalog["blocks"].toArray()[0]};
    QJsonObject notObject = catalog;
    notObject["blocks"] = QJsonArray{catalog["blocks"].toArray()[0], 7};
    QJsonObject tooManyBlocks = catalog;
    tooManyBlocks["blocks"] = tooMany;
    const QByteArray trailingCbor = QCborMap::fromJsonObject(catalog).toCborValue().toCbor() + QByteArray(1, '\0');

    const struct {
        const char* name;
        QByteArray file;
        const char* message;
    } cases[] = {
        {"63 bytes", good.left(63), "Not an Tarvox project"},
        {"wrong magic", patched(6, "\n\r"), "Not an Tarvox project"},
        {"version 2", patched(8, version2), "Unsupported Tarvox container version"},
        {"header size 65", patched(12, QByteArray("\x41\0\0\0", 4)), "Unsupported Tarvox container version"},
        {"byte after catalogue", good + QByteArray(1, '\0'), "Truncated project catalog"},
        {"catalogue cut short", good.chopped(1), "Truncated project catalog"},
        {"catalogue offset below 64", patched(16, lowOffset), "Truncated project catalog"},
        {"bit flipped in catalogue", flipped(good.size() - 5), "Project catalog checksum mismatch"},
        {"bit flipped in digest", flipped(40), "Project catalog checksum mismatch"},
        {"not CBOR", withCatalogBytes(good, "\xff\xff"), "Invalid project catalog"},
        {"bytes after the CBOR item", withCatalogBytes(good, trailingCbor), "Invalid project catalog"},
        {"catalogue version 2", withCatalog(good, notOne), "Invalid project catalog"},
        {"root not an object", withCatalog(good, rootArray), "Invalid project catalog"},
        {"blocks missing", withCatalog(good, blocksMissing), "Invalid project catalog"},
        {"1000001 blocks", withCatalog(good, tooManyBlocks), "Too many project blocks"},
        {"entry not an object", withCatalog(good, notObject), "Invalid project block"},
        {"stored as a number", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["stored"] = 10; })),
         "Invalid project length/offset"},
        {"negative offset", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["offset"] = "-64"; })),
         "Invalid project length/offset"},
        {"decoded above 4 MiB", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["decoded"] = "4194305"; })),
         "Invalid project length/offset"},
        {"stored above 4 MiB + 1 KiB", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["stored"] = "4195329"; })),
         "Invalid project length/offset"},
        {"offset beyond catalogue", withCatalog(good, withBlock(1, [](QJsonObject& e) { e["offset"] = "99999999"; })),
         "Invalid project length/offset"},
        {"entries swapped", withCatalog(good, swapped), "Invalid project block bounds"},
        {"decoded zero", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["decoded"] = "0"; })),
         "Invalid project block bounds"},
        {"unknown codec", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["codec"] = "lz4"; })),
         "Unsupported block codec"},
        {"short digest", withCatalog(good, withBlock(0, [](QJsonObject& e) { e["sha256"] = QString(63, 'a'); })),
         "Invalid block checksum"},
        {"raw sizes differ", withCatalog(good, withBlock(1, [](QJsonObject& e) { e["decoded"] = "299"; })),
         "Invalid raw block size"},
        {"last block dropped", withCatalog(good, oneBlockOnly), "Invalid project data extent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openError(c.file), c.message) << c.name;
    EXPECT_EQ(errorOf([&] { Reader reader(dir.filePath("missing.tarvox"), nullptr); }), "Cannot open project");
}

TEST_F(DamagedFileTest, BlockDamageIsFoundWhenTheBlobIsRead)
{
    const QJsonObject zstdRef = refs[0].toObject();
    const QJsonObject rawRef = refs[1].toObject();
    const qint64 rawOffset = catalog["blocks"].toArray()[1].toObject()["offset"].toString().toLongLong();

    QByteArray rawFlipped = good;
    rawFlipped[rawOffset + 10] = char(rawFlipped[rawOffset + 10] ^ 1);
    EXPECT_EQ(readError(rawFlipped, rawRef), "Project block checksum mismatch");
    // The other blob of the damaged file still reads.
    EXPECT_EQ(readError(rawFlipped, zstdRef), "");

    QByteArray frameDamaged = good;
    frameDamaged[64 + 2] = char(frameDamaged[64 + 2] ^ 0x40); // inside the frame header
    EXPECT_EQ(readError(frameDamaged, zstdRef), "Invalid compressed project block");

    const QJsonObject upperCase = withBlock(0, [](QJsonObject& e) { e["sha256"] = e["sha256"].toString().toUpper(); });
    EXPECT_EQ(openError(withCatalog(good, upperCase)), "");
    EXPECT_EQ(readError(withCatalog(good, upperCase), zstdRef), "Project block checksum mismatch");

    // A zstd block whose decoded size is misstated by one byte.
    const QJsonObject misstated = withBlock(0, [](QJsonObject& e) {
        e["decoded"] = QString::number(e["decoded"].toString().toLongLong() - 1);
    });
    QJsonObject shortRef = zstdRef;
    shortRef["length"] = QString::number(zstdRef["length"].toString().toLongLong() - 1);
    EXPECT_EQ(readError(withCatalog(good, misstated), shortRef), "Invalid compressed project block");

    // The zstd block compressed again, its frame stating its content size or not (the writer always
    // states it): a frame that does not is refused before it is decoded.
    const qint64 rawStored = catalog["blocks"].toArray()[1].toObject()["stored"].toString().toLongLong();
    const auto withFrame = [&](bool statesSize) {
        const QByteArray text = QByteArray("compressible ").repeated(500);
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
        QByteArray frame(qsizetype(ZSTD_compressBound(std::size_t(text.size()))), '\0');
        frame.resize(qsizetype(ZSTD_compress2(context, frame.data(), std::size_t(frame.size()), text.constData(),
                                              std::size_t(text.size()))));
        ZSTD_freeCCtx(context);
        QByteArray file = good.left(64) + frame + good.mid(rawOffset, rawStored);
        qToLittleEndian<quint64>(quint64(file.size()), file.data() + 16);
        QJsonObject changed = withBlock(0, [&](QJsonObject& e) { e["stored"] = QString::number(frame.size()); });
        QJsonArray blocks = changed["blocks"].toArray();
        QJsonObject raw = blocks[1].toObject();
        raw["offset"] = QString::number(64 + frame.size());
        blocks[1] = raw;
        changed["blocks"] = blocks;
        return withCatalog(file, changed);
    };
    EXPECT_EQ(readError(withFrame(true), zstdRef), "");
    EXPECT_EQ(readError(withFrame(false), zstdRef), "Invalid compressed project block");
}

// CBOR a writer other than ours may produce: the catalogue is read entry by entry from the stream,
// and must accept and refuse what its value tree would.
namespace cbor {

QByteArray head(unsigned major, quint64 value)
{
    QByteArray out;
    if (value < 24)
        return out.append(char(major << 5 | value));
    out.append(char(major << 5 | 27));
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
    return out;
}

QByteArray text(const QByteArray& utf8)
{
    return head(3, quint64(utf8.size())) + utf8;
}

// An indefinite-length text string in the given chunks.
QByteArray chunked(const QList<QByteArray>& chunks)
{
    QByteArray out("\x7f");
    for (const QByteArray& chunk : chunks)
        out += text(chunk);
    return out + "\xff";
}

// A map of already encoded keys and values.
QByteArray map(const QList<QPair<QByteArray, QByteArray>>& pairs)
{
    QByteArray out = head(5, quint64(pairs.size()));
    for (const auto& [key, value] : pairs)
        out += key + value;
    return out;
}

} // namespace cbor

TEST_F(DamagedFileTest, CatalogueTextInAnyEncodingReadsAsItsValueTreeWould)
{
    const QJsonArray blocks = catalog["blocks"].toArray();
    const QByteArray root = QCborValue::fromJsonValue(catalog["root"]).toCbor();
    // The catalogue with its entries' fields in the given encodings (block 1 as written).
    const auto withEntry0 = [&](const QList<QPair<QByteArray, QByteArray>>& fields) {
        QList<QPair<QByteArray, QByteArray>> second;
        const QJsonObject entry = blocks[1].toObject();
        for (auto it = entry.begin(); it != entry.end(); ++it)
            second.append({cbor::text(it.key().toUtf8()), cbor::text(it.value().toString().toUtf8())});
        const QByteArray list = cbor::head(4, 2) + cbor::map(fields) + cbor::map(second);
        return withCatalogBytes(good, cbor::map({{cbor::text("blocks"), list},
                                                 {cbor::text("root"), root},
                                                 {cbor::text("version"), cbor::head(0, 1)}}));
    };
    const QJsonObject first = blocks[0].toObject();
    const auto field = [&](const char* key) { return first[key].toString().toUtf8(); };
    const QByteArray digest = field("sha256");
    const auto entry = [&](QByteArray offset, QByteArray sha256, QList<QPair<QByteArray, QByteArray>> more = {}) {
        QList<QPair<QByteArray, QByteArray>> fields = {
            {cbor::text("codec"), cbor::text(field("codec"))},
            {cbor::text("decoded"), cbor::text(field("decoded"))},
            {cbor::text("offset"), offset},
            {cbor::text("sha256"), sha256},
            {cbor::text("stored"), cbor::text(field("stored"))},
        };
        return fields + more;
    };
    const QByteArray offset = cbor::text(field("offset"));
    const QByteArray longKey = cbor::text(QByteArray("k").repeated(200));

    const struct {
        const char* name;
        QByteArray file;
        const char* openMessage;
        const char* readMessage;
    } cases[] = {
        {"definite strings", withEntry0(entry(offset, cbor::text(digest))), "", ""},
        {"chunked strings", withEntry0(entry(cbor::chunked({"6", "4"}), cbor::chunked({digest.left(10), "", digest.mid(10)}))),
         "", ""},
        {"long, non-string and repeated keys",
         withEntry0(entry(offset, cbor::text(digest),
                          {{longKey, cbor::text("x")}, {cbor::head(0, 7), cbor::text("y")},
                           {cbor::text("offset"), cbor::text("99")}, {cbor::chunked({"off", "set"}), cbor::text("1")}})),
         "", ""},
        {"repeated key first as a number", withEntry0(QList<QPair<QByteArray, QByteArray>>{{cbor::text("offset"), cbor::head(0, 64)}} + entry(offset, cbor::text(digest))),
         "Invalid project length/offset", ""},
        {"invalid UTF-8 in a field", withEntry0(entry(offset, cbor::text(digest.left(62) + "\xc3\x28"))),
         "Invalid project catalog", ""},
        {"invalid UTF-8 in a chunk", withEntry0(entry(cbor::chunked({"6", "\xff"}), cbor::text(digest))),
         "Invalid project catalog", ""},
        {"invalid UTF-8 in a key", withEntry0(entry(offset, cbor::text(digest), {{cbor::text("\xc3"), cbor::text("x")}})),
         "Invalid project catalog", ""},
        {"64 characters, one not ASCII", withEntry0(entry(offset, cbor::text(digest.left(63) + "\xc3\xa9"))), "",
         "Project block checksum mismatch"},
        {"65 characters", withEntry0(entry(offset, cbor::chunked({digest, "a"}))), "Invalid block checksum", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openError(c.file), c.openMessage);
        if (*c.openMessage == '\0') {
            EXPECT_EQ(readError(c.file, refs[0].toObject()), c.readMessage);
        }
    }
}

TEST_F(DamagedFileTest, BlobReferencesAreCheckedBeforeReading)
{
    const auto ref = [](QJsonArray indices, QString length) {
        return QJsonObject{{"$blob", indices}, {"length", length}};
    };
    const QString rawLength = refs[1].toObject()["length"].toString();
    const struct {
        const char* name;
        QJsonObject reference;
        const char* message;
    } cases[] = {
        {"no index list", QJsonObject{{"length", "0"}}, "Invalid blob reference"},
        {"index list is an object", QJsonObject{{"$blob", QJsonObject()}, {"length", "0"}}, "Invalid blob reference"},
        {"length as a number", QJsonObject{{"$blob", QJsonArray{1}}, {"length", 300}}, "Invalid project length/offset"},
        {"length above 64 GiB", ref({}, "68719476737"), "Invalid project length/offset"},
        {"index past the blocks", ref({2}, "300"), "Unknown project block"},
        {"fractional index", ref({0.5}, "300"), "Unknown project block"},
        {"negative index", ref({-1}, "300"), "Unknown project block"},
        {"index as a string", ref({"1"}, "300"), "Unknown project block"},
        {"blocks longer than length", ref({1, 1}, rawLength), "Blob size mismatch"},
        {"blocks shorter than length", ref({1}, "301"), "Blob size mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readError(good, c.reference), c.message) << c.name;
}

TEST_F(DamagedFileTest, DecodedBudgetCountsEveryReadEvenFailedOnes)
{
    Reader reader(path, nullptr);
    const QJsonObject raw = refs[1].toObject();
    EXPECT_EQ(reader.readBlob(raw).size(), 300);
    EXPECT_EQ(reader.readBlob(raw).size(), 300);
    EXPECT_EQ(reader.decodedTotal(), 600);
    // A hostile claim of nearly the whole budget fails, but its length stays charged.
    const qint64 rest = TarvoxProject::maxResourceBytes - 600;
    EXPECT_EQ(errorOf([&] { reader.readBlob(QJsonObject{{"$blob", QJsonArray{}}, {"length", QString::number(rest)}}); }),
              "Blob size mismatch");
    EXPECT_EQ(reader.decodedTotal(), TarvoxProject::maxResourceBytes);
    EXPECT_EQ(errorOf([&] { reader.readBlob(raw); }), "Project decoded data budget exceeded");
    EXPECT_EQ(reader.readBlob(QJsonObject{{"$blob", QJsonArray{}}, {"length", "0"}}), QByteArray());
}

TEST(LoadLimits, AFileDeclaresAtMostItsRatioAndAMachineLoadsWhatItHasLessAMargin)
{
    constexpr qint64 MiB = 1048576;
    constexpr qint64 GiB = 1024 * MiB;
    const struct {
        qint64 held;
        qint64 file;
        qint64 available; // -1: unknown
        const char* message;
    } cases[] = {
        // Any file may declare 256 MiB; past that, 1024 times its size.
        {256 * MiB, 1, -1, ""},
        {256 * MiB + 1, 1250, -1, "The project declares 256.0 MB of data, more than a file of 1.2 KB can hold"},
        {GiB, MiB, -1, ""},
        {GiB + 1, MiB, -1, "The project declares 1.0 GB of data, more than a file of 1.0 MB can hold"},
        {GiB + 1, 1000, 64 * GiB, "The project declares 1.0 GB of data, more than a file of 1000 bytes can hold"},
        // A machine keeps an eighth of its free memory, at least 512 MiB.
        {7 * GiB, 8 * GiB, 8 * GiB, ""},
        {7 * GiB + 1, 8 * GiB, 8 * GiB, "The project declares 7.0 GB of data, more than this machine can load (7.0 GB available)"},
        {512 * MiB, GiB, GiB, ""},
        {512 * MiB + 1, GiB, GiB, "The project declares 512.0 MB of data, more than this machine can load (512.0 MB available)"},
        {1024, GiB, 100 * MiB, "The project declares 1.0 KB of data, more than this machine can load (0 bytes available)"},
        // Unknown free memory sets no machine limit.
        {64 * GiB, 64 * GiB, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { TarvoxProject::requireLoadable(c.held, c.file, c.available); }), c.message)
            << c.held << " of " << c.file;
}

TEST(LoadLimits, TypedArraysHoldTheirJsonValuesToo)
{
    const QJsonObject kib{{"$blob", QJsonArray{0}}, {"length", "1024"}};
    const auto typed = [&](const char* type) { return QJsonObject{{"$array", kib}, {"type", type}, {"other", kib}}; };
    EXPECT_EQ(TarvoxProject::heldBytes(QJsonArray{kib, QJsonObject{{"nested", kib}}}), 2048);
    // 16 bytes a value, on top of the packed bytes; a shape is read as it is, other keys not at all.
    EXPECT_EQ(TarvoxProject::heldBytes(typed("f64")), 1024 + 128 * 16);
    EXPECT_EQ(TarvoxProject::heldBytes(typed("u32")), 1024 + 256 * 16);
    EXPECT_EQ(TarvoxProject::heldBytes(typed("bool")), 1024 + 1024 * 16);
    EXPECT_EQ(TarvoxProject::heldBytes(QJsonObject{{"$array", kib}, {"type", "f64"}, {"shape", kib}}), 2048 + 128 * 16);
    EXPECT_EQ(TarvoxProject::heldBytes(typed("f32")), 1024);
}

TEST(ParseLength, AcceptsOnlyDecimalStringsWithinTheLimit)
{
    EXPECT_EQ(TarvoxProject::parseLength(QJsonValue("0"), 10), 0);
    EXPECT_EQ(TarvoxProject::parseLength(QJsonValue("10"), 10), 10);
    for (const QJsonValue& bad : {QJsonValue("11"), QJsonValue("-1"), QJsonValue("1x"), QJsonValue(""), QJsonValue(5),
                                  QJsonValue(QJsonValue::Null), QJsonValue("0x5")})
        EXPECT_EQ(errorOf([&] { TarvoxProject::parseLength(bad, 10); }), "Invalid project length/offset")
            << QJsonDocument(QJsonArray{bad}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace
