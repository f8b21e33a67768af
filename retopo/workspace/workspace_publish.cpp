// What the workspace publishes to the window and to automation, and where each lab's view sits.

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace_publication.h"

#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/bake_preview.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_scene.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QtMath>

namespace Retopo {

namespace {

// Lifts synthetic overlay records clear of the generations of real operations.
constexpr quint64 syntheticGeneration = quint64(1) << 52;

QJsonObject objectEntry(const Object& object)
{
    return {{QStringLiteral("id"), object.id},
            {QStringLiteral("name"), object.name},
            {QStringLiteral("role"), object.role},
            {QStringLiteral("source"), object.source},
            {QStringLiteral("parentId"), object.parentId},
            {QStringLiteral("visible"), object.visible},
            {QStringLiteral("emptyMesh"), !object.geometry || object.geometry->vertexCount() == 0}};
}

} // namespace

WorkspacePublication::WorkspacePublication(Workspace& hub)
    : hub(hub)
    , overlayHost(&hub)
{
}

void WorkspacePublication::publish()
{
    publishQueued = false;
    // Sticky flags.
    if (!hub.viewport->objects.empty())
        retopoSceneSeen = true;
    if (hub.bakeWorkspace->document)
        bakeDocumentSeen = true;

    // Throttle: during an editor drag in the Retopo lab, an unchanged state passes once per 50 ms and
    // the last one is published by the timer; a status change passes at once.
    const bool throttled = hub.retopoActive && !hub.bakeWorkspace->active && !hub.paintWorkspace->active
        && !hub.sculptWorkspace->active && hub.viewport->editor->hasBlockingWork() && !hub.isBusy()
        && hub.labs->pendingLab.isEmpty();
    if (!throttled) {
        throttleArmed = false;
        if (throttleTimer)
            throttleTimer->stop();
    } else if (throttleArmed && throttledStatus == hub.statusText && throttleClock.isValid()
               && throttleClock.elapsed() < throttleIntervalMs) {
        if (!throttleTimer) {
            throttleTimer = new QTimer(&hub);
            throttleTimer->setSingleShot(true);
            QObject::connect(throttleTimer, &QTimer::timeout, &hub, [this] { publish(); });
        }
        if (!throttleTimer->isActive())
            throttleTimer->start(std::max<qint64>(1, throttleIntervalMs - throttleClock.elapsed()));
        return;
    } else {
        throttleArmed = true;
        throttledStatus = hub.statusText;
        throttleClock.restart();
    }

    // Pending lab switch.
    if (!hub.labs->preparationError.isEmpty() && !hub.isBusy() && !hub.labs->referencesLoading && !hub.uvLoading
        && !labSwitchQueued) {
        hub.labs->pendingLab.clear();
        hub.labs->pendingLabAttempt.clear();
        hub.labs->retopoToolsPreparing = false;
    }
    if (!hub.labs->pendingLab.isEmpty() && !hub.isBusy() && !labSwitchQueued) {
        if (hub.labs->pendingLab != hub.labs->pendingLabAttempt) {
            labSwitchQueued = true;
            QTimer::singleShot(0, &hub, [this] {
                labSwitchQueued = false;
                if (!hub.labs->pendingLab.isEmpty())
                    hub.labs->switchLab(hub.labs->pendingLab);
            });
        } else if (hub.labs->preparationError.isEmpty() && hub.currentLabId() == hub.labs->pendingLab) {
            hub.labs->pendingLab.clear();
            hub.labs->pendingLabAttempt.clear();
            hub.labs->retopoToolsPreparing = false;
        }
    }

    const QString shown = hub.currentLabId();
    const QString active = hub.bakeWorkspace->isOpening()
        ? QStringLiteral("bake")
        : (!hub.labs->pendingLab.isEmpty() ? hub.labs->pendingLab : shown);
    const bool waiting =
        !hub.labs->pendingLab.isEmpty() || hub.jobRunning || hub.openingProject || hub.bakeWorkspace->isOpening();
    bool preparing = false;
    if (waiting)
        preparing =
            (hub.labs->referencesLoading && hub.sharedUV && active == QLatin1String("uv")) ? hub.uvLoading : true;
    else
        preparing = active == QLatin1String("uv") && hub.uvLoading;

    if (wasPreparing && !preparing)
        scheduleLabFocus();
    wasPreparing = preparing;
    hub.viewport->preparing = preparing;
    hub.viewport->editor->setInteractive(!preparing
                                         && (!hub.viewport->isBusy() || hub.viewport->hasValidFramebuffer()));
    if (auto* badge = hub.viewport->findChild<QLabel*>(QStringLiteral("preparingBadge")))
        badge->hide();

    if (nativePresentation)
        presentationPass(active, preparing);
    hub.bakePreview->selectPair();
    hub.viewport->editor->updateToolOptionsPanel();
    if (nativePresentation)
        placeFullArea(active, preparing);

    const QJsonObject state = buildState(active, preparing);
    if (hub.inspector)
        hub.inspector->update(state);
    presentOverlay(preparing);
    lastState = state;
    if (hub.statePublishedHook)
        hub.statePublishedHook(state);
}

QJsonObject WorkspacePublication::buildState(const QString& active, bool preparing) const
{
    QJsonArray objects;
    bool hasRetopoMesh = false;
    int readyHigh = 0;
    int pendingHigh = 0;
    for (const Object& object : hub.viewport->objects) {
        objects.append(objectEntry(object));
        if (object.topology && !object.topology->positions.empty())
            hasRetopoMesh = true;
        if (!object.topology && object.geometry && object.geometry->triangleCount() > 0) {
            if (!object.geometry->hasLookup())
                ++pendingHigh;
            else
                ++readyHigh;
        }
    }
    QSettings settings;
    const auto naming = [&settings](const char* key) {
        return settings.value(QStringLiteral("retopo/") + QLatin1String(key), true).toBool();
    };
    const QJsonObject scene = hub.scene->state();
    const bool toolsStage = active == QLatin1String("retopo") && hub.labs->retopoToolsPreparing;
    return {
        {QStringLiteral("active"), active},
        {QStringLiteral("preparing"), preparing},
        {QStringLiteral("preparationError"), hub.labs->preparationError},
        {QStringLiteral("preparationStage"),
         toolsStage ? QStringLiteral("Preparing tools\u2026") : QStringLiteral("Preparing geometry\u2026")},
        {QStringLiteral("busy"), hub.isBusy()},
        {QStringLiteral("status"), hub.statusText},
        {QStringLiteral("processStatus"), QtUi::operationStatus(hub.operationProgress)},
        {QStringLiteral("objects"), objects},
        {QStringLiteral("hasRetopoMesh"), hasRetopoMesh},
        {QStringLiteral("nativeVisible"),
         QJsonObject{{QStringLiteral("retopo"), hub.viewport->isVisible()},
                     {QStringLiteral("bake"), hub.bakeWorkspace->viewport && hub.bakeWorkspace->viewport->isVisible()},
                     {QStringLiteral("uv"), hub.uvViewport->isVisible()}}},
        // Cached Bake preparations are not built yet.
        {QStringLiteral("backgroundPreparation"),
         QJsonObject{{QStringLiteral("running"), hub.lookups->backgroundState().value(QStringLiteral("running"))},
                     {QStringLiteral("paused"), hub.lookups->backgroundState().value(QStringLiteral("paused"))},
                     {QStringLiteral("cachedBake"), false},
                     {QStringLiteral("readyHigh"), readyHigh},
                     {QStringLiteral("pendingHigh"), pendingHigh}}},
        {QStringLiteral("naming"),
         QJsonObject{{QStringLiteral("renameHigh"), naming("renameHigh")},
                     {QStringLiteral("renameLow"), naming("renameLow")},
                     {QStringLiteral("renameBlender"), naming("renameBlender")}}},
        {QStringLiteral("recentProjects"), recentProjectsJson()},
        {QStringLiteral("bake"), hub.bakeWorkspace->stateJson()},
        {QStringLiteral("bakePreview"), hub.bakePreview->state()},
        {QStringLiteral("view"), hub.viewport->viewState(false)},
        {QStringLiteral("diagnostics"), hub.viewport->diagnostics()},
        {QStringLiteral("sceneActions"), scene.value(QStringLiteral("actions"))},
        {QStringLiteral("sceneFolders"), scene.value(QStringLiteral("folders"))},
        {QStringLiteral("sceneOrder"), scene.value(QStringLiteral("order"))},
        {QStringLiteral("sceneRevision"), scene.value(QStringLiteral("revision"))},
        {QStringLiteral("functions"), hub.viewport->editor->editAvailability()},
        {QStringLiteral("fileAxes"),
         QJsonObject{
             {QStringLiteral("importUpAxis"), settings.value(QStringLiteral("retopo/importUpAxis"), -1).toInt()},
             {QStringLiteral("exportUpAxis"), settings.value(QStringLiteral("retopo/exportUpAxis"), -1).toInt()}}},
        {QStringLiteral("development"), retopoPlacement.value(QStringLiteral("development")).toBool()},
        {QStringLiteral("sculpt"),
         QJsonObject{{QStringLiteral("hasDocument"), hub.sculptWorkspace->document != nullptr},
                     {QStringLiteral("busy"), hub.sculptWorkspace->isBusy()}}},
        {QStringLiteral("paint"), QJsonObject{{QStringLiteral("hasDocument"), hub.paintWorkspace->hasDocument()}}},
    };
}

void WorkspacePublication::presentOverlay(bool preparing)
{
    auto* overlay =
        hub.findChild<QtUi::OperationOverlay*>(QStringLiteral("workspaceOperationOverlay"), Qt::FindDirectChildrenOnly);
    if (!overlay)
        overlay = hub.viewport->findChild<QtUi::OperationOverlay*>(QStringLiteral("workspaceOperationOverlay"),
                                                                   Qt::FindDirectChildrenOnly);
    if (!overlay)
        return;
    QWidget* host = hub.isRetopoDetached() ? static_cast<QWidget*>(hub.viewport) : static_cast<QWidget*>(&hub);
    if (overlayHost != host) {
        overlayHost = host;
        overlay->setHost(host);
    }
    QtUi::OperationProgress shown = hub.operationProgress;
    if ((hub.isBusy() || preparing) && !shown.active) {
        shown.generation += syntheticGeneration;
        shown.kind = QtUi::OperationProgress::Running;
        shown.active = true;
        shown.operation = hub.openingProject ? QStringLiteral("Opening project") : QStringLiteral("Preparing geometry");
        shown.detail = hub.statusText;
        shown.cancellation = hub.jobRunning ? QStringLiteral("Cancel") : QString();
    }
    std::function<void()> cancel;
    QPointer<Workspace> self(&hub);
    if (hub.jobs->cancel) {
        cancel = [self] {
            if (self)
                self->action(QStringLiteral("cancel"), QJsonObject());
        };
    } else if (hub.bakePreview->isRunning() || hub.bakePreview->state().value(QStringLiteral("held")).toBool()) {
        cancel = [self] {
            if (self && self->bakePreview)
                self->bakePreview->cancel();
        };
    }
    overlay->present(shown, -1.0, std::move(cancel), nullptr);
}

void WorkspacePublication::presentationPass(const QString& active, bool preparing)
{
    const bool retopoElsewhere = hub.shownElsewhere(QStringLiteral("retopo"));
    const bool bakeElsewhere = hub.shownElsewhere(QStringLiteral("bake"));
    if (hub.inspector && !retopoElsewhere && !hub.isRetopoDetached() && active != QLatin1String("retopo"))
        hub.inspector->hide();
    if (!bakeElsewhere && !hub.isBakeDetached() && active != QLatin1String("bake"))
        hub.bakeWorkspace->hideLab();
    if (!hub.shownElsewhere(QStringLiteral("paint")) && (active != QLatin1String("paint") || preparing))
        hub.paintWorkspace->hide();
    if (active != QLatin1String("sculpt"))
        hub.labs->hideSculptView();
    if (preparing) {
        if (active != QLatin1String("retopo"))
            hub.labs->hideRetopoView();
        if (!hub.shownElsewhere(QStringLiteral("uv")))
            hub.uvViewport->hide();
        if (!bakeElsewhere && !hub.isBakeDetached() && hub.bakeWorkspace->viewport)
            hub.bakeWorkspace->viewport->hide();
        if (active != QLatin1String("retopo") || !hub.labs->retopoToolsPreparing)
            return;
    }
    if (active == QLatin1String("retopo") && !hub.viewport->isVisible() && !retopoPlacement.isEmpty())
        placeViewport(retopoPlacement);
    if (!hub.isBakeDetached() && active == QLatin1String("bake") && !bakePlacement.isEmpty()
        && !(hub.bakeWorkspace->viewport && hub.bakeWorkspace->viewport->isVisible()))
        hub.bakeWorkspace->place(bakePlacement, false);
    if (active == QLatin1String("uv") && !hub.uvViewport->isVisible() && !uvPlacement.isEmpty())
        hub.uvViewport->setInputExclusion(uvPlacement, 1.0, true);
}

void WorkspacePublication::placeFullArea(const QString& active, bool preparing)
{
    const QJsonObject body{{QStringLiteral("x"), 0},
                           {QStringLiteral("y"), 0},
                           {QStringLiteral("width"), hub.width()},
                           {QStringLiteral("height"), hub.height()},
                           {QStringLiteral("nativeBody"), true},
                           {QStringLiteral("visible"), true}};
    QJsonObject bakeBody = body;
    bakeBody.insert(QStringLiteral("workspace"), QStringLiteral("bake"));
    if (active == QLatin1String("sculpt") && !preparing && !hub.isSculptDetached())
        showSculptFull();
    else if (active == QLatin1String("paint") && !preparing && !hub.isPaintDetached())
        showPaintFull();
    else if (active == QLatin1String("retopo"))
        placeViewport(body);
    else if (active == QLatin1String("bake"))
        placeViewport(bakeBody);
    // Labs shown elsewhere keep their views placed; each gets a body of its own, so the Retopo view
    // is never handed the Bake body.
    if (active != QLatin1String("retopo") && hub.shownElsewhere(QStringLiteral("retopo")))
        placeViewport(body);
    if (active != QLatin1String("sculpt") && hub.shownElsewhere(QStringLiteral("sculpt")))
        showSculptFull();
    if (active != QLatin1String("paint") && hub.shownElsewhere(QStringLiteral("paint")))
        showPaintFull();
    if (active != QLatin1String("bake") && hub.shownElsewhere(QStringLiteral("bake")))
        placeViewport(bakeBody);
}

void WorkspacePublication::placeViewport(const QJsonObject& placement)
{
    if (placement.value(QStringLiteral("workspace")).toString() == QLatin1String("bake")) {
        bakePlacement = placement;
        if (hub.isBakeDetached())
            return;
        const bool bakeElsewhere = hub.shownElsewhere(QStringLiteral("bake"));
        QJsonObject copy = placement;
        copy.insert(QStringLiteral("preparing"), !bakeElsewhere && (hub.isBusy() || !hub.labs->pendingLab.isEmpty()));
        hub.bakeWorkspace->place(copy, bakeElsewhere);
        return;
    }
    retopoPlacement = placement;
    if (hub.isRetopoDetached())
        return;
    if (!hub.inspector) {
        hub.inspector = new NativeWorkbench(hub.viewport, &hub);
        QPointer<Workspace> self(&hub);
        hub.inspector->selectTool = [self](int tool) {
            if (!self)
                return;
            self->automation->toolCommand({{QStringLiteral("action"), QStringLiteral("selectTool")},
                                           {QStringLiteral("tool"), tool},
                                           {QStringLiteral("expectedRevision"),
                                            self->automation->editorState().value(QStringLiteral("revision"))}});
        };
        hub.inspector->commandHandler = [self](const QString& name, const QJsonObject& arguments) {
            if (!self)
                return;
            if (self->isRetopoCurrent()
                || (!self->isRetopoDetached() && !self->shownElsewhere(QStringLiteral("retopo"))))
                self->action(name, arguments);
        };
        hub.viewport->clearMask();
        hub.viewport->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    const bool wanted = hub.shownElsewhere(QStringLiteral("retopo"))
        || (hub.labs->pendingLab.isEmpty() && hub.isRetopoCurrent()) || hub.labs->pendingLab == QLatin1String("retopo");
    const bool visible = wanted && placement.value(QStringLiteral("visible")).toBool()
        && !placement.value(QStringLiteral("popupOpen")).toBool();
    const QRect area = QRect(qCeil(placement.value(QStringLiteral("x")).toDouble()),
                             qCeil(placement.value(QStringLiteral("y")).toDouble()),
                             qFloor(placement.value(QStringLiteral("width")).toDouble()),
                             qFloor(placement.value(QStringLiteral("height")).toDouble()))
        & hub.rect();
    hub.inspector->setGeometry(area);
    const bool roomy = area.width() > 1 && area.height() > 1;
    bool raiseInspector = false;
    if (visible && hub.inspector->testAttribute(Qt::WA_WState_Hidden)) {
        if (roomy) {
            hub.inspector->show();
            raiseInspector = true;
        }
    } else {
        hub.inspector->setVisible(visible && roomy);
    }
    if (hub.viewport->parentWidget() == &hub && area.isValid())
        hub.viewport->setGeometry(area);
    hub.viewport->setVisible(visible);
    if (raiseInspector)
        hub.inspector->raise();
    if (!visible)
        hub.bakePreview->hold(false, false);
}

void WorkspacePublication::restoreRetopoPlacement()
{
    if (!retopoPlacement.isEmpty())
        placeViewport(retopoPlacement);
}

void WorkspacePublication::restoreBakePlacement()
{
    if (!bakePlacement.isEmpty())
        placeViewport(bakePlacement);
}

void WorkspacePublication::showPaintFull()
{
    if (hub.isPaintDetached())
        return;
    hub.paintWorkspace->setGeometry(hub.rect());
    hub.paintWorkspace->show();
    hub.paintWorkspace->raise();
}

void WorkspacePublication::showSculptFull()
{
    hub.sculptWorkspace->setGeometry(hub.rect());
    hub.sculptWorkspace->show();
    hub.sculptWorkspace->raise();
}

void WorkspacePublication::republish()
{
    fullPublication = true;
    lastSceneSummary = {};
    publish();
}

void WorkspacePublication::schedulePublish()
{
    publishQueued = true;
    QTimer::singleShot(0, &hub, [this] {
        if (publishQueued && !QApplication::activeModalWidget())
            publish();
    });
}

void WorkspacePublication::reportCommandFailure(const QString& title, const QString& message)
{
    if (message.isEmpty() || hub.isBusy() || hub.labs->retopoToolsPreparing || hub.operationProgress.active)
        return;
    if (hub.viewport->viewState(false).value(QStringLiteral("busy")).toBool())
        return;
    hub.statusText = message;
    const quint64 token = hub.operationProgress.begin(title, QString(), QString());
    hub.operationProgress.finish(token, QtUi::OperationProgress::Failed, message);
    publish();
}

void WorkspacePublication::setNativePresentation(bool on)
{
    nativePresentation = on;
    hub.bakeWorkspace->nativeLabs = on;
    publish();
}

void WorkspacePublication::scheduleLabFocus()
{
    focusPending = true;
    QTimer::singleShot(0, &hub, [this] {
        if (!focusPending || hub.isBusy() || QApplication::activeModalWidget())
            return;
        QWidget* target = hub.activeLabView();
        if (!target)
            return;
        if (hub.isRetopoDetached() && target->window() != QApplication::activeWindow())
            return;
        if (target->isVisible()) {
            target->setFocus(Qt::OtherFocusReason);
            focusPending = false;
        }
    });
}

void WorkspacePublication::requestViewFocus()
{
    viewFocusPending = true;
    QTimer::singleShot(0, &hub, [this] {
        if (!viewFocusPending || hub.isBusy() || QApplication::activeModalWidget())
            return;
        QWidget* view = hub.activeLabView();
        if (!view)
            return;
        if (hub.isUVDetached() && view->window() != QApplication::activeWindow())
            return;
        if (view->isVisible()) {
            view->setFocus(Qt::OtherFocusReason);
            viewFocusPending = false;
        }
    });
}

QJsonArray WorkspacePublication::recentProjectsJson() const
{
    constexpr int limit = 5;
    const QStringList paths = QSettings().value(QStringLiteral("projects/recent")).toStringList();
    QJsonArray projects;
    for (const QString& path : paths.mid(0, limit))
        projects.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("name"), QFileInfo(path).fileName()}});
    return projects;
}

} // namespace Retopo
