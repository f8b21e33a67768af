// Costs of the loop tools on large Lows: a bridge between the two end rings of a tube (with and without
// intermediate rings), the curve tool on one whole ring, the loops of a selection, and the change record
// of the bridge's preview. Each runs on tubes of about 20 and 200 thousand quads: the work per request
// should follow the mesh size only through the copy of the result and the face builder's tables.

#include "retopo/ops/loop_extraction.h"
#include "retopo/ops/loop_tools.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

#include <cmath>
#include <map>
#include <memory>

namespace {

using Retopo::Topology;

struct Tube {
    int around = 0;
    int rows = 0;
    Topology topology;
    Retopo::VertexSelection ends;  // the first and the last ring
    Retopo::VertexSelection middle; // one ring halfway along
};

// `around` quads per ring, enough rows for about `faces` quads, radius 1 with a gentle wave.
const Tube& tube(int faces)
{
    static std::map<int, std::unique_ptr<Tube>> cache;
    auto& slot = cache[faces];
    if (slot)
        return *slot;
    slot = std::make_unique<Tube>();
    Tube& t = *slot;
    t.around = faces >= 100000 ? 400 : 200;
    t.rows = faces / t.around;
    Topology& mesh = t.topology;
    for (int r = 0; r <= t.rows; ++r)
        for (int i = 0; i < t.around; ++i) {
            const double a = 2 * M_PI * i / t.around;
            const double radius = 1 + 0.05 * std::sin(7 * a) * std::cos(0.3 * r);
            mesh.positions.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)), float(r) * 0.02f);
        }
    auto at = [&](int r, int i) { return std::uint32_t(r * t.around + (i % t.around)); };
    for (int r = 0; r < t.rows; ++r)
        for (int i = 0; i < t.around; ++i)
            mesh.faces.push_back({at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r + 1, i)});
    for (int r = 0; r <= t.rows; ++r)
        for (int i = 0; i < t.around; ++i)
            mesh.edges.push_back({at(r, i), at(r, i + 1)});
    for (int r = 0; r < t.rows; ++r)
        for (int i = 0; i < t.around; ++i)
            mesh.edges.push_back({at(r, i), at(r + 1, i)});
    for (int i = 0; i < t.around; ++i) {
        t.ends.insert(at(0, i));
        t.ends.insert(at(t.rows, i));
        t.middle.insert(at(t.rows / 2, i));
    }
    return t;
}

void run(benchmark::State& state, const Retopo::VertexSelection& selection, const QJsonObject& options, const Tube& t)
{
    for (auto _ : state) {
        Topology out;
        const QString code = Retopo::loopToolsApply(t.topology, selection, options, out);
        if (!code.isEmpty()) {
            state.SkipWithError(qPrintable(code));
            return;
        }
        benchmark::DoNotOptimize(out.faces.data());
    }
    state.counters["faces"] = double(t.topology.faces.size());
}

void BM_BridgeEnds(benchmark::State& state)
{
    const Tube& t = tube(int(state.range(0)));
    run(state, t.ends, QJsonObject{{"tool", "bridge"}}, t);
}

void BM_BridgeEndsFourSegments(benchmark::State& state)
{
    const Tube& t = tube(int(state.range(0)));
    run(state, t.ends, QJsonObject{{"tool", "bridge"}, {"segments", 4}}, t);
}

void BM_CurveRing(benchmark::State& state)
{
    const Tube& t = tube(int(state.range(0)));
    run(state, t.middle, QJsonObject{{"tool", "curve"}}, t);
}

void BM_SelectionLoops(benchmark::State& state)
{
    const Tube& t = tube(int(state.range(0)));
    for (auto _ : state) {
        std::vector<Retopo::VertexLoop> loops;
        benchmark::DoNotOptimize(Retopo::selectionLoops(t.topology, t.ends, loops));
    }
}

void BM_PreviewChangesOfBridge(benchmark::State& state)
{
    const Tube& t = tube(int(state.range(0)));
    Topology result;
    if (!Retopo::loopToolsApply(t.topology, t.ends, QJsonObject{{"tool", "bridge"}, {"segments", 4}}, result).isEmpty()) {
        state.SkipWithError("bridge failed");
        return;
    }
    for (auto _ : state) {
        const Retopo::LoopPreviewChanges changes = Retopo::loopPreviewChanges(t.topology, result);
        benchmark::DoNotOptimize(changes.changedEdges.size());
    }
}

} // namespace

BENCHMARK(BM_BridgeEnds)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeEndsFourSegments)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveRing)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionLoops)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewChangesOfBridge)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
