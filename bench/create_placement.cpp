// What one Create tool click costs on a Low of 100,000 quads over a 2-million-triangle High: the press
// (the proposal applied to the target) and the release (the commit of one history entry), for a free
// vertex and for a quad extruded from a selected border edge, and the press alone. Each click is undone
// outside the timing.
// Run: xvfb-run -a bench_create_placement

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"
#include "wavy_high.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>

#include <cmath>
#include <memory>

namespace {

std::shared_ptr<Retopo::Geometry> high()
{
    return BenchFixture::wavyHigh();
}

constexpr int columns = 400, rows = 250; // 100,000 quads over [-2.5, 2.5]^2

Retopo::Topology low()
{
    Retopo::Topology t = TopologyFixture::quadGrid(columns, rows, 0, 0, 0);
    for (QVector3D& p : t.positions)
        p = QVector3D(-2.5f + p.x() * 5.0f / columns, -2.5f + p.y() * 5.0f / rows, 0.08f);
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = std::make_unique<Retopo::Viewport>();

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
        reference.geometry = high();
        Retopo::Object target;
        target.id = QStringLiteral("low");
        target.role = QStringLiteral("target");
        target.parentId = QStringLiteral("high");
        target.topology = std::make_shared<Retopo::Topology>(low());
        target.geometry = Retopo::geometryFromTopology(*target.topology, false);
        view->setObjects({reference, target}, false);
        view->activeIndex = 1;
        editor().selectionObjectId = QStringLiteral("low");
        editor().currentTool = Retopo::Editor::CreateTool;
    }
    Retopo::Editor& editor() { return *view->editor; }
    void send(QEvent::Type type, const QPointF& at)
    {
        QMouseEvent event(type, at, at, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                          Qt::NoModifier);
        editor().eventFilter(view.get(), &event);
    }
};

Scene& scene()
{
    static Scene* s = new Scene; // kept past the application object, which its widgets need
    return *s;
}

// A click (press and release), or with pressOnly the press alone (the proposal applied to the target,
// then cancelled outside the timing).
void click(benchmark::State& state, int method, std::set<std::uint32_t> selection, const QVector3D& at,
           bool pressOnly = false)
{
    Scene& s = scene();
    s.editor().createTool().methodCombo->setCurrentIndex(method);
    s.editor().createTool().extrudeModeCombo->setCurrentIndex(0);
    const QPointF cursor = s.editor().worldToScreen(at);
    for (auto _ : state) {
        state.PauseTiming();
        s.editor().selectedVertices = QSet<std::uint32_t>(selection.begin(), selection.end());
        state.ResumeTiming();
        s.send(QEvent::MouseButtonPress, cursor);
        if (!pressOnly)
            s.send(QEvent::MouseButtonRelease, cursor);
        state.PauseTiming();
        if (s.view->objects[1].topology->positions.size() == std::size_t((columns + 1) * (rows + 1)))
            state.SkipWithError("the click built nothing");
        if (pressOnly)
            s.editor().createTool().cancelPlacement();
        else
            s.editor().stepHistory(false);
        state.ResumeTiming();
    }
}

// Vertex method with two selected vertices: one free vertex on the High.
void freeVertex(benchmark::State& state)
{
    click(state, 4, {0, 1}, {2.75f, 0.3f, 0.0f});
}
BENCHMARK(freeVertex)->Unit(benchmark::kMillisecond);

void freeVertexPress(benchmark::State& state)
{
    click(state, 4, {0, 1}, {2.75f, 0.3f, 0.0f}, true);
}
BENCHMARK(freeVertexPress)->Unit(benchmark::kMillisecond);

// Free vertices clicked one after another without undo, as an artist places them: each click finds the
// Low's geometry of the click before (the case the incremental update serves). Every 40 clicks the
// vertices are undone outside the timing.
void freeVertexClickAfterClick(benchmark::State& state)
{
    Scene& s = scene();
    s.editor().createTool().methodCombo->setCurrentIndex(4);
    int placed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (placed == 40) {
            for (; placed > 0; --placed)
                s.editor().stepHistory(false);
        }
        s.editor().selectedVertices.clear();
        const QPointF cursor = s.editor().worldToScreen({2.7f, -2.0f + 0.1f * float(placed), 0.0f});
        state.ResumeTiming();
        s.send(QEvent::MouseButtonPress, cursor);
        s.send(QEvent::MouseButtonRelease, cursor);
        ++placed;
    }
    for (; placed > 0; --placed) // after the timed loop
        s.editor().stepHistory(false);
}
BENCHMARK(freeVertexClickAfterClick)->Unit(benchmark::kMillisecond);

// Quad method from the border edge on the right side near y = 0.
void quadExtrusion(benchmark::State& state)
{
    const std::uint32_t row = rows / 2;
    const std::uint32_t a = row * (columns + 1) + columns, b = (row + 1) * (columns + 1) + columns;
    click(state, 5, {a, b}, {2.7f, -2.5f + 5.0f * (float(row) + 0.5f) / rows, 0.0f});
}
BENCHMARK(quadExtrusion)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
