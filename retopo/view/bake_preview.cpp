// The baked relief preview of a Low: the background bake and the frame the view shows while it is held.

#include "retopo/view/bake_preview.h"

#include "bake/engine/driver.h"
#include "bake/model/document.h"
#include "retopo/view/viewport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Retopo {

namespace {

// Two cached frames may hold at most this many bytes together.
constexpr qint64 cacheBudget = 67108864;
// How long a Low must stay selected and unchanged before a background bake warms it.
constexpr qint64 restMs = 350;

const Object* linkedHigh(const std::vector<Object>& objects, const Object& low)
{
    for (const Object& object : objects)
        if (object.id == low.parentId && object.role == QLatin1String("reference"))
            return &object;
    return nullptr;
}

qint64 frameBytes(const BakePreviewFrame& frame)
{
    return qint64(frame.bakedVertices.size() + frame.unbakedVertices.size()) * qint64(sizeof(BakePreview::PreviewVertex))
           + qint64(frame.image.sizeInBytes());
}

// Whether the scene still holds the frame's pair: the Low by id, link and geometry, the High by id
// and geometry.
bool pairExists(const std::vector<Object>& objects, const BakePreviewFrame& frame)
{
    bool low = false, high = false;
    for (const Object& object : objects) {
        low = low
              || (object.id == frame.lowId && object.parentId == frame.highId && object.geometry == frame.lowGeometry);
        high = high || (object.id == frame.highId && object.geometry == frame.highGeometry);
    }
    return low && high;
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

BakePreview::BakePreview(Viewport* previewView, QObject* parent)
    : QObject(parent),
      highCache(std::make_shared<HighCache>()),
      view(previewView),
      timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, [this] { selectPair(); });
    timer->start(100);
}

BakePreview::~BakePreview()
{
    timer->stop();
    if (cancelFlag)
        cancelFlag->store(true);
    if (job) {
        // The job's completion must not run into a preview that is going.
        job->disconnect(this);
        job->waitForFinished();
    }
}

bool BakePreview::editorBlocked() const
{
    const ViewEditor* editor = view ? view->viewEditor() : nullptr;
    return editor && editor->hasBlockingWork();
}

void BakePreview::show(const std::shared_ptr<BakePreviewFrame>& frame, bool visible)
{
    if (view)
        view->setBakePreview(frame, visible);
}

bool BakePreview::frameMatchesSelection(const std::shared_ptr<BakePreviewFrame>& frame) const
{
    if (!frame || !view || view->activeIndex < 0 || view->activeIndex >= int(view->objects.size()))
        return false;
    const Object& active = view->objects[std::size_t(view->activeIndex)];
    if (!active.visible || active.id != frame->lowId || active.parentId != frame->highId
        || active.geometry != frame->lowGeometry)
        return false;
    for (const Object& object : view->objects)
        if (object.id == frame->highId && object.geometry == frame->highGeometry)
            return true;
    return false;
}

void BakePreview::setStatus(const QString& text, const QString& level)
{
    status = text;
    statusLevel = level;
    if (statusChanged)
        statusChanged(text);
    if (interactive && reportOperation) {
        int kind = 2;
        if (isRunning())
            kind = 1;
        else if (level == QLatin1String("error"))
            kind = 3;
        else if (level == QLatin1String("warning"))
            kind = 5;
        reportOperation(operationToken, kind, text);
    }
}

void BakePreview::hold(bool pressed, bool background)
{
    if (!pressed) {
        held = false;
        show(readyFrame, false);
        return;
    }

    selectPair();
    if (!background)
        interactive = true;
    if (held)
        return;
    if (!background && beginOperation)
        operationToken = beginOperation();
    const QString warning = QStringLiteral("warning");
    const QString preparing = QStringLiteral(
        "Preparing bake preview... First preparation builds the High cache; keep holding F1 to view");
    if ((canPreview && !canPreview()) || editorBlocked()) {
        setStatus(QStringLiteral("Bake preview: wait for the current operation, then hold F1"), warning);
        return;
    }
    if (frameMatchesSelection(readyFrame)) {
        held = true;
        show(readyFrame, true);
        setStatus(QStringLiteral("Baked relief preview · release F1 to edit"), QStringLiteral("info"));
        return;
    }
    if (isRunning()) {
        if (!isCanceled(cancelFlag) && frameMatchesSelection(pendingFrame)) {
            held = true;
            setStatus(preparing, warning);
        } else {
            setStatus(QStringLiteral("Previous preview is stopping; release and hold F1 again"), warning);
        }
        return;
    }
    if (!view || view->activeIndex < 0 || view->activeIndex >= int(view->objects.size())) {
        setStatus(QStringLiteral("Select a Low mesh to preview (hold F1)"), warning);
        return;
    }
    const Object& low = view->objects[std::size_t(view->activeIndex)];
    if (low.role != QLatin1String("target") || !low.topology || !low.visible) {
        setStatus(QStringLiteral("Select a visible Low mesh to preview (hold F1)"), warning);
        return;
    }
    const Object* high = linkedHigh(view->objects, low);
    if (!high || !high->geometry || high->geometry->triangleCount() == 0) {
        setStatus(QStringLiteral("This Low has no linked High reference to bake"), QStringLiteral("error"));
        return;
    }

    auto frame = std::make_shared<BakePreviewFrame>();
    frame->lowId = low.id;
    frame->highId = high->id;
    frame->lowGeometry = low.geometry;
    frame->highGeometry = high->geometry;
    Topology topology = *low.topology;
    pendingFrame = frame;
    held = true;
    interactive = !background;
    const quint64 jobId = ++generation;
    const CancelFlag flag = std::make_shared<std::atomic_bool>(false);
    cancelFlag = flag;
    auto* watcher = new QFutureWatcher<Output>(this);
    job = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, flag, jobId] { finishPreview(watcher, flag, jobId); });
    if (!background)
        setStatus(preparing, warning);
    const std::shared_ptr<HighCache> cache = highCache;
    watcher->setFuture(QtConcurrent::run([frame, topology = std::move(topology), flag, cache] {
        return runPreview(frame, topology, flag, cache);
    }));
}

void BakePreview::cancel()
{
    ++generation;
    held = false;
    if (cancelFlag)
        cancelFlag->store(true);
    readyFrame.reset();
    pendingFrame.reset();
    warmedLow.reset();
    warmedHigh.reset();
    candidateSince = 0;
    show(nullptr, false);
}

QJsonObject BakePreview::state() const
{
    return {{QStringLiteral("held"), held},
            {QStringLiteral("busy"), isRunning()},
            {QStringLiteral("background"), isRunning() && !held},
            {QStringLiteral("cachedPairs"), int(frameCache.size())},
            {QStringLiteral("ready"), bool(readyFrame)},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusLevel"), statusLevel},
            {QStringLiteral("report"), readyFrame ? readyFrame->report : QJsonObject()}};
}

void BakePreview::selectPair()
{
    if (!view)
        return;
    const auto allowed = [this] { return !canPreview || canPreview(); };

    if (held || isRunning() || readyFrame) {
        if (!allowed() || (pendingFrame && !frameMatchesSelection(pendingFrame))
            || (readyFrame && !frameMatchesSelection(readyFrame)))
            cancel();
    }
    if (editorBlocked() && held)
        hold(false, false);

    const std::vector<Object>& objects = view->objects;
    frameCache.erase(std::remove_if(frameCache.begin(), frameCache.end(),
                                    [&](const std::shared_ptr<BakePreviewFrame>& frame) {
                                        return !pairExists(objects, *frame);
                                    }),
                     frameCache.end());

    if (!isRunning()) {
        if (!readyFrame && allowed()) {
            for (const std::shared_ptr<BakePreviewFrame>& frame : frameCache)
                if (frameMatchesSelection(frame)) {
                    readyFrame = frame;
                    show(readyFrame, false);
                    break;
                }
        }
        if (highCache->geometry) {
            const bool present = std::any_of(objects.begin(), objects.end(), [&](const Object& object) {
                return object.geometry == highCache->geometry;
            });
            if (!present)
                highCache = std::make_shared<HighCache>();
        }
    }

    // Warm a result in the background once the artist has rested on a Low.
    const int active = view->activeIndex;
    if (!held && !isRunning() && !readyFrame && allowed() && !editorBlocked() && active >= 0
        && active < int(objects.size())) {
        const Object& low = objects[std::size_t(active)];
        const Object* high = linkedHigh(objects, low);
        const bool suitable = low.role == QLatin1String("target") && low.visible && low.topology
                              && !low.topology->faces.empty() && low.geometry && high && high->geometry
                              && high->geometry->triangleCount() > 0;
        if (suitable) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (candidateSince != 0 && candidateLow == low.geometry && candidateHigh == high->geometry) {
                if ((warmedLow == candidateLow && warmedHigh == candidateHigh) || now - candidateSince < restMs)
                    return;
                warmedLow = candidateLow;
                warmedHigh = candidateHigh;
                hold(true, true);
                if (isRunning())
                    hold(false, true);
                return;
            }
            candidateLow = low.geometry;
            candidateHigh = high->geometry;
            candidateSince = now;
            return;
        }
        candidateLow.reset();
        candidateHigh.reset();
    }
    candidateSince = 0;
}

BakePreview::Output BakePreview::runPreview(std::shared_ptr<BakePreviewFrame> frame, const Topology& topology,
                                            const CancelFlag& cancel, const std::shared_ptr<HighCache>& cache)
{
    Output output;
    output.frame = frame;
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        LowAdapter low = adaptLow(topology, *frame->lowGeometry, cancel);
        const qint64 atlasMs = elapsed.elapsed();
        frame->unbakedVertices = std::move(low.unbakedVertices);
        const int sourceFaces = int(topology.faces.size());

        if (!low.mesh) {
            frame->image = QImage(1, 1, QImage::Format_RGBA8888);
            frame->image.fill(Qt::transparent);
            frame->report = {{QStringLiteral("diagnosticOnly"), true},
                             {QStringLiteral("skippedLowFaces"), low.skippedLowFaces},
                             {QStringLiteral("sourceLowFaces"), sourceFaces},
                             {QStringLiteral("renderedLowFaces"), 0},
                             {QStringLiteral("renderedLowTriangles"), 0},
                             {QStringLiteral("charts"), 0},
                             {QStringLiteral("previewTotalMs"), double(elapsed.elapsed())}};
            return output;
        }

        if (cache->geometry != frame->highGeometry) {
            cache->rayCache = std::make_shared<Bake::RayScene::Cache>();
            cache->mesh.reset();
            cache->geometry.reset();
            cache->mesh = adaptHigh(*frame->highGeometry, cancel);
            cache->geometry = frame->highGeometry;
        }
        const qint64 adapterMs = elapsed.elapsed() - atlasMs;

        const Bounds& bounds = frame->highGeometry->bounds;
        const float diagonal = (bounds.max - bounds.min).length();
        const double cageOffset = double(std::max(1e-5f, diagonal * 0.5f * 0.08f));
        const std::shared_ptr<Bake::Document> document = previewSettings(low, cache->mesh, cageOffset);

        const Bake::Result result = Bake::bake(document, cancel, {}, cache->rayCache, {}, {}, true, false);
        if (!result.message.isEmpty())
            throw std::runtime_error(result.message.toStdString());

        frame->bakedVertices = std::move(low.bakedVertices);
        frame->image = result.maps.value(QStringLiteral("normal_base"));
        QJsonObject report = result.info;
        report.insert(QStringLiteral("charts"), low.charts);
        report.insert(QStringLiteral("atlasMs"), double(atlasMs));
        report.insert(QStringLiteral("adapterMs"), double(adapterMs));
        report.insert(QStringLiteral("previewTotalMs"), double(elapsed.elapsed()));
        report.insert(QStringLiteral("skippedHighTriangles"),
                      cache->mesh->entry.value(QLatin1String("skippedDegenerateTriangles")).toInt());
        report.insert(QStringLiteral("skippedLowFaces"), low.skippedLowFaces);
        report.insert(QStringLiteral("sourceLowFaces"), sourceFaces);
        report.insert(QStringLiteral("renderedLowFaces"), sourceFaces - int(low.skippedLowFaces.size()));
        report.insert(QStringLiteral("renderedLowTriangles"), int(frame->bakedVertices.size() / 3));
        frame->report = report;
    } catch (const std::exception& error) {
        output.frame.reset();
        output.error = QString::fromUtf8(error.what());
    } catch (...) {
        // Nothing may escape into the future, whose result is read on the GUI thread.
        output.frame.reset();
        output.error = QStringLiteral("Unknown failure");
    }
    return output;
}

void BakePreview::finishPreview(QFutureWatcher<Output>* watcher, const CancelFlag& flag, quint64 jobId)
{
    const Output output = watcher->future().resultCount() > 0 ? watcher->result() : Output();
    if (job == watcher)
        job = nullptr;
    watcher->deleteLater();

    const bool canceled = isCanceled(flag);
    const bool current = generation == jobId;
    const bool accepted = !canceled && current && output.frame && frameMatchesSelection(output.frame)
                          && (!canPreview || canPreview());
    if (!accepted) {
        if (interactive && reportOperation && (canceled || !current))
            reportOperation(operationToken, 4, QStringLiteral("Preview discarded; source unchanged"));
        if (current) {
            held = false;
            pendingFrame.reset();
            show(nullptr, false);
            if (interactive && !output.error.isEmpty())
                setStatus(QStringLiteral("Bake preview failed: ") + output.error, QStringLiteral("error"));
            else if (interactive && !canceled)
                setStatus(QStringLiteral("Preview discarded because the source or laboratory changed"),
                          QStringLiteral("warning"));
        }
        return;
    }

    readyFrame = output.frame;
    pendingFrame.reset();
    show(readyFrame, held);
    frameCache.push_back(readyFrame);
    while (frameCache.size() > 2)
        frameCache.erase(frameCache.begin());
    if (frameCache.size() == 2 && frameBytes(*frameCache[0]) + frameBytes(*frameCache[1]) > cacheBudget)
        frameCache.erase(frameCache.begin());

    if (!interactive)
        return;
    const QJsonObject& report = readyFrame->report;
    const QJsonArray skipped = report.value(QLatin1String("skippedLowFaces")).toArray();
    if (report.value(QLatin1String("diagnosticOnly")).toBool(false)) {
        setStatus(QStringLiteral("Preview · %1 Low faces shown without baked relief; repair their shape")
                      .arg(skipped.size()),
                  QStringLiteral("warning"));
        return;
    }
    const double hits = report.value(QLatin1String("hitSamples")).toDouble();
    const double misses = report.value(QLatin1String("missSamples")).toDouble();
    const bool fellBack = report.contains(QLatin1String("fallbackReason"));
    const QString fallback =
        fellBack ? QStringLiteral(" · CPU fallback: ") + report.value(QLatin1String("fallbackReason")).toString()
                 : QString();
    const QString faces =
        skipped.isEmpty() ? QString() : QStringLiteral(" · %1 Low faces shown without baked relief").arg(skipped.size());
    const QString text = QStringLiteral("Baked relief ready · %1² · %2 · %3 ms · %4% hits%5%6")
                             .arg(QString::number(report.value(QLatin1String("resolution")).toInt()),
                                  report.value(QLatin1String("backend")).toString(),
                                  number(report.value(QLatin1String("previewTotalMs")).toDouble(), 0),
                                  number(hits * 100.0 / std::max(hits + misses, 1.0), 1), fallback, faces);
    const bool clean = skipped.isEmpty() && !(misses > 0) && !fellBack;
    setStatus(text, clean ? QStringLiteral("info") : QStringLiteral("warning"));
}

} // namespace Retopo
