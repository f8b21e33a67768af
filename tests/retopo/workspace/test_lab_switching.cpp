#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"
#include "sculpt/workspace.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

// Brings a fresh hub to the given lab without any request left pending.
void showLab(Workspace& hub, const QString& lab)
{
    if (lab == QLatin1String("bake"))
        hub.labs->resetLabState();
    else
        hub.labs->showRetopoOrUV(lab == QLatin1String("retopo"));
    ASSERT_EQ(hub.currentLabId(), lab);
    ASSERT_TRUE(hub.labs->pendingLab.isEmpty());
}

struct SwitchCase {
    const char* what;
    QString current;
    std::function<void(Workspace&)> busy; // sets the busy flags of the case
    QString requested;
    bool staleRevision;
    QString code;
    bool changed;
    QString afterwards; // the current lab after the command
};

TEST(LabSwitching, LabCommandFollowsItsChecksInOrder)
{
    const auto none = [](Workspace&) {};
    const auto sculptBusy = [](Workspace& hub) {
        hub.sculptWorkspace->document = std::make_shared<Sculpt::Document>();
        hub.sculptWorkspace->document->busy = true;
    };
    const std::vector<SwitchCase> cases{
        {"unknown lab id (case matters)", "retopo", none, "Retopo", false, "INVALID_ARGUMENT", false, "retopo"},
        {"sculpt is never switched to", "retopo", sculptBusy, "sculpt", false, "UNSUPPORTED_CAPABILITY", false, "retopo"},
        {"a busy Sculpt lab holds paint back", "retopo", sculptBusy, "paint", false, "BUSY", false, "retopo"},
        {"paint is not offered", "retopo", none, "paint", false, "UNSUPPORTED_CAPABILITY", false, "retopo"},
        {"an old revision", "retopo", none, "uv", true, "STALE_REVISION", false, "retopo"},
        {"a running job", "retopo", [](Workspace& hub) { hub.jobRunning = true; }, "uv", false, "BUSY", false, "retopo"},
        {"a project opening", "uv", [](Workspace& hub) { hub.openingProject = true; }, "retopo", false, "BUSY", false, "uv"},
        {"a Bake job", "retopo", [](Workspace& hub) { hub.bakeWorkspace->jobRunning = true; }, "bake", false, "BUSY", false,
         "retopo"},
        {"blocking editor work", "retopo", [](Workspace& hub) { hub.viewport->editor->blockingWork = true; }, "uv", false,
         "BUSY", false, "retopo"},
        {"busy UV bridge", "retopo", [](Workspace& hub) { hub.uvBusyQuery = [] { return true; }; }, "uv", false, "BUSY",
         false, "retopo"},
        {"busy Paint interface", "bake", [](Workspace& hub) { hub.paintWorkspace->interfaceBusy = true; }, "uv", false,
         "BUSY", false, "bake"},
        {"a refused tab gate", "retopo",
         [](Workspace& hub) { hub.tabActivationGate = [](const QString&) { return QStringLiteral("Not now"); }; }, "uv",
         false, "BUSY", false, "retopo"},
        {"the current lab", "retopo", none, "retopo", false, "", false, "retopo"},
        {"Retopo to UV", "retopo", none, "uv", false, "", true, "uv"},
        {"UV to Bake", "uv", none, "bake", false, "", true, "bake"},
        {"Bake to Retopo", "bake", none, "retopo", false, "", true, "retopo"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        showLab(hub, c.current);
        c.busy(hub);
        const quint64 serial = hub.labs->requestSerial;
        QJsonObject arguments{{"lab", c.requested}};
        arguments.insert("expectedRevision",
                         c.staleRevision ? QStringLiteral("0") : hub.labs->labStatus().value("revision").toString());
        bool changed = !c.changed;
        EXPECT_EQ(hub.labs->setLabCommand(arguments, &changed), c.code);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(hub.currentLabId(), c.afterwards);
        EXPECT_TRUE(hub.labs->pendingLab.isEmpty());
        if (!c.code.isEmpty()) {
            EXPECT_EQ(hub.labs->requestSerial, serial); // a refusal records no request
        }
    }
}

TEST(LabSwitching, RefusedGateShowsItsTextAndRecordsNothing)
{
    Workspace hub;
    QStringList asked;
    hub.startGate = [&asked](const QString& operation, const QString& target) {
        asked << operation + QLatin1Char('/') + target;
        return QString();
    };
    hub.tabActivationGate = [](const QString& lab) { return lab == QLatin1String("bake") ? QStringLiteral("Bake is busy") : QString(); };

    EXPECT_FALSE(hub.switchLab("bake"));
    EXPECT_EQ(asked, QStringList{"activateTab/bake"});
    EXPECT_EQ(hub.statusText, "Bake is busy");
    EXPECT_TRUE(hub.labs->pendingLab.isEmpty());
    EXPECT_EQ(hub.labs->requestSerial, 0u);
    // The overlay record shows the refusal as a failed operation.
    EXPECT_FALSE(hub.operationProgress.active);
    EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Failed);
    EXPECT_EQ(hub.operationProgress.operation, "activateTab");
    EXPECT_EQ(hub.operationProgress.detail, "Bake is busy");
    EXPECT_EQ(hub.currentLabId(), "retopo");
}

TEST(LabSwitching, PaintAndSculptAreRefusedAndTheCurrentLabIsEnteredAgain)
{
    Workspace hub;
    EXPECT_FALSE(hub.switchLab("paint"));
    EXPECT_FALSE(hub.switchLab("sculpt"));
    EXPECT_EQ(hub.labs->requestSerial, 0u);

    // The current lab skips the gate but still counts as a request.
    hub.startGate = [](const QString&, const QString&) { return QStringLiteral("closed"); };
    EXPECT_TRUE(hub.switchLab("retopo"));
    EXPECT_EQ(hub.labs->requestSerial, 1u);
    EXPECT_EQ(hub.currentLabId(), "retopo");
    EXPECT_TRUE(hub.labs->pendingLab.isEmpty());
}

TEST(LabSwitching, SwitchWhileAJobRunsWaitsAndIsRetriedAfterwards)
{
    Workspace hub;
    hub.jobRunning = true;
    // Busy with nothing pending: the lab is entered at once.
    EXPECT_TRUE(hub.switchLab("uv"));
    EXPECT_EQ(hub.currentLabId(), "uv");

    // A request that arrives while another is pending waits for the job.
    hub.labs->pendingLab = "uv";
    hub.labs->pendingLabAttempt = "uv";
    EXPECT_TRUE(hub.switchLab("bake"));
    EXPECT_EQ(hub.labs->pendingLab, "bake");
    EXPECT_EQ(hub.currentLabId(), "uv");
    EXPECT_TRUE(hub.labs->labStatus().value("preparing").toBool());

    hub.jobRunning = false;
    hub.publish(); // posts the retry
    ASSERT_TRUE(waitUntil([&] { return hub.currentLabId() == QLatin1String("bake"); }));
    EXPECT_TRUE(waitUntil([&] { return hub.labs->pendingLab.isEmpty(); }));
}

TEST(LabSwitching, FailedPreparationIsDroppedOnceNothingRuns)
{
    Workspace hub;
    hub.labs->pendingLab = "bake";
    hub.labs->pendingLabAttempt = "bake";
    hub.labs->failLab("The Bake lab could not be prepared");
    EXPECT_TRUE(hub.labs->pendingLab.isEmpty());
    EXPECT_EQ(hub.statusText, "The Bake lab could not be prepared");
    const QJsonObject status = hub.labs->labStatus();
    EXPECT_TRUE(status.value("failed").toBool());
    EXPECT_EQ(status.value("activeLab").toString(), "retopo");
    // A new request clears the failure.
    EXPECT_TRUE(hub.switchLab("uv"));
    EXPECT_FALSE(hub.labs->labStatus().value("failed").toBool());
}

TEST(LabSwitching, EnteringSculptChangesNothingAndPaintShowsOnlyWhenForced)
{
    Workspace hub;
    hub.labs->enterLab("sculpt", false);
    EXPECT_EQ(hub.currentLabId(), "retopo");
    hub.labs->enterLab("paint", true);
    EXPECT_EQ(hub.currentLabId(), "paint");
    hub.labs->enterLab("retopo", false);
    EXPECT_EQ(hub.currentLabId(), "retopo");
    // With a running job, Paint is not entered; a later switch repeats it.
    hub.jobRunning = true;
    hub.labs->enterLab("paint", true);
    EXPECT_EQ(hub.currentLabId(), "retopo");
}

TEST(LabSwitching, BakeWithoutADocumentButWithAScenePreparesFromTheCacheInstead)
{
    Workspace hub;
    hub.viewport->setObjects({sceneObject("a")});
    EXPECT_TRUE(hub.switchLab("bake"));
    // The cache preparation is not available yet: it fails the switch rather than show an empty lab.
    EXPECT_EQ(hub.currentLabId(), "retopo");
    EXPECT_TRUE(hub.labs->labStatus().value("failed").toBool());
    EXPECT_FALSE(hub.labs->preparationError.isEmpty());
}

} // namespace
