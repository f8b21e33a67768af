#include "retopo/workspace/workspace.h"

#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/bake_preview.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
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

void Workspace::publish()
{
    publishQueued = false;
    // Sticky flags.
    if (!viewport->objects.empty())
        retopoSceneSeen = true;
    if (bakeWorkspace->document)
        bakeDocumentSeen = true;

    // Throttle: during an editor drag in the Retopo lab, an unchanged state passes once per 50 ms and
    // the last one is published by the timer; a status change passes at once.
    const bool throttled = retopoActive && !bakeWorkspace->active && !paintWorkspace->active && !sculptWorkspace->active
        && viewport->editor->hasBlockingWork() && !isBusy() && pendingLab.isEmpty();
    if (!throttled) {
        throttleArmed = false;
        if (throttleTimer)
            throttleTimer->stop();
    } else if (throttleArmed && throttledStatus == statusText && throttleClock.isValid()
               && throttleClock.elapsed() < throttleIntervalMs) {
        if (!throttleTimer) {
            throttleTimer = new QTimer(this);
            throttleTimer->setSingleShot(true);
            connect(throttleTimer, &QTimer::timeout, this, [this] { publish(); });
        }
        if (!throttleTimer->isActive())
            throttleTimer->start(std::max<qint64>(1, throttleIntervalMs - throttleClock.elapsed()));
        return;
    } else {
        throttleArmed = true;
        throttledStatus = statusText;
        throttleClock.restart();
    }

    // Pending lab switch.
    if (!preparationError.isEmpty() && !isBusy() && !referencesLoading && !uvLoading && !labSwitchQueued) {
        pendingLab.clear();
        pendingLabAttempt.clear();
        retopoToolsPreparing = false;
    }
    if (!pendingLab.isEmpty() && !isBusy() && !labSwitchQueued) {
        if (pendingLab != pendingLabAttempt) {
            labSwitchQueued = true;
            QTimer::singleShot(0, this, [this] {
                labSwitchQueued = false;
                if (!pendingLab.isEmpty())
                    switchLab(pendingLab);
            });
        } else if (preparationError.isEmpty() && currentLabId() == pendingLab) {
            pendingLab.clear();
            pendingLabAttempt.clear();
            retopoToolsPreparing = false;
        }
    }

    const QString shown = currentLabId();
    const QString active = bakeWorkspace->isOpening() ? QStringLiteral("bake") : (!pendingLab.isEmpty() ? pendingLab : shown);
    const bool waiting = !pendingLab.isEmpty() || jobRunning || openingProject || bakeWorkspace->isOpening();
    bool preparing = false;
    if (waiting)
        preparing = (referencesLoading && sharedUV && active == QLatin1String("uv")) ? uvLoading : true;
    else
        preparing = active == QLatin1String("uv") && uvLoading;

    if (wasPreparing && !preparing)
        scheduleLabFocus();
    wasPreparing = preparing;
    viewport->preparing = preparing;
    viewport->editor->setInteractive(!preparing && (!viewport->isBusy() || viewport->hasValidFramebuffer()));
    if (auto* badge = viewport->findChild<QLabel*>(QStringLiteral("preparingBadge")))
        badge->hide();

    if (nativePresentation)
        presentationPass(active, preparing);
    bakePreview->selectPair();
    viewport->editor->updateToolOptionsPanel();
    if (nativePresentation)
        placeFullArea(active, preparing);

    const QJsonObject state = buildState(active, preparing);
    if (inspector)
        inspector->update(state);
    presentOverlay(preparing);
    lastState = state;
    if (statePublishedHook)
        statePublishedHook(state);
}

QJsonObject Workspace::buildState(const QString& active, bool preparing) const
{
    QJsonArray objects;
    bool hasRetopoMesh = false;
    int readyHigh = 0;
    int pendingHigh = 0;
    for (const Object& object : viewport->objects) {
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
    const QJsonObject scene = sceneState();
    const bool toolsStage = active == QLatin1String("retopo") && retopoToolsPreparing;
    return {
        {QStringLiteral("active"), active},
        {QStringLiteral("preparing"), preparing},
        {QStringLiteral("preparationError"), preparationError},
        {QStringLiteral("preparationStage"),
         toolsStage ? QStringLiteral("Preparing tools\u2026") : QStringLiteral("Preparing geometry\u2026")},
        {QStringLiteral("busy"), isBusy()},
        {QStringLiteral("status"), statusText},
        {QStringLiteral("processStatus"), QtUi::operationStatus(operationProgress)},
        {QStringLiteral("objects"), objects},
        {QStringLiteral("hasRetopoMesh"), hasRetopoMesh},
        {QStringLiteral("nativeVisible"),
         QJsonObject{{QStringLiteral("retopo"), viewport->isVisible()},
                     {QStringLiteral("bake"), bakeWorkspace->viewport && bakeWorkspace->viewport->isVisible()},
                     {QStringLiteral("uv"), uvViewport->isVisible()}}},
        // Cached Bake preparations are not built yet.
        {QStringLiteral("backgroundPreparation"),
         QJsonObject{{QStringLiteral("running"), backgroundPreparationState().value(QStringLiteral("running"))},
                     {QStringLiteral("paused"), backgroundPreparationState().value(QStringLiteral("paused"))},
                     {QStringLiteral("cachedBake"), false},
                     {QStringLiteral("readyHigh"), readyHigh},
                     {QStringLiteral("pendingHigh"), pendingHigh}}},
        {QStringLiteral("naming"),
         QJsonObject{{QStringLiteral("renameHigh"), naming("renameHigh")},
                     {QStringLiteral("renameLow"), naming("renameLow")},
                     {QStringLiteral("renameBlender"), naming("renameBlender")}}},
        {QStringLiteral("recentProjects"), recentProjectsJson()},
        {QStringLiteral("bake"), bakeWorkspace->stateJson()},
        {QStringLiteral("bakePreview"), bakePreview->state()},
        {QStringLiteral("view"), viewport->viewState(false)},
        {QStringLiteral("diagnostics"), viewport->diagnostics()},
        {QStringLiteral("sceneActions"), scene.value(QStringLiteral("actions"))},
        {QStringLiteral("sceneFolders"), scene.value(QStringLiteral("folders"))},
        {QStringLiteral("sceneOrder"), scene.value(QStringLiteral("order"))},
        {QStringLiteral("sceneRevision"), scene.value(QStringLiteral("revision"))},
        {QStringLiteral("functions"), viewport->editor->editAvailability()},
        {QStringLiteral("fileAxes"),
         QJsonObject{{QStringLiteral("importUpAxis"), settings.value(QStringLiteral("retopo/importUpAxis"), -1).toInt()},
                     {QStringLiteral("exportUpAxis"), settings.value(QStringLiteral("retopo/exportUpAxis"), -1).toInt()}}},
        {QStringLiteral("development"), retopoPlacement.value(QStringLiteral("development")).toBool()},
        {QStringLiteral("sculpt"),
         QJsonObject{{QStringLiteral("hasDocument"), sculptWorkspace->document != nullptr},
                     {QStringLiteral("busy"), sculptWorkspace->isBusy()}}},
        {QStringLiteral("paint"), QJsonObject{{QStringLiteral("hasDocument"), paintWorkspace->hasDocument()}}},
    };
}

void Workspace::presentOverlay(bool preparing)
{
    auto* overlay = findChild<QtUi::OperationOverlay*>(QStringLiteral("workspaceOperationOverlay"), Qt::FindDirectChildrenOnly);
    if (!overlay)
        overlay = viewport->findChild<QtUi::OperationOverlay*>(QStringLiteral("workspaceOperationOverlay"),
                                                               Qt::FindDirectChildrenOnly);
    if (!overlay)
        return;
    QWidget* host = isRetopoDetached() ? static_cast<QWidget*>(viewport) : this;
    if (overlayHost != host) {
        overlayHost = host;
        overlay->setHost(host);
    }
    QtUi::OperationProgress shown = operationProgress;
    if ((isBusy() || preparing) && !shown.active) {
        shown.generation += syntheticGeneration;
        shown.kind = QtUi::OperationProgress::Running;
        shown.active = true;
        shown.operation = openingProject ? QStringLiteral("Opening project") : QStringLiteral("Preparing geometry");
        shown.detail = statusText;
        shown.cancellation = jobRunning ? QStringLiteral("Cancel") : QString();
    }
    std::function<void()> cancel;
    QPointer<Workspace> self(this);
    if (jobCancel) {
        cancel = [self] {
            if (self)
                self->action(QStringLiteral("cancel"), QJsonObject());
        };
    } else if (bakePreview->isRunning() || bakePreview->state().value(QStringLiteral("held")).toBool()) {
        cancel = [self] {
            if (self && self->bakePreview)
                self->bakePreview->cancel();
        };
    }
    overlay->present(shown, -1.0, std::move(cancel), nullptr);
}

void Workspace::presentationPass(const QString& active, bool preparing)
{
    const bool retopoElsewhere = shownElsewhere(QStringLiteral("retopo"));
    const bool bakeElsewhere = shownElsewhere(QStringLiteral("bake"));
    if (inspector && !retopoElsewhere && !isRetopoDetached() && active != QLatin1String("retopo"))
        inspector->hide();
    if (!bakeElsewhere && !isBakeDetached() && active != QLatin1String("bake"))
        bakeWorkspace->hideLab();
    if (!shownElsewhere(QStringLiteral("paint")) && (active != QLatin1String("paint") || preparing))
        paintWorkspace->hide();
    if (active != QLatin1String("sculpt"))
        hideSculptView();
    if (preparing) {
        if (active != QLatin1String("retopo"))
            hideRetopoView();
        if (!shownElsewhere(QStringLiteral("uv")))
            uvViewport->hide();
        if (!bakeElsewhere && !isBakeDetached() && bakeWorkspace->viewport)
            bakeWorkspace->viewport->hide();
        if (active != QLatin1String("retopo") || !retopoToolsPreparing)
            return;
    }
    if (active == QLatin1String("retopo") && !viewport->isVisible() && !retopoPlacement.isEmpty())
        placeViewport(retopoPlacement);
    if (!isBakeDetached() && active == QLatin1String("bake") && !bakePlacement.isEmpty()
        && !(bakeWorkspace->viewport && bakeWorkspace->viewport->isVisible()))
        bakeWorkspace->place(bakePlacement, false);
    if (active == QLatin1String("uv") && !uvViewport->isVisible() && !uvPlacement.isEmpty())
        uvViewport->setInputExclusion(uvPlacement, 1.0, true);
}

void Workspace::placeFullArea(const QString& active, bool preparing)
{
    const QJsonObject body{{QStringLiteral("x"), 0},
                           {QStringLiteral("y"), 0},
                           {QStringLiteral("width"), width()},
                           {QStringLiteral("height"), height()},
                           {QStringLiteral("nativeBody"), true},
                           {QStringLiteral("visible"), true}};
    QJsonObject bakeBody = body;
    bakeBody.insert(QStringLiteral("workspace"), QStringLiteral("bake"));
    if (active == QLatin1String("sculpt") && !preparing && !isSculptDetached())
        showSculptFull();
    else if (active == QLatin1String("paint") && !preparing && !isPaintDetached())
        showPaintFull();
    else if (active == QLatin1String("retopo"))
        placeViewport(body);
    else if (active == QLatin1String("bake"))
        placeViewport(bakeBody);
    // Labs shown elsewhere keep their views placed; each gets a body of its own, so the Retopo view
    // is never handed the Bake body.
    if (active != QLatin1String("retopo") && shownElsewhere(QStringLiteral("retopo")))
        placeViewport(body);
    if (active != QLatin1String("sculpt") && shownElsewhere(QStringLiteral("sculpt")))
        showSculptFull();
    if (active != QLatin1String("paint") && shownElsewhere(QStringLiteral("paint")))
        showPaintFull();
    if (active != QLatin1String("bake") && shownElsewhere(QStringLiteral("bake")))
        placeViewport(bakeBody);
}

void Workspace::placeViewport(const QJsonObject& placement)
{
    if (placement.value(QStringLiteral("workspace")).toString() == QLatin1String("bake")) {
        bakePlacement = placement;
        if (isBakeDetached())
            return;
        const bool bakeElsewhere = shownElsewhere(QStringLiteral("bake"));
        QJsonObject copy = placement;
        copy.insert(QStringLiteral("preparing"), !bakeElsewhere && (isBusy() || !pendingLab.isEmpty()));
        bakeWorkspace->place(copy, bakeElsewhere);
        return;
    }
    retopoPlacement = placement;
    if (isRetopoDetached())
        return;
    if (!inspector) {
        inspector = new NativeWorkbench(viewport, this);
        QPointer<Workspace> self(this);
        inspector->selectTool = [self](int tool) {
            if (!self)
                return;
            self->toolCommand({{QStringLiteral("action"), QStringLiteral("selectTool")},
                               {QStringLiteral("tool"), tool},
                               {QStringLiteral("expectedRevision"), self->editorState().value(QStringLiteral("revision"))}});
        };
        inspector->commandHandler = [self](const QString& name, const QJsonObject& arguments) {
            if (!self)
                return;
            if (self->isRetopoCurrent()
                || (!self->isRetopoDetached() && !self->shownElsewhere(QStringLiteral("retopo"))))
                self->action(name, arguments);
        };
        viewport->clearMask();
        viewport->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    const bool wanted = shownElsewhere(QStringLiteral("retopo")) || (pendingLab.isEmpty() && isRetopoCurrent())
        || pendingLab == QLatin1String("retopo");
    const bool visible = wanted && placement.value(QStringLiteral("visible")).toBool()
        && !placement.value(QStringLiteral("popupOpen")).toBool();
    const QRect area = QRect(qCeil(placement.value(QStringLiteral("x")).toDouble()),
                             qCeil(placement.value(QStringLiteral("y")).toDouble()),
                             qFloor(placement.value(QStringLiteral("width")).toDouble()),
                             qFloor(placement.value(QStringLiteral("height")).toDouble()))
        & rect();
    inspector->setGeometry(area);
    const bool roomy = area.width() > 1 && area.height() > 1;
    bool raiseInspector = false;
    if (visible && inspector->testAttribute(Qt::WA_WState_Hidden)) {
        if (roomy) {
            inspector->show();
            raiseInspector = true;
        }
    } else {
        inspector->setVisible(visible && roomy);
    }
    if (viewport->parentWidget() == this && area.isValid())
        viewport->setGeometry(area);
    viewport->setVisible(visible);
    if (raiseInspector)
        inspector->raise();
    if (!visible)
        bakePreview->hold(false, false);
}

void Workspace::restoreRetopoPlacement()
{
    if (!retopoPlacement.isEmpty())
        placeViewport(retopoPlacement);
}

void Workspace::restoreBakePlacement()
{
    if (!bakePlacement.isEmpty())
        placeViewport(bakePlacement);
}

void Workspace::showPaintFull()
{
    if (isPaintDetached())
        return;
    paintWorkspace->setGeometry(rect());
    paintWorkspace->show();
    paintWorkspace->raise();
}

void Workspace::showSculptFull()
{
    sculptWorkspace->setGeometry(rect());
    sculptWorkspace->show();
    sculptWorkspace->raise();
}

void Workspace::republish()
{
    fullPublication = true;
    lastSceneSummary = {};
    publish();
}

void Workspace::schedulePublish()
{
    publishQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (publishQueued && !QApplication::activeModalWidget())
            publish();
    });
}

void Workspace::reportCommandFailure(const QString& title, const QString& message)
{
    if (message.isEmpty() || isBusy() || retopoToolsPreparing || operationProgress.active)
        return;
    if (viewport->viewState(false).value(QStringLiteral("busy")).toBool())
        return;
    statusText = message;
    const quint64 token = operationProgress.begin(title, QString(), QString());
    operationProgress.finish(token, QtUi::OperationProgress::Failed, message);
    publish();
}

void Workspace::setNativePresentation(bool on)
{
    nativePresentation = on;
    bakeWorkspace->nativeLabs = on;
    publish();
}

void Workspace::scheduleLabFocus()
{
    focusPending = true;
    QTimer::singleShot(0, this, [this] {
        if (!focusPending || isBusy() || QApplication::activeModalWidget())
            return;
        QWidget* target = activeLabView();
        if (!target)
            return;
        if (isRetopoDetached() && target->window() != QApplication::activeWindow())
            return;
        if (target->isVisible()) {
            target->setFocus(Qt::OtherFocusReason);
            focusPending = false;
        }
    });
}

void Workspace::requestViewFocus()
{
    viewFocusPending = true;
    QTimer::singleShot(0, this, [this] {
        if (!viewFocusPending || isBusy() || QApplication::activeModalWidget())
            return;
        QWidget* view = activeLabView();
        if (!view)
            return;
        if (isUVDetached() && view->window() != QApplication::activeWindow())
            return;
        if (view->isVisible()) {
            view->setFocus(Qt::OtherFocusReason);
            viewFocusPending = false;
        }
    });
}

QJsonArray Workspace::recentProjectsJson() const
{
    constexpr int limit = 5;
    const QStringList paths = QSettings().value(QStringLiteral("projects/recent")).toStringList();
    QJsonArray projects;
    for (const QString& path : paths.mid(0, limit))
        projects.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("name"), QFileInfo(path).fileName()}});
    return projects;
}

bool Workspace::isRetopoBusy() const
{
    if (modalDialogOpen || exportingLows || !handoffTarget.isEmpty() || viewport->preparing || bakePreview->isRunning())
        return true;
    return bakePreview->state().value(QStringLiteral("held")).toBool();
}

bool Workspace::sceneReadyForLabs() const
{
    if (isRetopoBusy())
        return false;
    bool anyVertices = false;
    for (const Object& object : viewport->objects) {
        if (!object.geometry || (object.deferredReference && object.geometry->vertexCount() == 0))
            return false;
        if (object.geometry->triangleCount() > 0 && !object.geometry->hasLookup())
            return false;
        anyVertices = anyVertices || object.geometry->vertexCount() > 0;
    }
    return anyVertices;
}

} // namespace Retopo
