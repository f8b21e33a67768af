// Lab switches and their preparation, the automation lab command, and the readiness of linked labs.

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace_labs.h"

#include "app/shared/revision.h"
#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"

#include <QJsonArray>

namespace Retopo {

namespace {

bool isLabId(const QString& lab)
{
    return lab == QLatin1String("retopo") || lab == QLatin1String("uv") || lab == QLatin1String("bake")
        || lab == QLatin1String("paint") || lab == QLatin1String("sculpt");
}

bool hasLabSource(const Bake::Workspace* bake)
{
    return bake->document && !bake->document->source.value(QStringLiteral("labSourceKind")).toString().isEmpty();
}

} // namespace

WorkspaceLabs::WorkspaceLabs(Workspace& hub)
    : hub(hub)
{
}

bool WorkspaceLabs::switchLab(const QString& lab)
{
    if (hub.sculptWorkspace->isBusy() || hub.bakeWorkspace->hasActiveInteraction())
        return false;
    if (lab != QLatin1String("bake") && lab != QLatin1String("retopo") && lab != QLatin1String("uv"))
        return false;
    const QString current = hub.currentLabId();
    if (lab != current && !hub.canStartOperation(QStringLiteral("activateTab"), nullptr, lab))
        return false;
    if (lab != pendingLab) {
        ++requestSerial;
        ++labSwitchCount;
    }

    if (referencesLoading && hub.sharedUV && (lab == QLatin1String("uv") || lab == QLatin1String("retopo"))) {
        // The references load for both labs of the pair; the switch only chooses which one shows.
        if (lab != current && lab != pendingLab)
            hub.handoff->begin(lab);
        preparationError.clear();
        if (lab == QLatin1String("uv")) {
            pendingLab.clear();
            pendingLabAttempt.clear();
            hub.sculptWorkspace->active = false;
            hideSculptView();
            hub.paintWorkspace->active = false;
            if (!hub.shownElsewhere(QStringLiteral("paint")))
                hub.paintWorkspace->hide();
            hub.bakeWorkspace->active = false;
            if (!hub.shownElsewhere(QStringLiteral("bake")))
                hub.bakeWorkspace->hideLab();
            hub.retopoActive = false;
            return true;
        }
        pendingLabAttempt = lab;
        pendingLab = lab;
        hub.publish();
        return true;
    }

    const bool busy = hub.isBusy() || hub.bakeWorkspace->isBusy() || hub.viewport->editor->hasBlockingWork()
        || (hub.bakeWorkspace->viewport && hub.bakeWorkspace->viewport->hasPendingWork());
    if (pendingLab.isEmpty() && busy) {
        enterLab(lab, false);
        return true;
    }
    if (lab != current && lab != pendingLab)
        hub.handoff->begin(lab);
    pendingLab = lab;
    preparationError.clear();
    if (!hub.jobRunning && !hub.labPreparing && !labSwitchPublishing) {
        pendingLabAttempt = lab;
        labSwitchPublishing = true;
        hub.publish();
        labSwitchPublishing = false;
        enterLab(lab, false);
    }
    hub.publish();
    return true;
}

QString WorkspaceLabs::setLabCommand(const QJsonObject& arguments, bool* changed)
{
    if (changed)
        *changed = false;
    const QJsonObject status = labStatus();
    const QString lab = arguments.value(QStringLiteral("lab")).toString();
    if (!isLabId(lab))
        return QStringLiteral("INVALID_ARGUMENT");
    if (lab == QLatin1String("sculpt"))
        return QStringLiteral("UNSUPPORTED_CAPABILITY");
    if (hub.sculptWorkspace->isBusy() || hub.bakeWorkspace->hasActiveInteraction())
        return QStringLiteral("BUSY");
    if (lab == QLatin1String("paint"))
        return QStringLiteral("UNSUPPORTED_CAPABILITY");
    if (arguments.value(QStringLiteral("expectedRevision")) != status.value(QStringLiteral("revision")))
        return QStringLiteral("STALE_REVISION");
    if (status.value(QStringLiteral("preparing")).toBool() || hub.bakeWorkspace->isBusy()
        || hub.viewport->editor->hasBlockingWork()
        || (hub.bakeWorkspace->viewport && hub.bakeWorkspace->viewport->isBusy())
        || (hub.uvBusyQuery && hub.uvBusyQuery()))
        return QStringLiteral("BUSY");
    if (hub.paintWorkspace->isBusy())
        return QStringLiteral("BUSY");
    const bool isCurrent = lab == hub.currentLabId();
    if (isCurrent && !status.value(QStringLiteral("failed")).toBool())
        return QString();
    if (isCurrent && !hub.canStartOperation(QStringLiteral("activateTab"), nullptr, QString()))
        return QStringLiteral("BUSY");
    if (!switchLab(lab))
        return QStringLiteral("BUSY");
    if (changed)
        *changed = true;
    return QString();
}

QJsonObject WorkspaceLabs::labStatus()
{
    const bool preparing = hub.sculptWorkspace->isBusy() || hub.isBusy() || referencesLoading || hub.uvLoading
        || !pendingLab.isEmpty() || !hub.handoff->target.isEmpty();
    const QJsonObject state{{QStringLiteral("activeLab"), hub.currentLabId()},
                            {QStringLiteral("requestedLab"), pendingLab},
                            {QStringLiteral("preparing"), preparing},
                            {QStringLiteral("failed"), !preparationError.isEmpty()},
                            {QStringLiteral("availableLabs"),
                             QJsonArray{QStringLiteral("retopo"), QStringLiteral("uv"), QStringLiteral("bake")}}};
    const QJsonObject revisionSource{{QStringLiteral("state"), state},
                                     {QStringLiteral("requestSerial"), QString::number(requestSerial)},
                                     {QStringLiteral("nativeSource"), hub.nativeSource},
                                     {QStringLiteral("uvSource"), hub.uvSource},
                                     {QStringLiteral("nativeRevision"), QString::number(hub.scene->revision())},
                                     {QStringLiteral("uvRevision"), QString::number(hub.uvRevision)},
                                     {QStringLiteral("bakeDocument"), double(hub.bakeDocumentGeneration())}};
    QJsonObject status = state;
    status.insert(QStringLiteral("revision"), QtUi::jsonRevision(revisionSource));
    return status;
}

void WorkspaceLabs::enterLab(const QString& lab, bool force)
{
    if (lab == QLatin1String("sculpt"))
        return;
    hub.sculptWorkspace->active = false;
    hideSculptView();
    const bool uvHoldsScene = hub.hasUVDocument || hub.uvSceneHasMesh;
    if (lab == QLatin1String("bake") || lab == QLatin1String("retopo") || lab == QLatin1String("uv")) {
        hub.paintWorkspace->active = false;
        if (!hub.shownElsewhere(QStringLiteral("paint")))
            hub.paintWorkspace->hide();
        if (lab != hub.currentLabId())
            hub.bakePreview->cancel();
        if (!hub.jobRunning && !hub.openingProject) {
            const bool bakeHasDocument = hub.bakeWorkspace->document != nullptr;
            bool fromCache = false;
            if (lab == QLatin1String("bake"))
                fromCache =
                    !cachedTabs.contains(lab) && !bakeHasDocument && (uvHoldsScene || !hub.viewport->objects.empty());
            else if (lab == QLatin1String("retopo"))
                fromCache =
                    !cachedTabs.contains(lab) && hub.viewport->objects.empty() && (uvHoldsScene || bakeHasDocument);
            else if (!cachedTabs.contains(lab) && !uvHoldsScene && hub.bakeWorkspace->active && bakeHasDocument) {
                const QJsonObject source = hub.bakeWorkspace->document->source;
                fromCache = source.value(QStringLiteral("labSourceKind")).toString() != QLatin1String("retopo")
                    || source.value(QStringLiteral("labSourceId")).toString() != hub.nativeSource;
            }
            if (fromCache) {
                prepareCachedTab(lab, false);
                return;
            }
        }
        if (lab == QLatin1String("bake"))
            updateLinkedBake(false, lab);
        else
            activate(lab == QLatin1String("retopo"));
        return;
    }
    if (lab != QLatin1String("paint") || hub.jobRunning || hub.openingProject
        || hub.bakeWorkspace->hasActiveInteraction())
        return;
    if (!force && hub.bakeWorkspace->document) {
        updateLinkedBake(false, lab);
        return;
    }
    hub.bakePreview->cancel();
    hub.bakeWorkspace->active = false;
    hub.bakeWorkspace->hideLab();
    hub.bakeWorkspace->hide();
    hideRetopoView();
    if (!hub.shownElsewhere(QStringLiteral("uv")))
        hub.uvPresentationRoot->hide();
    hub.paintWorkspace->active = true;
    pendingLab.clear();
    pendingLabAttempt.clear();
    hub.publish();
    if (paintFollowsStaleBake())
        markLinkedResultsStale(true, false);
}

void WorkspaceLabs::resetLabState()
{
    hub.sculptWorkspace->leaveLab();
    hub.sculptWorkspace->active = false;
    hub.sculptWorkspace->hide();
    hub.paintWorkspace->active = false;
    hub.paintWorkspace->hide();
    hub.bakeWorkspace->active = true;
    hub.bakeWorkspace->show();
    pendingLab.clear();
    pendingLabAttempt.clear();
    preparationError.clear();
    retopoToolsPreparing = false;
    hub.lookups->cancelBackground();
    hub.lookups->pendingTab.clear();
    hideRetopoView();
    if (!hub.shownElsewhere(QStringLiteral("uv")) && !hub.isUVDetached())
        hub.uvPresentationRoot->hide();
    hub.publish();
}

void WorkspaceLabs::failLab(const QString& message)
{
    preparationError = message;
    hub.statusText = message;
    pendingLab.clear();
    pendingLabAttempt.clear();
    hub.publish();
}

void WorkspaceLabs::hideRetopoView()
{
    if (!hub.isRetopoDetached() && !hub.shownElsewhere(QStringLiteral("retopo")))
        hub.viewport->hide();
}

void WorkspaceLabs::hideSculptView()
{
    if (!hub.shownElsewhere(QStringLiteral("sculpt")))
        hub.sculptWorkspace->hide();
}

void WorkspaceLabs::showRetopoOrUV(bool retopo)
{
    hub.sculptWorkspace->active = false;
    hideSculptView();
    hub.paintWorkspace->active = false;
    if (!hub.shownElsewhere(QStringLiteral("paint")))
        hub.paintWorkspace->hide();
    hub.bakeWorkspace->active = false;
    if (!hub.shownElsewhere(QStringLiteral("bake"))) {
        hub.bakeWorkspace->hideLab();
    }
    hub.retopoActive = retopo;
    if (retopo) {
        if (!hub.shownElsewhere(QStringLiteral("uv")))
            hub.uvViewport->hide();
        hub.publish();
        if (hub.viewport->isVisible())
            hub.viewport->setFocus(Qt::OtherFocusReason);
        else
            hub.publication->scheduleLabFocus();
        return;
    }
    hub.uvPresentationRoot->show();
    hideRetopoView();
    hub.publish();
    hub.publication->scheduleLabFocus();
}

void WorkspaceLabs::activate(bool retopo)
{
    // Reference loading and the UV exchange join here as the lab links are built; until then
    // activation shows the lab of the pair at once. The Highs' surface lookups start building as
    // soon as the Retopo lab opens, so that snapping and picking find them ready.
    showRetopoOrUV(retopo);
    if (retopo)
        hub.lookups->prepareHighLookups();
}

void WorkspaceLabs::updateLinkedBake(bool force, const QString& lab)
{
    Q_UNUSED(force);
    // No linked Bake document exists yet, so there is nothing to bring up to date: show the lab.
    if (lab == QLatin1String("paint"))
        enterLab(lab, true);
    else
        resetLabState();
}

void WorkspaceLabs::prepareCachedTab(const QString& lab, bool force)
{
    Q_UNUSED(force);
    Q_UNUSED(lab);
    failLab(Workspace::tr("Preparing a lab from another lab's mesh is not available in this build."));
}

bool WorkspaceLabs::isLinkedLabReady(const QString& lab)
{
    if (hub.sharedUV || hub.isBusy() || referencesLoading || hub.uvLoading || !pendingLab.isEmpty())
        return false;
    if (hub.viewport->isBusy() && !hub.viewport->hasValidFramebuffer())
        return false;
    return lab == QLatin1String("bake") && hasLabSource(hub.bakeWorkspace) && sceneReadyForLinkedLabs();
}

bool WorkspaceLabs::isUvLinkedLabReady(const QString& lab)
{
    if (!cachedTabs.contains(QStringLiteral("uv")) || !(hub.hasUVDocument || hub.uvSceneHasMesh))
        return false;
    if (hub.sharedUV || hub.isBusy() || referencesLoading || hub.uvLoading || !pendingLab.isEmpty())
        return false;
    if (lab == QLatin1String("bake"))
        return hasLabSource(hub.bakeWorkspace);
    if (lab == QLatin1String("retopo"))
        return sceneReadyForLinkedLabs();
    return false;
}

bool WorkspaceLabs::isRetopoBusy() const
{
    if (hub.dialogs->modalDialogOpen || hub.exports->exportingLows || !hub.handoff->target.isEmpty()
        || hub.viewport->preparing || hub.bakePreview->isRunning())
        return true;
    return hub.bakePreview->state().value(QStringLiteral("held")).toBool();
}

bool WorkspaceLabs::sceneReadyForLabs() const
{
    if (isRetopoBusy())
        return false;
    bool anyVertices = false;
    for (const Object& object : hub.viewport->objects) {
        if (!object.geometry || (object.deferredReference && object.geometry->vertexCount() == 0))
            return false;
        if (object.geometry->triangleCount() > 0 && !object.geometry->hasLookup())
            return false;
        anyVertices = anyVertices || object.geometry->vertexCount() > 0;
    }
    return anyVertices;
}

QString WorkspaceLabs::checkSourceUnchanged(const QPointer<Workspace>& workspace, const PaintSourceCapture& captured)
{
    const QString changed = QStringLiteral("SOURCE_CHANGED");
    if (!workspace || !workspace->bakeWorkspace || !workspace->paintWorkspace)
        return changed;
    const Bake::Workspace& bake = *workspace->bakeWorkspace;
    // Another project (or another bake source) brings other document objects.
    if (bake.document != captured.bakeDocument || workspace->paintWorkspace->document() != captured.paintDocument)
        return changed;
    // Whatever the Bake lab refuses, it can no longer vouch for the maps Paint was given.
    try {
        const QJsonObject maps = bake.mapsJson();
        if (maps.value(QLatin1String("revision")).toString() != captured.mapsRevision
            || maps.value(QLatin1String("busy")).toBool())
            return changed;
        if (bake.mapSourceSignature() != captured.mapSignature)
            return changed;
        bake.paintHandoffReadiness();
    } catch (...) {
        return changed;
    }
    return QString();
}

} // namespace Retopo
