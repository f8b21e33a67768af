// The project commands: new, open, save and save as, and handing an opened project to the labs.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_projects.h"

#include "app/shared/analytics.h"
#include "app/shared/main_window_services.h"
#include "app/shared/translation.h"
#include "bake/model/document.h"
#include "bake/view_states.h"
#include "bake/viewport.h"
#include "bake/workspace.h"
#include "meshio/roles.h"
#include "paint/model/document_state.h"
#include "paint/model/preview_resources.h"
#include "paint/workspace.h"
#include "project/jobs.h"
#include "project/project_document.h"
#include "project/snapshot.h"
#include "retopo/editor/editor.h"
#include "retopo/model/scene_organization.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_uv.h"
#include "sculpt/model/document.h"
#include "sculpt/workspace.h"
#include "uv/workspace_gateway.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>

namespace Retopo {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void answer(const WorkspaceProjects::Completion& completion, const QString& text)
{
    if (completion)
        completion(text);
}

// A saved lab view: an empty object, or one whose "bevelSelection", when present, is an object with
// non-negative integer "mode" and "shape".
bool isValidSavedView(const QJsonObject& view)
{
    if (view.isEmpty())
        return true;
    if (!view.contains(QLatin1String("bevelSelection")))
        return TarvoxProject::isValidViewState(view);
    const QJsonValue bevel = view.value(QLatin1String("bevelSelection"));
    if (!bevel.isObject())
        return false;
    for (const char* key : {"mode", "shape"}) {
        const QJsonValue value = bevel.toObject().value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != std::floor(value.toDouble()))
            return false;
    }
    return true;
}

} // namespace

WorkspaceProjects::WorkspaceProjects(Workspace& hub)
    : hub(hub)
{
}

// What an open carries from its acceptance to its finish.
struct WorkspaceProjects::OpenRequest {
    QString path;
    Completion completion;
    quint64 token = 0;
    bool applyStarted = false;
    bool addRecent = false;
    quint64 expectedProgress = 0;
    std::shared_ptr<TarvoxProject::Snapshot> snapshot;
    QJsonObject retopoView;
};

QString WorkspaceProjects::projectHookRefusal(const QString& operation)
{
    const QString refusal = projectActionHook ? projectActionHook(operation) : QString();
    if (!refusal.isEmpty()) {
        hub.statusText = refusal;
        hub.publish();
    }
    return refusal;
}

QString WorkspaceProjects::projectRefusal(const QString& operation, const QString& busyText)
{
    if (hub.sculptWorkspace->isBusy() || hub.bakeWorkspace->hasActiveInteraction())
        return QStringLiteral("Finish the Sculpt operation before changing the project");
    if (hub.paintWorkspace->isBusy())
        return QStringLiteral("Finish the current Paint operation before changing the project");
    if (const QString refusal = projectHookRefusal(operation); !refusal.isEmpty())
        return refusal;
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    const bool bakeViewBusy = hub.bakeWorkspace->viewport && hub.bakeWorkspace->viewport->isBusy();
    if (hub.jobRunning || hub.openingProject || hub.labPreparing || hub.bakeWorkspace->isBusy() || editorBusy
        || bakeViewBusy)
        return busyText;
    return QString();
}

void WorkspaceProjects::openProjectFile(const QString& path, Completion completion,
                                        const QHash<QString, QString>& relocation)
{
    if (hub.paintWorkspace->isBusy()) {
        answer(completion, QStringLiteral("Finish the current Paint operation before changing the project"));
        return;
    }
    missingReferences = QJsonArray();
    missingReferencesOverflow = false;
    if (path.endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive)) {
        if (!relocation.isEmpty()) {
            answer(completion, QStringLiteral("Reference relocation is only supported for legacy JSON projects"));
            return;
        }
        openTarvox(path, std::move(completion), true);
        return;
    }
    openLegacyProject(path, std::move(completion), relocation);
}

void WorkspaceProjects::openTarvox(const QString& path, Completion completion, bool addRecent)
{
    const QString refusal = projectRefusal(QStringLiteral("open"),
                                           QStringLiteral("Finish the current operation before opening a project"));
    if (!refusal.isEmpty()) {
        answer(completion, refusal);
        return;
    }
    hub.handoff->end(QStringLiteral("project-replacement"));
    auto request = std::make_shared<OpenRequest>();
    request->path = path;
    request->completion = std::move(completion);
    request->token = projectChangeBegin ? projectChangeBegin(QStringLiteral("open")) : 0;
    request->addRecent = addRecent;
    request->expectedProgress = hub.operationProgress.generation + 1;
    hub.openingProject = true;
    projectState = QStringLiteral("pending");
    hub.lookups->cancelBackground();
    request->snapshot = TarvoxProject::makeSnapshot();

    QPointer<Workspace> self(&hub);
    auto snapshot = request->snapshot;
    hub.jobs->run(
        [path, snapshot](CancelFlag cancel) {
            // A FIFO or device under a project's name would hold the reader forever.
            if (!QFileInfo(path).isFile()) {
                Result refused;
                refused.message = QStringLiteral("The project is not a regular file");
                return refused;
            }
            return TarvoxProject::loadProjectFile(path, snapshot, cancel);
        },
        [self, request](Result& result) {
            if (!self)
                return;
            if (!result.message.isEmpty()) {
                self->projects->finishOpen(request, result.message);
                return;
            }
            self->projects->validateOpenedProject(request);
        },
        QStringLiteral("Loading geometry and building surface lookup..."));
    if (!self || !hub.openingProject)
        return;
    hub.statusText = QStringLiteral("Opening Tarvox project…");
    hub.publish();
}

void WorkspaceProjects::finishOpen(const std::shared_ptr<OpenRequest>& request, const QString& text)
{
    const bool ok = text.isEmpty();
    const bool cancelled = !ok && hub.jobs->cancel && hub.jobs->cancel->load();
    const QString message = ok ? QStringLiteral("Project opened") : text;
    if (hub.operationProgress.generation == request->expectedProgress && hub.operationProgress.active)
        hub.operationProgress.finish(
            request->expectedProgress,
            ok ? QtUi::OperationProgress::Done
               : (cancelled ? QtUi::OperationProgress::Cancelled : QtUi::OperationProgress::Failed),
            message);
    const QString outcome = ok ? QStringLiteral("success")
                               : (request->applyStarted ? QStringLiteral("unknown") : QStringLiteral("beforeApply"));
    if (projectChangeEnd)
        projectChangeEnd(request->token, outcome);
    if (!ok && !cancelled)
        QtUi::reportErrorAnalytics(QStringLiteral("open_project_failed"), text);
    if (ok) {
        saveAsRequired = false;
        markProjectClean();
        if (request->addRecent)
            QtUi::RecentProjects::add(request->path);
    } else if (request->applyStarted) {
        // Some labs may already show the new project while the rest keep the old one: a
        // plain Save must not write that mixture over either file.
        saveAsRequired = true;
    }
    hub.openingProject = false;
    projectState = ok ? QStringLiteral("ok") : text;
    hub.statusText = ok ? QStringLiteral("Tarvox project opened") : text;
    hub.publish();
    hub.publication->requestViewFocus();
    answer(request->completion, text);
}

QJsonObject WorkspaceProjects::readUvSourceBinding(const QJsonObject& binding)
{
    const auto object = [&binding](const char* key) { return binding.value(QLatin1String(key)).toObject(); };
    return QJsonObject{
        {QStringLiteral("source"), object("source")},
        {QStringLiteral("nativeBase"), object("nativeBase")},
        {QStringLiteral("objectMap"), object("objectMap")},
        {QStringLiteral("sourceOrigin"),
         binding.contains(QLatin1String("sourceOrigin")) ? object("sourceOrigin") : object("source")},
        {QStringLiteral("nativeOrigin"),
         binding.contains(QLatin1String("nativeOrigin")) ? object("nativeOrigin") : object("nativeBase")}};
}

void WorkspaceProjects::validateOpenedProject(const std::shared_ptr<OpenRequest>& request)
{
    const TarvoxProject::Snapshot& snapshot = *request->snapshot;
    request->retopoView = snapshot.metadata.value(QLatin1String("retopoView")).toObject();
    // The saved Retopo view must be one a Retopo view takes (tried on a view of its own, so nothing
    // changes when it is refused).
    const bool valid = Viewport().restoreViewState(request->retopoView)
        && isValidSavedView(snapshot.bakeView.value(QLatin1String("viewport")).toObject())
        && isValidSavedView(snapshot.paintView.value(QLatin1String("viewport")).toObject());
    if (!valid) {
        finishOpen(request, QStringLiteral("Invalid saved viewport"));
        return;
    }
    request->applyStarted = true;
    if (projectApplyBegin)
        projectApplyBegin(request->token);
    QPointer<Workspace> self(&hub);
    auto apply = [self, request](const QString& error) {
        if (self)
            self->projects->applyOpenedProject(request, error);
    };
    // A UV lab that holds nothing and a project without UV state: nothing to restore or clear.
    if (snapshot.uv.isEmpty() && !uvLabHoldsContent()) {
        apply(QString());
        return;
    }
    hub.uv->restoreUV(snapshot.uv, apply);
}

void WorkspaceProjects::applyOpenedProject(const std::shared_ptr<OpenRequest>& request, const QString& uvError)
{
    if (!uvError.isEmpty()) {
        finishOpen(request, uvError);
        return;
    }
    TarvoxProject::Snapshot& snapshot = *request->snapshot;
    const QJsonObject& section = snapshot.metadata;
    try {
        hub.handoff->sculptSourceKey.clear();
        hub.handoff->sculptSourceDocument.reset();
        hub.sculptTakeOver = false;

        // A loaded project starts a new history.
        if (hub.viewport->editor) {
            hub.viewport->editor->resetState();
            hub.viewport->editor->setTool(Editor::SelectTool, false, true);
        }

        QJsonObject organization = section.contains(QLatin1String("retopoSceneOrganization"))
                                       ? section.value(QLatin1String("retopoSceneOrganization")).toObject()
                                       : defaultSceneOrganization();
        QList<Object> objects(snapshot.objects.begin(), snapshot.objects.end());
        snapshot.objects.clear();
        assignLowHighRoles(objects, organization.value(QLatin1String("explicitRoles")).toObject());
        hub.viewport->organization = organization;
        hub.viewport->activeIndex = -1;
        hub.viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()), false);
        hub.viewport->restoreViewState(request->retopoView);

        bridgeScene = QJsonObject();
        const QJsonValue sceneId = section.value(QLatin1String("sceneId"));
        hub.sharedSceneId = sceneId.isString() && !sceneId.toString().isEmpty() ? sceneId.toString() : newId();
        hub.sharedUV = section.value(QLatin1String("sharedUV")).toBool(false);
        uvSourceBinding = readUvSourceBinding(section.value(QLatin1String("uvSourceBinding")).toObject());
        uvLinkDocument = QJsonObject();
        uvLinkBytes.clear();
        hub.sharedBake = section.value(QLatin1String("sharedBake")).toObject();

        // The Sculpt lab takes the project's document; state it could not adopt stays pending.
        hub.sculptWorkspace->document = snapshot.sculpt;
        pendingSculptPayload = snapshot.sculpt ? QByteArray() : snapshot.sculptPayload;

        TarvoxProject::restoreBakeUiState(*hub.bakeWorkspace, snapshot.bake, snapshot.bakedMaps, snapshot.bakeView);

        // The Paint lab holds no documents yet: its project state is kept and saved back unchanged.
        pendingPaintSnapshot = snapshot.paint;
        pendingPaintScene = snapshot.paintScene;
        pendingPaintSettings = snapshot.paintView;
        pendingPaintResources = snapshot.paintResources;

        projectPath = request->path;
        hub.viewport->update();
        for (QPointer<Bake::Viewport> view :
             {hub.bakeWorkspace->viewport, hub.paintWorkspace->viewport, hub.sculptWorkspace->viewport}) {
            if (view)
                view->update();
        }

        const QJsonObject sources = section.value(QLatin1String("meshSources")).toObject();
        const QString retopoSource = sources.value(QLatin1String("retopo")).toString();
        const QString uvSourceId = sources.value(QLatin1String("uv")).toString();
        hub.nativeSource = retopoSource.isEmpty() ? newId() : retopoSource;
        hub.uvSource = uvSourceId.isEmpty() ? newId() : uvSourceId;
        uvLinkRevision = section.value(QLatin1String("uvLinkMatched")).toBool() ? hub.scene->revision() : 0;
        if (section.contains(QLatin1String("uvLinkDocument"))) {
            uvLinkDocument = section.value(QLatin1String("uvLinkDocument")).toObject();
            uvLinkBytes = QJsonDocument(uvLinkDocument).toJson(QJsonDocument::Compact);
        }

        const QJsonObject initializedLabs = section.value(QLatin1String("initializedLabs")).toObject();
        uvInitialized = initializedLabs.value(QLatin1String("uv")).toBool(!snapshot.uv.isEmpty());
        retopoInitialized = initializedLabs.value(QLatin1String("retopo")).toBool(!hub.viewport->objects.empty());
        bakeInitialized = initializedLabs.value(QLatin1String("bake")).toBool(snapshot.bake != nullptr);
        hub.labs->cachedTabs.clear();

        QString active = section.value(QLatin1String("active")).toString();
        if (active == QLatin1String("paint") || active == QLatin1String("sculpt"))
            active = QStringLiteral("uv");
        if (active == QLatin1String("bake")) {
            hub.labs->resetLabState();
        } else {
            hub.labs->showRetopoOrUV(active == QLatin1String("retopo"));
        }
    } catch (const std::exception& error) {
        finishOpen(request, QString::fromUtf8(error.what()));
        return;
    }
    finishOpen(request, QString());
}

void WorkspaceProjects::newProject(Completion completion)
{
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid()) {
        answer(completion, QStringLiteral("Cannot prepare an empty project"));
        return;
    }
    const QString path = folder->filePath(QStringLiteral("Untitled.tarvox"));
    TarvoxProject::Snapshot snapshot;
    snapshot.metadata = QJsonObject{
        {QStringLiteral("active"), QStringLiteral("uv")},
        {QStringLiteral("sceneId"), newId()},
        {QStringLiteral("retopoView"), Viewport().viewState(true)},
        {QStringLiteral("initializedLabs"),
         QJsonObject{{QStringLiteral("uv"), false}, {QStringLiteral("retopo"), false}, {QStringLiteral("bake"), false}}}};
    try {
        TarvoxProject::save(path, snapshot, CancelFlag());
    } catch (const std::exception& error) {
        answer(completion, QString::fromUtf8(error.what()));
        return;
    }
    QPointer<Workspace> self(&hub);
    openTarvox(
        path,
        [self, folder, completion](const QString& error) {
            if (self && error.isEmpty()) {
                self->projects->projectPath.clear();
                self->projects->missingReferences = QJsonArray();
                self->projects->missingReferencesOverflow = false;
                self->statusText = QStringLiteral("New project");
                self->publish();
            }
            answer(completion, error);
        },
        false);
}

QJsonObject WorkspaceProjects::projectWorkspaceSection()
{
    const std::int64_t revision = hub.scene->revision();
    QJsonObject section{
        {QStringLiteral("active"), hub.currentLabId()},
        {QStringLiteral("sceneId"),
         bridgeScene.isEmpty() ? hub.sharedSceneId : bridgeScene.value(QLatin1String("id")).toString()},
        {QStringLiteral("sharedUV"), hub.sharedUV},
        {QStringLiteral("retopoView"), hub.viewport->viewState(true)},
        {QStringLiteral("sharedBake"), hub.sharedBake},
        {QStringLiteral("retopoSceneOrganization"),
         hub.viewport->sceneOrganization(hub.viewport->organization, hub.viewport->objects)},
        {QStringLiteral("uvSourceBinding"), uvSourceBinding},
        {QStringLiteral("uvLinkDocument"), uvLinkDocument},
        {QStringLiteral("uvLinkMatched"), uvLinkRevision != 0 && uvLinkRevision == revision},
        {QStringLiteral("meshSources"),
         QJsonObject{{QStringLiteral("retopo"), hub.nativeSource},
                     {QStringLiteral("uv"), hub.uvSource},
                     {QStringLiteral("retopoRevision"), QString::number(revision)},
                     {QStringLiteral("uvRevision"), QString::number(hub.uvRevision)}}},
        {QStringLiteral("initializedLabs"),
         QJsonObject{{QStringLiteral("uv"), uvInitialized || uvLabHoldsContent()},
                     {QStringLiteral("retopo"), retopoInitialized || !hub.viewport->objects.empty()},
                     {QStringLiteral("bake"), bakeInitialized || hub.bakeWorkspace->document != nullptr}}}};
    return section;
}

void WorkspaceProjects::saveTarvox(const QString& path, Completion completion, bool replace, bool keepProjectPath)
{
    const QString refusal = projectRefusal(QStringLiteral("save"), QStringLiteral("Finish the current operation before saving"));
    if (!refusal.isEmpty()) {
        answer(completion, refusal);
        return;
    }
    const quint64 token = projectChangeBegin ? projectChangeBegin(QStringLiteral("save")) : 0;
    hub.openingProject = true;
    hub.lookups->cancelBackground();
    hub.publish();

    QPointer<Workspace> self(&hub);
    auto fail = [self, token, path, keepProjectPath, completion](const QString& text) {
        if (self)
            self->projects->finishSave(token, path, keepProjectPath, completion, text);
    };
    auto write = [self, token, path, replace, keepProjectPath, completion, fail](const QJsonObject& uvState) {
        if (!self)
            return;
        Workspace* hub = self.data();
        auto snapshot = TarvoxProject::makeSnapshot();
        try {
            snapshot->uv = uvState;
            snapshot->objects = hub->viewport->objects;
            snapshot->bake = hub->bakeWorkspace->document;
            snapshot->bakedMaps = hub->bakeWorkspace->bakedMaps;
            snapshot->bakeView = TarvoxProject::bakeUiStateToJson(*hub->bakeWorkspace);
            if (const auto& sculpt = hub->sculptWorkspace->document) {
                if (sculpt->busy.load())
                    throw std::runtime_error("Sculpt is busy");
                snapshot->sculptPayload = sculpt->encode();
            } else {
                snapshot->sculptPayload = hub->projects->pendingSculptPayload;
            }
            snapshot->paint = hub->projects->pendingPaintSnapshot;
            snapshot->paintScene = hub->projects->pendingPaintScene;
            snapshot->paintView = hub->projects->pendingPaintSettings;
            snapshot->paintResources = hub->projects->pendingPaintResources;
            snapshot->metadata = hub->projects->projectWorkspaceSection();
            hub->projects->savingSceneRevision = hub->scene->revision();
            hub->projects->savingBakeDocument = hub->bakeDocumentGeneration();
        } catch (const std::exception& error) {
            fail(QString::fromUtf8(error.what()));
            return;
        }
        // The job may not start when another one began meanwhile; that refusal finishes the save.
        const quint64 expected = hub->operationProgress.generation + 1;
        hub->jobs->run(
            [path, snapshot, replace](CancelFlag cancel) {
                return TarvoxProject::saveProjectFile(path, snapshot, replace, {}, cancel);
            },
            [self, token, path, keepProjectPath, completion, expected](Result& result) {
                if (!self)
                    return;
                if (self->operationProgress.generation == expected && self->operationProgress.active)
                    self->operationProgress.finish(expected,
                                                   result.message.isEmpty() ? QtUi::OperationProgress::Done
                                                                            : QtUi::OperationProgress::Failed,
                                                   result.message.isEmpty() ? QStringLiteral("Project saved")
                                                                            : result.message);
                self->projects->finishSave(token, path, keepProjectPath, completion, result.message);
            },
            QStringLiteral("Saving Tarvox project…"));
        if (self && self->openingProject && self->jobRunning) {
            self->statusText = QStringLiteral("Saving Tarvox project…");
            self->publish();
        }
    };
    hub.uv->syncSharedUV([self, write, fail](const QString& syncError) {
        if (!self)
            return;
        if (!syncError.isEmpty()) {
            fail(syncError);
            return;
        }
        // A UV lab that holds nothing has no state to capture, with or without its service.
        if (!self->projects->uvLabHoldsContent()) {
            write(QJsonObject());
            return;
        }
        self->uv->captureUV([self, write, fail](const QJsonObject& state, const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty())
                fail(error);
            else
                write(state);
        });
    });
}

void WorkspaceProjects::finishSave(quint64 token, const QString& path, bool keepProjectPath,
                                   const Completion& completion, const QString& text)
{
    const bool ok = text.isEmpty();
    if (projectChangeEnd)
        projectChangeEnd(token, ok ? QStringLiteral("success") : QStringLiteral("unknown"));
    const bool cancelled = hub.jobs->cancel && hub.jobs->cancel->load();
    if (!ok && !cancelled)
        QtUi::reportErrorAnalytics(QStringLiteral("save_project_failed"), text);
    if (ok && !keepProjectPath) {
        projectPath = path;
        saveAsRequired = false;
        QtUi::RecentProjects::add(path);
        // What the file now holds is the scene as the snapshot saw it; edits made while the job ran
        // stay unsaved.
        cleanSceneRevision = savingSceneRevision;
        cleanBakeDocument = savingBakeDocument;
    }
    hub.openingProject = false;
    hub.statusText = ok ? QStringLiteral("Project saved") : text;
    hub.publish();
    hub.publication->requestViewFocus();
    answer(completion, text);
}

void WorkspaceProjects::save(Completion completion)
{
    if (projectPath.isEmpty() || saveAsRequired) {
        saveAs(std::move(completion));
        return;
    }
    saveTarvox(projectPath, std::move(completion), true, false);
}

void WorkspaceProjects::saveAs(Completion completion)
{
    const QString hookRefusal = projectHookRefusal(QStringLiteral("save"));
    if (!hookRefusal.isEmpty()) {
        answer(completion, hookRefusal);
        return;
    }
    if (hub.jobRunning || hub.openingProject || hub.labPreparing || hub.bakeWorkspace->isBusy()) {
        answer(completion, QStringLiteral("Finish the current operation before saving"));
        return;
    }
    QPointer<Workspace> self(&hub);
    const QString path = chooseProjectSavePath(&hub);
    if (!self)
        return;
    hub.publication->requestViewFocus();
    if (path.isEmpty()) {
        answer(completion, QStringLiteral("Save canceled"));
        return;
    }
    saveTarvox(path, std::move(completion), true, false);
}

QString WorkspaceProjects::chooseProjectSavePath(QWidget* parent)
{
    QPointer<Workspace> self(&hub);
    QString path =
        hub.dialogs->askSaveFile(parent,
                                 QtUi::AppLanguage::translate(QStringLiteral("project.Save Tarvox project"),
                                                              QStringLiteral("Save Tarvox project")),
                                 projectPath.isEmpty() ? QStringLiteral("Untitled.tarvox") : projectPath,
                                 QtUi::AppLanguage::translate(QStringLiteral("project.Tarvox project (*.tarvox)"),
                                                              QStringLiteral("Tarvox project (*.tarvox)")));
    if (!self || path.isEmpty())
        return QString();
    if (!path.endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".tarvox");
        // The dialog asked about the name as typed; the completed name may be another, existing file.
        if (QFileInfo::exists(path) && !hub.dialogs->confirmReplace(path, parent))
            return QString();
    }
    return path;
}

bool WorkspaceProjects::uvLabHoldsContent() const
{
    return hub.hasUVDocument || hub.uvSceneHasMesh || hub.sharedUV;
}

bool WorkspaceProjects::hasUnsavedChanges() const
{
    // Before any project state was taken, only content counts: an untouched start has nothing to lose.
    if (cleanSceneRevision < 0)
        return (hub.viewport && !hub.viewport->objects.empty()) || hub.bakeWorkspace->document != nullptr;
    return hub.scene->revision() != cleanSceneRevision || hub.bakeDocumentGeneration() != cleanBakeDocument;
}

void WorkspaceProjects::markProjectClean()
{
    cleanSceneRevision = hub.scene->revision();
    cleanBakeDocument = hub.bakeDocumentGeneration();
}

void WorkspaceProjects::openProjectDialog()
{
    if (!projectHookRefusal(QStringLiteral("open")).isEmpty())
        return;
    if (hub.jobRunning || hub.openingProject)
        return;
    QPointer<Workspace> self(&hub);
    const QString path =
        hub.dialogs->askOpenFile(&hub, translateText(QStringLiteral("Open Tarvox project")), QString(),
                                 translateText(QStringLiteral("Tarvox project (*.tarvox);;Legacy project (*.json)")));
    if (!self)
        return;
    hub.publication->scheduleLabFocus();
    if (path.isEmpty())
        return;
    if (path.endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive))
        openProjectFile(path, {});
    else
        openLegacyInteractive(path, {});
}

} // namespace Retopo
