// Projects kept as JSON before the project container existed: workspace envelopes, Retopo projects,
// UV projects and Bake projects.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_projects.h"

#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "project/jobs.h"
#include "project/legacy_json.h"
#include "retopo/editor/editor.h"
#include "retopo/model/scene_organization.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_uv.h"
#include "sculpt/workspace.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>

namespace Retopo {

// What a legacy open or an envelope restore carries to its finish.
struct WorkspaceProjects::LegacyRequest {
    Completion completion;
    quint64 token = 0;
    bool applyStarted = false;
    bool retopoProject = false;
    quint64 expectedProgress = 0;
    QJsonObject envelope;
    QList<Object> objects;
};

namespace {

void answerOnce(const WorkspaceProjects::Completion& completion, const QString& text)
{
    if (completion)
        completion(text);
}

} // namespace

void WorkspaceProjects::openLegacyProject(const QString& path, Completion completion,
                                          const QHash<QString, QString>& relocation)
{
    if (const QString refusal = projectHookRefusal(QStringLiteral("open")); !refusal.isEmpty()) {
        answerOnce(completion, refusal);
        return;
    }
    const QString busyText = QStringLiteral("Finish the current operation before opening a project");
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    if (hub.jobRunning || hub.openingProject || hub.labPreparing || hub.bakeWorkspace->isBusy() || editorBusy
        || hub.sculptWorkspace->isBusy()) {
        answerOnce(completion, busyText);
        return;
    }
    auto request = std::make_shared<LegacyRequest>();
    request->completion = std::move(completion);
    request->token = projectChangeBegin ? projectChangeBegin(QStringLiteral("open")) : 0;
    if (!path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        finishLegacyBeforeApply(request, QStringLiteral("Unsupported project format"));
        return;
    }
    hub.openingProject = true;
    projectState = QStringLiteral("pending");
    auto state = std::make_shared<TarvoxProject::LegacyOpen>();
    state->path = path;
    state->mapping = relocation;
    QPointer<Workspace> self(&hub);
    hub.jobs->run(
        [state](CancelFlag cancel) { return TarvoxProject::openLegacyJson(*state, cancel); },
        [self, state, request](Result& result) {
            if (!self)
                return;
            self->projects->missingReferences = state->missing;
            self->projects->missingReferencesOverflow = state->overflow;
            if (!result.message.isEmpty()) {
                self->projects->finishLegacyBeforeApply(request, result.message);
                return;
            }
            const QString format = state->document.value(QLatin1String("format")).toString();
            self->openingProject = false;
            if (format == QLatin1String("Tarvox_BakeProject") || format == QLatin1String("Tarvox_BakeFiles")) {
                // The Bake lab cannot take over a project of its own in this build.
                self->projects->finishLegacyBeforeApply(request,
                                                        QStringLiteral("Bake projects cannot be opened in this build"));
                return;
            }
            if (format == QLatin1String("AI_Corvex_Project")) {
                self->openingProject = true;
                request->applyStarted = true;
                request->expectedProgress = self->operationProgress.generation;
                if (self->projects->projectApplyBegin)
                    self->projects->projectApplyBegin(request->token);
                const QJsonObject wrapper{{QStringLiteral("version"), 1}, {QStringLiteral("project"), state->document}};
                self->uv->restoreUV(wrapper, [self, request](const QString& error) {
                    if (self)
                        self->projects->finishLegacyUV(request, error);
                });
                return;
            }
            self->projects->restoreLegacyEnvelope(state->document, request);
        },
        QStringLiteral("Opening legacy project…"));
}

void WorkspaceProjects::openLegacyInteractive(const QString& path, const QHash<QString, QString>& relocation)
{
    QPointer<Workspace> self(&hub);
    openProjectFile(
        path,
        [self, path, relocation](const QString& code) {
            if (self)
                self->projects->locateMissingReferences(code, path, relocation);
        },
        relocation);
}

void WorkspaceProjects::locateMissingReferences(const QString& code, const QString& path,
                                                QHash<QString, QString> relocation)
{
    if (code != QLatin1String("MISSING_REFERENCES"))
        return;
    QPointer<Workspace> self(&hub);
    const QJsonArray missing = missingReferences;
    for (const QJsonValue& value : missing) {
        const QJsonObject entry = value.toObject();
        const QString chosen = hub.dialogs->askOpenFile(
            &hub,
            translateText(QStringLiteral("Locate missing reference: %1"))
                .arg(QFileInfo(entry.value(QLatin1String("path")).toString()).fileName()),
            QFileInfo(path).absolutePath(),
            translateText(QStringLiteral("Geometry (*.obj *.fbx *.gltf *.glb *.ply *.off *.stl *.json)")));
        if (!self)
            return;
        hub.publication->requestViewFocus();
        if (chosen.isEmpty()) {
            hub.statusText = QStringLiteral("Open canceled; current workspace preserved");
            hub.publish();
            return;
        }
        relocation.insert(entry.value(QLatin1String("source")).toString(), chosen);
    }
    openLegacyInteractive(path, relocation);
}

void WorkspaceProjects::finishLegacyBeforeApply(const std::shared_ptr<LegacyRequest>& request, const QString& text)
{
    hub.openingProject = false;
    projectState = text;
    hub.statusText = text;
    if (projectChangeEnd)
        projectChangeEnd(request->token, QStringLiteral("beforeApply"));
    hub.publish();
    answerOnce(request->completion, text);
}

void WorkspaceProjects::finishLegacyUV(const std::shared_ptr<LegacyRequest>& request, const QString& error)
{
    const bool ok = error.isEmpty();
    if (ok) {
        projectPath.clear();
        pendingPaintSnapshot.reset();
        pendingPaintScene.reset();
        pendingPaintResources.reset();
        pendingPaintSettings = QJsonObject();
        pendingSculptPayload.clear();
        hub.sculptWorkspace->document.reset();
        hub.handoff->sculptSourceKey.clear();
        hub.handoff->sculptSourceDocument.reset();
        if (hub.viewport->editor) {
            hub.viewport->editor->resetState();
            hub.viewport->editor->setTool(Editor::SelectTool, false, true);
        }
        hub.viewport->organization = defaultSceneOrganization();
        hub.viewport->activeIndex = -1;
        hub.viewport->setObjects({}, true);
        bridgeScene = QJsonObject();
        hub.sharedUV = false;
        uvLinkBytes.clear();
        hub.uvSceneHasMesh = true;
        hub.labs->showRetopoOrUV(false);
    } else {
        saveAsRequired = true;
    }
    hub.openingProject = false;
    projectState = ok ? QStringLiteral("ok") : error;
    hub.statusText = ok ? QStringLiteral("UV project opened") : error;
    if (hub.operationProgress.generation == request->expectedProgress && hub.operationProgress.active)
        hub.operationProgress.finish(request->expectedProgress,
                                     ok ? QtUi::OperationProgress::Done : QtUi::OperationProgress::Failed,
                                     hub.statusText);
    if (projectChangeEnd)
        projectChangeEnd(request->token, ok ? QStringLiteral("success") : QStringLiteral("unknown"));
    hub.publish();
    hub.publication->requestViewFocus();
    answerOnce(request->completion, error);
}

void WorkspaceProjects::restoreWorkspaceEnvelope(const QJsonObject& envelope, Completion completion)
{
    if (hub.paintWorkspace->isBusy()) {
        answerOnce(completion, QStringLiteral("Finish the current Paint operation before changing the project"));
        return;
    }
    if (const QString refusal = projectHookRefusal(QStringLiteral("open")); !refusal.isEmpty()) {
        answerOnce(completion, refusal);
        return;
    }
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    if (hub.jobRunning || hub.openingProject || hub.labPreparing || hub.bakeWorkspace->isBusy() || editorBusy
        || hub.sculptWorkspace->isBusy()) {
        projectState = QStringLiteral("Finish the current operation before opening a project");
        answerOnce(completion, projectState);
        return;
    }
    auto request = std::make_shared<LegacyRequest>();
    request->completion = std::move(completion);
    request->token = projectChangeBegin ? projectChangeBegin(QStringLiteral("open")) : 0;
    restoreLegacyEnvelope(envelope, request);
}

void WorkspaceProjects::restoreLegacyEnvelope(const QJsonObject& envelope,
                                              const std::shared_ptr<LegacyRequest>& request)
{
    request->expectedProgress = hub.operationProgress.generation + 1;
    request->envelope = envelope;
    if (!hub.canStartOperation(QStringLiteral("restoreEnvelope"))) {
        finishEnvelope(request, hub.statusText);
        return;
    }
    const QString format = envelope.value(QLatin1String("format")).toString();
    const bool workspace = format == QLatin1String("Tarvox_Workspace");
    if ((!workspace && format != QLatin1String("Tarvox_RetopoProject"))
        || envelope.value(QLatin1String("version")).toInt(0) != 1 || !envelope.value(QLatin1String("retopo")).isObject()) {
        finishEnvelope(request, QStringLiteral("Invalid workspace format"));
        return;
    }
    request->retopoProject = !workspace;
    if (workspace) {
        const QJsonValue uv = envelope.value(QLatin1String("uv"));
        const QString active = envelope.value(QLatin1String("active")).toString();
        const bool uvValid = envelope.contains(QLatin1String("uv"))
            && (uv.isNull()
                || (uv.isObject() && uv.toObject().value(QLatin1String("project")).isObject()
                    && uv.toObject().value(QLatin1String("version")).toInt(0) == 1));
        if (!uvValid || (active != QLatin1String("retopo") && active != QLatin1String("uv"))) {
            finishEnvelope(request, QStringLiteral("Invalid workspace state"));
            return;
        }
    }
    hub.handoff->end(QStringLiteral("project-replacement"));
    hub.openingProject = true;
    projectState = QStringLiteral("pending");
    const QJsonObject retopo = envelope.value(QLatin1String("retopo")).toObject();
    const bool retopoShown =
        request->retopoProject || envelope.value(QLatin1String("active")).toString() == QLatin1String("retopo");
    QPointer<Workspace> self(&hub);
    hub.jobs->run(
        [retopo, retopoShown](CancelFlag cancel) {
            return TarvoxProject::restoreRetopoOrganization(retopo, retopoShown, cancel);
        },
        [self, request](Result& result) {
            if (!self)
                return;
            if (!result.message.isEmpty()) {
                self->projects->finishEnvelope(request, result.message);
                return;
            }
            request->objects = result.objects;
            request->applyStarted = true;
            if (request->retopoProject && self->projects->projectPartialApplyBegin)
                self->projects->projectPartialApplyBegin(request->token);
            else if (self->projects->projectApplyBegin)
                self->projects->projectApplyBegin(request->token);
            if (request->retopoProject) {
                self->projects->applyLegacyRetopo(request, QString());
                return;
            }
            const QJsonObject uv = request->envelope.value(QLatin1String("uv")).toObject();
            if (uv.isEmpty() && !self->projects->uvLabHoldsContent()) {
                self->projects->applyLegacyRetopo(request, QString());
                return;
            }
            self->uv->restoreUV(uv, [self, request](const QString& error) {
                if (self)
                    self->projects->applyLegacyRetopo(request, error);
            });
        },
        QStringLiteral("Loading geometry and building surface lookup..."));
}

void WorkspaceProjects::applyLegacyRetopo(const std::shared_ptr<LegacyRequest>& request, const QString& error)
{
    if (!error.isEmpty()) {
        finishEnvelope(request, error);
        return;
    }
    const QJsonObject retopo = request->envelope.value(QLatin1String("retopo")).toObject();
    hub.handoff->sculptSourceKey.clear();
    hub.handoff->sculptSourceDocument.reset();
    hub.sculptTakeOver = false;
    if (hub.viewport->editor) {
        hub.viewport->editor->resetState();
        hub.viewport->editor->setTool(Editor::SelectTool, false, true);
    }
    hub.viewport->organization = retopo.contains(QLatin1String("sceneOrganization"))
        ? retopo.value(QLatin1String("sceneOrganization")).toObject()
        : defaultSceneOrganization();
    hub.viewport->activeIndex = -1;
    hub.viewport->setObjects(std::vector<Object>(request->objects.begin(), request->objects.end()), false);
    // The saved camera comes back with the scene.
    if (retopo.contains(QLatin1String("view")))
        hub.viewport->restoreViewState(retopo.value(QLatin1String("view")).toObject());
    const QJsonValue sceneId = retopo.value(QLatin1String("sharedSceneId"));
    if (sceneId.isString() && !sceneId.toString().isEmpty())
        hub.sharedSceneId = sceneId.toString();
    hub.sharedBake = retopo.value(QLatin1String("sharedBake")).toObject();
    bridgeScene = QJsonObject();
    if (request->retopoProject) {
        hub.sharedUV = false;
        uvSourceBinding = QJsonObject();
    } else {
        hub.sharedUV = retopo.value(QLatin1String("sharedUV")).toBool(false);
        uvSourceBinding = readUvSourceBinding(retopo.value(QLatin1String("uvSourceBinding")).toObject());
    }
    uvLinkDocument = QJsonObject();
    uvLinkBytes.clear();
    uvLinkRevision = 0;
    projectPath.clear();
    pendingPaintSnapshot.reset();
    pendingPaintScene.reset();
    pendingPaintResources.reset();
    pendingPaintSettings = QJsonObject();
    pendingSculptPayload.clear();
    hub.sculptWorkspace->document.reset();
    hub.publish();
    const bool retopoShown =
        request->retopoProject || request->envelope.value(QLatin1String("active")).toString() != QLatin1String("uv");
    hub.labs->showRetopoOrUV(retopoShown);
    finishEnvelope(request, QString());
}

void WorkspaceProjects::finishEnvelope(const std::shared_ptr<LegacyRequest>& request, const QString& text)
{
    const bool ok = text.isEmpty();
    hub.openingProject = false;
    projectState = ok ? QStringLiteral("ok") : text;
    hub.statusText = ok ? QStringLiteral("Project opened") : text;
    if (hub.operationProgress.generation == request->expectedProgress && hub.operationProgress.active)
        hub.operationProgress.finish(request->expectedProgress,
                                     ok ? QtUi::OperationProgress::Done : QtUi::OperationProgress::Failed,
                                     hub.statusText);
    const QString outcome = ok ? QStringLiteral("success")
                               : (request->applyStarted ? QStringLiteral("unknown") : QStringLiteral("beforeApply"));
    if (!ok && request->applyStarted)
        saveAsRequired = true;
    if (ok) {
        saveAsRequired = false;
        markProjectClean();
    }
    if (projectChangeEnd)
        projectChangeEnd(request->token, outcome);
    hub.publish();
    hub.publication->requestViewFocus();
    answerOnce(request->completion, text);
}

} // namespace Retopo
