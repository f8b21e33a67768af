// The Create tool's share of the editor's overlay pass: the vertices a running extrusion reuses, the
// proposal a click at the cursor would build, and the draw tool's guide rings, face candidate and cursor.

#include "retopo/editor/tools/create/create.h"

#include "app/shared/number_edits.h"
#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/overlay_pens.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

namespace Retopo::Tools {

using namespace OverlayPens;

void Create::paintOverlay(QPainter& painter, const std::set<std::uint64_t>& targetEdges,
                          Qt::KeyboardModifiers modifiers)
{
    const Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (!view || !target || !target->topology)
        return;
    const Topology& topology = *target->topology;
    const std::size_t vertexCount = topology.positions.size();
    const auto shown = [&](std::uint32_t v) { return editor.projectToScreen(topology.positions[v]); };
    const QPointF cursor = editor.hoverPosition;
    const bool cursorInside = QRectF(view->rect()).contains(cursor);

    // The vertices the running extrusion reuses.
    if (editor.placementActive && continuation.sourceEdgeValid) {
        painter.setPen(solidPen(Qt::white, 2));
        for (std::uint32_t v : continuation.reusedVertices)
            if (v < vertexCount)
                ring(painter, shown(v), 6);
    }

    // The proposal under the cursor.
    if (editor.currentTool == Editor::CreateTool && !editor.pointerGestureActive && !editor.placementActive
        && !editor.loopCutModalActive && cursorInside) {
        const bool splitMode = editor.splitKeyHeld && !(modifiers & Qt::ControlModifier);
        const bool selectionEmpty = editor.selectionObjectId != target->id || editor.selectedVertices.isEmpty();
        const bool suppressed = modifiers == Qt::NoModifier && !splitMode && selectionEmpty
            && !editor.pickComponentsAt(cursor).empty();
        Topology created;
        std::set<std::uint32_t> createdVertices;
        QPointF at = cursor;
        if (!suppressed && buildProposal(at, created, createdVertices, splitMode, nullptr)) {
            const bool grows = created.faces.size() > topology.faces.size();
            const bool newOnly = splitMode || (!selectionEmpty && editor.selectedVertices.size() == 1 && grows);
            painter.setPen(dashedPen(QColor(QStringLiteral("#ffc233")), 2));
            for (const auto& edge : created.edges) {
                if (edge[0] >= created.positions.size() || edge[1] >= created.positions.size())
                    continue;
                const bool isNew = !targetEdges.count(edgeKey(edge[0], edge[1]));
                if ((isNew && newOnly) || (createdVertices.count(edge[0]) && createdVertices.count(edge[1])))
                    painter.drawLine(editor.projectToScreen(created.positions[edge[0]]),
                                     editor.projectToScreen(created.positions[edge[1]]));
            }
            if (createdVertices.size() == 1 && *createdVertices.begin() < created.positions.size())
                ring(painter, editor.projectToScreen(created.positions[*createdVertices.begin()]), 4);
            if (methodCombo && methodCombo->currentIndex() == 5 && grows) {
                painter.setPen(solidPen(Qt::white, 2));
                for (std::uint32_t v : createdVertices)
                    if (v < vertexCount && (selectionEmpty || !editor.selectedVertices.contains(v)))
                        ring(painter, shown(v), 6);
            }
        }
    }

    // The draw tool's guide rings, face proposal and cursor.
    const int anchor = editor.selectionAnchor;
    const int chain = anchor >= 0 && std::size_t(anchor) < vertexCount ? anchor : -1;
    if (editor.currentTool == 2 && !editor.pointerGestureActive && cursorInside) {
        if (makeFacesCheck && makeFacesCheck->isChecked()) {
            QColor guide(155, 216, 181);
            guide.setAlpha(90);
            painter.setPen(QPen(guide, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
            const double radius = quadRadiusEdit ? quadRadiusEdit->value() : 80;
            ring(painter, cursor, radius);
            if (chain >= 0)
                ring(painter, shown(std::uint32_t(chain)), radius);
            const std::vector<int> face = makeFacesCandidate(cursor);
            if (!face.empty()) {
                QPolygonF polygon;
                for (int corner : face)
                    polygon << (corner < 0 || std::size_t(corner) >= vertexCount ? cursor
                                                                                 : shown(std::uint32_t(corner)));
                painter.setPen(dashedPen(QColor(QStringLiteral("#ffc233")), 2));
                painter.drawPolygon(polygon);
            }
        }
        QVector3D hit;
        if (editor.hitSurfaceAt(cursor, hit)) {
            painter.setPen(dashedPen(QColor(QStringLiteral("#b8efce")), 1));
            if (chain >= 0)
                painter.drawLine(shown(std::uint32_t(chain)), cursor);
            ring(painter, cursor, 4);
        }
    }
}

} // namespace Retopo::Tools
