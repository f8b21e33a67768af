// The automation side of the editor's tools: the tool command that activates tools and changes settings,
// and the automation state that reports the same settings in the command's vocabulary.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/number_edits.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/model/result_codes.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>

#include <cmath>

namespace Retopo {

namespace {

const QString notReady = QStringLiteral("WORKSPACE_NOT_READY");

const QStringList& countModes()
{
    static const QStringList names{QStringLiteral("fixed"), QStringLiteral("brush"), QStringLiteral("average"),
                                   QStringLiteral("length")};
    return names;
}
const QStringList& strokesModes()
{
    static const QStringList names{QStringLiteral("auto"), QStringLiteral("newChain"), QStringLiteral("parallelStrip"),
                                   QStringLiteral("pathBridge"), QStringLiteral("cornerPatch")};
    return names;
}
const QStringList& extrudeModes()
{
    static const QStringList names{QStringLiteral("parallel"), QStringLiteral("bend"), QStringLiteral("flex")};
    return names;
}
const QStringList& extrapolations()
{
    static const QStringList names{QStringLiteral("flat"), QStringLiteral("adapt")};
    return names;
}
const QStringList& gizmoSpaces()
{
    static const QStringList names{QStringLiteral("world"), QStringLiteral("object"), QStringLiteral("surface"),
                                   QStringLiteral("custom")};
    return names;
}

QString choiceName(const QStringList& names, int index)
{
    return index >= 0 && index < names.size() ? names[index] : names.front();
}

// The position of a string value in the list, or -1.
int choiceIndex(const QStringList& names, const QJsonValue& value)
{
    return value.isString() ? int(names.indexOf(value.toString())) : -1;
}

bool isBool(const QJsonValue& value)
{
    return value.isBool();
}

int spinValue(const QSpinBox* box, int fallback)
{
    return box ? box->value() : fallback;
}

bool checked(const QCheckBox* box, bool fallback)
{
    return box ? box->isChecked() : fallback;
}

} // namespace

QJsonObject Editor::automationState() const
{
    const Viewport* view = viewport();
    QString componentMode = QStringLiteral("vertex");
    if (checked(selectLoopCheck, false))
        componentMode = QStringLiteral("loop");
    else if (checked(faceModeCheck, false))
        componentMode = QStringLiteral("face");
    else if (checked(edgeModeCheck, false))
        componentMode = QStringLiteral("edge");
    const QJsonObject brush = brushPanelSettings();
    const bool restore = brushTool().restoreReferenceValid();
    QJsonObject state;
    state.insert(QStringLiteral("tool"), currentTool);
    state.insert(QStringLiteral("componentMode"), componentMode);
    const Tools::Create& create = createTool();
    state.insert(QStringLiteral("polyMethod"), create.methodCombo ? create.methodCombo->currentIndex() : 0);
    state.insert(QStringLiteral("polyExtrudeMode"),
                 create.extrudeModeCombo ? create.extrudeModeCombo->currentIndex() : 1);
    state.insert(QStringLiteral("autoSelect"), checked(create.autoSelectCheck, true));
    state.insert(QStringLiteral("keepSplit"), checked(create.keepSplitCheck, false));
    state.insert(QStringLiteral("selectionShape"), selectionShapeCombo ? selectionShapeCombo->currentIndex() : 2);
    state.insert(QStringLiteral("selectionAutoPick"), checked(autoPickCheck, false));
    state.insert(QStringLiteral("selectionCircleRadius"), spinValue(circleRadiusEdit, 20));
    state.insert(QStringLiteral("brushSettingsEditable"), currentTool == MoveTool || currentTool == RelaxTool);
    state.insert(QStringLiteral("brushSize"), spinValue(brushRadiusEdit, 100));
    state.insert(QStringLiteral("brushFalloff"), brush.value(QStringLiteral("falloff")));
    state.insert(QStringLiteral("brushStrength"), brush.value(QStringLiteral("strength")));
    state.insert(QStringLiteral("brushSelection"), brush.value(QStringLiteral("selection")));
    state.insert(QStringLiteral("brushBorder"), brush.value(QStringLiteral("border")));
    state.insert(QStringLiteral("brushBoundaryLock"), brush.value(QStringLiteral("boundaryLock")));
    state.insert(QStringLiteral("brushBackfaces"), brush.value(QStringLiteral("backfaces")));
    state.insert(QStringLiteral("brushSnapHigh"), checked(moveSnapHighCheck, true));
    state.insert(QStringLiteral("brushRestoreAvailable"), restore);
    state.insert(QStringLiteral("brushRestoreId"), restore ? brushTool().restoreReference->referenceId : QString());
    state.insert(QStringLiteral("knifeSnap"), checked(knifeTool().autoFitCheck, true));
    state.insert(QStringLiteral("loopSnap"), loopCutTool().referenceSnap);
    state.insert(QStringLiteral("gizmoEditPivot"), gizmoTool().settings.editPivot);
    state.insert(QStringLiteral("gizmoSurface"), gizmoTool().settings.surface);
    state.insert(QStringLiteral("gizmoSticky"), gizmoTool().settings.sticky);
    state.insert(QStringLiteral("gizmoSpace"), choiceName(gizmoSpaces(), gizmoTool().settings.space));
    QJsonValue frameValue = QJsonValue::Null;
    if (view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size()) {
        const Object& active = view->objects[std::size_t(view->activeIndex)];
        const auto frame = gizmoTool().frames.find(active.id);
        if (active.role == QLatin1String("target") && frame != gizmoTool().frames.end() && frame->second.placed) {
            const QVector3D& p = frame->second.position;
            const QQuaternion& q = frame->second.orientation;
            frameValue = QJsonObject{
                {QStringLiteral("objectId"), active.id},
                {QStringLiteral("pivot"), QJsonArray{double(p.x()), double(p.y()), double(p.z())}},
                {QStringLiteral("orientation"), QJsonArray{double(q.scalar()), double(q.x()), double(q.y()), double(q.z())}}};
        }
    }
    state.insert(QStringLiteral("gizmoFrame"), frameValue);
    state.insert(QStringLiteral("lassoScope"), lassoScope == 1 ? QStringLiteral("connected") : QStringLiteral("surface"));
    state.insert(QStringLiteral("lassoMode"), lassoMode == 1 ? QStringLiteral("hideInside") : QStringLiteral("keepInside"));
    state.insert(QStringLiteral("lassoIsolation"),
                 QJsonObject{{QStringLiteral("regionCount"), qint64(view->isolationRegions.size())},
                             {QStringLiteral("revision"), QString::number(view->isolationGeneration)},
                             {QStringLiteral("sceneEpoch"), QString::number(view->sceneGeneration)}});
    state.insert(QStringLiteral("contourSpans"), spinValue(contoursTool().spansEdit, 16));
    state.insert(QStringLiteral("contourCuts"), spinValue(contoursTool().cutsEdit, 0));
    state.insert(QStringLiteral("contourFollowSymmetry"), contoursTool().followSymmetry);
    state.insert(QStringLiteral("contourSymmetryAxis"), contoursTool().symmetryAxis);
    state.insert(QStringLiteral("strokesSpans"), spinValue(strokesSpansEdit, 8));
    state.insert(QStringLiteral("strokesRows"), spinValue(strokesRowsEdit, 1));
    state.insert(QStringLiteral("strokesFixedCount"), strokesCountMode == 0);
    state.insert(QStringLiteral("strokesCountMode"), choiceName(countModes(), strokesCountMode));
    state.insert(QStringLiteral("strokesBrushSpacing"), strokesBrushSpacing);
    state.insert(QStringLiteral("strokesWorldSpacing"), strokesWorldSpacing);
    state.insert(QStringLiteral("strokesCircle"), strokesCircle);
    state.insert(QStringLiteral("strokesMode"), choiceName(strokesModes(), strokesMode));
    state.insert(QStringLiteral("strokesExtrudeMode"), choiceName(extrudeModes(), strokesExtrudeMode));
    state.insert(QStringLiteral("strokesParallelExtrapolation"),
                 choiceName(extrapolations(), strokesParallelExtrapolation));
    state.insert(QStringLiteral("strokesBoundarySnap"), strokesBoundarySnap);
    state.insert(QStringLiteral("strokesHoleSpan"), strokesHoleSpan);
    state.insert(QStringLiteral("strokesHoleOffset"), strokesHoleOffset);
    state.insert(QStringLiteral("strokesAlignment"), strokesAlignment);
    state.insert(QStringLiteral("strokesStabilize"), strokesStabilize);
    state.insert(QStringLiteral("strokesSmoothing"), strokesSmoothing);
    state.insert(QStringLiteral("strokesStartSpacing"), strokesStartSpacing);
    state.insert(QStringLiteral("strokesEndSpacing"), strokesEndSpacing);
    state.insert(QStringLiteral("functions"), functionSettings.toJson());
    return state;
}

QString Editor::toolCommand(const QJsonObject& command)
{
    QPointer<Editor> self(this);
    if (isBusy())
        return busyCode;
    const QJsonValue actionValue = command.value(QStringLiteral("action"));
    if (!actionValue.isString())
        return invalidArgument;
    const QString action = actionValue.toString();
    const Viewport* view = viewport();
    const bool loopFlag = loopCutTool().sliding;
    // A live Strokes or Contours result counts as a step still under way.
    const bool strokesFlag = strokesStepPending || strokeLive;
    const bool contourFlag = contoursStepPending || contoursTool().previewLive;
    const auto selectionOwned = [this, view] {
        return view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size()
            && view->objects[std::size_t(view->activeIndex)].id == selectionObjectId;
    };

    if (action == QLatin1String("resetLassoIsolation")) {
        if (command.size() != 1)
            return invalidArgument;
        if (loopFlag || strokesFlag || contourFlag)
            return busyCode;
        if (currentTool != SelectLassoTool || !toolApplies(SelectLassoTool))
            return scopeUnsupported;
        // Through the isolation regions' own path, so the reset is one undoable step.
        applyIsolationRegions({});
        return self ? QString() : notReady;
    }
    if (action == QLatin1String("gizmoAction")) {
        if (command.size() != 2 || choiceIndex({QStringLiteral("center"), QStringLiteral("resetAxes"),
                                                QStringLiteral("worldOrigin")},
                                               command.value(QStringLiteral("operation")))
                < 0)
            return invalidArgument;
        if (loopFlag || strokesFlag || contourFlag)
            return busyCode;
        if (currentTool != GizmoTool || !toolApplies(GizmoTool) || !selectionOwned())
            return scopeUnsupported;
        gizmoTool().pivotCommand(
            choiceIndex({QStringLiteral("center"), QStringLiteral("resetAxes"), QStringLiteral("worldOrigin")},
                        command.value(QStringLiteral("operation"))));
        return self ? QString() : notReady;
    }
    if (action == QLatin1String("selectTool")) {
        const QJsonValue tool = command.value(QStringLiteral("tool"));
        if (command.size() != 2 || !isJsonIntegerInRange(tool, 0, 15))
            return invalidArgument;
        const int id = tool.toInt();
        static const QSet<int> selectable{SelectTool, CreateTool,      MoveTool,     ContoursTool,
                                          StrokesTool, KnifeTool,      RelaxTool,    SelectLassoTool,
                                          FillHoleTool, DeleteTool,    GizmoTool,    LoopCutTool};
        if (!selectable.contains(id))
            return invalidArgument;
        if (!toolApplies(id))
            return scopeUnsupported;
        if (id != currentTool)
            setTool(id, false, true);
        return self ? QString() : notReady;
    }
    if (action != QLatin1String("setting"))
        return invalidArgument;

    const QJsonValue keyValue = command.value(QStringLiteral("key"));
    if (command.size() != 3 || !keyValue.isString() || !command.contains(QStringLiteral("value")))
        return invalidArgument;
    const QString key = keyValue.toString();
    const QJsonValue value = command.value(QStringLiteral("value"));

    static const QSet<QString> functionKeys{QStringLiteral("flipAxis"), QStringLiteral("flipSpace"),
                                            QStringLiteral("decimateRatio"), QStringLiteral("inflateDistance")};
    if (functionKeys.contains(key))
        return functionSettings.setValue(key, value);

    // The gates every other key passes after its value is valid: gesture flags, then tool and selection.
    const auto gate = [&](bool checkLoop, int tool, int otherTool, bool needsSelection) -> QString {
        if ((checkLoop && loopFlag) || strokesFlag || contourFlag)
            return busyCode;
        const bool toolActive = currentTool == tool || (otherTool > 0 && currentTool == otherTool);
        if (!toolActive || !toolApplies(currentTool) || (needsSelection && !selectionOwned()))
            return scopeUnsupported;
        return {};
    };
    // The option widget keys skip the gesture flags.
    const auto widgetGate = [&](int tool, int otherTool) -> QString {
        const bool toolActive = currentTool == tool || (otherTool > 0 && currentTool == otherTool);
        if (!toolActive || !toolApplies(currentTool))
            return scopeUnsupported;
        return {};
    };
    // After a widget changed: rebuild the panel and repaint, unless the editor went away.
    const auto widgetDone = [&]() -> QString {
        if (!self)
            return notReady;
        updateToolOptionsPanel();
        if (!self)
            return notReady;
        viewport()->update();
        return {};
    };
    const auto intIn = [&value](int low, int high) { return isJsonIntegerInRange(value, low, high); };
    const auto spinIn = [&value](const QSpinBox* box, int low, int high) {
        return isJsonIntegerInRange(value, box ? box->minimum() : low, box ? box->maximum() : high);
    };

    // ---- Keys applied through a tool's own setter ----
    if (key == QLatin1String("lassoScope") || key == QLatin1String("lassoMode")) {
        const bool scope = key == QLatin1String("lassoScope");
        const int index = scope ? choiceIndex({QStringLiteral("surface"), QStringLiteral("connected")}, value)
                                : choiceIndex({QStringLiteral("keepInside"), QStringLiteral("hideInside")}, value);
        if (index < 0)
            return invalidArgument;
        if (const QString code = gate(true, SelectLassoTool, 0, false); !code.isEmpty())
            return code;
        if (scope)
            setLassoScope(index, true);
        else
            setLassoMode(index, true);
        return self ? QString() : notReady;
    }
    if (key == QLatin1String("gizmoSpace") || key == QLatin1String("gizmoSticky")
        || key == QLatin1String("gizmoEditPivot") || key == QLatin1String("gizmoSurface")) {
        const int space = key == QLatin1String("gizmoSpace") ? choiceIndex(gizmoSpaces(), value) : 0;
        if (space < 0 || (key != QLatin1String("gizmoSpace") && !isBool(value)))
            return invalidArgument;
        if (const QString code = gate(true, GizmoTool, 0, true); !code.isEmpty())
            return code;
        if (key == QLatin1String("gizmoSpace"))
            gizmoTool().setSpace(space);
        else if (key == QLatin1String("gizmoSticky"))
            gizmoTool().setSticky(value.toBool(), true);
        else if (key == QLatin1String("gizmoEditPivot"))
            gizmoTool().setOptions(value.toBool(), gizmoTool().settings.surface, true);
        else
            gizmoTool().setOptions(gizmoTool().settings.editPivot, value.toBool(), true);
        return self ? QString() : notReady;
    }
    if (key == QLatin1String("loopSnap")) {
        if (!isBool(value))
            return invalidArgument;
        if (const QString code = gate(true, LoopCutTool, 0, true); !code.isEmpty())
            return code;
        loopCutTool().setSnap(value.toBool());
        return self ? QString() : notReady;
    }
    if (key == QLatin1String("contourFollowSymmetry") || key == QLatin1String("contourSymmetryAxis")) {
        const bool follow = key == QLatin1String("contourFollowSymmetry");
        if (follow ? !isBool(value) : !intIn(0, 2))
            return invalidArgument;
        if (const QString code = gate(false, ContoursTool, 0, true); !code.isEmpty())
            return code;
        Tools::Contours& contours = contoursTool();
        if (follow)
            contours.followSymmetry = value.toBool();
        else
            contours.symmetryAxis = value.toInt();
        if (contours.followSymmetryCheck) {
            const QSignalBlocker blocker(contours.followSymmetryCheck);
            contours.followSymmetryCheck->setChecked(contours.followSymmetry);
        }
        if (contours.symmetryAxisCombo) {
            const QSignalBlocker blocker(contours.symmetryAxisCombo);
            contours.symmetryAxisCombo->setCurrentIndex(contours.symmetryAxis);
        }
        return {};
    }
    if (key.startsWith(QLatin1String("strokes")) && key != QLatin1String("strokesSpans")
        && key != QLatin1String("strokesRows")) {
        // Validate, then gate, then store the group the key belongs to.
        std::function<void()> apply;
        if (key == QLatin1String("strokesMode")) {
            const int index = choiceIndex(strokesModes(), value);
            if (index < 0)
                return invalidArgument;
            apply = [this, index] { strokesMode = index; };
        } else if (key == QLatin1String("strokesExtrudeMode")) {
            const int index = choiceIndex(extrudeModes(), value);
            if (index < 0)
                return invalidArgument;
            apply = [this, index] { strokesExtrudeMode = index; };
        } else if (key == QLatin1String("strokesParallelExtrapolation")) {
            const int index = choiceIndex(extrapolations(), value);
            if (index < 0)
                return invalidArgument;
            apply = [this, index] { strokesParallelExtrapolation = index; };
        } else if (key == QLatin1String("strokesBoundarySnap") || key == QLatin1String("strokesCircle")) {
            if (!isBool(value))
                return invalidArgument;
            bool& flag = key == QLatin1String("strokesCircle") ? strokesCircle : strokesBoundarySnap;
            apply = [&flag, on = value.toBool()] { flag = on; };
        } else if (key == QLatin1String("strokesHoleSpan") || key == QLatin1String("strokesHoleOffset")
                   || key == QLatin1String("strokesAlignment") || key == QLatin1String("strokesStabilize")
                   || key == QLatin1String("strokesSmoothing") || key == QLatin1String("strokesStartSpacing")
                   || key == QLatin1String("strokesEndSpacing") || key == QLatin1String("strokesBrushSpacing")) {
            struct Range {
                const char* name;
                int low, high;
                std::int32_t Editor::*member;
            };
            static const Range ranges[] = {
                {"strokesHoleSpan", 0, 47, &Editor::strokesHoleSpan},
                {"strokesHoleOffset", -96, 96, &Editor::strokesHoleOffset},
                {"strokesAlignment", -128, 128, &Editor::strokesAlignment},
                {"strokesStabilize", 0, 100, &Editor::strokesStabilize},
                {"strokesSmoothing", 0, 100, &Editor::strokesSmoothing},
                {"strokesStartSpacing", 10, 300, &Editor::strokesStartSpacing},
                {"strokesEndSpacing", 10, 300, &Editor::strokesEndSpacing},
                {"strokesBrushSpacing", 5, 300, &Editor::strokesBrushSpacing}};
            for (const Range& range : ranges) {
                if (key != QLatin1String(range.name))
                    continue;
                if (!intIn(range.low, range.high))
                    return invalidArgument;
                apply = [this, member = range.member, number = value.toInt()] { this->*member = number; };
            }
        } else if (key == QLatin1String("strokesCountMode")) {
            const int index = choiceIndex(countModes(), value);
            if (index < 0)
                return invalidArgument;
            apply = [this, index] { strokesCountMode = index; };
        } else if (key == QLatin1String("strokesWorldSpacing")) {
            const double number = value.isDouble() ? value.toDouble() : std::nan("");
            if (!std::isfinite(number) || number < 0.00001 || number > 100000)
                return invalidArgument;
            // Kept to five decimals, as the spacing field shows it.
            apply = [this, number] { strokesWorldSpacing = QString::number(number, 'f', 5).toDouble(); };
        } else {
            return invalidArgument;
        }
        if (strokesFlag || contourFlag)
            return busyCode;
        // Extrapolation only means something for the Parallel extrude mode.
        if (key == QLatin1String("strokesParallelExtrapolation") && strokesExtrudeMode != 0)
            return scopeUnsupported;
        if (const QString code = gate(false, StrokesTool, 0, true); !code.isEmpty())
            return code;
        apply();
        // The setters put the stored values into the panel (without re-running a preview).
        setStrokesMode(strokesMode, false);
        setStrokesExtrudeMode(strokesExtrudeMode, false);
        setStrokesParallelExtrapolation(strokesParallelExtrapolation, false);
        setStrokesCounting(strokesCountMode, strokesBrushSpacing, strokesWorldSpacing, false);
        setStrokesHole(strokesHoleSpan, strokesHoleOffset, false);
        setStrokesShape(strokesStabilize, strokesSmoothing, strokesStartSpacing, strokesEndSpacing, false);
        setStrokesAlignment(strokesAlignment, false);
        setStrokesBoundarySnap(strokesBoundarySnap, false);
        setStrokesCircle(strokesCircle, false);
        return {};
    }

    // ---- Keys applied to an option widget ----
    if (key == QLatin1String("componentMode")) {
        const int index = choiceIndex({QStringLiteral("vertex"), QStringLiteral("edge"), QStringLiteral("face"),
                                       QStringLiteral("loop")},
                                      value);
        if (index < 0)
            return invalidArgument;
        if (const QString code = widgetGate(SelectTool, 0); !code.isEmpty())
            return code;
        if (autoPickCheck)
            autoPickCheck->setChecked(false);
        if (!self)
            return notReady;
        QCheckBox* boxes[] = {vertexModeCheck, edgeModeCheck, faceModeCheck, selectLoopCheck};
        if (boxes[index])
            boxes[index]->setChecked(true);
        return widgetDone();
    }
    struct ComboKey {
        const char* name;
        QComboBox* combo;
        int tool;
    };
    const ComboKey combos[] = {{"polyMethod", createTool().methodCombo, CreateTool},
                               {"polyExtrudeMode", createTool().extrudeModeCombo, CreateTool},
                               {"selectionShape", selectionShapeCombo, SelectTool}};
    for (const ComboKey& entry : combos) {
        if (key != QLatin1String(entry.name))
            continue;
        QComboBox* combo = entry.combo;
        const int count = combo ? combo->count() : (entry.tool == CreateTool && key == QLatin1String("polyMethod") ? 6 : 3);
        if (!intIn(0, count - 1))
            return invalidArgument;
        if (const QString code = widgetGate(entry.tool, 0); !code.isEmpty())
            return code;
        if (combo)
            combo->setCurrentIndex(value.toInt());
        return widgetDone();
    }
    struct CheckKey {
        const char* name;
        QCheckBox* box;
        int tool, otherTool;
    };
    const CheckKey checks[] = {{"autoSelect", createTool().autoSelectCheck, CreateTool, 0},
                               {"keepSplit", createTool().keepSplitCheck, CreateTool, 0},
                               {"selectionAutoPick", autoPickCheck, SelectTool, 0},
                               {"brushSelection", brushSelectionCheck, MoveTool, RelaxTool},
                               {"brushBorder", brushBorderCheck, MoveTool, RelaxTool},
                               {"brushBoundaryLock", brushBoundaryLockCheck, MoveTool, RelaxTool},
                               {"brushBackfaces", brushBackfacesCheck, MoveTool, RelaxTool},
                               {"brushSnapHigh", moveSnapHighCheck, MoveTool, 0}};
    for (const CheckKey& entry : checks) {
        if (key != QLatin1String(entry.name))
            continue;
        if (!isBool(value))
            return invalidArgument;
        if (const QString code = widgetGate(entry.tool, entry.otherTool); !code.isEmpty())
            return code;
        if (QCheckBox* box = entry.box)
            box->setChecked(value.toBool());
        return widgetDone();
    }
    struct SpinKey {
        const char* name;
        QtUi::IntegerEdit* Editor::*box;
        int low, high, tool, otherTool;
    };
    const SpinKey spins[] = {{"selectionCircleRadius", &Editor::circleRadiusEdit, 5, 500, SelectTool, 0},
                             {"brushSize", &Editor::brushRadiusEdit, 5, 500, MoveTool, RelaxTool},
                             {"brushFalloff", &Editor::brushFalloffEdit, 0, 100, MoveTool, RelaxTool},
                             {"brushStrength", &Editor::brushStrengthEdit, 0, 100, MoveTool, RelaxTool}};
    for (const SpinKey& entry : spins) {
        if (key != QLatin1String(entry.name))
            continue;
        QtUi::IntegerEdit* box = this->*entry.box;
        if (!spinIn(box, entry.low, entry.high))
            return invalidArgument;
        if (const QString code = widgetGate(entry.tool, entry.otherTool); !code.isEmpty())
            return code;
        if (box)
            box->setValue(value.toInt());
        return widgetDone();
    }
    if (key == QLatin1String("knifeSnap")) {
        if (const QString blocked = operationBlocker(KnifeTool, false); !blocked.isEmpty())
            return blocked;
        if (!isBool(value))
            return invalidArgument;
        if (const QString code = gate(false, KnifeTool, 0, true); !code.isEmpty())
            return code;
        if (knifeTool().autoFitCheck)
            knifeTool().autoFitCheck->setChecked(value.toBool());
        ++knifeTool().snapChanges;
        return widgetDone();
    }
    if (key == QLatin1String("strokesSpans") || key == QLatin1String("strokesRows")) {
        const bool spans = key == QLatin1String("strokesSpans");
        QtUi::IntegerEdit* box = spans ? strokesSpansEdit : strokesRowsEdit;
        if (!spinIn(box, spans ? 0 : 1, spans ? 128 : 32))
            return invalidArgument;
        if (strokesFlag || contourFlag)
            return busyCode;
        if (strokesCountMode != 0)
            return scopeUnsupported;
        if (const QString code = gate(false, StrokesTool, 0, true); !code.isEmpty())
            return code;
        if (box)
            box->setValue(value.toInt());
        return widgetDone();
    }
    if (key == QLatin1String("contourSpans") || key == QLatin1String("contourCuts")) {
        const bool spans = key == QLatin1String("contourSpans");
        QtUi::IntegerEdit* box = spans ? contoursTool().spansEdit : contoursTool().cutsEdit;
        if (!spinIn(box, spans ? 3 : 0, spans ? 128 : 16))
            return invalidArgument;
        // Symmetric contours need an even span count.
        if (spans && contoursTool().followSymmetry && value.toInt() % 2 != 0)
            return invalidArgument;
        if (const QString code = gate(false, ContoursTool, 0, true); !code.isEmpty())
            return code;
        if (box)
            box->setValue(value.toInt());
        return widgetDone();
    }
    return invalidArgument;
}

} // namespace Retopo
