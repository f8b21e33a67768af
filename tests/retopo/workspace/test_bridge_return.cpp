// The return document of a bridge exchange, after a real bridge import from a transfer folder.

#include "bridge_transfer_support.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_scene.h"
#include "workspace_test_support.h"

#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QJsonArray>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

class BridgeReturn : public BridgeFixture::Cache {
protected:
    void SetUp() override
    {
        BridgeFixture::Cache::SetUp();
        QSettings().remove(QStringLiteral("retopo/renameBlender"));
        const QString transfer = folder(1);
        QJsonObject request = manifest({entry(write(transfer + "/high.ply", BridgeFixture::trianglePly()), "h",
                                              "reference", "Rock_high"),
                                        entry(write(transfer + "/low.json", BridgeFixture::quadTopology()), "l",
                                              "target", "Rock_low", "h")});
        request.insert("id", "scene-1");
        request.insert("revision", 4);
        hub.bridge->importBridge(request);
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        ASSERT_EQ(hub.bridge->bridgeImportState, "ok");
    }
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("retopo/renameBlender"));
        BridgeFixture::Cache::TearDown();
    }

    QJsonObject returned(QString& error)
    {
        bool called = false;
        QJsonObject document;
        hub.bridge->prepareBridgeExport([&](const QJsonObject& d, const QString& e) {
            called = true;
            document = d;
            error = e;
        });
        EXPECT_TRUE(waitUntil([&] { return called; }));
        return document;
    }

    Workspace hub;
};

TEST_F(BridgeReturn, TheLowsGoBackWithTheirTopologyAndTheNamesOfKnownObjects)
{
    QString error;
    const QJsonObject document = returned(error);
    ASSERT_EQ(error.toStdString(), "");
    EXPECT_EQ(document.value("format").toString(), "Tarvox_RetopoResult");
    EXPECT_EQ(document.value("version").toInt(), 1);
    EXPECT_EQ(document.value("id").toString(), "scene-1");
    EXPECT_EQ(document.value("revision").toInt(), 5);
    const QJsonArray objects = document.value("objects").toArray();
    ASSERT_EQ(objects.size(), 1); // the High never changed role
    const QJsonObject low = objects.first().toObject();
    EXPECT_EQ(low.value("id").toString(), "l");
    EXPECT_EQ(low.value("parentId").toString(), "h");
    EXPECT_FALSE(low.contains("role"));
    EXPECT_EQ(low.value("topology").toObject().value("faces").toArray().size(), 1);
    EXPECT_EQ(document.value("renames").toArray(),
              (QJsonArray{QJsonObject{{"id", "h"}, {"name", "Rock_high"}}, QJsonObject{{"id", "l"}, {"name", "Rock_low"}}}));

    QSettings().setValue(QStringLiteral("retopo/renameBlender"), false);
    EXPECT_TRUE(returned(error).value("renames").toArray().isEmpty());

    // A live connection returns only what relates to its linked objects: here the Low of a linked High.
    hub.bridge->bridgeProjectId = "project-1";
    EXPECT_TRUE(returned(error).value("objects").toArray().isEmpty());
    hub.bridge->bridgeLinks.insert("h", {});
    EXPECT_EQ(returned(error).value("objects").toArray().size(), 1);
}

TEST_F(BridgeReturn, ALowTurnedIntoAHighGoesBackWithItsRoleAndArchivedTopology)
{
    ASSERT_EQ(hub.scene->command({{"action", "moveSceneItems"}, {"ids", QJsonArray{"l"}}, {"parentId", ""}}), "");
    for (int round = 0; round < 2; ++round) { // a second return still reports the role change
        SCOPED_TRACE(round);
        QString error;
        const QJsonObject document = returned(error);
        ASSERT_EQ(error.toStdString(), "");
        EXPECT_EQ(document.value("version").toInt(), 2);
        const QJsonArray objects = document.value("objects").toArray();
        ASSERT_EQ(objects.size(), 1);
        const QJsonObject former = objects.first().toObject();
        EXPECT_EQ(former.value("id").toString(), "l");
        EXPECT_EQ(former.value("role").toString(), "reference");
        EXPECT_EQ(former.value("parentId").toString(), "");
        EXPECT_EQ(former.value("topology").toObject().value("positions").toArray().size(), 4);
    }
    // The Maya add-on cannot take role changes back.
    hub.bridge->bridgeDocument.insert("sourceApp", "Maya");
    QString error;
    EXPECT_TRUE(returned(error).isEmpty());
    EXPECT_EQ(error, "Role changes require a compatible source addon; Maya role-aware return is not available");
}

TEST_F(BridgeReturn, ALowWhoseHighIsGoneFailsTheWholeReturn)
{
    for (Retopo::Object& object : hub.viewport->objects) {
        if (object.id == "l")
            object.parentId = "deleted";
    }
    QString error;
    EXPECT_TRUE(returned(error).isEmpty());
    EXPECT_EQ(error, "Returned Low has no valid High reference");
}

} // namespace
