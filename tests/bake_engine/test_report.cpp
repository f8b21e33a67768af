#include "bake/engine/report.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

using namespace Bake;
using namespace EngineFixtures;

namespace {

BakePlan planOf(const std::shared_ptr<Document>& document)
{
    BakeRequest request;
    request.document = document;
    BakePlan plan = planBake(request);
    completePlan(plan, request);
    return plan;
}

BakeRunFigures cpuFigures(const BakePlan& plan)
{
    BakeRunFigures figures;
    for (const BakePhase& phase : plan.phases) {
        PhaseRecord record;
        record.maps = phase.maps;
        record.samples = phase.samples;
        record.hitSamples = 10;
        record.missSamples = 2;
        figures.phases.push_back(record);
    }
    figures.timings = QJsonObject{{"bvhMs", 1.5}};
    return figures;
}

} // namespace

TEST(BakeReport, CpuBakeOfOneMap)
{
    auto document = pairDocument();
    document->source = QJsonObject{{"id", "scene-7"}};
    const BakePlan plan = planOf(document);
    const QJsonObject report = bakeReport(plan, cpuFigures(plan));

    EXPECT_EQ(report.value("backend").toString(), "cpu");
    EXPECT_EQ(report.value("algorithm").toString(), "tarvox-cpu-reference-1");
    EXPECT_EQ(report.value("requestedBackend").toString(), "auto");
    EXPECT_EQ(report.value("gpu").toObject(), QJsonObject());
    EXPECT_EQ(report.value("quality").toString(), "final");
    EXPECT_EQ(report.value("inputId").toString(), "scene-7");
    EXPECT_EQ(report.value("width").toInt(), 64);
    EXPECT_EQ(report.value("resolution").toInt(), 64);
    EXPECT_EQ(report.value("mapSamples").toObject(), (QJsonObject{{"normal_base", 32}}));
    EXPECT_EQ(report.value("hitSamples").toInt(), 10);
    EXPECT_EQ(report.value("settings").toObject(), document->settings);
    EXPECT_EQ(report.value("skippedGroups").toArray(), QJsonArray());
    EXPECT_EQ(report.value("timings").toObject().value("bvhMs").toDouble(), 1.5);
    const QJsonArray phases = report.value("phases").toArray();
    ASSERT_EQ(phases.size(), 1);
    EXPECT_EQ(phases[0].toObject().value("backend").toString(), "cpu");
    EXPECT_EQ(phases[0].toObject().value("gpu").toObject(), QJsonObject());
    EXPECT_EQ(phases[0].toObject().value("aoSampling").toObject(), QJsonObject());
    for (const char* absent : {"selfBase", "highSurface", "fallbackReason", "scaleCaptureSkipped", "heightMap"})
        EXPECT_FALSE(report.contains(absent)) << absent;
    // The groups carry the states the plan wrote.
    EXPECT_EQ(report.value("groups").toArray().size(), 1);
}

TEST(BakeReport, PreviewFallbackAndSampleOverrides)
{
    auto document = pairDocument({"normal_base", "id"});
    document->settings.insert("samples", 16);
    setMapOption(document->settings, "id", "samples", 64);
    BakePlan plan = planOf(document);
    BakeRunFigures figures = cpuFigures(plan);
    figures.fallbackReason = "GPU device lost";
    figures.gpuAttemptMs = 40;
    figures.gpuDiagnostics = QJsonObject{{"adapter", "none"}};
    QJsonObject report = bakeReport(plan, figures);
    EXPECT_EQ(report.value("generalSamples").toInt(), 16);
    EXPECT_EQ(report.value("samples").toInt(), 64);
    EXPECT_EQ(report.value("mapSamples").toObject(), (QJsonObject{{"normal_base", 16}, {"id", 64}}));
    EXPECT_EQ(report.value("phases").toArray().last().toObject().value("samples").toInt(), 64);
    EXPECT_EQ(report.value("fallbackReason").toString(), "GPU device lost");
    EXPECT_EQ(report.value("gpu").toObject(), (QJsonObject{{"adapter", "none"}}));
    EXPECT_EQ(report.value("timings").toObject().value("gpuAttemptMs").toInt(), 40);
    finishTimings(report, 3.0, 100.0, figures.gpuAttemptMs);
    EXPECT_EQ(report.value("timings").toObject().value("totalMs").toDouble(), 140.0);
    EXPECT_EQ(report.value("timings").toObject().value("writeMs").toDouble(), 3.0);

    document->settings.insert("quality", "preview");
    document->settings.insert("resolution", 1024);
    plan = planOf(document);
    report = bakeReport(plan, cpuFigures(plan));
    EXPECT_EQ(report.value("quality").toString(), "preview");
    EXPECT_EQ(report.value("width").toInt(), 256);
    EXPECT_EQ(report.value("height").toInt(), 256);
    EXPECT_EQ(report.value("resolution").toInt(), 256);
}

TEST(BakeReport, BackendIsSettledFromThePhases)
{
    struct Case {
        std::vector<const char*> phases;
        bool combined;
        const char* backend;
        const char* algorithm;
    };
    for (const Case& c : {Case{{"cpu"}, false, "cpu", "tarvox-cpu-reference-1"},
                          Case{{"gpu", "gpu"}, false, "gpu", "tarvox-dxr-1"},
                          Case{{"gpu", "cpu"}, false, "mixed", "tarvox-dxr-and-cpu-1"},
                          Case{{"mixed"}, false, "mixed", "tarvox-dxr-and-cpu-1"},
                          Case{{"gpu"}, true, "combined", "tarvox-adaptive-tiles-2"},
                          Case{{"gpu", "cpu"}, true, "mixed", "tarvox-dxr-and-cpu-1"}}) {
        QJsonArray phases;
        for (const char* backend : c.phases)
            phases.append(QJsonObject{{"backend", backend}});
        QJsonObject report{{"phases", phases}, {"selfBase", QJsonObject{{"enabled", true}}}};
        settleBackend(report, c.combined);
        EXPECT_EQ(report.value("backend").toString(), c.backend);
        EXPECT_EQ(report.value("algorithm").toString(), c.algorithm);
        // The self base reports the phases' backend, never "combined".
        EXPECT_EQ(report.value("selfBase").toObject().value("backend").toString(),
                  c.combined && std::string(c.backend) == "combined" ? "gpu" : c.backend);
    }
}

TEST(BakeReport, OptionalRecordsAndInternalMaps)
{
    auto document = pairDocument({"normal_base", "orm"});
    document->groups.push_back(group("self", true, "self"));
    document->objects.push_back(object("selfLow", "low", "self"));
    document->settings.insert("maps", mapsEnabling({"normal_base"}));
    BakePlan plan = planOf(document);
    BakeRunFigures figures = cpuFigures(plan);
    figures.phases[0].maps.prepend(QJsonObject{{"id", "__ao_oidn_normal"}});
    figures.finishing = QJsonObject{{"heightMap", QJsonObject{{"units", "meters"}}}, {"aoOidn", QJsonObject()}};
    figures.captureScale = true;
    figures.derivedCurvature = QJsonObject{{"source", "final-normal-surface-derivative-1"}};
    const QJsonObject report = bakeReport(plan, figures);
    EXPECT_EQ(report.value("selfBase").toObject().value("bevelEdges").toString(), "convex");
    EXPECT_EQ(report.value("selfBase").toObject().value("strength").toDouble(), 1.0);
    EXPECT_EQ(report.value("heightMap").toObject().value("units").toString(), "meters");
    EXPECT_FALSE(report.contains("aoOidn"));
    EXPECT_EQ(report.value("scaleCaptureSkipped").toObject(), QJsonObject());
    EXPECT_EQ(report.value("curvatureSource").toString(), "final-normal-surface-derivative-1");
    EXPECT_EQ(report.value("phases").toArray().size(), 2);
    EXPECT_EQ(report.value("phases").toArray()[0].toObject().value("maps").toArray().size(), 1);
    EXPECT_FALSE(report.value("mapSamples").toObject().contains("__ao_oidn_normal"));

    const QJsonObject sampling = aoSamplingRecord(
        QJsonArray{QJsonObject{{"id", "ambient_occlusion"}, {"aoSampling", "adaptive"}, {"rays", 128}}}, 900, 40);
    EXPECT_EQ(sampling, (QJsonObject{{"mode", "adaptive"}, {"map", "ambient_occlusion"}, {"requestedRays", 128},
                                     {"minimumRaysPerAcceptedSample", 1}, {"queries", 900}, {"pilotQueries", 40},
                                     {"pilotInOutput", false}}));
    EXPECT_EQ(failureReport(), QJsonObject());
    EXPECT_EQ(failureReport("UV_NO_SAMPLE_COVERAGE"), (QJsonObject{{"errorCode", "UV_NO_SAMPLE_COVERAGE"}}));
    EXPECT_EQ(gpuFailureReport("gpu", "lost", {}).value("gpuFailureReason").toString(), "lost");
}
