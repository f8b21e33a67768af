// What the Move and Relax brushes share: the screen index of the mesh vertices, the Move deform kernel
// and its parallel chunks, the position functions handed to the topology operations, the phase timing
// probe, and the background preparation of the position preview cache.

#include "retopo/editor/editor.h"

#include "geometry/topology_geometry.h"
#include "retopo/view/viewport.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

constexpr std::int32_t farCell = 1000000;
constexpr double cellSize = 64.0;
// From this many influenced vertices on, a deform that queries the surface per vertex runs in chunks.
constexpr std::size_t parallelDeformMinimum = 256;
constexpr std::size_t verticesPerChunk = 128;

std::uint64_t packCell(std::int32_t x, std::int32_t y)
{
    return (std::uint64_t(std::uint32_t(y)) << 32) | std::uint64_t(std::uint32_t(x));
}

std::pair<std::int32_t, std::int32_t> unpackCell(std::uint64_t key)
{
    return {std::int32_t(std::uint32_t(key & 0xffffffffu)), std::int32_t(std::uint32_t(key >> 32))};
}

// One result of the background preview task: the cache built for a copy of the target's Topology.
void positionPreviewTask(QPromise<TopologyPreviewCache>& promise, const Topology& topology)
{
    TopologyPreviewCache cache;
    try {
        updateGeometryFromTopology(topology, cache);
        indexPreviewCorners(cache);
    } catch (...) {
        // A preview that cannot be built is simply not offered; the next edit rebuilds in full.
        return;
    }
    if (!promise.isCanceled() && promise.future().resultCount() == 0)
        promise.addResult(std::move(cache));
}

} // namespace

std::int32_t Editor::brushScreenCell(double coordinate)
{
    if (!std::isfinite(coordinate))
        return farCell;
    const double cell = std::floor(coordinate / cellSize);
    return std::int32_t(std::clamp(cell, double(-farCell), double(farCell)));
}

void Editor::updateBrushScreenIndex(const Topology& mesh, const std::vector<std::uint32_t>* changed)
{
    const Viewport* view = viewport();
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 matrix = projection * viewMatrix;
    const QSize size = view->size();
    const std::size_t count = mesh.positions.size();
    const bool current = changed && brushScreenCells.size() == count && brushScreenMatrix == matrix
        && brushScreenSize == size;

    const double width = size.width(), height = size.height();
    const auto place = [&](std::uint32_t vertex, bool fresh) {
        if (!fresh) {
            const auto previous = brushScreenIndex.find(unpackCell(brushScreenCells[vertex]));
            if (previous != brushScreenIndex.end()) {
                previous->second.erase(vertex);
                if (previous->second.empty())
                    brushScreenIndex.erase(previous);
            }
        }
        const QVector3D& p = mesh.positions[vertex];
        double clip[4];
        for (int row = 0; row < 4; ++row)
            clip[row] = double(matrix(row, 0)) * p.x() + double(matrix(row, 1)) * p.y()
                + double(matrix(row, 2)) * p.z() + double(matrix(row, 3));
        double w = clip[3];
        // A vertex on the camera plane lands far away instead of dividing by zero.
        if (std::abs(w) < 1e-12)
            w = 1e-12;
        const double x = width * (clip[0] / w * 0.5 + 0.5);
        const double y = height * (0.5 - clip[1] / w * 0.5);
        const std::int32_t cellX = brushScreenCell(x), cellY = brushScreenCell(y);
        brushScreenCells[vertex] = packCell(cellX, cellY);
        brushScreenIndex[{cellX, cellY}].insert(vertex);
    };

    if (current) {
        for (std::uint32_t vertex : *changed) {
            if (vertex < count)
                place(vertex, false);
        }
        return;
    }
    brushScreenIndex.clear();
    brushScreenCells.assign(count, 0);
    brushScreenMatrix = matrix;
    brushScreenSize = size;
    for (std::size_t vertex = 0; vertex < count; ++vertex)
        place(std::uint32_t(vertex), true);
}

void Editor::brushDeformRange(std::size_t first, std::size_t end)
{
    const BrushDeform& d = brushDeform;
    const std::vector<QVector3D>& current = *d.current;
    const std::vector<QVector3D>& start = *d.start;
    const SurfaceFilter noFilter;
    const SurfaceFilter& filter = d.filter ? *d.filter : noFilter;
    end = std::min(end, d.vertices.size());
    for (std::size_t a = first; a < end; ++a) {
        const std::uint32_t b = d.vertices[a];
        if (b >= current.size() || b >= start.size()) {
            continue;
        }
        const double weight = b < brushWeights.size() ? double(brushWeights[b]) : 0.0;
        const double c = d.strength * weight / 100.0;
        if (!(c > 0.0)) {
            brushDeform.output[a] = current[b];
            continue;
        }
        const QVector3D q = start[b];
        const QMatrix4x4& m = d.viewProjection;
        const double w = double(m(3, 0)) * q.x() + double(m(3, 1)) * q.y() + double(m(3, 2)) * q.z() + double(m(3, 3));
        const QVector3D offset(float(2.0 * c * d.dx / d.width * w / double(d.projection(0, 0))),
                               float(-2.0 * c * d.dy / d.height * w / double(d.projection(1, 1))), 0.0f);
        QVector3D moved = q + d.inverseView.mapVector(offset);
        if (d.reference) {
            QVector3D closest = moved;
            const QVector3D normal = d.reference->closestPoint(moved, &closest, filter);
            moved = closest + normal * float(d.surfaceOffset);
        }
        brushDeform.output[a] = moved;
    }
}

void Editor::brushDeformChunk(int chunk)
{
    const std::size_t n = brushDeform.vertices.size();
    const std::size_t chunks = std::size_t(std::max(1, brushDeform.chunks));
    brushDeformRange(std::size_t(chunk) * n / chunks, (std::size_t(chunk) + 1) * n / chunks);
}

QThreadPool* Editor::brushPool()
{
    if (!brushThreadPool) {
        brushThreadPool = new QThreadPool(this);
        brushThreadPool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 8));
    }
    return brushThreadPool;
}

int Editor::runBrushDeform()
{
    const std::size_t n = brushDeform.vertices.size();
    brushDeform.output.resize(n);
    if (!brushDeform.current || !brushDeform.start)
        return 0;
    // Only a deform that queries the surface for every vertex is worth the threads.
    if (!brushSnapToSurface || !brushDeform.reference || n < parallelDeformMinimum) {
        brushDeform.chunks = 1;
        brushDeformRange(0, n);
        return 1;
    }
    QThreadPool* pool = brushPool();
    const std::size_t wanted = (n + verticesPerChunk - 1) / verticesPerChunk;
    brushDeform.chunks = int(std::min(wanted, std::size_t(pool->maxThreadCount())));
    // Every chunk writes its own output range; the GUI thread waits for all of them before going on.
    for (int chunk = 0; chunk < brushDeform.chunks; ++chunk)
        pool->start([this, chunk] { brushDeformChunk(chunk); });
    pool->waitForDone();
    return brushDeform.chunks;
}

QVector3D Editor::brushNextPosition(int vertex, float weight)
{
    Q_UNUSED(vertex);
    Q_UNUSED(weight);
    const std::size_t index = brushNextIndex++;
    return index < brushDeform.output.size() ? brushDeform.output[index] : QVector3D();
}

std::function<QVector3D(const QVector3D&)> Editor::brushSurfaceProjector(std::shared_ptr<const Geometry> reference,
                                                                         std::shared_ptr<const SurfaceFilter> filter,
                                                                         double offset) const
{
    return [reference = std::move(reference), filter = std::move(filter), offset](const QVector3D& point) {
        if (!reference)
            return point;
        QVector3D closest = point;
        const QVector3D normal = reference->closestPoint(point, &closest, filter ? *filter : SurfaceFilter());
        return closest + normal * float(offset);
    };
}

void Editor::brushTimingProbe(const QString& phase)
{
    if (!brushProfiling)
        return;
    brushTimings.insert(phase, double(brushTimer.nsecsElapsed()) / 1e6);
    brushTimer.restart();
}

void Editor::warmPositionPreview()
{
    const Object* target = targetObject();
    if (warmPreviewRunning || hasBlockingWork() || !target || !target->topology)
        return;
    // A cache built for this target's connectivity serves every position change.
    const TopologyPreviewCache* cache = positionPreviewCache.get();
    if (cache && positionPreviewObjectId == target->id && cache->geometry
        && (cache->topology.uvLayers.isEmpty() || !cache->cornerFace.empty())
        && cache->topology.positions.size() == target->topology->positions.size()
        && cache->topology.faces == target->topology->faces && cache->topology.edges == target->topology->edges)
        return;
    const QString objectId = target->id;
    const std::shared_ptr<Geometry> startGeometry = target->geometry;
    auto* watcher = new QFutureWatcher<TopologyPreviewCache>(this);
    connect(watcher, &QFutureWatcher<TopologyPreviewCache>::finished, this, [this, watcher, objectId, startGeometry] {
        const QFuture<TopologyPreviewCache> future = watcher->future();
        if (future.resultCount() > 0)
            positionPreviewIntake(future.result(), objectId, startGeometry);
        else
            warmPreviewRunning = false;
        watcher->deleteLater();
    });
    warmPreviewRunning = true;
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), positionPreviewTask, *target->topology));
}

void Editor::positionPreviewIntake(TopologyPreviewCache result, const QString& objectId,
                                   const std::shared_ptr<Geometry>& startGeometry)
{
    warmPreviewRunning = false;
    const Object* target = targetObject();
    if (!target || target->id != objectId)
        return;
    if (target->geometry == startGeometry && !hasBlockingWork()) {
        positionPreviewCache = std::make_shared<TopologyPreviewCache>(std::move(result));
        positionPreviewObjectId = objectId;
        return;
    }
    // The target moved on while the task ran: the current cache keeps its own topology and geometry and
    // takes only the tables that follow from the face list and shading alone, when those agree.
    TopologyPreviewCache* cache = positionPreviewCache.get();
    if (!cache || !cache->geometry || cache->topology.faces != result.topology.faces
        || !(cache->topology.cornerNormals == result.topology.cornerNormals)
        || cache->topology.sharpEdges != result.topology.sharpEdges)
        return;
    cache->vertexFaces = std::move(result.vertexFaces);
    cache->cornerGroups = std::move(result.cornerGroups);
    cache->faceFirstCorner = std::move(result.faceFirstCorner);
    cache->cornerFace = std::move(result.cornerFace);
    cache->cornerInFace = std::move(result.cornerInFace);
    cache->groupCorners = std::move(result.groupCorners);
}

} // namespace Retopo
