// The knife: cuts over small Lows seen from +Z, the commit-and-continue of clicks, taking back points and
// pieces, the pointer snapping, and the two mends (points kept as 3D picks; a vertex the merge left
// without crossings is dropped).

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/knife/knife.h"
#include "patch_scene.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using PatchScene::Scene;
using Retopo::Editor;
using Retopo::Tools::Knife;
using Retopo::Topology;

namespace {

// The Low floats just above the reference plane z = 0.
constexpr float z = PatchScene::lowHeight;

// Two unit quads side by side: x from -1 to 1, y from -0.5 to 0.5.
Topology strip()
{
    return PatchScene::sheet(2, 1, 1.0f, QPointF(-1, -0.5));
}

bool hasVertexAt(const Topology& t, const QVector3D& p, float tolerance = 1e-4f)
{
    for (const QVector3D& q : t.positions)
        if ((q - p).length() <= tolerance)
            return true;
    return false;
}

void startKnife(Scene& scene)
{
    scene.editor.knifeTool().autoFitCheck->setChecked(false);
    scene.editor.setTool(Editor::KnifeTool, false, false);
    ASSERT_EQ(scene.editor.currentTool, Editor::KnifeTool);
}

TEST(KnifeCut, PathsOverAStripOfTwoQuads)
{
    const struct {
        const char* name;
        std::vector<QVector3D> points;
        std::size_t vertices, faces, selected;
    } cases[] = {
        {"outside across both quads", {{-1.5f, 0, z}, {1.5f, 0, z}}, 9, 4, 3},
        {"corner to corner across one quad", {{-1, -0.5f, z}, {0, 0.5f, z}}, 6, 3, 2},
        {"both ends inside", {{-0.6f, 0, z}, {0.6f, 0, z}}, 9, 2, 3},
        {"along an existing boundary", {{-1, -0.5f, z}, {1, -0.5f, z}}, 6, 2, 0},
        {"closer than two pixels", {{0.2f, 0.1f, z}, {0.2f, 0.1001f, z}}, 6, 2, 0},
    };
    for (const auto& c : cases) {
        Scene scene(strip());
        startKnife(scene);
        for (const QVector3D& p : c.points)
            scene.editor.knifeTool().addPoint(p);
        EXPECT_TRUE(scene.editor.knifeTool().previewValid)
            << c.name << ": " << scene.editor.knifeTool().message.toStdString();
        EXPECT_EQ(scene.editor.knifeTool().previewTopology.positions.size(), c.vertices) << c.name;
        EXPECT_EQ(scene.editor.knifeTool().previewTopology.faces.size(), c.faces) << c.name;
        EXPECT_EQ(scene.editor.knifeTool().previewSelection.size(), c.selected) << c.name;

        // A preview never touches the target.
        EXPECT_EQ(scene.mesh().positions.size(), 6u) << c.name;
    }
}

TEST(KnifeCut, NewEdgeVerticesLieOnTheirEdgesAndFacesStayValid)
{
    Scene scene(strip());
    startKnife(scene);
    scene.editor.knifeTool().addPoint({-1.5f, 0.2f, z});
    scene.editor.knifeTool().addPoint({1.5f, -0.2f, z});
    ASSERT_TRUE(scene.editor.knifeTool().previewValid);
    const Topology& cut = scene.editor.knifeTool().previewTopology;
    for (std::size_t v = 6; v < cut.positions.size(); ++v) {
        const QVector3D p = cut.positions[v];
        EXPECT_NEAR(std::abs(p.x() - std::round(p.x())), 0, 1e-4) << v; // on x = -1, 0 or 1
        EXPECT_NEAR(p.z(), z, 1e-6);
    }
    for (const auto& face : cut.faces)
        EXPECT_FALSE(cut.faceTriangles(face).empty());
}

TEST(KnifeCut, RefusesWithoutTheKnifesTargetOrWithOnePoint)
{
    Scene scene(strip());
    startKnife(scene);
    Topology output;
    std::set<std::uint32_t> selection;
    scene.editor.knifeTool().targetId = QStringLiteral("other");
    EXPECT_FALSE(scene.editor.knifeTool().cut({{10, 10}, {200, 200}}, output, selection));
    EXPECT_EQ(scene.editor.knifeTool().message, "Select an editable mesh");
    scene.editor.knifeTool().targetId = QStringLiteral("low");
    scene.editor.knifeTool().baseTopology = scene.mesh();
    EXPECT_FALSE(scene.editor.knifeTool().cut({{10, 10}}, output, selection));
    EXPECT_EQ(scene.editor.knifeTool().message, "Click the next cut point");
}

TEST(KnifeInteraction, ClicksCommitPieceByPieceAndCtrlZReopensTheLastPiece)
{
    Scene scene(strip());
    startKnife(scene);
    Editor& editor = scene.editor;
    const Topology before = scene.mesh();
    editor.knifeTool().sendClick({-1.5f, 0, z});
    EXPECT_TRUE(editor.knifeActive);
    EXPECT_TRUE(editor.history.empty());
    editor.knifeTool().sendClick({0.5f, 0, z}); // crosses x = -1 and x = 0, ends inside the right quad
    ASSERT_EQ(editor.history.size(), 1u);
    EXPECT_TRUE(editor.knifeActive);
    ASSERT_EQ(editor.knifeTool().points.size(), 1u);
    const Topology firstPiece = scene.mesh();
    EXPECT_GT(firstPiece.positions.size(), before.positions.size());
    editor.knifeTool().sendClick({1.5f, 0, z});
    ASSERT_EQ(editor.history.size(), 2u);
    const Topology secondPiece = scene.mesh();
    EXPECT_EQ(secondPiece.faces.size(), 4u);

    // Ctrl+Z with one point undoes the last piece and reopens the knife at its start point.
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::sendEvent(scene.view.get(), &undo);
    EXPECT_EQ(editor.history.size(), 1u);
    EXPECT_EQ(scene.mesh().positions, firstPiece.positions);
    EXPECT_TRUE(editor.knifeActive);
    ASSERT_EQ(editor.knifeTool().points.size(), 1u);
    editor.knifeTool().sendClick({1.5f, 0, z});
    EXPECT_EQ(editor.history.size(), 2u);
    EXPECT_EQ(scene.mesh().positions, secondPiece.positions);
    EXPECT_EQ(scene.mesh().faces, secondPiece.faces);

    // Esc ends the knife and keeps the pieces; two undo steps restore the mesh from before the first.
    editor.knifeTool().sendKey(Qt::Key_Escape);
    EXPECT_FALSE(editor.knifeActive);
    EXPECT_EQ(editor.history.size(), 2u);
    editor.stepHistory(false);
    editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions, before.positions);
    EXPECT_EQ(scene.mesh().faces, before.faces);
}

TEST(KnifeInteraction, BackspaceTakesBackAPointAndUncommittedPointsLeaveTheTargetAlone)
{
    Scene scene(strip());
    startKnife(scene);
    Editor& editor = scene.editor;
    editor.knifeTool().addPoint({-0.6f, 0.1f, z});
    editor.knifeTool().addPoint({-0.4f, 0.1f, z});
    editor.knifeTool().addPoint({-0.4f, -0.1f, z});
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(scene.view.get(), &backspace);
    EXPECT_EQ(editor.knifeTool().points.size(), 2u);
    EXPECT_TRUE(editor.history.empty());
    const struct {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"Escape", [&] { editor.knifeTool().sendKey(Qt::Key_Escape); }},
        {"tool switch", [&] { editor.setTool(Editor::SelectTool, false, false); }},
        {"window deactivation", [&] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(scene.view.get(), &deactivate);
         }},
    };
    for (const auto& ending : endings) {
        startKnife(scene);
        editor.knifeTool().addPoint({-1.5f, 0, z});
        editor.knifeTool().addPoint({1.5f, 0, z});
        ending.end();
        EXPECT_FALSE(editor.knifeActive) << ending.name;
        EXPECT_EQ(scene.mesh().positions.size(), 6u) << ending.name;
        EXPECT_TRUE(editor.history.empty()) << ending.name;
    }
}

TEST(KnifePicking, SnapRadiiByMode)
{
    // One quad from -1 to 1; pick around its corner (1, 1) and its right side.
    Scene scene(PatchScene::sheet(1, 1, 2.0f, QPointF(-1, -1)));
    Editor& editor = scene.editor;
    const QPointF corner = scene.screen({1, 1, z});
    const QPointF side = scene.screen({1, 0, z});
    const struct {
        const char* name;
        QPointF probe;
        int mode;
        int vertex;
        bool edge;
    } cases[] = {
        {"10 px from a vertex", corner + QPointF(10, 0), 0, 3, false},
        {"13 px from the vertex, 13 px off the edges", corner + QPointF(13, 0) + QPointF(0, -13), 0, -1, false},
        {"8 px beside an edge", side + QPointF(8, 0), 0, -1, true},
        {"10 px beside an edge", side + QPointF(10, 0), 0, -1, false},
        {"Shift near a vertex takes the edge", corner + QPointF(0, 3), 1, -1, true},
        {"Ctrl near a vertex takes nothing", corner + QPointF(3, 3), 2, -1, false},
    };
    for (const auto& c : cases) {
        const Knife::Pick pick = editor.knifeTool().pickHover(scene.mesh(), c.probe, c.mode);
        EXPECT_EQ(pick.vertex, c.vertex) << c.name;
        EXPECT_EQ(pick.edge >= 0, c.edge) << c.name;
    }
    // Shift lands on the midpoint of the edge.
    const Knife::Pick mid = editor.knifeTool().pickHover(scene.mesh(), side + QPointF(2, 30), 1);
    ASSERT_GE(mid.edge, 0);
    EXPECT_NEAR(mid.position.x(), 1, 1e-5);
    EXPECT_NEAR(mid.position.y(), 0, 1e-5);
}

TEST(KnifeMend, ClickedPointsStayOnTheMeshWhenTheCameraMovesBetweenClicks)
{
    Scene scene(strip());
    startKnife(scene);
    Editor& editor = scene.editor;
    editor.knifeTool().sendClick({-1, 0, z}); // on the left side: an edge point
    // The camera pans before the second click.
    scene.view->pivot = QVector3D(0.3f, 0.1f, 0);
    editor.knifeTool().sendClick({1, 0, z});
    ASSERT_EQ(editor.history.size(), 1u) << editor.knifeTool().message.toStdString();
    const Topology& cut = scene.mesh();
    EXPECT_TRUE(hasVertexAt(cut, {-1, 0, z}));
    EXPECT_TRUE(hasVertexAt(cut, {0, 0, z}));
    EXPECT_TRUE(hasVertexAt(cut, {1, 0, z}));
    EXPECT_EQ(cut.faces.size(), 4u);
}

TEST(KnifeMend, AVertexThatLostItsCrossingsToTheMergeIsDropped)
{
    // A large scene radius makes the merge tolerance one unit: the interior end point 0.2 from the crossed
    // side merges into the crossing on that side, and the end point's own vertex must not stay behind.
    Scene scene(PatchScene::sheet(1, 1, 2.0f, QPointF(-1, -1)));
    startKnife(scene);
    scene.view->sceneRadius = 1e6f;
    scene.editor.knifeTool().addPoint({-1.5f, 0, z});
    scene.editor.knifeTool().addPoint({-0.8f, 0, z});
    ASSERT_TRUE(scene.editor.knifeTool().previewValid) << scene.editor.knifeTool().message.toStdString();
    const Topology& cut = scene.editor.knifeTool().previewTopology;
    EXPECT_EQ(cut.positions.size(), 5u);
    EXPECT_EQ(scene.editor.knifeTool().previewSelection, std::set<std::uint32_t>{4});
    EXPECT_TRUE(hasVertexAt(cut, {-1, 0, z}));
    EXPECT_FALSE(hasVertexAt(cut, {-0.8f, 0, z}, 1e-3f));
    for (const auto& e : cut.edges)
        EXPECT_LT(std::max(e[0], e[1]), 5u);
}

TEST(KnifeEvents, RealClicksUnderTheWindowSystemCutTheStrip)
{
    Scene scene(strip());
    scene.view->setAttribute(Qt::WA_DontShowOnScreen, false);
    scene.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.view.get()));
    startKnife(scene);
    QTest::mouseMove(scene.view.get(), scene.screen({-1.5f, 0, z}).toPoint());
    QTest::mouseClick(scene.view.get(), Qt::LeftButton, Qt::NoModifier, scene.screen({-1.5f, 0, z}).toPoint());
    QTest::mouseMove(scene.view.get(), scene.screen({1.5f, 0, z}).toPoint());
    EXPECT_TRUE(scene.editor.knifeTool().previewValid);
    EXPECT_EQ(scene.mesh().positions.size(), 6u) << "the pointer preview leaves the target alone";
    QTest::mouseClick(scene.view.get(), Qt::LeftButton, Qt::NoModifier, scene.screen({1.5f, 0, z}).toPoint());
    ASSERT_EQ(scene.editor.history.size(), 1u);
    EXPECT_EQ(scene.mesh().positions.size(), 9u);
    EXPECT_EQ(scene.mesh().faces.size(), 4u);
    QTest::keyClick(scene.view.get(), Qt::Key_Escape);
    EXPECT_FALSE(scene.editor.knifeActive);
    const QImage idle = scene.editor.knifeTool().renderHover(QPointF(5, 5));
    EXPECT_EQ(idle.size(), scene.view->size());
}

} // namespace
