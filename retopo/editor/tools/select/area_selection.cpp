// The Select tool's box and lasso areas: the area tests in widget coordinates, the lasso a drag draws, and
// the selection (or, with Control, the subtraction) of what an area covers when the gesture ends.

#include "retopo/editor/tools/select/select.h"

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Whether segments p1-p2 and q1-q2 cross (bounded, touching included).
bool segmentsCross(const QPointF& p1, const QPointF& p2, const QPointF& q1, const QPointF& q2)
{
    const auto cross = [](const QPointF& o, const QPointF& a, const QPointF& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    const double d1 = cross(q1, q2, p1), d2 = cross(q1, q2, p2), d3 = cross(p1, p2, q1), d4 = cross(p1, p2, q2);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    const auto onSegment = [](const QPointF& a, const QPointF& b, const QPointF& p) {
        return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= p.y()
            && p.y() <= std::max(a.y(), b.y());
    };
    return (d1 == 0 && onSegment(q1, q2, p1)) || (d2 == 0 && onSegment(q1, q2, p2))
        || (d3 == 0 && onSegment(p1, p2, q1)) || (d4 == 0 && onSegment(p1, p2, q2));
}

} // namespace

Select::SelectionArea Select::makeSelectionArea(const QPolygonF& polygon)
{
    SelectionArea area;
    area.polygon = polygon;
    area.bounds = polygon.boundingRect().adjusted(-0.01, -0.01, 0.01, 0.01);
    if (polygon.size() > 2) {
        area.fill.setFillRule(Qt::OddEvenFill);
        area.fill.addPolygon(polygon);
        area.fill.closeSubpath();
        area.hasFill = true;
    }
    return area;
}

bool Select::areaContainsPoint(const SelectionArea& area, const QPointF& point)
{
    if (area.polygon.size() < 3 || !area.bounds.contains(point))
        return false;
    if (area.hasFill && area.fill.contains(point))
        return true;
    const qsizetype n = area.polygon.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = area.polygon[i], b = area.polygon[(i + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double length2 = dx * dx + dy * dy;
        if (length2 <= 0)
            continue;
        const double t = std::clamp(((point.x() - a.x()) * dx + (point.y() - a.y()) * dy) / length2, 0.0, 1.0);
        if (distance(point, QPointF(a.x() + t * dx, a.y() + t * dy)) <= 0.01)
            return true;
    }
    return false;
}

bool Select::areaTouchesSegment(const SelectionArea& area, const QPointF& a, const QPointF& b)
{
    if (area.polygon.size() <= 2)
        return false;
    const QRectF segmentBounds = QRectF(a, b).normalized().adjusted(-0.01, -0.01, 0.01, 0.01);
    if (!area.bounds.intersects(segmentBounds))
        return false;
    if (areaContainsPoint(area, a) || areaContainsPoint(area, b))
        return true;
    const qsizetype n = area.polygon.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (segmentsCross(a, b, area.polygon[i], area.polygon[(i + 1) % n]))
            return true;
    }
    return false;
}

void Select::extendLasso(const QPointF& position)
{
    if (useLasso && (lassoPath.isEmpty() || distance(lassoPath.last(), position) >= 2))
        lassoPath.append(position);
}

void Select::applyAreaSelection(const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    editor.setLastSelection({});
    editor.hoverPosition = position;
    lassoPath.append(position);
    const bool vertices = editor.vertexMode();
    const bool edges = editor.edgeMode();
    const bool faces = editor.faceMode();
    const bool faceOnly = faces && !vertices && !edges;
    if (faceOnly && !editor.faceSelectionActive())
        editor.makeFaceSelectionExplicit();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    QPolygonF polygon;
    if (useLasso) {
        polygon = lassoPath;
    } else {
        const QRectF box = QRectF(editor.pressPos, position).normalized();
        polygon = QPolygonF{box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft()};
    }
    const SelectionArea area = makeSelectionArea(polygon);
    const Topology& mesh = *target->topology;
    const std::size_t n = mesh.positions.size();
    std::vector<QPointF> screen(n);
    for (std::size_t v = 0; v < n; ++v)
        screen[v] = editor.projectToScreen(mesh.positions[v]);
    // Candidates: visible to the view and, over a shown reference, not hidden behind it.
    const std::vector<bool>& visible = view->visibilityMask(*target, true).vertices;
    const bool hasReference = editor.referenceObject(*target) != nullptr;
    const bool depthTest = hasReference && !(view->xray && !view->retopologyOverlay);
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);
    std::vector<char> candidate(n, 0);
    for (std::size_t v = 0; v < n; ++v) {
        if (v >= visible.size() || !visible[v])
            continue;
        QVector3D point = mesh.positions[v];
        if (depthTest && !editor.isPointVisible(point, tolerance))
            continue;
        candidate[v] = 1;
    }
    std::set<std::uint32_t> chosen;
    if (vertices) {
        for (std::size_t v = 0; v < n; ++v)
            if (candidate[v] && areaContainsPoint(area, screen[v]))
                chosen.insert(std::uint32_t(v));
    }
    if (edges) {
        for (const auto& e : mesh.edges) {
            if (e[0] >= n || e[1] >= n || !(candidate[e[0]] || candidate[e[1]]))
                continue;
            if (!areaTouchesSegment(area, screen[e[0]], screen[e[1]]))
                continue;
            chosen.insert(e[0]);
            chosen.insert(e[1]);
            if (editor.currentTool == Editor::SelectTool && !vertices) {
                const std::uint64_t key = Editor::edgeKey(e[0], e[1]);
                if (control && !shift)
                    editor.selectedEdges.erase(key);
                else
                    editor.selectedEdges.insert(key);
            }
        }
    }
    if (faces) {
        for (const Polygon& face : mesh.faces) {
            if (face.size() < 3)
                continue;
            bool anyCandidate = false, valid = true;
            for (std::uint32_t v : face) {
                if (v >= n) {
                    valid = false;
                    break;
                }
                anyCandidate = anyCandidate || candidate[v];
            }
            if (!valid || !anyCandidate)
                continue;
            bool touches = false;
            QPolygonF outline;
            for (std::size_t i = 0; i < face.size() && !touches; ++i) {
                outline.append(screen[face[i]]);
                touches = areaTouchesSegment(area, screen[face[i]], screen[face[(i + 1) % face.size()]]);
            }
            if (!touches) {
                // The area may lie wholly inside the face.
                QPainterPath facePath;
                facePath.setFillRule(Qt::OddEvenFill);
                facePath.addPolygon(outline);
                facePath.closeSubpath();
                touches = !area.polygon.isEmpty() && facePath.intersects(area.fill);
            }
            if (!touches)
                continue;
            for (std::uint32_t v : face)
                chosen.insert(v);
            if (faceOnly) {
                const std::set<int> key(face.begin(), face.end());
                if (control && !shift)
                    editor.selectedFaces.erase(key);
                else
                    editor.selectedFaces.insert(key);
            }
        }
    }
    for (std::uint32_t v : chosen) {
        if (control && shift)
            editor.selectedVertices.insert(v);
        else if (control)
            editor.selectedVertices.remove(v);
        else if (shift && editor.currentTool != Editor::SelectTool && editor.selectedVertices.contains(v))
            editor.selectedVertices.remove(v);
        else
            editor.selectedVertices.insert(v);
    }
    if (faceOnly) {
        editor.selectedVertices.clear();
        for (const auto& face : editor.selectedFaces)
            for (int v : face)
                editor.selectedVertices.insert(std::uint32_t(v));
        editor.rebuildFaceEdgeSet();
    }
    if (editor.currentTool == Editor::SelectTool && edges && !vertices) {
        if (!faces) {
            editor.selectedVertices.clear();
            for (std::uint64_t key : editor.selectedEdges) {
                const auto ends = edgeKeyEnds(key);
                editor.selectedVertices.insert(ends.first);
                editor.selectedVertices.insert(ends.second);
            }
        }
        editor.rememberSelection();
    }
}

} // namespace Retopo::Tools
