#include "workspace_test_support.h"

#include "app/shared/analytics.h"
#include "app/shared/diagnostic_sink.h"
#include "retopo/workspace/paint_low_load.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using Retopo::Result;
using Retopo::Workspace;

// A job that runs until it is released or cancelled, then returns what it was given.
struct HeldJob {
    std::shared_ptr<std::atomic_bool> release = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_bool> started = std::make_shared<std::atomic_bool>(false);

    Retopo::WorkspaceJobs::Job make(Result result) const
    {
        return [release = release, started = started, result](Retopo::CancelFlag cancel) {
            started->store(true);
            while (!release->load() && !cancel->load())
                QThread::msleep(1);
            return result;
        };
    }
};

// Counts the completions of one run and where they ran.
struct Completion {
    int calls = 0;
    bool onGuiThread = false;
    Result result;

    Retopo::WorkspaceJobs::JobDone make()
    {
        return [this](Result& r) {
            ++calls;
            onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            result = r;
        };
    }
};

Result withObject(const QString& message = {})
{
    Result result;
    result.objects.append(sceneObject("loaded"));
    result.message = message;
    return result;
}

TEST(JobRunner, OneJobAtATimeAndARefusalIsAnsweredOnceWithBusy)
{
    Workspace hub;
    HeldJob first;
    Completion firstDone;
    hub.jobs->run(first.make(withObject()), firstDone.make(), "Loading geometry and building surface lookup...");
    EXPECT_TRUE(hub.jobRunning);
    EXPECT_TRUE(hub.isBusy());
    EXPECT_EQ(hub.statusText, "Loading geometry and building surface lookup...");
    EXPECT_TRUE(hub.operationProgress.active);
    EXPECT_EQ(hub.operationProgress.cancellation, "Cancel to stop");

    // The second job never runs; its caller hears BUSY once, at once, so it can undo what it set up.
    auto secondRan = std::make_shared<std::atomic_bool>(false);
    Completion secondDone;
    hub.openingProject = true; // what a caller sets before asking
    hub.jobs->run(
        [secondRan](Retopo::CancelFlag) {
            secondRan->store(true);
            return Result();
        },
        [&](Result& r) {
            secondDone.make()(r);
            hub.openingProject = false;
        },
        "Exporting Low meshes: a.fbx");
    EXPECT_EQ(secondDone.calls, 1);
    EXPECT_EQ(secondDone.result.code, "BUSY");
    EXPECT_EQ(secondDone.result.message, "Wait for the current load or cancel it.");
    EXPECT_EQ(hub.statusText, "Wait for the current load or cancel it.");
    EXPECT_FALSE(hub.openingProject);
    EXPECT_TRUE(hub.jobRunning); // the first job is untouched

    first.release->store(true);
    ASSERT_TRUE(waitUntil([&] { return firstDone.calls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(firstDone.calls, 1);
    EXPECT_TRUE(firstDone.onGuiThread);
    EXPECT_TRUE(firstDone.result.message.isEmpty());
    EXPECT_EQ(firstDone.result.objects.size(), 1);
    EXPECT_FALSE(hub.jobRunning);
    EXPECT_EQ(hub.jobs->watcher, nullptr);
    EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Done);
    EXPECT_FALSE(hub.operationProgress.active);
    EXPECT_EQ(secondDone.calls, 1);
    EXPECT_FALSE(secondRan->load());
}

TEST(JobRunner, CancelledRunsCarryTheirOwnCancelText)
{
    struct Case {
        const char* what;
        QString message;
        QString cancelText;
        bool committed;
        QString expected;
        int kind;
        int objects;
    };
    const std::vector<Case> cases{
        {"an export", "Exporting Low meshes: out/a.fbx", "", false, "Export canceled", QtUi::OperationProgress::Cancelled, 0},
        {"a load", "Loading geometry and building surface lookup...", "", false, "Loading canceled",
         QtUi::OperationProgress::Cancelled, 0},
        {"the prefix test is case-sensitive", "export lows", "", false, "Loading canceled",
         QtUi::OperationProgress::Cancelled, 0},
        {"a save names itself", "Saving Retopo project: a.retopo.json", "Save canceled", false, "Save canceled",
         QtUi::OperationProgress::Cancelled, 0},
        {"a published file stands", "Exporting Low meshes: out/a.fbx", "", true, "", QtUi::OperationProgress::Done, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        HeldJob job;
        Result result = withObject();
        result.committed = c.committed;
        Completion done;
        hub.jobs->run(job.make(result), done.make(), c.message, c.cancelText);
        ASSERT_TRUE(waitUntil([&] { return job.started->load(); }));
        EXPECT_TRUE(hub.action("cancel"));
        EXPECT_EQ(hub.operationProgress.detail, "Cancellation requested; waiting for worker");
        ASSERT_TRUE(waitUntil([&] { return done.calls > 0; }));
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result.message, c.expected);
        EXPECT_EQ(done.result.objects.size(), c.objects);
        EXPECT_EQ(hub.operationProgress.kind, c.kind);
    }
}

TEST(JobRunner, FinalStateOfTheOverlayAndAnalytics)
{
    QStringList reported;
    QtUi::setDiagnosticSink([&reported](const QJsonObject& event) { reported << event.value("code").toString(); });
    struct Case {
        const char* what;
        QString message;
        qint64 warnings;
        int kind;
        int reports;
    };
    const std::vector<Case> cases{
        {"success", "", 0, QtUi::OperationProgress::Done, 0},
        {"success with warnings", "", 3, QtUi::OperationProgress::Warning, 0},
        {"failure", "Cannot read the file", 0, QtUi::OperationProgress::Failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reported.clear();
        Workspace hub;
        Completion done;
        Result result;
        result.message = c.message;
        result.warningCount = c.warnings;
        hub.jobs->run([result](Retopo::CancelFlag) { return result; }, done.make(), "Loading geometry");
        ASSERT_TRUE(waitUntil([&] { return done.calls > 0; }));
        EXPECT_EQ(hub.operationProgress.kind, c.kind);
        EXPECT_EQ(hub.operationProgress.detail, c.message.isEmpty() ? hub.statusText : c.message);
        EXPECT_EQ(reported.count("retopo_io_failed"), c.reports);
    }
    QtUi::setDiagnosticSink({});
}

TEST(JobRunner, AFailureWhileALabSwitchWaitsBecomesThePreparationError)
{
    Workspace hub;
    hub.labs->pendingLab = "bake";
    hub.labs->pendingLabAttempt = "bake";
    Completion done;
    Result failed;
    failed.message = "References could not be loaded";
    hub.jobs->run([failed](Retopo::CancelFlag) { return failed; }, done.make(), "Loading references");
    ASSERT_TRUE(waitUntil([&] { return done.calls > 0; }));
    EXPECT_EQ(hub.labs->preparationError, "References could not be loaded");
    EXPECT_EQ(hub.statusText, "References could not be loaded");
    EXPECT_TRUE(hub.labs->pendingLab.isEmpty());

    // After a further lab switch the job's failure belongs to no switch any more.
    Workspace other;
    HeldJob job;
    Completion otherDone;
    Result late;
    late.message = "Too late";
    other.jobs->run(job.make(late), otherDone.make(), "Loading references");
    other.labs->pendingLab = "uv";
    ++other.labs->labSwitchCount;
    job.release->store(true);
    ASSERT_TRUE(waitUntil([&] { return otherDone.calls > 0; }));
    EXPECT_TRUE(other.labs->preparationError.isEmpty());
    EXPECT_NE(other.statusText, "Too late");
    EXPECT_EQ(other.operationProgress.kind, QtUi::OperationProgress::Failed);
}

TEST(JobRunner, DestroyingTheHubCancelsAndWaitsWithoutCallingBack)
{
    HeldJob job;
    auto cancelSeen = std::make_shared<std::atomic_bool>(false);
    Completion done;
    {
        Workspace hub;
        hub.jobs->run(
            [job, cancelSeen](Retopo::CancelFlag cancel) {
                job.started->store(true);
                while (!cancel->load())
                    QThread::msleep(1);
                cancelSeen->store(true);
                return Result();
            },
            done.make(), "Loading geometry");
        ASSERT_TRUE(waitUntil([&] { return job.started->load(); }));
    }
    EXPECT_TRUE(cancelSeen->load()); // the destructor waited for the job to end on its flag
    QCoreApplication::processEvents();
    EXPECT_EQ(done.calls, 0);
}

TEST(JobRunner, RetopoSaveReportsItsOutcome)
{
    Workspace hub;
    QString writtenPath;
    hub.exports->saveRetopoTo("projects/a.retopo.json", QJsonObject{{"format", "x"}},
                              [&writtenPath](const QString& path, const QJsonObject&, const Retopo::CancelFlag&) {
                                  writtenPath = path;
                                  return QString();
                              });
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(writtenPath, "projects/a.retopo.json");
    EXPECT_EQ(hub.statusText, "Retopo saved. Share the JSON and its adjacent assets folder together.");

    hub.exports->saveRetopoTo(
        "projects/b.retopo.json", {},
        [](const QString&, const QJsonObject&, const Retopo::CancelFlag&) { return QStringLiteral("Disk full"); });
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(hub.statusText, "Disk full");
}

TEST(JobRunner, AThrowingJobEndsAsAFailure)
{
    Workspace hub;
    Completion done;
    hub.jobs->run([](Retopo::CancelFlag) -> Result { throw std::runtime_error("Broken reader"); }, done.make(),
                  "Loading geometry");
    ASSERT_TRUE(waitUntil([&] { return done.calls > 0; }));
    EXPECT_EQ(done.result.message, "Broken reader");
    EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Failed);
    EXPECT_FALSE(hub.jobRunning);
}

TEST(JobRunner, PaintLowLoadHandsTheLoaderOutcomeOver)
{
    Workspace hub;
    QTemporaryDir folder;
    auto holder = std::make_shared<Retopo::PaintLowLoad>();
    Completion done;
    hub.jobs->run(Retopo::WorkspaceJobs::paintLowLoadJob(folder.filePath("missing.obj"), holder), done.make(),
                  "Loading Paint Low");
    ASSERT_TRUE(waitUntil([&] { return done.calls > 0; }));
    EXPECT_FALSE(done.result.message.isEmpty());
    EXPECT_EQ(done.result.message, holder->loaded.message);
    EXPECT_EQ(holder->loaded.document, nullptr);
}

} // namespace
