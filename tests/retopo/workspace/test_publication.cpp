#include "workspace_test_support.h"

#include "app/shared/operation_overlay.h"
#include "bake/model/document.h"
#include "bake/viewport.h"
#include "bake/workspace.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/model/scene_organization.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_object_json.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_uv.h"
#include "uv/workspace_gateway.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

TEST(Publication, StateObjectAfterConstruction)
{
    Workspace hub;
    QList<QJsonObject> published;
    hub.statePublishedHook = [&published](const QJsonObject& state) { published.append(state); };
    hub.publish();
    ASSERT_EQ(published.size(), 1);
    const QJsonObject state = published.first();
    const QStringList keys{"active", "preparing", "preparationError", "preparationStage", "busy", "status", "processStatus",
                           "objects", "hasRetopoMesh", "nativeVisible", "backgroundPreparation", "naming", "recentProjects",
                           "bake", "bakePreview", "view", "diagnostics", "sceneActions", "sceneFolders", "sceneOrder",
                           "sceneRevision", "functions", "fileAxes", "development", "sculpt", "paint"};
    const QStringList stateKeys = state.keys();
    EXPECT_EQ(QSet<QString>(stateKeys.begin(), stateKeys.end()), QSet<QString>(keys.begin(), keys.end()));
    EXPECT_EQ(state.value("active").toString(), "retopo");
    EXPECT_FALSE(state.value("preparing").toBool());
    EXPECT_FALSE(state.value("busy").toBool());
    EXPECT_EQ(state.value("status").toString(), "Ready");
    EXPECT_EQ(state.value("preparationStage").toString(), QString::fromUtf8("Preparing geometry\u2026"));
    EXPECT_EQ(state.value("naming").toObject(),
              (QJsonObject{{"renameHigh", true}, {"renameLow", true}, {"renameBlender", true}}));
    EXPECT_EQ(state.value("fileAxes").toObject(), (QJsonObject{{"importUpAxis", -1}, {"exportUpAxis", -1}}));
    EXPECT_EQ(hub.projects->projectState, "idle");
    EXPECT_FALSE(hub.viewport->isVisible());
}

TEST(Publication, ObjectsAndHighCounts)
{
    Workspace hub;
    Retopo::Object high = sceneObject("h1");
    high.geometry->addVertex(1, 0, 0);
    high.geometry->addVertex(0, 1, 0);
    high.geometry->appendTriangle(0, 1, 2);
    // The view derives roles from names: a Low is named after its High.
    Retopo::Object low = sceneObject("l1", "target");
    low.name = "h1_low";
    low.parentId = "h1";
    low.visible = false;
    low.topology = std::make_shared<Retopo::Topology>();
    low.topology->positions.push_back(QVector3D(0, 0, 0));
    Retopo::Object empty;
    empty.id = "e1";
    hub.viewport->setObjects({high, low, empty});
    hub.publish();
    const QJsonObject state = hub.publication->lastPublishedState();
    const QJsonArray objects = state.value("objects").toArray();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[1].toObject(),
              (QJsonObject{{"id", "l1"}, {"name", "h1_low"}, {"role", "target"}, {"source", ""}, {"parentId", "h1"},
                           {"visible", false}, {"emptyMesh", false}}));
    EXPECT_TRUE(objects[2].toObject().value("emptyMesh").toBool());
    EXPECT_TRUE(state.value("hasRetopoMesh").toBool());
    EXPECT_EQ(state.value("backgroundPreparation").toObject().value("pendingHigh").toInt(), 1);
    EXPECT_EQ(state.value("backgroundPreparation").toObject().value("readyHigh").toInt(), 0);
    // The scene order is the organization's placements: here the three objects at the top level.
    QStringList order;
    for (const QJsonValue& placement : state.value("sceneOrder").toArray())
        order << placement.toObject().value("id").toString();
    EXPECT_EQ(order, (QStringList{"h1", "l1", "e1"}));
}

TEST(Publication, LabStatusRevisionFollowsEveryStateChangeOnly)
{
    Workspace hub;
    const QJsonObject first = hub.labs->labStatus();
    EXPECT_EQ(first.value("activeLab").toString(), "retopo");
    EXPECT_EQ(first.value("requestedLab").toString(), "");
    EXPECT_FALSE(first.value("preparing").toBool());
    EXPECT_FALSE(first.value("failed").toBool());
    EXPECT_EQ(first.value("availableLabs").toArray(), (QJsonArray{"retopo", "uv", "bake"}));
    const QString revision = first.value("revision").toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(revision).hasMatch());
    EXPECT_EQ(hub.labs->labStatus().value("revision").toString(), revision); // nothing changed
    hub.publish();
    EXPECT_EQ(hub.labs->labStatus().value("revision").toString(), revision); // publishing changes nothing

    QStringList seen{revision};
    const auto changed = [&hub, &seen](const char* what) {
        const QString next = hub.labs->labStatus().value("revision").toString();
        EXPECT_FALSE(seen.contains(next)) << what;
        EXPECT_EQ(hub.labs->labStatus().value("revision").toString(), next) << what << " (read twice)";
        seen << next;
    };
    hub.viewport->setObjects({sceneObject("a")});
    changed("a scene edit");
    ASSERT_TRUE(hub.switchLab("uv"));
    changed("a lab switch");
    ASSERT_TRUE(hub.switchLab("uv"));
    changed("a request for the current lab");

    // The Bake document's identity is its own generation, not its address: a document that replaces
    // a freed one still counts as new.
    hub.bakeWorkspace->document = std::make_shared<Bake::Document>();
    changed("a Bake document");
    hub.bakeWorkspace->document.reset();
    changed("no Bake document");
    hub.bakeWorkspace->document = std::make_shared<Bake::Document>();
    changed("another Bake document");
    hub.bakeWorkspace->document = std::make_shared<Bake::Document>(*hub.bakeWorkspace->document);
    changed("a copy of the Bake document");
}

TEST(Publication, BusyWorkspaceShowsASyntheticOverlayRecord)
{
    Workspace hub;
    hub.resize(800, 600);
    auto* overlay = hub.findChild<QtUi::OperationOverlay*>("workspaceOperationOverlay");
    ASSERT_NE(overlay, nullptr);
    hub.labPreparing = true;
    hub.statusText = "Building surface lookups";
    hub.publish();
    EXPECT_GE(overlay->shownGeneration(), quint64(1) << 52);
    EXPECT_EQ(overlay->shownKind(), QtUi::OperationProgress::Running);
    EXPECT_EQ(overlay->cancel()->isVisibleTo(overlay), false); // no job: nothing to cancel
    // The state reports the real, inactive record.
    const QJsonObject process = hub.publication->lastPublishedState().value("processStatus").toObject();
    EXPECT_FALSE(process.value("active").toBool());
    EXPECT_LT(process.value("generation").toDouble(), double(quint64(1) << 52));
    EXPECT_TRUE(hub.publication->lastPublishedState().value("busy").toBool());
}

TEST(Publication, EditorDragsAreThrottledButStatusChangesPassAtOnce)
{
    Workspace hub;
    hub.publication->throttleIntervalMs = 3600000; // the test never runs into the interval's end
    int publications = 0;
    hub.statePublishedHook = [&publications](const QJsonObject&) { ++publications; };
    hub.viewport->editor->blockingWork = true; // a drag in the Retopo lab
    hub.publish();
    EXPECT_EQ(publications, 1);
    hub.publish(); // unchanged state within the interval: held back
    hub.publish();
    EXPECT_EQ(publications, 1);
    hub.statusText = "Moving 3 vertices";
    hub.publish();
    EXPECT_EQ(publications, 2);
    // Without the drag every call publishes.
    hub.viewport->editor->blockingWork = false;
    hub.publish();
    hub.publish();
    EXPECT_EQ(publications, 4);

    // A held-back state is not lost: it is published once the interval has passed.
    Workspace second;
    int secondPublications = 0;
    second.statePublishedHook = [&secondPublications](const QJsonObject&) { ++secondPublications; };
    second.viewport->editor->blockingWork = true;
    second.publish();
    second.publish();
    EXPECT_TRUE(waitUntil([&] { return secondPublications == 2; }));
}

TEST(Publication, CommandFailureIsShownOnlyWhenIdle)
{
    Workspace hub;
    hub.publication->reportCommandFailure("Frame All", "");
    EXPECT_EQ(hub.statusText, "Ready");
    hub.jobRunning = true;
    hub.publication->reportCommandFailure("Frame All", "Nothing to frame");
    EXPECT_EQ(hub.statusText, "Ready");
    hub.jobRunning = false;
    hub.publication->reportCommandFailure("Frame All", "Nothing to frame");
    EXPECT_EQ(hub.statusText, "Nothing to frame");
    EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Failed);
    EXPECT_EQ(hub.operationProgress.operation, "Frame All");
}

TEST(Publication, PlacementRoundsClipsAndHonoursPopups)
{
    Workspace hub;
    hub.resize(1000, 800);
    hub.publication->placeViewport(
        QJsonObject{{"x", 10.2}, {"y", 20.7}, {"width", 300.9}, {"height", 200.5}, {"visible", true}});
    ASSERT_TRUE(hub.inspector);
    EXPECT_EQ(hub.inspector->geometry(), QRect(11, 21, 300, 200));
    EXPECT_FALSE(hub.viewport->isHidden());
    EXPECT_FALSE(hub.inspector->isHidden());

    hub.publication->placeViewport(
        QJsonObject{{"x", 0}, {"y", 0}, {"width", 300}, {"height", 200}, {"visible", true}, {"popupOpen", true}});
    EXPECT_TRUE(hub.viewport->isHidden());
    EXPECT_TRUE(hub.inspector->isHidden());

    // One pixel wide after clipping: the view shows, the inspector does not.
    hub.publication->placeViewport(
        QJsonObject{{"x", 999}, {"y", 0}, {"width", 300}, {"height", 200}, {"visible", true}});
    EXPECT_FALSE(hub.viewport->isHidden());
    EXPECT_TRUE(hub.inspector->isHidden());

    // A detached Retopo lab keeps the placement for later and changes nothing on screen.
    bool detached = true;
    hub.retopoDetachedHook = [&detached] { return detached; };
    const QJsonObject stored{{"x", 5}, {"y", 5}, {"width", 50}, {"height", 50}, {"visible", true}};
    hub.publication->placeViewport(stored);
    EXPECT_EQ(hub.publication->retopoPlacement, stored);
    EXPECT_NE(hub.inspector->geometry(), QRect(5, 5, 50, 50));
    detached = false;
    hub.publication->restoreRetopoPlacement();
    EXPECT_EQ(hub.inspector->geometry(), QRect(5, 5, 50, 50));
}

TEST(Publication, RetopoShownBesideTheBakeLabKeepsItsOwnBody)
{
    Workspace hub;
    hub.resize(800, 600);
    hub.bakeWorkspace->viewport = new Bake::Viewport(hub.bakeWorkspace);
    hub.labDetachedQuery = [](const QString& lab) { return lab == QLatin1String("retopo"); };
    hub.labs->resetLabState(); // the Bake lab is shown, Retopo is kept beside it
    ASSERT_EQ(hub.currentLabId(), "bake");
    EXPECT_EQ(hub.publication->bakePlacement.value("workspace").toString(), "bake");
    EXPECT_FALSE(hub.publication->retopoPlacement.contains("workspace"));
    EXPECT_EQ(hub.publication->retopoPlacement.value("width").toInt(), 800);
    EXPECT_FALSE(hub.viewport->isHidden());
    EXPECT_FALSE(hub.bakeWorkspace->viewport->isHidden());
}

TEST(Publication, ProjectInfo)
{
    Workspace hub;
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(
            (QStringLiteral(":") + QString::number(hub.scene->revision()) + QStringLiteral(":-1:0")).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex());
    QJsonObject info = hub.bridge->projectInfo();
    EXPECT_EQ(info.value("id").toString(), "");
    EXPECT_EQ(info.value("title").toString(), "Untitled Tarvox project");
    EXPECT_FALSE(info.value("available").toBool());
    EXPECT_EQ(info.value("revision").toString(), expected);

    hub.projectIdProvider = [] { return QStringLiteral("p-1"); };
    hub.projects->projectPath = "projects/scene.tarvox";
    info = hub.bridge->projectInfo();
    EXPECT_EQ(info.value("title").toString(), "scene.tarvox");
    EXPECT_TRUE(info.value("available").toBool());
    const QString before = info.value("revision").toString();
    hub.uvSceneHasMesh = true; // a UV mesh of its own, not shared
    EXPECT_FALSE(hub.bridge->projectInfo().value("available").toBool());
    hub.sharedUV = true;
    EXPECT_TRUE(hub.bridge->projectInfo().value("available").toBool());
    hub.uvBusyQuery = [] { return true; };
    EXPECT_FALSE(hub.bridge->projectInfo().value("available").toBool());
    EXPECT_EQ(hub.bridge->projectInfo().value("revision").toString(), before);
    hub.uvRevision = 4;
    EXPECT_NE(hub.bridge->projectInfo().value("revision").toString(), before);
}

TEST(Publication, CaptureWithoutTheUVServiceAnswersAtOnce)
{
    Workspace hub;
    QString error;
    int calls = 0;
    hub.uv->captureUV([&](const QJsonObject&, const QString& text) {
        ++calls;
        error = text;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, "Native UV service is unavailable");
}

TEST(Publication, RestoreUVClearsForAnEmptyStateAndAnswersOnceOnlyWhileTheHubLives)
{
    auto hub = std::make_unique<Workspace>();
    QString error = "not called";
    hub->uv->restoreUV({}, [&](const QString& text) { error = text; });
    EXPECT_EQ(error, "Native UV service is unavailable");

    UV::WorkspaceGateway gateway;
    QStringList methods;
    QList<QJsonObject> sent;
    UV::WorkspaceGateway::Reply pendingReply;
    gateway.requestHandler = [&](const QString& method, const QJsonObject& params, UV::WorkspaceGateway::Reply reply, int) {
        methods << method;
        sent << params;
        pendingReply = reply;
    };
    hub->uvGateway = &gateway;
    int calls = 0;
    hub->uv->restoreUV({}, [&](const QString& text) { ++calls; error = text; });
    pendingReply({}, QString());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, "");
    const QJsonObject state{{"version", 1}, {"project", QJsonObject{{"meshes", QJsonArray()}}}};
    hub->uv->restoreUV(state, [&](const QString& text) { ++calls; error = text; });
    EXPECT_EQ(methods, (QStringList{"clear", "restore"}));
    EXPECT_EQ(sent.last(), (QJsonObject{{"envelope", state}}));
    hub.reset();
    pendingReply({}, QStringLiteral("late"));
    EXPECT_EQ(calls, 1) << "a reply after the hub is gone is dropped";
}

TEST(Publication, SetObjectsVisible)
{
    struct Case {
        const char* what;
        QSet<QString> ids;
        bool visible;
        QString code;
        bool changed;
    };
    const std::vector<Case> cases{
        {"empty set", {}, false, "INVALID_ARGUMENT", false},
        {"unknown id among valid ones", {"a", "x"}, false, "INVALID_ARGUMENT", false},
        {"empty id", {""}, false, "INVALID_ARGUMENT", false},
        {"already visible", {"a", "b"}, true, "", false},
        {"hide one", {"b"}, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({sceneObject("a"), sceneObject("b")});
        int publications = 0;
        hub.statePublishedHook = [&publications](const QJsonObject&) { ++publications; };
        const std::int64_t revision = hub.scene->revision();
        bool changed = !c.changed;
        EXPECT_EQ(hub.scene->setObjectsVisible(c.ids, c.visible, &changed), c.code);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(publications, c.changed ? 1 : 0);
        EXPECT_EQ(hub.scene->revision() != revision, c.changed);
        EXPECT_EQ(hub.viewport->objects[1].visible, !(c.changed));
    }
    Workspace duplicated;
    duplicated.viewport->setObjects({sceneObject("a"), sceneObject("a")});
    EXPECT_EQ(duplicated.scene->setObjectsVisible({"a"}, false), "INVALID_ARGUMENT");
}

TEST(Publication, ReservedIdsAndProjectSendAcknowledgement)
{
    Workspace hub;
    hub.bridge->bridgeSourceIds.insert("s", "src");
    hub.bridge->returnedRoleIds.insert("r");
    hub.bridge->bridgeDocument = QJsonObject{{"objects", QJsonArray{QJsonObject{{"id", "d"}}}}};
    EXPECT_TRUE(hub.bridge->isReservedObjectId("s", false));
    EXPECT_TRUE(hub.bridge->isReservedObjectId("d", false));
    EXPECT_FALSE(hub.bridge->isReservedObjectId("r", false));
    EXPECT_TRUE(hub.bridge->isReservedObjectId("r", true));
    EXPECT_FALSE(hub.bridge->isReservedObjectId("", true));

    hub.bridge->bridgeProjectId = "p-1";
    hub.bridge->pendingBridgeLinks.insert("o", {sceneObject("base"), sceneObject("native")});
    hub.bridge->acknowledgeProjectSend(); // no provider: another project
    EXPECT_TRUE(hub.bridge->bridgeLinks.isEmpty());
    hub.projectIdProvider = [] { return QStringLiteral("p-2"); };
    hub.bridge->acknowledgeProjectSend();
    EXPECT_TRUE(hub.bridge->bridgeLinks.isEmpty());
    hub.projectIdProvider = [] { return QStringLiteral("p-1"); };
    hub.bridge->acknowledgeProjectSend();
    EXPECT_TRUE(hub.bridge->pendingBridgeLinks.isEmpty());
    ASSERT_TRUE(hub.bridge->bridgeLinks.contains("o"));
    EXPECT_TRUE(hub.bridge->isReservedObjectId("o", false));
}

TEST(Publication, OpenCommandRefusals)
{
    Workspace hub;
    hub.projects->projectActionHook = [](const QString& action) {
        return action == QLatin1String("open") ? QStringLiteral("Close the dialog first") : QString();
    };
    hub.projects->openProjectDialog(); // refused: no dialog opens
    EXPECT_EQ(hub.statusText, "Close the dialog first");
    hub.projects->projectActionHook = {};
    hub.jobRunning = true;
    hub.projects->openProjectDialog(); // a load runs: nothing happens
    EXPECT_EQ(hub.statusText, "Close the dialog first");
}

TEST(SceneFolders, WalksAndLookups)
{
    const QJsonObject organization{
        {"folders", QJsonArray{QJsonObject{{"id", "A"}}, QJsonObject{{"id", "B"}, {"parentId", "A"}},
                               QJsonObject{{"id", "X"}, {"parentId", "Y"}}, QJsonObject{{"id", "Y"}, {"parentId", "X"}},
                               QJsonObject{{"id", 7}}}},
        {"placements", QJsonArray{QJsonObject{{"id", "o1"}, {"parentId", "B"}}, QJsonObject{{"id", "o2"}}}}};
    struct Case {
        QString folder;
        QString ancestor;
        bool within;
    };
    for (const Case& c : std::vector<Case>{{"F", "F", true}, {"B", "A", true}, {"A", "B", false}, {"X", "A", false},
                                           {"X", "Y", true}, {"", "", false}}) {
        EXPECT_EQ(Retopo::isSceneFolderWithin(organization, c.folder, c.ancestor), c.within) << qPrintable(c.folder + "/" + c.ancestor);
    }
    EXPECT_TRUE(Retopo::sceneFolder(organization, "7").isEmpty()); // a numeric id is not the same text
    EXPECT_EQ(Retopo::sceneFolder(organization, "B").value("parentId").toString(), "A");
    EXPECT_EQ(Retopo::scenePlacementParent(organization, "o1"), "B");
    EXPECT_EQ(Retopo::scenePlacementParent(organization, "o2"), "");
    EXPECT_EQ(Retopo::scenePlacementParent(organization, "o9"), "");
}

TEST(SceneFolders, JsonSignature)
{
    QJsonObject first;
    first.insert("b", 1);
    first.insert("a", "x");
    QJsonObject second;
    second.insert("a", "x");
    second.insert("b", 1);
    EXPECT_EQ(Retopo::jsonSignature(first), Retopo::jsonSignature(second));
    EXPECT_NE(Retopo::jsonSignature(QJsonObject{{"v", 1}}), Retopo::jsonSignature(QJsonObject{{"v", "1"}}));
    EXPECT_EQ(Retopo::jsonSignature({}).size(), 64);
}

} // namespace
