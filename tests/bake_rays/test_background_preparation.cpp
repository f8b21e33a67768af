#include "bake/engine/background_preparation.h"
#include "bake/engine/driver.h"
#include "bake/engine/texel_owners.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/gpu/gpu_baker.h"

#include "cpu_gpu_phase.h"
#include "preparation_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace PreparationFixture;

namespace {

class BackgroundPreparation : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

// A slow GPU for tests, computed on the CPU: in combined phases it takes its texels from the shared queue
// in ranges, reports a rate of one texel per millisecond and calls the helper-start hook after every
// range. Texels it did not take stay empty in its output, so only a correct merge of the helpers' work
// gives the CPU bake's maps.
class QueueTakingGpuBaker : public Bake::GpuBaker {
public:
    void bakeMaps(Bake::GpuOutput& output, const Bake::GpuPhaseRequest& request) override
    {
        BakeTestGpu::CpuPhase cpu(output, request);
        const Bake::PhaseEvaluation& phase = cpu.phase;
        const std::size_t texels = cpu.texels;
        Bake::TexelEvaluation evaluation;
        Bake::prepareTexelEvaluation(evaluation, phase);
        if (!request.claim) {
            Bake::evaluateTexelRange(evaluation, 0, texels);
        } else {
            while (true) {
                const auto [first, count] = request.claim(1024);
                if (count == 0)
                    break;
                Bake::evaluateTexelRange(evaluation, first, count);
                gpuTexels += count;
                request.report(count, double(count));
                if (request.startHelpers) {
                    ++hookCalls;
                    request.startHelpers();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
        output.hits = evaluation.hitSamples.load();
        output.misses = evaluation.missSamples.load();
        output.statistics = QJsonObject{{"gpuCacheReused", false}};
    }

    int hookCalls = 0;
    std::uint32_t gpuTexels = 0;
};

std::shared_ptr<Bake::Document> aoDocument(int size, const QString& backend)
{
    auto document = pairDocument(spherePair(), {"ambient_occlusion"}, size);
    document->settings.insert("cpuWorkers", 2);
    document->settings.insert("backend", backend);
    return document;
}

QJsonObject aoPhaseGpu(const Bake::Result& result)
{
    for (const QJsonValue& value : result.info.value("phases").toArray()) {
        const QJsonObject phase = value.toObject();
        for (const QJsonValue& map : phase.value("maps").toArray())
            if (map.toObject().value("id").toString() == "ambient_occlusion")
                return phase.value("gpu").toObject();
    }
    return {};
}

TEST_F(BackgroundPreparation, HelpersShareALargeCombinedPhase)
{
    const BakeRun cpu = bakeDocument(aoDocument(256, "cpu"));
    ASSERT_EQ(cpu.result.message, "");

    auto cache = std::make_shared<Bake::RayScene::Cache>();
    auto baker = std::make_shared<QueueTakingGpuBaker>();
    cache->gpuBaker = baker;
    const BakeRun combined = bakeDocument(aoDocument(256, "combined"), cache);
    ASSERT_EQ(combined.result.message, "");
    EXPECT_EQ(digests(combined.result), digests(cpu.result));
    const QJsonObject gpu = aoPhaseGpu(combined.result);
    EXPECT_GT(gpu.value("cpuTilePixels").toDouble(), 0.0);
    EXPECT_EQ(gpu.value("cpuTilePixels").toDouble() + gpu.value("gpuTilePixels").toDouble(), 65536.0);
    EXPECT_EQ(gpu.value("gpuTilePixels").toDouble(), double(baker->gpuTexels));
    EXPECT_GT(gpu.value("cpuTileMs").toDouble(), 0.0);
    // The scene build was timed and tunes the next bake; the High tree stays in the cache.
    EXPECT_NE(cache->lastPreparationMs, 5.0);
    EXPECT_EQ(gpu.value("cpuPrepareMs").toDouble(), cache->lastPreparationMs);
    EXPECT_EQ(cache->entries.size(), std::size_t(1));
    EXPECT_GT(baker->hookCalls, 1);
}

TEST_F(BackgroundPreparation, SmallPhasesLeaveTheGpuAlone)
{
    const BakeRun cpu = bakeDocument(aoDocument(128, "cpu"));
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    auto baker = std::make_shared<QueueTakingGpuBaker>();
    cache->gpuBaker = baker;
    const BakeRun combined = bakeDocument(aoDocument(128, "combined"), cache);
    ASSERT_EQ(combined.result.message, "");
    EXPECT_EQ(digests(combined.result), digests(cpu.result));
    EXPECT_GT(baker->hookCalls, 0);
    EXPECT_EQ(aoPhaseGpu(combined.result).value("cpuTilePixels").toDouble(), 0.0);
    EXPECT_EQ(cache->lastPreparationMs, 5.0);
    EXPECT_TRUE(cache->entries.empty());
}

TEST(BackgroundPreparationRules, WorthHelping)
{
    struct Case {
        std::uint32_t total, next;
        bool stopped;
        double gpuRate, cost;
        bool expected;
    };
    const Case cases[] = {
        {65535, 0, false, 0.0, 0.0, false},       // too small a phase
        {65536, 0, false, 0.0, 1e9, true},        // no GPU rate yet: any cost
        {65536, 0, true, 0.0, 1.0, false},        // the queue is closed
        {65536, 65536, false, 0.0, 1.0, false},   // nothing left
        {100000, 0, false, 10.0, 4999.0, true},   // 10 s left, twice the cost is 9.998 s
        {100000, 0, false, 10.0, 5000.0, false},  // exactly twice the cost is not enough
        {100000, 90000, false, 10.0, 400.0, true},
        {100000, 90000, false, 10.0, 600.0, false},
    };
    for (const Case& c : cases) {
        Bake::CombinedWorkGate gate;
        gate.total = c.total;
        gate.next = c.next;
        gate.stopped = c.stopped;
        gate.gpuRate = c.gpuRate;
        EXPECT_EQ(Bake::worthHelping(gate, c.cost), c.expected) << c.total << " " << c.next << " " << c.cost;
    }
}

TEST(BackgroundPreparationRules, HelperCount)
{
    const QByteArray saved = qgetenv("TARVOX_BAKE_HELPERS");
    const bool wasSet = qEnvironmentVariableIsSet("TARVOX_BAKE_HELPERS");
    struct Case {
        const char* environment; // null: unset
        int hardware;
        int expected;
    };
    const Case cases[] = {
        {nullptr, 64, 4}, {"0", 64, 4}, {"x", 64, 4}, {"40", 64, 32}, {"40", 10, 8},
        {"6", 64, 6},     {"6", 3, 1},  {nullptr, 2, 1}, {nullptr, 5, 3},
    };
    for (const Case& c : cases) {
        if (c.environment)
            qputenv("TARVOX_BAKE_HELPERS", c.environment);
        else
            qunsetenv("TARVOX_BAKE_HELPERS");
        EXPECT_EQ(Bake::backgroundHelperCount(c.hardware), c.expected)
            << (c.environment ? c.environment : "unset") << " " << c.hardware;
    }
    if (wasSet)
        qputenv("TARVOX_BAKE_HELPERS", saved);
    else
        qunsetenv("TARVOX_BAKE_HELPERS");
}

TEST(BackgroundPreparationRules, EstimateCountsOnlyUncachedTriangles)
{
    const auto document = pairDocument(spherePair(), {"normal_base"});
    const Bake::Document::Object& high = document->objects.front();
    ASSERT_EQ(high.role, "high");
    const double bytes = double(high.mesh->data.size()) / double(1 << 21);
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    EXPECT_DOUBLE_EQ(Bake::scenePreparationEstimateMs(*document, *cache),
                     bytes + double(high.mesh->triangleCount) / 2000.0);
    { const Bake::RayScene scene(*document, {}, cache); }
    EXPECT_DOUBLE_EQ(Bake::scenePreparationEstimateMs(*document, *cache), bytes);
    auto moved = std::make_shared<Bake::Document>(*document);
    Bake::applyObjectTransform(moved->objects.front(), lifted(1.0f), {});
    EXPECT_DOUBLE_EQ(Bake::scenePreparationEstimateMs(*moved, *cache), bytes + double(high.mesh->triangleCount) / 2000.0);
}

TEST(BackgroundPreparationRules, HitCacheSizing)
{
    struct Case {
        bool enabled;
        std::size_t before;
        std::int64_t width, height, samples, budget, bytesPerTexel;
        std::size_t expected;
    };
    const std::int64_t MiB = 1 << 20;
    const Case cases[] = {
        {false, 0, 64, 64, 4, 3LL << 30, 100, 0},                          // disabled
        {true, 7, 64, 64, 4, 3LL << 30, 100, 7},                           // already sized
        {true, 0, 64, 64, 4, 3LL << 30, 100, 64 * 64 * 4},                 // one entry per texel sample
        {true, 0, 8192, 8192, 64, 3LL << 30, 16, std::size_t((128 * MiB) / 32)}, // at most 128 MiB
        {true, 0, 1024, 1024, 64, 1024 * MiB + 32 * 1000, 1024, 1000},     // what the budget leaves
        {true, 0, 1024, 1024, 64, 1024 * MiB, 1024, 0},                    // nothing left
    };
    for (const Case& c : cases) {
        std::vector<Bake::HitCacheEntry> entries(c.before);
        Bake::HitCacheSizing sizing;
        sizing.enabled = c.enabled;
        sizing.entries = &entries;
        sizing.width = c.width;
        sizing.height = c.height;
        sizing.samples = c.samples;
        sizing.budget = c.budget;
        sizing.bytesPerTexel = c.bytesPerTexel;
        Bake::sizeHitCache(sizing);
        EXPECT_EQ(entries.size(), c.expected) << c.width << "x" << c.height;
    }
}

} // namespace
