// A scene sent by a DCC add-on to open: a "Tarvox_RetopoFiles" transfer or an inline mesh document, read
// in the background into the Retopo scene (Highs with their Lows as children). The outcome goes to
// `bridgeImportState`, which start-up's bridge handling watches to answer the add-on.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"

#include "meshio/mesh_document.h"
#include "meshio/roles.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUuid>

#include <cmath>

namespace Retopo {

namespace {

// The request's up axis and sign: absent members take Z up, +1; anything else must be an axis 0..2 and
// a sign of exactly ±1, or the whole request is refused.
bool readCoordinateSystem(const QJsonObject& request, int& axis, int& sign)
{
    axis = 2;
    sign = 1;
    const QJsonValue system = request.value(QLatin1String("coordinateSystem"));
    if (system.isUndefined() || system.isNull())
        return true;
    if (!system.isObject())
        return false;
    const QJsonValue axisValue = system.toObject().value(QLatin1String("upAxis"));
    const QJsonValue signValue = system.toObject().value(QLatin1String("upSign"));
    auto integer = [](const QJsonValue& value, int& out) {
        if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
            return false;
        out = int(value.toDouble());
        return true;
    };
    if (!axisValue.isUndefined() && (!integer(axisValue, axis) || axis < 0 || axis > 2))
        return false;
    if (!signValue.isUndefined() && (!integer(signValue, sign) || (sign != 1 && sign != -1)))
        return false;
    return true;
}

} // namespace

void WorkspaceBridge::importBridge(const QJsonObject& request)
{
    const bool forUV = request.value(QLatin1String("_targetWorkspace")) == QJsonValue(QStringLiteral("uv"));
    QString refusal;
    if (!hub.canStartOperation(QStringLiteral("importBridge"), &refusal)
        || (forUV && !hub.canStartOperation(QStringLiteral("importBridgeToUv"), &refusal))) {
        bridgeImportState = refusal;
        return;
    }
    if (hub.jobRunning || hub.openingProject || hub.labPreparing) {
        bridgeImportState = QStringLiteral("Finish current load first");
        hub.statusText = bridgeImportState;
        hub.publish();
        return;
    }
    int axis = 2;
    int sign = 1;
    if (!readCoordinateSystem(request, axis, sign)) {
        bridgeImportState = QStringLiteral("Invalid bridge coordinate system");
        hub.statusText = bridgeImportState;
        hub.publish();
        return;
    }
    bridgeImportState = QStringLiteral("pending");
    bridgeImportPending = true;
    hub.labs->pendingLab = forUV ? QStringLiteral("uv") : QStringLiteral("retopo");
    hub.labs->pendingLabAttempt = hub.labs->pendingLab;
    hub.labs->preparationError.clear();
    QPointer<Workspace> self(&hub);
    hub.jobs->run([request](CancelFlag cancel) { return readRetopoFiles(request, cancel); },
                  [self, request](Result& result) {
                      if (self)
                          self->bridge->finishBridgeImport(request, result);
                  },
                  QStringLiteral("Loading geometry and building surface lookup..."));
}

void WorkspaceBridge::finishBridgeImport(const QJsonObject& request, Result& result)
{
    bridgeImportPending = false;
    if (!result.message.isEmpty()) {
        bridgeImportState = result.message;
        hub.labs->pendingLab.clear();
        hub.labs->pendingLabAttempt.clear();
        return;
    }
    int axis = 2;
    int sign = 1;
    readCoordinateSystem(request, axis, sign);
    hub.projects->uvSourceBinding = QJsonObject{{QStringLiteral("source"), QJsonObject()},
                                                {QStringLiteral("nativeBase"), QJsonObject()},
                                                {QStringLiteral("objectMap"), QJsonObject()},
                                                {QStringLiteral("sourceOrigin"), QJsonObject()},
                                                {QStringLiteral("nativeOrigin"), QJsonObject()}};
    hub.sharedUV = false;
    hub.projects->uvLinkDocument = QJsonObject();
    hub.projects->uvLinkBytes.clear();
    if (hub.viewport->editor)
        hub.viewport->editor->setTool(0, false, false);

    QList<Object> objects = result.objects;
    if (!bridgeDocument.isEmpty()) {
        // Highs of the same bridge scene that this request no longer carries stay.
        QSet<QString> received;
        for (const Object& object : objects)
            received.insert(object.id);
        for (const Object& object : hub.viewport->objects) {
            if (!object.topology && !received.contains(object.id))
                objects.append(object);
        }
    }
    for (const QJsonValue& value : request.value(QLatin1String("objects")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QLatin1String("role")).toString() != QLatin1String("target")
            || !entry.value(QLatin1String("parentId")).toString().isEmpty())
            continue;
        Object* lowObject = nullptr;
        const Object* high = nullptr;
        for (Object& object : objects) {
            if (object.id == entry.value(QLatin1String("id")).toString())
                lowObject = &object;
        }
        for (const Object& object : objects) {
            if (!object.topology
                && (object.id == entry.value(QLatin1String("referenceId")).toString()
                    || object.name == entry.value(QLatin1String("parentName")).toString())) {
                high = &object;
                break;
            }
        }
        if (lowObject && high)
            lowObject->parentId = high->id;
    }
    for (Object& object : objects) {
        object.sourceUpAxis = axis;
        object.sourceUpSign = sign;
    }
    if (bridgeDocument.value(QLatin1String("id")) != request.value(QLatin1String("id")))
        hub.nativeSource = QUuid::createUuid().toString(QUuid::WithoutBraces);
    assignLowHighRoles(objects, QJsonObject());
    bridgeDocument = request;
    returnedRoleIds.clear();
    bridgeRoleChangeKey.clear();
    bridgeSourceIds.clear();
    for (const Object& object : objects)
        bridgeSourceIds.insert(object.id, object.id);
    hub.viewport->upAxis = axis;
    hub.viewport->upSign = sign;
    hub.viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()));
    hub.viewport->activeObjectId = objects.isEmpty() ? QString() : objects.first().id;
    if (!objects.isEmpty() && objects.first().parentId.isEmpty() && objects.first().geometry)
        hub.viewport->frameObject(0);
    hub.labs->pendingLab.clear();
    hub.labs->pendingLabAttempt.clear();
    const bool forUV = request.value(QLatin1String("_targetWorkspace")) == QJsonValue(QStringLiteral("uv"));
    hub.labs->activate(!forUV);
    bridgeImportState = QStringLiteral("ok");
    const QString app = request.value(QLatin1String("sourceApp")).toString() == QLatin1String("Maya")
                            ? QStringLiteral("Maya")
                            : QStringLiteral("Blender");
    hub.statusText = app
        + QStringLiteral(" hierarchy loaded; child meshes are editable targets. Ctrl+Enter returns them to ") + app
        + QStringLiteral(". Ctrl+S saves the project.");
    hub.publish();
}

} // namespace Retopo
