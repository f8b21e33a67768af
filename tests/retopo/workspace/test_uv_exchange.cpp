#include "fake_uv_lab.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_uv.h"
#include "temporary_files.h"
#include "workspace_test_support.h"

#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "meshio/mesh_document.h"
#include "retopo/ops/mesh_document_checks.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"
#include "retopo/workspace/workspace_object_json.h"
#include "uv/workspace_gateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using Retopo::Object;
using Retopo::Workspace;

const QByteArray quadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

void showUVLab(Workspace& hub)
{
    hub.labs->showRetopoOrUV(false);
}

TEST(UVExchange, HeaderCheckRequiresFormatVersionOneAndBothArrays)
{
    const QJsonObject valid = meshDocument({"a"});
    struct Case {
        const char* what;
        const char* key;
        QJsonValue value; // undefined removes the key
        bool expected;
    } cases[] = {
        {"valid", "format", "Tarvox_MeshDocument", true},
        {"version as a whole double", "version", 1.0, true},
        {"version 2", "version", 2, false},
        {"version as text", "version", "1", false},
        {"version missing", "version", QJsonValue(QJsonValue::Undefined), false},
        {"other format", "format", "Tarvox_Workspace", false},
        {"objects as an object", "objects", QJsonObject{}, false},
        {"meshes missing", "meshes", QJsonValue(QJsonValue::Undefined), false},
        {"empty arrays", "objects", QJsonArray{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject document = valid;
        if (c.value.isUndefined())
            document.remove(c.key);
        else
            document.insert(c.key, c.value);
        EXPECT_EQ(Retopo::checkMeshDocumentHeader(document), c.expected);
    }
}

TEST(UVExchange, UpAxisReadingAcceptsOnlyWholeAxesAndUnitSigns)
{
    struct Case {
        const char* what;
        QJsonValue system; // undefined: no member
        bool ok;
        int axis;
        int sign;
    } cases[] = {
        {"missing member passes, outputs kept", QJsonValue(QJsonValue::Undefined), true, 9, 9},
        {"Z up", QJsonObject{{"upAxis", 2}, {"upSign", 1}}, true, 2, 1},
        {"Y down", QJsonObject{{"upAxis", 1.0}, {"upSign", -1}}, true, 1, -1},
        {"fractional axis", QJsonObject{{"upAxis", 1.5}, {"upSign", 1}}, false, -1, 1},
        {"zero sign", QJsonObject{{"upAxis", 1}, {"upSign", 0}}, false, 1, 0},
        {"axis 3", QJsonObject{{"upAxis", 3}, {"upSign", 1}}, false, 3, 1},
        {"sign 2", QJsonObject{{"upAxis", 0}, {"upSign", 2}}, false, 0, 2},
        {"axis as text leaves outputs", QJsonObject{{"upAxis", "1"}, {"upSign", 1}}, false, 9, 9},
        {"not an object", QJsonValue(true), false, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject holder;
        if (!c.system.isUndefined())
            holder.insert("coordinateSystem", c.system);
        int axis = 9;
        int sign = 9;
        EXPECT_EQ(Retopo::readUpAxis(holder, "coordinateSystem", axis, sign), c.ok);
        EXPECT_EQ(axis, c.axis);
        EXPECT_EQ(sign, c.sign);
    }
}

TEST(UVExchange, UsingTheUVModelTwiceKeepsOneModelAndTheImportedObjects)
{
    Workspace hub;
    FakeUVLab lab;
    hub.uvGateway = &lab.gateway;
    lab.document = meshDocument({"a", "b"}, {{"coordinateSystem", QJsonObject{{"upAxis", 1}, {"upSign", 1}}}});

    hub.action("useUV");
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    // An empty view takes the model's up axis.
    EXPECT_EQ(hub.viewport->upAxis, 1);
    EXPECT_EQ(hub.statusText, "UV model displayed as Target | UV topology remains unchanged");
    const QString digest = Retopo::jsonSignature(lab.document);
    for (const Object& object : hub.viewport->objects) {
        EXPECT_EQ(object.source, "@uv");
        EXPECT_EQ(object.role, "target");
        EXPECT_EQ(object.sha256, digest);
        ASSERT_TRUE(object.embedded);
        EXPECT_EQ(object.embedded.get(), hub.viewport->objects.front().embedded.get()) << "one shared document";
    }

    // A file import and a Low under the first UV object join the scene.
    std::vector<Object> objects = hub.viewport->objects;
    objects.push_back(sceneObject("imported"));
    Object low = sceneObject("child", "target");
    low.parentId = objects.front().id;
    objects.push_back(low);
    hub.viewport->setObjects(objects);
    hub.viewport->upAxis = 2;

    hub.action("useUV");
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    int uvObjects = 0;
    for (const Object& object : hub.viewport->objects) {
        if (object.source == "@uv")
            ++uvObjects;
        if (object.id == "child") {
            EXPECT_TRUE(object.parentId.isEmpty()) << "its UV parent was replaced";
        }
    }
    EXPECT_EQ(uvObjects, 2);
    EXPECT_EQ(hub.viewport->objects.size(), 4u);
    EXPECT_EQ(hub.viewport->upAxis, 2) << "a scene that held objects keeps its up axis";
}

TEST(UVExchange, UseUVReportsWhyNoModelCameAndLeavesTheSceneAlone)
{
    struct Case {
        const char* what;
        bool gateway;
        QString failure;
        QJsonObject document;
        QString status;
    } cases[] = {
        {"no UV service", false, {}, {}, "Native UV document service is unavailable"},
        {"service refuses", true, "Finish the current UV operation first", {}, "Finish the current UV operation first"},
        {"empty UV lab", true, {}, {}, "Open a model in UV first, or import an OBJ reference here."},
        {"unreadable document", true, {}, QJsonObject{{"format", "Tarvox_MeshDocument"}, {"version", 2}},
         "Expected Tarvox_MeshDocument v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        FakeUVLab lab;
        if (c.gateway)
            hub.uvGateway = &lab.gateway;
        lab.document = c.document;
        if (!c.failure.isEmpty())
            lab.failures.insert("exportDocument", c.failure);
        hub.viewport->setObjects({sceneObject("kept")});
        hub.action("useUV");
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        EXPECT_EQ(hub.statusText, c.status);
        ASSERT_EQ(hub.viewport->objects.size(), 1u);
        EXPECT_EQ(hub.viewport->objects.front().id, "kept");
    }
}

TEST(UVExchange, UVModelReplyArrivingDuringAJobIsDropped)
{
    Workspace hub;
    FakeUVLab lab;
    lab.deferred = true;
    lab.document = meshDocument({"a"});
    hub.uvGateway = &lab.gateway;
    hub.action("useUV");
    ASSERT_EQ(lab.waiting.size(), 1u);
    hub.openingProject = true;
    lab.waiting.front()();
    hub.openingProject = false;
    EXPECT_FALSE(hub.jobRunning);
    EXPECT_TRUE(hub.viewport->objects.empty());
}

TEST(UVExchange, ImportingAMeshFileHandsItsDocumentToTheUVLab)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "quad.obj", quadObj);
    QSettings().setValue("retopo/importUpAxis", 1);
    Workspace hub;
    FakeUVLab lab;
    hub.uvGateway = &lab.gateway;
    int changes = 0;
    hub.workspaceChanged = [&changes] { ++changes; };
    const QString sceneBefore = hub.sharedSceneId;

    hub.action("fileImportUV", {{"path", path}});
    ASSERT_TRUE(waitUntil([&] { return lab.operations().contains("importDocument"); }));
    QSettings().remove("retopo/importUpAxis");
    const QJsonObject sent = lab.last("importDocument");
    EXPECT_EQ(sent.value("discardStaleShapeConstraints"), QJsonValue(false));
    const QJsonObject document = sent.value("document").toObject();
    EXPECT_TRUE(Retopo::checkMeshDocumentHeader(document));
    EXPECT_EQ(document.value("coordinateSystem").toObject(), (QJsonObject{{"upAxis", 1}, {"upSign", 1}}));
    const Retopo::Result read = Retopo::readMeshDocument(document, "target", nullptr);
    ASSERT_TRUE(read.message.isEmpty()) << read.message.toStdString();
    ASSERT_EQ(read.objects.size(), 1);
    ASSERT_TRUE(read.objects.first().topology);
    EXPECT_EQ(read.objects.first().topology->faces.size(), 1u);
    EXPECT_EQ(read.objects.first().topology->faces.front().size(), 4u) << "the quad stays a quad";

    EXPECT_FALSE(hub.labPreparing);
    EXPECT_FALSE(hub.uvLoading);
    EXPECT_EQ(hub.statusText, "UV mesh imported");
    EXPECT_EQ(hub.currentLabId(), "uv");
    EXPECT_NE(hub.sharedSceneId, sceneBefore);
    EXPECT_EQ(changes, 1);
}

TEST(UVExchange, UVImportRefusedByTheLabShowsTheErrorAndFreesTheWorkspace)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "quad.obj", quadObj);
    Workspace hub;
    FakeUVLab lab;
    lab.deferred = true;
    lab.failures.insert("importDocument", "Document rejected");
    hub.uvGateway = &lab.gateway;
    const QString sceneBefore = hub.sharedSceneId;
    hub.action("fileImportUV", {{"path", path}});
    ASSERT_TRUE(waitUntil([&] { return !lab.waiting.empty(); }));
    // While the UV lab takes the document, every other lab command sees the workspace preparing.
    EXPECT_TRUE(hub.labPreparing);
    EXPECT_TRUE(hub.uvLoading);
    lab.waiting.front()();
    EXPECT_FALSE(hub.labPreparing);
    EXPECT_FALSE(hub.uvLoading);
    EXPECT_EQ(hub.statusText, "Document rejected");
    EXPECT_EQ(hub.sharedSceneId, sceneBefore);
}

TEST(UVExchange, UVImportOpensOnlyANamedRegularMeshFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.obj");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.obj"));
    struct Case {
        const char* what;
        QString path;
    } cases[] = {
        {"missing file", dir.filePath("missing.obj")},
        {"folder", dir.filePath("folder.obj")},
        {"FIFO", fifo},
        {"not a mesh suffix", writeFile(dir, "notes.txt", quadObj)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        FakeUVLab lab;
        hub.uvGateway = &lab.gateway;
        hub.action("fileImportUV", {{"path", c.path}});
        EXPECT_FALSE(hub.jobRunning);
        EXPECT_EQ(hub.statusText, "INVALID_PATH");
        EXPECT_TRUE(lab.requests.isEmpty());
    }

    Workspace hub;
    hub.action("fileImportUV", {{"path", writeFile(dir, "quad.obj", quadObj)}});
    EXPECT_EQ(hub.statusText, "Native UV document service is unavailable");
    EXPECT_FALSE(hub.jobRunning);
}

TEST(UVExchange, ReplacementIsRefusedBeforeAskingTheUVLab)
{
    struct Case {
        const char* what;
        std::function<void(Workspace&)> arrange;
        QString revision;
        QString code;
    } cases[] = {
        {"job running", [](Workspace& hub) { hub.jobRunning = true; }, "7", "BUSY"},
        {"project opening", [](Workspace& hub) { hub.openingProject = true; }, "7", "BUSY"},
        {"lab switch pending", [](Workspace& hub) { hub.labs->pendingLab = "retopo"; }, "7", "BUSY"},
        {"Retopo lab shown", [](Workspace& hub) { hub.labs->showRetopoOrUV(true); }, "7", "WORKSPACE_NOT_READY"},
        {"no UV service", [](Workspace& hub) { hub.uvGateway = nullptr; }, "7", "WORKSPACE_NOT_READY"},
        {"empty revision", {}, "", "INVALID_ARGUMENT"},
        {"leading zero", {}, "07", "INVALID_ARGUMENT"},
        {"signed", {}, "+7", "INVALID_ARGUMENT"},
        {"negative", {}, "-1", "INVALID_ARGUMENT"},
        {"fraction", {}, "7.0", "INVALID_ARGUMENT"},
        {"beyond 64 bits", {}, "99999999999999999999", "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        FakeUVLab lab;
        hub.uvGateway = &lab.gateway;
        showUVLab(hub);
        if (c.arrange)
            c.arrange(hub);
        int answers = 0;
        QString code;
        hub.uv->replaceUVSceneMeshDocument("a", meshDocument({"r"}), c.revision,
                                           [&](const QJsonObject& reply, const QString& error) {
                                               ++answers;
                                               code = error;
                                               EXPECT_TRUE(reply.isEmpty());
                                           });
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(lab.requests.isEmpty());
        hub.jobRunning = false;
    }
}

TEST(UVExchange, UVSceneCheckRefusesStaleLockedOrMissingTargets)
{
    const QJsonObject target{{"id", "a"}, {"locked", false}};
    struct Case {
        const char* what;
        QJsonObject state;
        QString failure;
        QString code;
    } cases[] = {
        {"revision moved on", {{"revision", "8"}, {"objects", QJsonArray{target}}}, {}, "STALE_REVISION"},
        {"another object locked",
         {{"revision", "7"}, {"objects", QJsonArray{target, QJsonObject{{"id", "b"}, {"locked", true}}}}},
         {},
         "OBJECT_LOCKED"},
        {"target missing", {{"revision", "7"}, {"objects", QJsonArray{QJsonObject{{"id", "b"}}}}}, {}, "NOT_FOUND"},
        {"scene state failed", {}, "UV document service is unavailable", "UV document service is unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        FakeUVLab lab;
        lab.sceneState = c.state;
        if (!c.failure.isEmpty())
            lab.failures.insert("sceneState", c.failure);
        lab.document = meshDocument({"a", "b"});
        hub.uvGateway = &lab.gateway;
        showUVLab(hub);
        int answers = 0;
        QString code;
        hub.uv->replaceUVSceneMeshDocument("a", meshDocument({"r"}), "7",
                                           [&](const QJsonObject&, const QString& error) {
                                               ++answers;
                                               code = error;
                                           });
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(lab.operations(), QStringList{"sceneState"});
        // The overlay this replacement opened does not stay up.
        EXPECT_FALSE(hub.operationProgress.active);
    }
}

TEST(UVExchange, ReplacementUpdatesTheUVLabAndAnswersWithTheNewRevision)
{
    Workspace hub;
    FakeUVLab lab;
    lab.document = meshDocument({"a", "b"});
    lab.sceneState = {{"revision", 7.0}, {"objects", QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}}}};
    hub.uvGateway = &lab.gateway;
    showUVLab(hub);
    QJsonObject answer;
    QString code = "unanswered";
    hub.uv->replaceUVSceneMeshDocument("a", meshDocument({"r"}), "7",
                                       [&](const QJsonObject& reply, const QString& error) {
                                           answer = reply;
                                           code = error;
                                       });
    EXPECT_EQ(lab.operations(), (QStringList{"sceneState", "exportDocument", "updateDocument"}));
    const QJsonObject update = lab.last("updateDocument");
    EXPECT_EQ(update.value("expectedRevision").toDouble(), 7.0);
    EXPECT_EQ(update.value("preserveSceneSelection"), QJsonValue(true));
    const QJsonObject document = update.value("document").toObject();
    EXPECT_TRUE(Retopo::checkMeshDocumentHeader(document));
    EXPECT_EQ(document.value("objects").toArray().at(0).toObject().value("meshId").toString(), "r-mesh");
    EXPECT_EQ(document.value("objects").toArray().at(1).toObject().value("meshId").toString(), "b-mesh");
    EXPECT_EQ(document.value("meshes").toArray().size(), 2) << "the replaced mesh is gone, b's stays";
    EXPECT_TRUE(code.isEmpty());
    EXPECT_EQ(answer, (QJsonObject{{"objectId", "a"}, {"revision", "8"}}));
    EXPECT_EQ(hub.statusText, "Import complete: selected mesh replaced");
    EXPECT_FALSE(hub.operationProgress.active);

    lab.failures.insert("updateDocument", "Revision conflict");
    hub.uv->replaceUVSceneMeshDocument("a", meshDocument({"r"}), "7",
                                       [&](const QJsonObject& reply, const QString& error) {
                                           answer = reply;
                                           code = error;
                                       });
    EXPECT_EQ(code, "Revision conflict");
    EXPECT_TRUE(answer.isEmpty());
    EXPECT_EQ(hub.statusText, "Import failed: Revision conflict");
    EXPECT_EQ(hub.operationProgress.kind, int(QtUi::OperationProgress::Failed));
}

TEST(UVExchange, NoAnswerReachesAWorkspaceThatIsGone)
{
    FakeUVLab lab;
    lab.deferred = true;
    lab.document = meshDocument({"a"});
    int answers = 0;
    {
        Workspace hub;
        hub.uvGateway = &lab.gateway;
        showUVLab(hub);
        hub.uv->replaceUVSceneMeshDocument("a", meshDocument({"r"}), "7",
                                           [&](const QJsonObject&, const QString&) { ++answers; });
        hub.action("useUV");
    }
    ASSERT_EQ(lab.waiting.size(), 2u);
    for (auto& answer : lab.waiting)
        answer();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(lab.operations(), (QStringList{"sceneState", "exportDocument"}));
}

TEST(UVExchange, UpdateRefusesDocumentsItCannotPlace)
{
    struct Case {
        const char* what;
        QJsonObject uv;
        QJsonObject replacement;
        QString target;
        QString error;
    } cases[] = {
        {"UV document of another format", QJsonObject{{"format", "x"}}, meshDocument({"r"}), "a",
         "Expected a UV MeshDocument and a target object"},
        {"no target id", meshDocument({"a"}), meshDocument({"r"}), "", "Expected a UV MeshDocument and a target object"},
        {"target not in the document", meshDocument({"a"}), meshDocument({"r"}), "z",
         "Expected a UV MeshDocument and a target object"},
        {"two objects", meshDocument({"a"}), meshDocument({"r", "s"}), "a",
         "Reimport requires exactly one object and one mesh"},
        {"no object", meshDocument({"a"}), meshDocument({}), "a", "Reimport requires exactly one object and one mesh"},
        {"bad UV up axis", meshDocument({"a"}, {{"coordinateSystem", QJsonObject{{"upAxis", 1.5}, {"upSign", 1}}}}),
         meshDocument({"r"}), "a", "Invalid up axis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_TRUE(Retopo::WorkspaceUV::uvMeshDocumentToObjects(c.uv, c.replacement, c.target, &error).isEmpty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(UVExchange, ReplacementLandsWhereItsOwnDocumentPlacesIt)
{
    // The UV scene is Z up in metres; the replacement is Y up in centimetres, moved by a matrix.
    const QJsonObject uv = meshDocument({"a", "b"}, {{"coordinateSystem", QJsonObject{{"upAxis", 2}, {"upSign", 1}}}});
    QJsonObject replacement =
        meshDocument({"r"}, {{"coordinateSystem", QJsonObject{{"upAxis", 1}, {"upSign", 1}}}, {"units", 0.01}});
    QJsonArray objects = replacement.value("objects").toArray();
    QJsonObject object = objects.first().toObject();
    object.insert("matrix", numbers({2, 0, 0, 10, 0, 2, 0, 20, 0, 0, 2, 30, 0, 0, 0, 1}));
    objects.replace(0, object);
    replacement.insert("objects", objects);

    QString error;
    const QJsonObject update = Retopo::WorkspaceUV::uvMeshDocumentToObjects(uv, replacement, "a", &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const Retopo::Result expected = Retopo::readMeshDocument(replacement, "target", nullptr);
    const Retopo::Result got = Retopo::readMeshDocument(update, "target", nullptr);
    ASSERT_TRUE(got.message.isEmpty()) << got.message.toStdString();
    ASSERT_EQ(got.objects.size(), 2);
    const QMatrix4x4 turn = Retopo::axisConversionMatrix(1, 1, 2, 1);
    const auto& want = expected.objects.first().geometry->vertices;
    const auto& have = got.objects.first().geometry->vertices;
    ASSERT_EQ(have.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const QVector3D target = turn.map(want[i].position);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(have[i].position[k], target[k], 1e-5) << "vertex " << i;
    }
    EXPECT_EQ(got.objects.at(1).sourceObject, "b");
    EXPECT_EQ(update.value("objects").toArray().at(0).toObject().value("sourceCoordinateSystem").toObject(),
              (QJsonObject{{"upAxis", 1}, {"upSign", 1}}));
}

TEST(UVExchange, MeshSharedWithAnotherObjectIsKept)
{
    QJsonObject uv = meshDocument({"a", "b"});
    QJsonArray objects = uv.value("objects").toArray();
    QJsonObject b = objects.at(1).toObject();
    b.insert("meshId", "a-mesh");
    objects.replace(1, b);
    uv.insert("objects", objects);
    // The replacement's mesh id clashes with a mesh that stays.
    const QJsonObject replacement = meshDocument({"a"});
    QString error;
    const QJsonObject update = Retopo::WorkspaceUV::uvMeshDocumentToObjects(uv, replacement, "a", &error);
    ASSERT_TRUE(error.isEmpty());
    QStringList meshIds;
    for (const QJsonValue& mesh : update.value("meshes").toArray())
        meshIds.append(mesh.toObject().value("id").toString());
    EXPECT_TRUE(meshIds.contains("a-mesh"));
    const QString replaced = update.value("objects").toArray().at(0).toObject().value("meshId").toString();
    EXPECT_NE(replaced, "a-mesh");
    EXPECT_TRUE(meshIds.contains(replaced));
    EXPECT_EQ(update.value("objects").toArray().at(1).toObject().value("meshId").toString(), "a-mesh");
}

TEST(UVExchange, ReimportOfTheSelectedUVObjectReadsTheChosenFile)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "one.obj", quadObj);
    Workspace hub;
    FakeUVLab lab;
    lab.document = meshDocument({"a"});
    hub.uvGateway = &lab.gateway;
    showUVLab(hub);
    QString caption;
    hub.dialogs->fileDialogHook = [&](QWidget*, const QString& title, const QString&, const QString&, bool, QString*) {
        caption = title;
        return path;
    };
    // Refused without exactly one id, or outside the UV lab.
    hub.action("reimportSelectedUV", {{"objectIds", QJsonArray{"a", "b"}}, {"expectedRevision", "7"}});
    hub.action("reimportSelectedUV", {{"objectIds", QJsonArray{}}, {"expectedRevision", "7"}});
    EXPECT_TRUE(caption.isEmpty());

    hub.action("reimportSelectedUV", {{"objectIds", QJsonArray{"a"}}, {"expectedRevision", "7"}});
    EXPECT_EQ(caption, "Reimport selected mesh — choose a file containing one mesh");
    ASSERT_TRUE(waitUntil([&] { return lab.operations().contains("updateDocument"); }));
    EXPECT_EQ(hub.statusText, "Import complete: selected mesh replaced");

    lab.sceneState.insert("revision", "9");
    hub.action("reimportSelectedUV", {{"objectIds", QJsonArray{"a"}}, {"expectedRevision", "7"}});
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning && hub.statusText.startsWith("Import failed"); }));
    EXPECT_EQ(hub.statusText, "Import failed: STALE_REVISION");

    // A file that does not read as a mesh never reaches the UV lab.
    const QString broken = writeFile(dir, "broken.json", "{ not json");
    hub.dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool, QString*) {
        return broken;
    };
    const qsizetype sent = lab.requests.size();
    hub.statusText.clear();
    hub.action("reimportSelectedUV", {{"objectIds", QJsonArray{"a"}}, {"expectedRevision", "9"}});
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning && hub.statusText.startsWith("Import failed"); }));
    EXPECT_EQ(hub.statusText, "Import failed: Invalid mesh JSON");
    EXPECT_EQ(lab.requests.size(), sent);
}

} // namespace
