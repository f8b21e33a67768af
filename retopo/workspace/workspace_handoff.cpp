#include "retopo/workspace/workspace.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/viewport.h"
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

void Workspace::beginViewHandoff(const QString& target)
{
    handoffTarget.clear();
    if (handoffTimer)
        handoffTimer->stop();
    const QString source = currentLabId();
    const QString key = viewSourceKey(source);
    const QtUi::CameraPose pose = captureCameraPose(source);
    if (key.isEmpty() || !pose.isValid()) {
        handoffOutcome = QStringLiteral("source-unavailable");
        return;
    }
    handoffTarget = target;
    handoffSource = key;
    handoffPose = pose;
    handoffSwitchCount = labSwitchCount;
    handoffOutcome = QStringLiteral("pending");
    if (!handoffTimer) {
        handoffTimer = new QTimer(this);
        handoffTimer->setInterval(25);
        connect(handoffTimer, &QTimer::timeout, this, [this] { completeViewHandoff(); });
    }
    handoffTimer->start();
}

void Workspace::endViewHandoff(const QString& outcome)
{
    handoffOutcome = outcome;
    handoffTarget.clear();
    if (handoffTimer)
        handoffTimer->stop();
}

QJsonObject Workspace::viewHandoffState() const
{
    return {{QStringLiteral("pending"), !handoffTarget.isEmpty()},
            {QStringLiteral("destination"), handoffTarget},
            {QStringLiteral("outcome"), handoffOutcome}};
}

void Workspace::completeViewHandoff()
{
    if (handoffTarget.isEmpty())
        return;
    if (openingProject || labSwitchCount != handoffSwitchCount || !preparationError.isEmpty()) {
        endViewHandoff(QStringLiteral("superseded"));
        return;
    }
    if (currentLabId() != handoffTarget || jobRunning || labPreparing || referencesLoading || uvLoading
        || !pendingLab.isEmpty())
        return;
    const QString target = handoffTarget;
    if (target == QLatin1String("bake") && bakeWorkspace->isBusy())
        return;
    if (target == QLatin1String("sculpt") && sculptWorkspace->isPreparing())
        return;
    if (target == QLatin1String("uv")) {
        if (!uvCameraReadyQuery) {
            endViewHandoff(QStringLiteral("presentation-owner-unavailable"));
            return;
        }
        if (!uvCameraReadyQuery())
            return;
    }
    if (viewSourceKey(target) != handoffSource) {
        endViewHandoff(QStringLiteral("different-source"));
        return;
    }
    QtUi::CameraPose pose = mapPose(handoffPose, labViewTransform(target));
    bool applied = false;
    if (target == QLatin1String("uv")) {
        const Normalization normalization = uvNormalization(uvViewport);
        if (!normalization.valid) {
            endViewHandoff(QStringLiteral("normalization-unavailable"));
            return;
        }
        pose.target = (pose.target - normalization.center) / float(normalization.radius);
        pose.distance /= normalization.radius;
        applied = uvViewport->applyCameraPose(pose);
    } else if (target == QLatin1String("retopo")) {
        applied = viewport->applyCameraPose(pose);
    }
    // The Bake, Paint and Sculpt views take no camera pose yet: they refuse it.
    endViewHandoff(applied ? QStringLiteral("applied") : QStringLiteral("projection-or-basis-unsupported"));
}

QString Workspace::viewSourceKey(const QString& lab) const
{
    const QString retopoKey = QStringLiteral("retopo:") + nativeSource;
    if (lab == QLatin1String("retopo"))
        return viewport->objects.empty() ? QString() : retopoKey;
    if (lab == QLatin1String("uv")) {
        if (!hasUVDocument && !uvSceneHasMesh)
            return QString();
        return sharedUV ? retopoKey : QStringLiteral("uv:") + uvSource;
    }
    if (lab == QLatin1String("sculpt")) {
        const std::shared_ptr<const void> held = sculptWorkspace->document;
        const std::shared_ptr<const void> recorded = sculptSourceDocument.lock();
        return held && recorded == held ? sculptSourceKey : QString();
    }
    // The Paint lab holds no shared Bake document of its own yet.
    if (lab != QLatin1String("bake") || !bakeWorkspace->document)
        return QString();
    const QJsonObject source = bakeWorkspace->document->source;
    if (source.value(QStringLiteral("labSourcePaused")).toBool())
        return QString();
    const QString kind = source.value(QStringLiteral("labSourceKind")).toString();
    const QString id = source.value(QStringLiteral("labSourceId")).toString();
    const QString revision = source.value(QStringLiteral("labSourceRevision")).toString();
    if (kind == QLatin1String("retopo") && id == nativeSource && revision != QString::number(sceneRevision()))
        return QString();
    if (kind == QLatin1String("uv") && id == uvSource && revision != QString::number(uvRevision))
        return QString();
    if ((kind != QLatin1String("retopo") && kind != QLatin1String("uv")) || id.isEmpty()) {
        const QString shared = source.value(QStringLiteral("sharedSceneId")).toString();
        return shared.isEmpty() ? QString() : QStringLiteral("bake:") + shared;
    }
    return kind + QLatin1Char(':') + id;
}

QMatrix4x4 Workspace::labViewTransform(const QString& lab) const
{
    if (lab == QLatin1String("bake") || lab == QLatin1String("paint"))
        return {};
    const QString key = viewSourceKey(lab);
    if (key == QStringLiteral("retopo:") + nativeSource)
        return upAxisBasis(viewport->upAxis, viewport->upSign);
    // The UV scene record with its up axis comes with the UV scene document.
    return {};
}

QtUi::CameraPose Workspace::captureCameraPose(const QString& lab) const
{
    QtUi::CameraPose pose;
    if (lab == QLatin1String("retopo")) {
        pose = viewport->cameraPose();
    } else if (lab == QLatin1String("uv")) {
        pose = uvViewport->camera;
        const Normalization normalization = uvNormalization(uvViewport);
        if (!normalization.valid) {
            pose.distance = 0;
            return pose;
        }
        pose.target = pose.target * float(normalization.radius) + normalization.center;
        pose.distance *= normalization.radius;
    } else {
        // The Bake, Paint and Sculpt views report no camera pose yet.
        return pose;
    }
    return mapPose(pose, labViewTransform(lab).inverted());
}

} // namespace Retopo
