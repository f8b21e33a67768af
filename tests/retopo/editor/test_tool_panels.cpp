// The tool shelf and its method rows, the tool options panel's refresh and geometry, and the tool labels.

#include "history_fixture.h"

#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/editor/tools/transform/transform.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

QPushButton* shelfButton(Editor& editor, const char* name)
{
    return editor.toolShelf->findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

TEST(ToolShelfButtons, EveryShelfToolIsReachableWithItsNameKeyAndCheck)
{
    struct Row {
        int id;
        const char* name;
        const char* label;
    };
    const Row rows[] = {
        {3, "retopoCreateTool", "Create (Q)"},       {1, "retopoEditTool", "Select (W)"},
        {4, "retopoMoveTool", "Move (E)"},           {8, "retopoRelaxTool", "Relax (B)"},
        {10, "retopoFillHoleTool", "Fill Hole (Shift)"}, {6, "retopoStrokesTool", "Strokes (T)"},
        {11, "retopoDeleteTool", "Delete (D)"},      {15, "retopoInsertTool", "Loop Cut (Shift+I)"},
        {5, "retopoContoursTool", "Contours (C)"},   {7, "retopoKnifeTool", "Knife (K)"},
        {9, "retopoLassoTool", "Select Lasso (L)"},  {14, "retopoGizmoTool", "Gizmo (V)"},
    };
    Scene scene;
    scene.view->resize(900, 700);
    scene.view->show();
    Editor& editor = scene.editor();
    editor.updateToolOptionsPanel();
    const QList<QPushButton*> buttons = editor.toolShelf->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), qsizetype(std::size(rows)));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        QPushButton* button = buttons[qsizetype(i)];
        EXPECT_EQ(button->objectName(), QLatin1String(row.name)) << "shelf order";
        EXPECT_EQ(button->property("toolId").toInt(), row.id);
        EXPECT_EQ(editor.toolShortcutLabel(row.id), QString::fromUtf8(row.label));
        EXPECT_TRUE(button->isEnabled() && button->isVisibleTo(editor.toolShelf)) << "a Low makes every tool work";
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(editor.currentTool, row.id);
        for (QPushButton* other : buttons)
            EXPECT_EQ(other->isChecked(), other == button) << other->objectName().toStdString();
        EXPECT_EQ(editor.optionsTitle->text(), QString::fromUtf8(row.label));
    }
}

TEST(ToolShelfButtons, CreateMethodRowStandsForTheHiddenCombo)
{
    struct Row {
        int index;
        const char* suffix;
        const char* digit;
    };
    const Row rows[] = {{4, "Vertex", "(1)"}, {3, "Edge", "(2)"},    {1, "Triangle", "(3)"},
                        {5, "Quad", "(4)"},   {0, "TriQuad", "(5)"}, {2, "QuadPlus", "(6)"}};
    Scene scene;
    Editor& editor = scene.editor();
    QComboBox* combo = editor.createTool().methodCombo;
    auto* name = editor.createTool().methodPanel->findChild<QLabel*>("retopoCreateMethodName");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isHidden()) << "the shell hides the name under the row";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.suffix);
        auto* button = editor.createTool().methodPanel->findChild<QToolButton*>(QStringLiteral("retopoCreateMethod")
                                                                                + QLatin1String(row.suffix));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(36, 36));
        EXPECT_EQ(button->accessibleName(), combo->itemText(row.index));
        EXPECT_TRUE(button->toolTip().contains(QLatin1String(row.digit)));
        button->click();
        EXPECT_EQ(combo->currentIndex(), row.index) << "a click picks the method";
        EXPECT_EQ(name->text(), combo->itemText(row.index));
        combo->setCurrentIndex(row.index == 0 ? 1 : 0);
        EXPECT_FALSE(button->isChecked()) << "the combo moves the check";
    }
    combo->setCurrentIndex(5);
    EXPECT_TRUE(editor.createTool().methodPanel->findChild<QToolButton*>("retopoCreateMethodQuad")->isChecked());
}

TEST(ToolShelfButtons, MethodIconsShowTheirStateInColourAndFill)
{
    // The Quad glyph's fill at its centre, and its outline on its top side.
    const QIcon icon = Retopo::Tools::Create::methodIcon(5);
    struct Look {
        QIcon::State state;
        QColor colour;
        int fillAlpha;
    };
    for (const Look& look : {Look{QIcon::On, QColor("#80e6a5"), 45}, Look{QIcon::Off, QColor("#b8c9c3"), 25}}) {
        const QImage image = icon.pixmap(QSize(28, 28), 1.0, QIcon::Normal, look.state).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(28, 28));
        const QColor fill = image.pixelColor(14, 14);
        EXPECT_NEAR(fill.alpha(), look.fillAlpha, 3);
        EXPECT_NEAR(fill.red(), look.colour.red(), 8);
        const QColor outline = image.pixelColor(14, 6);
        EXPECT_GT(outline.alpha(), 150);
        EXPECT_NEAR(outline.green(), look.colour.green(), 12);
    }
    EXPECT_FALSE(icon.pixmap(QSize(28, 28), 2.0).isNull()) << "a pixmap per device pixel ratio";
}

TEST(ToolShelfButtons, LassoScopeButtonsFollowTheScope)
{
    Scene scene;
    Editor& editor = scene.editor();
    auto* surface = editor.lassoPanel->findChild<QToolButton*>("retopoLassoSurface");
    auto* connected = editor.lassoPanel->findChild<QToolButton*>("retopoLassoConnected");
    ASSERT_TRUE(surface && connected);
    EXPECT_TRUE(surface->isChecked());
    connected->click();
    EXPECT_EQ(editor.lassoScopeCombo->currentIndex(), 1);
    EXPECT_EQ(editor.lassoScope, 1);
    EXPECT_TRUE(connected->isChecked());
    editor.setLassoScope(0, false);
    EXPECT_TRUE(surface->isChecked()) << "a scope set in code moves the check";
    // A row built on another combo returns its exclusive group.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* combo = new QComboBox(&host);
    combo->addItems({"Surface", "Connected"});
    QButtonGroup* group = editor.buildLassoScopeButtons(combo, layout);
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->exclusive());
    EXPECT_EQ(group->buttons().size(), 2);
    combo->setCurrentIndex(1);
    EXPECT_EQ(group->checkedId(), 1);
}

TEST(ToolOptionsPanel, EachToolShowsItsOwnPanel)
{
    Scene scene;
    Editor& editor = scene.editor();
    const std::pair<int, QWidget*> cases[] = {
        {Editor::SelectTool, editor.selectPanel},      {Editor::CreateTool, editor.createTool().methodPanel},
        {Editor::MoveTool, editor.brushPanel},         {Editor::RelaxTool, editor.brushPanel},
        {Editor::ContoursTool, editor.contoursPanel},  {Editor::StrokesTool, editor.strokesPanel},
        {Editor::KnifeTool, editor.knifePanel},        {Editor::SelectLassoTool, editor.lassoPanel},
        {Editor::GizmoTool, editor.gizmoPanel},        {Editor::LoopCutTool, editor.loopCutPanel},
    };
    QWidget* const panels[] = {editor.selectPanel,   editor.createTool().methodPanel, editor.brushPanel,
                               editor.contoursPanel, editor.strokesPanel,             editor.knifePanel,
                               editor.lassoPanel,    editor.gizmoPanel,               editor.loopCutPanel};
    for (const auto& [tool, own] : cases) {
        SCOPED_TRACE(tool);
        editor.setTool(tool, false, true);
        for (QWidget* panel : panels)
            EXPECT_EQ(panel->isVisibleTo(editor.toolOptions), panel == own);
        EXPECT_EQ(editor.optionsTitle->text(), editor.toolShortcutLabel(tool));
        EXPECT_TRUE(editor.toolOptions->isVisibleTo(scene.view.get()));
    }
}

TEST(ToolOptionsPanel, WithoutALowOnlySelectAndLassoWork)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::MoveTool, false, true);
    scene.view->activeIndex = 0; // the High is active: no Low to edit
    editor.updateToolOptionsPanel();
    EXPECT_EQ(editor.currentTool, Editor::SelectTool) << "another tool falls back to Select";
    for (QPushButton* button : editor.toolShelf->findChildren<QPushButton*>()) {
        const bool works = button->objectName() == "retopoEditTool" || button->objectName() == "retopoLassoTool";
        EXPECT_EQ(button->isEnabled(), works) << button->objectName().toStdString();
        EXPECT_EQ(button->isVisibleTo(editor.toolShelf), works) << "outside the inspector idle buttons hide";
    }
    EXPECT_TRUE(editor.toolShelf->isVisibleTo(scene.view.get()));
    EXPECT_FALSE(editor.toolOptions->isVisibleTo(scene.view.get())) << "Select without a Low has no panel";
    editor.setTool(Editor::SelectLassoTool, false, true);
    editor.updateToolOptionsPanel();
    EXPECT_TRUE(editor.toolOptions->isVisibleTo(scene.view.get())) << "the lasso works on the High alone";

    // An empty scene shows neither.
    scene.view->objects.clear();
    scene.view->activeIndex = -1;
    editor.updateToolOptionsPanel();
    EXPECT_FALSE(editor.toolShelf->isVisibleTo(scene.view.get()));
    EXPECT_FALSE(editor.toolOptions->isVisibleTo(scene.view.get()));
}

TEST(ToolOptionsPanel, AHeldToolDimsItselfAndShowsItsBaseTool)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::CreateTool, false, true);
    editor.holdTool(Editor::MoveTool);
    ASSERT_EQ(editor.baseTool, Editor::CreateTool);
    editor.updateToolOptionsPanel();
    QPushButton* move = shelfButton(editor, "retopoMoveTool");
    QPushButton* create = shelfButton(editor, "retopoCreateTool");
    EXPECT_TRUE(move->isChecked());
    EXPECT_DOUBLE_EQ(qobject_cast<QGraphicsOpacityEffect*>(move->graphicsEffect())->opacity(), 0.5);
    EXPECT_TRUE(create->property("baseActive").toBool());
    EXPECT_EQ(create->icon().cacheKey(), create->property("baseIcon").value<QIcon>().cacheKey());
    editor.endToolHold(0);
    editor.updateToolOptionsPanel();
    EXPECT_FALSE(create->property("baseActive").toBool());
    EXPECT_EQ(create->icon().cacheKey(), create->property("normalIcon").value<QIcon>().cacheKey());
    EXPECT_DOUBLE_EQ(qobject_cast<QGraphicsOpacityEffect*>(move->graphicsEffect())->opacity(), 1.0);
}

TEST(ToolOptionsPanel, GeometryKeepsItsMinimumsAndStaysInTheView)
{
    struct Size {
        int width, height;
        int panelWidth;
    };
    // The shelf is 48 wide: the reserve over the view is 72.
    const Size sizes[] = {{900, 700, 340}, {380, 700, 308}, {150, 700, 180}, {900, 60, 340}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.width);
        Scene scene;
        scene.view->setMinimumSize(1, 1);
        scene.view->resize(s.width, s.height);
        Editor& editor = scene.editor();
        editor.setTool(Editor::MoveTool, false, true);
        editor.layoutToolPanels();
        EXPECT_EQ(editor.toolOptions->width(), s.panelWidth);
        EXPECT_GE(editor.optionsScroll->height(), std::min(32, editor.optionsBody->minimumHeight()));
        EXPECT_LE(editor.optionsScroll->height(), std::max(s.height - 76, 32));
        EXPECT_EQ(editor.toolOptions->pos(), QPoint(8 + 48 + 9, 8)) << "beside the shelf";
    }
}

TEST(ToolOptionsPanel, CollapseToggleNamesWhatItDoes)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    editor.optionsToggle->click();
    EXPECT_TRUE(editor.optionsScroll->isHidden());
    EXPECT_EQ(editor.optionsToggle->arrowType(), Qt::RightArrow);
    EXPECT_EQ(editor.optionsToggle->toolTip(), "Expand tool options");
    EXPECT_EQ(editor.optionsToggle->accessibleName(), "Expand tool options");
    editor.optionsToggle->click();
    EXPECT_FALSE(editor.optionsScroll->isHidden());
    EXPECT_EQ(editor.optionsToggle->toolTip(), "Collapse tool options");
    const QString style = Editor::toolOptionsStyleSheet();
    EXPECT_TRUE(style.startsWith("QFrame#retopoToolOptions{background:#1e2223;"));
    EXPECT_FALSE(style.contains("%1"));
    EXPECT_TRUE(style.contains("QCheckBox::indicator:checked{background:#83d9ae;"));
    EXPECT_TRUE(style.endsWith("QFrame#retopoToolOptions QPushButton{padding:3px 6px;min-height:18px;}"));
}

TEST(ToolOptionsPanel, AModalLoopCutOfAnotherObjectEnds)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::CreateTool, false, true);
    editor.loopCutModalActive = true;
    editor.loopCutTool().objectId = QStringLiteral("low");
    editor.updateToolOptionsPanel();
    EXPECT_TRUE(editor.loopCutModalActive) << "its object is still the active one";
    scene.low().visible = false;
    editor.updateToolOptionsPanel();
    EXPECT_FALSE(editor.loopCutModalActive);
}

TEST(ToolLabels, TitlesKeysAndDescriptionsByToolId)
{
    struct Row {
        int id;
        const char* title;
        const char* label;
        const char* description;
    };
    const Row rows[] = {
        {1, "Select (W)", "Select (W)", "Paint component selection with a circular brush."},
        {3, "Create (Q)", "Create (Q)", "Build topology from vertices, edges and faces."},
        {10, "Fill Hole (Shift)", "Fill Hole (Shift)", "Fill highlighted holes and boundary gaps."},
        {15, "Loop Cut (Shift+I)", "Loop Cut (Shift+I)", "Insert edge loops, then slide them into place."},
        {9, "Select Lasso (L)", "Select Lasso (L)", "Isolate the surface inside a drawn area."},
        {12, "Curves (T)", "Curves", "Adjust the active tool."},
        {13, "Curve2", "Curve2", "Adjust the active tool."},
        {2, "Create (Q)", "Create", "Adjust the active tool."},
        {0, "Create (Q)", "Create", "Adjust the active tool."},
        {42, "Create (Q)", "Create", "Adjust the active tool."},
    };
    Scene scene;
    Editor& editor = scene.editor();
    editor.labKeys = {};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(editor.toolTitle(row.id), QString::fromUtf8(row.title));
        EXPECT_EQ(editor.toolShortcutLabel(row.id), QString::fromUtf8(row.label));
        EXPECT_EQ(editor.toolDescription(row.id, false), QString::fromUtf8(row.description));
    }
    editor.setTool(Editor::KnifeTool, false, true);
    EXPECT_EQ(editor.toolShortcutLabel(-1), "Knife (K)") << "a negative id names the active tool";
}

TEST(ToolLabels, KeyMapAndModalStatesChangeTheTexts)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.labKeys = QJsonObject{{"W", ""}, {"X", "D"}, {"E", "G"}};
    EXPECT_EQ(editor.keyLabel("W"), "Unassigned");
    EXPECT_EQ(editor.toolShortcutLabel(1), "Select (Unassigned)");
    EXPECT_EQ(editor.keyLabel("D"), "Unavailable") << "another action took D";
    EXPECT_EQ(editor.toolShortcutLabel(4), "Move (G)");
    EXPECT_EQ(editor.keyLabel("Q"), "Q");

    struct Modal {
        bool transform;
        int mode;
        bool loopCut;
        bool flag;
        const char* text;
    };
    const Modal modal[] = {
        {true, 3, false, true, "Slide selected vertices along neighboring edges."},
        {true, 0, false, true, "Move the selected vertices."},
        {true, 1, false, true, "Scale the selected vertices."},
        {true, 7, false, true, "Rotate the selected vertices."},
        {true, 0, true, true, "Move the selected vertices."},
        {false, 0, true, true, "Insert edge loops, then slide them into place."},
        {true, 1, true, false, "Move vertices with a soft brush."},
    };
    for (const Modal& m : modal) {
        SCOPED_TRACE(m.text);
        editor.transformActive = m.transform;
        editor.transformTool().mode = m.mode;
        editor.loopCutModalActive = m.loopCut;
        EXPECT_EQ(editor.toolDescription(Editor::MoveTool, m.flag), QString::fromUtf8(m.text));
    }
    editor.transformActive = editor.loopCutModalActive = false;
    editor.selectLoopCheck->setChecked(true);
    EXPECT_EQ(editor.toolDescription(1, false), "Select or remove a connected edge loop.");
    editor.vertexModeCheck->setChecked(true); // the component buttons are exclusive
    editor.selectionShapeCombo->setCurrentIndex(1);
    EXPECT_EQ(editor.toolDescription(1, false), "Drag a rectangle to select components.");
    editor.setLassoScope(1, false);
    EXPECT_EQ(editor.toolDescription(9, false), "Isolate whole connected mesh parts.");
}

TEST(ToolLabels, SourceTextsBehindMarks)
{
    Retopo::sourceTextRegistry().insert("Cuchillo", "Knife");
    struct Row {
        const char* shown;
        const char* source;
    };
    const Row rows[] = {{"Cuchillo", "Knife"}, {"\u2713  Cuchillo", "\u2713  Knife"}, {"x  Desconocido", ""},
                        {"abc", ""}, {"", ""}};
    for (const Row& row : rows)
        EXPECT_EQ(Retopo::sourceTextOf(QString::fromUtf8(row.shown)), QString::fromUtf8(row.source)) << row.shown;
}

TEST(ToolLabels, ATinyPopupIsStillOneHundredFortyHigh)
{
    QWidget anchor;
    anchor.resize(30, 30);
    anchor.show();
    Retopo::ToolInfoPopup popup(&anchor);
    Retopo::ToolInfoPopup::buildContent(&popup, "Move", "Move vertices with a soft brush.", {});
    Retopo::ToolInfoPopup::place(&popup, &anchor, &anchor);
    EXPECT_EQ(popup.height(), 140);
    EXPECT_LE(popup.width(), 440);
    popup.hide();
}

TEST(ToolLabels, PopupTextsAreNeverMarkup)
{
    QWidget anchor;
    Retopo::ToolInfoPopup popup(&anchor);
    const QString named = QStringLiteral("Export complete: <b>low.fbx</b>");
    Retopo::LegendSection section{QStringLiteral("<i>SECTION</i>"), {{QStringLiteral("LMB"), named}}};
    Retopo::ToolInfoPopup::buildContent(&popup, named, named, {section});
    int labels = 0;
    for (QLabel* label : popup.findChildren<QLabel*>()) {
        if (!label->text().contains(QLatin1Char('<')))
            continue;
        ++labels;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(labels, 4) << "title, description, section heading and action";
}

TEST(ToolOptionsPanel, RestoredPanelPositionsAreClampedIntoTheView)
{
    struct Position {
        double x, y;
    };
    for (const Position& p : {Position{100000, -5000}, Position{-40, 250}, Position{1e12, 1e12}}) {
        SCOPED_TRACE(p.x);
        Scene scene;
        scene.view->setMinimumSize(1, 1);
        scene.view->resize(600, 400);
        Editor& editor = scene.editor();
        QJsonObject state = editor.toolState();
        state.insert("panelMoved", true);
        state.insert("x", p.x);
        state.insert("y", p.y);
        editor.restoreToolState(state);
        const QRect panel = editor.toolOptions->geometry();
        EXPECT_GE(panel.left(), 0);
        EXPECT_GE(panel.top(), 0);
        EXPECT_LE(panel.left(), std::max(0, 600 - panel.width()));
        EXPECT_LE(panel.top(), std::max(0, 400 - panel.height()));
    }
}
