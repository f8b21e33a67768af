#pragma once

// The hub of the 3D labs: it hosts the Retopo, Bake, Paint and Sculpt labs and the UV lab's
// presentation root, switches between them and publishes its state to the window. The labs
// themselves are not built yet, so every lab pointer may be null; the hub keeps the window's
// callbacks, its flags and its published state.

#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/model/scene_snapshot.h"
#include "retopo/native_workbench.h"
#include "retopo/viewport.h"
#include "sculpt/workspace.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QStackedLayout;
class QTimer;
template <typename T>
class QFutureWatcher;

namespace Retopo {

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);

    // Labs (each may be null).
    QPointer<Viewport> retopoViewport;
    QPointer<NativeWorkbench> retopoWorkbench;
    QPointer<Bake::Workspace> bake;
    QPointer<Paint::Workspace> paint;
    QPointer<Sculpt::Workspace> sculpt;
    // The UV lab's presentation root (hosts the UV workbench and views) and its 3D view.
    QWidget* uvPresentationRoot() const { return uvRoot; }
    QWidget* uvModelView() const { return uvView; }

    // Window callbacks.
    std::function<void(const QString& question, std::function<void(bool)> answer)> questionDialog;
    std::function<bool(const QString& lab)> labDetached;
    std::function<bool(const QString& lab)> labPredicate;
    std::function<void(const QString&)> retopoDetachedMessage;
    std::function<bool()> cameraMissing;
    std::function<QWidget*()> pointerTarget;
    std::function<void(const QJsonObject&)> uvSceneUpdate;
    std::function<void(const QJsonObject&)> stateListener; // each published state
    std::function<bool()> uvBusyGate;

    // Flags.
    bool showsRetopo = false;
    bool jobRunning = false;       // a background job runs
    bool saveRunning = false;      // a project save runs
    bool operationRunning = false; // a project operation (open, new, import) runs
    bool uvServiceAvailable = false;
    bool refreshPending = false;
    QString transferFolder;
    QString projectPath;

    QString activeLab() const { return lab; }
    QJsonObject lastPublishedState() const { return published; }
    bool publishPending() const { return pendingPublish; }
    bool isBusy() const { return jobRunning || saveRunning || operationRunning; }

    void publish();
    // Drops the cached published state and publishes it again.
    void republish();
    // Marks a publication as pending and publishes on the next turn when no modal dialog is open.
    void schedulePublish();
    void setUVServiceAvailable(bool available);
    void resetLabState();
    void switchLab(const QString& lab);
    void activate(bool reload);
    // Opening project files is not built yet: reports it on the hub's status line and to completion.
    void openTarvox(const QString& path, std::function<void(const QString& error)> completion, bool fromStart);
    // The built-in smoke check is not built yet: it reports itself unavailable in the log.
    void smoke(const QString& directory);

    QString statusMessage() const;

private:
    void showLab();

    QString lab = QStringLiteral("uv");
    QJsonObject published;
    bool pendingPublish = false;
    QWidget* uvRoot = nullptr;
    QWidget* uvView = nullptr;
    QWidget* unavailablePage = nullptr;
    QLabel* unavailableText = nullptr;
    QLabel* statusLine = nullptr;
    QStackedLayout* pages = nullptr;

    // ==== Scene model and background preparation (workspace_scene.cpp, workspace_background.cpp) ====
public:
    // The scene revision: refreshes `sceneSnapshot` from the Retopo view's scene and returns its
    // revision, which grew by one when the scene changed since the last read.
    std::int64_t sceneRevision();
    // The automation snapshot of the Retopo scene ("scene_get_state"): objects, selection, folders
    // and order, the scene actions available now and a revision token that changes exactly when
    // the scene's state does. Computed on demand; refreshes the scene revision.
    QJsonObject sceneState();
    SceneSnapshot sceneSnapshot;

    // Flags of the workspace core that the scene readiness and the background preparation read:
    // a lab switch waits for its preparation, and the lab it is heading for.
    bool labPreparing = false;
    QString pendingLab;

    // Background preparation: one low-priority job at a time builds (or reads from the project
    // file) the surface lookup of a High that has none, paced by flags only the GUI thread writes.
    struct BackgroundResult {
        Result result; // only the message counts: empty on success
        SurfaceLookup lookup;
    };
    QFutureWatcher<BackgroundResult>* backgroundWatcher = nullptr; // set exactly while a job exists
    std::shared_ptr<std::atomic_bool> backgroundCancel;
    std::shared_ptr<std::atomic_bool> backgroundPause;
    std::shared_ptr<std::atomic_bool> backgroundHurry;
    std::shared_ptr<Geometry> backgroundGeometry;       // what the running job prepares
    // Geometries whose preparation failed: the scan never picks them again while they live.
    std::vector<std::weak_ptr<Geometry>> failedBackgroundGeometries;
    QString backgroundPendingTab;                       // a lab whose activation waits for the job
    qint64 lastInputTime = 0;                           // epoch ms of the last user input
    bool hostBusyWhileAway = true;                      // last answer of the UV busy query
    // {"running", "paused"} of the background preparation, for the published state.
    QJsonObject backgroundPreparationState() const;
    // Called by the workspace's input filter on every mouse press, release, move, key press and
    // wheel event: remembers the time and pauses the running job unless a lab waits for it.
    void noteUserInput();
    // Cancels the running job and lifts its pause, so that it ends soon; for shutdown.
    void stopBackgroundPreparation();

private:
    friend struct WorkspaceSceneProbe; // lets tests drive the tick without the timer
    // The 400 ms tick of the background preparation.
    void prepareBackground();
    void finishBackground(QFutureWatcher<BackgroundResult>* watcher, const std::shared_ptr<Geometry>& geometry,
                          const std::shared_ptr<std::atomic_bool>& cancel);
    // Creates and starts the 400 ms timer; called once by the constructor.
    void startBackgroundPreparation();
    // The workspace's views of its own state, as the scene model reads them.
    QString sceneLabId() const;
    bool retopoLabShown() const;
    bool bakeLabShown() const;
    bool projectOperationRunning() const;
    bool editorHasBlockingWork() const;
    void resumePendingLab(const QString& lab);
    QTimer* backgroundTimer = nullptr;
    // Last member, so it runs first when the workspace goes: a paused job is not left waiting.
    struct BackgroundStop {
        Workspace* owner;
        ~BackgroundStop() { owner->stopBackgroundPreparation(); }
    } backgroundStop{this};
};

} // namespace Retopo
