// The Contours tool's input: strokes and ring slides previewed from the capture of the press, the commit
// at release, the live re-placement of the last contour (Spans, Cuts, twist), the wheel and the overlay.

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

namespace Retopo {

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

void Editor::repaintOverlay()
{
    markOverlayChanged();
}

bool Editor::commitContour()
{
    Object* target = targetObject();
    if (!target || target->id != contourTargetId)
        return false;
    editBase = contourBaseTopology;
    *target->topology = contourPreviewTopology;
    selectedVertices = asQSet(contourPreviewSelection);
    selectedEdges.clear();
    selectionAnchor = -1;
    const bool recorded = commitEdit(&contourBaseSelection);
    // The commit may have mirrored the result: the live state is what the target holds now.
    contourPreviewTopology = *target->topology;
    contourPreviewSelection = asSet(selectedVertices);
    return recorded;
}

void Editor::slideContour()
{
    contourPreviewValid = false;
    Viewport* view = viewport();
    if (contourSlideMode) {
        QVector3D hit;
        const Object* target = targetObject();
        const Object* reference = target ? referenceObject(*target) : nullptr;
        if (hitSurfaceAt(contourCurrentPos, hit) && reference) {
            contourPreviewTopology = contourBaseTopology;
            contourPreviewSelection = contourBaseSelection;
            if (distance(contourPressPos, contourCurrentPos) < 2.0) {
                contourPreviewValid = true;
            } else {
                const QVector3D offset = hit - contourSlideAnchor;
                for (int v : contourBaseSelection)
                    if (v >= 0 && std::size_t(v) < contourPreviewTopology.positions.size()) {
                        const QVector3D moved = contourBaseTopology.positions[std::size_t(v)] + offset;
                        contourPreviewTopology.positions[std::size_t(v)] = snapWorldPoint(reference, moved, nullptr);
                    }
                if (contourFollowSymmetry)
                    mirrorMovedRing(contourBaseTopology, contourPreviewTopology, contourBaseSelection,
                                    view->activeLocalFrame(), std::clamp(contourSymmetryAxis, 0, 2),
                                    view->symmetrySourceSide < 0 ? -1 : 1);
                bool valid = true;
                for (const Polygon& face : contourPreviewTopology.faces) {
                    bool touched = false;
                    for (std::uint32_t v : face)
                        touched = touched || contourBaseSelection.count(int(v));
                    if (touched && contourPreviewTopology.faceTriangles(face).empty()) {
                        valid = false;
                        break;
                    }
                }
                if (valid)
                    contourPreviewValid = true;
                else
                    contourMessage = QStringLiteral("Sliding would collapse a face");
            }
        }
    } else if (distance(contourPressPos, contourCurrentPos) >= 6.0) {
        QVector3D hit;
        const QPointF middle = 0.5 * (contourPressPos + contourCurrentPos);
        if (hitSurfaceAt(middle, hit)) {
            contourPlanePoint = hit;
            const double dx = contourCurrentPos.x() - contourPressPos.x();
            const double dy = contourCurrentPos.y() - contourPressPos.y();
            QMatrix4x4 viewMatrix, projection;
            view->cameraMatrices(viewMatrix, projection);
            contourPlaneNormal = viewMatrix.inverted().mapVector(QVector3D(float(dy), float(dx), 0.0f)).normalized();
            contourPreviewValid =
                placeContour(contourPlanePoint, contourPlaneNormal, contourPreviewTopology, contourPreviewSelection);
        } else {
            contourMessage = QStringLiteral("The middle of the stroke must cross the reference");
        }
    }
    repaintOverlay();
}

void Editor::revertContourPreview(bool commit)
{
    if (!contourDragActive)
        return;
    contourDragActive = false;
    contourPreviewActive = false;
    const bool slide = contourSlideMode;
    if (commit) {
        const Object* target = targetObject();
        if (contourPreviewValid && target && target->id == contourTargetId) {
            const bool recorded = commitContour();
            contourPreviewLive = recorded && !slide;
        } else {
            contourPreviewLive = false;
            if (!contourMessage.isEmpty())
                postContourMessage(contourMessage);
        }
    }
    contourPreviewValid = false;
    contourSlideMode = false;
    repaintOverlay();
}

bool Editor::replaceLiveContour()
{
    Object* target = targetObject();
    if (!target || target->id != contourTargetId || asSet(selectedVertices) != contourPreviewSelection
        || history.empty() || topologyToJson(*target->topology) != topologyToJson(contourPreviewTopology)) {
        contourPreviewLive = false;
        return false;
    }
    Topology placed;
    std::set<int> selection;
    if (!placeContour(contourPlanePoint, contourPlaneNormal, placed, selection)) {
        postContourMessage(contourMessage);
        return true;
    }
    Viewport* view = viewport();
    if (view->symmetry || view->symmetrySnap) {
        // The commit mirrored the first result: the replacement is mirrored the same way, and its
        // selection follows the vertices by position.
        Topology mirrored;
        bool merged = false;
        symmetricEdit(mirrored, contourBaseTopology, placed, &merged, 1);
        if (mirrored.positions.size() > std::size_t(2147483647))
            return true;
        selection = remapSelectionByPosition(placed, mirrored, selection, std::max(double(pixelWorldSize()), 1e-5));
        placed = std::move(mirrored);
    }
    remapUvConstraints(contourBaseTopology, placed, false, false);
    *target->topology = placed;
    contourPreviewTopology = placed;
    contourPreviewSelection = selection;
    selectedVertices = asQSet(selection);
    HistoryEntry& newest = history.back();
    newest.after = TopologySnapshot(placed, &newest.before);
    newest.loopSelectionAfter = orderSelectedLoop(placed, selection).empty() ? std::set<int>() : selection;
    newest.selectionAfter = selection;
    redoHistory.clear();
    editTopology(false);
    repaintOverlay();
    return true;
}

void Editor::refreshContourPreview()
{
    if (contourDragActive)
        slideContour();
    else if (contourPreviewLive && currentTool == ContoursTool)
        replaceLiveContour();
}

bool Editor::setContourSymmetry(bool follow, int axis)
{
    if (axis < 0 || axis > 2)
        return false;
    const bool changed = follow != contourFollowSymmetry || axis != contourSymmetryAxis;
    contourFollowSymmetry = follow;
    contourSymmetryAxis = axis;
    if (contourFollowSymmetryCheck) {
        const QSignalBlocker blocker(contourFollowSymmetryCheck);
        contourFollowSymmetryCheck->setChecked(follow);
    }
    if (contourSymmetryAxisCombo) {
        const QSignalBlocker blocker(contourSymmetryAxisCombo);
        contourSymmetryAxisCombo->setCurrentIndex(axis);
    }
    if (contourSpansEdit) {
        contourSpansEdit->setSingleStep(follow ? 2 : 1);
        if (follow && contourSpansEdit->value() % 2 != 0) {
            const QSignalBlocker blocker(contourSpansEdit);
            contourSpansEdit->setValue(std::min(contourSpansEdit->value() + 1, contourSpansEdit->maximum()));
        }
    }
    if (changed && contourDragActive && !contourSlideMode)
        slideContour();
    updateToolAccent();
    repaintOverlay();
    return changed;
}

bool Editor::twistSelectedRing(int step)
{
    Object* target = targetObject();
    if (!target || hasBlockingWork())
        return false;
    const Object* reference = referenceObject(*target);
    const Topology& topology = *target->topology;
    std::set<int> selection;
    for (std::uint32_t v : selectedVertices)
        if (v < topology.positions.size())
            selection.insert(int(v));
    const std::vector<int> loop = orderSelectedLoop(topology, selection);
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
        result.positions[std::size_t(loop[i])] = snapWorldPoint(reference, twisted[i], nullptr);
    Viewport* view = viewport();
    if (contourFollowSymmetry)
        mirrorMovedRing(topology, result, selection, view->activeLocalFrame(), std::clamp(contourSymmetryAxis, 0, 2),
                        view->symmetrySourceSide < 0 ? -1 : 1);
    for (const Polygon& face : result.faces)
        if (result.faceTriangles(face).empty())
            return false;
    editBase = topology;
    *target->topology = std::move(result);
    return commitEdit(&selection);
}

bool Editor::contoursMouseEvent(QEvent* event)
{
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->modifiers() & Qt::AltModifier)
            return false;
        if (mouse->button() == Qt::RightButton) {
            if (!contourDragActive)
                return false;
            contourDragActive = contourPreviewActive = contourPreviewValid = contourSlideMode = false;
            repaintOverlay();
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return false;
        Object* target = targetObject();
        if (!target)
            return false;
        // A new gesture starts without the reason of the previous one.
        contourMessage.clear();
        const QPointF position = mouse->position();
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        const bool ctrl = modifiers & Qt::ControlModifier;
        const int edge = ctrl ? -1 : pickEdge(position, false);
        if (ctrl || (modifiers == Qt::NoModifier && edge < 0)) {
            contourDragActive = contourPreviewActive = true;
            contourPreviewValid = contourSlideMode = false;
            contourTargetId = target->id;
            contourBaseTopology = *target->topology;
            contourBaseSelection = asSet(selectedVertices);
            contourTwist = 0;
            contourPressPos = contourCurrentPos = position;
        } else {
            contourPreviewLive = false;
            selectedVertices.clear();
            selectedEdges.clear();
            selectionAnchor = -1;
            const Topology& topology = *target->topology;
            if (edge >= 0 && std::size_t(edge) < topology.edges.size()) {
                std::set<int> loopVertices;
                const std::set<std::pair<std::uint32_t, std::uint32_t>> loopEdges = contourEdgeLoop(topology, edge);
                for (const auto& [a, b] : loopEdges) {
                    loopVertices.insert(int(a));
                    loopVertices.insert(int(b));
                }
                if (!orderSelectedLoop(topology, loopVertices).empty())
                    selectedVertices = asQSet(loopVertices);
            }
            QVector3D hit;
            if (!selectedVertices.isEmpty() && hitSurfaceAt(position, hit)) {
                contourSlideAnchor = hit;
                contourDragActive = contourPreviewActive = contourSlideMode = true;
                contourPreviewValid = false;
                contourTargetId = target->id;
                contourBaseTopology = topology;
                contourBaseSelection = asSet(selectedVertices);
                contourPressPos = contourCurrentPos = position;
            }
        }
        repaintOverlay();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        hoverPosition = mouse->position();
        hoverValid = true;
        if (contourDragActive) {
            contourCurrentPos = mouse->position();
            slideContour();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !contourDragActive)
            return true;
        const bool click = !contourSlideMode && mouse->modifiers() == Qt::NoModifier
            && distance(mouse->position(), contourPressPos) < 6.0;
        contourCurrentPos = mouse->position();
        slideContour();
        contourDragActive = contourPreviewActive = false;
        const Object* target = targetObject();
        if (click) {
            // A click only clears the selection: it has nothing to report.
        } else if (contourPreviewValid && target && target->id == contourTargetId) {
            const bool recorded = commitContour();
            contourPreviewLive = recorded && !contourSlideMode;
        } else {
            contourPreviewLive = false;
            if (!contourMessage.isEmpty())
                postContourMessage(contourMessage);
        }
        contourPreviewValid = contourSlideMode = false;
        if (click) {
            selectedVertices.clear();
            selectedEdges.clear();
            selectionAnchor = -1;
            contourPreviewLive = false;
        }
        repaintOverlay();
        return true;
    }
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (contourDragActive) {
                contourDragActive = contourPreviewActive = contourPreviewValid = contourSlideMode = false;
            } else {
                selectedVertices.clear();
                selectedEdges.clear();
                selectionAnchor = -1;
                contourPreviewLive = false;
            }
            repaintOverlay();
            return true;
        }
        return contourDragActive;
    }
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (contourDragActive) {
            contourDragActive = contourPreviewActive = contourPreviewValid = contourSlideMode = false;
            repaintOverlay();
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
        if (!alt || shift || contourDragActive) {
            if (own & Qt::AltModifier)
                return true;
            if (e == 0)
                return true;
            if (shift) {
                if (contourDragActive || contourPreviewLive) {
                    contourTwist += 0.01 * e;
                    if (contourDragActive)
                        slideContour();
                    else
                        replaceLiveContour();
                } else {
                    twistSelectedRing(e);
                }
                return true;
            }
            std::vector<int> loop;
            const Object* target = targetObject();
            if (contourDragActive || contourPreviewLive)
                loop = orderSelectedLoop(contourBaseTopology, contourBaseSelection);
            else if (target)
                loop = orderSelectedLoop(*target->topology, asSet(selectedVertices));
            QtUi::IntegerEdit* box = loop.empty() ? contourSpansEdit : contourCutsEdit;
            if (box)
                box->setValue(box->value() + e * box->singleStep());
            return true;
        }
        const Object* target = targetObject();
        if (target) {
            const std::vector<int> loop = orderSelectedLoop(*target->topology, asSet(selectedVertices));
            const int delta = vertical != 0 ? vertical : wheel->angleDelta().x();
            if (!loop.empty() && delta != 0)
                resampleContours(int(loop.size()) + (delta > 0 ? 1 : -1));
        }
        return true;
    }
    default:
        break;
    }
    (void)view;
    return false;
}

bool Editor::sendContoursMouse(QEvent::Type type, const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    Viewport* view = viewport();
    const QPointF global = view->mapToGlobal(position);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, global, button, buttons, modifiers, QPointingDevice::primaryPointingDevice());
    return contoursMouseEvent(&event);
}

bool Editor::sendContoursWheel(int delta)
{
    Viewport* view = viewport();
    const QPointF position(100, 100);
    QWheelEvent event(position, view->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    return contoursMouseEvent(&event);
}

void Editor::paintContoursOverlay(QPainter& painter)
{
    if (currentTool != ContoursTool || !contourDragActive || contourSlideMode)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour(contourPreviewValid ? QStringLiteral("#ffc233") : QStringLiteral("#ef7777"));
    QPen pen(colour, 2, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(contourPressPos, contourCurrentPos);
    if (contourPreviewValid) {
        const std::size_t baseCount = contourBaseTopology.positions.size();
        for (const auto& edge : contourPreviewTopology.edges) {
            if (edge[0] < baseCount && edge[1] < baseCount)
                continue;
            if (edge[0] >= contourPreviewTopology.positions.size() || edge[1] >= contourPreviewTopology.positions.size())
                continue;
            const QPointF a = projectToScreen(contourPreviewTopology.positions[edge[0]]);
            const QPointF b = projectToScreen(contourPreviewTopology.positions[edge[1]]);
            if (a.x() <= -1e8 || b.x() <= -1e8)
                continue;
            painter.drawLine(a, b);
        }
    }
    painter.restore();
}

} // namespace Retopo
