// Picking and visibility of the Retopo view: screen rays, surface and object picks, the orbit pick,
// the child offset of targets, the occluders and their tree, and the isolation filters.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "retopo/model/connected_mesh_index.h"
#include "ui/camera_point_transition.h"

#include <QApplication>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Retopo {

namespace {

const QString targetRole = QStringLiteral("target");

bool finite(const QVector3D& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

void appendBytes(QByteArray& key, const void* data, size_t size)
{
    key.append(static_cast<const char*>(data), qsizetype(size));
}

} // namespace

const Object* Viewport::parentOf(const Object& object) const
{
    if (object.parentId.isEmpty())
        return nullptr;
    for (const Object& candidate : objects)
        if (candidate.id == object.parentId)
            return &candidate;
    return nullptr;
}

float Viewport::childLift(const std::vector<Object>& display, int index) const
{
    if (index < 0 || index >= int(display.size()))
        return 0;
    const Object& object = display[size_t(index)];
    if (object.parentId.isEmpty() || childOffset <= 0)
        return 0;
    for (const Object& candidate : display) {
        if (candidate.id == object.parentId) {
            if (!candidate.geometry || candidate.geometry->vertices.empty())
                return 0;
            return (candidate.geometry->bounds.max - candidate.geometry->bounds.min).length() * childOffset / 100.0f;
        }
    }
    return 0;
}

bool Viewport::screenToRay(const QPointF& position, QVector3D& origin, QVector3D& direction) const
{
    if (width() <= 0 || height() <= 0 || !std::isfinite(position.x()) || !std::isfinite(position.y()))
        return false;
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    bool invertible = false;
    const QMatrix4x4 inverse = view.inverted(&invertible);
    if (!invertible || projection(0, 0) == 0 || projection(1, 1) == 0)
        return false;
    float x = float(2.0 * position.x() / width() - 1.0);
    float y = float(1.0 - 2.0 * position.y() / height());
    x /= projection(0, 0);
    y /= projection(1, 1);
    const QPointF range = clipRange();
    const float nearPlane = float(range.x());
    const float farPlane = float(range.y());
    if (!orthographic) {
        origin = inverse.map(QVector3D(x * nearPlane, y * nearPlane, -nearPlane));
        direction = inverse.mapVector(QVector3D(x, y, -1));
    } else {
        origin = inverse.map(QVector3D(x, y, farPlane));
        direction = inverse.mapVector(QVector3D(0, 0, -1));
    }
    if (direction.isNull())
        return false;
    direction.normalize();
    return finite(origin) && finite(direction) && !direction.isNull();
}

bool Viewport::pickSurfaceAt(const QPointF& position, QVector3D& hitPoint, int& objectIndex)
{
    QElapsedTimer timer;
    timer.start();
    objectIndex = -1;
    QVector3D origin, direction;
    if (!screenToRay(position, origin, direction))
        return false;
    float best = 1e30f;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < objects.size(); ++i) {
            const Object& object = objects[i];
            if ((object.role == targetRole) != (pass == 0) || !object.visible || !object.geometry)
                continue;
            QVector3D hit;
            if (object.geometry->raycast(origin, direction, best, hit, false, isolationFilter(&object))) {
                hitPoint = hit;
                objectIndex = int(i);
            }
        }
    }
    pickMs = double(timer.nsecsElapsed()) / 1e6;
    return objectIndex >= 0;
}

bool Viewport::pickObjectAt(const QPointF& position, QVector3D& hitPoint, int& objectIndex)
{
    if (!pickSurfaceAt(position, hitPoint, objectIndex))
        return false;
    if (objects[size_t(objectIndex)].role == targetRole)
        return true;
    QVector3D origin, direction;
    if (!screenToRay(position, origin, direction))
        return true;
    const QString reference = objects[size_t(objectIndex)].id;
    float best = 1e30f;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& object = objects[i];
        if (!object.visible || object.role != targetRole || object.parentId != reference || !object.geometry)
            continue;
        QVector3D hit;
        if (object.geometry->raycast(origin, direction, best, hit, true, isolationFilter(&object))) {
            hitPoint = hit;
            objectIndex = int(i);
        }
    }
    return true;
}

bool Viewport::pickOrbitPoint(const QPointF& position, QVector3D& point)
{
    const QPoint pixel = position.toPoint();
    if (!rect().contains(pixel))
        return false;
    QVector3D origin, direction;
    if (!screenToRay(position, origin, direction))
        return false;
    const float e = -QVector3D::dotProduct(viewDirection(), direction);
    if (!(e > 0))
        return false;
    const QPointF range = clipRange();
    const float maxDistance = orthographic ? float(2 * range.y()) : float((range.y() - range.x()) / e);
    float referenceDistance = maxDistance, targetDistance = maxDistance, anySideDistance = maxDistance;
    QVector3D referenceHit, targetHit, anySideHit;
    bool hasReference = false, hasTarget = false;
    prepareOccluders();
    for (const Object& object : objects) {
        if (!object.visible || !object.geometry)
            continue;
        const IsolationFilter filter = isolationFilter(&object);
        if (object.role != targetRole) {
            hasReference |= object.geometry->raycast(origin, direction, referenceDistance, referenceHit, false, filter);
            continue;
        }
        const Geometry* geometry = object.geometry.get();
        const auto offset = offsetOccluders.constFind(object.id);
        if (offset != offsetOccluders.constEnd())
            geometry = offset->first.get();
        if (!targetBackfaces)
            geometry->raycast(origin, direction, anySideDistance, anySideHit, true, filter);
        hasTarget |= geometry->raycast(origin, direction, targetDistance, targetHit, targetBackfaces, filter);
    }
    const float tolerance = std::max(1e-7f, sceneRadius * 1e-5f);
    if (!hasTarget || (!targetBackfaces && targetDistance > anySideDistance + tolerance)) {
        if (hasReference)
            point = referenceHit;
        return hasReference;
    }
    if (hasReference) {
        bool targetWins;
        if (xray && !retopologyOverlay)
            targetWins = true;
        else if (retopologyOverlay)
            targetWins = !surfaceOverlayBlocked(origin, direction, targetHit, targetDistance - tolerance / e);
        else
            targetWins = targetDistance <= referenceDistance + tolerance;
        if (!targetWins) {
            point = referenceHit;
            return true;
        }
    }
    point = targetHit;
    return true;
}

void Viewport::selectObjectAt(const QPointF& position)
{
    QVector3D hit;
    int k = -1;
    if (!pickObjectAt(position, hit, k))
        return;
    const Object& picked = objects[size_t(k)];
    bool recentre = k != activeIndex;
    if (lastClickTimer.isValid() && lastClickTimer.elapsed() <= QApplication::doubleClickInterval()
        && lastClickObjectId != picked.id)
        recentre = true;
    lastClickTimer.invalidate();
    if (activeIndex >= 0 && activeIndex < int(objects.size())) {
        const Object& active = objects[size_t(activeIndex)];
        if (active.role == targetRole && !active.parentId.isEmpty() && active.parentId == picked.id)
            return;
    }
    flashTargetIds.clear();
    flashReferenceId = picked.role == QStringLiteral("reference") ? picked.id : QString();
    flashTimer.restart();
    if (picked.role == targetRole)
        flashTargetIds.insert(picked.id);
    flashRepaintTimer.start();
    ++selectionSerial;
    if (recentre) {
        const Object* orbit = &picked;
        if (!picked.parentId.isEmpty())
            if (const Object* parent = parentOf(picked))
                orbit = parent;
        orbitObjectId = orbit->id;
        const QVector3D eye = pivot + viewDirection() * distance;
        const QVector3D o = eye - hit;
        pivot = hit;
        distance = o.length();
        pitch = std::asin(std::clamp(float(upSign) * o[upAxis] / distance, -1.0f, 1.0f));
        yaw = std::atan2(o[(upAxis + 1) % 3], o[(upAxis + 2) % 3]);
        const QString id = picked.id;
        setSelectedObjects({id}, k);
        if (viewEditor())
            viewEditor()->refreshToolAfterSceneChange();
    }
    lastFrameKey.clear();
    update();
    if (viewChangedCallback)
        viewChangedCallback();
}

QVector3D Viewport::applySurfaceOffset(const Object& object, const QVector3D& point) const
{
    if (surfaceOverlay || childOffset <= 0 || object.parentId.isEmpty())
        return point;
    const Object* parent = parentOf(object);
    if (!parent || !parent->geometry)
        return point;
    const float h = parent->geometry->bounds.halfDiagonal();
    const float k = 2.0f * h * childOffset * 0.01f;
    return point + surfaceNormalAt(object, point) * k;
}

QVector3D Viewport::surfaceNormalAt(const Object& object, const QVector3D& point) const
{
    return referenceNormalAt(object, point);
}

QVector3D Viewport::referenceNormalAt(const Object& object, const QVector3D& point) const
{
    const Object* parent = parentOf(object);
    if (!parent || !parent->geometry)
        return QVector3D();
    QByteArray key;
    key.reserve(20);
    const std::uint64_t identity = geometryIdentity(parent->geometry);
    appendBytes(key, &identity, 8);
    const float coordinates[3] = {point.x(), point.y(), point.z()};
    appendBytes(key, coordinates, 12);
    const auto found = referenceNormalCache.find(key);
    if (found != referenceNormalCache.end())
        return found->second;
    // The cache is bounded: a long session of edits would otherwise keep every point ever asked.
    if (referenceNormalCache.size() >= size_t(referenceNormalCacheLimit))
        referenceNormalCache.clear();
    const QVector3D normal = parent->geometry->closestPoint(point);
    referenceNormalCache.emplace(key, normal);
    return normal;
}

void Viewport::prefetchReferenceNormals(const Object& object, const std::vector<QVector3D>& points) const
{
    const Object* parent = parentOf(object);
    if (!parent || !parent->geometry)
        return;
    const std::uint64_t identity = geometryIdentity(parent->geometry);
    std::vector<QByteArray> keys;
    std::vector<QVector3D> missing;
    for (const QVector3D& point : points) {
        QByteArray key;
        key.reserve(20);
        appendBytes(key, &identity, 8);
        const float coordinates[3] = {point.x(), point.y(), point.z()};
        appendBytes(key, coordinates, 12);
        if (referenceNormalCache.find(key) == referenceNormalCache.end()) {
            keys.push_back(key);
            missing.push_back(point);
        }
    }
    if (missing.size() < 256)
        return; // referenceNormalAt answers the few on the calling thread
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 6));
        return threads;
    }();
    std::vector<QVector3D> normals(missing.size());
    const Geometry& reference = *parent->geometry;
    const int tasks = pool->maxThreadCount();
    std::vector<QFuture<void>> running;
    for (int task = 0; task < tasks; ++task) {
        const size_t first = missing.size() * size_t(task) / size_t(tasks);
        const size_t last = missing.size() * size_t(task + 1) / size_t(tasks);
        running.push_back(QtConcurrent::run(pool, [&, first, last] {
            for (size_t i = first; i < last; ++i)
                normals[i] = reference.closestPoint(missing[i]);
        }));
    }
    for (QFuture<void>& future : running)
        future.waitForFinished();
    if (referenceNormalCache.size() + missing.size() > size_t(referenceNormalCacheLimit))
        referenceNormalCache.clear();
    for (size_t i = 0; i < missing.size() && referenceNormalCache.size() < size_t(referenceNormalCacheLimit); ++i)
        referenceNormalCache.emplace(keys[i], normals[i]);
}

void Viewport::prepareOccluders()
{
    QByteArray key;
    appendBytes(key, &isolationGeneration, 8);
    appendBytes(key, &childOffset, 4);
    key.append(char(surfaceOverlay));
    for (const Object& object : objects) {
        const std::uint64_t identity = geometryIdentity(object.geometry);
        appendBytes(key, &identity, 8);
        key.append(char(object.visible));
        key.append(object.role.toUtf8());
        key.append('\0');
        key.append(object.parentId.toUtf8());
        key.append('\0');
    }
    if (!occluderKey.isEmpty() && key == occluderKey)
        return;
    occluderKey = key;
    offsetOccluders.clear();
    occluders.clear();
    occluderFilters.clear();
    occluderNodes.clear();
    for (const Object& object : objects) {
        if (!object.visible || object.role != targetRole || !object.geometry || object.geometry->indices.empty())
            continue;
        std::shared_ptr<const Geometry> occluder = object.geometry;
        if (!surfaceOverlay && childOffset > 0 && !object.parentId.isEmpty()) {
            auto copy = makeGeometry();
            copy->vertices = object.geometry->vertices;
            copy->indices = object.geometry->indices;
            copy->edges = object.geometry->edges;
            for (Vertex& vertex : copy->vertices)
                vertex.position = applySurfaceOffset(object, vertex.position);
            copy->finalize(CancelFlag(), true);
            offsetOccluders.insert(object.id, {copy, childOffset});
            occluder = copy;
        } else if (object.geometry->lookup()->nodes.empty()) {
            object.geometry->ensureLookup(CancelFlag());
        }
        occluders.push_back(occluder);
        occluderFilters.insert(geometryIdentity(occluder), isolationFilter(&object));
    }
    if (!occluders.empty()) {
        std::vector<Bounds> boxes;
        for (const auto& occluder : occluders)
            boxes.push_back(occluder->bounds);
        std::vector<std::uint32_t> order(occluders.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        buildOccluderNode(occluderNodes, order, boxes, 0, std::uint32_t(order.size()));
        // Leaves name occluders by their place in `order`; keep the list in that order.
        std::vector<std::shared_ptr<const Geometry>> sorted;
        for (std::uint32_t index : order)
            sorted.push_back(occluders[index]);
        occluders = std::move(sorted);
    }
}

std::uint32_t Viewport::buildOccluderNode(std::vector<OccluderNode>& nodes, std::vector<std::uint32_t>& order,
                                          const std::vector<Bounds>& boxes, std::uint32_t first, std::uint32_t last)
{
    const std::uint32_t index = std::uint32_t(nodes.size());
    nodes.push_back({});
    OccluderNode node;
    for (std::uint32_t i = first; i < last; ++i) {
        const Bounds& box = boxes[order[i]];
        for (int axis = 0; axis < 3; ++axis) {
            node.min[axis] = std::min(node.min[axis], box.min[axis]);
            node.max[axis] = std::max(node.max[axis], box.max[axis]);
        }
    }
    if (last - first == 1) {
        node.first = first;
        node.count = 1;
        nodes[index] = node;
        return index;
    }
    const QVector3D extent = node.max - node.min;
    int axis = 0;
    if (extent.z() > std::max(extent.x(), extent.y()))
        axis = 2;
    else if (extent.x() < extent.y())
        axis = 1;
    const std::uint32_t mid = (first + last) / 2;
    std::nth_element(order.begin() + first, order.begin() + mid, order.begin() + last,
                     [&](std::uint32_t a, std::uint32_t b) {
                         return (boxes[a].min[axis] + boxes[a].max[axis]) < (boxes[b].min[axis] + boxes[b].max[axis]);
                     });
    nodes[index] = node;
    const std::uint32_t left = buildOccluderNode(nodes, order, boxes, first, mid);
    const std::uint32_t right = buildOccluderNode(nodes, order, boxes, mid, last);
    nodes[index].left = left;
    nodes[index].right = right;
    return index;
}

bool Viewport::walkOccluders(const std::vector<OccluderNode>& nodes,
                             const std::function<bool(const OccluderNode&)>& meets,
                             const std::function<bool(std::uint32_t)>& visit)
{
    if (nodes.empty())
        return false;
    // A fixed stack serves every tree this view builds (its depth is logarithmic); a deeper tree
    // continues on a growable one rather than writing past the end.
    std::uint32_t fixed[64];
    int top = 0;
    std::vector<std::uint32_t> overflow;
    fixed[top++] = 0;
    while (top > 0 || !overflow.empty()) {
        std::uint32_t index;
        if (!overflow.empty()) {
            index = overflow.back();
            overflow.pop_back();
        } else {
            index = fixed[--top];
        }
        if (index >= nodes.size())
            continue;
        const OccluderNode& node = nodes[index];
        if (!meets(node))
            continue;
        if (node.count > 0) {
            if (visit(node.first))
                return true;
            continue;
        }
        for (std::uint32_t child : {node.left, node.right}) {
            if (top < 64 && overflow.empty())
                fixed[top++] = child;
            else
                overflow.push_back(child);
        }
    }
    return false;
}

namespace {

bool passesMasks(const std::vector<std::shared_ptr<const IsolationRegion>>& regions, const QVector3D& point)
{
    for (const auto& region : regions) {
        if (!region || region->connected)
            continue;
        const QVector4D c = region->maskMatrix * QVector4D(point, 1.0f);
        bool inside = false;
        if (c.w() > 0) {
            const float u = c.x() / c.w() * 0.5f + 0.5f;
            const float v = 0.5f - c.y() / c.w() * 0.5f;
            if (!std::isnan(u) && !std::isnan(v) && u >= 0 && u < 1 && v >= 0 && v < 1
                && region->mask.width() == 1024 && region->mask.height() == 1024) {
                const int column = std::min(1023, int(std::floor(u * 1024)));
                const int row = std::min(1023, int(std::floor(v * 1024)));
                inside = (region->mask.constScanLine(row)[column] & 0x80) != 0;
            }
        }
        if (inside == region->hide)
            return false;
    }
    return true;
}

} // namespace

bool Viewport::passesIsolationMasks(const QVector3D& point) const
{
    return passesMasks(isolationRegions, point);
}

IsolationFilter Viewport::isolationFilter(const Object* object) const
{
    IsolationFilter filter;
    if (isolationRegions.empty())
        return filter;
    // The predicate holds the regions it tests, so a filter kept by a job stays valid.
    std::vector<std::shared_ptr<const IsolationRegion>> copy = isolationRegions;
    filter.acceptPoint = [copy](const QVector3D& point) { return passesMasks(copy, point); };
    if (object && object->geometry) {
        if (auto mask = connectedVisibilityMask(*object)) {
            std::shared_ptr<const Geometry> geometry = object->geometry;
            filter.acceptTriangle = [mask, geometry](std::uint32_t triangle) {
                const size_t corner = size_t(triangle) * 3;
                if (corner >= geometry->indices.size())
                    return false;
                const std::uint32_t vertex = geometry->indices[corner];
                return vertex < mask->size() && (*mask)[vertex] != 0;
            };
        }
    }
    return filter;
}

bool Viewport::isVertexVisible(const Object& object, std::uint32_t vertex) const
{
    if (!object.geometry || vertex >= object.geometry->vertices.size())
        return false;
    if (auto mask = connectedVisibilityMask(object))
        if (vertex < mask->size() && (*mask)[vertex] == 0)
            return false;
    return passesIsolationMasks(object.geometry->vertices[vertex].position);
}

bool Viewport::isPointVisible(const QVector3D& point, const Object* object) const
{
    if (!passesIsolationMasks(point))
        return false;
    if (!object || !object->geometry)
        return true;
    const auto mask = connectedVisibilityMask(*object);
    if (!mask)
        return true;
    const Geometry& geometry = *object->geometry;
    auto visibleVertex = [&](std::uint32_t v) { return v < mask->size() && (*mask)[v] != 0; };
    QVector3D closest;
    std::int32_t triangle = -1;
    geometry.closestPoint(point, &closest, {}, &triangle);
    float best = FLT_MAX;
    bool result = false;
    if (triangle >= 0 && size_t(triangle) * 3 < geometry.indices.size()) {
        const float d2 = (closest - point).lengthSquared();
        const float h = geometry.bounds.halfDiagonal();
        const bool vis = visibleVertex(geometry.indices[size_t(triangle) * 3]);
        if (d2 <= std::max(h * h * 1e-14f, 1e-20f))
            return vis;
        best = d2;
        result = vis;
    }
    for (std::uint32_t v = 0; v < geometry.vertices.size(); ++v) {
        const float d2 = (geometry.vertices[v].position - point).lengthSquared();
        if (d2 < best) {
            best = d2;
            result = visibleVertex(v);
        }
    }
    for (size_t e = 0; e + 1 < geometry.edges.size(); e += 2) {
        const QVector3D a = geometry.vertices[geometry.edges[e]].position;
        const QVector3D b = geometry.vertices[geometry.edges[e + 1]].position;
        const QVector3D ab = b - a;
        const float length2 = ab.lengthSquared();
        const float t = length2 > 0 ? std::clamp(QVector3D::dotProduct(point - a, ab) / length2, 0.0f, 1.0f) : 0.0f;
        const float d2 = (a + ab * t - point).lengthSquared();
        if (d2 < best) {
            // The nearest edge wins: later edges must beat this one, not the vertex before it.
            best = d2;
            result = visibleVertex(geometry.edges[e]);
        }
    }
    return result;
}

std::shared_ptr<std::vector<std::uint8_t>> Viewport::connectedVisibilityMask(const Object& object) const
{
    if (!object.geometry)
        return nullptr;
    bool anyConnected = false;
    for (const auto& region : isolationRegions)
        anyConnected |= region && region->connected;
    if (!anyConnected)
        return nullptr;
    ConnectedVisibilityCache& entry = connectedVisibility[object.id];
    if (entry.geometry != object.geometry || entry.generation != isolationGeneration || !entry.mask) {
        entry.geometry = object.geometry;
        entry.generation = isolationGeneration;
        entry.stale = true;
        auto mask = std::make_shared<std::vector<std::uint8_t>>(object.geometry->vertices.size(), std::uint8_t(1));
        for (const auto& region : isolationRegions) {
            if (!region || !region->connected)
                continue;
            const auto marked = region->markedVertices.constFind(object.id);
            if (marked == region->markedVertices.constEnd())
                continue;
            const std::vector<std::uint8_t> flags = remapRegionVertexFlags(*marked, *object.geometry);
            for (size_t i = 0; i < flags.size() && i < mask->size(); ++i)
                if ((flags[i] != 0) == region->hide)
                    (*mask)[i] = 0;
        }
        entry.constant = 1;
        if (!mask->empty()) {
            entry.constant = (*mask)[0];
            for (std::uint8_t value : *mask) {
                if (value != (*mask)[0]) {
                    entry.constant = -1;
                    break;
                }
            }
        }
        entry.mask = mask;
    }
    return entry.mask;
}

std::vector<std::uint8_t> Viewport::remapRegionVertexFlags(const IsolationRegion::Marked& marked,
                                                          const Geometry& current)
{
    const Geometry* source = marked.geometry.get();
    if (source == &current
        || (source && source->vertices.size() == current.vertices.size() && source->indices == current.indices
            && source->edges == current.edges))
        return marked.flags;
    std::vector<std::uint8_t> result(current.vertices.size(), 0);
    if (!source)
        return result;
    // Exact positions of the marked geometry -> 0 unmarked, 1 marked, 2 mixed.
    struct Hash {
        size_t operator()(const std::array<float, 3>& p) const
        {
            size_t h = 0;
            for (float f : p) {
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                h = h * 1000003u ^ bits;
            }
            return h;
        }
    };
    std::unordered_map<std::array<float, 3>, std::uint8_t, Hash> byPosition;
    for (size_t i = 0; i < source->vertices.size(); ++i) {
        const QVector3D& p = source->vertices[i].position;
        const std::uint8_t flag = i < marked.flags.size() && marked.flags[i] ? 1 : 0;
        auto [it, inserted] = byPosition.emplace(std::array<float, 3>{p.x(), p.y(), p.z()}, flag);
        if (!inserted && it->second != flag)
            it->second = 2;
    }
    const auto index = connectedMeshIndex(current);
    std::vector<std::uint8_t> componentMarked(index ? index->componentCount() : 0, 0);
    std::vector<std::uint8_t> vertexMarked(current.vertices.size(), 0);
    for (size_t i = 0; i < current.vertices.size(); ++i) {
        const QVector3D& p = current.vertices[i].position;
        bool flag = false;
        if (i < source->vertices.size() && source->vertices[i].position == p) {
            flag = i < marked.flags.size() && marked.flags[i];
        } else {
            const auto found = byPosition.find({p.x(), p.y(), p.z()});
            flag = found != byPosition.end() && found->second == 1;
        }
        if (!flag)
            continue;
        vertexMarked[i] = 1;
        const std::uint32_t component = index ? index->vertexComponent(std::uint32_t(i))
                                              : ConnectedMeshIndex::noComponent;
        if (component != ConnectedMeshIndex::noComponent)
            componentMarked[component] = 1;
    }
    for (size_t i = 0; i < current.vertices.size(); ++i) {
        const std::uint32_t component = index ? index->vertexComponent(std::uint32_t(i))
                                              : ConnectedMeshIndex::noComponent;
        // A vertex in no triangle is a component of its own.
        result[i] = component == ConnectedMeshIndex::noComponent ? vertexMarked[i] : componentMarked[component];
    }
    return result;
}

bool Viewport::surfaceOverlayBlocked(const QVector3D& origin, const QVector3D& direction, const QVector3D& point,
                                     float maxDistance) const
{
    const float offset2 = retopologyOffset * retopologyOffset;
    for (const Object& object : objects) {
        if (!object.visible || object.role == targetRole || !object.geometry)
            continue;
        IsolationFilter filter = isolationFilter(&object);
        std::shared_ptr<const Geometry> geometry = object.geometry;
        auto base = filter.acceptTriangle;
        filter.acceptTriangle = [base, geometry, point, offset2](std::uint32_t triangle) {
            if (base && !base(triangle))
                return false;
            const QVector3D& a = geometry->vertices[geometry->indices[size_t(triangle) * 3]].position;
            const QVector3D& b = geometry->vertices[geometry->indices[size_t(triangle) * 3 + 1]].position;
            const QVector3D& c = geometry->vertices[geometry->indices[size_t(triangle) * 3 + 2]].position;
            const QVector3D n = QVector3D::crossProduct(b - a, c - a);
            const float n2 = n.lengthSquared();
            if (n2 <= 0)
                return true;
            const float d = QVector3D::dotProduct(point - a, n);
            return d * d / n2 > offset2;
        };
        float length = maxDistance;
        QVector3D hit;
        if (geometry->raycast(origin, direction, length, hit, false, filter))
            return true;
    }
    return false;
}

bool Viewport::isPointUnoccluded(const Object& object, const QVector3D& point, bool ignoreOwnIsolation,
                                 bool referenceTest)
{
    if (!isPointVisible(point, ignoreOwnIsolation ? nullptr : &object))
        return false;
    const QVector3D q = applySurfaceOffset(object, point);
    const QVector3D s = viewDirection();
    const QVector3D eye = pivot + distance * s;
    const QVector3D d = -s;
    const float h = QVector3D::dotProduct(q - eye, d);
    const QPointF range = clipRange();
    const float nearPlane = float(range.x()), farPlane = float(range.y());
    if (!std::isfinite(h) || h > farPlane || (!orthographic && h < nearPlane) || (orthographic && h < -farPlane))
        return false;
    QVector3D direction, origin;
    if (orthographic) {
        direction = d;
        origin = q + (-farPlane - h) * d;
    } else {
        direction = (q - eye).normalized();
        origin = eye + (nearPlane / h) * (q - eye);
    }
    if (direction.isNull())
        return false;
    const float eps = std::max(1e-7f, sceneRadius * 1e-5f);
    const float length = QVector3D::dotProduct(q - origin, direction) - eps;
    if (referenceTest && (retopologyOverlay || !xray)) {
        for (const Object& other : objects) {
            if (!other.visible || other.role == targetRole || !other.geometry)
                continue;
            const IsolationFilter filter = isolationFilter(&other);
            float reach = length;
            QVector3D hit;
            if (!other.geometry->raycast(origin, direction, reach, hit, true, filter))
                continue;
            if (other.id != object.parentId)
                return false;
            QVector3D c;
            std::int32_t triangle = -1;
            other.geometry->closestPoint(q, &c, filter, &triangle);
            if (triangle < 0)
                return false;
            const float diagonal = (other.geometry->bounds.max - other.geometry->bounds.min).length();
            const float tolerance = std::max({2 * retopologyOffset, 0.002f * diagonal, 4 * eps});
            if ((q - c).length() > tolerance)
                return false;
            QVector3D o2, d2;
            if (orthographic) {
                d2 = d;
                o2 = c + (-farPlane - QVector3D::dotProduct(c - eye, d)) * d;
            } else {
                o2 = eye;
                d2 = (c - eye).normalized();
            }
            float reach2 = QVector3D::dotProduct(c - o2, d2) - eps;
            if (d2.isNull() || reach2 <= 0)
                return false;
            if (other.geometry->raycast(o2, d2, reach2, hit, true, filter))
                return false;
        }
    } else if (!referenceTest && retopologyOverlay) {
        const float dot = QVector3D::dotProduct(d, direction);
        if (surfaceOverlayBlocked(origin, direction, q, length + eps - eps / std::max(1e-8f, dot)))
            return false;
    }
    if (!occluderNodes.empty()) {
        const bool hidden = walkOccluders(
            occluderNodes,
            [&](const OccluderNode& node) {
                Node box;
                box.min = node.min;
                box.max = node.max;
                return box.intersectsRay(origin, direction, length);
            },
            [&](std::uint32_t occluder) {
                if (occluder >= occluders.size())
                    return false;
                const auto& geometry = occluders[occluder];
                const IsolationFilter filter = occluderFilters.value(geometryIdentity(geometry));
                float reach = length;
                QVector3D hit;
                return geometry->raycast(origin, direction, reach, hit, true, filter);
            });
        if (hidden)
            return false;
    }
    return true;
}

bool Viewport::isSurfacePointVisible(const Object& object, const QVector3D& point, bool referenceTest)
{
    if (!occludersPrepared)
        prepareOccluders();
    return isPointUnoccluded(object, point, false, referenceTest);
}

bool Viewport::isVertexPickable(const Object& object, std::uint32_t vertex, bool referenceTest)
{
    if (!object.geometry || vertex >= object.geometry->vertices.size() || !isVertexVisible(object, vertex))
        return false;
    if (!occludersPrepared)
        prepareOccluders();
    const Geometry& geometry = *object.geometry;
    const QVector3D position = geometry.vertices[vertex].position;
    if (!isPointUnoccluded(object, position, true, referenceTest))
        return false;
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    bool inTriangle = false;
    for (size_t t = 0; t + 2 < geometry.indices.size(); t += 3) {
        const std::uint32_t a = geometry.indices[t], b = geometry.indices[t + 1], c = geometry.indices[t + 2];
        if (a != vertex && b != vertex && c != vertex)
            continue;
        inTriangle = true;
        if (targetBackfaces)
            return true;
        const QVector3D pa = view.map(applySurfaceOffset(object, geometry.vertices[a].position));
        const QVector3D pb = view.map(applySurfaceOffset(object, geometry.vertices[b].position));
        const QVector3D pc = view.map(applySurfaceOffset(object, geometry.vertices[c].position));
        const bool front = orthographic
                               ? (pb - pa).x() * (pc - pa).y() - (pb - pa).y() * (pc - pa).x() > 0
                               : -QVector3D::dotProduct(pa, QVector3D::crossProduct(pb - pa, pc - pa)) > 0;
        if (!front)
            continue;
        const QVector3D sample = position * 0.98f
                                 + (geometry.vertices[a].position + geometry.vertices[b].position
                                    + geometry.vertices[c].position)
                                       * 0.0066666664f;
        if (isPointUnoccluded(object, sample, true, referenceTest))
            return true;
    }
    if (inTriangle)
        return false;
    const QVector3D n = view.mapVector(referenceNormalAt(object, position));
    const QVector3D p = view.map(applySurfaceOffset(object, position));
    if (n.isNull())
        return true;
    return orthographic ? n.z() >= 0 : -QVector3D::dotProduct(p, n) >= 0;
}

// The rule for a vertex that no triangle owns: visible where its reference surface faces the camera.
static bool looseVertexFaces(const Viewport& view, const QMatrix4x4& matrix, const Object& object,
                             const QVector3D& position)
{
    const QVector3D n = matrix.mapVector(view.referenceNormalAt(object, position));
    if (n.isNull())
        return true;
    const QVector3D p = matrix.map(view.applySurfaceOffset(object, position));
    return view.orthographic ? n.z() >= 0 : -QVector3D::dotProduct(p, n) >= 0;
}

namespace {

// The triangle sides of the visibility pass, each once, grouped under their lower vertex, with whether
// one was found visible. A vertex has a handful of sides lying next to each other, so an add or a look-up
// scans a few neighbouring entries: on a large Low this is several times faster than a hash table over
// all sides, whose every access misses the cache.
class SideTable {
public:
    // Room for the sides of every triangle of `indices` whose corners are below `count`.
    SideTable(const std::vector<std::uint32_t>& indices, std::size_t count) : start(count + 1, 0), used(count, 0)
    {
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            const std::uint32_t corner[3] = {indices[t], indices[t + 1], indices[t + 2]};
            if (corner[0] >= count || corner[1] >= count || corner[2] >= count)
                continue;
            for (int k = 0; k < 3; ++k)
                ++start[std::min(corner[k], corner[(k + 1) % 3]) + 1];
        }
        for (std::size_t v = 0; v < count; ++v)
            start[v + 1] += start[v];
        others.resize(start[count]);
        visible.assign(start[count], 0);
    }
    // The entry of side u-w, added when missing (both below the count given at construction).
    std::size_t add(std::uint32_t u, std::uint32_t w)
    {
        const std::uint32_t low = std::min(u, w), high = std::max(u, w);
        const std::size_t first = start[low], end = first + used[low];
        for (std::size_t i = first; i < end; ++i)
            if (others[i] == high)
                return i;
        others[end] = high;
        ++used[low];
        return end;
    }
    // The entry of side u-w, or `none`.
    std::size_t find(std::uint32_t u, std::uint32_t w) const
    {
        const std::uint32_t low = std::min(u, w), high = std::max(u, w);
        if (low >= used.size())
            return none;
        const std::size_t first = start[low], end = first + used[low];
        for (std::size_t i = first; i < end; ++i)
            if (others[i] == high)
                return i;
        return none;
    }
    static constexpr std::size_t none = ~std::size_t(0);
    std::vector<std::uint8_t> visible;

private:
    std::vector<std::size_t> start;
    std::vector<std::uint32_t> used;
    std::vector<std::uint32_t> others;
};

} // namespace

static bool frontFacing(bool orthographic, const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    if (orthographic)
        return (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x() > 0;
    return -QVector3D::dotProduct(a, QVector3D::crossProduct(b - a, c - a)) > 0;
}

std::vector<bool> Viewport::visibleVertexMask(const Object& object, const std::vector<std::uint32_t>& candidates)
{
    if (!object.geometry)
        return {};
    const Geometry& geometry = *object.geometry;
    const size_t count = geometry.vertices.size();
    std::vector<bool> candidate(count, false), result(count, false), touched(count, false);
    bool any = false;
    for (std::uint32_t v : candidates) {
        if (v < count) {
            candidate[v] = true;
            result[v] = targetBackfaces;
            any = true;
        }
    }
    if (!any)
        return result;
    prepareOccluders();
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    const auto mask = isolationVertexMask(object);
    for (size_t t = 0; t + 2 < geometry.indices.size(); t += 3) {
        const std::uint32_t a = geometry.indices[t], b = geometry.indices[t + 1], c = geometry.indices[t + 2];
        if (a >= count || b >= count || c >= count || !(candidate[a] || candidate[b] || candidate[c]))
            continue;
        touched[a] = touched[b] = touched[c] = true;
        if (targetBackfaces || (mask && (*mask)[a] == 0))
            continue;
        const QVector3D pa = geometry.vertices[a].position, pb = geometry.vertices[b].position,
                        pc = geometry.vertices[c].position;
        if (!frontFacing(orthographic, view.map(applySurfaceOffset(object, pa)), view.map(applySurfaceOffset(object, pb)),
                         view.map(applySurfaceOffset(object, pc))))
            continue;
        const QVector3D centroid = (pa + pb + pc) / 3.0f;
        for (std::uint32_t v : {a, b, c})
            if (candidate[v] && !result[v])
                result[v] = isPointUnoccluded(object, geometry.vertices[v].position * 0.98f + centroid * 0.02f, true,
                                              false);
    }
    for (std::uint32_t v = 0; v < count; ++v) {
        if (!candidate[v])
            continue;
        if (!touched[v])
            result[v] = looseVertexFaces(*this, view, object, geometry.vertices[v].position);
        if (result[v])
            result[v] = isVertexVisible(object, v) && isPointUnoccluded(object, geometry.vertices[v].position, true, false);
    }
    return result;
}

const Viewport::VisibilityMasks& Viewport::visibilityMask(const Object& object, bool referenceTest)
{
    static const VisibilityMasks empty;
    if (!object.geometry)
        return empty;
    const Geometry& geometry = *object.geometry;
    const auto mask = isolationVertexMask(object);
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    QByteArray key;
    const std::uint64_t identity = geometryIdentity(object.geometry);
    key.append(reinterpret_cast<const char*>(&identity), 8);
    key.append(reinterpret_cast<const char*>(view.constData()), 16 * sizeof(float));
    key.append(reinterpret_cast<const char*>(&childOffset), 4);
    key.append(char(surfaceOverlay));
    key.append(char(orthographic));
    key.append(char(targetBackfaces));
    key.append(char(retopologyOverlay));
    key.append(reinterpret_cast<const char*>(&retopologyOffset), 4);
    prepareOccluders();
    key.append(occluderKey);
    VisibilityMasks& entry = visibilityCache[referenceTest ? 1 : 0][object.id];
    if (entry.key == key)
        return entry;
    entry.key = key;
    ++fullVisibilityPasses;
    const size_t count = geometry.vertices.size();
    entry.vertices.assign(count, targetBackfaces);
    std::vector<bool> touched(count, false);
    // Every side of a face, and whether it was found visible.
    SideTable sides(geometry.indices, count);
    for (size_t t = 0; t + 2 < geometry.indices.size(); t += 3) {
        const std::uint32_t corner[3] = {geometry.indices[t], geometry.indices[t + 1], geometry.indices[t + 2]};
        if (corner[0] >= count || corner[1] >= count || corner[2] >= count)
            continue;
        for (std::uint32_t v : corner)
            touched[v] = true;
        if (mask && (*mask)[corner[0]] == 0)
            continue;
        std::size_t side[3];
        for (int k = 0; k < 3; ++k)
            side[k] = sides.add(corner[k], corner[(k + 1) % 3]);
        const QVector3D p[3] = {geometry.vertices[corner[0]].position, geometry.vertices[corner[1]].position,
                                geometry.vertices[corner[2]].position};
        if (!frontFacing(orthographic, view.map(applySurfaceOffset(object, p[0])), view.map(applySurfaceOffset(object, p[1])),
                         view.map(applySurfaceOffset(object, p[2]))))
            continue;
        const QVector3D centroid = (p[0] + p[1] + p[2]) / 3.0f;
        bool flag[3];
        for (int k = 0; k < 3; ++k) {
            flag[k] = targetBackfaces || isPointUnoccluded(object, p[k] * 0.98f + centroid * 0.02f, true, referenceTest);
            if (flag[k])
                entry.vertices[corner[k]] = true;
        }
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            if (!flag[k] && !flag[j]) {
                if (sides.visible[side[k]])
                    continue;
                if (!isPointUnoccluded(object, (p[k] + p[j]) * 0.49f + centroid * 0.02f, true, referenceTest))
                    continue;
            }
            sides.visible[side[k]] = 1;
        }
    }
    for (std::uint32_t v = 0; v < count; ++v) {
        if (!touched[v])
            entry.vertices[v] = looseVertexFaces(*this, view, object, geometry.vertices[v].position);
        if (entry.vertices[v])
            entry.vertices[v] = isVertexVisible(object, v)
                                && isPointUnoccluded(object, geometry.vertices[v].position, true, referenceTest);
    }
    entry.edges.assign(geometry.edges.size() / 2, false);
    for (size_t k = 0; k < geometry.edges.size() / 2; ++k) {
        const std::uint32_t u = geometry.edges[2 * k], w = geometry.edges[2 * k + 1];
        if (!isVertexVisible(object, u) || !isVertexVisible(object, w))
            continue;
        const std::size_t side = sides.find(u, w);
        entry.edges[k] = targetBackfaces || (side != SideTable::none && sides.visible[side])
                         || (side == SideTable::none && u < count && w < count && entry.vertices[u]
                             && entry.vertices[w]);
    }
    return entry;
}

} // namespace Retopo
