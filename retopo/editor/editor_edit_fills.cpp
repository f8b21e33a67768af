// The edit actions that add faces: one polygon through given vertices ("appendFace"), closed border
// loops filled ("fillRegion"), and quad grids over the reference on an open U, between two chains or
// inside one closed loop ("gridFill", "bridgeGrid", "cappedGrid"). Each checks its request, passes the
// edit gate, analyses the border edges it was given, builds on a copy and commits one history entry.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"

#include "retopo/ops/mesh_steps.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/grid_fill.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <cmath>
#include <map>
#include <set>

namespace Retopo {

namespace {

// How many faces use each undirected edge (every pair of cyclically consecutive corners).
int faceCount(const std::map<std::uint64_t, int>& counts, std::uint64_t key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

bool onlyKeys(const QJsonObject& request, const QStringList& allowed)
{
    for (auto it = request.begin(); it != request.end(); ++it)
        if (!allowed.contains(it.key()))
            return false;
    return true;
}

} // namespace

bool Editor::readNormal(const QJsonValue& value, QVector3D& normal)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.size() != 3)
        return false;
    double n[3];
    for (int i = 0; i < 3; ++i) {
        if (!array.at(i).isDouble())
            return false;
        n[i] = array.at(i).toDouble();
        if (!std::isfinite(n[i]) || std::fabs(n[i]) > 1000000.0)
            return false;
    }
    const double lengthSquared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!(lengthSquared >= 1e-24))
        return false;
    const double length = std::sqrt(lengthSquared);
    normal = QVector3D(float(n[0] / length), float(n[1] / length), float(n[2] / length));
    return true;
}

QString Editor::appendFaceAction(const QJsonObject& request)
{
    static const QStringList keys{QStringLiteral("action"), QStringLiteral("vertexIndices"), QStringLiteral("normal")};
    const QJsonValue indices = request.value(QStringLiteral("vertexIndices"));
    if (request.size() != 3 || !onlyKeys(request, keys) || !indices.isArray()
        || !request.value(QStringLiteral("normal")).isArray())
        return invalidArgument;
    const QJsonArray list = indices.toArray();
    if (list.size() > 4 || list.size() < 3)
        return invalidArgument;
    QVector3D normal;
    if (!readNormal(request.value(QStringLiteral("normal")), normal))
        return invalidArgument;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Topology& topology = *currentTarget()->topology;
    Polygon polygon;
    std::set<std::uint32_t> seen;
    for (const QJsonValue& value : list) {
        if (!isJsonIntegerInRange(value, 0, 2147483647))
            return invalidArgument;
        const std::uint32_t v = std::uint32_t(value.toDouble());
        if (v >= topology.positions.size() || !seen.insert(v).second)
            return invalidArgument;
        polygon.push_back(v);
    }
    Topology work = topology;
    if (!Retopo::isValidNewFace(*this, work, std::move(polygon), &normal))
        return scopeUnsupported;
    if (exceedsEditLimits(work))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(work);
    if (!integrity.isEmpty())
        return integrity;
    Object* target = targetObject();
    if (!target)
        return scopeUnsupported;
    commitEditResult(*target, std::move(work));
    return {};
}

QString Editor::fillRegionAction(const QJsonObject& request)
{
    static const QStringList keys{QStringLiteral("action"), QStringLiteral("boundaryEdgeIndices"),
                                  QStringLiteral("normal"), QStringLiteral("trianglesOnly")};
    const QJsonValue edges = request.value(QStringLiteral("boundaryEdgeIndices"));
    const QJsonValue trianglesOnly = request.value(QStringLiteral("trianglesOnly"));
    if ((request.size() != 3 && request.size() != 4) || !onlyKeys(request, keys) || !edges.isArray()
        || !request.value(QStringLiteral("normal")).isArray()
        || (request.contains(QStringLiteral("trianglesOnly")) && !trianglesOnly.isBool()))
        return invalidArgument;
    const QJsonArray list = edges.toArray();
    if (list.size() > 4096)
        return resourceLimit;
    if (list.size() < 3)
        return invalidArgument;
    QVector3D normal;
    if (!readNormal(request.value(QStringLiteral("normal")), normal))
        return invalidArgument;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    const Topology& topology = *currentTarget()->topology;
    const std::map<std::uint64_t, int> counts = faceCountsByEdgeKey(topology);
    std::set<std::uint32_t> indices;
    std::set<std::uint64_t> border;
    std::map<std::uint32_t, int> degree;
    for (const QJsonValue& value : list) {
        if (!isJsonIntegerInRange(value, 0, 2147483647))
            return invalidArgument;
        const std::uint32_t index = std::uint32_t(value.toDouble());
        if (index >= topology.edges.size() || !indices.insert(index).second)
            return invalidArgument;
        const auto& edge = topology.edges[index];
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        if (!border.insert(key).second)
            return invalidArgument;
        if (faceCount(counts, key) > 1)
            return scopeUnsupported;
        if (++degree[edge[0]] > 2 || ++degree[edge[1]] > 2)
            return scopeUnsupported;
    }
    for (const auto& [vertex, count] : degree)
        if (count != 2)
            return scopeUnsupported;
    Topology work = topology;
    QString message;
    if (!fillSelection(work, message, &border, trianglesOnly.toBool(false), &normal))
        return scopeUnsupported;
    if (exceedsEditLimits(work))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(work);
    if (!integrity.isEmpty())
        return integrity;
    Viewport* view = viewport();
    if (!view || view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return scopeUnsupported;
    Object& active = view->objects[std::size_t(view->activeIndex)];
    selectionObjectId = targetId;
    selectionAnchor = -1;
    commitEditResult(active, std::move(work));
    return {};
}

QString Editor::gridAction(const QJsonObject& request)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    const bool grid = action == QLatin1String("gridFill");
    const bool bridge = action == QLatin1String("bridgeGrid");
    const QString optional = grid ? QStringLiteral("density") : bridge ? QStringLiteral("internalCuts") : QString();
    QStringList keys{QStringLiteral("action"), QStringLiteral("boundaryEdgeIndices")};
    if (!optional.isEmpty())
        keys.append(optional);
    const qsizetype size = request.size();
    const QJsonValue edges = request.value(QStringLiteral("boundaryEdgeIndices"));
    if (size < 2 || size > keys.size() || !onlyKeys(request, keys) || !edges.isArray())
        return invalidArgument;
    int density = 1;
    int internalCuts = -1;
    if (grid && request.contains(optional)) {
        if (!isJsonIntegerInRange(request.value(optional), 1, 8))
            return invalidArgument;
        density = int(request.value(optional).toDouble());
    }
    if (bridge && request.contains(optional)) {
        if (!isJsonIntegerInRange(request.value(optional), 0, 255))
            return invalidArgument;
        internalCuts = int(request.value(optional).toDouble());
    }
    const QJsonArray list = edges.toArray();
    if (list.size() > 1024)
        return resourceLimit;
    if (list.size() < (bridge ? 4 : 5))
        return invalidArgument;

    QString targetId;
    const QString gate = editGate(targetId);
    if (!gate.isEmpty())
        return gate;
    if (strokesStepPending || contoursStepPending)
        return busyCode;
    if (selectionObjectId != targetId)
        return staleTarget;
    const Object* target = currentTarget();
    const Object* reference = referenceObject(*target);
    if (!reference || reference->role != QLatin1String("reference") || !reference->visible || !reference->geometry
        || !reference->geometry->hasLookup())
        return scopeUnsupported;
    const Topology& topology = *target->topology;
    const std::map<std::uint64_t, int> counts = faceCountsByEdgeKey(topology);
    std::set<std::uint32_t> indices;
    std::set<std::uint64_t> border;
    std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
    for (const QJsonValue& value : list) {
        if (!isJsonIntegerInRange(value, 0, 2147483647))
            return invalidArgument;
        const std::uint32_t index = std::uint32_t(value.toDouble());
        if (index >= topology.edges.size() || !indices.insert(index).second)
            return invalidArgument;
        const auto& edge = topology.edges[index];
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        if (!border.insert(key).second)
            return invalidArgument;
        if (faceCount(counts, key) >= 2)
            return scopeUnsupported;
        neighbours[edge[0]].insert(edge[1]);
        neighbours[edge[1]].insert(edge[0]);
    }
    int ends = 0;
    for (const auto& [vertex, around] : neighbours) {
        if (around.empty() || around.size() > 2)
            return scopeUnsupported;
        ends += around.size() == 1 ? 1 : 0;
    }
    if (ends != (grid ? 2 : bridge ? 4 : 0))
        return scopeUnsupported;
    // The connected parts of the border, walked from the smallest unvisited vertex.
    std::vector<std::size_t> parts;
    std::set<std::uint32_t> visited;
    for (const auto& [start, around] : neighbours) {
        if (visited.count(start))
            continue;
        std::size_t count = 0;
        std::vector<std::uint32_t> stack{start};
        visited.insert(start);
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            ++count;
            for (std::uint32_t w : neighbours[v])
                if (visited.insert(w).second)
                    stack.push_back(w);
        }
        parts.push_back(count);
    }
    if (bridge ? (parts.size() != 2 || parts[0] < 3 || parts[0] != parts[1]) : parts.size() != 1)
        return scopeUnsupported;

    Topology work = topology;
    Topology output;
    QString message;
    bool bridgeFlag = false, densityAdjustable = true, limitHit = false;
    const auto snap = [&](const QVector3D& p) { return snapWorldPoint(reference, p, nullptr); };
    if (!buildGridFill(work, border, reference, snap, density, internalCuts, bridgeFlag, densityAdjustable, output,
                       message, editVertexLimit, &limitHit))
        return limitHit ? resourceLimit : scopeUnsupported;
    if (exceedsEditLimits(output))
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(output);
    if (!integrity.isEmpty())
        return integrity;
    if (output.faces.size() <= work.faces.size())
        return scopeUnsupported;
    const Object* current = targetObject();
    if (!current || current->id != targetId)
        return staleTarget;
    gridFillTool().applyResult(work, std::move(output));
    markOverlayChanged();
    return {};
}

} // namespace Retopo
