// Costs of the Retopo editor's edit protocol on Lows of about 20 and 200 thousand quads: commit and undo
// of a one-vertex move, of a 100-face deletion and of a loop tool run (the relax tool on one row), each beside the
// cost of one full copy of the Low,
// split into the whole call and the history's own share (comparing and recording the images); and the
// memory 64 history entries of small edits hold against one copy of the Low.
// Run: xvfb-run -a bench_editor

#include "geometry/topology_geometry.h"
#include "retopo/ops/loop_tools.h"
#include "retopo/model/topology_snapshot.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>

#include <map>
#include <memory>
#include <set>

namespace {

// Thousands of quads -> grid size.
std::pair<int, int> gridFor(int thousands)
{
    return thousands >= 200 ? std::make_pair(500, 400) : std::make_pair(200, 100);
}

const Retopo::Topology& grid(int thousands)
{
    static std::map<int, Retopo::Topology> grids;
    auto found = grids.find(thousands);
    if (found == grids.end()) {
        const auto [nx, ny] = gridFor(thousands);
        found = grids.emplace(thousands, TopologyFixture::quadGrid(nx, ny, 0.2f, 0.3f, 0.4f)).first;
    }
    return found->second;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view;

    explicit Scene(int thousands)
        : view(std::make_unique<Retopo::Viewport>())
    {
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(800, 600);
        Retopo::Object low;
        low.id = QStringLiteral("low");
        low.role = QStringLiteral("target");
        low.topology = std::make_shared<Retopo::Topology>(grid(thousands));
        low.geometry = Retopo::geometryFromTopology(*low.topology, false);
        view->setObjects({low}, false);
        view->activeIndex = 0;
        editor().selectionObjectId = QStringLiteral("low");
    }
    Retopo::Editor& editor() { return *view->editor; }
    Retopo::Object& low() { return view->objects[0]; }
    Retopo::Topology& mesh() { return *low().topology; }

    // The position preview cache, as the background warm-up leaves it before a drag commits.
    void warmPreview()
    {
        auto cache = std::make_shared<Retopo::TopologyPreviewCache>();
        low().geometry = Retopo::rebuildTopologyPreviewCache(*cache, mesh());
        editor().positionPreviewCache = cache;
    }
    void moveVertex(std::uint32_t vertex, float z)
    {
        editor().editBase = mesh();
        mesh().positions[vertex].setZ(z);
        editor().commitEdit();
    }
    // Selects a 10 x 10 block of faces in face mode.
    void selectBlock()
    {
        const int nx = gridFor(int(mesh().faces.size() / 1000)).first;
        Retopo::Editor& e = editor();
        e.currentTool = Retopo::Editor::SelectTool;
        e.faceModeCheck->setChecked(true);
        e.selectedVertices.clear();
        e.selectedFaces.clear();
        for (int y = 20; y < 30; ++y)
            for (int x = 20; x < 30; ++x) {
                const Retopo::Polygon& face = mesh().faces[std::size_t(y * nx + x)];
                e.selectedFaces.insert(std::set<int>(face.begin(), face.end()));
                for (std::uint32_t v : face)
                    e.selectedVertices.insert(v);
            }
        e.rebuildFaceEdgeSet();
    }
};

void fullCopy(benchmark::State& state)
{
    const Retopo::Topology& source = grid(int(state.range(0)));
    for (auto _ : state) {
        Retopo::Topology copy = source;
        benchmark::DoNotOptimize(copy.faces.data());
    }
}

void commitMove(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    scene.warmPreview();
    float z = 1;
    for (auto _ : state) {
        state.PauseTiming();
        scene.low().geometry = scene.editor().positionPreviewCache->geometry;
        scene.editor().editBase = scene.mesh();
        scene.mesh().positions[7].setZ(z += 1);
        state.ResumeTiming();
        scene.editor().commitEdit();
    }
}

// The history's share of a commit: the two images, which also tell whether anything changed.
void recordMove(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    Retopo::Topology base = scene.mesh();
    Retopo::Topology edited = base;
    Retopo::TopologySnapshot previous(base);
    float z = 1;
    for (auto _ : state) {
        edited.positions[7].setZ(z += 1);
        Retopo::TopologySnapshot before(base, &previous);
        Retopo::TopologySnapshot after(edited, &before);
        benchmark::DoNotOptimize(after.equalsImage(before, true));
        state.PauseTiming();
        base = edited;
        previous = after;
        state.ResumeTiming();
    }
}

// Undo of a move committed without the position preview cache: the geometry is rebuilt.
void undoMove(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    scene.moveVertex(7, 5);
    for (auto _ : state) {
        scene.editor().stepHistory(false);
        state.PauseTiming();
        scene.editor().stepHistory(true);
        state.ResumeTiming();
    }
}

// Undo of a dragged vertex: a drag warms the position preview cache, so the step patches the geometry.
void undoDraggedMove(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    scene.warmPreview();
    scene.moveVertex(7, 5);
    for (auto _ : state) {
        scene.editor().stepHistory(false);
        state.PauseTiming();
        scene.editor().stepHistory(true);
        state.ResumeTiming();
    }
}

// The history's share of an undo: checking the mesh against the entry and writing the changed chunks back.
void restoreMove(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    Retopo::Topology mesh = scene.mesh();
    const Retopo::TopologySnapshot before(mesh);
    Retopo::Topology moved = mesh;
    moved.positions[7].setZ(5);
    const Retopo::TopologySnapshot after(moved, &before);
    bool back = true;
    mesh = moved;
    for (auto _ : state) {
        const Retopo::TopologySnapshot& leaving = back ? after : before;
        const Retopo::TopologySnapshot& restoring = back ? before : after;
        benchmark::DoNotOptimize(leaving.equals(mesh, false));
        restoring.restoreInto(mesh, leaving);
        back = !back;
    }
}

void eraseBlock(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        scene.selectBlock();
        state.ResumeTiming();
        scene.editor().eraseSelection(2);
        state.PauseTiming();
        scene.editor().stepHistory(false);
        state.ResumeTiming();
    }
}

void undoEraseBlock(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        scene.selectBlock();
        scene.editor().eraseSelection(2);
        state.ResumeTiming();
        scene.editor().stepHistory(false);
    }
}

// The result of the relax tool on the grid's middle row, computed once per size.
const Retopo::Topology& relaxedRow(int thousands)
{
    static std::map<int, Retopo::Topology> results;
    auto found = results.find(thousands);
    if (found == results.end()) {
        const auto [nx, ny] = gridFor(thousands);
        Retopo::VertexSelection row;
        for (int x = 0; x <= nx; ++x)
            row.insert(std::uint32_t((ny / 2) * (nx + 1) + x));
        Retopo::Topology result;
        const QString code = Retopo::loopToolsApply(grid(thousands), row, QJsonObject{{"tool", "relax"}}, result);
        if (!code.isEmpty())
            qFatal("relax tool failed: %s", qPrintable(code));
        found = results.emplace(thousands, std::move(result)).first;
    }
    return found->second;
}

// Committing a loop tool's result: the tool's own computation and the copies before the edit are outside
// the timing, as for the move.
void commitLoopTool(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    const Retopo::Topology& result = relaxedRow(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        scene.editor().editBase = scene.mesh();
        scene.mesh() = result;
        state.ResumeTiming();
        scene.editor().commitEdit();
        state.PauseTiming();
        scene.editor().stepHistory(false);
        state.ResumeTiming();
    }
}

void undoLoopTool(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    const Retopo::Topology& result = relaxedRow(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        scene.editor().editBase = scene.mesh();
        scene.mesh() = result;
        scene.editor().commitEdit();
        state.ResumeTiming();
        scene.editor().stepHistory(false);
    }
}

// Bytes held by 64 entries of one-vertex moves, against one copy of the Low.
void historyMemory(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::uint64_t held = 0, copy = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            scene.moveVertex(std::uint32_t(i * 3001), float(i + 1));
        std::set<const void*> seen;
        held = 0;
        for (const Retopo::Editor::HistoryEntry& entry : scene.editor().history)
            held += entry.before.memoryBytes(seen) + entry.after.memoryBytes(seen);
        std::set<const void*> alone;
        copy = Retopo::TopologySnapshot(scene.mesh()).memoryBytes(alone);
    }
    state.counters["historyMB"] = double(held) / 1048576.0;
    state.counters["copyMB"] = double(copy) / 1048576.0;
    state.counters["copies"] = double(held) / double(copy);
}

BENCHMARK(fullCopy)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(commitMove)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(recordMove)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(undoMove)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(undoDraggedMove)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(restoreMove)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(eraseBlock)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(undoEraseBlock)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(commitLoopTool)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(undoLoopTool)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(historyMemory)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
