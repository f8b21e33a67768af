// The tool information popup and card, the Loop Cut tool's own events, the settings reactions of the
// options frame, the advanced settings mirrors and the inactive brush panel.

#include "history_fixture.h"

#include "app/shared/number_edits.h"
#include "app/shared/small_widgets.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/transform/transform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::LegendSection;

namespace {

QStringList sectionTitles(const std::vector<LegendSection>& sections)
{
    QStringList titles;
    for (const LegendSection& section : sections)
        titles.append(section.title);
    return titles;
}

// A left release anywhere, as the application delivers it.
void releaseLeftButton(QWidget* on)
{
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), on->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(on, &release);
}

QWheelEvent wheel(QPointF at, int delta, Qt::KeyboardModifiers modifiers)
{
    return QWheelEvent(at, at, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
}

} // namespace

TEST(ToolLegend, EachToolHasItsTitleAndSections)
{
    struct Case {
        const char* name;
        int tool;
        std::function<void(Editor&)> setUp;
        const char* title;
        QStringList sections;
        const char* firstKey;
        const char* firstDescription;
    };
    const Case cases[] = {
        {"select loop wins over the shape", 1, [](Editor& e) { e.selectLoopCheck->setChecked(true); }, "Select · Loop",
         {"LOOP SELECTION", "COMPONENT TYPE"}, "LMB", "Select the hovered loop"},
        {"select circle", 1, {}, "Select · Circle", {"PAINT SELECTION", "BRUSH SIZE", "COMPONENT TYPE"}, "LMB+drag",
         "Paint a new selection"},
        {"select box", 1, [](Editor& e) { e.selectionShapeCombo->setCurrentIndex(1); }, "Select · Box",
         {"COMPONENT SELECTION", "EDIT COMPONENTS", "COMPONENT TYPE"}, "LMB+drag", "Draw a selection area"},
        {"create names its method", 3, [](Editor& e) { e.createTool().methodCombo->setCurrentIndex(5); }, "Create · Quad",
         {"BUILD", "METHOD", "EDIT WHILE BUILDING"}, "LMB+drag", "Place geometry; release to confirm"},
        {"move", 4, {}, "Move", {"BRUSH", "FINISH", "SOFT EDGE"}, "LMB+drag", "Move surface vertices"},
        {"relax", 8, {}, "Relax", {"BRUSH", "FINISH", "SOFT EDGE"}, "LMB+drag", "Smooth surface vertices"},
        {"lasso connected", 9, [](Editor& e) { e.setLassoScope(1, false); }, "Lasso · Connected", {"ISOLATE"},
         "LMB+drag", "Draw an area using Keep / Hide mode"},
        {"loop cut", 15, {}, "Loop Cut", {"CUT & SLIDE"}, "Ctrl+Wheel", "Change the number of cuts"},
        {"knife", 7, {}, "Knife", {"CUT"}, "LMB", "Cut at the cursor; continue the path"},
        {"curves: title and summary only", 12, {}, "Curves", {}, "", ""},
        {"a modal move takes over", 1, [](Editor& e) { e.transformActive = true; }, "Move selection", {"TRANSFORM"},
         "G again in Move", "Slide along neighboring edges"},
        {"edge slide", 4, [](Editor& e) { e.transformActive = true; e.transformTool().mode = 3; }, "Edge Slide",
         {"EDGE SLIDE"}, "Mouse", "Choose the neighboring edge and slide"},
        {"a modal loop cut takes over", 3, [](Editor& e) { e.loopCutModalActive = true; }, "Loop Cut", {"CUT & SLIDE"},
         "Ctrl+Wheel", "Change the number of cuts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        Editor& editor = scene.editor();
        editor.labKeys = {};
        if (c.setUp)
            c.setUp(editor);
        QString title;
        const std::vector<LegendSection> sections = editor.toolLegend(c.tool, true, &title);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(sectionTitles(sections), c.sections);
        if (!sections.empty()) {
            EXPECT_EQ(sections.front().rows.front().first, c.firstKey);
            EXPECT_EQ(sections.front().rows.front().second, c.firstDescription);
        }
        editor.transformActive = editor.loopCutModalActive = false;
    }
}

TEST(ToolLegend, KeysFollowTheKeyMapAndOnlyThePopupSeesModalLegends)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.labKeys = QJsonObject{{"G", "H"}, {"1", ""}, {"Q", "2"}};
    editor.transformActive = true;
    QString title;
    std::vector<LegendSection> sections = editor.toolLegend(1, true, &title);
    EXPECT_EQ(sections.front().rows.front().first, "H again in Move");
    sections = editor.toolLegend(1, false, &title);
    EXPECT_EQ(title, "Select · Circle") << "the shelf card shows the button's own tool";
    const LegendSection& components = sections.back();
    ASSERT_EQ(components.title, "COMPONENT TYPE");
    EXPECT_EQ(components.rows[0].first, "Unassigned") << "1 was cleared";
    EXPECT_EQ(components.rows[1].first, "Unavailable") << "2 is taken by Q";
    EXPECT_EQ(components.rows[2].first, "3");
    EXPECT_EQ(editor.keyLabel("G"), "H");
}

TEST(ToolInfoPopup, OpensOnPressAndClosesOnReleaseOrEscape)
{
    Scene scene;
    Editor& editor = scene.editor();
    scene.view->show();
    editor.setTool(Editor::SelectTool, false, true);
    ASSERT_TRUE(editor.toolOptions->isVisible());
    QToolButton* button = editor.infoButton;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "retopoToolInfo");
    EXPECT_EQ(button->text(), "?");
    ASSERT_NE(editor.infoPopup, nullptr);

    emit button->pressed();
    EXPECT_TRUE(editor.infoPopup->isVisible());
    EXPECT_TRUE(button->isChecked());
    QWidget* content = editor.infoPopup->scrollArea->widget();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->objectName(), "retopoToolInfoContent");
    auto* heading = content->findChild<QLabel*>("retopoToolInfoTitle");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Select · Circle · Info");
    EXPECT_EQ(content->findChildren<QWidget*>("retopoToolInfoRow").size(), 5 + 4 + 4);
    EXPECT_GE(editor.infoPopup->height(), 140);
    EXPECT_LE(editor.infoPopup->width(), 440);
    EXPECT_EQ(editor.infoPopup->height() % 20, 0);

    // The release anywhere closes it and is consumed.
    releaseLeftButton(scene.view.get());
    EXPECT_FALSE(editor.infoPopup->isVisible());
    EXPECT_FALSE(button->isChecked());

    emit button->pressed();
    ASSERT_TRUE(editor.infoPopup->isVisible());
    QTest::keyClick(editor.infoPopup, Qt::Key_Escape);
    EXPECT_FALSE(editor.infoPopup->isVisible());
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(button->isDown());

    // During a brush stroke the press opens nothing.
    editor.brushStrokeActive = true;
    button->setChecked(true);
    emit button->pressed();
    EXPECT_FALSE(editor.infoPopup->isVisible());
    EXPECT_FALSE(button->isChecked());
    editor.brushStrokeActive = false;
}

TEST(ToolInfoPopup, TheShelfCardShowsSixRowsOfTheButtonsTool)
{
    Scene scene;
    Editor& editor = scene.editor();
    scene.view->show();
    editor.setTool(Editor::SelectTool, false, true);
    editor.transformActive = true; // the card ignores the modal legend
    auto* create = editor.toolShelf->findChild<QPushButton*>("retopoCreateTool");
    editor.showToolInfo(Editor::CreateTool, create);
    ASSERT_NE(editor.compactToolHint, nullptr);
    EXPECT_EQ(editor.compactToolHint->objectName(), "retopoToolHint");
    QWidget* card = editor.compactToolHint->contentWidget();
    ASSERT_NE(card, nullptr);
    const QList<QLabel*> inputs = card->findChildren<QLabel*>("toolHintInput");
    ASSERT_EQ(inputs.size(), 6);
    EXPECT_EQ(inputs[4]->text(), "RMB") << "five BUILD rows";
    EXPECT_EQ(inputs[5]->text(), "1") << "then the first METHOD row";
    auto* title = card->findChild<QLabel*>("toolHintTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Create (Q)");
    EXPECT_TRUE(title->styleSheet().contains("#80e6a5")) << "in the button's accent";
    editor.transformActive = false;
}

TEST(LoopCutTool, TheWheelStepsTheCutCount)
{
    struct Case {
        int start;
        int delta;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
        int count;
    };
    const Case cases[] = {
        {1, 240, Qt::ControlModifier, true, 3},
        {1, 60, Qt::ControlModifier, true, 2},
        {5, -30, Qt::ControlModifier, true, 4},
        {5, -360, Qt::ControlModifier, true, 2},
        {16, 120, Qt::ControlModifier, true, 16},
        {1, -120, Qt::ControlModifier, true, 1},
        {4, 0, Qt::ControlModifier, true, 4},
        {4, 120, Qt::NoModifier, false, 4},
        {4, 120, Qt::ControlModifier | Qt::AltModifier, false, 4},
        {4, 120, Qt::ControlModifier | Qt::MetaModifier, false, 4},
    };
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::LoopCutTool, false, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.delta << " " << int(c.modifiers));
        editor.loopCutTool().cutCount = c.start;
        QWheelEvent event = wheel(QPointF(20, 30), c.delta, c.modifiers);
        EXPECT_EQ(editor.loopCutTool().event(&event), c.consumed);
        EXPECT_EQ(editor.loopCutTool().cutCount, c.count);
        if (c.consumed && c.delta != 0) {
            EXPECT_EQ(editor.loopCutTool().countEdit->value(), c.count) << "the cuts field follows";
            EXPECT_EQ(editor.hoverPosition, QPointF(20, 30));
        }
    }
    // The editor's filter hands the view's wheel to the tool.
    editor.loopCutTool().cutCount = 2;
    QWheelEvent event = wheel(QPointF(5, 5), 120, Qt::ControlModifier);
    QApplication::sendEvent(scene.view.get(), &event);
    EXPECT_EQ(editor.loopCutTool().cutCount, 3);
    // Only in Loop Cut.
    editor.setTool(Editor::SelectTool, false, true);
    editor.loopCutTool().cutCount = 2;
    QApplication::sendEvent(scene.view.get(), &event);
    EXPECT_EQ(editor.loopCutTool().cutCount, 2);
}

TEST(LoopCutTool, PointerAndKeysOfTheTool)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::LoopCutTool, false, true);
    const auto press = [&](Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(40, 50), scene.view->mapToGlobal(QPointF(40, 50)), button,
                          button, modifiers);
        return editor.loopCutTool().event(&event);
    };
    EXPECT_FALSE(press(Qt::LeftButton, Qt::AltModifier)) << "Alt leaves the press to the camera";
    EXPECT_FALSE(scene.view->findChild<QWidget*>("retopoInsertFeedback"));
    EXPECT_TRUE(press(Qt::RightButton, Qt::NoModifier));
    EXPECT_FALSE(press(Qt::MiddleButton, Qt::NoModifier));
    // No cut can be made: the press tells why at the cursor and starts nothing.
    EXPECT_TRUE(press(Qt::LeftButton, Qt::NoModifier));
    EXPECT_FALSE(editor.loopCutModalActive);
    EXPECT_FALSE(editor.hasBlockingWork());
    auto* feedback = scene.view->findChild<QWidget*>("retopoInsertFeedback");
    ASSERT_NE(feedback, nullptr);
    EXPECT_FALSE(feedback->property("message").toString().isEmpty());
    EXPECT_EQ(scene.messages.size(), 1);

    QMouseEvent altMove(QEvent::MouseMove, QPointF(7, 8), scene.view->mapToGlobal(QPointF(7, 8)), Qt::NoButton,
                        Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(editor.loopCutTool().event(&altMove));
    EXPECT_FALSE(editor.hoverValid);
    QMouseEvent move(QEvent::MouseMove, QPointF(9, 10), scene.view->mapToGlobal(QPointF(9, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(editor.loopCutTool().event(&move));
    EXPECT_TRUE(editor.hoverValid);
    EXPECT_EQ(editor.hoverPosition, QPointF(9, 10));

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(editor.loopCutTool().event(&escape));
    EXPECT_FALSE(editor.hoverValid);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(editor.loopCutTool().event(&other));

    // Without a target nothing is taken.
    scene.low().visible = false;
    EXPECT_FALSE(editor.loopCutTool().event(&move));
    EXPECT_FALSE(press(Qt::RightButton, Qt::NoModifier));
}

TEST(SettingsReactions, ControlsWriteTheirSettings)
{
    Scene scene;
    Editor& editor = scene.editor();

    // The brush radius is remembered for the active brush only.
    editor.setTool(Editor::SelectTool, false, true);
    editor.brushRadiusEdit->setValue(150);
    EXPECT_EQ(editor.brushTool().moveSize, 100);
    EXPECT_EQ(editor.brushTool().relaxSize, 100);
    editor.setTool(Editor::RelaxTool, false, true);
    editor.brushRadiusEdit->setValue(140);
    EXPECT_EQ(editor.brushTool().relaxSize, 140);
    EXPECT_EQ(editor.brushTool().moveSize, 100);

    // Hardness and falloff stay complementary in both directions.
    editor.brushFalloffEdit->setValue(35);
    EXPECT_EQ(editor.brushHardnessEdit->value(), 65);
    editor.brushHardnessEdit->setValue(80);
    EXPECT_EQ(editor.brushFalloffEdit->value(), 20);
    EXPECT_EQ(editor.brushHardnessEdit->value(), 80);

    // Change counters and the extrude buttons.
    const auto methods = editor.createTool().methodChanges;
    editor.createTool().methodCombo->setCurrentIndex(3);
    EXPECT_EQ(editor.createTool().methodChanges, methods + 1);
    const auto extrudes = editor.createTool().extrudeModeChanges;
    editor.createTool().extrudeModeCombo->setCurrentIndex(2);
    EXPECT_EQ(editor.createTool().extrudeModeChanges, extrudes + 1);
    EXPECT_TRUE(editor.toolOptions->findChild<QPushButton*>("retopoExtrudeMode2")->isChecked());
    const auto knife = editor.knifeTool().snapChanges;
    editor.knifeTool().autoFitCheck->toggle();
    EXPECT_EQ(editor.knifeTool().snapChanges, knife + 1);

    // An impossible lasso index restores the previous scope; the scope buttons follow the combo.
    editor.lassoScopeCombo->setCurrentIndex(1);
    EXPECT_EQ(editor.lassoScope, 1);
    EXPECT_TRUE(editor.lassoPanel->findChild<QToolButton*>("retopoLassoConnected")->isChecked());
    editor.lassoScopeCombo->setCurrentIndex(-1);
    EXPECT_EQ(editor.lassoScope, 1);
    EXPECT_EQ(editor.lassoScopeCombo->currentIndex(), 1);
    editor.lassoPanel->findChild<QToolButton*>("retopoLassoSurface")->click();
    EXPECT_EQ(editor.lassoScope, 0);
    editor.lassoModeCombo->setCurrentIndex(-1);
    EXPECT_EQ(editor.lassoModeCombo->currentIndex(), editor.lassoMode);

    // Following symmetry keeps the contour spans even.
    editor.contoursTool().followSymmetryCheck->setChecked(true);
    editor.contoursTool().spansEdit->setValue(17);
    EXPECT_EQ(editor.contoursTool().spansEdit->value(), 18);

    // The cuts field writes the count only in Loop Cut and not while sliding.
    editor.loopCutTool().countEdit->setValue(5);
    EXPECT_EQ(editor.loopCutTool().cutCount, 1);
    editor.setTool(Editor::LoopCutTool, false, true);
    editor.loopCutTool().countEdit->setValue(6);
    EXPECT_EQ(editor.loopCutTool().cutCount, 6);
    editor.loopCutTool().sliding = true;
    editor.loopCutTool().countEdit->setValue(7);
    EXPECT_EQ(editor.loopCutTool().cutCount, 6);
    editor.loopCutTool().sliding = false;
}

TEST(SettingsReactions, TheLoopCheckHidesTheCircleRowAndModesClearTheSelection)
{
    Scene scene;
    Editor& editor = scene.editor();
    scene.select({0, 1}, 0);
    editor.edgeModeCheck->setChecked(true);
    EXPECT_TRUE(editor.selectedVertices.isEmpty()) << "a component mode change clears the selection";
    EXPECT_FALSE(editor.selectTool().circleRadiusRow->isHidden());
    editor.autoPickCheck->setChecked(true);
    editor.selectLoopCheck->setChecked(true);
    EXPECT_TRUE(editor.selectTool().circleRadiusRow->isHidden());
    EXPECT_FALSE(editor.autoPickCheck->isChecked());
    editor.selectionShapeCombo->setCurrentIndex(1);
    editor.vertexModeCheck->setChecked(true);
    EXPECT_TRUE(editor.selectTool().circleRadiusRow->isHidden()) << "the Box shape keeps the row hidden";
}

TEST(InactiveBrushPanel, EditsTheStoredSettingsOfTheOtherBrush)
{
    Scene scene;
    Editor& editor = scene.editor();
    QWidget host;
    auto* hostLayout = new QVBoxLayout(&host);
    editor.inspectorShelfHost = &host;
    editor.setTool(Editor::MoveTool, false, true);

    EXPECT_EQ(editor.brushTool().buildInactivePanel(Editor::MoveTool), nullptr)
        << "the active brush has the live panel";
    EXPECT_EQ(editor.brushTool().buildInactivePanel(Editor::ContoursTool), nullptr);
    editor.brushTool().relaxSettings = {};
    QWidget* relax = editor.brushTool().buildInactivePanel(Editor::RelaxTool);
    ASSERT_NE(relax, nullptr);
    EXPECT_EQ(relax->objectName(), "retopoInactiveBrushSettings8");
    EXPECT_TRUE(relax->isHidden());
    EXPECT_EQ(hostLayout->indexOf(relax), 0);
    const auto spin = [](QWidget* panel, const char* key) {
        return panel->findChild<QSpinBox*>(QStringLiteral("retopoInactiveBrush_") + key);
    };
    const auto box = [](QWidget* panel, const char* key) {
        return panel->findChild<QCheckBox*>(QStringLiteral("retopoInactiveBrush_") + key);
    };
    EXPECT_EQ(spin(relax, "strength")->value(), 100);
    EXPECT_EQ(spin(relax, "falloff")->value(), 65);
    EXPECT_FALSE(box(relax, "selection")->isChecked());
    EXPECT_FALSE(box(relax, "border")->isChecked());
    EXPECT_TRUE(box(relax, "boundaryLock")->isChecked());
    EXPECT_FALSE(box(relax, "backfaces")->isChecked());
    EXPECT_EQ(box(relax, "snapHigh"), nullptr);
    EXPECT_EQ(box(relax, "boundaryLock")->text(), "Lock outer boundary");

    spin(relax, "radius")->setValue(222);
    EXPECT_EQ(editor.brushTool().relaxSize, 222);
    EXPECT_EQ(editor.brushRadiusEdit->value(), 100) << "the live Move radius stays";
    box(relax, "backfaces")->setChecked(true);
    EXPECT_EQ(editor.brushTool().relaxSettings.value("backfaces"), QJsonValue(true));

    // The Move panel, built twice while Relax is active, exists once; its hardness stores the falloff.
    editor.setTool(Editor::RelaxTool, false, true);
    editor.brushTool().buildInactivePanel(Editor::MoveTool);
    QWidget* move = editor.brushTool().buildInactivePanel(Editor::MoveTool);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(host.findChildren<QWidget*>("retopoInactiveBrushSettings4", Qt::FindDirectChildrenOnly).size(), 1);
    spin(move, "falloff")->setValue(80);
    EXPECT_EQ(editor.brushTool().moveSettings.value("falloff"), QJsonValue(20));
    ASSERT_NE(box(move, "snapHigh"), nullptr);
    box(move, "snapHigh")->setChecked(false);
    EXPECT_FALSE(editor.moveSnapHighCheck->isChecked()) << "the one live control it changes";

    editor.inspectorShelfHost = nullptr;
    EXPECT_EQ(editor.brushTool().buildInactivePanel(Editor::MoveTool), nullptr);
}

TEST(AdvancedSettings, MirrorsFollowTheirSourcesAndRouteLeasedSettings)
{
    Scene scene;
    Editor& editor = scene.editor();
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    editor.inspectorShelfHost = host.get();
    QList<QJsonObject> commands;
    editor.toolCommandHook = [&commands](const QJsonObject& command) {
        commands.append(command);
        return QString();
    };
    editor.buildAdvancedToolSettings(layout);
    for (const char* name : {"retopoSelectAdvanced", "retopoCreateAdvanced", "retopoBrushQuickAdvanced",
                             "retopoContourAdvanced", "retopoStrokesAdvanced", "retopoKnifeAdvanced",
                             "retopoLassoAdvanced", "retopoGizmoAdvanced", "retopoInsertAdvanced"})
        EXPECT_NE(host->findChild<QWidget*>(name), nullptr) << name;

    // Sections follow the tool; Relax shows the Move section.
    editor.setTool(Editor::RelaxTool, false, true);
    EXPECT_FALSE(host->findChild<QWidget*>("retopoBrushQuickAdvanced")->isHidden());
    EXPECT_TRUE(host->findChild<QWidget*>("retopoSelectAdvanced")->isHidden());

    // Integer mirrors copy and write back.
    auto* radius = host->findChild<QSpinBox*>("retopoAdvanced_BrushRadius");
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->value(), editor.brushRadiusEdit->value());
    radius->setValue(120);
    EXPECT_EQ(editor.brushRadiusEdit->value(), 120);
    editor.brushStrengthEdit->setValue(40);
    EXPECT_EQ(host->findChild<QSpinBox*>("retopoAdvanced_BrushStrength")->value(), 40);
    EXPECT_NE(editor.brushPanel->findChild<QSpinBox*>("retopoQuick_BrushHardness"), nullptr);

    // The extrude choice: set directly when not leased, a command when leased with Create active, refused
    // otherwise.
    auto* extrude = host->findChild<QComboBox*>("retopoAdvanced_Extrude");
    ASSERT_NE(extrude, nullptr);
    EXPECT_EQ(extrude->count(), 3);
    editor.createTool().extrudeModeCombo->setCurrentIndex(0);
    emit extrude->activated(1);
    EXPECT_EQ(editor.createTool().extrudeModeCombo->currentIndex(), 1);
    EXPECT_TRUE(commands.isEmpty());
    host->setProperty("uiInspectorSettingsLease", true);
    editor.setTool(Editor::CreateTool, false, true);
    emit extrude->activated(2);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0], (QJsonObject{{"action", "setting"}, {"key", "polyExtrudeMode"}, {"value", 2}}));
    EXPECT_EQ(editor.createTool().extrudeModeCombo->currentIndex(), 1) << "the command handler owns the change";
    editor.setTool(Editor::SelectTool, false, true);
    emit extrude->activated(0);
    EXPECT_EQ(commands.size(), 1);
    EXPECT_EQ(extrude->toolTip(), "Settings are unavailable in the current context.");
    host->setProperty("uiInspectorSettingsLease", false);

    // The knife mirror: the source while another tool is active, a command while the Knife works.
    auto* knife = host->findChild<QCheckBox*>("retopoAdvanced_KnifeSnap");
    ASSERT_NE(knife, nullptr);
    knife->setChecked(false);
    EXPECT_FALSE(editor.knifeTool().autoFitCheck->isChecked());
    editor.setTool(Editor::KnifeTool, false, true);
    knife->setChecked(true);
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[1], (QJsonObject{{"action", "setting"}, {"key", "knifeSnap"}, {"value", true}}));
    EXPECT_FALSE(editor.knifeTool().autoFitCheck->isChecked());
    editor.updateToolAccent();
    EXPECT_FALSE(knife->isChecked()) << "the refresh shows the source again";

    // The circle radius row hides with the loop check; the components mirror the component buttons.
    editor.setTool(Editor::SelectTool, false, true);
    auto* circle = host->findChild<QSpinBox*>("retopoAdvanced_SelectionRadius");
    ASSERT_NE(circle, nullptr);
    EXPECT_FALSE(circle->parentWidget()->isHidden());
    editor.selectLoopCheck->setChecked(true);
    editor.updateToolAccent();
    EXPECT_TRUE(circle->parentWidget()->isHidden());
    auto* edges = host->findChild<QToolButton*>("retopoAdvanced_Component1");
    ASSERT_NE(edges, nullptr);
    edges->click();
    EXPECT_TRUE(editor.edgeModeCheck->isChecked());
    EXPECT_TRUE(edges->isChecked());

    // The lasso scope buttons have their mirrors, which set the scope through the combo.
    auto* connected = host->findChild<QToolButton*>("retopoAdvanced_LassoScope1");
    ASSERT_NE(connected, nullptr);
    EXPECT_NE(host->findChild<QToolButton*>("retopoAdvanced_LassoScope0"), nullptr);
    connected->click();
    EXPECT_EQ(editor.lassoScope, 1);
    EXPECT_TRUE(connected->isChecked());
    EXPECT_FALSE(host->findChild<QToolButton*>("retopoAdvanced_LassoScope0")->isChecked());

    // A combo refresh with the same items keeps them and only moves the index.
    auto* axis = host->findChild<QComboBox*>("retopoAdvanced_ContourAxis");
    ASSERT_NE(axis, nullptr);
    axis->setItemData(0, 42);
    editor.contoursTool().symmetryAxisCombo->setCurrentIndex(2);
    EXPECT_EQ(axis->currentIndex(), 2);
    EXPECT_EQ(axis->itemData(0).toInt(), 42);

    // An accent update reached from inside a refresh does nothing more.
    int refreshes = 0;
    editor.advancedRefreshers.push_back([&] {
        ++refreshes;
        editor.updateToolAccent();
    });
    editor.updateToolAccent();
    EXPECT_EQ(refreshes, 1);
    editor.advancedRefreshers.pop_back();

    // The host goes: the editor forgets it and keeps working.
    host.reset();
    EXPECT_TRUE(editor.inspectorShelfHost.isNull());
    editor.updateToolAccent();
    editor.brushRadiusEdit->setValue(90);
    editor.toolCommandHook = {};
}

TEST(AdvancedSettings, TheShelfPanelMovesIntoTheInspectorOnce)
{
    // The hosts outlive the view: the shelf becomes their child.
    QWidget shelfHost, settingsHost;
    Scene scene;
    Editor& editor = scene.editor();
    auto* shelfLayout = new QVBoxLayout(&shelfHost);
    auto* settingsLayout = new QVBoxLayout(&settingsHost);
    const int brushItems = editor.brushPanel->layout()->count();
    editor.buildToolShelfPanel(shelfLayout, settingsLayout);
    EXPECT_TRUE(editor.inspectorShelfHost == &settingsHost);
    EXPECT_EQ(editor.toolShelf->parentWidget(), &shelfHost);
    EXPECT_EQ(shelfLayout->indexOf(editor.toolShelf), 0);
    auto* brushAdvanced = settingsHost.findChild<QWidget*>("retopoBrushAdvanced");
    ASSERT_NE(brushAdvanced, nullptr);
    EXPECT_NE(brushAdvanced->findChild<QCheckBox*>("retopoMoveSnapHigh"), nullptr);
    // Radius and strength stay, and the quick hardness row joins them.
    EXPECT_EQ(editor.brushPanel->layout()->count(), 3);
    EXPECT_GT(brushItems, 3);
    EXPECT_NE(settingsHost.findChild<QWidget*>("retopoInsertAdvanced"), nullptr);
    const std::size_t sections = editor.advancedSections.size();
    editor.buildToolShelfPanel(shelfLayout, settingsLayout);
    EXPECT_EQ(editor.advancedSections.size(), sections) << "a second call changes nothing";
    editor.inspectorShelfHost = nullptr;
}

TEST(OperationBlocker, AnswersWhetherAToolMayRunNow)
{
    struct Case {
        const char* name;
        int tool;
        bool anyTool;
        std::function<void(Scene&)> setUp;
        const char* code;
    };
    const Case cases[] = {
        {"another tool, active only", 3, false, {}, "SCOPE_UNSUPPORTED"},
        {"another tool, any tool", 3, true, {}, ""},
        {"the active tool", 1, false, {}, ""},
        {"Fill Hole never", 10, true, {}, "SCOPE_UNSUPPORTED"},
        {"a brush stroke runs", 1, false, [](Scene& s) { s.editor().brushStrokeActive = true; }, "BUSY"},
        {"a strokes step is owed", 1, false, [](Scene& s) { s.editor().strokesStepPending = true; }, "BUSY"},
        {"the view's input is locked", 1, false, [](Scene& s) { s.view->inputBlocked = true; }, "BUSY"},
        {"a locked target", 1, false, [](Scene& s) { s.view->sceneLockedIds.insert("low"); }, "SCOPE_UNSUPPORTED"},
        {"the selection belongs elsewhere", 1, false, [](Scene& s) { s.editor().selectionObjectId = "other"; },
         "SCOPE_UNSUPPORTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.editor().setTool(Editor::SelectTool, false, false);
        if (c.setUp)
            c.setUp(scene);
        EXPECT_EQ(scene.editor().operationBlocker(c.tool, c.anyTool), c.code);
        scene.editor().brushStrokeActive = false;
    }
}

TEST(InactiveBrushPanel, TheSettingsLookupRecordsWhatItLends)
{
    Scene scene;
    Editor& editor = scene.editor();
    QWidget host;
    new QVBoxLayout(&host);
    editor.inspectorShelfHost = &host;
    editor.setTool(Editor::MoveTool, false, true);
    EXPECT_EQ(editor.toolSettingsWidget(Editor::MoveTool, false), &host);
    QWidget* relax = editor.toolSettingsWidget(Editor::RelaxTool, true);
    ASSERT_NE(relax, nullptr);
    EXPECT_EQ(relax->objectName(), "retopoInactiveBrushSettings8");
    EXPECT_TRUE(editor.settingsLeaseWidget == relax);
    EXPECT_EQ(editor.settingsLeaseTool, Editor::RelaxTool);
    EXPECT_EQ(editor.toolSettingsWidget(Editor::RelaxTool, false), nullptr);
    EXPECT_EQ(editor.toolSettingsWidget(Editor::DeleteTool, true), nullptr);
    host.setEnabled(false);
    EXPECT_EQ(editor.toolSettingsWidget(Editor::MoveTool, false), nullptr);
    editor.inspectorShelfHost = nullptr;
}

TEST(ToolInfoPopup, ItOpensAboveAButtonNearTheScreensFoot)
{
    QWidget window;
    auto* button = new QToolButton(&window);
    button->resize(36, 36);
    window.setGeometry(600, 0, 300, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    window.move(600, area.bottom() - 80);
    QTest::qWait(50);
    Retopo::ToolInfoPopup popup(&window);
    Retopo::ToolInfoPopup::buildContent(&popup, "Knife", "Cut", {});
    Retopo::ToolInfoPopup::place(&popup, button, nullptr);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.height(), 140) << "a tiny content is still 140 pixels high";
    EXPECT_LT(popup.geometry().bottom(), button->mapToGlobal(QPoint(0, 0)).y()) << "it opens above the button";
    EXPECT_EQ(popup.geometry().right() + 1, button->mapToGlobal(QPoint(button->width(), 0)).x())
        << "its right edge aligns with the button's";
    popup.hide();
}

TEST(ToolInfoPopup, AChangedKeyMapRebuildsTheOpenLegend)
{
    Scene scene;
    Editor& editor = scene.editor();
    scene.view->show();
    editor.setTool(Editor::SelectTool, false, true);
    emit editor.infoButton->pressed();
    ASSERT_TRUE(editor.infoPopup->isVisible());
    const QJsonObject stored = editor.labKeys;
    QPointer<QWidget> content = editor.infoPopup->scrollArea->widget();
    // Reading the same key map again keeps the legend.
    editor.refreshToolTexts(true);
    EXPECT_FALSE(content.isNull());
    // A key map that differs from the stored one: the legend is rebuilt and stays open.
    editor.labKeys = QJsonObject{{"1", "9"}};
    editor.refreshToolTexts(true);
    EXPECT_TRUE(content.isNull());
    EXPECT_EQ(editor.labKeys, stored);
    EXPECT_TRUE(editor.infoPopup->isVisible());
    // A change of the tool's state hides it.
    editor.selectionShapeCombo->setCurrentIndex(0);
    editor.updateToolSummary();
    EXPECT_FALSE(editor.infoPopup->isVisible());
}
