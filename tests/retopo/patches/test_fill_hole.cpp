// The Fill Hole tool: which holes it offers, the hovered hole, clicks and drags that fill, Ctrl+wheel
// between Fill, Grid Fill and Transitions, the quad it proposes over empty space, the vertex insertion
// while it is held from Create, and the grid patch's transition rows behind its Transitions mode.

#include "patch_scene.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/view/viewport.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using PatchScene::Scene;
using Retopo::Editor;
using Retopo::Tools::FillHole;
using Retopo::Topology;

namespace {

// A sheet of nx x ny quads 0.5 apart from (-1, -1) without the quads in `holes` (as x + 10 y).
Topology sheetWithHoles(int nx, int ny, std::set<int> holes)
{
    return PatchScene::sheet(nx, ny, 0.5f, QPointF(-1, -1), [holes](int x, int y) { return !holes.count(x + 10 * y); });
}

// A closed chain of loose edges through n points on a circle.
Topology freeLoop(int n, double radius)
{
    Topology t;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        t.positions.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)), PatchScene::lowHeight);
        t.edges.push_back({std::uint32_t(i), std::uint32_t((i + 1) % n)});
    }
    return t;
}

Topology reversedFaces(Topology t)
{
    for (auto& face : t.faces)
        std::reverse(face.begin(), face.end());
    return t;
}

struct Tool {
    Scene scene;
    Editor& editor = scene.editor;
    explicit Tool(const Topology& low) : scene(low)
    {
        editor.setTool(Editor::FillHoleTool, false, false);
        editor.selectionObjectId = QStringLiteral("low");
    }
    QPointF at(double x, double y) const { return scene.screen(QVector3D(float(x), float(y), PatchScene::lowHeight)); }
    void hover(const QPointF& point)
    {
        editor.hoverPosition = point;
        editor.hoverValid = true;
    }
    int hovered(const QPointF& point)
    {
        hover(point);
        editor.fillHoleTool().refreshRegions();
        return editor.fillHoleTool().hoveredRegion();
    }
    void mouse(QEvent::Type type, const QPointF& point, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, point, scene.view->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(scene.view.get(), &event);
    }
    bool ctrlWheel(const QPointF& point, int delta)
    {
        QWheelEvent wheel(point, scene.view->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        return editor.fillHoleTool().modeWheel(&wheel);
    }
    FillHole::Mode mode() const { return editor.fillHoleTool().mode(); }
};

TEST(FillHoleRegions, WhichHolesAreOffered)
{
    Topology big;
    for (int i = 0; i < 5001; ++i)
        big.positions.emplace_back(float(i) * 1e-4f, 0, 0);
    big.edges = {{0, 1}, {1, 2}, {2, 0}};
    const struct {
        const char* name;
        Topology low;
        std::size_t regions;
        std::size_t edges; // of the first region
        std::size_t faces; // the first region's fill (0: any)
    } cases[] = {
        {"one square hole", sheetWithHoles(4, 4, {11}), 1, 4, 1},
        {"a 2 x 2 hole: the outer border runs around faces", sheetWithHoles(4, 4, {11, 12, 21, 22}), 1, 8, 0},
        {"no hole: the border of a flat patch is no hole", sheetWithHoles(3, 3, {}), 0, 0, 0},
        {"a free loop of 20", freeLoop(20, 1.5), 1, 20, 0},
        {"a free loop of 130 is too long", freeLoop(130, 1.5), 0, 0, 0},
        {"more than 5000 vertices", big, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool(c.low);
        tool.editor.fillHoleTool().refreshRegions();
        ASSERT_EQ(tool.editor.fillHoleTool().regions.size(), c.regions);
        if (c.regions == 0)
            continue;
        const FillHole::Region& region = tool.editor.fillHoleTool().regions.front();
        EXPECT_EQ(region.edges.size(), c.edges);
        if (c.faces)
            EXPECT_EQ(region.faces.size(), c.faces);
        else
            EXPECT_FALSE(region.faces.empty());
    }
}

TEST(FillHoleRegions, TheListIsKeptUntilTheTopologyChanges)
{
    Tool tool(sheetWithHoles(4, 4, {11}));
    tool.editor.fillHoleTool().refreshRegions();
    ASSERT_EQ(tool.editor.fillHoleTool().regions.size(), 1u);
    tool.editor.fillHoleTool().regions.front().faces.clear(); // a marker: a rebuild would bring the faces back
    tool.editor.fillHoleTool().refreshRegions();
    EXPECT_TRUE(tool.editor.fillHoleTool().regions.front().faces.empty());
    tool.scene.mesh().positions[0].setX(-1.01f);
    tool.editor.fillHoleTool().refreshRegions();
    ASSERT_EQ(tool.editor.fillHoleTool().regions.size(), 1u);
    EXPECT_EQ(tool.editor.fillHoleTool().regions.front().faces.size(), 1u);
}

TEST(FillHoleHover, SmallestHoleUnderTheCursorSeenFromTheFront)
{
    const struct {
        const char* name;
        Topology low;
        QPointF world;
        int expected;
    } cases[] = {
        {"inside the hole", sheetWithHoles(4, 4, {11}), {-0.25, -0.25}, 0},
        {"over an existing face", sheetWithHoles(4, 4, {11}), {0.75, 0.75}, -1},
        {"the same hole seen from the back", reversedFaces(sheetWithHoles(4, 4, {11})), {-0.25, -0.25}, -1},
        {"the second of two holes", sheetWithHoles(5, 5, {11, 33}), {0.75, 0.75}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool(c.low);
        EXPECT_EQ(tool.hovered(tool.at(c.world.x(), c.world.y())), c.expected);
    }
    // Not without the tool, nor with the cursor out of the view.
    Tool tool(sheetWithHoles(4, 4, {11}));
    tool.hover(QPointF(-5, -5));
    EXPECT_EQ(tool.editor.fillHoleTool().hoveredRegion(), -1);
    tool.editor.setTool(Editor::SelectTool, false, false);
    EXPECT_EQ(tool.hovered(tool.at(-0.25, -0.25)), -1);
}

TEST(FillHoleClick, FillsTheHoleAsOneUndoableEdit)
{
    const Topology low = sheetWithHoles(4, 4, {11});
    Tool tool(low);
    const QPointF centre = tool.at(-0.25, -0.25);
    tool.hover(centre);
    tool.mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    tool.mouse(QEvent::MouseButtonRelease, centre, Qt::NoButton);
    ASSERT_EQ(tool.editor.history.size(), 1u);
    EXPECT_EQ(tool.scene.mesh().faces.size(), low.faces.size() + 1);
    EXPECT_EQ(tool.scene.mesh().positions, low.positions);
    EXPECT_EQ(tool.hovered(centre), -1) << "the filled hole is gone";
    EXPECT_TRUE(tool.editor.fillHoleTool().regions.empty());
    tool.editor.stepHistory(false);
    EXPECT_EQ(tool.scene.mesh().faces, low.faces);
}

TEST(FillHoleClick, ADragAcrossThreeHolesFillsEachWithItsOwnCommit)
{
    const Topology low = sheetWithHoles(7, 3, {11, 13, 15});
    Tool tool(low);
    const QPointF from = tool.at(-0.25, -0.25), to = tool.at(1.75, -0.25);
    tool.hover(from);
    tool.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    tool.mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    tool.mouse(QEvent::MouseMove, to, Qt::LeftButton);
    tool.mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_EQ(tool.scene.mesh().faces.size(), low.faces.size() + 3);
    EXPECT_EQ(tool.editor.history.size(), 3u);
    EXPECT_FALSE(tool.editor.fillPaintActive);
}

TEST(FillHoleWheel, CtrlWheelCyclesTheModesOverAHoleOnly)
{
    using Mode = FillHole::Mode;
    Tool tool(sheetWithHoles(4, 4, {11}));
    const QPointF hole = tool.at(-0.25, -0.25), face = tool.at(0.75, 0.75);
    const struct {
        QPointF at;
        int delta;
        bool consumed;
        Mode mode;
        int remainder;
    } steps[] = {
        {hole, 120, true, Mode::GridFill, 0},     {hole, 120, true, Mode::Transitions, 0},
        {hole, 120, true, Mode::Fill, 0},         {hole, -120, true, Mode::Transitions, 0},
        {hole, 60, true, Mode::Transitions, 60},  {hole, 60, true, Mode::Fill, 0},
        {hole, -60, true, Mode::Fill, -60},       {face, 120, false, Mode::Fill, 0},
        {hole, 240, true, Mode::Transitions, 0},
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(tool.ctrlWheel(s.at, s.delta), s.consumed);
        EXPECT_EQ(tool.mode(), s.mode);
        EXPECT_EQ(tool.editor.fillHoleTool().wheelRemainder, s.remainder);
    }
    EXPECT_TRUE(tool.editor.fillHoleTool().grid);
    EXPECT_TRUE(tool.editor.fillHoleTool().transitions);
    // Without Ctrl, or in another tool, the wheel is not the mode's.
    QWheelEvent plain(hole, hole, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_FALSE(tool.editor.fillHoleTool().modeWheel(&plain));
    // Releasing Shift returns to Fill.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(tool.scene.view.get(), &release);
    EXPECT_EQ(tool.mode(), Mode::Fill);
    // So does a tool switch, which also forgets the layout.
    tool.ctrlWheel(hole, 120);
    ASSERT_EQ(tool.mode(), Mode::GridFill);
    EXPECT_EQ(tool.editor.fillHoleTool().gridRegion, 0);
    tool.editor.setTool(Editor::SelectTool, false, false);
    EXPECT_EQ(tool.mode(), Mode::Fill);
    EXPECT_EQ(tool.editor.fillHoleTool().gridRegion, -1);
    EXPECT_FALSE(tool.ctrlWheel(hole, 120));
}

TEST(FillHoleWheel, GridFillModeCommitsTheCachedLayout)
{
    // A 2 x 2 hole: Grid Fill lays a 2 x 2 grid with a new centre vertex; the ordinary fill adds none.
    const Topology low = sheetWithHoles(4, 4, {11, 12, 21, 22});
    Tool tool(low);
    const QPointF hole = tool.at(0, 0.1);
    // Through the view's event filter, as the mouse sends it.
    QWheelEvent wheel(hole, tool.scene.view->mapToGlobal(hole), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(tool.scene.view.get(), &wheel);
    ASSERT_EQ(tool.mode(), FillHole::Mode::GridFill);
    ASSERT_TRUE(tool.editor.fillHoleTool().gridAvailable);
    const Topology preview = tool.editor.fillHoleTool().gridPreview;
    EXPECT_EQ(preview.positions.size(), low.positions.size() + 1);
    tool.hover(hole);
    EXPECT_TRUE(tool.editor.fillHoleTool().applyAtCursor());
    EXPECT_EQ(tool.scene.mesh().faces, preview.faces);
    EXPECT_EQ(tool.editor.history.size(), 1u);
}

TEST(FillHoleHints, OutlinesTheHolesStrongestUnderTheCursor)
{
    const auto alphaAt = [](Tool& tool, const QPointF& cursor, const QPointF& probe) {
        tool.hover(cursor);
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            tool.editor.fillHoleTool().paintHints(painter);
        }
        return qAlpha(image.pixel(probe.toPoint()));
    };
    Tool tool(sheetWithHoles(4, 4, {11}));
    const QPointF hole = tool.at(-0.2, -0.3), away = tool.at(0.75, 0.75);
    const int hovered = alphaAt(tool, hole, tool.at(-0.3, -0.2));
    const int idle = alphaAt(tool, away, tool.at(-0.3, -0.2));
    EXPECT_NEAR(hovered, 90, 2);
    EXPECT_NEAR(idle, 25, 2);
    // In Grid Fill the hovered hole shows its layout instead, in the same strong colour.
    ASSERT_TRUE(tool.ctrlWheel(hole, 120));
    EXPECT_NEAR(alphaAt(tool, hole, tool.at(-0.3, -0.2)), 90, 2);
    tool.editor.setTool(Editor::SelectTool, false, false);
    EXPECT_EQ(alphaAt(tool, hole, tool.at(-0.3, -0.2)), 0);
}

TEST(FillHoleCreateQuad, ProposesAQuadOverEmptySpace)
{
    // Three loose vertices in an L (two edges) and, optionally, a fourth vertex.
    const auto lShape = [](std::vector<QVector3D> extra) {
        Topology t;
        t.positions = {{0, 0, PatchScene::lowHeight}, {1, 0, PatchScene::lowHeight}, {0, 1, PatchScene::lowHeight}};
        t.edges = {{0, 1}, {0, 2}};
        for (const QVector3D& p : extra)
            t.positions.push_back(p);
        return t;
    };
    const struct {
        const char* name;
        Topology low;
        QVector3D cursor;
        std::set<std::uint32_t> quad; // empty: no quad
        std::size_t vertices;         // of the quad's topology
    } cases[] = {
        {"the parallelogram of an L gets a new corner", lShape({}), {0.5f, 0.5f, 0}, {0, 1, 2, 3}, 4},
        {"four loose corners around the cursor", lShape({{1.05f, 1.02f, PatchScene::lowHeight}}), {0.5f, 0.5f, 0},
         {0, 1, 2, 3}, 4},
        {"the cursor outside every candidate", lShape({}), {-1.5f, -1.5f, 0}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool(c.low);
        tool.hover(tool.at(c.cursor.x(), c.cursor.y()));
        Topology withQuad;
        const std::vector<std::uint32_t> quad = tool.editor.fillHoleTool().findCreateQuad(withQuad);
        EXPECT_EQ(std::set<std::uint32_t>(quad.begin(), quad.end()), c.quad);
        if (quad.empty())
            continue;
        ASSERT_EQ(withQuad.positions.size(), c.vertices);
        // The new corner completes the parallelogram, moved along the view ray onto the reference below.
        if (c.low.positions.size() == 3) {
            EXPECT_NEAR(withQuad.positions[3].x(), 1, 5e-3);
            EXPECT_NEAR(withQuad.positions[3].y(), 1, 5e-3);
            EXPECT_NEAR(withQuad.positions[3].z(), 0, 1e-4);
        }
        EXPECT_TRUE(tool.editor.fillHoleTool().applyAtCursor());
        ASSERT_EQ(tool.scene.mesh().faces.size(), 1u);
        EXPECT_EQ(tool.editor.history.size(), 1u);
    }
}

TEST(FillHoleInsert, OnlyWhileHeldFromCreateAndNotWhilePainting)
{
    const Topology low = sheetWithHoles(2, 2, {});
    Tool tool(low);
    const QPointF edgeMiddle = tool.at(-0.75, -1);
    Topology inserted;
    QSet<std::uint32_t> selection;
    EXPECT_FALSE(tool.editor.fillHoleTool().insertVertexAt(edgeMiddle, inserted, selection)) << "not held from Create";
    tool.editor.setTool(Editor::CreateTool, false, false);
    tool.editor.holdTool(Editor::FillHoleTool);
    ASSERT_EQ(tool.editor.currentTool, Editor::FillHoleTool);
    tool.hover(edgeMiddle);
    ASSERT_TRUE(tool.editor.fillHoleTool().insertVertexAt(edgeMiddle, inserted, selection));
    EXPECT_EQ(inserted.positions.size(), low.positions.size() + 1);
    tool.editor.fillPaintActive = true;
    EXPECT_FALSE(tool.editor.fillHoleTool().insertVertexAt(edgeMiddle, inserted, selection));
}

// A four-cornered hole whose top side has 8 vertices and bottom side 6, both sides 5.
Topology trapezoidHole()
{
    Topology t;
    std::vector<std::uint32_t> loop;
    const auto add = [&](double x, double y) {
        t.positions.emplace_back(float(x), float(y), PatchScene::lowHeight);
        loop.push_back(std::uint32_t(t.positions.size() - 1));
    };
    for (int i = 0; i < 8; ++i)
        add(-1.4 + 2.8 * i / 7, 1.0); // top, left to right
    for (int i = 1; i < 5; ++i)
        add(1.4 - 0.4 * i / 4, 1.0 - 2.0 * i / 4); // right side down
    for (int i = 1; i < 6; ++i)
        add(1.0 - 2.0 * i / 5, -1.0); // bottom, right to left
    for (int i = 1; i < 4; ++i)
        add(-1.0 - 0.4 * i / 4, -1.0 + 2.0 * i / 4); // left side up
    for (std::size_t i = 0; i < loop.size(); ++i)
        t.edges.push_back({loop[i], loop[(i + 1) % loop.size()]});
    return t;
}

TEST(TransitionRows, OnlyInTheTransitionsModeAndOnlyForSidesTwoApart)
{
    const struct {
        const char* name;
        Topology low;
        bool rows; // the transitions mode changes the patch
    } cases[] = {
        {"8 over 6 with sides of 5", trapezoidHole(), true},
        {"a free circle has no four corners", freeLoop(20, 1.2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.low);
        std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
        for (const auto& e : c.low.edges)
            edges.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
        Topology plain, rows;
        std::set<std::uint32_t> side;
        ASSERT_EQ(scene.editor.buildGridPatch({}, -1, -1, plain, side, &c.low, &edges), 1);
        scene.editor.fillHoleTool().transitions = true;
        ASSERT_EQ(scene.editor.buildGridPatch({}, -1, -1, rows, side, &c.low, &edges), 1);
        EXPECT_EQ(rows.faces != plain.faces, c.rows);
        if (!c.rows)
            continue;
        // Rows of 8 down to the step, rows of 6 after it, the step's two extra vertices: all quads.
        const std::size_t added = rows.positions.size() - c.low.positions.size();
        const std::size_t faces = rows.faces.size();
        const bool z1 = added == 6 + 2 * 4 + 2 && faces == 7 + 2 * 5 + 8;
        const bool z2 = added == 2 * 6 + 4 + 2 && faces == 2 * 7 + 5 + 8;
        EXPECT_TRUE(z1 || z2) << added << " vertices, " << faces << " faces";
        for (const auto& face : rows.faces)
            EXPECT_EQ(face.size(), 4u);
    }
}

} // namespace
