#include "bake/engine/driver.h"
#include "bake/engine/evaluation_services.h"
#include "bake/engine/gpu_backend.h"
#include "bake/engine/texel_owners.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/gpu/gpu_baker.h"
#include "bake/model/settings.h"

#include "bake_pair_fixtures.h"
#include "cpu_gpu_phase.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

using namespace BakePairFixture;

namespace {

// Height distances that hold the whole ridge (it rises 0.135 above the Low).
void reachRidgeHeights(Bake::Document& document)
{
    QJsonArray maps = document.settings.value("maps").toArray();
    for (qsizetype i = 0; i < maps.size(); ++i) {
        QJsonObject map = maps.at(i).toObject();
        if (map.value("id").toString() == "height") {
            map.insert("positiveDistance", 0.2);
            map.insert("negativeDistance", 0.2);
        }
        maps.replace(i, map);
    }
    document.settings.insert("maps", maps);
}

std::shared_ptr<Bake::Document> ridgeDocument()
{
    auto document = pairDocument(ridgePair(), {"normal_base", "world_space_normals", "height"}, 32, 2);
    reachRidgeHeights(*document);
    return document;
}

class BakeDriver : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

TEST_F(BakeDriver, FlatPairsBakeFlatNormalsAndOpenAo)
{
    // The same square under a High lifted a little, plain and mirrored: the tangent-space normal is
    // straight up everywhere and nothing occludes the open plane.
    for (const QMatrix4x4& mirror : {QMatrix4x4(), mirrorX()}) {
        Pair pair{square(), square(), mirror, mirror * lifted(0.02f), 0.1};
        const BakeRun run = bakeDocument(pairDocument(pair, {"normal_base", "ambient_occlusion"}));
        ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
        const QImage normal = run.result.maps.value("normal_base");
        const QImage ao = run.result.maps.value("ambient_occlusion");
        ASSERT_FALSE(normal.isNull());
        ASSERT_FALSE(ao.isNull());
        for (float u : {0.1f, 0.5f, 0.9f})
            for (float v : {0.1f, 0.5f, 0.9f}) {
                const QColor n = pixelAt(normal, u, v);
                EXPECT_NEAR(n.red(), 128, 1) << u << "," << v;
                EXPECT_NEAR(n.green(), 128, 1) << u << "," << v;
                EXPECT_EQ(n.blue(), 255) << u << "," << v;
                EXPECT_EQ(pixelAt(ao, u, v).red(), 255) << u << "," << v;
            }
        const QJsonObject report = run.result.info;
        EXPECT_EQ(report.value("backend").toString(), "cpu");
        EXPECT_EQ(report.value("algorithm").toString(), "tarvox-cpu-reference-1");
        const QJsonObject phase = report.value("phases").toArray().first().toObject();
        EXPECT_EQ(phase.value("hitSamples").toDouble(), 32.0 * 32.0);
        EXPECT_EQ(phase.value("missSamples").toDouble(), 0.0);
    }
}

TEST_F(BakeDriver, HardCubeOntoItselfIsFlatAndTheBlockDarkensItsFoot)
{
    const BakeRun cube = bakeDocument(pairDocument(cubePair(false), {"normal_base"}));
    ASSERT_TRUE(cube.result.message.isEmpty()) << cube.result.message.toStdString();
    const QImage normal = cube.result.maps.value("normal_base");
    // The centre of every face cell.
    for (int face = 0; face < 6; ++face) {
        const QColor n = pixelAt(normal, (float(face % 3) + 0.5f) / 3.0f, (float(face / 3) + 0.5f) / 2.0f);
        EXPECT_NEAR(n.red(), 128, 1) << face;
        EXPECT_NEAR(n.green(), 128, 1) << face;
        EXPECT_EQ(n.blue(), 255) << face;
    }

    const BakeRun block = bakeDocument(pairDocument(blockPair(), {"ambient_occlusion"}, 32, 1));
    ASSERT_TRUE(block.result.message.isEmpty()) << block.result.message.toStdString();
    const QImage ao = block.result.maps.value("ambient_occlusion");
    EXPECT_EQ(pixelAt(ao, 0.03f, 0.03f).red(), 255); // far corner: open sky
    EXPECT_LT(pixelAt(ao, 0.3f, 0.5f).red(), 200);   // beside the block
}

// The golden scenes' maps lean the way their geometry says, so that the goldens below hold right answers.
TEST_F(BakeDriver, GoldenScenesLeanTheirNormalsTheRightWay)
{
    // The ridge: each half leans away from the ridge and both lean away from the rise towards v = 1.
    auto ridge = ridgeDocument();
    const BakeRun run = bakeDocument(ridge);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    const QImage normal = run.result.maps.value("normal_base");
    const QImage height = run.result.maps.value("height");
    for (float v : {0.2f, 0.5f, 0.8f}) {
        // (-0.15, -0.05, 1) and (0.15, -0.05, 1) normalised, as bytes.
        const QColor left = pixelAt(normal, 0.25f, v), right = pixelAt(normal, 0.75f, v);
        EXPECT_NEAR(left.red(), 109, 1) << v;
        EXPECT_NEAR(right.red(), 146, 1) << v;
        EXPECT_NEAR(left.green(), 121, 1) << v;
        EXPECT_NEAR(right.green(), 121, 1) << v;
        EXPECT_GE(left.blue(), 252) << v;
        // Higher at the ridge than at the sides.
        EXPECT_GT(pixelAt(height, 0.45f, v).redF(), pixelAt(height, 0.1f, v).redF() + 0.05) << v;
        EXPECT_GT(pixelAt(height, 0.55f, v).redF(), pixelAt(height, 0.9f, v).redF() + 0.05) << v;
    }
    EXPECT_GT(pixelAt(height, 0.25f, 0.9f).redF(), pixelAt(height, 0.25f, 0.1f).redF() + 0.05);
    // World normals in the default map space, turned -90 degrees about X: (x, y, z) -> (x, z, -y).
    const QColor world = pixelAt(run.result.maps.value("world_space_normals"), 0.25f, 0.5f);
    EXPECT_NEAR(world.red(), 109, 1);
    EXPECT_GE(world.green(), 252);
    EXPECT_NEAR(world.blue(), 134, 1);

    // The soft cube: a Low normal near a face's +u edge leans out over that edge, so the High's flat face
    // leans back towards -u there; likewise at the other edges.
    const BakeRun soft = bakeDocument(pairDocument(cubePair(true), {"normal_base"}));
    ASSERT_TRUE(soft.result.message.isEmpty()) << soft.result.message.toStdString();
    const QImage softNormal = soft.result.maps.value("normal_base");
    for (int face = 0; face < 6; ++face) {
        const float u0 = float(face % 3) / 3.0f, v0 = float(face / 3) / 2.0f;
        const auto at = [&](float u, float v) { return pixelAt(softNormal, u0 + u / 3.0f, v0 + v / 2.0f); };
        EXPECT_GT(at(0.15f, 0.5f).red(), 140) << face;
        EXPECT_LT(at(0.85f, 0.5f).red(), 116) << face;
        EXPECT_GT(at(0.5f, 0.15f).green(), 140) << face;
        EXPECT_LT(at(0.5f, 0.85f).green(), 116) << face;
    }

    // The mirrored sphere: mirroring Low and High alike leaves the tangent-space normals as they were.
    const BakeRun plain = bakeDocument(pairDocument(spherePair(), {"normal_base"}, 32, 2));
    const BakeRun mirrored = bakeDocument(
        pairDocument(Pair{sphere(8, 16, 0.48f), sphere(24, 48, 0.5f), mirrorX(), mirrorX(), 0.08}, {"normal_base"}, 32, 2));
    ASSERT_TRUE(plain.result.message.isEmpty() && mirrored.result.message.isEmpty());
    const QImage a = plain.result.maps.value("normal_base"), b = mirrored.result.maps.value("normal_base");
    ASSERT_EQ(a.size(), b.size());
    int largest = 0;
    double blue = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                std::abs(p.blue() - q.blue())});
            blue += p.blue();
        }
    EXPECT_LE(largest, 1);
    // A finer sphere over a coarse one: small corrections around straight up.
    EXPECT_GT(blue / double(a.width() * a.height()), 235.0);
}

// Golden bytes of small bakes. A change here is a change of every user's maps: check it is meant.
TEST_F(BakeDriver, GoldenBakesAreStableAndIndependentOfTheWorkerCount)
{
    struct Case {
        const char* name;
        Pair pair;
        QStringList maps;
        int samples;
        std::map<std::string, std::string> golden;
    };
    const QStringList family = {"normal_base", "ambient_occlusion", "curvature", "thickness", "height", "position"};
    const std::vector<Case> cases = {
        {"hard cube", cubePair(false), {"normal_base", "ambient_occlusion", "curvature"}, 1,
         {{"ambient_occlusion", "72efafe51e92dc41"},
          {"curvature", "ef3c01f2f69258e0"},
          {"normal_base", "8fefd5402f311006"}}},
        {"soft cube", cubePair(true), {"normal_base", "world_space_normals", "convex", "concave"}, 4,
         {{"concave", "72efafe51e92dc41"},
          {"convex", "e7f9869f193384dc"},
          {"normal_base", "91140a01a774ef3a"},
          {"world_space_normals", "3981720f4326f56e"}}},
        {"sphere", spherePair(), family, 4,
         {{"ambient_occlusion", "56bf3a17951305e7"},
          {"curvature", "491d9b376d304116"},
          {"height", "bdb18a3f6fbe588b"},
          {"normal_base", "c32495f986bc68fe"},
          {"position", "229ea04dcf0df0e0"},
          {"thickness", "2a11bd17eee2234b"}}},
        {"mirrored sphere", Pair{sphere(8, 16, 0.48f), sphere(24, 48, 0.5f), mirrorX(), mirrorX(), 0.08},
         {"normal_base", "height"}, 2, {{"height", "8bd52e257b350697"}, {"normal_base", "514eccceac753566"}}},
        {"ridge with UVs onto a square", ridgePair(), {"normal_base", "world_space_normals", "height"}, 2,
         {{"height", "924ca475f5ef82da"},
          {"normal_base", "616b7eece2ed94d3"},
          {"world_space_normals", "d5d4c2d42ac9be7b"}}},
        {"block on a square", blockPair(), {"normal_base", "ambient_occlusion", "contact_ao", "mixed_ao", "thickness"},
         2,
         {{"ambient_occlusion", "d4b219bd67230b32"},
          {"contact_ao", "72efafe51e92dc41"},
          {"mixed_ao", "e46b433a8e3490b8"},
          {"normal_base", "8fefd5402f311006"},
          {"thickness", "0c0f93a652378591"}}},
    };
    for (const Case& c : cases) {
        auto document = pairDocument(c.pair, c.maps, 32, c.samples);
        if (c.name == std::string("ridge with UVs onto a square"))
            reachRidgeHeights(*document);
        const BakeRun one = bakeDocument(document);
        ASSERT_TRUE(one.result.message.isEmpty()) << c.name << ": " << one.result.message.toStdString();
        ASSERT_EQ(one.result.maps.size(), c.maps.size()) << c.name;
        auto four = std::make_shared<Bake::Document>(*document);
        four->settings.insert("cpuWorkers", 4);
        const BakeRun parallel = bakeDocument(four);
        ASSERT_TRUE(parallel.result.message.isEmpty()) << c.name;
        EXPECT_EQ(digests(one.result), digests(parallel.result)) << c.name;
        EXPECT_EQ(digests(one.result), c.golden) << c.name;
    }
}

TEST_F(BakeDriver, HitCacheAnswersARebakeUntilTheSamplesChange)
{
    // One phase: a second phase of the same samples would already reuse the first one's hits.
    auto document = pairDocument(spherePair(), {"normal_base"}, 16, 2);
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    const BakeRun first = bakeDocument(document, cache);
    ASSERT_TRUE(first.result.message.isEmpty()) << first.result.message.toStdString();
    EXPECT_EQ(first.result.info.value("timings").toObject().value("cpuProjectionCacheHits").toDouble(), 0.0);
    const BakeRun second = bakeDocument(document, cache);
    EXPECT_GT(second.result.info.value("timings").toObject().value("cpuProjectionCacheHits").toDouble(), 0.0);
    EXPECT_EQ(digests(first.result), digests(second.result));

    auto more = std::make_shared<Bake::Document>(*document);
    more->settings.insert("samples", 3);
    const BakeRun third = bakeDocument(more, cache);
    EXPECT_EQ(third.result.info.value("timings").toObject().value("cpuProjectionCacheHits").toDouble(), 0.0);
}

TEST_F(BakeDriver, StatusesPreviewsAndProgressFollowTheRun)
{
    auto document = pairDocument(spherePair(), {"normal_base", "thickness"}, 16);
    const BakeRun run = bakeDocument(document, std::make_shared<Bake::RayScene::Cache>(),
                                 std::make_shared<std::atomic_bool>(false), true);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    ASSERT_FALSE(run.progress.isEmpty());
    EXPECT_EQ(run.progress.first(), QString::fromUtf8("Building High surface lookup · CPU…"));
    EXPECT_TRUE(run.progress.contains(QString::fromUtf8("Baking · CPU · 1 workers · normal_base · CPU selected")));
    EXPECT_TRUE(run.progress.contains(QString::fromUtf8("Baking · CPU · 1 workers · thickness · CPU selected")));
    // Each map: Waiting, then Calculating, then the finishing statuses ending in Ready.
    for (const QString id : {"normal_base", "thickness"}) {
        QStringList seen;
        for (const auto& [map, status] : run.statuses)
            if (map == id)
                seen.append(status);
        ASSERT_GE(seen.size(), 3) << id.toStdString();
        EXPECT_EQ(seen.first(), "Waiting");
        EXPECT_EQ(seen.at(1), "Calculating");
        EXPECT_EQ(seen.last(), "Ready");
    }
    ASSERT_FALSE(run.previews.empty());
    double last = 0.0;
    for (const auto& [fraction, ids] : run.previews) {
        EXPECT_GE(fraction, last);
        last = fraction;
    }
    EXPECT_DOUBLE_EQ(run.previews.back().first, 0.95);
    EXPECT_EQ(run.previews.back().second, QStringList({"normal_base", "thickness"}));

    const QJsonObject timings = run.result.info.value("timings").toObject();
    for (const char* key : {"highMaterialPrepareMs", "reusedHighTrees", "selfBaseCpu", "bvhMs", "cageMs",
                            "projectionKeyMs", "uvPrepareMs", "workers", "cpuProjectionCacheHits",
                            "cpuProjectionCacheBytes", "rasterMs", "filterMs", "writeMs", "totalMs"})
        EXPECT_TRUE(timings.contains(key)) << key;
    EXPECT_EQ(timings.value("workers").toInt(), 1);
    EXPECT_EQ(timings.value("cpuProjectionCacheBytes").toDouble(), 16.0 * 16.0 * 32.0); // one entry per texel
    const QJsonArray phases = run.result.info.value("phases").toArray();
    ASSERT_EQ(phases.size(), 2);
    for (const QJsonValue& phase : phases) {
        EXPECT_EQ(phase.toObject().value("backend").toString(), "cpu");
        EXPECT_TRUE(phase.toObject().contains("filterMs"));
    }
    EXPECT_EQ(run.result.info.value("mapSamples").toObject(), QJsonObject({{"normal_base", 1}, {"thickness", 1}}));
}

TEST_F(BakeDriver, SettingsWhosePartsAreMissingAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(Bake::Document&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"derived curvature",
         [](Bake::Document& d) {
             d.groups[0].sourceMode = "self";
             d.settings.insert("selfBaseEnabled", false);
             d.settings.insert("maps", mapsEnabling({"curvature"}));
         },
         "Curvature from final normals is not available in this build; bake curvature from a High"},
    };
    for (const Case& c : cases) {
        auto document = pairDocument(cubePair(false), {"normal_base"}, 16);
        c.change(*document);
        const BakeRun run = bakeDocument(document);
        EXPECT_EQ(run.result.message.toStdString(), c.message) << c.name;
        EXPECT_TRUE(run.result.maps.isEmpty()) << c.name;
    }
}

TEST_F(BakeDriver, CancelingReturnsCanceledWithoutMaps)
{
    auto cancel = std::make_shared<std::atomic_bool>(true);
    const BakeRun run =
        bakeDocument(pairDocument(spherePair(), {"normal_base"}, 16), std::make_shared<Bake::RayScene::Cache>(), cancel);
    EXPECT_EQ(run.result.message, "Canceled");
    EXPECT_TRUE(run.result.maps.isEmpty());
    EXPECT_FALSE(run.result.document);
}

TEST(BakeWorkers, CountFollowsSettingsEnvironmentAndHardware)
{
    struct Case {
        QJsonValue cpuWorkers;
        const char* environment; // nullptr: unset
        const char* quality;
        int hardware;
        int expected;
    };
    const Case cases[] = {
        {QJsonValue(), "0", "final", 2, 1},      {QJsonValue(), "100", "final", 16, 32},
        {QJsonValue(3), "100", "final", 16, 3},   {QJsonValue(), nullptr, "final", 10, 8},
        {QJsonValue(), "abc", "final", 10, 8},    {QJsonValue(0), nullptr, "final", 1, 1},
        {QJsonValue(), nullptr, "retopo-preview", 64, 4}, {QJsonValue(9), nullptr, "retopo-preview", 64, 4},
        {QJsonValue(2), nullptr, "retopo-preview", 64, 2},
    };
    const QByteArray saved = qgetenv("TARVOX_BAKE_WORKERS");
    const bool wasSet = qEnvironmentVariableIsSet("TARVOX_BAKE_WORKERS");
    for (const Case& c : cases) {
        if (c.environment)
            qputenv("TARVOX_BAKE_WORKERS", c.environment);
        else
            qunsetenv("TARVOX_BAKE_WORKERS");
        QJsonObject settings;
        if (!c.cpuWorkers.isUndefined() && !c.cpuWorkers.isNull())
            settings.insert("cpuWorkers", c.cpuWorkers);
        EXPECT_EQ(Bake::bakeWorkerCount(settings, c.quality, c.hardware), c.expected)
            << (c.environment ? c.environment : "unset") << " " << c.quality << " " << c.hardware;
    }
    if (wasSet)
        qputenv("TARVOX_BAKE_WORKERS", saved);
    else
        qunsetenv("TARVOX_BAKE_WORKERS");
}

// A GPU baker for tests that computes on the CPU with the evaluation layer, so that the driver's GPU
// path can be checked against its CPU path byte for byte.
class CpuComputingGpuBaker : public Bake::GpuBaker {
public:
    void bakeMaps(Bake::GpuOutput& output, const Bake::GpuPhaseRequest& request) override
    {
        ++calls;
        records = request.triangleRecords;
        if (!failure.empty())
            throw std::runtime_error(failure);
        BakeTestGpu::CpuPhase cpu(output, request);
        if (request.claim) {
            // Take the whole phase in ranges, as a GPU would, and report them.
            while (true) {
                const auto [first, count] = request.claim(64);
                if (count == 0)
                    break;
                request.report(count, 1.0);
            }
        }
        const Bake::PhaseCounters counters = Bake::evaluatePhase(cpu.phase);
        output.hits = counters.hitSamples;
        output.misses = counters.missSamples;
        output.statistics = QJsonObject{{"gpuCacheReused", false}, {"fake", true}};
    }

    int calls = 0;
    QByteArray records;
    std::string failure;
};

TEST_F(BakeDriver, GpuPathMatchesTheCpuPathAndReportsItsBackend)
{
    auto document = pairDocument(spherePair(), {"normal_base", "ambient_occlusion"}, 16, 2);
    const BakeRun cpu = bakeDocument(document);
    ASSERT_TRUE(cpu.result.message.isEmpty()) << cpu.result.message.toStdString();

    for (const char* backend : {"gpu", "combined"}) {
        auto gpuDocument = std::make_shared<Bake::Document>(*document);
        gpuDocument->settings.insert("backend", backend);
        auto cache = std::make_shared<Bake::RayScene::Cache>();
        auto baker = std::make_shared<CpuComputingGpuBaker>();
        cache->gpuBaker = baker;
        const BakeRun gpu = bakeDocument(gpuDocument, cache);
        ASSERT_TRUE(gpu.result.message.isEmpty()) << gpu.result.message.toStdString();
        EXPECT_EQ(digests(gpu.result), digests(cpu.result)) << backend;
        EXPECT_EQ(baker->calls, 2) << backend; // one per phase: general, AO
        const QJsonObject report = gpu.result.info;
        const QString combined = QString::fromLatin1(backend) == "combined" ? "combined" : "gpu";
        EXPECT_EQ(report.value("backend").toString(), combined);
        EXPECT_EQ(report.value("algorithm").toString(),
                  combined == "combined" ? "tarvox-adaptive-tiles-2" : "tarvox-dxr-1");
        const QJsonArray phases = report.value("phases").toArray();
        ASSERT_EQ(phases.size(), 2);
        EXPECT_EQ(phases.at(0).toObject().value("backend").toString(), "gpu");
        EXPECT_TRUE(phases.at(0).toObject().value("gpu").toObject().value("fake").toBool());
        if (combined == "combined") {
            // Only the AO phase shares its texels with CPU helpers; no helper ran, so the GPU took all.
            const QJsonObject ao = phases.at(1).toObject().value("gpu").toObject();
            EXPECT_EQ(ao.value("gpuTilePixels").toDouble(), 256.0);
            EXPECT_EQ(ao.value("cpuTilePixels").toDouble(), 0.0);
        }
        // One record per Low triangle of the 8 x 16 sphere (the pole rows have one triangle per segment).
        ASSERT_EQ(baker->records.size(), qsizetype(Bake::gpuTriangleRecordBytes) * (2 * 8 * 16 - 2 * 16));
        const auto at = [&](int record, int offset) {
            float value;
            std::memcpy(&value, baker->records.constData() + record * Bake::gpuTriangleRecordBytes + offset, 4);
            return value;
        };
        for (int record : {0, 5}) {
            EXPECT_FLOAT_EQ(at(record, 304), 0.08f);  // the group's cage offset
            EXPECT_FLOAT_EQ(at(record, 320), 0.0f);   // group index
            EXPECT_FLOAT_EQ(at(record, 328), 0.0f);   // no mesh tangents
            EXPECT_FLOAT_EQ(at(record, 332), 0.0f);   // not a Self source
            EXPECT_FLOAT_EQ(at(record, 336), 1.0f);   // the Low's object index
            EXPECT_FLOAT_EQ(at(record, 348), 1.0f);   // mirror sign
            EXPECT_GT(at(record, 308), 0.0f);         // maximum ray distance
            for (int k = 352; k < 384; k += 4)
                EXPECT_EQ(at(record, k), 0.0f);
        }
        // Corner 0 carries the triangle's index within its object, in the order the triangles were set up.
        for (int record = 1; record < int(baker->records.size() / Bake::gpuTriangleRecordBytes); ++record)
            EXPECT_GT(at(record, 12), at(record - 1, 12));
    }
}

TEST_F(BakeDriver, GpuFailureFallsBackOrFailsAsTheBackendSays)
{
    auto document = pairDocument(cubePair(false), {"normal_base"}, 16);
    const BakeRun cpu = bakeDocument(document);

    // "auto" with the stand-in baker of this build: the device is missing, the CPU bakes the same bytes.
    auto automatic = std::make_shared<Bake::Document>(*document);
    automatic->settings.insert("backend", "auto");
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    const BakeRun first = bakeDocument(automatic, cache);
    ASSERT_TRUE(first.result.message.isEmpty()) << first.result.message.toStdString();
    EXPECT_EQ(digests(first.result), digests(cpu.result));
    const QString reason = "No GPU with DXR 1.1 and Shader Model 6.5 support";
    EXPECT_EQ(first.result.info.value("fallbackReason").toString(), reason);
    EXPECT_EQ(first.result.info.value("backend").toString(), "cpu");
    EXPECT_EQ(first.result.info.value("algorithm").toString(), "tarvox-cpu-reference-1");
    EXPECT_TRUE(first.result.info.value("timings").toObject().contains("gpuAttemptMs"));
    EXPECT_TRUE(first.progress.contains("GPU unavailable · switching to CPU: " + reason));
    EXPECT_TRUE(first.progress.contains("Baking · CPU · 1 workers · normal_base · DXR fallback: " + reason));
    ASSERT_TRUE(cache->gpuBaker);

    // The next bake with that cache does not look for the device again and plans once.
    const BakeRun second = bakeDocument(automatic, cache);
    ASSERT_TRUE(second.result.message.isEmpty());
    EXPECT_EQ(second.result.info.value("fallbackReason").toString(), reason);
    int waiting = 0;
    for (const auto& [id, status] : second.statuses)
        waiting += status == "Waiting";
    EXPECT_EQ(waiting, 1);

    // "gpu" and "combined" report the failure.
    for (const char* backend : {"gpu", "combined"}) {
        auto strict = std::make_shared<Bake::Document>(*document);
        strict->settings.insert("backend", backend);
        for (bool knownMissing : {false, true}) {
            const BakeRun failed =
                bakeDocument(strict, knownMissing ? cache : std::make_shared<Bake::RayScene::Cache>());
            EXPECT_EQ(failed.result.message,
                      "GPU bake failed: " + reason + ". Select CPU or Auto to use the CPU baker.")
                << backend;
            EXPECT_TRUE(failed.result.maps.isEmpty());
            EXPECT_EQ(failed.result.info.value("requestedBackend").toString(), backend);
            EXPECT_EQ(failed.result.info.value("gpuFailureReason").toString(), failed.result.message);
        }
    }

    // A failing device of another kind falls back under "auto" with its own reason.
    auto failingCache = std::make_shared<Bake::RayScene::Cache>();
    auto failing = std::make_shared<CpuComputingGpuBaker>();
    failing->failure = "DXR device lost (0x887a0005)";
    failingCache->gpuBaker = failing;
    const BakeRun lost = bakeDocument(automatic, failingCache);
    ASSERT_TRUE(lost.result.message.isEmpty());
    EXPECT_EQ(lost.result.info.value("fallbackReason").toString(), "DXR device lost (0x887a0005)");
    EXPECT_EQ(digests(lost.result), digests(cpu.result));

    // Cancellation during the GPU phase is never turned into a fallback.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    auto cancelingCache = std::make_shared<Bake::RayScene::Cache>();
    class CancelingBaker : public Bake::GpuBaker {
    public:
        explicit CancelingBaker(Bake::CancelFlag flag) : flag_(std::move(flag)) {}
        void bakeMaps(Bake::GpuOutput&, const Bake::GpuPhaseRequest&) override
        {
            *flag_ = true;
            throw std::runtime_error("Canceled");
        }

    private:
        Bake::CancelFlag flag_;
    };
    cancelingCache->gpuBaker = std::make_shared<CancelingBaker>(cancel);
    const BakeRun canceled = bakeDocument(automatic, cancelingCache, cancel);
    EXPECT_EQ(canceled.result.message, "Canceled");
    EXPECT_FALSE(canceled.result.info.contains("fallbackReason"));
}

TEST(CombinedWorkGate, ClaimsRangesUntilStopped)
{
    Bake::CombinedWorkGate gate;
    gate.total = 100;
    EXPECT_EQ(gate.claim(64), std::make_pair(0u, 64u));
    gate.next = 90;
    EXPECT_EQ(gate.claim(64), std::make_pair(90u, 10u));
    EXPECT_EQ(gate.claim(64), std::make_pair(0u, 0u));
    gate.next = 0;
    gate.stop();
    EXPECT_EQ(gate.claim(64), std::make_pair(0u, 0u));
    gate.report(100, 10.0);
    EXPECT_DOUBLE_EQ(gate.gpuRate, 10.0);
    gate.report(100, 50.0);
    EXPECT_DOUBLE_EQ(gate.gpuRate, 0.75 * 10.0 + 0.25 * 2.0);
}

} // namespace
