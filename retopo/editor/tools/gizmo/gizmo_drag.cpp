// Mouse and keyboard of the transform gizmo: hover, Ctrl+click pivot placement, handle drags that move,
// rotate or scale the target's vertices (or only the pivot), typed values, commit and cancel.

#include "retopo/editor/tools/gizmo/gizmo.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/transform/transform_support.h"
#include "retopo/view/viewport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

bool Gizmo::event(QEvent* event)
{
    if (editor.transformActive)
        return false;
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::Leave:
        cursor = QPointF(-1, -1);
        hovered = -1;
        view->update();
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        cursor = mouse->position();
        ctrlDown = mouse->modifiers().testFlag(Qt::ControlModifier);
        altDown = mouse->modifiers().testFlag(Qt::AltModifier);
        if (editor.gizmoDragActive)
            updateDrag(mouse->position(), mouse->modifiers());
        else
            hovered = altDown ? -1 : pickHandle(mouse->position());
        view->update();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (editor.gizmoDragActive) {
            if (mouse->button() == Qt::RightButton)
                finish(false);
            return true;
        }
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        if (modifiers.testFlag(Qt::AltModifier))
            return false;
        const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
        if (mouse->button() != Qt::LeftButton)
            return ctrl;
        const int handle = pickHandle(mouse->position());
        if (handle >= 0)
            startDrag(handle, mouse->position(), ctrl || settings.editPivot);
        else if (ctrl)
            setPivotFromPick(pickPivot(mouse->position()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (editor.gizmoDragActive) {
            if (mouse->button() != Qt::LeftButton)
                return false;
            updateDrag(mouse->position(), mouse->modifiers());
            finish(true);
            return true;
        }
        return mouse->button() == Qt::LeftButton && !mouse->modifiers().testFlag(Qt::AltModifier);
    }
    case QEvent::KeyPress: {
        if (!editor.gizmoDragActive)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = QtUi::physicalKeyCharacter(*key);
        if (code == Qt::Key_Escape || (code == Qt::Key_Z && key->modifiers().testFlag(Qt::ControlModifier))) {
            finish(false);
            return true;
        }
        if (code == Qt::Key_Return || code == Qt::Key_Enter) {
            finish(true);
            return true;
        }
        editTypedValue(typedText, code);
        updateDrag(dragPoint, key->modifiers());
        return true;
    }
    case QEvent::Wheel:
    case QEvent::KeyRelease:
        return editor.gizmoDragActive;
    default:
        return false;
    }
}

bool Gizmo::startDrag(int handle, const QPointF& point, bool pivotOnly)
{
    Object* target = editor.targetObject();
    const bool scaleHandle = (handle >= 3 && handle <= 5) || handle == 9;
    if (editor.hasBlockingWork() || !target || !target->topology || handle < 0 || handle > 14
        || (pivotOnly && scaleHandle))
        return false;
    screenHandles();
    const Viewport* view = viewport();
    std::vector<std::uint32_t> vertices;
    const std::size_t count = target->topology->positions.size();
    if (editor.selectedVertices.isEmpty()) {
        for (std::size_t v = 0; v < count; ++v)
            if (view->isVertexVisible(*target, std::uint32_t(v)))
                vertices.push_back(std::uint32_t(v));
    } else {
        const std::set<std::uint32_t> ordered(editor.selectedVertices.cbegin(), editor.selectedVertices.cend());
        for (std::uint32_t v : ordered)
            if (v < count && view->isVertexVisible(*target, v))
                vertices.push_back(v);
    }
    if (vertices.empty())
        return false;
    dragSettings = settingsJson();
    dragFrame = activeFrame(false);
    dragTopology = *target->topology;
    editor.gizmoSelection = editor.selectionSnapshot();
    dragObjectId = target->id;
    dragVertices = std::move(vertices);
    dragPivotOnly = pivotOnly;
    editor.gizmoDragActive = true;
    dragValid = true;
    activeHandle = handle;
    dragStart = dragPoint = point;
    typedText.clear();
    dragModifiers = Qt::NoModifier;
    setWidgetsEnabled(false);
    viewport()->update();
    return true;
}

void Gizmo::updateDrag(const QPointF& point, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    Object* target = editor.targetObject();
    if (!editor.gizmoDragActive || !target || !target->topology || target->id != dragObjectId
        || target->topology->positions.size() != dragTopology.positions.size())
        return;
    dragPoint = point;
    dragModifiers = modifiers;
    Frame& frame = activeFrame(false);
    frame.position = dragFrame.position;
    frame.orientation = dragFrame.orientation;
    const int handle = activeHandle;
    const float length = armLength;
    const QPointF P = editor.worldToScreen(frame.position);
    const QVector3D S = unprojectAtPivotDepth(*view, dragStart, frame.position);
    const QVector3D C = unprojectAtPivotDepth(*view, point, frame.position);
    QVector3D axis;
    axis[handle % 3] = 1.0f;
    axis = frame.orientation.rotatedVector(axis);
    bool typedOk = false;
    const double typed = typedText.toDouble(&typedOk);
    const double precision = modifiers.testFlag(Qt::ShiftModifier) ? 0.1 : 1.0;
    const QPointF motion = point - dragStart;
    const QPointF A = editor.worldToScreen(frame.position + axis * length) - P;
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
        if (planeOffset(dragStart, axis, frame.position, startHit)
            && planeOffset(point, axis, frame.position, currentHit))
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

    if (dragPivotOnly) {
        if (kind == 0) {
            frame.position += delta;
        } else if (kind == 2) {
            frame.orientation = (rotation * frame.orientation).normalized();
            showSpace(3);
        }
        view->update();
    } else {
        dragValid = true;
        const Object* reference = settings.surface ? editor.referenceObject(*target) : nullptr;
        if (reference && !reference->visible)
            reference = nullptr;
        std::vector<QVector3D> moved;
        moved.reserve(dragVertices.size());
        const QQuaternion inverse = frame.orientation.conjugated();
        for (std::uint32_t v : dragVertices) {
            const QVector3D start = dragTopology.positions[v];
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
                if (!projectMovedVertex(*view, *reference, position, start, projected)) {
                    dragValid = false;
                    break;
                }
                position = editor.liftAlongSurfaceNormal(*reference, projected);
            }
            if (!std::isfinite(position.x()) || !std::isfinite(position.y()) || !std::isfinite(position.z())
                || !(double(position.length()) < 1e12)) {
                dragValid = false;
                break;
            }
            moved.push_back(position);
        }
        if (dragValid) {
            std::vector<QVector3D>& positions = target->topology->positions;
            for (std::size_t i = 0; i < dragVertices.size(); ++i)
                positions[dragVertices[i]] = moved[i];
            // Only positions change during a drag: the geometry is patched where they moved and its
            // surface lookup is left for the commit to rebuild.
            if (!editor.positionPreviewCache)
                editor.positionPreviewCache = std::make_shared<TopologyPreviewCache>();
            editor.positionPreviewObjectId = target->id;
            target->geometry = updateGeometryFromTopology(*target->topology, *editor.positionPreviewCache);
            if (!settings.sticky) {
                if (kind == 0)
                    frame.position += delta;
                else if (kind == 2 && settings.space != 0)
                    frame.orientation = (rotation * frame.orientation).normalized();
            }
            view->invalidateGeometry();
        }
    }

    if (statusLabel) {
        static const char* const names[] = {"Move", "Scale", "Rotate"};
        const QString amount = !typedText.isEmpty() ? typedText : QString::number(value, 'g', 6);
        statusLabel->setText(QStringLiteral("%1%2: %3%4")
                                 .arg(dragPivotOnly ? translateText(QString::fromUtf8("Pivot · ")) : QString(),
                                      translateText(QLatin1String(names[kind])), amount,
                                      kind == 2 ? QString::fromUtf8("°") : QString()));
    }
}

void Gizmo::finish(bool commit)
{
    if (!editor.gizmoDragActive)
        return;
    Viewport* view = viewport();
    Object* object = sceneObjectById(view, dragObjectId);
    Object* target = editor.targetObject();
    if (!dragValid || !object || !object->topology || !target || target->id != object->id)
        commit = false;
    if (commit && !dragPivotOnly) {
        std::set<std::uint32_t> dragged(dragVertices.begin(), dragVertices.end());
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
    editor.gizmoDragActive = false;
    const QJsonObject after = settingsJson();
    if (commit && !dragPivotOnly) {
        if (object->topology->positions == dragTopology.positions) {
            object->geometry = geometryFromTopology(*object->topology, false);
        } else {
            editor.editBase = dragTopology;
            editor.commitEdit();
            if (!editor.history.empty() && editor.history.back().objectId == object->id
                && editor.history.back().before.equals(dragTopology, false)) {
                Editor::HistoryEntry& entry = editor.history.back();
                entry.gizmoBefore = dragSettings;
                entry.gizmoAfter = after;
                entry.componentSelectionBefore = editor.gizmoSelection;
                entry.componentSelectionAfter = editor.selectionSnapshot();
            }
        }
    } else if (commit) {
        if (after != dragSettings)
            recordHistory(object->id, dragSettings, after);
    } else {
        if (object && object->topology && !dragPivotOnly) {
            *object->topology = dragTopology;
            editor.rebuildTargetGeometry(*object, *object->topology);
        }
        applySettings(dragSettings);
    }
    setWidgetsEnabled(true);
    activeHandle = -1;
    hovered = -1;
    dragPivotOnly = false;
    typedText.clear();
    dragTopology = Topology();
    if (statusLabel)
        statusLabel->clear();
    view->invalidateGeometry();
    if (commit)
        editor.notifyViewChanged();
    view->update();
    // The temporary gizmo's key was released during the drag: now that the drag is over, go back.
    if (editor.returnAfterGizmo) {
        editor.returnAfterGizmo = false;
        editor.endToolHold(1);
    }
}

} // namespace Retopo::Tools
