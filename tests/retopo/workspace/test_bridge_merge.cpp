// A second Project Send of linked objects: the three-way merge of a Low's aspects, and what a refused
// send leaves behind.

#include "bridge_transfer_support.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_projects.h"
#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using BridgeFixture::trianglePly;
using Retopo::Workspace;

QByteArray quadWithUv(double shift)
{
    QJsonObject topology = QJsonDocument::fromJson(BridgeFixture::quadTopology()).object();
    topology.insert("uvLayers", QJsonArray{QJsonObject{
                                    {"id", "uv0"},
                                    {"name", "UVMap"},
                                    {"coordinates", QJsonArray{shift, 0, 1, 0, 1, 1, 0, 1}}}});
    return QJsonDocument(topology).toJson(QJsonDocument::Compact);
}

class BridgeMerge : public BridgeFixture::Cache {
protected:
    void SetUp() override
    {
        BridgeFixture::Cache::SetUp();
        hub.projectIdProvider = [] { return QStringLiteral("project-1"); };
    }

    QJsonObject send(int transfer, double uvShift, const QString& requestId, const QString& policy = "reject")
    {
        const QString folderPath = folder(transfer);
        const QJsonArray objects{entry(write(folderPath + "/high.ply", trianglePly()), "h", "reference", "Rock_high"),
                                 entry(write(folderPath + "/low.json", quadWithUv(uvShift)), "l", "target", "Rock", "h")};
        QJsonObject body{{"targetId", "project-1"}, {"sessionId", "session-A"}, {"requestId", requestId},
                         {"workspace", "retopo"},   {"document", manifest(objects)}, {"conflictPolicy", policy}};
        if (policy == "replace")
            body.insert("expectedRevision", hub.bridge->projectInfo().value("revision"));
        QJsonObject reply;
        bool answered = false;
        hub.bridge->sendBridgeProject(
            body,
            [&](const QJsonObject& r) {
                reply = r;
                answered = true;
            },
            [] { return true; }, "session-A");
        EXPECT_TRUE(waitUntil([&] { return answered && !hub.jobRunning; }));
        return reply;
    }

    double lowU() const
    {
        for (const Retopo::Object& object : hub.viewport->objects) {
            if (object.id == "l")
                return object.topology->uvLayers[0].toObject().value("coordinates")[0].toDouble();
        }
        return -1;
    }

    void editUvHere(double u)
    {
        for (Retopo::Object& object : hub.viewport->objects) {
            if (object.id != "l")
                continue;
            object = Retopo::Object::detachedCopy(object);
            QJsonObject layer = object.topology->uvLayers[0].toObject();
            QJsonArray coordinates = layer.value("coordinates").toArray();
            coordinates.replace(0, u);
            layer.insert("coordinates", coordinates);
            object.topology->uvLayers.replace(0, layer);
        }
    }

    Workspace hub;
};

TEST_F(BridgeMerge, ALowChangedInOneApplicationTakesTheChange)
{
    ASSERT_FALSE(send(1, 0.0, "r1").contains("error"));
    EXPECT_EQ(hub.bridge->bridgeImportState, "ok");
    EXPECT_TRUE(hub.projects->retopoInitialized);
    // A Bake document baked from this Retopo scene, with maps.
    Bake::Workspace& bake = *hub.bakeWorkspace;
    bake.document = std::make_shared<Bake::Document>();
    bake.document->source = QJsonObject{{"labSourceKind", "retopo"}, {"labSourceId", hub.nativeSource}};
    bake.mapStates = QJsonObject{{"normal", "baked"}};
    const QJsonObject same = send(2, 0.0, "r2");
    EXPECT_EQ(same.value("summary").toObject(), (QJsonObject{{"added", 0}, {"updated", 0}, {"unchanged", 2}}));
    EXPECT_FALSE(bake.resultsStale); // nothing changed
    const QJsonObject changed = send(3, 0.25, "r3");
    ASSERT_FALSE(changed.contains("error")) << changed.value("error").toString().toStdString();
    EXPECT_EQ(changed.value("summary").toObject(), (QJsonObject{{"added", 0}, {"updated", 1}, {"unchanged", 1}}));
    EXPECT_EQ(lowU(), 0.25);
    // New UVs: the maps no longer belong to the Low.
    EXPECT_TRUE(bake.resultsStale);
    EXPECT_TRUE(bake.sourceRebakePending);
    EXPECT_TRUE(bake.mapStates.isEmpty());
}

TEST(BakeRetopoLink, OnlyADocumentLinkedToTheChangedSceneGoesStale)
{
    Bake::Workspace bake;
    bake.markRetopoLinkStale("scene-1", true); // no document
    EXPECT_FALSE(bake.resultsStale);
    bake.document = std::make_shared<Bake::Document>();
    bake.mapStates = QJsonObject{{"normal", "baked"}};
    for (const QJsonObject& source : {QJsonObject{{"labSourceKind", "uv"}, {"labSourceId", "scene-1"}},
                                      QJsonObject{{"labSourceKind", "retopo"}, {"labSourceId", "scene-2"}}}) {
        bake.document->source = source;
        bake.markRetopoLinkStale("scene-1", true);
        EXPECT_FALSE(bake.resultsStale);
    }
    // A change of shape only: stale results, the maps still belong to the Low.
    bake.document->source = QJsonObject{{"labSourceKind", "retopo"}, {"labSourceId", "scene-1"}};
    bake.markRetopoLinkStale("scene-1", false);
    EXPECT_TRUE(bake.resultsStale);
    EXPECT_FALSE(bake.sourceRebakePending);
    EXPECT_FALSE(bake.mapStates.isEmpty());
}

TEST_F(BridgeMerge, UVsChangedInBothApplicationsConflictUnlessBlenderMayReplace)
{
    ASSERT_FALSE(send(1, 0.0, "r1").contains("error"));
    editUvHere(0.5);
    const QJsonObject refused = send(2, 0.25, "r2");
    EXPECT_EQ(refused.value("code").toString(), "CONFLICT");
    EXPECT_EQ(refused.value("error").toString(), "Both applications changed uv for Rock");
    EXPECT_EQ(lowU(), 0.5);
    const QJsonObject replaced = send(3, 0.25, "r3", "replace");
    ASSERT_FALSE(replaced.contains("error")) << replaced.value("error").toString().toStdString();
    EXPECT_EQ(lowU(), 0.25);
}

TEST_F(BridgeMerge, ARefusedSendKeepsNoObjectsAndLetsItsTransferGo)
{
    hub.viewport->sceneLockedIds.insert("h");
    const QJsonObject refused = send(1, 0.0, "r1");
    EXPECT_EQ(refused.value("code").toString(), "OBJECT_LOCKED");
    EXPECT_TRUE(hub.bridge->lastBridgeObjects.isEmpty());
    // The job's own copy of the objects goes with its watcher; nothing else keeps the folder claimed.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder(1) + "/consumer.lock"); }));
}

} // namespace
