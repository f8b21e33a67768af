// The Fill Hole tool: the list of holes of the target (each with the faces its ordinary fill would add),
// the hole under the cursor, Ctrl+wheel between Fill, Grid Fill and Transitions, the fill at the cursor as
// one edit, the quad proposed over empty space, and the tool's overlay.

#include "retopo/editor/tools/fill_hole/fill_hole.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include "app/shared/translation.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_map>

namespace Retopo::Tools {

namespace {

std::unordered_map<std::uint64_t, int> faceUseOf(const Topology& topology)
{
    std::unordered_map<std::uint64_t, int> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++counts[edgeKey(face[i], face[(i + 1) % face.size()])];
    return counts;
}

int useOf(const std::unordered_map<std::uint64_t, int>& counts, std::uint32_t a, std::uint32_t b)
{
    const auto found = counts.find(edgeKey(a, b));
    return found == counts.end() ? 0 : found->second;
}

bool sameTopology(const Topology& a, const Topology& b)
{
    return a.positions == b.positions && a.edges == b.edges && a.faces == b.faces;
}

double cross2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

double shoelace(const QPolygonF& polygon)
{
    double sum = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i)
        sum += cross2(polygon[i], polygon[(i + 1) % polygon.size()]);
    return sum;
}

std::pair<std::uint32_t, std::uint32_t> edgeOfKey(std::uint64_t key)
{
    return {std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)};
}

const QColor hintBlue(80, 165, 255, 220);
const QColor hintFill(55, 140, 255, 90);
const QColor hintText(125, 195, 255, 255);

} // namespace

// What the quad search shares between its candidates. Vertex visibility is asked lazily and kept: only
// the vertices near the candidate quads are ever tested against the reference.
struct FillHole::CreateQuadSearch {
    QPointF cursor;
    std::unordered_map<std::uint64_t, int> faceUse; // of the target; copies only add vertices
    std::vector<QPointF> screen;                    // widget positions of the target's vertices
    std::function<bool(std::uint32_t)> isVisible;
    std::vector<std::int8_t> visibility; // -1 not asked yet
    std::vector<QPolygonF> faceOutlines; // closed screen outlines of the target's faces
    std::vector<QRectF> faceBounds;
    std::vector<std::int8_t> faceKept; // -1 not asked yet: whether the face has a visible vertex
    const Topology* target = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    std::vector<std::uint32_t> bestQuad;
    Topology bestTopology;
    bool visible(std::uint32_t v)
    {
        if (v >= visibility.size())
            return false;
        if (visibility[v] < 0)
            visibility[v] = isVisible(v) ? 1 : 0;
        return visibility[v] == 1;
    }
    bool kept(std::size_t f)
    {
        if (faceKept[f] < 0) {
            const Polygon& face = target->faces[f];
            faceKept[f] = std::any_of(face.begin(), face.end(), [this](std::uint32_t v) { return visible(v); }) ? 1 : 0;
        }
        return faceKept[f] == 1;
    }
};

FillHole::Mode FillHole::mode() const
{
    return transitions ? Mode::Transitions : grid ? Mode::GridFill : Mode::Fill;
}

void FillHole::resetMode(bool forgetGridFill)
{
    grid = transitions = false;
    wheelRemainder = 0;
    if (forgetGridFill)
        gridRegion = -1;
}

bool FillHole::pointVisible(const QVector3D& point)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!target || !view->isPointVisible(point, target))
        return false;
    if (view->xray || !editor.referenceObject(*target))
        return true;
    QVector3D probe = point;
    return editor.isPointVisible(probe, std::max(1e-5f, 0.002f * view->sceneRadius));
}

void FillHole::refreshRegions()
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    const Topology& topology = *target->topology;
    if (regionsKeyValid && regionsObjectId == target->id && sameTopology(regionsTopology, topology))
        return;
    regionsKeyValid = true;
    regionsObjectId = target->id;
    regionsTopology = topology;
    regions.clear();
    gridRegion = -1;
    if (topology.edges.size() > 4096 || topology.positions.size() > 5000 || topology.faces.size() > 5000)
        return;

    const auto counts = faceUseOf(topology);
    std::set<std::uint64_t> boundary;
    for (const auto& e : topology.edges)
        if (e[0] != e[1] && useOf(counts, e[0], e[1]) <= 1)
            boundary.insert(edgeKey(e[0], e[1]));
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> neighbours;
    for (std::uint64_t key : boundary) {
        const auto [a, b] = edgeOfKey(key);
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
    }

    QElapsedTimer clock;
    clock.start();
    std::size_t work = 0;
    constexpr std::size_t workLimit = 250000;
    std::set<std::set<std::uint64_t>> found;
    for (std::uint64_t key : boundary) {
        if (work > workLimit || clock.elapsed() > 40 || int(regions.size()) >= regionLimit)
            break;
        const auto [a, b] = edgeOfKey(key);
        // Breadth-first from a towards b, never over the edge (a, b) itself.
        std::unordered_map<std::uint32_t, std::uint32_t> parent{{a, a}};
        std::deque<std::uint32_t> queue{a};
        bool arrived = false;
        while (!queue.empty() && !arrived && work < workLimit) {
            const std::uint32_t v = queue.front();
            queue.pop_front();
            for (std::uint32_t w : neighbours[v]) {
                if (++work >= workLimit)
                    break;
                if ((v == a && w == b) || (v == b && w == a) || parent.count(w))
                    continue;
                parent[w] = v;
                if (w == b) {
                    arrived = true;
                    break;
                }
                queue.push_back(w);
            }
        }
        if (!arrived)
            continue;
        std::set<std::uint64_t> cycle{key};
        for (std::uint32_t v = b; v != a && cycle.size() <= cycleEdgeLimit; v = parent[v])
            cycle.insert(edgeKey(v, parent[v]));
        if (cycle.size() < 3 || cycle.size() > cycleEdgeLimit || !found.insert(cycle).second)
            continue;
        Topology filled = topology;
        QString error;
        if (!editor.fillSelection(filled, error, &cycle, false, nullptr))
            continue;
        // An existing face inside the new faces means the cycle runs around geometry, not a hole.
        bool covers = false;
        for (std::size_t f = topology.faces.size(); f < filled.faces.size() && !covers; ++f) {
            const std::vector<std::uint32_t> triangles = filled.faceTriangles(filled.faces[f]);
            for (std::size_t t = 0; t + 2 < triangles.size() && !covers; t += 3) {
                const QVector3D A = filled.positions[triangles[t]];
                const QVector3D E = filled.positions[triangles[t + 1]] - A;
                const QVector3D G = filled.positions[triangles[t + 2]] - A;
                const QVector3D n = QVector3D::crossProduct(E, G);
                const double n2 = double(n.lengthSquared());
                if (n2 < 1e-20)
                    continue;
                const double limit = std::max(1e-5 * double(E.length()), 1e-7) * std::sqrt(n2);
                for (const Polygon& face : topology.faces) {
                    if (face.empty())
                        continue;
                    QVector3D c;
                    for (std::uint32_t v : face)
                        c += topology.positions[v];
                    c /= float(face.size());
                    const QVector3D d = c - A;
                    if (std::abs(double(QVector3D::dotProduct(d, n))) > limit)
                        continue;
                    const double s = double(QVector3D::dotProduct(QVector3D::crossProduct(d, G), n)) / n2;
                    const double u = double(QVector3D::dotProduct(QVector3D::crossProduct(E, d), n)) / n2;
                    if (s > 1e-5 && u > 1e-5 && s + u < 0.99999) {
                        covers = true;
                        break;
                    }
                }
            }
        }
        if (covers)
            continue;
        Region region;
        region.edges = std::move(cycle);
        region.faces.assign(filled.faces.begin() + std::ptrdiff_t(topology.faces.size()), filled.faces.end());
        regions.push_back(std::move(region));
    }
}

bool FillHole::isRegionVisible(const Region& region)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return false;
    const Topology& topology = *target->topology;
    std::set<std::uint32_t> used;
    for (const Polygon& face : region.faces)
        for (std::uint32_t v : face) {
            if (v >= topology.positions.size())
                return false;
            used.insert(v);
        }
    for (std::uint32_t v : used)
        if (!pointVisible(topology.positions[v]))
            return false;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    for (Polygon face : region.faces) {
        if (face.size() < 3)
            return false;
        std::vector<QVector3D> points;
        QVector3D centroid;
        for (std::uint32_t v : face) {
            points.push_back(viewMatrix.map(view->applySurfaceOffset(*target, topology.positions[v])));
            centroid += points.back();
        }
        centroid /= float(points.size());
        QVector3D normal;
        for (std::size_t i = 1; i + 1 < points.size(); ++i)
            normal += QVector3D::crossProduct(points[i] - points[0], points[i + 1] - points[0]);
        const bool reverse = view->orthographic ? normal.z() < 0 : -QVector3D::dotProduct(centroid, normal) < 0;
        if (reverse)
            std::reverse(face.begin(), face.end());
        // Seen from the back, the surrounding faces run along the hole's sides in the same direction as
        // the fill turned towards the viewer.
        const std::set<std::uint32_t> corners(face.begin(), face.end());
        for (const Polygon& existing : topology.faces) {
            if (std::set<std::uint32_t>(existing.begin(), existing.end()) == corners)
                return false;
            for (std::size_t j = 0; j < existing.size(); ++j)
                for (std::size_t i = 0; i < face.size(); ++i)
                    if (existing[j] == face[i] && existing[(j + 1) % existing.size()] == face[(i + 1) % face.size()])
                        return false;
        }
    }
    return true;
}

int FillHole::hoveredRegion()
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (editor.currentTool != Editor::FillHoleTool || !target || !target->topology || !editor.hoverValid
        || !view->rect().contains(QPoint(qRound(editor.hoverPosition.x()), qRound(editor.hoverPosition.y()))))
        return -1;
    const Topology& topology = *target->topology;
    int best = -1;
    double bestArea = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const Region& region = regions[r];
        if (!isRegionVisible(region))
            continue;
        double area = 0;
        bool inside = false;
        for (const Polygon& face : region.faces) {
            QPolygonF polygon;
            QVector3D centroid;
            for (std::uint32_t v : face) {
                polygon << editor.projectToScreen(topology.positions[v]);
                centroid += topology.positions[v];
            }
            centroid /= float(std::max<std::size_t>(face.size(), 1));
            if (!pointVisible(centroid))
                continue;
            area += std::abs(shoelace(polygon));
            inside = inside || polygon.containsPoint(editor.hoverPosition, Qt::OddEvenFill);
        }
        if (inside && (best < 0 || area < bestArea)) {
            best = int(r);
            bestArea = area;
        }
    }
    return best;
}

bool FillHole::modeWheel(QEvent* event)
{
    return event && event->type() == QEvent::Wheel && modeWheelEvent(static_cast<QWheelEvent*>(event));
}

bool FillHole::modeWheelEvent(QWheelEvent* event)
{
    Viewport* view = viewport();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (editor.currentTool != Editor::FillHoleTool || !(modifiers & Qt::ControlModifier)
        || (modifiers & (Qt::AltModifier | Qt::MetaModifier)) || editor.hasBlockingWork() || view->isAnimating())
        return false;
    editor.hoverPosition = event->position();
    editor.hoverValid = true;
    refreshRegions();
    const int hovered = hoveredRegion();
    if (hovered < 0) {
        wheelRemainder = 0;
        return false;
    }
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    wheelRemainder += delta;
    const int steps = wheelRemainder / 120;
    wheelRemainder %= 120;
    if (steps != 0) {
        const int current = int(mode());
        gridRegion = -1;
        const int next = ((steps + current) % 3 + 3) % 3;
        grid = next != 0;
        transitions = next == 2;
        if (next != 0)
            prepareHoverGridFill(hovered);
    }
    view->update();
    return true;
}

bool FillHole::prepareHoverGridFill(int index)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!target || !target->topology || index < 0 || std::size_t(index) >= regions.size())
        return false;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 matrix = projection * viewMatrix;
    if (gridRegion == index && gridRevision == view->geometryGeneration && gridMatrix == matrix)
        return gridAvailable;
    gridRegion = index;
    gridRevision = view->geometryGeneration;
    gridMatrix = matrix;
    gridAvailable = false;
    gridPreview = Topology();
    const Region& region = regions[std::size_t(index)];
    if (region.edges.empty())
        return false;
    const Topology& topology = *target->topology;
    const auto [lo, hi] = edgeOfKey(*region.edges.begin());
    if (lo >= topology.positions.size() || hi >= topology.positions.size())
        return false;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint64_t key : region.edges)
        edges.insert(edgeOfKey(key));
    std::set<std::uint32_t> unused;
    // The builder reads `transitions` for the transition layout.
    gridAvailable = editor.buildGridPatch({topology.positions[lo], topology.positions[hi]}, int(lo), int(hi),
                                          gridPreview, unused, &topology, &edges)
        > 0;
    return gridAvailable;
}

bool FillHole::applyAtCursor()
{
    Viewport* view = viewport();
    if (editor.currentTool != Editor::FillHoleTool || editor.hasBlockingWork() || view->isAnimating()
        || view->navigationDrag != 0)
        return false;
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return false;
    refreshRegions();
    const int hovered = hoveredRegion();
    const auto say = [view](const QString& text) {
        if (view->messageCallback)
            view->messageCallback(text);
    };
    Topology result;
    if (hovered < 0) {
        Topology withQuad;
        const std::vector<std::uint32_t> quad = findCreateQuad(withQuad);
        if (quad.empty())
            return false;
        if (!Retopo::isValidNewFace(editor, withQuad, Polygon(quad.begin(), quad.end()))) {
            say(QStringLiteral("Fill preview: "));
            return true;
        }
        result = std::move(withQuad);
    } else if (grid) {
        if (!prepareHoverGridFill(hovered)) {
            say(QStringLiteral("Grid Fill: no valid layout for this boundary"));
            return true;
        }
        result = gridPreview;
    } else {
        result = *target->topology;
        QString error;
        if (!editor.fillSelection(result, error, &regions[std::size_t(hovered)].edges, false, nullptr)) {
            say(QStringLiteral("Fill preview: ") + error);
            return true;
        }
    }
    editor.editBase = *target->topology;
    *target->topology = std::move(result);
    editor.selectionAnchor = -1;
    editor.commitEdit();
    regionsKeyValid = false;
    ++view->geometryGeneration;
    view->update();
    return true;
}

std::vector<std::uint32_t> FillHole::findCreateQuad(Topology& output)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (editor.currentTool != Editor::FillHoleTool || !target || !target->topology || !editor.hoverValid
        || !view->rect().contains(QPoint(qRound(editor.hoverPosition.x()), qRound(editor.hoverPosition.y()))))
        return {};
    const Topology& topology = *target->topology;
    const std::size_t vertexCount = topology.positions.size();
    if (vertexCount > 5000 || topology.faces.size() > 5000)
        return {};
    const bool withReference = editor.referenceObject(*target) != nullptr;
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);

    CreateQuadSearch search;
    search.cursor = editor.hoverPosition;
    search.target = &topology;
    search.faceUse = faceUseOf(topology);
    // The view's whole-object vertex visibility (cached per camera) is the pick test of every vertex.
    const std::vector<bool> pickable = view->visibilityMask(*target, false).vertices;
    search.isVisible = [&](std::uint32_t v) {
        if (v >= pickable.size() || !pickable[v])
            return false;
        QVector3D probe = topology.positions[v];
        return !withReference || editor.isPointVisible(probe, tolerance);
    };
    search.visibility.assign(vertexCount, -1);
    std::vector<bool> usedByFace(vertexCount, false), open(vertexCount, false);
    for (const Polygon& face : topology.faces)
        for (std::uint32_t v : face)
            if (v < vertexCount)
                usedByFace[v] = true;
    for (const auto& e : topology.edges)
        if (e[0] < vertexCount && e[1] < vertexCount && useOf(search.faceUse, e[0], e[1]) < 2)
            open[e[0]] = open[e[1]] = true;
    search.screen.reserve(vertexCount);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        search.screen.push_back(editor.projectToScreen(topology.positions[v]));
        if (!usedByFace[v])
            open[v] = true;
    }
    for (const Polygon& face : topology.faces) {
        QPolygonF outline;
        for (std::uint32_t v : face)
            outline << (v < vertexCount ? search.screen[v] : QPointF());
        if (!outline.isEmpty())
            outline << outline.front();
        search.faceBounds.push_back(outline.boundingRect());
        search.faceOutlines.push_back(std::move(outline));
    }
    search.faceKept.assign(topology.faces.size(), -1);
    search.bestTopology = topology;

    std::vector<std::uint32_t> nearest;
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        if (open[v])
            nearest.push_back(v);
    const auto distance2 = [&](std::uint32_t v) {
        const QPointF d = search.screen[v] - editor.hoverPosition;
        return QPointF::dotProduct(d, d);
    };
    std::stable_sort(nearest.begin(), nearest.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return distance2(a) < distance2(b); });
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < nearest.size() && candidates.size() < 10; ++i)
        if (search.visible(nearest[i]))
            candidates.push_back(nearest[i]);

    // Four existing corners.
    const std::size_t c = candidates.size();
    for (std::size_t i = 0; i < c; ++i)
        for (std::size_t j = i + 1; j < c; ++j)
            for (std::size_t k = j + 1; k < c; ++k)
                for (std::size_t l = k + 1; l < c; ++l)
                    scoreCreateQuad({candidates[i], candidates[j], candidates[k], candidates[l]}, topology, search);

    // A point moved onto the surface under it; false when none or when it moved more than `reach`.
    const auto toSurface = [&](QVector3D& point, double reach) {
        if (!withReference)
            return true;
        QVector3D moved;
        if (!editor.surfacePointAt(editor.worldToScreen(point), moved) || double((moved - point).length()) > reach)
            return false;
        point = moved;
        return true;
    };
    // The corner at a point: the first visible vertex within `near`, else a new vertex of `working`.
    const auto cornerAt = [&](const QVector3D& point, double near, Topology& working) {
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            if (double((topology.positions[v] - point).length()) <= near && search.visible(v))
                return v;
        working.positions.push_back(point);
        return std::uint32_t(working.positions.size() - 1);
    };

    // Corner completion: the parallelogram over two boundary edges of a candidate.
    if (search.bestQuad.empty()) {
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> boundaryNeighbours;
        const std::set<std::uint32_t> candidateSet(candidates.begin(), candidates.end());
        for (const auto& e : topology.edges)
            if (e[0] < vertexCount && e[1] < vertexCount && (candidateSet.count(e[0]) || candidateSet.count(e[1]))
                && useOf(search.faceUse, e[0], e[1]) <= 1 && search.visible(e[0]) && search.visible(e[1])) {
                boundaryNeighbours[e[0]].push_back(e[1]);
                boundaryNeighbours[e[1]].push_back(e[0]);
            }
        for (std::uint32_t v : candidates) {
            const std::vector<std::uint32_t>& list = boundaryNeighbours[v];
            for (std::size_t i = 0; i < list.size(); ++i)
                for (std::size_t j = i + 1; j < list.size(); ++j) {
                    const std::uint32_t N = list[i], M = list[j];
                    const QVector3D P = topology.positions[v];
                    const double d = std::min((topology.positions[N] - P).length(), (topology.positions[M] - P).length());
                    QVector3D X = topology.positions[N] + topology.positions[M] - P;
                    if (!toSurface(X, 0.75 * d))
                        continue;
                    Topology working = topology;
                    const std::uint32_t corner = cornerAt(X, 0.15 * d, working);
                    scoreCreateQuad({N, v, M, corner}, working, search);
                }
        }
    }

    // Strip extension: one more quad beyond an open side of an existing quad.
    if (search.bestQuad.empty()) {
        const std::set<std::uint32_t> candidateSet(candidates.begin(), candidates.end());
        for (const Polygon& q : topology.faces) {
            if (q.size() != 4 || std::any_of(q.begin(), q.end(), [&](std::uint32_t v) { return v >= vertexCount; }))
                continue;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint32_t a = q[k], b = q[(k + 1) % 4];
                if (useOf(search.faceUse, a, b) != 1 || (!candidateSet.count(a) && !candidateSet.count(b))
                    || !search.visible(a) || !search.visible(b))
                    continue;
                const double e = (topology.positions[a] - topology.positions[b]).length();
                QVector3D X1 = 2 * topology.positions[b] - topology.positions[q[(k + 2) % 4]];
                QVector3D X2 = 2 * topology.positions[a] - topology.positions[q[(k + 3) % 4]];
                if (!toSurface(X1, 0.75 * e) || !toSurface(X2, 0.75 * e))
                    continue;
                Topology working = topology;
                const std::uint32_t c1 = cornerAt(X1, 0.15 * e, working);
                const std::uint32_t c2 = cornerAt(X2, 0.15 * e, working);
                scoreCreateQuad({a, b, c1, c2}, working, search);
            }
        }
    }
    if (!search.bestQuad.empty())
        output = std::move(search.bestTopology);
    return search.bestQuad;
}

void FillHole::scoreCreateQuad(std::array<std::uint32_t, 4> quad, const Topology& topology, CreateQuadSearch& search)
{
    const auto screenOf = [&](std::uint32_t v) {
        return v < search.screen.size() ? search.screen[v] : editor.projectToScreen(topology.positions[v]);
    };
    if (std::set<std::uint32_t>(quad.begin(), quad.end()).size() != 4)
        return;
    std::array<QPointF, 4> p;
    QPointF mean;
    for (std::size_t i = 0; i < 4; ++i)
        mean += screenOf(quad[i]) / 4.0;
    std::array<std::pair<double, std::uint32_t>, 4> byAngle;
    for (std::size_t i = 0; i < 4; ++i) {
        const QPointF s = screenOf(quad[i]);
        byAngle[i] = {std::atan2(s.y() - mean.y(), s.x() - mean.x()), quad[i]};
    }
    std::stable_sort(byAngle.begin(), byAngle.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < 4; ++i) {
        quad[i] = byAngle[i].second;
        p[i] = screenOf(quad[i]);
    }
    const QPolygonF polygon{p[0], p[1], p[2], p[3]};
    if (!polygon.containsPoint(search.cursor, Qt::OddEvenFill))
        return;
    double L = 0, F = std::numeric_limits<double>::max();
    int openSides = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const QPointF& a = p[k];
        const QPointF& b = p[(k + 1) % 4];
        const QPointF& c = p[(k + 2) % 4];
        const double cross = cross2(b - a, c - a);
        if (cross < 0.1)
            return;
        const int use = useOf(search.faceUse, quad[k], quad[(k + 1) % 4]);
        if (use >= 2)
            return;
        openSides += use == 1;
        const double side = std::hypot(b.x() - a.x(), b.y() - a.y());
        L += side * side;
        // The corner at b between its two sides.
        const double next = std::hypot(c.x() - b.x(), c.y() - b.y());
        const double product = side * next;
        F = std::min(F, product <= 1e-9 ? 0.0 : cross / product);
    }
    const double A = std::abs(shoelace(polygon)) / 2;
    if (F < 0.25 || A < 4 || L / A > 40)
        return;
    const QRectF bounds = polygon.boundingRect();
    const std::set<std::uint32_t> corners(quad.begin(), quad.end());
    for (std::uint32_t v = 0; v < search.screen.size(); ++v) {
        const QPointF s = search.screen[v];
        if (corners.count(v) || s.x() < bounds.left() - 1 || s.x() > bounds.right() + 1 || s.y() < bounds.top() - 1
            || s.y() > bounds.bottom() + 1)
            continue;
        bool inside = true;
        for (std::size_t k = 0; k < 4 && inside; ++k)
            inside = cross2(p[(k + 1) % 4] - p[k], s - p[k]) >= -0.01;
        if (inside && search.visible(v))
            return;
    }
    const auto orient = [](const QPointF& a, const QPointF& b, const QPointF& c) { return cross2(b - a, c - a); };
    for (std::size_t k = 0; k < 4; ++k) {
        const QPointF& a = p[k];
        const QPointF& b = p[(k + 1) % 4];
        for (const auto& e : search.target->edges) {
            if (e[0] >= search.screen.size() || e[1] >= search.screen.size())
                continue;
            const QPointF& c = search.screen[e[0]];
            const QPointF& d = search.screen[e[1]];
            if (orient(a, b, c) * orient(a, b, d) < -1e-6 && orient(c, d, a) * orient(c, d, b) < -1e-6
                && search.visible(e[0]) && search.visible(e[1]))
                return;
        }
    }
    QPainterPath outline;
    outline.setFillRule(Qt::OddEvenFill);
    outline.addPolygon(QPolygonF{p[0], p[1], p[2], p[3], p[0]});
    for (std::size_t f = 0; f < search.faceOutlines.size(); ++f) {
        if (!bounds.intersects(search.faceBounds[f]) || !search.kept(f))
            continue;
        QPainterPath existing;
        existing.setFillRule(Qt::OddEvenFill);
        existing.addPolygon(search.faceOutlines[f]);
        for (const QPolygonF& piece : outline.intersected(existing).toFillPolygons())
            if (std::abs(shoelace(piece)) / 2 > 0.01)
                return;
    }
    const double score = (1 + 0.02 * L / A) * A / (F * (openSides > 0 ? 2 : 1));
    if (score >= search.bestScore)
        return;
    Topology trial = topology;
    if (!Retopo::isValidNewFace(editor, trial, Polygon(quad.begin(), quad.end())))
        return;
    search.bestScore = score;
    search.bestQuad.assign(quad.begin(), quad.end());
    search.bestTopology = topology;
}

bool FillHole::insertVertexAt(const QPointF& point, Topology& topology, QSet<std::uint32_t>& selection)
{
    if (editor.fillPaintActive)
        return false;
    Topology proposal;
    std::set<std::uint32_t> vertices;
    if (!editor.createTool().shiftHoverProposal(point, proposal, vertices))
        return false;
    topology = std::move(proposal);
    selection = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    return true;
}

void FillHole::paintHints(QPainter& painter)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (editor.currentTool != Editor::FillHoleTool || !target || !target->topology || editor.hasBlockingWork()
        || view->isAnimating() || view->navigationDrag != 0)
        return;
    refreshRegions();
    const int hovered = hoveredRegion();
    const Topology& topology = *target->topology;
    const bool gridMode = grid;
    const bool available = hovered >= 0 && gridMode && prepareHoverGridFill(hovered);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto drawFace = [&](const Topology& from, const Polygon& face, const QColor& line, double width,
                              const QColor& fill) {
        QVector3D centroid;
        QPolygonF polygon;
        for (std::uint32_t v : face) {
            if (v >= from.positions.size())
                return;
            centroid += from.positions[v];
            polygon << editor.projectToScreen(from.positions[v]);
        }
        if (face.empty() || !pointVisible(centroid / float(face.size())))
            return;
        QPen pen(line, width);
        pen.setStyle(Qt::SolidLine);
        painter.setPen(pen);
        painter.setBrush(fill);
        painter.drawPolygon(polygon, Qt::OddEvenFill);
    };
    if (available)
        for (std::size_t f = topology.faces.size(); f < gridPreview.faces.size(); ++f)
            drawFace(gridPreview, gridPreview.faces[f], hintBlue, 1.5, hintFill);
    for (std::size_t r = 0; r < regions.size(); ++r) {
        if ((gridMode && int(r) == hovered) || !isRegionVisible(regions[r]))
            continue;
        const bool isHovered = int(r) == hovered;
        for (const Polygon& face : regions[r].faces)
            drawFace(topology, face, isHovered ? hintBlue : QColor(80, 165, 255, 90), isHovered ? 1.5 : 1.0,
                     isHovered ? hintFill : QColor(55, 140, 255, 25));
    }
    QString text;
    if (hovered < 0) {
        Topology withQuad;
        const std::vector<std::uint32_t> quad = findCreateQuad(withQuad);
        if (!quad.empty()) {
            QPolygonF polygon;
            for (std::uint32_t v : quad)
                polygon << editor.projectToScreen(withQuad.positions[v]);
            painter.setPen(QPen(QColor(80, 165, 255, 230), 1.5));
            painter.setBrush(hintFill);
            painter.drawPolygon(polygon, Qt::OddEvenFill);
            text = QStringLiteral("LMB · Create quad");
        }
    } else if (!gridMode) {
        text = QStringLiteral("LMB · Fill | Ctrl+wheel: Grid Fill");
    } else if (!available) {
        text = QStringLiteral("Grid Fill unavailable | Ctrl+wheel: change mode");
    } else if (transitions) {
        text = QStringLiteral("LMB · Transitions (test) | Ctrl+wheel: ordinary");
    } else {
        text = QStringLiteral("LMB · Grid Fill | Ctrl+wheel: Transitions (test)");
    }
    if (!text.isEmpty()) {
        painter.setPen(hintText);
        painter.drawText(editor.hoverPosition + QPointF(14, -14), translateText(text));
    }
    painter.restore();
}

} // namespace Retopo::Tools
