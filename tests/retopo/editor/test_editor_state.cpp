// The editor's tool state document, the temporary tool hold and the brush parameter drag, the
// availability queries, and the brush stroke (weights, Move updates, the position preview warm-up).

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/gizmo/gizmo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using Retopo::Editor;
using Retopo::Topology;

namespace {

Topology centredGrid(int n, float size)
{
    Topology mesh = TopologyFixture::quadGrid(n, n, 0, 0, 0);
    for (QVector3D& p : mesh.positions)
        p = QVector3D((p.x() / n - 0.5f) * size, (p.y() / n - 0.5f) * size, 0.0f);
    return mesh;
}

// A view over the High square and a Low grid in front of it, the Low active and its selection owned.
struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;

    explicit Scene(int n = 4, bool withReference = true)
    {
        Retopo::Object low = EditorFixture::target(centredGrid(n, 2.0f));
        if (!withReference)
            low.parentId.clear();
        view->objects = {EditorFixture::reference(EditorFixture::square(3.0f, -1.0f)), low};
        view->activeIndex = 1;
        editor.targetObject();
    }
    Topology& low() { return *view->objects[1].topology; }
};

void send(Editor& editor, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers, bool consumed)
{
    QMouseEvent event(type, at, at, button, buttons, modifiers);
    EXPECT_EQ(editor.brushParameterDrag(&event), consumed);
}

} // namespace

TEST(ToolStateDocument, HoldsEveryKeyAndRoundTrips)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    s.editor.selectedVertices = {0, 2, 5};
    const QJsonObject first = s.editor.toolState();
    EXPECT_EQ(first.size(), 56);
    EXPECT_EQ(first.value("toolVersion").toInt(), 2);
    EXPECT_EQ(first.value("polyMethodVersion").toInt(), 2);
    EXPECT_EQ(first.value("componentSelection").toArray(), (QJsonArray{0, 2, 5}));
    EXPECT_FALSE(first.value("exactFaces").toBool());
    EXPECT_TRUE(first.value("faceSelection").toArray().isEmpty());

    // Change settings through their widgets, write, read back into a fresh editor, write again.
    s.editor.brushStrengthEdit->setValue(60);
    s.editor.contourSpansEdit->setValue(20);
    s.editor.createMethodCombo->setCurrentIndex(4);
    s.editor.strokesMode = 3;
    s.editor.gizmoTool().applySettings(QJsonObject{{"sticky", true}});
    const QJsonObject written = s.editor.toolState();
    Scene other;
    other.editor.restoreToolState(written);
    const QJsonObject read = other.editor.toolState();
    for (auto it = written.begin(); it != written.end(); ++it)
        EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(read.size(), written.size());
}

TEST(ToolStateDocument, ReadingClampsAndTranslatesOlderValues)
{
    struct Case {
        const char* name;
        QJsonObject document;
        const char* key;
        QJsonValue expected;
    };
    const Case cases[] = {
        {"shape above range", {{"editSelectionShape", 7}}, "editSelectionShape", 2},
        {"method above range", {{"polyMethod", 9}, {"polyMethodVersion", 2}}, "polyMethod", 5},
        {"old Quad+ means Quad", {{"polyMethod", 2}}, "polyMethod", 5},
        {"current Quad+ stays", {{"polyMethod", 2}, {"polyMethodVersion", 2}}, "polyMethod", 2},
        {"extrude below range", {{"polyExtrudeMode", -4}}, "polyExtrudeMode", 0},
        {"axis below range", {{"contourSymmetryAxis", -3}}, "contourSymmetryAxis", 0},
        {"move radius above range", {{"moveBrushSize", 900}}, "moveBrushSize", 500},
        {"relax radius below range", {{"relaxBrushSize", 1}}, "relaxBrushSize", 5},
        {"old radius 40", {{"brushSize", 40}}, "moveBrushSize", 100},
        {"old strength 30", {{"brushStrength", 30}}, "brushStrength", 100},
        {"strength 30 with a radius", {{"brushStrength", 30}, {"moveBrushSize", 50}}, "brushStrength", 30},
        {"tool above range", {{"tool", 99}}, "tool", 15},
        {"old Relax", {{"tool", 4}, {"brushMode", 1}}, "tool", 8},
        {"auto pick never restored", {{"editAutoPick", true}}, "editAutoPick", false},
    };
    for (const Case& c : cases) {
        Scene s;
        s.editor.restoreToolState(c.document);
        EXPECT_EQ(s.editor.toolState().value(QLatin1String(c.key)), c.expected) << c.name;
    }
}

TEST(ToolStateDocument, RestoredSelectionKeepsOnlyWhatTheTargetHas)
{
    Scene s(2); // nine vertices, twelve edges, four faces
    QJsonObject document = s.editor.toolState();
    document.insert("tool", Editor::SelectTool);
    document.insert("selectionObject", "low");
    document.insert("componentSelection", QJsonArray{0, 1, 4, 9, -1, 3.5});
    document.insert("exactEdges", true);
    document.insert("edgeSelection", QJsonArray{QJsonArray{1, 0}, QJsonArray{0, 9}, QJsonArray{1, 4, 0}});
    s.editor.restoreToolState(document);
    const QJsonObject state = s.editor.toolState();
    EXPECT_EQ(state.value("componentSelection").toArray(), (QJsonArray{0, 1, 4}));
    EXPECT_EQ(state.value("edgeSelection").toArray(), (QJsonArray{QJsonArray{0, 1}}));

    // Another object's selection is not applied.
    document.insert("selectionObject", "other");
    Scene t(2);
    t.editor.restoreToolState(document);
    EXPECT_TRUE(t.editor.toolState().value("componentSelection").toArray().isEmpty());
}

TEST(TemporaryToolHold, ReportsTheToolToComeBackTo)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    s.editor.endToolHold(0); // nothing held: nothing changes
    EXPECT_EQ(s.editor.currentTool, Editor::SelectTool);

    s.editor.holdTool(Editor::MoveTool);
    EXPECT_EQ(s.editor.currentTool, Editor::MoveTool);
    EXPECT_EQ(s.editor.toolState().value("tool").toInt(), Editor::SelectTool);
    EXPECT_EQ(s.editor.automationState().value("tool").toInt(), Editor::MoveTool);
    EXPECT_TRUE(s.editor.isHoldInteraction(s.view.get()));
    EXPECT_FALSE(s.editor.isHoldInteraction(&s.editor));

    s.editor.interruptHold();
    EXPECT_EQ(s.editor.currentTool, Editor::SelectTool);
    EXPECT_EQ(s.editor.baseTool, -1);
    EXPECT_FALSE(s.editor.isHoldInteraction(s.view.get()));
}

TEST(TemporaryToolHold, EndingAppliesTypedTextFirst)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    s.editor.holdTool(Editor::MoveTool);
    s.view->show();
    QApplication::setActiveWindow(s.view->window());
    QtUi::IntegerEdit* radius = s.editor.brushRadiusEdit;
    radius->setFocus();
    if (!radius->hasFocus())
        GTEST_SKIP() << "no focus without a window manager";
    radius->findChild<QLineEdit*>()->setText(QStringLiteral("77"));
    s.editor.endToolHold(0);
    EXPECT_EQ(radius->value(), 77);
}

TEST(BrushParameterDrag, CtrlDragsChangeStrengthAndFalloff)
{
    struct Case {
        const char* name;
        Qt::MouseButton button;
        double dx;
        int expectedStrength, expectedFalloff;
    };
    const Case cases[] = {
        {"left 10 px to the left", Qt::LeftButton, -10, 97, 35}, // -2.5 rounds to -3
        {"right 40 px to the right", Qt::RightButton, 40, 100, 25},
        {"left 8 px to the right clamps", Qt::LeftButton, 8, 100, 35},
    };
    for (const Case& c : cases) {
        Scene s;
        s.editor.setTool(Editor::MoveTool, false, false);
        const QPointF origin(200, 150);
        send(s.editor, QEvent::MouseButtonPress, origin, c.button, c.button, Qt::ControlModifier, true);
        send(s.editor, QEvent::MouseMove, origin + QPointF(c.dx, 3), Qt::NoButton, c.button, Qt::ControlModifier,
             true);
        EXPECT_EQ(s.editor.brushStrengthEdit->value(), c.expectedStrength) << c.name;
        EXPECT_EQ(s.editor.brushFalloffEdit->value(), c.expectedFalloff) << c.name;
        send(s.editor, QEvent::MouseButtonRelease, origin, c.button, Qt::NoButton, Qt::ControlModifier, true);
        EXPECT_EQ(s.editor.brushAdjustMode, 0) << c.name;
        EXPECT_EQ(s.editor.brushStrengthEdit->value(), c.expectedStrength) << c.name;
    }

    // Escape puts the start value back; a plain press or another tool is left alone.
    Scene s;
    s.editor.setTool(Editor::MoveTool, false, false);
    send(s.editor, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier, true);
    send(s.editor, QEvent::MouseMove, {100, 150}, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier, true);
    EXPECT_EQ(s.editor.brushStrengthEdit->value(), 75);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(s.editor.brushParameterDrag(&escape));
    EXPECT_EQ(s.editor.brushStrengthEdit->value(), 100);
    send(s.editor, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, false);
    s.editor.setTool(Editor::SelectTool, false, false);
    send(s.editor, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier, false);
}

TEST(BrushParameterDrag, ReleasingTheHeldKeyEndsTheHoldWithTheDrag)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    s.editor.holdTool(Editor::MoveTool);
    send(s.editor, QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier, true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(s.editor.brushParameterDrag(&release));
    EXPECT_EQ(s.editor.currentTool, Editor::MoveTool);
    send(s.editor, QEvent::MouseButtonRelease, {200, 150}, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier, true);
    EXPECT_EQ(s.editor.currentTool, Editor::SelectTool);
}

TEST(EditorAvailability, CreateSettingStatusAndBlockers)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    EXPECT_EQ(s.editor.operationBlocker(Editor::CreateTool, false), "SCOPE_UNSUPPORTED");
    EXPECT_EQ(s.editor.operationBlocker(Editor::CreateTool, true), "");
    EXPECT_EQ(s.editor.operationBlocker(Editor::FillHoleTool, true), "SCOPE_UNSUPPORTED");
    EXPECT_EQ(s.editor.isFunctionAvailable(Editor::SelectTool), nullptr); // no settings host yet
    EXPECT_FALSE(s.editor.isToolAvailable(Editor::SelectTool, true));

    s.editor.setTool(Editor::CreateTool, false, false);
    s.editor.targetObject();
    s.editor.createMethodCombo->setCurrentIndex(1); // Triangle
    QJsonObject status = s.editor.createSettingStatus("polyExtrudeMode");
    EXPECT_FALSE(status.value("ready").toBool());
    EXPECT_EQ(status.value("reason").toString(), "Choose Quad as the Create method.");
    const QString token = status.value("token").toString();
    s.editor.createMethodCombo->setCurrentIndex(5);
    status = s.editor.createSettingStatus("polyExtrudeMode");
    EXPECT_TRUE(status.value("ready").toBool());
    EXPECT_EQ(status.value("reason").toString(), "");
    EXPECT_NE(status.value("token").toString(), token);
    EXPECT_TRUE(s.editor.createSettingStatus("polyMethod").value("ready").toBool());
    EXPECT_TRUE(s.editor.createSettingStatus("other").isEmpty());

    s.view->sceneLockedIds.insert("low");
    EXPECT_EQ(s.editor.targetObject(), nullptr);
    EXPECT_EQ(s.editor.operationBlocker(Editor::CreateTool, false), "SCOPE_UNSUPPORTED");
}

TEST(EditorAvailability, RadiusStepMovesTheBrushRadiusOnly)
{
    Scene s;
    s.editor.setTool(Editor::CreateTool, false, false);
    s.editor.radiusStep(1, false);
    EXPECT_EQ(s.editor.brushRadiusEdit->value(), 100);
    s.editor.setTool(Editor::MoveTool, false, false);
    const int start = s.editor.brushRadiusEdit->value();
    s.editor.radiusStep(-1, false);
    EXPECT_EQ(s.editor.brushRadiusEdit->value(), start - 5);
    s.editor.brushRadiusEdit->setValue(498);
    s.editor.radiusStep(1, true);
    EXPECT_EQ(s.editor.brushRadiusEdit->value(), 500);
}

TEST(BrushWeight, FalloffCurveInsideTheRadius)
{
    struct Case {
        const char* name;
        int falloff;
        double distance; // pixels from the cursor, radius 100
        float weight;
    };
    const auto smooth = [](double t) { return float(t * t * (3 - 2 * t)); };
    const Case cases[] = {
        {"hard disc inside", 0, 50, 1.0f},      {"hard disc at the rim", 0, 100, 0.0f},
        {"full weight to 65 %", 35, 65, 1.0f},  {"near the rim", 35, 90, smooth(0.1 / 0.35)},
        {"soft at the centre", 100, 0, 1.0f},   {"soft half way", 100, 50, 0.5f},
        {"outside", 35, 120, 0.0f},
    };
    for (const Case& c : cases) {
        Scene s(4, false); // no reference: nothing occludes
        s.editor.setTool(Editor::MoveTool, false, false);
        s.editor.brushRadiusEdit->setValue(100);
        s.editor.brushFalloffEdit->setValue(c.falloff);
        s.editor.brushBackfacesCheck->setChecked(true);
        const QPointF vertex = s.editor.projectToScreen(s.low().positions[12]);
        EXPECT_NEAR(s.editor.brushWeight(12, s.low(), vertex + QPointF(c.distance, 0)), c.weight, 1e-4f) << c.name;
    }
    // Use Selection with the vertex not selected gives nothing.
    Scene s(4, false);
    s.editor.setTool(Editor::MoveTool, false, false);
    s.editor.brushBackfacesCheck->setChecked(true);
    s.editor.brushSelectionCheck->setChecked(true);
    const QPointF vertex = s.editor.projectToScreen(s.low().positions[12]);
    EXPECT_EQ(s.editor.brushWeight(12, s.low(), vertex), 0.0f);
    s.editor.selectedVertices.insert(12);
    EXPECT_EQ(s.editor.brushWeight(12, s.low(), vertex), 1.0f);
}

TEST(BrushStroke, MoveFollowsTheCursorAndReturnsWithIt)
{
    Scene s(4, false);
    s.editor.setTool(Editor::MoveTool, false, false);
    s.editor.brushBackfacesCheck->setChecked(true);
    s.editor.moveSnapHighCheck->setChecked(false);
    s.editor.brushFalloffEdit->setValue(0);
    s.editor.brushRadiusEdit->setValue(30);
    const std::vector<QVector3D> start = s.low().positions;
    const QPointF centre = s.editor.projectToScreen(start[12]);
    s.editor.brushInfluence(centre, false, false);
    ASSERT_TRUE(s.editor.brushStrokeActive);
    ASSERT_FALSE(s.editor.brushAffected.empty());

    s.editor.brushCursor = centre + QPointF(10, 0);
    s.editor.updateBrush();
    const QVector3D moved = s.low().positions[12];
    EXPECT_GT(moved.x(), start[12].x());
    EXPECT_NEAR(moved.y(), start[12].y(), 1e-5f);
    EXPECT_NEAR(moved.z(), start[12].z(), 1e-5f);
    EXPECT_NEAR(s.editor.projectToScreen(moved).x(), centre.x() + 10, 1e-3);
    // A vertex outside the brush stays.
    EXPECT_EQ(s.low().positions[0], start[0]);

    s.editor.brushCursor = centre;
    s.editor.updateBrush();
    EXPECT_EQ(s.low().positions, start);

    // Strength 0 moves nothing.
    s.editor.brushStrengthEdit->setValue(0);
    s.editor.brushCursor = centre + QPointF(10, 0);
    s.editor.updateBrush();
    EXPECT_EQ(s.low().positions, start);

    // A target that went away cancels the stroke.
    s.view->activeIndex = 0;
    s.editor.updateBrush();
    EXPECT_FALSE(s.editor.brushStrokeActive);
}

TEST(BrushStroke, CommittedStrokeCanBeUndone)
{
    Scene s(4, false);
    s.editor.setTool(Editor::MoveTool, false, false);
    s.editor.brushBackfacesCheck->setChecked(true);
    s.editor.moveSnapHighCheck->setChecked(false);
    const std::vector<QVector3D> start = s.low().positions;
    const QPointF centre = s.editor.projectToScreen(start[12]);
    s.editor.brushInfluence(centre, false, false);
    s.editor.brushCursor = centre + QPointF(0, -8);
    s.editor.updateBrush();
    s.editor.endBrushStroke(true);
    EXPECT_NE(s.low().positions, start);
    EXPECT_TRUE(s.editor.restorePointValid());
    ASSERT_NE(s.editor.brushRestoreSnapshot(true), nullptr);
    EXPECT_EQ(s.editor.brushRestoreSnapshot(true)->positions, start);

    // The restore blend: weight 1 copies the source, 0.5 lands half way, a bad entry changes nothing.
    const std::vector<QVector3D> strokeEnd = s.low().positions;
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> weights;
        bool ok;
        QVector3D expected12;
    };
    const Case cases[] = {
        {"full", {{12, 1.0}}, true, start[12]},
        {"half", {{12, 0.5}}, true, strokeEnd[12] + (start[12] - strokeEnd[12]) * 0.5f},
        {"index past the end", {{12, 1.0}, {9999, 1.0}}, false, strokeEnd[12]},
        {"negative index", {{-1, 1.0}}, false, strokeEnd[12]},
        {"weight above one", {{12, 1.5}}, false, strokeEnd[12]},
    };
    for (const Case& c : cases) {
        Topology live = *s.view->objects[1].topology;
        EXPECT_EQ(s.editor.applyBrushRestore(live, c.weights), c.ok) << c.name;
        EXPECT_EQ(live.positions[12], c.expected12) << c.name;
    }
    s.editor.stepHistory(false);
    EXPECT_EQ(s.low().positions, start);
}

TEST(PositionPreview, WarmCacheGivesTheRebuiltGeometry)
{
    Scene s(6, false);
    s.editor.warmPositionPreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.editor.warmPreviewRunning; }, 5000));
    ASSERT_NE(s.editor.positionPreviewCache, nullptr);
    // A second call with a current cache starts nothing.
    s.editor.warmPositionPreview();
    EXPECT_FALSE(s.editor.warmPreviewRunning);

    s.low().positions[20] += QVector3D(0.05f, -0.02f, 0.1f);
    s.editor.refreshTargetGeometry();
    const auto patched = s.view->objects[1].geometry;
    const auto rebuilt = Retopo::geometryFromTopology(s.low(), false);
    ASSERT_EQ(patched->vertexCount(), rebuilt->vertexCount());
    EXPECT_EQ(patched->indices, rebuilt->indices);
    for (std::size_t v = 0; v < rebuilt->vertexCount(); ++v)
        EXPECT_EQ(patched->vertices[v].position, rebuilt->vertices[v].position) << v;
}

TEST(SurfaceSelfTest, NeedsALowWithItsHigh)
{
    Scene s(2, false);
    QJsonObject report;
    QString error;
    EXPECT_FALSE(s.editor.surfaceSelfTest(QDir::tempPath(), report, error));
    EXPECT_EQ(error, "Surface test requires a Low with High");
    EXPECT_TRUE(report.isEmpty());
}

TEST(SurfaceSelfTest, TinyViewSamplesNothingAndFails)
{
    Scene s(2, true);
    s.view->setMinimumSize(0, 0);
    s.view->resize(200, 20);
    ASSERT_EQ(s.view->height(), 20);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QJsonObject report;
    QString error;
    EXPECT_FALSE(s.editor.surfaceSelfTest(folder.path(), report, error));
    EXPECT_EQ(error, "Surface picking or hover-frame regression");
    EXPECT_EQ(report.value("expectedHits").toInt(-1), 0);
    EXPECT_TRUE(report.contains("hoverFrameMismatches"));
    EXPECT_FALSE(report.contains("placementClicks"));
    // Only the self-test's own file names are written.
    const QStringList written = QDir(folder.path()).entryList(QDir::Files);
    for (const QString& name : written)
        EXPECT_TRUE(name == "surface-map.png" || name == "hover-warm.png" || name == "hover-cold.png") << name.toStdString();
    EXPECT_TRUE(written.contains("surface-map.png"));
    // The scene is untouched.
    EXPECT_EQ(s.view->objects.size(), 2u);
}

TEST(SurfaceSelfTest, ViewTooSmallForTheClicksFailsAndRestoresTheScene)
{
    Scene s(2, true); // 400 x 300: sampling and hover frames pass, the fixed click positions do not fit
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    s.view->setSelectedObjects({QStringLiteral("low")}, 1);
    const QJsonObject viewBefore = s.view->viewState(false);
    QJsonObject report;
    QString error;
    EXPECT_FALSE(s.editor.surfaceSelfTest(folder.path(), report, error));
    EXPECT_EQ(error, "Viewport too small for the PolyPen click regression");
    EXPECT_GT(report.value("expectedHits").toInt(), 0);
    EXPECT_EQ(report.value("rawMisses").toInt(-1), 0);
    EXPECT_EQ(report.value("displayMisses").toInt(-1), 0);
    EXPECT_EQ(report.value("hoverFrameMismatches").toInt(-1), 0);
    ASSERT_EQ(s.view->objects.size(), 2u);
    EXPECT_NE(s.view->objects[1].id, "surface-click-fixture");
    const QJsonObject viewAfter = s.view->viewState(false);
    for (auto it = viewBefore.begin(); it != viewBefore.end(); ++it)
        EXPECT_EQ(viewAfter.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(EditorReset, ResetAndSceneRefreshAndPlacementCancel)
{
    Scene s;
    s.editor.setTool(Editor::SelectTool, false, false);
    s.editor.selectedVertices = {1, 2};
    s.editor.refreshToolAfterSceneChange();
    EXPECT_EQ(s.editor.currentTool, Editor::CreateTool); // a target exists

    s.editor.selectedVertices = {3};
    s.editor.history.emplace_back();
    s.editor.redoHistory.emplace_back();
    s.editor.resetState();
    EXPECT_TRUE(s.editor.history.empty());
    EXPECT_TRUE(s.editor.redoHistory.empty());
    EXPECT_TRUE(s.editor.toolState().value("componentSelection").toArray().isEmpty());
    EXPECT_FALSE(s.editor.toolState().value("exactEdges").toBool());

    // A placement whose object left the view gives back the selection and touches no object.
    const std::vector<QVector3D> before = s.low().positions;
    s.editor.placementActive = true;
    s.editor.placementObjectId = QStringLiteral("gone");
    s.editor.placementSelection = {4, 5};
    s.editor.placementTopology = Topology();
    s.editor.cancelPlacement();
    EXPECT_FALSE(s.editor.placementActive);
    EXPECT_EQ(s.editor.selectedVertices, (QSet<std::uint32_t>{4, 5}));
    EXPECT_EQ(s.low().positions, before);

    // A placement on the Low puts its saved topology back.
    Topology saved = s.low();
    saved.positions[0] += QVector3D(0.1f, 0, 0);
    s.editor.placementActive = true;
    s.editor.placementObjectId = QStringLiteral("low");
    s.editor.placementTopology = saved;
    s.editor.cancelPlacement();
    EXPECT_EQ(s.low().positions, saved.positions);
    EXPECT_EQ(s.view->objects[1].geometry->vertexCount(), Retopo::geometryFromTopology(saved, false)->vertexCount());
}
