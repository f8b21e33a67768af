#pragma once

// The hub of the 3D labs. It creates and hosts the Retopo view, the UV lab's 3D view and
// presentation root, the Sculpt, Paint and Bake workspaces and the bake preview, keeps the state the
// labs share, and owns the concern objects that do the work: the job runner, the surface lookups,
// the dialogs, the publication and presentation, lab switching, the camera hand-over, projects, the
// scene model, imports and exports, the DCC bridge, the UV exchange, the action handler, automation,
// Auto Retopo and the smoke check. Each concern reaches the hub through a reference; the hub answers
// what every one of them asks (the shown lab, the operation gate, whether anything runs).

#include "app/shared/interface_helpers.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QEvent;
class QResizeEvent;
class UVViewport;

namespace Bake {
class Workspace;
}
namespace Paint {
class Workspace;
}
namespace Sculpt {
class Document;
class Workspace;
}
namespace UV {
class WorkspaceGateway;
}

namespace Retopo {

class BakePreview;
class NativeWorkbench;
class Viewport;
class WorkspaceActions;
class WorkspaceAutomation;
class WorkspaceAutoRetopo;
class WorkspaceBridge;
class WorkspaceDialogs;
class WorkspaceExports;
class WorkspaceHandoff;
class WorkspaceImports;
class WorkspaceJobs;
class WorkspaceLabs;
class WorkspaceLookups;
class WorkspaceProjects;
class WorkspacePublication;
class WorkspaceScene;
class WorkspaceSmoke;
class WorkspaceUV;

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);
    ~Workspace() override;

    // ---- Children (owned through Qt parentage) ----
    QWidget* uvPresentationRoot = nullptr;
    UVViewport* uvViewport = nullptr;
    Viewport* viewport = nullptr;
    Sculpt::Workspace* sculptWorkspace = nullptr;
    Paint::Workspace* paintWorkspace = nullptr;
    Bake::Workspace* bakeWorkspace = nullptr;
    BakePreview* bakePreview = nullptr;
    // The Retopo inspector, created on the first Retopo placement.
    QPointer<NativeWorkbench> inspector;
    // The way to the UV document service; set by the window right after construction.
    QPointer<UV::WorkspaceGateway> uvGateway;

    // ---- Shared state ----
    QString statusText = QStringLiteral("Ready");
    bool jobRunning = false; // a job of the job runner runs
    bool openingProject = false; // a project open or save runs
    bool labPreparing = false;   // a lab switch waits for its lab's preparation
    bool uvSceneHasMesh = false;
    bool uvLoading = false;
    bool retopoActive = true; // the Retopo lab, not the UV lab, is the shown lab of the pair
    bool sharedUV = false;
    QtUi::OperationProgress operationProgress;
    QString sharedSceneId;
    QString nativeSource; // the Retopo scene's id as an automation source
    QString uvSource;     // the UV lab's scene id
    qint64 uvRevision = -1;
    bool hasUVDocument = false;
    QString transferFolder;
    QJsonObject sharedBake;
    // The Sculpt lab's document, taken over from the Sculpt workspace while the take-over flag is set.
    std::shared_ptr<Sculpt::Document> sculptDocument;
    bool sculptTakeOver = false;

    // ---- Concerns, each reaching the hub through a reference ----
    std::unique_ptr<WorkspaceJobs> jobs;
    std::unique_ptr<WorkspaceLookups> lookups;
    std::unique_ptr<WorkspaceDialogs> dialogs;
    std::unique_ptr<WorkspacePublication> publication;
    std::unique_ptr<WorkspaceLabs> labs;
    std::unique_ptr<WorkspaceHandoff> handoff;
    std::unique_ptr<WorkspaceProjects> projects;
    std::unique_ptr<WorkspaceScene> scene;
    std::unique_ptr<WorkspaceImports> imports;
    std::unique_ptr<WorkspaceExports> exports;
    std::unique_ptr<WorkspaceBridge> bridge;
    std::unique_ptr<WorkspaceUV> uv;
    std::unique_ptr<WorkspaceActions> actions;
    std::unique_ptr<WorkspaceAutomation> automation;
    std::unique_ptr<WorkspaceAutoRetopo> autoRetopo;
    std::unique_ptr<WorkspaceSmoke> smoke;

    // ---- Host hooks (each may be empty: no objection, false, nothing to do) ----
    std::function<void(std::function<void(bool)> answer, bool)> rebakePrompt;
    std::function<bool()> retopoDetachedHook;
    std::function<bool()> bakeDetachedHook;
    std::function<bool()> paintDetachedHook;
    std::function<bool()> sculptDetachedHook;
    std::function<bool()> uvDetachedHook;
    // The lab takes part in the window's detached-lab arrangement and stays shown elsewhere.
    std::function<bool(const QString& lab)> labDetachedQuery;
    std::function<QWidget*()> uvView;
    std::function<void(const QString& command)> retopoWindowCommand;
    std::function<bool()> uvBusyQuery;
    std::function<bool()> uvCameraReadyQuery;
    std::function<QString(const QString& operation, const QString& target)> startGate;
    std::function<QString(const QString& lab)> tabActivationGate;
    std::function<void(const QString& name, const QJsonObject& event)> uvViewEvent;
    std::function<void()> workspaceChanged;
    std::function<QString()> projectIdProvider;
    std::function<void(const QJsonObject& state)> statePublishedHook;

    // ---- Labs ----
    // "sculpt", "paint", "bake" when that workspace is shown, else "retopo" or "uv".
    QString currentLabId() const;
    QString currentLab() const { return currentLabId(); }
    bool isRetopoCurrent() const;
    QWidget* activeLabView() const;
    bool isRetopoDetached() const;
    bool isBakeDetached() const;
    bool isPaintDetached() const;
    bool isSculptDetached() const;
    bool isUVDetached() const;
    bool shownElsewhere(const QString& lab) const;
    // A job, a project opening or a lab preparation runs.
    bool isBusy() const { return jobRunning || openingProject || labPreparing; }
    // The operation gate of the host (startGate, and tabActivationGate for "activateTab"): true when
    // the operation may start; a refusal is shown on the status line and the operation overlay.
    bool canStartOperation(const QString& operation, QString* reason = nullptr, const QString& target = {});
    // Tells every job to stop: the background preparation, the running job, the Sculpt and Bake labs'
    // work and the bake preview.
    void stopAllWork();
    // Identity of the Bake lab's current document object: it changes whenever the lab gets another one.
    quint64 bakeDocumentGeneration() const;

    // ---- Forwarders for the many callers of three concerns ----
    // Requests a lab; false when refused (WorkspaceLabs::switchLab).
    bool switchLab(const QString& lab);
    // The one command entry of menus, shortcuts, the inspector, the test host and the window
    // (WorkspaceActions::action).
    bool action(const QString& name, const QJsonObject& arguments = {}, QWidget* parent = nullptr);
    // Publishes the workspace's state (WorkspacePublication::publish).
    void publish();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Installed on the application: refused input, activity time, view shortcuts and file drops.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Releases a bake preview when the lab window loses activation, a dialog shows, the view loses
    // the focus or F1 is let go (the event filter's part).
    void releaseBakePreviewOn(QObject* watched, QEvent* event);

    mutable std::weak_ptr<const void> seenBakeDocument;
    mutable bool seenBakeDocumentHeld = false;
    mutable quint64 bakeDocumentCounter = 0;
};

} // namespace Retopo
