// The loop quadrangulation of grid patches on a 96-vertex loop (its plan alone and the whole fill with
// the new-face gate), and one knife pointer move over a Low of about 100 thousand quads above a High of
// 2 million triangles, the move that reuses the base's occlusion lookup.
// Run: xvfb-run -a bench_patch_knife

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/patch_grid.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<Retopo::Viewport> makeView()
{
    auto view = std::make_unique<Retopo::Viewport>();
    new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(800, 600);
    view->upAxis = 1;
    view->upSign = 1;
    view->yaw = 1.5707964f;
    view->pitch = 0;
    return view;
}

void quadrangulationPlan96(benchmark::State& state)
{
    std::vector<QPointF> points;
    for (int i = 0; i < 96; ++i) {
        const double a = 2 * M_PI * i / 96;
        points.emplace_back(400 + 250 * std::cos(a), 300 + 180 * std::sin(a) + 20 * std::sin(5 * a));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::quadrangulationPlan(points, 1));
}

void quadrangulateLoop96(benchmark::State& state)
{
    auto view = makeView();
    view->distance = 5;
    Retopo::Topology loop;
    std::vector<std::uint32_t> vertices;
    for (std::uint32_t i = 0; i < 96; ++i) {
        const double a = 2 * M_PI * i / 96;
        loop.positions.emplace_back(float(1.5 * std::cos(a)), float(1.1 * std::sin(a) + 0.1 * std::sin(5 * a)), 0.0f);
        loop.edges.push_back({i, (i + 1) % 96});
        vertices.push_back(i);
    }
    Retopo::Object low;
    low.id = QStringLiteral("low");
    low.role = QStringLiteral("target");
    low.topology = std::make_shared<Retopo::Topology>(loop);
    low.geometry = Retopo::geometryFromTopology(loop, false);
    view->setObjects({low}, false);
    view->activeIndex = 0;
    const Retopo::Editor& editor = *view->editor;
    // The loop's turn on screen (the widget's y axis points down).
    double area = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const QPointF a = editor.worldToScreen(loop.positions[vertices[i]]);
        const QPointF b = editor.worldToScreen(loop.positions[vertices[(i + 1) % vertices.size()]]);
        area += a.x() * b.y() - a.y() * b.x();
    }
    const int sign = area > 0 ? 1 : -1;
    for (auto _ : state) {
        Retopo::Topology working = loop;
        if (!Retopo::quadrangulateLoop(editor, vertices, sign, working))
            state.SkipWithError("the loop was not filled");
        benchmark::DoNotOptimize(working.faces.data());
    }
}

// A flat High of n x n quads (2 n^2 triangles) over [-1, 1]^2 at z = 0, with its surface lookup.
std::shared_ptr<Retopo::Geometry> flatHigh(int n)
{
    auto geometry = Retopo::makeGeometry();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            geometry->addVertex(-1.0 + 2.0 * x / n, -1.0 + 2.0 * y / n, 0.0);
    const auto at = [n](int x, int y) { return std::uint32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            geometry->appendTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            geometry->appendTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
        }
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

void knifeMove(benchmark::State& state)
{
    auto view = makeView();
    view->distance = 3;
    // 316 x 316 quads of the Low, scaled onto the High's square just above it.
    Retopo::Topology grid = TopologyFixture::quadGrid(316, 316, 0.0f, 0.0f, 0.0f);
    for (QVector3D& p : grid.positions)
        p = QVector3D(-1 + 2 * p.x() / 316, -1 + 2 * p.y() / 316, 0.001f);
    Retopo::Object high;
    high.id = QStringLiteral("high");
    high.geometry = flatHigh(1000);
    Retopo::Object low;
    low.id = QStringLiteral("low");
    low.role = QStringLiteral("target");
    low.parentId = QStringLiteral("high");
    low.topology = std::make_shared<Retopo::Topology>(grid);
    low.geometry = Retopo::geometryFromTopology(grid, false);
    view->setObjects({high, low}, false);
    view->activeIndex = 1;
    Retopo::Editor& editor = *view->editor;
    editor.selectionObjectId = QStringLiteral("low");
    editor.knifeTool().autoFitCheck->setChecked(false);
    editor.setTool(Retopo::Editor::KnifeTool, false, false);
    editor.knifeTool().addPoint(QVector3D(-0.31f, -0.27f, 0.001f));
    int step = 0;
    for (auto _ : state) {
        // The pointer sweeps back and forth across a few dozen quads.
        const float x = 0.2f + 0.05f * float(step++ % 8);
        editor.knifeTool().hoverPoint = editor.worldToScreen(QVector3D(x, 0.23f, 0.001f));
        editor.knifeTool().updatePreview(true);
        if (!editor.knifeTool().previewValid)
            state.SkipWithError("the knife preview failed");
    }
}

BENCHMARK(quadrangulationPlan96)->Unit(benchmark::kMillisecond);
BENCHMARK(quadrangulateLoop96)->Unit(benchmark::kMillisecond);
BENCHMARK(knifeMove)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
