#include "bake/evaluation/evaluation_tasks.h"
#include "bake/evaluation/texel_evaluation.h"

#include "bake_pair_fixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace BakePairFixture;

namespace {

class TexelEvaluation : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

QJsonObject onlyPhase(const Bake::Result& result, const QString& map)
{
    for (const QJsonValue& value : result.info.value("phases").toArray())
        for (const QJsonValue& entry : value.toObject().value("maps").toArray())
            if (entry.toObject().value("id").toString() == map)
                return value.toObject();
    return {};
}

TEST(TexelRandom, TwoStepsAndHemisphereSamples)
{
    for (std::uint32_t s : {0u, 1u, 0x42F035ABu, 0xFFFFFFFFu})
        EXPECT_EQ(Bake::lcgDoubleStep(s), Bake::lcgStep(Bake::lcgStep(s)));
    for (const QVector3D& normal : {QVector3D(0, 0, 1), QVector3D(0, 0.95f, 0.31224990f), QVector3D(-1, 0, 0)}) {
        std::uint32_t state = 12345;
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t before = state;
            const QVector3D d = Bake::sampleHemisphere(normal, state);
            EXPECT_EQ(state, Bake::lcgDoubleStep(before));
            EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
            EXPECT_GE(QVector3D::dotProduct(d, normal), -1e-6f);
        }
    }
}

TEST(TexelRandom, AoRaysAreSharedByTheSamplesOfATexel)
{
    // 10 rays over 4 samples: two samples get 3, two get 2, in an order rotated by the texel hash.
    for (std::uint32_t hash : {0u, 1u, 2u, 3u, 77u}) {
        std::multiset<int> shares;
        int total = 0;
        for (int j = 0; j < 4; ++j) {
            shares.insert(Bake::aoSampleRays(10, 4, j, hash));
            total += Bake::aoSampleRays(10, 4, j, hash);
        }
        EXPECT_EQ(total, 10);
        EXPECT_EQ(shares, std::multiset<int>({2, 2, 3, 3}));
        EXPECT_EQ(Bake::aoSampleRays(10, 4, 0, hash), (hash % 4) < 2 ? 3 : 2) << hash;
    }
    // Fewer rays than samples: every sample still casts one.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(Bake::aoSampleRays(3, 8, j, 5), 1);
}

TEST(TexelRandom, SamplingModesAndHeightPreviewCodes)
{
    struct Mode {
        const char* id;
        const char* sampling;
        int mode;
    };
    for (const Mode& m : {Mode{"ambient_occlusion", "per-texel", 1}, Mode{"ao_oidn", "adaptive", 2},
                          Mode{"ambient_occlusion", "per-sample", 0}, Mode{"contact_ao", "adaptive", 0}})
        EXPECT_EQ(Bake::aoSamplingMode(QJsonObject{{"id", m.id}, {"aoSampling", m.sampling}}), m.mode)
            << m.id << " " << m.sampling;

    struct Height {
        double distance, positive, negative;
        int code;
    };
    for (const Height& h : {Height{0.0, 0.01, 0.01, 32768}, Height{0.01, 0.01, 0.02, 65535},
                            Height{0.5, 0.01, 0.01, 65535}, Height{-0.02, 0.01, 0.02, 0},
                            Height{-1.0, 0.01, 0.01, 0}, Height{0.005, 0.01, 0.01, 49152},
                            Height{-0.005, 0.01, 0.01, 16384}})
        EXPECT_EQ(Bake::heightPreviewCode(h.distance, h.positive, h.negative), h.code) << h.distance;
}

TEST_F(TexelEvaluation, AdaptiveAoRunsPilotRaysOnlyForLargeShares)
{
    // On an open plane every pilot ray misses, so an adaptive sample casts 64 rays.
    for (const auto& [rays, pilot] : {std::pair{256, false}, std::pair{512, true}}) {
        auto document = pairDocument(Pair{square(), square(), {}, lifted(0.02f), 0.1}, {"ambient_occlusion"}, 16, 4);
        QJsonArray maps = document->settings.value("maps").toArray();
        for (qsizetype k = 0; k < maps.size(); ++k) {
            QJsonObject map = maps.at(k).toObject();
            if (map.value("id") == "ambient_occlusion") {
                map.insert("aoSampling", "adaptive");
                map.insert("rays", rays);
                maps.replace(k, map);
            }
        }
        document->settings.insert("maps", maps);
        const BakeRun run = bakeDocument(document);
        ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
        const QJsonObject phase = onlyPhase(run.result, "ambient_occlusion");
        const double hits = phase.value("hitSamples").toDouble();
        ASSERT_GT(hits, 0.0);
        const QJsonObject sampling = phase.value("aoSampling").toObject();
        EXPECT_EQ(sampling.value("mode").toString(), "adaptive");
        EXPECT_EQ(sampling.value("pilotQueries").toDouble(), pilot ? 32 * hits : 0.0) << rays;
        EXPECT_EQ(sampling.value("queries").toDouble(), (pilot ? 96 : 64) * hits) << rays;
        EXPECT_EQ(pixelAt(run.result.maps.value("ambient_occlusion"), 0.5f, 0.5f).red(), 255);
    }
}

TEST_F(TexelEvaluation, SelfSourceNeverMissesAndItsAoIsNeutral)
{
    // Without the self base, a Self group bakes from the Low itself: every sample hits its own point.
    auto document = pairDocument(blockPair(), {"ambient_occlusion", "height", "normal_base"}, 16, 2);
    document->settings.insert("selfBaseEnabled", false);
    document->groups[0].sourceMode = "self";
    document->objects.erase(document->objects.begin()); // the High
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    for (const QJsonValue& value : run.result.info.value("phases").toArray())
        EXPECT_EQ(value.toObject().value("missSamples").toDouble(), 0.0);
    const QImage ao = run.result.maps.value("ambient_occlusion");
    const QImage normal = run.result.maps.value("normal_base");
    for (float u : {0.1f, 0.5f, 0.8f}) {
        EXPECT_EQ(pixelAt(ao, u, u).red(), 255);
        EXPECT_EQ(pixelAt(normal, u, 1.0f - u).blue(), 255);
    }
}

TEST_F(TexelEvaluation, TexelsWhoseSamplesAllMissAreCountedAsMisses)
{
    // The High hangs beyond the ray distance: nothing is hit, yet the Low's UVs are covered.
    Pair pair{square(), square(), {}, lifted(5.0f), 0.1};
    auto document = pairDocument(pair, {"normal_base"}, 16, 1);
    document->groups[0].rayDistance = 0.5;
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    const QJsonObject phase = run.result.info.value("phases").toArray().first().toObject();
    EXPECT_EQ(phase.value("hitSamples").toDouble(), 0.0);
    EXPECT_EQ(phase.value("missSamples").toDouble(), 16.0 * 16.0);
}

TEST_F(TexelEvaluation, FlipsApplyToTangentAndWorldNormals)
{
    Pair pair{square(), square(), {}, lifted(0.02f), 0.1};
    auto document = pairDocument(pair, {"normal_base", "world_space_normals"}, 16, 1);
    QJsonArray maps = document->settings.value("maps").toArray();
    for (qsizetype k = 0; k < maps.size(); ++k) {
        QJsonObject map = maps.at(k).toObject();
        map.insert("flipZ", true);
        map.insert("coordinateSpace", "none");
        maps.replace(k, map);
    }
    document->settings.insert("maps", maps);
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    // (0, 0, 1) flipped to (0, 0, -1): blue 0 in both maps.
    EXPECT_EQ(pixelAt(run.result.maps.value("normal_base"), 0.5f, 0.3f).blue(), 0);
    EXPECT_EQ(pixelAt(run.result.maps.value("world_space_normals"), 0.5f, 0.3f).blue(), 0);
}

} // namespace

namespace {

QJsonObject mapWith(const char* id, const char* key, double value)
{
    return QJsonObject{{"id", id}, {"enabled", true}, {key, value}};
}

TEST(ScaleEvidence, CandidatesBudgetAndReasons)
{
    auto document = pairDocument(cubePair(false), {"normal_base"}, 16);
    const float diagonal = (document->boundsMax - document->boundsMin).length();
    struct Case {
        const char* name;
        QJsonObject map;
        int size;
        bool selfOnly;
        QList<double> values; // the variant values planned for the map
        const char* reason;   // or why none were
    };
    const std::vector<Case> cases = {
        {"detail 1", mapWith("curvature", "detailRadius", 1.0), 64, false, {0.25, 4.0}, nullptr},
        {"detail 100", mapWith("convex", "detailRadius", 100.0), 64, false, {25.0}, nullptr},
        {"detail 0", mapWith("concave", "detailRadius", 0.0), 64, false, {}, "undefined support"},
        {"search 2", mapWith("thickness", "searchDistance", 2.0), 64, false, {0.5, 8.0}, nullptr},
        {"AO default", mapWith("ambient_occlusion", "searchDistance", 0.0), 64, false,
         {0.5 * double(diagonal), 8.0 * double(diagonal)}, nullptr},
        {"8192", mapWith("curvature", "detailRadius", 1.0), 8192, false, {}, "scale capture budget or range"},
        {"Self AO", mapWith("ao_oidn", "searchDistance", 1.0), 64, true, {}, "neutral Self AO"},
        {"normal", mapWith("normal_base", "detailRadius", 1.0), 64, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        Bake::Document scene = *document;
        if (c.selfOnly)
            scene.groups[0].sourceMode = "self";
        const QString id = c.map.value("id").toString();
        const std::vector<Bake::BakePhase> phases = {Bake::BakePhase{QJsonArray{c.map}, 1}};
        const Bake::ScaleEvidencePlan plan =
            Bake::planScaleEvidence(scene, QJsonArray{c.map}, false, c.size, c.size, phases);
        QList<double> values;
        for (std::size_t v = 0; v < plan.variantPhases.size(); ++v) {
            values.append(plan.variantValues[v].value(id));
            const bool curvature = id == "curvature" || id == "convex" || id == "concave";
            const QString key = curvature ? "detailRadius" : "searchDistance";
            EXPECT_FLOAT_EQ(float(plan.variantPhases[v].maps.first().toObject().value(key).toDouble()),
                            float(values.last()))
                << c.name;
        }
        ASSERT_EQ(values.size(), c.values.size()) << c.name;
        for (qsizetype k = 0; k < values.size(); ++k)
            EXPECT_FLOAT_EQ(float(values[k]), float(c.values[k])) << c.name;
        EXPECT_EQ(plan.reasons.value(id).toString().toStdString(), c.reason ? c.reason : "") << c.name;
    }
}

TEST_F(TexelEvaluation, ScaleEvidenceBakesVariantsFirstAndFilesThemByValue)
{
    auto document = pairDocument(blockPair(), {"normal_base", "thickness"}, 16);
    QJsonArray maps = document->settings.value("maps").toArray();
    for (qsizetype k = 0; k < maps.size(); ++k) {
        QJsonObject map = maps.at(k).toObject();
        if (map.value("id") == "thickness")
            map.insert("searchDistance", 0.4);
        maps.replace(k, map);
    }
    document->settings.insert("maps", maps);
    const BakeRun run = bakeDocument(document, std::make_shared<Bake::RayScene::Cache>(),
                                     std::make_shared<std::atomic_bool>(false), true, true);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    EXPECT_EQ(QStringList(run.result.maps.keys()).size(), 2);
    const auto thickness = run.result.scaleEvidence.value(1001).value("thickness");
    ASSERT_TRUE(thickness);
    EXPECT_EQ(thickness->keys(), QList<double>({0.1, 1.6}));
    EXPECT_NE(imageDigest(thickness->value(0.1)), imageDigest(thickness->value(1.6)));
    const QJsonArray phases = run.result.info.value("phases").toArray();
    ASSERT_EQ(phases.size(), 4); // two evidence phases, then general and thickness
    EXPECT_TRUE(phases.at(0).toObject().value("scaleEvidence").toBool());
    EXPECT_TRUE(phases.at(1).toObject().value("scaleEvidence").toBool());
    EXPECT_FALSE(phases.at(2).toObject().value("scaleEvidence").toBool());
    EXPECT_TRUE(run.result.info.value("scaleCaptureSkipped").toObject().isEmpty());
    // The evidence phases report no status: each map meets "Calculating" once.
    int calculating = 0;
    for (const auto& [id, status] : run.statuses)
        calculating += status == "Calculating";
    EXPECT_EQ(calculating, 2);

    // A preview bake plans no evidence.
    auto preview = std::make_shared<Bake::Document>(*document);
    preview->settings.insert("quality", "preview");
    const BakeRun quick = bakeDocument(preview, std::make_shared<Bake::RayScene::Cache>(),
                                       std::make_shared<std::atomic_bool>(false), false, true);
    ASSERT_TRUE(quick.result.message.isEmpty());
    EXPECT_TRUE(quick.result.scaleEvidence.isEmpty());
    EXPECT_EQ(quick.result.info.value("scaleCaptureSkipped").toObject(), QJsonObject());
}

} // namespace

namespace {

// A phase of `texels` texels that no Low triangle owns: helpers take ranges without tracing.
struct EmptyPhase {
    explicit EmptyPhase(std::uint32_t texels) : owners(texels, -1), coverage(texels, 0)
    {
        evaluation.document = &document;
        evaluation.owners = &owners;
        evaluation.coverage = &coverage;
        evaluation.triangles = &triangles;
        evaluation.width = 1000;
        evaluation.height = int(texels / 1000);
    }
    std::vector<std::int32_t> owners;
    std::vector<std::uint8_t> coverage;
    std::vector<Bake::LowTriangleSetup> triangles;
    Bake::Document document;
    Bake::TexelEvaluation evaluation;
};

TEST(HelperChunks, TakeSmallRangesOnlyWhileHelpingPaysOff)
{
    {
        // Too small a phase: no helper work at all.
        EmptyPhase phase(60000);
        Bake::CombinedWorkGate gate;
        gate.total = 60000;
        gate.gpuRate = 1.0;
        Bake::runHelperChunks(gate, phase.evaluation);
        EXPECT_EQ(gate.next, 0u);
        EXPECT_TRUE(gate.doneRanges.empty());
    }
    {
        // A slow GPU: the first range is 16 texels, later ones follow the rate (at most 256), and the helpers
        // stop with 8192 texels or fewer left.
        EmptyPhase phase(70000);
        Bake::CombinedWorkGate gate;
        gate.total = 70000;
        gate.gpuRate = 0.001;
        Bake::runHelperChunks(gate, phase.evaluation);
        ASSERT_GE(gate.doneRanges.size(), 2u);
        EXPECT_EQ(gate.doneRanges.front(), std::make_pair(0u, 16u));
        std::uint32_t next = 0;
        for (const auto& [first, count] : gate.doneRanges) {
            EXPECT_EQ(first, next);
            EXPECT_GE(count, 1u);
            EXPECT_LE(count, 256u);
            next += count;
        }
        EXPECT_EQ(gate.next, next);
        EXPECT_LE(gate.total - gate.next, 8192u);
        EXPECT_GT(gate.total - gate.next + 256, 8192u);
        EXPECT_EQ(gate.helperTexels, next);
        EXPECT_EQ(gate.chunks, std::int32_t(gate.doneRanges.size()));
    }
    {
        // A GPU more than fifty times faster than the helpers: they stop after their fourth range.
        EmptyPhase phase(70000);
        Bake::CombinedWorkGate gate;
        gate.total = 70000;
        gate.gpuRate = 1e30;
        Bake::runHelperChunks(gate, phase.evaluation);
        EXPECT_EQ(gate.doneRanges.size(), 4u);
    }
    {
        // A stopped queue ends the helper at once.
        EmptyPhase phase(70000);
        Bake::CombinedWorkGate gate;
        gate.total = 70000;
        gate.stop();
        Bake::runHelperChunks(gate, phase.evaluation);
        EXPECT_TRUE(gate.doneRanges.empty());
    }
}

} // namespace

namespace {

TEST_F(TexelEvaluation, VertexColorBlendsTheHighsColourLayer)
{
    struct Case {
        bool colours;
        bool alpha;
        bool gamma;
        QColor expected;
    };
    const Case cases[] = {
        {true, true, false, QColor(128, 64, 255, 255)},
        {true, true, true, QColor(188, 137, 255, 255)}, // sRGB of 0.5 and 0.25
        {false, true, false, QColor(0, 0, 0, 0)},
        {false, false, false, QColor(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        auto document = pairDocument(Pair{square(), square(), {}, lifted(0.02f), 0.1}, {"id"}, 16);
        QJsonArray maps = document->settings.value("maps").toArray();
        for (qsizetype k = 0; k < maps.size(); ++k) {
            QJsonObject map = maps.at(k).toObject();
            map.insert("alpha", c.alpha);
            map.insert("gamma", c.gamma);
            map.insert("dither", false);
            maps.replace(k, map);
        }
        document->settings.insert("maps", maps);
        if (c.colours) {
            auto mesh = std::make_shared<Bake::Mesh>(*document->objects[0].mesh);
            std::vector<float> colours;
            for (std::uint32_t corner = 0; corner < mesh->cornerCount; ++corner)
                colours.insert(colours.end(), {0.5f, 0.25f, 1.0f, 1.0f});
            BakeRayFixture::appendView(*mesh, "color0", colours, 4, "float32");
            mesh->colorView = "color0";
            document->objects[0].mesh = mesh;
        }
        const BakeRun run = bakeDocument(document);
        ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
        const QColor pixel = pixelAt(run.result.maps.value("id"), 0.4f, 0.7f);
        EXPECT_NEAR(pixel.red(), c.expected.red(), 1) << c.colours << c.alpha << c.gamma;
        EXPECT_NEAR(pixel.green(), c.expected.green(), 1) << c.colours << c.alpha << c.gamma;
        EXPECT_NEAR(pixel.blue(), c.expected.blue(), 1) << c.colours << c.alpha << c.gamma;
        EXPECT_EQ(pixel.alpha(), c.expected.alpha()) << c.colours << c.alpha << c.gamma;
    }
}

} // namespace
