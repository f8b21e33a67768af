#include "bake/model/cleanup.h"

#include <QDataStream>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Bake;

namespace {

std::string errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

QImage image(int size, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage result(size, size, format);
    result.fill(QColor(10, 20, 30));
    return result;
}

Cleanup cleanup(int size = 16)
{
    Cleanup c;
    c.width = size;
    c.height = size;
    c.padding = 4;
    c.unpaddedMaps = {"curvature", "albedo"};
    c.lowTopologyDigest = QByteArray(32, 'x');
    c.active = false;
    c.originals.insert("normal_base", image(size));
    return c;
}

// A cleanup payload written field by field, for headers the writer refuses to produce.
QByteArray payload(qint32 magic, qint32 width, qint32 height, qint32 padding, const QStringList& unpadded, int digest,
                   quint32 tiles, const std::function<void(QDataStream&)>& rest = {})
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << magic << width << height << padding << unpadded << QByteArray(digest, 'x') << quint8(1) << tiles;
    if (rest)
        rest(stream);
    return bytes;
}

ProjectionPaint paint()
{
    ProjectionPaint p;
    p.topologyDigest = QByteArray(32, 'p');
    p.minimum = -2;
    p.maximum = 3;
    p.baseCode = 100;
    auto tile = std::make_shared<ProjectionPaint::Tile>();
    for (std::size_t i = 0; i < tile->size(); ++i)
        (*tile)[i] = std::int32_t(i * 7919);
    p.tiles.insert(17, tile);
    return p;
}

QByteArray plainPaint(qint32 grid, double minimum, double maximum, qint32 tiles,
                      const std::function<void(QDataStream&)>& rest = {})
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << qint32(0x42505031) << grid << minimum << maximum << quint16(5) << QByteArray(32, 'p') << quint8(1) << tiles;
    if (rest)
        rest(stream);
    return bytes;
}

} // namespace

TEST(BakeCleanup, RoundTripsWithTheMagicItsContentNeeds)
{
    Cleanup one = cleanup();
    auto tile = std::make_shared<Cleanup::Tile>();
    tile->fill(-3);
    one.tiles.insert(0, tile);
    const QByteArray bytes = one.write();
    EXPECT_EQ(bytes.left(4), QByteArray("BCL1"));
    const auto read = Cleanup::read(bytes);
    EXPECT_EQ(read->width, 16);
    EXPECT_EQ(read->padding, 4);
    EXPECT_EQ(read->unpaddedMaps, (QSet<QString>{"albedo", "curvature"}));
    EXPECT_EQ(read->lowTopologyDigest, QByteArray(32, 'x'));
    EXPECT_FALSE(read->active);
    EXPECT_EQ((*read->tiles.value(0))[4095], -3);
    EXPECT_EQ(read->write(), bytes);

    Cleanup two = cleanup();
    two.smoothedNormal = image(16);
    EXPECT_EQ(two.write().left(4), QByteArray("BCL2"));
    EXPECT_FALSE(Cleanup::read(two.write())->smoothedNormal.isNull());

    Cleanup three = cleanup();
    three.originals.insert("curvature", image(16));
    three.smoothedNormal = image(16);
    three.smoothedMaps.insert("curvature", image(16));
    EXPECT_EQ(three.write().left(4), QByteArray("BCL3"));
    const auto back = Cleanup::read(three.write());
    EXPECT_EQ(back->smoothedMaps.keys(), QStringList{"curvature"});
    EXPECT_FALSE(back->smoothedNormal.isNull());

    // A 16-bit map of a kept format stays 16-bit; an 8-bit one of any format reads back.
    Cleanup formats = cleanup();
    formats.originals.insert("height", image(16, QImage::Format_RGBA64));
    formats.originals.insert("albedo", image(16, QImage::Format_Grayscale8));
    const auto kept = Cleanup::read(formats.write());
    EXPECT_EQ(kept->originals.value("height").format(), QImage::Format_RGBA64);
    EXPECT_EQ(kept->originals.value("albedo").format(), QImage::Format_RGBA8888);
}

TEST(BakeCleanup, ReaderRefusesDamagedPayloads)
{
    QByteArray extra = cleanup().write();
    extra.append('\0');
    const struct {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"empty", QByteArray(), "Invalid Bake cleanup payload"},
        {"width 15", payload(0x42434C31, 15, 16, 0, {}, 32, 0), "Invalid Bake cleanup header"},
        {"width 4097", payload(0x42434C31, 4097, 16, 0, {}, 32, 0), "Invalid Bake cleanup header"},
        {"padding 129", payload(0x42434C31, 16, 16, 129, {}, 32, 0), "Invalid Bake cleanup header"},
        {"padding -1", payload(0x42434C31, 16, 16, -1, {}, 32, 0), "Invalid Bake cleanup header"},
        {"19 unpadded", payload(0x42434C31, 16, 16, 0, QStringList(19, "m"), 32, 0), "Invalid Bake cleanup header"},
        {"short digest", payload(0x42434C31, 16, 16, 0, {}, 31, 0), "Invalid Bake cleanup header"},
        {"five tiles of four", payload(0x42434C31, 100, 100, 0, {}, 32, 5), "Invalid Bake cleanup header"},
        {"tile index 4", payload(0x42434C31, 100, 100, 0, {}, 32, 1, [](QDataStream& s) { s << qint32(4); }),
         "Invalid Bake cleanup tile"},
        {"tile index -1", payload(0x42434C31, 100, 100, 0, {}, 32, 1, [](QDataStream& s) { s << qint32(-1); }),
         "Invalid Bake cleanup tile"},
        {"no originals", payload(0x42434C31, 16, 16, 0, {}, 32, 0, [](QDataStream& s) { s << qint32(0) << qint32(0); }),
         "Incomplete Bake cleanup"},
        {"extra byte", extra, "Incomplete Bake cleanup"},
        {"19 originals", payload(0x42434C31, 16, 16, 0, {}, 32, 0, [](QDataStream& s) { s << qint32(19); }),
         "Too many cleanup maps"},
        {"wrong size", payload(0x42434C31, 16, 16, 0, {}, 32, 0, [](QDataStream& s) {
             s << qint32(1) << QStringLiteral("normal_base") << image(8);
         }),
         "Invalid cleanup image"},
        {"albedo reference", payload(0x42434C31, 16, 16, 0, {}, 32, 0, [](QDataStream& s) {
             s << qint32(2) << QStringLiteral("albedo") << image(16) << QStringLiteral("normal_base") << image(16)
               << qint32(1) << QStringLiteral("albedo") << image(16);
         }),
         "Invalid cleanup reference channel"},
        {"position reference", payload(0x42434C31, 16, 16, 0, {}, 32, 0, [](QDataStream& s) {
             s << qint32(1) << QStringLiteral("normal_base") << image(16) << qint32(1) << QStringLiteral("position")
               << image(16);
         }),
         "Invalid cleanup reference channel"},
        {"orm smoothed", payload(0x42434C33, 16, 16, 0, {}, 32, 0, [&](QDataStream& s) {
             s << qint32(2) << QStringLiteral("normal_base") << image(16) << QStringLiteral("orm") << image(16) << qint32(0)
               << qint32(1) << QStringLiteral("orm") << image(16);
         }),
         "Unknown/protected smoothed channel"},
        {"smoothed normal without its original", payload(0x42434C32, 16, 16, 0, {}, 32, 0, [](QDataStream& s) {
             s << qint32(1) << QStringLiteral("curvature") << image(16) << qint32(0) << image(16);
         }),
         "Invalid smoothed normal map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { Cleanup::read(c.bytes); }), c.message);
    }
}

// What the writer writes, the reader reads: a record the reader would refuse is not encoded.
TEST(BakeCleanup, WriterRefusesWhatTheReaderRefuses)
{
    const struct {
        const char* name;
        std::function<void(Cleanup&)> edit;
    } cases[] = {
        {"no originals", [](Cleanup& c) { c.originals.clear(); }},
        {"width 15", [](Cleanup& c) { c.width = 15; }},
        {"short digest", [](Cleanup& c) { c.lowTopologyDigest.chop(1); }},
        {"tile outside", [](Cleanup& c) { c.tiles.insert(1, std::make_shared<Cleanup::Tile>()); }},
        {"image of another size", [](Cleanup& c) { c.originals.insert("curvature", image(8)); }},
        {"albedo reference", [](Cleanup& c) {
             c.originals.insert("albedo", image(16));
             c.references.insert("albedo", image(16));
         }},
        {"protected smoothed map", [](Cleanup& c) {
             c.originals.insert("orm", image(16));
             c.smoothedMaps.insert("orm", image(16));
         }},
        {"smoothed normal without its original", [](Cleanup& c) {
             c.originals = {{"curvature", image(16)}};
             c.smoothedNormal = image(16);
         }},
        {"19 unpadded", [](Cleanup& c) {
             for (int i = 0; i < 19; ++i)
                 c.unpaddedMaps.insert(QString::number(i));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cleanup record = cleanup();
        c.edit(record);
        EXPECT_EQ(errorOf([&] { record.write(); }), "Cannot encode Bake cleanup");
    }
}

TEST(BakeProjectionPaint, RoundTripsTexelForTexel)
{
    EXPECT_FALSE(ProjectionPaint::read(QByteArray()));
    const ProjectionPaint original = paint();
    const auto read = ProjectionPaint::read(original.write());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->tiles.value(17), *original.tiles.value(17));
    EXPECT_EQ(read->minimum, -2.0f);
    EXPECT_EQ(read->baseCode, 100);
    // Tile 17 is row 1, column 1: texels 64..127 in both directions.
    EXPECT_EQ(read->texel(64 + 5, 64 + 2), std::uint32_t((2 * 64 + 5) * 7919));
    EXPECT_EQ(read->texel(0, 0), 0xFFFF0000u + 100);
    EXPECT_EQ(read->texel(-5, 5000), 0xFFFF0000u + 100);
    EXPECT_EQ(read->write(), original.write());

    ProjectionPaint inverted = paint();
    inverted.minimum = 2;
    inverted.maximum = 1;
    EXPECT_EQ(errorOf([&] { inverted.write(); }), "Cannot encode projection paint");
}

TEST(BakeProjectionPaint, ReaderRefusesDamagedBlobs)
{
    QByteArray longer = qCompress(plainPaint(1024, 0, 1, 0), 6);
    const quint32 declared = quint32(plainPaint(1024, 0, 1, 0).size()) + 1;
    longer[0] = char(declared >> 24);
    longer[1] = char(declared >> 16);
    longer[2] = char(declared >> 8);
    longer[3] = char(declared);
    QByteArray huge(4, '\0');
    huge[1] = char(0x60); // 6 MiB declared
    const struct {
        const char* name;
        QByteArray blob;
        const char* message;
    } cases[] = {
        {"three bytes", QByteArray("abc"), "Invalid projection paint size"},
        {"over 8 MiB", QByteArray(8388609, 'a'), "Invalid projection paint size"},
        {"declared over 5 MiB", huge + QByteArray(8, 'a'), "Projection paint exceeds size limit"},
        {"declared one byte longer", longer, "Corrupt projection paint"},
        {"minimum above maximum", qCompress(plainPaint(1024, 2, 1, 0), 6), "Invalid projection paint header"},
        {"grid 512", qCompress(plainPaint(512, 0, 1, 0), 6), "Invalid projection paint header"},
        {"tile 256", qCompress(plainPaint(1024, 0, 1, 1, [](QDataStream& s) { s << quint16(256); }), 6),
         "Invalid projection paint tile"},
        {"short tile", qCompress(plainPaint(1024, 0, 1, 1, [](QDataStream& s) { s << quint16(3) << qint32(1); }), 6),
         "Truncated projection paint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { ProjectionPaint::read(c.blob); }), c.message);
    }
}
