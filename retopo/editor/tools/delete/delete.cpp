// The Delete tool: a press erases the components under the pointer and a drag erases along its path, as
// one gesture and one undo step; the click deletion selects what lies under one or more positions and
// erases it at once through the editor's erase.

#include "retopo/editor/tools/delete/delete.h"

#include "retopo/editor/editor.h"

#include "geometry/object.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

constexpr Qt::KeyboardModifiers modifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

bool exactly(Qt::KeyboardModifiers modifiers, Qt::KeyboardModifiers wanted)
{
    return (modifiers & modifierMask) == wanted;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

bool Delete::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !exactly(mouse->modifiers(), Qt::NoModifier))
            return false;
        editor.hoverPosition = pathLastPos = mouse->position();
        editor.gestureEditing = true;
        deleteAt(mouse->position());
        editor.hoverValid = true;
        editor.forceRedraw();
        return true;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF position = mouse->position();
        editor.hoverPosition = position;
        const bool erasing = editor.gestureEditing;
        if (editor.gestureEditing) {
            if (mouse->buttons().testFlag(Qt::LeftButton)) {
                if (!mouse->modifiers().testFlag(Qt::AltModifier)) {
                    const int n = std::max(1, int(std::ceil(distance(pathLastPos, position) / 6.0)));
                    std::vector<QPointF> points;
                    for (int i = 1; i <= n; ++i)
                        points.push_back(pathLastPos + (position - pathLastPos) * (double(i) / n));
                    deleteAtPoints(points);
                }
                pathLastPos = position;
            } else {
                editor.closeDeletionGesture();
                editor.gestureEditing = false;
            }
        }
        editor.hoverValid = !mouse->modifiers().testFlag(Qt::AltModifier);
        editor.forceRedraw();
        return erasing;
    }
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        editor.closeDeletionGesture();
        editor.gestureEditing = false;
        editor.hoverValid = true;
        editor.forceRedraw();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        editor.closeDeletionGesture();
        editor.gestureEditing = false;
        if (editor.baseTool >= 0)
            editor.endToolHold(1);
        else
            editor.setTool(Editor::SelectTool, true, false);
        return true;
    }
    return false;
}

void Delete::deleteAtPoints(const std::vector<QPointF>& positions)
{
    QElapsedTimer timer;
    timer.start();
    timings = QJsonObject();
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    std::set<std::uint32_t> all, single;
    std::set<std::uint64_t> edges;
    std::set<std::set<int>> faces;
    for (const QPointF& position : positions) {
        const std::set<std::uint32_t> picked = editor.pickComponentsAt(position);
        if (picked.empty())
            continue;
        all.insert(picked.begin(), picked.end());
        if (picked.size() == 1)
            single.insert(*picked.begin());
        else if (picked.size() == 2)
            edges.insert(Editor::edgeKey(*picked.begin(), *picked.rbegin()));
        else
            faces.insert(std::set<int>(picked.begin(), picked.end()));
    }
    if (all.empty())
        return; // nothing under the cursor: the selection stays as it was
    editor.selectionObjectId = target->id;
    editor.selectedVertices = QSet<std::uint32_t>(all.begin(), all.end());
    editor.selectedEdges = edges;
    editor.rememberSelection();
    editor.selectedFaces = faces;
    pickedVertices = std::set<int>(single.begin(), single.end());
    editor.rebuildFaceEdgeSet();
    int kind = 0;
    if (!edges.empty() || !faces.empty()) {
        if (!single.empty() || (!edges.empty() && !faces.empty()))
            kind = 3;
        else
            kind = faces.empty() ? 1 : 2;
    }
    timings.insert(QStringLiteral("pickMs"), double(timer.nsecsElapsed()) / 1e6);
    editor.eraseSelection(kind);
    pickedVertices.clear();
}

} // namespace Retopo::Tools
