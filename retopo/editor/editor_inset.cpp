// Insets of the selected faces: the interactive gesture (I, then the mouse or typed values, Enter or a
// left click applies, Escape or a right click cancels) and the "insetFaces" command. Beside them, the
// small helpers the tool command reaches: the Contours symmetry setter, the knife's surface-fit lease
// and the question whether a tool has anything to work on.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace Retopo {

QString Editor::computeInset(const Topology& base, const std::set<int>& faces, const InsetOptions& options,
                             Topology& result)
{
    std::set<std::uint32_t> selected;
    for (const int face : faces) {
        if (face < 0)
            return QStringLiteral("INVALID_ARGUMENT");
        selected.insert(std::uint32_t(face));
    }
    return Retopo::insetFaces(base, selected, options, result, nullptr);
}

bool Editor::withinProcessingLimit(const Topology& topology) const
{
    // The heavy operations share the inset's bounds: elements, corners per face and in all, their cost.
    std::uint64_t corners = 0, cost = 0;
    return topology.withinInsetLimits(corners, cost);
}

void Editor::endInsetDrag(bool apply)
{
    if (!insetActive)
        return;
    insetActive = false;
    insetApplyAllowed = false;
    insetTypedInput.clear();
    Object* target = targetObject();
    if (target && target->topology && target->id == insetObjectId) {
        if (apply) {
            editBase = insetBase;
            commitEdit();
        } else {
            *target->topology = insetBase;
            refreshTargetGeometry();
        }
    }
    insetBase = Topology();
    insetTopology.reset();
    insetGeometry.reset();
    insetFaces.clear();
    viewport()->update();
}

bool Editor::insetInteraction(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if (insetActive && (type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate)) {
        endInsetDrag(false);
        return false;
    }
    if (!insetActive) {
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
        if (draggedVertex != -1 || brushAdjustMode != 0)
            return true;
        if (circleStrokeActive || gizmoDragActive || curve2DraftActive || curvesDraftActive || gestureEditing
            || lassoRegionPending || gridFillActive || pointerGestureActive || areaSelectActive || placementActive
            || loopCutModalActive || brushStrokeActive || contourPreviewActive || strokesStepActive || knifeActive
            || transformActive)
            return true;
        if (view->isBusy() || view->ownerBusy || view->symmetry || view->symmetrySnap)
            return true;
        Object* target = targetObject();
        if (!target || !target->topology)
            return true;
        if (!withinProcessingLimit(*target->topology)) {
            tell(QStringLiteral("Inset: mesh exceeds the processing limit"));
            return true;
        }
        std::set<int> faces;
        for (std::size_t i = 0; i < target->topology->faces.size(); ++i) {
            if (!target->topology->faces[i].empty() && isFaceSelected(target->topology->faces[i]))
                faces.insert(int(i));
        }
        if (faces.empty()) {
            tell(QStringLiteral("Inset: select faces first"));
            return true;
        }
        insetFaces = std::move(faces);
        insetBase = *target->topology;
        insetTopology = target->topology;
        insetGeometry = target->geometry;
        insetObjectId = target->id;
        insetStartPos = QPointF(view->mapFromGlobal(QCursor::pos()));
        const double half = target->geometry ? double(target->geometry->bounds.halfDiagonal()) : 0.0;
        insetScale = std::max(1e-9, half / 300.0);
        insetOptions = InsetOptions();
        insetTypedInput.clear();
        insetActive = insetApplyAllowed = true;
        updateInsetPreview();
        return true;
    }

    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        bool changed = true;
        if (k == Qt::Key_B)
            insetOptions.boundary = !insetOptions.boundary;
        else if (k == Qt::Key_I)
            insetOptions.individual = !insetOptions.individual;
        else if (k == Qt::Key_O)
            insetOptions.outset = !insetOptions.outset;
        else if (k == Qt::Key_Escape) {
            endInsetDrag(false);
            return true;
        } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            if (insetApplyAllowed)
                endInsetDrag(true);
            return true;
        } else if (k == Qt::Key_Backspace) {
            insetTypedInput.chop(1);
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
                insetTypedInput.append(text);
            else
                changed = false;
        }
        if (!changed)
            return true;
        if (!insetTypedInput.isEmpty()) {
            bool ok = false;
            const double value = insetTypedInput.toDouble(&ok);
            if (ok && std::isfinite(value)) {
                if (key->modifiers().testFlag(Qt::ControlModifier))
                    insetOptions.depth = value;
                else
                    insetOptions.thickness = std::abs(value);
            }
        }
        updateInsetPreview();
        return true;
    }
    if (type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (insetTypedInput.isEmpty()) {
            const double d = (mouse->position().x() - insetStartPos.x()) * insetScale;
            if (mouse->modifiers().testFlag(Qt::ControlModifier))
                insetOptions.depth = d;
            else
                insetOptions.thickness = std::max(0.0, d);
            updateInsetPreview();
        }
        return true;
    }
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton)
            endInsetDrag(false);
        else if (mouse->button() == Qt::LeftButton && insetApplyAllowed)
            endInsetDrag(true);
        return true;
    }
    return type == QEvent::MouseButtonRelease || type == QEvent::KeyRelease || type == QEvent::Wheel;
}

QString Editor::insetOperation(const QJsonObject& command, QJsonObject* result)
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
    if (isBusy() || view->ownerBusy || view->isBusy() || view->hasBakePreviewForActive())
        return QStringLiteral("BUSY");
    if (view->symmetry || view->symmetrySnap)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    Object* target = targetObject();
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
    editBase = *target->topology;
    *target->topology = std::move(inset);
    selectionObjectId = target->id;
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    for (int index : faces) {
        if (std::size_t(index) >= target->topology->faces.size())
            continue;
        const Polygon& face = target->topology->faces[std::size_t(index)];
        for (std::uint32_t v : face)
            selectedVertices.insert(v);
        selectedFaces.insert(std::set<int>(face.begin(), face.end()));
    }
    rebuildFaceEdgeSet();
    uvCarrySuspended = true;
    commitEdit();
    uvCarrySuspended = false;
    if (result)
        *result = QJsonObject{{QStringLiteral("insetFaces"), int(faces.size())}};
    return QString();
}

bool Editor::toolHasContext(int tool) const
{
    // Select and Select Lasso need something shown; every other tool an editable target.
    return toolApplies(tool);
}

} // namespace Retopo
