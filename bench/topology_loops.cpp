// Costs of the Loop Cut and of the loop tools' equality checks: insertLoop across a ring of 1,000 quads
// (alone, and inside a Low of 20 such rings), and the comparison of two equal Lows of about 20 and 200
// thousand quads field by field against the comparison of their JSON forms.
// Run: xvfb-run -a bench_topology_loops

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/view/viewport.h"
#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <map>
#include <memory>

namespace {

using Retopo::Topology;

// `around` quads per ring and `rows` rings along z; the vertical edges (0, around) cross every ring row.
Topology tube(int around, int rows)
{
    Topology t;
    for (int r = 0; r <= rows; ++r)
        for (int i = 0; i < around; ++i) {
            const double a = 2 * M_PI * i / around;
            t.positions.emplace_back(float(std::cos(a)), float(std::sin(a)), float(r) * 0.01f);
        }
    auto at = [&](int r, int i) { return std::uint32_t(r * around + (i % around)); };
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < around; ++i)
            t.faces.push_back({at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r + 1, i)});
    for (int r = 0; r <= rows; ++r)
        for (int i = 0; i < around; ++i)
            t.edges.push_back({at(r, i), at(r, i + 1)});
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < around; ++i)
            t.edges.push_back({at(r, i), at(r + 1, i)});
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = std::make_unique<Retopo::Viewport>();
    Scene()
    {
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(800, 600);
    }
    Retopo::Editor& editor() { return *view->editor; }
};

// Made in main, and gone before the application object.
std::unique_ptr<Scene> shared;

Scene& scene()
{
    return *shared;
}

// Arguments: rows of the tube (1 = the ring alone), cuts.
void insertLoopRing(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const Topology base = tube(1000, rows);
    const int vertical = int(1000 * (rows + 1)); // the first vertical edge
    Topology result;
    std::set<std::uint32_t> added;
    QString message;
    std::vector<Retopo::Tools::LoopCut::Segment> preview;
    for (auto _ : state) {
        const bool ok = scene().editor().loopCutTool().insertLoop(base, int(state.range(1)), vertical, 0.5f, false,
                                                                  result, added, &message, &preview);
        if (!ok) {
            state.SkipWithError(message.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(result.positions.data());
    }
    state.counters["faces"] = double(result.faces.size());
}

const Topology& grid(int thousands)
{
    static std::map<int, Topology> grids;
    auto found = grids.find(thousands);
    if (found == grids.end())
        found = grids.emplace(thousands, thousands >= 200 ? TopologyFixture::quadGrid(500, 400, 0.2f, 0.3f, 0.4f)
                                                          : TopologyFixture::quadGrid(200, 100, 0.2f, 0.3f, 0.4f))
                    .first;
    return found->second;
}

// Two equal Lows (the worst case: every field is read).
void equalByFields(benchmark::State& state)
{
    const Topology& a = grid(int(state.range(0)));
    const Topology b = a;
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::Editor::sameStoredTopology(a, b));
}

void equalByJson(benchmark::State& state)
{
    const Topology& a = grid(int(state.range(0)));
    const Topology b = a;
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::topologyToJson(a) == Retopo::topologyToJson(b));
}

BENCHMARK(insertLoopRing)->Args({1, 1})->Args({1, 4})->Args({20, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(equalByFields)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(equalByJson)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    shared = std::make_unique<Scene>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
