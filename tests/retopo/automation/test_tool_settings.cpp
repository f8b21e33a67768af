// The tool command's settings and lasso/gizmo actions, and the automation state that reports them back.

#include "hub_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace_automation.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace {

using HubFixture::Hub;

QString revisionOf(Retopo::Workspace& hub)
{
    return hub.automation->editorState().value(QStringLiteral("revision")).toString();
}

QJsonObject setting(const char* key, const QJsonValue& value)
{
    return QJsonObject{{"action", "setting"}, {"key", key}, {"value", value}};
}

} // namespace

TEST(RetopoAutomationState, ReportsEverySettingInTheCommandsVocabulary)
{
    Hub f;
    Retopo::Editor& editor = *f.view->editor;
    const QJsonObject state = editor.automationState();
    EXPECT_EQ(state.size(), 53);
    EXPECT_EQ(state.value("componentMode").toString(), "vertex");
    EXPECT_TRUE(state.value("gizmoFrame").isNull());
    EXPECT_EQ(state.value("lassoIsolation").toObject().value("regionCount").toInt(), 0);
    EXPECT_EQ(state.value("strokesCountMode").toString(), "fixed");
    EXPECT_TRUE(state.value("strokesFixedCount").toBool());

    editor.edgeModeCheck->setChecked(true);
    editor.selectLoopCheck->setChecked(true);
    EXPECT_EQ(editor.automationState().value("componentMode").toString(), "loop");
}

TEST(RetopoToolCommand, SettingsAnswerTheirCodesAndReportTheValueSent)
{
    struct Case {
        const char* name;
        int tool; // activated first (0: leave the default)
        QJsonObject command;
        const char* code;
        const char* reported = nullptr; // the automation state key that must now hold the value sent
    };
    const Case cases[] = {
        {"brush size with Move", 4, setting("brushSize", 120), "", "brushSize"},
        {"brush size with Select", 1, setting("brushSize", 120), "SCOPE_UNSUPPORTED"},
        {"brush size out of range", 4, setting("brushSize", 501), "INVALID_ARGUMENT"},
        {"brush strength as text", 4, setting("brushStrength", "50"), "INVALID_ARGUMENT"},
        {"falloff with Relax", 8, setting("brushFalloff", 10), "", "brushFalloff"},
        {"snap to High with Relax", 8, setting("brushSnapHigh", false), "SCOPE_UNSUPPORTED"},
        {"snap to High with Move", 4, setting("brushSnapHigh", false), "", "brushSnapHigh"},
        {"selection shape", 1, setting("selectionShape", 1), "", "selectionShape"},
        {"circle radius too small", 1, setting("selectionCircleRadius", 4), "INVALID_ARGUMENT"},
        {"component mode", 1, setting("componentMode", "face"), "", "componentMode"},
        {"unknown component mode", 1, setting("componentMode", "corner"), "INVALID_ARGUMENT"},
        {"Create method", 3, setting("polyMethod", 5), "", "polyMethod"},
        {"Create method beyond the list", 3, setting("polyMethod", 6), "INVALID_ARGUMENT"},
        {"lasso scope", 9, setting("lassoScope", "connected"), "", "lassoScope"},
        {"lasso scope with Select", 1, setting("lassoScope", "connected"), "SCOPE_UNSUPPORTED"},
        {"loop snapping", 15, setting("loopSnap", false), "", "loopSnap"},
        {"contour spans", 5, setting("contourSpans", 17), "", "contourSpans"},
        {"strokes mode", 6, setting("strokesMode", "pathBridge"), "", "strokesMode"},
        {"strokes world spacing", 6, setting("strokesWorldSpacing", 0.00001), "", "strokesWorldSpacing"},
        {"strokes world spacing zero", 6, setting("strokesWorldSpacing", 0), "INVALID_ARGUMENT"},
        {"strokes world spacing too far", 6, setting("strokesWorldSpacing", 200000), "INVALID_ARGUMENT"},
        {"strokes world spacing as text", 6, setting("strokesWorldSpacing", "1"), "INVALID_ARGUMENT"},
        {"extrapolation while bending", 6, setting("strokesParallelExtrapolation", "adapt"), "SCOPE_UNSUPPORTED"},
        {"strokes segments", 6, setting("strokesSpans", 12), "", "strokesSpans"},
        {"knife snap with Select", 1, setting("knifeSnap", false), "SCOPE_UNSUPPORTED"},
        {"gizmo space", 14, setting("gizmoSpace", "surface"), "", "gizmoSpace"},
        {"decimate ratio with any tool", 6, setting("decimateRatio", 0.25), ""},
        {"decimate ratio too high", 6, setting("decimateRatio", 1.5), "INVALID_ARGUMENT"},
        {"reset lasso isolation", 9, {{"action", "resetLassoIsolation"}}, ""},
        {"reset lasso isolation with Select", 1, {{"action", "resetLassoIsolation"}}, "SCOPE_UNSUPPORTED"},
        {"extra key", 4, {{"action", "setting"}, {"key", "brushSize"}, {"value", 50}, {"x", 1}}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Hub f;
        Retopo::Editor& editor = *f.view->editor;
        editor.targetObject();
        if (c.tool)
            editor.setTool(c.tool, false, false);
        ASSERT_EQ(editor.currentTool, c.tool) << c.name;
        const QJsonObject before = editor.automationState();
        const QString revision = revisionOf(f.hub);
        const QString code = editor.toolCommand(c.command);
        EXPECT_EQ(code, QString::fromLatin1(c.code)) << c.name;
        if (!code.isEmpty()) {
            EXPECT_EQ(editor.automationState(), before) << c.name;
        }
        if (c.reported) {
            EXPECT_EQ(editor.automationState().value(QLatin1String(c.reported)), c.command.value("value")) << c.name;
            EXPECT_NE(revisionOf(f.hub), revision) << c.name;
        }
    }
}

TEST(RetopoToolCommand, SymmetricContoursNeedAnEvenSpanCount)
{
    Hub f;
    Retopo::Editor& editor = *f.view->editor;
    editor.targetObject();
    editor.setTool(Retopo::Editor::ContoursTool, false, false);
    EXPECT_EQ(editor.toolCommand(setting("contourFollowSymmetry", true)), "");
    EXPECT_EQ(editor.toolCommand(setting("contourSpans", 17)), "INVALID_ARGUMENT");
    EXPECT_EQ(editor.toolCommand(setting("contourSpans", 18)), "");
    EXPECT_EQ(editor.automationState().value("contourSpans").toInt(), 18);
    // A gesture of the Strokes tool still running refuses with BUSY after the value checks.
    editor.strokesStepPending = true;
    EXPECT_EQ(editor.toolCommand(setting("contourSpans", 200)), "INVALID_ARGUMENT");
    EXPECT_EQ(editor.toolCommand(setting("contourSpans", 20)), "BUSY");
    // The function settings ignore the gesture flags; the editor's own busy test comes before everything.
    EXPECT_EQ(editor.toolCommand(setting("decimateRatio", 0.75)), "");
    editor.blockingWork = true;
    EXPECT_EQ(editor.toolCommand(setting("contourSpans", 200)), "BUSY");
}
