// Whole bakes of the maps that need more than the projection: High materials, lights, projection paint,
// and live re-bakes of the normal maps that reuse the last bake's raw normals.

#include "bake/engine/driver.h"
#include "bake/engine/high_materials.h"
#include "bake/engine/texel_owners.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/evaluation/texel_evaluation.h"
#include "bake/gpu/gpu_baker.h"
#include "bake/model/cleanup.h"

#include "bake_pair_fixtures.h"
#include "cpu_gpu_phase.h"

#include <QBuffer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>

using namespace BakePairFixture;

namespace {

class BakeJoins : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

float srgb(float u)
{
    return u <= 0.0031308f ? 12.92f * u : 1.055f * std::pow(u, 1.0f / 2.4f) - 0.055f;
}

int sixteen(float value)
{
    return int(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
}

// The 16-bit red, green and blue of the pixel at a UV point.
std::array<int, 3> pixel16(const QImage& image, float u, float v)
{
    const QRgba64 p = image.pixelColor(int(u * float(image.width())), int((1.0f - v) * float(image.height()))).rgba64();
    return {p.red(), p.green(), p.blue()};
}

void expectPixel16(const QImage& image, float u, float v, const std::array<int, 3>& expected, const char* what)
{
    const std::array<int, 3> actual = pixel16(image, u, v);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[std::size_t(c)], expected[std::size_t(c)], 1) << what << " channel " << c;
}

QJsonObject light(const QString& type, const QJsonArray& direction, const QJsonArray& position, double intensity,
                  double radius)
{
    return QJsonObject{{"id", "l"},
                       {"name", "l"},
                       {"enabled", true},
                       {"type", type},
                       {"color", QJsonArray{1, 0.5, 0.25}},
                       {"position", position},
                       {"direction", direction},
                       {"intensity", intensity},
                       {"radius", radius}};
}

TEST_F(BakeJoins, LightingMapFollowsOneLightWithTheBlocksShadow)
{
    // A light travelling down and toward -x at 45 degrees, with intensity pi * sqrt(2): every lit face
    // pointing up receives exactly the light's colour; the block's shadow falls on its -x side.
    auto document = pairDocument(blockPair(), {"lighting"}, 32);
    const double intensity = 3.14159265358979 * std::sqrt(2.0);
    document->settings.insert("lights", QJsonArray{light("directional", {-1, 0, -1}, {0, 0, 0}, intensity, 0)});
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    const QImage lighting = run.result.maps.value("lighting");
    ASSERT_EQ(lighting.format(), QImage::Format_RGBA64);
    const std::array<int, 3> lit{65535, sixteen(srgb(0.5f)), sixteen(srgb(0.25f))};
    expectPixel16(lighting, 0.85f, 0.5f, lit, "open floor");
    expectPixel16(lighting, 0.5f, 0.5f, lit, "block top");
    expectPixel16(lighting, 0.2f, 0.5f, {0, 0, 0}, "shadow");
    expectPixel16(lighting, 0.2f, 0.9f, lit, "beside the shadow");
    EXPECT_TRUE(run.result.info.contains("highSurface"));

    // Without lights the map is black.
    auto dark = std::make_shared<Bake::Document>(*document);
    dark->settings.insert("lights", QJsonArray{});
    const BakeRun unlit = bakeDocument(dark);
    ASSERT_TRUE(unlit.result.message.isEmpty());
    expectPixel16(unlit.result.maps.value("lighting"), 0.85f, 0.5f, {0, 0, 0}, "no lights");
}

// Golden bytes of a soft point light: its disc samples draw from the texel's random numbers.
TEST_F(BakeJoins, SoftLightGoldenIsStableAndIndependentOfTheWorkerCount)
{
    auto document = pairDocument(blockPair(), {"lighting", "normal_base"}, 32, 2);
    document->settings.insert("lights", QJsonArray{light("point", {0, 0, -1}, {0.1, 0.5, 0.8}, 0.5, 0.2)});
    const BakeRun one = bakeDocument(document);
    ASSERT_TRUE(one.result.message.isEmpty()) << one.result.message.toStdString();
    auto four = std::make_shared<Bake::Document>(*document);
    four->settings.insert("cpuWorkers", 4);
    const BakeRun parallel = bakeDocument(four);
    ASSERT_TRUE(parallel.result.message.isEmpty());
    EXPECT_EQ(digests(one.result), digests(parallel.result));
    EXPECT_EQ(digests(one.result).at("lighting"), "f8bc4bb4a9cc2b1d");
    // Away from the block the disc light is close to a point light at its centre: about 0.0804 of its
    // colour at (0.85, 0.9).
    const std::array<int, 3> floor = pixel16(one.result.maps.value("lighting"), 0.85f, 0.9f);
    EXPECT_NEAR(floor[0], sixteen(srgb(0.0804f)), 400);
    EXPECT_NEAR(floor[1], sixteen(srgb(0.0402f)), 400);
    // The block's shadow side stays dark.
    EXPECT_EQ(pixel16(one.result.maps.value("lighting"), 0.85f, 0.5f)[0], 0);
}

std::shared_ptr<const Bake::Mesh> withSlots(const std::shared_ptr<const Bake::Mesh>& mesh,
                                            const std::vector<std::uint32_t>& faceSlots)
{
    auto copy = std::make_shared<Bake::Mesh>(*mesh);
    const Bake::MeshView view = copy->views.value("faceMaterialSlots");
    std::memcpy(copy->data.data() + view.byteOffset, faceSlots.data(), faceSlots.size() * 4);
    return copy;
}

QString greyPng(int grey)
{
    QImage image(4, 4, QImage::Format_Grayscale8);
    image.fill(qRgb(grey, grey, grey));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST_F(BakeJoins, MaterialMapsComeFromTheHitTrianglesSlot)
{
    // The High square's lower-right triangle uses a red metal, its upper-left one a grey texture at half
    // opacity.
    Pair pair{square(), square(), {}, lifted(0.02f), 0.1};
    auto document = pairDocument(pair, {"albedo", "orm", "material_id", "transparency"}, 32);
    Bake::Document::Object& high = document->objects[0];
    high.mesh = withSlots(high.mesh, {0, 1});
    high.materials = QJsonArray{
        QJsonObject{{"id", "red"}, {"baseColor", QJsonArray{1, 0, 0}}, {"roughness", 0.25}, {"metallic", 1}},
        QJsonObject{{"id", "grey"},
                    {"baseColor", QJsonArray{1, 1, 1}},
                    {"baseColorTexture", QJsonObject{{"image", greyPng(128)}}},
                    {"opacity", 0.5}}};
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    EXPECT_GE(run.result.info.value("timings").toObject().value("highMaterialPrepareMs").toDouble(), 0.0);

    const QImage albedo = run.result.maps.value("albedo");
    const QImage orm = run.result.maps.value("orm");
    expectPixel16(albedo, 0.8f, 0.2f, {65535, 0, 0}, "red albedo");
    expectPixel16(albedo, 0.2f, 0.8f, {128 * 257, 128 * 257, 128 * 257}, "textured albedo");
    expectPixel16(orm, 0.8f, 0.2f, {65535, 16384, 65535}, "red orm");
    expectPixel16(orm, 0.2f, 0.8f, {65535, 32768, 0}, "default orm");

    const QImage id = run.result.maps.value("material_id");
    const QImage alpha = run.result.maps.value("transparency");
    for (const auto& [slot, u, v] : {std::tuple{0, 0.8f, 0.2f}, std::tuple{1, 0.2f, 0.8f}}) {
        const std::array<float, 4> colour = Bake::materialIdColor(*document, high, slot);
        const QColor got = pixelAt(id, u, v);
        EXPECT_EQ(got.red(), std::lround(colour[0] * 255.0f)) << slot;
        EXPECT_EQ(got.green(), std::lround(colour[1] * 255.0f)) << slot;
        EXPECT_EQ(got.blue(), std::lround(colour[2] * 255.0f)) << slot;
        EXPECT_NEAR(pixelAt(alpha, u, v).red(), slot == 0 ? 255 : 128, 1) << slot;
    }
    EXPECT_NE(pixelAt(id, 0.8f, 0.2f), pixelAt(id, 0.2f, 0.8f));

    // A face slot past the High's slot list fails the bake with the object's name.
    auto broken = std::make_shared<Bake::Document>(*document);
    broken->objects[0].mesh = withSlots(high.mesh, {0, 2});
    EXPECT_EQ(bakeDocument(broken).result.message, "high: High face material slot is out of range");
}

TEST(HighTextureSampling, BilinearTexelsAddressedByTheWrapModes)
{
    // A 2 x 2 texture (red, green over blue, white) on the unit square, whose first triangle maps the
    // hit's barycentrics (u, v) to the UV (u + v, v).
    QImage image(2, 2, QImage::Format_RGBA64);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(1, 0, Qt::green);
    image.setPixelColor(0, 1, Qt::blue);
    image.setPixelColor(1, 1, Qt::white);
    const Bake::Document::Object object = makeObject("high", "high", "g", makeMesh(square()));
    const auto at = [&](float u, float v, const QString& wrap, bool linear = false) {
        Bake::HighTexture texture;
        texture.image = image;
        texture.wrapS = wrap;
        texture.wrapT = wrap;
        Bake::RayHit hit;
        hit.object = 0;
        hit.triangle = 0;
        hit.u = u - v;
        hit.v = v;
        return Bake::sampleHighTexture(texture, object, hit, linear);
    };
    struct Case {
        float u, v;
        const char* wrap;
        QVector3D expected;
    };
    const Case cases[] = {
        {0.25f, 0.75f, "repeat", {1, 0, 0}},       // the top-left texel's centre
        {0.5f, 0.75f, "repeat", {0.5f, 0.5f, 0}},  // halfway to its right neighbour
        {0.5f, 0.5f, "clamp", {0.5f, 0.5f, 0.5f}}, // the middle of all four
        {0.0f, 0.75f, "clamp", {1, 0, 0}},         // the left border repeats the edge texel
        {0.0f, 0.75f, "repeat", {0.5f, 0.5f, 0}},  // ... or wraps to the right column
        {1.25f, 0.75f, "repeat", {1, 0, 0}},
        {1.25f, 0.75f, "mirror", {0, 1, 0}},       // the mirrored copy starts with the right column
        {1.25f, 0.75f, "clamp", {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const QVector3D value = at(c.u, c.v, c.wrap);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(value[k], c.expected[k], 1e-5f) << c.u << "," << c.v << " " << c.wrap << " channel " << k;
    }
    // Without an image every texture is white; a channel picks one of the blended colour's components.
    EXPECT_EQ(Bake::sampleHighTexture(Bake::HighTexture{}, object, Bake::RayHit{}, true), QVector3D(1, 1, 1));
    Bake::HighTexture green;
    green.image = image;
    green.channel = "g";
    Bake::RayHit hit; // at the UV (0.5, 0.75): halfway between red and green
    hit.u = -0.25f;
    hit.v = 0.75f;
    EXPECT_NEAR(Bake::sampleHighTextureChannel(green, object, hit), 0.5f, 1e-5f);
}

// A paint over the Low's UV square whose left half puts the cage below the High.
std::shared_ptr<Bake::ProjectionPaint> halfPaint(bool matches)
{
    auto paint = std::make_shared<Bake::ProjectionPaint>();
    paint->minimum = 0.0f;
    paint->maximum = 0.2f;
    paint->topologyMatches = matches;
    paint->topologyDigest = QByteArray(32, '\x5a');
    auto tile = std::make_shared<Bake::ProjectionPaint::Tile>();
    tile->fill(std::int32_t(std::uint32_t(6553) | 0xFFFF0000u)); // distance 0.02, direction kept
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            paint->tiles.insert(y * 16 + x, tile);
    return paint;
}

TEST_F(BakeJoins, ProjectionPaintMovesTheCagePerTexel)
{
    // The High floats 0.05 above the Low; the unpainted cage (half of 0..0.2) lies above it.
    struct Case {
        const char* name;
        std::shared_ptr<Bake::ProjectionPaint> paint;
        double hits;
    };
    const Case cases[] = {
        {"no paint", nullptr, 1024},
        {"left half below the High", halfPaint(true), 512},
        {"paint of another topology", halfPaint(false), 1024},
    };
    for (const Case& c : cases) {
        Pair pair{square(), square(), {}, lifted(0.05f), 0.5};
        auto document = pairDocument(pair, {"normal_base"}, 32);
        document->objects[1].projectionPaint = c.paint;
        const BakeRun run = bakeDocument(document);
        ASSERT_TRUE(run.result.message.isEmpty()) << c.name << ": " << run.result.message.toStdString();
        const QJsonObject phase = run.result.info.value("phases").toArray().first().toObject();
        EXPECT_EQ(phase.value("hitSamples").toDouble(), c.hits) << c.name;
        EXPECT_EQ(phase.value("missSamples").toDouble(), 1024 - c.hits) << c.name;
        const QColor normal = pixelAt(run.result.maps.value("normal_base"), 0.75f, 0.5f);
        EXPECT_EQ(normal.blue(), 255) << c.name;
    }
}

// A GPU baker for tests that evaluates on the CPU and, like the real one, traces only the texels that the
// owner raster it is given still owns.
class OwnerRasterGpuBaker : public Bake::GpuBaker {
public:
    void bakeMaps(Bake::GpuOutput& output, const Bake::GpuPhaseRequest& request) override
    {
        BakeTestGpu::CpuPhase cpu(output, request, request.owners);
        tracedTexels = std::count_if(request.owners->begin(), request.owners->end(), [](int o) { return o >= 0; });
        const Bake::PhaseCounters counters = Bake::evaluatePhase(cpu.phase);
        output.hits = counters.hitSamples;
        output.misses = counters.missSamples;
        output.statistics = QJsonObject{{"gpuCacheReused", false}};
    }

    std::int64_t tracedTexels = 0;
};

MeshData uvsInto(MeshData data, float offsetU)
{
    for (QVector2D& uv : data.uvs)
        uv.setX(offsetU + 0.5f * uv.x());
    return data;
}

// Two groups side by side in UV: a soft cube onto a hard one (left half), a sphere onto a finer one
// (right half, placed three units away); live GPU bakes of both normal maps.
std::shared_ptr<Bake::Document> liveDocument()
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", 32);
    document->settings.insert("quality", "final");
    document->settings.insert("backend", "gpu");
    document->settings.insert("maps", mapsEnabling({"normal_base", "world_space_normals"}));
    document->incrementalNormals = true;
    QMatrix4x4 away;
    away.translate(3.0f, 0.0f, 0.0f);
    document->groups.push_back(makeGroup("cube"));
    document->groups.back().offset = 0.1;
    document->groups.push_back(makeGroup("ball"));
    document->groups.back().offset = 0.08;
    document->objects.push_back(makeObject("cubeHigh", "high", "cube", makeMesh(uvCube(0.5f, false))));
    document->objects.push_back(makeObject("cubeLow", "low", "cube", makeMesh(uvsInto(uvCube(0.5f, true), 0.0f))));
    document->objects.push_back(makeObject("ballHigh", "high", "ball", makeMesh(sphere(24, 48, 0.5f)), away));
    document->objects.push_back(
        makeObject("ballLow", "low", "ball", makeMesh(uvsInto(sphere(8, 16, 0.48f), 0.5f)), away));
    for (const Bake::Document::Object& object : document->objects)
        for (int k = 0; k < 3; ++k) {
            document->boundsMin[k] = std::min(document->boundsMin[k], object.boundsMin[k]);
            document->boundsMax[k] = std::max(document->boundsMax[k], object.boundsMax[k]);
        }
    return document;
}

struct LiveBake {
    BakeRun run;
    std::int64_t traced = 0;
};

LiveBake liveBake(const std::shared_ptr<const Bake::Document>& document,
                  const std::shared_ptr<Bake::RayScene::Cache>& cache)
{
    auto baker = std::make_shared<OwnerRasterGpuBaker>();
    cache->gpuBaker = baker;
    LiveBake bake{bakeDocument(document, cache), 0};
    bake.traced = baker->tracedTexels;
    return bake;
}

TEST_F(BakeJoins, LiveRebakesReuseRawNormalsAndMatchFullBakes)
{
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    auto document = liveDocument();
    const LiveBake cold = liveBake(document, cache);
    ASSERT_TRUE(cold.run.result.message.isEmpty()) << cold.run.result.message.toStdString();
    const QJsonObject coldReport = cold.run.result.info;
    EXPECT_EQ(coldReport.value("incrementalNormals").toObject(),
              QJsonObject({{"active", false}, {"reason", "cold or incompatible raw normal cache"}}));
    EXPECT_GT(coldReport.value("normalCacheBytes").toDouble(), 0.0);
    EXPECT_EQ(coldReport.value("normalFilterCacheMaps").toInt(), 2);
    ASSERT_TRUE(cache->rawNormalCache);
    const std::int64_t owned = cold.traced;
    ASSERT_GT(owned, 0);

    // Nothing changed: every texel comes from the kept rasters, and finishing reuses its caches.
    const LiveBake same = liveBake(document, cache);
    ASSERT_TRUE(same.run.result.message.isEmpty()) << same.run.result.message.toStdString();
    QJsonObject incremental = same.run.result.info.value("incrementalNormals").toObject();
    EXPECT_TRUE(incremental.value("active").toBool());
    EXPECT_EQ(incremental.value("recomputedTexels").toInt(), 0);
    EXPECT_EQ(incremental.value("reusedTexels").toInt(), owned);
    EXPECT_TRUE(incremental.contains("normal_baseFilter"));
    EXPECT_EQ(same.traced, 0);
    EXPECT_EQ(digests(same.run.result), digests(cold.run.result));

    // A changed bevel blend of one group (its bevel off) retraces exactly that group's texels.
    auto blended = std::make_shared<Bake::Document>(*document);
    blended->groups[1].bevel.blend = 0.5;
    const LiveBake partial = liveBake(blended, cache);
    ASSERT_TRUE(partial.run.result.message.isEmpty()) << partial.run.result.message.toStdString();
    incremental = partial.run.result.info.value("incrementalNormals").toObject();
    EXPECT_TRUE(incremental.value("active").toBool());
    EXPECT_EQ(incremental.value("recomputedTexels").toInt(), partial.traced);
    EXPECT_GT(partial.traced, 0);
    EXPECT_GT(incremental.value("reusedTexels").toInt(), 0);
    EXPECT_EQ(incremental.value("recomputedTexels").toInt() + incremental.value("reusedTexels").toInt(), owned);
    const BakeRun fullBlended = liveBake(blended, std::make_shared<Bake::RayScene::Cache>()).run;
    EXPECT_EQ(digests(partial.run.result), digests(fullBlended.result));

    // Moving one High changes the projection: the re-bake is a full one and gives a full bake's bytes.
    auto moved = std::make_shared<Bake::Document>(*blended);
    QMatrix4x4 shifted;
    shifted.translate(3.0f, 0.0f, 0.02f);
    Bake::applyObjectTransform(moved->objects[2], shifted, {});
    const LiveBake rebaked = liveBake(moved, cache);
    ASSERT_TRUE(rebaked.run.result.message.isEmpty()) << rebaked.run.result.message.toStdString();
    EXPECT_FALSE(rebaked.run.result.info.value("incrementalNormals").toObject().value("active").toBool());
    EXPECT_EQ(rebaked.traced, owned);
    const BakeRun fullMoved = liveBake(moved, std::make_shared<Bake::RayScene::Cache>()).run;
    EXPECT_EQ(digests(rebaked.run.result), digests(fullMoved.result));
    EXPECT_NE(digests(rebaked.run.result), digests(cold.run.result));

    // Without the live flag nothing is reported, but the record is still kept for the next live bake.
    auto plain = std::make_shared<Bake::Document>(*moved);
    plain->incrementalNormals = false;
    const LiveBake quiet = liveBake(plain, cache);
    ASSERT_TRUE(quiet.run.result.message.isEmpty());
    EXPECT_FALSE(quiet.run.result.info.contains("incrementalNormals"));
    EXPECT_TRUE(quiet.run.result.info.contains("normalCacheBytes"));
    EXPECT_EQ(liveBake(moved, cache).traced, 0);
}

} // namespace
