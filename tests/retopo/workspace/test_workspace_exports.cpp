// The workspace's export jobs and its bridge import checks, through the exporters it installs itself.

#include "export_fixtures.h"
#include "fake_uv_lab.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_scene.h"
#include "workspace_test_support.h"

#include "geometry/topology_geometry.h"
#include "retopo/model/topology_digest.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_role_conversion.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ExportFixture::low;
using ExportFixture::panel;
using Retopo::Workspace;

struct Done {
    int calls = 0;
    QString error;
    QJsonObject reply;
    // The automation exports' completion: the reply and the code.
    Retopo::WorkspaceExports::SelectionExportDone make()
    {
        return [this](const QJsonObject& r, const QString& e) {
            ++calls;
            reply = r;
            error = e;
        };
    }
    // The export jobs' own completion: the code only.
    Retopo::WorkspaceExports::ExportDone makeCode()
    {
        return [this](const QString& e) {
            ++calls;
            error = e;
        };
    }
};

QString revisionOf(Workspace& hub)
{
    return hub.scene->state().value("revision").toString();
}

TEST(WorkspaceExports, SceneSelectionChecksThenPublishesTheFile)
{
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    Workspace hub;
    Retopo::Object high = sceneObject("h");
    hub.viewport->setObjects({high, low("l", panel(), 2)});
    struct Case {
        const char* what;
        std::function<void(Workspace&)> prepare;
        QStringList ids;
        QString path;
        bool staleRevision;
        QString code;
    } cases[] = {
        {"a job runs", [](Workspace& w) { w.jobRunning = true; }, {"l"}, folder + "/a.obj", false, "BUSY"},
        {"another lab is shown", [](Workspace& w) { w.retopoActive = false; }, {"l"}, folder + "/a.obj", false,
         "WORKSPACE_NOT_READY"},
        {"a stale revision", {}, {"l"}, folder + "/a.obj", true, "STALE_REVISION"},
        {"a relative path", {}, {"l"}, "a.obj", false, "INVALID_PATH"},
        {"a High without a mesh of its own", {}, {"h"}, folder + "/h.obj", false, "REFERENCE_SOURCE_UNAVAILABLE"},
        {"the Low", {}, {"l"}, folder + "/low.fbx", false, ""},
        {"the same file again without overwrite", {}, {"l"}, folder + "/low.fbx", false, "ALREADY_EXISTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare)
            c.prepare(hub);
        Done done;
        hub.exports->exportSceneSelection(c.ids, c.path, false,
                                          c.staleRevision ? QStringLiteral("old") : revisionOf(hub), done.make());
        hub.jobRunning = hub.jobRunning && !c.prepare; // a refusal answered at once
        hub.retopoActive = true;
        ASSERT_TRUE(waitUntil([&] { return done.calls > 0 && !hub.jobRunning; }));
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.error.toStdString(), c.code.toStdString());
        // Success names the written file and the exported ids; a refusal carries nothing but its code.
        const QJsonObject reply = c.code.isEmpty() ? QJsonObject{{"path", c.path}, {"objectIds", QJsonArray{"l"}}}
                                                   : QJsonObject();
        EXPECT_EQ(done.reply, reply);
    }
    EXPECT_EQ(hub.statusText, "Export failed: ALREADY_EXISTS");
    EXPECT_TRUE(QFileInfo(folder + "/low.fbx").size() > 0);
}

TEST(WorkspaceExports, UVSceneSelectionRepliesWithTheFileAndTheIdsInRequestOrder)
{
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    FakeUVLab lab;
    lab.document = meshDocument({"a", "b"});
    Workspace hub;
    hub.uvGateway = &lab.gateway;
    hub.retopoActive = false; // the UV lab is shown
    Done done;
    hub.exports->exportUVSceneSelection({"b", "a"}, folder + "/uv.obj", false, "7", done.make());
    ASSERT_TRUE(waitUntil([&] { return done.calls > 0 && !hub.jobRunning; }));
    EXPECT_EQ(done.error.toStdString(), "");
    EXPECT_EQ(done.reply, (QJsonObject{{"path", folder + "/uv.obj"}, {"objectIds", QJsonArray{"b", "a"}}}));
    EXPECT_TRUE(QFileInfo(folder + "/uv.obj").size() > 0);

    Done stale;
    hub.exports->exportUVSceneSelection({"a"}, folder + "/other.obj", false, "6", stale.make());
    ASSERT_TRUE(waitUntil([&] { return stale.calls > 0 && !hub.jobRunning; }));
    EXPECT_EQ(stale.error.toStdString(), "STALE_REVISION");
    EXPECT_TRUE(stale.reply.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + "/other.obj"));
}

TEST(WorkspaceExports, AnArchivedHighIsExportedWithItsPolygons)
{
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    Workspace hub;
    Retopo::Object formerLow = low("l", panel(), 2);
    formerLow.geometry = Retopo::geometryFromTopology(*formerLow.topology, false);
    QJsonObject organization = hub.viewport->organization;
    ASSERT_EQ(Retopo::convertToReference(organization, formerLow, {formerLow}).toStdString(), "");
    ASSERT_FALSE(formerLow.topology);
    hub.viewport->setObjects({formerLow});
    hub.viewport->organization = organization;
    Done done;
    hub.exports->exportSceneSelection({"l"}, folder + "/high.obj", false, revisionOf(hub), done.make());
    ASSERT_TRUE(waitUntil([&] { return done.calls > 0 && !hub.jobRunning; }));
    EXPECT_EQ(done.error.toStdString(), "");
    QFile file(folder + "/high.obj");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\nf "), 3); // the quad and two triangles, not the surface's triangles
}

TEST(WorkspaceExports, MenuExportsRefuseDestinationsNoWriterOwns)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath("notes.txt");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    Workspace hub;
    hub.viewport->setObjects({low("l", panel(), 2)});
    for (const QString& path : {notes, QStringLiteral("relative.obj"), dir.filePath("noSuffix")}) {
        SCOPED_TRACE(path.toStdString());
        Done done;
        hub.exports->exportJobHook("lows", {{"path", path}, {"upAxis", -1}}, done.makeCode());
        EXPECT_EQ(done.calls, 1);
        EXPECT_FALSE(done.error.isEmpty());
    }
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "mine");

    Done written;
    hub.exports->exportJobHook("lows", {{"path", dir.filePath("lows.glb")}, {"upAxis", -1}}, written.makeCode());
    ASSERT_TRUE(waitUntil([&] { return written.calls > 0 && !hub.jobRunning; }));
    EXPECT_EQ(written.error.toStdString(), "");
    EXPECT_TRUE(QFileInfo(dir.filePath("lows.glb")).size() > 0);
}

TEST(WorkspaceExports, ABridgeImportWithAnInvalidCoordinateSystemIsRefused)
{
    struct Case {
        const char* what;
        QJsonValue system;
        bool refused;
    } cases[] = {
        {"axis 3", QJsonObject{{"upAxis", 3}}, true},
        {"sign 0", QJsonObject{{"upAxis", 2}, {"upSign", 0}}, true},
        {"axis as text", QJsonObject{{"upAxis", "1"}}, true},
        {"fractional axis", QJsonObject{{"upAxis", 1.5}}, true},
        {"not an object", QJsonArray{1}, true},
        {"Y up, negative", QJsonObject{{"upAxis", 1}, {"upSign", -1}}, false},
        {"absent", QJsonValue(QJsonValue::Undefined), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        QJsonObject request{{"format", "Tarvox_MeshDocument"}, {"id", "scene"}};
        if (!c.system.isUndefined())
            request.insert("coordinateSystem", c.system);
        hub.bridge->importBridge(request);
        EXPECT_EQ(hub.bridge->bridgeImportState == "Invalid bridge coordinate system", c.refused)
            << hub.bridge->bridgeImportState.toStdString();
        EXPECT_EQ(hub.jobRunning, !c.refused);
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    }
}

} // namespace
