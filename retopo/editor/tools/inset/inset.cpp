// Insets of the selected faces: the interactive gesture (I, then the mouse or typed values, Enter or a
// left click applies, Escape or a right click cancels) and the "insetFaces" command.

#include "retopo/editor/tools/inset/inset.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

bool withinProcessingLimit(const Topology& topology)
{
    // The heavy operations share the inset's bounds: elements, corners per face and in all, their cost.
    std::uint64_t corners = 0, cost = 0;
    return topology.withinInsetLimits(corners, cost);
}

} // namespace

void Inset::endDrag(bool apply)
{
    if (!editor.insetActive)
        return;
    editor.insetActive = false;
    applyAllowed = false;
    typedInput.clear();
    Object* target = editor.targetObject();
    if (target && target->topology && target->id == objectId) {
        if (apply) {
            editor.editBase = base;
            editor.commitEdit();
        } else {
            *target->topology = base;
            editor.refreshTargetGeometry();
        }
    }
    base = Topology();
    topology.reset();
    geometry.reset();
    faces.clear();
    viewport()->update();
}

bool Inset::event(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (editor.insetActive && (type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate)) {
        endDrag(false);
        return false;
    }
    if (!editor.insetActive) {
        if (type != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_I || (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier
                                                             | Qt::MetaModifier))
            || key->isAutoRepeat())
            return false;
        const auto tell = [view](const QString& message) {
            if (view->messageCallback)
                view->messageCallback(message);
        };
        if (editor.draggedVertex != -1 || editor.brushAdjustMode != 0)
            return true;
        const Editor& e = editor;
        if (e.circleStrokeActive || e.gizmoDragActive || e.curve2DraftActive || e.curvesDraftActive || e.gestureEditing
            || e.lassoRegionPending || e.gridFillActive || e.pointerGestureActive || e.areaSelectActive
            || e.placementActive || e.loopCutModalActive || e.brushStrokeActive || e.contourPreviewActive
            || e.strokesStepActive || e.knifeActive || e.transformActive)
            return true;
        if (view->isBusy() || view->ownerBusy || view->symmetry || view->symmetrySnap)
            return true;
        Object* target = editor.targetObject();
        if (!target || !target->topology)
            return true;
        if (!withinProcessingLimit(*target->topology)) {
            tell(QStringLiteral("Inset: mesh exceeds the processing limit"));
            return true;
        }
        std::set<int> selected;
        for (std::size_t i = 0; i < target->topology->faces.size(); ++i) {
            if (!target->topology->faces[i].empty() && editor.isFaceSelected(target->topology->faces[i]))
                selected.insert(int(i));
        }
        if (selected.empty()) {
            tell(QStringLiteral("Inset: select faces first"));
            return true;
        }
        faces = std::move(selected);
        base = *target->topology;
        topology = target->topology;
        geometry = target->geometry;
        objectId = target->id;
        startPos = QPointF(view->mapFromGlobal(QCursor::pos()));
        const double half = target->geometry ? double(target->geometry->bounds.halfDiagonal()) : 0.0;
        scale = std::max(1e-9, half / 300.0);
        options = InsetOptions();
        typedInput.clear();
        editor.insetActive = applyAllowed = true;
        updatePreview();
        return true;
    }

    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        bool changed = true;
        if (k == Qt::Key_B)
            options.boundary = !options.boundary;
        else if (k == Qt::Key_I)
            options.individual = !options.individual;
        else if (k == Qt::Key_O)
            options.outset = !options.outset;
        else if (k == Qt::Key_Escape) {
            endDrag(false);
            return true;
        } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            if (applyAllowed)
                endDrag(true);
            return true;
        } else if (k == Qt::Key_Backspace) {
            typedInput.chop(1);
        } else {
            // With Control held the text carries control characters, so typed digits come from the key code.
            QString text = key->text();
            if (key->modifiers().testFlag(Qt::ControlModifier) || text.isEmpty()) {
                if (k >= Qt::Key_0 && k <= Qt::Key_9)
                    text = QString(QChar('0' + (k - Qt::Key_0)));
                else if (k == Qt::Key_Period)
                    text = QStringLiteral(".");
                else if (k == Qt::Key_Minus)
                    text = QStringLiteral("-");
            }
            if (text.size() == 1 && QStringLiteral("0123456789.-").contains(text))
                typedInput.append(text);
            else
                changed = false;
        }
        if (!changed)
            return true;
        if (!typedInput.isEmpty()) {
            bool ok = false;
            const double value = typedInput.toDouble(&ok);
            if (ok && std::isfinite(value)) {
                if (key->modifiers().testFlag(Qt::ControlModifier))
                    options.depth = value;
                else
                    options.thickness = std::abs(value);
            }
        }
        updatePreview();
        return true;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (typedInput.isEmpty()) {
            const double d = (mouse->position().x() - startPos.x()) * scale;
            if (mouse->modifiers().testFlag(Qt::ControlModifier))
                options.depth = d;
            else
                options.thickness = std::max(0.0, d);
            updatePreview();
        }
        return true;
    }
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            endDrag(false);
        else if (mouse->button() == Qt::LeftButton && applyAllowed)
            endDrag(true);
        return true;
    }
    return type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease || type == QEvent::Wheel;
}

QString Inset::operation(const QJsonObject& command, QJsonObject* result)
{
    static const QStringList keys{QStringLiteral("action"), QStringLiteral("faceIndices"), QStringLiteral("thickness"),
                                  QStringLiteral("depth"), QStringLiteral("individual"), QStringLiteral("boundary"),
                                  QStringLiteral("even"), QStringLiteral("relative"), QStringLiteral("outset")};
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    for (auto it = command.begin(); it != command.end(); ++it) {
        if (!keys.contains(it.key()))
            return invalid;
    }
    if (!command.value(QStringLiteral("faceIndices")).isArray() || !command.value(QStringLiteral("thickness")).isDouble())
        return invalid;
    Viewport* view = viewport();
    if (editor.isBusy() || view->ownerBusy || view->isBusy() || view->hasBakePreviewForActive())
        return QStringLiteral("BUSY");
    if (view->symmetry || view->symmetrySnap)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return QStringLiteral("SELECTION_REQUIRED");
    std::set<int> faces;
    const std::size_t faceCount = target->topology->faces.size();
    for (const QJsonValue& value : command.value(QStringLiteral("faceIndices")).toArray()) {
        // Checked before the conversion: an index at or above the face count is refused, never wrapped.
        if (!value.isDouble())
            return invalid;
        const double number = value.toDouble();
        if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number >= double(faceCount))
            return invalid;
        faces.insert(int(number));
    }
    InsetOptions options;
    options.thickness = command.value(QStringLiteral("thickness")).toDouble();
    if (command.contains(QStringLiteral("depth"))) {
        if (!command.value(QStringLiteral("depth")).isDouble())
            return invalid;
        options.depth = command.value(QStringLiteral("depth")).toDouble();
    }
    const std::pair<const char*, bool*> flags[] = {{"individual", &options.individual}, {"boundary", &options.boundary},
                                                   {"even", &options.even}, {"relative", &options.relative},
                                                   {"outset", &options.outset}};
    for (const auto& flag : flags) {
        const QString key = QLatin1String(flag.first);
        if (!command.contains(key))
            continue;
        if (!command.value(key).isBool())
            return invalid;
        *flag.second = command.value(key).toBool();
    }
    if (!std::isfinite(options.thickness) || !std::isfinite(options.depth))
        return invalid;
    Topology inset;
    const QString code = computeInset(*target->topology, faces, options, inset);
    if (!code.isEmpty())
        return code;
    if (options.thickness == 0 && options.depth == 0)
        return QString();
    editor.editBase = *target->topology;
    *target->topology = std::move(inset);
    editor.selectionObjectId = target->id;
    editor.selectedVertices.clear();
    editor.selectedEdges.clear();
    editor.selectedFaces.clear();
    for (int index : faces) {
        if (std::size_t(index) >= target->topology->faces.size())
            continue;
        const Polygon& face = target->topology->faces[std::size_t(index)];
        for (std::uint32_t v : face)
            editor.selectedVertices.insert(v);
        editor.selectedFaces.insert(std::set<int>(face.begin(), face.end()));
    }
    editor.rebuildFaceEdgeSet();
    editor.uvCarrySuspended = true;
    editor.commitEdit();
    editor.uvCarrySuspended = false;
    if (result)
        *result = QJsonObject{{QStringLiteral("insetFaces"), int(faces.size())}};
    return QString();
}

} // namespace Retopo::Tools
