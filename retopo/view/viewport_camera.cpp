// The Retopo view's orbit camera: matrices, clip range, camera poses, framing, the deferred first
// framing, the standard views and the camera view choice.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "ui/camera_point_transition.h"

#include <QComboBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>

#include <cmath>

namespace Retopo {

namespace {

constexpr float tanHalfField = 0.41421357f;

QVector3D directionFor(int upAxis, int upSign, float yaw, float pitch)
{
    const int u = std::clamp(upAxis, 0, 2);
    const int a = (u + 1) % 3;
    const int b = (u + 2) % 3;
    QVector3D d;
    d[a] = std::sin(yaw) * std::cos(pitch);
    d[b] = std::cos(yaw) * std::cos(pitch);
    d[u] = float(upSign) * std::sin(pitch);
    return d;
}

QVector3D upVector(int upAxis, int upSign)
{
    QVector3D up;
    up[std::clamp(upAxis, 0, 2)] = float(upSign);
    return up;
}

double angleDifference(double a, double b)
{
    const double d = a - b;
    return std::abs(std::atan2(std::sin(d), std::cos(d)));
}

} // namespace

QVector3D Viewport::viewDirection() const
{
    return directionFor(upAxis, upSign, yaw, pitch);
}

void Viewport::cameraMatrices(QMatrix4x4& view, QMatrix4x4& projection) const
{
    view.setToIdentity();
    projection.setToIdentity();
    const QVector3D d = viewDirection();
    view.lookAt(pivot + d * distance, pivot, upVector(upAxis, upSign));
    const QPointF range = clipRange();
    const float aspect = float(width()) / float(std::max(height(), 1));
    if (!orthographic) {
        projection.perspective(45.0f, aspect, float(range.x()), float(range.y()));
    } else {
        const float h = distance * tanHalfField;
        projection.ortho(-h * aspect, h * aspect, -h, h, -float(range.y()), float(range.y()));
    }
}

QPointF Viewport::clipRange() const
{
    const Geometry* preview = nullptr;
    if (viewEditor() && activeIndex >= 0 && activeIndex < int(objects.size())
        && viewEditor()->isLivePreviewOf(objects[size_t(activeIndex)]))
        preview = previewGeometry.get();
    const std::array<float, 12> key = {yaw,
                                       pitch,
                                       distance,
                                       pivot.x(),
                                       pivot.y(),
                                       pivot.z(),
                                       float(upAxis),
                                       float(upSign),
                                       childOffset,
                                       surfaceOverlay ? 1.0f : 0.0f,
                                       sceneRadius,
                                       orthographic ? 1.0f : 0.0f};
    if (clipKeyValid && key == clipKey && preview == clipPreview && clipSceneRevision == sceneRevision
        && clipEditorRevision == editorRevision)
        return clipCache;
    clipKey = key;
    clipKeyValid = true;
    clipPreview = preview;
    clipSceneRevision = sceneRevision;
    clipEditorRevision = editorRevision;

    const QVector3D d = viewDirection();
    const QVector3D eye = pivot + d * distance;
    const QVector3D forward = -d;
    double nearPlane = std::max(1e-8, double(distance) * 1e-4);
    double farPlane = std::max(100.0 * nearPlane, 4.0 * double(sceneRadius) + double(distance));
    double nearest = std::numeric_limits<double>::infinity();
    bool straddle = false;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& object = objects[i];
        if (!object.visible || !object.geometry || object.geometry->vertices.empty())
            continue;
        const Bounds& box = (preview && int(i) == activeIndex) ? preview->bounds : object.geometry->bounds;
        const QVector3D centre = (box.min + box.max) * 0.5f;
        const QVector3D half = (box.max - box.min) * 0.5f;
        const double depth = QVector3D::dotProduct(centre - eye, forward);
        double radius = std::abs(forward.x()) * half.x() + std::abs(forward.y()) * half.y()
                        + std::abs(forward.z()) * half.z();
        if (object.role == QStringLiteral("target") && !surfaceOverlay && childOffset > 0)
            radius += childLift(objects, int(i));
        if (!std::isfinite(depth) || !std::isfinite(radius) || radius < 0)
            continue;
        const double margin = std::max(nearPlane, 0.01 * double(sceneRadius));
        if (orthographic) {
            farPlane = std::max(farPlane, std::abs(depth) + radius + margin);
        } else if (depth + radius > 0) {
            farPlane = std::max(farPlane, depth + radius + margin);
            if (depth - radius <= nearPlane)
                straddle = true;
            else
                nearest = std::min(nearest, depth - radius);
        }
    }
    if (!orthographic && !straddle && std::isfinite(nearest))
        nearPlane = std::max(nearPlane, 0.25 * nearest);
    clipCache = QPointF(nearPlane, farPlane);
    return clipCache;
}

QtUi::CameraPose Viewport::cameraPose() const
{
    QtUi::CameraPose pose;
    QVector3D d = viewDirection();
    const float length = d.length();
    if (length <= 1e-5f)
        d = QVector3D();
    else if (std::abs(length - 1.0f) > 1e-5f)
        d /= length;
    pose.forward = d;
    const QVector3D up = upVector(upAxis, upSign);
    pose.up = (up - d * QVector3D::dotProduct(up, d)).normalized();
    pose.target = pivot;
    pose.distance = distance;
    pose.orthographic = orthographic;
    return pose;
}

bool Viewport::applyCameraPose(const QtUi::CameraPose& pose)
{
    pivotTransition->stop();
    if (!pose.isValid() || upAxis < 0 || upAxis > 2 || (upSign != 1 && upSign != -1))
        return false;
    const QVector3D n = pose.forward.normalized();
    const QVector3D up = upVector(upAxis, upSign);
    const QVector3D u = (up - n * QVector3D::dotProduct(up, n)).normalized();
    const QVector3D v = projectToPlaneDirection(n, pose.up);
    if (QVector3D::dotProduct(u, v) <= 0.99999f)
        return false;
    const int a = (upAxis + 1) % 3;
    const int b = (upAxis + 2) % 3;
    const float newPitch = std::atan2(float(upSign) * n[upAxis], std::hypot(n[a], n[b]));
    if (std::abs(newPitch) > 1.5706964f)
        return false;
    framePending = false;
    yaw = std::atan2(n[a], n[b]);
    pitch = newPitch;
    pivot = pose.target;
    distance = float(pose.distance);
    orthographic = pose.orthographic;
    lastFrameKey.clear();
    update();
    return true;
}

float Viewport::mergeRadiusAt(const QVector3D& point) const
{
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    const float depth = orthographic ? distance : std::max(0.0f, -view.map(point).z());
    return 2.0f * depth * tanHalfField * mergeRadius / float(std::max(height(), 1));
}

float Viewport::mergeDistance() const
{
    if (mergeEnabled) {
        QMatrix4x4 view, projection;
        cameraMatrices(view, projection);
        const float depth = orthographic ? distance : std::max(0.0f, -view.map(pivot).z());
        return 2.0f * depth * tanHalfField * mergeRadius / float(std::max(1, height() < 2 ? 1 : height()));
    }
    if (activeIndex < 0 || activeIndex >= int(objects.size()))
        return 0;
    const Object* object = &objects[size_t(activeIndex)];
    if (!object->parentId.isEmpty()) {
        for (const Object& candidate : objects) {
            if (candidate.id == object->parentId) {
                object = &candidate;
                break;
            }
        }
    }
    if (!object->geometry || object->geometry->vertices.empty())
        return 0;
    Bounds box = object->geometry->bounds;
    if (symmetrySpace == 1) {
        const QMatrix4x4 inverse = activeLocalFrame().inverted();
        Bounds mapped;
        for (int corner = 0; corner < 8; ++corner) {
            const QVector3D p((corner & 1) ? box.max.x() : box.min.x(), (corner & 2) ? box.max.y() : box.min.y(),
                              (corner & 4) ? box.max.z() : box.min.z());
            mapped.extend(inverse.map(p));
        }
        box = mapped;
    }
    return (box.max - box.min).length() * symmetryMergePercent * 0.01f;
}

QMatrix4x4 Viewport::activeLocalFrame() const
{
    if (symmetrySpace == 1 && activeIndex >= 0 && activeIndex < int(objects.size()))
        return objects[size_t(activeIndex)].localFrame;
    return {};
}

void Viewport::frameObjects(bool all)
{
    framePending = false;
    pivotTransition->stop();
    orbitObjectId.clear();
    orbitPointPinned = false;
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    const QMatrix4x4 inverse = view.inverted();
    const QVector3D right = inverse.mapVector(QVector3D(1, 0, 0));
    const QVector3D up = inverse.mapVector(QVector3D(0, 1, 0));
    const QVector3D back = inverse.mapVector(QVector3D(0, 0, 1));
    QtUi::CameraFramingInput input;
    input.right = right;
    input.up = up;
    input.back = back;
    input.fy = 0.331370849898476;
    input.fx = std::max(double(width()) / double(std::max(height(), 1)), 1e-6) * input.fy;
    input.epsilon = 1e-8;
    input.perspective = !orthographic;
    const QSet<QString> selected = selectedObjectIds();
    for (const Object& object : objects) {
        if (!object.visible || !object.geometry || (!all && !selected.contains(object.id)))
            continue;
        const std::vector<Vertex>& vertices = object.geometry->vertices;
        for (std::uint32_t i = 0; i < vertices.size(); ++i) {
            if (!isVertexVisible(object, i))
                continue;
            const QVector3D p = applySurfaceOffset(object, vertices[i].position);
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
                continue;
            if (!input.hasPoints)
                input.origin = p;
            const QVector3D r = p - input.origin;
            input.add(QVector3D::dotProduct(right, r), QVector3D::dotProduct(up, r), QVector3D::dotProduct(back, r));
        }
    }
    QtUi::CameraFraming framing;
    if (QtUi::solveCameraFraming(input, framing)) {
        pivot = framing.pivot;
        distance = framing.distance;
    } else if (objects.empty()) {
        pivot = QVector3D();
        distance = 5.0f;
    }
    lastFrameKey.clear();
    update();
    if (viewChangedCallback)
        viewChangedCallback();
}

void Viewport::requestFrameAll()
{
    framePending = true;
    frameSize = QSize();
    scheduleInitialFrame();
}

void Viewport::scheduleInitialFrame()
{
    if (!framePending || frameScheduled || !isVisible() || width() <= 0 || height() <= 0)
        return;
    frameScheduled = true;
    QTimer::singleShot(0, this, [this] { runFrameCheck(); });
}

void Viewport::runFrameCheck()
{
    frameScheduled = false;
    if (!framePending || !isVisible() || width() <= 0 || height() <= 0)
        return;
    if (size() == frameSize) {
        framePending = false;
        frameObjects(true);
        return;
    }
    frameSize = size();
    scheduleInitialFrame();
}

void Viewport::setViewPreset(int preset)
{
    pivotTransition->stop();
    if (preset < -1 || preset > 5)
        return;
    if (preset == -1) {
        orthographic = false;
    } else {
        orthographic = true;
        yaw = 0;
        pitch = 0;
        switch (preset) {
        case 0:
            yaw = upAxis == 2 ? 3.1415925f : 0.0f;
            break;
        case 1:
            yaw = 1.5707963f;
            break;
        case 2:
            pitch = pitchLimit;
            break;
        case 3:
            yaw = upAxis == 2 ? 0.0f : 3.1415925f;
            break;
        case 4:
            yaw = -1.5707963f;
            break;
        case 5:
            pitch = -pitchLimit;
            break;
        }
    }
    update();
    if (viewChangedCallback)
        viewChangedCallback();
}

void Viewport::cameraViewActivated(int row)
{
    if (!viewEditor() || !viewEditor()->hasBlockingWork()) {
        const int data = cameraView->itemData(row).toInt();
        if (data >= -1 && data <= 5)
            setViewPreset(data);
    }
    setFocus(Qt::OtherFocusReason);
}

void Viewport::syncCameraViewSelector()
{
    if (!cameraView)
        return;
    int code = -1;
    if (orthographic) {
        const double tolerance = 0.0002;
        if (angleDifference(pitch, 1.5707963) <= tolerance)
            code = 2;
        else if (angleDifference(pitch, -1.5707963) <= tolerance)
            code = 5;
        else if (angleDifference(pitch, 0) <= tolerance) {
            if (angleDifference(yaw, 0) <= tolerance)
                code = 0;
            else if (angleDifference(yaw, 1.5707963) <= tolerance)
                code = 1;
            else if (angleDifference(yaw, 3.1415925) <= tolerance)
                code = 3;
            else if (angleDifference(yaw, -1.5707963) <= tolerance)
                code = 4;
            else
                code = -2;
        } else {
            code = -2;
        }
        if (upAxis == 2 && (code == 0 || code == 3))
            code = code == 0 ? 3 : 0;
    }
    {
        const QSignalBlocker blocker(cameraView);
        const int index = cameraView->findData(code);
        if (index >= 0)
            cameraView->setCurrentIndex(index);
    }
    const bool enabled = !ownerBusy && !(viewEditor() && viewEditor()->hasBlockingWork());
    cameraView->setEnabled(enabled);
    frameControl->setEnabled(enabled);
    if (cameraView->parentWidget() == this)
        cameraView->move(std::max(8, width() - cameraView->width() - 50), 12);
    if (frameControl->parentWidget() == this)
        frameControl->move(width() - 42, 12);
}

void Viewport::animateOrbitPoint(const QVector3D& point)
{
    const QVector3D start = pivot;
    const QtUi::CameraPose startPose = cameraPose();
    const std::uint64_t startGeneration = geometryGeneration;
    auto expected = std::make_shared<QVector3D>(start);
    QPointer<Viewport> self(this);
    pivotTransition->start([self, start, point, startPose, startGeneration, expected](float t) {
        if (!self)
            return false;
        Viewport& view = *self;
        const QtUi::CameraPose now = view.cameraPose();
        if (view.geometryGeneration != startGeneration || !(view.pivot == *expected)
            || !(now.forward == startPose.forward) || !(now.up == startPose.up)
            || !(now.distance == startPose.distance) || now.orthographic != startPose.orthographic)
            return false;
        view.pivot = t < 1.0f ? start + (point - start) * t : point;
        *expected = view.pivot;
        view.orbitObjectId.clear();
        view.orbitPointPinned = true;
        view.lastFrameKey.clear();
        view.update();
        if (view.viewChangedCallback)
            view.viewChangedCallback();
        return true;
    });
}

bool Viewport::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        pivotTransition->stop();
        break;
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::WindowDeactivate: {
        const bool running = pivotTransition->animation.state() == QAbstractAnimation::Running;
        pivotTransition->stop();
        if (running || navigationDrag != 0 || gesture.pivotPick) {
            resetGesture();
            ++editorRevision;
            update();
        }
        break;
    }
    default:
        break;
    }
    return QOpenGLWidget::event(event);
}

void Viewport::resizeEvent(QResizeEvent* event)
{
    QOpenGLWidget::resizeEvent(event);
    scheduleInitialFrame();
}

void Viewport::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    lastFrameKey.clear();
    scheduleInitialFrame();
    update();
}

} // namespace Retopo

bool intersectsFrustum(const Retopo::Bounds& bounds, const QMatrix4x4& mvp)
{
    if (bounds.max.x() < bounds.min.x())
        return true;
    bool left = false, right = false, bottom = false, top = false;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector4D p((corner & 1) ? bounds.max.x() : bounds.min.x(), (corner & 2) ? bounds.max.y() : bounds.min.y(),
                          (corner & 4) ? bounds.max.z() : bounds.min.z(), 1.0f);
        const QVector4D c = mvp * p;
        left |= c.x() >= -c.w();
        right |= c.x() <= c.w();
        bottom |= c.y() >= -c.w();
        top |= c.y() <= c.w();
    }
    return left && right && bottom && top;
}
