#include "workspace_scene_support.h"

#include "project/project_document.h"
#include "project/snapshot.h"
#include "retopo/workspace/workspace_lookups.h"

#include <QDateTime>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

using namespace WorkspaceScene;
using Retopo::WorkspaceSceneProbe;

namespace {

// Holds the global pool's only thread, so that a job the tick starts waits in the queue until the
// test has arranged what the job will meet (flags, scene) and releases it.
class PoolGate {
public:
    PoolGate()
        : previousMax(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            running.release();
            gate.acquire();
        });
        running.acquire();
    }
    ~PoolGate()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(previousMax);
    }
    void release()
    {
        if (!released) {
            released = true;
            gate.release();
        }
    }

private:
    int previousMax;
    QSemaphore running;
    QSemaphore gate;
    bool released = false;
};

struct BackgroundHub : Hub {
    BackgroundHub() { quiet(); }

    // The last input lies far in the past, or (for "just now") in the future: never near the edge
    // of the quiet period, whatever the test machine's speed.
    void quiet() { workspace->lookups->lastInputTime = 0; }
    void inputJustNow() { workspace->lookups->lastInputTime = QDateTime::currentMSecsSinceEpoch() + 3600000; }

    void tick() { WorkspaceSceneProbe::tick(*workspace); }
    bool running() const { return workspace->lookups->watcher != nullptr; }
    // The geometry the running job prepares.
    const Retopo::Geometry* preparing() const { return workspace->lookups->geometry.get(); }

    // Waits for the running job and lets its completion run on this thread.
    void finish()
    {
        ASSERT_TRUE(running());
        workspace->lookups->watcher->waitForFinished();
        while (running())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bool hasLookup(const QString& id) const { return object(id).geometry->hasLookup(); }
    bool markedFailed(const QString& id) const
    {
        for (const std::weak_ptr<Retopo::Geometry>& failed : workspace->lookups->failedGeometries)
            if (failed.lock() == object(id).geometry)
                return true;
        return false;
    }
};

} // namespace

TEST(BackgroundPreparation, TheConstructorStartsTheTick)
{
    Retopo::Workspace workspace;
    EXPECT_TRUE(WorkspaceSceneProbe::timerRunning(workspace));
    EXPECT_EQ(workspace.lookups->backgroundState(), (QJsonObject{{"running", false}, {"paused", false}}));
}

TEST(BackgroundPreparation, BuildsTheFirstReferenceInSceneOrderThatNeedsALookup)
{
    BackgroundHub hub;
    Retopo::Object built = high("built");
    built.geometry->ensureLookup(nullptr);
    Retopo::Object flat = high("flat");
    flat.geometry = Retopo::makeGeometry();
    flat.geometry->addVertex(0, 0, 0); // points only: nothing to look up
    hub.view->setObjects({built, flat, low("lonelyLow", ""), high("broken"), high("wanted"), high("later")});
    hub->lookups->failedGeometries.push_back(hub.object("broken").geometry);

    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_EQ(hub.preparing(), hub.object("wanted").geometry.get());
    EXPECT_EQ(hub->lookups->backgroundState(), (QJsonObject{{"running", true}, {"paused", false}}));
    hub.finish();
    EXPECT_TRUE(hub.hasLookup("wanted"));
    EXPECT_FALSE(hub.hasLookup("later"));
    EXPECT_EQ(hub.preparing(), nullptr);

    // The built lookup answers queries.
    float distance = 100;
    QVector3D hit;
    EXPECT_TRUE(hub.object("wanted").geometry->raycast({1.5f, 1.5f, 10}, {0, 0, -1}, distance, hit, true));

    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_EQ(hub.preparing(), hub.object("later").geometry.get());
    hub.finish();
    hub.tick();
    EXPECT_FALSE(hub.running()); // nothing left; "broken" is skipped while it is marked
}

TEST(BackgroundPreparation, RecentInputWaitsExceptForTheActiveLowsHigh)
{
    BackgroundHub hub;
    hub.view->setObjects({high("first"), high("parent"), low("edited", "parent")});
    hub.inputJustNow();
    hub.tick();
    EXPECT_FALSE(hub.running());

    // The active Low's High is wanted at once.
    hub.view->activeIndex = hub.indexOf("edited");
    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_EQ(hub.preparing(), hub.object("parent").geometry.get());
    hub.finish();
    EXPECT_TRUE(hub.hasLookup("parent"));
    EXPECT_FALSE(hub.hasLookup("first"));

    // With the parent done, input holds the rest back until it is quiet again.
    hub.tick();
    EXPECT_FALSE(hub.running());
    hub.quiet();
    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_EQ(hub.preparing(), hub.object("first").geometry.get());
    hub.finish();
}

TEST(BackgroundPreparation, NothingStartsWhileTheWorkspaceIsBusy)
{
    using Edit = std::function<void(BackgroundHub&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"idle on the Retopo lab", [](BackgroundHub&) {}, true},
        {"job running", [](BackgroundHub& h) { h->jobRunning = true; }, false},
        {"project opening or saving", [](BackgroundHub& h) { h->openingProject = true; }, false},
        {"lab preparing", [](BackgroundHub& h) { h->labPreparing = true; }, false},
        {"editor blocking", [](BackgroundHub& h) { h.editor->blockingWork = true; }, false},
        {"Bake job running",
         [](BackgroundHub& h) {
             h->bakeWorkspace->jobRunning = true;
         },
         false},
        {"Bake view dragging",
         [](BackgroundHub& h) {
             if (!h->bakeWorkspace->viewport)
                 h->bakeWorkspace->viewport = new Bake::Viewport(h->bakeWorkspace);
             h->bakeWorkspace->viewport->transformDrag = "rotate";
         },
         false},
        {"Bake lab shown", [](BackgroundHub& h) { h->bakeWorkspace->active = true; }, false},
        {"UV lab shown without a busy query", [](BackgroundHub& h) { h->switchLab("uv"); }, false},
        {"UV lab shown and busy",
         [](BackgroundHub& h) {
             h->uvBusyQuery = [] { return true; };
             h->switchLab("uv");
         },
         false},
        {"UV lab shown and idle",
         [](BackgroundHub& h) {
             h->uvBusyQuery = [] { return false; };
             h->switchLab("uv");
         },
         true},
    };
    for (const Case& c : cases) {
        BackgroundHub hub;
        hub.view->setObjects({high("rock")});
        c.edit(hub);
        hub.tick();
        EXPECT_EQ(hub.running(), c.starts) << c.what;
        if (hub.running())
            hub.finish();
    }
}

TEST(BackgroundPreparation, TheTickPausesAndResumesTheJobUnlessALabWaits)
{
    BackgroundHub hub;
    hub.view->setObjects({high("rock", 24)});
    PoolGate gate;
    hub.tick();
    ASSERT_TRUE(hub.running());
    const auto pause = hub->lookups->pause;

    hub->lookups->noteUserInput(); // the input filter pauses at once
    EXPECT_TRUE(pause->load());
    EXPECT_EQ(hub->lookups->backgroundState(), (QJsonObject{{"running", true}, {"paused", true}}));
    hub.inputJustNow();
    hub.tick();
    EXPECT_TRUE(pause->load());
    hub.quiet();
    hub.tick();
    EXPECT_FALSE(pause->load());
    hub->jobRunning = true; // any busy condition pauses
    hub.tick();
    EXPECT_TRUE(pause->load());
    hub->jobRunning = false;

    // A lab waiting for the job keeps it going whatever happens.
    hub->lookups->pendingTab = "paint";
    hub->lookups->hurry->store(true);
    pause->store(false);
    hub.inputJustNow();
    hub->lookups->noteUserInput();
    hub.tick();
    EXPECT_FALSE(pause->load());

    // When it ends, the waiting lab is switched to.
    hub->labPreparing = true;
    gate.release();
    hub.finish();
    EXPECT_TRUE(hub.hasLookup("rock"));
    EXPECT_FALSE(hub->labPreparing);
    EXPECT_EQ(hub->lookups->pendingTab, QString());
    EXPECT_EQ(hub->currentLabId(), "paint");
}

TEST(BackgroundPreparation, APausedJobEndsOnCancelOrGoesOnWhenHurried)
{
    for (const bool hurry : {false, true}) {
        BackgroundHub hub;
        hub.view->setObjects({high("rock", 24)});
        PoolGate gate;
        hub.tick();
        ASSERT_TRUE(hub.running());
        hub->lookups->pause->store(true);
        if (hurry)
            hub->lookups->hurry->store(true);
        gate.release();
        if (!hurry) {
            // The Bake lab coming up cancels it; the pause alone would hold it forever.
            hub->bakeWorkspace->active = true;
            hub.tick();
            EXPECT_TRUE(hub->lookups->cancel->load());
        }
        hub.finish();
        EXPECT_EQ(hub.hasLookup("rock"), hurry) << hurry;
        EXPECT_FALSE(hub.markedFailed("rock")) << hurry;
    }
}

TEST(BackgroundPreparation, ARemovedGeometryIsCanceledWithoutAFailureMark)
{
    BackgroundHub hub;
    const Retopo::Object rock = high("rock");
    hub.view->setObjects({rock});
    {
        PoolGate gate;
        hub.tick();
        ASSERT_TRUE(hub.running());
        const auto cancel = hub->lookups->cancel;
        hub.view->setObjects({});
        hub.tick();
        EXPECT_TRUE(cancel->load());
        gate.release();
        hub.finish();
    }
    EXPECT_FALSE(rock.geometry->hasLookup());
    EXPECT_TRUE(hub->lookups->failedGeometries.empty());

    // Back in the scene, it is prepared again with fresh flags.
    hub.view->setObjects({rock});
    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_FALSE(hub->lookups->cancel->load());
    hub.finish();
    EXPECT_TRUE(rock.geometry->hasLookup());
}

TEST(BackgroundPreparation, ALookupInstalledMeanwhileStays)
{
    BackgroundHub hub;
    hub.view->setObjects({high("rock")});
    PoolGate gate;
    hub.tick();
    ASSERT_TRUE(hub.running());
    const auto geometry = hub.object("rock").geometry;
    geometry->setLookup(geometry->buildLookup(nullptr, {}));
    const auto installed = geometry->lookup();
    gate.release();
    hub.finish();
    EXPECT_EQ(geometry->lookup(), installed);
    EXPECT_FALSE(hub.markedFailed("rock"));
}

TEST(BackgroundPreparation, StoredLookupsAreReadAndAFailureIsNotRetried)
{
    // A project whose reference carries its lookup: the file is read instead of building one.
    QTemporaryDir dir;
    const QString path = dir.filePath("stored.tarvox");
    {
        TarvoxProject::Snapshot snapshot;
        snapshot.metadata.insert("active", "paint");
        Retopo::Object stored = high("stored", 8);
        stored.geometry->ensureLookup(nullptr);
        snapshot.objects.push_back(stored);
        TarvoxProject::save(path, snapshot, nullptr);
    }
    const TarvoxProject::Snapshot loaded = TarvoxProject::load(path, nullptr);
    ASSERT_EQ(loaded.objects.size(), 1u);
    Retopo::Object fromFile = loaded.objects[0];
    ASSERT_FALSE(fromFile.storedLookup.isEmpty());
    ASSERT_FALSE(fromFile.geometry->hasLookup());

    // The same record on another mesh does not fit; a record naming no file cannot be read.
    Retopo::Object misfit = high("misfit", 3);
    misfit.storedLookupPath = fromFile.storedLookupPath;
    misfit.storedLookup = fromFile.storedLookup;
    Retopo::Object missing = high("missing");
    missing.storedLookupPath = dir.filePath("gone.tarvox");
    missing.storedLookup = fromFile.storedLookup;

    BackgroundHub hub;
    hub.view->setObjects({fromFile, misfit, missing, high("plain"), low("edited", "misfit")});
    for (const char* expected : {"stored", "misfit", "missing", "plain"}) {
        hub.tick();
        ASSERT_TRUE(hub.running()) << expected;
        EXPECT_EQ(hub.preparing(), hub.object(expected).geometry.get()) << expected;
        hub.finish();
    }
    EXPECT_TRUE(hub.hasLookup("stored"));
    EXPECT_TRUE(hub.hasLookup("plain"));
    for (const char* failed : {"misfit", "missing"})
        EXPECT_FALSE(hub.hasLookup(failed)) << failed;
    EXPECT_TRUE(hub.markedFailed("misfit"));
    EXPECT_TRUE(hub.markedFailed("missing"));
    EXPECT_EQ(hub->statusText, QStringLiteral("Ready")); // failures are silent

    // Neither failure is tried again by the scan.
    hub.tick();
    EXPECT_FALSE(hub.running());

    // The active Low's High is wanted even when it failed.
    hub.view->activeIndex = hub.indexOf("edited");
    hub.tick();
    ASSERT_TRUE(hub.running());
    EXPECT_EQ(hub.preparing(), hub.object("misfit").geometry.get());
    hub.finish();
}

TEST(BackgroundPreparation, ClosingTheWorkspaceEndsAPausedJob)
{
    auto hub = std::make_unique<BackgroundHub>();
    const Retopo::Object rock = high("rock", 24);
    hub->view->setObjects({rock});
    PoolGate gate;
    hub->tick();
    ASSERT_TRUE(hub->running());
    QFuture<Retopo::WorkspaceLookups::BackgroundResult> future = hub->workspace->lookups->watcher->future();
    hub->workspace->lookups->noteUserInput();
    hub.reset();
    gate.release();
    future.waitForFinished(); // would wait forever if the pause outlived the workspace
    EXPECT_EQ(future.result().result.message, "Background preparation canceled");
    EXPECT_FALSE(rock.geometry->hasLookup());
}

TEST(BackgroundPreparation, AJobThePoolDropsUnrunChangesNothing)
{
    BackgroundHub hub;
    hub.view->setObjects({high("rock")});
    {
        PoolGate gate;
        hub.tick();
        ASSERT_TRUE(hub.running());
        QThreadPool::globalInstance()->clear(); // removes the queued job before it starts
        gate.release();
        hub.finish();
    }
    EXPECT_FALSE(hub.hasLookup("rock"));
    EXPECT_FALSE(hub.markedFailed("rock"));
    EXPECT_EQ(hub.preparing(), nullptr);
    // It is simply tried again.
    hub.tick();
    ASSERT_TRUE(hub.running());
    hub.finish();
    EXPECT_TRUE(hub.hasLookup("rock"));
}
