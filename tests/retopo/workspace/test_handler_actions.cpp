// The action handler's editor, lab, export and reimport actions, the direct scene actions it ends
// in, the object menu, and the view keys of the workspace's event filter.

#include "workspace_test_support.h"

#include "bake/workspace.h"
#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "retopo/view/bake_preview.h"
#include "retopo/editor/editor.h"
#include "app/shared/inspector_grid.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/inspector/scene_tree.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"
#include "retopo/workspace/workspace_auto_retopo.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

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

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A Low read from an OBJ quad of the given size.
Object quadLow(const QString& id, float size)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quad.obj");
    const QByteArray s = QByteArray::number(size);
    if (!writeText(path, "v 0 0 0\nv " + s + " 0 0\nv " + s + " " + s + " 0\nv 0 " + s + " 0\nf 1 2 3 4\n"))
        return {};
    const Retopo::Result loaded =
        Retopo::WorkspaceImports::loadMeshFiles(path, QStringLiteral("target"), nullptr, -1, 2, 1);
    if (loaded.objects.isEmpty())
        return {};
    Object low = loaded.objects.first();
    low.id = id;
    return low;
}

// Records the operations the editor is asked for.
struct EditorCalls {
    QStringList operations;
    QList<QJsonObject> arguments;
    QString answer;
    void install(Workspace& hub)
    {
        hub.actions->editorOperationHook = [this](const QString& operation, const QJsonObject& args) {
            operations.append(operation);
            arguments.append(args);
            return answer;
        };
    }
};

TEST(ActionHandler, EveryNameOfTheHandlerIsTakenByACase)
{
    // Names whose owners are not built yet are answered by the handler, never left unknown.
    const char* names[] = {
        "cancel", "renameObject", "createFolder", "renameFolder", "deleteFolder", "setFolderExpanded",
        "moveSceneItems", "setVisibility", "createMesh", "deleteSelection", "duplicateSelection", "toggleIsolation",
        "frameSelection", "toggleSceneLock", "showAll", "hideAll", "uvScene", "uvLoading", "bakePreview",
        "cancelBakePreview", "activate", "fileAxes", "naming", "save", "saveProject", "bake:save", "saveAs",
        "openRecent", "clearRecent", "fileImportUV", "fileImportGltfUV", "fileExportUV", "fileImportRetopo",
        "fileImportBake", "exportSelectedUV", "reimportSelectedUV", "exportSelected", "reimportSelected",
        "fileExportRetopo", "open", "bake:open", "bake:bakeAll", "componentShortcut", "objectMenu",
        "functionSettings", "meshFunction", "makeSymmetry", "deleteSymmetry", "gridFill", "fillSelection",
        "faceRadiusStep", "editHistory", "autoRetopo", "import", "useUV", "frame", "standardView", "isolate",
        "hideSelected", "orbitCenter", "selectObjects", "select", "visibility", "remove", "deleteChild",
        "toggleSymmetry", "display"};
    for (const char* name : names) {
        Workspace hub;
        // Dialogs answer "cancelled" so that no action waits for a user.
        hub.dialogs->fileDialogHook = [](QWidget*, const QString&, const QString&, const QString&, bool, QString*) {
            return QString();
        };
        hub.actions->objectMenuHook = [](const QList<QPair<QString, bool>>&) { return QString(); };
        hub.autoRetopo->modalDialogHook = [](QDialog*) { return 0; };
        hub.viewport->setObjects({named("h", "Rock")});
        EXPECT_TRUE(hub.action(QString::fromLatin1(name), {{"index", 0}})) << name;
    }
    Workspace hub;
    EXPECT_FALSE(hub.action(QStringLiteral("noSuchAction")));
}

TEST(ActionHandler, EditorOperationsReachTheEditorOrReportItsToolsUnavailable)
{
    struct Case {
        const char* what;
        QString name;
        QJsonObject arguments;
        bool busy;
        QString operation; // expected editor operation; empty: the editor is not asked
        QJsonObject operationArguments;
        QString status;    // expected status without an editor hook ("Ready": unchanged)
    };
    const QString unavailable = QString::fromLatin1(Retopo::WorkspaceActions::editorToolsUnavailable);
    const Case cases[] = {
        {"tool key", "componentShortcut", {{"key", "q"}}, false, "applyToolKey", {{"key", "q"}}, unavailable},
        {"tool key while busy", "componentShortcut", {{"key", "q"}}, true, "", {}, "Ready"},
        {"make symmetry", "makeSymmetry", {}, false, "applySymmetryTopology", {{"deleteOpposite", false}}, unavailable},
        {"make symmetry while busy", "makeSymmetry", {}, true, "", {}, "Wait for the current operation"},
        {"delete symmetry", "deleteSymmetry", {}, false, "applySymmetryTopology", {{"deleteOpposite", true}}, unavailable},
        {"grid fill", "gridFill", {}, false, "startGridFill", {}, unavailable},
        {"grid fill while busy", "gridFill", {}, true, "", {}, "Ready"},
        {"fill selection", "fillSelection", {}, false, "fillFace", {}, unavailable},
        {"face radius", "faceRadiusStep", {{"direction", -1}, {"triangle", true}}, false, "stepFaceRadius",
         {{"direction", -1}, {"triangle", true}}, unavailable},
        {"face radius defaults", "faceRadiusStep", {}, false, "stepFaceRadius",
         {{"direction", 0}, {"triangle", false}}, unavailable},
        {"redo", "editHistory", {{"redo", true}}, false, "stepHistory", {{"redo", true}}, unavailable},
        {"undo", "editHistory", {}, false, "stepHistory", {{"redo", false}}, unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Workspace hub;
            hub.jobRunning = c.busy;
            EditorCalls calls;
            calls.install(hub);
            hub.action(c.name, c.arguments);
            if (c.operation.isEmpty()) {
                EXPECT_TRUE(calls.operations.isEmpty());
            } else {
                ASSERT_EQ(calls.operations, QStringList{c.operation});
                EXPECT_EQ(calls.arguments.first(), c.operationArguments);
                EXPECT_EQ(hub.statusText, QStringLiteral("Ready")); // a successful operation says nothing
            }
        }
        Workspace hub;
        hub.jobRunning = c.busy;
        hub.action(c.name, c.arguments);
        EXPECT_EQ(hub.statusText, c.status);
    }
}

TEST(ActionHandler, EditorMessagesShowForMakeSymmetryAndAreDroppedForDeleteSymmetry)
{
    Workspace hub;
    EditorCalls calls;
    calls.answer = QStringLiteral("No symmetry plane");
    calls.install(hub);
    hub.action(QStringLiteral("deleteSymmetry"));
    EXPECT_EQ(hub.statusText, QStringLiteral("Ready"));
    hub.action(QStringLiteral("makeSymmetry"));
    EXPECT_EQ(hub.statusText, QStringLiteral("No symmetry plane"));
}

TEST(ActionHandler, LabsAndOwnersNotBuiltAnswerUnavailableAndTheBakeLabTakesOnlyItsNames)
{
    struct Case {
        const char* what;
        QString name;
        bool bakeShown;
        QString status;
    } cases[] = {
        {"auto retopo settings cancelled", "autoRetopo", false, "Ready"},
        {"bake import", "fileImportBake", false, "Bake import is not available in this build"},
        {"bake command while shown", "bake:bakeAll", true, "Bake commands are not available in this build"},
        {"bake command while hidden", "bake:bakeAll", false, "Ready"},
        {"editor action while the Bake lab is shown", "componentShortcut", true, "Ready"},
        {"history while the Bake lab is shown", "editHistory", true, "Ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.autoRetopo->modalDialogHook = [](QDialog*) { return 0; };
        hub.bakeWorkspace->active = c.bakeShown;
        hub.action(c.name);
        EXPECT_EQ(hub.statusText, c.status);
    }
    // A running Bake job refuses the Bake import without a word.
    Workspace hub;
    hub.bakeWorkspace->jobRunning = true;
    hub.action(QStringLiteral("fileImportBake"));
    EXPECT_EQ(hub.statusText, QStringLiteral("Ready"));
}

TEST(ActionHandler, SaveDialogsCompleteTheSuffixAndAskBeforeReplacingWhatItNames)
{
    QTemporaryDir dir;
    const QString base = dir.filePath("out");
    ASSERT_TRUE(writeText(base + ".fbx", "existing"));
    ASSERT_TRUE(writeText(base + ".glb", "existing"));
    const QString failed = QStringLiteral("Export failed: disk full");
    struct Case {
        const char* what;
        QString name;
        QString chosen;   // what the dialog returns
        QString filter;   // the filter it reports
        bool uvLab;
        bool answer;      // the replace question's answer
        QString asked;    // the path the question names; empty: not asked
        QString exported; // "kind path" the exporter was given; empty: not called
        QString status;
    } cases[] = {
        {"Lows, suffix completed onto an existing file, kept", "fileExportRetopo", base, "FBX (*.fbx)", false, false,
         base + ".fbx", "", "Ready"},
        {"Lows, suffix completed onto an existing file, replaced", "fileExportRetopo", base, "FBX (*.fbx)", false,
         true, base + ".fbx", "lows " + base + ".fbx", "Export complete: " + QDir::toNativeSeparators(base + ".fbx")},
        {"Lows, a new file", "fileExportRetopo", dir.filePath("new"), "GLB (*.glb)", false, false, "",
         "lows " + dir.filePath("new.glb"), "Export complete: " + QDir::toNativeSeparators(dir.filePath("new.glb"))},
        {"UV mesh without the UV service", "fileExportUV", base, "GLB (*.glb)", false, true, base + ".glb", "",
         "Export failed: Native UV service is unavailable"},
        {"selected meshes, kept", "exportSelected", base, "GLB (*.glb)", false, false, base + ".glb", "", "Ready"},
        {"selected meshes, the question asked even for a typed suffix", "exportSelected", base + ".fbx",
         "GLB (*.glb)", false, true, base + ".fbx", "selection " + base + ".fbx", failed},
        {"selected UV meshes", "exportSelectedUV", base, "FBX (*.fbx)", true, true, base + ".fbx",
         "uvSelection " + base + ".fbx", failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({named("h", "Rock")});
        hub.viewport->setSelectedObjects({QStringLiteral("h")}, 0);
        hub.retopoActive = !c.uvLab;
        hub.dialogs->fileDialogHook = [&c](QWidget*, const QString&, const QString&, const QString&, bool save,
                                           QString* filter) {
            EXPECT_TRUE(save);
            if (filter)
                *filter = c.filter;
            return c.chosen;
        };
        QStringList asked;
        hub.dialogs->replaceQuestionHook = [&asked, &c](QWidget*, const QString& path) {
            asked.append(path);
            return c.answer;
        };
        QString exported;
        hub.exports->exportJobHook = [&exported](const QString& kind, const QJsonObject& request,
                                                 Retopo::WorkspaceExports::ExportDone done) {
            exported = kind + " " + request.value("path").toString();
            // The selection exports report a failure, the others succeed.
            done(kind.endsWith(QLatin1String("election")) ? QStringLiteral("disk full") : QString());
        };
        QJsonObject arguments;
        if (c.uvLab)
            arguments.insert("objectIds", QJsonArray{"h"});
        hub.action(c.name, arguments);
        EXPECT_EQ(asked, c.asked.isEmpty() ? QStringList() : QStringList{c.asked});
        EXPECT_EQ(exported, c.exported);
        EXPECT_EQ(hub.statusText.toStdString(), c.status.toStdString());
        EXPECT_FALSE(hub.exports->exportingLows);
    }
}

TEST(ActionHandler, WithoutTheExportersNoExportAsksForAFile)
{
    for (const char* name : {"fileExportRetopo", "fileExportUV", "exportSelected", "exportSelectedUV"}) {
        SCOPED_TRACE(name);
        Workspace hub;
        hub.viewport->setObjects({named("h", "Rock")});
        hub.viewport->setSelectedObjects({QStringLiteral("h")}, 0);
        hub.retopoActive = QLatin1String(name) != QLatin1String("exportSelectedUV");
        hub.exports->exportJobHook = nullptr; // the workspace installs its exporters; this is a build without them
        int dialogs = 0;
        hub.dialogs->fileDialogHook = [&dialogs](QWidget*, const QString&, const QString&, const QString&, bool,
                                                 QString*) {
            ++dialogs;
            return QStringLiteral("out.glb");
        };
        hub.action(QString::fromLatin1(name), {{"objectIds", QJsonArray{"h"}}});
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(hub.statusText, QString::fromLatin1(Retopo::WorkspaceExports::exportUnavailable));
        EXPECT_FALSE(hub.exports->exportingLows);
    }
}

TEST(ActionHandler, SelectionExportAndReimportAreRefusedWithoutASingleCurrentSelection)
{
    struct Case {
        const char* what;
        QString name;
        QStringList selected;
        bool locked;
        bool staleRevision;
        bool dialog; // whether the file dialog opens
    } cases[] = {
        {"export without selection", "exportSelected", {}, false, false, false},
        {"export with a stale revision", "exportSelected", {"a"}, false, true, false},
        {"export of two objects", "exportSelected", {"a", "b"}, false, false, true},
        {"reimport of two objects", "reimportSelected", {"a", "b"}, false, false, false},
        {"reimport of a locked object", "reimportSelected", {"a"}, true, false, false},
        {"reimport of one object", "reimportSelected", {"a"}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({named("a", "A"), named("b", "B")});
        hub.viewport->setSelectedObjects(QSet<QString>(c.selected.begin(), c.selected.end()), c.selected.isEmpty() ? -1 : 0);
        if (c.locked)
            hub.viewport->sceneLockedIds.insert("a");
        int dialogs = 0;
        hub.dialogs->fileDialogHook = [&dialogs](QWidget*, const QString&, const QString&, const QString&, bool,
                                                 QString*) {
            ++dialogs;
            return QString();
        };
        hub.exports->exportJobHook = [](const QString&, const QJsonObject&, Retopo::WorkspaceExports::ExportDone done) {
            done(QString());
        };
        QJsonObject arguments;
        if (c.staleRevision)
            arguments.insert("expectedRevision", "stale");
        hub.action(c.name, arguments);
        EXPECT_EQ(dialogs, c.dialog ? 1 : 0);
    }
}

TEST(ActionHandler, ReimportSelectedReplacesTheMeshOfTheSelectedLowAndKeepsItsIdentity)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bigger.obj");
    ASSERT_TRUE(writeText(path, "o Other\nv 0 0 0\nv 3 0 0\nv 3 3 0\nv 0 3 0\nf 1 2 3 4\n"));
    Workspace hub;
    Object low = quadLow("low", 1);
    ASSERT_TRUE(low.topology);
    low.name = "Rock_low";
    low.parentId = "h";
    hub.viewport->setObjects({named("h", "Rock"), low});
    hub.viewport->setSelectedObjects({QStringLiteral("low")}, 1);
    hub.dialogs->fileDialogHook = [&path](QWidget*, const QString&, const QString&, const QString&, bool save,
                                          QString*) { return save ? QString() : path; };
    hub.action(QStringLiteral("reimportSelected"));
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(hub.statusText, QStringLiteral("Import complete: selected mesh replaced"));
    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    const Object& replaced = hub.viewport->objects[1];
    EXPECT_EQ(replaced.id, QStringLiteral("low"));
    EXPECT_EQ(replaced.name, QStringLiteral("Rock_low"));
    EXPECT_EQ(replaced.parentId, QStringLiteral("h"));
    ASSERT_TRUE(replaced.topology);
    float largest = 0;
    for (const QVector3D& position : replaced.topology->positions)
        largest = std::max({largest, position.x(), position.y(), position.z()});
    EXPECT_FLOAT_EQ(largest, 3.0f);

    // A document with two objects is refused before the scene changes.
    const QString two = dir.filePath("two.json");
    ASSERT_TRUE(writeText(two, R"({"format": "Tarvox_MeshDocument", "version": 1,
        "objects": [{"id": "a", "meshId": "m"}, {"id": "b", "meshId": "m"}],
        "meshes": [{"id": "m", "positions": [0, 0, 0, 1, 0, 0, 1, 1, 0], "faceOffsets": [0, 3],
                    "cornerVertices": [0, 1, 2]}]})"));
    int asked = 0;
    hub.dialogs->fileDialogHook = [&two, &asked](QWidget*, const QString&, const QString&, const QString&, bool,
                                                 QString*) {
        ++asked;
        return two;
    };
    hub.action(QStringLiteral("reimportSelected"));
    EXPECT_EQ(asked, 1) << hub.scene->state().value("selectedIds").toArray().size();
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(hub.statusText.toStdString(), "Import failed: AMBIGUOUS_SOURCE");
}

TEST(SceneActions, SelectSendsTheIdsAndTheActiveIdToTheSceneCommand)
{
    struct Case {
        const char* what;
        QString name;
        QJsonObject arguments;
        QSet<QString> selected;
        QString active;
        QString status;
    } cases[] = {
        {"select an object", "select", {{"index", 1}}, {"b"}, "b", "Ready"},
        {"select with an invalid index clears", "select", {{"index", 7}}, {}, "", "Ready"},
        {"the indexed object becomes active", "selectObjects", {{"ids", QJsonArray{"a", "c"}}, {"index", 2}},
         {"a", "c"}, "c", "Ready"},
        {"else the first in scene order", "selectObjects", {{"ids", QJsonArray{"c", "a"}}, {"index", 1}},
         {"a", "c"}, "a", "Ready"},
        {"an unknown id is refused", "selectObjects", {{"ids", QJsonArray{"zz"}}}, {"b"}, "b", "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({named("a", "A"), named("b", "B"), named("c", "C")});
        hub.viewport->setSelectedObjects({QStringLiteral("b")}, 1);
        hub.action(c.name, c.arguments);
        EXPECT_EQ(hub.viewport->selectedObjectIds(), c.selected);
        EXPECT_EQ(hub.viewport->activeObjectId, c.active);
        EXPECT_EQ(hub.statusText, c.status);
    }
}

TEST(SceneActions, SymmetryAndDisplayKeysWaitForTheEditorAndGoThroughTheViewState)
{
    Workspace hub;
    hub.action(QStringLiteral("toggleSymmetry"));
    EXPECT_TRUE(hub.viewport->symmetry);
    hub.viewport->editor->blockingWork = true;
    hub.action(QStringLiteral("toggleSymmetry"));
    hub.action(QStringLiteral("display"), {{"key", "symmetryY"}, {"value", true}});
    EXPECT_TRUE(hub.viewport->symmetry);
    EXPECT_FALSE(hub.viewport->symmetryY);
    hub.viewport->editor->blockingWork = false;

    hub.action(QStringLiteral("display"), {{"key", "symmetryY"}, {"value", true}});
    EXPECT_TRUE(hub.viewport->symmetryY);
    hub.action(QStringLiteral("display"), {{"key", "upAxis"}, {"value", 1}});
    EXPECT_EQ(hub.viewport->upAxis, 1);
    hub.action(QStringLiteral("display"), {{"key", "fillAssistance"}, {"value", true}});
    EXPECT_TRUE(hub.viewport->fillAssistance);
    // A key neither list knows changes nothing.
    const QJsonObject before = hub.viewport->viewState(true);
    hub.action(QStringLiteral("display"), {{"key", "bogus"}, {"value", true}});
    EXPECT_EQ(hub.viewport->viewState(true), before);
}

TEST(SceneActions, MemoryStatisticsAreOnlyClosedAndNotWhileTheWorkspaceIsBusy)
{
    struct Case {
        const char* what;
        bool value;
        std::function<void(Workspace&)> setup;
        bool stillShown;
    } cases[] = {
        {"closing", false, [](Workspace&) {}, false},
        {"opening is not the action's", true, [](Workspace&) {}, true},
        {"while a job runs", false, [](Workspace& hub) { hub.jobRunning = true; }, true},
        {"while a lab switch is pending", false, [](Workspace& hub) { hub.labs->pendingLab = "uv"; }, true},
        {"while the editor is busy", false, [](Workspace& hub) { hub.viewport->editor->blockingWork = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.window()->setProperty("memoryStatisticsVisible", true);
        c.setup(hub);
        // The direct path, as the action handler reaches it after its gates.
        hub.scene->objectAction(QStringLiteral("display"), {{"key", "memoryStatistics"}, {"value", c.value}});
        EXPECT_EQ(hub.window()->property("memoryStatisticsVisible").toBool(), c.stillShown);
    }
}

TEST(WorkspaceEvents, AHeldBakePreviewIsReleasedByFocusLossADialogOrLettingGoOfF1)
{
    struct Case {
        const char* what;
        std::function<void(Workspace&)> send;
        bool released;
    } cases[] = {
        {"view loses the focus",
         [](Workspace& hub) {
             QFocusEvent event(QEvent::FocusOut);
             QApplication::sendEvent(hub.viewport, &event);
         },
         true},
        {"a dialog shows",
         [](Workspace&) {
             QDialog dialog;
             dialog.setAttribute(Qt::WA_DontShowOnScreen);
             dialog.show();
         },
         true},
        {"F1 released",
         [](Workspace& hub) {
             QKeyEvent event(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
             QApplication::sendEvent(hub.viewport, &event);
         },
         true},
        {"F1 released by auto-repeat",
         [](Workspace& hub) {
             QKeyEvent event(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier, QString(), true);
             QApplication::sendEvent(hub.viewport, &event);
         },
         false},
        {"another key released",
         [](Workspace& hub) {
             QKeyEvent event(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier);
             QApplication::sendEvent(hub.viewport, &event);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.bakePreview->held = true;
        c.send(hub);
        EXPECT_EQ(hub.bakePreview->held, !c.released);
    }
}

TEST(SceneActions, HideSelectedWithoutSelectionPicksOnlyInsideTheView)
{
    Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.resize(400, 300);
    hub.show();
    hub.viewport->setGeometry(0, 0, 400, 300);
    hub.viewport->show();
    hub.viewport->setObjects({named("a", "A")});
    hub.viewport->setSelectedObjects({}, -1);
    hub.scene->cursorPositionHook = [&hub] { return hub.viewport->mapToGlobal(QPoint(-50, -50)); };
    EXPECT_EQ(hub.scene->objectUnderCursor(), -1);
    hub.action(QStringLiteral("hideSelected"));
    EXPECT_TRUE(hub.viewport->objects[0].visible);
}

TEST(ObjectMenu, OffersTheEntriesTheSceneAllowsAndRunsTheChosenOne)
{
    Workspace hub;
    hub.viewport->setObjects({named("a", "A"), named("b", "B")});
    hub.viewport->setSelectedObjects({QStringLiteral("a")}, 0);
    hub.viewport->sceneLockedIds.insert("b");
    QList<QPair<QString, bool>> offered;
    QString choice = QStringLiteral("hideAll");
    hub.actions->objectMenuHook = [&](const QList<QPair<QString, bool>>& entries) {
        offered = entries;
        return choice;
    };
    hub.action(QStringLiteral("objectMenu"), {{"index", 1}});
    // The object under the menu becomes the selection.
    EXPECT_EQ(hub.viewport->selectedObjectIds(), QSet<QString>{QStringLiteral("b")});
    QStringList order;
    QHash<QString, bool> enabled;
    for (const auto& entry : offered) {
        order.append(entry.first);
        enabled.insert(entry.first, entry.second);
    }
    EXPECT_EQ(order, (QStringList{"renameObject", "exportSelected", "reimportSelected", "duplicateSelection",
                                  "frameSelection", "toggleIsolation", "toggleSceneLock", "showAll", "hideAll",
                                  "deleteSelection"}));
    EXPECT_FALSE(enabled.value("renameObject")); // locked
    EXPECT_TRUE(enabled.value("exportSelected"));
    EXPECT_FALSE(enabled.value("reimportSelected")); // locked
    ASSERT_TRUE(enabled.value("hideAll"));
    for (const Object& object : hub.viewport->objects)
        EXPECT_FALSE(object.visible) << object.id.toStdString();

    // A disabled entry cannot be chosen; an invalid index or a busy workspace shows no menu.
    choice = QStringLiteral("reimportSelected");
    int dialogs = 0;
    hub.dialogs->fileDialogHook = [&dialogs](QWidget*, const QString&, const QString&, const QString&, bool, QString*) {
        ++dialogs;
        return QString();
    };
    hub.action(QStringLiteral("objectMenu"), {{"index", 1}});
    EXPECT_EQ(dialogs, 0);
    offered.clear();
    hub.action(QStringLiteral("objectMenu"), {{"index", 5}});
    hub.jobRunning = true;
    hub.action(QStringLiteral("objectMenu"), {{"index", 0}});
    EXPECT_TRUE(offered.isEmpty());
}

TEST(ObjectDetachedCopy, TheCopyEditsItsOwnTopologyAndSharesTheRest)
{
    Object low = quadLow("low", 1);
    ASSERT_TRUE(low.topology);
    const Object copy = Object::detachedCopy(low);
    EXPECT_NE(copy.topology, low.topology);
    EXPECT_EQ(copy.topology->positions, low.topology->positions);
    EXPECT_EQ(copy.geometry, low.geometry);
    copy.topology->positions[0] = QVector3D(9, 9, 9);
    EXPECT_EQ(low.topology->positions[0], QVector3D(0, 0, 0));
    Object high = named("h", "H");
    EXPECT_FALSE(Object::detachedCopy(high).topology);
}

// ---- The event filter's view keys ----

struct Seen : QObject {
    QList<int> keys;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
};

struct ShownHub {
    Workspace hub;
    ShownHub()
    {
        hub.setAttribute(Qt::WA_DontShowOnScreen);
        hub.resize(400, 300);
        hub.show();
        hub.viewport->setGeometry(0, 0, 400, 300);
        hub.viewport->show();
    }
    void press(int key, Qt::KeyboardModifiers modifiers, bool repeated = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeated);
        QApplication::sendEvent(hub.viewport, &event);
    }
};

TEST(WorkspaceEvents, ShiftAAddsALowAndShiftDDeletesTheActiveLowOncePerPress)
{
    ShownHub shown;
    Workspace& hub = shown.hub;
    hub.viewport->setObjects({named("h", "Rock")});
    hub.viewport->setSelectedObjects({QStringLiteral("h")}, 0);
    hub.viewport->activeIndex = 0;
    shown.press(Qt::Key_A, Qt::ShiftModifier);
    shown.press(Qt::Key_A, Qt::ShiftModifier, true);
    ASSERT_EQ(hub.viewport->objects.size(), 2u) << hub.statusText.toStdString();
    EXPECT_EQ(hub.viewport->objects[1].role, QStringLiteral("target"));

    // Shift+D deletes only a Low: with the High active nothing goes.
    hub.viewport->setSelectedObjects({QStringLiteral("h")}, 0);
    hub.viewport->activeIndex = 0;
    shown.press(Qt::Key_D, Qt::ShiftModifier);
    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    hub.viewport->setSelectedObjects({hub.viewport->objects[1].id}, 1);
    hub.viewport->activeIndex = 1;
    shown.press(Qt::Key_D, Qt::ShiftModifier, true);
    EXPECT_EQ(hub.viewport->objects.size(), 2u);
    shown.press(Qt::Key_D, Qt::ShiftModifier);
    EXPECT_EQ(hub.viewport->objects.size(), 1u);
}

TEST(WorkspaceEvents, APreparingViewTakesOnlyItsFramingKeysAndF1NeverReachesIt)
{
    ShownHub shown;
    Workspace& hub = shown.hub;
    Seen seen;
    hub.viewport->installEventFilter(&seen);
    // A running job makes the view prepare.
    hub.jobRunning = true;
    hub.publish();
    ASSERT_TRUE(hub.viewport->preparing);
    for (int key : {Qt::Key_Q, Qt::Key_5, Qt::Key_F, Qt::Key_W})
        shown.press(key, Qt::NoModifier);
    EXPECT_EQ(seen.keys, (QList<int>{Qt::Key_5, Qt::Key_F}));
    hub.jobRunning = false;
    hub.publish();
    ASSERT_FALSE(hub.viewport->preparing);
    seen.keys.clear();
    shown.press(Qt::Key_F1, Qt::NoModifier);
    shown.press(Qt::Key_Q, Qt::NoModifier);
    EXPECT_EQ(seen.keys, QList<int>{Qt::Key_Q});
}

TEST(WorkspaceEvents, UserInputInTheWorkspaceEndsAPendingCameraHandOver)
{
    ShownHub shown;
    Workspace& hub = shown.hub;
    hub.handoff->target = hub.currentLabId();
    hub.handoff->outcome = QStringLiteral("pending");
    // Input elsewhere leaves the hand-over alone.
    QWidget other;
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&other, &outside);
    EXPECT_EQ(hub.handoff->outcome, QStringLiteral("pending"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), hub.viewport->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hub.viewport, &press);
    EXPECT_EQ(hub.handoff->outcome, QStringLiteral("user-input"));
    EXPECT_TRUE(hub.handoff->target.isEmpty());
}

TEST(WorkspaceEvents, AViewShownWhileAFocusRequestWaitsTakesTheFocusThen)
{
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested ? "focus requested while the view was hidden" : "no focus request");
        ShownHub shown;
        Workspace& hub = shown.hub;
        QLineEdit field(&hub);
        field.show();
        field.setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(hub.focusWidget(), &field);
        hub.viewport->hide();
        if (requested)
            hub.publication->requestViewFocus();
        QCoreApplication::processEvents();
        // A hidden view cannot take the focus: the request waits for the view to show.
        ASSERT_EQ(hub.focusWidget(), &field);
        hub.viewport->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(hub.focusWidget(), requested ? static_cast<QWidget*>(hub.viewport) : &field);
    }
}

TEST(WorkspaceEvents, EscapeOnTheRetopoViewDropsTheBakePreviewAndStillReachesTheView)
{
    struct Case {
        const char* what;
        int key;
        bool bakeShown;
        bool cancelled;
    } cases[] = {
        {"Escape", Qt::Key_Escape, false, true},
        {"another key", Qt::Key_Q, false, false},
        {"Escape while the Bake lab is shown", Qt::Key_Escape, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownHub shown;
        Workspace& hub = shown.hub;
        Seen seen;
        hub.viewport->installEventFilter(&seen);
        hub.bakeWorkspace->active = c.bakeShown;
        hub.bakePreview->held = true;
        const quint64 generation = hub.bakePreview->generation;
        shown.press(c.key, Qt::NoModifier);
        EXPECT_EQ(!hub.bakePreview->held, c.cancelled);
        EXPECT_EQ(hub.bakePreview->generation != generation, c.cancelled);
        EXPECT_EQ(seen.keys, QList<int>{c.key});
    }
}

TEST(WorkspaceEvents, MeshFilesDroppedOnTheSceneTreeImportAsReferences)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tree.obj");
    ASSERT_TRUE(writeText(path, "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n"));
    Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.resize(600, 300);
    hub.show();
    hub.viewport->setGeometry(0, 0, 400, 300);
    hub.viewport->show();
    // The scene tree shows in an inspector of four columns or more.
    const int columns = QtUi::InspectorWidth::instance()->columns;
    ASSERT_EQ(QtUi::InspectorWidth::instance()->setColumns(6), QString());
    auto* workbench = new Retopo::NativeWorkbench(nullptr, &hub);
    workbench->setGeometry(200, 0, 400, 300);
    workbench->show();
    hub.inspector = workbench;
    QWidget* tree = workbench->sceneTree->viewport();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // A closed Scene section hides the tree: the inspector is then no drop area.
    workbench->sceneHeading->setChecked(false);
    QDragEnterEvent away(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(QApplication::sendEvent(tree, &away) && away.isAccepted());
    workbench->sceneHeading->setChecked(true);
    QCoreApplication::processEvents();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_EQ(hub.viewport->objects.size(), 1u) << hub.statusText.toStdString();
    EXPECT_EQ(hub.viewport->objects[0].role, QStringLiteral("reference"));
    QtUi::InspectorWidth::instance()->setColumns(columns);
}

} // namespace
