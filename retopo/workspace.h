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
class WorkspaceDialogs;
class WorkspaceHandoff;
class WorkspaceJobs;
class WorkspaceLabs;
class WorkspaceLookups;
class WorkspacePublication;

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
    bool exportingLows = false;
    bool retopoActive = true;     // the Retopo lab, not the UV lab, is the shown lab of the pair
    bool sharedUV = false;
    QtUi::OperationProgress operationProgress;
    QString sharedSceneId;
    QString nativeSource; // the Retopo scene's id as an automation source
    QString uvSource;     // the UV lab's scene id
    qint64 uvRevision = -1;
    bool hasUVDocument = false;
    QString projectState = QStringLiteral("idle");
    QString projectPath;
    QString transferFolder;
    QHash<QString, QPair<Object, Object>> bridgeLinks;
    QHash<QString, QPair<Object, Object>> pendingBridgeLinks;
    QString bridgeProjectId;
    QJsonObject bridgeDocument;
    QHash<QString, QString> bridgeSourceIds;
    QSet<QString> returnedRoleIds;
    bool bridgeSendActive = false;
    bool bridgeImportPending = false;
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
    std::function<QString(const QString& operation)> projectActionHook;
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
    void acknowledgeProjectSend();
    // The one command entry of menus, shortcuts, the inspector, the test host and the window.
    // Returns true when a case of the handler took the name (even when its gate refused it), false
    // for a name no case knows.
    bool action(const QString& name, const QJsonObject& arguments = {}, QWidget* parent = nullptr);
    // Writes a Retopo project document to a path; an empty text or an English message.
    using RetopoWriter = std::function<QString(const QString& path, const QJsonObject& document, const CancelFlag& cancel)>;
    // Saves the Retopo project's document to path as a job with the writer.
    void saveRetopoTo(const QString& path, const QJsonObject& document, RetopoWriter writer);
    void finishSaveRetopo(Result& result, const QString& path);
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
    // ---- Queries ----
    QJsonObject projectInfo() const;
    QJsonObject retopoSummary() const;
    void captureUV(std::function<void(const QJsonObject& reply, const QString& error)> callback);
    // Hands a UV state ({"version": 1, "project": document}) to the UV lab: an empty state clears it.
    // The callback gets the service's error text, empty on success, and never runs after the
    // workspace is gone.
    // The window's refusal of a project operation ("open", "save", …), shown on the status line; empty
    // when the window lets it go on (or installed no hook).
    QString projectHookRefusal(const QString& operation);
    // A saved UV source binding with its origins (a missing origin is a copy of its current form).
    static QJsonObject readUvSourceBinding(const QJsonObject& binding);
    void restoreUV(const QJsonObject& state, std::function<void(const QString& error)> callback);
    void openProjectDialog();
    QString setObjectsVisible(const QSet<QString>& ids, bool visible, bool* changed = nullptr);
    bool isReservedObjectId(const QString& id, bool includeReturnedRoles) const;
    // Identity of the Bake lab's current document object: it changes whenever the lab gets another one.
    quint64 bakeDocumentGeneration() const;

    // ---- Project commands ----
    // Called exactly once when given: an empty text on success, else the refusal or failure text.
    using Completion = std::function<void(const QString& error)>;
    // Host hooks of a project change: the window ties them to its document transaction. Begin
    // answers a token (0 without the hook); End gets "success", "beforeApply" (nothing changed) or
    // "unknown" (the labs may have been touched).
    std::function<quint64(const QString& operation)> projectChangeBegin;
    std::function<void(quint64 token)> projectApplyBegin;
    std::function<void(quint64 token)> projectPartialApplyBegin;
    std::function<void(quint64 token, const QString& outcome)> projectChangeEnd;
    // Creates an empty project in a temporary folder and opens it; the project path stays empty.
    void newProject(Completion completion);
    // Opens a ".tarvox" project; `addRecent` adds the path to the recent projects after success.
    void openTarvox(const QString& path, Completion completion, bool addRecent);
    // Any project path: ".tarvox" (relocations refused) or a legacy JSON project.
    void openProjectFile(const QString& path, Completion completion, const QHash<QString, QString>& relocation = {});
    // Writes the whole project. `replace` writes over an existing file atomically; without it the
    // target must not exist. `keepProjectPath` leaves the project path and recent list alone.
    void saveTarvox(const QString& path, Completion completion, bool replace, bool keepProjectPath);
    // Saves to the project path, or asks for one like saveAs when there is none. The completion, when
    // given, hears the outcome: empty on success, "Save canceled" when no file was chosen, else the
    // refusal or failure text.
    void save(Completion completion = {});
    void saveAs(Completion completion = {});
    // The Save As dialog: the chosen ".tarvox" path (the suffix completed, a completed name that
    // exists only after "Replace file?"), or empty when none was chosen.
    QString chooseProjectSavePath(QWidget* parent);
    // ---- Unsaved changes ----
    // Whether the scene moved on from what the project file holds: the Retopo scene revision and the
    // Bake lab's document identity are remembered when a project opens, is created or is saved (as
    // they stood when the save took its snapshot). Edits inside the other labs' documents are not
    // tracked here.
    bool hasUnsavedChanges() const;
    void markProjectClean();
    void smoke(const QString& directory);
    // Opens a project from the interface: a legacy project whose references moved asks for each
    // missing file (locateMissingReferences) and opens again with what the user chose.
    void openLegacyInteractive(const QString& path, const QHash<QString, QString>& relocation);
    void locateMissingReferences(const QString& code, const QString& path, QHash<QString, QString> relocation);
    // Restores a "Tarvox_Workspace" or "Tarvox_RetopoProject" document as a project change.
    void restoreWorkspaceEnvelope(const QJsonObject& envelope, Completion completion);
    // Brings the UV document shared between the Retopo scene and the UV lab up to date, then calls
    // the continuation with an empty text or the failure text.
    void syncSharedUV(std::function<void(const QString& error)> continuation);
    // The scene commands of automation and the scene panel: an empty text on success, else
    // "INVALID_ARGUMENT", "STALE_REVISION", "BUSY", "SCOPE_UNSUPPORTED", "RESOURCE_LIMIT", or a code
    // of a role conversion that moving items under or out from under a High implies.
    QString sceneCommand(const QJsonObject& request);
    // Set while a scene command hands a scene-level mesh action to the action handler.
    bool sceneCommandForwarding = false;
    // The direct scene path of the action handler: selection-free scene actions on the Retopo view's
    // objects (visibility, isolation, an empty Low, duplicates, deletion, display options). False
    // for a name it does not know (after repainting and publishing).
    bool sceneObjectAction(const QString& name, const QJsonObject& arguments);
    // The whole Retopo workspace as one document: the scene writer's objects and embedded sources,
    // the scene organization, the view, the shared-scene identity, the UV source binding and the
    // shared Bake settings (when not empty).
    QJsonObject workspaceDocument() const;
    // The workspace section of a saved project.
    QJsonObject projectWorkspaceSection();
    // Set when an open failed after the labs began to change: the labs no longer match the file at
    // the project path, so Save asks for a path until a project is opened again.
    bool saveAsRequired = false;
    QJsonArray missingReferences;
    bool missingReferencesOverflow = false;
    // State that a lab has not adopted yet, written back unchanged by the next save.
    QByteArray pendingSculptPayload;
    std::shared_ptr<Paint::Snapshot> pendingPaintSnapshot;
    std::shared_ptr<Bake::Document> pendingPaintScene;
    std::shared_ptr<Paint::PreviewResources> pendingPaintResources;
    QJsonObject pendingPaintSettings;
    // Links between the Retopo scene and the UV lab, kept with the project.
    QJsonObject uvSourceBinding;
    QJsonObject uvLinkDocument;
    QByteArray uvLinkBytes;
    qint64 uvLinkRevision = 0;
    QJsonObject bridgeScene;
    bool uvInitialized = false;
    bool retopoInitialized = false;
    bool bakeInitialized = false;
    // Whether the UV lab holds anything a project must carry; when not, a save needs no UV service.
    bool uvLabHoldsContent() const { return hasUVDocument || uvSceneHasMesh || sharedUV; }

    // ---- Mesh import ----
    // Loads the files as "reference" or "target" objects into the Retopo scene as one job.
    void importFiles(const QStringList& paths, const QString& role);
    void importFile(const QString& path, const QString& role) { importFiles(QStringList{path}, role); }
    // The job body: every file in order; the first failure fails the whole import.
    static Result importFilesJob(const QStringList& paths, const QString& role, const CancelFlag& cancel,
                                 int importUpAxis, int sceneUpAxis, int sceneUpSign);
    // One file, converted from its source up axis into the scene's. Never throws.
    static Result loadMeshFiles(const QString& path, const QString& role, const CancelFlag& cancel, int importUpAxis,
                                int sceneUpAxis, int sceneUpSign);
    // One object of a mesh document with exactly one object and one mesh, as an editable Low in the
    // scene's up axis, carrying the document as its embedded source. The message is a code on
    // failure: "AMBIGUOUS_SOURCE" or "INVALID_MESH". Touches no member; may run on a pool thread.
    static Result reimportFromDocument(const QJsonObject& document, int sceneUpAxis, int sceneUpSign,
                                       const CancelFlag& cancel);
    // Merges a finished import into the scene on the GUI thread.
    void finishLoad(Result& result, const QString& role, const QString& parentId);
    QString chooseMeshFile(const QString& role, QWidget* parent);

    // The paths of a drag that may be dropped onto the Retopo view: every URL a local regular file
    // with a mesh suffix, each path once in order of first appearance; empty when any URL fails.
    static QStringList droppedMeshFiles(const QMimeData* data);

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
    // "Reimport selected": the reimported object (the only one of `objects`) in place of the
    // object's mesh; an error code, empty on success.
    QString applyReimport(const QString& id, const QList<Object>& objects, const QString& expectedRevision);
    // The export jobs (the Low meshes "lows", the UV mesh "uvMesh", a selection of the Retopo scene
    // "selection" or of the UV scene "uvSelection"), installed by the exporters once they exist; `done`
    // gets the failure text, empty on success. Without it the export actions say exportUnavailable
    // before asking for a file.
    using ExportDone = std::function<void(const QString& error)>;
    std::function<void(const QString& kind, const QJsonObject& request, ExportDone done)> exportJobHook;
    static constexpr const char* exportUnavailable = "Mesh export is not available in this build";
    void exportLowsJob(const QString& path, int upAxis, const QString& syncError);
    void exportUVMeshJob(const QString& path, int upAxis, const QJsonObject& reply);
    // The automation exports of a selection: `done` gets, exactly once while the workspace lives,
    // {"path": the written file, "objectIds": the requested ids in request order} and an empty error
    // on success, else an empty object and the code or message.
    using SelectionExportDone = std::function<void(const QJsonObject& reply, const QString& error)>;
    void exportSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                              const QString& expectedRevision, SelectionExportDone done);
    void exportUVSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                                const QString& expectedRevision, SelectionExportDone done);
    // The one end of the UV mesh and Low exports: "Export complete: <path>" or "Export failed: <message>".
    void finishExport(const QString& path, const QString& message);

    // ---- Mesh exports and Retopo project files (workspace_exports.cpp, workspace_retopo_project.cpp) ----
    // Installs runMeshExport as exportJobHook; the constructor calls it.
    void installMeshExports();
    // The export jobs behind exportJobHook: "lows" {path, upAxis}, "uvMesh" {path, upAxis, document},
    // "selection" and "uvSelection" {ids, path, overwrite, expectedRevision}. `done` gets the code or
    // message, empty on success, exactly once while the workspace lives.
    void runMeshExport(const QString& kind, const QJsonObject& request, ExportDone done);
    // The selection export's job body: the requested references get their polygons from their role
    // archive or their source, then exportMeshes runs; `outcome` receives its code and written path.
    static Result exportSelectionJob(std::vector<Object> objects, const QStringList& ids,
                                     const QJsonObject& organization, const QString& path, bool overwrite, int upAxis,
                                     int upSign, int exportSetting, std::pair<QString, QString>& outcome,
                                     const CancelFlag& cancel);
    // "Save Retopo project": asks for a ".retopo.json" path and writes the workspace document with
    // copies of its reference files as one job.
    void saveRetopo();
    // Writes the Retopo project file and its assets folder; an empty text or an English message.
    static QString writeRetopoProject(const QString& path, QJsonObject document, const CancelFlag& cancel);
    // Copies the buffer files a Bake JSON reference names next to its copy; an empty text or a message.
    static QString writeBakeInputs(const QString& source, const QString& copy, const CancelFlag& cancel);

    // ---- Bridge import (workspace_bridge_import.cpp) ----
    // Opens a scene a DCC add-on sent ("Tarvox_RetopoFiles" transfer or inline mesh document) as a job;
    // the outcome lands in bridgeImportState: "pending", "ok" or the refusal or failure text.
    void importBridge(const QJsonObject& request);
    void finishBridgeImport(const QJsonObject& request, Result& result);
    QString bridgeImportState;
    // The scene object under the cursor when the Retopo view is visible and holds it, else -1.
    int objectUnderCursor();
    // Where the cursor is for that pick, in global coordinates; tests install one, else the real cursor.
    std::function<QPoint()> cursorPositionHook;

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

    // ==== Meshes exchanged with the UV lab, and the built-in smoke steps ====
    // (workspace_uv_exchange.cpp, workspace_uv_actions.cpp, workspace_smoke.cpp)
    using UVReply = std::function<void(const QJsonObject& reply, const QString& error)>;
    // The UV document service can be asked: the gateway exists and has its request handler.
    bool uvGatewayReady() const;
    // "Use UV model": asks the UV lab for its current mesh document and shows it as editable Lows
    // (source "@uv"), replacing the previous UV model and leaving imported objects alone.
    void useUV();
    void useUVJob(const QJsonObject& document, const QString& error);
    static Result uvModelObjectsJob(const QJsonObject& document, const CancelFlag& cancel);
    void showUVModelAsTarget(Result& result);
    // Reads a mesh file into a mesh document for the UV lab; an axis-less file takes `importUpAxis`
    // when it is 0 or more. Never throws: a failure is the result's message.
    static Result readUVMeshDocument(const QString& path, int importUpAxis, const CancelFlag& cancel,
                                     QJsonObject& document);
    // Hands a loaded document to the UV lab as its new scene; the lab's answer ends in finishUVImport.
    void importDocumentJob(Result& result, const QJsonObject& document);
    void finishUVImport(const QJsonObject& reply, const QString& error);
    // Replaces the mesh of one object of the UV lab's scene, after checking the lab's revision, its
    // locks and the object. `reply` gets {"objectId", "revision"} or an error code/text, once; never
    // after the workspace is gone.
    void replaceUVSceneMeshDocument(const QString& objectId, const QJsonObject& document,
                                    const QString& expectedRevision, UVReply reply);
    // The UV scene document with the target object's mesh replaced by the only mesh of `replacement`,
    // placed where the replacement document puts it; empty with `error` set on a refusal.
    static QJsonObject uvMeshDocumentToObjects(const QJsonObject& uvDocument, const QJsonObject& replacement,
                                               const QString& targetId, QString* error);
    // Shows the Retopo (true) or UV (false) lab of the pair and asks for the view focus.
    void releaseGpuMemory(bool retopo);
    // A fresh shared-scene identity, for a scene that no longer continues the previous one.
    void startNewSharedScene();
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
    struct UVReplacement;
    void checkUVScene(const std::shared_ptr<UVReplacement>& request, const QJsonObject& state, const QString& error);
    void reimportSelectedJob(const std::shared_ptr<UVReplacement>& request, const QJsonObject& document,
                             const QString& error);
    void finishReimportSelected(const std::shared_ptr<UVReplacement>& request, const QJsonObject& reply,
                                const QString& error);
    // Ends a replacement that was refused before the UV lab changed anything.
    void refuseUVReplacement(const std::shared_ptr<UVReplacement>& request, const QString& error);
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
    QString sceneRefusal(const QJsonObject& state, const QString& action) const;
    QString organizationCommand(const QString& action, const QJsonObject& request, const QStringList& keys);
    QString moveSceneItems(const QJsonObject& request, QJsonObject& working, std::vector<Object>& objects, bool& objectsChanged);
    QString visibilityCommand(const QJsonObject& request);
    QString generalSceneCommand(const QString& action, const QJsonObject& request);
    struct LegacyRequest;
    void openLegacyProject(const QString& path, Completion completion, const QHash<QString, QString>& relocation);
    void finishLegacyBeforeApply(const std::shared_ptr<LegacyRequest>& request, const QString& text);
    void finishLegacyUV(const std::shared_ptr<LegacyRequest>& request, const QString& error);
    void restoreLegacyEnvelope(const QJsonObject& envelope, const std::shared_ptr<LegacyRequest>& request);
    void applyLegacyRetopo(const std::shared_ptr<LegacyRequest>& request, const QString& error);
    void finishEnvelope(const std::shared_ptr<LegacyRequest>& request, const QString& text);
    struct OpenRequest;
    void finishOpen(const std::shared_ptr<OpenRequest>& request, const QString& text);
    void applyOpenedProject(const std::shared_ptr<OpenRequest>& request, const QString& uvError);
    void validateOpenedProject(const std::shared_ptr<OpenRequest>& request);
    std::int64_t cleanSceneRevision = -1; // -1: no project state taken yet (a fresh start)
    quint64 cleanBakeDocument = 0;
    std::int64_t savingSceneRevision = -1;
    quint64 savingBakeDocument = 0;
    void finishSave(quint64 token, const QString& path, bool keepProjectPath, const Completion& completion,
                    const QString& text);
    // Whether a save or open is refused now; the refusal text, empty when accepted.
    QString projectRefusal(const QString& operation, const QString& busyText);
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

    // ==== Bridge transfers, Project Send and object replacement ====
    // (workspace_bridge_transfer.cpp, workspace_project_send.cpp, workspace_object_replacement.cpp)
public:
    // Reads a "Tarvox_RetopoFiles" manifest into scene objects, in manifest order, each holding the
    // lease of its transfer folder; the first failing entry ends the read with its message and no
    // objects. "_verifyAll" hashes every file in full; "_targetWorkspace" "uv" leaves Highs whose
    // names do not read as Lows unloaded (deferred). Touches no member; may run on a pool thread.
    static Result readBridgeTransfer(const QJsonObject& manifest, const CancelFlag& cancel);
    // A bridge document of any known format; a "Tarvox_RetopoFiles" one goes to readBridgeTransfer.
    static Result readRetopoFiles(const QJsonObject& document, const CancelFlag& cancel);

    using BridgeReply = std::function<void(const QJsonObject& reply)>;
    using BridgePermission = std::function<bool()>;
    // Project Send: objects of a bridge peer into the open project. `reply` is called exactly once
    // (at once for refusals and replays). `session` is the peer's session as the caller authenticated
    // it, and `permission` tells whether the peer still holds its bridge permission; a caller without
    // either is refused ("PERMISSION_DENIED"). The request's own "sessionId" is replaced by `session`.
    void sendBridgeProject(QJsonObject request, BridgeReply reply, BridgePermission permission, const QString& session);
    // Starts returning the Lows to the bridge peer: `done` gets the return document and an error text
    // (empty on success), at once when something runs.
    void prepareBridgeExport(std::function<void(const QJsonObject& document, const QString& error)> done);
    // The "Tarvox_RetopoResult" document for the source application; empty with `error` set on failure.
    QJsonObject bridgeReturnDocument(QString* error);
    // Automation's "retopo_replace_mesh": the one object of a mesh document in place of the object's
    // geometry. A result code, empty on success.
    QString replaceObjectsCommand(const QString& id, const QJsonObject& document, const QString& expectedRevision);
    // Puts the replacement's geometry in place of the object's, keeping its identity, name, role,
    // parent and visibility. A result code or the refusal text of the operation gate; empty on success.
    QString replaceObjectMesh(const QString& id, Object replacement, const QString& expectedRevision);

    struct BridgeReceipt {
        QByteArray digest; // SHA-256 of the request's compact JSON
        QJsonObject reply;
    };
    // Replies of successful sends by "targetId:sessionId:requestId"; each session keeps its latest 128.
    QHash<QString, BridgeReceipt> bridgeReceipts;
    QHash<QString, QStringList> bridgeReceiptOrder; // session -> receipt keys, oldest first
    QString bridgeConnectionId;                     // session of the live bridge connection
    QHash<QString, QJsonObject> bridgeDocumentEntries; // object id -> its last transfer entry
    QList<Object> lastBridgeObjects;                // objects of the last applied send (they hold its lease)
    QString bridgeRoleChangeKey;                    // the bridge key `returnedRoleIds` belongs to

private:
    struct BridgeSend;
    bool bridgeSendBlocked() const;
    void checkBridgeSend(const std::shared_ptr<BridgeSend>& send, const QString& uvError);
    void applyBridgeTransfer(const std::shared_ptr<BridgeSend>& send, Result& result);
    static void finishBridgeSend(const std::shared_ptr<BridgeSend>& send, QJsonObject reply);
    void storeBridgeReceipt(const QString& session, const QString& key, const QByteArray& digest, const QJsonObject& reply);
    QString replacementRefusal() const;
    // Records, for the bridge return, the bridge objects whose role a scene command changes.
    void recordBridgeRoleChanges(const std::vector<Object>& working);

    // ==== Scene model (workspace_scene.cpp) ====
public:
    // The scene revision: refreshes `sceneSnapshot` from the Retopo view's scene and returns its
    // revision, which grew by one when the scene changed since the last read.
    std::int64_t sceneRevision() const;
    // The automation snapshot of the Retopo scene ("scene_get_state"): objects, selection, folders
    // and order, the scene actions available now and a revision token that changes exactly when
    // the scene's state does. Computed on demand; refreshes the scene revision.
    QJsonObject sceneState() const;
    mutable SceneSnapshot sceneSnapshot; // refreshed by every read of the revision

};

} // namespace Retopo
