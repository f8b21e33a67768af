// The brush restore reference: after a Move or Relax stroke, chosen vertices can be moved back toward
// their positions before the stroke for as long as the mesh is exactly what the stroke left.

#include "retopo/editor/tools/brush/brush.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>
#include <QUuid>

#include <cmath>
#include <unordered_set>

namespace Retopo::Tools {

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

void Brush::validateRestoreReference()
{
    if (!restoreReference)
        return;
    const Object* target = editor.targetObject();
    const Editor::HistoryEntry* latest =
        findEntry(editor.history, restoreReference->objectId, restoreReference->latestId);
    const bool survives = target && target->topology && target->id == restoreReference->objectId
        && restoreReference->topology.lock() == target->topology
        && findEntry(editor.history, restoreReference->objectId, restoreReference->referenceId) && latest
        && latest->after.equals(*target->topology, true);
    if (survives)
        restoreReference->sceneGeneration = viewport()->sceneGeneration;
    else
        dropRestoreReference();
}

void Brush::updateRestoreReference(bool create)
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology || editor.history.empty()) {
        dropRestoreReference();
        return;
    }
    const Topology& topology = *target->topology;
    if (create || !Editor::topologiesEqual(editor.editBase, topology, true)) {
        Editor::HistoryEntry& last = editor.history.back();
        if (last.objectId != target->id || !last.before.equals(editor.editBase, true)
            || !last.after.equals(topology, true)) {
            dropRestoreReference();
            return;
        }
        if (create) {
            if (topology.positions.size() != editor.editBase.positions.size()
                || topology.faces != editor.editBase.faces || topology.edges != editor.editBase.edges) {
                dropRestoreReference();
                return;
            }
            restoreReference = std::make_unique<RestoreReference>();
            restoreReference->objectId = target->id;
            restoreReference->topology = target->topology;
        }
        if (!restoreReference)
            return;
        const QString id = freshId();
        last.brushStepId = id;
        if (create)
            restoreReference->referenceId = id;
        restoreReference->latestId = id;
    }
    validateRestoreReference();
}

bool Brush::restoreReferenceValid() const
{
    if (!restoreReference)
        return false;
    const Viewport* view = viewport();
    const Object* target = editor.targetObject();
    const Editor::HistoryEntry* latest =
        findEntry(editor.history, restoreReference->objectId, restoreReference->latestId);
    return view->sceneGeneration == restoreReference->sceneGeneration
        && findEntry(editor.history, restoreReference->objectId, restoreReference->referenceId) && latest && target
        && target->id == restoreReference->objectId && target->visible
        && !view->sceneLockedIds.contains(target->id) && target->topology
        && restoreReference->topology.lock() == target->topology && latest->after.equals(*target->topology, true);
}

bool Brush::applyRestore(Topology& topology, const std::vector<std::pair<int, double>>& weights) const
{
    if (!restoreReference)
        return false;
    const Editor::HistoryEntry* entry =
        findEntry(editor.history, restoreReference->objectId, restoreReference->referenceId);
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
        const QVector3D oldNormal = Editor::polygonNormal(face, topology.positions);
        const QVector3D newNormal = Editor::polygonNormal(face, moved);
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

QString Brush::restore(const QJsonObject& arguments)
{
    const Viewport* view = viewport();
    if (editor.hasBlockingWork() || view->isAnimating() || view->navigationDrag != 0 || editor.baseTool != -1)
        return QStringLiteral("BUSY");
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    if (arguments.size() != 4 || arguments.value(QStringLiteral("action")).toString() != QLatin1String("brushRestore")
        || !arguments.value(QStringLiteral("referenceId")).isString()
        || !arguments.value(QStringLiteral("indices")).isArray() || !arguments.value(QStringLiteral("weights")).isArray())
        return invalid;
    if (!restoreReferenceValid()
        || arguments.value(QStringLiteral("referenceId")).toString() != restoreReference->referenceId)
        return QStringLiteral("STALE_TARGET");
    const QJsonArray indices = arguments.value(QStringLiteral("indices")).toArray();
    const QJsonArray weights = arguments.value(QStringLiteral("weights")).toArray();
    if (indices.isEmpty() || weights.size() != indices.size() || indices.size() > 4096)
        return invalid;
    Object* target = editor.targetObject();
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
    editor.editBase = *target->topology;
    if (!applyRestore(*target->topology, pairs))
        return invalid;
    if (Editor::topologiesEqual(*target->topology, editor.editBase, true))
        return {};
    commitKeepingReference();
    updateRestoreReference(false);
    viewport()->update();
    return {};
}

std::shared_ptr<const Topology> Brush::restoreSnapshot(bool before) const
{
    if (!restoreReference)
        return nullptr;
    const QString& id = before ? restoreReference->referenceId : restoreReference->latestId;
    for (const Editor::HistoryEntry& entry : editor.history) {
        if (entry.objectId == restoreReference->objectId && entry.brushStepId == id)
            return std::make_shared<const Topology>(before ? entry.before.topology() : entry.after.topology());
    }
    return nullptr;
}

void Brush::commitKeepingReference()
{
    const bool previous = editor.keepBrushReference;
    editor.keepBrushReference = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{editor.keepBrushReference, previous};
    editor.commitEdit();
}

} // namespace Retopo::Tools
