// The Select tool's circle brush: the left button paints the component selection along the pointer's
// path (Shift adds, the right button or Ctrl subtracts), Ctrl+wheel and the bracket keys change the
// radius, Esc restores the selection the stroke started from. The tool is constructed here, with the
// stroke record that only the brush reads.

#include "retopo/editor/tools/select/select.h"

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

namespace Retopo::Tools {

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

struct Select::CircleStroke {
    Qt::MouseButton button = Qt::NoButton;
    bool subtract = false;
    QString objectId;
    Editor::ComponentSelection snapshot;
    QPointF previous;
};

Select::Select(Editor& owner)
    : EditorTool(owner)
    , circleStroke(std::make_unique<CircleStroke>())
{
}

Select::~Select() = default;

bool Select::strokeTouchesSegment(const QPointF& from, const QPointF& to, double radius2, const QPointF& a,
                                  const QPointF& b)
{
    if (segmentsIntersect(from, to, a, b))
        return true;
    const double nearest = std::min({segmentDistance2(a, from, to), segmentDistance2(b, from, to),
                                     segmentDistance2(from, a, b), segmentDistance2(to, a, b)});
    return nearest <= radius2;
}

void Select::applyCircleStroke(const QPointF& from, const QPointF& to)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!editor.circleStrokeActive || !target || !target->topology || target->id != circleStroke->objectId) {
        endCircleStroke(false);
        return;
    }
    const Topology& mesh = *target->topology;
    const double radius = editor.circleRadiusEdit ? editor.circleRadiusEdit->value() : 20;
    const double radius2 = radius * radius;
    std::vector<QPointF> screen(mesh.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i)
        screen[i] = editor.projectToScreen(mesh.positions[i]);
    const std::vector<bool> shown = view->visibilityMask(*target, false).vertices;
    const bool surfaceRule = editor.referenceObject(*target) && !view->xray;
    const double tolerance = std::max(1e-5, double(view->sceneRadius) * 0.002);
    std::vector<signed char> visibleCache(mesh.positions.size(), -1);
    const auto visible = [&](std::uint32_t v) {
        if (v >= mesh.positions.size())
            return false;
        if (visibleCache[v] < 0) {
            bool ok = v < shown.size() && shown[v];
            if (ok && surfaceRule) {
                QVector3D stored = mesh.positions[v];
                ok = editor.isPointVisible(stored, float(tolerance));
            }
            visibleCache[v] = ok ? 1 : 0;
        }
        return visibleCache[v] == 1;
    };
    const bool subtract = circleStroke->subtract;
    editor.selectionObjectId = target->id;
    if (editor.vertexMode()) {
        for (std::uint32_t v = 0; v < mesh.positions.size(); ++v) {
            if (segmentDistance2(screen[v], from, to) > radius2 || !visible(v))
                continue;
            if (subtract)
                editor.selectedVertices.remove(v);
            else
                editor.selectedVertices.insert(v);
        }
        editor.selectedEdges.clear();
        editor.selectedFaces.clear();
    } else if (editor.edgeMode()) {
        for (const auto& edge : mesh.edges) {
            const std::uint32_t a = edge[0], b = edge[1];
            if (a >= mesh.positions.size() || b >= mesh.positions.size() || (!visible(a) && !visible(b)))
                continue;
            if (!strokeTouchesSegment(from, to, radius2, screen[a], screen[b]))
                continue;
            if (subtract)
                editor.selectedEdges.erase(Editor::edgeKey(a, b));
            else
                editor.selectedEdges.insert(Editor::edgeKey(a, b));
        }
        editor.selectedVertices.clear();
        for (std::uint64_t key : editor.selectedEdges) {
            const auto [a, b] = edgeKeyEnds(key);
            editor.selectedVertices.insert(a);
            editor.selectedVertices.insert(b);
        }
        editor.selectedFaces.clear();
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
                editor.selectedFaces.erase(corners);
            else
                editor.selectedFaces.insert(corners);
        }
        editor.selectedVertices.clear();
        for (const std::set<int>& face : editor.selectedFaces)
            for (int v : face)
                editor.selectedVertices.insert(std::uint32_t(v));
        editor.selectedEdges.clear();
    }
    editor.rememberSelection();
    editor.rebuildFaceEdgeSet();
    editor.setLastSelection({});
    editor.markOverlayChanged();
}

void Select::endCircleStroke(bool keep)
{
    if (!editor.circleStrokeActive)
        return;
    editor.circleStrokeActive = false;
    circleStroke->button = Qt::NoButton;
    const Object* active = nullptr;
    const Viewport* view = viewport();
    if (view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size())
        active = &view->objects[std::size_t(view->activeIndex)];
    if (!keep && active && active->id == circleStroke->objectId && editor.selectionObjectId == circleStroke->objectId) {
        const Editor::ComponentSelection& saved = circleStroke->snapshot;
        editor.selectedVertices = QSet<std::uint32_t>(saved.vertices.begin(), saved.vertices.end());
        editor.selectedEdges = saved.edges;
        editor.selectedFaces = saved.faces;
        editor.rememberSelection();
        editor.rebuildFaceEdgeSet();
    }
    circleStroke->objectId.clear();
    circleStroke->snapshot = Editor::ComponentSelection();
    editor.markOverlayChanged();
}

void Select::endCircleStrokeOffTarget(const Object* target)
{
    if (editor.circleStrokeActive && (!target || target->id != circleStroke->objectId))
        endCircleStroke(false);
}

bool Select::circleSelectionEvent(QEvent* event)
{
    Viewport* view = viewport();
    const bool applies = editor.currentTool == Editor::SelectTool
        && !(editor.selectLoopCheck && editor.selectLoopCheck->isChecked()) && editor.selectionShapeCombo
        && editor.selectionShapeCombo->currentIndex() == 2 && !editor.insetActive && !editor.loopCutModalActive;
    if (!applies) {
        // The tool or the selection shape changed under a running stroke: it is cancelled.
        endCircleStroke(false);
        return false;
    }
    const Object* target = editor.targetObject();
    endCircleStrokeOffTarget(target);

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
        circleStroke->previous = wheel->position();
        selectionBrushCursor = true;
        double steps = wheel->angleDelta().y() / 120.0;
        if (wheel->angleDelta().y() == 0)
            steps = wheel->pixelDelta().y() / 40.0;
        const double v = steps * (modifiers.testFlag(Qt::ShiftModifier) ? 1.0 : 5.0) + circleWheelRemainder;
        const double whole = std::trunc(v);
        circleWheelRemainder = v - whole;
        if (editor.circleRadiusEdit)
            editor.circleRadiusEdit->setValue(editor.circleRadiusEdit->value() + int(whole));
        editor.markOverlayChanged();
        wheel->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && editor.circleStrokeActive) {
            endCircleStroke(false);
            return true;
        }
        const int character = physicalKey(key);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if ((character == '[' || character == ']') && !modifiers.testFlag(Qt::ControlModifier)
            && !modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::MetaModifier)) {
            const int step = modifiers.testFlag(Qt::ShiftModifier) ? 1 : 5;
            if (editor.circleRadiusEdit)
                editor.circleRadiusEdit->setValue(editor.circleRadiusEdit->value() + (character == '[' ? -step : step));
            editor.markOverlayChanged();
            return true;
        }
        return editor.circleStrokeActive;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (editor.circleStrokeActive)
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
        if (editor.hasBlockingWork() || editor.subtractAreaActive || editor.areaSelectActive
            || editor.lassoRegionPending || editor.draggedVertex >= 0)
            return false;
        view->setFocus();
        pointerPosition = mouse->position();
        circleStroke->previous = mouse->position();
        if (editor.selectionObjectId != target->id) {
            editor.clearComponentSelection(true);
            editor.selectionObjectId = target->id;
        }
        circleStroke->objectId = target->id;
        const Topology& mesh = *target->topology;
        if (editor.edgeMode()) {
            const bool exact = editor.edgeSelectionObjectId == editor.selectionObjectId
                && editor.edgeSelectionVertices == editor.selectedVertices;
            std::set<std::uint64_t> edges;
            for (const auto& edge : mesh.edges) {
                const bool counted = exact
                    ? editor.selectedEdges.count(Editor::edgeKey(edge[0], edge[1])) != 0
                    : editor.selectedVertices.contains(edge[0]) && editor.selectedVertices.contains(edge[1]);
                if (counted)
                    edges.insert(Editor::edgeKey(edge[0], edge[1]));
            }
            editor.selectedEdges = edges;
        }
        if (editor.faceMode() && !editor.vertexMode() && !editor.edgeMode()) {
            std::set<std::set<int>> faces;
            for (const Polygon& face : mesh.faces)
                if (!face.empty() && editor.isFaceSelected(face))
                    faces.insert(std::set<int>(face.begin(), face.end()));
            editor.selectedFaces = faces;
        }
        circleStroke->snapshot = editor.selectionSnapshot();
        circleStroke->button = mouse->button();
        const bool ctrl = modifiers.testFlag(Qt::ControlModifier), shift = modifiers.testFlag(Qt::ShiftModifier);
        circleStroke->subtract = mouse->button() == Qt::RightButton || (ctrl && !shift);
        if (mouse->button() == Qt::LeftButton && !ctrl && !shift) {
            editor.selectedVertices.clear();
            editor.selectedEdges.clear();
            editor.selectedFaces.clear();
        }
        editor.highlight = Editor::Highlight();
        editor.circleStrokeActive = true;
        selectionBrushCursor = true;
        applyCircleStroke(mouse->position(), mouse->position());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pointerPosition = mouse->position();
        if (editor.circleStrokeActive) {
            if (mouse->buttons().testFlag(circleStroke->button)) {
                applyCircleStroke(circleStroke->previous, pointerPosition);
                circleStroke->previous = pointerPosition;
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
        if (!editor.circleStrokeActive)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == circleStroke->button) {
            applyCircleStroke(circleStroke->previous, mouse->position());
            endCircleStroke(true);
            selectionBrushCursor = true;
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace Retopo::Tools
