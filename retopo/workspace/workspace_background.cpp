// Background preparation of the High references' surface lookups.

#include "retopo/workspace/workspace_lookups.h"

#include "bake/viewport.h"
#include "bake/workspace.h"
#include "project/scene_objects.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPromise>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace Retopo {

namespace {

constexpr int tickMs = 400;
constexpr qint64 quietAfterInputMs = 1500;
// A lookup takes about 64 bytes per triangle; bigger ones are built when the Retopo lab opens.
constexpr std::uint64_t maxLookupBytes = 805306368;
constexpr std::uint64_t lookupBytesPerTriangle = 64;
constexpr unsigned long pauseStepMs = 25;
constexpr qint64 workSliceMs = 8;

using Flag = std::shared_ptr<std::atomic_bool>;

const std::vector<Object>& noObjects()
{
    static const std::vector<Object> none;
    return none;
}

const Object* holderOf(const std::vector<Object>& objects, const Geometry* geometry)
{
    for (const Object& object : objects)
        if (geometry && object.geometry.get() == geometry)
            return &object;
    return nullptr;
}

// Runs on a pool thread at the lowest priority. Touches only what it captured: the geometry (read
// only), the three flags and the stored lookup's location.
WorkspaceLookups::BackgroundResult prepareLookup(const std::shared_ptr<Geometry>& geometry, const Flag& cancel,
                                                 const Flag& pause, const Flag& hurry, const QString& storedPath,
                                                 const QJsonObject& storedRecord)
{
    QThread* thread = QThread::currentThread();
    const QThread::Priority previous = thread->priority();
    thread->setPriority(QThread::LowestPriority);
    // A pool thread started without a priority of its own reports "inherit", which cannot be set
    // again: it ran at normal priority.
    const QThread::Priority restore = previous == QThread::InheritPriority ? QThread::NormalPriority : previous;

    WorkspaceLookups::BackgroundResult out;
    QElapsedTimer slice;
    bool hurried = false;
    // Between steps of the build: waits while paused, ends on cancel, and otherwise alternates about
    // 8 ms of work with 8 ms of sleep, until told to hurry.
    const std::function<void()> pace = [&] {
        while (pause->load() && !hurry->load() && !cancel->load())
            QThread::msleep(pauseStepMs);
        if (cancel->load())
            throw std::runtime_error("Background preparation canceled");
        if (hurry->load()) {
            if (!hurried) {
                thread->setPriority(QThread::NormalPriority);
                hurried = true;
            }
            return;
        }
        if (slice.elapsed() >= workSliceMs) {
            QThread::msleep(workSliceMs);
            slice.restart();
        }
    };

    try {
        slice.start();
        pace();
        if (!storedPath.isEmpty() && !storedRecord.isEmpty()) {
            out.lookup = TarvoxProject::readSurfaceLookup(storedPath, storedRecord, cancel);
            // A stored lookup that does not fit this mesh would send later queries out of bounds.
            if (!TarvoxProject::lookupMatches(*geometry, out.lookup, cancel))
                throw std::runtime_error("Stored surface lookup does not fit its mesh");
        } else {
            out.lookup = geometry->buildLookup(cancel, pace);
        }
    } catch (const std::exception& error) {
        out.result.message = QString::fromUtf8(error.what());
        out.lookup = SurfaceLookup{};
    } catch (...) {
        out.result.message = QStringLiteral("Background preparation failed");
        out.lookup = SurfaceLookup{};
    }
    thread->setPriority(restore);
    return out;
}

// One preparation job on the global pool. Its future carries the result to the watcher.
class BackgroundTask : public QRunnable
{
public:
    BackgroundTask(std::shared_ptr<Geometry> geometry, Flag cancel, Flag pause, Flag hurry, QString storedPath,
                   QJsonObject storedRecord)
        : geometry(std::move(geometry))
        , cancel(std::move(cancel))
        , pause(std::move(pause))
        , hurry(std::move(hurry))
        , storedPath(std::move(storedPath))
        , storedRecord(std::move(storedRecord))
    {
        promise.start();
    }

    QFuture<WorkspaceLookups::BackgroundResult> future() { return promise.future(); }

    // The pool hands the task to its thread under a lock inside Qt, which a thread sanitizer cannot
    // see; these two calls tell it that everything written before the hand-over is visible after it.
    void handOver()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }

    void run() override
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
        promise.addResult(prepareLookup(geometry, cancel, pause, hurry, storedPath, storedRecord));
        promise.finish();
    }

private:
    QPromise<WorkspaceLookups::BackgroundResult> promise;
    std::shared_ptr<Geometry> geometry;
    Flag cancel;
    Flag pause;
    Flag hurry;
    QString storedPath;
    QJsonObject storedRecord;
};

} // namespace

WorkspaceLookups::WorkspaceLookups(Workspace& hub)
    : hub(hub)
{
}

WorkspaceLookups::~WorkspaceLookups()
{
    stopBackground();
}

void WorkspaceLookups::startBackground()
{
    if (timer)
        return;
    timer = new QTimer(&hub);
    timer->setInterval(tickMs);
    QObject::connect(timer, &QTimer::timeout, &hub, [this] { tick(); });
    timer->start();
}

QJsonObject WorkspaceLookups::backgroundState() const
{
    const bool running = watcher != nullptr;
    return QJsonObject{{QStringLiteral("running"), running},
                       {QStringLiteral("paused"), running && pause && pause->load()}};
}

void WorkspaceLookups::noteUserInput()
{
    lastInputTime = QDateTime::currentMSecsSinceEpoch();
    if (watcher && pendingTab.isEmpty() && pause)
        pause->store(true);
}

void WorkspaceLookups::cancelBackground()
{
    if (cancel)
        cancel->store(true);
}

void WorkspaceLookups::stopBackground()
{
    if (cancel)
        cancel->store(true);
    if (pause)
        pause->store(false);
}

void WorkspaceLookups::tick()
{
    // 1. The Bake lab works on its own meshes: nothing runs behind it.
    if (hub.currentLabId() == QLatin1String("bake")) {
        cancelBackground();
        return;
    }

    Viewport* viewport = hub.viewport;
    Bake::Workspace* bakeWorkspace = hub.bakeWorkspace;
    const bool retopoShown = hub.retopoActive;
    // 2. Away from the Retopo lab, the UV lab's work counts as busy.
    if (!retopoShown)
        hostBusyWhileAway = hub.uvBusyQuery ? hub.uvBusyQuery() : true;

    const std::vector<Object>& objects = viewport ? viewport->objects : noObjects();

    // 3. The High under the active Low is wanted at once.
    std::shared_ptr<Geometry> neededParent;
    if (retopoShown && viewport) {
        const int active = viewport->activeIndex;
        if (active >= 0 && std::size_t(active) < objects.size()) {
            const Object& low = objects[std::size_t(active)];
            if (low.topology && !low.parentId.isEmpty()) {
                for (const Object& object : objects) {
                    if (object.id != low.parentId)
                        continue;
                    if (object.geometry && object.geometry->triangleCount() > 0 && !object.geometry->hasLookup())
                        neededParent = object.geometry;
                    break;
                }
            }
        }
    }

    // 4. Busy.
    const bool bakeDragging = bakeWorkspace && bakeWorkspace->viewport && !bakeWorkspace->viewport->transformDrag.isEmpty();
    const bool busy = hub.jobRunning || hub.openingProject || hub.labPreparing
        || (bakeWorkspace && bakeWorkspace->jobRunning)
        || (viewport && viewport->editor && viewport->editor->hasBlockingWork()) || bakeDragging
        || (!retopoShown && hostBusyWhileAway)
        || (!neededParent && QDateTime::currentMSecsSinceEpoch() - lastInputTime < quietAfterInputMs);

    // 5. A job runs: pause or resume it, and drop it when its geometry left the scene.
    if (watcher) {
        if (pendingTab.isEmpty())
            pause->store(busy);
        if (!holderOf(objects, geometry.get()))
            cancel->store(true);
        hub.publish();
        return;
    }

    // 6. Choose.
    if (busy)
        return;
    std::shared_ptr<Geometry> chosen = neededParent;
    if (!chosen) {
        const auto failed = [this](const std::shared_ptr<Geometry>& candidate) {
            for (const std::weak_ptr<Geometry>& entry : failedGeometries)
                if (entry.lock() == candidate)
                    return true;
            return false;
        };
        for (const Object& object : objects) {
            const std::shared_ptr<Geometry>& candidate = object.geometry;
            if (object.topology || !candidate || candidate->hasLookup() || failed(candidate))
                continue;
            const std::uint64_t triangles = candidate->triangleCount();
            if (triangles > 0 && triangles * lookupBytesPerTriangle <= maxLookupBytes) {
                chosen = candidate;
                break;
            }
        }
    }
    if (!chosen)
        return;

    // 7. Start.
    geometry = chosen;
    const Flag jobCancel = std::make_shared<std::atomic_bool>(false);
    const Flag jobPause = std::make_shared<std::atomic_bool>(false);
    const Flag jobHurry = std::make_shared<std::atomic_bool>(false);
    cancel = jobCancel;
    pause = jobPause;
    hurry = jobHurry;
    auto* started = new QFutureWatcher<BackgroundResult>(&hub);
    watcher = started;
    QObject::connect(started, &QFutureWatcherBase::finished, &hub,
                     [this, started, chosen, jobCancel] { finishBackground(started, chosen, jobCancel); });
    QString storedPath;
    QJsonObject storedRecord;
    if (const Object* holder = holderOf(objects, chosen.get())) {
        storedPath = holder->storedLookupPath;
        storedRecord = holder->storedLookup;
    }
    auto* task = new BackgroundTask(chosen, jobCancel, jobPause, jobHurry, storedPath, storedRecord);
    started->setFuture(task->future());
    task->handOver();
    QThreadPool::globalInstance()->start(task, 0); // the pool deletes the task when it has run
}

void WorkspaceLookups::finishBackground(QFutureWatcher<BackgroundResult>* finished,
                                        const std::shared_ptr<Geometry>& prepared,
                                        const std::shared_ptr<std::atomic_bool>& jobCancel)
{
    // 1. Take the result; the job is over. A task the pool dropped unrun left no result: that counts
    // as canceled, so the geometry is neither changed nor marked.
    const bool hasResult = finished->future().resultCount() > 0;
    BackgroundResult result = hasResult ? finished->result() : BackgroundResult{};
    if (watcher == finished)
        watcher = nullptr;
    finished->deleteLater();

    const bool canceled = jobCancel->load() || !hasResult;
    const QString& message = result.result.message;
    // 2. Install, unless the geometry left the scene or got a lookup another way meanwhile.
    if (!canceled && message.isEmpty() && hub.viewport && holderOf(hub.viewport->objects, prepared.get()))
        prepared->installLookupIfEmpty(std::move(result.lookup));
    // 3. A failure is remembered so that the scan does not retry it. Every failure is kept (not only
    // the last one): two broken meshes would otherwise take turns forever and starve the rest.
    // Failures are silent.
    if (!canceled && !message.isEmpty()) {
        std::erase_if(failedGeometries, [](const std::weak_ptr<Geometry>& entry) { return entry.expired(); });
        failedGeometries.push_back(prepared);
    }
    // 4.
    geometry.reset();
    hub.publish();
    // 5. A lab switch that waited for this job goes on.
    const QString tab = std::exchange(pendingTab, QString());
    if (!tab.isEmpty()) {
        hub.labPreparing = false;
        hub.labs->enterLab(tab, false);
        hub.publish();
    }
}

} // namespace Retopo
