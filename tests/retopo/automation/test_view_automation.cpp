#include "retopo/editor/editor.h"
#include "hub_fixture.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_labs.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using HubFixture::Hub;

QString revisionOf(Retopo::Workspace& hub)
{
    return hub.automation->viewState().value(QStringLiteral("revision")).toString();
}

// The command with the current revision token added.
QJsonObject current(Retopo::Workspace& hub, QJsonObject command)
{
    command.insert(QStringLiteral("expectedRevision"), revisionOf(hub));
    return command;
}

QJsonObject display(const QString& key, const QJsonValue& value)
{
    return {{"action", "display"}, {"key", key}, {"value", value}};
}

TEST(RetopoViewCommand, ChecksEachActionsKeysAndValues)
{
    struct Case {
        const char* name;
        QJsonObject command; // without "expectedRevision"
        const char* code;
    };
    const QJsonObject orbitHigh{{"action", "orbitCenter"}, {"objectId", "high"}};
    const Case cases[] = {
        {"frame all", {{"action", "frameAll"}}, ""},
        {"frame all with an extra key", {{"action", "frameAll"}, {"view", "top"}}, "INVALID_ARGUMENT"},
        {"orbit point at the limit", {{"action", "orbitPoint"}, {"point", QJsonArray{1e12, -1e12, 0}}}, ""},
        {"orbit point past the limit", {{"action", "orbitPoint"}, {"point", QJsonArray{1.0000001e12, 0, 0}}},
         "INVALID_ARGUMENT"},
        {"orbit point with an extra key",
         {{"action", "orbitPoint"}, {"point", QJsonArray{0, 0, 0}}, {"objectId", "high"}}, "INVALID_ARGUMENT"},
        {"orbit point without a point", {{"action", "orbitPoint"}, {"view", "top"}}, "INVALID_ARGUMENT"},
        {"orbit point of two numbers", {{"action", "orbitPoint"}, {"point", QJsonArray{0, 0}}}, "INVALID_ARGUMENT"},
        {"orbit point with a text", {{"action", "orbitPoint"}, {"point", QJsonArray{0, "1", 0}}}, "INVALID_ARGUMENT"},
        {"orbit centre on a root object", orbitHigh, ""},
        {"orbit centre with an extra key", {{"action", "orbitCenter"}, {"objectId", "high"}, {"view", "top"}},
         "INVALID_ARGUMENT"},
        {"orbit centre with a numeric id", {{"action", "orbitCenter"}, {"objectId", 1}}, "INVALID_ARGUMENT"},
        {"orbit centre on a child object", {{"action", "orbitCenter"}, {"objectId", "low"}}, "SCOPE_UNSUPPORTED"},
        {"orbit centre on no object", {{"action", "orbitCenter"}, {"objectId", "other"}}, "INVALID_ARGUMENT"},
        {"orbit centre with an empty id", {{"action", "orbitCenter"}, {"objectId", ""}}, "INVALID_ARGUMENT"},
        {"orbit centre with a long id", {{"action", "orbitCenter"}, {"objectId", QString(129, 'a')}},
         "INVALID_ARGUMENT"},
        {"standard view", {{"action", "standardView"}, {"view", "bottom"}}, ""},
        {"standard view without a view", {{"action", "standardView"}, {"objectId", "high"}}, "INVALID_ARGUMENT"},
        {"unknown standard view", {{"action", "standardView"}, {"view", "Top"}}, "INVALID_ARGUMENT"},
        {"merge radius 2", display("mergeRadius", 2), ""},
        {"merge radius 200", display("mergeRadius", 200), ""},
        {"merge radius 1.99", display("mergeRadius", 1.99), "INVALID_ARGUMENT"},
        {"merge radius 200.5", display("mergeRadius", 200.5), "INVALID_ARGUMENT"},
        {"material 2", display("material", 2), ""},
        {"material 1.5", display("material", 1.5), "INVALID_ARGUMENT"},
        {"material 3", display("material", 3), "INVALID_ARGUMENT"},
        {"opacity above 1", display("opacity", 1.01), "INVALID_ARGUMENT"},
        {"snap step at its limit", display("snapStep", 1000000), ""},
        {"negative retopology offset", display("retopologyOffset", -0.5), "INVALID_ARGUMENT"},
        {"snap target", display("snapTarget", "edgePerpendicular"), ""},
        {"unknown snap target", display("snapTarget", "Edge"), "INVALID_ARGUMENT"},
        {"flag as a text", display("grid", "true"), "INVALID_ARGUMENT"},
        {"orthographic flag", display("orthographic", true), ""},
        {"memory statistics off", display("memoryStatistics", false), ""},
        {"memory statistics on", display("memoryStatistics", true), "INVALID_ARGUMENT"},
        {"unknown display key", display("wireframe", true), "INVALID_ARGUMENT"},
        {"display with an extra key", {{"action", "display"}, {"key", "grid"}, {"value", false}, {"view", "top"}},
         "INVALID_ARGUMENT"},
        {"display without a value", {{"action", "display"}, {"key", "grid"}}, "INVALID_ARGUMENT"},
        {"unknown action", {{"action", "zoom"}}, "INVALID_ARGUMENT"},
        {"action as a number", {{"action", 1}}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Hub f;
        EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, c.command)), QString::fromLatin1(c.code)) << c.name;
    }
}

TEST(RetopoViewCommand, RefusesAMalformedRevisionBeforeAnythingElse)
{
    Hub f;
    f.hub.jobRunning = true;
    for (int length : {0, 63, 65})
        EXPECT_EQ(
            f.hub.automation->applyViewCommand({{"action", "frameAll"}, {"expectedRevision", QString(length, 'a')}}),
            "INVALID_ARGUMENT")
            << length;
    EXPECT_EQ(f.hub.automation->applyViewCommand({{"action", "frameAll"}, {"expectedRevision", 7}}),
              "INVALID_ARGUMENT");
    EXPECT_EQ(f.hub.automation->applyViewCommand({{"action", "frameAll"}, {"expectedRevision", QString(64, 'a')}}),
              "STALE_REVISION");
}

TEST(RetopoViewCommand, RefusesWhileBusyOrNotReady)
{
    struct Case {
        const char* name;
        std::function<void(Hub&)> arrange;
        const char* code;
        bool busy;
    };
    const Case cases[] = {
        {"job", [](Hub& f) { f.hub.jobRunning = true; }, "BUSY", true},
        {"project save", [](Hub& f) { f.hub.openingProject = true; }, "BUSY", true},
        {"lab preparation", [](Hub& f) { f.hub.labPreparing = true; }, "BUSY", true},
        {"pending lab", [](Hub& f) { f.hub.labs->pendingLab = QStringLiteral("bake"); }, "BUSY", true},
        {"editor work", [](Hub& f) { f.view->editor->blockingWork = true; }, "BUSY", true},
        {"view preparing", [](Hub& f) { f.view->preparing = true; }, "BUSY", true},
        {"bake preview held", [](Hub& f) { f.preview->held = true; }, "BUSY", true},
        {"bake preview running", [](Hub& f) { startPreviewJob(f); }, "BUSY", true},
        {"another lab shown", [](Hub& f) { f.hub.switchLab(QStringLiteral("uv")); }, "WORKSPACE_NOT_READY", false},
        {"paint shown", [](Hub& f) { f.hub.paintWorkspace->active = true; }, "WORKSPACE_NOT_READY", false},
        {"zero width",
         [](Hub& f) {
             f.view->setMinimumSize(0, 0);
             f.view->resize(0, 240);
         },
         "WORKSPACE_NOT_READY", false},
        {"zero height",
         [](Hub& f) {
             f.view->setMinimumSize(0, 0);
             f.view->resize(320, 0);
         },
         "WORKSPACE_NOT_READY", false},
    };
    for (const Case& c : cases) {
        Hub f;
        c.arrange(f);
        const QJsonObject state = f.hub.automation->viewState();
        EXPECT_EQ(state.value("busy").toBool(), c.busy) << c.name;
        EXPECT_FALSE(state.value("ready").toBool()) << c.name;
        const auto before = f.view->pivot;
        EXPECT_EQ(f.hub.automation->applyViewCommand(
                      current(f.hub, {{"action", "orbitPoint"}, {"point", QJsonArray{1, 2, 3}}})),
                  QString::fromLatin1(c.code))
            << c.name;
        EXPECT_EQ(f.view->pivot, before) << c.name;
    }
}

TEST(RetopoViewState, RefusesAViewItCannotDescribe)
{
    struct Case {
        const char* name;
        std::function<void(Hub&)> arrange;
        const char* code;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"up axis 3", [](Hub& f) { f.view->upAxis = 3; }, "INVALID_ARGUMENT"},
        {"negative up axis", [](Hub& f) { f.view->upAxis = -1; }, "INVALID_ARGUMENT"},
        {"up sign 0", [](Hub& f) { f.view->upSign = 0; }, "INVALID_ARGUMENT"},
        {"4097 objects",
         [](Hub& f) {
             while (f.view->objects.size() < 4097)
                 f.view->objects.push_back(HubFixture::object(QString::number(f.view->objects.size())));
         },
         "RESOURCE_LIMIT"},
        {"long orbit object id", [](Hub& f) { f.view->orbitObjectId = QString(129, 'a'); }, "RESOURCE_LIMIT"},
        {"pivot not finite", [nan](Hub& f) { f.view->pivot.setY(nan); }, "INVALID_ARGUMENT"},
        {"yaw not finite", [nan](Hub& f) { f.view->yaw = nan; }, "INVALID_ARGUMENT"},
        {"distance 0", [](Hub& f) { f.view->distance = 0; }, "INVALID_ARGUMENT"},
        {"scene radius infinite", [](Hub& f) { f.view->sceneRadius = INFINITY; }, "INVALID_ARGUMENT"},
        {"retopology offset too large", [](Hub& f) { f.view->retopologyOffset = 2e6f; }, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Hub f;
        c.arrange(f);
        QString error = QStringLiteral("left over");
        EXPECT_TRUE(f.hub.automation->viewState(&error).isEmpty()) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.code)) << c.name;
        // Every command then fails the same way, whatever its revision.
        EXPECT_EQ(f.hub.automation->applyViewCommand({{"action", "frameAll"}, {"expectedRevision", QString(64, '0')}}),
                  QString::fromLatin1(c.code))
            << c.name;
    }
}

TEST(RetopoViewCommand, OrbitCentreNeedsUniqueIdsAndAFiniteBox)
{
    const QJsonObject orbitHigh{{"action", "orbitCenter"}, {"objectId", "high"}};
    {
        Hub f;
        f.view->objects.push_back(HubFixture::object(QStringLiteral("low")));
        EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, orbitHigh)), "INVALID_ARGUMENT");
    }
    {
        Hub f;
        f.view->objects.push_back(HubFixture::object(QString()));
        EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, orbitHigh)), "INVALID_ARGUMENT");
    }
    {
        Hub f; // each bound is finite, but the centre overflows
        auto geometry = HubFixture::box(-1.0f, 1.0f);
        geometry->bounds.min = QVector3D(0, 0, 3e38f);
        geometry->bounds.max = QVector3D(1, 1, 3.2e38f);
        f.view->objects[0].geometry = geometry;
        EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, orbitHigh)), "INVALID_ARGUMENT");
    }
    {
        Hub f;
        f.view->objects[0].geometry = Retopo::makeGeometry();
        EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, orbitHigh)), "SCOPE_UNSUPPORTED");
    }
}

TEST(RetopoViewState, SameViewSameTokenAndEveryChangeANewOne)
{
    const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    const std::pair<const char*, std::function<void(Hub&)>> changes[] = {
        {"yaw", [](Hub& f) { f.view->yaw += 1; }},
        {"pivot", [](Hub& f) { f.view->pivot.setZ(0.5f); }},
        {"display option", [](Hub& f) { f.view->xray = true; }},
        {"view size", [](Hub& f) { f.view->resize(321, 240); }},
        {"pinned orbit point", [](Hub& f) { f.view->orbitPointPinned = true; }},
        {"surface overlay", [](Hub& f) { f.view->surfaceOverlay = !f.view->surfaceOverlay; }},
        {"child offset", [](Hub& f) { f.view->childOffset = 0.25f; }},
        {"isolation", [](Hub& f) { ++f.view->isolationGeneration; }},
        {"isolated scene", [](Hub& f) { ++f.view->displayGeneration; }},
        {"scene geometry", [](Hub& f) { ++f.view->geometryGeneration; }},
        {"scene up axis", [](Hub& f) { f.view->upAxis = 1; }},
        {"memory statistics", [](Hub& f) { f.view->window()->setProperty("memoryStatisticsVisible", true); }},
    };
    for (const auto& [name, change] : changes) {
        Hub f;
        const QString first = revisionOf(f.hub);
        EXPECT_TRUE(sha256.match(first).hasMatch()) << name;
        EXPECT_EQ(revisionOf(f.hub), first) << name;
        change(f);
        EXPECT_NE(revisionOf(f.hub), first) << name;
    }
    // Busy and ready are reported but not hashed: a caller can retry with its token once idle.
    Hub f;
    const QString idle = revisionOf(f.hub);
    f.hub.jobRunning = true;
    EXPECT_EQ(revisionOf(f.hub), idle);
}

TEST(RetopoViewCommand, AppliesAndReportsWhetherTheViewChanged)
{
    Hub f;
    bool changed = true;
    // The view starts in perspective: asking for it again changes nothing.
    const QJsonObject perspective{{"action", "standardView"}, {"view", "perspective"}};
    EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, perspective), &changed), "");
    EXPECT_FALSE(changed);
    EXPECT_EQ(
        f.hub.automation->applyViewCommand(current(f.hub, {{"action", "standardView"}, {"view", "top"}}), &changed),
        "");
    EXPECT_TRUE(changed);
    const QJsonObject camera = f.hub.automation->viewState().value("camera").toObject();
    EXPECT_TRUE(camera.value("orthographic").toBool());
    EXPECT_NEAR(camera.value("pitch").toDouble(), Retopo::Viewport::pitchLimit, 1e-6) << "the view looks straight down";

    f.view->objects[0].geometry = HubFixture::box(2.0f, 4.0f);
    EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, {{"action", "orbitCenter"}, {"objectId", "high"}})),
              "");
    EXPECT_EQ(f.view->pivot, QVector3D(3, 3, 3));
    EXPECT_EQ(f.hub.automation->viewState().value("camera").toObject().value("orbitObjectId").toString(), "high");

    EXPECT_EQ(
        f.hub.automation->applyViewCommand(current(f.hub, {{"action", "orbitPoint"}, {"point", QJsonArray{1, 2, 3}}})),
        "");
    EXPECT_EQ(f.view->pivot, QVector3D(1, 2, 3));
    EXPECT_TRUE(f.view->orbitPointPinned);

    const int published = f.publications;
    EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, display("snapTarget", "vertex")), &changed), "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(f.publications, published + 1);
    EXPECT_EQ(f.hub.automation->viewState().value("display").toObject().value("snapTarget").toString(), "vertex");
}

TEST(RetopoViewCommand, MemoryStatisticsCanOnlyBeSwitchedOff)
{
    Hub f;
    f.view->window()->setProperty("memoryStatisticsVisible", true);
    EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, display("memoryStatistics", false))), "");
    EXPECT_FALSE(f.hub.automation->viewState().value("display").toObject().value("memoryStatistics").toBool());
}

TEST(RetopoViewCommand, AGateRefusalIsBusyAndChangesNothing)
{
    Hub f;
    QStringList asked;
    f.hub.startGate = [&asked](const QString& operation, const QString&) {
        asked << operation;
        return QStringLiteral("Finish the export first");
    };
    const QString before = revisionOf(f.hub);
    EXPECT_EQ(f.hub.automation->applyViewCommand(current(f.hub, display("grid", false))), "BUSY");
    EXPECT_EQ(asked, QStringList{"retopoView"});
    EXPECT_EQ(f.hub.statusText, "Finish the export first");
    EXPECT_EQ(revisionOf(f.hub), before);
    EXPECT_TRUE(f.view->grid);
}

} // namespace
