// The Retopo baked relief: the Low's atlas and the High's mesh as the preview adapts them, and whole
// preview bakes of a rounded cube Low over a bumpy sphere High, with the High prepared once (the kept
// ray-scene cache of repeated presses) or afresh each time.

#include "bake_preview_fixtures.h"

#include "bake/engine/driver.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/document.h"
#include "retopo/view/bake_preview.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace PreviewFixture;
using Retopo::BakePreview;

namespace {

// A rounded cube of 6 x split² bent quads: two charts per quad.
void BM_AdaptLow(benchmark::State& state)
{
    const Low low = lowFrom(roundedCube(int(state.range(0)), 1.0f));
    for (auto _ : state)
        benchmark::DoNotOptimize(BakePreview::adaptLow(low.topology, *low.geometry, {}).mesh);
    state.SetItemsProcessed(state.iterations() * std::int64_t(low.topology.faces.size()));
}
BENCHMARK(BM_AdaptLow)->Arg(8)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_AdaptHigh(benchmark::State& state)
{
    const auto high = bumpySphere(0.02f, int(state.range(0)), 2 * int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BakePreview::adaptHigh(*high, {}));
    state.SetItemsProcessed(state.iterations() * std::int64_t(high->triangleCount()));
}
BENCHMARK(BM_AdaptHigh)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

// Arguments: High rings, and whether the ray-scene cache is kept between bakes.
void BM_PreviewBake(benchmark::State& state)
{
    Bake::installMapEvaluation();
    const auto high = bumpySphere(0.02f, int(state.range(0)), 2 * int(state.range(0)));
    const Low low = lowFrom(roundedCube(4, 1.03f));
    const std::shared_ptr<const Bake::Mesh> highMesh = BakePreview::adaptHigh(*high, {});
    const bool kept = state.range(1) != 0;
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    const double cageOffset = double((high->bounds.max - high->bounds.min).length() * 0.5f * 0.08f);
    for (auto _ : state) {
        const BakePreview::LowAdapter adapter = BakePreview::adaptLow(low.topology, *low.geometry, {});
        if (!kept)
            cache = std::make_shared<Bake::RayScene::Cache>();
        const Bake::Result result =
            Bake::bake(BakePreview::previewSettings(adapter, highMesh, cageOffset), {}, {}, cache, {}, {}, true, false);
        if (!result.message.isEmpty()) {
            state.SkipWithError(result.message.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(result.maps);
    }
}
BENCHMARK(BM_PreviewBake)->Args({128, 1})->Args({128, 0})->Args({384, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
