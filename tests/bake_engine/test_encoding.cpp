#include "bake/engine/encoding.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>

using namespace Bake;
using namespace EngineFixtures;

namespace {

struct Raster {
    std::vector<QVector4D> texels;
    std::vector<std::uint8_t> working, input;
    int width = 0, height = 0;

    Raster(int w, int h) : texels(std::size_t(w) * h), working(std::size_t(w) * h, 2), input(std::size_t(w) * h, 2), width(w), height(h) {}

    QImage encode(const QString& id, const QJsonObject& settings = {}, QJsonObject* record = nullptr) const
    {
        MapEncoding e;
        e.id = id;
        e.settings = settings;
        e.texels = &texels;
        e.working = &working;
        e.input = &input;
        e.width = width;
        e.height = height;
        return encodeMap(e, record);
    }
};

std::array<int, 4> pixel8(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

std::array<int, 4> pixel16(const QImage& image, int x, int y)
{
    const auto* p = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(MapEncoding, HeightCodeAndClampCounts)
{
    const std::vector<std::pair<float, int>> cases{{-0.01f, 0},    {-0.005f, 16384}, {0.0f, 32768},
                                                   {0.01f, 65535}, {0.02f, 65535},   {-0.5f, 0}};
    Raster raster(int(cases.size()) + 2, 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        raster.texels[i] = QVector4D(cases[i].first, 0, 0, 1);
    // A covered texel without a sample, and an uncovered one that padding did not reach.
    raster.working[cases.size()] = raster.input[cases.size()] = 1;
    raster.working[cases.size() + 1] = raster.input[cases.size() + 1] = 0;
    QJsonObject record;
    const QImage image =
        raster.encode("height", QJsonObject{{"positiveDistance", 0.01}, {"negativeDistance", 0.01}}, &record);
    ASSERT_EQ(image.format(), QImage::Format_RGBA64);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int code = cases[i].second;
        EXPECT_EQ(pixel16(image, int(i), 0), (std::array<int, 4>{code, code, code, 65535})) << cases[i].first;
    }
    EXPECT_EQ(pixel16(image, int(cases.size()), 0), (std::array<int, 4>{32768, 32768, 32768, 0}));
    EXPECT_EQ(pixel16(image, int(cases.size()) + 1, 0), (std::array<int, 4>{32768, 32768, 32768, 65535}));

    // 0.01 exactly is in range; -0.5 and 0.02 are counted as clamped.
    EXPECT_EQ(record.value("clampedPositivePixels").toInt(), 1);
    EXPECT_EQ(record.value("clampedNegativePixels").toInt(), 1);
    EXPECT_EQ(record.value("backend").toString(), "cpu");
    EXPECT_EQ(record.value("zeroCode").toInt(), 32768);
    EXPECT_EQ(record.value("encoding").toString(), "unsigned16-piecewise-linear");
    EXPECT_EQ(record.value("outOfRangePolicy").toString(), "clamp");
}

TEST(MapEncoding, HeightRangeTravelsAsPngText)
{
    Raster raster(2, 2);
    raster.texels.assign(4, QVector4D(0.1f, 0, 0, 1));
    const QImage image = raster.encode("height", QJsonObject{{"positiveDistance", 0.25}, {"negativeDistance", 0.1}});
    EXPECT_EQ(image.text("Tarvox.Height.PositiveDistance"), "0.25");

    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&bytes, "PNG"));
    bytes.close();
    bytes.open(QIODevice::ReadOnly);
    QImageReader reader(&bytes, "PNG");
    const QImage read = reader.read();
    EXPECT_EQ(read.text("Tarvox.Height.Units"), "meters");
    EXPECT_EQ(read.text("Tarvox.Height.ZeroCode"), "32768");
    EXPECT_EQ(read.text("Tarvox.Height.PositiveDistance"), "0.25");
    EXPECT_EQ(read.text("Tarvox.Height.NegativeDistance"), "0.10000000000000001");
    EXPECT_EQ(read.text("Tarvox.Height.Encoding"), "unsigned16-piecewise-linear");
    EXPECT_EQ(pixel16(read.convertToFormat(QImage::Format_RGBA64), 0, 0)[0], 45875);
}

TEST(MapEncoding, EightBitBackgroundsAndCoverageAlpha)
{
    Raster raster(3, 1);
    raster.texels[0] = QVector4D(0.5f, 0.5f, 1.0f, 1.0f);
    raster.working[1] = raster.input[1] = 0;
    raster.working[2] = raster.input[2] = 1;
    for (bool dither : {false, true}) {
        const QImage normal = raster.encode("normal_base", QJsonObject{{"dither", dither}});
        ASSERT_EQ(normal.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(pixel8(normal, 0, 0), (std::array<int, 4>{128, 128, 255, 255})) << dither;
        EXPECT_EQ(pixel8(normal, 1, 0), (std::array<int, 4>{128, 128, 255, 255})) << dither;
        EXPECT_EQ(pixel8(normal, 2, 0), (std::array<int, 4>{128, 128, 255, 0})) << dither;
    }
    EXPECT_EQ(pixel8(raster.encode("ambient_occlusion"), 2, 0), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(pixel8(raster.encode("id"), 2, 0), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel8(raster.encode("curvature"), 1, 0), (std::array<int, 4>{128, 128, 128, 255}));
    EXPECT_EQ(pixel8(raster.encode("position", QJsonObject{{"background", "#102030"}}), 1, 0),
              (std::array<int, 4>{16, 32, 48, 255}));
}

TEST(MapEncoding, SixteenBitColourMapsUseTheSrgbCurve)
{
    Raster raster(2, 1);
    raster.texels[0] = QVector4D(0.5f, 0.18f, std::nanf(""), 1.0f);
    raster.texels[1] = QVector4D(0.25f, 2.0f, -1.0f, 0.5f);
    const QImage albedo = raster.encode("albedo");
    ASSERT_EQ(albedo.format(), QImage::Format_RGBA64);
    EXPECT_EQ(pixel16(albedo, 0, 0), (std::array<int, 4>{48192, 30235, 0, 65535}));
    EXPECT_EQ(pixel16(raster.encode("orm"), 0, 0), (std::array<int, 4>{32768, 11796, 0, 65535}));
    EXPECT_EQ(pixel16(raster.encode("orm"), 1, 0), (std::array<int, 4>{16384, 65535, 0, 32768}));
    // Exposure 1 doubles the light before the curve: 0.25 encodes like 0.5 in albedo.
    EXPECT_EQ(pixel16(raster.encode("lighting", QJsonObject{{"exposure", 1.0}}), 1, 0)[0], 48192);
}

TEST(MapEncoding, DitherDependsOnlyOnPositionAndChannel)
{
    Raster raster(16, 16);
    for (std::size_t i = 0; i < raster.texels.size(); ++i)
        raster.texels[i] = QVector4D(0.3f + 0.001f * float(i % 7), 0.6f, 0.2f, 1.0f);
    const QJsonObject dither{{"dither", true}};
    const QImage first = raster.encode("curvature", dither);
    EXPECT_EQ(first, raster.encode("curvature", dither));
    EXPECT_NE(first, raster.encode("curvature"));
    // Values of the hash worked out independently.
    EXPECT_FLOAT_EQ(ditherOffset(0, 0, 0), 0.4655914902687073f);
    EXPECT_FLOAT_EQ(ditherOffset(2, 5, 9), -0.19523543119430542f);
    EXPECT_FLOAT_EQ(ditherOffset(1, 123, 77), 0.2535158395767212f);
    EXPECT_NE(ditherOffset(0, 0, 0), ditherOffset(1, 0, 0));
    for (int c = 0; c < 3; ++c)
        for (std::uint32_t i = 0; i < 64; ++i) {
            const float offset = ditherOffset(c, i, i * 7);
            EXPECT_GE(offset, -0.5f);
            EXPECT_LT(offset, 0.5f);
        }
    // The Vertex Color map never dithers.
    EXPECT_EQ(raster.encode("id", dither), raster.encode("id"));
    // Golden bytes of the dithered map: the noise is part of the format.
    const QByteArray bytes(reinterpret_cast<const char*>(first.constBits()), first.sizeInBytes());
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16),
              QByteArray("e8bd114566155e58"));
}

TEST(MapEncoding, CancelStopsBeforeARow)
{
    Raster raster(4, 4);
    MapEncoding e;
    e.id = "normal_base";
    e.texels = &raster.texels;
    e.working = &raster.working;
    e.input = &raster.input;
    e.width = 4;
    e.height = 4;
    e.cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] { encodeMap(e); }), "Canceled");
}
