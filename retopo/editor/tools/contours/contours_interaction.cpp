// The Contours tool's input: strokes and ring slides previewed from the capture of the press, the commit
// at release, the live re-placement of the last contour (Spans, Cuts, twist), the wheel and the overlay.

#include "retopo/editor/tools/contours/contours.h"

#include "retopo/editor/editor.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/carry_over.h"
#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"
#include "app/shared/number_edits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

std::set<int> asSet(const QSet<std::uint32_t>& values)
{
    return std::set<int>(values.begin(), values.end());
}

QSet<std::uint32_t> asQSet(const std::set<int>& values)
{
    QSet<std::uint32_t> result;
    for (int v : values)
        if (v >= 0)
            result.insert(std::uint32_t(v));
    return result;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

bool Contours::commit()
{
    Object* target = editor.targetObject();
    if (!target || target->id != targetId)
        return false;
    editor.editBase = baseTopology;
    *target->topology = previewTopology;
    editor.selectedVertices = asQSet(previewSelection);
    editor.selectedEdges.clear();
    editor.selectionAnchor = -1;
    const bool recorded = editor.commitEdit(&baseSelection);
    // The commit may have mirrored the result: the live state is what the target holds now.
    previewTopology = *target->topology;
    previewSelection = asSet(editor.selectedVertices);
    return recorded;
}

void Contours::slide()
{
    previewValid = false;
    Viewport* view = viewport();
    if (slideMode) {
        QVector3D hit;
        const Object* target = editor.targetObject();
        const Object* reference = target ? editor.referenceObject(*target) : nullptr;
        if (editor.hitSurfaceAt(currentPos, hit) && reference) {
            previewTopology = baseTopology;
            previewSelection = baseSelection;
            if (distance(pressPos, currentPos) < 2.0) {
                previewValid = true;
            } else {
                const QVector3D offset = hit - slideAnchor;
                for (int v : baseSelection)
                    if (v >= 0 && std::size_t(v) < previewTopology.positions.size()) {
                        const QVector3D moved = baseTopology.positions[std::size_t(v)] + offset;
                        previewTopology.positions[std::size_t(v)] = editor.snapWorldPoint(reference, moved, nullptr);
                    }
                if (followSymmetry)
                    mirrorMovedRing(baseTopology, previewTopology, baseSelection, view->activeLocalFrame(),
                                    std::clamp(symmetryAxis, 0, 2), view->symmetrySourceSide < 0 ? -1 : 1);
                bool valid = true;
                for (const Polygon& face : previewTopology.faces) {
                    bool touched = false;
                    for (std::uint32_t v : face)
                        touched = touched || baseSelection.count(int(v));
                    if (touched && previewTopology.faceTriangles(face).empty()) {
                        valid = false;
                        break;
                    }
                }
                if (valid)
                    previewValid = true;
                else
                    message = QStringLiteral("Sliding would collapse a face");
            }
        }
    } else if (distance(pressPos, currentPos) >= 6.0) {
        QVector3D hit;
        const QPointF middle = 0.5 * (pressPos + currentPos);
        if (editor.hitSurfaceAt(middle, hit)) {
            planePoint = hit;
            const double dx = currentPos.x() - pressPos.x();
            const double dy = currentPos.y() - pressPos.y();
            QMatrix4x4 viewMatrix, projection;
            view->cameraMatrices(viewMatrix, projection);
            planeNormal = viewMatrix.inverted().mapVector(QVector3D(float(dy), float(dx), 0.0f)).normalized();
            previewValid = place(planePoint, planeNormal, previewTopology, previewSelection);
        } else {
            message = QStringLiteral("The middle of the stroke must cross the reference");
        }
    }
    editor.markOverlayChanged();
}

void Contours::revertPreview(bool record)
{
    if (!dragActive)
        return;
    dragActive = false;
    editor.contourPreviewActive = false;
    const bool sliding = slideMode;
    if (record) {
        const Object* target = editor.targetObject();
        if (previewValid && target && target->id == targetId) {
            const bool recorded = commit();
            previewLive = recorded && !sliding;
        } else {
            previewLive = false;
            if (!message.isEmpty())
                editor.postContourMessage(message);
        }
    }
    previewValid = false;
    slideMode = false;
    editor.markOverlayChanged();
}

bool Contours::replaceLive()
{
    Object* target = editor.targetObject();
    if (!target || target->id != targetId || asSet(editor.selectedVertices) != previewSelection
        || editor.history.empty() || topologyToJson(*target->topology) != topologyToJson(previewTopology)) {
        previewLive = false;
        return false;
    }
    Topology placed;
    std::set<int> selection;
    if (!place(planePoint, planeNormal, placed, selection)) {
        editor.postContourMessage(message);
        return true;
    }
    Viewport* view = viewport();
    if (view->symmetry || view->symmetrySnap) {
        // The commit mirrored the first result: the replacement is mirrored the same way, and its
        // selection follows the vertices by position.
        Topology mirrored;
        bool merged = false;
        editor.symmetricEdit(mirrored, baseTopology, placed, &merged, 1);
        if (mirrored.positions.size() > std::size_t(2147483647))
            return true;
        selection =
            remapSelectionByPosition(placed, mirrored, selection, std::max(double(editor.pixelWorldSize()), 1e-5));
        placed = std::move(mirrored);
    }
    remapUvConstraints(baseTopology, placed, false, false);
    *target->topology = placed;
    previewTopology = placed;
    previewSelection = selection;
    editor.selectedVertices = asQSet(selection);
    Editor::HistoryEntry& newest = editor.history.back();
    newest.after = TopologySnapshot(placed, &newest.before);
    newest.loopSelectionAfter = Editor::orderSelectedLoop(placed, selection).empty() ? std::set<int>() : selection;
    newest.selectionAfter = selection;
    editor.redoHistory.clear();
    editor.editTopology(false);
    editor.markOverlayChanged();
    return true;
}

void Contours::refreshPreview()
{
    if (dragActive)
        slide();
    else if (previewLive && editor.currentTool == Editor::ContoursTool)
        replaceLive();
}

bool Contours::setSymmetry(bool follow, int axis)
{
    if (axis < 0 || axis > 2)
        return false;
    const bool changed = follow != followSymmetry || axis != symmetryAxis;
    followSymmetry = follow;
    symmetryAxis = axis;
    if (followSymmetryCheck) {
        const QSignalBlocker blocker(followSymmetryCheck);
        followSymmetryCheck->setChecked(follow);
    }
    if (symmetryAxisCombo) {
        const QSignalBlocker blocker(symmetryAxisCombo);
        symmetryAxisCombo->setCurrentIndex(axis);
    }
    if (spansEdit) {
        spansEdit->setSingleStep(follow ? 2 : 1);
        if (follow && spansEdit->value() % 2 != 0) {
            const QSignalBlocker blocker(spansEdit);
            spansEdit->setValue(std::min(spansEdit->value() + 1, spansEdit->maximum()));
        }
    }
    if (changed && dragActive && !slideMode)
        slide();
    editor.updateToolAccent();
    editor.markOverlayChanged();
    return changed;
}

bool Contours::twistSelectedRing(int step)
{
    Object* target = editor.targetObject();
    if (!target || editor.hasBlockingWork())
        return false;
    const Object* reference = editor.referenceObject(*target);
    const Topology& topology = *target->topology;
    std::set<int> selection;
    for (std::uint32_t v : editor.selectedVertices)
        if (v < topology.positions.size())
            selection.insert(int(v));
    const std::vector<int> loop = Editor::orderSelectedLoop(topology, selection);
    if (loop.empty() || !reference)
        return false;
    std::vector<QVector3D> ring;
    for (int v : loop)
        ring.push_back(topology.positions[std::size_t(v)]);
    const std::vector<QVector3D> twisted = resampleClosedPolyline(ring, int(ring.size()), 0.01 * step);
    if (twisted.size() != ring.size())
        return false;
    Topology result = topology;
    for (std::size_t i = 0; i < loop.size(); ++i)
        result.positions[std::size_t(loop[i])] = editor.snapWorldPoint(reference, twisted[i], nullptr);
    Viewport* view = viewport();
    if (followSymmetry)
        mirrorMovedRing(topology, result, selection, view->activeLocalFrame(), std::clamp(symmetryAxis, 0, 2),
                        view->symmetrySourceSide < 0 ? -1 : 1);
    for (const Polygon& face : result.faces)
        if (result.faceTriangles(face).empty())
            return false;
    editor.editBase = topology;
    *target->topology = std::move(result);
    return editor.commitEdit(&selection);
}

bool Contours::event(QEvent* event)
{
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->modifiers() & Qt::AltModifier)
            return false;
        if (mouse->button() == Qt::RightButton) {
            if (!dragActive)
                return false;
            dragActive = editor.contourPreviewActive = previewValid = slideMode = false;
            editor.markOverlayChanged();
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        Object* target = editor.targetObject();
        if (!target)
            return false;
        // A new gesture starts without the reason of the previous one.
        message.clear();
        const QPointF position = mouse->position();
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        const bool ctrl = modifiers & Qt::ControlModifier;
        const int edge = ctrl ? -1 : editor.pickEdge(position, false);
        if (ctrl || (modifiers == Qt::NoModifier && edge < 0)) {
            dragActive = editor.contourPreviewActive = true;
            previewValid = slideMode = false;
            targetId = target->id;
            baseTopology = *target->topology;
            baseSelection = asSet(editor.selectedVertices);
            twist = 0;
            pressPos = currentPos = position;
        } else {
            previewLive = false;
            editor.selectedVertices.clear();
            editor.selectedEdges.clear();
            editor.selectionAnchor = -1;
            const Topology& topology = *target->topology;
            if (edge >= 0 && std::size_t(edge) < topology.edges.size()) {
                std::set<int> loopVertices;
                const std::set<std::pair<std::uint32_t, std::uint32_t>> loopEdges = contourEdgeLoop(topology, edge);
                for (const auto& [a, b] : loopEdges) {
                    loopVertices.insert(int(a));
                    loopVertices.insert(int(b));
                }
                if (!Editor::orderSelectedLoop(topology, loopVertices).empty())
                    editor.selectedVertices = asQSet(loopVertices);
            }
            QVector3D hit;
            if (!editor.selectedVertices.isEmpty() && editor.hitSurfaceAt(position, hit)) {
                slideAnchor = hit;
                dragActive = editor.contourPreviewActive = slideMode = true;
                previewValid = false;
                targetId = target->id;
                baseTopology = topology;
                baseSelection = asSet(editor.selectedVertices);
                pressPos = currentPos = position;
            }
        }
        editor.markOverlayChanged();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        editor.hoverPosition = mouse->position();
        editor.hoverValid = true;
        if (dragActive) {
            currentPos = mouse->position();
            slide();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !dragActive)
            return true;
        const bool click = !slideMode && mouse->modifiers() == Qt::NoModifier
            && distance(mouse->position(), pressPos) < 6.0;
        currentPos = mouse->position();
        slide();
        dragActive = editor.contourPreviewActive = false;
        const Object* target = editor.targetObject();
        if (click) {
            // A click only clears the selection: it has nothing to report.
        } else if (previewValid && target && target->id == targetId) {
            const bool recorded = commit();
            previewLive = recorded && !slideMode;
        } else {
            previewLive = false;
            if (!message.isEmpty())
                editor.postContourMessage(message);
        }
        previewValid = slideMode = false;
        if (click) {
            editor.selectedVertices.clear();
            editor.selectedEdges.clear();
            editor.selectionAnchor = -1;
            previewLive = false;
        }
        editor.markOverlayChanged();
        return true;
    }
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (dragActive) {
                dragActive = editor.contourPreviewActive = previewValid = slideMode = false;
            } else {
                editor.selectedVertices.clear();
                editor.selectedEdges.clear();
                editor.selectionAnchor = -1;
                previewLive = false;
            }
            editor.markOverlayChanged();
            return true;
        }
        return dragActive;
    }
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (dragActive) {
            dragActive = editor.contourPreviewActive = previewValid = slideMode = false;
            editor.markOverlayChanged();
        }
        return false;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers own = wheel->modifiers();
        if (!(own & Qt::ControlModifier) || (own & Qt::MetaModifier))
            return false;
        const bool alt = (own & Qt::AltModifier) || (QApplication::keyboardModifiers() & Qt::AltModifier) || heldAlt;
        const bool shift = own & Qt::ShiftModifier;
        const int vertical = wheel->angleDelta().y();
        const int e = vertical > 0 ? 1 : vertical < 0 ? -1 : 0;
        if (!alt || shift || dragActive) {
            if (own & Qt::AltModifier)
                return true;
            if (e == 0)
                return true;
            if (shift) {
                if (dragActive || previewLive) {
                    twist += 0.01 * e;
                    if (dragActive)
                        slide();
                    else
                        replaceLive();
                } else {
                    twistSelectedRing(e);
                }
                return true;
            }
            std::vector<int> loop;
            const Object* target = editor.targetObject();
            if (dragActive || previewLive)
                loop = Editor::orderSelectedLoop(baseTopology, baseSelection);
            else if (target)
                loop = Editor::orderSelectedLoop(*target->topology, asSet(editor.selectedVertices));
            QtUi::IntegerEdit* box = loop.empty() ? spansEdit : cutsEdit;
            if (box)
                box->setValue(box->value() + e * box->singleStep());
            return true;
        }
        const Object* target = editor.targetObject();
        if (target) {
            const std::vector<int> loop =
                Editor::orderSelectedLoop(*target->topology, asSet(editor.selectedVertices));
            const int delta = vertical != 0 ? vertical : wheel->angleDelta().x();
            if (!loop.empty() && delta != 0)
                resample(int(loop.size()) + (delta > 0 ? 1 : -1));
        }
        return true;
    }
    default:
        break;
    }
    (void)view;
    return false;
}

bool Contours::sendMouse(QEvent::Type type, const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    const QPointF global = view->mapToGlobal(position);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent mouse(type, position, global, button, buttons, modifiers, QPointingDevice::primaryPointingDevice());
    return event(&mouse);
}

bool Contours::sendWheel(int delta)
{
    Viewport* view = viewport();
    const QPointF position(100, 100);
    QWheelEvent wheel(position, view->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    return event(&wheel);
}

void Contours::paintOverlay(QPainter& painter)
{
    if (editor.currentTool != Editor::ContoursTool || !dragActive || slideMode)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour(previewValid ? QStringLiteral("#ffc233") : QStringLiteral("#ef7777"));
    QPen pen(colour, 2, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(pressPos, currentPos);
    if (previewValid) {
        const std::size_t baseCount = baseTopology.positions.size();
        for (const auto& edge : previewTopology.edges) {
            if (edge[0] < baseCount && edge[1] < baseCount)
                continue;
            if (edge[0] >= previewTopology.positions.size() || edge[1] >= previewTopology.positions.size())
                continue;
            const QPointF a = editor.projectToScreen(previewTopology.positions[edge[0]]);
            const QPointF b = editor.projectToScreen(previewTopology.positions[edge[1]]);
            if (a.x() <= -1e8 || b.x() <= -1e8)
                continue;
            painter.drawLine(a, b);
        }
    }
    painter.restore();
}

} // namespace Retopo::Tools
