// The filtered seam solver (both of its runs, gutter only and with boundary texels) on a 2048 x 2048
// normal map, beside the per-texel evaluation of the same map, so the share of the bake the solver takes
// is visible. The Low is a plane of 32 x 32 quads cut into 16 UV islands (every island border a smooth
// seam); the High a bumpy plane of 131 thousand triangles above it. The evaluation runs on 3 workers.

#include "bake/engine/driver.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/evaluation/seam_passes.h"
#include "bake/model/settings.h"

#include "bake_ray_fixtures.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kSize = 2048;
constexpr int kQuads = 32;    // Low quads per side
constexpr int kIsland = 8;    // quads per island side
constexpr int kHighQuads = 256;

BakeRayFixture::MeshData seamedLow()
{
    BakeRayFixture::MeshData data;
    for (int y = 0; y <= kQuads; ++y)
        for (int x = 0; x <= kQuads; ++x)
            data.positions.push_back(QVector3D(float(x) / kQuads, float(y) / kQuads, 0.0f));
    data.normals.assign(data.positions.size(), QVector3D(0, 0, 1));
    const int islands = kQuads / kIsland;
    const float cell = 1.0f / float(islands), margin = 0.03f;
    const auto uv = [&](int x, int y, int ix, int iy) {
        const float fx = float(x - ix * kIsland) / kIsland, fy = float(y - iy * kIsland) / kIsland;
        return QVector2D(float(ix) * cell + margin + fx * (cell - 2 * margin),
                         float(iy) * cell + margin + fy * (cell - 2 * margin));
    };
    const auto vertex = [](int x, int y) { return std::uint32_t(y * (kQuads + 1) + x); };
    for (int y = 0; y < kQuads; ++y)
        for (int x = 0; x < kQuads; ++x) {
            const int ix = x / kIsland, iy = y / kIsland;
            const int corners[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
            for (const auto& order : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
                std::array<std::uint32_t, 3> triangle{};
                for (int k = 0; k < 3; ++k) {
                    const auto& c = corners[order[std::size_t(k)]];
                    triangle[std::size_t(k)] = vertex(c[0], c[1]);
                    data.uvs.push_back(uv(c[0], c[1], ix, iy));
                    data.tangents.push_back(QVector3D(1, 0, 0));
                    data.tangentSigns.push_back(1.0f);
                }
                data.triangles.push_back(triangle);
            }
        }
    return data;
}

BakeRayFixture::MeshData bumpyHigh()
{
    BakeRayFixture::MeshData data;
    for (int y = 0; y <= kHighQuads; ++y)
        for (int x = 0; x <= kHighQuads; ++x) {
            const float u = float(x) / kHighQuads, v = float(y) / kHighQuads;
            data.positions.push_back(QVector3D(u, v, 0.01f * std::sin(u * 40.0f) * std::cos(v * 33.0f)));
        }
    const auto vertex = [](int x, int y) { return std::uint32_t(y * (kHighQuads + 1) + x); };
    for (int y = 0; y < kHighQuads; ++y)
        for (int x = 0; x < kHighQuads; ++x) {
            data.triangles.push_back({vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1)});
            data.triangles.push_back({vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1)});
        }
    return data;
}

std::shared_ptr<Bake::Document> seamDocument()
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", kSize);
    document->settings.insert("samples", 1);
    document->settings.insert("quality", "final");
    document->settings.insert("backend", "cpu");
    document->settings.insert("cpuWorkers", 3);
    QJsonArray maps;
    for (const QJsonValue& value : Bake::settingsJson().value("maps").toArray()) {
        QJsonObject map = value.toObject();
        map.insert("enabled", map.value("id").toString() == "normal_base");
        maps.append(map);
    }
    document->settings.insert("maps", maps);
    document->groups.push_back(BakeRayFixture::makeGroup("g"));
    document->groups[0].offset = 0.05;
    document->objects.push_back(BakeRayFixture::makeObject("high", "high", "g", BakeRayFixture::makeMesh(bumpyHigh())));
    document->objects.push_back(BakeRayFixture::makeObject("low", "low", "g", BakeRayFixture::makeMesh(seamedLow())));
    for (const Bake::Document::Object& object : document->objects)
        for (int k = 0; k < 3; ++k) {
            document->boundsMin[k] = std::min(document->boundsMin[k], object.boundsMin[k]);
            document->boundsMax[k] = std::max(document->boundsMax[k], object.boundsMax[k]);
        }
    return document;
}

struct Baked {
    std::shared_ptr<Bake::Document> document;
    QImage normalMap;
    double evaluationMs = 0.0;
};

// One bake of the normal map: its image and the time of its evaluation phase.
Baked bakeOnce()
{
    Bake::installMapEvaluation();
    Baked baked;
    baked.document = seamDocument();
    const Bake::Result result = Bake::bake(baked.document, std::make_shared<std::atomic_bool>(false), {},
                                           std::make_shared<Bake::RayScene::Cache>(), {}, {}, false, false);
    if (!result.message.isEmpty()) {
        std::fprintf(stderr, "bake failed: %s\n", qPrintable(result.message));
        std::exit(1);
    }
    baked.normalMap = result.maps.value("normal_base");
    for (const QJsonValue& phase : result.info.value("phases").toArray())
        baked.evaluationMs += phase.toObject().value("elapsedMs").toDouble();
    return baked;
}

const Baked& baked()
{
    static const Baked value = bakeOnce();
    return value;
}

std::map<std::string, double> figures;

void perTexelEvaluation(benchmark::State& state)
{
    for (auto _ : state) {
        const Baked run = bakeOnce();
        state.SetIterationTime(run.evaluationMs / 1000.0);
        figures["evaluationMs"] = run.evaluationMs;
    }
    state.counters["texels"] = double(kSize) * kSize;
}

void filteredSeamSolver(benchmark::State& state)
{
    const Baked& input = baked();
    QJsonObject result;
    for (auto _ : state) {
        QImage map = input.normalMap;
        result = Bake::solveFilteredNormalSeams(*input.document, map, {});
        benchmark::DoNotOptimize(map);
    }
    state.counters["constraints"] = result.value("constraints").toDouble();
    state.counters["variables"] = result.value("variables").toDouble();
    state.counters["iterations"] = result.value("iterations").toDouble();
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                figures[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(perTexelEvaluation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(filteredSeamSolver)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double evaluation = 0.0, solver = 0.0;
    for (const auto& [name, value] : figures) {
        if (name.rfind("perTexelEvaluation", 0) == 0)
            evaluation = value;
        if (name.rfind("filteredSeamSolver", 0) == 0)
            solver = value;
    }
    if (evaluation > 0.0 && solver > 0.0)
        std::printf("\n%d x %d normal map: per-texel evaluation %.1f ms, filtered seam solver %.1f ms "
                    "(%.0f%% of the evaluation)\n",
                    kSize, kSize, evaluation, solver, 100.0 * solver / evaluation);
    benchmark::Shutdown();
    return 0;
}
