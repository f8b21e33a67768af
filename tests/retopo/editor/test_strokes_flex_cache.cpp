// The Strokes engine's Flex profile (columns keep their distance from the start vertex where Bend does not),
// and the runs over a kept base: a reused output and a changed base give what a first run gives.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "geometry/contour_section.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/strokes_base_cache.h"

#include <gtest/gtest.h>

using Retopo::Editor;
using Retopo::Topology;

namespace {

struct EngineScene {
    std::unique_ptr<Retopo::Viewport> view;

    EngineScene(const Topology& low, float pitch, QVector3D pivot, float distance)
        : view(EditorFixture::makeView(400, 300, distance))
    {
        view->pitch = pitch;
        view->pivot = pivot;
        view->setObjects({EditorFixture::reference(EditorFixture::square(8.0f)), EditorFixture::target(low)}, false);
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
        Editor& e = editor();
        e.selectionObjectId = QStringLiteral("low");
        e.currentTool = Editor::StrokesTool;
        e.strokeTargetId = QStringLiteral("low");
        e.strokeBaseTopology = low;
        e.strokeWeldRadius = 0.35;
    }
    Editor& editor() { return *view->editor; }
    // The stroke as sampled points along the polyline through `points`.
    void stroke(const std::vector<QVector3D>& points, std::set<std::uint32_t> selection, int rows)
    {
        Editor& e = editor();
        e.strokeBoundarySelection = std::move(selection);
        e.strokesRowsEdit->setValue(rows);
        e.strokeSurfacePoints.clear();
        e.strokeScreenPoints.clear();
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            for (int k = 0; k < 16; ++k) {
                const QVector3D p = points[i] + (points[i + 1] - points[i]) * (float(k) / 16.0f);
                e.strokeSurfacePoints.push_back(p);
                e.strokeScreenPoints.push_back(e.worldToScreen(p));
            }
        e.strokeSurfacePoints.push_back(points.back());
        e.strokeScreenPoints.push_back(e.worldToScreen(points.back()));
    }
};

} // namespace

TEST(StrokesFlex, ColumnsKeepTheirDistanceFromTheStartWhereBendDoesNot)
{
    // A strip extruded from the end of the top border, drawn at a slant under an oblique camera: Bend turns
    // the profile on screen, which stretches it on the plane; Flex lays it back at the border's own spacing.
    const Topology grid = TopologyFixture::quadGrid(3, 1, 0, 0, 0);
    double spreadBend = 0;
    for (int mode : {1, 2}) {
        EngineScene scene(grid, 0.7f, QVector3D(1.5f, 1.5f, 0), 8.0f);
        Editor& e = scene.editor();
        e.setStrokesExtrudeMode(mode, false);
        scene.stroke({{0, 1, 0}, {-0.4f, 2.1f, 0}, {-0.8f, 3.2f, 0}}, {4, 5, 6, 7}, 1);
        Topology out;
        std::set<std::uint32_t> selection;
        ASSERT_TRUE(e.buildStrokeTopology(out, selection)) << mode << e.strokeMessage.toStdString();
        ASSERT_EQ(out.positions.size(), grid.positions.size() + 4);
        const QVector3D start = out.positions[grid.positions.size()];
        double spread = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const double along = (grid.positions[4 + k] - grid.positions[4]).length();
            const double now = (out.positions[grid.positions.size() + k] - start).length();
            spread = std::max(spread, std::abs(now - along));
            EXPECT_NEAR(out.positions[grid.positions.size() + k].z(), 0.0, 1e-4);
        }
        if (mode == 1)
            spreadBend = spread;
        else
            EXPECT_LT(spread, 2e-3) << "Flex keeps each column at its border distance";
    }
    EXPECT_GT(spreadBend, 0.05) << "the oblique camera stretches the Bend profile";
}

TEST(StrokesBaseCache, ReusedOutputsAndChangedBasesGiveWhatAFirstRunGives)
{
    const Topology grid = TopologyFixture::quadGrid(8, 6, 0, 0, 0);
    EngineScene scene(grid, 0.0f, QVector3D(4, 4, 0), 24.0f);
    Editor& e = scene.editor();
    std::set<std::uint32_t> top;
    for (std::uint32_t v = 6 * 9; v < 7 * 9; ++v)
        top.insert(v);
    scene.stroke({{0, 7.5f, 0}, {4, 7.6f, 0}, {8, 7.5f, 0}}, top, 2);
    auto run = [&e](Topology& out, bool fresh) {
        if (fresh)
            e.strokeBaseCache.reset();
        std::set<std::uint32_t> selection;
        EXPECT_TRUE(e.buildStrokeTopology(out, selection)) << e.strokeMessage.toStdString();
        return std::make_pair(Retopo::topologyToJson(out), selection);
    };
    Topology first;
    const auto expected = run(first, true);
    EXPECT_EQ(first.faces.size(), grid.faces.size() + 16);

    // The same output again: the previous run's vertices and faces are dropped, not stacked.
    EXPECT_EQ(run(first, false), expected);
    // An output whose start no longer matches the base, and one that is the base itself plus junk.
    Topology edited = first;
    edited.positions[3] += QVector3D(0, 0, 1);
    EXPECT_EQ(run(edited, false), expected);
    Topology longer = grid;
    longer.faces.push_back({0, 1, 2});
    longer.positions.push_back({});
    longer.materialNames = QJsonArray{"m"};
    EXPECT_EQ(run(longer, false), expected);

    // A changed base (a top face gone, and an edge list out of order) rebuilds what the engine keeps.
    for (int change = 0; change < 2; ++change) {
        if (change == 0)
            e.strokeBaseTopology.faces.pop_back();
        else
            std::reverse(e.strokeBaseTopology.edges.begin(), e.strokeBaseTopology.edges.end());
        Topology reused = first;
        const auto again = run(reused, false);
        Topology fresh;
        EXPECT_EQ(again, run(fresh, true)) << change;
        EXPECT_NE(again.first, expected.first) << change;
    }
}
