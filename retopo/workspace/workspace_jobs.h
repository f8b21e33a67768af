#pragma once

// The hub's job runner: one job at a time off the GUI thread, with its progress on the operation line
// and Cancel.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QString>

#include <functional>
#include <memory>

template <typename T> class QFutureWatcher;

namespace Retopo {

struct PaintLowLoad;
class Workspace;

class WorkspaceJobs
{
public:
    using Job = std::function<Result(CancelFlag)>;
    using JobDone = std::function<void(Result&)>;

    static constexpr const char* busyMessage = "Wait for the current load or cancel it.";

    explicit WorkspaceJobs(Workspace& hub);

    // Runs one job at a time off the GUI thread; done gets the result on the GUI thread exactly once.
    // A refused start answers done at once with code "BUSY". cancelText replaces the default
    // "Export canceled" / "Loading canceled" of a cancelled run. The hub's jobRunning tells whether
    // a job runs.
    void run(Job job, JobDone done, const QString& message, const QString& cancelText = {});
    // The job step of loading a Low mesh for the Paint lab: the loaded Bake scene goes to holder.
    static Job paintLowLoadJob(const QString& path, std::shared_ptr<PaintLowLoad> holder);

    QFutureWatcher<Result>* watcher = nullptr; // the running job's, while it runs
    CancelFlag cancel; // the last started job's

private:
    void finish(QFutureWatcher<Result>* finished, const JobDone& done, const QString& message,
                const QString& cancelText, quint64 token, const CancelFlag& jobCancel, quint64 switchCount);

    Workspace& hub;
};

} // namespace Retopo
