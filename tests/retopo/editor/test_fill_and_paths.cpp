// The F fill from the selection, path selection, the "insetFaces" command's checks, lasso isolation
// regions, the editor's utility routines and the regression run's seeds.

#include "input_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>

using InputFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

// Four loose vertices of a unit square (no edges, no faces) above the High, in the order given.
Topology looseSquare(const std::vector<QVector3D>& corners)
{
    Topology t;
    t.positions = corners;
    return t;
}

const std::vector<QVector3D> squareCorners{{-1, -1, 0.01f}, {1, -1, 0.01f}, {1, 1, 0.01f}, {-1, 1, 0.01f}};

} // namespace

TEST(FillFace, ThreeOrFourVerticesInAnyOrderMakeOneValidFace)
{
    // The vertices listed so that ascending order is a bow tie: 0, 1, 2, 3 = (-1,-1), (1,1), (1,-1), (-1,1).
    Scene scene(looseSquare({squareCorners[0], squareCorners[2], squareCorners[1], squareCorners[3]}));
    scene.selectMode(0);
    scene.editor().selectedVertices = {0, 1, 2, 3};
    const std::size_t entries = scene.editor().history.size();
    scene.editor().fillFace();
    ASSERT_EQ(scene.mesh().faces.size(), 1u);
    EXPECT_EQ(scene.editor().history.size(), entries + 1);
    const Retopo::Polygon& face = scene.mesh().faces[0];
    for (std::size_t i = 0; i < 4; ++i) {
        // No side of the quad is a diagonal of the square.
        const QVector3D side = scene.mesh().positions[face[i]] - scene.mesh().positions[face[(i + 1) % 4]];
        EXPECT_NEAR(side.length(), 2.0f, 1e-4f);
    }

    Scene triangle(looseSquare(squareCorners));
    triangle.selectMode(0);
    triangle.editor().selectedVertices = {2, 0, 1};
    triangle.editor().fillFace();
    EXPECT_EQ(triangle.mesh().faces.size(), 1u);
    EXPECT_EQ(triangle.mesh().faces[0].size(), 3u);
}

TEST(FillFace, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> selected;
        QString objectId;
        const char* message; // nullptr: no message
    } cases[] = {
        {"one loose vertex", {0}, "low", "F: select vertices or a boundary to fill"},
        {"two loose vertices", {0, 1}, "low", "F: no open adjacent edges form a valid quad"},
        // The target drops a selection made on another object before anything reads it.
        {"a selection of another object", {0, 1, 2}, "other", "F: select vertices or a boundary to fill"},
        {"an index out of range", {0, 1, 9}, "low", nullptr},
    };
    for (const Case& c : cases) {
        Scene scene(looseSquare(squareCorners));
        scene.selectMode(0);
        scene.editor().selectionObjectId = c.objectId;
        scene.editor().selectedVertices = QSet<std::uint32_t>(c.selected.begin(), c.selected.end());
        scene.messages.clear();
        scene.editor().fillFace();
        EXPECT_TRUE(scene.mesh().faces.empty()) << c.name;
        EXPECT_TRUE(scene.editor().history.empty()) << c.name;
        if (c.message)
            EXPECT_EQ(scene.messages.value(0), c.message) << c.name;
        else
            EXPECT_TRUE(scene.messages.isEmpty()) << c.name << ": " << scene.messages.join("|").toStdString();
    }
}

TEST(FillFace, TwoBoundaryVerticesGrowAStripAndMoveTheSelection)
{
    // A row of one quad: 0-1 bottom, 2-3 top, with loose open edges continuing upwards: 3-5, 2-4.
    Topology t;
    t.positions = {{-1, -2, 0.01f}, {1, -2, 0.01f}, {1, -1, 0.01f}, {-1, -1, 0.01f}, {1, 0, 0.01f}, {-1, 0, 0.01f}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 4}, {3, 5}};
    Scene scene(t);
    scene.selectMode(0);
    scene.editor().selectedVertices = {2, 3};
    scene.editor().fillFace();
    ASSERT_EQ(scene.mesh().faces.size(), 2u);
    EXPECT_EQ(scene.selection(), (std::set<std::uint32_t>{4, 5}));
}

TEST(PathSelection, ShortestChainsByMode)
{
    Scene scene;
    Editor& e = scene.editor();
    // Vertex mode along the bottom row.
    auto vertices = e.selectTool().shortestComponentPath({0}, {0}, {3}, 0, false, true);
    ASSERT_TRUE(vertices.valid);
    EXPECT_EQ(vertices.pathVertices, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(vertices.pathEdges.size(), 3u);
    // Start equal to end: that one vertex.
    EXPECT_EQ(e.selectTool().shortestComponentPath({5}, {5}, {5}, 0, false, true).pathVertices, std::set<int>{5});
    // Edge mode between two adjacent edges gives the two edges.
    auto edges = e.selectTool().shortestComponentPath({0, 1}, {0, 1}, {1, 2}, 1, false, true);
    ASSERT_TRUE(edges.valid);
    EXPECT_EQ(edges.pathEdges, (std::set<std::pair<int, int>>{{0, 1}, {1, 2}}));
    // Face mode across the bottom row of faces.
    auto faces = e.selectTool().shortestComponentPath({0, 1, 4, 5}, {0, 1, 4, 5}, {2, 3, 6, 7}, 2, false, true);
    ASSERT_TRUE(faces.valid);
    EXPECT_TRUE(faces.faceResult);
    EXPECT_EQ(faces.pathFaces.size(), 3u);
}

TEST(PathSelection, IslandsAndNonManifoldEdgesDoNotConnect)
{
    // Two triangles sharing edge 0-1, and a third on it too: no face is a neighbour across it.
    Topology t;
    t.positions = {{0, 0, 0.01f}, {1, 0, 0.01f}, {0, 1, 0.01f}, {0, -1, 0.01f}, {1, 1, 0.01f}, {3, 3, 0.01f},
                   {4, 3, 0.01f}};
    t.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    t.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 1}, {1, 4}, {4, 0}, {5, 6}};
    Scene scene(t);
    EXPECT_FALSE(
        scene.editor().selectTool().shortestComponentPath({0, 1, 2}, {0, 1, 2}, {0, 1, 3}, 2, false, true).valid);
    EXPECT_FALSE(scene.editor().selectTool().shortestComponentPath({0}, {0}, {6}, 0, false, true).valid);
    // Without requiring the end, an unreachable end still yields the seed and the end.
    const auto loose = scene.editor().selectTool().shortestComponentPath({0}, {0}, {6}, 0, false, false);
    EXPECT_TRUE(loose.valid);
    EXPECT_EQ(loose.vertices, (std::set<int>{0, 6}));
}

TEST(PathSelection, CommandRefusals)
{
    Scene scene;
    Editor& e = scene.editor();
    const auto command = [&e](const QJsonObject& c) { return e.topologyOperation(c, nullptr); };
    QJsonObject good{{"action", "selectionPath"}, {"mode", "vertex"}, {"operation", "replace"}, {"start", 0}, {"end", 3}};
    QJsonObject capital = good;
    capital["mode"] = "Vertex";
    EXPECT_EQ(command(capital), "INVALID_ARGUMENT");
    QJsonObject extra = good;
    extra["anchor"] = 1;
    EXPECT_EQ(command(extra), "INVALID_ARGUMENT");
    QJsonObject fraction = good;
    fraction["end"] = 1.5;
    EXPECT_EQ(command(fraction), "INVALID_ARGUMENT");
    e.blockingWork = true;
    EXPECT_EQ(e.selectPathBetween("vertex", 0, 3, "replace"), "BUSY");
    e.blockingWork = false;
    EXPECT_EQ(e.selectPathBetween("vertex", 0, 3, "toggle"), "INVALID_ARGUMENT");

    Topology big;
    big.positions.assign(100001, QVector3D());
    Scene large(big);
    EXPECT_EQ(large.editor().selectPathBetween("vertex", 0, 1, "replace"), "RESOURCE_LIMIT");
    EXPECT_TRUE(large.editor().selectedVertices.isEmpty());
}

TEST(InsetCommand, ArgumentChecks)
{
    Scene scene;
    Editor& e = scene.editor();
    const auto inset = [&e](QJsonObject c) {
        c["action"] = "insetFaces";
        return e.topologyOperation(c, nullptr);
    };
    struct Case {
        const char* name;
        QJsonObject command;
        const char* code;
    } cases[] = {
        {"a fraction", {{"faceIndices", QJsonArray{1.5}}, {"thickness", 0.1}}, "INVALID_ARGUMENT"},
        {"a negative index", {{"faceIndices", QJsonArray{-1}}, {"thickness", 0.1}}, "INVALID_ARGUMENT"},
        {"a string index", {{"faceIndices", QJsonArray{"1"}}, {"thickness", 0.1}}, "INVALID_ARGUMENT"},
        {"an index past the faces", {{"faceIndices", QJsonArray{9}}, {"thickness", 0.1}}, "INVALID_ARGUMENT"},
        {"a huge index", {{"faceIndices", QJsonArray{1e300}}, {"thickness", 0.1}}, "INVALID_ARGUMENT"},
        {"an extra key", {{"faceIndices", QJsonArray{0}}, {"thickness", 0.1}, {"width", 1}}, "INVALID_ARGUMENT"},
        {"a string flag", {{"faceIndices", QJsonArray{0}}, {"thickness", 0.1}, {"even", "yes"}}, "INVALID_ARGUMENT"},
        {"no thickness", {{"faceIndices", QJsonArray{0}}}, "INVALID_ARGUMENT"},
    };
    const Topology before = scene.mesh();
    for (const Case& c : cases)
        EXPECT_EQ(inset(c.command), c.code) << c.name;
    scene.view->symmetry = true;
    EXPECT_EQ(inset({{"faceIndices", QJsonArray{0}}, {"thickness", 0.1}}), "SCOPE_UNSUPPORTED");
    EXPECT_EQ(scene.mesh().positions, before.positions);
    EXPECT_TRUE(e.history.empty());
}

TEST(LassoIsolation, ATinyLassoAddsNoRegionAndARealOneDoes)
{
    Scene scene;
    scene.tool(Editor::SelectLassoTool);
    const QPointF c(200, 150);
    scene.drag(c, c + QPointF(3, 3));
    EXPECT_TRUE(scene.view->isolationRegions.empty());
    EXPECT_FALSE(scene.editor().lassoRegionPending);
    const QPointF path[] = {c + QPointF(-40, -40), c + QPointF(40, -40), c + QPointF(40, 40), c + QPointF(-40, 40)};
    scene.mouse(QEvent::MouseButtonPress, path[0], Qt::LeftButton, Qt::LeftButton);
    for (const QPointF& p : path)
        scene.mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    scene.mouse(QEvent::MouseButtonRelease, path[3], Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(scene.view->isolationRegions.size(), 1u);
    EXPECT_FALSE(scene.view->isolationRegions[0]->hide);
}

TEST(LassoIsolation, AltDuringAControlShiftLassoHidesItsInside)
{
    Scene scene;
    scene.tool(Editor::SelectLassoTool);
    const QPointF c(200, 150);
    const Qt::KeyboardModifiers isolate = Qt::ControlModifier | Qt::ShiftModifier;
    scene.mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton, isolate);
    EXPECT_FALSE(scene.editor().selectTool().lassoHideInside);
    scene.key(QEvent::KeyPress, Qt::Key_Alt, isolate | Qt::AltModifier);
    EXPECT_TRUE(scene.editor().selectTool().lassoHideInside);
    scene.key(QEvent::KeyRelease, Qt::Key_Alt, isolate);
    EXPECT_FALSE(scene.editor().selectTool().lassoHideInside);
    scene.key(QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_FALSE(scene.editor().lassoRegionPending);
}

TEST(EditorUtility, FacesNormalAndFaceCycles)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}};
    t.faces = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(Editor::facesNormal(t, {0}), QVector3D(0, 0, 1));
    t.positions[3].setZ(std::nanf(""));
    EXPECT_EQ(Editor::facesNormal(t, {1}), QVector3D(0, 0, 1)) << "the bad face does not touch vertex 1";
    EXPECT_EQ(Editor::facesNormal(t, {0}), QVector3D()) << "a bad face among those touching makes zero";

    // a=0, x=1, b=2, y=3 joined a-x, x-b, b-y, y-a and no edge a-b.
    Topology ring;
    ring.positions.assign(4, QVector3D());
    ring.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    EXPECT_EQ(Editor::detectFaces(ring, 0, 2), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 3, 2}}));
    ring.edges.push_back({0, 2});
    EXPECT_EQ(Editor::detectFaces(ring, 0, 2).size(), 2u) << "the edge a-b itself is never used";
}

TEST(EditorUtility, SyntheticEventsCarryTheLeftButtonExceptOnRelease)
{
    Scene scene;
    struct Seen : QObject {
        std::vector<std::pair<QEvent::Type, Qt::MouseButtons>> events;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
                || event->type() == QEvent::MouseMove)
                events.push_back({event->type(), static_cast<QMouseEvent*>(event)->buttons()});
            return false;
        }
    } seen;
    scene.view->installEventFilter(&seen);
    Editor::sendLeftMouseEvent(&scene.editor(), QEvent::MouseMove, {10.5, 10.5});
    Editor::sendSyntheticMouseEvent(&scene.editor(), QEvent::MouseButtonRelease, {10, 10}, Qt::NoModifier);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].second, Qt::LeftButton);
    EXPECT_EQ(seen.events[1].second, Qt::NoButton);
}

TEST(TestHooks, SeedsOnTheReference)
{
    Scene scene;
    Editor& e = scene.editor();
    e.scenarioCenter = QPointF(200, 150);
    ASSERT_TRUE(e.seedChain(1, false));
    EXPECT_EQ(scene.mesh().positions.size(), 1u);
    EXPECT_TRUE(scene.mesh().edges.empty());
    ASSERT_TRUE(e.seedChain(4, true));
    EXPECT_EQ(Editor::edgeKeys(scene.mesh()), (std::set<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {0, 2}}));
    EXPECT_EQ(scene.mesh().faces.size(), 1u);
    // A centre near the edge of the High misses with one corner: nothing changes.
    const Topology before = scene.mesh();
    e.scenarioCenter = QPointF(-200, 150);
    EXPECT_FALSE(e.seedEdge(true));
    EXPECT_EQ(scene.mesh().positions, before.positions);
    e.scenarioCenter = QPointF(200, 150);
    ASSERT_TRUE(e.seedEdge(true));
    EXPECT_EQ(e.selectionAnchor, 0);
    EXPECT_EQ(scene.mesh().edges.size(), 2u);
}

TEST(TestHooks, AFailingScenarioRestoresTheScene)
{
    Scene scene;
    Editor& e = scene.editor();
    e.captureScenario();
    e.setTool(Editor::SelectTool, true, true);
    e.scenarioCenter = QPointF(200, 150);
    e.seedChain(2, false);
    EXPECT_FALSE(e.failScenario("mismatch"));
    EXPECT_EQ(e.scenarioFailure, "mismatch");
    EXPECT_EQ(e.currentTool, Editor::NoTool);
    EXPECT_EQ(scene.view->objects[1].topology->positions.size(), 16u);
}
