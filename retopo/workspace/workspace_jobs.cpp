// The hub's job runner: one job at a time off the GUI thread, with its progress and Cancel.

#include "retopo/workspace/workspace_jobs.h"

#include "app/shared/analytics.h"
#include "meshio/bake_mesh_loader.h"
#include "retopo/workspace/paint_low_load.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Retopo {

WorkspaceJobs::WorkspaceJobs(Workspace& hub)
    : hub(hub)
{
}

void WorkspaceJobs::run(Job job, JobDone done, const QString& message, const QString& cancelText)
{
    if (hub.jobRunning) {
        // Refused: the caller still hears back once, so that whatever it set up before asking is undone.
        hub.statusText = QString::fromLatin1(busyMessage);
        if (done) {
            Result refused;
            refused.code = QStringLiteral("BUSY");
            refused.message = QString::fromLatin1(busyMessage);
            done(refused);
        }
        return;
    }
    hub.jobRunning = true;
    auto jobCancel = std::make_shared<std::atomic_bool>(false);
    cancel = jobCancel;
    hub.statusText = message;
    const quint64 token = hub.operationProgress.begin(message, QString(), QStringLiteral("Cancel to stop"));
    auto* started = new QFutureWatcher<Result>(&hub);
    watcher = started;
    const quint64 switchCount = hub.labs->labSwitchCount;
    QObject::connect(started, &QFutureWatcherBase::finished, &hub,
                     [this, started, done = std::move(done), message, cancelText, token, jobCancel, switchCount] {
                         finish(started, done, message, cancelText, token, jobCancel, switchCount);
                     });
    started->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job = std::move(job), jobCancel] {
        // A job reports failures through its message; one that throws anyway must not take the GUI
        // thread down when the watcher hands its result over.
        Result result;
        try {
            if (job)
                result = job(jobCancel);
        } catch (const std::exception& error) {
            result = Result();
            result.message = QString::fromUtf8(error.what());
        } catch (...) {
            result = Result();
            result.message = QStringLiteral("Unexpected failure");
        }
        return result;
    }));
    hub.publish();
}

void WorkspaceJobs::finish(QFutureWatcher<Result>* finished, const JobDone& done, const QString& message,
                           const QString& cancelText, quint64 token, const CancelFlag& jobCancel, quint64 switchCount)
{
    Result result = finished->result();
    const bool cancelled = jobCancel->load() && !result.committed;
    if (cancelled) {
        result.clearObjects();
        if (!cancelText.isEmpty())
            result.message = cancelText;
        else
            result.message = message.startsWith(QLatin1String("Export")) ? QStringLiteral("Export canceled")
                                                                          : QStringLiteral("Loading canceled");
    }
    if (!result.message.isEmpty() && !jobCancel->load())
        QtUi::reportErrorAnalytics(QStringLiteral("retopo_io_failed"), result.message);
    hub.jobRunning = false;
    if (watcher == finished)
        watcher = nullptr;
    finished->deleteLater();
    WorkspaceLabs& labs = *hub.labs;
    const bool sameSwitch = switchCount == labs.labSwitchCount;
    if (!labs.pendingLab.isEmpty() && sameSwitch && !result.message.isEmpty())
        labs.preparationError = result.message;

    QPointer<Workspace> self(&hub);
    if (done)
        done(result);
    if (!self)
        return;

    if (!result.message.isEmpty() && sameSwitch && !labs.pendingLab.isEmpty() && !hub.jobRunning && !hub.labPreparing
        && !hub.openingProject) {
        hub.statusText = result.message;
        labs.preparationError = result.message;
        labs.pendingLab.clear();
        labs.pendingLabAttempt.clear();
        labs.retopoToolsPreparing = false;
        hub.publish();
    }
    if (!hub.openingProject) {
        int kind = QtUi::OperationProgress::Done;
        if (cancelled)
            kind = QtUi::OperationProgress::Cancelled;
        else if (!result.message.isEmpty())
            kind = QtUi::OperationProgress::Failed;
        else if (result.warningCount != 0)
            kind = QtUi::OperationProgress::Warning;
        hub.operationProgress.finish(token, kind, result.message.isEmpty() ? hub.statusText : result.message);
    }
    hub.publish();
}

WorkspaceJobs::Job WorkspaceJobs::paintLowLoadJob(const QString& path, std::shared_ptr<PaintLowLoad> holder)
{
    return [path, holder](CancelFlag jobCancel) {
        Result result;
        holder->loaded = Bake::loadMeshFile(path, jobCancel);
        result.message = holder->loaded.message;
        return result;
    };
}

} // namespace Retopo
