// The edit gate of the scripted edit actions: each request's shape first, then busy state, target,
// symmetry, edit size limits and integrity, then the action's own index checks and work. Deletion,
// dissolve, collapse and weld are here; the fills, the vertex moves and the mirror edits have files of
// their own.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

namespace Retopo {

namespace {

const QStringList& componentModes()
{
    static const QStringList modes{QStringLiteral("vertex"), QStringLiteral("edge"), QStringLiteral("face")};
    return modes;
}

} // namespace

bool Editor::exceedsEditLimits(const Topology& topology)
{
    return topology.positions.size() > editVertexLimit || topology.edges.size() > editEdgeLimit
        || topology.faces.size() > editFaceLimit || topology.cornerCount() > editCornerLimit;
}

QString Editor::editGate(QString& targetId)
{
    Viewport* view = viewport();
    if (isBusy() || (view && (view->ownerBusy || view->isBusy() || view->hasBakePreviewForActive())))
        return busyCode;
    const Object* target = currentTarget();
    if (!target)
        return scopeUnsupported;
    if (!target->geometry)
        return workspaceNotReady;
    if (view && (view->symmetry || view->symmetrySnap))
        return scopeUnsupported;
    if (exceedsEditLimits(*target->topology))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(*target->topology);
    if (!integrity.isEmpty())
        return integrity;
    targetId = target->id;
    return {};
}

void Editor::commitEditResult(Object& target, Topology&& result)
{
    editBase = *target.topology;
    *target.topology = std::move(result);
    commitEdit();
}

QString Editor::editOperation(const QJsonObject& request, QJsonObject* result)
{
    if (result)
        *result = QJsonObject();
    const QString action = request.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("appendFace"))
        return appendFaceAction(request);
    if (action == QLatin1String("fillRegion"))
        return fillRegionAction(request);
    if (action == QLatin1String("gridFill") || action == QLatin1String("bridgeGrid")
        || action == QLatin1String("cappedGrid"))
        return gridAction(request);
    if (action == QLatin1String("transformVertices"))
        return transformVerticesAction(request);
    if (action == QLatin1String("slideVertices"))
        return slideVerticesAction(request);
    if (action == QLatin1String("loopCut"))
        return loopCutAction(request);
    if (action == QLatin1String("mirror") || action == QLatin1String("deleteOpposite"))
        return mirrorAction(request, result);

    const bool byMode = action == QLatin1String("deleteSelected") || action == QLatin1String("dissolveSelected");
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    if (byMode) {
        if (request.size() != 2 || !mode.isString() || !componentModes().contains(mode.toString()))
            return invalidArgument;
    } else if (action == QLatin1String("collapseEdge")) {
        if (request.size() != 2 || !isJsonIntegerInRange(request.value(QStringLiteral("edgeIndex")), 0, 2147483647))
            return invalidArgument;
    } else if (action == QLatin1String("weldVertices")) {
        const QJsonValue source = request.value(QStringLiteral("sourceVertex"));
        const QJsonValue kept = request.value(QStringLiteral("targetVertex"));
        if (request.size() != 3 || !isJsonIntegerInRange(source, 0, 2147483647)
            || !isJsonIntegerInRange(kept, 0, 2147483647) || source.toDouble() == kept.toDouble())
            return invalidArgument;
    } else {
        return invalidArgument;
    }

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    Object* target = targetObject();
    if (!target || target->id != targetId)
        return scopeUnsupported;
    const Topology& topology = *target->topology;

    if (byMode) {
        if (selectionObjectId != target->id || selectedVertices.isEmpty())
            return QStringLiteral("SELECTION_REQUIRED");
        const int current = faceMode() ? 2 : edgeMode() ? 1 : 0;
        if (componentModes().indexOf(mode.toString()) != current)
            return invalidArgument;
        for (std::uint32_t v : selectedVertices)
            if (v >= topology.positions.size())
                return invalidArgument;
        if (action == QLatin1String("dissolveSelected"))
            return dissolveSelection(current);
        // A selection the erase cannot remove anything of (an edge or face mode whose vertices make no
        // edge or face) is refused rather than reported as a deletion.
        const std::size_t before = topology.positions.size() + topology.edges.size() + topology.faces.size();
        eraseSelection(current);
        closeDeletionGesture();
        const Topology& after = *target->topology;
        if (after.positions.size() + after.edges.size() + after.faces.size() == before)
            return scopeUnsupported;
        return {};
    }

    if (action == QLatin1String("collapseEdge")) {
        const std::int64_t index = std::int64_t(request.value(QStringLiteral("edgeIndex")).toDouble());
        if (std::uint64_t(index) >= topology.edges.size())
            return invalidArgument;
        return collapseEdge(*target, index);
    }

    // "weldVertices"
    const std::uint32_t source = std::uint32_t(request.value(QStringLiteral("sourceVertex")).toDouble());
    const std::uint32_t kept = std::uint32_t(request.value(QStringLiteral("targetVertex")).toDouble());
    if (source >= topology.positions.size() || kept >= topology.positions.size())
        return invalidArgument;
    Topology welded;
    if (!mergeVertexInto(topology, source, kept, welded))
        return scopeUnsupported;
    if (currentTool != SelectTool)
        setTool(SelectTool, false, true);
    if (autoPickCheck)
        autoPickCheck->setChecked(false);
    if (vertexModeCheck)
        vertexModeCheck->setChecked(true);
    Object* current = targetObject();
    if (!current || current->id != targetId)
        return staleTarget;
    selectionObjectId = current->id;
    editBase = *current->topology;
    replaceTargetTopology(std::move(welded), int(source < kept ? kept - 1 : kept));
    editIdsCarried = true;
    editAttributesCarried = true;
    commitEdit();
    return {};
}

} // namespace Retopo
