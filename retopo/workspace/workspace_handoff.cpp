// The camera hand-over between labs.

#include "retopo/workspace/workspace_handoff.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"

#include <QJsonArray>
#include <QQuaternion>
#include <QTimer>

#include <cmath>

namespace Retopo {

namespace {

// Rotation from the shared frame (Z up) into a frame whose up is the given axis and sign.
QMatrix4x4 upAxisBasis(int axis, int sign)
{
    QVector3D up;
    up[std::clamp(axis, 0, 2)] = sign < 0 ? -1.0f : 1.0f;
    QMatrix4x4 basis;
    if (up == QVector3D(0, 0, 1))
        return basis;
    // Z down: half a turn about X, so that the turn is the same every time.
    if (up == QVector3D(0, 0, -1))
        basis.rotate(180.0f, 1, 0, 0);
    else
        basis.rotate(QQuaternion::rotationTo(QVector3D(0, 0, 1), up));
    return basis;
}

QtUi::CameraPose mapPose(QtUi::CameraPose pose, const QMatrix4x4& matrix)
{
    pose.target = matrix.map(pose.target);
    pose.forward = matrix.mapVector(pose.forward);
    pose.up = matrix.mapVector(pose.up);
    return pose;
}

struct Normalization {
    QVector3D center;
    double radius = 0;
    bool valid = false;
};

Normalization uvNormalization(const UVViewport* view)
{
    Normalization result;
    const QJsonObject normalization = view->presentation.value(QStringLiteral("normalization")).toObject();
    const QJsonArray center = normalization.value(QStringLiteral("center")).toArray();
    const QJsonValue radius = normalization.value(QStringLiteral("radius"));
    if (center.size() != 3 || !radius.isDouble())
        return result;
    for (const QJsonValue& value : center) {
        if (!value.isDouble())
            return result;
    }
    result.radius = radius.toDouble();
    if (!std::isfinite(result.radius) || result.radius <= 0)
        return result;
    result.center = QVector3D(float(center[0].toDouble()), float(center[1].toDouble()), float(center[2].toDouble()));
    result.valid = true;
    return result;
}

} // namespace

WorkspaceHandoff::WorkspaceHandoff(Workspace& hub)
    : hub(hub)
{
}

void WorkspaceHandoff::begin(const QString& destination)
{
    target.clear();
    if (timer)
        timer->stop();
    const QString shown = hub.currentLabId();
    const QString key = viewSourceKey(shown);
    const QtUi::CameraPose captured = captureCameraPose(shown);
    if (key.isEmpty() || !captured.isValid()) {
        outcome = QStringLiteral("source-unavailable");
        return;
    }
    target = destination;
    source = key;
    pose = captured;
    switchCount = hub.labs->labSwitchCount;
    outcome = QStringLiteral("pending");
    if (!timer) {
        timer = new QTimer(&hub);
        timer->setInterval(25);
        QObject::connect(timer, &QTimer::timeout, &hub, [this] { complete(); });
    }
    timer->start();
}

void WorkspaceHandoff::end(const QString& result)
{
    outcome = result;
    target.clear();
    if (timer)
        timer->stop();
}

QJsonObject WorkspaceHandoff::state() const
{
    return {{QStringLiteral("pending"), !target.isEmpty()},
            {QStringLiteral("destination"), target},
            {QStringLiteral("outcome"), outcome}};
}

void WorkspaceHandoff::complete()
{
    if (target.isEmpty())
        return;
    if (hub.openingProject || hub.labs->labSwitchCount != switchCount || !hub.labs->preparationError.isEmpty()) {
        end(QStringLiteral("superseded"));
        return;
    }
    if (hub.currentLabId() != target || hub.jobRunning || hub.labPreparing || hub.labs->referencesLoading
        || hub.uvLoading || !hub.labs->pendingLab.isEmpty())
        return;
    const QString destination = target;
    if (destination == QLatin1String("bake") && hub.bakeWorkspace->isBusy())
        return;
    if (destination == QLatin1String("sculpt") && hub.sculptWorkspace->isPreparing())
        return;
    if (destination == QLatin1String("uv")) {
        if (!hub.uvCameraReadyQuery) {
            end(QStringLiteral("presentation-owner-unavailable"));
            return;
        }
        if (!hub.uvCameraReadyQuery())
            return;
    }
    if (viewSourceKey(destination) != source) {
        end(QStringLiteral("different-source"));
        return;
    }
    QtUi::CameraPose mapped = mapPose(pose, labViewTransform(destination));
    bool applied = false;
    if (destination == QLatin1String("uv")) {
        const Normalization normalization = uvNormalization(hub.uvViewport);
        if (!normalization.valid) {
            end(QStringLiteral("normalization-unavailable"));
            return;
        }
        mapped.target = (mapped.target - normalization.center) / float(normalization.radius);
        mapped.distance /= normalization.radius;
        applied = hub.uvViewport->applyCameraPose(mapped);
    } else if (destination == QLatin1String("retopo")) {
        applied = hub.viewport->applyCameraPose(mapped);
    }
    // The Bake, Paint and Sculpt views take no camera pose yet: they refuse it.
    end(applied ? QStringLiteral("applied") : QStringLiteral("projection-or-basis-unsupported"));
}

QString WorkspaceHandoff::viewSourceKey(const QString& lab) const
{
    const QString retopoKey = QStringLiteral("retopo:") + hub.nativeSource;
    if (lab == QLatin1String("retopo"))
        return hub.viewport->objects.empty() ? QString() : retopoKey;
    if (lab == QLatin1String("uv")) {
        if (!hub.hasUVDocument && !hub.uvSceneHasMesh)
            return QString();
        return hub.sharedUV ? retopoKey : QStringLiteral("uv:") + hub.uvSource;
    }
    if (lab == QLatin1String("sculpt")) {
        const std::shared_ptr<const void> held = hub.sculptWorkspace->document;
        const std::shared_ptr<const void> recorded = sculptSourceDocument.lock();
        return held && recorded == held ? sculptSourceKey : QString();
    }
    // The Paint lab holds no shared Bake document of its own yet.
    if (lab != QLatin1String("bake") || !hub.bakeWorkspace->document)
        return QString();
    const QJsonObject bakeSource = hub.bakeWorkspace->document->source;
    if (bakeSource.value(QStringLiteral("labSourcePaused")).toBool())
        return QString();
    const QString kind = bakeSource.value(QStringLiteral("labSourceKind")).toString();
    const QString id = bakeSource.value(QStringLiteral("labSourceId")).toString();
    const QString revision = bakeSource.value(QStringLiteral("labSourceRevision")).toString();
    if (kind == QLatin1String("retopo") && id == hub.nativeSource && revision != QString::number(hub.scene->revision()))
        return QString();
    if (kind == QLatin1String("uv") && id == hub.uvSource && revision != QString::number(hub.uvRevision))
        return QString();
    if ((kind != QLatin1String("retopo") && kind != QLatin1String("uv")) || id.isEmpty()) {
        const QString shared = bakeSource.value(QStringLiteral("sharedSceneId")).toString();
        return shared.isEmpty() ? QString() : QStringLiteral("bake:") + shared;
    }
    return kind + QLatin1Char(':') + id;
}

QMatrix4x4 WorkspaceHandoff::labViewTransform(const QString& lab) const
{
    if (lab == QLatin1String("bake") || lab == QLatin1String("paint"))
        return {};
    const QString key = viewSourceKey(lab);
    if (key == QStringLiteral("retopo:") + hub.nativeSource)
        return upAxisBasis(hub.viewport->upAxis, hub.viewport->upSign);
    // The UV scene record with its up axis comes with the UV scene document.
    return {};
}

QtUi::CameraPose WorkspaceHandoff::captureCameraPose(const QString& lab) const
{
    QtUi::CameraPose captured;
    if (lab == QLatin1String("retopo")) {
        captured = hub.viewport->cameraPose();
    } else if (lab == QLatin1String("uv")) {
        captured = hub.uvViewport->camera;
        const Normalization normalization = uvNormalization(hub.uvViewport);
        if (!normalization.valid) {
            captured.distance = 0;
            return captured;
        }
        captured.target = captured.target * float(normalization.radius) + normalization.center;
        captured.distance *= normalization.radius;
    } else {
        // The Bake, Paint and Sculpt views report no camera pose yet.
        return captured;
    }
    return mapPose(captured, labViewTransform(lab).inverted());
}

} // namespace Retopo
