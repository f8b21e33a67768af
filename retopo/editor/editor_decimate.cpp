// The whole-mesh functions of the Low: flip mirror, decimate and inflate, behind one command front end
// that validates the request, refuses while anything is busy, runs the function on a copy and commits
// the result as one undoable automation edit.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"
#include "retopo/model/topology_flip.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Retopo {

QString Editor::meshFunctionGate(const QJsonObject& request, MeshFunctionRequest& parsed) const
{
    const QString action = request.value(QStringLiteral("action")).toString();
    struct Form {
        const char* action;
        std::vector<std::pair<const char*, const char*>> keys; // request key, setting name
    };
    static const std::vector<Form> forms{
        {"flipMirror", {{"axis", "flipAxis"}, {"space", "flipSpace"}}},
        {"decimate", {{"ratio", "decimateRatio"}}},
        {"inflate", {{"distance", "inflateDistance"}}}};
    const auto form = std::find_if(forms.begin(), forms.end(),
                                   [&action](const Form& f) { return action == QLatin1String(f.action); });
    if (!request.value(QStringLiteral("action")).isString() || form == forms.end())
        return invalidArgument;
    parsed = MeshFunctionRequest();
    parsed.action = action;
    if (std::size_t(request.size()) != form->keys.size() + 1)
        return invalidArgument;
    for (const auto& [key, setting] : form->keys) {
        const QString name = QLatin1String(key);
        if (!request.contains(name) || !parsed.settings.setValue(QLatin1String(setting), request.value(name)).isEmpty())
            return invalidArgument;
    }
    const Viewport* view = viewport();
    if (isBusy() || (view && (view->ownerBusy || view->isBusy() || view->hasBakePreviewForActive())))
        return QStringLiteral("BUSY");
    if (!editAvailability().value(QStringLiteral("available")).toBool())
        return QStringLiteral("SCOPE_UNSUPPORTED");
    return {};
}

QString Editor::runMeshFunction(const MeshFunctionRequest& request, const Topology& topology,
                                const QMatrix4x4& localFrame, Topology& output, QJsonObject& report,
                                const std::function<bool(double)>& progress)
{
    const MeshFunctionSettings& settings = request.settings;
    try {
        if (request.action == QLatin1String("flipMirror")) {
            const unsigned axis = settings.flipAxis == QLatin1String("y") ? 1u : settings.flipAxis == QLatin1String("z") ? 2u : 0u;
            const QMatrix4x4 frame = settings.flipSpace == QLatin1String("local") ? localFrame : QMatrix4x4();
            return flipTopology(topology, axis, frame, output);
        }
        if (request.action == QLatin1String("decimate"))
            return decimateTopology(topology, settings.decimateRatio, output, &report, progress);
        if (request.action == QLatin1String("inflate"))
            return inflateTopology(topology, settings.inflateDistance, output);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("RESOURCE_LIMIT");
    } catch (const std::exception&) {
        return invalidArgument;
    }
    return invalidArgument;
}

QString Editor::finishMeshFunction(const MeshFunctionRequest& request, Object& target, Topology&& topology,
                                   const QJsonObject& report, QJsonObject* result)
{
    bool changed = false;
    try {
        changed = commitAutomationEdit(target, std::move(topology));
    } catch (const std::bad_alloc&) {
        return QStringLiteral("RESOURCE_LIMIT");
    }
    Viewport* view = viewport();
    if (changed && view) {
        markOverlayChanged();
        view->update();
    }
    if (result) {
        QJsonObject filled{{QStringLiteral("action"), request.action},
                           {QStringLiteral("changed"), changed},
                           {QStringLiteral("coordinateSpace"), request.action == QLatin1String("flipMirror")
                                                                   ? request.settings.flipSpace
                                                                   : QStringLiteral("world")}};
        if (request.action == QLatin1String("decimate"))
            for (const char* key : {"originalTriangles", "targetTriangles", "resultTriangles", "relativeError"})
                filled.insert(QLatin1String(key), report.value(QLatin1String(key)));
        *result = filled;
    }
    return {};
}

QString Editor::flipDecimateInflate(const QJsonObject& request, QJsonObject* result)
{
    if (result)
        *result = QJsonObject();
    MeshFunctionRequest parsed;
    const QString refused = meshFunctionGate(request, parsed);
    if (!refused.isEmpty())
        return refused;
    Object* target = targetObject();
    if (!target || !target->topology)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    Topology output;
    QJsonObject report;
    const QString code = runMeshFunction(parsed, *target->topology, target->localFrame, output, report);
    if (!code.isEmpty())
        return code;
    return finishMeshFunction(parsed, *target, std::move(output), report, result);
}

} // namespace Retopo
