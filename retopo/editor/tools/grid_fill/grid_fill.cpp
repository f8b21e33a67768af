// The interactive Grid Fill: Alt+F starts it, Ctrl+wheel changes density or internal edges, Enter applies
// the preview as one history step; its overlay.

#include "retopo/editor/tools/grid_fill/grid_fill.h"

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/grid_fill.h"
#include "retopo/view/viewport.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace Retopo::Tools {

namespace {

void post(Viewport* view, const QString& text)
{
    if (view->messageCallback)
        view->messageCallback(translateText(text));
}

} // namespace

bool GridFill::buildPreview(Topology& output)
{
    Object* target = editor.targetObject();
    if (!target || !target->topology) {
        message = QStringLiteral("Select an editable mesh");
        return false;
    }
    const Object* reference = editor.referenceObject(*target);
    if (!reference || !reference->geometry || reference->geometry->triangleCount() == 0) {
        message = QStringLiteral("Grid Fill requires a reference surface");
        return false;
    }
    // The interactive budget keeps one preview well inside what the GUI thread can build between events.
    const std::size_t budget = input.positions.size() + interactiveBudget;
    const auto snap = [&](const QVector3D& p) { return editor.snapWorldPoint(reference, p, nullptr); };
    return buildGridFill(input, edges, reference, snap, density, internalEdges, bridge, densityAdjustable, output,
                         message, budget);
}

void GridFill::start()
{
    Object* target = editor.targetObject();
    if (!target || !target->topology || editor.hasBlockingWork())
        return;
    Viewport* view = viewport();
    const bool current = editor.edgeSelectionObjectId == editor.selectionObjectId
        && editor.edgeSelectionVertices == editor.selectedVertices;
    if (editor.currentTool != Editor::SelectTool || !editor.edgeMode() || editor.vertexMode() || !current
        || editor.selectedEdges.empty()) {
        post(view, QStringLiteral("Alt+F: select the U-shaped boundary in Edit edge mode"));
        return;
    }
    input = *target->topology;
    edges = editor.selectedEdges;
    targetId = target->id;
    density = 1;
    bridge = false;
    internalEdges = -1;
    previewValid = buildPreview(preview);
    if (!previewValid) {
        post(view, message);
        return;
    }
    editor.gridFillActive = true;
    view->setFocus();
    updateHint();
}

void GridFill::updateHint()
{
    Viewport* view = viewport();
    previewValid = buildPreview(preview);
    QString text;
    if (!previewValid)
        text = translateText(message);
    else if (bridge)
        text = translateText(QStringLiteral("Grid Fill: %1 internal edges | Ctrl+wheel: edges | Enter: apply | Esc: cancel"))
                   .arg(internalEdges);
    else if (densityAdjustable)
        text = translateText(QStringLiteral("Grid Fill: density x%1 | Ctrl+wheel: density | Enter: apply | Esc: cancel"))
                   .arg(density);
    else
        text = translateText(QStringLiteral("Grid Fill: boundary density fixed | Enter: apply | Esc: cancel"));
    if (view->messageCallback)
        view->messageCallback(text);
    editor.markOverlayChanged();
}

void GridFill::finish(bool apply)
{
    if (!editor.gridFillActive)
        return;
    Viewport* view = viewport();
    if (!apply) {
        editor.gridFillActive = false;
        previewValid = false;
        editor.markOverlayChanged();
        post(view, QStringLiteral("Grid Fill canceled"));
        return;
    }
    if (!previewValid) {
        post(view, message);
        return;
    }
    editor.gridFillActive = false;
    bool recorded = false;
    Object* target = editor.targetObject();
    if (target && target->topology && target->id == targetId) {
        editor.editBase = input;
        *target->topology = preview;
        editor.selectedVertices.clear();
        editor.selectedEdges.clear();
        editor.selectionAnchor = -1;
        editor.commitEdit();
        editor.rememberSelection();
        // The commit may refuse the edit (symmetry past the index range) and put the input back.
        const Object* after = editor.targetObject();
        recorded = after && after->topology
            && !(after->topology->positions == input.positions && after->topology->faces == input.faces
                 && after->topology->edges == input.edges);
    }
    previewValid = false;
    editor.markOverlayChanged();
    if (recorded)
        post(view, QStringLiteral("Grid Fill applied"));
}

void GridFill::applyResult(const Topology& before, const Topology& result)
{
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    editor.editBase = before;
    *target->topology = result;
    editor.selectedVertices.clear();
    editor.selectedEdges.clear();
    editor.selectionAnchor = -1;
    editor.commitEdit();
    editor.rememberSelection();
}

bool GridFill::keyEvent(QEvent* event)
{
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        finish(false);
        return false;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int character = QtUi::physicalKeyCharacter(*key);
        if (key->key() == Qt::Key_Escape || (character == 'Z' && (key->modifiers() & Qt::ControlModifier)))
            finish(false);
        else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            finish(true);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton && !(mouse->modifiers() & Qt::AltModifier)) {
            finish(false);
            return true;
        }
        return !(mouse->modifiers() & Qt::AltModifier);
    }
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers modifiers = wheel->modifiers();
        if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier)))
            return false;
        if (!densityAdjustable) {
            post(view, QStringLiteral("Grid Fill: density is fixed by the existing boundary vertices"));
            return true;
        }
        const int delta = wheel->angleDelta().y();
        if (delta != 0) {
            const int step = delta > 0 ? 1 : -1;
            if (bridge)
                internalEdges = std::clamp(internalEdges + step, 0, 255);
            else
                density = std::clamp(density + step, 1, 8);
            updateHint();
        }
        return true;
    }
    default:
        return false;
    }
}

void GridFill::paintOverlay(QPainter& painter)
{
    Viewport* view = viewport();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (previewValid) {
        painter.setPen(QPen(QColor("#ffc233"), 1.5));
        painter.setBrush(QColor(65, 205, 143, 40));
        for (std::size_t f = input.faces.size(); f < preview.faces.size(); ++f) {
            QPolygonF polygon;
            for (std::uint32_t v : preview.faces[f])
                polygon << editor.projectToScreen(preview.positions[v]);
            painter.drawPolygon(polygon);
        }
    }
    QString text;
    if (!previewValid)
        text = translateText(message);
    else if (bridge)
        text = translateText(QStringLiteral("Grid Fill | Internal edges: %1 | Ctrl+wheel: edges | Enter: apply | Esc: cancel"))
                   .arg(internalEdges);
    else if (densityAdjustable)
        text = translateText(QStringLiteral("Grid Fill | Density x%1 | Ctrl+wheel: density | Enter: apply | Esc: cancel"))
                   .arg(density);
    else
        text = translateText(QStringLiteral("Grid Fill | Boundary density fixed | Enter: apply | Esc: cancel"));
    painter.setPen(QColor(previewValid ? "#ffc233" : "#ff7777"));
    painter.drawText(QPointF(80, view->height() - 24), text);
    painter.restore();
}

} // namespace Retopo::Tools
