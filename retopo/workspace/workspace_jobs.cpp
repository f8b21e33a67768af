#include "retopo/workspace/workspace.h"

#include "app/shared/analytics.h"
#include "bake/model/document.h"
#include "bake/workspace.h"
#include "meshio/bake_mesh_loader.h"
#include "retopo/workspace/paint_low_load.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Retopo {

void Workspace::run(Job job, JobDone done, const QString& message, const QString& cancelText)
{
    if (jobRunning) {
        // Refused: the caller still hears back once, so that whatever it set up before asking is undone.
        statusText = QString::fromLatin1(busyMessage);
        if (done) {
            Result refused;
            refused.code = QStringLiteral("BUSY");
            refused.message = QString::fromLatin1(busyMessage);
            done(refused);
        }
        return;
    }
    jobRunning = true;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    jobCancel = cancel;
    statusText = message;
    const quint64 token = operationProgress.begin(message, QString(), QStringLiteral("Cancel to stop"));
    auto* watcher = new QFutureWatcher<Result>(this);
    jobWatcher = watcher;
    const quint64 switchCount = labSwitchCount;
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, done = std::move(done), message, cancelText, token, cancel, switchCount] {
                finishJob(watcher, done, message, cancelText, token, cancel, switchCount);
            });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job = std::move(job), cancel] {
        // A job reports failures through its message; one that throws anyway must not take the GUI
        // thread down when the watcher hands its result over.
        Result result;
        try {
            if (job)
                result = job(cancel);
        } catch (const std::exception& error) {
            result = Result();
            result.message = QString::fromUtf8(error.what());
        } catch (...) {
            result = Result();
            result.message = QStringLiteral("Unexpected failure");
        }
        return result;
    }));
    publish();
}

void Workspace::finishJob(QFutureWatcher<Result>* watcher, const JobDone& done, const QString& message,
                          const QString& cancelText, quint64 token, const CancelFlag& cancel, quint64 switchCount)
{
    Result result = watcher->result();
    const bool cancelled = cancel->load() && !result.committed;
    if (cancelled) {
        result.clearObjects();
        if (!cancelText.isEmpty())
            result.message = cancelText;
        else
            result.message = message.startsWith(QLatin1String("Export")) ? QStringLiteral("Export canceled")
                                                                          : QStringLiteral("Loading canceled");
    }
    if (!result.message.isEmpty() && !cancel->load())
        QtUi::reportErrorAnalytics(QStringLiteral("retopo_io_failed"), result.message);
    jobRunning = false;
    if (jobWatcher == watcher)
        jobWatcher = nullptr;
    watcher->deleteLater();
    const bool sameSwitch = switchCount == labSwitchCount;
    if (!pendingLab.isEmpty() && sameSwitch && !result.message.isEmpty())
        preparationError = result.message;

    QPointer<Workspace> self(this);
    if (done)
        done(result);
    if (!self)
        return;

    if (!result.message.isEmpty() && sameSwitch && !pendingLab.isEmpty() && !jobRunning && !labPreparing
        && !openingProject) {
        statusText = result.message;
        preparationError = result.message;
        pendingLab.clear();
        pendingLabAttempt.clear();
        retopoToolsPreparing = false;
        publish();
    }
    if (!openingProject) {
        int kind = QtUi::OperationProgress::Done;
        if (cancelled)
            kind = QtUi::OperationProgress::Cancelled;
        else if (!result.message.isEmpty())
            kind = QtUi::OperationProgress::Failed;
        else if (result.warningCount != 0)
            kind = QtUi::OperationProgress::Warning;
        operationProgress.finish(token, kind, result.message.isEmpty() ? statusText : result.message);
    }
    publish();
}

void Workspace::saveRetopoTo(const QString& path, const QJsonObject& document, RetopoWriter writer)
{
    QPointer<Workspace> self(this);
    run(
        [path, document, writer = std::move(writer)](CancelFlag cancel) {
            Result result;
            result.message = writer ? writer(path, document, cancel)
                                    : QStringLiteral("Saving Retopo projects is not available in this build.");
            return result;
        },
        [self, path](Result& result) {
            if (self)
                self->finishSaveRetopo(result, path);
        },
        QStringLiteral("Saving Retopo project…"), QStringLiteral("Save canceled"));
}

void Workspace::finishSaveRetopo(Result& result, const QString& path)
{
    if (result.message.isEmpty() && bakeWorkspace->isSharedScene() && bakeWorkspace->document) {
        auto saved = std::make_shared<Bake::Document>(*bakeWorkspace->document);
        saved->path = path;
        bakeWorkspace->document = std::move(saved);
    }
    statusText = result.message.isEmpty()
                     ? QStringLiteral("Retopo saved. Share the JSON and its adjacent assets folder together.")
                     : result.message;
    publish();
}

Workspace::Job Workspace::paintLowLoadJob(const QString& path, std::shared_ptr<PaintLowLoad> holder)
{
    return [path, holder](CancelFlag cancel) {
        Result result;
        holder->loaded = Bake::loadMeshFile(path, cancel);
        result.message = holder->loaded.message;
        return result;
    };
}

} // namespace Retopo
