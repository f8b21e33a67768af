// Least forms of the entry points the event filter calls for tools whose own code lives elsewhere. Each
// declines the event or does nothing (a few do the smallest sound thing, so that the gestures that reach
// them can already be driven): a tool's real entry point replaces its line here.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/viewport.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

QString insetFaces(const Topology&, const std::set<int>&, const InsetOptions&, Topology&, std::set<int>*)
{
    return QStringLiteral("SCOPE_UNSUPPORTED");
}

bool Editor::gizmoMouseEvent(QEvent*) { return false; }
void Editor::finishGizmo(bool) { gizmoDragActive = false; }
bool Editor::gridFillKeyEvent(QEvent*) { return false; }
void Editor::startGridFill() {}
bool Editor::knifeEvent(QEvent*) { return false; }
void Editor::refreshKnifePreview(bool) {}
bool Editor::strokesKeyEvent(QEvent*) { return false; }
bool Editor::edgeSlideKeyEvent(QEvent*) { return false; }
void Editor::finishTransform(bool) { transformActive = false; }
bool Editor::contoursMouseEvent(QEvent*) { return false; }
void Editor::revertContourPreview(bool) { contourPreviewActive = false; }
bool Editor::fillModeWheel(QEvent*) { return false; }
bool Editor::insertVertexAt(const QPointF&, Topology&, QSet<std::uint32_t>&) { return false; }
void Editor::fillHoleAtCursor() {}
void Editor::adjustToolPanelSpin(int, bool) {}
bool Editor::fillSelection(Topology&, QString& error, const std::set<std::uint64_t>*, bool, const QVector3D*)
{
    error = QStringLiteral("boundary fill is not available");
    return false;
}

void Editor::collapseOrDissolveAt(const QPointF& point, bool dissolve)
{
    if (!dissolve)
        collapseEdgeAt(point);
}

// The placement's least form: a press places nothing, so the release has nothing to finish.
void Editor::beginPlacement(const QPointF&, bool) {}
void Editor::updatePlacement(const QPointF&) {}
void Editor::finishPlacement(bool, bool) { placementActive = false; }

// Moves the selected vertices of the drag's start copy by the surface movement since the press.
void Editor::dragSelection(const QPointF& point)
{
    Object* target = targetObject();
    QVector3D from, to;
    if (!target || !target->topology || !surfacePointAt(pressPos, from) || !surfacePointAt(point, to))
        return;
    Topology& mesh = *target->topology;
    if (editBase.positions.size() != mesh.positions.size())
        return;
    for (std::uint32_t v : selectedVertices) {
        if (v < mesh.positions.size())
            mesh.positions[v] = editBase.positions[v] + (to - from);
    }
    refreshTargetGeometry();
}

// The nearest other pickable vertex of the one dragged vertex within the pick radius, with Control.
void Editor::dragWeldSearch(const QPointF& point, bool ctrl)
{
    weldTargetVertex = -1;
    const Object* target = targetObject();
    if (!ctrl || !target || !target->topology || selectedVertices.size() != 1)
        return;
    const std::uint32_t dragged = *selectedVertices.cbegin();
    double best = vertexPickRadius * vertexPickRadius;
    const std::vector<QVector3D>& positions = target->topology->positions;
    for (std::uint32_t v = 0; v < positions.size(); ++v) {
        if (v == dragged || (v < dragVisibility.size() && !dragVisibility[v]))
            continue;
        const QPointF s = projectToScreen(positions[v]);
        const double d = (s.x() - point.x()) * (s.x() - point.x()) + (s.y() - point.y()) * (s.y() - point.y());
        if (d <= best) {
            best = d;
            weldTargetVertex = int(v);
        }
    }
}

// Without the loop walk the loop through an edge is the edge itself.
std::set<std::uint64_t> Editor::edgeLoopThrough(int edge) const
{
    const Object* target = targetObject();
    if (!target || !target->topology || edge < 0 || std::size_t(edge) >= target->topology->edges.size())
        return {};
    const auto& e = target->topology->edges[std::size_t(edge)];
    return {edgeKey(e[0], e[1])};
}

bool Editor::isValidNewFace(Topology& topology, const Polygon& polygon)
{
    return addPlacementFace(topology, polygon);
}

bool Editor::withinProcessingLimit(const Topology& topology) const
{
    if (topology.positions.size() > 262144 || topology.faces.size() > 262144)
        return false;
    std::size_t corners = 0;
    for (const Polygon& face : topology.faces) {
        if (face.size() > 4096)
            return false;
        corners += face.size();
    }
    return corners <= 1048576;
}

// The preview of the interactive inset through the shared inset computation.
void Editor::updateInsetPreview()
{
    Object* target = targetObject();
    Viewport* view = viewport();
    if (!target || target->id != insetObjectId || !target->topology)
        return;
    Topology result;
    const QString code = computeInset(insetBase, insetFaces, insetOptions, result);
    if (code.isEmpty()) {
        *target->topology = std::move(result);
        refreshTargetGeometry();
        insetApplyAllowed = true;
        if (view->messageCallback)
            view->messageCallback(
                QStringLiteral("Inset · %1 · Depth %2 | I Individual · B Boundary · O Outset · Ctrl Depth · Enter Apply · Esc Cancel")
                    .arg(insetOptions.thickness, 0, 'g', 5)
                    .arg(insetOptions.depth, 0, 'g', 5));
    } else {
        insetApplyAllowed = false;
        if (view->messageCallback)
            view->messageCallback(code == QLatin1String("RESOURCE_LIMIT")
                                      ? QStringLiteral("Inset: mesh exceeds the processing limit")
                                      : QStringLiteral("Inset: offset is invalid; reduce thickness or depth"));
    }
    view->update();
}

} // namespace Retopo
