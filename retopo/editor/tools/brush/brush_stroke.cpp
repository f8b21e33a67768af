// The Move and Relax brush strokes: the start of a stroke (candidates under the brush and their weights),
// one update of a running stroke (restore blend, relax pass or move, then the checks and the display
// rebuild; a refused update leaves the mesh exactly as it was and the stroke goes on), the stroke's events
// and 30 ms steps, and its end.

#include "retopo/editor/tools/brush/brush.h"

#include "app/shared/number_edits.h"
#include "geometry/brush_deformation.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

// The target's reference: the object whose id is the target's parent id.
const Object* referenceOf(const Viewport& view, const Object& target)
{
    if (target.parentId.isEmpty())
        return nullptr;
    for (const Object& object : view.objects) {
        if (object.id == target.parentId)
            return &object;
    }
    return nullptr;
}

const Object* activeObject(const Viewport& view)
{
    if (view.activeIndex < 0 || std::size_t(view.activeIndex) >= view.objects.size())
        return nullptr;
    return &view.objects[std::size_t(view.activeIndex)];
}

double surfaceOffsetDistance(const Viewport& view, const Geometry& reference)
{
    return double((reference.bounds.max - reference.bounds.min).length()) * double(view.surfaceOffset) / 100.0;
}

bool checked(const QCheckBox* box)
{
    return box && box->isChecked();
}

// The candidates whose projection lies inside the brush circle, and the camera's view of them.
std::vector<bool> candidateMask(Editor& editor, Viewport& view, const Object& target,
                                const std::vector<std::uint32_t>& candidates, const std::vector<QVector3D>& positions,
                                const QPointF& cursor, double radius)
{
    std::vector<std::uint32_t> inside;
    for (std::uint32_t v : candidates) {
        if (v >= positions.size())
            continue;
        const QPointF screen = editor.projectToScreen(positions[v]);
        if (std::hypot(screen.x() - cursor.x(), screen.y() - cursor.y()) < radius)
            inside.push_back(v);
    }
    return view.visibleVertexMask(target, inside);
}

} // namespace

int Brush::radiusPixels() const
{
    return editor.brushRadiusEdit ? editor.brushRadiusEdit->value() : 100;
}

std::vector<std::uint32_t> Brush::candidatesAt(const QPointF& cursor, double radius) const
{
    std::vector<std::uint32_t> result;
    const std::int32_t top = screenCell(cursor.y() - radius), bottom = screenCell(cursor.y() + radius);
    const std::int32_t left = screenCell(cursor.x() - radius), right = screenCell(cursor.x() + radius);
    for (std::int32_t column = left; column <= right; ++column) {
        // The index is ordered by column, then row: one range per column.
        const auto first = screenIndex.lower_bound({column, top});
        const auto last = screenIndex.upper_bound({column, bottom});
        for (auto it = first; it != last; ++it)
            result.insert(result.end(), it->second.begin(), it->second.end());
    }
    std::sort(result.begin(), result.end());
    return result;
}

float Brush::weightAt(std::uint32_t vertex, const Topology& topology, const QPointF& cursor)
{
    Viewport* view = viewport();
    if (vertex >= topology.positions.size())
        return 0.0f;
    const QVector3D position = topology.positions[vertex];
    const Object* active = activeObject(*view);
    if (!view->isPointVisible(position, active) || (active && !view->isVertexVisible(*active, vertex)))
        return 0.0f;
    if (checked(editor.brushSelectionCheck) && !editor.selectedVertices.contains(vertex))
        return 0.0f;
    if (checked(editor.brushBorderCheck) && !relaxLike && analysis.boundary.count(vertex))
        return 0.0f;
    const QPointF screen = editor.projectToScreen(position);
    const double distance = std::hypot(screen.x() - cursor.x(), screen.y() - cursor.y());
    const double radius = radiusPixels();
    const double ratio = distance / radius;
    if (!(ratio < 1.0))
        return 0.0f;
    if (!checked(editor.brushBackfacesCheck) && active) {
        bool seen = false;
        if (maskCurrent)
            seen = vertex < visibleVertices.size() && visibleVertices[vertex];
        else {
            const auto& mask = view->visibilityMask(*active, false);
            seen = vertex < mask.vertices.size() && mask.vertices[vertex];
        }
        if (!seen)
            return 0.0f;
    }
    const Object* target = editor.currentTarget();
    if (target && referenceOf(*view, *target) && (!view->xray || view->retopologyOverlay)) {
        QVector3D probe = position;
        const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);
        if (!editor.isPointVisible(probe, tolerance))
            return 0.0f;
    }
    const double falloff = (editor.brushFalloffEdit ? editor.brushFalloffEdit->value() : 35) / 100.0;
    if (falloff <= 0.0)
        return 1.0f;
    const double t = std::clamp((1.0 - ratio) / falloff, 0.0, 1.0);
    return float(t * t * (3.0 - 2.0 * t));
}

void Brush::beginStroke(const QPointF& cursor, bool relax, bool restore)
{
    influence(cursor, relax, restore);
    if (editor.brushStrokeActive && timedStroke)
        startTickTimer();
}

void Brush::influence(const QPointF& cursor, bool relax, bool restore)
{
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    if (restoreReference && !restoreReferenceValid())
        dropRestoreReference();
    if (restore && !restoreReference)
        return;
    Viewport* view = viewport();
    restoreStroke = restore;
    relaxLike = relax || restore;
    editor.editBase = *target->topology;
    strokeObjectId = target->id;
    startCursor = strokeCursor = cursor;
    projectStroke = !restore && (relaxLike || checked(editor.moveSnapHighCheck));
    editor.brushStrokeActive = true;
    timedStroke = relaxLike;
    if (editor.moveSnapHighCheck)
        editor.moveSnapHighCheck->setEnabled(false);
    analysis = buildBrushTopology(editor.editBase, relaxLike, checked(editor.brushBorderCheck));
    updateScreenIndex(editor.editBase, nullptr);
    const double radius = radiusPixels();
    const std::vector<std::uint32_t> candidates = candidatesAt(cursor, radius);
    if (!checked(editor.brushBackfacesCheck))
        visibleVertices = candidateMask(editor, *view, *target, candidates, editor.editBase.positions, cursor, radius);
    maskCurrent = true;
    vertexWeights.assign(editor.editBase.positions.size(), 0.0f);
    affected.clear();
    for (std::uint32_t v : candidates) {
        const float weight = weightAt(v, editor.editBase, cursor);
        vertexWeights[v] = weight;
        if (weight > 0.0f)
            affected.push_back(v);
    }
    maskCurrent = false;
    if (relaxLike)
        updateStroke();
    view->update();
}

void Brush::updateStroke()
{
    if (!editor.brushStrokeActive)
        return;
    Object* target = editor.targetObject();
    if (!target || !target->topology || target->id != strokeObjectId) {
        endStroke(false);
        return;
    }
    Viewport* view = viewport();
    const Object* reference = referenceOf(*view, *target);
    if (projectStroke && reference && (!reference->geometry || !reference->geometry->hasLookup()))
        return;
    Topology& live = *target->topology;
    const std::vector<QVector3D> before = live.positions;
    std::vector<float> arcLengths;
    if (relaxLike)
        arcLengths = analysis.loopPosition;
    const bool maskWasCurrent = maskCurrent;
    bool applied = false;
    std::vector<std::uint32_t> changedList;

    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    bool invertible = false;
    const QMatrix4x4 inverseView = viewMatrix.inverted(&invertible);
    const double strength = editor.brushStrengthEdit ? editor.brushStrengthEdit->value() : 100;
    const double radius = radiusPixels();

    [&] {
        if (!relaxLike && !invertible)
            return;
        std::vector<std::uint32_t> candidates;
        if (relaxLike) {
            const std::vector<std::uint32_t> none;
            updateScreenIndex(live, &none);
            candidates = candidatesAt(strokeCursor, radius);
            if (!checked(editor.brushBackfacesCheck))
                visibleVertices =
                    candidateMask(editor, *view, *target, candidates, live.positions, strokeCursor, radius);
        } else {
            candidates = affected;
        }
        maskCurrent = true;

        std::set<std::uint32_t> changed;
        if (restoreStroke) {
            std::vector<std::pair<int, double>> weights;
            for (std::uint32_t v : candidates) {
                if (checked(editor.brushBorderCheck) && analysis.boundary.count(v))
                    continue;
                const double w = double(weightAt(v, live, strokeCursor)) * strength / 100.0;
                if (w > 0.0)
                    weights.emplace_back(int(v), std::clamp(w, 0.0, 1.0));
            }
            if (!applyRestore(live, weights))
                return;
            for (const auto& [v, w] : weights) {
                const QVector3D& a = live.positions[std::size_t(v)];
                const QVector3D& b = before[std::size_t(v)];
                if (a.x() != b.x() || a.y() != b.y() || a.z() != b.z())
                    changed.insert(std::uint32_t(v));
            }
        } else if (relaxLike) {
            std::vector<BrushWeight> weights;
            for (std::uint32_t v : candidates) {
                const double w = double(weightAt(v, live, strokeCursor)) * strength / 100.0;
                if (w > 0.0)
                    weights.emplace_back(v, float(std::min(w, 1.0)));
            }
            std::function<QVector3D(const QVector3D&)> projector;
            if (projectStroke && reference && reference->geometry)
                projector = surfaceProjector(
                    reference->geometry,
                    std::make_shared<const SurfaceFilter>(view->isolationFilter(reference)),
                    surfaceOffsetDistance(*view, *reference->geometry));
            Topology::RelaxResult result;
            const bool slide = checked(editor.brushBoundaryLockCheck) || checked(editor.brushBorderCheck);
            if (!Topology::relaxStep(before, analysis, weights, slide, projector, result, 7))
                return;
            live.positions = result.positions;
            arcLengths = result.loopPositions;
            changed.insert(result.changed.begin(), result.changed.end());
        } else {
            // Move: absolute from the stroke start, so returning the cursor puts the vertices back.
            Deform& d = deform;
            d.vertices = candidates;
            d.strength = strength;
            d.current = &before;
            d.start = &editor.editBase.positions;
            d.dx = strokeCursor.x() - startCursor.x();
            d.dy = strokeCursor.y() - startCursor.y();
            d.viewProjection = projection * viewMatrix;
            d.inverseView = inverseView;
            d.projection = projection;
            d.width = std::max(1, view->width());
            d.height = std::max(1, view->height());
            const bool snap = projectStroke && reference && reference->geometry;
            d.reference = snap ? reference->geometry : nullptr;
            d.filter = snap ? std::make_shared<const SurfaceFilter>(view->isolationFilter(reference)) : nullptr;
            d.surfaceOffset = snap ? surfaceOffsetDistance(*view, *reference->geometry) : 0.0;
            snapToSurface = snap;
            runDeform();
            std::vector<BrushWeight> weights;
            for (std::uint32_t v : candidates) {
                const double w = v < vertexWeights.size() ? strength * double(vertexWeights[v]) / 100.0 : 0.0;
                weights.emplace_back(v, float(std::clamp(w, 0.0, 1.0)));
            }
            nextIndex = 0;
            // The computed positions are handed out in candidate order; entries of weight 0 keep theirs.
            std::size_t next = 0;
            const auto position = [this, &next, &weights](std::uint32_t, float) {
                while (next < weights.size() && !(weights[next].second > 0.0f))
                    ++next;
                return next < deform.output.size() ? deform.output[next++] : QVector3D();
            };
            BrushDeformation output;
            if (!editor.editBase.applyBrushMove(before, analysis, weights, position, output))
                return;
            live.positions = output.positions;
            changed = output.changed;
        }
        if (changed.empty())
            return;
        if (restoreStroke) {
            BrushDeformation check;
            check.positions = live.positions;
            check.arcLengths = arcLengths;
            check.changed = changed;
            if (!live.deformationKeepsFaces(before, check, analysis))
                return;
        }
        applied = true;
        changedList.assign(changed.begin(), changed.end());
    }();

    maskCurrent = maskWasCurrent;
    if (!applied) {
        live.positions = before;
        return;
    }
    if (relaxLike) {
        analysis.loopPosition = arcLengths;
        updateScreenIndex(live, &changedList);
    }
    editor.refreshTargetGeometry();
    view->update();
}

void Brush::endStroke(bool commit)
{
    if (!editor.brushStrokeActive)
        return;
    editor.brushStrokeActive = false;
    Viewport* view = viewport();
    Object* target = editor.targetObject();
    if (commit && target && target->topology && target->id == strokeObjectId) {
        if (!Editor::topologiesEqual(*target->topology, editor.editBase, true)) {
            commitKeepingReference();
        }
        updateRestoreReference(!restoreStroke && !Editor::topologiesEqual(*target->topology, editor.editBase, true));
    } else {
        for (Object& object : view->objects)
            if (object.id == strokeObjectId && object.topology) {
                *object.topology = editor.editBase;
                object.geometry = geometryFromTopology(*object.topology, false);
                view->invalidateGeometry();
                break;
            }
    }
    validateRestoreReference();
    restoreStroke = false;
    view->update();
}

bool Brush::strokeEvent(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            endStroke(false);
        return true;
    }
    if (type == QEvent::MouseMove) {
        editor.hoverPosition = strokeCursor = static_cast<QMouseEvent*>(event)->position();
        if (!timedStroke)
            updateStroke();
        else
            startTickTimer();
        editor.forceRedraw();
        return true;
    }
    if (type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != (restoreStroke ? Qt::RightButton : Qt::LeftButton))
        return false;
    editor.hoverPosition = strokeCursor = mouse->position();
    if (!timedStroke)
        updateStroke();
    endStroke(true);
    return true;
}

void Brush::startTickTimer()
{
    if (!tickTimer) {
        tickTimer = new QTimer(&editor);
        tickTimer->setInterval(30);
        QObject::connect(tickTimer, &QTimer::timeout, &editor, [this] {
            if (!editor.brushStrokeActive || !timedStroke) {
                tickTimer->stop();
                return;
            }
            strokeCursor = editor.hoverPosition;
            updateStroke();
            editor.forceRedraw();
        });
    }
    if (!tickTimer->isActive())
        tickTimer->start();
}

} // namespace Retopo::Tools
