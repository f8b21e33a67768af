// The position preview cache of the target, prepared in the background after an edit: every edit's
// geometry rebuild patches positions into it when the connectivity is the cache's.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace Retopo {

namespace {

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
