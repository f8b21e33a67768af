// The action handler's editor, lab, export and reimport actions, and the object context menu.
// Operations whose owners are not built yet (the Bake lab's commands, the Paint and Sculpt histories)
// answer that they are unavailable instead of pretending to have run. The exports go through the
// exports' exportJobHook, which they fill with their own exporters.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"

#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_auto_retopo.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_uv.h"
#include "sculpt/workspace.h"
#include "uv/workspace_gateway.h"

#include <QCursor>
#include <QFileInfo>
#include <QJsonArray>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace Retopo {

namespace {

QString exportSaveFilter()
{
    return QStringLiteral("FBX (*.fbx);;GLB (*.glb);;Wavefront OBJ (*.obj)");
}

QString reimportOpenTitle()
{
    return translateText(QStringLiteral("Reimport selected mesh — choose a file containing one mesh"));
}

QString reimportOpenFilter()
{
    return QStringLiteral("3D Files (*.obj *.fbx *.glb *.gltf *.json)");
}

} // namespace

bool WorkspaceActions::selectionFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    const bool busy = hub.jobRunning || hub.openingProject;
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    QPointer<Workspace> self(&hub);
    // Without the exporters there is nothing to ask a file for.
    auto exportMissing = [this] {
        if (hub.exports->exportJobHook)
            return false;
        hub.statusText = QString::fromLatin1(WorkspaceExports::exportUnavailable);
        hub.publish();
        return true;
    };
    auto exportFailed = [self](const QJsonObject&, const QString& error) {
        if (!self || error.isEmpty())
            return;
        self->statusText = QStringLiteral("Export failed: ") + error;
        self->publish();
    };

    if (name == QLatin1String("fileImportBake")) {
        if (busy || hub.bakeWorkspace->isBusy())
            return true;
        // The Bake lab's import belongs to its commands, which are not built yet.
        hub.statusText = QStringLiteral("Bake import is not available in this build");
        hub.publish();
        hub.publication->requestViewFocus();
        return true;
    }
    if (name == QLatin1String("exportSelectedUV")) {
        QStringList ids;
        for (const QJsonValue& id : arguments.value(QLatin1String("objectIds")).toArray())
            ids.append(id.toString());
        if (busy || hub.currentLabId() != QLatin1String("uv") || ids.isEmpty() || exportMissing())
            return true;
        const QString revision = arguments.value(QLatin1String("expectedRevision")).toString();
        QWidget* dialogParent = hub.dialogs->uvDialogParent();
        QPointer<QWidget> watchedParent(dialogParent);
        QString filter;
        QString path = hub.dialogs->askSaveFile(dialogParent, translateText(QStringLiteral("Export selected meshes")),
                                                QStringLiteral("selected"), exportSaveFilter(), &filter);
        if (path.isEmpty() || !self || !watchedParent || hub.currentLabId() != QLatin1String("uv"))
            return true;
        path = hub.dialogs->completeSuffix(path, filter);
        if (QFileInfo::exists(path) && !hub.dialogs->confirmReplace(path, dialogParent))
            return true;
        if (!self || !watchedParent)
            return true;
        hub.exports->exportUVSceneSelection(ids, path, true, revision, exportFailed);
        return true;
    }
    if (name == QLatin1String("exportSelected") || name == QLatin1String("reimportSelected")) {
        const QJsonObject state = hub.scene->state();
        const QString revision = state.value(QLatin1String("revision")).toString();
        QStringList ids;
        for (const QJsonValue& id : state.value(QLatin1String("selectedIds")).toArray())
            ids.append(id.toString());
        if (busy || editorBusy || hub.currentLabId() != QLatin1String("retopo") || ids.isEmpty()
            || (arguments.contains(QLatin1String("expectedRevision"))
                && arguments.value(QLatin1String("expectedRevision")).toString() != revision))
            return true;
        if (name == QLatin1String("exportSelected")) {
            if (exportMissing())
                return true;
            QString filter;
            QString path = hub.dialogs->chooseFile(parent, [self, &filter](QWidget* dialogParent) {
                return self
                    ? self->dialogs->askSaveFile(dialogParent, translateText(QStringLiteral("Export selected meshes")),
                                                 QStringLiteral("selected"), exportSaveFilter(), &filter)
                    : QString();
            });
            if (!self || path.isEmpty())
                return true;
            path = hub.dialogs->completeSuffix(path, filter);
            if (QFileInfo::exists(path) && !hub.dialogs->confirmReplace(path, &hub))
                return true;
            if (self)
                hub.exports->exportSceneSelection(ids, path, true, revision, exportFailed);
            return true;
        }
        if (ids.size() != 1 || hub.viewport->sceneLockedIds.contains(ids.first()))
            return true;
        const QString path = hub.dialogs->chooseFile(parent, [self](QWidget* dialogParent) {
            return self ? self->dialogs->askOpenFile(dialogParent, reimportOpenTitle(), QString(), reimportOpenFilter())
                        : QString();
        });
        if (!self || path.isEmpty() || hub.scene->state().value(QLatin1String("revision")).toString() != revision)
            return true;
        const QString id = ids.first();
        const int axis = hub.viewport->upAxis;
        const int sign = hub.viewport->upSign;
        hub.jobs->run(
            [path, axis, sign](CancelFlag cancel) {
                QJsonObject document;
                Result read = WorkspaceUV::readUVMeshDocument(path, -1, cancel, document);
                if (!read.message.isEmpty())
                    return read;
                return WorkspaceImports::reimportFromDocument(document, axis, sign, cancel);
            },
            [self, id, revision](Result& result) {
                if (!self)
                    return;
                const QString error = result.message.isEmpty()
                    ? self->imports->applyReimport(id, result.objects, revision)
                    : result.message;
                if (!error.isEmpty())
                    self->statusText = QStringLiteral("Import failed: ") + error;
            },
            QStringLiteral("Importing selected mesh: ") + QFileInfo(path).fileName());
        return true;
    }
    if (name == QLatin1String("fileExportRetopo")) {
        if (busy || hub.exports->exportingLows || editorBusy || exportMissing())
            return true;
        QString filter;
        const QString chosen = hub.dialogs->chooseFile(parent, [self, &filter](QWidget* dialogParent) {
            return self ? self->dialogs->askSaveFile(
                       dialogParent, translateText(QStringLiteral("Export Low meshes")), QStringLiteral("retopo"),
                       QStringLiteral("GLB (*.glb);;glTF (*.gltf);;FBX (*.fbx);;Wavefront OBJ (*.obj)"), &filter)
                        : QString();
        });
        if (!self || chosen.isEmpty())
            return true;
        const QString path = hub.dialogs->completeSuffix(chosen, filter);
        // The dialog asked about the name it returned, not about the one with the suffix added.
        if (path != chosen && QFileInfo::exists(path) && !hub.dialogs->confirmReplace(path, &hub))
            return true;
        if (!self)
            return true;
        const int axis = QSettings().value(QStringLiteral("retopo/exportUpAxis"), -1).toInt();
        hub.exports->exportingLows = true;
        hub.statusText = QStringLiteral("Export: preparing Low meshes…");
        hub.publish();
        hub.uv->syncSharedUV([self, path, axis](const QString& error) {
            if (self)
                self->exports->exportLowsJob(path, axis, error);
        });
        return true;
    }
    if (name == QLatin1String("fileExportUV")) {
        if (busy || exportMissing())
            return true;
        QWidget* dialogParent = hub.dialogs->uvDialogParent();
        const bool detachedParent = dialogParent != &hub;
        QPointer<QWidget> watchedParent(dialogParent);
        QString filter;
        const QString chosen = hub.dialogs->askSaveFile(
            dialogParent, translateText(QStringLiteral("Export UV mesh")), QStringLiteral("mesh"),
            QStringLiteral("GLB (*.glb);;glTF (*.gltf);;FBX (*.fbx);;Wavefront OBJ (*.obj);;Mesh JSON (*.json)"),
            &filter);
        if (!self || !watchedParent)
            return true;
        if (detachedParent
            && (!hub.isUVDetached() || hub.uvPresentationRoot->window() != dialogParent
                || hub.currentLabId() != QLatin1String("uv")))
            return true;
        hub.publication->requestViewFocus();
        if (chosen.isEmpty())
            return true;
        const QString path = hub.dialogs->completeSuffix(chosen, filter);
        if (path != chosen && QFileInfo::exists(path) && !hub.dialogs->confirmReplace(path, dialogParent))
            return true;
        if (!self)
            return true;
        const int axis = QSettings().value(QStringLiteral("retopo/exportUpAxis"), -1).toInt();
        hub.statusText = QStringLiteral("Export: preparing UV mesh…");
        hub.publish();
        if (!hub.uv->uvGatewayReady()) {
            hub.exports->exportUVMeshJob(
                path, axis, {{QStringLiteral("error"), QStringLiteral("Native UV service is unavailable")}});
            return true;
        }
        hub.uvGateway->exportDocument([self, path, axis](const QJsonObject& document, const QString& error) {
            if (!self)
                return;
            self->exports->exportUVMeshJob(path, axis,
                                           error.isEmpty() ? document : QJsonObject{{QStringLiteral("error"), error}});
        });
        return true;
    }
    return false;
}

bool WorkspaceActions::labAction(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    const bool busy = hub.jobRunning || hub.openingProject;
    // An editor operation, or the editor's tools reported unavailable when it has none yet.
    auto editorOperation = [this](const QString& operation, const QJsonObject& operationArguments, bool* available) {
        const QString answer = editorOperationHook ? editorOperationHook(operation, operationArguments)
                                                   : QString::fromLatin1(editorToolsUnavailable);
        // An installed hook answers the unavailable text for the operations its editor lacks.
        *available = bool(editorOperationHook) && answer != QLatin1String(editorToolsUnavailable);
        return answer;
    };
    auto showUnavailable = [this](bool available, const QString& message) {
        if (available)
            return;
        hub.statusText = message;
        hub.publish();
    };
    bool available = false;

    if (name == QLatin1String("componentShortcut")) {
        if (busy)
            return true;
        const QString message = editorOperation(QStringLiteral("applyToolKey"),
                                                {{QStringLiteral("key"), arguments.value(QLatin1String("key")).toString()}},
                                                &available);
        showUnavailable(available, message);
        return true;
    }
    if (name == QLatin1String("objectMenu")) {
        objectMenu(arguments.value(QLatin1String("index")).toInt(-1), parent);
        return true;
    }
    if (name == QLatin1String("makeSymmetry")) {
        QString message = QStringLiteral("Wait for the current operation");
        if (!busy)
            message = editorOperation(QStringLiteral("applySymmetryTopology"),
                                      {{QStringLiteral("deleteOpposite"), false}}, &available);
        if (hub.inspector)
            hub.inspector->flashFunctionResult(name, message.isEmpty());
        if (!message.isEmpty()) {
            hub.statusText = message;
            hub.publish();
        }
        return true;
    }
    if (name == QLatin1String("deleteSymmetry")) {
        if (busy)
            return true;
        // The editor's own text is dropped; only its absence is reported.
        const QString message = editorOperation(QStringLiteral("applySymmetryTopology"),
                                                {{QStringLiteral("deleteOpposite"), true}}, &available);
        showUnavailable(available, message);
        return true;
    }
    if (name == QLatin1String("gridFill") || name == QLatin1String("fillSelection")) {
        if (busy)
            return true;
        const QString message = editorOperation(
            name == QLatin1String("gridFill") ? QStringLiteral("startGridFill") : QStringLiteral("fillFace"), {}, &available);
        showUnavailable(available, message);
        return true;
    }
    if (name == QLatin1String("faceRadiusStep")) {
        const QString message = editorOperation(
            QStringLiteral("stepFaceRadius"),
            {{QStringLiteral("direction"), arguments.value(QLatin1String("direction")).toInt(0)},
             {QStringLiteral("triangle"), arguments.value(QLatin1String("triangle")).toBool(false)}},
            &available);
        showUnavailable(available, message);
        return true;
    }
    if (name == QLatin1String("editHistory")) {
        const bool redo = arguments.value(QLatin1String("redo")).toBool(false);
        if (hub.sculptWorkspace->active) {
            hub.statusText = QStringLiteral("Sculpt history is not available in this build");
            hub.publish();
        } else if (hub.paintWorkspace->active) {
            hub.statusText = QStringLiteral("Paint history is not available in this build");
            hub.publish();
        } else {
            const QString message =
                editorOperation(QStringLiteral("stepHistory"), {{QStringLiteral("redo"), redo}}, &available);
            showUnavailable(available, message);
        }
        return true;
    }
    if (name == QLatin1String("autoRetopo")) {
        hub.autoRetopo->openSettings();
        return true;
    }
    return false;
}

void WorkspaceActions::objectMenu(int index, QWidget* parent)
{
    std::vector<Object>& objects = hub.viewport->objects;
    const bool busy = hub.jobRunning || hub.openingProject;
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    if (busy || editorBusy || index < 0 || index >= int(objects.size()))
        return;
    const QString id = objects[std::size_t(index)].id;
    QSet<QString> selection = hub.viewport->selectedObjectIds();
    if (!selection.contains(id))
        selection = QSet<QString>{id};
    hub.viewport->setSelectedObjects(selection, index);
    if (hub.viewport->editor)
        hub.viewport->editor->refreshToolAfterSceneChange();
    hub.publish();

    const QJsonObject state = hub.scene->state();
    const QJsonObject available = state.value(QLatin1String("actions")).toObject();
    const QString revision = state.value(QLatin1String("revision")).toString();
    const bool locked = hub.viewport->sceneLockedIds.contains(id);
    const QSet<QString> selected = hub.viewport->selectedObjectIds();
    const bool singleUnlocked = selected.size() == 1 && !hub.viewport->sceneLockedIds.contains(*selected.begin());

    struct Entry {
        QString action; // empty for a separator
        QString text;
        bool enabled = false;
    };
    auto byAction = [&available](const QString& action, const QString& text) {
        return Entry{action, text, available.value(action).toBool(false)};
    };
    const QList<Entry> entries{
        {QStringLiteral("renameObject"), QStringLiteral("Rename object"),
         available.value(QLatin1String("renameObject")).toBool(false) && !locked},
        {QStringLiteral("exportSelected"), QStringLiteral("Export selected…"), true},
        {QStringLiteral("reimportSelected"), QStringLiteral("Reimport selected…"), singleUnlocked},
        {},
        byAction(QStringLiteral("duplicateSelection"), QStringLiteral("Duplicate selected objects")),
        byAction(QStringLiteral("frameSelection"), QStringLiteral("Frame selected objects")),
        byAction(QStringLiteral("toggleIsolation"), QStringLiteral("Isolate selected objects")),
        byAction(QStringLiteral("toggleSceneLock"), QStringLiteral("Lock scene selection")),
        {},
        byAction(QStringLiteral("showAll"), QStringLiteral("Show all objects")),
        byAction(QStringLiteral("hideAll"), QStringLiteral("Hide all objects")),
        {},
        byAction(QStringLiteral("deleteSelection"), QStringLiteral("Delete selected objects")),
    };

    QPointer<Workspace> self(&hub);
    QString chosen;
    if (objectMenuHook) {
        QList<QPair<QString, bool>> offered;
        for (const Entry& entry : entries) {
            if (!entry.action.isEmpty())
                offered.append(qMakePair(entry.action, entry.enabled));
        }
        chosen = objectMenuHook(offered);
        // Only an enabled entry can be chosen.
        bool enabled = false;
        for (const Entry& entry : entries)
            enabled = enabled || (entry.action == chosen && entry.enabled);
        if (!enabled)
            chosen.clear();
    } else {
        QPointer<QMenu> menu(new QMenu(&hub));
        menu->setObjectName(QStringLiteral("retopoObjectContextMenu"));
        menu->setStyleSheet(QStringLiteral(
            "QMenu{background:#1e2223;color:#c3ceca;border:1px solid #3c4341;padding:4px;}"
            "QMenu::item{padding:6px 18px;}QMenu::item:selected{background:#2a3e33;}"
            "QMenu::item:disabled{color:#667271;}"));
        if (hub.window() && hub.window()->testAttribute(Qt::WA_TranslucentBackground)) {
            menu->setAttribute(Qt::WA_TranslucentBackground);
            menu->setAttribute(Qt::WA_NoSystemBackground);
        }
        for (const Entry& entry : entries) {
            if (entry.action.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            QAction* item = menu->addAction(translateText(entry.text));
            item->setEnabled(entry.enabled);
            item->setData(entry.action);
        }
        QAction* picked = menu->exec(QCursor::pos());
        if (!self || !menu)
            return;
        if (picked)
            chosen = picked->data().toString();
        menu->deleteLater();
    }
    if (!self || chosen.isEmpty())
        return;

    if (chosen == QLatin1String("renameObject")) {
        QPointer<NativeWorkbench> workbench = hub.inspector;
        if (workbench)
            QTimer::singleShot(0, workbench, [workbench, id, revision] {
                if (workbench)
                    workbench->beginObjectRename(id, revision);
            });
        return;
    }
    if (chosen == QLatin1String("exportSelected") || chosen == QLatin1String("reimportSelected")) {
        action(chosen, {{QStringLiteral("expectedRevision"), revision}}, parent);
        return;
    }
    action(chosen, QJsonObject(), nullptr);
}

} // namespace Retopo
