// One frame of a transform gizmo drag on a Low of 100 thousand quads: the move of a selected block of
// vertices (positions written in place, the geometry patched, the surface lookup left for the commit),
// and the same frame with the whole mesh moving.
// Run: xvfb-run -a bench_gizmo

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

namespace {

struct Scene {
    std::unique_ptr<Retopo::Viewport> view;

    explicit Scene(bool block)
        : view(std::make_unique<Retopo::Viewport>())
    {
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(800, 600);
        view->distance = 600;
        view->pivot = QVector3D(200, 125, 0);
        Retopo::Object low;
        low.id = QStringLiteral("low");
        low.role = QStringLiteral("target");
        low.topology = std::make_shared<Retopo::Topology>(TopologyFixture::quadGrid(400, 250, 0.2f, 0.3f, 0.4f));
        low.geometry = Retopo::geometryFromTopology(*low.topology, false);
        view->setObjects({low}, false);
        view->activeIndex = 0;
        Retopo::Editor& e = editor();
        e.selectionObjectId = QStringLiteral("low");
        e.setTool(Retopo::Editor::GizmoTool, false, false);
        if (block)
            for (int y = 100; y < 130; ++y)
                for (int x = 100; x < 130; ++x)
                    e.selectedVertices.insert(std::uint32_t(y * 401 + x));
    }
    Retopo::Editor& editor() { return *view->editor; }
};

// A drag along the X arrow: every frame moves the dragged vertices from their start positions.
void dragFrame(benchmark::State& state)
{
    Scene scene(state.range(0) == 0);
    Retopo::Editor& editor = scene.editor();
    const QPointF tip = editor.gizmoTool().screenHandles()[0].last();
    if (!editor.gizmoTool().startDrag(0, tip, false)) {
        state.SkipWithError("no drag");
        return;
    }
    double offset = 0;
    for (auto _ : state) {
        offset = offset > 40 ? 1 : offset + 1;
        editor.gizmoTool().updateDrag(tip + QPointF(offset, 0), Qt::NoModifier);
    }
    editor.gizmoTool().finish(false);
    state.counters["vertices"] = double(editor.gizmoTool().dragVertices.size());
}

BENCHMARK(dragFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
