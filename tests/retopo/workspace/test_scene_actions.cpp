#include "workspace_test_support.h"

#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/model/scene_organization.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_object_json.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_scene.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Retopo::Object;
using Retopo::Workspace;

Object named(const QString& id, const QString& name, const QString& role = QStringLiteral("reference"),
             const QString& parent = {})
{
    Object object = sceneObject(id, role);
    object.name = name;
    object.parentId = parent;
    return object;
}

QStringList namesOf(const Workspace& hub)
{
    QStringList names;
    for (const Object& object : hub.viewport->objects)
        names.append(object.name);
    return names;
}

// A Low with a real topology, read from an OBJ quad.
Object quadLow()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("quad.obj"));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    file.close();
    const Retopo::Result loaded =
        Retopo::WorkspaceImports::loadMeshFiles(file.fileName(), QStringLiteral("target"), nullptr, -1, 2, 1);
    return loaded.objects.isEmpty() ? Object() : loaded.objects.first();
}

TEST(SceneActions, CreateMeshNamesTheLowByTheLowRuleAndThenMakesItUnique)
{
    struct Case {
        const char* what;
        std::vector<Object> scene;
        int active;
        QString expected; // empty: nothing is created
    } cases[] = {
        {"High with a High suffix", {named("h", "Statue_high")}, 0, "Statue_low"},
        {"name taken", {named("h", "Statue_high"), named("l", "Statue_low", "target", "h")}, 0, "Statue_low_2"},
        {"two taken", {named("h", "Rock"), named("a", "Rock_low", "target", "h"), named("b", "Rock_low_2", "target", "h")},
         2, "Rock_low_3"},
        {"High without a name", {named("h", "")}, 0, "mesh_low"},
        {"broken parent chain", {named("l", "Lost_low", "target", "gone")}, 0, ""},
        {"root is not a High", {named("l", "Free_low", "target")}, 0, ""},
        {"no active object", {named("h", "Statue_high")}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects(c.scene);
        hub.viewport->activeIndex = c.active;
        hub.action(QStringLiteral("createMesh"));
        if (c.expected.isEmpty()) {
            EXPECT_EQ(hub.viewport->objects.size(), c.scene.size());
            continue;
        }
        ASSERT_EQ(hub.viewport->objects.size(), c.scene.size() + 1);
        const Object& low = hub.viewport->objects.back();
        EXPECT_EQ(low.name, c.expected);
        EXPECT_EQ(low.role, QStringLiteral("target"));
        EXPECT_EQ(low.parentId, QStringLiteral("h"));
        EXPECT_EQ(low.source, QStringLiteral("@empty"));
        ASSERT_TRUE(low.topology);
        EXPECT_TRUE(low.topology->faces.empty());
        EXPECT_EQ(hub.viewport->activeIndex, int(hub.viewport->objects.size()) - 1);
    }
}

TEST(SceneActions, CreateMeshIsOneUndoableSceneStepThatStartsTheCreateToolWithoutMovingTheCamera)
{
    Workspace hub;
    Retopo::Editor* editor = hub.viewport->editor;
    ASSERT_TRUE(editor);
    hub.viewport->setObjects({named("h", "Statue_high")});
    hub.viewport->activeIndex = 0;
    hub.viewport->yaw = 1.25f;
    hub.viewport->distance = 3.0f;
    const QVector3D pivot(7, 8, 9);
    hub.viewport->pivot = pivot;
    hub.action(QStringLiteral("createMesh"));
    ASSERT_EQ(namesOf(hub), (QStringList{"Statue_high", "Statue_low"}));
    EXPECT_EQ(editor->currentTool, int(Retopo::Editor::CreateTool));
    EXPECT_FLOAT_EQ(hub.viewport->yaw, 1.25f);
    EXPECT_FLOAT_EQ(hub.viewport->distance, 3.0f);
    EXPECT_EQ(hub.viewport->pivot, pivot);
    editor->stepHistory(false);
    EXPECT_EQ(namesOf(hub), QStringList{"Statue_high"});
    editor->stepHistory(true);
    EXPECT_EQ(namesOf(hub), (QStringList{"Statue_high", "Statue_low"}));
}

TEST(SceneActions, DuplicateCopiesTheSelectionWithChildrenUnderNewIds)
{
    Workspace hub;
    Object low = quadLow();
    ASSERT_TRUE(low.topology);
    low.id = "l";
    low.name = "Bust_low";
    low.parentId = "h";
    hub.viewport->setObjects({named("h", "Bust"), low});
    hub.viewport->activeIndex = 0;
    hub.action(QStringLiteral("duplicateSelection"));
    ASSERT_EQ(hub.viewport->objects.size(), 4u);
    EXPECT_EQ(namesOf(hub), (QStringList{"Bust", "Bust_low", "Bust_2", "Bust_low_2"}));
    const Object& highCopy = hub.viewport->objects[2];
    const Object& lowCopy = hub.viewport->objects[3];
    EXPECT_NE(highCopy.id, QStringLiteral("h"));
    EXPECT_EQ(lowCopy.parentId, highCopy.id);
    ASSERT_TRUE(lowCopy.topology);
    EXPECT_NE(lowCopy.topology.get(), hub.viewport->objects[1].topology.get()); // never shared
    EXPECT_EQ(hub.viewport->activeIndex, 2);
    EXPECT_EQ(hub.viewport->selectedObjectIds(), QSet<QString>{highCopy.id});
}

TEST(SceneActions, DeletingTakesChildrenAlongAndRefusesLockedOnes)
{
    struct Case {
        const char* what;
        const char* action;
        int active;
        QStringList locked;
        QStringList left;
        QString status;
    } cases[] = {
        {"High with its Low", "deleteSelection", 0, {}, {"Other"}, ""},
        // The scene command refuses a selection with a locked descendant and shows its code; the
        // direct deletion of the inspector says why.
        {"locked child through the scene command", "deleteSelection", 0, {"l"}, {"Bust", "Bust_low", "Other"},
         "SCOPE_UNSUPPORTED"},
        {"locked child removed directly", "remove", 0, {"l"}, {"Bust", "Bust_low", "Other"},
         "Unlock objects before deleting them"},
        {"deleteChild on a High", "deleteChild", 0, {}, {"Bust", "Bust_low", "Other"}, ""},
        {"deleteChild on a Low", "deleteChild", 1, {}, {"Bust", "Other"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({named("h", "Bust"), named("l", "Bust_low", "target", "h"), named("o", "Other")});
        hub.viewport->activeIndex = c.active;
        for (const QString& id : c.locked)
            hub.viewport->sceneLockedIds.insert(id);
        hub.statusText.clear();
        hub.action(QString::fromUtf8(c.action));
        EXPECT_EQ(namesOf(hub), c.left);
        EXPECT_EQ(hub.statusText, c.status);
    }
}

TEST(SceneActions, VisibilityActionsShowHideAndIsolate)
{
    Workspace hub;
    hub.viewport->setObjects({named("a", "A"), named("b", "B"), named("c", "C")});
    auto visible = [&hub] {
        QString flags;
        for (const Object& object : hub.viewport->objects)
            flags += object.visible ? QLatin1Char('1') : QLatin1Char('0');
        return flags;
    };
    hub.viewport->activeIndex = 1;
    hub.action(QStringLiteral("isolate"));
    EXPECT_EQ(visible(), "010");
    hub.action(QStringLiteral("showAll"));
    EXPECT_EQ(visible(), "111");
    hub.action(QStringLiteral("hideSelected"));
    EXPECT_EQ(visible(), "101");
    hub.action(QStringLiteral("visibility"), QJsonObject{{"index", 1}, {"visible", true}});
    EXPECT_EQ(visible(), "111");
    hub.action(QStringLiteral("hideAll"));
    EXPECT_EQ(visible(), "000");
    hub.action(QStringLiteral("visibility"), QJsonObject{{"index", 7}, {"visible", true}}); // not an object
    EXPECT_EQ(visible(), "000");
}

TEST(ObjectMeshJson, EachPartWritesOnlyItsMembers)
{
    Object bare = named("b", "Bare");
    QMatrix4x4 moved;
    moved.translate(1, 2, 3);
    bare.localFrame = moved;
    const QJsonObject shape = Retopo::objectMeshJson(bare, "shape");
    const QJsonArray frame = shape.value("frame").toArray();
    ASSERT_EQ(frame.size(), 16);
    EXPECT_EQ(frame[3].toDouble(), 1.0);
    EXPECT_EQ(frame[7].toDouble(), 2.0);
    EXPECT_EQ(frame[11].toDouble(), 3.0);
    EXPECT_EQ(frame[15].toDouble(), 1.0);
    EXPECT_TRUE(shape.value("positions").isNull());
    EXPECT_EQ(Retopo::objectMeshJson(bare, "uv"), QJsonObject());
    EXPECT_EQ(Retopo::objectMeshJson(bare, "name"), QJsonObject({{"name", "Bare"}}));

    const Object low = quadLow();
    ASSERT_TRUE(low.topology);
    EXPECT_TRUE(Retopo::objectMeshJson(low, "shape").value("positions").isArray());
    const QJsonObject topology = Retopo::objectMeshJson(low, "topology");
    EXPECT_EQ(topology.keys(), (QStringList{"edges", "faces"}));
    EXPECT_EQ(topology.value("faces").toArray().size(), 1);
    // A part name outside the table, "Shading" among them, gives the shading members.
    EXPECT_EQ(Retopo::objectMeshJson(low, "Shading"), Retopo::objectMeshJson(low, "shading"));
    const QStringList shadingMembers{"cornerNormals", "sharpEdges",    "faceSmooth",
                                     "cornerNormalImported", "materialNames", "faceMaterialSlots"};
    for (const QString& key : Retopo::objectMeshJson(low, "shading").keys()) {
        EXPECT_TRUE(shadingMembers.contains(key)) << key.toStdString();
    }
}

TEST(WorkspaceDocument, CarriesTheSceneAndAStableOwnSceneId)
{
    Workspace hub;
    hub.viewport->setObjects({named("h", "Bust"), named("l", "Bust_low", "target", "h")});
    const QJsonObject first = hub.projects->workspaceDocument();
    const QJsonObject second = hub.projects->workspaceDocument();
    EXPECT_EQ(first.value("version").toInt(), 1);
    EXPECT_EQ(first.value("objects").toArray().size(), 2);
    EXPECT_EQ(first.value("sharedSceneId").toString(), hub.sharedSceneId);
    EXPECT_EQ(second.value("sharedSceneId"), first.value("sharedSceneId"));
    EXPECT_FALSE(first.contains("sharedBake"));
    EXPECT_EQ(first.value("uvSourceBinding").toObject().keys(),
              (QStringList{"nativeBase", "nativeOrigin", "objectMap", "source", "sourceOrigin"}));
    EXPECT_EQ(first.value("sceneOrganization").toObject(), hub.viewport->organization);
    hub.sharedBake = QJsonObject{{"resolution", 2048}};
    EXPECT_EQ(hub.projects->workspaceDocument().value("sharedBake").toObject(), hub.sharedBake);
}

} // namespace

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

// Records the events of one type that reach a widget.
struct Seen : QObject {
    QList<QEvent::Type> types;
    bool eventFilter(QObject*, QEvent* event) override
    {
        types.append(event->type());
        return false;
    }
};

TEST(WorkspaceEvents, MeshFilesDroppedOnTheRetopoViewImportAsReferences)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("Drop.OBJ"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    file.close();
    Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.resize(400, 300);
    hub.show();
    hub.viewport->setGeometry(0, 0, 400, 300);
    hub.viewport->show();
    ASSERT_TRUE(hub.viewport->isVisible());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file.fileName())});
    const QPointF centre(200, 150);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hub.viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hub.viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_EQ(hub.viewport->objects.size(), 1u) << hub.statusText.toStdString();
    EXPECT_EQ(hub.viewport->objects[0].name, QStringLiteral("Drop_high"));

    // A drag that names anything else is refused as a whole and starts nothing.
    data.setUrls({QUrl::fromLocalFile(file.fileName()), QUrl(QStringLiteral("https://example.com/x.obj"))});
    QDropEvent refused(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hub.viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(hub.jobRunning);
    EXPECT_EQ(hub.viewport->objects.size(), 1u);

    // While a job runs no drop is taken.
    data.setUrls({QUrl::fromLocalFile(file.fileName())});
    hub.jobRunning = true;
    QDropEvent whileBusy(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hub.viewport, &whileBusy);
    EXPECT_FALSE(whileBusy.isAccepted());
    hub.jobRunning = false;
}

TEST(WorkspaceEvents, RefusedInputStopsPressesButLetsReleasesLeaveAndFocusOutThrough)
{
    Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.show();
    hub.viewport->show();
    Seen seen;
    hub.viewport->installEventFilter(&seen);
    hub.startGate = [](const QString& operation, const QString&) {
        return operation == QLatin1String("retopoInput") ? QStringLiteral("Busy elsewhere") : QString();
    };
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, hub.viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, hub.viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QKeyEvent keyPress(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QEvent leave(QEvent::Leave);
    QFocusEvent focusOut(QEvent::FocusOut);
    for (QEvent* event : std::initializer_list<QEvent*>{&press, &release, &keyPress, &keyRelease, &leave, &focusOut})
        QApplication::sendEvent(hub.viewport, event);
    EXPECT_FALSE(seen.types.contains(QEvent::MouseButtonPress));
    EXPECT_FALSE(seen.types.contains(QEvent::KeyPress));
    EXPECT_TRUE(seen.types.contains(QEvent::MouseButtonRelease));
    EXPECT_TRUE(seen.types.contains(QEvent::KeyRelease));
    EXPECT_TRUE(seen.types.contains(QEvent::Leave));
    EXPECT_TRUE(seen.types.contains(QEvent::FocusOut));
}

TEST(WorkspaceEvents, ControlSOnTheRetopoViewSavesOnceEvenWhenRepeated)
{
    Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.show();
    hub.viewport->show();
    int asked = 0;
    hub.dialogs->fileDialogHook = [&asked](QWidget*, const QString&, const QString&, const QString&, bool save,
                                           QString*) {
        asked += save ? 1 : 0;
        return QString();
    };
    QKeyEvent first(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QStringLiteral("s"), false);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QStringLiteral("s"), true);
    QApplication::sendEvent(hub.viewport, &first);
    QApplication::sendEvent(hub.viewport, &repeated);
    EXPECT_EQ(asked, 1); // no project path yet: Save asks for one, once
}

} // namespace

namespace {

QString revisionOf(Workspace& hub)
{
    return hub.scene->state().value("revision").toString();
}

TEST(SceneCommands, RequestsAreCheckedBeforeAnythingChanges)
{
    Workspace hub;
    hub.viewport->setObjects({named("h", "Bust"), named("l", "Bust_low", "target", "h")});
    const QString revision = revisionOf(hub);
    const QString old(64, QLatin1Char('0'));
    struct Case {
        const char* what;
        QJsonObject request;
        const char* code;
    } cases[] = {
        {"extra key", {{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}, {"color", "red"}}, "INVALID_ARGUMENT"},
        {"upper-case revision", {{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}, {"expectedRevision", revision.toUpper()}},
         "INVALID_ARGUMENT"},
        {"old revision", {{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}, {"expectedRevision", old}}, "STALE_REVISION"},
        {"rename without revision", {{"action", "renameObject"}, {"id", "h"}, {"name", "Head"}}, "INVALID_ARGUMENT"},
        {"folder under a missing parent", {{"action", "createFolder"}, {"name", "A"}, {"parentId", "nowhere"}}, "INVALID_ARGUMENT"},
        {"before a Low", {{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}, {"beforeId", "l"}}, "INVALID_ARGUMENT"},
        {"state key as action", {{"action", "locked"}}, "INVALID_ARGUMENT"},
        {"unknown action", {{"action", "explode"}}, "INVALID_ARGUMENT"},
        {"visibility of a stranger", {{"action", "setVisibility"}, {"ids", QJsonArray{"x"}}, {"visible", false}}, "INVALID_ARGUMENT"},
        {"active outside the selection", {{"action", "selectObjects"}, {"ids", QJsonArray{"h"}}, {"activeId", "l"}}, "INVALID_ARGUMENT"},
        {"selection with a numeric revision", {{"action", "selectObjects"}, {"ids", QJsonArray{}}, {"activeId", ""}, {"expectedRevision", 5}},
         "INVALID_ARGUMENT"},
        {"moving an unknown item", {{"action", "moveSceneItems"}, {"ids", QJsonArray{"x"}}, {"parentId", ""}}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hub.scene->command(c.request), QString::fromUtf8(c.code));
        EXPECT_EQ(revisionOf(hub), revision);
    }
    // Busy and out-of-lab refusals.
    hub.jobRunning = true;
    EXPECT_EQ(hub.scene->command({{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}}), "BUSY");
    hub.jobRunning = false;
    hub.retopoActive = false; // the UV lab is shown
    EXPECT_EQ(hub.scene->command({{"action", "createFolder"}, {"name", "A"}, {"parentId", ""}}), "SCOPE_UNSUPPORTED");
    hub.retopoActive = true;
    EXPECT_EQ(revisionOf(hub), revision);
}

TEST(SceneCommands, FoldersAreCreatedRenamedAndDeletedWithTheirContentsMovingUp)
{
    Workspace hub;
    hub.viewport->setObjects({named("h", "Bust"), named("o", "Other")});
    ASSERT_EQ(hub.scene->command({{"action", "createFolder"}, {"name", "Outer"}, {"parentId", ""}}), QString());
    const QJsonArray folders = hub.scene->state().value("folders").toArray();
    ASSERT_EQ(folders.size(), 1);
    const QString outer = folders[0].toObject().value("id").toString();
    EXPECT_TRUE(outer.startsWith("folder-"));
    EXPECT_TRUE(folders[0].toObject().value("expanded").toBool());
    ASSERT_EQ(hub.scene->command({{"action", "createFolder"}, {"name", "Inner"}, {"parentId", outer}}), QString());
    const QString revision = revisionOf(hub);
    EXPECT_EQ(hub.scene->command({{"action", "renameFolder"}, {"id", outer}, {"name", "Outer"}}), QString());
    EXPECT_EQ(revisionOf(hub), revision); // same name: nothing changed
    EXPECT_EQ(hub.scene->command({{"action", "renameFolder"}, {"id", outer}, {"name", "Shelf"}}), QString());
    EXPECT_EQ(Retopo::sceneFolder(hub.viewport->organization, outer).value("name").toString(), "Shelf");
    ASSERT_EQ(hub.scene->command({{"action", "deleteFolder"}, {"id", outer}}), QString());
    const QJsonArray left = hub.scene->state().value("folders").toArray();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject().value("name").toString(), "Inner");
    EXPECT_EQ(left[0].toObject().value("parentId").toString(), "");
    EXPECT_EQ(hub.viewport->objects.size(), 2u);
}

TEST(SceneCommands, RenamingAnObjectRecordsItsRole)
{
    Workspace hub;
    hub.viewport->setObjects({named("h", "Bust"), named("l", "Bust_low", "target", "h")});
    EXPECT_EQ(hub.scene->command(
                  {{"action", "renameObject"}, {"id", "l"}, {"name", "Visor"}, {"expectedRevision", revisionOf(hub)}}),
              QString());
    EXPECT_EQ(hub.viewport->objects[1].name, "Visor");
    EXPECT_EQ(hub.viewport->organization.value("explicitRoles").toObject().value("l").toString(), "target");
    hub.viewport->sceneLockedIds.insert("h");
    EXPECT_EQ(hub.scene->command(
                  {{"action", "renameObject"}, {"id", "h"}, {"name", "Head"}, {"expectedRevision", revisionOf(hub)}}),
              "SCOPE_UNSUPPORTED");
}

TEST(SceneCommands, SelectionLocksAndIsolationToggle)
{
    Workspace hub;
    Object hidden = named("c", "C");
    hidden.visible = false;
    hub.viewport->setObjects({named("a", "A"), named("b", "B"), hidden});
    EXPECT_EQ(hub.scene->command({{"action", "selectObjects"}, {"ids", QJsonArray{"a", "b"}}, {"activeId", "b"}}),
              QString());
    EXPECT_EQ(hub.viewport->activeIndex, 1);
    EXPECT_EQ(hub.viewport->selectedObjectIds(), (QSet<QString>{"a", "b"}));

    hub.viewport->sceneLockedIds.insert("a");
    EXPECT_EQ(hub.scene->command({{"action", "toggleSceneLock"}}), QString());
    EXPECT_EQ(hub.viewport->sceneLockedIds, (QSet<QString>{"a", "b"}));
    EXPECT_EQ(hub.scene->command({{"action", "toggleSceneLock"}, {"extra", 1}}), QString());
    EXPECT_TRUE(hub.viewport->sceneLockedIds.isEmpty());

    EXPECT_EQ(hub.scene->command({{"action", "selectObjects"}, {"ids", QJsonArray{"a"}}, {"activeId", "a"}}),
              QString());
    EXPECT_EQ(hub.scene->command({{"action", "toggleIsolation"}}), QString());
    EXPECT_TRUE(hub.viewport->objects[0].visible);
    EXPECT_FALSE(hub.viewport->objects[1].visible);
    EXPECT_EQ(hub.scene->command({{"action", "toggleIsolation"}}), QString());
    EXPECT_TRUE(hub.viewport->objects[1].visible);
    EXPECT_FALSE(hub.viewport->objects[2].visible); // hidden before, hidden again

    const QString revision = revisionOf(hub);
    EXPECT_EQ(hub.scene->command({{"action", "setVisibility"}, {"ids", QJsonArray{"a"}}, {"visible", true}}),
              QString());
    EXPECT_EQ(revisionOf(hub), revision);
    EXPECT_EQ(hub.scene->command({{"action", "selectObjects"}, {"ids", QJsonArray{}}, {"activeId", ""}}), QString());
    EXPECT_TRUE(hub.viewport->selectedObjectIds().isEmpty());
}

TEST(SceneCommands, InterfaceOrganizationRefusalsShowTheirMessages)
{
    Workspace hub;
    hub.viewport->setObjects({named("h", "Bust")});
    hub.action("renameFolder", QJsonObject{{"id", "missing"}, {"name", "X"}});
    EXPECT_EQ(hub.statusText, "Cannot place items here: invalid destination or hierarchy cycle");
    hub.viewport->activeIndex = -1;
    hub.action("createMesh");
    EXPECT_EQ(hub.statusText, "SCOPE_UNSUPPORTED"); // the bare code for the mesh actions
}

} // namespace
