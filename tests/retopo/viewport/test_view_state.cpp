// The view state: what it writes, what it restores, what it refuses, and the single-option setter.

#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ViewportFixture;

namespace {

QJsonObject minimalState()
{
    return QJsonObject{{QStringLiteral("distance"), 4.0},  {QStringLiteral("yaw"), 0.5},
                       {QStringLiteral("pitch"), 0.25},    {QStringLiteral("pivot"), QJsonArray{1, 2, 3}},
                       {QStringLiteral("upAxis"), 1},      {QStringLiteral("opacity"), 0.7},
                       {QStringLiteral("material"), 1}};
}

QJsonObject with(QJsonObject state, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        state.remove(key);
    else
        state.insert(key, value);
    return state;
}

} // namespace

TEST(ViewState, RoundTripGivesTheSameObject)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    view.editor->currentTool = 3;
    view.distance = 7.5f;
    view.yaw = -2.0f;
    view.pivot = QVector3D(1, -2, 0.5f);
    view.orthographic = true;
    view.childOffset = 12;
    view.snapTarget = QStringLiteral("edgeCenter");
    view.sceneLockedIds = {QStringLiteral("high")};
    view.setSelectedObjects({QStringLiteral("low")}, 1);
    // The component selection belongs to the editable Low, as it does once the editor has looked at it.
    view.editor->targetObject();
    const QJsonObject state = view.viewState(true);
    EXPECT_EQ(state.value(QStringLiteral("toolOptions")).toObject().value(QStringLiteral("tool")).toInt(), 3);
    EXPECT_TRUE(view.viewState(false).value(QStringLiteral("toolOptions")).toObject().isEmpty());
    EXPECT_TRUE(state.value(QStringLiteral("flat")).toBool());
    EXPECT_FALSE(state.value(QStringLiteral("backfaces")).toBool());

    Retopo::Viewport other;

    new Retopo::Editor(&other); // attaches itself to the view, which owns it
    other.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    ASSERT_TRUE(other.restoreViewState(state));
    EXPECT_EQ(other.viewState(true), state);
    EXPECT_EQ(other.activeIndex, 1);
}

TEST(ViewState, RestoreRefusesAndChangesNothing)
{
    struct Case {
        const char* name;
        QJsonObject state;
    };
    const QJsonObject base = minimalState();
    const Case cases[] = {
        {"no upAxis", with(base, QStringLiteral("upAxis"), QJsonValue::Undefined)},
        {"no opacity", with(base, QStringLiteral("opacity"), QJsonValue::Undefined)},
        {"no material", with(base, QStringLiteral("material"), QJsonValue::Undefined)},
        {"upSign 0", with(base, QStringLiteral("upSign"), 0)},
        {"distance too small", with(base, QStringLiteral("distance"), 1e-13)},
        {"distance too large", with(base, QStringLiteral("distance"), 2e18)},
        {"distance zero", with(base, QStringLiteral("distance"), 0)},
        {"yaw too large", with(base, QStringLiteral("yaw"), 2e9)},
        {"pivot element too far", with(base, QStringLiteral("pivot"), QJsonArray{0, 2e12, 0})},
        {"pivot of two", with(base, QStringLiteral("pivot"), QJsonArray{0, 1})},
        {"pivot with a string", with(base, QStringLiteral("pivot"), QJsonArray{0, QStringLiteral("1"), 0})},
        {"snapTarget with another case", with(base, QStringLiteral("snapTarget"), QStringLiteral("Face"))},
        {"material not whole", with(base, QStringLiteral("material"), 1.5)},
        {"opacity above 1", with(base, QStringLiteral("opacity"), 1.5)},
        {"childOffset too large", with(base, QStringLiteral("childOffset"), 201)},
        {"lowEdges not a bool", with(base, QStringLiteral("lowEdges"), 1)},
        {"upAxis 3", with(base, QStringLiteral("upAxis"), 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retopo::Viewport view;
        new Retopo::Editor(&view); // attaches itself to the view, which owns it
        const QJsonObject before = view.viewState(true);
        EXPECT_FALSE(view.restoreViewState(c.state));
        EXPECT_EQ(view.viewState(true), before);
    }
}

TEST(ViewState, LenientValuesAndDefaults)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.grid = false;
    view.editor->currentTool = 5;
    EXPECT_TRUE(view.restoreViewState({}));
    EXPECT_FALSE(view.grid);

    QJsonObject state = minimalState();
    state.insert(QStringLiteral("pitch"), 2.0);
    state.insert(QStringLiteral("mergeRadius"), 500);
    state.insert(QStringLiteral("symmetryMergePercent"), -1);
    state.insert(QStringLiteral("symmetrySourceSide"), -7);
    state.insert(QStringLiteral("selected"), 7);
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_FLOAT_EQ(view.pitch, 1.5706963f);
    EXPECT_EQ(view.mergeRadius, 200.0f);
    EXPECT_EQ(view.symmetryMergePercent, 0.0f);
    EXPECT_EQ(view.symmetrySourceSide, -1);
    EXPECT_EQ(view.upSign, 1);
    EXPECT_EQ(view.activeIndex, -1);
    // A state without "grid" shows the grid; one without tool options leaves the tool alone.
    EXPECT_TRUE(view.grid);
    EXPECT_EQ(view.editor->currentTool, 5);
    state.insert(QStringLiteral("toolOptions"), QJsonObject());
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_EQ(view.editor->currentTool, 5);
    state.insert(QStringLiteral("toolOptions"), QJsonObject{{QStringLiteral("tool"), 9}});
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_EQ(view.editor->currentTool, 9);
    // Without a Low to edit only Select and Select Lasso work: Relax falls back to Select.
    state.insert(QStringLiteral("toolOptions"), QJsonObject{{QStringLiteral("tool"), 8}});
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_EQ(view.editor->currentTool, 1);
}

TEST(ViewState, SelectionAndOrbitObjectOnRestore)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    QJsonObject state = minimalState();
    state.insert(QStringLiteral("selectedObjectIds"), QJsonArray{QStringLiteral("high"), QStringLiteral("low")});
    state.insert(QStringLiteral("selected"), -1);
    state.insert(QStringLiteral("orbitObjectId"), QStringLiteral("low"));
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_EQ(view.activeIndex, 0);
    EXPECT_EQ(view.selectedObjectIds(), (QSet<QString>{QStringLiteral("high"), QStringLiteral("low")}));
    EXPECT_TRUE(view.orbitObjectId.isEmpty()) << "a child is never the orbit object";
    state.insert(QStringLiteral("orbitObjectId"), QStringLiteral("high"));
    ASSERT_TRUE(view.restoreViewState(state));
    EXPECT_EQ(view.orbitObjectId, QStringLiteral("high"));
}

TEST(ViewState, SingleOptions)
{
    struct Case {
        const char* key;
        QJsonValue value;
        bool accepted;
        bool changed;
    };
    const Case cases[] = {
        {"memoryStatistics", true, false, false},
        {"memoryStatistics", false, true, false},
        {"material", 1.5, false, false},
        {"material", 2.0, true, false},
        {"material", 0, true, true},
        {"opacity", 1.2, false, false},
        {"opacity", 0.25, true, true},
        {"snapTarget", QStringLiteral("Face"), false, false},
        {"snapTarget", QStringLiteral("vertex"), true, true},
        {"mergeRadius", 1, false, false},
        {"mergeRadius", 30, true, true},
        {"grid", true, true, false},
        {"grid", 1, false, false},
        {"xray", true, true, true},
        {"unknownKey", true, false, false},
    };
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + QJsonDocument(QJsonArray{c.value}).toJson().toStdString());
        const QJsonObject before = view.viewState(true);
        bool changed = true;
        EXPECT_EQ(view.setViewOption(QString::fromLatin1(c.key), c.value, &changed), c.accepted);
        EXPECT_EQ(changed, c.changed);
        if (!c.accepted) {
            EXPECT_EQ(view.viewState(true), before);
        }
    }
    bool changed = false;
    ASSERT_TRUE(view.setViewOption(QStringLiteral("mergeEnabled"), true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(view.symmetryAutoMerge);
}

TEST(ViewState, SelectionRules)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    view.setSelectedObjects({QStringLiteral("low"), QStringLiteral("gone")}, 0);
    EXPECT_EQ(view.activeIndex, 1) << "an index outside the set falls back to the first selected";
    EXPECT_EQ(view.selectedIds, QSet<QString>{QStringLiteral("low")});
    EXPECT_EQ(view.activeObjectId, QStringLiteral("low"));
    view.setSelectedObjects({}, 0);
    EXPECT_EQ(view.activeIndex, -1);
    EXPECT_TRUE(view.selectedObjectIds().isEmpty());
}

TEST(ViewState, OrbitPoint)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    int calls = 0;
    view.viewChangedCallback = [&] { ++calls; };
    EXPECT_FALSE(view.setOrbitPoint(QVector3D(0, 2e12f, 0)));
    EXPECT_FALSE(view.setOrbitPoint(QVector3D(0, std::nanf(""), 0)));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(view.setOrbitPoint(QVector3D(1, 2, 3)));
    EXPECT_EQ(view.pivot, QVector3D(1, 2, 3));
    EXPECT_TRUE(view.orbitPointPinned);
    EXPECT_EQ(calls, 1);
}
