#pragma once

// The hub of the 3D labs. It creates and hosts the Retopo view, the UV lab's 3D view and
// presentation root, the Sculpt, Paint and Bake workspaces and the bake preview; decides which lab
// is shown and where each view sits; runs one background job at a time with progress and Cancel;
// carries the camera from one lab's view to the next; and publishes its state to the window and to
// automation. Labs that are not built yet answer through their least forms (not shown, not busy, no
// document).

#include "app/shared/interface_helpers.h"
#include "app/shared/navigation.h"
#include "geometry/object.h"
#include "retopo/auto_retopo.h"
#include "retopo/model/scene_snapshot.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMatrix4x4>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QLineEdit;
class QMimeData;
class QUrl;
class QTimer;
class UVViewport;
template <typename T>
class QFutureWatcher;

namespace Bake {
struct Document;
class Workspace;
}
namespace Paint {
struct Document;
struct PreviewResources;
struct Snapshot;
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
    bool jobRunning = false;     // a job of the job runner runs
    bool openingProject = false; // a project open or save runs
    bool labPreparing = false;   // a lab switch waits for its lab's preparation
    bool uvSceneHasMesh = false;
    bool uvLoading = false;
    bool retopoActive = true;     // the Retopo lab, not the UV lab, is the shown lab of the pair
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

    // Requests a lab; false when refused.
    bool switchLab(const QString& lab);
    bool canStartOperation(const QString& operation, QString* reason = nullptr, const QString& target = {});
    void stopAllWork();
    // The one command entry of menus, shortcuts, the inspector, the test host and the window.
    // Returns true when a case of the handler took the name (even when its gate refused it), false
    // for a name no case knows.
    bool action(const QString& name, const QJsonObject& arguments = {}, QWidget* parent = nullptr);
    // ---- Automatic retopology through Blender (retopo/workspace_auto_retopo.cpp) ----
    // The "autoRetopo" action: the settings dialog, whose Generate starts autoRetopo.
    void autoRetopoSettings();
    // Starts the job for the High of the current selection (the High itself or a Low's parent), or refuses.
    void autoRetopo(const AutoRetopoOptions& options);
    void finishAutoRetopo(Result& result, const Object& high);
    QPointer<QDialog> autoRetopoDialog;
    // Answers the settings dialog instead of its modal run when installed (tests, smoke runs); the
    // dialog's result code.
    std::function<int(QDialog* dialog)> modalDialogHook;
    QPointer<QLineEdit> autoRetopoPathEdit;
    void chooseBlenderExecutable();

    // Publishes the workspace's state (the publication's publish).
    void publish();
    // Identity of the Bake lab's current document object: it changes whenever the lab gets another one.
    quint64 bakeDocumentGeneration() const;

    void smoke(const QString& directory);
    // Set while a scene command hands a scene-level mesh action to the action handler.
    bool sceneCommandForwarding = false;

    // ==== The rest of the action handler: editor, lab, export and reimport actions, the object menu ====
    // (workspace_lab_actions.cpp; selection and picking in workspace_scene_actions.cpp; the view's
    // keys and the bake preview's release in workspace_events.cpp)
    // Editor operations the Retopo editor does not offer yet, by name: "applyToolKey" {"key"},
    // "applySymmetryTopology" {"deleteOpposite"}, "startGridFill", "fillFace", "stepFaceRadius"
    // {"direction", "triangle"} and "stepHistory" {"redo"}. The editor installs it once it has them;
    // the answer is the operation's message, empty on success. Without it those actions report
    // editorToolsUnavailable.
    std::function<QString(const QString& operation, const QJsonObject& arguments)> editorOperationHook;
    // The window's decimation of a large Low: validated by the editor, run as a job with progress and
    // cancel, committed by the editor when the Low is still the one it started from. False when the
    // request is not a decimation of a large Low (the caller runs it at once).
    bool decimateInBackground(const QJsonObject& command);
    static constexpr const char* editorToolsUnavailable = "Retopo editor tools are unavailable";
    // Answers for the object context menu (tests, smoke runs): gets the entries' action names with
    // whether each is enabled, in menu order, and returns the chosen one ("" for none).
    std::function<QString(const QList<QPair<QString, bool>>& entries)> objectMenuHook;

private:
    // The editor's and the other labs' actions; false for a name they do not know.
    bool labAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    // The Bake import, the exports and "Reimport selected"; false for a name they do not know.
    bool selectionFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    void objectMenu(int index, QWidget* parent);
    // Releases a bake preview when the lab window loses activation, a dialog shows, the view loses
    // the focus or F1 is let go (the event filter's part).
    void releaseBakePreviewOn(QObject* watched, QEvent* event);
public:

    // ==== The built-in smoke steps (workspace_smoke.cpp) ====
    // The smoke check's first call in this process also runs the UV and drop checks.
    static inline bool smokeFirstCallDone = false;
    struct SmokeRun;
    // The smoke check's input mesh: "input-path.txt" when it can be read, else "input.obj" of the
    // folder, loaded as a reference without up-axis conversion.
    static Result smokeInputJob(const QString& folder, const CancelFlag& cancel);
    // Sends one synthetic mouse event to the Retopo view (whole-pixel position, primary pointer).
    void smokeSendMouseEvent(QEvent::Type type, const QPointF& position, Qt::MouseButton button,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

private:
    // The action handler's UV file actions ("fileImportUV", "reimportSelectedUV"); false for other names.
    bool uvFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    void smokeRunner(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeTargetOverlayStep(const std::shared_ptr<SmokeRun>& run, Result& result);
    void smokeEditorRegression(const std::shared_ptr<SmokeRun>& run);
    // The regression stage's hand-over: the expected workspace document is taken now and the load
    // step starts on its 50 ms timer.
    void smokeStartLoad(const std::shared_ptr<SmokeRun>& run);
    void smokeLoadStep(const std::shared_ptr<SmokeRun>& run);
    void smokeCameraStep(const std::shared_ptr<SmokeRun>& run, Result& result);
    void writeWorkspaceSnapshot(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply, const QString& error);
    void smokeRestoreStep(const std::shared_ptr<SmokeRun>& run);
    void smokeUVProjectStep(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply, const QString& error);
    void smokeRenderStep(const std::shared_ptr<SmokeRun>& run);
    void startSmokeTimer(const std::shared_ptr<SmokeRun>& run, int intervalMs,
                         void (Workspace::*step)(const std::shared_ptr<SmokeRun>&));
    std::shared_ptr<SmokeRun> newSmokeRun(const QString& folder) const;
    friend struct WorkspaceSmokeProbe; // lets tests enter the main run after the regression stage
    void smokeProjectSaveStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeUVRestoredStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeUseUVStep(const std::shared_ptr<SmokeRun>& run);
    void smokeDropStep(const std::shared_ptr<SmokeRun>& run);
    void smokeSurfaceOpenedStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeSurfaceTestStep(const std::shared_ptr<SmokeRun>& run);
    void smokeWriteSurfaceResult(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void stopSmokeTimer(const std::shared_ptr<SmokeRun>& run);
    // Offers the URLs to the Retopo view's centre as a drag (and, with `drop`, drops them); true when
    // the view took them with an action.
    bool smokeDrop(const QList<QUrl>& urls, bool drop);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Installed on the application: refused input, activity time, view shortcuts and file drops.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mutable std::weak_ptr<const void> seenBakeDocument;
    mutable bool seenBakeDocumentHeld = false;
    mutable quint64 bakeDocumentCounter = 0;

    // ---- Automation of the Retopo view, its tools and its topology --------------------------------
    // The automation interface and the workspace's own panels read and change the Retopo view and
    // editor through these routines; each change names the revision token its caller last read.
public:
    // The view's camera, display options and size with a revision token, and whether it is busy and
    // ready. `error` (may be null) is cleared and receives the error code; the state is empty on an error.
    QJsonObject viewState(QString* error = nullptr);
    // Frames, orbits, picks a standard view or sets a display option; empty on success. `changed`
    // (may be null) tells whether the view's revision token changed.
    QString applyViewCommand(const QJsonObject& command, bool* changed = nullptr);
    // The editor's automation state with its revision token under "revision"; never fails.
    QJsonObject editorState();
    // Hands a tool command to the editor; empty on success.
    QString toolCommand(const QJsonObject& command);
    // Runs a topology operation on the active object; `result` (may be null) receives its result object.
    QString topologyCommand(const QJsonObject& command, QJsonObject* result = nullptr);
    // One page of the active object's topology; empty on failure, with the code in `error` (may be null).
    QJsonObject readTopology(const QJsonObject& request, QString* error = nullptr);

private:
    // A job, a project operation or a lab preparation holds the workspace.
    bool automationOccupied() const;
    bool viewBusy();

};

} // namespace Retopo
