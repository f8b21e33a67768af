#include "retopo/workspace/workspace.h"

#include "app/shared/revision.h"
#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/bake_preview.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"

#include <QApplication>
#include <QJsonArray>
#include <QTimer>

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

bool Workspace::canStartOperation(const QString& operation, QString* reason, const QString& target)
{
    QString refusal = startGate ? startGate(operation, target) : QString();
    if (refusal.isEmpty() && operation == QLatin1String("activateTab") && !target.isEmpty() && tabActivationGate)
        refusal = tabActivationGate(target);
    if (refusal.isEmpty())
        return true;
    if (reason)
        *reason = refusal;
    statusText = refusal;
    const quint64 token = operationProgress.begin(operation, QString(), QString());
    operationProgress.finish(token, QtUi::OperationProgress::Failed, refusal);
    publish();
    return false;
}

bool Workspace::switchLab(const QString& lab)
{
    if (sculptWorkspace->isBusy() || bakeWorkspace->hasActiveInteraction())
        return false;
    if (lab != QLatin1String("bake") && lab != QLatin1String("retopo") && lab != QLatin1String("uv"))
        return false;
    const QString current = currentLabId();
    if (lab != current && !canStartOperation(QStringLiteral("activateTab"), nullptr, lab))
        return false;
    if (lab != pendingLab) {
        ++requestSerial;
        ++labSwitchCount;
    }

    if (referencesLoading && sharedUV && (lab == QLatin1String("uv") || lab == QLatin1String("retopo"))) {
        // The references load for both labs of the pair; the switch only chooses which one shows.
        if (lab != current && lab != pendingLab)
            beginViewHandoff(lab);
        preparationError.clear();
        if (lab == QLatin1String("uv")) {
            pendingLab.clear();
            pendingLabAttempt.clear();
            sculptWorkspace->active = false;
            hideSculptView();
            paintWorkspace->active = false;
            if (!shownElsewhere(QStringLiteral("paint")))
                paintWorkspace->hide();
            bakeWorkspace->active = false;
            if (!shownElsewhere(QStringLiteral("bake")))
                bakeWorkspace->hideLab();
            retopoActive = false;
            return true;
        }
        pendingLabAttempt = lab;
        pendingLab = lab;
        publish();
        return true;
    }

    const bool busy = isBusy() || bakeWorkspace->isBusy() || viewport->editor->hasBlockingWork()
        || (bakeWorkspace->viewport && bakeWorkspace->viewport->hasPendingWork());
    if (pendingLab.isEmpty() && busy) {
        enterLab(lab, false);
        return true;
    }
    if (lab != current && lab != pendingLab)
        beginViewHandoff(lab);
    pendingLab = lab;
    preparationError.clear();
    if (!jobRunning && !labPreparing && !labSwitchPublishing) {
        pendingLabAttempt = lab;
        labSwitchPublishing = true;
        publish();
        labSwitchPublishing = false;
        enterLab(lab, false);
    }
    publish();
    return true;
}

QString Workspace::setLabCommand(const QJsonObject& arguments, bool* changed)
{
    if (changed)
        *changed = false;
    const QJsonObject status = labStatus();
    const QString lab = arguments.value(QStringLiteral("lab")).toString();
    if (!isLabId(lab))
        return QStringLiteral("INVALID_ARGUMENT");
    if (lab == QLatin1String("sculpt"))
        return QStringLiteral("UNSUPPORTED_CAPABILITY");
    if (sculptWorkspace->isBusy() || bakeWorkspace->hasActiveInteraction())
        return QStringLiteral("BUSY");
    if (lab == QLatin1String("paint"))
        return QStringLiteral("UNSUPPORTED_CAPABILITY");
    if (arguments.value(QStringLiteral("expectedRevision")) != status.value(QStringLiteral("revision")))
        return QStringLiteral("STALE_REVISION");
    if (status.value(QStringLiteral("preparing")).toBool() || bakeWorkspace->isBusy() || viewport->editor->hasBlockingWork()
        || (bakeWorkspace->viewport && bakeWorkspace->viewport->isBusy()) || (uvBusyQuery && uvBusyQuery()))
        return QStringLiteral("BUSY");
    if (paintWorkspace->isBusy())
        return QStringLiteral("BUSY");
    const bool isCurrent = lab == currentLabId();
    if (isCurrent && !status.value(QStringLiteral("failed")).toBool())
        return QString();
    if (isCurrent && !canStartOperation(QStringLiteral("activateTab"), nullptr, QString()))
        return QStringLiteral("BUSY");
    if (!switchLab(lab))
        return QStringLiteral("BUSY");
    if (changed)
        *changed = true;
    return QString();
}

quint64 Workspace::bakeDocumentGeneration() const
{
    // Compared by ownership, not by address: the weak reference keeps the old control block alive, so
    // a new document can never pass for the one seen before, even at the same address.
    const std::shared_ptr<Bake::Document>& current = bakeWorkspace->document;
    const bool same = current ? (seenBakeDocumentHeld && !seenBakeDocument.owner_before(current)
                                 && !current.owner_before(seenBakeDocument))
                              : !seenBakeDocumentHeld;
    if (!same) {
        seenBakeDocument = current;
        seenBakeDocumentHeld = bool(current);
        ++bakeDocumentCounter;
    }
    return bakeDocumentCounter;
}

QJsonObject Workspace::labStatus()
{
    const bool preparing = sculptWorkspace->isBusy() || isBusy() || referencesLoading || uvLoading || !pendingLab.isEmpty()
        || !handoffTarget.isEmpty();
    const QJsonObject state{{QStringLiteral("activeLab"), currentLabId()},
                            {QStringLiteral("requestedLab"), pendingLab},
                            {QStringLiteral("preparing"), preparing},
                            {QStringLiteral("failed"), !preparationError.isEmpty()},
                            {QStringLiteral("availableLabs"),
                             QJsonArray{QStringLiteral("retopo"), QStringLiteral("uv"), QStringLiteral("bake")}}};
    const QJsonObject revisionSource{{QStringLiteral("state"), state},
                                     {QStringLiteral("requestSerial"), QString::number(requestSerial)},
                                     {QStringLiteral("nativeSource"), nativeSource},
                                     {QStringLiteral("uvSource"), uvSource},
                                     {QStringLiteral("nativeRevision"), QString::number(sceneRevision())},
                                     {QStringLiteral("uvRevision"), QString::number(uvRevision)},
                                     {QStringLiteral("bakeDocument"), double(bakeDocumentGeneration())}};
    QJsonObject status = state;
    status.insert(QStringLiteral("revision"), QtUi::jsonRevision(revisionSource));
    return status;
}

void Workspace::enterLab(const QString& lab, bool force)
{
    if (lab == QLatin1String("sculpt"))
        return;
    sculptWorkspace->active = false;
    hideSculptView();
    const bool uvHoldsScene = hasUVDocument || uvSceneHasMesh;
    if (lab == QLatin1String("bake") || lab == QLatin1String("retopo") || lab == QLatin1String("uv")) {
        paintWorkspace->active = false;
        if (!shownElsewhere(QStringLiteral("paint")))
            paintWorkspace->hide();
        if (lab != currentLabId())
            bakePreview->cancel();
        if (!jobRunning && !openingProject) {
            const bool bakeHasDocument = bakeWorkspace->document != nullptr;
            bool fromCache = false;
            if (lab == QLatin1String("bake"))
                fromCache = !cachedTabs.contains(lab) && !bakeHasDocument && (uvHoldsScene || !viewport->objects.empty());
            else if (lab == QLatin1String("retopo"))
                fromCache = !cachedTabs.contains(lab) && viewport->objects.empty() && (uvHoldsScene || bakeHasDocument);
            else if (!cachedTabs.contains(lab) && !uvHoldsScene && bakeWorkspace->active && bakeHasDocument) {
                const QJsonObject source = bakeWorkspace->document->source;
                fromCache = source.value(QStringLiteral("labSourceKind")).toString() != QLatin1String("retopo")
                    || source.value(QStringLiteral("labSourceId")).toString() != nativeSource;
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
    if (lab != QLatin1String("paint") || jobRunning || openingProject || bakeWorkspace->hasActiveInteraction())
        return;
    if (!force && bakeWorkspace->document) {
        updateLinkedBake(false, lab);
        return;
    }
    bakePreview->cancel();
    bakeWorkspace->active = false;
    bakeWorkspace->hideLab();
    bakeWorkspace->hide();
    hideRetopoView();
    if (!shownElsewhere(QStringLiteral("uv")))
        uvPresentationRoot->hide();
    paintWorkspace->active = true;
    pendingLab.clear();
    pendingLabAttempt.clear();
    publish();
    if (paintFollowsStaleBake())
        markLinkedResultsStale(true, false);
}

void Workspace::resetLabState()
{
    sculptWorkspace->leaveLab();
    sculptWorkspace->active = false;
    sculptWorkspace->hide();
    paintWorkspace->active = false;
    paintWorkspace->hide();
    bakeWorkspace->active = true;
    bakeWorkspace->show();
    pendingLab.clear();
    pendingLabAttempt.clear();
    preparationError.clear();
    retopoToolsPreparing = false;
    if (backgroundCancel)
        backgroundCancel->store(true);
    backgroundPendingTab.clear();
    hideRetopoView();
    if (!shownElsewhere(QStringLiteral("uv")) && !isUVDetached())
        uvPresentationRoot->hide();
    publish();
}

void Workspace::failLab(const QString& message)
{
    preparationError = message;
    statusText = message;
    pendingLab.clear();
    pendingLabAttempt.clear();
    publish();
}

void Workspace::hideRetopoView()
{
    if (!isRetopoDetached() && !shownElsewhere(QStringLiteral("retopo")))
        viewport->hide();
}

void Workspace::hideSculptView()
{
    if (!shownElsewhere(QStringLiteral("sculpt")))
        sculptWorkspace->hide();
}

void Workspace::showRetopoOrUV(bool retopo)
{
    sculptWorkspace->active = false;
    hideSculptView();
    paintWorkspace->active = false;
    if (!shownElsewhere(QStringLiteral("paint")))
        paintWorkspace->hide();
    bakeWorkspace->active = false;
    if (!shownElsewhere(QStringLiteral("bake"))) {
        bakeWorkspace->hideLab();
    }
    retopoActive = retopo;
    if (retopo) {
        if (!shownElsewhere(QStringLiteral("uv")))
            uvViewport->hide();
        publish();
        if (viewport->isVisible())
            viewport->setFocus(Qt::OtherFocusReason);
        else
            scheduleLabFocus();
        return;
    }
    uvPresentationRoot->show();
    hideRetopoView();
    publish();
    scheduleLabFocus();
}

void Workspace::activate(bool retopo)
{
    // Reference loading and the UV exchange join here as the lab links are built; until then
    // activation shows the lab of the pair at once. The Highs' surface lookups start building as
    // soon as the Retopo lab opens, so that snapping and picking find them ready.
    showRetopoOrUV(retopo);
    if (retopo)
        prepareHighLookups();
}

void Workspace::updateLinkedBake(bool force, const QString& lab)
{
    Q_UNUSED(force);
    // No linked Bake document exists yet, so there is nothing to bring up to date: show the lab.
    if (lab == QLatin1String("paint"))
        enterLab(lab, true);
    else
        resetLabState();
}

void Workspace::prepareCachedTab(const QString& lab, bool force)
{
    Q_UNUSED(force);
    Q_UNUSED(lab);
    failLab(tr("Preparing a lab from another lab's mesh is not available in this build."));
}

bool Workspace::isLinkedLabReady(const QString& lab)
{
    if (sharedUV || isBusy() || referencesLoading || uvLoading || !pendingLab.isEmpty())
        return false;
    if (viewport->isBusy() && !viewport->hasValidFramebuffer())
        return false;
    return lab == QLatin1String("bake") && hasLabSource(bakeWorkspace) && sceneReadyForLinkedLabs();
}

bool Workspace::isUvLinkedLabReady(const QString& lab)
{
    if (!cachedTabs.contains(QStringLiteral("uv")) || !(hasUVDocument || uvSceneHasMesh))
        return false;
    if (sharedUV || isBusy() || referencesLoading || uvLoading || !pendingLab.isEmpty())
        return false;
    if (lab == QLatin1String("bake"))
        return hasLabSource(bakeWorkspace);
    if (lab == QLatin1String("retopo"))
        return sceneReadyForLinkedLabs();
    return false;
}

QString Workspace::checkSourceUnchanged(const QPointer<Workspace>& workspace, const PaintSourceCapture& captured)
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

QWidget* Workspace::detachedLabWindow() const
{
    if (!isRetopoDetached() || !inspector)
        return nullptr;
    QWidget* top = inspector->window();
    return top == window() ? nullptr : top;
}

QString Workspace::chooseFile(QWidget* expectedParent, const std::function<QString(QWidget*)>& dialog)
{
    QWidget* parent = !expectedParent ? this : (expectedParent == detachedLabWindow() ? expectedParent : nullptr);
    if (!parent || modalDialogOpen || !dialog)
        return QString();
    QPointer<Workspace> self(this);
    QPointer<QWidget> guardedParent(parent);
    modalDialogOpen = true;
    const QString chosen = dialog(parent);
    if (!self)
        return QString();
    modalDialogOpen = false;
    if (!guardedParent || (expectedParent && detachedLabWindow() != expectedParent))
        return QString();
    restoreFocusAfterDialog(parent);
    return chosen;
}

void Workspace::restoreFocusAfterDialog(QWidget* parent)
{
    QPointer<QWidget> dialogWindow(parent ? parent->window() : window());
    QPointer<QWidget> view(activeLabView());
    const bool detached = parent && parent == detachedLabWindow();
    QTimer::singleShot(0, this, [this, dialogWindow, view, detached] { refocusActiveLabView(dialogWindow, view, detached); });
}

void Workspace::refocusActiveLabView(QPointer<QWidget> dialogWindow, QPointer<QWidget> view, bool detached)
{
    if (!dialogWindow || !view || activeLabView() != view || view->window() != dialogWindow || !view->isVisible())
        return;
    if (isBusy() || modalDialogOpen || QApplication::activeModalWidget())
        return;
    if (detached) {
        QWidget* active = QApplication::activeWindow();
        if (detachedLabWindow() != dialogWindow || (active && active != dialogWindow))
            return;
    }
    view->setFocus(Qt::OtherFocusReason);
}

} // namespace Retopo
