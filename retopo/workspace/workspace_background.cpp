#include "retopo/workspace/workspace.h"

#include "bake/viewport.h"
#include "bake/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "project/scene_objects.h"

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
Workspace::BackgroundResult prepareLookup(const std::shared_ptr<Geometry>& geometry, const Flag& cancel,
                                          const Flag& pause, const Flag& hurry, const QString& storedPath,
                                          const QJsonObject& storedRecord)
{
    QThread* thread = QThread::currentThread();
    const QThread::Priority previous = thread->priority();
    thread->setPriority(QThread::LowestPriority);
    // A pool thread started without a priority of its own reports "inherit", which cannot be set
    // again: it ran at normal priority.
    const QThread::Priority restore = previous == QThread::InheritPriority ? QThread::NormalPriority : previous;

    Workspace::BackgroundResult out;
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

    QFuture<Workspace::BackgroundResult> future() { return promise.future(); }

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
    QPromise<Workspace::BackgroundResult> promise;
    std::shared_ptr<Geometry> geometry;
    Flag cancel;
    Flag pause;
    Flag hurry;
    QString storedPath;
    QJsonObject storedRecord;
};

} // namespace

void Workspace::startBackgroundPreparation()
{
    if (backgroundTimer)
        return;
    backgroundTimer = new QTimer(this);
    backgroundTimer->setInterval(tickMs);
    connect(backgroundTimer, &QTimer::timeout, this, &Workspace::prepareBackground);
    backgroundTimer->start();
}

QJsonObject Workspace::backgroundPreparationState() const
{
    const bool running = backgroundWatcher != nullptr;
    return QJsonObject{{QStringLiteral("running"), running},
                       {QStringLiteral("paused"), running && backgroundPause && backgroundPause->load()}};
}

void Workspace::noteUserInput()
{
    lastInputTime = QDateTime::currentMSecsSinceEpoch();
    if (backgroundWatcher && backgroundPendingTab.isEmpty() && backgroundPause)
        backgroundPause->store(true);
}

void Workspace::stopBackgroundPreparation()
{
    if (backgroundCancel)
        backgroundCancel->store(true);
    if (backgroundPause)
        backgroundPause->store(false);
}

void Workspace::prepareBackground()
{
    // 1. The Bake lab works on its own meshes: nothing runs behind it.
    if (currentLabId() == QLatin1String("bake")) {
        if (backgroundCancel)
            backgroundCancel->store(true);
        return;
    }

    const bool retopoShown = retopoActive;
    // 2. Away from the Retopo lab, the UV lab's work counts as busy.
    if (!retopoShown)
        hostBusyWhileAway = uvBusyQuery ? uvBusyQuery() : true;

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
    const bool busy = jobRunning || openingProject || labPreparing || (bakeWorkspace && bakeWorkspace->jobRunning)
                      || (viewport && viewport->editor && viewport->editor->hasBlockingWork()) || bakeDragging || (!retopoShown && hostBusyWhileAway)
                      || (!neededParent && QDateTime::currentMSecsSinceEpoch() - lastInputTime < quietAfterInputMs);

    // 5. A job runs: pause or resume it, and drop it when its geometry left the scene.
    if (backgroundWatcher) {
        if (backgroundPendingTab.isEmpty())
            backgroundPause->store(busy);
        if (!holderOf(objects, backgroundGeometry.get()))
            backgroundCancel->store(true);
        publish();
        return;
    }

    // 6. Choose.
    if (busy)
        return;
    std::shared_ptr<Geometry> chosen = neededParent;
    if (!chosen) {
        const auto failed = [this](const std::shared_ptr<Geometry>& geometry) {
            for (const std::weak_ptr<Geometry>& entry : failedBackgroundGeometries)
                if (entry.lock() == geometry)
                    return true;
            return false;
        };
        for (const Object& object : objects) {
            const std::shared_ptr<Geometry>& geometry = object.geometry;
            if (object.topology || !geometry || geometry->hasLookup() || failed(geometry))
                continue;
            const std::uint64_t triangles = geometry->triangleCount();
            if (triangles > 0 && triangles * lookupBytesPerTriangle <= maxLookupBytes) {
                chosen = geometry;
                break;
            }
        }
    }
    if (!chosen)
        return;

    // 7. Start.
    backgroundGeometry = chosen;
    const Flag cancel = std::make_shared<std::atomic_bool>(false);
    const Flag pause = std::make_shared<std::atomic_bool>(false);
    const Flag hurry = std::make_shared<std::atomic_bool>(false);
    backgroundCancel = cancel;
    backgroundPause = pause;
    backgroundHurry = hurry;
    auto* watcher = new QFutureWatcher<BackgroundResult>(this);
    backgroundWatcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, chosen, cancel] { finishBackground(watcher, chosen, cancel); });
    QString storedPath;
    QJsonObject storedRecord;
    if (const Object* holder = holderOf(objects, chosen.get())) {
        storedPath = holder->storedLookupPath;
        storedRecord = holder->storedLookup;
    }
    auto* task = new BackgroundTask(chosen, cancel, pause, hurry, storedPath, storedRecord);
    watcher->setFuture(task->future());
    task->handOver();
    QThreadPool::globalInstance()->start(task, 0); // the pool deletes the task when it has run
}

void Workspace::finishBackground(QFutureWatcher<BackgroundResult>* watcher, const std::shared_ptr<Geometry>& geometry,
                                 const std::shared_ptr<std::atomic_bool>& cancel)
{
    // 1. Take the result; the job is over. A task the pool dropped unrun left no result: that counts
    // as canceled, so the geometry is neither changed nor marked.
    const bool hasResult = watcher->future().resultCount() > 0;
    BackgroundResult result = hasResult ? watcher->result() : BackgroundResult{};
    if (backgroundWatcher == watcher)
        backgroundWatcher = nullptr;
    watcher->deleteLater();

    const bool canceled = cancel->load() || !hasResult;
    const QString& message = result.result.message;
    // 2. Install, unless the geometry left the scene or got a lookup another way meanwhile.
    if (!canceled && message.isEmpty() && viewport && holderOf(viewport->objects, geometry.get()))
        geometry->installLookupIfEmpty(std::move(result.lookup));
    // 3. A failure is remembered so that the scan does not retry it. Every failure is kept (not only
    // the last one): two broken meshes would otherwise take turns forever and starve the rest.
    // Failures are silent.
    if (!canceled && !message.isEmpty()) {
        std::erase_if(failedBackgroundGeometries, [](const std::weak_ptr<Geometry>& entry) { return entry.expired(); });
        failedBackgroundGeometries.push_back(geometry);
    }
    // 4.
    backgroundGeometry.reset();
    publish();
    // 5. A lab switch that waited for this job goes on.
    const QString tab = std::exchange(backgroundPendingTab, QString());
    if (!tab.isEmpty()) {
        labPreparing = false;
        enterLab(tab, false);
        publish();
    }
}

} // namespace Retopo
