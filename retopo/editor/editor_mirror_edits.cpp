// The scripted symmetry edits "mirror" and "deleteOpposite": the axis, side and merge distance come
// from the request, the positions are taken as they are, and what was done is reported in the caller's
// result object. The whole new topology is committed through the automation commit.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/symmetry.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <cmath>

namespace Retopo {

QString Editor::mirrorAction(const QJsonObject& request, QJsonObject* result)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    const QJsonValue axisValue = request.value(QStringLiteral("axis"));
    const QJsonValue sideValue = request.value(QStringLiteral("sourceSide"));
    const QJsonValue distanceValue = request.value(QStringLiteral("mergeDistance"));
    if (request.size() != 4 || !axisValue.isString() || !sideValue.isString() || !distanceValue.isDouble())
        return invalidArgument;
    static const QStringList axes{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    const int axis = int(axes.indexOf(axisValue.toString()));
    const QString sideName = sideValue.toString();
    const double distance = distanceValue.toDouble();
    if (axis < 0 || (sideName != QLatin1String("positive") && sideName != QLatin1String("negative"))
        || !std::isfinite(distance) || distance < 0 || distance > 1000000)
        return invalidArgument;
    const int mask = 1 << axis;
    const int side = sideName == QLatin1String("negative") ? -1 : 1;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Object* target = currentTarget();
    const Topology& topology = *target->topology;
    const Viewport* view = viewport();
    for (std::uint32_t v = 0; v < topology.positions.size(); ++v) {
        const QVector3D& p = topology.positions[v];
        const double length = std::sqrt(double(p.x()) * p.x() + double(p.y()) * p.y() + double(p.z()) * p.z());
        if (!(length <= 1e12))
            return invalidArgument;
        if (view && (!view->isPointVisible(p, target) || !view->isVertexVisible(*target, v)))
            return scopeUnsupported;
    }
    Topology output;
    QString error;
    int sideUsed = side;
    const bool mirror = action == QLatin1String("mirror");
    const bool applied = mirror ? rebuildSymmetricSide(topology, mask, side, float(distance), output, error, &sideUsed)
                                : deleteOppositeSide(topology, mask, side, float(distance), output, error);
    if (!applied)
        return scopeUnsupported;
    if (exceedsEditLimits(output))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(output);
    if (!integrity.isEmpty())
        return integrity;
    // Field by field, the same answer as comparing the stored JSON forms.
    const bool changed = !sameStoredTopology(output, topology);
    if (changed) {
        Object* current = targetObject();
        if (!current || current->id != targetId)
            return staleTarget;
        commitAutomationEdit(*current, std::move(output));
        markOverlayChanged();
    }
    if (result) {
        *result = QJsonObject{{QStringLiteral("action"), action},
                              {QStringLiteral("changed"), changed},
                              {QStringLiteral("usedSourceSide"),
                               sideUsed < 0 ? QStringLiteral("negative") : QStringLiteral("positive")},
                              {QStringLiteral("fallbackUsed"), sideUsed != side},
                              {QStringLiteral("coordinateSpace"), QStringLiteral("world")}};
    }
    return {};
}

} // namespace Retopo
