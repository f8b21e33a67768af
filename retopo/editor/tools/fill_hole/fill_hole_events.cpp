// The Fill Hole tool's pointer and key events: the click and paint drag that fill at the cursor, and the
// vertex insertion of Shift+click with its drag over the surface.

#include "retopo/editor/tools/fill_hole/fill_hole.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

bool exactly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted)
{
    return (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) == wanted;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

void FillHole::paintAlong(const QPointF& point)
{
    if (paintObjectId != editor.selectionObjectId) {
        editor.fillPaintActive = false;
        return;
    }
    const int n = std::clamp(int(std::ceil(distance(paintLastPos, point) / 6.0)), 1, 128);
    QPointer<Editor> self(&editor);
    const QPointF start = paintLastPos;
    for (int i = 1; i <= n; ++i) {
        editor.hoverPosition = start + (point - start) * (double(i) / n);
        editor.hoverValid = true;
        applyAtCursor();
        if (!self)
            return;
    }
    paintLastPos = editor.hoverPosition = point;
}

bool FillHole::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        Object* target = editor.targetObject();
        if (exactly(modifiers, Qt::ShiftModifier) && target && target->topology) {
            Topology inserted;
            QSet<std::uint32_t> selection;
            if (insertVertexAt(editor.hoverPosition, inserted, selection)) {
                editor.editBase = *target->topology;
                editor.insertSavedSelection = editor.selectionSnapshot();
                editor.draggedVertex = inserted.positions.size() == editor.editBase.positions.size() + 1
                                           ? int(editor.editBase.positions.size())
                                           : -1;
                returnAfterInsertDrag = false;
                *target->topology = std::move(inserted);
                editor.selectedVertices = selection;
                editor.selectionAnchor = -1;
                insertDragActive = true;
                if (editor.draggedVertex < 0)
                    editor.commitEdit();
                else
                    editor.refreshTargetGeometry();
                editor.hoverValid = true;
                editor.markOverlayChanged();
                return true;
            }
        }
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        editor.fillPaintActive = true;
        paintLastPos = mouse->position();
        paintObjectId = editor.selectionObjectId;
        editor.hoverValid = true;
        applyAtCursor();
        editor.forceRedraw();
        return true;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        editor.hoverPosition = mouse->position();
        const bool painting = editor.fillPaintActive;
        const bool held = mouse->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        if (editor.fillPaintActive) {
            if (mouse->buttons().testFlag(Qt::LeftButton) && !held)
                paintAlong(mouse->position());
            else
                editor.fillPaintActive = false;
        }
        editor.hoverValid = !held;
        editor.forceRedraw();
        return painting;
    }
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (editor.fillPaintActive && !(mouse->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            paintAlong(mouse->position());
        editor.fillPaintActive = false;
        editor.hoverValid = true;
        editor.forceRedraw();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        editor.fillPaintActive = false;
        if (editor.baseTool >= 0)
            editor.endToolHold(1);
        return true;
    }
    return false;
}

bool FillHole::insertDragEvent(QEvent* event)
{
    const QEvent::Type type = event->type();
    Object* target = editor.targetObject();
    if ((type == QEvent::KeyRelease) && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
        returnAfterInsertDrag = true;
        return true;
    }
    if (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons().testFlag(Qt::LeftButton)) {
        editor.hoverPosition = static_cast<QMouseEvent*>(event)->position();
        QVector3D point;
        if (target && target->topology && editor.draggedVertex >= 0
            && std::size_t(editor.draggedVertex) < target->topology->positions.size()
            && editor.surfacePointAt(editor.hoverPosition, point)) {
            Topology& mesh = *target->topology;
            const QVector3D old = mesh.positions[std::size_t(editor.draggedVertex)];
            mesh.positions[std::size_t(editor.draggedVertex)] = point;
            bool folds = false;
            for (const Polygon& face : mesh.faces) {
                if (std::find(face.begin(), face.end(), std::uint32_t(editor.draggedVertex)) != face.end()
                    && mesh.faceTriangles(face).empty()) {
                    folds = true;
                    break;
                }
            }
            if (folds)
                mesh.positions[std::size_t(editor.draggedVertex)] = old;
            else
                editor.refreshTargetGeometry();
        }
        editor.markOverlayChanged();
        return true;
    }
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        insertDragActive = false;
        if (editor.draggedVertex >= 0) {
            editor.draggedVertex = -1;
            editor.commitEdit();
        }
        if (returnAfterInsertDrag) {
            returnAfterInsertDrag = false;
            editor.endToolHold(1);
        }
        editor.forceRedraw();
        return true;
    }
    const bool escape = type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (escape || type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate) {
        insertDragActive = false;
        if (editor.draggedVertex >= 0) {
            editor.draggedVertex = -1;
            if (target && target->topology) {
                *target->topology = editor.editBase;
                editor.restoreSelection(editor.insertSavedSelection);
                editor.editTopology(false);
            }
        }
        returnAfterInsertDrag = false;
        editor.endToolHold(0);
        return true;
    }
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress;
}

} // namespace Retopo::Tools
