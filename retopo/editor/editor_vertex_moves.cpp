// The edit actions that move vertices or cut loops: "transformVertices" (translate, scale or rotate
// given vertices), "slideVertices" (part of the way toward a neighbour along an edge) and "loopCut"
// (evenly spaced loops across a ring of quads). Identity and no-effect requests succeed without a
// history entry; every other success commits one.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <cmath>
#include <set>

namespace Retopo {

namespace {

bool withinReach(const QVector3D& p)
{
    const double x = p.x(), y = p.y(), z = p.z();
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::sqrt(x * x + y * y + z * z) <= 1e12;
}

} // namespace

QVector3D Editor::transformPoint(const QVector3D& point, int mode, const QVector3D& pivot, const QVector3D& delta,
                                 const QVector3D& factors, const QQuaternion& rotation)
{
    if (mode == 0)
        return QVector3D(float(double(point.x()) + delta.x()), float(double(point.y()) + delta.y()),
                         float(double(point.z()) + delta.z()));
    if (mode == 1)
        return QVector3D(float(pivot.x() + (double(point.x()) - pivot.x()) * factors.x()),
                         float(pivot.y() + (double(point.y()) - pivot.y()) * factors.y()),
                         float(pivot.z() + (double(point.z()) - pivot.z()) * factors.z()));
    return pivot + rotation.rotatedVector(point - pivot);
}

bool Editor::facesAroundTriangulate(const Topology& topology, const std::set<std::uint32_t>& vertices)
{
    const std::size_t count = topology.positions.size();
    for (const Polygon& face : topology.faces) {
        bool around = false;
        for (std::uint32_t v : face)
            around = around || vertices.count(v) != 0;
        if (!around)
            continue;
        for (std::uint32_t v : face)
            if (v >= count)
                return false;
        if (topology.faceTriangles(face).empty())
            return false;
    }
    return true;
}

QString Editor::transformVerticesAction(const QJsonObject& request)
{
    const QJsonValue modeValue = request.value(QStringLiteral("mode"));
    const QJsonValue snap = request.value(QStringLiteral("snapToReference"));
    const QJsonValue indices = request.value(QStringLiteral("vertexIndices"));
    if (!modeValue.isString() || !snap.isBool() || !indices.isArray())
        return invalidArgument;
    static const QStringList modes{QStringLiteral("translate"), QStringLiteral("scale"), QStringLiteral("rotate")};
    const int mode = int(modes.indexOf(modeValue.toString()));
    if (mode < 0)
        return invalidArgument;
    QStringList keys{QStringLiteral("action"), QStringLiteral("mode"), QStringLiteral("vertexIndices"),
                     QStringLiteral("snapToReference")};
    if (mode == 0)
        keys << QStringLiteral("delta");
    else if (mode == 1)
        keys << QStringLiteral("pivot") << QStringLiteral("factors");
    else
        keys << QStringLiteral("pivot") << QStringLiteral("axis") << QStringLiteral("angleDegrees");
    if (request.size() != keys.size())
        return invalidArgument;
    for (auto it = request.begin(); it != request.end(); ++it)
        if (!keys.contains(it.key()))
            return invalidArgument;

    QVector3D delta, pivot, factors(1, 1, 1);
    QQuaternion rotation;
    double angle = 0;
    if (mode != 0 && !readVector3Parameter(request, QStringLiteral("pivot"), -1e12, 1e12, pivot))
        return invalidArgument;
    if (mode == 2) {
        QVector3D axis;
        if (!readVector3Parameter(request, QStringLiteral("axis"), -1e6, 1e6, axis))
            return invalidArgument;
        const QJsonValue angleValue = request.value(QStringLiteral("angleDegrees"));
        if (!angleValue.isDouble())
            return invalidArgument;
        angle = angleValue.toDouble();
        if (!std::isfinite(angle) || angle < -360 || angle > 360)
            return invalidArgument;
        const double length = std::sqrt(double(axis.x()) * axis.x() + double(axis.y()) * axis.y()
                                        + double(axis.z()) * axis.z());
        if (!(length >= 1e-12))
            return invalidArgument;
        axis = QVector3D(float(axis.x() / length), float(axis.y() / length), float(axis.z() / length));
        rotation = QQuaternion::fromAxisAndAngle(axis, float(angle));
    }
    if (mode == 1 && !readVector3Parameter(request, QStringLiteral("factors"), 1e-6, 1e6, factors))
        return invalidArgument;
    if (mode == 0 && !readVector3Parameter(request, QStringLiteral("delta"), -1e12, 1e12, delta))
        return invalidArgument;
    const QJsonArray list = indices.toArray();
    if (list.size() > 4096)
        return resourceLimit;
    if (list.isEmpty())
        return invalidArgument;
    std::set<std::uint32_t> vertices;
    for (const QJsonValue& value : list) {
        if (!isJsonIntegerInRange(value, 0, 2147483647) || !vertices.insert(std::uint32_t(value.toDouble())).second)
            return invalidArgument;
    }
    if (snap.toBool())
        return scopeUnsupported;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Topology& topology = *currentTarget()->topology;
    if (*vertices.rbegin() >= topology.positions.size())
        return invalidArgument;
    if ((mode == 0 && delta == QVector3D(0, 0, 0)) || (mode == 1 && factors == QVector3D(1, 1, 1))
        || (mode == 2 && angle == 0))
        return {};
    Topology after = topology;
    for (std::uint32_t v : vertices)
        after.positions[v] = transformPoint(topology.positions[v], mode, pivot, delta, factors, rotation);
    for (std::uint32_t v : vertices)
        if (!withinReach(after.positions[v]))
            return invalidArgument;
    if (!facesAroundTriangulate(after, vertices))
        return scopeUnsupported;
    if (after.positions == topology.positions)
        return {};
    Object* target = targetObject();
    if (!target)
        return scopeUnsupported;
    commitEditResult(*target, std::move(after));
    return {};
}

QString Editor::slideVerticesAction(const QJsonObject& request)
{
    const QJsonValue railsValue = request.value(QStringLiteral("rails"));
    const QJsonValue fractionValue = request.value(QStringLiteral("fraction"));
    if (request.size() != 3 || !railsValue.isArray() || !fractionValue.isDouble())
        return invalidArgument;
    const double fraction = fractionValue.toDouble();
    if (!std::isfinite(fraction) || fraction < 0 || fraction > 0.999)
        return invalidArgument;
    const QJsonArray list = railsValue.toArray();
    if (list.size() > 4096)
        return resourceLimit;
    if (list.isEmpty())
        return invalidArgument;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rails;
    std::set<std::uint32_t> sliding;
    for (const QJsonValue& value : list) {
        if (!value.isObject())
            return invalidArgument;
        const QJsonObject rail = value.toObject();
        const QJsonValue vertex = rail.value(QStringLiteral("vertex"));
        const QJsonValue neighbor = rail.value(QStringLiteral("neighbor"));
        if (rail.size() != 2 || !isJsonIntegerInRange(vertex, 0, 2147483647)
            || !isJsonIntegerInRange(neighbor, 0, 2147483647) || vertex.toDouble() == neighbor.toDouble())
            return invalidArgument;
        const std::uint32_t v = std::uint32_t(vertex.toDouble());
        if (!sliding.insert(v).second)
            return invalidArgument;
        rails.emplace_back(v, std::uint32_t(neighbor.toDouble()));
    }
    for (const auto& rail : rails)
        if (sliding.count(rail.second))
            return invalidArgument;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Object* target = currentTarget();
    const Topology& topology = *target->topology;
    std::set<std::uint64_t> edgeKeys;
    for (const auto& edge : topology.edges)
        edgeKeys.insert(edgeKey(edge[0], edge[1]));
    const Viewport* view = viewport();
    for (const auto& [vertex, neighbor] : rails) {
        if (vertex >= topology.positions.size() || neighbor >= topology.positions.size()
            || !edgeKeys.count(edgeKey(vertex, neighbor)))
            return invalidArgument;
        for (std::uint32_t end : {vertex, neighbor})
            if (view && (!view->isPointVisible(topology.positions[end], nullptr) || !view->isVertexVisible(*target, end)))
                return scopeUnsupported;
    }
    if (fraction == 0)
        return {};
    Topology after = topology;
    for (const auto& [vertex, neighbor] : rails) {
        const QVector3D& from = topology.positions[vertex];
        const QVector3D& to = topology.positions[neighbor];
        after.positions[vertex] = QVector3D(float(from.x() + (double(to.x()) - from.x()) * fraction),
                                            float(from.y() + (double(to.y()) - from.y()) * fraction),
                                            float(from.z() + (double(to.z()) - from.z()) * fraction));
    }
    for (std::uint32_t v : sliding)
        if (!withinReach(after.positions[v]))
            return invalidArgument;
    if (!facesAroundTriangulate(after, sliding))
        return scopeUnsupported;
    if (after.positions == topology.positions)
        return {};
    Object* current = targetObject();
    if (!current || current->id != targetId)
        return staleTarget;
    commitEditResult(*current, std::move(after));
    return {};
}

QString Editor::loopCutAction(const QJsonObject& request)
{
    const QJsonValue edgeIndex = request.value(QStringLiteral("edgeIndex"));
    const QJsonValue cuts = request.value(QStringLiteral("cuts"));
    const QJsonValue factor = request.value(QStringLiteral("factor"));
    const QJsonValue snap = request.value(QStringLiteral("snapToReference"));
    if (request.size() != 5 || !isJsonIntegerInRange(edgeIndex, 0, 2147483647) || !isJsonIntegerInRange(cuts, 1, 16)
        || !factor.isDouble() || !std::isfinite(factor.toDouble()) || factor.toDouble() < 0 || factor.toDouble() > 1
        || !snap.isBool())
        return invalidArgument;
    if (snap.toBool())
        return scopeUnsupported;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Topology& topology = *currentTarget()->topology;
    const double index = edgeIndex.toDouble();
    if (index >= double(topology.edges.size()))
        return invalidArgument;
    Topology cut;
    std::set<std::uint32_t> newVertices;
    if (!loopCutTool().insertLoop(topology, int(cuts.toDouble()), int(index), float(factor.toDouble()), false, cut,
                                  newVertices, nullptr, nullptr))
        return scopeUnsupported;
    if (exceedsEditLimits(cut))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(cut);
    if (!integrity.isEmpty())
        return integrity;
    Object* target = targetObject();
    if (!target)
        return scopeUnsupported;
    editBase = *target->topology;
    *target->topology = std::move(cut);
    selectionObjectId = target->id;
    selectedVertices = QSet<std::uint32_t>(newVertices.begin(), newVertices.end());
    selectionAnchor = -1;
    commitEdit();
    return {};
}

} // namespace Retopo
