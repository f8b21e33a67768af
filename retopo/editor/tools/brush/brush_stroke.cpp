// The Move and Relax brush strokes: the start of a stroke (candidates under the brush and their weights)
// and one update of a running stroke (restore blend, relax pass or move, then the checks and the display
// rebuild). A refused update leaves the mesh exactly as it was and the stroke goes on.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "geometry/brush_deformation.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>

namespace Retopo {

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

int Editor::brushRadius() const
{
    return brushRadiusEdit ? brushRadiusEdit->value() : 100;
}

std::vector<std::uint32_t> Editor::brushCandidates(const QPointF& cursor, double radius) const
{
    std::vector<std::uint32_t> result;
    const std::int32_t top = brushScreenCell(cursor.y() - radius), bottom = brushScreenCell(cursor.y() + radius);
    const std::int32_t left = brushScreenCell(cursor.x() - radius), right = brushScreenCell(cursor.x() + radius);
    for (std::int32_t column = left; column <= right; ++column) {
        // The index is ordered by column, then row: one range per column.
        const auto first = brushScreenIndex.lower_bound({column, top});
        const auto last = brushScreenIndex.upper_bound({column, bottom});
        for (auto it = first; it != last; ++it)
            result.insert(result.end(), it->second.begin(), it->second.end());
    }
    std::sort(result.begin(), result.end());
    return result;
}

float Editor::brushWeight(std::uint32_t vertex, const Topology& topology, const QPointF& cursor)
{
    Viewport* view = viewport();
    if (vertex >= topology.positions.size())
        return 0.0f;
    const QVector3D position = topology.positions[vertex];
    const Object* active = activeObject(*view);
    if (!view->isPointVisible(position, active) || (active && !view->isVertexVisible(*active, vertex)))
        return 0.0f;
    if (checked(brushSelectionCheck) && !selectedVertices.contains(vertex))
        return 0.0f;
    if (checked(brushBorderCheck) && !brushRelaxLike && brushAnalysis.boundary.count(vertex))
        return 0.0f;
    const QPointF screen = projectToScreen(position);
    const double distance = std::hypot(screen.x() - cursor.x(), screen.y() - cursor.y());
    const double radius = brushRadius();
    const double ratio = distance / radius;
    if (!(ratio < 1.0))
        return 0.0f;
    if (!checked(brushBackfacesCheck) && active) {
        bool seen = false;
        if (brushMaskCurrent)
            seen = vertex < brushVisible.size() && brushVisible[vertex];
        else {
            const auto& mask = view->visibilityMask(*active, false);
            seen = vertex < mask.vertices.size() && mask.vertices[vertex];
        }
        if (!seen)
            return 0.0f;
    }
    const Object* target = currentTarget();
    if (target && referenceOf(*view, *target) && (!view->xray || view->retopologyOverlay)) {
        QVector3D probe = position;
        const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);
        if (!isPointVisible(probe, tolerance))
            return 0.0f;
    }
    const double falloff = (brushFalloffEdit ? brushFalloffEdit->value() : 35) / 100.0;
    if (falloff <= 0.0)
        return 1.0f;
    const double t = std::clamp((1.0 - ratio) / falloff, 0.0, 1.0);
    return float(t * t * (3.0 - 2.0 * t));
}

void Editor::brushInfluence(const QPointF& cursor, bool relax, bool restore)
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    if (brushReference && !brushReferenceValid())
        dropBrushReference();
    if (restore && !brushReference)
        return;
    Viewport* view = viewport();
    brushRestoreStroke = restore;
    brushRelaxLike = relax || restore;
    editBase = *target->topology;
    brushStrokeObjectId = target->id;
    brushStartCursor = brushCursor = cursor;
    brushProject = !restore && (brushRelaxLike || checked(moveSnapHighCheck));
    brushStrokeActive = true;
    brushTimedStroke = brushRelaxLike;
    if (moveSnapHighCheck)
        moveSnapHighCheck->setEnabled(false);
    brushAnalysis = buildBrushTopology(editBase, brushRelaxLike, checked(brushBorderCheck));
    updateBrushScreenIndex(editBase, nullptr);
    const double radius = brushRadius();
    const std::vector<std::uint32_t> candidates = brushCandidates(cursor, radius);
    if (!checked(brushBackfacesCheck))
        brushVisible = candidateMask(*this, *view, *target, candidates, editBase.positions, cursor, radius);
    brushMaskCurrent = true;
    brushWeights.assign(editBase.positions.size(), 0.0f);
    brushAffected.clear();
    for (std::uint32_t v : candidates) {
        const float weight = brushWeight(v, editBase, cursor);
        brushWeights[v] = weight;
        if (weight > 0.0f)
            brushAffected.push_back(v);
    }
    brushMaskCurrent = false;
    if (brushRelaxLike)
        updateBrush();
    view->update();
}

void Editor::updateBrush()
{
    if (!brushStrokeActive)
        return;
    Object* target = targetObject();
    if (!target || !target->topology || target->id != brushStrokeObjectId) {
        endBrushStroke(false);
        return;
    }
    Viewport* view = viewport();
    const Object* reference = referenceOf(*view, *target);
    if (brushProject && reference && (!reference->geometry || !reference->geometry->hasLookup()))
        return;
    Topology& live = *target->topology;
    const std::vector<QVector3D> before = live.positions;
    std::vector<float> arcLengths;
    if (brushRelaxLike)
        arcLengths = brushAnalysis.loopPosition;
    const bool maskWasCurrent = brushMaskCurrent;
    bool applied = false;
    std::vector<std::uint32_t> changedList;

    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    bool invertible = false;
    const QMatrix4x4 inverseView = viewMatrix.inverted(&invertible);
    const double strength = brushStrengthEdit ? brushStrengthEdit->value() : 100;
    const double radius = brushRadius();

    [&] {
        if (!brushRelaxLike && !invertible)
            return;
        std::vector<std::uint32_t> candidates;
        if (brushRelaxLike) {
            const std::vector<std::uint32_t> none;
            updateBrushScreenIndex(live, &none);
            candidates = brushCandidates(brushCursor, radius);
            if (!checked(brushBackfacesCheck))
                brushVisible = candidateMask(*this, *view, *target, candidates, live.positions, brushCursor, radius);
        } else {
            candidates = brushAffected;
        }
        brushMaskCurrent = true;

        std::set<std::uint32_t> changed;
        if (brushRestoreStroke) {
            std::vector<std::pair<int, double>> weights;
            for (std::uint32_t v : candidates) {
                if (checked(brushBorderCheck) && brushAnalysis.boundary.count(v))
                    continue;
                const double w = double(brushWeight(v, live, brushCursor)) * strength / 100.0;
                if (w > 0.0)
                    weights.emplace_back(int(v), std::clamp(w, 0.0, 1.0));
            }
            if (!applyBrushRestore(live, weights))
                return;
            for (const auto& [v, w] : weights) {
                const QVector3D& a = live.positions[std::size_t(v)];
                const QVector3D& b = before[std::size_t(v)];
                if (a.x() != b.x() || a.y() != b.y() || a.z() != b.z())
                    changed.insert(std::uint32_t(v));
            }
        } else if (brushRelaxLike) {
            std::vector<BrushWeight> weights;
            for (std::uint32_t v : candidates) {
                const double w = double(brushWeight(v, live, brushCursor)) * strength / 100.0;
                if (w > 0.0)
                    weights.emplace_back(v, float(std::min(w, 1.0)));
            }
            std::function<QVector3D(const QVector3D&)> projector;
            if (brushProject && reference && reference->geometry)
                projector = brushSurfaceProjector(
                    reference->geometry,
                    std::make_shared<const SurfaceFilter>(view->isolationFilter(reference)),
                    surfaceOffsetDistance(*view, *reference->geometry));
            Topology::RelaxResult result;
            const bool slide = checked(brushBoundaryLockCheck) || checked(brushBorderCheck);
            if (!Topology::relaxStep(before, brushAnalysis, weights, slide, projector, result, 7))
                return;
            live.positions = result.positions;
            arcLengths = result.loopPositions;
            changed.insert(result.changed.begin(), result.changed.end());
        } else {
            // Move: absolute from the stroke start, so returning the cursor puts the vertices back.
            BrushDeform& d = brushDeform;
            d.vertices = candidates;
            d.strength = strength;
            d.current = &before;
            d.start = &editBase.positions;
            d.dx = brushCursor.x() - brushStartCursor.x();
            d.dy = brushCursor.y() - brushStartCursor.y();
            d.viewProjection = projection * viewMatrix;
            d.inverseView = inverseView;
            d.projection = projection;
            d.width = std::max(1, view->width());
            d.height = std::max(1, view->height());
            const bool snap = brushProject && reference && reference->geometry;
            d.reference = snap ? reference->geometry : nullptr;
            d.filter = snap ? std::make_shared<const SurfaceFilter>(view->isolationFilter(reference)) : nullptr;
            d.surfaceOffset = snap ? surfaceOffsetDistance(*view, *reference->geometry) : 0.0;
            brushSnapToSurface = snap;
            runBrushDeform();
            std::vector<BrushWeight> weights;
            for (std::uint32_t v : candidates) {
                const double w = v < brushWeights.size() ? strength * double(brushWeights[v]) / 100.0 : 0.0;
                weights.emplace_back(v, float(std::clamp(w, 0.0, 1.0)));
            }
            brushNextIndex = 0;
            // The computed positions are handed out in candidate order; entries of weight 0 keep theirs.
            std::size_t next = 0;
            const auto position = [this, &next, &weights](std::uint32_t, float) {
                while (next < weights.size() && !(weights[next].second > 0.0f))
                    ++next;
                return next < brushDeform.output.size() ? brushDeform.output[next++] : QVector3D();
            };
            BrushDeformation output;
            if (!editBase.applyBrushMove(before, brushAnalysis, weights, position, output))
                return;
            live.positions = output.positions;
            changed = output.changed;
        }
        if (changed.empty())
            return;
        if (brushRestoreStroke) {
            BrushDeformation check;
            check.positions = live.positions;
            check.arcLengths = arcLengths;
            check.changed = changed;
            if (!live.deformationKeepsFaces(before, check, brushAnalysis))
                return;
        }
        applied = true;
        changedList.assign(changed.begin(), changed.end());
    }();

    brushMaskCurrent = maskWasCurrent;
    if (!applied) {
        live.positions = before;
        return;
    }
    if (brushRelaxLike) {
        brushAnalysis.loopPosition = arcLengths;
        updateBrushScreenIndex(live, &changedList);
    }
    refreshTargetGeometry();
    view->update();
}

} // namespace Retopo
