// The workspace's command entry: every named action passes its gates here and reaches its owner.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"

#include "app/shared/main_window_services.h"
#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "meshio/roles.h"
#include "retopo/editor/editor.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_uv.h"

#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace Retopo {

namespace {

// Actions that pass without the operation gate, because they only read, save or cancel.
bool passesWithoutGate(const QString& name)
{
    static const QSet<QString> names{
        QStringLiteral("frame"),        QStringLiteral("standardView"), QStringLiteral("orbitCenter"),
        QStringLiteral("fileAxes"),     QStringLiteral("clearRecent"),  QStringLiteral("save"),
        QStringLiteral("saveAs"),       QStringLiteral("saveProject"),  QStringLiteral("open"),
        QStringLiteral("openRecent"),   QStringLiteral("cancel"),       QStringLiteral("fileExportRetopo"),
        QStringLiteral("fileExportUV")};
    return names.contains(name);
}

bool alwaysGated(const QString& name)
{
    static const QSet<QString> names{QStringLiteral("fileImportUV"), QStringLiteral("fileImportGltfUV"),
                                     QStringLiteral("fileImportRetopo"), QStringLiteral("fileImportBake"),
                                     QStringLiteral("naming"), QStringLiteral("useUV"), QStringLiteral("activate")};
    return names.contains(name);
}

// The scene actions that go through the scene command unless the command itself forwards them.
bool forwardedSceneAction(const QString& name)
{
    static const QSet<QString> names{
        QStringLiteral("createFolder"),   QStringLiteral("renameFolder"),      QStringLiteral("deleteFolder"),
        QStringLiteral("setFolderExpanded"), QStringLiteral("moveSceneItems"), QStringLiteral("setVisibility"),
        QStringLiteral("createMesh"),     QStringLiteral("deleteSelection"),   QStringLiteral("duplicateSelection"),
        QStringLiteral("toggleIsolation"), QStringLiteral("frameSelection"),   QStringLiteral("toggleSceneLock"),
        QStringLiteral("showAll"),        QStringLiteral("hideAll")};
    return names.contains(name);
}

// What the status line says for a refused scene organization action; other actions show the code.
QString organizationMessage(const QString& name, const QString& code)
{
    static const QSet<QString> organization{QStringLiteral("createFolder"), QStringLiteral("renameFolder"),
                                            QStringLiteral("deleteFolder"), QStringLiteral("setFolderExpanded"),
                                            QStringLiteral("moveSceneItems")};
    if (!organization.contains(name))
        return code;
    if (code == QLatin1String("INVALID_ARGUMENT"))
        return QStringLiteral("Cannot place items here: invalid destination or hierarchy cycle");
    if (code == QLatin1String("SCOPE_UNSUPPORTED"))
        return QStringLiteral("Unlock items or move their Low children before changing this relationship");
    if (code == QLatin1String("STALE_REVISION"))
        return QStringLiteral("Scene or retained Low surface changed. Start the drag again");
    if (code == QLatin1String("BUSY"))
        return QStringLiteral("Finish the current operation before organizing Scene items");
    return code;
}

} // namespace

WorkspaceActions::WorkspaceActions(Workspace& hub)
    : hub(hub)
{
}

bool WorkspaceActions::action(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    // ---- Before any gate ----
    if (name == QLatin1String("cancel")) {
        if (hub.jobs->cancel)
            hub.jobs->cancel->exchange(true);
        if (hub.operationProgress.active)
            hub.operationProgress.setMessage(hub.operationProgress.generation,
                                             QStringLiteral("Cancellation requested; waiting for worker"));
        hub.publish();
        return true;
    }
    if (name == QLatin1String("renameObject") || (!sceneCommandForwarding && forwardedSceneAction(name))) {
        QJsonObject request = arguments;
        request.insert(QStringLiteral("action"), name);
        const QString code = hub.scene->command(request);
        if (!code.isEmpty()) {
            hub.statusText = organizationMessage(name, code);
            hub.publish();
        }
        return true;
    }
    if (name == QLatin1String("uvScene")) {
        hub.uvSceneHasMesh = arguments.value(QLatin1String("hasMesh")).toBool(false);
        hub.publish();
        return true;
    }
    if (name == QLatin1String("uvLoading")) {
        hub.uvLoading = arguments.value(QLatin1String("loading")).toBool(false);
        hub.publish();
        return true;
    }
    if (name == QLatin1String("bakePreview")) {
        hub.bakePreview->hold(arguments.value(QLatin1String("held")).toBool(false), false);
        return true;
    }
    if (name == QLatin1String("cancelBakePreview")) {
        hub.bakePreview->cancel();
        return true;
    }

    // ---- The operation gate ----
    const bool bakeShown = hub.bakeWorkspace->active;
    const bool gated = alwaysGated(name)
        || !(bakeShown || name.startsWith(QLatin1String("bake:")) || passesWithoutGate(name));
    if (gated && !hub.canStartOperation(name))
        return true;

    if (name != QLatin1String("frame") && name != QLatin1String("standardView"))
        hub.bakePreview->hold(false, false);

    if (name == QLatin1String("activate")) {
        hub.switchLab(arguments.value(QLatin1String("tab")).toString());
        return true;
    }
    if (hub.labPreparing || !hub.labs->pendingLab.isEmpty())
        return true;

    const bool busy = hub.jobRunning || hub.openingProject;
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();

    // ---- Files, projects and imports ----
    if (name == QLatin1String("fileAxes")) {
        const QString key = arguments.value(QLatin1String("key")).toString();
        const int value = arguments.value(QLatin1String("value")).toInt(-2);
        if ((key != QLatin1String("importUpAxis") && key != QLatin1String("exportUpAxis"))
            || (value != -1 && value != 1 && value != 2))
            return true;
        QSettings().setValue(QStringLiteral("retopo/") + key, value);
        hub.publish();
        return true;
    }
    if (name == QLatin1String("naming")) {
        const QString key = arguments.value(QLatin1String("key")).toString();
        const bool value = arguments.value(QLatin1String("value")).toBool(false);
        if (key != QLatin1String("renameHigh") && key != QLatin1String("renameLow") && key != QLatin1String("renameBlender"))
            return true;
        QSettings().setValue(QStringLiteral("retopo/") + key, value);
        if (key == QLatin1String("renameBlender") && value) {
            QList<Object> objects(hub.viewport->objects.begin(), hub.viewport->objects.end());
            assignLowHighRoles(objects, hub.viewport->organization.value(QLatin1String("explicitRoles")).toObject());
            hub.viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()), true);
        }
        hub.publish();
        return true;
    }
    if (name == QLatin1String("save") || name == QLatin1String("saveProject") || name == QLatin1String("bake:save")) {
        hub.projects->save();
        return true;
    }
    if (name == QLatin1String("saveAs")) {
        hub.projects->saveAs();
        return true;
    }
    if (name == QLatin1String("openRecent")) {
        const QString path = arguments.value(QLatin1String("path")).toString();
        // Only a path the recent list offers: the argument never names an arbitrary file.
        if (path.isEmpty() || !QtUi::RecentProjects::load(5).contains(path))
            return true;
        hub.projects->openTarvox(path, {}, true);
        return true;
    }
    if (name == QLatin1String("clearRecent")) {
        if (busy || hub.bakeWorkspace->isBusy())
            return true;
        QSettings().remove(QStringLiteral("projects/recent"));
        hub.publish();
        return true;
    }
    if (name == QLatin1String("fileImportRetopo")) {
        if (busy || editorBusy)
            return true;
        QPointer<Workspace> self(&hub);
        const QString path = hub.dialogs->chooseFile(parent, [self](QWidget* dialogParent) {
            if (!self)
                return QString();
            return self->dialogs->askOpenFile(
                dialogParent, translateText(QStringLiteral("Import Reference Mesh for Retopo")), QString(),
                translateText(QStringLiteral("3D Files (*.obj *.fbx *.gltf *.glb *.ply *.off *.stl)")));
        });
        if (self && !path.isEmpty())
            hub.imports->importFile(path, QStringLiteral("reference"));
        return true;
    }
    if (name == QLatin1String("fileImportGltfUV")) {
        if (busy || editorBusy)
            return true;
        const QString path = arguments.value(QLatin1String("path")).toString();
        hub.publication->requestViewFocus();
        if (path.isEmpty())
            return true;
        // The path comes from the caller, not from a dialog: only an existing regular mesh file.
        static const QStringList meshSuffixes{QStringLiteral("obj"), QStringLiteral("fbx"), QStringLiteral("gltf"),
                                              QStringLiteral("glb"), QStringLiteral("ply"), QStringLiteral("off"),
                                              QStringLiteral("stl")};
        const QFileInfo file(path);
        if (!file.isFile() || !meshSuffixes.contains(file.suffix().toLower())) {
            hub.statusText = QStringLiteral("INVALID_PATH");
            hub.publish();
            return true;
        }
        const bool empty = hub.viewport->objects.empty();
        const int axis = empty ? 2 : hub.viewport->upAxis;
        const int sign = empty ? 1 : hub.viewport->upSign;
        const QString absolute = file.absoluteFilePath();
        QPointer<Workspace> self(&hub);
        hub.jobs->run(
            [absolute, axis, sign](CancelFlag cancel) {
                return WorkspaceImports::loadMeshFiles(absolute, QStringLiteral("target"), cancel, -1, axis, sign);
            },
            [self, axis, sign](Result& result) {
                if (!self)
                    return;
                if (!result.message.isEmpty()) {
                    self->statusText = result.message;
                    return;
                }
                std::vector<Object> objects = self->viewport->objects;
                objects.insert(objects.end(), result.objects.begin(), result.objects.end());
                self->viewport->upAxis = axis;
                self->viewport->upSign = sign;
                self->viewport->setObjects(std::move(objects), true);
                self->publish();
                self->switchLab(QStringLiteral("uv"));
            },
            QStringLiteral("Loading geometry and building surface lookup..."));
        return true;
    }
    if (uvFileAction(name, arguments, parent) || selectionFileAction(name, arguments, parent))
        return true;
    if (name == QLatin1String("open") || name == QLatin1String("bake:open")) {
        hub.projects->openProjectDialog();
        return true;
    }

    // ---- The Bake lab's own commands ----
    if (name.startsWith(QLatin1String("bake:"))) {
        // The Bake lab's commands are not built yet: while it is shown, it says so.
        if (bakeShown) {
            hub.statusText = QStringLiteral("Bake commands are not available in this build");
            hub.publish();
        }
        return true;
    }
    if (bakeShown)
        return true;

    // ---- Editor and lab actions ----
    if (labAction(name, arguments, parent))
        return true;

    if (name == QLatin1String("functionSettings")) {
        QJsonObject command = arguments;
        command.insert(QStringLiteral("action"), QStringLiteral("setting"));
        command.insert(QStringLiteral("expectedRevision"),
                       hub.automation->editorState().value(QLatin1String("revision")));
        const QString error = hub.automation->toolCommand(command);
        if (!error.isEmpty()) {
            hub.statusText = error;
            hub.publish();
        }
        return true;
    }
    if (name == QLatin1String("meshFunction")) {
        const QString function = arguments.value(QLatin1String("function")).toString();
        QJsonObject command{
            {QStringLiteral("action"), function},
            {QStringLiteral("expectedRevision"), hub.automation->editorState().value(QLatin1String("revision"))}};
        const int active = hub.viewport->activeIndex;
        if (active >= 0 && active < int(hub.viewport->objects.size()))
            command.insert(QStringLiteral("objectId"), hub.viewport->objects[std::size_t(active)].id);
        if (hub.viewport->editor) {
            const Editor::MeshFunctionSettings& settings = hub.viewport->editor->functionSettings;
            if (function == QLatin1String("flipMirror")) {
                command.insert(QStringLiteral("axis"), settings.flipAxis);
                command.insert(QStringLiteral("space"), settings.flipSpace);
            } else if (function == QLatin1String("decimate")) {
                command.insert(QStringLiteral("ratio"), settings.decimateRatio);
            } else if (function == QLatin1String("inflate")) {
                command.insert(QStringLiteral("distance"), settings.inflateDistance);
            }
        }
        if (function == QLatin1String("decimate") && decimateInBackground(command))
            return true;
        QJsonObject result;
        const QString error = hub.automation->topologyCommand(command, &result);
        if (!error.isEmpty())
            hub.statusText = error;
        else if (!result.value(QLatin1String("changed")).toBool())
            hub.statusText = QStringLiteral("Mesh unchanged");
        else if (function == QLatin1String("flipMirror"))
            hub.statusText = QStringLiteral("Low mesh reflected");
        else if (function == QLatin1String("inflate"))
            hub.statusText = QStringLiteral("Low mesh inflated");
        else
            hub.statusText = QStringLiteral("Low mesh decimated");
        hub.publish();
        return true;
    }
    if (name == QLatin1String("import")) {
        if (busy)
            return true;
        const QString role = arguments.value(QLatin1String("role")).toString() == QLatin1String("target")
                                 ? QStringLiteral("target")
                                 : QStringLiteral("reference");
        QPointer<Workspace> self(&hub);
        const QString path =
            hub.dialogs->chooseFile(hub.dialogs->detachedLabWindow(), [self, role](QWidget* dialogParent) {
                return self ? self->imports->chooseMeshFile(role, dialogParent) : QString();
            });
        if (self && !path.isEmpty())
            hub.imports->importFile(path, role);
        return true;
    }
    if (name == QLatin1String("useUV")) {
        hub.uv->useUV();
        return true;
    }
    if (name == QLatin1String("undo") || name == QLatin1String("redo")) {
        if (hub.viewport->editor)
            hub.viewport->editor->stepHistory(name == QLatin1String("redo"));
        hub.publish();
        return true;
    }
    if (name == QLatin1String("frame")) {
        hub.viewport->frameObjects(arguments.value(QLatin1String("all")).toBool(true));
        hub.publish();
        return true;
    }
    if (name == QLatin1String("standardView")) {
        const int index = arguments.value(QLatin1String("index")).toInt(0);
        if (index < -1 || index > 5)
            return true;
        hub.viewport->setViewPreset(index);
        hub.publish();
        return true;
    }
    return hub.scene->objectAction(name, arguments);
}

} // namespace Retopo
