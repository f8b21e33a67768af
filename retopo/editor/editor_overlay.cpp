// The editor's overlay pass: everything the editor draws over the view after the meshes, in a fixed
// order (merge ring, tool overlays, deletion flashes, isolation lasso, brush circles, Loop Cut lines,
// merge targets, Create proposal, draw-tool guides, axis guide, selection preview and marquee). The
// pass only reads editor state.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/translation.h"
#include "app/shared/number_edits.h"
#include "retopo/editor/overlay_pens.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

constexpr std::int64_t flashLifetimeMs = 280;

} // namespace

namespace OverlayPens {

QPen solidPen(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QPen dashedPen(const QColor& color, double width)
{
    return QPen(color, width, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
}

void ring(QPainter& painter, const QPointF& centre, double radius)
{
    painter.drawEllipse(centre, radius, radius);
}

} // namespace OverlayPens

using namespace OverlayPens;

namespace {

bool behindCamera(const QPointF& point)
{
    return point.x() < -1e8;
}

// Puts the pass's view-projection matrix into the editor's projection cache and restores the previous
// cache when the pass ends, whichever way it ends.
struct ProjectionScope {
    Editor& editor;
    bool wasCached;
    QMatrix4x4 previous;
    ProjectionScope(Editor& owner, const QMatrix4x4& matrix)
        : editor(owner), wasCached(owner.projectionCached), previous(owner.cachedViewProjection)
    {
        editor.cachedViewProjection = matrix;
        editor.projectionCached = true;
    }
    ~ProjectionScope()
    {
        editor.projectionCached = wasCached;
        editor.cachedViewProjection = previous;
    }
};

} // namespace

void Editor::paintOverlays(QPainter& painter)
{
    Viewport* view = viewport();
    if (!view)
        return;
    const Object* target = targetObject();
    const bool animating = view->isAnimating();
    const QPointF cursor = hoverPosition;

    // Merge radius ring.
    static const int ringTools[] = {SelectTool, CreateTool, MoveTool, ContoursTool, StrokesTool, RelaxTool,
                                    GizmoTool, LoopCutTool};
    const bool ringTool = std::find(std::begin(ringTools), std::end(ringTools), currentTool) != std::end(ringTools);
    if (view->mergeEnabled && target && ringTool
        && (hoverValid || pointerGestureActive || placementActive || brushStrokeActive || gizmoDragActive)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(solidPen(QColor(QStringLiteral("#8ae6ba")), 1));
        painter.setBrush(Qt::NoBrush);
        ring(painter, cursor, double(view->mergeRadius));
        painter.restore();
    }

    // The gizmo draws alone.
    if (currentTool == GizmoTool && !transformActive) {
        gizmoTool().paint(painter);
        return;
    }

    // Deletion flashes.
    paintDeletionFlashes(painter);

    // The isolation lasso being drawn.
    if (lassoRegionPending && !selectTool().isolationLassoPath.isEmpty()) {
        const QColor colour(selectTool().lassoHideInside ? QStringLiteral("#ee655d") : QStringLiteral("#63db91"));
        QColor fill = colour;
        fill.setAlpha(55);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(solidPen(colour, 1.5));
        painter.setBrush(fill);
        painter.drawPolygon(selectTool().isolationLassoPath);
        painter.restore();
    }

    // Curve tools, and the states in which nothing else is drawn.
    if (currentTool == Curve2Tool) {
        paintCurves2Overlay(painter);
        return;
    }
    if (currentTool == CurvesTool) {
        paintCurvesOverlay(painter);
        return;
    }
    if (lassoRegionPending || currentTool == SelectLassoTool || currentTool == NoTool || !target
        || !target->topology)
        return;

    // One view-projection matrix for every mapping of the rest of the pass.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    {
        const ProjectionScope scope(*this, projection * viewMatrix);
        const Topology& topology = *target->topology;
        const std::size_t vertexCount = topology.positions.size();
        const auto shown = [&](std::uint32_t v) { return projectToScreen(topology.positions[v]); };
        const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();

        // Loop Tools guide being drawn.
        if (guideStroking && guideStroke.size() >= 2) {
            painter.setPen(solidPen(QColor(QStringLiteral("#ffc233")), 2));
            QPointF previous;
            for (qsizetype i = 0; i < guideStroke.size(); ++i) {
                const QJsonArray p = guideStroke.at(i).toArray();
                const QPointF point = projectToScreen(
                    QVector3D(float(p.at(0).toDouble()), float(p.at(1).toDouble()), float(p.at(2).toDouble())));
                if (i > 0 && !behindCamera(previous) && !behindCamera(point))
                    painter.drawLine(previous, point);
                previous = point;
            }
        }

        // A current Loop Tools preview is shown by the view alone.
        const auto selectionSet = [this] {
            return std::set<std::uint32_t>(selectedVertices.begin(), selectedVertices.end());
        };
        const bool loopPreviewCurrent = loopPreviewActive && loopPreviewShown && loopPreviewTopology
            && loopTargetId == target->id && loopSelection == selectionSet();
        if (!loopPreviewCurrent) {
            std::set<std::uint64_t> targetEdges;
            for (const auto& edge : topology.edges)
                targetEdges.insert(edgeKey(edge[0], edge[1]));

            // Shift hover of the Fill Hole tool held from Create, else the fill hints.
            Topology proposal;
            std::set<std::uint32_t> proposalVertices;
            if (hoverValid && !fillHoleTool().insertDragActive && modifiers == Qt::ShiftModifier
                && createTool().shiftHoverProposal(cursor, proposal, proposalVertices)) {
                painter.setPen(dashedPen(QColor(QStringLiteral("#ffc233")), 2));
                painter.setBrush(Qt::NoBrush);
                for (const auto& edge : proposal.edges)
                    if (!targetEdges.count(edgeKey(edge[0], edge[1])) && edge[0] < proposal.positions.size()
                        && edge[1] < proposal.positions.size())
                        painter.drawLine(projectToScreen(proposal.positions[edge[0]]),
                                         projectToScreen(proposal.positions[edge[1]]));
                for (std::uint32_t v : proposalVertices)
                    if (v >= vertexCount && v < proposal.positions.size())
                        ring(painter, projectToScreen(proposal.positions[v]), 4);
            } else if (!fillHoleTool().insertDragActive) {
                fillHoleTool().paintHints(painter);
            }

            // Brush circles of Move and Relax.
            if (!animating && (currentTool == MoveTool || currentTool == RelaxTool) && !loopCutModalActive) {
                const QColor colour(currentTool == MoveTool ? QStringLiteral("#79bfff") : QStringLiteral("#b7a0ff"));
                const double radius = brushRadiusEdit ? brushRadiusEdit->value() : 100;
                const double falloff = brushFalloffEdit ? brushFalloffEdit->value() : 35;
                painter.setBrush(Qt::NoBrush);
                painter.setPen(solidPen(colour, 1));
                ring(painter, cursor, radius);
                painter.setPen(dashedPen(colour, 1));
                ring(painter, cursor, radius * (1.0 - falloff / 100.0));
                brushTool().paintReadout(painter);
            }

            // The Select tool's circle brush.
            if (currentTool == SelectTool && !(selectLoopCheck && selectLoopCheck->isChecked())
                && selectionShapeCombo && selectionShapeCombo->currentIndex() == 2
                && (hoverValid || circleStrokeActive) && !animating && !loopCutModalActive && !transformActive) {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(dashedPen(QColor(QStringLiteral("#ffc233")), 1.5));
                ring(painter, cursor, circleRadiusEdit ? circleRadiusEdit->value() : 50);
            }

            // Loop Cut lines and hint.
            if (!animating)
                loopCutTool().paint(painter);

            // Merge targets of a drag, placement or stroke.
            if (!animating
                && (pointerGestureActive || placementActive || brushStrokeActive
                    || (fillHoleTool().insertDragActive && draggedVertex >= 0))) {
                std::set<int> targets;
                if (weldTargetVertex >= 0
                    && (placementActive
                        || (pointerGestureActive && (currentTool == SelectTool || currentTool == CreateTool))))
                    targets.insert(weldTargetVertex);
                else if (view->mergeEnabled)
                    autoMergeVertices(editBase, topology, nullptr, &targets);
                painter.setPen(solidPen(QColor(QStringLiteral("#ff4545")), 2));
                painter.setBrush(QColor(QStringLiteral("#ff4545")));
                for (int v : targets)
                    if (v >= 0 && std::size_t(v) < vertexCount)
                        ring(painter, shown(std::uint32_t(v)), 6);
            }

            // Nothing more while the camera moves.
            if (!animating) {
                painter.setBrush(Qt::NoBrush);
                // The Create tool's reused vertices, proposal and draw tool guides.
                createTool().paintOverlay(painter, targetEdges, modifiers);

                // The constrained axis of a running transform (not lifted).
                if (transformActive && transformTool().axis >= 0 && transformTool().axis <= 2) {
                    static const char* const axisColours[] = {"#eb6e6e", "#76cd87", "#71a9ed"};
                    QVector3D v;
                    v[transformTool().axis] = std::max(view->distance, view->sceneRadius);
                    const QVector3D& pivot = transformTool().pivot;
                    const QPointF a = worldToScreen(pivot - v), b = worldToScreen(pivot + v);
                    if (!behindCamera(a) && !behindCamera(b)) {
                        painter.setPen(dashedPen(QColor(QLatin1String(axisColours[transformTool().axis])), 1));
                        painter.drawLine(a, b);
                    }
                }

                // The overlays the tools draw themselves.
                if (currentTool == StrokesTool)
                    paintStrokesOverlay(painter);
                else if (currentTool == KnifeTool)
                    knifeTool().paintOverlay(painter);
                if (gridFillActive)
                    gridFillTool().paintOverlay(painter);
                // The cross-section line of a Contours drag and the ring edges it would add.
                contoursTool().paintOverlay(painter);

                // What a Ctrl+click would select.
                paintSelectionPreview(painter);

                // The box or lasso of an area selection.
                if (areaSelectActive || subtractAreaActive) {
                    QColor fill(112, 201, 155);
                    fill.setAlpha(25);
                    painter.setPen(dashedPen(QColor(QStringLiteral("#9bd8b5")), 1));
                    painter.setBrush(fill);
                    if (selectTool().useLasso)
                        painter.drawPolygon(selectTool().lassoPath);
                    else
                        painter.drawRect(QRectF(subtractAreaActive ? subtractPressPos : pressPos, cursor).normalized());
                }
            }
        }
    }
    painter.restore();
}

void Editor::paintDeletionFlashes(QPainter& painter)
{
    Viewport* view = viewport();
    if (!view)
        return;
    if (!fadeClock.isValid())
        fadeClock.start();
    const std::int64_t now = fadeClock.elapsed();
    fadeRecords.erase(std::remove_if(fadeRecords.begin(), fadeRecords.end(),
                                     [now](const FadeRecord& record) { return now - record.createdMs >= flashLifetimeMs; }),
                      fadeRecords.end());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const FadeRecord& record : fadeRecords) {
        if (record.points.empty())
            continue;
        const bool shownObject = std::any_of(view->objects.begin(), view->objects.end(), [&](const Object& object) {
            return object.id == record.objectId && object.visible;
        });
        if (!shownObject)
            continue;
        QPolygonF points;
        bool behind = false;
        for (const QVector3D& point : record.points) {
            const QPointF mapped = worldToScreen(point);
            behind = behind || behindCamera(mapped);
            points << mapped;
        }
        if (behind)
            continue;
        const double age = std::clamp(double(now - record.createdMs) / double(flashLifetimeMs), 0.0, 1.0);
        const double k = (1.0 - age) * (1.0 - age);
        QColor line(239, 100, 100);
        line.setAlpha(int(k * 240));
        QColor fill(239, 72, 72);
        fill.setAlpha(int(k * (points.size() == 1 ? 240 : 140)));
        painter.setPen(QPen(line, points.size() == 2 ? 2.5 : 1.5, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter.setBrush(fill);
        if (points.size() == 1)
            ring(painter, points.front(), 5);
        else if (points.size() == 2)
            painter.drawLine(points[0], points[1]);
        else
            painter.drawPolygon(points);
    }
    painter.restore();
    // The view keeps repainting only while a flash is still fading.
    if (!fadeRecords.empty() && !flashRepaintPending) {
        flashRepaintPending = true;
        const QPointer<Editor> self(this);
        QTimer::singleShot(16, view, [self, view] {
            if (self)
                self->flashRepaintPending = false;
            view->lastFrameKey.clear();
            view->update();
        });
    }
}

void Editor::paintSelectionPreview(QPainter& painter)
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    if (!view || !target || !target->topology || currentTool != SelectTool
        || (selectionShapeCombo && selectionShapeCombo->currentIndex() == 2) || !ctrlHeld || !hoverValid
        || hasBlockingWork() || view->isAnimating() || selectedVertices.isEmpty())
        return;
    const std::set<std::uint32_t> picked = pickComponentsAt(hoverPosition);
    if (picked.empty())
        return;
    SelectionPreviewCache& cache = selectionPreviewCache;
    if (!cache.valid || cache.picked != picked || cache.generation != view->overlayGeneration) {
        cache.valid = true;
        cache.picked = picked;
        cache.generation = view->overlayGeneration;
        cache.preview = SelectionPreview();
        cache.exists = selectionPreview(picked, cache.preview) && !cache.preview.isEmpty();
    }
    if (!cache.exists)
        return;
    const Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    const bool activeValid = view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size();
    const bool surfaceTest = activeValid && !(view->xray && !view->retopologyOverlay);
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);
    // A point is drawn when the reference does not hide it and, unless x-ray shows everything, it lies on
    // the reference surface.
    const auto passes = [&](const QVector3D& point) {
        if (!view->isSurfacePointVisible(*target, point, false))
            return false;
        QVector3D probe = point;
        return !surfaceTest || isPointVisible(probe, tolerance);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(255, 194, 51);
    fill.setAlpha(45);
    painter.setPen(dashedPen(QColor(QStringLiteral("#ffc233")), 2));
    painter.setBrush(fill);
    if (!cache.preview.faces.empty()) {
        for (const Polygon& face : topology.faces) {
            if (face.empty() || !cache.preview.faces.count(std::set<std::uint32_t>(face.begin(), face.end())))
                continue;
            QPolygonF polygon;
            QVector3D centroid;
            bool valid = true;
            for (std::uint32_t v : face) {
                if (v >= count) {
                    valid = false;
                    break;
                }
                centroid += topology.positions[v];
                polygon << projectToScreen(topology.positions[v]);
            }
            if (valid && passes(centroid / float(face.size())))
                painter.drawPolygon(polygon);
        }
    } else {
        for (std::uint64_t key : cache.preview.edges) {
            const auto a = std::uint32_t(key >> 32), b = std::uint32_t(key & 0xffffffffu);
            if (a < count && b < count && passes((topology.positions[a] + topology.positions[b]) * 0.5f))
                painter.drawLine(projectToScreen(topology.positions[a]), projectToScreen(topology.positions[b]));
        }
        painter.setBrush(Qt::NoBrush);
        for (std::uint32_t v : cache.preview.vertices)
            if (v < count && passes(topology.positions[v]))
                ring(painter, projectToScreen(topology.positions[v]), 3);
    }
    painter.restore();
}

bool Editor::selectionPreview(const std::set<std::uint32_t>& picked, SelectionPreview& preview) const
{
    // What the Ctrl+click would select: the shortest path from the selection's anchor to the picked
    // components, with the selection it joins.
    const std::set<int> base(selectedVertices.begin(), selectedVertices.end());
    const Tools::Select::PathResult result =
        selectTool().pathSelectionTo(base, std::set<int>(picked.begin(), picked.end()));
    if (!result.valid)
        return false;
    preview = SelectionPreview();
    for (const int v : result.vertices)
        if (v >= 0)
            preview.vertices.insert(std::uint32_t(v));
    if (result.faceResult) {
        for (const auto& face : result.faces) {
            std::set<std::uint32_t> corners;
            for (const int v : face)
                if (v >= 0)
                    corners.insert(std::uint32_t(v));
            preview.faces.insert(corners);
        }
    } else {
        for (const auto& [a, b] : result.edges)
            if (a >= 0 && b >= 0)
                preview.edges.insert(edgeKey(std::uint32_t(a), std::uint32_t(b)));
    }
    return true;
}

} // namespace Retopo
