// The edit gate of the scripted edit actions (so far the collapse and the dissolve): request shape
// first, then busy state, target, symmetry, edit size limits and integrity, then the action's own work.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"
#include "retopo/topology_ops.h"
#include "retopo/viewport.h"

namespace Retopo {

namespace {

const QString busy = QStringLiteral("BUSY");

constexpr std::size_t editVertexLimit = 8192;
constexpr std::size_t editEdgeLimit = 8192;
constexpr std::size_t editFaceLimit = 8192;
constexpr std::size_t editCornerLimit = 32768;

} // namespace

QString Editor::editOperation(const QJsonObject& request, QJsonObject* result)
{
    if (result)
        *result = QJsonObject();
    const QString action = request.value(QStringLiteral("action")).toString();
    const bool collapse = action == QLatin1String("collapseEdge");
    if (!collapse && action != QLatin1String("dissolveSelected")) {
        // The other edit actions are not built yet.
        return isBusy() ? busy : scopeUnsupported;
    }
    static const QStringList modes{QStringLiteral("vertex"), QStringLiteral("edge"), QStringLiteral("face")};
    const QJsonValue edgeIndex = request.value(QStringLiteral("edgeIndex"));
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    if (request.size() != 2
        || (collapse ? !isJsonIntegerInRange(edgeIndex, 0, 2147483647)
                     : (!mode.isString() || !modes.contains(mode.toString()))))
        return invalidArgument;

    Viewport* view = viewport();
    if (isBusy() || (view && (view->ownerBusy || view->isBusy() || view->hasBakePreviewForActive())))
        return busy;
    if (!currentTarget())
        return scopeUnsupported;
    Object* target = targetObject();
    if (!target || !target->topology)
        return scopeUnsupported;
    if (!target->geometry)
        return QStringLiteral("WORKSPACE_NOT_READY");
    if (view && (view->symmetry || view->symmetrySnap))
        return scopeUnsupported;
    const Topology& topology = *target->topology;
    if (topology.positions.size() > editVertexLimit || topology.edges.size() > editEdgeLimit
        || topology.faces.size() > editFaceLimit || topology.cornerCount() > editCornerLimit)
        return QStringLiteral("RESOURCE_LIMIT");
    const QString integrity = checkTopologyIntegrity(topology);
    if (!integrity.isEmpty())
        return integrity;

    if (!collapse) {
        if (selectionObjectId != target->id || selectedVertices.isEmpty())
            return QStringLiteral("SELECTION_REQUIRED");
        const int current = faceMode() ? 2 : edgeMode() ? 1 : 0;
        if (modes.indexOf(mode.toString()) != current)
            return invalidArgument;
        for (std::uint32_t v : selectedVertices)
            if (v >= topology.positions.size())
                return invalidArgument;
        return dissolveSelection(current);
    }
    const std::int64_t index = std::int64_t(edgeIndex.toDouble());
    if (std::uint64_t(index) >= topology.edges.size())
        return invalidArgument;
    return collapseEdge(*target, index);
}

} // namespace Retopo
