#pragma once

// The High references' surface lookups: built as one job when the Retopo lab opens, and prepared one
// at a time in the background meanwhile, paced by flags only the GUI thread writes.

#include "geometry/cancel.h"
#include "geometry/geometry.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QTimer;
template <typename T> class QFutureWatcher;

namespace Retopo {

class Workspace;

class WorkspaceLookups
{
public:
    explicit WorkspaceLookups(Workspace& hub);
    // Stops the background job first thing when the workspace goes: a paused job is not left waiting.
    ~WorkspaceLookups();

    // The pool job that builds the lookups in list order (stopping at the first failure, whose text
    // becomes the message), and the step that starts it for the Highs still without one.
    static Result buildLookupsJob(const std::vector<std::shared_ptr<const Geometry>>& geometries,
                                  const std::shared_ptr<std::vector<SurfaceLookup>>& lookups, CancelFlag cancel);
    void prepareHighLookups();

    // ---- Background preparation: one low-priority job at a time builds (or reads from the project
    // file) the surface lookup of a High that has none ----
    struct BackgroundResult {
        Result result; // only the message counts: empty on success
        SurfaceLookup lookup;
    };
    // Creates and starts the 400 ms timer; called once by the hub's constructor.
    void startBackground();
    // {"running", "paused"} of the background preparation, for the published state.
    QJsonObject backgroundState() const;
    // Called by the workspace's input filter on every mouse press, release, move, key press and
    // wheel event: remembers the time and pauses the running job unless a lab waits for it.
    void noteUserInput();
    // Asks the running job to end.
    void cancelBackground();
    // Cancels the running job and lifts its pause, so that it ends soon; for shutdown.
    void stopBackground();

    QFutureWatcher<BackgroundResult>* watcher = nullptr; // set exactly while a job exists
    std::shared_ptr<std::atomic_bool> cancel;
    std::shared_ptr<std::atomic_bool> pause;
    std::shared_ptr<std::atomic_bool> hurry;
    std::shared_ptr<Geometry> geometry; // what the running job prepares
    // Geometries whose preparation failed: the scan never picks them again while they live.
    std::vector<std::weak_ptr<Geometry>> failedGeometries;
    QString pendingTab; // a lab whose activation waits for the job
    qint64 lastInputTime = 0; // epoch ms of the last user input
    bool hostBusyWhileAway = true; // last answer of the UV busy query

private:
    friend struct WorkspaceSceneProbe; // lets tests drive the tick without the timer
    // The 400 ms tick of the background preparation.
    void tick();
    void finishBackground(QFutureWatcher<BackgroundResult>* finished, const std::shared_ptr<Geometry>& prepared,
                          const std::shared_ptr<std::atomic_bool>& jobCancel);

    Workspace& hub;
    QTimer* timer = nullptr;
};

} // namespace Retopo
