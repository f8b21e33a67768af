#include "bake/engine/cage_check.h"
#include "bake/evaluation/evaluation_tasks.h"

#include "preparation_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace PreparationFixture;

namespace {

class CageCheck : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

std::shared_ptr<Bake::Document> oneGroup(const MeshData& low, const MeshData& high, float lift, double offset,
                                         int size = 32)
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = cpuSettings({"normal_base"}, size);
    addGroup(*document, "g", low, high, lift, offset);
    updateBounds(*document);
    return document;
}

struct Check {
    QJsonArray entries;
    QStringList progress;
    std::string error;
};

Check check(Bake::Document& document, Bake::CancelFlag cancel = {})
{
    Check run;
    try {
        run.entries = Bake::checkAutoCages(
            document, cancel, [&run](const QString& text) { run.progress.append(text); },
            std::make_shared<Bake::RayScene::Cache>());
    } catch (const std::exception& error) {
        run.error = error.what();
    }
    return run;
}

TEST_F(CageCheck, Outcomes)
{
    // The probe rays start at the offset above the Low and look down, so a High lifted by `lift` is met
    // once the offset passes it. An offset of 0 grows to 0.2 % of the group's half diagonal, then by 30 %.
    const double grown = 0.002 * 0.5 * std::sqrt(2.0 + 0.003 * 0.003);
    struct Case {
        const char* name;
        MeshData high;
        float lift;
        double offset;
        const char* status;
        int retries;
        int tightening;
        double finalOffset;
        int attempts;
        double missFraction;
    };
    const Case cases[] = {
        // A good cage passes at once and stays as it is.
        {"passes", square(), 0.02f, 0.1, "ready", 0, 0, 0.1, 1, 0.0},
        // 0 -> grown -> x1.3 ... until the fifth attempt passes 0.003.
        {"widens", square(), 0.003f, 0.0, "ready", 4, 0, grown * 1.3 * 1.3 * 1.3, 5, 0.0},
        // Half the Low has no High above it: the misses never end. After five retries without a better
        // attempt the minimum and four midpoints are tried; the smallest offset with the fewest misses stays.
        {"tightens", squareUpTo(0.5f), 0.003f, 0.0, "manual-needed", 9, 5, grown * 1.3 * 1.3 * 1.3, 15, 0.5},
    };
    for (const Case& c : cases) {
        auto document = oneGroup(square(), c.high, c.lift, c.offset);
        const Check run = check(*document);
        ASSERT_EQ(run.error, "") << c.name;
        ASSERT_EQ(run.entries.size(), 1) << c.name;
        const QJsonObject entry = run.entries.first().toObject();
        const Bake::Document::Group& group = document->groups.front();
        EXPECT_EQ(group.status, c.status) << c.name;
        EXPECT_NEAR(group.offset, c.finalOffset, 1e-9) << c.name;
        EXPECT_EQ(entry.value("group").toString(), "g");
        EXPECT_EQ(entry.value("width").toInt(), 32);
        EXPECT_EQ(entry.value("height").toInt(), 32);
        EXPECT_EQ(entry.value("samples").toInt(), 1);
        EXPECT_EQ(entry.value("retries").toInt(), c.retries) << c.name;
        EXPECT_EQ(entry.value("tighteningChecks").toInt(), c.tightening) << c.name;
        EXPECT_EQ(entry.value("initialOffset").toDouble(), c.offset) << c.name;
        EXPECT_NEAR(entry.value("offset").toDouble(), c.finalOffset, 1e-9) << c.name;
        EXPECT_EQ(entry.value("attempts").toArray().size(), c.attempts) << c.name;
        EXPECT_FALSE(entry.contains("status")) << c.name;
        const double hits = entry.value("hitSamples").toDouble(), misses = entry.value("missSamples").toDouble();
        ASSERT_GT(hits + misses, 0.0) << c.name;
        EXPECT_NEAR(misses / (hits + misses), c.missFraction, 0.05) << c.name;
        EXPECT_NEAR(group.coverage, hits / (hits + misses), 1e-12) << c.name;
        const QString reason = c.missFraction == 0.0
                                   ? QString("Projection quality passed after %1 retries").arg(c.retries)
                                   : QString("Projection misses remain after %1 retries. Kept the smallest tested "
                                             "offset with the best coverage.")
                                         .arg(c.retries);
        EXPECT_EQ(group.reason, reason) << c.name;
        EXPECT_EQ(run.progress.first(), "Auto Cage quality: g | retry 0/20") << c.name;
        EXPECT_EQ(run.progress.last(), "g: " + reason) << c.name;
        const QJsonObject first = entry.value("attempts").toArray().first().toObject();
        EXPECT_EQ(first.value("offset").toDouble(), c.offset) << c.name;
        EXPECT_FALSE(first.value("gpuReused").toBool()) << c.name;
    }
}

TEST_F(CageCheck, ProbeSizeFollowsTheLongerSide)
{
    struct Case {
        int width, height, probeWidth, probeHeight;
    };
    for (const Case& c : {Case{4096, 1024, 256, 64}, Case{100, 100, 100, 100}, Case{300, 20, 256, 17}}) {
        auto document = oneGroup(square(), square(), 0.02f, 0.1);
        document->settings.insert("resolutionMode", "custom");
        document->settings.insert("resolutionWidth", c.width);
        document->settings.insert("resolutionHeight", c.height);
        document->settings.insert("samples", 32);
        const Check run = check(*document);
        ASSERT_EQ(run.error, "") << c.width;
        const QJsonObject entry = run.entries.first().toObject();
        EXPECT_EQ(entry.value("width").toInt(), c.probeWidth);
        EXPECT_EQ(entry.value("height").toInt(), c.probeHeight);
        EXPECT_EQ(entry.value("samples").toInt(), 8);
    }
}

TEST_F(CageCheck, UvProblems)
{
    // Islands smaller than a probe texel: no samples, the cage retained and the group warned.
    const MeshData tiny = uvTriangles({{QVector2D(0.51f, 0.51f), QVector2D(0.515f, 0.51f), QVector2D(0.51f, 0.515f)}});
    auto small = oneGroup(tiny, square(), 0.02f, 0.1, 16);
    const Check unsampled = check(*small);
    ASSERT_EQ(unsampled.error, "");
    const QJsonObject warning = unsampled.entries.first().toObject();
    EXPECT_EQ(warning.value("status").toString(), "warning");
    EXPECT_EQ(warning.value("code").toString(), "UV_PROBE_NO_SAMPLES");
    EXPECT_FALSE(warning.value("checked").toBool(true));
    EXPECT_EQ(warning.value("offset").toDouble(), 0.1);
    EXPECT_FALSE(warning.contains("udimTiles"));
    EXPECT_EQ(small->groups.front().status, "uv-warning");
    EXPECT_EQ(small->groups.front().offset, 0.1);
    EXPECT_TRUE(small->groups.front().reason.startsWith("UV islands are too small for the Auto Cage quality probe."));

    // Islands outside the 0..1 tile without UDIM: the probe's own failure.
    auto outside = oneGroup(tileSquare(1, 0), tileSquare(1, 0), 0.02f, 0.1, 16);
    EXPECT_EQ(check(*outside).error,
              "No Low UV coverage in the 0–1 tile; move the intended islands into this tile.");

    // UDIM: every covered tile excluded skips the group; a tile with only tiny islands is reported.
    const MeshData twoTiles = joined({tileSquare(0, 0), uvTriangles({{QVector2D(1.51f, 0.51f), QVector2D(1.515f, 0.51f),
                                                                       QVector2D(1.51f, 0.515f)}})});
    auto udim = oneGroup(twoTiles, joined({tileSquare(0, 0), tileSquare(1, 0)}), 0.02f, 0.1, 16);
    udim->settings.insert("udimEnabled", true);
    udim->settings.insert("excludedUdimIds", QJsonArray{1001, 1002});
    const Check skipped = check(*udim);
    ASSERT_EQ(skipped.error, "");
    EXPECT_EQ(skipped.entries.first().toObject(),
              (QJsonObject{{"group", "g"}, {"status", "skipped"}, {"code", "UDIM_NO_SELECTED_TILES"}, {"checked", false},
                           {"offset", 0.1}, {"udimTiles", QJsonArray()}}));
    EXPECT_EQ(udim->groups.front().status, "pending");

    udim->settings.insert("excludedUdimIds", QJsonArray());
    const Check partial = check(*udim);
    ASSERT_EQ(partial.error, "");
    const QJsonObject entry = partial.entries.first().toObject();
    EXPECT_EQ(entry.value("code").toString(), "UV_PROBE_PARTIAL_COVERAGE");
    EXPECT_EQ(entry.value("status").toString(), "warning");
    EXPECT_EQ(entry.value("udimTiles").toArray(), (QJsonArray{1001, 1002}));
    EXPECT_EQ(entry.value("unsampledUdimIds").toArray(), QJsonArray{1002});
    EXPECT_EQ(entry.value("retries").toInt(), 0);
    EXPECT_EQ(udim->groups.front().status, "uv-warning");
    EXPECT_TRUE(partial.progress.contains("Auto Cage quality: g | retry 0/20 | UDIM 1001 | Baking · CPU · 2 workers · "
                                          "normal_base · CPU selected"))
        << partial.progress.join("\n").toStdString();

    // UDIM islands beyond the supported tiles.
    auto negative = oneGroup(tileSquare(-1, 0), square(), 0.02f, 0.1, 16);
    negative->settings.insert("udimEnabled", true);
    EXPECT_EQ(check(*negative).error, "Invalid UDIM coverage in g, triangle 0: UV area outside supported UDIM tiles");
}

TEST_F(CageCheck, SkipsGroupsItCannotCheck)
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = cpuSettings({"normal_base"}, 16);
    addGroup(*document, "manual", square(), square(), 0.02f, 0.1).mode = "manual";
    addGroup(*document, "self", square(), square(), 0.02f, 0.1).sourceMode = "self";
    addGroup(*document, "off", square(), square(), 0.02f, 0.1).enabled = false;
    addGroup(*document, "custom", square(), square(), 0.02f, 0.1);
    document->objects[document->objects.size() - 2].customCage =
        std::make_shared<std::vector<QVector3D>>(6, QVector3D(0, 0, 0.1f));
    updateBounds(*document);
    const Check run = check(*document);
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.entries.isEmpty());
    for (const Bake::Document::Group& group : document->groups)
        EXPECT_EQ(group.status, "pending") << group.name.toStdString();
}

TEST_F(CageCheck, PreparationJob)
{
    auto document = oneGroup(square(), square(), 0.05f, 0.0, 16);
    document->settings.remove("autoCageQuality");
    QStringList progress;
    const auto record = [&progress](const QString& text) { progress.append(text); };
    const Bake::Result searched = Bake::runPreparation(document, {}, record, nullptr);
    ASSERT_EQ(searched.message, "");
    ASSERT_TRUE(searched.document);
    EXPECT_EQ(searched.info.keys(), QStringList{"preparationTimings"});
    const QJsonObject timings = searched.info.value("preparationTimings").toObject();
    EXPECT_EQ(timings.keys(), (QStringList{"cageSearchMs", "highLookupMs", "qualityCheckMs", "reusedHighTrees", "totalMs"}));
    EXPECT_EQ(timings.value("reusedHighTrees").toInt(), 0);
    EXPECT_GT(searched.document->groups.front().offset, 0.05);
    EXPECT_EQ(searched.document->groups.front().status, "ready");
    EXPECT_EQ(document->groups.front().offset, 0.0); // the job works on a copy
    EXPECT_EQ(progress.first(), "Building High surface lookup…");
    EXPECT_TRUE(progress.contains("Auto Cage · g"));

    // With the quality check, and a cache that already holds the High tree.
    document->settings.insert("autoCageQuality", true);
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    ASSERT_EQ(Bake::runPreparation(document, {}, {}, cache).message, "");
    const Bake::Result checked = Bake::runPreparation(document, {}, {}, cache);
    ASSERT_EQ(checked.message, "");
    EXPECT_EQ(checked.info.value("preparationTimings").toObject().value("reusedHighTrees").toInt(), 1);
    const QJsonArray quality = checked.info.value("cageQuality").toArray();
    ASSERT_EQ(quality.size(), 1);
    EXPECT_EQ(quality.first().toObject().value("retries").toInt(), 0);
    EXPECT_FALSE(checked.info.contains("uvWarnings"));
    EXPECT_EQ(checked.document->groups.front().reason, "Projection quality passed after 0 retries");
    const QJsonObject attempt = quality.first().toObject().value("attempts").toArray().first().toObject();
    EXPECT_EQ(attempt.value("cpuReusedTrees").toDouble(), 1.0);

    // Warnings are collected; failures end the job without a document.
    auto tiny = oneGroup(uvTriangles({{QVector2D(0.51f, 0.51f), QVector2D(0.515f, 0.51f), QVector2D(0.51f, 0.515f)}}),
                         square(), 0.02f, 0.1, 16);
    const Bake::Result warned = Bake::runPreparation(tiny, {}, {}, nullptr);
    ASSERT_EQ(warned.message, "");
    EXPECT_EQ(warned.info.value("uvWarnings").toArray(), warned.info.value("cageQuality").toArray());
    const Bake::Result canceled =
        Bake::runPreparation(document, std::make_shared<std::atomic_bool>(true), {}, nullptr);
    EXPECT_EQ(canceled.message, "Canceled");
    EXPECT_FALSE(canceled.document);
}

} // namespace
