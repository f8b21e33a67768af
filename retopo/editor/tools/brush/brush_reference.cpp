// The brush restore reference: after a Move or Relax stroke, chosen vertices can be moved back toward
// their positions before the stroke for as long as the mesh is exactly what the stroke left.

#include "retopo/editor/editor.h"

#include "retopo/view/viewport.h"

#include <QJsonArray>
#include <QUuid>

#include <cmath>
#include <unordered_set>

namespace Retopo {

namespace {

const Editor::HistoryEntry* findEntry(const std::vector<Editor::HistoryEntry>& history, const QString& objectId,
                                      const QString& stepId)
{
    for (const Editor::HistoryEntry& entry : history)
        if (entry.brushStepId == stepId && entry.objectId == objectId)
            return &entry;
    return nullptr;
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

void Editor::validateBrushReference()
{
    if (!brushReference)
        return;
    const Object* target = targetObject();
    const HistoryEntry* latest =
        findEntry(history, brushReference->objectId, brushReference->latestId);
    const bool survives = target && target->topology && target->id == brushReference->objectId
        && brushReference->topology.lock() == target->topology
        && findEntry(history, brushReference->objectId, brushReference->referenceId) && latest
        && latest->after.equals(*target->topology, true);
    if (survives)
        brushReference->sceneGeneration = viewport()->sceneGeneration;
    else
        dropBrushReference();
}

void Editor::updateBrushReference(bool create)
{
    const Object* target = targetObject();
    if (!target || !target->topology || history.empty()) {
        dropBrushReference();
        return;
    }
    const Topology& topology = *target->topology;
    if (create || !topologiesEqual(editBase, topology, true)) {
        HistoryEntry& last = history.back();
        if (last.objectId != target->id || !last.before.equals(editBase, true) || !last.after.equals(topology, true)) {
            dropBrushReference();
            return;
        }
        if (create) {
            if (topology.positions.size() != editBase.positions.size() || topology.faces != editBase.faces
                || topology.edges != editBase.edges) {
                dropBrushReference();
                return;
            }
            brushReference = std::make_unique<BrushRestoreReference>();
            brushReference->objectId = target->id;
            brushReference->topology = target->topology;
        }
        if (!brushReference)
            return;
        const QString id = freshId();
        last.brushStepId = id;
        if (create)
            brushReference->referenceId = id;
        brushReference->latestId = id;
    }
    validateBrushReference();
}

bool Editor::brushReferenceValid() const
{
    if (!brushReference)
        return false;
    const Viewport* view = viewport();
    const Object* target = targetObject();
    const HistoryEntry* latest = findEntry(history, brushReference->objectId, brushReference->latestId);
    return view->sceneGeneration == brushReference->sceneGeneration
        && findEntry(history, brushReference->objectId, brushReference->referenceId) && latest && target
        && target->id == brushReference->objectId && target->visible
        && !view->sceneLockedIds.contains(target->id) && target->topology
        && brushReference->topology.lock() == target->topology && latest->after.equals(*target->topology, true);
}

bool Editor::applyBrushRestore(Topology& topology, const std::vector<std::pair<int, double>>& weights) const
{
    if (!brushReference)
        return false;
    const HistoryEntry* entry = findEntry(history, brushReference->objectId, brushReference->referenceId);
    if (!entry || entry->before.vertexCount() != topology.positions.size())
        return false;
    const Topology before = entry->before.topology();
    if (before.faces != topology.faces || before.edges != topology.edges)
        return false;
    std::vector<QVector3D> moved = topology.positions;
    for (const auto& [vertex, weight] : weights) {
        // An index outside the mesh or a weight outside [0, 1] refuses the whole blend.
        if (vertex < 0 || std::size_t(vertex) >= moved.size() || !std::isfinite(weight) || weight < 0.0
            || weight > 1.0)
            return false;
        const QVector3D from = topology.positions[std::size_t(vertex)];
        const QVector3D to = before.positions[std::size_t(vertex)];
        moved[std::size_t(vertex)] = weight == 1.0 ? to : from + (to - from) * float(weight);
    }
    // A face around a moved vertex must keep its orientation.
    std::unordered_set<std::uint32_t> movedSet;
    for (const auto& pair : weights)
        movedSet.insert(std::uint32_t(pair.first));
    for (const Polygon& face : topology.faces) {
        if (std::none_of(face.begin(), face.end(), [&movedSet](std::uint32_t v) { return movedSet.count(v) != 0; }))
            continue;
        const QVector3D oldNormal = polygonNormal(face, topology.positions);
        const QVector3D newNormal = polygonNormal(face, moved);
        if (QVector3D::dotProduct(oldNormal, newNormal) <= 0.0f)
            return false;
        Topology probe;
        probe.positions = moved;
        if (probe.faceTriangles(face).empty())
            return false;
    }
    topology.positions = std::move(moved);
    return true;
}

QString Editor::brushRestore(const QJsonObject& arguments)
{
    const Viewport* view = viewport();
    if (hasBlockingWork() || view->isAnimating() || view->navigationDrag != 0 || baseTool != -1)
        return QStringLiteral("BUSY");
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    if (arguments.size() != 4 || arguments.value(QStringLiteral("action")).toString() != QLatin1String("brushRestore")
        || !arguments.value(QStringLiteral("referenceId")).isString()
        || !arguments.value(QStringLiteral("indices")).isArray() || !arguments.value(QStringLiteral("weights")).isArray())
        return invalid;
    if (!brushReferenceValid()
        || arguments.value(QStringLiteral("referenceId")).toString() != brushReference->referenceId)
        return QStringLiteral("STALE_TARGET");
    const QJsonArray indices = arguments.value(QStringLiteral("indices")).toArray();
    const QJsonArray weights = arguments.value(QStringLiteral("weights")).toArray();
    if (indices.isEmpty() || weights.size() != indices.size() || indices.size() > 4096)
        return invalid;
    Object* target = targetObject();
    const std::size_t vertexCount = target->topology->positions.size();
    std::vector<std::pair<int, double>> pairs;
    std::unordered_set<int> seen;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        const QJsonValue index = indices.at(i), weight = indices.isEmpty() ? QJsonValue() : weights.at(i);
        if (!index.isDouble() || !weight.isDouble())
            return invalid;
        const double v = index.toDouble(), w = weight.toDouble();
        if (!std::isfinite(v) || v < 0 || v >= double(vertexCount) || v != std::floor(v) || !std::isfinite(w) || w < 0
            || w > 1)
            return invalid;
        if (!seen.insert(int(v)).second)
            return invalid;
        pairs.emplace_back(int(v), w);
    }
    editBase = *target->topology;
    if (!applyBrushRestore(*target->topology, pairs))
        return invalid;
    if (topologiesEqual(*target->topology, editBase, true))
        return {};
    commitKeepingBrushReference();
    updateBrushReference(false);
    viewport()->update();
    return {};
}

void Editor::commitKeepingBrushReference()
{
    const bool previous = keepBrushReference;
    keepBrushReference = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{keepBrushReference, previous};
    commitEdit();
}

} // namespace Retopo
