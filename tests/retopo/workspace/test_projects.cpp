#include "project_bombs.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"
#include "temporary_files.h"
#include "workspace_test_support.h"

#include "bake/workspace.h"
#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "paint/workspace.h"
#include "retopo/model/topology_digest.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"
#include "sculpt/model/document.h"
#include "sculpt/workspace.h"
#include "uv/workspace_gateway.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using Retopo::Workspace;

const QByteArray quadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

// A quad in glTF space (Y up), its buffer embedded as a data URI, on one node moved along X.
QByteArray quadGltf()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        out << v;
    for (int i = 0; i < 4; ++i)
        out << 0.f << 0.f << 1.f;
    for (quint16 index : {0, 1, 2, 0, 2, 3})
        out << index;
    return R"({
      "asset": {"version": "2.0"},
      "buffers": [{"byteLength": 108, "uri": "data:application/octet-stream;base64,)" + bytes.toBase64() + R"("}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 48, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 96, "byteLength": 12}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                     "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
                    {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "meshes": [{"name": "QuadMesh", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
      "nodes": [{"name": "Shell", "mesh": 0, "translation": [2, 0, 0]}],
      "scenes": [{"nodes": [0]}],
      "scene": 0
    })";
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void importAndWait(Workspace& hub, const QStringList& paths, const QString& role)
{
    hub.imports->importFiles(paths, role);
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
}

// The answer of one project command, and how often it came.
struct Answer {
    int calls = 0;
    QString text = QStringLiteral("(none)");
    Retopo::WorkspaceProjects::Completion make()
    {
        return [this](const QString& error) {
            ++calls;
            text = error;
        };
    }
};

// The host's record of project changes.
struct HostChanges {
    QStringList begun;
    QStringList outcomes;
    bool applied = false;
    void install(Workspace& hub)
    {
        hub.projects->projectChangeBegin = [this](const QString& operation) {
            begun.append(operation);
            return quint64(begun.size());
        };
        hub.projects->projectApplyBegin = [this](quint64) { applied = true; };
        hub.projects->projectChangeEnd = [this](quint64, const QString& outcome) { outcomes.append(outcome); };
    }
};

QString saveAndWait(Workspace& hub, const QString& path, bool replace = false)
{
    Answer answer;
    hub.projects->saveTarvox(path, answer.make(), replace, false);
    if (!waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }))
        return QStringLiteral("(no answer)");
    return answer.calls == 1 ? answer.text : QStringLiteral("(answered %1 times)").arg(answer.calls);
}

QString openAndWait(Workspace& hub, const QString& path)
{
    Answer answer;
    hub.projects->openTarvox(path, answer.make(), false);
    if (!waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }))
        return QStringLiteral("(no answer)");
    return answer.calls == 1 ? answer.text : QStringLiteral("(answered %1 times)").arg(answer.calls);
}

QString digestOf(const Retopo::Object& object)
{
    return object.geometry ? Retopo::topologyDigest(*object.geometry, false) : QString();
}

TEST(ProjectCommands, SavedProjectOpensWithTheSameObjectsTransformsAndTopology)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("statue.obj"), quadObj);
    const QString gltf = writeFile(dir, QStringLiteral("shell.gltf"), quadGltf());
    const QString project = dir.filePath(QStringLiteral("scene.tarvox"));

    std::vector<Retopo::Object> saved;
    {
        Workspace hub;
        HostChanges host;
        host.install(hub);
        importAndWait(hub, {obj}, QStringLiteral("reference"));
        EXPECT_TRUE(hub.statusText.startsWith(QStringLiteral("Loaded in "))) << hub.statusText.toStdString();
        EXPECT_TRUE(hub.statusText.endsWith(QStringLiteral(" s · Source retained for project restore")));
        importAndWait(hub, {gltf}, QStringLiteral("target"));
        ASSERT_EQ(hub.viewport->objects.size(), 2u) << hub.statusText.toStdString();
        const Retopo::Object& high = hub.viewport->objects[0];
        const Retopo::Object& low = hub.viewport->objects[1];
        EXPECT_EQ(high.name, QStringLiteral("statue_high"));
        EXPECT_EQ(high.role, QStringLiteral("reference"));
        EXPECT_TRUE(low.name.endsWith(QStringLiteral("_low"))) << low.name.toStdString();
        EXPECT_EQ(low.role, QStringLiteral("target"));
        ASSERT_TRUE(low.topology);
        // The Low was imported while the High was active: it belongs to that High.
        EXPECT_EQ(low.parentId, high.id);
        // The glTF is Y up at its source; its reader already brought it into the Z-up scene.
        EXPECT_EQ(low.sourceUpAxis, 1);

        EXPECT_EQ(saveAndWait(hub, project), QString());
        EXPECT_EQ(hub.statusText, QStringLiteral("Project saved"));
        EXPECT_EQ(hub.projects->projectPath, project);
        EXPECT_EQ(host.begun, QStringList{QStringLiteral("save")});
        EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("success")});
        EXPECT_FALSE(hub.openingProject);
        saved = hub.viewport->objects;
    }

    Workspace reopened;
    HostChanges host;
    host.install(reopened);
    EXPECT_EQ(openAndWait(reopened, project), QString());
    EXPECT_EQ(reopened.statusText, QStringLiteral("Tarvox project opened"));
    EXPECT_EQ(reopened.projects->projectState, QStringLiteral("ok"));
    EXPECT_EQ(reopened.projects->projectPath, project);
    EXPECT_FALSE(reopened.openingProject);
    EXPECT_TRUE(host.applied);
    EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("success")});
    EXPECT_EQ(reopened.currentLabId(), QStringLiteral("retopo"));
    ASSERT_EQ(reopened.viewport->objects.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const Retopo::Object& a = saved[i];
        const Retopo::Object& b = reopened.viewport->objects[i];
        SCOPED_TRACE(a.name.toStdString());
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.role, a.role);
        EXPECT_EQ(b.parentId, a.parentId);
        EXPECT_EQ(b.localFrame, a.localFrame);
        EXPECT_EQ(b.sourceTransform, a.sourceTransform);
        EXPECT_EQ(digestOf(b), digestOf(a));
        EXPECT_FALSE(digestOf(b).isEmpty());
        ASSERT_EQ(bool(b.topology), bool(a.topology));
        if (a.topology) {
            EXPECT_EQ(b.topology->faces.size(), a.topology->faces.size());
        }
    }
}

TEST(ProjectCommands, SaveWithoutReplacingRefusesAnExistingTargetAndKeepsIt)
{
    QTemporaryDir dir;
    const QString project = writeFile(dir, QStringLiteral("kept.tarvox"), "not a project");
    Workspace hub;
    hub.projects->projectPath = QStringLiteral("earlier.tarvox");
    EXPECT_EQ(saveAndWait(hub, project), QStringLiteral("Cannot install project without replacing an existing file"));
    EXPECT_EQ(readFile(project), QByteArray("not a project"));
    EXPECT_EQ(hub.projects->projectPath, QStringLiteral("earlier.tarvox"));
    EXPECT_FALSE(hub.openingProject);
}

TEST(ProjectCommands, RefusalsAnswerOnceAndBeginNoChange)
{
    struct Case {
        const char* what;
        std::function<void(Workspace&)> arrange;
        const char* open;
        const char* save;
    } cases[] = {
        {"sculpt document busy",
         [](Workspace& hub) {
             hub.sculptWorkspace->document = std::make_shared<Sculpt::Document>();
             hub.sculptWorkspace->document->busy = true;
         },
         "Finish the Sculpt operation before changing the project",
         "Finish the Sculpt operation before changing the project"},
        {"paint interface held", [](Workspace& hub) { hub.paintWorkspace->interfaceBusy = true; },
         "Finish the current Paint operation before changing the project",
         "Finish the current Paint operation before changing the project"},
        {"host gate",
         [](Workspace& hub) {
             hub.projects->projectActionHook = [](const QString&) { return QStringLiteral("Closed"); };
         },
         "Closed", "Closed"},
        {"job running", [](Workspace& hub) { hub.jobRunning = true; },
         "Finish the current operation before opening a project", "Finish the current operation before saving"},
        {"lab preparing", [](Workspace& hub) { hub.labPreparing = true; },
         "Finish the current operation before opening a project", "Finish the current operation before saving"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        HostChanges host;
        host.install(hub);
        c.arrange(hub);
        Answer opened;
        hub.projects->openTarvox(dir.filePath(QStringLiteral("any.tarvox")), opened.make(), true);
        Answer saved;
        hub.projects->saveTarvox(dir.filePath(QStringLiteral("new.tarvox")), saved.make(), false, false);
        EXPECT_EQ(opened.calls, 1);
        EXPECT_EQ(opened.text, QString::fromUtf8(c.open));
        EXPECT_EQ(saved.calls, 1);
        EXPECT_EQ(saved.text, QString::fromUtf8(c.save));
        EXPECT_TRUE(host.begun.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("new.tarvox"))));
        EXPECT_EQ(hub.projects->projectState, QStringLiteral("idle"));
        hub.jobRunning = false;
        if (hub.sculptWorkspace->document)
            hub.sculptWorkspace->document->busy = false;
    }
}

TEST(ProjectCommands, OpenFailuresReportWhetherTheLabsWereTouched)
{
    QTemporaryDir dir;
    const QString broken = writeFile(dir, QStringLiteral("broken.tarvox"), "definitely not a container");
    // A kilobyte that declares a 1 GiB mesh: the reader's message reaches the answer as it is.
    const QString bomb = dir.filePath(QStringLiteral("bomb.tarvox"));
    ProjectBombs::writeGeometryBomb(bomb, 256);
    const struct {
        QString path;
        QString message; // empty: any
    } cases[] = {
        {broken, QString()},
        {bomb, QStringLiteral("The project declares 1.0 GB of data, more than a file of 1.0 KB can hold")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Workspace hub;
        HostChanges host;
        host.install(hub);
        const QString text = openAndWait(hub, c.path);
        EXPECT_FALSE(text.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(text, c.message);
        }
        EXPECT_EQ(hub.projects->projectState, text);
        EXPECT_EQ(hub.statusText, text);
        EXPECT_FALSE(host.applied);
        EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("beforeApply")});
        EXPECT_FALSE(hub.projects->saveAsRequired);
        EXPECT_FALSE(hub.openingProject);
    }
}

TEST(ProjectCommands, ProjectFileEntryRefusesRelocationForContainersInAnyCase)
{
    Workspace hub;
    hub.projects->missingReferences = QJsonArray{QJsonObject{{"path", "a.obj"}, {"source", "a"}}};
    hub.projects->missingReferencesOverflow = true;
    Answer answer;
    hub.projects->openProjectFile(QStringLiteral("Scene.TARVOX"), answer.make(),
                                  {{QStringLiteral("a"), QStringLiteral("b.obj")}});
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.text, QStringLiteral("Reference relocation is only supported for legacy JSON projects"));
    EXPECT_TRUE(hub.projects->missingReferences.isEmpty());
    EXPECT_FALSE(hub.projects->missingReferencesOverflow);
    EXPECT_EQ(hub.projects->projectState, QStringLiteral("idle"));
}

// A UV service stand-in: captures answer a fixed state; restores fail when told to.
struct UvService {
    bool failRestore = false;
    QStringList calls;
    void install(Workspace& hub)
    {
        auto* gateway = new UV::WorkspaceGateway(&hub);
        gateway->requestHandler = [this](const QString& method, const QJsonObject&, UV::WorkspaceGateway::Reply reply,
                                         int) {
            calls.append(method);
            if (method == QLatin1String("capture"))
                reply(QJsonObject{{"version", 1}, {"project", QJsonObject{{"name", "uv"}}}}, QString());
            else if (failRestore)
                reply({}, QStringLiteral("UV service failed"));
            else
                reply({}, QString());
        };
        hub.uvGateway = gateway;
    }
};

TEST(ProjectCommands, AnOpenThatFailsAfterTheLabsBeganToChangeForcesSaveAs)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.tarvox"));
    const QString withUV = dir.filePath(QStringLiteral("with-uv.tarvox"));
    {
        Workspace plain;
        ASSERT_EQ(saveAndWait(plain, first), QString());
        Workspace uv;
        UvService service;
        service.install(uv);
        uv.action(QStringLiteral("uvScene"), QJsonObject{{"hasMesh", true}});
        ASSERT_EQ(saveAndWait(uv, withUV), QString());
        EXPECT_EQ(service.calls, QStringList{QStringLiteral("capture")});
    }
    const QByteArray firstBytes = readFile(first);

    Workspace hub;
    HostChanges host;
    host.install(hub);
    UvService service;
    service.failRestore = true;
    service.install(hub);
    ASSERT_EQ(openAndWait(hub, first), QString());
    EXPECT_TRUE(service.calls.isEmpty()); // nothing to restore into an empty UV lab
    EXPECT_EQ(openAndWait(hub, withUV), QStringLiteral("UV service failed"));
    EXPECT_EQ(host.outcomes, (QStringList{QStringLiteral("success"), QStringLiteral("unknown")}));
    EXPECT_TRUE(hub.projects->saveAsRequired);

    // Save now asks for a path instead of writing the mixture over the first project.
    int asked = 0;
    hub.dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool save, QString*) {
        asked += save ? 1 : 0;
        return QString();
    };
    hub.action(QStringLiteral("saveProject"));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(hub.openingProject);
    EXPECT_EQ(readFile(first), firstBytes);

    // Opening a project again ends the restriction.
    service.failRestore = false;
    ASSERT_EQ(openAndWait(hub, first), QString());
    EXPECT_FALSE(hub.projects->saveAsRequired);
}

TEST(ProjectCommands, SaveAsCompletesTheSuffixAndAsksBeforeReplacingTheCompletedName)
{
    QTemporaryDir dir;
    const QString existing = writeFile(dir, QStringLiteral("scene.tarvox"), "older file");
    struct Case {
        const char* typed;
        bool replace;
        bool asked;
        bool written;
    } cases[] = {
        {"scene", false, true, false},  // completed name exists: asked, No keeps it
        {"scene", true, true, true},    // asked, Yes replaces it
        {"fresh", false, false, true},  // completed name is new: nothing to ask
        {"scene.TARVOX", false, false, true}, // the dialog itself asked about a name it showed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QFile::remove(dir.filePath(QStringLiteral("fresh.tarvox")));
        writeFile(dir, QStringLiteral("scene.tarvox"), "older file");
        Workspace hub;
        QString start;
        hub.dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString& proposed, const QString&, bool,
                                          QString*) {
            start = proposed;
            return dir.filePath(QString::fromUtf8(c.typed));
        };
        bool asked = false;
        hub.dialogs->replaceQuestionHook = [&](QWidget*, const QString&) {
            asked = true;
            return c.replace;
        };
        hub.projects->saveAs();
        ASSERT_TRUE(waitUntil([&] { return !hub.openingProject && !hub.jobRunning; }));
        EXPECT_EQ(start, QStringLiteral("Untitled.tarvox"));
        EXPECT_EQ(asked, c.asked);
        const QString target = QString::fromUtf8(c.typed).endsWith(QLatin1String(".TARVOX"))
                                   ? dir.filePath(QString::fromUtf8(c.typed))
                                   : dir.filePath(QString::fromUtf8(c.typed) + QStringLiteral(".tarvox"));
        const bool replacedOrNew = readFile(target) != QByteArray("older file") && QFileInfo::exists(target);
        EXPECT_EQ(replacedOrNew, c.written);
        EXPECT_EQ(hub.projects->projectPath, c.written ? target : QString());
    }
    Q_UNUSED(existing);
}

TEST(ProjectCommands, NewProjectOpensAnEmptyProjectWithoutAPath)
{
    Workspace hub;
    HostChanges host;
    host.install(hub);
    hub.projects->projectPath = QStringLiteral("older.tarvox");
    hub.viewport->setObjects({sceneObject("left-over")});
    Answer answer;
    hub.projects->newProject(answer.make());
    ASSERT_TRUE(waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.text, QString());
    EXPECT_TRUE(hub.projects->projectPath.isEmpty());
    EXPECT_EQ(hub.statusText, QStringLiteral("New project"));
    EXPECT_TRUE(hub.viewport->objects.empty());
    EXPECT_EQ(hub.currentLabId(), QStringLiteral("uv"));
    EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("success")});
}

TEST(MeshImport, AFailingFileLeavesTheSceneAsItWas)
{
    QTemporaryDir dir;
    const QString good = writeFile(dir, QStringLiteral("good.obj"), quadObj);
    const QString bad = writeFile(dir, QStringLiteral("bad.obj"), "f 1 2 3\n");
    Workspace hub;
    hub.viewport->setObjects({sceneObject("kept")});
    hub.viewport->activeIndex = 0;
    importAndWait(hub, {good, bad}, QStringLiteral("reference"));
    ASSERT_EQ(hub.viewport->objects.size(), 1u);
    EXPECT_EQ(hub.viewport->objects[0].id, QStringLiteral("kept"));
    EXPECT_EQ(hub.viewport->activeIndex, 0);
    EXPECT_FALSE(hub.statusText.startsWith(QStringLiteral("Loaded in"))) << hub.statusText.toStdString();
}

TEST(MeshImport, TargetsTakeTheirParentFromTheActiveObject)
{
    QTemporaryDir dir;
    const QString low = writeFile(dir, QStringLiteral("piece.obj"), quadObj);
    struct Case {
        const char* what;
        int active;
        const char* parent;
    } cases[] = {{"active High", 0, "high"}, {"active Low", 1, "high"}, {"nothing active", -1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        Retopo::Object high = sceneObject("high");
        Retopo::Object target = sceneObject("target", QStringLiteral("target"));
        target.name = QStringLiteral("target_low");
        target.parentId = QStringLiteral("high");
        hub.viewport->setObjects({high, target});
        hub.viewport->activeIndex = c.active;
        importAndWait(hub, {low}, QStringLiteral("target"));
        ASSERT_EQ(hub.viewport->objects.size(), 3u) << hub.statusText.toStdString();
        const Retopo::Object& added = hub.viewport->objects[2];
        EXPECT_EQ(added.name, QStringLiteral("piece_low"));
        EXPECT_EQ(added.role, QStringLiteral("target"));
        EXPECT_EQ(added.parentId, QString::fromUtf8(c.parent));
        EXPECT_EQ(hub.viewport->activeIndex, 2);
    }
}

TEST(MeshImport, SourceUpFollowsTheFileOrTheImportSetting)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("z.obj"), quadObj);
    const QString gltf = writeFile(dir, QStringLiteral("y.gltf"), quadGltf());
    struct Case {
        const char* what;
        QString path;
        int setting;
        int expectedAxis;
        bool converted;
    } cases[] = {
        {"OBJ, automatic", obj, -1, 2, false},
        {"OBJ, setting Y", obj, 1, 1, true},
        {"glTF keeps its own axis", gltf, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Retopo::Result result =
            Retopo::WorkspaceImports::loadMeshFiles(c.path, QStringLiteral("reference"), nullptr, c.setting, 2, 1);
        ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
        ASSERT_FALSE(result.objects.isEmpty());
        EXPECT_EQ(result.objects[0].sourceUpAxis, c.expectedAxis);
        EXPECT_EQ(result.upAxis, 2);
        const auto& bounds = result.objects[0].geometry->bounds;
        // The quad lies in the source's XY plane; turned into a Z-up scene it stands in XZ.
        const bool flat = std::abs(bounds.max.z() - bounds.min.z()) < 1e-6f;
        EXPECT_EQ(flat, !c.converted);
    }
}

TEST(MeshImport, AxisConversionTurnsTheSourceUpOntoTheSceneUp)
{
    for (int from = 0; from < 3; ++from) {
        for (int fromSign : {1, -1}) {
            for (int to = 0; to < 3; ++to) {
                for (int toSign : {1, -1}) {
                    const QMatrix4x4 m = Retopo::axisConversionMatrix(from, fromSign, to, toSign);
                    QVector3D up;
                    up[from] = float(fromSign);
                    QVector3D expected;
                    expected[to] = float(toSign);
                    EXPECT_EQ(m.mapVector(up), expected) << from << fromSign << to << toSign;
                    EXPECT_NEAR(m.determinant(), 1.0, 1e-6);
                }
            }
        }
    }
    EXPECT_TRUE(Retopo::axisConversionMatrix(1, 1, 1, 1).isIdentity());
    for (auto bad : {std::array<int, 4>{3, 1, 2, 1}, {2, 0, 2, 1}, {2, 1, -1, 1}, {2, 1, 2, 2}}) {
        try {
            Retopo::axisConversionMatrix(bad[0], bad[1], bad[2], bad[3]);
            ADD_FAILURE() << "accepted " << bad[0] << bad[1] << bad[2] << bad[3];
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid coordinate axis");
        }
    }
}

TEST(MeshImport, ImportsAreRefusedFromFifos)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.obj"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // No writer ever opens the pipe: a reader that blocked on it would never return.
    const Retopo::Result result =
        Retopo::WorkspaceImports::loadMeshFiles(fifo, QStringLiteral("reference"), nullptr, -1, 2, 1);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_TRUE(result.objects.isEmpty());
}

TEST(FileDrops, OnlyLocalRegularMeshFilesAreTakenAndEachOnce)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, QStringLiteral("a.OBJ"), quadObj);
    const QString b = writeFile(dir, QStringLiteral("b.Glb"), "x");
    const QString c = writeFile(dir, QStringLiteral("c.off"), "x");
    const QString d = writeFile(dir, QStringLiteral("d.stl"), "x");
    const QString text = writeFile(dir, QStringLiteral("notes.txt"), "x");
    const QString json = writeFile(dir, QStringLiteral("doc.json"), "{}");
    const QString fifo = dir.filePath(QStringLiteral("pipe.ply"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto local = [](const QString& path) { return QUrl::fromLocalFile(path); };
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QStringList expected;
    } cases[] = {
        {"repeat keeps first order", {local(a), local(b), local(a)}, {a, b}},
        {"every accepted suffix", {local(c), local(d)}, {c, d}},
        {"one text file refuses all", {local(a), local(text)}, {}},
        {"JSON is not a drop format", {local(json)}, {}},
        {"remote URL", {QUrl(QStringLiteral("https://example.com/a.obj"))}, {}},
        {"folder", {local(dir.path())}, {}},
        {"missing file", {local(dir.filePath(QStringLiteral("gone.obj")))}, {}},
        {"FIFO", {local(fifo)}, {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        QMimeData data;
        data.setUrls(entry.urls);
        QStringList expected;
        for (const QString& path : entry.expected)
            expected.append(QFileInfo(path).absoluteFilePath());
        EXPECT_EQ(Retopo::WorkspaceImports::droppedMeshFiles(&data), expected);
    }
}

TEST(ActionHandler, FileAxesAndRecentProjectsTakeOnlyValidValues)
{
    QSettings().remove(QStringLiteral("retopo"));
    Workspace hub;
    struct Case {
        const char* key;
        int value;
        bool stored;
    } cases[] = {{"importUpAxis", 1, true}, {"exportUpAxis", -1, true}, {"importUpAxis", 0, false},
                 {"importUpAxis", -2, false}, {"renameHigh", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QSettings().remove(QStringLiteral("retopo"));
        EXPECT_TRUE(hub.action(QStringLiteral("fileAxes"), QJsonObject{{"key", c.key}, {"value", c.value}}));
        const QVariant stored = QSettings().value(QStringLiteral("retopo/") + QString::fromUtf8(c.key));
        EXPECT_EQ(stored.isValid(), c.stored);
        if (c.stored) {
            EXPECT_EQ(stored.toInt(), c.value);
        }
    }
    QSettings().remove(QStringLiteral("retopo"));

    // "openRecent" opens only one of the first five recent projects; "clearRecent" forgets them.
    QStringList recent;
    for (int i = 0; i < 6; ++i)
        recent.append(QStringLiteral("p%1.tarvox").arg(i));
    QSettings().setValue(QStringLiteral("projects/recent"), recent);
    hub.action(QStringLiteral("openRecent"), QJsonObject{{"path", recent[5]}});
    EXPECT_EQ(hub.projects->projectState, QStringLiteral("idle"));
    hub.action(QStringLiteral("openRecent"), QJsonObject{{"path", recent[0]}});
    EXPECT_NE(hub.projects->projectState, QStringLiteral("idle"));
    ASSERT_TRUE(waitUntil([&] { return !hub.openingProject && !hub.jobRunning; }));
    hub.action(QStringLiteral("clearRecent"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("projects/recent")));
}

TEST(ActionHandler, ImportReferenceGoesThroughTheDialogAndAPendingLabIgnoresFileActions)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("rock.obj"), quadObj);
    Workspace hub;
    QString caption;
    hub.dialogs->fileDialogHook = [&](QWidget*, const QString& title, const QString&, const QString&, bool, QString*) {
        caption = title;
        return obj;
    };
    hub.labs->pendingLab = QStringLiteral("bake");
    EXPECT_TRUE(hub.action(QStringLiteral("fileImportRetopo")));
    EXPECT_TRUE(caption.isEmpty());
    EXPECT_FALSE(hub.jobRunning);
    hub.labs->pendingLab.clear();

    EXPECT_TRUE(hub.action(QStringLiteral("fileImportRetopo")));
    EXPECT_EQ(caption, QStringLiteral("Import Reference Mesh for Retopo"));
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_EQ(hub.viewport->objects.size(), 1u);
    EXPECT_EQ(hub.viewport->objects[0].name, QStringLiteral("rock_high"));
    EXPECT_EQ(hub.viewport->objects[0].role, QStringLiteral("reference"));

    // The operation gate holds back the import.
    hub.startGate = [](const QString& operation, const QString&) {
        return operation == QLatin1String("fileImportRetopo") ? QStringLiteral("Not now") : QString();
    };
    caption.clear();
    EXPECT_TRUE(hub.action(QStringLiteral("fileImportRetopo")));
    EXPECT_TRUE(caption.isEmpty());
    EXPECT_EQ(hub.statusText, QStringLiteral("Not now"));
    EXPECT_FALSE(hub.action(QStringLiteral("noSuchAction")));
}

} // namespace

namespace {

QString openFileAndWait(Workspace& hub, const QString& path)
{
    Answer answer;
    hub.projects->openProjectFile(path, answer.make());
    if (!waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }))
        return QStringLiteral("(no answer)");
    return answer.calls == 1 ? answer.text : QStringLiteral("(answered %1 times)").arg(answer.calls);
}

QString restoreAndWait(Workspace& hub, const QJsonObject& envelope)
{
    Answer answer;
    hub.projects->restoreWorkspaceEnvelope(envelope, answer.make());
    if (!waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }))
        return QStringLiteral("(no answer)");
    return answer.calls == 1 ? answer.text : QStringLiteral("(answered %1 times)").arg(answer.calls);
}

TEST(LegacyProjects, RetopoProjectsAndWorkspaceEnvelopesRestoreTheScene)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("old.obj"), quadObj);
    QJsonObject retopo;
    {
        Workspace source;
        importAndWait(source, {obj}, QStringLiteral("reference"));
        ASSERT_EQ(source.viewport->objects.size(), 1u);
        retopo = source.projects->workspaceDocument();
    }
    const QJsonObject project{{"format", "Tarvox_RetopoProject"}, {"version", 1}, {"retopo", retopo}};
    const QString path = writeFile(dir, QStringLiteral("old.JSON"), QJsonDocument(project).toJson());

    Workspace hub;
    HostChanges host;
    host.install(hub);
    hub.projects->projectPath = QStringLiteral("earlier.tarvox");
    hub.sharedUV = true;
    EXPECT_EQ(openFileAndWait(hub, path), QString());
    ASSERT_EQ(hub.viewport->objects.size(), 1u);
    EXPECT_EQ(hub.viewport->objects[0].name, QStringLiteral("old_high"));
    EXPECT_TRUE(hub.projects->projectPath.isEmpty()); // the next Save asks for a new project file
    EXPECT_FALSE(hub.sharedUV);
    EXPECT_EQ(hub.currentLabId(), QStringLiteral("retopo"));
    EXPECT_EQ(hub.statusText, QStringLiteral("Project opened"));
    EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("success")});

    // A workspace envelope with no UV state opens the lab it names.
    EXPECT_EQ(restoreAndWait(hub, QJsonObject{{"format", "Tarvox_Workspace"}, {"version", 1}, {"retopo", retopo},
                                              {"uv", QJsonValue::Null}, {"active", "uv"}}),
              QString());
    EXPECT_EQ(hub.currentLabId(), QStringLiteral("uv"));
    EXPECT_EQ(hub.viewport->objects.size(), 1u);
}

TEST(LegacyProjects, RefusedFormatsAndStatesChangeNothing)
{
    QTemporaryDir dir;
    const QString text = writeFile(dir, QStringLiteral("notes.txt"), "{}");
    struct Case {
        const char* what;
        QJsonObject envelope;
        const char* text;
    } cases[] = {
        {"unknown format", {{"format", "Something"}, {"version", 1}, {"retopo", QJsonObject()}}, "Invalid workspace format"},
        {"wrong version", {{"format", "Tarvox_RetopoProject"}, {"version", 2}, {"retopo", QJsonObject()}},
         "Invalid workspace format"},
        {"Paint as the active lab",
         {{"format", "Tarvox_Workspace"}, {"version", 1}, {"retopo", QJsonObject()}, {"uv", QJsonValue::Null}, {"active", "paint"}},
         "Invalid workspace state"},
        {"UV state of another version",
         {{"format", "Tarvox_Workspace"}, {"version", 1}, {"retopo", QJsonObject()},
          {"uv", QJsonObject{{"version", 2}, {"project", QJsonObject()}}}, {"active", "uv"}},
         "Invalid workspace state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        HostChanges host;
        host.install(hub);
        hub.viewport->setObjects({sceneObject("kept")});
        EXPECT_EQ(restoreAndWait(hub, c.envelope), QString::fromUtf8(c.text));
        EXPECT_EQ(hub.viewport->objects.size(), 1u);
        EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("beforeApply")});
    }
    Workspace hub;
    HostChanges host;
    host.install(hub);
    EXPECT_EQ(openFileAndWait(hub, text), QStringLiteral("Unsupported project format"));
    EXPECT_EQ(host.outcomes, QStringList{QStringLiteral("beforeApply")});
}

TEST(LegacyProjects, MissingReferencesAreListedUntilTheNextOpen)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("gone.obj"), quadObj);
    QJsonObject retopo;
    {
        Workspace source;
        importAndWait(source, {obj}, QStringLiteral("reference"));
        retopo = source.projects->workspaceDocument();
    }
    QFile::remove(obj);
    const QString path = writeFile(dir, QStringLiteral("lost.json"),
                                   QJsonDocument(QJsonObject{{"format", "Tarvox_RetopoProject"}, {"version", 1}, {"retopo", retopo}})
                                       .toJson());
    Workspace hub;
    EXPECT_EQ(openFileAndWait(hub, path), QStringLiteral("MISSING_REFERENCES"));
    ASSERT_EQ(hub.projects->missingReferences.size(), 1);
    EXPECT_TRUE(
        hub.projects->missingReferences[0].toObject().value("path").toString().endsWith(QStringLiteral("gone.obj")));
    EXPECT_TRUE(hub.viewport->objects.empty());
    Answer answer;
    hub.projects->newProject(answer.make());
    ASSERT_TRUE(waitUntil([&] { return answer.calls > 0 && !hub.jobRunning; }));
    EXPECT_TRUE(hub.projects->missingReferences.isEmpty());
}

} // namespace

namespace {

TEST(LegacyProjects, MissingReferencesAreLocatedThroughTheDialogAndTheOpenRetried)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, QStringLiteral("moved.obj"), quadObj);
    QJsonObject retopo;
    {
        Workspace source;
        importAndWait(source, {obj}, QStringLiteral("reference"));
        retopo = source.projects->workspaceDocument();
    }
    const QString relocated = writeFile(dir, QStringLiteral("found.obj"), quadObj);
    QFile::remove(obj);
    const QString path = writeFile(dir, QStringLiteral("moved.json"),
                                   QJsonDocument(QJsonObject{{"format", "Tarvox_RetopoProject"}, {"version", 1}, {"retopo", retopo}})
                                       .toJson());
    struct Case {
        const char* what;
        QString answer;
        std::size_t objects;
        const char* status;
    } cases[] = {{"cancelled", QString(), 0, "Open canceled; current workspace preserved"},
                 {"located", relocated, 1, "Project opened"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        QStringList captions;
        hub.dialogs->fileDialogHook = [&](QWidget*, const QString& caption, const QString&, const QString&, bool,
                                          QString*) {
            captions.append(caption);
            return captions.size() == 1 ? path : c.answer;
        };
        hub.projects->openProjectDialog();
        ASSERT_TRUE(waitUntil([&] {
            return !hub.jobRunning && !hub.openingProject && hub.statusText == QString::fromUtf8(c.status);
        })) << hub.statusText.toStdString();
        EXPECT_EQ(captions.value(1), QStringLiteral("Locate missing reference: moved.obj"));
        EXPECT_EQ(hub.viewport->objects.size(), c.objects);
    }
}

} // namespace

namespace {

TEST(ProjectCommands, AFifoNamedLikeAProjectIsRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.tarvox"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Workspace hub;
    EXPECT_EQ(openAndWait(hub, fifo), QStringLiteral("The project is not a regular file"));
    EXPECT_FALSE(hub.openingProject);
}

} // namespace

namespace {

TEST(ActionHandler, GltfForTheUVLabTakesOnlyAnExistingRegularMeshFile)
{
    QTemporaryDir dir;
    const QString gltf = writeFile(dir, QStringLiteral("uv.gltf"), quadGltf());
    const QString text = writeFile(dir, QStringLiteral("notes.txt"), "x");
    const QString fifo = dir.filePath(QStringLiteral("pipe.glb"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& refused : {text, fifo, dir.filePath(QStringLiteral("gone.glb")), dir.path()}) {
        SCOPED_TRACE(refused.toStdString());
        Workspace hub;
        hub.action(QStringLiteral("fileImportGltfUV"), QJsonObject{{"path", refused}});
        EXPECT_FALSE(hub.jobRunning);
        EXPECT_EQ(hub.statusText, QStringLiteral("INVALID_PATH"));
        EXPECT_TRUE(hub.viewport->objects.empty());
    }
    Workspace hub;
    hub.viewport->setObjects({sceneObject("kept")});
    hub.action(QStringLiteral("fileImportGltfUV"), QJsonObject{{"path", gltf}});
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_EQ(hub.viewport->objects.size(), 2u) << hub.statusText.toStdString();
    EXPECT_EQ(hub.viewport->objects[1].name, QStringLiteral("Shell"));
    EXPECT_EQ(hub.currentLabId(), QStringLiteral("uv"));
}

TEST(ActionHandler, NamingStoresItsSettingAndRenameBlenderRederivesRoles)
{
    QSettings().remove(QStringLiteral("retopo"));
    Workspace hub;
    Retopo::Object low = sceneObject("a");
    low.name = QStringLiteral("Shell_low");
    hub.viewport->setObjects({low});
    hub.action(QStringLiteral("naming"), QJsonObject{{"key", "renameColor"}, {"value", true}});
    EXPECT_FALSE(QSettings().contains(QStringLiteral("retopo/renameColor")));
    hub.action(QStringLiteral("naming"), QJsonObject{{"key", "renameBlender"}, {"value", true}});
    EXPECT_TRUE(QSettings().value(QStringLiteral("retopo/renameBlender")).toBool());
    EXPECT_EQ(hub.viewport->objects[0].role, QStringLiteral("target"));
    QSettings().remove(QStringLiteral("retopo"));
}

} // namespace

namespace {

QJsonObject quadDocument(const QJsonObject& extra = {})
{
    QJsonObject document{{"format", "Tarvox_MeshDocument"}, {"version", 1},
                         {"meshes", QJsonArray{QJsonObject{{"id", "m"},
                                                           {"positions", QJsonArray{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}},
                                                           {"faceOffsets", QJsonArray{0, 4}},
                                                           {"cornerVertices", QJsonArray{0, 1, 2, 3}}}}},
                         {"objects", QJsonArray{QJsonObject{{"id", "o"}, {"meshId", "m"}, {"name", "Patch"}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        document.insert(it.key(), it.value());
    return document;
}

TEST(Reimport, ADocumentBecomesOneLowInTheSceneConvention)
{
    const QJsonObject zUp{{"upAxis", 2}, {"upSign", 1}};
    struct Case {
        const char* what;
        QJsonObject document;
        const char* message;
        bool rotated;
        float size;
    } cases[] = {
        {"Z-up document into a Z-up scene", quadDocument({{"coordinateSystem", zUp}}), "", false, 1.0f},
        {"document without a convention is Y up", quadDocument(), "", true, 1.0f},
        {"centimetres", quadDocument({{"coordinateSystem", zUp}, {"units", 0.01}}), "", false, 0.01f},
        {"two objects", quadDocument({{"objects", QJsonArray{QJsonObject{{"id", "a"}, {"meshId", "m"}},
                                                             QJsonObject{{"id", "b"}, {"meshId", "m"}}}}}),
         "AMBIGUOUS_SOURCE", false, 0},
        {"malformed mesh",
         quadDocument({{"meshes", QJsonArray{QJsonObject{{"id", "m"}, {"positions", QJsonArray{0, 0}}}}}}), "INVALID_MESH",
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Retopo::Result result = Retopo::WorkspaceImports::reimportFromDocument(c.document, 2, 1, nullptr);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        if (!result.message.isEmpty()) {
            EXPECT_TRUE(result.objects.isEmpty());
            continue;
        }
        ASSERT_EQ(result.objects.size(), 1);
        const Retopo::Object& object = result.objects.first();
        EXPECT_TRUE(object.source.startsWith(QStringLiteral("@reimport-")));
        ASSERT_TRUE(object.embedded);
        EXPECT_EQ(*object.embedded, c.document);
        ASSERT_TRUE(object.geometry);
        const auto& bounds = object.geometry->bounds;
        const bool flat = std::abs(bounds.max.z() - bounds.min.z()) < 1e-6f;
        EXPECT_EQ(flat, !c.rotated);
        EXPECT_NEAR(bounds.max.x() - bounds.min.x(), c.size, 1e-6);
    }
    // The same document twice: the same digest, separate sources.
    const Retopo::Result first = Retopo::WorkspaceImports::reimportFromDocument(quadDocument(), 2, 1, nullptr);
    const Retopo::Result second = Retopo::WorkspaceImports::reimportFromDocument(quadDocument(), 2, 1, nullptr);
    ASSERT_FALSE(first.objects.isEmpty());
    ASSERT_FALSE(second.objects.isEmpty());
    EXPECT_EQ(first.objects[0].sha256, second.objects[0].sha256);
    EXPECT_NE(first.objects[0].source, second.objects[0].source);
}

} // namespace
