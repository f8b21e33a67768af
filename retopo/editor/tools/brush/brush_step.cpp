// One Move or Relax brush step from a command: explicit vertices and weights instead of a cursor, the
// same kernels as the interactive brushes, one history entry that a later restore stroke can blend from.

#include "retopo/editor/tools/brush/brush.h"

#include "geometry/brush_deformation.h"
#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <cmath>
#include <set>

namespace Retopo::Tools {

namespace {

bool isWholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number);
}

} // namespace

QString Brush::stepCommand(const QJsonObject& request)
{
    static const QSet<QString> relaxKeys{QStringLiteral("action"), QStringLiteral("indices"), QStringLiteral("weights"),
                                         QStringLiteral("iterations"), QStringLiteral("boundaryLock")};
    static const QSet<QString> moveKeys{QStringLiteral("action"), QStringLiteral("indices"), QStringLiteral("weights"),
                                        QStringLiteral("delta"), QStringLiteral("keepBorder"),
                                        QStringLiteral("snapToReference")};
    const QString action = request.value(QStringLiteral("action")).toString();
    const bool relax = action == QLatin1String("relaxBrush");
    if (!relax && action != QLatin1String("moveBrush"))
        return invalidArgument;
    const QSet<QString>& keys = relax ? relaxKeys : moveKeys;
    if (request.size() != keys.size())
        return invalidArgument;
    for (auto it = request.begin(); it != request.end(); ++it)
        if (!keys.contains(it.key()))
            return invalidArgument;
    const QJsonValue indicesValue = request.value(QStringLiteral("indices"));
    const QJsonValue weightsValue = request.value(QStringLiteral("weights"));
    if (!indicesValue.isArray() || !weightsValue.isArray())
        return invalidArgument;
    int iterations = 1;
    bool boundaryLock = false, keepBorder = false, snap = true;
    QVector3D delta;
    if (relax) {
        if (!isJsonIntegerInRange(request.value(QStringLiteral("iterations")), 1, 32)
            || !request.value(QStringLiteral("boundaryLock")).isBool())
            return invalidArgument;
        iterations = request.value(QStringLiteral("iterations")).toInt();
        boundaryLock = request.value(QStringLiteral("boundaryLock")).toBool();
    } else {
        const QJsonValue deltaValue = request.value(QStringLiteral("delta"));
        if (!request.value(QStringLiteral("keepBorder")).isBool() || !request.value(QStringLiteral("snapToReference")).isBool()
            || !deltaValue.isArray())
            return invalidArgument;
        const QJsonArray components = deltaValue.toArray();
        if (components.size() != 3)
            return invalidArgument;
        for (int k = 0; k < 3; ++k) {
            const QJsonValue c = components.at(k);
            if (!c.isDouble() || !std::isfinite(c.toDouble()) || std::abs(c.toDouble()) > 1e12)
                return invalidArgument;
            delta[k] = float(c.toDouble());
        }
        keepBorder = request.value(QStringLiteral("keepBorder")).toBool();
        snap = request.value(QStringLiteral("snapToReference")).toBool();
    }
    const QJsonArray indices = indicesValue.toArray(), weightValues = weightsValue.toArray();
    if (indices.size() > 4096)
        return resourceLimit;
    if (indices.isEmpty() || weightValues.size() != indices.size())
        return invalidArgument;

    Viewport* view = viewport();
    if (editor.isBusy() || view->inputBlocked || view->isBusy() || view->hasBakePreviewForActive())
        return busyCode;
    const Object* editable = editor.currentTarget();
    Object* target = editor.targetObject();
    if (!editable || !target || target != editable || !target->topology)
        return scopeUnsupported;
    if (!target->geometry)
        return workspaceNotReady;
    if (view->symmetry || view->symmetrySnap)
        return scopeUnsupported;
    const Topology& topology = *target->topology;
    if (topology.positions.size() > 8192 || topology.edges.size() > 8192 || topology.faces.size() > 8192
        || topology.cornerCount() > 32768)
        return resourceLimit;
    const QString integrity = checkTopologyIntegrity(topology);
    if (!integrity.isEmpty())
        return integrity;

    const double count = double(topology.positions.size());
    std::vector<BrushWeight> weights;
    std::set<std::uint32_t> seen;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        const QJsonValue index = indices.at(i), weight = weightValues.at(i);
        if (!isWholeNumber(index) || index.toDouble() < 0 || index.toDouble() > count - 1 || !weight.isDouble())
            return invalidArgument;
        const double w = weight.toDouble();
        if (!std::isfinite(w) || w < 0 || w > 1)
            return invalidArgument;
        const auto v = std::uint32_t(index.toDouble());
        if (!seen.insert(v).second)
            return invalidArgument;
        if (!view->isPointVisible(topology.positions[v], target) || !view->isVertexVisible(*target, v))
            return scopeUnsupported;
        weights.emplace_back(v, float(w));
    }

    const Object* reference = editor.referenceObject(*target);
    const bool snapping = relax || snap;
    if (snapping && reference && (!reference->geometry || !reference->geometry->hasLookup()))
        return workspaceNotReady;

    const QString targetId = target->id;
    Topology working = topology;
    BrushTopology record = buildBrushTopology(working, relax, keepBorder);
    if (keepBorder)
        for (BrushWeight& entry : weights)
            if (record.boundary.count(entry.first))
                entry.second = 0.0f;
    std::vector<QVector3D> current = working.positions;
    std::function<QVector3D(const QVector3D&)> projector;
    if (snapping && reference) {
        const double offset = double((reference->geometry->bounds.max - reference->geometry->bounds.min).length())
            * double(view->surfaceOffset) / 100.0;
        if (relax)
            projector = surfaceProjector(reference->geometry,
                                         std::make_shared<const SurfaceFilter>(view->isolationFilter(reference)), offset);
        else
            projector = [this, reference](const QVector3D& p) { return editor.snapWorldPoint(reference, p, nullptr); };
    }

    const auto runaway = [](const std::vector<QVector3D>& positions, const auto& changed) {
        for (std::uint32_t v : changed)
            if (double(positions[v].length()) > 1e12 || !std::isfinite(positions[v].length()))
                return true;
        return false;
    };
    if (relax) {
        for (int pass = 0; pass < iterations; ++pass) {
            Topology::RelaxResult result;
            if (!Topology::relaxStep(current, record, weights, boundaryLock, projector, result, 7))
                return QStringLiteral("QUALITY_CHECK_FAILED");
            if (runaway(result.positions, result.changed))
                return QStringLiteral("QUALITY_CHECK_FAILED");
            current = std::move(result.positions);
            record.loopPosition = std::move(result.loopPositions);
        }
    } else {
        const auto moved = [&working, &delta, &projector](std::uint32_t v, float w) {
            const QVector3D p = working.positions[v] + w * delta;
            return projector ? projector(p) : p;
        };
        BrushDeformation output;
        if (!working.applyBrushMove(current, record, weights, moved, output))
            return QStringLiteral("QUALITY_CHECK_FAILED");
        if (runaway(output.positions, output.changed))
            return QStringLiteral("QUALITY_CHECK_FAILED");
        current = std::move(output.positions);
        record.loopPosition = std::move(output.arcLengths);
    }
    if (current == working.positions)
        return {};
    Object* still = editor.targetObject();
    if (!still || still->id != targetId || !still->topology)
        return staleTarget;
    editor.editBase = working;
    still->topology->positions = std::move(current);
    commitKeepingReference();
    updateRestoreReference(true);
    view->update();
    return {};
}

} // namespace Retopo::Tools
