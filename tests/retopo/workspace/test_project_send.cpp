// Project Send into the open project and the start of the bridge return.

#include "bridge_transfer_support.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_scene.h"
#include "workspace_test_support.h"

#include "app/shared/analytics.h"
#include "geometry/topology_geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "topology_fixtures.h"

#include <QJsonArray>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using BridgeFixture::quadTopology;
using BridgeFixture::trianglePly;
using Retopo::Object;
using Retopo::Workspace;

struct Replies {
    std::vector<QJsonObject> received;
    Retopo::WorkspaceBridge::BridgeReply callback()
    {
        return [this](const QJsonObject& reply) { received.push_back(reply); };
    }
    QString code() const { return received.empty() ? QString() : received.back().value("code").toString(); }
};

Retopo::WorkspaceBridge::BridgePermission allowed()
{
    return [] { return true; };
}

class ProjectSend : public BridgeFixture::Cache {
protected:
    void SetUp() override
    {
        BridgeFixture::Cache::SetUp();
        hub.projectIdProvider = [] { return QStringLiteral("project-1"); };
        const QString transfer = folder(7);
        highEntry = entry(write(transfer + "/high.ply", trianglePly()), "h", "reference", "Rock_high");
        lowEntry = entry(write(transfer + "/low.json", quadTopology()), "l", "target", "Rock", "h");
    }

    QJsonObject request(const QString& requestId, const QJsonArray& objects) const
    {
        return {{"targetId", "project-1"},
                {"sessionId", "session-A"},
                {"requestId", requestId},
                {"workspace", "retopo"},
                {"document", manifest(objects)},
                {"conflictPolicy", "reject"}};
    }
    QJsonObject request(const QString& requestId = "r1") const { return request(requestId, {highEntry, lowEntry}); }

    // Sends and waits for the one answer.
    QJsonObject sendAndWait(const QJsonObject& body, const QString& session = "session-A",
                            Retopo::WorkspaceBridge::BridgePermission permission = allowed())
    {
        Replies replies;
        hub.bridge->sendBridgeProject(body, replies.callback(), std::move(permission), session);
        EXPECT_TRUE(waitUntil([&] { return !replies.received.empty() && !hub.jobRunning; }));
        EXPECT_EQ(replies.received.size(), 1u);
        return replies.received.empty() ? QJsonObject() : replies.received.back();
    }

    Workspace hub;
    QJsonObject highEntry;
    QJsonObject lowEntry;
};

TEST_F(ProjectSend, RefusalsAnswerAtOnceWithTheirCode)
{
    QJsonArray tooMany;
    for (int i = 0; i < 4097; ++i)
        tooMany.append(highEntry);
    auto with = [this](const char* key, const QJsonValue& value) {
        QJsonObject body = request();
        body.insert(QLatin1String(key), value);
        return body;
    };
    auto withDocument = [this](const char* key, const QJsonValue& value) {
        QJsonObject body = request();
        QJsonObject document = body.value("document").toObject();
        document.insert(QLatin1String(key), value);
        body.insert("document", document);
        return body;
    };
    QJsonObject withoutPolicy = request();
    withoutPolicy.remove("conflictPolicy");

    struct Case {
        const char* what;
        QJsonObject body;
        Retopo::WorkspaceBridge::BridgePermission permission;
        QString session;
        std::function<void(Workspace&)> prepare;
        QString code; // empty: accepted (answered later)
    } cases[] = {
        {"no permission callback", request(), {}, "session-A", {}, "PERMISSION_DENIED"},
        {"permission revoked", request(), [] { return false; }, "session-A", {}, "PERMISSION_DENIED"},
        {"no authenticated session", request(), allowed(), "", {}, "PERMISSION_DENIED"},
        {"empty target", with("targetId", ""), allowed(), "session-A", {}, "TARGET_CHANGED"},
        {"other project", with("targetId", "project-2"), allowed(), "session-A", {}, "TARGET_CHANGED"},
        {"lab name in another case", with("workspace", "Retopo"), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"empty request id", with("requestId", ""), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"129-character request id",
         with("requestId", QString(129, 'r')),
         allowed(),
         "session-A",
         {},
         "INVALID_PARAMETERS"},
        {"129-character session", request(), allowed(), QString(129, 's'), {}, "INVALID_PARAMETERS"},
        {"unknown conflict policy", with("conflictPolicy", "merge"), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"Bake format for Retopo",
         withDocument("format", "Tarvox_BakeFiles"),
         allowed(),
         "session-A",
         {},
         "INVALID_PARAMETERS"},
        {"version as text", withDocument("version", "1"), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"no objects", withDocument("objects", QJsonArray()), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"4097 objects", withDocument("objects", tooMany), allowed(), "session-A", {}, "INVALID_PARAMETERS"},
        {"Y-up scene", request(), allowed(), "session-A", [](Workspace& w) { w.viewport->upAxis = 1; },
         "UNSUPPORTED_CAPABILITY"},
        {"a job runs", request(), allowed(), "session-A", [](Workspace& w) { w.jobRunning = true; }, "BUSY"},
        {"a send is in flight", request(), allowed(), "session-A",
         [](Workspace& w) { w.bridge->bridgeSendActive = true; }, "BUSY"},
        {"UV lab busy", request(), allowed(), "session-A", [](Workspace& w) { w.uvBusyQuery = [] { return true; }; },
         "BUSY"},
        {"operation gate refuses", request(), allowed(), "session-A",
         [](Workspace& w) { w.startGate = [](const QString&, const QString&) { return QStringLiteral("Not now"); }; },
         "BUSY"},
        {"replace without a revision",
         with("conflictPolicy", "replace"),
         allowed(),
         "session-A",
         {},
         "REVISION_CONFLICT"},
        {"empty revision", with("expectedRevision", ""), allowed(), "session-A", {}, "REVISION_CONFLICT"},
        {"old revision", with("expectedRevision", QString(64, 'a')), allowed(), "session-A", {}, "REVISION_CONFLICT"},
        {"live connection of another session", request(), allowed(), "session-B",
         [](Workspace& w) {
             w.bridge->bridgeProjectId = "project-1";
             w.bridge->bridgeConnectionId = "session-A";
         },
         "CONFLICT"},
        {"live connection of another session, UV", with("workspace", "uv"), allowed(), "session-B",
         [](Workspace& w) {
             w.bridge->bridgeProjectId = "project-1";
             w.bridge->bridgeConnectionId = "session-A";
         },
         "CONFLICT"},
        // Accepted by the synchronous checks.
        {"reject without a revision", withoutPolicy, allowed(), "session-A", {}, ""},
        {"the session's own live connection", request(), allowed(), "session-A",
         [](Workspace& w) {
             w.bridge->bridgeProjectId = "project-1";
             w.bridge->bridgeConnectionId = "session-A";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace fresh;
        fresh.projectIdProvider = [] { return QStringLiteral("project-1"); };
        if (c.prepare)
            c.prepare(fresh);
        Replies replies;
        fresh.bridge->sendBridgeProject(c.body, replies.callback(), c.permission, c.session);
        if (c.code.isEmpty()) {
            EXPECT_TRUE(replies.received.empty() || !replies.received.back().contains("code"));
            EXPECT_TRUE(waitUntil([&] { return !replies.received.empty() && !fresh.jobRunning; }));
            EXPECT_EQ(replies.received.size(), 1u);
            continue;
        }
        ASSERT_EQ(replies.received.size(), 1u);
        const QJsonObject reply = replies.received.front();
        EXPECT_EQ(reply.value("code").toString().toStdString(), c.code.toStdString());
        EXPECT_FALSE(reply.value("error").toString().isEmpty());
        EXPECT_EQ(reply.value("project").toObject().value("id").toString(), "project-1");
        EXPECT_TRUE(fresh.bridge->bridgeReceipts.isEmpty());
    }
}

TEST_F(ProjectSend, BakeSendsNeedNoZUpSceneAndAnswerOnceThroughTheBakeLab)
{
    QJsonObject body = request();
    body.insert("workspace", "bake");
    QJsonObject document = body.value("document").toObject();
    document.insert("format", "Tarvox_BakeFiles");
    body.insert("document", document);
    hub.viewport->upAxis = 1;
    hub.bridge->bridgeProjectId = "project-1";
    hub.bridge->bridgeConnectionId = "session-B";
    Replies replies;
    hub.bridge->sendBridgeProject(body, replies.callback(), allowed(), "session-A");
    ASSERT_EQ(replies.received.size(), 1u);
    // The Bake lab cannot take transfers in yet: it says so, and nothing is stored.
    EXPECT_EQ(replies.received.front().value("error").toString(), "Project Send to the Bake lab is not available in this build");
    EXPECT_TRUE(replies.received.front().contains("project"));
    EXPECT_FALSE(hub.bridge->bridgeSendActive);
    EXPECT_TRUE(hub.bridge->bridgeReceipts.isEmpty());
}

TEST_F(ProjectSend, AppliedSendAddsTheObjectsAndIsReplayedFromItsReceipt)
{
    const QJsonObject first = sendAndWait(request());
    ASSERT_FALSE(first.contains("error")) << first.value("error").toString().toStdString();
    EXPECT_EQ(first.value("summary").toObject(), (QJsonObject{{"added", 2}, {"updated", 0}, {"unchanged", 0}}));
    EXPECT_EQ(first.value("project").toObject().value("id").toString(), "project-1");
    const QJsonArray returned = first.value("document").toObject().value("objects").toArray();
    ASSERT_EQ(returned.size(), 2);
    EXPECT_EQ(returned[0].toObject().value("id").toString(), "h"); // references before targets
    EXPECT_EQ(first.value("document").toObject().value("sourceApp").toString(), "Blender");
    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    const Object& low = hub.viewport->objects[1];
    EXPECT_EQ(low.role, "target");
    // A Low whose name does not read as one gains the suffix and arrives without a parent.
    EXPECT_EQ(low.name, "Rock_low");
    EXPECT_EQ(low.parentId, "");
    EXPECT_TRUE(low.transferLease);
    EXPECT_EQ(hub.bridge->bridgeProjectId, "project-1");
    EXPECT_EQ(hub.bridge->bridgeConnectionId, "session-A");
    EXPECT_FALSE(hub.bridge->bridgeSendActive);

    // The same request again: the stored reply at once, even while a job runs.
    hub.jobRunning = true;
    Replies replay;
    hub.bridge->sendBridgeProject(request(), replay.callback(), allowed(), "session-A");
    ASSERT_EQ(replay.received.size(), 1u);
    EXPECT_EQ(replay.received.front(), first);
    // The same identity with one changed value.
    QJsonObject changed = request();
    changed.insert("conflictPolicy", "replace");
    changed.insert("expectedRevision", QString(64, 'a'));
    Replies reused;
    hub.bridge->sendBridgeProject(changed, reused.callback(), allowed(), "session-A");
    EXPECT_EQ(reused.code(), "REQUEST_ID_REUSED");
    hub.jobRunning = false;

    // An object id that belongs to an unlinked object of the scene refuses the whole send.
    hub.bridge->bridgeLinks.remove("h");
    const QJsonObject foreign = sendAndWait(request("r2"));
    EXPECT_EQ(foreign.value("code").toString(), "CONFLICT");
    EXPECT_EQ(hub.viewport->objects.size(), 2u);
}

TEST_F(ProjectSend, TheSessionIsTheAuthenticatedOneNotTheRequests)
{
    // Session B writes A's session id into its request: it still counts as B.
    const QJsonObject first = sendAndWait(request("r1", {highEntry}), "session-A");
    ASSERT_FALSE(first.contains("error"));
    Replies replies;
    hub.bridge->sendBridgeProject(request("r1", {highEntry}), replies.callback(), allowed(), "session-B");
    ASSERT_EQ(replies.received.size(), 1u);
    EXPECT_EQ(replies.code(), "CONFLICT");
    EXPECT_TRUE(hub.bridge->bridgeReceipts.contains("project-1:session-A:r1"));
    EXPECT_FALSE(hub.bridge->bridgeReceipts.contains("project-1:session-B:r1"));
}

TEST_F(ProjectSend, ReceiptsAreKeptPerSessionWithTheOldestEvicted)
{
    ASSERT_FALSE(sendAndWait(request("r0", {highEntry})).contains("error"));
    // Linked and unchanged, every later send succeeds and leaves a receipt.
    for (int i = 1; i <= 130; ++i) {
        const QJsonObject reply = sendAndWait(request(QStringLiteral("r%1").arg(i), {highEntry}));
        ASSERT_FALSE(reply.contains("error")) << i << " " << reply.value("code").toString().toStdString();
        EXPECT_EQ(reply.value("summary").toObject().value("unchanged").toInt(), 1);
    }
    EXPECT_EQ(hub.bridge->bridgeReceipts.size(), 128);
    EXPECT_FALSE(hub.bridge->bridgeReceipts.contains("project-1:session-A:r2"));
    EXPECT_TRUE(hub.bridge->bridgeReceipts.contains("project-1:session-A:r3"));
    // The latest is still replayed at once.
    hub.jobRunning = true;
    Replies replay;
    hub.bridge->sendBridgeProject(request("r130", {highEntry}), replay.callback(), allowed(), "session-A");
    EXPECT_EQ(replay.received.size(), 1u);
    hub.jobRunning = false;
}

TEST_F(ProjectSend, StepsAfterTheFirstCheckAnswerThroughFinish)
{
    // Permission lost while the transfer is read.
    bool permitted = true;
    QJsonObject reply = sendAndWait(request(), "session-A", [&permitted] {
        const bool answer = permitted;
        permitted = false;
        return answer;
    });
    EXPECT_EQ(reply.value("code").toString(), "PERMISSION_DENIED");
    EXPECT_TRUE(hub.viewport->objects.empty());
    EXPECT_FALSE(hub.bridge->bridgeSendActive);

    // A transfer that fails to read.
    QJsonObject bad = lowEntry;
    bad.insert("sha256", QString(64, '0'));
    reply = sendAndWait(request("r2", {highEntry, bad}));
    EXPECT_EQ(reply.value("code").toString(), "INVALID_PARAMETERS");
    EXPECT_EQ(reply.value("error").toString(), "Bridge checksum mismatch");
    EXPECT_TRUE(hub.viewport->objects.empty());
    EXPECT_TRUE(hub.bridge->bridgeReceipts.isEmpty());

    // A scene synchronised with the UV lab cannot be synchronised without the UV service.
    hub.sharedUV = true;
    reply = sendAndWait(request("r3"));
    EXPECT_EQ(reply.value("code").toString(), "CONFLICT");
}

TEST_F(ProjectSend, ASendWhoseWorkspaceIsGoneIsNeverAnswered)
{
    auto doomed = std::make_unique<Workspace>();
    doomed->projectIdProvider = [] { return QStringLiteral("project-1"); };
    Replies replies;
    doomed->bridge->sendBridgeProject(request(), replies.callback(), allowed(), "session-A");
    ASSERT_TRUE(doomed->jobRunning);
    doomed.reset();
    // Give a late job completion every chance to arrive.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(replies.received.empty());
}

TEST_F(ProjectSend, BridgeReturnRefusesWhileBusyAndReportsOnlyCodesToAnalytics)
{
    std::vector<QJsonObject> events;
    QtUi::setAnalyticsSink([&events](const QJsonObject& event) { events.push_back(event); });
    struct Answer {
        bool called = false;
        QJsonObject document;
        QString error;
    };
    Answer busy;
    hub.jobRunning = true;
    hub.bridge->prepareBridgeExport([&busy](const QJsonObject& document, const QString& error) {
        busy = {true, document, error};
    });
    EXPECT_TRUE(busy.called);
    EXPECT_TRUE(busy.document.isEmpty());
    EXPECT_EQ(busy.error, "Finish the current operation before sending to the source application");
    hub.jobRunning = false;

    Answer none;
    hub.bridge->prepareBridgeExport([&none](const QJsonObject& document, const QString& error) {
        none = {true, document, error};
    });
    EXPECT_TRUE(waitUntil([&] { return none.called; }));
    EXPECT_EQ(none.error, "No Retopo bridge transfer in this window");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().value("code").toString(), "bridge_export_failed");
    EXPECT_FALSE(events.front().contains("message"));
    QtUi::setAnalyticsSink({});
}

// Scene commands remember which objects of a bridge transfer changed role, for the bridge return.
TEST(BridgeRoleRecord, RoleChangesOfBridgeObjectsAreRecordedUnderTheBridgeKey)
{
    auto high = [](const QString& id) {
        Object object;
        object.id = id;
        object.name = id + "_high";
        object.geometry = Retopo::geometryFromTopology(TopologyFixture::quadGrid(2, 2, 0.3f, 0.7f, 0.9f), true);
        for (Retopo::Vertex& vertex : object.geometry->vertices)
            vertex.position += QVector3D(0.0f, 0.0f, 0.0f);
        return object;
    };
    auto low = [](const QString& id, const QString& parent) {
        Object object;
        object.id = id;
        object.name = id + "_low";
        object.role = "target";
        object.parentId = parent;
        object.topology = std::make_shared<Retopo::Topology>(TopologyFixture::quadGrid(1, 1, 0.0f, 0.0f, 0.0f));
        object.geometry = Retopo::geometryFromTopology(*object.topology, true);
        return object;
    };
    Workspace hub;
    hub.viewport->setObjects({high("a"), low("bridged", "a"), low("local", "a"), high("b")});
    hub.bridge->bridgeDocument =
        QJsonObject{{"id", "scene-1"}, {"objects", QJsonArray{QJsonObject{{"id", "bridged"}}}}};
    hub.bridge->bridgeConnectionId = "session-A";
    hub.bridge->returnedRoleIds.insert("stale");

    auto moveOut = [&hub](const QString& id) {
        return hub.scene->command({{"action", "moveSceneItems"}, {"ids", QJsonArray{id}}, {"parentId", ""}});
    };
    ASSERT_EQ(moveOut("local"), "");
    EXPECT_EQ(hub.bridge->returnedRoleIds, QSet<QString>{"stale"}); // not a bridge object
    ASSERT_EQ(moveOut("bridged"), "");
    EXPECT_EQ(hub.bridge->bridgeRoleChangeKey, "scene-1|session-A");
    EXPECT_EQ(hub.bridge->returnedRoleIds, QSet<QString>{"bridged"}); // a new key starts a new record
    // Under a High that came from the bridge, any object's role change counts.
    hub.bridge->bridgeDocument = QJsonObject{
        {"id", "scene-1"}, {"objects", QJsonArray{QJsonObject{{"id", "bridged"}}, QJsonObject{{"id", "b"}}}}};
    ASSERT_EQ(hub.scene->command({{"action", "moveSceneItems"}, {"ids", QJsonArray{"local"}}, {"parentId", "b"}}), "");
    EXPECT_EQ(hub.bridge->returnedRoleIds, (QSet<QString>{"bridged", "local"}));
}

} // namespace
