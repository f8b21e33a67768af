// What the artist's input costs the Retopo editor at 8,192 Low vertices over a 2-million-triangle High: a
// hovering mouse move through the editor's event filter, the vertex, edge and face picks (with the camera
// still, and the first pick after the camera moved), the surface hit under the cursor (beside Embree's
// rtcIntersect1 on the same High, when it is installed), the Create tool's proposal, one Move brush tick at
// radius 500 (the parallel deform checked against the serial one), and the Connected isolation region a
// lasso builds over the High.
// Run: xvfb-run -a bench_editor_input

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"
#include "wavy_high.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>

#include "app/shared/number_edits.h"

#include <cmath>
#include <memory>
#include <vector>

#ifdef TARVOX_HAVE_EMBREE
#include "embree_scene.h"
#endif

namespace {

std::shared_ptr<Retopo::Geometry> high()
{
    return BenchFixture::wavyHigh();
}

// 64 x 128 = 8,192 vertices just above the High.
Retopo::Topology low()
{
    Retopo::Topology t = TopologyFixture::quadGrid(63, 127, 0, 0, 0);
    for (QVector3D& p : t.positions)
        p = QVector3D(-2.5f + p.x() * 5.0f / 63, -2.5f + p.y() * 5.0f / 127, 0.08f);
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = std::make_unique<Retopo::Viewport>();
    std::vector<QPointF> cursors;

    Scene()
    {
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(1600, 1000);
        view->upAxis = 1;
        view->yaw = 1.5707964f;
        view->pitch = 0;
        view->distance = 7;
        Retopo::Object reference;
        reference.id = QStringLiteral("high");
        reference.role = QStringLiteral("reference");
        reference.geometry = high();
        Retopo::Object target;
        target.id = QStringLiteral("low");
        target.role = QStringLiteral("target");
        target.parentId = QStringLiteral("high");
        target.topology = std::make_shared<Retopo::Topology>(low());
        target.geometry = Retopo::geometryFromTopology(*target.topology, false);
        view->setObjects({reference, target}, false);
        view->activeIndex = 1;
        // A cursor path over the Low, one position per move.
        for (int i = 0; i < 256; ++i)
            cursors.emplace_back(400 + 3.1 * i, 250 + 1.9 * i);
    }
    Retopo::Editor& editor() { return *view->editor; }
};

// Kept for the whole run and never destroyed: the view must not outlive the application object.
Scene& scene()
{
    static Scene* s = new Scene;
    return *s;
}

void pickVertex(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += s.editor().pickVertex(s.cursors[i++ % s.cursors.size()], false) >= 0;
    }
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(pickVertex)->Unit(benchmark::kMicrosecond);

void pickEdge(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t i = 0, found = 0;
    for (auto _ : state)
        found += s.editor().pickEdge(s.cursors[i++ % s.cursors.size()], false) >= 0;
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(pickEdge)->Unit(benchmark::kMicrosecond);

void pickFace(benchmark::State& state)
{
    Scene& s = scene();
    Retopo::Editor& editor = s.editor();
    editor.currentTool = Retopo::Editor::SelectTool;
    editor.vertexModeCheck->setChecked(false);
    editor.faceModeCheck->setChecked(true);
    std::size_t i = 0, found = 0;
    for (auto _ : state)
        found += !editor.pickComponentsAt(s.cursors[i++ % s.cursors.size()]).empty();
    editor.faceModeCheck->setChecked(false);
    editor.vertexModeCheck->setChecked(true);
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(pickFace)->Unit(benchmark::kMicrosecond);

// The first pick after the camera moved: the whole Low is projected and binned again.
void pickVertexAfterOrbit(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t i = 0;
    for (auto _ : state) {
        s.view->yaw += 1e-4f;
        benchmark::DoNotOptimize(s.editor().pickVertex(s.cursors[i++ % s.cursors.size()], false));
    }
    s.view->yaw = 1.5707964f;
}
BENCHMARK(pickVertexAfterOrbit)->Unit(benchmark::kMicrosecond);

// One new position per move, so every hit casts into the High.
void surfaceHit(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t hits = 0;
    double x = 0;
    QVector3D point;
    for (auto _ : state) {
        x += 0.37;
        hits += s.editor().hitSurfaceAt({200 + std::fmod(x, 1200.0), 500}, point);
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit"] = double(hits) / double(state.iterations());
}
BENCHMARK(surfaceHit)->Unit(benchmark::kMicrosecond);

#ifdef TARVOX_HAVE_EMBREE
void embreeSurfaceHit(benchmark::State& state)
{
    Scene& s = scene();
    const Retopo::Geometry& geometry = *high();
    static RTCScene rtcScene = Bench::embreeScene(geometry);
    std::size_t hits = 0;
    double x = 0;
    for (auto _ : state) {
        x += 0.37;
        QVector3D origin, direction;
        s.view->screenToRay({200 + std::fmod(x, 1200.0), 500}, origin, direction);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit ray{};
        ray.ray.org_x = origin.x();
        ray.ray.org_y = origin.y();
        ray.ray.org_z = origin.z();
        ray.ray.dir_x = direction.x();
        ray.ray.dir_y = direction.y();
        ray.ray.dir_z = direction.z();
        ray.ray.tfar = 1e30f;
        ray.ray.mask = 0xffffffffu;
        ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(rtcScene, &context, &ray);
        hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit"] = double(hits) / double(state.iterations());
}
BENCHMARK(embreeSurfaceHit)->Unit(benchmark::kMicrosecond);
#endif

// A hovering move of the Select tool as it arrives from the window system, through the editor's filter.
void hoverMove(benchmark::State& state)
{
    Scene& s = scene();
    Retopo::Editor& editor = s.editor();
    editor.currentTool = Retopo::Editor::SelectTool;
    std::size_t i = 0;
    for (auto _ : state) {
        const QPointF cursor = s.cursors[i++ % s.cursors.size()];
        QMouseEvent move(QEvent::MouseMove, cursor, s.view->mapToGlobal(cursor), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        benchmark::DoNotOptimize(editor.eventFilter(s.view.get(), &move));
        benchmark::DoNotOptimize(editor.pickComponentsAt(cursor));
    }
    editor.currentTool = Retopo::Editor::NoTool;
}
BENCHMARK(hoverMove)->Unit(benchmark::kMicrosecond);

// The Create tool's proposal under the cursor, one new position per move.
void createProposal(benchmark::State& state)
{
    Scene& s = scene();
    Retopo::Editor& editor = s.editor();
    editor.currentTool = Retopo::Editor::CreateTool;
    editor.selectionObjectId = QStringLiteral("low");
    editor.selectedVertices = {4000};
    std::size_t i = 0, built = 0;
    for (auto _ : state) {
        QPointF cursor = s.cursors[i++ % s.cursors.size()];
        Retopo::Topology proposal;
        std::set<std::uint32_t> selection;
        built += editor.createTool().buildProposal(cursor, proposal, selection, false, nullptr);
    }
    editor.selectedVertices.clear();
    editor.currentTool = Retopo::Editor::NoTool;
    state.counters["built"] = double(built) / double(state.iterations());
}
BENCHMARK(createProposal)->Unit(benchmark::kMillisecond);

// One tick of a Move stroke at radius 500 px that snaps to the High: the deform runs in chunks on the
// brush pool; the serial run of the same kernel must give the same positions.
void brushTick(benchmark::State& state)
{
    Scene& s = scene();
    Retopo::Editor& editor = s.editor();
    editor.setTool(Retopo::Editor::MoveTool, false, false);
    editor.brushRadiusEdit->setValue(500);
    if (editor.moveSnapHighCheck)
        editor.moveSnapHighCheck->setChecked(true);
    const QPointF start(800, 500);
    editor.brushTool().influence(start, false, false);
    std::size_t i = 0;
    for (auto _ : state) {
        editor.brushTool().strokeCursor = start + QPointF(double(i % 7), double(i % 5));
        ++i;
        editor.brushTool().updateStroke();
    }
    // The last tick's deform again, serially over the same inputs.
    const std::vector<QVector3D> parallel = editor.brushTool().deform.output;
    state.counters["chunks"] = double(editor.brushTool().deform.chunks);
    editor.brushTool().deform.chunks = 1;
    editor.brushTool().deformRange(0, editor.brushTool().deform.vertices.size());
    state.counters["identical"] = parallel == editor.brushTool().deform.output ? 1 : 0;
    state.counters["vertices"] = double(editor.brushTool().deform.vertices.size());
    editor.brushTool().endStroke(false);
    editor.setTool(Retopo::Editor::NoTool, false, false);
}
BENCHMARK(brushTick)->Unit(benchmark::kMillisecond);

// A lasso over part of the High: the Connected region of every object.
void isolationBuild(benchmark::State& state)
{
    Scene& s = scene();
    QMatrix4x4 view, projection;
    s.view->cameraMatrices(view, projection);
    const QPolygonF lasso({QPointF(500, 300), QPointF(900, 280), QPointF(1000, 700), QPointF(600, 650)});
    for (auto _ : state)
        benchmark::DoNotOptimize(
            s.editor().buildIsolationRegion(lasso, s.view->size(), projection * view, false, s.view->objects));
}
BENCHMARK(isolationBuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
