#include "bake/engine/tiled_bake.h"
#include "bake/evaluation/evaluation_tasks.h"

#include "preparation_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <sys/mman.h>

using namespace PreparationFixture;

namespace {

class TiledBake : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

// A Low with one square in each of the tiles 1001, 1002 and 1011 under a High lifted a little.
std::shared_ptr<Bake::Document> threeTiles(const MeshData& extra = {})
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = cpuSettings({"normal_base"}, 16);
    document->settings.insert("udimEnabled", true);
    const MeshData low = joined({tileSquare(0, 0), tileSquare(1, 0), tileSquare(0, 1), extra});
    addGroup(*document, "g", low, joined({tileSquare(0, 0), tileSquare(1, 0), tileSquare(0, 1)}), 0.02f, 0.1);
    updateBounds(*document);
    return document;
}

struct Tiles {
    Bake::TileBakeResult result;
    QStringList progress;
};

// Highs over the tiles 1001, 1002 and 1011 of threeTiles: 0.02 above the flat first one, then rising by
// 0.1 per unit along u over 1002 and along v over 1011.
MeshData slopedTiles()
{
    std::vector<MeshData> parts;
    const float slopes[3][2] = {{0.0f, 0.0f}, {0.1f, 0.0f}, {0.0f, 0.1f}};
    const float origins[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        MeshData part = tileSquare(origins[k][0], origins[k][1]);
        for (QVector3D& p : part.positions)
            p.setZ(0.02f + slopes[k][0] * (p.x() - origins[k][0]) + slopes[k][1] * (p.y() - origins[k][1]));
        parts.push_back(part);
    }
    return joined(parts);
}

Tiles bake(const Bake::Document& document, const QList<int>& tiles, Bake::CancelFlag cancel = {})
{
    Tiles run;
    run.result = Bake::bakeTiles(document, tiles, cancel, [&run](const QString& text) { run.progress.append(text); });
    return run;
}

TEST_F(TiledBake, BakesEachRequestedTileInAscendingOrder)
{
    const auto document = threeTiles();
    const Tiles run = bake(*document, {1011, 1001, 1002});
    ASSERT_EQ(run.result.error, "");
    EXPECT_EQ(run.result.maps.keys(), (QList<int>{1001, 1002, 1011}));
    EXPECT_EQ(run.result.results.keys(), (QStringList{"1001", "1002", "1011"}));
    EXPECT_TRUE(run.result.tileSets.isEmpty());
    for (auto it = run.result.maps.constBegin(); it != run.result.maps.constEnd(); ++it) {
        const QImage normal = it.value().value("normal_base");
        ASSERT_EQ(normal.size(), QSize(16, 16)) << it.key();
        // Every tile sees its own square flat under the lifted High.
        const QColor centre = pixelAt(normal, 0.5f, 0.5f);
        EXPECT_NEAR(centre.red(), 128, 1) << it.key();
        EXPECT_NEAR(centre.green(), 128, 1) << it.key();
        EXPECT_EQ(centre.blue(), 255) << it.key();
        EXPECT_EQ(run.result.results.value(QString::number(it.key())).toObject().value("missSamples").toDouble(), 0.0);
    }
    // Progress is forwarded per tile, in baking order; the High tree is built once and reused.
    QList<int> order;
    for (const QString& text : run.progress) {
        const int tile = text.mid(5, 4).toInt();
        ASSERT_TRUE(text.startsWith(QString("UDIM %1 | ").arg(tile))) << text.toStdString();
        if (order.isEmpty() || order.last() != tile)
            order.append(tile);
    }
    EXPECT_EQ(order, (QList<int>{1001, 1002, 1011}));
    const auto reused = [&](const char* tile) {
        return run.result.results.value(tile).toObject().value("timings").toObject().value("reusedHighTrees").toInt();
    };
    EXPECT_EQ(reused("1001"), 0);
    EXPECT_EQ(reused("1011"), 1);
    // The input document is left as it was.
    EXPECT_EQ(document->uvTileOffsetU, 0.0f);
    EXPECT_EQ(document->uvTileOffsetV, 0.0f);
}

// Golden bytes of tiles 1001, 1002 and 1011, each under a High of its own slope, so that a tile baked
// from another tile's window or with a turned frame cannot pass. A change here is a change of every
// user's UDIM maps: check it is meant.
TEST_F(TiledBake, GoldenTilesEachShowTheirOwnSlope)
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = cpuSettings({"normal_base", "height"}, 16);
    document->settings.insert("udimEnabled", true);
    QJsonArray maps = document->settings.value("maps").toArray();
    for (qsizetype i = 0; i < maps.size(); ++i) {
        QJsonObject map = maps.at(i).toObject();
        if (map.value("id").toString() == "height") {
            map.insert("positiveDistance", 0.2);
            map.insert("negativeDistance", 0.2);
        }
        maps.replace(i, map);
    }
    document->settings.insert("maps", maps);
    const MeshData low = joined({tileSquare(0, 0), tileSquare(1, 0), tileSquare(0, 1)});
    addGroup(*document, "g", low, slopedTiles(), 0.0f, 0.2);
    updateBounds(*document);

    const Tiles run = bake(*document, {1001, 1002, 1011});
    ASSERT_EQ(run.result.error, "");
    ASSERT_EQ(run.result.maps.keys(), (QList<int>{1001, 1002, 1011}));
    // (-0.1, 0, 1) normalised is 115 in its channel.
    const std::map<int, std::pair<int, int>> redGreen = {{1001, {128, 128}}, {1002, {115, 128}}, {1011, {128, 115}}};
    std::map<int, std::map<std::string, std::string>> golden;
    for (auto it = run.result.maps.constBegin(); it != run.result.maps.constEnd(); ++it) {
        const QImage normal = it.value().value("normal_base");
        ASSERT_EQ(normal.size(), QSize(16, 16)) << it.key();
        for (float u : {0.25f, 0.75f})
            for (float v : {0.25f, 0.75f}) {
                const QColor n = pixelAt(normal, u, v);
                EXPECT_NEAR(n.red(), redGreen.at(it.key()).first, 1) << it.key() << " " << u << "," << v;
                EXPECT_NEAR(n.green(), redGreen.at(it.key()).second, 1) << it.key() << " " << u << "," << v;
                EXPECT_GE(n.blue(), 252) << it.key();
            }
        Bake::Result tile;
        tile.maps = it.value();
        golden[it.key()] = digests(tile);
    }
    // The sloped tiles rise towards their far edge.
    const QImage along = run.result.maps.value(1002).value("height"), up = run.result.maps.value(1011).value("height");
    EXPECT_GT(pixelAt(along, 0.9f, 0.5f).redF(), pixelAt(along, 0.1f, 0.5f).redF() + 0.05);
    EXPECT_GT(pixelAt(up, 0.5f, 0.9f).redF(), pixelAt(up, 0.5f, 0.1f).redF() + 0.05);
    EXPECT_NEAR(pixelAt(run.result.maps.value(1001).value("height"), 0.9f, 0.5f).redF(),
                pixelAt(run.result.maps.value(1001).value("height"), 0.1f, 0.5f).redF(), 0.01);
    const std::map<int, std::map<std::string, std::string>> expected = {
        {1001, {{"height", "b23e941123a73699"}, {"normal_base", "68234eb3f700385f"}}},
        {1002, {{"height", "4a99254ed95a7a0e"}, {"normal_base", "58d55750ebe01bd9"}}},
        {1011, {{"height", "0516a6260a51608c"}, {"normal_base", "0c52b66cfcb1d632"}}},
    };
    EXPECT_EQ(golden, expected);
}

TEST_F(TiledBake, RefusesBadRequestsBeforeBaking)
{
    const auto document = threeTiles();
    struct Case {
        QList<int> tiles;
        const char* error;
    };
    const Case cases[] = {
        {{}, "Select at least one UDIM tile"},
        {{1001, 1001}, "Invalid or duplicate UDIM tile 1001"},
        {{1002, 1005}, "Invalid or duplicate UDIM tile 1005"},
    };
    for (const Case& c : cases) {
        const Tiles run = bake(*document, c.tiles);
        EXPECT_EQ(run.result.error, c.error);
        EXPECT_TRUE(run.progress.isEmpty()) << c.error;
        EXPECT_TRUE(run.result.maps.isEmpty() && run.result.results.isEmpty() && run.result.tileSets.isEmpty());
    }

    // UVs beyond the supported tiles, whatever the request.
    const auto outside = threeTiles(uvTriangles({{QVector2D(0.2f, -0.5f), QVector2D(0.4f, -0.5f), QVector2D(0.3f, 0.5f)}}));
    EXPECT_EQ(bake(*outside, {1001}).result.error,
              "Invalid UDIM coverage in g, triangle 6: UV area outside supported UDIM tiles");
}

TEST_F(TiledBake, TileFailuresAndCancellation)
{
    // Tile 1003 holds only an island smaller than a texel: its bake has no samples, and the tiles baked
    // before it are dropped.
    const auto document =
        threeTiles(uvTriangles({{QVector2D(2.51f, 0.51f), QVector2D(2.515f, 0.51f), QVector2D(2.51f, 0.515f)}}));
    const Tiles run = bake(*document, {1001, 1003});
    EXPECT_EQ(run.result.error,
              "UDIM 1003: No Low UV coverage in the 0–1 tile; move the intended islands into this tile.");
    EXPECT_TRUE(run.result.maps.isEmpty() && run.result.results.isEmpty());

    auto cancel = std::make_shared<std::atomic_bool>(true);
    try {
        bake(*document, {1001}, cancel);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canceled");
    }
}

} // namespace

namespace {

// A stored map that claims more than 4 GiB. Its pages are mapped without reserving memory and never
// touched, so it costs address space only; the staging count reads nothing but its size.
struct HugeImage {
    static constexpr int width = 32768, height = 36864; // 4.5 GiB of 8-bit RGBA
    static constexpr std::size_t bytes = std::size_t(width) * height * 4;
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    QImage image = pages == MAP_FAILED
                       ? QImage()
                       : QImage(static_cast<uchar*>(pages), width, height, qsizetype(width) * 4, QImage::Format_RGBA8888);

    ~HugeImage()
    {
        image = QImage();
        if (pages != MAP_FAILED)
            munmap(pages, bytes);
    }
};

TEST_F(TiledBake, StagingLimitCountsTheImagesThatStay)
{
    HugeImage huge;
    if (huge.image.isNull())
        GTEST_SKIP() << "no address space for a 4.5 GiB image";
    ASSERT_GT(std::int64_t(huge.image.sizeInBytes()), Bake::udimStagingLimit);

    // A stored image that the bake replaces (requested tile, enabled map) does not count...
    auto replaced = threeTiles();
    replaced->tileMaps[1001].insert("normal_base", huge.image);
    EXPECT_EQ(bake(*replaced, {1001}).result.error, "");

    // ...one of another tile or of a disabled map does, and the bake stops after its first tile.
    for (const auto& [tile, id] : {std::pair<int, QString>{1002, "normal_base"}, {1001, "height"}}) {
        auto kept = threeTiles();
        kept->tileMaps[tile].insert(id, huge.image);
        const Tiles run = bake(*kept, {1001, 1011});
        EXPECT_EQ(run.result.error, "UDIM image set exceeds the 4 GiB in-memory staging limit") << tile;
        EXPECT_TRUE(run.result.maps.isEmpty());
        EXPECT_FALSE(run.progress.join("\n").contains("UDIM 1011")) << tile;
    }
}

} // namespace
