// The modal transform (keys, typed values, axis locks, edge slide, apply, cancel, undo), select all, the
// named tool keys, and the transform gizmo (frames, handles, picking, drags, settings and history).

#include "history_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/editor/tools/transform/transform_support.h"
#include "retopo/ops/transform_rules.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

// A key press as the view receives it (no native scan code: the key code is the physical key).
void press(Scene& scene, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat, 1);
    scene.editor().eventFilter(scene.view.get(), &event);
}

void type(Scene& scene, const char* keys)
{
    for (const char* c = keys; *c; ++c) {
        const int key = *c == '-' ? Qt::Key_Minus : *c == '.' ? Qt::Key_Period : Qt::Key_0 + (*c - '0');
        press(scene, key);
    }
}

void mouse(Scene& scene, QEvent::Type type, const QPointF& at, Qt::MouseButton button = Qt::NoButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, scene.view->mapToGlobal(at), button, buttons, modifiers);
    scene.editor().eventFilter(scene.view.get(), &event);
}

void expectNear(const QVector3D& actual, const QVector3D& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// A 3 x 3 quad grid (vertices 0..15, x and y from 0 to 3 at z = 0) with the four corner vertices of its
// middle face selected and snapping after apply off.
struct TransformScene : Scene {
    TransformScene()
    {
        view->snapToGeometry = false;
        select({5, 6, 9, 10}, 0);
    }
};

} // namespace

TEST(ModalTransform, KeysAndTypedValuesTransformTheSelectionAboutItsPivot)
{
    // The grid spans 0..3 in x and y: the pivot is (1.5, 1.5, 0).
    struct Case {
        const char* name;
        int startKey;
        int axisKey; // 0: free
        const char* typed;
        int endKey;
        std::function<QVector3D(const QVector3D&)> expected;
        const char* status;
    };
    const QVector3D pivot(1.5f, 1.5f, 0);
    const Case cases[] = {
        {"move x", Qt::Key_G, Qt::Key_X, "2", Qt::Key_Return, [](const QVector3D& p) { return p + QVector3D(2, 0, 0); },
         "X: 2"},
        {"scale x", Qt::Key_S, Qt::Key_X, "2", Qt::Key_Enter,
         [pivot](const QVector3D& p) { return QVector3D(pivot.x() + 2 * (p.x() - pivot.x()), p.y(), p.z()); }, "X: 2"},
        {"scale cancelled", Qt::Key_S, Qt::Key_Z, "2", Qt::Key_Escape, [](const QVector3D& p) { return p; }, nullptr},
        {"rotate z", Qt::Key_R, Qt::Key_Z, "90", Qt::Key_Return,
         [pivot](const QVector3D& p) {
             const QVector3D d = p - pivot;
             return pivot + QVector3D(-d.y(), d.x(), d.z());
         },
         "Z: 90°"},
        {"move y negative", Qt::Key_G, Qt::Key_Y, "-1.5", Qt::Key_Return,
         [](const QVector3D& p) { return p - QVector3D(0, 1.5f, 0); }, "Y: -1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole grid: moving only some vertices this far would fold their neighbours (a refusal).
        TransformScene scene;
        scene.select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0);
        const Retopo::Topology before = scene.mesh();
        press(scene, c.startKey);
        ASSERT_TRUE(scene.editor().transformActive);
        if (c.axisKey)
            press(scene, c.axisKey);
        type(scene, c.typed);
        if (c.status)
            EXPECT_EQ(scene.editor().transformTool().statusLabel->text(), QString::fromUtf8(c.status));
        press(scene, c.endKey);
        EXPECT_FALSE(scene.editor().transformActive);
        for (std::uint32_t v = 0; v < before.positions.size(); ++v)
            expectNear(scene.mesh().positions[v], c.expected(before.positions[v]));
        // Undo gives the exact positions back.
        scene.editor().stepHistory(false);
        EXPECT_EQ(scene.mesh().positions, before.positions);
    }
}

TEST(ModalTransform, MouseAmountsFollowThePointer)
{
    struct Case {
        const char* name;
        int startKey;
        QPointF startOffset; // from the pivot's screen point
        QPointF endOffset;
        Qt::KeyboardModifiers modifiers;
        double expectedFactor; // scale of the x distance from the pivot
    };
    const Case cases[] = {
        {"near the pivot: horizontal motion", Qt::Key_S, {5, 5}, {55, 5}, Qt::NoModifier, 1.5},
        {"near the pivot with Shift", Qt::Key_S, {5, 5}, {55, 5}, Qt::ShiftModifier, 1.05},
        {"ratio of distances", Qt::Key_S, {100, 0}, {200, 0}, Qt::NoModifier, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformScene scene;
        Editor& editor = scene.editor();
        const Retopo::Topology before = scene.mesh();
        press(scene, c.startKey);
        const QPointF pivot = editor.worldToScreen(editor.transformTool().pivot);
        editor.transformTool().startPoint = pivot + c.startOffset;
        mouse(scene, QEvent::MouseMove, pivot + c.endOffset, Qt::NoButton, c.modifiers);
        mouse(scene, QEvent::MouseButtonPress, pivot + c.endOffset, Qt::LeftButton);
        EXPECT_FALSE(editor.transformActive);
        const float dx = before.positions[6].x() - 1.5f;
        EXPECT_NEAR(scene.mesh().positions[6].x() - 1.5f, dx * c.expectedFactor, 1e-3);
    }
}

TEST(ModalTransform, TypedTextEditing)
{
    struct Case {
        const char* keys;
        const char* text;
    };
    const Case cases[] = {{"-1-", "1"}, {"1..5", "1.5"}, {"123456789012345678901", "12345678901234567890"}, {"-", "-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        QString text;
        for (const char* k = c.keys; *k; ++k)
            Retopo::editTypedValue(text, *k == '-' ? Qt::Key_Minus : *k == '.' ? Qt::Key_Period : Qt::Key_0 + (*k - '0'));
        EXPECT_EQ(text, QLatin1String(c.text));
    }
    QString text = QStringLiteral("12");
    EXPECT_TRUE(Retopo::editTypedValue(text, Qt::Key_Backspace));
    EXPECT_EQ(text, "1");
    EXPECT_FALSE(Retopo::editTypedValue(text, Qt::Key_Q)) << "other keys are ignored";
}

TEST(ModalTransform, CollapseAndUnusableValuesAreRefused)
{
    {
        TransformScene scene;
        const Retopo::Topology before = scene.mesh();
        press(scene, Qt::Key_S);
        press(scene, Qt::Key_X);
        type(scene, "0");
        press(scene, Qt::Key_Return);
        EXPECT_FALSE(scene.editor().transformActive);
        EXPECT_EQ(scene.mesh().positions, before.positions);
        EXPECT_TRUE(scene.messages.contains("Transform canceled: a selected face would collapse"));
        EXPECT_TRUE(scene.editor().history.empty());
    }
    {
        // A typed value no preview can use must not apply the last mouse preview instead.
        TransformScene scene;
        press(scene, Qt::Key_G);
        press(scene, Qt::Key_X);
        type(scene, "99999999999999999999");
        press(scene, Qt::Key_Return);
        EXPECT_TRUE(scene.editor().transformActive) << "Enter is refused";
        EXPECT_EQ(scene.messages.size(), 1);
        press(scene, Qt::Key_Escape);
        EXPECT_TRUE(scene.editor().history.empty());
    }
}

TEST(ModalTransform, SnapAfterApplyKeepsTheStartingWallOrSaysWhyNot)
{
    {
        // Pushed below the flat reference, the vertices come back onto it.
        TransformScene scene;
        scene.view->snapToGeometry = true;
        scene.view->snapTarget = QStringLiteral("face");
        press(scene, Qt::Key_G);
        ASSERT_TRUE(scene.editor().transformTool().snapCheck->isChecked());
        press(scene, Qt::Key_Z);
        type(scene, "-1");
        EXPECT_NEAR(scene.mesh().positions[5].z(), -1.0f, 1e-5) << "the preview goes through the High";
        press(scene, Qt::Key_Return);
        for (std::uint32_t v : {5u, 6u, 9u, 10u})
            EXPECT_NEAR(scene.mesh().positions[v].z(), 0.0f, 1e-4);
        EXPECT_TRUE(scene.messages.isEmpty());
    }
    {
        // A reference without a surface: the snap fails, the move is put back and the user is told.
        TransformScene scene;
        auto empty = Retopo::makeGeometry();
        empty->addVertex(0, 0, 0);
        scene.view->objects[0].geometry = empty;
        scene.view->snapToGeometry = true;
        scene.view->snapTarget = QStringLiteral("face");
        const Retopo::Topology before = scene.mesh();
        press(scene, Qt::Key_G);
        press(scene, Qt::Key_X);
        type(scene, "1");
        press(scene, Qt::Key_Return);
        EXPECT_EQ(scene.mesh().positions, before.positions);
        EXPECT_TRUE(scene.editor().history.empty());
        ASSERT_EQ(scene.messages.size(), 1);
        EXPECT_TRUE(scene.messages[0].startsWith("Transform canceled"));
    }
}

TEST(ModalTransform, AFinishOnAnotherObjectIsACancel)
{
    TransformScene scene;
    const Retopo::Topology before = scene.mesh();
    press(scene, Qt::Key_G);
    press(scene, Qt::Key_X);
    type(scene, "1");
    scene.view->activeIndex = 0; // the High becomes the active object
    scene.editor().transformTool().finish(true);
    EXPECT_FALSE(scene.editor().transformActive);
    EXPECT_EQ(scene.mesh().positions, before.positions) << "no edit without a history entry";
    EXPECT_TRUE(scene.editor().history.empty());
}

TEST(ModalTransform, FinishChecksTheShelfButtonOfTheActiveTool)
{
    const std::pair<int, const char*> cases[] = {{Editor::DeleteTool, "retopoDeleteTool"},
                                                 {Editor::LoopCutTool, "retopoInsertTool"},
                                                 {Editor::GizmoTool, "retopoGizmoTool"},
                                                 {Editor::SelectTool, "retopoEditTool"}};
    for (const auto& [tool, name] : cases) {
        SCOPED_TRACE(name);
        TransformScene scene;
        Editor& editor = scene.editor();
        editor.setTool(tool, false, false);
        editor.selectedVertices = {5, 6};
        editor.transformTool().start(0);
        ASSERT_TRUE(editor.transformActive);
        for (QPushButton* button : editor.toolShelf->findChildren<QPushButton*>())
            EXPECT_FALSE(button->isChecked());
        press(scene, Qt::Key_Escape);
        auto* button = editor.toolShelf->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(editor.gizmoPanel->isVisibleTo(editor.toolOptions), tool == Editor::GizmoTool);
    }
}

TEST(EdgeSlide, SlidesHalfwayAndUndoesExactly)
{
    TransformScene scene;
    Editor& editor = scene.editor();
    scene.view->snapToGeometry = true; // a slide is never snapped
    const Retopo::Topology before = scene.mesh();
    press(scene, Qt::Key_G);
    press(scene, Qt::Key_G);
    ASSERT_EQ(editor.transformTool().mode, 3);
    type(scene, "0.5");
    EXPECT_EQ(editor.transformTool().statusLabel->text(), "Slide: 0.5");
    press(scene, Qt::Key_Return);
    const Retopo::Topology after = scene.mesh();
    for (std::uint32_t v : {5u, 6u, 9u, 10u}) {
        bool halfway = false;
        for (const auto& edge : before.edges) {
            const std::uint32_t other = edge[0] == v ? edge[1] : edge[1] == v ? edge[0] : v;
            if (other == v || other == 5 || other == 6 || other == 9 || other == 10)
                continue;
            halfway = halfway
                || (after.positions[v] - (before.positions[v] + before.positions[other]) / 2).length() < 1e-5f;
        }
        EXPECT_TRUE(halfway) << v;
    }
    editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions, before.positions);
    editor.stepHistory(true);
    EXPECT_EQ(scene.mesh().positions, after.positions);
}

TEST(EdgeSlide, RefusalsAndHeldKeys)
{
    {
        // Vertex 5's neighbours 1, 4, 6, 9 are all selected.
        TransformScene scene;
        scene.select({1, 4, 5, 6, 9}, 0);
        press(scene, Qt::Key_G);
        press(scene, Qt::Key_G);
        EXPECT_EQ(scene.editor().transformTool().mode, 0);
        EXPECT_EQ(scene.messages, QStringList{"Slide needs an unselected neighboring vertex for each selected vertex"});
        press(scene, Qt::Key_Escape);
    }
    {
        TransformScene scene;
        press(scene, Qt::Key_G);
        press(scene, Qt::Key_G, Qt::NoModifier, true);
        EXPECT_EQ(scene.editor().transformTool().mode, 0) << "holding G does not slide";
        press(scene, Qt::Key_Escape);
        const Retopo::Topology before = scene.mesh();
        press(scene, Qt::Key_G);
        press(scene, Qt::Key_G);
        type(scene, "1");
        press(scene, Qt::Key_Escape);
        EXPECT_EQ(scene.mesh().positions, before.positions);
    }
}

TEST(SelectAll, SelectsEveryVisibleVertexAndEdgeThenNothing)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    press(scene, Qt::Key_A);
    EXPECT_EQ(editor.selectedVertices.size(), 16);
    EXPECT_EQ(editor.selectedEdges.size(), scene.mesh().edges.size());
    press(scene, Qt::Key_A);
    EXPECT_TRUE(editor.selectedVertices.isEmpty());
    EXPECT_TRUE(editor.selectedEdges.empty());
    press(scene, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(editor.selectedVertices.isEmpty()) << "a key with a modifier is not a start key";
}

TEST(ToolKeys, NamedKeysReachTheEditor)
{
    {
        Scene scene;
        scene.view->activeIndex = -1; // no target
        scene.editor().applyToolKey(QStringLiteral("G"));
        EXPECT_FALSE(scene.editor().transformActive);
    }
    {
        TransformScene scene;
        scene.editor().applyToolKey(QStringLiteral("S"));
        EXPECT_TRUE(scene.editor().transformActive);
        EXPECT_EQ(scene.editor().transformTool().mode, 1);
        scene.editor().transformTool().finish(false);
        scene.editor().applyToolKey(QStringLiteral("A"));
        EXPECT_EQ(scene.editor().selectedVertices.size(), 16);
        scene.editor().applyToolKey(QStringLiteral("Z+"));
        scene.editor().applyToolKey(QStringLiteral("?"));
        EXPECT_FALSE(scene.editor().transformActive);
    }
}

TEST(TransformMath, PointRulesAndCollapseCheck)
{
    const QVector3D pivot(1, 1, 1);
    expectNear(Retopo::transformPoint({2, 3, 4}, 0, pivot, {1, 0, -1}, {1, 1, 1}, {}), {3, 3, 3});
    expectNear(Retopo::transformPoint({2, 3, 4}, 1, pivot, {}, {2, 2, 2}, {}), {3, 5, 7});
    expectNear(Retopo::transformPoint({2, 3, 4}, 1, pivot, {}, {1, 3, 1}, {}), {2, 7, 4});
    expectNear(Retopo::transformPoint({2, 1, 1}, 2, pivot, {}, {1, 1, 1}, QQuaternion::fromAxisAndAngle(0, 0, 1, 90)),
               {1, 2, 1});
    Retopo::Topology quad = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    EXPECT_TRUE(Retopo::selectedFacesValid(quad, {0}));
    quad.positions[2] = quad.positions[1];
    quad.positions[3] = quad.positions[0];
    EXPECT_FALSE(Retopo::selectedFacesValid(quad, {2}));
    EXPECT_TRUE(Retopo::selectedFacesValid(quad, {})) << "only faces touching the selection count";
    quad.faces[0][0] = 99;
    EXPECT_FALSE(Retopo::selectedFacesValid(quad, {}));
}

TEST(AnchoredSnap, StaysOnTheWallItStartedFrom)
{
    // A closed box: the bottom (z = 0) and the top (z = 1) walls.
    auto box = Retopo::makeGeometry();
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const auto& p : c)
        box->addVertex(p[0], p[1], p[2]);
    const std::uint32_t t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                    {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& tri : t)
        box->appendTriangle(tri[0], tri[1], tri[2]);
    box->finalize(Retopo::CancelFlag(), true);
    QVector3D out;
    // Started on the top wall, pushed inside close to the bottom: back to the top.
    ASSERT_TRUE(Retopo::anchoredSnap(*box, {0.5f, 0.5f, 0.2f}, {0.5f, 0.5f, 1.0f}, out, {}));
    expectNear(out, {0.5f, 0.5f, 1.0f});
    // Started on the bottom, pushed just inside: back to the bottom, not the nearer-by-ray top.
    ASSERT_TRUE(Retopo::anchoredSnap(*box, {0.5f, 0.5f, 0.9f}, {0.5f, 0.5f, 0.0f}, out, {}));
    expectNear(out, {0.5f, 0.5f, 0.0f});
}

// ---- Gizmo ----

namespace {

struct GizmoScene : Scene {
    explicit GizmoScene(const Retopo::Topology& low = TopologyFixture::quadGrid(3, 3, 0, 0, 0))
        : Scene(low)
    {
        editor().setTool(Editor::GizmoTool, false, false);
        editor().selectionObjectId = QStringLiteral("low");
    }
    QPointF pivotOnScreen() { return editor().worldToScreen(editor().gizmoTool().activeFrame(false).position); }
    // Presses on a point, drags to another and releases there.
    void drag(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(*this, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        mouse(*this, QEvent::MouseMove, to, Qt::NoButton, modifiers);
        mouse(*this, QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
    }
};

} // namespace

TEST(Gizmo, FramesFollowTheSelectionUnlessLocked)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    // The whole mesh without a selection.
    expectNear(editor.gizmoTool().activeFrame(false).position, {1.5f, 1.5f, 0});
    editor.selectedVertices = {0, 1, 4};
    expectNear(editor.gizmoTool().activeFrame(false).position, {0.5f, 0.5f, 0});
    editor.gizmoTool().setSticky(true, false);
    editor.selectedVertices = {15};
    expectNear(editor.gizmoTool().activeFrame(false).position, {0.5f, 0.5f, 0}); // locked
    expectNear(editor.gizmoTool().activeFrame(true).position, {3, 3, 0}); // an explicit recenter still recenters
}

TEST(Gizmo, HandlePickingTable)
{
    GizmoScene scene;
    scene.view->pivot = QVector3D(1.5f, 1.5f, 0); // the gizmo in the middle of the view
    Editor& editor = scene.editor();
    const std::array<QPolygonF, 15> handles = editor.gizmoTool().screenHandles();
    EXPECT_TRUE(handles[2].isEmpty()) << "Z points at the viewer: no arrow";
    EXPECT_TRUE(handles[5].isEmpty()) << "and no scale square";
    const QPointF P = scene.pivotOnScreen();
    const QPointF xTip = handles[0].last(), yTip = handles[1].last();
    const QPointF xSquare = handles[3].boundingRect().center();
    struct Case {
        const char* name;
        QPointF point;
        int handle;
    };
    const Case cases[] = {
        {"centre square", P, 9},
        {"x arrow tip", xTip, 0},
        {"y arrow near its tip", yTip + QPointF(4, 0), 1},
        {"x scale square edge", xSquare + QPointF(0, 7), 3},
        {"z ring, upper left", P + (xTip.x() - P.x()) * 0.82 * QPointF(-M_SQRT1_2, -M_SQRT1_2), 8},
        {"view ring", P + QPointF(0, 103), 10},
        {"lower right tab", P + QPointF(93, 93), 14},
        {"upper left tab", P + QPointF(-93, -93), 11},
        {"nothing", P + QPointF(150, 150), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editor.gizmoTool().pickHandle(c.point), c.handle);
    }
}

TEST(Gizmo, DragsTable)
{
    struct Case {
        const char* name;
        int handle;
        QPointF motion;
        Qt::KeyboardModifiers modifiers;
        const char* typed;
        std::function<QVector3D(const QVector3D&)> expected;
        const char* label;
    };
    const QVector3D pivot(1.5f, 1.5f, 0);
    const Case cases[] = {
        {"uniform scale right 100 px", 9, {100, 0}, Qt::NoModifier, "",
         [pivot](const QVector3D& p) { return pivot + (p - pivot) * 2; }, "Scale: 2"},
        {"uniform scale with Shift", 9, {100, 0}, Qt::ShiftModifier, "",
         [pivot](const QVector3D& p) { return pivot + (p - pivot) * 1.1f; }, "Scale: 1.1"},
        {"typed x move", 0, {10, 0}, Qt::NoModifier, "-2.5", [](const QVector3D& p) { return p - QVector3D(2.5f, 0, 0); },
         "Move: -2.5"},
        {"typed z rotation", 8, {0, 30}, Qt::NoModifier, "90",
         [pivot](const QVector3D& p) {
             const QVector3D d = p - pivot;
             return pivot + QVector3D(-d.y(), d.x(), 0);
         },
         "Rotate: 90°"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GizmoScene scene;
        Editor& editor = scene.editor();
        const Retopo::Topology before = scene.mesh();
        const std::array<QPolygonF, 15> handles = editor.gizmoTool().screenHandles();
        const QPointF start = c.handle == 9 ? scene.pivotOnScreen() : c.handle == 8 ? handles[8][12] : handles[0].last();
        ASSERT_EQ(editor.gizmoTool().pickHandle(start), c.handle);
        mouse(scene, QEvent::MouseButtonPress, start, Qt::LeftButton);
        ASSERT_TRUE(editor.gizmoDragActive);
        mouse(scene, QEvent::MouseMove, start + c.motion, Qt::NoButton, c.modifiers);
        type(scene, c.typed);
        EXPECT_EQ(editor.gizmoTool().statusLabel->text(), QString::fromUtf8(c.label));
        EXPECT_FALSE(editor.gizmoTool().spaceCombo->isEnabled()) << "options are locked during a drag";
        press(scene, Qt::Key_Return);
        EXPECT_FALSE(editor.gizmoDragActive);
        EXPECT_TRUE(editor.gizmoTool().spaceCombo->isEnabled());
        for (std::size_t v = 0; v < before.positions.size(); ++v)
            expectNear(scene.mesh().positions[v], c.expected(before.positions[v]), 2e-3f);
        ASSERT_EQ(editor.history.size(), 1u);
        editor.stepHistory(false);
        EXPECT_EQ(scene.mesh().positions, before.positions);
    }
}

TEST(Gizmo, PivotOnlyDragsAndCancel)
{
    {
        GizmoScene scene;
        Editor& editor = scene.editor();
        EXPECT_FALSE(editor.gizmoTool().startDrag(9, scene.pivotOnScreen(), true)) << "no pivot-only scale";
        EXPECT_FALSE(editor.gizmoTool().startDrag(3, scene.pivotOnScreen(), true));
        const QPointF ring = editor.gizmoTool().screenHandles()[8][12];
        mouse(scene, QEvent::MouseButtonPress, ring, Qt::LeftButton, Qt::ControlModifier);
        ASSERT_TRUE(editor.gizmoTool().dragPivotOnly);
        mouse(scene, QEvent::MouseMove, ring + QPointF(0, 40), Qt::NoButton, Qt::ControlModifier);
        mouse(scene, QEvent::MouseButtonRelease, ring + QPointF(0, 40), Qt::LeftButton, Qt::ControlModifier);
        EXPECT_EQ(editor.gizmoTool().settings.space, 3) << "a turned pivot has custom axes";
        EXPECT_EQ(editor.gizmoTool().spaceCombo->currentIndex(), 3);
        ASSERT_EQ(editor.history.size(), 1u);
        EXPECT_TRUE(editor.history.back().isGizmo);
        editor.stepHistory(false);
        EXPECT_EQ(editor.gizmoTool().settings.space, 0);
        EXPECT_TRUE(qFuzzyCompare(editor.gizmoTool().activeFrame(false).orientation, QQuaternion()));
    }
    {
        // Escape puts back the mesh and the frame exactly.
        GizmoScene scene;
        Editor& editor = scene.editor();
        const Retopo::Topology before = scene.mesh();
        const QPointF tab = scene.pivotOnScreen() + QPointF(93, 93);
        const QJsonObject settings = editor.gizmoTool().settingsJson();
        mouse(scene, QEvent::MouseButtonPress, tab, Qt::LeftButton);
        mouse(scene, QEvent::MouseMove, tab + QPointF(40, 10));
        EXPECT_NE(scene.mesh().positions, before.positions);
        press(scene, Qt::Key_Escape);
        EXPECT_EQ(scene.mesh().positions, before.positions);
        EXPECT_EQ(editor.gizmoTool().settingsJson(), settings);
        EXPECT_TRUE(editor.history.empty());
    }
}

TEST(Gizmo, AKeyReleasedDuringADragReturnsToTheBaseToolWhenTheDragEnds)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "release commits" : "Escape cancels");
        GizmoScene scene;
        Editor& editor = scene.editor();
        editor.setTool(Editor::SelectTool, false, false);
        editor.holdTool(Editor::GizmoTool);
        ASSERT_EQ(editor.currentTool, Editor::GizmoTool);
        ASSERT_EQ(editor.baseTool, Editor::SelectTool);
        const QPointF tab = scene.pivotOnScreen() + QPointF(93, 93);
        mouse(scene, QEvent::MouseButtonPress, tab, Qt::LeftButton);
        ASSERT_TRUE(editor.gizmoDragActive);
        mouse(scene, QEvent::MouseMove, tab + QPointF(40, 10));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::NoModifier);
        editor.eventFilter(scene.view.get(), &release);
        EXPECT_TRUE(editor.gizmoDragActive) << "the drag goes on after the key is released";
        EXPECT_EQ(editor.currentTool, Editor::GizmoTool);
        if (commit)
            mouse(scene, QEvent::MouseButtonRelease, tab + QPointF(40, 10), Qt::LeftButton);
        else
            press(scene, Qt::Key_Escape);
        EXPECT_FALSE(editor.gizmoDragActive);
        EXPECT_EQ(editor.currentTool, Editor::SelectTool);
        EXPECT_EQ(editor.baseTool, -1);
        EXPECT_FALSE(editor.returnAfterGizmo);
        EXPECT_EQ(editor.history.size(), commit ? 1u : 0u);
    }
    // Without the release the held gizmo stays after its drag.
    GizmoScene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, false);
    editor.holdTool(Editor::GizmoTool);
    const QPointF tab = scene.pivotOnScreen() + QPointF(93, 93);
    scene.drag(tab, tab + QPointF(40, 10));
    EXPECT_EQ(editor.currentTool, Editor::GizmoTool);
    EXPECT_EQ(editor.baseTool, Editor::SelectTool);
}

TEST(Gizmo, ACollapsingCommitIsRefused)
{
    GizmoScene scene(TopologyFixture::quadGrid(1, 1, 0, 0, 0));
    Editor& editor = scene.editor();
    editor.selectedVertices = {2, 3}; // the top side
    const Retopo::Topology before = scene.mesh();
    const QPointF yTip = editor.gizmoTool().screenHandles()[1].last();
    mouse(scene, QEvent::MouseButtonPress, yTip, Qt::LeftButton);
    type(scene, "-1");
    press(scene, Qt::Key_Return);
    EXPECT_EQ(scene.messages, QStringList{"Gizmo canceled: transform would collapse a face"});
    EXPECT_EQ(scene.mesh().positions, before.positions);
    EXPECT_TRUE(editor.history.empty());
}

TEST(Gizmo, ClicksOffTheHandles)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    const QPointF away = scene.pivotOnScreen() + QPointF(150, -140);
    QMouseEvent plain(QEvent::MouseButtonPress, away, away, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(editor.gizmoTool().event(&plain)) << "a plain click is consumed and does nothing";
    QMouseEvent alt(QEvent::MouseButtonPress, away, away, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(editor.gizmoTool().event(&alt)) << "Alt leaves it to the camera";
    EXPECT_TRUE(editor.history.empty());
    // Ctrl+click on the edge between vertices 1 and 2 (from (1,0) to (2,0)) puts the pivot there.
    editor.selectedVertices = {15}; // the gizmo away from the edge
    const QPointF edge = editor.worldToScreen({1.5f, 0, 0});
    ASSERT_EQ(editor.gizmoTool().pickHandle(edge), -1);
    mouse(scene, QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::ControlModifier);
    const Retopo::Tools::Gizmo::Frame frame = editor.gizmoTool().activeFrame(false);
    expectNear(frame.position, {1.5f, 0, 0}, 1e-3f);
    expectNear(frame.orientation.rotatedVector({1, 0, 0}), {1, 0, 0}, 1e-3f);
    expectNear(frame.orientation.rotatedVector({0, 0, 1}), {0, 0, 1}, 1e-3f);
    EXPECT_EQ(editor.gizmoTool().settings.space, 3);
    EXPECT_EQ(editor.history.size(), 1u);
}

TEST(GizmoSettings, ApplyReadsLenientlyAndRoundTrips)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    struct Case {
        const char* name;
        QJsonObject settings;
        int space;
        int frames;
    };
    const Case cases[] = {
        {"space above range", {{"space", 9}}, 3, 0},
        {"space below range", {{"space", -2}}, 0, 0},
        {"six numbers", {{"frames", QJsonObject{{"low", QJsonArray{1, 2, 3, 1, 0, 0}}}}}, 0, 0},
        {"far position", {{"frames", QJsonObject{{"low", QJsonArray{1e13, 0, 0, 1, 0, 0, 0}}}}}, 0, 0},
        {"one frame", {{"frames", QJsonObject{{"low", QJsonArray{1, 2, 3, 1, 0, 0, 0}}}}, {"space", 2}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.gizmoTool().applySettings(c.settings);
        EXPECT_EQ(editor.gizmoTool().settings.space, c.space);
        EXPECT_EQ(editor.gizmoTool().spaceCombo->currentIndex(), c.space);
        EXPECT_EQ(editor.gizmoTool().settingsJson().value("frames").toObject().size(), c.frames);
    }
    const QJsonObject full{{"frames", QJsonObject{{"low", QJsonArray{1, 2, 3, 0, 0, 1, 0}}}},
                           {"space", 2}, {"editPivot", true}, {"sticky", false}, {"surface", true}};
    editor.gizmoTool().applySettings(full);
    EXPECT_EQ(editor.gizmoTool().settingsJson(), full);
    EXPECT_TRUE(editor.gizmoTool().editPivotCheck->isChecked());
    EXPECT_TRUE(editor.gizmoTool().surfaceCheck->isChecked());
}

TEST(GizmoSettings, OrientationsAreNormalisedOrReset)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    struct Case {
        QJsonArray quaternion;
        QQuaternion expected;
    };
    const Case cases[] = {
        {{2, 0, 0, 0}, QQuaternion()},
        {{0, 0, 0, 0}, QQuaternion()},
        {{0, 0, 3, 0}, QQuaternion(0, 0, 1, 0)},
        {{"x", 0, 0, 0}, QQuaternion()},
    };
    for (const Case& c : cases) {
        QJsonArray values{1, 2, 3};
        for (const QJsonValue& v : c.quaternion)
            values.append(v);
        editor.gizmoTool().applySettings({{"frames", QJsonObject{{"low", values}}}});
        const QQuaternion q = editor.gizmoTool().frames.at(QStringLiteral("low")).orientation;
        EXPECT_TRUE(qFuzzyCompare(q, c.expected)) << q.scalar() << " " << q.x() << " " << q.y() << " " << q.z();
        EXPECT_NEAR(q.length(), 1.0f, 1e-5f);
    }
}

TEST(GizmoSettings, SpacesCommandsAndToolCommand)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    EXPECT_FALSE(editor.gizmoTool().setSpace(0)) << "the current space again";
    scene.low().parentId = QStringLiteral("missing");
    editor.gizmoTool().activeFrame(false).orientation = QQuaternion::fromAxisAndAngle(1, 0, 0, 30);
    EXPECT_TRUE(editor.gizmoTool().setSpace(2));
    EXPECT_TRUE(qFuzzyCompare(editor.gizmoTool().activeFrame(false).orientation, QQuaternion()))
        << "surface axes without a High";
    editor.gizmoTool().activeFrame(false).orientation = QQuaternion::fromAxisAndAngle(1, 0, 0, 30);
    EXPECT_TRUE(editor.gizmoTool().setSpace(3));
    EXPECT_TRUE(qFuzzyCompare(editor.gizmoTool().activeFrame(false).orientation,
                              QQuaternion::fromAxisAndAngle(1, 0, 0, 30)))
        << "custom axes keep the orientation";

    editor.history.clear();
    EXPECT_TRUE(editor.gizmoTool().pivotCommand(2));
    EXPECT_FALSE(editor.gizmoTool().pivotCommand(2)) << "nothing changed the second time";
    EXPECT_EQ(editor.history.size(), 1u);
    expectNear(editor.gizmoTool().activeFrame(false).position, {});

    EXPECT_EQ(editor.toolCommand({{"action", "gizmoAction"}, {"operation", "center"}}), QString());
    expectNear(editor.gizmoTool().activeFrame(false).position, {1.5f, 1.5f, 0});
    EXPECT_EQ(editor.toolCommand({{"action", "setting"}, {"key", "gizmoSticky"}, {"value", true}}), QString());
    EXPECT_TRUE(editor.gizmoTool().lockButton->isChecked());
    EXPECT_EQ(editor.toolCommand({{"action", "gizmoAction"}, {"operation", "sideways"}}), "INVALID_ARGUMENT");
    const QJsonObject state = editor.automationState();
    EXPECT_EQ(state.value("gizmoFrame").toObject().value("objectId").toString(), "low");
    editor.setTool(Editor::SelectTool, false, false);
    EXPECT_EQ(editor.toolCommand({{"action", "gizmoAction"}, {"operation", "resetAxes"}}), "SCOPE_UNSUPPORTED");
}

TEST(GizmoPainting, HandlesAndIcons)
{
    GizmoScene scene;
    Editor& editor = scene.editor();
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        editor.gizmoTool().paintHandles(painter, {Qt::red, Qt::green, Qt::blue}, {}, false);
    }
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) != 0;
    EXPECT_FALSE(drawn) << "no handles, nothing drawn";
    // The lock shows an open shackle off and a closed one on: the two states differ.
    const QIcon lock = Retopo::Tools::Gizmo::optionIcon(0);
    EXPECT_NE(lock.pixmap(24, 24, QIcon::Normal, QIcon::Off).toImage(), lock.pixmap(24, 24, QIcon::Normal, QIcon::On).toImage());
    QVector3D offset;
    EXPECT_FALSE(editor.gizmoTool().planeOffset(QPointF(200, 150), {1, 0, 0}, {1.5f, 1.5f, 0}, offset))
        << "a view ray along the plane";
    EXPECT_TRUE(
        editor.gizmoTool().planeOffset(scene.pivotOnScreen() + QPointF(20, 0), {0, 0, 1}, {1.5f, 1.5f, 0}, offset));
}

