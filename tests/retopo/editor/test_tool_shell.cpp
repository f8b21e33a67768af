// The tool shelf and options frame, tool activation and the tool-state document.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "history_fixture.h"

#include "app/shared/number_edits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace Retopo {
QString toolLabel(int id);
}

TEST(ToolShelf, HoldsTwelveButtonsWithTheirIdentity)
{
    Scene scene;
    QFrame* shelf = scene.editor().toolShelf;
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(shelf->objectName(), "retopoToolShelf");
    const QList<QPushButton*> buttons = shelf->findChildren<QPushButton*>();
    EXPECT_EQ(buttons.size(), 12);
    EXPECT_EQ(buttons.first()->objectName(), "retopoCreateTool") << "Create is at the top";
    EXPECT_EQ(shelf->findChild<QPushButton*>("retopoCurvesTool"), nullptr);
    EXPECT_EQ(shelf->findChild<QPushButton*>("retopoCurve2Tool"), nullptr);
    EXPECT_EQ(Retopo::toolLabel(12), "Curves (T)");
    EXPECT_EQ(Retopo::toolLabel(99), "Create (Q)");
    auto* lasso = shelf->findChild<QPushButton*>("retopoLassoTool");
    ASSERT_NE(lasso, nullptr);
    EXPECT_EQ(lasso->property("toolAccent").toString(), "#edf080");
    EXPECT_EQ(lasso->property("retopoToolId").toInt(), 9);
    EXPECT_EQ(lasso->property("fixedBlockCellId").toString(), "retopo-tool-9");
    EXPECT_EQ(lasso->toolTip(), "Select Lasso (L) — Ctrl+Shift to isolate, +Alt to hide");
    EXPECT_FALSE(shelf->isVisible());
    EXPECT_EQ(scene.editor().currentTool, 0);
    EXPECT_EQ(scene.editor().baseTool, -1);
}

TEST(ToolShelf, AClickOnAButtonActivatesItsTool)
{
    Scene scene;
    scene.view->show();
    auto* move = scene.editor().toolShelf->findChild<QPushButton*>("retopoMoveTool");
    ASSERT_NE(move, nullptr);
    scene.editor().setTool(Editor::SelectTool, false, true);
    QTest::mouseClick(move, Qt::LeftButton);
    EXPECT_EQ(scene.editor().currentTool, Editor::MoveTool);
    EXPECT_TRUE(move->isChecked());
    EXPECT_TRUE(scene.editor().toolOptions->isVisible());
    EXPECT_TRUE(scene.editor().brushPanel->isVisibleTo(scene.editor().toolOptions));
    EXPECT_FALSE(scene.editor().selectPanel->isVisibleTo(scene.editor().toolOptions));
}

TEST(ToolActivation, ClampsRedirectsAndShowsTheTool)
{
    struct Case {
        int requested;
        int active;
        const char* checkedButton; // empty: none
    };
    const Case cases[] = {
        {-5, 0, ""}, {99, 15, "retopoInsertTool"}, {12, 3, "retopoCreateTool"}, {2, 3, "retopoCreateTool"},
        {1, 1, "retopoEditTool"}, {8, 8, "retopoRelaxTool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        Scene scene;
        Editor& editor = scene.editor();
        editor.setTool(Editor::DeleteTool, false, true);
        editor.setTool(c.requested, false, true);
        EXPECT_EQ(editor.currentTool, c.active);
        QString checked;
        for (QPushButton* button : editor.toolShelf->findChildren<QPushButton*>())
            if (button->isChecked())
                checked = button->objectName();
        EXPECT_EQ(checked, QString::fromUtf8(c.checkedButton));
        EXPECT_EQ(editor.toolOptions->isVisibleTo(scene.view.get()), c.active != 0);
        EXPECT_EQ(editor.toolOptionsOpen, c.active != 0);
    }
}

TEST(ToolActivation, TheGizmoKeepsTheSelectionAndOtherSwitchesClearIt)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    editor.edgeModeCheck->setChecked(true);
    editor.selectedVertices = {1, 2};
    editor.setTool(Editor::GizmoTool, false, true);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{1, 2}));
    EXPECT_EQ(editor.selectToolMemory.mode, 1) << "left Select in edge mode";
    EXPECT_EQ(editor.selectToolMemory.components, (std::set<int>{1, 2}));
    editor.setTool(Editor::SelectTool, false, true);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{1, 2}));
    editor.setTool(Editor::CreateTool, false, true);
    EXPECT_TRUE(editor.selectedVertices.isEmpty());
    // A held tool keeps the selection.
    editor.selectedVertices = {3};
    editor.setTool(Editor::MoveTool, true, false);
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{3});
}

TEST(ToolActivation, MoveAndRelaxKeepTheirOwnRadius)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::MoveTool, false, true);
    editor.brushRadiusEdit->setValue(40);
    editor.setTool(Editor::RelaxTool, false, true);
    EXPECT_EQ(editor.brushRadiusEdit->value(), 100);
    editor.setTool(Editor::MoveTool, false, true);
    EXPECT_EQ(editor.brushRadiusEdit->value(), 40);
}

TEST(ToolActivation, TheHintFollowsTheTool)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::DeleteTool, false, true);
    EXPECT_TRUE(editor.toolHint->text().startsWith("Hold LMB — erase along the cursor path"));
    EXPECT_TRUE(editor.toolHint->text().endsWith("\nHold tool key — temporary · double-tap — keep active"));
    editor.setTool(Editor::CreateTool, false, true);
    EXPECT_TRUE(editor.toolHint->text().contains("\nHold J + LMB — split edge / face"));
    EXPECT_TRUE(editor.toolHint->text().contains("Loop Cut Ctrl+wheel — number of cuts"));
    editor.setTool(Editor::KnifeTool, false, true);
    EXPECT_FALSE(editor.toolHint->text().contains("F — fill")) << "Knife has no fill line";
    EXPECT_EQ(editor.optionsTitle->text(), "Knife (K)");
}

TEST(ToolOptions, ControlsKeepTheirCoupling)
{
    Scene scene;
    Editor& editor = scene.editor();
    EXPECT_EQ(editor.createTool().methodCombo->currentIndex(), 0);
    EXPECT_TRUE(editor.createTool().extrudeRow->isHidden());
    editor.createTool().methodCombo->setCurrentIndex(5);
    EXPECT_FALSE(editor.createTool().extrudeRow->isHidden());
    EXPECT_EQ(editor.brushFalloffEdit->value() + editor.brushHardnessEdit->value(), 100);
    editor.brushHardnessEdit->setValue(80);
    EXPECT_EQ(editor.brushFalloffEdit->value(), 20);
    EXPECT_FALSE(editor.createTool().quadRadiusEdit->isEnabled());
    editor.createTool().makeFacesCheck->setChecked(true);
    EXPECT_TRUE(editor.createTool().quadRadiusEdit->isEnabled());
    EXPECT_TRUE(editor.createTool().triangleRadiusEdit->isEnabled());
    editor.loopCutTool().snapCheck->setChecked(false);
    EXPECT_FALSE(editor.loopCutTool().referenceSnap);
}

TEST(ToolState, RoundTripGivesTheSameStateAndExactSelection)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    editor.faceModeCheck->setChecked(true);
    editor.selectedVertices = {5, 6, 9, 10, 11};
    editor.selectedFaces = {{5, 6, 9, 10}};
    editor.rebuildFaceEdgeSet();
    editor.selectedEdges = {Retopo::edgeKey(5, 6)};
    editor.rememberSelection();
    editor.selectionShapeCombo->setCurrentIndex(1);
    editor.contoursTool().spansEdit->setValue(24);
    editor.functionSettings.flipAxis = QStringLiteral("z");
    editor.setLassoMode(1, false);
    editor.autoPickCheck->setChecked(true);
    const QJsonObject state = editor.toolState();
    EXPECT_EQ(state.value("exactFaces").toBool(), true);
    EXPECT_EQ(state.value("faceSelection").toArray(), QJsonArray{QJsonArray({5, 6, 9, 10})});

    Scene other;
    other.editor().restoreToolState(state);
    QJsonObject expected = state;
    expected.insert("editAutoPick", false); // Auto Pick never survives a restore
    EXPECT_EQ(other.editor().toolState(), expected);
    EXPECT_EQ(other.editor().selectedVertices, (QSet<std::uint32_t>{5, 6, 9, 10, 11}));
    EXPECT_EQ(other.editor().selectedEdges, (std::set<std::uint64_t>{Retopo::edgeKey(5, 6)}));
    EXPECT_TRUE(other.editor().faceSelectionActive());
}

TEST(ToolState, ReadsOlderAndMalformedObjectsLeniently)
{
    struct Case {
        const char* name;
        QJsonObject state;
        std::function<void(Editor&)> check;
    };
    const Case cases[] = {
        {"empty object with a target", QJsonObject(), [](Editor& e) { EXPECT_EQ(e.currentTool, 3); }},
        {"old Relax", QJsonObject{{"tool", 4}, {"brushMode", 1}}, [](Editor& e) { EXPECT_EQ(e.currentTool, 8); }},
        {"new Move", QJsonObject{{"tool", 4}, {"brushMode", 1}, {"toolVersion", 2}},
         [](Editor& e) { EXPECT_EQ(e.currentTool, 4); }},
        {"brush size 40", QJsonObject{{"brushSize", 40}},
         [](Editor& e) { EXPECT_EQ(e.brushTool().moveSize, 100); EXPECT_EQ(e.brushTool().relaxSize, 100); }},
        {"brush size 700", QJsonObject{{"brushSize", 700}}, [](Editor& e) { EXPECT_EQ(e.brushTool().moveSize, 500); }},
        {"move size 2", QJsonObject{{"moveBrushSize", 2}}, [](Editor& e) { EXPECT_EQ(e.brushTool().moveSize, 5); }},
        {"old strength", QJsonObject{{"brushStrength", 30}},
         [](Editor& e) { EXPECT_EQ(e.brushStrengthEdit->value(), 100); }},
        {"strength with sizes", QJsonObject{{"brushStrength", 30}, {"moveBrushSize", 100}},
         [](Editor& e) { EXPECT_EQ(e.brushStrengthEdit->value(), 30); }},
        {"old quad+", QJsonObject{{"polyMethod", 2}},
         [](Editor& e) { EXPECT_EQ(e.createTool().methodCombo->currentIndex(), 5); }},
        {"new quad+", QJsonObject{{"polyMethod", 2}, {"polyMethodVersion", 2}},
         [](Editor& e) { EXPECT_EQ(e.createTool().methodCombo->currentIndex(), 2); }},
        {"refused axis", QJsonObject{{"functions", QJsonObject{{"flipAxis", "X"}, {"inflateDistance", -2}}}},
         [](Editor& e) {
             EXPECT_EQ(e.functionSettings.flipAxis, "x");
             EXPECT_EQ(e.functionSettings.inflateDistance, -2.0);
         }},
        {"selection not in the list",
         QJsonObject{{"selectionObject", "low"}, {"componentSelection", QJsonArray{1, 2, 99}}, {"exactEdges", true},
                     {"edgeSelection", QJsonArray{QJsonArray{1, 2}, QJsonArray{2, 3}}}, {"exactFaces", true},
                     {"faceSelection", QJsonArray{QJsonArray{1, 2, 3}}}},
         [](Editor& e) {
             EXPECT_EQ(e.selectedVertices, (QSet<std::uint32_t>{1, 2}));
             EXPECT_EQ(e.selectedEdges, (std::set<std::uint64_t>{Retopo::edgeKey(1, 2)}));
             EXPECT_TRUE(e.selectedFaces.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.editor().functionSettings.decimateRatio = 0.9;
        scene.editor().restoreToolState(c.state);
        EXPECT_EQ(scene.editor().functionSettings.decimateRatio, 0.5) << "the function settings are reset";
        c.check(scene.editor());
    }
}

TEST(ToolState, AHeldToolReportsTheToolItReturnsTo)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::CreateTool, false, true);
    editor.setTool(Editor::MoveTool, true, false);
    editor.baseTool = Editor::CreateTool; // the held tool's return, as the event filter records it
    EXPECT_EQ(editor.toolState().value("tool").toInt(), 3);
    EXPECT_TRUE(editor.isBusy());
    EXPECT_FALSE(editor.hasBlockingWork());
}

TEST(ToolAccent, TheBlockedLeaseNoticeIsRaisedOncePerChangeAndCannotRecurse)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::MoveTool, false, true);
    QWidget host;
    host.setProperty("uiInspectorSettingsLease", true);
    editor.inspectorShelfHost = &host;
    int notices = 0;
    // The lab reacts to the notice by refreshing the settings, which reaches the accent again.
    editor.sceneChangedCallback = [&] {
        ++notices;
        if (notices < 5)
            editor.updateToolAccent();
    };
    scene.low().visible = false; // Move cannot work on a hidden Low: its leased settings are blocked
    editor.updateToolAccent();
    EXPECT_EQ(notices, 1);
    editor.updateToolAccent();
    EXPECT_EQ(notices, 1) << "the same blocked state is told once";
    scene.low().visible = true;
    editor.updateToolAccent();
    scene.low().visible = false;
    editor.updateToolAccent();
    EXPECT_EQ(notices, 2);
    editor.sceneChangedCallback = {};
    editor.inspectorShelfHost = nullptr;
}

TEST(ToolAccent, TheTitleTakesTheAccentAndLoopCutHasItsOwnPresentation)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::MoveTool, false, true);
    EXPECT_EQ(editor.optionsTitle->styleSheet(), "color:#79bfff;");
    editor.setTool(Editor::SelectTool, false, true);
    const QString hint = editor.toolHint->text();
    editor.updateToolHint(true);
    EXPECT_EQ(editor.optionsTitle->text(), "Tool Options · Loop Cut");
    EXPECT_TRUE(editor.loopCutPanel->isVisibleTo(editor.toolOptions));
    EXPECT_FALSE(editor.selectPanel->isVisibleTo(editor.toolOptions));
    editor.updateToolHint(false);
    EXPECT_EQ(editor.optionsTitle->text(), "Select (W)");
    EXPECT_EQ(editor.toolHint->text(), hint);
    EXPECT_TRUE(editor.selectPanel->isVisibleTo(editor.toolOptions));
    EXPECT_TRUE(editor.toolShelf->findChild<QPushButton*>("retopoEditTool")->isChecked());
}

TEST(ToolAccent, ALoopCutFailureFloatsInsideTheView)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.loopCutTool().failure = QStringLiteral("cannot cut here ").repeated(30).trimmed();
    editor.hoverPosition = QPointF(10, 10);
    editor.loopCutTool().showFailure();
    auto* feedback = scene.view->findChild<QWidget*>("retopoInsertFeedback");
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->width(), scene.view->width() - 2 * 6) << "as wide as the view less the margins";
    EXPECT_GT(feedback->height(), 32) << "the message wraps";
    EXPECT_GE(feedback->x(), 0);
    EXPECT_EQ(scene.messages, QStringList{editor.loopCutTool().failure});
    // No message: nothing is shown.
    editor.loopCutTool().failure.clear();
    scene.messages.clear();
    editor.loopCutTool().showFailure();
    EXPECT_TRUE(scene.messages.isEmpty());
}
