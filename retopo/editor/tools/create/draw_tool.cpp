// The draw tool's clicks: each adds or reuses a vertex and joins it to the previous one, so that faces
// appear where the chain closes (or closes the Make Faces candidate); J splits the edge under the cursor
// and Ctrl connects two existing vertices.

#include "retopo/editor/tools/create/create.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

#include <algorithm>

namespace Retopo::Tools {

void Create::penClick(const QPointF& cursor, Qt::KeyboardModifiers modifiers)
{
    Object* target = editor.targetObject();
    if (editor.currentTool != 2 || !target || !target->topology)
        return;
    Viewport* view = viewport();
    Topology& topology = *target->topology;
    const std::size_t count = topology.positions.size();
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool chainValid = editor.selectionAnchor >= 0 && std::size_t(editor.selectionAnchor) < count;
    int a = editor.pickVertex(cursor, chainValid && !editor.splitKeyHeld && !ctrl);

    if (ctrl) {
        if (a < 0)
            return;
        editor.editBase = topology;
        const int m = editor.selectionAnchor;
        editor.selectedVertices = {std::uint32_t(a)};
        if (chainValid && m != a) {
            editor.connectVertices(topology, std::uint32_t(m), std::uint32_t(a));
            editor.selectedVertices.insert(std::uint32_t(m));
        }
        editor.selectionObjectId = target->id;
        editor.selectionAnchor = a;
        editor.pointerGestureActive = false;
        penDragVertex = -1;
        editor.commitEdit();
        editor.markOverlayChanged();
        return;
    }

    const int edge = editor.splitKeyHeld ? editor.pickEdge(cursor, false) : -1;
    QVector3D point;
    if ((a < 0 || edge >= 0) && !editor.surfacePointAt(cursor, point))
        return;
    if (count >= 2147483647u) {
        if (view->messageCallback)
            view->messageCallback(QStringLiteral("Geometry index representation exceeded"));
        return;
    }
    std::vector<int> proposal;
    if (!editor.splitKeyHeld && edge < 0 && makeFacesCheck && makeFacesCheck->isChecked())
        proposal = makeFacesCandidate(cursor);

    editor.editBase = topology;
    const bool split = edge >= 0;
    if (split) {
        const auto [x, y] = topology.edges[std::size_t(edge)];
        const auto n = std::uint32_t(topology.positions.size());
        topology.positions.push_back(point);
        splitEdgeAtVertex(topology, x, y, n);
        a = int(n);
    } else if (a < 0) {
        a = int(topology.positions.size());
        topology.positions.push_back(point);
    }
    if (!proposal.empty()) {
        Polygon face;
        for (int corner : proposal)
            face.push_back(corner < 0 ? std::uint32_t(a) : std::uint32_t(corner));
        for (std::size_t i = 0; i < face.size(); ++i)
            addEdgeIfMissing(topology, face[i], face[(i + 1) % face.size()]);
        const QVector3D facing = editor.faceViewMatrix().mapVector(faceVectorArea(topology, face));
        if (facing.z() < 0)
            std::reverse(face.begin(), face.end());
        topology.faces.push_back(std::move(face));
    } else if (editor.selectionAnchor >= 0 && std::size_t(editor.selectionAnchor) < topology.positions.size()
               && editor.selectionAnchor != a) {
        editor.connectVertices(topology, std::uint32_t(editor.selectionAnchor), std::uint32_t(a));
    }

    const bool autoSelect = !autoSelectCheck || autoSelectCheck->isChecked();
    editor.selectionAnchor = autoSelect ? a : -1;
    editor.selectedVertices.clear();
    editor.selectedEdges.clear();
    editor.selectedFaces.clear();
    if (autoSelect)
        editor.selectedVertices.insert(std::uint32_t(a));
    editor.selectionObjectId = target->id;
    penDragVertex = a;
    if (split && keepSplitCheck && keepSplitCheck->isChecked()) {
        penDragVertex = -1;
        editor.pointerGestureActive = false;
        editor.commitEdit();
    } else {
        editor.pointerGestureActive = true;
        editor.refreshTargetGeometry();
    }
    editor.markOverlayChanged();
}

} // namespace Retopo::Tools
