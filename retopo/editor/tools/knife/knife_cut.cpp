// The knife's cut computation: the clicked polyline traced in screen space over the visible part of the
// Low, crossed edges split, consecutive crossings joined inside their polygon, polygons split along
// chords from corner to corner, and the new vertices fitted to the reference when asked. Also the
// knife's point picking and its visibility test against the lifted Low.

#include "retopo/editor/tools/knife/knife.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "geometry/topology_geometry.h"

#include <QCheckBox>
#include <QLineF>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

namespace Retopo::Tools {

using EdgePair = std::pair<std::uint32_t, std::uint32_t>;

// What every cut of one base derives from it: its edge set, its loose edges and whether its polygons
// are whole. Kept for the last base, so that a pointer move over a large Low does not rebuild them.
struct KnifeBaseFacts {
    std::uint64_t serial = ~std::uint64_t(0);
    std::set<EdgePair> edges, loose;
    bool valid = true;
};

namespace {

const KnifeBaseFacts& baseFacts(std::uint64_t serial, const Topology& base)
{
    static KnifeBaseFacts facts;
    if (facts.serial == serial)
        return facts;
    facts = KnifeBaseFacts();
    facts.serial = serial;
    for (const auto& e : base.edges)
        facts.edges.insert(e[0] < e[1] ? EdgePair{e[0], e[1]} : EdgePair{e[1], e[0]});
    std::set<EdgePair> bordered;
    for (const Polygon& face : base.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            bordered.insert(a < b ? EdgePair{a, b} : EdgePair{b, a});
        }
    for (const EdgePair& e : facts.edges)
        if (!bordered.count(e))
            facts.loose.insert(e);
    for (const EdgePair& e : bordered)
        if (!facts.edges.count(e))
            facts.valid = false;
    for (const Polygon& face : base.faces)
        if (!facts.valid || base.faceTriangles(face).empty()) {
            facts.valid = false;
            break;
        }
    return facts;
}

} // namespace

std::uint64_t Knife::newBaseSerial()
{
    static std::uint64_t next = 0;
    return ++next;
}

// The cut's edge set: the base's edges (shared, never copied) with what the cut removed and added.
struct KnifeEdgeSet {
    const std::set<EdgePair>* base = nullptr;
    std::set<EdgePair> added, removed;
    bool count(const EdgePair& e) const { return added.count(e) || (base->count(e) && !removed.count(e)); }
    void insert(const EdgePair& e)
    {
        if (base->count(e))
            removed.erase(e);
        else
            added.insert(e);
    }
    void erase(const EdgePair& e)
    {
        added.erase(e);
        if (base->count(e))
            removed.insert(e);
    }
};

struct Knife::Work {
    Topology* out = nullptr;
    std::set<std::uint32_t>* selection = nullptr;
    const Object* target = nullptr;
    KnifeEdgeSet edges;
    std::set<EdgePair> loose;
    bool changed = false;
    bool modified = false; // anything differs from the base (the cached occlusion no longer applies)
    std::shared_ptr<Geometry> occlusion;
    float visibilityTolerance = 1e-6f;
    float mergeTolerance = 1e-6f;
    QMatrix4x4 viewProjection;
    std::vector<QPointF> screen; // per vertex of out, from its lifted position
    std::vector<float> clipW;
    std::set<std::size_t> touched; // polygons changed or added by this computation
    bool baseValid = true;         // every base polygon triangulates and has its sides in the edge list
    const std::vector<QPointF>* points = nullptr;
};

namespace {

EdgePair ordered(std::uint32_t a, std::uint32_t b)
{
    return a < b ? EdgePair{a, b} : EdgePair{b, a};
}

double dot2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.x() + a.y() * b.y();
}

double cross2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

double distance2(const QPointF& a, const QPointF& b)
{
    return dot2(a - b, a - b);
}

struct ProjectionGuard {
    Editor& editor;
    bool cached;
    QMatrix4x4 matrix;
    explicit ProjectionGuard(Editor& e) : editor(e), cached(e.projectionCached), matrix(e.cachedViewProjection) {}
    ~ProjectionGuard()
    {
        editor.projectionCached = cached;
        editor.cachedViewProjection = matrix;
    }
};

struct WorkGuard {
    Knife::Work*& slot;
    ~WorkGuard() { slot = nullptr; }
};

QByteArray liftKey(const Viewport* view, const Object& target)
{
    QByteArray key;
    const Object* parent = nullptr;
    for (const Object& object : view->objects)
        if (object.id == target.parentId)
            parent = &object;
    const std::uint64_t identity = parent && parent->geometry ? Viewport::geometryIdentity(parent->geometry) : 0;
    key.append(reinterpret_cast<const char*>(&identity), 8);
    const float values[2] = {view->childOffset, view->surfaceOffset};
    key.append(reinterpret_cast<const char*>(values), 8);
    key.append(char(view->surfaceOverlay));
    key.append(target.id.toUtf8());
    return key;
}

bool polygonContains(const std::vector<QPointF>& polygon, const QPointF& point)
{
    // Odd-even rule.
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[j];
        if ((a.y() > point.y()) != (b.y() > point.y())) {
            const double x = (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x();
            if (point.x() < x)
                inside = !inside;
        }
    }
    return inside;
}

} // namespace

// ---- Visibility and picking ----

bool Knife::isPointVisible(const QVector3D& point) const
{
    const Viewport* view = viewport();
    if (!cutWork || !cutWork->occlusion || !cutWork->target)
        return true;
    const QVector3D lifted = view->applySurfaceOffset(*cutWork->target, point);
    QVector3D origin, direction;
    if (!view->screenToRay(editor.worldToScreen(lifted), origin, direction))
        return true;
    float reach = std::numeric_limits<float>::max();
    QVector3D hit;
    if (!cutWork->occlusion->raycast(origin, direction, reach, hit, true, view->isolationFilter(cutWork->target)))
        return true;
    return (lifted - origin).length() <= (hit - origin).length() + cutWork->visibilityTolerance;
}

namespace {

struct PickRadii {
    double vertex2, edge2;
};

PickRadii radiiOf(int mode)
{
    if (mode == 1)
        return {0.0001, 81};
    if (mode == 2)
        return {0.0001, 0.0001};
    return {144, 81};
}

// The shared pick over a topology whose screen positions and clip w come from the callbacks.
Knife::Pick knifePick(const Topology& topology, const QPointF& probe, int mode,
                            const std::function<QPointF(std::uint32_t)>& screenOf,
                            const std::function<float(std::uint32_t)>& clipOf,
                            const std::function<bool(const QVector3D&)>& visible)
{
    std::vector<bool> corner(topology.positions.size(), false);
    for (const Polygon& face : topology.faces)
        for (std::uint32_t v : face)
            if (v < corner.size())
                corner[v] = true;
    const PickRadii radii = radiiOf(mode);
    int best = -1;
    double r2 = radii.vertex2, bestDistance = 0;
    for (std::uint32_t v = 0; v < topology.positions.size(); ++v) {
        const QPointF s = screenOf(v);
        const double d2 = distance2(s, probe);
        if (d2 >= r2 && std::abs(std::sqrt(d2) - std::sqrt(r2)) >= 0.01)
            continue;
        bool candidate;
        if (best < 0)
            candidate = d2 < r2;
        else if (std::abs(std::sqrt(d2) - std::sqrt(r2)) < 0.01)
            candidate = corner[v] && !corner[std::size_t(best)];
        else
            candidate = d2 < r2;
        if (!candidate || !visible(topology.positions[v]))
            continue;
        best = int(v);
        r2 = d2;
        bestDistance = std::sqrt(d2);
    }
    int bestEdge = -1;
    double s2 = radii.edge2, bestU = 0;
    QVector3D edgePoint;
    for (std::size_t e = 0; e < topology.edges.size(); ++e) {
        const std::uint32_t p = topology.edges[e][0], q = topology.edges[e][1];
        if (p >= topology.positions.size() || q >= topology.positions.size())
            continue;
        const QPointF P = screenOf(p), Q = screenOf(q);
        const double length2 = distance2(P, Q);
        if (length2 < 0.00000001)
            continue;
        const double u = std::clamp(dot2(probe - P, Q - P) / length2, 0.0, 1.0);
        const double d2 = distance2(probe, P + u * (Q - P));
        if (!(d2 < s2))
            continue;
        QVector3D point;
        if (mode == 1) {
            point = (topology.positions[p] + topology.positions[q]) * 0.5f;
        } else {
            const double wp = clipOf(p), wq = clipOf(q);
            const double denominator = u * wp + (1 - u) * wq;
            const double t = std::abs(denominator) <= 1e-12 ? u : u * wp / denominator;
            point = topology.positions[p] * float(1 - t) + topology.positions[q] * float(t);
        }
        if (!visible(point))
            continue;
        bestEdge = int(e);
        s2 = d2;
        bestU = u;
        edgePoint = point;
    }
    Knife::Pick pick;
    if (best >= 0 && (bestEdge < 0 || bestDistance <= std::sqrt(s2) + 3)) {
        pick.vertex = best;
        pick.position = topology.positions[std::size_t(best)];
    } else if (bestEdge >= 0) {
        pick.edge = bestEdge;
        pick.edgeParameter = bestU;
        pick.position = edgePoint;
    }
    return pick;
}

} // namespace

Knife::Pick Knife::pickElement(const Topology& topology, const QPointF& probe, int snapMode) const
{
    const Viewport* view = viewport();
    const Object* target = cutWork ? cutWork->target : editor.targetObject();
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 vp = projection * viewMatrix;
    const bool cached = cutWork && cutWork->out == &topology && cutWork->screen.size() == topology.positions.size();
    return knifePick(
        topology, probe, snapMode,
        [&](std::uint32_t v) {
            if (cached)
                return cutWork->screen[v];
            return editor.worldToScreen(target ? view->applySurfaceOffset(*target, topology.positions[v])
                                               : topology.positions[v]);
        },
        [&](std::uint32_t v) {
            if (cached)
                return cutWork->clipW[v];
            const QVector3D lifted = target ? view->applySurfaceOffset(*target, topology.positions[v]) : topology.positions[v];
            return vp.map(QVector4D(lifted, 1)).w();
        },
        [&](const QVector3D& point) { return isPointVisible(point); });
}

Knife::Pick Knife::pickHover(const Topology& topology, const QPointF& probe, int snapMode) const
{
    const Viewport* view = viewport();
    const Object* target = editor.targetObject();
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 vp = projection * viewMatrix;
    const auto lift = [&](const QVector3D& p) { return target ? view->applySurfaceOffset(*target, p) : p; };
    std::vector<QPointF> screen(topology.positions.size());
    std::vector<float> clip(topology.positions.size());
    for (std::size_t v = 0; v < topology.positions.size(); ++v) {
        const QVector4D c = vp.map(QVector4D(lift(topology.positions[v]), 1));
        clip[v] = c.w();
        screen[v] = c.w() > 0 ? QPointF(double(view->width()) * (double(c.x() / c.w()) + 1.0) * 0.5,
                                        double(view->height()) * (1.0 - double(c.y() / c.w())) * 0.5)
                              : QPointF(-1e9, -1e9);
    }
    return knifePick(
        topology, probe, snapMode, [&](std::uint32_t v) { return screen[v]; }, [&](std::uint32_t v) { return clip[v]; },
        [&](const QVector3D& point) { return view->isPointVisible(point, target); });
}

namespace {

// The point of a polygon of the topology under the widget position, nearest the camera; false when no
// polygon is there.
bool polygonPointAt(const Editor& editor, const Topology& topology, const QPointF& probe,
                    const std::function<QPointF(std::uint32_t)>& screenOf,
                    const std::function<float(std::uint32_t)>& clipOf,
                    const std::function<QVector3D(const QVector3D&)>& lift, QVector3D& output)
{
    QVector3D origin, direction;
    if (topology.faces.empty() || !editor.viewport()->screenToRay(probe, origin, direction))
        return false;
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (const Polygon& face : topology.faces) {
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        bool inRange = true;
        for (std::uint32_t v : face) {
            if (v >= topology.positions.size()) {
                inRange = false;
                break;
            }
            const QPointF s = screenOf(v);
            minX = std::min(minX, s.x());
            maxX = std::max(maxX, s.x());
            minY = std::min(minY, s.y());
            maxY = std::max(maxY, s.y());
        }
        if (!inRange || probe.x() < minX - 1e-6 || probe.x() > maxX + 1e-6 || probe.y() < minY - 1e-6
            || probe.y() > maxY + 1e-6)
            continue;
        const std::vector<std::uint32_t> triangles = topology.faceTriangles(face);
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            const std::uint32_t corners[3] = {triangles[t], triangles[t + 1], triangles[t + 2]}; // vertex indices
            const QPointF a = screenOf(corners[0]), b = screenOf(corners[1]), c = screenOf(corners[2]);
            const double area = cross2(b - a, c - a);
            if (std::abs(area) < 0.00000001)
                continue;
            double w[3] = {cross2(b - probe, c - probe) / area, cross2(c - probe, a - probe) / area, 0};
            w[2] = 1 - w[0] - w[1];
            if (std::min({w[0], w[1], w[2]}) < -0.0000001)
                continue;
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                w[k] /= double(clipOf(corners[k]));
                sum += w[k];
            }
            if (std::abs(sum) < 1e-12)
                continue;
            QVector3D candidate;
            for (int k = 0; k < 3; ++k)
                candidate += topology.positions[corners[k]] * float(w[k] / sum);
            const double d = (lift(candidate) - origin).lengthSquared();
            if (d < best) {
                best = d;
                output = candidate;
                found = true;
            }
        }
    }
    return found;
}

} // namespace

// ---- Edge bookkeeping ----

void Knife::addEdge(std::uint32_t a, std::uint32_t b)
{
    Work& w = *cutWork;
    if (a == b || w.edges.count(ordered(a, b)))
        return;
    w.edges.insert(ordered(a, b));
    w.out->edges.push_back({a, b});
    w.modified = true;
}

void Knife::splitEdge(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    Work& w = *cutWork;
    const EdgePair ab = ordered(a, b);
    if (w.loose.erase(ab)) {
        w.loose.insert(ordered(a, c));
        w.loose.insert(ordered(c, b));
    }
    w.edges.erase(ab);
    auto& list = w.out->edges;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::array<std::uint32_t, 2>& e) { return ordered(e[0], e[1]) == ab; }),
               list.end());
    addEdge(a, c);
    addEdge(c, b);
    for (std::size_t f = 0; f < w.out->faces.size(); ++f) {
        Polygon& face = w.out->faces[f];
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t x = face[i], y = face[(i + 1) % face.size()];
            if ((x == a && y == b) || (x == b && y == a)) {
                face.insert(face.begin() + std::ptrdiff_t(i + 1), c);
                w.touched.insert(f);
                break;
            }
        }
    }
    w.modified = true;
}

void Knife::splitPolygons()
{
    Work& w = *cutWork;
    if (w.loose.empty())
        return;
    Topology& out = *w.out;
    for (std::size_t k = 0; k < out.faces.size();) {
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (std::uint32_t v : out.faces[k]) {
            const QPointF& p = w.screen[v];
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
        // Most polygons of a large Low lie away from every chord: skip them before any set is built.
        bool nearChord = false;
        for (const EdgePair& pair : w.loose) {
            const QPointF middle = (w.screen[pair.first] + w.screen[pair.second]) * 0.5;
            if (middle.x() >= minX && middle.x() <= maxX && middle.y() >= minY && middle.y() <= maxY) {
                nearChord = true;
                break;
            }
        }
        if (!nearChord) {
            ++k;
            continue;
        }
        const Polygon face = out.faces[k];
        std::vector<QPointF> polygon;
        for (std::uint32_t v : face)
            polygon.push_back(w.screen[v]);
        const std::set<std::uint32_t> corners(face.begin(), face.end());
        std::set<EdgePair> sides;
        for (std::size_t i = 0; i < face.size(); ++i)
            sides.insert(ordered(face[i], face[(i + 1) % face.size()]));
        std::map<std::uint32_t, std::vector<std::uint32_t>> graph;
        for (const EdgePair& pair : w.loose) {
            if (sides.count(pair))
                continue;
            const QPointF a = w.screen[pair.first], b = w.screen[pair.second];
            bool inside = true;
            for (double t : {0.25, 0.5, 0.75}) {
                const QPointF p = a + t * (b - a);
                if (p.x() < minX || p.x() > maxX || p.y() < minY || p.y() > maxY || !polygonContains(polygon, p)) {
                    inside = false;
                    break;
                }
            }
            if (!inside)
                continue;
            graph[pair.first].push_back(pair.second);
            graph[pair.second].push_back(pair.first);
        }
        bool split = false;
        if (!graph.empty())
            for (std::size_t f = 0; f < face.size() && !split; ++f) {
                const std::uint32_t s = face[f];
                std::deque<std::uint32_t> queue{s};
                std::map<std::uint32_t, std::uint32_t> predecessor{{s, s}};
                int reached = -1;
                while (!queue.empty() && reached < 0) {
                    const std::uint32_t x = queue.front();
                    queue.pop_front();
                    const auto neighbours = graph.find(x);
                    if (neighbours == graph.end())
                        continue;
                    for (std::uint32_t y : neighbours->second) {
                        if (predecessor.count(y))
                            continue;
                        predecessor[y] = x;
                        if (corners.count(y)) {
                            reached = int(y);
                            break;
                        }
                        queue.push_back(y);
                    }
                }
                if (reached < 0)
                    continue;
                std::vector<std::uint32_t> path{std::uint32_t(reached)};
                while (path.back() != s)
                    path.push_back(predecessor[path.back()]);
                std::reverse(path.begin(), path.end()); // s ... e
                const std::size_t n = face.size();
                const std::size_t fi = f;
                const std::size_t gi = std::size_t(std::find(face.begin(), face.end(), std::uint32_t(reached)) - face.begin());
                Polygon one, two;
                for (std::size_t i = fi;; i = (i + 1) % n) {
                    one.push_back(face[i]);
                    if (i == gi)
                        break;
                }
                for (std::size_t i = path.size() - 1; i-- > 1;)
                    one.push_back(path[i]);
                for (std::size_t i = gi;; i = (i + 1) % n) {
                    two.push_back(face[i]);
                    if (i == fi)
                        break;
                }
                for (std::size_t i = 1; i + 1 < path.size(); ++i)
                    two.push_back(path[i]);
                if (out.faceTriangles(one).empty() || out.faceTriangles(two).empty())
                    continue;
                out.faces[k] = std::move(one);
                out.faces.push_back(std::move(two));
                w.touched.insert(k);
                w.touched.insert(out.faces.size() - 1);
                w.changed = w.modified = true;
                split = true;
            }
        if (!split)
            ++k;
    }
}

bool Knife::finalizePolygons()
{
    Work& w = *cutWork;
    Topology& out = *w.out;
    const auto check = [&](std::size_t f) { return !out.faceTriangles(out.faces[f]).empty(); };
    if (w.baseValid) {
        for (std::size_t f : w.touched)
            if (!check(f))
                return false;
    } else {
        for (std::size_t f = 0; f < out.faces.size(); ++f)
            if (!check(f))
                return false;
    }
    const auto complete = [&](std::size_t f) {
        const Polygon& face = out.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            addEdge(face[i], face[(i + 1) % face.size()]);
    };
    if (w.baseValid) {
        for (std::size_t f : w.touched)
            complete(f);
    } else {
        for (std::size_t f = 0; f < out.faces.size(); ++f)
            complete(f);
    }
    return true;
}

// ---- Resolving a point ----

int Knife::resolvePoint(const QPointF& probe, int pointIndex)
{
    Work& w = *cutWork;
    const int mode = pointIndex < int(pointSnapModes.size()) ? pointSnapModes[std::size_t(pointIndex)]
        : pointIndex < int(points.size())                   ? 0
                                                            : snapMode;
    const Pick pick = pickElement(*w.out, probe, mode);
    if (pick.vertex >= 0)
        return pick.vertex;
    const auto append = [&](const QVector3D& point) {
        w.out->positions.push_back(point);
        const QVector3D lifted = viewport()->applySurfaceOffset(*w.target, point);
        w.screen.push_back(editor.worldToScreen(lifted));
        w.clipW.push_back(w.viewProjection.map(QVector4D(lifted, 1)).w());
        w.modified = true;
        return std::uint32_t(w.out->positions.size() - 1);
    };
    if (pick.edge >= 0) {
        const std::uint32_t p = w.out->edges[std::size_t(pick.edge)][0], q = w.out->edges[std::size_t(pick.edge)][1];
        const std::uint32_t n = append(pick.position);
        splitEdge(p, q, n);
        w.selection->insert(n);
        w.changed = true;
        return int(n);
    }
    QVector3D point;
    if (!polygonPointAt(
            editor, *w.out, probe, [&](std::uint32_t v) { return w.screen[v]; },
            [&](std::uint32_t v) { return w.clipW[v]; },
            [&](const QVector3D& p) { return viewport()->applySurfaceOffset(*w.target, p); }, point))
        return -1;
    const std::uint32_t n = append(point);
    w.selection->insert(n);
    w.changed = true;
    return int(n);
}

// ---- The cut ----

bool Knife::cut(const std::vector<QPointF>& points, Topology& output, std::set<std::uint32_t>& outputSelection)
{
    message.clear();
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!target || !target->topology || target->id != targetId) {
        message = QStringLiteral("Select an editable mesh");
        return false;
    }
    if (points.size() < 2) {
        message = QStringLiteral("Click the next cut point");
        return false;
    }
    output = baseTopology;
    outputSelection.clear();

    ProjectionGuard projectionGuard(editor);
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    Work work;
    work.viewProjection = projection * viewMatrix;
    editor.projectionCached = true;
    editor.cachedViewProjection = work.viewProjection;
    work.out = &output;
    work.selection = &outputSelection;
    work.target = target;
    work.points = &points;
    cutWork = &work;
    WorkGuard workGuard{cutWork};

    {
        const KnifeBaseFacts& facts = baseFacts(baseSerial, baseTopology);
        work.edges.base = &facts.edges;
        work.loose = facts.loose;
        work.baseValid = facts.valid;
    }
    work.screen.resize(output.positions.size());
    work.clipW.resize(output.positions.size());
    for (std::size_t v = 0; v < output.positions.size(); ++v) {
        const QVector3D lifted = view->applySurfaceOffset(*target, output.positions[v]);
        const QVector4D clip = work.viewProjection.map(QVector4D(lifted, 1));
        work.clipW[v] = clip.w();
        work.screen[v] = editor.worldToScreen(lifted);
    }
    const std::size_t baseCount = output.positions.size();
    const QByteArray lift = liftKey(view, *target);

    const auto anyInvalid = [&] {
        if (work.baseValid) {
            for (std::size_t f : work.touched)
                if (output.faceTriangles(output.faces[f]).empty())
                    return true;
            return false;
        }
        for (const Polygon& face : output.faces)
            if (output.faceTriangles(face).empty())
                return true;
        return false;
    };
    const auto parameter = [](const QPointF& point, const QPointF& a, const QPointF& e, double t) {
        return dot2(point - a, e) / t;
    };

    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF A0 = points[i - 1], B0 = points[i];
        if (distance2(A0, B0) < 4.0)
            continue;
        if (anyInvalid()) {
            message = QStringLiteral("Cut would create a folded or collapsed face");
            return false;
        }
        // The occlusion mesh: the lifted Low as it stands; the base one is kept between computations.
        if (!work.modified && occlusionCache.baseSerial == baseSerial && occlusionCache.liftKey == lift
            && occlusionCache.geometry) {
            work.occlusion = occlusionCache.geometry;
        } else {
            Topology lifted = output;
            for (QVector3D& p : lifted.positions)
                p = view->applySurfaceOffset(*target, p);
            work.occlusion = geometryFromTopology(lifted, true);
            work.occlusion->ensureLookup(CancelFlag());
            if (!work.modified) {
                occlusionCache.baseSerial = baseSerial;
                occlusionCache.liftKey = lift;
                occlusionCache.geometry = work.occlusion;
            }
        }
        work.visibilityTolerance = std::max(0.000001f, view->sceneRadius * 0.00001f);
        work.mergeTolerance = std::max(view->distance * 0.000002f, view->sceneRadius * 0.000001f);

        // Already cut: the segment runs along visible existing edges.
        {
            const QPointF d = B0 - A0;
            const double L = std::sqrt(dot2(d, d)), L2 = dot2(d, d);
            std::vector<std::pair<double, double>> intervals;
            for (const auto& e : output.edges) {
                const QPointF P = work.screen[e[0]], Q = work.screen[e[1]];
                if (std::abs(cross2(d, P - A0)) > 0.25 * L || std::abs(cross2(d, Q - A0)) > 0.25 * L)
                    continue;
                if (!isPointVisible((output.positions[e[0]] + output.positions[e[1]]) * 0.5f))
                    continue;
                const double t0 = dot2(P - A0, d) / L2, t1 = dot2(Q - A0, d) / L2;
                intervals.push_back({std::min(t0, t1), std::max(t0, t1)});
            }
            std::sort(intervals.begin(), intervals.end());
            double covered = 0;
            for (const auto& [start, end] : intervals) {
                if (start > covered + 0.000001)
                    break;
                covered = std::max(covered, end);
            }
            if (covered >= 0.999999)
                continue;
        }

        const std::size_t segmentStart = output.positions.size();
        const int c = resolvePoint(A0, int(i - 1));
        const int b = resolvePoint(B0, int(i));
        const QPointF A = c >= 0 ? work.screen[std::size_t(c)] : A0;
        const QPointF B = b >= 0 ? work.screen[std::size_t(b)] : B0;
        const QPointF e = B - A;
        const double T = dot2(e, e);
        if (T < 0.000001)
            continue;
        std::vector<std::pair<double, std::uint32_t>> crossings;
        if (c >= 0)
            crossings.push_back({0, std::uint32_t(c)});
        if (b >= 0)
            crossings.push_back({1, std::uint32_t(b)});
        const double rootT = std::sqrt(T);
        for (std::uint32_t v = 0; v < output.positions.size(); ++v) {
            const QPointF S = work.screen[v];
            const double s = parameter(S, A, e, T);
            if (!(s > 0.000001 && s < 0.999999) || !(std::abs(cross2(e, S - A)) < 0.25 * rootT))
                continue;
            if (isPointVisible(output.positions[v]))
                crossings.push_back({s, v});
        }
        const std::vector<std::array<std::uint32_t, 2>> edgeList = output.edges;
        const double minX = std::min(A.x(), B.x()), maxX = std::max(A.x(), B.x());
        const double minY = std::min(A.y(), B.y()), maxY = std::max(A.y(), B.y());
        for (const auto& edge : edgeList) {
            const std::uint32_t p = edge[0], q = edge[1];
            if (int(p) == c || int(q) == c || int(p) == b || int(q) == b)
                continue;
            const QPointF P = work.screen[p], Q = work.screen[q];
            if (std::max(P.x(), Q.x()) < minX || std::min(P.x(), Q.x()) > maxX || std::max(P.y(), Q.y()) < minY
                || std::min(P.y(), Q.y()) > maxY)
                continue;
            QPointF X;
            if (QLineF(A, B).intersects(QLineF(P, Q), &X) != QLineF::BoundedIntersection)
                continue;
            const double s = parameter(X, A, e, T);
            const double pq2 = distance2(P, Q);
            if (s < 0.000001 || s > 0.999999 || pq2 < 0.000000001)
                continue;
            const double u = dot2(X - P, Q - P) / pq2;
            const double wp = work.clipW[p], wq = work.clipW[q];
            const double denominator = u * wp + (1 - u) * wq;
            const double t = std::abs(denominator) <= 0.000000000001 ? u : u * wp / denominator;
            const QVector3D point = output.positions[p] * float(1 - t) + output.positions[q] * float(t);
            if (!isPointVisible(point))
                continue;
            std::uint32_t chosen;
            if (distance2(X, P) <= 16)
                chosen = p;
            else if (distance2(X, Q) <= 16)
                chosen = q;
            else {
                output.positions.push_back(point);
                const QVector3D lifted = view->applySurfaceOffset(*target, point);
                work.screen.push_back(editor.worldToScreen(lifted));
                work.clipW.push_back(work.viewProjection.map(QVector4D(lifted, 1)).w());
                chosen = std::uint32_t(output.positions.size() - 1);
                splitEdge(p, q, chosen);
                work.changed = work.modified = true;
            }
            crossings.push_back({parameter(work.screen[chosen], A, e, T), chosen});
            outputSelection.insert(chosen);
        }

        // Loose crossings that coincide with a crossing on a polygon take that one over.
        std::vector<bool> onPolygon(output.positions.size(), false);
        for (const Polygon& face : output.faces)
            for (std::uint32_t v : face)
                onPolygon[v] = true;
        std::set<std::uint32_t> crossed;
        for (const auto& crossing : crossings)
            crossed.insert(crossing.second);
        for (auto& crossing : crossings) {
            if (onPolygon[crossing.second])
                continue;
            for (const auto& other : crossings)
                if (onPolygon[other.second]
                    && (output.positions[other.second] - output.positions[crossing.second]).length()
                        <= work.mergeTolerance) {
                    crossing = other;
                    break;
                }
        }
        std::sort(crossings.begin(), crossings.end());
        {
            std::set<std::uint32_t> seen;
            std::vector<std::pair<double, std::uint32_t>> unique;
            for (const auto& crossing : crossings)
                if (seen.insert(crossing.second).second)
                    unique.push_back(crossing);
            crossings = std::move(unique);
        }
        // A vertex this segment created that lost all its crossings to the merge is dropped again: it
        // would otherwise stay behind as a loose, selected vertex.
        {
            std::set<std::uint32_t> kept;
            for (const auto& crossing : crossings)
                kept.insert(crossing.second);
            std::vector<std::uint32_t> dropped;
            for (std::uint32_t v : crossed)
                if (v >= segmentStart && !kept.count(v) && !onPolygon[v]) {
                    bool hasEdge = false;
                    // Edges at a vertex of this computation are all among the added ones.
                    for (const EdgePair& edge : work.edges.added)
                        if (edge.first == v || edge.second == v) {
                            hasEdge = true;
                            break;
                        }
                    if (!hasEdge)
                        dropped.push_back(v);
                }
            std::sort(dropped.rbegin(), dropped.rend());
            for (std::uint32_t v : dropped) {
                const auto shift = [v](std::uint32_t x) { return x > v ? x - 1 : x; };
                output.positions.erase(output.positions.begin() + std::ptrdiff_t(v));
                work.screen.erase(work.screen.begin() + std::ptrdiff_t(v));
                work.clipW.erase(work.clipW.begin() + std::ptrdiff_t(v));
                for (auto& edge : output.edges)
                    edge = {shift(edge[0]), shift(edge[1])};
                for (Polygon& face : output.faces)
                    for (std::uint32_t& corner : face)
                        corner = shift(corner);
                const auto shiftSet = [&](std::set<EdgePair>& set) {
                    std::set<EdgePair> moved;
                    for (const EdgePair& edge : set)
                        moved.insert({shift(edge.first), shift(edge.second)});
                    set = std::move(moved);
                };
                shiftSet(work.edges.added);
                shiftSet(work.edges.removed);
                shiftSet(work.loose);
                std::set<std::uint32_t> selection;
                for (std::uint32_t x : outputSelection)
                    if (x != v)
                        selection.insert(shift(x));
                outputSelection = std::move(selection);
                for (auto& crossing : crossings)
                    crossing.second = shift(crossing.second);
            }
        }

        // New edges between consecutive crossings inside one polygon.
        for (std::size_t k = 1; k < crossings.size(); ++k) {
            const std::uint32_t u = crossings[k - 1].second, w = crossings[k].second;
            if (u == w || work.edges.count(ordered(u, w)))
                continue;
            const QPointF su = work.screen[u], sw = work.screen[w];
            const QPointF probes[3] = {su + 0.25 * (sw - su), su + 0.5 * (sw - su), su + 0.75 * (sw - su)};
            std::vector<QPointF> polygon;
            for (const Polygon& face : output.faces) {
                double fx0 = 1e300, fx1 = -1e300, fy0 = 1e300, fy1 = -1e300;
                for (std::uint32_t v : face) {
                    const QPointF& p = work.screen[v];
                    fx0 = std::min(fx0, p.x());
                    fx1 = std::max(fx1, p.x());
                    fy0 = std::min(fy0, p.y());
                    fy1 = std::max(fy1, p.y());
                }
                bool inside = true;
                for (const QPointF& p : probes)
                    inside = inside && p.x() >= fx0 && p.x() <= fx1 && p.y() >= fy0 && p.y() <= fy1;
                if (!inside)
                    continue;
                polygon.clear();
                for (std::uint32_t v : face)
                    polygon.push_back(work.screen[v]);
                for (const QPointF& p : probes)
                    inside = inside && polygonContains(polygon, p);
                if (!inside)
                    continue;
                work.edges.insert(ordered(u, w));
                output.edges.push_back({u, w});
                work.loose.insert(ordered(u, w));
                outputSelection.insert(u);
                outputSelection.insert(w);
                work.changed = work.modified = true;
                break;
            }
        }
        splitPolygons();
        if (output.positions.size() > std::size_t(2147483647)) {
            message = QStringLiteral("Knife exceeds the geometry index representation");
            return false;
        }
    }

    if (!work.changed)
        return true;
    if (!finalizePolygons()) {
        message = QStringLiteral("Cut would create a folded or collapsed face");
        return false;
    }
    if (autoFitCheck && autoFitCheck->isChecked()) {
        if (const Object* reference = editor.referenceObject(*target)) {
            for (std::size_t v = baseCount; v < output.positions.size(); ++v) {
                const QPointF screen = editor.worldToScreen(view->applySurfaceOffset(*target, output.positions[v]));
                QVector3D point;
                if (editor.surfacePointAt(screen, point))
                    output.positions[v] = point;
                else
                    output.positions[v] = editor.snapWorldPoint(reference, output.positions[v], nullptr);
            }
            for (std::size_t f = 0; f < output.faces.size(); ++f) {
                bool moved = false;
                for (std::uint32_t v : output.faces[f])
                    moved = moved || v >= baseCount;
                if ((moved || !work.baseValid) && output.faceTriangles(output.faces[f]).empty()) {
                    message = QStringLiteral("Auto fit would collapse a face; disable it or adjust the cut");
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace Retopo::Tools
