#include "shared/app_test_support.h"

#include "app/app_shell.h"
#include "app/detached_lab_host.h"
#include "app/lab_layout_binding.h"
#include "app/shared/workspace_layout.h"
#include "app/startup_hooks.h"
#include "app/startup_options.h"
#include "app/window.h"
#include "automation/operation_coordinator.h"
#include "platform/update_lock.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "sculpt/workspace.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

class StartupWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
    }

    QTemporaryDir settingsDir;
};

void processEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString revisionOf(const QtUi::WorkspaceLayout& layout)
{
    return QtUi::WorkspaceLayout::state(layout).value(QStringLiteral("revision")).toString();
}

QJsonObject statusRequest(const QtUi::WorkspaceLayout& layout, int halfUnits)
{
    return {{QStringLiteral("lab"), layout.lab},
            {QStringLiteral("expectedRevision"), revisionOf(layout)},
            {QStringLiteral("statusHalfUnits"), halfUnits}};
}

} // namespace

// ---- Command line -------------------------------------------------------------------------------

TEST(StartupOptions, SwitchValuesFollowTheFirstOccurrence)
{
    struct Case {
        QStringList args;
        QString name;
        QString expected;
    };
    const QList<Case> cases{
        {{"app", "--root", "/a", "--root", "/b"}, "--root", "/a"},
        {{"app", "--root"}, "--root", "fallback"},
        {{"app"}, "--root", "fallback"},
        {{"app", "--ROOT", "/a"}, "--root", "fallback"},
        {{"app", "--root", ""}, "--root", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Startup::switchValue(c.args, c.name, QStringLiteral("fallback")), c.expected) << c.args.join(' ').toStdString();
}

TEST(StartupOptions, ProjectFromSwitchOrLoneArgument)
{
    struct Case {
        QStringList args;
        QString expectedName; // empty: no project
    };
    const QList<Case> cases{
        {{"app", "/tmp/Scene.TARVOX"}, "Scene.TARVOX"},
        {{"app", "/tmp/Scene.tarvox", "--smoke"}, ""},
        {{"app", "/tmp/scene.obj"}, ""},
        {{"app", "--open-project", "/tmp/other.tarvox", "/tmp/Scene.tarvox"}, "other.tarvox"},
        {{"app"}, ""},
    };
    for (const Case& c : cases) {
        const QString project = Startup::projectToOpen(c.args);
        if (c.expectedName.isEmpty()) {
            EXPECT_TRUE(project.isEmpty()) << c.args.join(' ').toStdString();
        } else {
            EXPECT_TRUE(QFileInfo(project).isAbsolute());
            EXPECT_EQ(QFileInfo(project).fileName(), c.expectedName);
        }
    }
}

TEST(StartupOptions, SmokeTimeoutIsClamped)
{
    struct Case {
        QString value;
        int expected;
    };
    const QList<Case> cases{{"abc", 1000}, {"5", 1000}, {"-7", 1000}, {"2500", 2500}, {"99999999", 3600000}};
    for (const Case& c : cases)
        EXPECT_EQ(Startup::smokeTimeoutMs({"app", "--smoke-timeout-ms", c.value}), c.expected) << c.value.toStdString();
    EXPECT_EQ(Startup::smokeTimeoutMs({"app"}), 120000);
}

TEST(StartupOptions, SmokeDirectoryTakesTheFirstSwitchWithAValue)
{
    EXPECT_EQ(Startup::smokeDirectory({"app", "--bake-smoke", "/b", "--native-smoke-output", "/n"}), "/b");
    EXPECT_EQ(Startup::smokeDirectory({"app", "--native-smoke-output", "/n", "--smoke"}), "/n");
    EXPECT_EQ(Startup::smokeDirectory({"app", "--retopo-smoke", "/r", "--smoke", "/s"}), "/s");
    EXPECT_TRUE(Startup::smokeDirectory({"app"}).isEmpty());
}

TEST(StartupOptions, UuidValidation)
{
    EXPECT_TRUE(Startup::isValidUuid(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(Startup::isValidUuid(QUuid::createUuid().toString()));
    EXPECT_FALSE(Startup::isValidUuid(QStringLiteral("not-a-uuid")));
    EXPECT_FALSE(Startup::isValidUuid(QUuid().toString()));
}

TEST(StartupOptions, ProfileFileMustLieInsideTheProgramFolderCaseSensitively)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("Program/tests"));
    QDir(root.path()).mkpath(QStringLiteral("program/tests"));
    const QString program = root.filePath(QStringLiteral("Program"));
    EXPECT_TRUE(Startup::profileFileLocationAllowed(program + "/tests/mcp-profiles.json", program));
    EXPECT_FALSE(Startup::profileFileLocationAllowed(root.filePath("program/tests/mcp-profiles.json"), program));
    EXPECT_FALSE(Startup::profileFileLocationAllowed(program + "/mcp-profiles.json", program)); // not below it
    EXPECT_FALSE(Startup::profileFileLocationAllowed(program + "/tests/other.json", program));
    EXPECT_FALSE(Startup::profileFileLocationAllowed("tests/mcp-profiles.json", program));
    EXPECT_FALSE(Startup::profileFileLocationAllowed(program + "/missing/mcp-profiles.json", program));
    QDir(root.path()).mkpath(QStringLiteral("ProgramOther/tests"));
    EXPECT_FALSE(Startup::profileFileLocationAllowed(root.filePath("ProgramOther/tests/mcp-profiles.json"), program));
    QFile::link(program + "/tests/mcp-profiles.json.target", program + "/tests/mcp-profiles.json");
    EXPECT_FALSE(Startup::profileFileLocationAllowed(program + "/tests/mcp-profiles.json", program));
}

TEST(UpdateLock, OnlyAVersionsFolderTwoLevelsUpHasALock)
{
    EXPECT_EQ(Platform::UpdateLock::lockPathFor("/opt/tarvox/versions/1.2/bin"), "/opt/tarvox/running.lock");
    EXPECT_TRUE(Platform::UpdateLock::lockPathFor("/opt/tarvox/versions/bin").isEmpty());
    EXPECT_TRUE(Platform::UpdateLock::lockPathFor("/opt/tarvox/Versions/1.2/bin").isEmpty());
    EXPECT_TRUE(Platform::UpdateLock::lockPathFor("/usr/bin").isEmpty());
}

TEST(UpdateLock, SharedHoldersCoexistAndAnExclusiveHolderRefusesThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("running.lock");
    Platform::UpdateLock first;
    Platform::UpdateLock second;
    EXPECT_TRUE(first.acquire(path));
    EXPECT_TRUE(second.acquire(path));

    const QString other = dir.filePath("updating.lock");
    const int updater = ::open(QFile::encodeName(other).constData(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(updater, 0);
    ASSERT_EQ(::flock(updater, LOCK_EX | LOCK_NB), 0);
    Platform::UpdateLock refused;
    EXPECT_FALSE(refused.acquire(other));
    EXPECT_FALSE(refused.isHeld());
    ::close(updater);
    EXPECT_TRUE(refused.acquire(other));
}

// ---- Diagnostic sink ----------------------------------------------------------------------------

TEST(DiagnosticSink, BreadcrumbsAndErrorsAreRoutedByExactAction)
{
    struct Case {
        QJsonObject event;
        bool breadcrumb;
        QString category;
        QString message;
    };
    const QList<Case> cases{
        {{{"action", "breadcrumb"}, {"category", "ui"}, {"operation", "open"}}, true, "ui", "open"},
        {{{"action", "breadcrumb"}}, true, "", ""},
        {{{"action", "Breadcrumb"}, {"category", "ui"}}, false, "", ""},
        {{{"action", "error"}, {"code", "X"}}, false, "", ""},
        {{{"code", "X"}}, false, "", ""},
    };
    for (const Case& c : cases) {
        QStringList crumbs;
        QList<QJsonObject> errors;
        const auto sink = Startup::makeDiagnosticSink([&](const QString& category, const QString& message) { crumbs << category << message; },
                                                      [&](const QJsonObject& record) { errors << record; });
        sink(c.event);
        if (c.breadcrumb) {
            EXPECT_EQ(crumbs, QStringList({c.category, c.message}));
            EXPECT_TRUE(errors.isEmpty());
        } else {
            EXPECT_TRUE(crumbs.isEmpty());
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors.first(), c.event);
        }
    }
}

// ---- Consent and update offer -------------------------------------------------------------------

TEST_F(StartupWindow, UpdateOfferRunsOnlyWhenServiceUVAndPrivacyAreSettled)
{
    Window window;
    struct Case {
        bool ready, uvFinished, answered, expected;
    };
    const QList<Case> cases{{true, true, true, true},   {false, true, true, false}, {true, false, true, false},
                            {true, true, false, false}, {false, false, false, false}};
    for (const Case& c : cases) {
        Startup::ConsentFlags flags;
        flags.serviceReady = c.ready;
        flags.privacyAnswered = c.answered;
        window.uvStartFinished = c.uvFinished;
        EXPECT_EQ(Startup::updateOfferMayRun(flags, window), c.expected);
    }
}

TEST_F(StartupWindow, PrivacyReplyAnswersOnceAndOpensThePageOnlyForUnknownConsent)
{
    struct Case {
        QJsonObject result;
        bool answered;
        bool timerRunning;
        int pagesOpened;
    };
    const QList<Case> cases{
        {{{"consent", "unknown"}}, true, false, 1},
        {{{"consent", "granted"}}, true, false, 0},
        {{{"consent", "denied"}}, true, false, 0},
        {{{"error", "Service unavailable"}}, false, true, 0},
        {{{"error", "x"}, {"consent", "unknown"}}, false, true, 0},
    };
    for (const Case& c : cases) {
        Startup::ConsentFlags flags;
        flags.serviceReady = true;
        flags.privacyPending = true;
        QTimer timer;
        timer.start(500);
        QStringList opened;
        Startup::privacyStateReply(flags, &timer, c.result, [&](const QString& page) { opened << page; });
        EXPECT_FALSE(flags.privacyPending);
        EXPECT_EQ(flags.privacyAnswered, c.answered);
        EXPECT_EQ(timer.isActive(), c.timerRunning);
        EXPECT_EQ(opened.size(), c.pagesOpened);
        if (c.pagesOpened) {
            EXPECT_EQ(opened.first(), "privacy");
        }
    }
}

TEST_F(StartupWindow, PrivacyQuestionIsAskedAgainAfterAnErrorButNotWhileOut)
{
    Window window;
    Startup::ConsentFlags flags;
    EXPECT_FALSE(Startup::privacyQuestionDue(flags, window)); // service not ready
    flags.serviceReady = true;
    EXPECT_FALSE(Startup::privacyQuestionDue(flags, window)); // UV state unknown
    window.uvStateKnown = true;
    EXPECT_TRUE(Startup::privacyQuestionDue(flags, window));
    flags.privacyPending = true;
    EXPECT_FALSE(Startup::privacyQuestionDue(flags, window));
    QTimer timer;
    Startup::privacyStateReply(flags, &timer, {{"error", "later"}}, {});
    EXPECT_TRUE(Startup::privacyQuestionDue(flags, window));
    Startup::privacyStateReply(flags, &timer, {{"consent", "granted"}}, {});
    EXPECT_FALSE(Startup::privacyQuestionDue(flags, window));
}

TEST_F(StartupWindow, IdleOnlyForAnActiveQuietWindow)
{
    Window window;
    EXPECT_FALSE(Startup::userIdle(window)); // not shown
    window.resize(800, 600);
    // Kept off the shared X display and made active inside the application only: other test processes
    // showing their windows on the same display would otherwise take the focus away at any moment.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.isActiveWindow());
    EXPECT_TRUE(Startup::userIdle(window));

    window.uvRequestInFlight = true;
    EXPECT_FALSE(Startup::userIdle(window));
    window.uvRequestInFlight = false;
    window.uvDocumentState = {{"algorithm", QJsonObject{{"running", true}}}};
    EXPECT_FALSE(Startup::userIdle(window));
    window.uvDocumentState = {};
    window.labHub->jobRunning = true;
    EXPECT_FALSE(Startup::userIdle(window));
    window.labHub->jobRunning = false;
    window.hubState = {{"preparing", true}};
    EXPECT_FALSE(Startup::userIdle(window));
    window.hubState = {};
    window.operationCoordinator->recovery = true;
    EXPECT_FALSE(Startup::userIdle(window));
    window.operationCoordinator->recovery = false;
    EXPECT_TRUE(Startup::userIdle(window));

    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_FALSE(Startup::userIdle(window)); // a held mouse button
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_TRUE(Startup::userIdle(window));
}

// ---- Window hooks --------------------------------------------------------------------------------

TEST_F(StartupWindow, ActiveLabFollowsTheHubInPriorityOrder)
{
    Window window;
    Startup::installWindowHooks(window, nullptr);
    // The hub starts with the Retopo lab as the shown lab of the Retopo and UV pair.
    EXPECT_EQ(window.activeLabHook(), "retopo");
    window.labHub->switchLab("uv");
    EXPECT_EQ(window.activeLabHook(), "uv");
    window.labHub->switchLab("retopo");
    EXPECT_EQ(window.activeLabHook(), "retopo");
    window.labHub->switchLab("bake");
    EXPECT_EQ(window.activeLabHook(), "bake");
    Paint::Workspace* paint = window.labHub->paintWorkspace;
    Sculpt::Workspace* sculpt = window.labHub->sculptWorkspace;
    paint->active = true;
    EXPECT_EQ(window.activeLabHook(), "paint");
    sculpt->active = true;
    EXPECT_EQ(window.activeLabHook(), "sculpt");
}

TEST_F(StartupWindow, BusyCheckSeesShortcutSavesAndLabWork)
{
    Window window;
    Startup::installWindowHooks(window, nullptr);
    EXPECT_FALSE(window.busyHook());
    window.shortcutSavesInFlight = 1;
    EXPECT_TRUE(window.busyHook());
    window.shortcutSavesInFlight = 0;
    Bake::Workspace* bake = window.labHub->bakeWorkspace;
    bake->viewport = new Bake::Viewport(bake);
    EXPECT_FALSE(window.busyHook());
    bake->viewport->pendingWork = true;
    EXPECT_TRUE(window.busyHook());
}

TEST_F(StartupWindow, UVShortcutStateUsesDefaultsWithoutADocument)
{
    Window window;
    Startup::installWindowHooks(window, nullptr);
    const QJsonObject defaults = window.uvShortcutStateHook();
    window.uvDocumentState = {{"settings", QJsonObject{{"shortcuts", QJsonObject{{"mark", "Shift+Q"}}}}}};
    window.uvDocumentLoaded = false;
    EXPECT_EQ(window.uvShortcutStateHook(), defaults);
}

// ---- Status layout binding -----------------------------------------------------------------------

TEST_F(StartupWindow, BindingTwiceInstallsAndPushesOnce)
{
    QtUi::WorkspaceLayout layout = QtUi::WorkspaceLayout::load("retopo");
    layout.statusHalfUnits = 4;
    Retopo::NativeWorkbench workbench;
    workbench.statusSplitter()->addWidget(new QWidget);
    workbench.statusSplitter()->addWidget(new QWidget);
    int pushes = 0;
    QtUi::bindLabLayout(&workbench, &layout, [&pushes] { ++pushes; return false; });
    EXPECT_EQ(workbench.statusSplitter()->property("statusHalfUnits").toInt(), 4);
    workbench.statusSplitter()->setProperty("statusHalfUnits", 0);
    const auto hookBefore = layout.statusHook.target_type().hash_code();
    QtUi::bindLabLayout(&workbench, &layout, {});
    EXPECT_EQ(workbench.statusSplitter()->property("statusHalfUnits").toInt(), 0); // nothing pushed again
    EXPECT_EQ(layout.statusHook.target_type().hash_code(), hookBefore);
    EXPECT_EQ(QtUi::WorkspaceLayout::prepare(layout, statusRequest(layout, 6)), QString());
    EXPECT_EQ(pushes, 1); // the first busy test is the one installed
}

TEST_F(StartupWindow, WidgetStatusChangeIsWrittenThroughTheLayout)
{
    QtUi::WorkspaceLayout layout = QtUi::WorkspaceLayout::load("paint");
    Paint::Workspace paint;
    paint.statusSplitter()->addWidget(new QWidget);
    paint.statusSplitter()->addWidget(new QWidget);
    QtUi::bindLabLayout(&paint, &layout, {});
    paint.statusHalfUnitsChanged(6);
    EXPECT_EQ(layout.statusHalfUnits, 6u);
    EXPECT_EQ(paint.statusSplitter()->property("statusHalfUnits").toInt(), 6);
    EXPECT_EQ(QtUi::WorkspaceLayout::load("paint").statusHalfUnits, 6u); // stored in the settings
    paint.statusHalfUnitsChanged(7);
    EXPECT_EQ(layout.statusHalfUnits, 7u);
    paint.statusHalfUnitsChanged(1); // refused: outside the allowed heights
    EXPECT_EQ(layout.statusHalfUnits, 7u);
}

TEST_F(StartupWindow, StaleStatusChangeLeavesTheLayout)
{
    QtUi::WorkspaceLayout layout = QtUi::WorkspaceLayout::load("sculpt");
    Sculpt::Workspace sculpt;
    QtUi::bindLabLayout(&sculpt, &layout, {});
    const QJsonObject stale = statusRequest(layout, 4);
    EXPECT_EQ(QtUi::WorkspaceLayout::apply(layout, statusRequest(layout, 2)).code, QString());
    const auto result = QtUi::WorkspaceLayout::apply(layout, stale);
    EXPECT_EQ(result.code, "STALE_REVISION");
    EXPECT_EQ(layout.statusHalfUnits, 2u);
}

TEST_F(StartupWindow, BusyBakeRefusesBeforeTheWorkbenchIsAsked)
{
    QtUi::WorkspaceLayout layout = QtUi::WorkspaceLayout::load("bake");
    auto* bake = new Bake::Workspace;
    auto* workbench = new Bake::NativeWorkbench(bake);
    QPointer<Bake::Workspace> guarded(bake);
    QtUi::bindLabLayout(workbench, &layout, [guarded] { return !guarded || guarded->isBusy(); });
    EXPECT_EQ(layout.availabilityHook(), QString());
    workbench->settingsLeased = true;
    EXPECT_EQ(layout.availabilityHook(), "BUSY");
    workbench->settingsLeased = false;
    bake->jobRunning = true;
    EXPECT_EQ(QtUi::WorkspaceLayout::apply(layout, statusRequest(layout, 4)).code, "BUSY");
    EXPECT_EQ(layout.statusHalfUnits, 0u);
    delete bake;
    EXPECT_EQ(layout.availabilityHook(), "BUSY"); // the workspace is gone
}

TEST_F(StartupWindow, DestroyedPaintAnswersBackendUnavailable)
{
    QtUi::WorkspaceLayout layout = QtUi::WorkspaceLayout::load("paint");
    auto* paint = new Paint::Workspace;
    QtUi::bindLabLayout(paint, &layout, {});
    delete paint;
    EXPECT_EQ(layout.availabilityHook(), "BACKEND_UNAVAILABLE");
    layout.interfaceHook(QJsonObject{{"blocks", QJsonArray{}}}); // applied nowhere, no crash
    layout.statusHook(4);
}

TEST_F(StartupWindow, WindowBindsTheUVWorkbench)
{
    Window window;
    EXPECT_TRUE(window.uvWorkbench->property("sharedStatusLayoutBound").toBool());
    QtUi::WorkspaceLayout* uv = window.laboratoryRecord("uv");
    ASSERT_NE(uv, nullptr);
    window.uvWorkbench->statusHalfUnitsChanged(3);
    EXPECT_EQ(uv->statusHalfUnits, 3u);
    EXPECT_EQ(window.uvWorkbench->statusHalfUnits(), 3);
    EXPECT_EQ(window.laboratoryRecord("other"), nullptr);
}

// ---- Lab window toggle, cell lookup, preparation failure ----------------------------------------

TEST_F(StartupWindow, ToggleOfADetachedLabBringsTheMainWindowForward)
{
    Window window;
    window.show();
    auto* detached = new QWidget; // a returned lab's window is deleted by the registry
    window.labRegistry.detach("paint", detached);
    const QJsonObject state = QtUi::DetachedLabRegistry::state(window.labRegistry, "paint");
    Window::toggleLabWindow(&window, state, "paint");
    EXPECT_FALSE(QtUi::DetachedLabRegistry::state(window.labRegistry, "paint").value("detached").toBool());
    EXPECT_TRUE(window.labHub->publication->publishPending());
}

TEST_F(StartupWindow, RefusedToggleShowsTheLabBusyText)
{
    struct Case {
        QString lab;
        QString text;
    };
    const QList<Case> cases{
        {"paint", "Finish the current operation before moving the Paint window."},
        {"bake", "Finish the current operation before moving the Bake window."},
        {"sculpt", "Finish the current operation before moving the Sculpt window."},
        {"uv", "Finish the current operation before moving the UV window."},
        {"retopo", "Finish the current operation before moving the Retopo window."},
    };
    Window window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const Case& c : cases) {
        QJsonObject state = QtUi::DetachedLabRegistry::state(window.labRegistry, c.lab);
        state.insert("revision", "stale"); // STALE_REVISION
        QToolTip::hideText();
        Window::toggleLabWindow(&window, state, c.lab);
        EXPECT_EQ(QToolTip::text(), c.text);
        EXPECT_EQ(Window::labWindowBusyText(c.lab), c.text);
    }
    Window::toggleLabWindow(nullptr, {}, "paint"); // the window is gone: nothing happens
}

TEST_F(StartupWindow, OpenApplicationPagePostsTheToggle)
{
    Window window;
    window.labHub->switchLab("uv");
    auto* detached = new QWidget; // a returned lab's window is deleted by the registry
    window.labRegistry.detach("uv", detached);
    window.openApplicationPage("laboratoryWindow");
    EXPECT_TRUE(QtUi::DetachedLabRegistry::state(window.labRegistry, "uv").value("detached").toBool());
    processEventsFor(50);
    EXPECT_FALSE(QtUi::DetachedLabRegistry::state(window.labRegistry, "uv").value("detached").toBool());
}

TEST_F(StartupWindow, LabWindowHeaderFollowsTheMainOneAndItsPlaceOutlivesTheWindow)
{
    const QString key = "ui/detachedLaboratoryWindows/v1/paint/normalRect";
    auto window = std::make_unique<Window>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    auto* content = new QWidget(window->centralStack); // a free child, not one of the stack's pages
    content->setGeometry(10, 10, 300, 200);
    ASSERT_TRUE(window->labRegistry.attach("paint", content).changed);
    auto* host = dynamic_cast<QtUi::DetachedLabHost*>(window->detachedLabWindow("paint"));
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->shell, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(host->shell->currentWorkspaceState().value("active").toString(), "paint");
    EXPECT_TRUE(window->header->ownsActive());

    host->setGeometry(120, 130, 700, 500);
    window.reset();
    EXPECT_EQ(QSettings().value(key).toRect(), QRect(120, 130, 700, 500));
}

TEST_F(StartupWindow, MenuCellLookupUsesTheActiveLabOnly)
{
    Window window;
    const QJsonObject cell{{"id", "c2"}, {"function", "pack"}};
    window.functionProfile("uv")->document = {
        {"menus", QJsonArray{QJsonObject{{"id", "m1"},
                                         {"blocks", QJsonArray{QJsonObject{{"cells", QJsonArray{QJsonObject{{"id", "c1"}}}}},
                                                               QJsonObject{{"cells", QJsonArray{cell, QJsonObject{{"id", "c2"}}}}}}}}}}};
    window.functionProfile("retopo")->document = {
        {"menus", QJsonArray{QJsonObject{{"id", "m1"}, {"blocks", QJsonArray{QJsonObject{{"cells", QJsonArray{QJsonObject{{"id", "r1"}}}}}}}}}}};

    window.labHub->switchLab("uv");
    EXPECT_EQ(window.activeLabMenuCell("m1", "c2"), cell);
    EXPECT_TRUE(window.activeLabMenuCell("m1", "r1").isEmpty()); // only in another lab's menus
    EXPECT_TRUE(window.activeLabMenuCell("m2", "c1").isEmpty());
    window.labHub->switchLab("retopo");
    EXPECT_EQ(window.activeLabMenuCell("m1", "r1").value("id").toString(), "r1");
}

TEST_F(StartupWindow, PreparationFailureCompletesTheWork)
{
    struct Case {
        bool failed;
        QString state;
        bool outcomeKnown;
        QJsonValue changed;
    };
    const QList<Case> cases{{true, "failed", true, false}, {false, "interrupted", false, QJsonValue::Null}};
    for (const Case& c : cases) {
        Window window;
        window.operationCoordinator->begin("w1", "owner", "uv_auto_seams");
        Window::endPreparationWork(&window, "w1", "owner", "STALE_SCOPE", c.failed);
        ASSERT_EQ(window.operationCoordinator->journal().size(), 1);
        const auto& outcome = window.operationCoordinator->journal().first().outcome;
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.outcomeKnown, c.outcomeKnown);
        EXPECT_EQ(outcome.changed, c.changed);
        EXPECT_FALSE(outcome.rollbackConfirmed);
        EXPECT_EQ(outcome.result, QJsonValue(QJsonObject()));
        EXPECT_EQ(outcome.code, "STALE_SCOPE");
        EXPECT_EQ(outcome.verificationStatus, "not_run");
        EXPECT_FALSE(window.operationCoordinator->hasActiveWork());
    }
    QPointer<Window> gone;
    {
        auto* window = new Window;
        gone = window;
        delete window;
    }
    Window::endPreparationWork(gone, "w1", "owner", "TASK_STOPPED", true); // nothing happens
}

// ---- Window frame ----------------------------------------------------------------------------------

TEST_F(StartupWindow, FrameStartsOnTheHomeScreen)
{
    Window window;
    EXPECT_EQ(window.windowTitle(), "Tarvox 3D Studio");
    EXPECT_EQ(window.size(), QSize(1440, 950));
    EXPECT_TRUE(window.homeShown);
    EXPECT_TRUE(window.header->property("homeVisible").toBool());
    auto* grip = window.findChild<QWidget*>("windowHeaderGrip");
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->height(), 12);
    EXPECT_EQ(grip->accessibleName(), "Application header grip (F12)");
    window.closeHomeScreen();
    EXPECT_FALSE(window.homeShown);
    EXPECT_FALSE(window.header->property("homeVisible").toBool());
}

TEST_F(StartupWindow, PresentationTogglesOnlyKnownKeys)
{
    Window window;
    QList<std::pair<bool, bool>> applied;
    window.presentation.applyCallback = [&applied](bool fullscreen, bool header) { applied.append({fullscreen, header}); };
    const bool before = window.presentation.headerVisible;
    EXPECT_EQ(QtUi::WindowPresentation::toggle(window.presentation, "headerVisible").code, QString());
    EXPECT_EQ(window.presentation.headerVisible, !before);
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.first().second, !before);
    const auto refused = QtUi::WindowPresentation::toggle(window.presentation, "title");
    EXPECT_EQ(refused.code, "INVALID_ARGUMENT");
    EXPECT_TRUE(refused.data.isEmpty());
    EXPECT_EQ(applied.size(), 1);
}

// ---- Closes nobody in front of the window asked for ----------------------------------------------

TEST_F(StartupWindow, OutsideCloseRequestsNeverDropOpenContent)
{
    struct Case {
        const char* what;
        bool uvDocument;
        QString projectPath;
        bool closes;
    };
    const QList<Case> cases{{"nothing open", false, {}, true},
                            {"a UV document", true, {}, false},
                            {"an open project", false, QStringLiteral("scene.tarvox"), false}};
    for (const Case& c : cases) {
        Window window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        window.uvDocumentLoaded = c.uvDocument;
        window.labHub->projects->projectPath = c.projectPath;
        EXPECT_EQ(window.hasOpenContent(), !c.closes) << c.what;
        EXPECT_EQ(window.closeOnOutsideRequest(), c.closes) << c.what;
        EXPECT_EQ(window.isVisible(), !c.closes) << c.what;
        EXPECT_EQ(window.closingOnRequest, c.closes) << c.what;
        if (!c.closes) {
            EXPECT_TRUE(window.lastHeaderMessage.startsWith(QStringLiteral("Close request refused"))) << c.what;
        }
    }
}
