// The bevel graph and field of a 200-thousand-face Low, beside a 2048 x 2048 normal bake of the same Low
// with and without its group bevel, so the share of the bake the bevel takes is visible. The Low is a
// corrugated sheet (a 90-degree fold every fourth column of quads), baked from itself on 3 workers.

#include "bake/engine/driver.h"
#include "bake/evaluation/bevel_graph.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/settings.h"

#include "bake_ray_fixtures.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>

#include <memory>

namespace {

constexpr int kQuads = 448; // 448 x 448 = 200,704 quad faces

std::shared_ptr<const Bake::Mesh> corrugatedLow()
{
    BakeRayFixture::MeshData data;
    for (int y = 0; y <= kQuads; ++y)
        for (int x = 0; x <= kQuads; ++x) {
            const int phase = x % 8;
            const float z = float(phase < 4 ? phase : 8 - phase) / float(kQuads);
            data.positions.push_back(QVector3D(float(x) / kQuads, float(y) / kQuads, z));
        }
    const auto vertex = [](int x, int y) { return std::uint32_t(y * (kQuads + 1) + x); };
    const auto uv = [](int x, int y) { return QVector2D(float(x) / kQuads, float(y) / kQuads); };
    for (int y = 0; y < kQuads; ++y)
        for (int x = 0; x < kQuads; ++x) {
            data.triangles.push_back({vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1)});
            data.uvs.insert(data.uvs.end(), {uv(x, y), uv(x + 1, y), uv(x + 1, y + 1)});
            data.triangles.push_back({vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1)});
            data.uvs.insert(data.uvs.end(), {uv(x, y), uv(x + 1, y + 1), uv(x, y + 1)});
        }
    auto mesh = std::make_shared<Bake::Mesh>(*BakeRayFixture::makeMesh(data));
    std::vector<std::uint32_t> faces;
    for (std::uint32_t t = 0; t < data.triangles.size(); ++t)
        faces.push_back(t / 2);
    Bake::Mesh::appendView(*mesh, "triangleFaces", faces, 1);
    mesh->faceCount = std::uint32_t(faces.size() / 2);
    return mesh;
}

const Bake::Document::Object& lowObject()
{
    static const Bake::Document::Object object = BakeRayFixture::makeObject("low", "low", "g", corrugatedLow());
    return object;
}

Bake::BevelSettings groupBevel()
{
    Bake::BevelSettings settings;
    settings.enabled = true;
    settings.automatic = true;
    settings.width = 0.3 / kQuads;
    return settings;
}

void bevelGraph(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Bake::buildBevelGraph(lowObject(), {}));
}

void bevelField(benchmark::State& state)
{
    Bake::BevelGraph graph = Bake::buildBevelGraph(lowObject(), {});
    std::size_t filed = 0;
    for (auto _ : state) {
        graph.buildBevelField(groupBevel(), lowObject(), {});
        filed = 0;
        for (const auto& list : graph.regionSegments)
            filed += list.size();
    }
    state.counters["edges"] = double(graph.edges.size());
    std::size_t convex = 0, enabled = 0;
    for (std::uint32_t e = 0; e < graph.edges.size(); ++e) {
        convex += graph.edges[e].convex;
        enabled += graph.edgeEnabled(e, groupBevel(), {});
    }
    state.counters["convex"] = double(convex);
    state.counters["enabled"] = double(enabled);
    state.counters["regions"] = double(graph.regionNormals.size());
    state.counters["filedSegments"] = double(filed);
}

// The whole bake of a 2048 x 2048 normal map, with the group bevel (argument 1) or without it.
void selfBake(benchmark::State& state)
{
    Bake::installMapEvaluation();
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", 2048);
    document->settings.insert("quality", "final");
    document->settings.insert("backend", "cpu");
    document->settings.insert("cpuWorkers", 3);
    document->settings.insert("selfBaseEnabled", false);
    QJsonArray maps;
    for (const QJsonValue& value : Bake::settingsJson().value("maps").toArray()) {
        QJsonObject map = value.toObject();
        map.insert("enabled", map.value("id").toString() == "normal_base");
        maps.append(map);
    }
    document->settings.insert("maps", maps);
    document->groups.push_back(BakeRayFixture::makeGroup("g", true, "self"));
    if (state.range(0))
        document->groups.back().bevel = groupBevel();
    document->objects.push_back(lowObject());
    document->boundsMin = lowObject().boundsMin;
    document->boundsMax = lowObject().boundsMax;
    for (auto _ : state) {
        const Bake::Result result = Bake::bake(document, std::make_shared<std::atomic_bool>(false), {},
                                               std::make_shared<Bake::RayScene::Cache>(), {}, {}, false, false);
        if (!result.message.isEmpty())
            state.SkipWithError(result.message.toUtf8().constData());
    }
}

} // namespace

BENCHMARK(bevelGraph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bevelField)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(selfBake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
