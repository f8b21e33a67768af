// The hub of the 3D labs: it creates and hosts the views and lab workspaces, owns the concern objects
// and answers the questions every concern asks (the shown lab, the operation gate, busy).

#include "retopo/workspace/workspace.h"

#include "app/shared/operation_overlay.h"
#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_actions.h"
#include "retopo/workspace/workspace_auto_retopo.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_smoke.h"
#include "retopo/workspace/workspace_uv.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"
#include "uv/workspace_gateway.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace Retopo {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent)
    , sharedSceneId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , nativeSource(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , uvSource(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , jobs(std::make_unique<WorkspaceJobs>(*this))
    , lookups(std::make_unique<WorkspaceLookups>(*this))
    , dialogs(std::make_unique<WorkspaceDialogs>(*this))
    , publication(std::make_unique<WorkspacePublication>(*this))
    , labs(std::make_unique<WorkspaceLabs>(*this))
    , handoff(std::make_unique<WorkspaceHandoff>(*this))
    , projects(std::make_unique<WorkspaceProjects>(*this))
    , scene(std::make_unique<WorkspaceScene>(*this))
    , imports(std::make_unique<WorkspaceImports>(*this))
    , exports(std::make_unique<WorkspaceExports>(*this))
    , bridge(std::make_unique<WorkspaceBridge>(*this))
    , uv(std::make_unique<WorkspaceUV>(*this))
    , actions(std::make_unique<WorkspaceActions>(*this))
    , automation(std::make_unique<WorkspaceAutomation>(*this))
    , autoRetopo(std::make_unique<WorkspaceAutoRetopo>(*this))
    , smoke(std::make_unique<WorkspaceSmoke>(*this))
{
    setObjectName(QStringLiteral("workspaceShell"));
    auto* overlay = new QtUi::OperationOverlay(this);
    overlay->setObjectName(QStringLiteral("workspaceOperationOverlay"));

    QPalette shell = palette();
    shell.setColor(QPalette::All, QPalette::Window, QColor(QStringLiteral("#1c2021")));
    setPalette(shell);
    setAutoFillBackground(true);
    // The children are placed by geometry; the layout only gives the workspace its margins.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    uvPresentationRoot = new QWidget(this);
    uvPresentationRoot->setObjectName(QStringLiteral("uvPresentationRoot"));
    uvPresentationRoot->setGeometry(rect());
    uvViewport = new UVViewport(uvPresentationRoot);
    uvViewport->setObjectName(QStringLiteral("uvModelView"));
    uvViewport->hide();
    uvViewport->onEvent = [this](const QString& name, const QJsonObject& event) {
        if (uvViewEvent)
            uvViewEvent(name, event);
    };

    viewport = new Viewport(this);
    new Editor(viewport); // a child of the view, which it attaches itself to
    viewport->setObjectName(QStringLiteral("retopoViewport"));
    viewport->explicitRoles = true;
    viewport->setMinimumSize(1, 1);
    viewport->hide();
    // The lab's view shows the Low's vertices and the component selection (at 0 a selection was made
    // but never drawn, and nothing else switches it on).
    if (viewport->editor)
        viewport->editor->selectionMode = 1;

    auto* badge = new QLabel(viewport);
    badge->setObjectName(QStringLiteral("preparingBadge"));
    badge->setStyleSheet(QStringLiteral(
        "background:#202825;color:#a5e5ca;border:1px solid #3b5148;border-radius:8px;padding:10px;"));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->hide();

    sculptWorkspace = new Sculpt::Workspace(this);
    sculptWorkspace->hide();
    sculptWorkspace->stateChanged = [this] {
        if (sculptTakeOver) {
            sculptDocument = sculptWorkspace->document;
            sculptTakeOver = false;
        }
        publish();
        if (workspaceChanged)
            workspaceChanged();
    };
    paintWorkspace = new Paint::Workspace(this);
    paintWorkspace->requestBakeMaps = [this](const QMap<int, QSet<QString>>& selection) {
        labs->checkLinkedBakeSource(selection);
    };
    bakeWorkspace = new Bake::Workspace(this);
    bakeWorkspace->nativeLabs = true;
    bakeWorkspace->linkedBakeUpdate = [this] { labs->updateLinkedBake(false, QStringLiteral("bake")); };
    bakeWorkspace->documentChanged = [this] { publish(); };
    bakeWorkspace->labEntered = [this] {
        sculptWorkspace->leaveLab();
        sculptWorkspace->hide();
        paintWorkspace->active = false;
        paintWorkspace->hide();
        bakeWorkspace->active = true;
        labs->hideRetopoView();
        if (!shownElsewhere(QStringLiteral("uv")))
            uvViewport->hide();
        publish();
    };
    bakeWorkspace->resetRequested = [this] { labs->resetLabState(); };
    bakeWorkspace->workspaceBusy = [this] { return openingProject; };

    exports->installMeshExports();

    bakePreview = new BakePreview(viewport, this);
    bakePreview->canPreview = [this] {
        return isRetopoCurrent() && !jobRunning && !openingProject && !labPreparing && !bakeWorkspace->isBusy();
    };
    bakePreview->statusChanged = [this](const QString& text) { statusText = text; };
    bakePreview->beginOperation = [this] {
        return operationProgress.begin(QStringLiteral("Bake preview"), QStringLiteral("Preparing"),
                                       QStringLiteral("Esc to cancel preview"));
    };
    bakePreview->reportOperation = [this](quint64 token, int kind, const QString& text) {
        if (kind == QtUi::OperationProgress::Running)
            operationProgress.setMessage(token, text);
        else
            operationProgress.finish(token, kind, text);
        publish();
    };

    viewport->setAcceptDrops(true);
    viewport->viewChangedCallback = [this] { publish(); };
    const auto sceneChanged = [this] {
        publish();
        if (workspaceChanged)
            workspaceChanged();
    };
    viewport->sceneEditedCallback = sceneChanged;
    viewport->sceneResetCallback = [sceneChanged](bool) { sceneChanged(); };
    viewport->messageCallback = [this](const QString& text) {
        statusText = text;
        publish();
    };

    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    saveShortcut->setContext(Qt::WindowShortcut);
    connect(saveShortcut, &QShortcut::activated, this, [this] { projects->save(); });
    auto* openShortcut = new QShortcut(QKeySequence::Open, this);
    openShortcut->setContext(Qt::WindowShortcut);
    connect(openShortcut, &QShortcut::activated, this, [this] { projects->openProjectDialog(); });
    auto* saveAsShortcut = new QShortcut(QKeySequence::SaveAs, this);
    saveAsShortcut->setContext(Qt::WindowShortcut);
    connect(saveAsShortcut, &QShortcut::activated, this, [this] { projects->saveAs(); });

    // Drops and shortcuts reach the Retopo view through the application-wide filter.
    qApp->installEventFilter(this);
    lookups->startBackground();
    auto* publishTimer = new QTimer(this);
    connect(publishTimer, &QTimer::timeout, this, [this] {
        if (retopoActive || isBusy())
            publish();
    });
    publishTimer->start(250);
}

Workspace::~Workspace()
{
    // No event reaches the filter while the hub's members go.
    if (qApp)
        qApp->removeEventFilter(this);
    // Every job is told to stop before anything waits for it, so that their loops end.
    stopAllWork();
    sculptWorkspace->shutdown();
    bakePreview->cancel();
    delete bakePreview;
    bakePreview = nullptr;
    if (jobs->watcher) {
        // The completion must not run into a half-destroyed workspace.
        jobs->watcher->disconnect(this);
        jobs->watcher->waitForFinished();
    }
    // Children answer no callback into the hub once it starts to go.
    viewport->viewChangedCallback = {};
    viewport->sceneEditedCallback = {};
    viewport->sceneResetCallback = {};
    viewport->messageCallback = {};
    uvViewport->onEvent = {};
    sculptWorkspace->stateChanged = {};
    bakeWorkspace->linkedBakeUpdate = {};
    bakeWorkspace->documentChanged = {};
    bakeWorkspace->labEntered = {};
    bakeWorkspace->resetRequested = {};
    bakeWorkspace->workspaceBusy = {};
}

void Workspace::stopAllWork()
{
    lookups->stopBackground();
    if (jobs->cancel)
        jobs->cancel->store(true);
    sculptWorkspace->shutdown();
    bakeWorkspace->stopWork();
    bakePreview->cancel();
}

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

quint64 Workspace::bakeDocumentGeneration() const
{
    // Compared by ownership, not by address: the weak reference keeps the old control block alive, so
    // a new document can never pass for the one seen before, even at the same address.
    const std::shared_ptr<Bake::Document>& current = bakeWorkspace->document;
    const bool same = current
        ? (seenBakeDocumentHeld && !seenBakeDocument.owner_before(current) && !current.owner_before(seenBakeDocument))
        : !seenBakeDocumentHeld;
    if (!same) {
        seenBakeDocument = current;
        seenBakeDocumentHeld = bool(current);
        ++bakeDocumentCounter;
    }
    return bakeDocumentCounter;
}

QString Workspace::currentLabId() const
{
    if (sculptWorkspace->active)
        return QStringLiteral("sculpt");
    if (paintWorkspace->active)
        return QStringLiteral("paint");
    if (bakeWorkspace->active)
        return QStringLiteral("bake");
    return retopoActive ? QStringLiteral("retopo") : QStringLiteral("uv");
}

bool Workspace::isRetopoCurrent() const
{
    return currentLabId() == QLatin1String("retopo");
}

QWidget* Workspace::activeLabView() const
{
    if (sculptWorkspace->active)
        return sculptWorkspace->viewport ? static_cast<QWidget*>(sculptWorkspace->viewport.data()) : sculptWorkspace;
    if (paintWorkspace->active)
        return paintWorkspace->viewport ? static_cast<QWidget*>(paintWorkspace->viewport.data()) : paintWorkspace;
    if (bakeWorkspace->active)
        return bakeWorkspace->viewport ? static_cast<QWidget*>(bakeWorkspace->viewport.data()) : bakeWorkspace;
    if (retopoActive)
        return viewport;
    if (uvView) {
        if (QWidget* view = uvView())
            return view;
    }
    return uvViewport;
}

bool Workspace::isRetopoDetached() const
{
    return retopoDetachedHook && retopoDetachedHook();
}

bool Workspace::isBakeDetached() const
{
    return bakeDetachedHook && bakeDetachedHook();
}

bool Workspace::isPaintDetached() const
{
    return paintDetachedHook && paintDetachedHook();
}

bool Workspace::isSculptDetached() const
{
    return sculptDetachedHook && sculptDetachedHook();
}

bool Workspace::isUVDetached() const
{
    return uvDetachedHook && uvDetachedHook();
}

bool Workspace::shownElsewhere(const QString& lab) const
{
    return labDetachedQuery && labDetachedQuery(lab);
}

void Workspace::publish()
{
    publication->publish();
}

bool Workspace::switchLab(const QString& lab)
{
    return labs->switchLab(lab);
}

bool Workspace::action(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    return actions->action(name, arguments, parent);
}

void Workspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!isUVDetached())
        uvPresentationRoot->setGeometry(rect());
    publish();
}

} // namespace Retopo
