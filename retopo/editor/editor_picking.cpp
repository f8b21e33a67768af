// The editor's small geometric services and its picks: world points to widget positions, the reference
// surface under the cursor (cached per position, camera, surface and isolation), snapping a point to the
// view's snap target, the vertex, edge and face under the cursor through a per-camera screen bin of the
// target, the create tool's screen measures, the selection anchor and the orbit pivot.

#include "retopo/editor/editor.h"

#include "retopo/ops/snapping.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Retopo {

namespace {

void appendBytes(QByteArray& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), qsizetype(size));
}

double squared(const QPointF& p)
{
    return p.x() * p.x() + p.y() * p.y();
}

double cross2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

double dot2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.x() + a.y() * b.y();
}

bool finitePoint(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

std::pair<std::int32_t, std::int32_t> cellOf(const QPointF& p)
{
    const auto clampCell = [](double v) {
        const double c = std::floor(v / 64.0);
        return std::int32_t(std::clamp(c, -1.0e9, 1.0e9));
    };
    return {clampCell(p.x()), clampCell(p.y())};
}

// The surface offset distance of an object: its whole bounding-box diagonal times the percentage.
double offsetDistance(const Object* object, float percent)
{
    if (!object || !object->geometry)
        return 0;
    const Bounds& b = object->geometry->bounds;
    return double((b.max - b.min).length()) * double(percent) * 0.01;
}

double sceneTolerance(const Viewport* view, double factor)
{
    return std::max(1e-5, double(view->sceneRadius) * factor);
}

} // namespace

// ---- Screen projection, surface hits and point snapping ----

QPointF Editor::worldToScreen(const QVector3D& point) const
{
    const Viewport* view = viewport();
    QMatrix4x4 matrix = cachedViewProjection;
    if (!projectionCached) {
        QMatrix4x4 viewMatrix, projection;
        view->cameraMatrices(viewMatrix, projection);
        matrix = projection * viewMatrix;
    }
    const QVector4D clip = matrix.map(QVector4D(point, 1.0f));
    if (!(clip.w() > 0.0f))
        return QPointF(-1e9, -1e9);
    const float x = clip.x() / clip.w(), y = clip.y() / clip.w();
    return QPointF(double(view->width()) * (double(x) + 1.0) * 0.5, double(view->height()) * (1.0 - double(y)) * 0.5);
}

QPointF Editor::projectToScreen(const QVector3D& position) const
{
    const Viewport* view = viewport();
    QVector3D display = position;
    if (view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size())
        display = view->applySurfaceOffset(view->objects[std::size_t(view->activeIndex)], position);
    return worldToScreen(display);
}

const Object* Editor::referenceObject(const Object& object) const
{
    for (const Object& candidate : viewport()->objects)
        if (candidate.id == object.parentId)
            return &candidate;
    return nullptr;
}

bool Editor::hitSurfaceAt(const QPointF& position, QVector3D& point) const
{
    Viewport* view = viewport();
    if (view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return false;
    const Object& active = view->objects[std::size_t(view->activeIndex)];
    const Object* reference = referenceObject(active);
    if (reference && !reference->visible)
        return false;
    QVector3D origin, direction;
    if (!view->screenToRay(position, origin, direction))
        return false;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    if (reference) {
        if (!reference->geometry)
            return false;
        // The key names the surface by an identity no other geometry is ever given, and the cache holds
        // the geometry itself, so a new surface at a reused address can never answer from the cache.
        QByteArray key;
        key.reserve(8 + 128 + 8 + 1 + 8);
        const std::uint64_t identity = Viewport::geometryIdentity(reference->geometry);
        appendBytes(key, &identity, 8);
        appendBytes(key, viewMatrix.constData(), 64);
        appendBytes(key, projection.constData(), 64);
        const float sx = float(position.x()), sy = float(position.y());
        appendBytes(key, &sx, 4);
        appendBytes(key, &sy, 4);
        const char twoSided = 0; // casts hit front faces only
        appendBytes(key, &twoSided, 1);
        appendBytes(key, &view->isolationGeneration, 8);
        if (key == hitCache.key && hitCache.geometry == reference->geometry) {
            point = hitCache.point;
            return hitCache.hit;
        }
        float reach = 1e30f;
        QVector3D hit(0, 0, 0);
        const bool found =
            reference->geometry->raycast(origin, direction, reach, hit, false, view->isolationFilter(reference));
        hitCache.key = key;
        hitCache.geometry = reference->geometry;
        hitCache.point = hit;
        hitCache.hit = found;
        point = hit;
        return found;
    }
    // No reference: a plane facing the camera through the working vertex or the object's centre.
    QVector3D centre = view->pivot;
    if (active.geometry && !active.geometry->vertices.empty())
        centre = (active.geometry->bounds.min + active.geometry->bounds.max) * 0.5f;
    if (active.topology) {
        const int vertex = draggedVertex >= 0 ? draggedVertex : selectionAnchor;
        if (vertex >= 0 && std::size_t(vertex) < active.topology->positions.size())
            centre = active.topology->positions[std::size_t(vertex)];
    }
    const QVector3D normal = viewMatrix.inverted().mapVector(QVector3D(0, 0, 1));
    const double d = double(QVector3D::dotProduct(direction, normal));
    if (std::abs(d) < 1e-12)
        return false;
    const double t = double(QVector3D::dotProduct(centre - origin, normal)) / d;
    point = origin + float(t) * direction;
    return view->isPointVisible(point, nullptr);
}

bool Editor::surfacePointAt(const QPointF& position, QVector3D& point) const
{
    Viewport* view = viewport();
    const bool activeValid = view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size();
    const Object* active = activeValid ? &view->objects[std::size_t(view->activeIndex)] : nullptr;
    if (view->snapToGeometry && view->snapTarget != QLatin1String("face")) {
        QVector3D hit;
        if (!hitSurfaceAt(position, hit))
            return false;
        QVector3D reference = hit;
        if (active && active->topology) {
            const int vertex = draggedVertex >= 0 ? draggedVertex : selectionAnchor;
            if (vertex >= 0 && std::size_t(vertex) < active->topology->positions.size())
                reference = active->topology->positions[std::size_t(vertex)];
        }
        point = snapWorldPoint(active ? referenceObject(*active) : nullptr, hit, &reference);
        return true;
    }
    // The Low is shown lifted by the child offset: find the surface point whose shown position lies under
    // the cursor, correcting the query position by the remaining screen error.
    const Object* reference = active ? referenceObject(*active) : nullptr;
    QPointF query = position;
    double best = 1e100;
    bool found = false;
    QVector3D candidate;
    for (int iteration = 0; iteration < 12; ++iteration) {
        QVector3D p;
        if (!hitSurfaceAt(query, p))
            break;
        if (reference && reference->geometry && view->surfaceOffset > 0)
            p += reference->geometry->closestPoint(p) * float(offsetDistance(reference, view->surfaceOffset));
        QVector3D shown = p;
        if (active)
            shown = view->applySurfaceOffset(*active, p);
        const QPointF error = worldToScreen(shown) - position;
        const double d2 = squared(error);
        if (d2 < best) {
            best = d2;
            candidate = p;
            found = true;
        }
        if (d2 < 0.25) {
            point = p;
            return true;
        }
        query -= error;
    }
    if (found)
        point = candidate;
    return found;
}

QVector3D Editor::snapWorldPoint(const Object* object, const QVector3D& point, const QVector3D* reference) const
{
    const Viewport* view = viewport();
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QVector3D forward = viewMatrix.inverted().mapVector(QVector3D(0, 0, -1)).normalized();
    const SurfaceFilter filter = object ? view->isolationFilter(object) : SurfaceFilter();
    double step = double(view->snapStep);
    if (!(step > 0))
        step = std::pow(10.0, std::floor(std::log10(std::max(1e-12, double(view->distance) * 0.05))));
    const SnapResult result = evaluateSnap(view->snapTarget, point, reference ? *reference : point, step,
                                           object ? object->geometry.get() : nullptr, filter, forward);
    if (!result.hit)
        return point;
    return result.position + result.normal * float(offsetDistance(object, view->surfaceOffset));
}

QVector3D Editor::liftAlongSurfaceNormal(const Object& object, const QVector3D& point) const
{
    const Viewport* view = viewport();
    if (!(view->surfaceOffset > 0) || !object.geometry)
        return point;
    return point + object.geometry->closestPoint(point) * float(offsetDistance(&object, view->surfaceOffset));
}

// ---- Component picking ----

void Editor::PickCache::CellGrid::reset(const QSize& size)
{
    columns = std::int32_t(std::floor((size.width() + 64) / 64.0)) + 2;
    rows = std::int32_t(std::floor((size.height() + 64) / 64.0)) + 2;
    cells.assign(std::size_t(columns) * std::size_t(rows), {});
}

std::vector<std::uint32_t>* Editor::PickCache::CellGrid::at(std::int32_t column, std::int32_t row)
{
    if (column < -1 || row < -1 || column + 1 >= columns || row + 1 >= rows)
        return nullptr;
    return &cells[std::size_t(row + 1) * std::size_t(columns) + std::size_t(column + 1)];
}

const std::vector<std::uint32_t>* Editor::PickCache::CellGrid::at(std::int32_t column, std::int32_t row) const
{
    return const_cast<CellGrid*>(this)->at(column, row);
}

void Editor::updatePickCache(bool withEdges, bool withFaces) const
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    PickCache& cache = pickCache;
    if (!target || !target->topology) {
        cache = PickCache();
        return;
    }
    const Topology& mesh = *target->topology;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 product = projection * viewMatrix;
    const Object* reference = referenceObject(*target);
    const std::shared_ptr<const Geometry> referenceGeometry = reference ? reference->geometry : nullptr;
    const std::uint64_t identity = Viewport::geometryIdentity(target->geometry);
    const QSize size = view->size();
    const bool same = cache.valid && cache.targetGeometry == identity
        && cache.geometryGeneration == view->geometryGeneration && cache.reference == referenceGeometry
        && cache.objectId == target->id && cache.viewProjection == product && cache.size == size
        && cache.childOffset == view->childOffset && cache.surfaceOverlay == view->surfaceOverlay
        && cache.vertexCount == mesh.positions.size() && cache.screen.size() == mesh.positions.size();
    const double width = size.width(), height = size.height();
    if (!same) {
        cache = PickCache();
        cache.valid = true;
        cache.targetGeometry = identity;
        cache.geometryGeneration = view->geometryGeneration;
        cache.reference = referenceGeometry;
        cache.objectId = target->id;
        cache.viewProjection = product;
        cache.size = size;
        cache.childOffset = view->childOffset;
        cache.surfaceOverlay = view->surfaceOverlay;
        cache.vertexCount = mesh.positions.size();
        const std::size_t n = mesh.positions.size();
        cache.displayed.resize(n);
        cache.screen.resize(n);
        cache.front.assign((n + 31) / 32, 0);
        cache.vertexCells.reset(size);
        cache.edgeCells.reset(size);
        cache.faceCells.reset(size);
        for (std::size_t i = 0; i < n; ++i) {
            const QVector3D shown = view->applySurfaceOffset(*target, mesh.positions[i]);
            cache.displayed[i] = shown;
            const QVector4D clip = product.map(QVector4D(shown, 1.0f));
            const double w = clip.w();
            double nx = 0, ny = 0;
            if (w != 0) {
                nx = double(clip.x()) / w;
                ny = double(clip.y()) / w;
            }
            const QPointF screen(width * (nx + 1) * 0.5, height * (1 - ny) * 0.5);
            cache.screen[i] = screen;
            if (w > 0) {
                cache.front[i >> 5] |= 1u << (i & 31);
                if (finitePoint(screen) && screen.x() > -64 && screen.y() > -64 && screen.x() < width + 64
                    && screen.y() < height + 64)
                    if (auto* cell = cache.vertexCells.at(cellOf(screen).first, cellOf(screen).second))
                        cell->push_back(std::uint32_t(i));
            }
        }
    }
    // Bins a component over the box of its corners; returns false when it belongs to the overflow list.
    const auto bin = [&](const std::vector<QPointF>& points, std::uint32_t index,
                         PickCache::CellGrid& cells,
                         std::vector<std::uint32_t>& overflow) {
        double left = points[0].x(), right = left, top = points[0].y(), bottom = top;
        for (const QPointF& p : points) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        left = std::max(left - 10, -64.0);
        top = std::max(top - 10, -64.0);
        right = std::min(right + 10, width + 64);
        bottom = std::min(bottom + 10, height + 64);
        if (left > right || top > bottom)
            return; // off screen
        const auto first = cellOf({left, top}), last = cellOf({right, bottom});
        const std::int64_t columns = std::int64_t(last.first) - first.first + 1;
        const std::int64_t rows = std::int64_t(last.second) - first.second + 1;
        if (columns * rows > 256) {
            overflow.push_back(index);
            return;
        }
        for (std::int32_t x = first.first; x <= last.first; ++x)
            for (std::int32_t y = first.second; y <= last.second; ++y)
                if (auto* cell = cells.at(x, y))
                    cell->push_back(index);
    };
    if (withEdges && !cache.edgesBinned) {
        std::vector<QPointF> points(2);
        for (std::size_t e = 0; e < mesh.edges.size(); ++e) {
            const std::uint32_t a = mesh.edges[e][0], b = mesh.edges[e][1];
            if (a >= cache.vertexCount || b >= cache.vertexCount)
                continue;
            points[0] = cache.screen[a];
            points[1] = cache.screen[b];
            if (!cache.isFront(a) || !cache.isFront(b) || !finitePoint(points[0]) || !finitePoint(points[1])) {
                cache.edgeOverflow.push_back(std::uint32_t(e));
                continue;
            }
            bin(points, std::uint32_t(e), cache.edgeCells, cache.edgeOverflow);
        }
        cache.edgesBinned = true;
    }
    if (withFaces && !cache.facesBinned) {
        cache.faceTriangulation.assign(mesh.faces.size(), {});
        std::vector<QPointF> points;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            const Polygon& face = mesh.faces[f];
            if (face.empty())
                continue;
            bool inRange = true, usable = true;
            points.clear();
            for (std::uint32_t v : face) {
                if (v >= cache.vertexCount) {
                    inRange = false;
                    break;
                }
                points.push_back(cache.screen[v]);
                usable = usable && cache.isFront(v) && finitePoint(cache.screen[v]);
            }
            if (!inRange)
                continue; // a face naming a vertex the mesh does not have cannot be picked
            cache.faceTriangulation[f] = mesh.faceTriangles(face);
            if (!usable)
                cache.faceOverflow.push_back(std::uint32_t(f));
            else
                bin(points, std::uint32_t(f), cache.faceCells, cache.faceOverflow);
        }
        cache.facesBinned = true;
    }
}

std::vector<std::uint32_t> Editor::pickCandidates(const QPointF& position, int kind) const
{
    std::vector<std::uint32_t> result;
    if (!finitePoint(position))
        return result;
    const auto cell = cellOf(position);
    if (kind == 0) {
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                if (const auto* found = pickCache.vertexCells.at(cell.first + dx, cell.second + dy))
                    result.insert(result.end(), found->begin(), found->end());
            }
    } else {
        const auto& cells = kind == 1 ? pickCache.edgeCells : pickCache.faceCells;
        const auto& overflow = kind == 1 ? pickCache.edgeOverflow : pickCache.faceOverflow;
        result = overflow;
        if (const auto* found = cells.at(cell.first, cell.second))
            result.insert(result.end(), found->begin(), found->end());
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

namespace {

// Prepares the occluders once for a pick loop and puts the view's flag back afterwards.
struct OccluderScope {
    Viewport* view;
    bool previous;
    explicit OccluderScope(Viewport* v)
        : view(v)
        , previous(v->occludersPrepared)
    {
        view->prepareOccluders();
        view->occludersPrepared = true;
    }
    ~OccluderScope() { view->occludersPrepared = previous; }
};

} // namespace

int Editor::pickVertex(const QPointF& position, bool strict) const
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!target || !target->topology)
        return -1;
    updatePickCache(false, false);
    std::vector<std::pair<double, std::uint32_t>> kept;
    for (std::uint32_t v : pickCandidates(position, 0)) {
        if (!pickCache.isFront(v))
            continue;
        const double d2 = squared(pickCache.screen[v] - position);
        if (d2 < vertexPickRadius * vertexPickRadius)
            kept.emplace_back(d2, v);
    }
    if (kept.empty())
        return -1;
    std::sort(kept.begin(), kept.end());
    OccluderScope occluders(view);
    const bool surfaceRule = !strict && referenceObject(*target) && !view->retopologyOverlay && !view->xray;
    const double tolerance = sceneTolerance(view, 0.002);
    for (const auto& [distance, v] : kept) {
        if (!view->isVertexPickable(*target, v, strict))
            continue;
        if (surfaceRule) {
            QVector3D stored = target->topology->positions[v];
            if (!isPointVisible(stored, float(tolerance)))
                continue;
        }
        return int(v);
    }
    return -1;
}

int Editor::pickEdge(const QPointF& position, bool strict) const
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!target || !target->topology)
        return -1;
    updatePickCache(true, false);
    const Topology& mesh = *target->topology;
    struct Kept {
        double d2;
        std::uint32_t edge;
        double s;
    };
    std::vector<Kept> kept;
    for (std::uint32_t e : pickCandidates(position, 1)) {
        if (e >= mesh.edges.size())
            continue;
        const std::uint32_t a = mesh.edges[e][0], b = mesh.edges[e][1];
        if (!pickCache.isFront(a) || !pickCache.isFront(b))
            continue;
        const QPointF A = pickCache.screen[a], B = pickCache.screen[b];
        const QPointF AB = B - A;
        const double l2 = squared(AB);
        if (l2 < 1e-10)
            continue;
        const double s = std::clamp(dot2(position - A, AB) / l2, 0.0, 1.0);
        const double d2 = squared(position - (A + s * AB));
        if (d2 < 64)
            kept.push_back({d2, e, s});
    }
    if (kept.empty())
        return -1;
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.d2 < y.d2; });
    OccluderScope occluders(view);
    const bool surfaceRule = !strict && referenceObject(*target) && !view->retopologyOverlay && !view->xray;
    const double tolerance = sceneTolerance(view, 0.02);
    for (const Kept& k : kept) {
        const std::uint32_t a = mesh.edges[k.edge][0], b = mesh.edges[k.edge][1];
        const QVector3D W = mesh.positions[a] * float(1 - k.s) + mesh.positions[b] * float(k.s);
        if (!view->isSurfacePointVisible(*target, W, strict) || !view->isVertexPickable(*target, a, strict)
            || !view->isVertexPickable(*target, b, strict))
            continue;
        if (surfaceRule) {
            QVector3D stored = W;
            if (!isPointVisible(stored, float(tolerance)))
                continue;
        }
        return int(k.edge);
    }
    return -1;
}

std::set<std::uint32_t> Editor::pickComponentsAt(const QPointF& position) const
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!target || !target->topology)
        return {};
    const bool automatic = currentTool == SelectTool && autoPickCheck && autoPickCheck->isChecked();
    const bool construct = currentTool == CreateTool || currentTool == DeleteTool;
    if (automatic || construct || (vertexModeCheck && vertexModeCheck->isChecked())) {
        const int v = pickVertex(position, false);
        if (v >= 0)
            return {std::uint32_t(v)};
    }
    if (automatic || construct || (edgeModeCheck && edgeModeCheck->isChecked())
        || (selectLoopCheck && selectLoopCheck->isChecked())) {
        const int e = pickEdge(position, false);
        if (e >= 0)
            return {target->topology->edges[std::size_t(e)][0], target->topology->edges[std::size_t(e)][1]};
    }
    if (!(automatic || construct || (faceModeCheck && faceModeCheck->isChecked())))
        return {};
    const int face = pickFaceAt(position);
    if (face < 0)
        return {};
    const Polygon& polygon = target->topology->faces[std::size_t(face)];
    return std::set<std::uint32_t>(polygon.begin(), polygon.end());
}

int Editor::pickFaceAt(const QPointF& position, QVector3D* hit) const
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!target || !target->topology)
        return -1;
    QVector3D origin, direction;
    if (!view->screenToRay(position, origin, direction))
        return -1;
    updatePickCache(false, true);
    const Topology& mesh = *target->topology;
    const bool hasReference = referenceObject(*target) != nullptr;
    const double tolerance = sceneTolerance(view, 0.002);
    double best = 3.4028235e38;
    int result = -1;
    for (std::uint32_t f : pickCandidates(position, 2)) {
        if (f >= mesh.faces.size() || f >= pickCache.faceTriangulation.size())
            continue;
        const std::vector<std::uint32_t>& triangles = pickCache.faceTriangulation[f];
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            const std::uint32_t i = triangles[t], j = triangles[t + 1], k = triangles[t + 2];
            if (i >= pickCache.vertexCount || j >= pickCache.vertexCount || k >= pickCache.vertexCount)
                continue;
            const QVector3D Pi = pickCache.displayed[i], Pj = pickCache.displayed[j], Pk = pickCache.displayed[k];
            const QVector3D e1 = Pj - Pi, e2 = Pk - Pi;
            const QVector3D p = QVector3D::crossProduct(direction, e2);
            const double det = double(QVector3D::dotProduct(e1, p));
            const double tol = std::max(1e-30, double(e1.length()) * double(e2.length()) * 1e-7);
            if (view->targetBackfaces ? std::abs(det) < tol : det < tol)
                continue;
            const QVector3D s = origin - Pi;
            const double u = double(QVector3D::dotProduct(s, p)) / det;
            if (u < 0 || u > 1)
                continue;
            const QVector3D q = QVector3D::crossProduct(s, e1);
            const double v = double(QVector3D::dotProduct(direction, q)) / det;
            if (v < 0 || u + v > 1)
                continue;
            const double distance = double(QVector3D::dotProduct(e2, q)) / det;
            if (distance < 0 || distance >= best)
                continue;
            const QVector3D H = mesh.positions[i] * float(1 - u - v) + mesh.positions[j] * float(u)
                + mesh.positions[k] * float(v);
            if (!view->isSurfacePointVisible(*target, H, false))
                continue;
            if ((!view->xray || view->retopologyOverlay) && hasReference) {
                QVector3D stored = H;
                if (!isPointVisible(stored, float(tolerance)))
                    continue;
            }
            best = distance;
            result = int(f);
            if (hit)
                *hit = H;
        }
    }
    return result;
}

double Editor::polygonScreenArea2(const std::vector<QVector3D>& corners) const
{
    if (corners.empty())
        return 0;
    std::vector<QPointF> projected;
    projected.reserve(corners.size());
    for (const QVector3D& corner : corners)
        projected.push_back(projectToScreen(corner));
    double sum = 0;
    for (std::size_t i = 0; i < projected.size(); ++i)
        sum += cross2(projected[i] - projected[0], projected[(i + 1) % projected.size()] - projected[0]);
    return std::abs(sum);
}

double Editor::edgeScreenDistance2(const std::pair<std::uint32_t, std::uint32_t>& edge, const QPointF& point) const
{
    const Object* target = targetObject();
    if (!target || !target->topology || edge.first >= target->topology->positions.size()
        || edge.second >= target->topology->positions.size())
        return std::numeric_limits<double>::max();
    const QPointF A = projectToScreen(target->topology->positions[edge.first]);
    const QPointF B = projectToScreen(target->topology->positions[edge.second]);
    const QPointF AB = B - A;
    const double l2 = squared(AB);
    const double s = l2 > 0 ? std::clamp(dot2(point - A, AB) / l2, 0.0, 1.0) : 0.0;
    return squared(point - (A + s * AB));
}

double Editor::edgeProposalCost(const std::pair<std::uint32_t, std::uint32_t>& edge, const QPointF& point,
                                const std::vector<Polygon>& faces) const
{
    const Object* target = targetObject();
    if (!target || !target->topology || edge.first >= target->topology->positions.size()
        || edge.second >= target->topology->positions.size())
        return 1.7976931348623157e308;
    const std::vector<QVector3D>& positions = target->topology->positions;
    const QPointF A = projectToScreen(positions[edge.first]), B = projectToScreen(positions[edge.second]);
    const double L = std::sqrt(squared(B - A));
    if (L < 1e-6)
        return 1.7976931348623157e308;
    const double distance2 = edgeScreenDistance2(edge, point);
    const QPointF M = (A + B) / 2;
    const double E = cross2(B - A, point - M);
    const double F = std::sqrt(squared(point - M));
    double cost = distance2;
    for (const Polygon& face : faces) {
        bool neighbours = false;
        for (std::size_t i = 0; i < face.size() && !neighbours; ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            neighbours = (a == edge.first && b == edge.second) || (a == edge.second && b == edge.first);
        }
        if (!neighbours)
            continue;
        QPointF centre;
        std::size_t counted = 0;
        for (std::uint32_t v : face) {
            if (v < positions.size()) {
                centre += projectToScreen(positions[v]);
                ++counted;
            }
        }
        if (counted == 0)
            continue;
        centre /= double(counted);
        if (cross2(B - A, centre - M) * E > 1e-6)
            cost += 1e12;
        if (F > 1e-6)
            cost += distance2 * (1 - std::abs(E) / (F * L));
    }
    return cost;
}

bool Editor::edgeProposalLess(const std::pair<std::uint32_t, std::uint32_t>& a,
                              const std::pair<std::uint32_t, std::uint32_t>& b, const QPointF& point,
                              const std::vector<Polygon>& faces) const
{
    const double ca = edgeProposalCost(a, point, faces), cb = edgeProposalCost(b, point, faces);
    if (ca != cb)
        return ca < cb;
    return a < b;
}

// ---- Selection anchor and orbit pivot ----

std::set<std::uint32_t> Editor::selectionAnchorOf(const std::set<std::uint32_t>& selection) const
{
    const int mode = vertexMode() ? 0 : edgeMode() ? 1 : 2;
    if (recordedAnchor.objectId == selectionObjectId && recordedAnchor.mode == mode && !recordedAnchor.vertices.empty()
        && std::includes(selection.begin(), selection.end(), recordedAnchor.vertices.begin(),
                         recordedAnchor.vertices.end()))
        return recordedAnchor.vertices;
    if (mode == 0)
        return selection.size() == 1 ? selection : std::set<std::uint32_t>();
    if (mode == 1)
        return selection.size() == 2 ? selection : std::set<std::uint32_t>();
    const QSet<std::uint32_t> given(selection.begin(), selection.end());
    if (currentTool == SelectTool && faceSelectionObjectId == selectionObjectId && faceSelectionVertices == given
        && selectedFaces.size() == 1) {
        std::set<std::uint32_t> face;
        for (int v : *selectedFaces.begin())
            face.insert(std::uint32_t(v));
        return face;
    }
    return {};
}

bool Editor::orbitPivot(QVector3D& pivot) const
{
    const Viewport* view = viewport();
    if (view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return false;
    const Object& object = view->objects[std::size_t(view->activeIndex)];
    if (!object.visible || !object.topology || object.topology->positions.empty())
        return false;
    const std::vector<QVector3D>& positions = object.topology->positions;
    double sum[3] = {0, 0, 0};
    std::size_t counted = 0;
    if (currentTool != NoTool && selectionObjectId == object.id) {
        for (std::uint32_t v : selectedVertices) {
            if (v >= positions.size())
                continue;
            sum[0] += positions[v].x();
            sum[1] += positions[v].y();
            sum[2] += positions[v].z();
            ++counted;
        }
    }
    QVector3D result;
    if (counted > 0) {
        result = QVector3D(float(sum[0] / double(counted)), float(sum[1] / double(counted)),
                           float(sum[2] / double(counted)));
    } else {
        if (!object.geometry)
            return false;
        result = (object.geometry->bounds.min + object.geometry->bounds.max) / 2.0f;
    }
    if (!std::isfinite(result.x()) || !std::isfinite(result.y()) || !std::isfinite(result.z()))
        return false;
    pivot = result;
    return true;
}

} // namespace Retopo
