// The project commands: new, open, save and save as, and handing an opened project to the labs.

#include "retopo/workspace.h"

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
#include "retopo/editor.h"
#include "retopo/model/scene_organization.h"
#include "retopo/viewport.h"
#include "retopo/workspace_dialogs.h"
#include "retopo/workspace_handoff.h"
#include "retopo/workspace_jobs.h"
#include "retopo/workspace_labs.h"
#include "retopo/workspace_lookups.h"
#include "retopo/workspace_publication.h"
#include "sculpt/model/document.h"
#include "sculpt/workspace.h"
#include "uv/workspace_gateway.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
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

void answer(const Workspace::Completion& completion, const QString& text)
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

// What an open carries from its acceptance to its finish.
struct Workspace::OpenRequest {
    QString path;
    Completion completion;
    quint64 token = 0;
    bool applyStarted = false;
    bool addRecent = false;
    quint64 expectedProgress = 0;
    std::shared_ptr<TarvoxProject::Snapshot> snapshot;
    QJsonObject retopoView;
};

QString Workspace::projectHookRefusal(const QString& operation)
{
    const QString refusal = projectActionHook ? projectActionHook(operation) : QString();
    if (!refusal.isEmpty()) {
        statusText = refusal;
        publish();
    }
    return refusal;
}

QString Workspace::projectRefusal(const QString& operation, const QString& busyText)
{
    if (sculptWorkspace->isBusy() || bakeWorkspace->hasActiveInteraction())
        return QStringLiteral("Finish the Sculpt operation before changing the project");
    if (paintWorkspace->isBusy())
        return QStringLiteral("Finish the current Paint operation before changing the project");
    if (const QString refusal = projectHookRefusal(operation); !refusal.isEmpty())
        return refusal;
    const bool editorBusy = viewport->editor && viewport->editor->hasBlockingWork();
    const bool bakeViewBusy = bakeWorkspace->viewport && bakeWorkspace->viewport->isBusy();
    if (jobRunning || openingProject || labPreparing || bakeWorkspace->isBusy() || editorBusy || bakeViewBusy)
        return busyText;
    return QString();
}

void Workspace::openProjectFile(const QString& path, Completion completion, const QHash<QString, QString>& relocation)
{
    if (paintWorkspace->isBusy()) {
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

void Workspace::openTarvox(const QString& path, Completion completion, bool addRecent)
{
    const QString refusal = projectRefusal(QStringLiteral("open"),
                                           QStringLiteral("Finish the current operation before opening a project"));
    if (!refusal.isEmpty()) {
        answer(completion, refusal);
        return;
    }
    handoff->end(QStringLiteral("project-replacement"));
    auto request = std::make_shared<OpenRequest>();
    request->path = path;
    request->completion = std::move(completion);
    request->token = projectChangeBegin ? projectChangeBegin(QStringLiteral("open")) : 0;
    request->addRecent = addRecent;
    request->expectedProgress = operationProgress.generation + 1;
    openingProject = true;
    projectState = QStringLiteral("pending");
    lookups->cancelBackground();
    request->snapshot = TarvoxProject::makeSnapshot();

    QPointer<Workspace> self(this);
    auto snapshot = request->snapshot;
    jobs->run(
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
                self->finishOpen(request, result.message);
                return;
            }
            self->validateOpenedProject(request);
        },
        QStringLiteral("Loading geometry and building surface lookup..."));
    if (!self || !openingProject)
        return;
    statusText = QStringLiteral("Opening Tarvox project…");
    publish();
}

void Workspace::finishOpen(const std::shared_ptr<OpenRequest>& request, const QString& text)
{
    const bool ok = text.isEmpty();
    const bool cancelled = !ok && jobs->cancel && jobs->cancel->load();
    const QString message = ok ? QStringLiteral("Project opened") : text;
    if (operationProgress.generation == request->expectedProgress && operationProgress.active)
        operationProgress.finish(request->expectedProgress,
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
    openingProject = false;
    projectState = ok ? QStringLiteral("ok") : text;
    statusText = ok ? QStringLiteral("Tarvox project opened") : text;
    publish();
    publication->requestViewFocus();
    answer(request->completion, text);
}

QJsonObject Workspace::readUvSourceBinding(const QJsonObject& binding)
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

void Workspace::validateOpenedProject(const std::shared_ptr<OpenRequest>& request)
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
    QPointer<Workspace> self(this);
    auto apply = [self, request](const QString& error) {
        if (self)
            self->applyOpenedProject(request, error);
    };
    // A UV lab that holds nothing and a project without UV state: nothing to restore or clear.
    if (snapshot.uv.isEmpty() && !uvLabHoldsContent()) {
        apply(QString());
        return;
    }
    restoreUV(snapshot.uv, apply);
}

void Workspace::applyOpenedProject(const std::shared_ptr<OpenRequest>& request, const QString& uvError)
{
    if (!uvError.isEmpty()) {
        finishOpen(request, uvError);
        return;
    }
    TarvoxProject::Snapshot& snapshot = *request->snapshot;
    const QJsonObject& section = snapshot.metadata;
    try {
        handoff->sculptSourceKey.clear();
        handoff->sculptSourceDocument.reset();
        sculptTakeOver = false;

        // A loaded project starts a new history.
        if (viewport->editor) {
            viewport->editor->resetState();
            viewport->editor->setTool(Editor::SelectTool, false, true);
        }

        QJsonObject organization = section.contains(QLatin1String("retopoSceneOrganization"))
                                       ? section.value(QLatin1String("retopoSceneOrganization")).toObject()
                                       : defaultSceneOrganization();
        QList<Object> objects(snapshot.objects.begin(), snapshot.objects.end());
        snapshot.objects.clear();
        assignLowHighRoles(objects, organization.value(QLatin1String("explicitRoles")).toObject());
        viewport->organization = organization;
        viewport->activeIndex = -1;
        viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()), false);
        viewport->restoreViewState(request->retopoView);

        bridgeScene = QJsonObject();
        const QJsonValue sceneId = section.value(QLatin1String("sceneId"));
        sharedSceneId = sceneId.isString() && !sceneId.toString().isEmpty() ? sceneId.toString() : newId();
        sharedUV = section.value(QLatin1String("sharedUV")).toBool(false);
        uvSourceBinding = readUvSourceBinding(section.value(QLatin1String("uvSourceBinding")).toObject());
        uvLinkDocument = QJsonObject();
        uvLinkBytes.clear();
        sharedBake = section.value(QLatin1String("sharedBake")).toObject();

        // The Sculpt lab takes the project's document; state it could not adopt stays pending.
        sculptWorkspace->document = snapshot.sculpt;
        pendingSculptPayload = snapshot.sculpt ? QByteArray() : snapshot.sculptPayload;

        TarvoxProject::restoreBakeUiState(*bakeWorkspace, snapshot.bake, snapshot.bakedMaps, snapshot.bakeView);

        // The Paint lab holds no documents yet: its project state is kept and saved back unchanged.
        pendingPaintSnapshot = snapshot.paint;
        pendingPaintScene = snapshot.paintScene;
        pendingPaintSettings = snapshot.paintView;
        pendingPaintResources = snapshot.paintResources;

        projectPath = request->path;
        viewport->update();
        for (QPointer<Bake::Viewport> view : {bakeWorkspace->viewport, paintWorkspace->viewport, sculptWorkspace->viewport}) {
            if (view)
                view->update();
        }

        const QJsonObject sources = section.value(QLatin1String("meshSources")).toObject();
        const QString retopoSource = sources.value(QLatin1String("retopo")).toString();
        const QString uvSourceId = sources.value(QLatin1String("uv")).toString();
        nativeSource = retopoSource.isEmpty() ? newId() : retopoSource;
        uvSource = uvSourceId.isEmpty() ? newId() : uvSourceId;
        uvLinkRevision = section.value(QLatin1String("uvLinkMatched")).toBool() ? sceneRevision() : 0;
        if (section.contains(QLatin1String("uvLinkDocument"))) {
            uvLinkDocument = section.value(QLatin1String("uvLinkDocument")).toObject();
            uvLinkBytes = QJsonDocument(uvLinkDocument).toJson(QJsonDocument::Compact);
        }

        const QJsonObject initializedLabs = section.value(QLatin1String("initializedLabs")).toObject();
        uvInitialized = initializedLabs.value(QLatin1String("uv")).toBool(!snapshot.uv.isEmpty());
        retopoInitialized = initializedLabs.value(QLatin1String("retopo")).toBool(!viewport->objects.empty());
        bakeInitialized = initializedLabs.value(QLatin1String("bake")).toBool(snapshot.bake != nullptr);
        labs->cachedTabs.clear();

        QString active = section.value(QLatin1String("active")).toString();
        if (active == QLatin1String("paint") || active == QLatin1String("sculpt"))
            active = QStringLiteral("uv");
        if (active == QLatin1String("bake")) {
            labs->resetLabState();
        } else {
            labs->showRetopoOrUV(active == QLatin1String("retopo"));
        }
    } catch (const std::exception& error) {
        finishOpen(request, QString::fromUtf8(error.what()));
        return;
    }
    finishOpen(request, QString());
}

void Workspace::newProject(Completion completion)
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
    QPointer<Workspace> self(this);
    openTarvox(
        path,
        [self, folder, completion](const QString& error) {
            if (self && error.isEmpty()) {
                self->projectPath.clear();
                self->missingReferences = QJsonArray();
                self->missingReferencesOverflow = false;
                self->statusText = QStringLiteral("New project");
                self->publish();
            }
            answer(completion, error);
        },
        false);
}

QJsonObject Workspace::projectWorkspaceSection()
{
    const std::int64_t revision = sceneRevision();
    QJsonObject section{
        {QStringLiteral("active"), currentLabId()},
        {QStringLiteral("sceneId"), bridgeScene.isEmpty() ? sharedSceneId
                                                          : bridgeScene.value(QLatin1String("id")).toString()},
        {QStringLiteral("sharedUV"), sharedUV},
        {QStringLiteral("retopoView"), viewport->viewState(true)},
        {QStringLiteral("sharedBake"), sharedBake},
        {QStringLiteral("retopoSceneOrganization"), viewport->sceneOrganization(viewport->organization, viewport->objects)},
        {QStringLiteral("uvSourceBinding"), uvSourceBinding},
        {QStringLiteral("uvLinkDocument"), uvLinkDocument},
        {QStringLiteral("uvLinkMatched"), uvLinkRevision != 0 && uvLinkRevision == revision},
        {QStringLiteral("meshSources"),
         QJsonObject{{QStringLiteral("retopo"), nativeSource},
                     {QStringLiteral("uv"), uvSource},
                     {QStringLiteral("retopoRevision"), QString::number(revision)},
                     {QStringLiteral("uvRevision"), QString::number(uvRevision)}}},
        {QStringLiteral("initializedLabs"),
         QJsonObject{{QStringLiteral("uv"), uvInitialized || uvLabHoldsContent()},
                     {QStringLiteral("retopo"), retopoInitialized || !viewport->objects.empty()},
                     {QStringLiteral("bake"), bakeInitialized || bakeWorkspace->document != nullptr}}}};
    return section;
}

void Workspace::saveTarvox(const QString& path, Completion completion, bool replace, bool keepProjectPath)
{
    const QString refusal = projectRefusal(QStringLiteral("save"), QStringLiteral("Finish the current operation before saving"));
    if (!refusal.isEmpty()) {
        answer(completion, refusal);
        return;
    }
    const quint64 token = projectChangeBegin ? projectChangeBegin(QStringLiteral("save")) : 0;
    openingProject = true;
    lookups->cancelBackground();
    publish();

    QPointer<Workspace> self(this);
    auto fail = [self, token, path, keepProjectPath, completion](const QString& text) {
        if (self)
            self->finishSave(token, path, keepProjectPath, completion, text);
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
                snapshot->sculptPayload = hub->pendingSculptPayload;
            }
            snapshot->paint = hub->pendingPaintSnapshot;
            snapshot->paintScene = hub->pendingPaintScene;
            snapshot->paintView = hub->pendingPaintSettings;
            snapshot->paintResources = hub->pendingPaintResources;
            snapshot->metadata = hub->projectWorkspaceSection();
            hub->savingSceneRevision = hub->sceneRevision();
            hub->savingBakeDocument = hub->bakeDocumentGeneration();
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
                self->finishSave(token, path, keepProjectPath, completion, result.message);
            },
            QStringLiteral("Saving Tarvox project…"));
        if (self && self->openingProject && self->jobRunning) {
            self->statusText = QStringLiteral("Saving Tarvox project…");
            self->publish();
        }
    };
    syncSharedUV([self, write, fail](const QString& syncError) {
        if (!self)
            return;
        if (!syncError.isEmpty()) {
            fail(syncError);
            return;
        }
        // A UV lab that holds nothing has no state to capture, with or without its service.
        if (!self->uvLabHoldsContent()) {
            write(QJsonObject());
            return;
        }
        self->captureUV([self, write, fail](const QJsonObject& state, const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty())
                fail(error);
            else
                write(state);
        });
    });
}

void Workspace::finishSave(quint64 token, const QString& path, bool keepProjectPath, const Completion& completion,
                           const QString& text)
{
    const bool ok = text.isEmpty();
    if (projectChangeEnd)
        projectChangeEnd(token, ok ? QStringLiteral("success") : QStringLiteral("unknown"));
    const bool cancelled = jobs->cancel && jobs->cancel->load();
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
    openingProject = false;
    statusText = ok ? QStringLiteral("Project saved") : text;
    publish();
    publication->requestViewFocus();
    answer(completion, text);
}

void Workspace::save(Completion completion)
{
    if (projectPath.isEmpty() || saveAsRequired) {
        saveAs(std::move(completion));
        return;
    }
    saveTarvox(projectPath, std::move(completion), true, false);
}

void Workspace::saveAs(Completion completion)
{
    const QString hookRefusal = projectHookRefusal(QStringLiteral("save"));
    if (!hookRefusal.isEmpty()) {
        answer(completion, hookRefusal);
        return;
    }
    if (jobRunning || openingProject || labPreparing || bakeWorkspace->isBusy()) {
        answer(completion, QStringLiteral("Finish the current operation before saving"));
        return;
    }
    QPointer<Workspace> self(this);
    const QString path = chooseProjectSavePath(this);
    if (!self)
        return;
    publication->requestViewFocus();
    if (path.isEmpty()) {
        answer(completion, QStringLiteral("Save canceled"));
        return;
    }
    saveTarvox(path, std::move(completion), true, false);
}

QString Workspace::chooseProjectSavePath(QWidget* parent)
{
    QPointer<Workspace> self(this);
    QString path = dialogs->askSaveFile(
        parent, QtUi::AppLanguage::translate(QStringLiteral("project.Save Tarvox project"), QStringLiteral("Save Tarvox project")),
        projectPath.isEmpty() ? QStringLiteral("Untitled.tarvox") : projectPath,
        QtUi::AppLanguage::translate(QStringLiteral("project.Tarvox project (*.tarvox)"),
                                     QStringLiteral("Tarvox project (*.tarvox)")));
    if (!self || path.isEmpty())
        return QString();
    if (!path.endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".tarvox");
        // The dialog asked about the name as typed; the completed name may be another, existing file.
        if (QFileInfo::exists(path) && !dialogs->confirmReplace(path, parent))
            return QString();
    }
    return path;
}

bool Workspace::hasUnsavedChanges() const
{
    // Before any project state was taken, only content counts: an untouched start has nothing to lose.
    if (cleanSceneRevision < 0)
        return (viewport && !viewport->objects.empty()) || bakeWorkspace->document != nullptr;
    return sceneRevision() != cleanSceneRevision || bakeDocumentGeneration() != cleanBakeDocument;
}

void Workspace::markProjectClean()
{
    cleanSceneRevision = sceneRevision();
    cleanBakeDocument = bakeDocumentGeneration();
}

void Workspace::syncSharedUV(std::function<void(const QString& error)> continuation)
{
    if (!continuation)
        return;
    // Keeping one UV document for the Retopo scene and the UV lab needs the UV service's exchange,
    // which this build does not have: only an unshared scene synchronises (trivially).
    continuation(sharedUV ? QStringLiteral("Native UV service is unavailable") : QString());
}

} // namespace Retopo
