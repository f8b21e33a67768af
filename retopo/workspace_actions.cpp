// The workspace's command entry: every named action passes its gates here and reaches its owner.

#include "retopo/workspace.h"

#include "app/shared/main_window_services.h"
#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "meshio/roles.h"
#include "retopo/bake_preview.h"
#include "retopo/editor.h"
#include "retopo/viewport.h"
#include "retopo/workspace_dialogs.h"
#include "retopo/workspace_imports.h"
#include "retopo/workspace_jobs.h"
#include "retopo/workspace_labs.h"
#include "retopo/workspace_projects.h"
#include "retopo/workspace_publication.h"
#include "retopo/workspace_scene.h"
#include "retopo/workspace_uv.h"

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

bool Workspace::action(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    // ---- Before any gate ----
    if (name == QLatin1String("cancel")) {
        if (jobs->cancel)
            jobs->cancel->exchange(true);
        if (operationProgress.active)
            operationProgress.setMessage(operationProgress.generation,
                                         QStringLiteral("Cancellation requested; waiting for worker"));
        publish();
        return true;
    }
    if (name == QLatin1String("renameObject") || (!sceneCommandForwarding && forwardedSceneAction(name))) {
        QJsonObject request = arguments;
        request.insert(QStringLiteral("action"), name);
        const QString code = scene->command(request);
        if (!code.isEmpty()) {
            statusText = organizationMessage(name, code);
            publish();
        }
        return true;
    }
    if (name == QLatin1String("uvScene")) {
        uvSceneHasMesh = arguments.value(QLatin1String("hasMesh")).toBool(false);
        publish();
        return true;
    }
    if (name == QLatin1String("uvLoading")) {
        uvLoading = arguments.value(QLatin1String("loading")).toBool(false);
        publish();
        return true;
    }
    if (name == QLatin1String("bakePreview")) {
        bakePreview->hold(arguments.value(QLatin1String("held")).toBool(false), false);
        return true;
    }
    if (name == QLatin1String("cancelBakePreview")) {
        bakePreview->cancel();
        return true;
    }

    // ---- The operation gate ----
    const bool bakeShown = bakeWorkspace->active;
    const bool gated = alwaysGated(name)
        || !(bakeShown || name.startsWith(QLatin1String("bake:")) || passesWithoutGate(name));
    if (gated && !canStartOperation(name))
        return true;

    if (name != QLatin1String("frame") && name != QLatin1String("standardView"))
        bakePreview->hold(false, false);

    if (name == QLatin1String("activate")) {
        switchLab(arguments.value(QLatin1String("tab")).toString());
        return true;
    }
    if (labPreparing || !labs->pendingLab.isEmpty())
        return true;

    const bool busy = jobRunning || openingProject;
    const bool editorBusy = viewport->editor && viewport->editor->hasBlockingWork();

    // ---- Files, projects and imports ----
    if (name == QLatin1String("fileAxes")) {
        const QString key = arguments.value(QLatin1String("key")).toString();
        const int value = arguments.value(QLatin1String("value")).toInt(-2);
        if ((key != QLatin1String("importUpAxis") && key != QLatin1String("exportUpAxis"))
            || (value != -1 && value != 1 && value != 2))
            return true;
        QSettings().setValue(QStringLiteral("retopo/") + key, value);
        publish();
        return true;
    }
    if (name == QLatin1String("naming")) {
        const QString key = arguments.value(QLatin1String("key")).toString();
        const bool value = arguments.value(QLatin1String("value")).toBool(false);
        if (key != QLatin1String("renameHigh") && key != QLatin1String("renameLow") && key != QLatin1String("renameBlender"))
            return true;
        QSettings().setValue(QStringLiteral("retopo/") + key, value);
        if (key == QLatin1String("renameBlender") && value) {
            QList<Object> objects(viewport->objects.begin(), viewport->objects.end());
            assignLowHighRoles(objects, viewport->organization.value(QLatin1String("explicitRoles")).toObject());
            viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()), true);
        }
        publish();
        return true;
    }
    if (name == QLatin1String("save") || name == QLatin1String("saveProject") || name == QLatin1String("bake:save")) {
        projects->save();
        return true;
    }
    if (name == QLatin1String("saveAs")) {
        projects->saveAs();
        return true;
    }
    if (name == QLatin1String("openRecent")) {
        const QString path = arguments.value(QLatin1String("path")).toString();
        // Only a path the recent list offers: the argument never names an arbitrary file.
        if (path.isEmpty() || !QtUi::RecentProjects::load(5).contains(path))
            return true;
        projects->openTarvox(path, {}, true);
        return true;
    }
    if (name == QLatin1String("clearRecent")) {
        if (busy || bakeWorkspace->isBusy())
            return true;
        QSettings().remove(QStringLiteral("projects/recent"));
        publish();
        return true;
    }
    if (name == QLatin1String("fileImportRetopo")) {
        if (busy || editorBusy)
            return true;
        QPointer<Workspace> self(this);
        const QString path = dialogs->chooseFile(parent, [self](QWidget* dialogParent) {
            if (!self)
                return QString();
            return self->dialogs->askOpenFile(dialogParent, translateText(QStringLiteral("Import Reference Mesh for Retopo")),
                                     QString(),
                                     translateText(QStringLiteral("3D Files (*.obj *.fbx *.gltf *.glb *.ply *.off *.stl)")));
        });
        if (self && !path.isEmpty())
            imports->importFile(path, QStringLiteral("reference"));
        return true;
    }
    if (name == QLatin1String("fileImportGltfUV")) {
        if (busy || editorBusy)
            return true;
        const QString path = arguments.value(QLatin1String("path")).toString();
        publication->requestViewFocus();
        if (path.isEmpty())
            return true;
        // The path comes from the caller, not from a dialog: only an existing regular mesh file.
        static const QStringList meshSuffixes{QStringLiteral("obj"), QStringLiteral("fbx"), QStringLiteral("gltf"),
                                              QStringLiteral("glb"), QStringLiteral("ply"), QStringLiteral("off"),
                                              QStringLiteral("stl")};
        const QFileInfo file(path);
        if (!file.isFile() || !meshSuffixes.contains(file.suffix().toLower())) {
            statusText = QStringLiteral("INVALID_PATH");
            publish();
            return true;
        }
        const bool empty = viewport->objects.empty();
        const int axis = empty ? 2 : viewport->upAxis;
        const int sign = empty ? 1 : viewport->upSign;
        const QString absolute = file.absoluteFilePath();
        QPointer<Workspace> self(this);
        jobs->run([absolute, axis, sign](CancelFlag cancel) {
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
        projects->openProjectDialog();
        return true;
    }

    // ---- The Bake lab's own commands ----
    if (name.startsWith(QLatin1String("bake:"))) {
        // The Bake lab's commands are not built yet: while it is shown, it says so.
        if (bakeShown) {
            statusText = QStringLiteral("Bake commands are not available in this build");
            publish();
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
        command.insert(QStringLiteral("expectedRevision"), editorState().value(QLatin1String("revision")));
        const QString error = toolCommand(command);
        if (!error.isEmpty()) {
            statusText = error;
            publish();
        }
        return true;
    }
    if (name == QLatin1String("meshFunction")) {
        const QString function = arguments.value(QLatin1String("function")).toString();
        QJsonObject command{{QStringLiteral("action"), function},
                            {QStringLiteral("expectedRevision"), editorState().value(QLatin1String("revision"))}};
        const int active = viewport->activeIndex;
        if (active >= 0 && active < int(viewport->objects.size()))
            command.insert(QStringLiteral("objectId"), viewport->objects[std::size_t(active)].id);
        if (viewport->editor) {
            const Editor::MeshFunctionSettings& settings = viewport->editor->functionSettings;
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
        const QString error = topologyCommand(command, &result);
        if (!error.isEmpty())
            statusText = error;
        else if (!result.value(QLatin1String("changed")).toBool())
            statusText = QStringLiteral("Mesh unchanged");
        else if (function == QLatin1String("flipMirror"))
            statusText = QStringLiteral("Low mesh reflected");
        else if (function == QLatin1String("inflate"))
            statusText = QStringLiteral("Low mesh inflated");
        else
            statusText = QStringLiteral("Low mesh decimated");
        publish();
        return true;
    }
    if (name == QLatin1String("import")) {
        if (busy)
            return true;
        const QString role = arguments.value(QLatin1String("role")).toString() == QLatin1String("target")
                                 ? QStringLiteral("target")
                                 : QStringLiteral("reference");
        QPointer<Workspace> self(this);
        const QString path = dialogs->chooseFile(dialogs->detachedLabWindow(), [self, role](QWidget* dialogParent) {
            return self ? self->imports->chooseMeshFile(role, dialogParent) : QString();
        });
        if (self && !path.isEmpty())
            imports->importFile(path, role);
        return true;
    }
    if (name == QLatin1String("useUV")) {
        uv->useUV();
        return true;
    }
    if (name == QLatin1String("undo") || name == QLatin1String("redo")) {
        if (viewport->editor)
            viewport->editor->stepHistory(name == QLatin1String("redo"));
        publish();
        return true;
    }
    if (name == QLatin1String("frame")) {
        viewport->frameObjects(arguments.value(QLatin1String("all")).toBool(true));
        publish();
        return true;
    }
    if (name == QLatin1String("standardView")) {
        const int index = arguments.value(QLatin1String("index")).toInt(0);
        if (index < -1 || index > 5)
            return true;
        viewport->setViewPreset(index);
        publish();
        return true;
    }
    return scene->objectAction(name, arguments);
}

} // namespace Retopo
