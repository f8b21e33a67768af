// The Select tool's circle brush: the left button paints the component selection along the pointer's
// path (Shift adds, the right button or Ctrl subtracts), Ctrl+wheel and the bracket keys change the
// radius, Esc restores the selection the stroke started from.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

double segmentDistance2(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double l2 = ab.x() * ab.x() + ab.y() * ab.y();
    double s = 0;
    if (l2 > 0)
        s = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / l2, 0.0, 1.0);
    const QPointF d = p - (a + s * ab);
    return d.x() * d.x() + d.y() * d.y();
}

bool segmentsIntersect(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d)
{
    const auto orient = [](const QPointF& p, const QPointF& q, const QPointF& r) {
        return (q.x() - p.x()) * (r.y() - p.y()) - (q.y() - p.y()) * (r.x() - p.x());
    };
    const auto within = [](const QPointF& p, const QPointF& q, const QPointF& r) {
        return std::min(p.x(), r.x()) <= q.x() && q.x() <= std::max(p.x(), r.x()) && std::min(p.y(), r.y()) <= q.y()
            && q.y() <= std::max(p.y(), r.y());
    };
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    return (o1 == 0 && within(a, c, b)) || (o2 == 0 && within(a, d, b)) || (o3 == 0 && within(c, a, d))
        || (o4 == 0 && within(c, b, d));
}

// The character a key stands for by its place on the keyboard: the X11 key codes of the two keys right
// of P give the brackets on every layout; events without a native code fall back to the key.
int physicalKey(const QKeyEvent* event)
{
    switch (event->nativeScanCode()) {
    case 34:
        return '[';
    case 35:
        return ']';
    default:
        return event->key();
    }
}

} // namespace

bool Editor::strokeTouchesSegment(const QPointF& from, const QPointF& to, double radius2, const QPointF& a,
                                  const QPointF& b)
{
    if (segmentsIntersect(from, to, a, b))
        return true;
    const double nearest = std::min({segmentDistance2(a, from, to), segmentDistance2(b, from, to),
                                     segmentDistance2(from, a, b), segmentDistance2(to, a, b)});
    return nearest <= radius2;
}

bool Editor::faceCountsSelected(const Polygon& face, bool exactFaces) const
{
    if (exactFaces)
        return selectedFaces.count(std::set<int>(face.begin(), face.end())) != 0;
    return isFaceSelected(face);
}

void Editor::applyCircleStroke(const QPointF& from, const QPointF& to)
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!circleStrokeActive || !target || !target->topology || target->id != circleStroke.objectId) {
        endCircleStroke(false);
        return;
    }
    const Topology& mesh = *target->topology;
    const double radius = circleRadiusEdit ? circleRadiusEdit->value() : 20;
    const double radius2 = radius * radius;
    std::vector<QPointF> screen(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i)
        screen[i] = projectToScreen(mesh.positions[i]);
    const std::vector<bool> shown = view->visibilityMask(*target, false).vertices;
    const bool surfaceRule = referenceObject(*target) && !view->xray;
    const double tolerance = std::max(1e-5, double(view->sceneRadius) * 0.002);
    std::vector<signed char> visibleCache(mesh.positions.size(), -1);
    const auto visible = [&](std::uint32_t v) {
        if (v >= mesh.positions.size())
            return false;
        if (visibleCache[v] < 0) {
            bool ok = v < shown.size() && shown[v];
            if (ok && surfaceRule) {
                QVector3D stored = mesh.positions[v];
                ok = isPointVisible(stored, float(tolerance));
            }
            visibleCache[v] = ok ? 1 : 0;
        }
        return visibleCache[v] == 1;
    };
    const bool subtract = circleStroke.subtract;
    selectionObjectId = target->id;
    if (vertexMode()) {
        for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
            if (segmentDistance2(screen[v], from, to) > radius2 || !visible(v))
                continue;
            if (subtract)
                selectedVertices.remove(v);
            else
                selectedVertices.insert(v);
        }
        selectedEdges.clear();
        selectedFaces.clear();
    } else if (edgeMode()) {
        for (const auto& edge : mesh.edges) {
            const std::uint32_t a = edge[0], b = edge[1];
            if (a >= mesh.positions.size() || b >= mesh.positions.size() || (!visible(a) && !visible(b)))
                continue;
            if (!strokeTouchesSegment(from, to, radius2, screen[a], screen[b]))
                continue;
            if (subtract)
                selectedEdges.erase(edgeKey(a, b));
            else
                selectedEdges.insert(edgeKey(a, b));
        }
        selectedVertices.clear();
        for (std::uint64_t key : selectedEdges) {
            const auto [a, b] = edgeKeyEnds(key);
            selectedVertices.insert(a);
            selectedVertices.insert(b);
        }
        selectedFaces.clear();
    } else {
        for (const Polygon& face : mesh.faces) {
            if (face.empty())
                continue;
            bool inRange = true, anyVisible = false;
            QPolygonF polygon;
            for (std::uint32_t v : face) {
                if (v >= mesh.positions.size()) {
                    inRange = false;
                    break;
                }
                anyVisible = anyVisible || visible(v);
                polygon << screen[v];
            }
            if (!inRange || !anyVisible)
                continue;
            bool touched = polygon.containsPoint(from, Qt::OddEvenFill) || polygon.containsPoint(to, Qt::OddEvenFill);
            for (int i = 0; i < polygon.size() && !touched; ++i)
                touched = strokeTouchesSegment(from, to, radius2, polygon[i], polygon[(i + 1) % polygon.size()]);
            if (!touched)
                continue;
            const std::set<int> corners(face.begin(), face.end());
            if (subtract)
                selectedFaces.erase(corners);
            else
                selectedFaces.insert(corners);
        }
        selectedVertices.clear();
        for (const std::set<int>& face : selectedFaces)
            for (int v : face)
                selectedVertices.insert(std::uint32_t(v));
        selectedEdges.clear();
    }
    rememberSelection();
    rebuildFaceEdgeSet();
    setLastSelection({});
    markOverlayChanged();
}

void Editor::endCircleStroke(bool keep)
{
    if (!circleStrokeActive)
        return;
    circleStrokeActive = false;
    circleStroke.button = Qt::NoButton;
    const Object* active = nullptr;
    const Viewport* view = viewport();
    if (view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size())
        active = &view->objects[std::size_t(view->activeIndex)];
    if (!keep && active && active->id == circleStroke.objectId && selectionObjectId == circleStroke.objectId) {
        const ComponentSelection& saved = circleStroke.snapshot;
        selectedVertices = QSet<std::uint32_t>(saved.vertices.begin(), saved.vertices.end());
        selectedEdges = saved.edges;
        selectedFaces = saved.faces;
        rememberSelection();
        rebuildFaceEdgeSet();
    }
    circleStroke.objectId.clear();
    circleStroke.snapshot = ComponentSelection();
    markOverlayChanged();
}

bool Editor::circleSelectionEvent(QEvent* event)
{
    Viewport* view = viewport();
    const bool applies = currentTool == SelectTool && !(selectLoopCheck && selectLoopCheck->isChecked())
        && selectionShapeCombo && selectionShapeCombo->currentIndex() == 2 && !insetActive && !loopCutModalActive;
    if (!applies) {
        // The tool or the selection shape changed under a running stroke: it is cancelled.
        endCircleStroke(false);
        return false;
    }
    const Object* target = targetObject();
    if (circleStrokeActive && (!target || target->id != circleStroke.objectId))
        endCircleStroke(false);

    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers modifiers = wheel->modifiers();
        if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier)
            || modifiers.testFlag(Qt::MetaModifier)) {
            endCircleStroke(true);
            return false;
        }
        if (!target)
            return false;
        pointerPosition = wheel->position();
        circleStroke.previous = wheel->position();
        selectionBrushCursor = true;
        double steps = wheel->angleDelta().y() / 120.0;
        if (wheel->angleDelta().y() == 0)
            steps = wheel->pixelDelta().y() / 40.0;
        const double v = steps * (modifiers.testFlag(Qt::ShiftModifier) ? 1.0 : 5.0) + circleStroke.wheelRemainder;
        const double whole = std::trunc(v);
        circleStroke.wheelRemainder = v - whole;
        if (circleRadiusEdit)
            circleRadiusEdit->setValue(circleRadiusEdit->value() + int(whole));
        markOverlayChanged();
        wheel->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && circleStrokeActive) {
            endCircleStroke(false);
            return true;
        }
        const int character = physicalKey(key);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if ((character == '[' || character == ']') && !modifiers.testFlag(Qt::ControlModifier)
            && !modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::MetaModifier)) {
            const int step = modifiers.testFlag(Qt::ShiftModifier) ? 1 : 5;
            if (circleRadiusEdit)
                circleRadiusEdit->setValue(circleRadiusEdit->value() + (character == '[' ? -step : step));
            markOverlayChanged();
            return true;
        }
        return circleStrokeActive;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (circleStrokeActive)
            return true;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        if ((mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton)
            || modifiers.testFlag(Qt::AltModifier) || modifiers.testFlag(Qt::MetaModifier))
            return false;
        if (!target || !target->topology) {
            if (view->messageCallback)
                view->messageCallback(QStringLiteral("Select a Low mesh to use Circle selection"));
            return true;
        }
        if (hasBlockingWork() || subtractAreaActive || areaSelectActive || lassoRegionPending || draggedVertex >= 0)
            return false;
        view->setFocus();
        pointerPosition = mouse->position();
        circleStroke.previous = mouse->position();
        if (selectionObjectId != target->id) {
            clearComponentSelection(true);
            selectionObjectId = target->id;
        }
        circleStroke.objectId = target->id;
        const Topology& mesh = *target->topology;
        if (edgeMode()) {
            const bool exact = edgeSelectionObjectId == selectionObjectId && edgeSelectionVertices == selectedVertices;
            std::set<std::uint64_t> edges;
            for (const auto& edge : mesh.edges) {
                const bool counted = exact ? selectedEdges.count(edgeKey(edge[0], edge[1])) != 0
                                           : selectedVertices.contains(edge[0]) && selectedVertices.contains(edge[1]);
                if (counted)
                    edges.insert(edgeKey(edge[0], edge[1]));
            }
            selectedEdges = edges;
        }
        if (faceMode() && !vertexMode() && !edgeMode()) {
            std::set<std::set<int>> faces;
            for (const Polygon& face : mesh.faces)
                if (!face.empty() && isFaceSelected(face))
                    faces.insert(std::set<int>(face.begin(), face.end()));
            selectedFaces = faces;
        }
        circleStroke.snapshot = selectionSnapshot();
        circleStroke.button = mouse->button();
        const bool ctrl = modifiers.testFlag(Qt::ControlModifier), shift = modifiers.testFlag(Qt::ShiftModifier);
        circleStroke.subtract = mouse->button() == Qt::RightButton || (ctrl && !shift);
        if (mouse->button() == Qt::LeftButton && !ctrl && !shift) {
            selectedVertices.clear();
            selectedEdges.clear();
            selectedFaces.clear();
        }
        highlight = Highlight();
        circleStrokeActive = true;
        selectionBrushCursor = true;
        applyCircleStroke(mouse->position(), mouse->position());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pointerPosition = mouse->position();
        if (circleStrokeActive) {
            if (mouse->buttons().testFlag(circleStroke.button)) {
                applyCircleStroke(circleStroke.previous, pointerPosition);
                circleStroke.previous = pointerPosition;
            } else {
                endCircleStroke(true);
            }
            return true;
        }
        if (mouse->buttons() == Qt::NoButton && !mouse->modifiers().testFlag(Qt::AltModifier)) {
            selectionBrushCursor = true;
            view->lastFrameKey.clear();
            view->update();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        if (!circleStrokeActive)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == circleStroke.button) {
            applyCircleStroke(circleStroke.previous, mouse->position());
            endCircleStroke(true);
            selectionBrushCursor = true;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace Retopo
