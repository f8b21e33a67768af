// Mouse and keyboard of the transform gizmo: hover, Ctrl+click pivot placement, handle drags that move,
// rotate or scale the target's vertices (or only the pivot), typed values, commit and cancel.

#include "retopo/editor/editor.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/topology_geometry.h"
#include "retopo/ops/transform_rules.h"
#include "retopo/view/viewport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <cmath>

namespace Retopo {

bool Editor::gizmoMouseEvent(QEvent* event)
{
    if (transformActive)
        return false;
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::Leave:
        gizmoCursor = QPointF(-1, -1);
        gizmoHovered = -1;
        view->update();
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        gizmoCursor = mouse->position();
        gizmoCtrl = mouse->modifiers().testFlag(Qt::ControlModifier);
        gizmoAlt = mouse->modifiers().testFlag(Qt::AltModifier);
        if (gizmoDragActive)
            updateGizmoDrag(mouse->position(), mouse->modifiers());
        else
            gizmoHovered = gizmoAlt ? -1 : pickGizmoHandle(mouse->position());
        view->update();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (gizmoDragActive) {
            if (mouse->button() == Qt::RightButton)
                finishGizmo(false);
            return true;
        }
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        if (modifiers.testFlag(Qt::AltModifier))
            return false;
        const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
        if (mouse->button() != Qt::LeftButton)
            return ctrl;
        const int handle = pickGizmoHandle(mouse->position());
        if (handle >= 0)
            startGizmoDrag(handle, mouse->position(), ctrl || gizmoSettings.editPivot);
        else if (ctrl)
            setPivotFromPick(pickGizmoPivot(mouse->position()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (gizmoDragActive) {
            if (mouse->button() != Qt::LeftButton)
                return false;
            updateGizmoDrag(mouse->position(), mouse->modifiers());
            finishGizmo(true);
            return true;
        }
        return mouse->button() == Qt::LeftButton && !mouse->modifiers().testFlag(Qt::AltModifier);
    }
    case QEvent::KeyPress: {
        if (!gizmoDragActive)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = QtUi::physicalKeyCharacter(*key);
        if (code == Qt::Key_Escape || (code == Qt::Key_Z && key->modifiers().testFlag(Qt::ControlModifier))) {
            finishGizmo(false);
            return true;
        }
        if (code == Qt::Key_Return || code == Qt::Key_Enter) {
            finishGizmo(true);
            return true;
        }
        editTypedValue(gizmoTyped, code);
        updateGizmoDrag(gizmoDragPoint, key->modifiers());
        return true;
    }
    case QEvent::Wheel:
    case QEvent::KeyRelease:
        return gizmoDragActive;
    default:
        return false;
    }
}

bool Editor::startGizmoDrag(int handle, const QPointF& point, bool pivotOnly)
{
    Object* target = targetObject();
    const bool scaleHandle = (handle >= 3 && handle <= 5) || handle == 9;
    if (hasBlockingWork() || !target || !target->topology || handle < 0 || handle > 14 || (pivotOnly && scaleHandle))
        return false;
    gizmoHandles();
    const Viewport* view = viewport();
    std::vector<std::uint32_t> vertices;
    const std::size_t count = target->topology->positions.size();
    if (selectedVertices.isEmpty()) {
        for (std::size_t v = 0; v < count; ++v)
            if (view->isVertexVisible(*target, std::uint32_t(v)))
                vertices.push_back(std::uint32_t(v));
    } else {
        const std::set<std::uint32_t> ordered(selectedVertices.cbegin(), selectedVertices.cend());
        for (std::uint32_t v : ordered)
            if (v < count && view->isVertexVisible(*target, v))
                vertices.push_back(v);
    }
    if (vertices.empty())
        return false;
    gizmoDragSettings = gizmoSettingsJson();
    gizmoDragFrame = gizmoFrame(false);
    gizmoDragTopology = *target->topology;
    gizmoSelection = captureSelection();
    gizmoDragObjectId = target->id;
    gizmoDragVertices = std::move(vertices);
    gizmoPivotOnly = pivotOnly;
    gizmoDragActive = true;
    gizmoDragValid = true;
    gizmoActiveHandle = handle;
    gizmoDragStart = gizmoDragPoint = point;
    gizmoTyped.clear();
    gizmoDragModifiers = Qt::NoModifier;
    setGizmoWidgetsEnabled(false);
    viewport()->update();
    return true;
}

void Editor::updateGizmoDrag(const QPointF& point, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    Object* target = targetObject();
    if (!gizmoDragActive || !target || !target->topology || target->id != gizmoDragObjectId
        || target->topology->positions.size() != gizmoDragTopology.positions.size())
        return;
    gizmoDragPoint = point;
    gizmoDragModifiers = modifiers;
    GizmoFrame& frame = gizmoFrame(false);
    frame.position = gizmoDragFrame.position;
    frame.orientation = gizmoDragFrame.orientation;
    const int handle = gizmoActiveHandle;
    const float length = gizmoLength;
    const QPointF P = worldToScreen(frame.position);
    const QVector3D S = unprojectAtPivotDepth(*view, gizmoDragStart, frame.position);
    const QVector3D C = unprojectAtPivotDepth(*view, point, frame.position);
    QVector3D axis;
    axis[handle % 3] = 1.0f;
    axis = frame.orientation.rotatedVector(axis);
    bool typedOk = false;
    const double typed = gizmoTyped.toDouble(&typedOk);
    const double precision = modifiers.testFlag(Qt::ShiftModifier) ? 0.1 : 1.0;
    const QPointF motion = point - gizmoDragStart;
    const QPointF A = worldToScreen(frame.position + axis * length) - P;
    const double a2 = A.x() * A.x() + A.y() * A.y();
    const double along = a2 > 1e-6 ? (motion.x() * A.x() + motion.y() * A.y()) / a2 : 0.0;

    int kind = 0; // 0 move, 1 scale, 2 rotate
    double value = 0;
    QVector3D delta;
    if (handle <= 2) {
        value = typedOk ? typed : along * double(length) * precision;
        delta = axis * float(value);
    } else if (handle >= 11) {
        delta = (C - S) * float(precision);
        if (typedOk)
            delta = float(typed) * (delta.lengthSquared() > 0 ? delta.normalized() : QVector3D(1, 0, 0));
        value = double(delta.length());
    } else if ((handle >= 3 && handle <= 5) || handle == 9) {
        kind = 1;
        const double f = handle == 9 ? (motion.x() - motion.y()) * 0.01 * precision + 1.0 : precision * along + 1.0;
        value = std::max(typedOk ? typed : f, 0.001);
    } else {
        kind = 2;
        if (handle == 10) {
            QMatrix4x4 viewMatrix, projection;
            view->cameraMatrices(viewMatrix, projection);
            axis = viewMatrix.inverted().mapVector(QVector3D(0, 0, 1)).normalized();
        }
        QVector3D startHit, currentHit;
        double angle;
        if (gizmoPlaneOffset(gizmoDragStart, axis, frame.position, startHit)
            && gizmoPlaneOffset(point, axis, frame.position, currentHit))
            angle = std::atan2(double(QVector3D::dotProduct(axis, QVector3D::crossProduct(startHit, currentHit))),
                               double(QVector3D::dotProduct(startHit, currentHit)))
                * 180.0 / M_PI;
        else
            angle = (motion.x() - motion.y()) * 0.5;
        value = typedOk ? typed : modifiers.testFlag(Qt::ShiftModifier) ? std::round(angle / 5.0) * 5.0 : angle;
    }
    if (!std::isfinite(value))
        return;
    const QQuaternion rotation = QQuaternion::fromAxisAndAngle(axis, float(value));

    if (gizmoPivotOnly) {
        if (kind == 0) {
            frame.position += delta;
        } else if (kind == 2) {
            frame.orientation = (rotation * frame.orientation).normalized();
            showGizmoSpace(3);
        }
        view->update();
    } else {
        gizmoDragValid = true;
        const Object* reference = gizmoSettings.surface ? referenceObject(*target) : nullptr;
        if (reference && !reference->visible)
            reference = nullptr;
        std::vector<QVector3D> moved;
        moved.reserve(gizmoDragVertices.size());
        const QQuaternion inverse = frame.orientation.conjugated();
        for (std::uint32_t v : gizmoDragVertices) {
            const QVector3D start = gizmoDragTopology.positions[v];
            QVector3D position;
            if (kind == 0) {
                position = start + delta;
            } else if (kind == 2) {
                position = frame.position + rotation.rotatedVector(start - frame.position);
            } else {
                QVector3D local = inverse.rotatedVector(start - frame.position);
                if (handle == 9)
                    local *= float(value);
                else
                    local[handle % 3] *= float(value);
                position = frame.position + frame.orientation.rotatedVector(local);
            }
            if (reference) {
                QVector3D projected;
                if (!projectMovedVertex(*reference, position, start, projected)) {
                    gizmoDragValid = false;
                    break;
                }
                position = liftAlongSurfaceNormal(*reference, projected);
            }
            if (!std::isfinite(position.x()) || !std::isfinite(position.y()) || !std::isfinite(position.z())
                || !(double(position.length()) < 1e12)) {
                gizmoDragValid = false;
                break;
            }
            moved.push_back(position);
        }
        if (gizmoDragValid) {
            std::vector<QVector3D>& positions = target->topology->positions;
            for (std::size_t i = 0; i < gizmoDragVertices.size(); ++i)
                positions[gizmoDragVertices[i]] = moved[i];
            // Only positions change during a drag: the geometry is patched where they moved and its
            // surface lookup is left for the commit to rebuild.
            if (!positionPreviewCache)
                positionPreviewCache = std::make_shared<TopologyPreviewCache>();
            positionPreviewObjectId = target->id;
            target->geometry = updateGeometryFromTopology(*target->topology, *positionPreviewCache);
            if (!gizmoSettings.sticky) {
                if (kind == 0)
                    frame.position += delta;
                else if (kind == 2 && gizmoSettings.space != 0)
                    frame.orientation = (rotation * frame.orientation).normalized();
            }
            view->invalidateGeometry();
        }
    }

    if (gizmoStatusLabel) {
        static const char* const names[] = {"Move", "Scale", "Rotate"};
        const QString amount = !gizmoTyped.isEmpty() ? gizmoTyped : QString::number(value, 'g', 6);
        gizmoStatusLabel->setText(QStringLiteral("%1%2: %3%4")
                                      .arg(gizmoPivotOnly ? translateText(QString::fromUtf8("Pivot · ")) : QString(),
                                           translateText(QLatin1String(names[kind])), amount,
                                           kind == 2 ? QString::fromUtf8("°") : QString()));
    }
}

void Editor::finishGizmo(bool commit)
{
    if (!gizmoDragActive)
        return;
    Viewport* view = viewport();
    Object* object = sceneObjectById(gizmoDragObjectId);
    Object* target = targetObject();
    if (!gizmoDragValid || !object || !object->topology || !target || target->id != object->id)
        commit = false;
    if (commit && !gizmoPivotOnly) {
        std::set<std::uint32_t> dragged(gizmoDragVertices.begin(), gizmoDragVertices.end());
        for (const Polygon& face : object->topology->faces) {
            const bool touched = std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return dragged.count(v) > 0; });
            if (touched && object->topology->faceTriangles(face).empty()) {
                if (view->messageCallback)
                    view->messageCallback(QStringLiteral("Gizmo canceled: transform would collapse a face"));
                commit = false;
                break;
            }
        }
    }
    gizmoDragActive = false;
    const QJsonObject after = gizmoSettingsJson();
    if (commit && !gizmoPivotOnly) {
        if (object->topology->positions == gizmoDragTopology.positions) {
            object->geometry = geometryFromTopology(*object->topology, false);
        } else {
            editBase = gizmoDragTopology;
            commitEdit();
            if (!history.empty() && history.back().objectId == object->id
                && history.back().before.equals(gizmoDragTopology, false)) {
                HistoryEntry& entry = history.back();
                entry.gizmoBefore = gizmoDragSettings;
                entry.gizmoAfter = after;
                entry.componentSelectionBefore = gizmoSelection;
                entry.componentSelectionAfter = captureSelection();
            }
        }
    } else if (commit) {
        if (after != gizmoDragSettings)
            recordGizmoHistory(object->id, gizmoDragSettings, after);
    } else {
        if (object && object->topology && !gizmoPivotOnly) {
            *object->topology = gizmoDragTopology;
            rebuildTargetGeometry(*object, *object->topology);
        }
        applyGizmoSettings(gizmoDragSettings);
    }
    setGizmoWidgetsEnabled(true);
    gizmoActiveHandle = -1;
    gizmoHovered = -1;
    gizmoPivotOnly = false;
    gizmoTyped.clear();
    gizmoDragTopology = Topology();
    if (gizmoStatusLabel)
        gizmoStatusLabel->clear();
    view->invalidateGeometry();
    if (commit)
        notifyViewChanged();
    view->update();
    // The temporary gizmo's key was released during the drag: now that the drag is over, go back.
    if (returnAfterGizmo) {
        returnAfterGizmo = false;
        endToolHold(1);
    }
}

} // namespace Retopo
