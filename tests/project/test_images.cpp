#include "project_support.h"

#include "project/store/images.h"

#include <cmath>
#include <limits>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

QImage gradient(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 4001), quint16(y * 3001), quint16(x * y * 77),
                                                         quint16(65535 - x * 911)));
    return image;
}

class ImageTest : public ::testing::Test {
protected:
    // Writes with `write`, commits `root` from it, then hands a reader of the file to `read`.
    template <typename Write, typename Read>
    void roundTrip(Write&& write, Read&& read)
    {
        {
            Writer writer(path, nullptr);
            writer.commit(write(writer));
        }
        Reader reader(path, nullptr);
        read(reader);
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("images.tarvox"));
};

TEST_F(ImageTest, UdimImagesRoundTripWithTheirTexts)
{
    QImage deep = gradient(5, 3, QImage::Format_RGBA64);
    deep.setText("source", "bake 12");
    const QImage shallow = gradient(4, 2, QImage::Format_ARGB32);
    quint64 writeBudget = 0;
    quint64 readBudget = 0;
    roundTrip(
        [&](Writer& w) {
            const QJsonObject a = TarvoxProject::writeUdimImage(w, deep, "normal", true, writeBudget, nullptr);
            const QJsonObject b = TarvoxProject::writeUdimImage(w, shallow, "curvature", false, writeBudget, nullptr);
            EXPECT_EQ(a.keys(), (QStringList{"current", "data", "format", "height", "id", "text", "width"}));
            EXPECT_EQ(a["format"].toString(), "rgba16le");
            EXPECT_EQ(a["data"].toObject()["length"].toString(), "120");
            EXPECT_EQ(a["text"].toObject(), (QJsonObject{{"source", "bake 12"}}));
            EXPECT_EQ(b["format"].toString(), "rgba8");
            EXPECT_EQ(b["current"].toBool(), false);
            return QJsonObject{{"a", a}, {"b", b}};
        },
        [&](Reader& r) {
            const QImage a = Bake::RetainedImages::readUdimImage(r, r.root()["a"].toObject(), readBudget, nullptr);
            const QImage b = Bake::RetainedImages::readUdimImage(r, r.root()["b"].toObject(), readBudget, nullptr);
            EXPECT_EQ(a.format(), QImage::Format_RGBA64);
            EXPECT_EQ(a, deep);
            EXPECT_EQ(a.text("source"), "bake 12");
            EXPECT_EQ(b.format(), QImage::Format_RGBA8888);
            EXPECT_EQ(b, shallow.convertToFormat(QImage::Format_RGBA8888));
        });
    EXPECT_EQ(writeBudget, 5u * 3 * 8 + 4 * 2 * 4);
    EXPECT_EQ(readBudget, writeBudget);
}

TEST_F(ImageTest, UdimBudgetAndWriteRefusals)
{
    quint64 budget = 0;
    for (int i = 0; i < 8; ++i)
        TarvoxProject::chargeUdimImage(budget, 8192, 8192, true);
    EXPECT_EQ(budget, 4294967296u);
    EXPECT_EQ(errorOf([&] { TarvoxProject::chargeUdimImage(budget, 1, 1, false); }), "UDIM project image budget exceeded");
    quint64 fresh = 0;
    EXPECT_EQ(errorOf([&] { TarvoxProject::chargeUdimImage(fresh, 8193, 1, false); }),
              "Invalid UDIM project image dimensions");
    EXPECT_EQ(errorOf([&] { TarvoxProject::chargeUdimImage(fresh, 1, 0, false); }),
              "Invalid UDIM project image dimensions");

    Writer writer(path, nullptr);
    QImage tooManyTexts(2, 2, QImage::Format_RGBA8888);
    for (int i = 0; i < 17; ++i)
        tooManyTexts.setText(QString("k%1").arg(i), "v");
    QImage longKey(2, 2, QImage::Format_RGBA8888);
    longKey.setText(QString(129, 'k'), "v");
    QImage longValue(2, 2, QImage::Format_RGBA8888);
    longValue.setText("k", QString(1025, 'v'));
    EXPECT_EQ(errorOf([&] { TarvoxProject::writeUdimImage(writer, tooManyTexts, "ao", false, fresh, nullptr); }),
              "UDIM image metadata limit");
    EXPECT_EQ(errorOf([&] { TarvoxProject::writeUdimImage(writer, longKey, "ao", false, fresh, nullptr); }),
              "Invalid UDIM image text");
    EXPECT_EQ(errorOf([&] { TarvoxProject::writeUdimImage(writer, longValue, "ao", false, fresh, nullptr); }),
              "Invalid UDIM image text");
    EXPECT_EQ(errorOf([&] { TarvoxProject::writeUdimImage(writer, QImage(), "ao", false, fresh, nullptr); }),
              "Invalid UDIM project image dimensions");
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] {
                  TarvoxProject::writeUdimImage(writer, QImage(1, 1, QImage::Format_RGBA8888), "ao", false, fresh, cancel);
              }),
              "Canceled");
}

TEST_F(ImageTest, UdimReadRefusesDamagedRecords)
{
    QJsonObject good;
    roundTrip(
        [&](Writer& w) {
            quint64 budget = 0;
            good = TarvoxProject::writeUdimImage(w, gradient(4, 4, QImage::Format_RGBA8888), "ao", false, budget, nullptr);
            return QJsonObject();
        },
        [&](Reader& r) {
            const auto changed = [&](const char* key, const QJsonValue& value) {
                QJsonObject record = good;
                record[key] = value;
                return record;
            };
            QJsonObject texts;
            for (int i = 0; i < 17; ++i)
                texts.insert(QString("k%1").arg(i), "v");
            QJsonObject wrongLength = good;
            QJsonObject data = good["data"].toObject();
            data["length"] = "60";
            wrongLength["data"] = data;
            const struct {
                const char* name;
                QJsonObject record;
                const char* message;
            } cases[] = {
                {"format", changed("format", "rgba16-le"), "Unknown UDIM project image format"},
                {"width missing", changed("width", QJsonValue::Undefined), "Invalid UDIM project image dimensions"},
                {"width 8193", changed("width", 8193), "Invalid UDIM project image dimensions"},
                {"16-bit with 8-bit data", changed("format", "rgba16le"), "Invalid UDIM project image byte length"},
                {"length differs", wrongLength, "Invalid UDIM project image byte length"},
                {"text not an object", changed("text", QJsonArray()), "Invalid UDIM image metadata"},
                {"17 texts", changed("text", texts), "Invalid UDIM image metadata"},
                {"empty key", changed("text", QJsonObject{{"", "v"}}), "Invalid UDIM image text"},
                {"number as text", changed("text", QJsonObject{{"k", 1}}), "Invalid UDIM image text"},
                {"long value", changed("text", QJsonObject{{"k", QString(1025, 'v')}}), "Invalid UDIM image text"},
            };
            for (const auto& c : cases) {
                quint64 budget = 0;
                EXPECT_EQ(errorOf([&] { Bake::RetainedImages::readUdimImage(r, c.record, budget, nullptr); }), c.message)
                    << c.name;
            }
            quint64 nearlyFull = 4294967296u - 63;
            EXPECT_EQ(errorOf([&] { Bake::RetainedImages::readUdimImage(r, good, nearlyFull, nullptr); }),
                      "UDIM project image budget exceeded");
        });
}

TEST_F(ImageTest, ScaleEvidenceRoundTripAndRefusals)
{
    TarvoxProject::ScaleEvidence evidence;
    auto samples = std::make_shared<QMap<double, QImage>>();
    samples->insert(2.0, gradient(3, 2, QImage::Format_RGBA8888));
    samples->insert(0.5, gradient(3, 2, QImage::Format_RGBA64));
    evidence[1002]["thickness"] = samples;
    evidence[1001]["mixed_ao"] = std::make_shared<QMap<double, QImage>>(
        QMap<double, QImage>{{1.0, gradient(2, 2, QImage::Format_RGBA8888)}});
    evidence[1001]["convex"] = evidence[1001]["mixed_ao"];

    TarvoxProject::ScaleEvidence restored;
    QJsonArray records;
    roundTrip(
        [&](Writer& w) {
            quint64 budget = 0;
            records = TarvoxProject::writeScaleEvidence(w, evidence, budget, nullptr);
            return QJsonObject{{"records", records}};
        },
        [&](Reader& r) {
            quint64 budget = 0;
            TarvoxProject::readScaleEvidence(r, restored, records, budget, nullptr);

            // Refusals on reading, each against a fresh copy of the restored evidence.
            QJsonObject ninth = records[0].toObject();
            ninth["extra"] = 1;
            QJsonObject badTile = records[0].toObject();
            badTile["tile"] = 1000;
            QJsonObject badId = records[0].toObject();
            badId["id"] = "normal";
            QJsonObject badScale = records[0].toObject();
            badScale["scale"] = 1000001;
            QJsonObject otherSize = records[0].toObject(); // 2x2 "convex" at 1001, scale 1
            otherSize["scale"] = 3.0;
            otherSize["width"] = 3;
            const struct {
                const char* name;
                QJsonObject record;
                const char* message;
            } cases[] = {
                {"ninth key", ninth, "Invalid scale evidence record"},
                {"tile 1000", badTile, "Invalid scale evidence record"},
                {"unknown id", badId, "Invalid scale evidence record"},
                {"scale too large", badScale, "Invalid scale evidence record"},
                {"same scale again", records[0].toObject(), "Duplicate or excessive scale evidence"},
                {"different size", otherSize, "Scale evidence dimension mismatch"},
            };
            for (const auto& c : cases) {
                TarvoxProject::ScaleEvidence copy = restored;
                quint64 more = 0;
                EXPECT_EQ(errorOf([&] { TarvoxProject::readScaleEvidence(r, copy, QJsonArray{c.record}, more, nullptr); }),
                          c.message)
                    << c.name;
            }
        });

    ASSERT_EQ(records.size(), 4);
    // Tiles ascending, then ids ascending, then scales ascending.
    EXPECT_EQ(records[0].toObject()["id"].toString(), "convex");
    EXPECT_EQ(records[1].toObject()["id"].toString(), "mixed_ao");
    EXPECT_EQ(records[2].toObject()["scale"].toDouble(), 0.5);
    EXPECT_EQ(records[3].toObject()["scale"].toDouble(), 2.0);
    EXPECT_EQ(records[3].toObject()["tile"].toInt(), 1002);
    EXPECT_EQ(records[0].toObject().keys(),
              (QStringList{"data", "format", "height", "id", "scale", "text", "tile", "width"}));

    ASSERT_TRUE(restored[1002]["thickness"]);
    EXPECT_EQ(restored[1002]["thickness"]->keys(), (QList<double>{0.5, 2.0}));
    EXPECT_EQ(restored[1002]["thickness"]->value(0.5), samples->value(0.5));
    EXPECT_EQ(restored[1002]["thickness"]->value(2.0), samples->value(2.0));
    EXPECT_EQ(restored[1001]["convex"]->value(1.0), evidence[1001]["convex"]->value(1.0));
}

TEST_F(ImageTest, ScaleEvidenceWriteRefusalsAndTheScaleLimit)
{
    const QImage tiny(1, 1, QImage::Format_RGBA8888);
    const auto one = [&](int tile, const QString& id, QMap<double, QImage> samples) {
        TarvoxProject::ScaleEvidence evidence;
        evidence[tile][id] = std::make_shared<QMap<double, QImage>>(samples);
        return evidence;
    };
    QMap<double, QImage> many;
    for (int i = 0; i < 65; ++i)
        many.insert(i, tiny);
    const struct {
        const char* name;
        TarvoxProject::ScaleEvidence evidence;
        const char* message;
    } cases[] = {
        {"tile 10000", one(10000, "convex", {{1.0, tiny}}), "Invalid scale evidence tile"},
        {"unknown id", one(1001, "normal", {{1.0, tiny}}), "Invalid scale evidence map"},
        {"65 scales", one(1001, "convex", many), "Invalid scale evidence map"},
        {"NaN scale", one(1001, "convex", {{std::numeric_limits<double>::quiet_NaN(), tiny}}),
         "Invalid scale evidence sample"},
        {"negative scale", one(1001, "convex", {{-1.0, tiny}}), "Invalid scale evidence sample"},
        {"sizes differ", one(1001, "convex", {{1.0, tiny}, {2.0, QImage(2, 1, QImage::Format_RGBA8888)}}),
         "Invalid scale evidence sample"},
    };
    Writer writer(path, nullptr);
    for (const auto& c : cases) {
        quint64 budget = 0;
        EXPECT_EQ(errorOf([&] { TarvoxProject::writeScaleEvidence(writer, c.evidence, budget, nullptr); }), c.message)
            << c.name;
    }

    // 64 scales are written; a 65th record of the same tile and id is refused on reading.
    many.remove(64);
    quint64 budget = 0;
    QJsonArray records = TarvoxProject::writeScaleEvidence(writer, one(1001, "convex", many), budget, nullptr);
    QJsonObject extra = records[0].toObject();
    extra["scale"] = 64;
    records.append(extra);
    writer.commit({});
    Reader reader(path, nullptr);
    TarvoxProject::ScaleEvidence restored;
    budget = 0;
    EXPECT_EQ(errorOf([&] { TarvoxProject::readScaleEvidence(reader, restored, records, budget, nullptr); }),
              "Duplicate or excessive scale evidence");
    EXPECT_EQ(restored[1001]["convex"]->size(), 64);
}

TEST_F(ImageTest, PaintImagesRoundTripInTheirFormats)
{
    const QImage rgba8 = gradient(6, 3, QImage::Format_ARGB32);
    const QImage rgba16 = gradient(3, 5, QImage::Format_RGBA64);
    QImage grey16(4, 4, QImage::Format_Grayscale16);
    grey16.fill(QColor::fromRgba64(1234, 1234, 1234));
    QImage floats(2, 2, QImage::Format_RGBA32FPx4);
    floats.fill(QColor::fromRgbF(0.25f, 0.5f, 0.75f, 1.0f));

    roundTrip(
        [&](Writer& w) {
            TarvoxProject::PaintImageWriteContext context{w};
            QJsonObject root;
            root["a"] = TarvoxProject::writePaintImage(context, rgba8, false, false);
            EXPECT_FALSE(context.wroteSixteenBit);
            root["b"] = TarvoxProject::writePaintImage(context, rgba16, false, false);
            EXPECT_TRUE(context.wroteSixteenBit);
            root["g8"] = TarvoxProject::writePaintImage(context, grey16, false, false);
            root["g16"] = TarvoxProject::writePaintImage(context, grey16, false, true);
            root["f"] = TarvoxProject::writePaintImage(context, floats, true, false);
            EXPECT_EQ(context.bytes, 6 * 3 * 4 + 3 * 5 * 8 + 16 * 4 + 16 * 8);
            EXPECT_EQ(root["a"].toObject()["format"].toString(), "rgba8");
            EXPECT_EQ(root["b"].toObject()["format"].toString(), "rgba16-le");
            EXPECT_EQ(root["g8"].toObject()["format"].toString(), "rgba8");
            EXPECT_EQ(root["g16"].toObject()["format"].toString(), "rgba16-le");
            EXPECT_EQ(root["f"].toObject()["format"].toString(), "rgba32f-le");
            return root;
        },
        [&](Reader& r) {
            TarvoxProject::PaintImageReadContext context{r, QJsonObject{{"version", 2}}};
            const QImage a = TarvoxProject::readPaintImage(context, r.root()["a"].toObject(), false);
            const QImage b = TarvoxProject::readPaintImage(context, r.root()["b"].toObject(), false);
            const QImage g16 = TarvoxProject::readPaintImage(context, r.root()["g16"].toObject(), false);
            const QImage f = TarvoxProject::readPaintImage(context, r.root()["f"].toObject(), true);
            EXPECT_EQ(a, rgba8.convertToFormat(QImage::Format_RGBA8888));
            EXPECT_EQ(b, rgba16);
            EXPECT_EQ(g16, grey16.convertToFormat(QImage::Format_RGBA64));
            EXPECT_EQ(f.format(), QImage::Format_RGBA32FPx4);
            EXPECT_EQ(f, floats);
            EXPECT_EQ(context.bytes, 6 * 3 * 4 + 3 * 5 * 8 + 16 * 8);

            // The same 16-bit record inside a version-1 document.
            TarvoxProject::PaintImageReadContext old{r, QJsonObject{{"version", 1}}};
            EXPECT_EQ(errorOf([&] { TarvoxProject::readPaintImage(old, r.root()["b"].toObject(), false); }),
                      "Invalid Paint image format");
        });
}

TEST_F(ImageTest, PaintImageLimitsOnReading)
{
    roundTrip([](Writer&) { return QJsonObject(); },
              [&](Reader& r) {
                  const auto record = [](int w, int h, const char* format, const char* length) {
                      return QJsonObject{{"width", w}, {"height", h}, {"format", format},
                                         {"data", QJsonObject{{"$blob", QJsonArray()}, {"length", length}}}};
                  };
                  const struct {
                      const char* name;
                      QJsonObject record;
                      bool isFloat;
                      qint64 already;
                      const char* message;
                  } cases[] = {
                      {"width 0", record(0, 1, "rgba8", "0"), false, 0, "Invalid Paint image dimensions"},
                      {"height 8193", record(1, 8193, "rgba8", "0"), false, 0, "Invalid Paint image dimensions"},
                      {"16-bit 8192 x 8192", record(8192, 8192, "rgba16-le", "0"), false, 0, "Invalid Paint image size"},
                      {"float 4096 x 2049", record(4096, 2049, "rgba32f-le", "0"), true, 0, "Invalid Paint image size"},
                      {"float 4096 x 2048", record(4096, 2048, "rgba32f-le", "0"), true, 0,
                       "Invalid Paint image byte length"},
                      {"float named rgba8", record(1, 1, "rgba8", "0"), true, 0, "Invalid Paint image format"},
                      {"second 256 MiB map", record(8192, 8192, "rgba8", "0"), false, 4, "Paint map budget exceeded"},
                      {"first 256 MiB map", record(8192, 8192, "rgba8", "0"), false, 0,
                       "Invalid Paint image byte length"},
                  };
                  for (const auto& c : cases) {
                      TarvoxProject::PaintImageReadContext context{r, QJsonObject{{"version", 2}}, c.already};
                      EXPECT_EQ(errorOf([&] { TarvoxProject::readPaintImage(context, c.record, c.isFloat); }),
                                c.message)
                          << c.name;
                  }
              });
}

TEST_F(ImageTest, PaintImageWriterRefusesWhatTheReaderWouldRefuse)
{
    Writer writer(path, nullptr);
    TarvoxProject::PaintImageWriteContext context{writer};
    const QImage wide(8193, 1, QImage::Format_RGBA8888);
    EXPECT_EQ(errorOf([&] { TarvoxProject::writePaintImage(context, wide, false, false); }),
              "Invalid Paint image dimensions");
    EXPECT_EQ(errorOf([&] { TarvoxProject::writePaintImage(context, QImage(), true, false); }),
              "Invalid Paint image dimensions");
    const QImage bigFloat(4096, 2049, QImage::Format_RGBA32FPx4);
    EXPECT_EQ(errorOf([&] { TarvoxProject::writePaintImage(context, bigFloat, true, false); }), "Invalid Paint image size");
    EXPECT_EQ(context.bytes, 0);

    // The reader charges every 8- and 16-bit map of a document, so the writer does too.
    context.bytes = TarvoxProject::paintMapBudget - 15;
    const QImage small(2, 2, QImage::Format_RGBA8888);
    EXPECT_EQ(errorOf([&] { TarvoxProject::writePaintImage(context, small, false, false); }),
              "Paint map serialization budget exceeded");
    context.bytes = TarvoxProject::paintMapBudget - 16;
    EXPECT_EQ(errorOf([&] { TarvoxProject::writePaintImage(context, small, false, false); }), "");
}

} // namespace
