// Mouse, wheel and key navigation of the Retopo view: orbit, pan and zoom by the user's navigation
// preset, the Alt + middle pivot pick, the object click, double clicks and the F and X keys (the editor's
// filter decides every other key and click first).

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "app/shared/shortcut_state.h"
#include "ui/camera_point_transition.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace Retopo {

namespace {

constexpr int dragPivotPick = 4;

} // namespace

void Viewport::resetGesture()
{
    navigationDrag = 0;
    gesture.button = Qt::NoButton;
    gesture.aroundSelection = false;
    gesture.pivotPick = false;
    gesture.clickCandidate = false;
    gesture.thresholdPassed = false;
}

void Viewport::mousePressEvent(QMouseEvent* event)
{
    navigation = QtUi::loadNavigationPreferences();
    setFocus(Qt::OtherFocusReason);
    const QPointF position = event->position();
    gesture.press = gesture.last = position;
    gesture.button = event->button();
    navigationDrag = 0;
    gesture.aroundSelection = false;
    gesture.thresholdPassed = false;
    gesture.distanceAtPress = distance;
    const QPointF fromCentre = position - QPointF(width() / 2.0, height() / 2.0);
    const double length = std::hypot(fromCentre.x(), fromCentre.y());
    gesture.zoomX = length > 1e-6 ? fromCentre.x() / length : 0.0;
    gesture.zoomY = length > 1e-6 ? fromCentre.y() / length : 0.0;
    const bool alt = event->modifiers().testFlag(Qt::AltModifier);
    gesture.clickCandidate =
        !ownerBusy && !isBusy() && event->button() == Qt::LeftButton && !alt && !hasBakePreviewForActive();
    const int action = QtUi::viewNavigationAction(navigation, event->button(), event->modifiers(), true, false);
    if (event->button() == Qt::MiddleButton && event->modifiers() == Qt::AltModifier && action == 0
        && !(viewEditor() && viewEditor()->hasBlockingWork())) {
        gesture.pivotPick = true;
        navigationDrag = dragPivotPick;
        gesture.clickCandidate = false;
    } else {
        gesture.pivotPick = false;
        if (action == QtUi::NavigationOrbit) {
            navigationDrag = 1;
            gesture.clickCandidate = false;
            QVector3D centre;
            if (!orbitPointPinned && navigation.retopoSelectionOrbit && !ownerBusy && viewEditor()
                && viewEditor()->orbitPivot(centre)) {
                gesture.aroundSelection = true;
                gesture.selectionCentre = centre;
            }
        } else if (action == QtUi::NavigationPan || action == QtUi::NavigationZoom) {
            navigationDrag = action;
            gesture.clickCandidate = false;
        }
    }
    if (pivotTransition->isRunning() || navigationDrag != 0) {
        framePending = false;
        ++editorRevision;
        update();
    }
}

void Viewport::mouseMoveEvent(QMouseEvent* event)
{
    if ((pivotTransition->isRunning() || navigationDrag != 0) && gesture.button != Qt::NoButton
        && !event->buttons().testFlag(gesture.button)) {
        resetGesture();
        ++editorRevision;
        update();
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF position = event->position();
    if (navigationDrag == dragPivotPick) {
        const double moved = std::abs(position.x() - gesture.press.x()) + std::abs(position.y() - gesture.press.y());
        if (moved < QApplication::startDragDistance()) {
            event->accept();
            return;
        }
        gesture.pivotPick = false;
        navigationDrag = 2;
    }
    const double dx = position.x() - gesture.last.x();
    const double dy = position.y() - gesture.last.y();
    gesture.last = position;
    if (navigationDrag == 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (navigationDrag == 1) {
        QMatrix4x4 viewBefore, projection;
        cameraMatrices(viewBefore, projection);
        yaw += float(dx * navigation.orbitSpeed * 0.008 * upSign);
        pitch = std::clamp(float(pitch + dy * navigation.orbitSpeed * 0.008), -1.5706964f, 1.5706964f);
        if (gesture.aroundSelection) {
            QMatrix4x4 viewAfter;
            cameraMatrices(viewAfter, projection);
            const QVector3D offset = viewBefore.mapVector(pivot - gesture.selectionCentre);
            pivot = gesture.selectionCentre + viewAfter.inverted().mapVector(offset);
        }
    } else if (navigationDrag == 2) {
        const QVector3D d = viewDirection();
        QVector3D up;
        up[std::clamp(upAxis, 0, 2)] = float(upSign);
        const QVector3D r = QVector3D::crossProduct(up, d).normalized();
        const float k = float(navigation.panSpeed * distance * 0.828427 / std::max(height(), 1));
        pivot += QVector3D::crossProduct(d, r) * float(dy * k) + r * float(-dx * k);
    } else if (navigationDrag == 3) {
        const double ex = position.x() - gesture.press.x();
        const double ey = position.y() - gesture.press.y();
        if (gesture.zoomX == 0 && gesture.zoomY == 0) {
            const double length = std::hypot(ex, ey);
            if (length <= 1e-6) {
                event->accept();
                return;
            }
            gesture.zoomX = ex / length;
            gesture.zoomY = ey / length;
        }
        const double sign = navigation.invertDrag ? -1.0 : 1.0;
        const double amount = navigation.preset == QStringLiteral("blender")
                                  ? ey * sign * navigation.dragSpeed * 0.01
                                  : -(ex * gesture.zoomX + ey * gesture.zoomY) * sign * navigation.dragSpeed * 0.01;
        distance = std::clamp(float(std::exp(std::clamp(amount, -30.0, 30.0)) * gesture.distanceAtPress),
                              sceneRadius * 1e-5f, sceneRadius * 1e5f);
    }
    update();
    if (viewChangedCallback)
        viewChangedCallback();
    event->accept();
}

void Viewport::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != gesture.button)
        return;
    const QPointF position = event->position();
    const double moved = std::abs(position.x() - gesture.press.x()) + std::abs(position.y() - gesture.press.y());
    if (gesture.pivotPick) {
        gesture.pivotPick = false;
        QVector3D point;
        if (moved < QApplication::startDragDistance() && !ownerBusy && !isBusy() && pickOrbitPoint(position, point)
            && std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()))
            animateOrbitPoint(point);
    }
    if (gesture.clickCandidate && moved < 4 && !event->modifiers().testFlag(Qt::AltModifier)) {
        lastClickObjectId = activeIndex >= 0 && activeIndex < int(objects.size()) ? objects[size_t(activeIndex)].id
                                                                                   : QString();
        lastClickTimer.restart();
        QVector3D hit;
        int index = -1;
        if (pickSurfaceAt(position, hit, index))
            setSelectedObjects({objects[size_t(index)].id}, index);
        else
            setSelectedObjects({}, -1);
        if (viewEditor())
            viewEditor()->refreshToolAfterSceneChange();
        update();
        if (viewChangedCallback)
            viewChangedCallback();
    }
    resetGesture();
    ++editorRevision;
    update();
}

void Viewport::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton && event->modifiers() == Qt::AltModifier) {
        mousePressEvent(event);
        return;
    }
    navigation = QtUi::loadNavigationPreferences();
    if (QtUi::viewNavigationAction(navigation, event->button(), event->modifiers(), true, false) != 0) {
        mousePressEvent(event);
        return;
    }
    if (!ownerBusy && !isBusy() && event->button() == Qt::LeftButton
        && !event->modifiers().testFlag(Qt::AltModifier))
        selectObjectAt(event->position());
}

void Viewport::keyPressEvent(QKeyEvent* event)
{
    int key = QtUi::physicalKeyCharacter(*event);
    if (key == 0)
        key = event->key();
    if ((ownerBusy || isBusy()) && key != Qt::Key_F)
        return;
    if (key == Qt::Key_F) {
        frameObjects(!(activeIndex >= 0 && activeIndex < int(objects.size())));
        return;
    }
    if (key == Qt::Key_X && event->modifiers() == Qt::NoModifier) {
        if (event->isAutoRepeat())
            return;
        if (!(viewEditor() && viewEditor()->hasBlockingWork())) {
            symmetry = !symmetry;
            ++editorRevision;
            update();
            if (viewChangedCallback)
                viewChangedCallback();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void Viewport::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers().testFlag(Qt::ControlModifier) || navigationDrag == 3) {
        event->accept();
        return;
    }
    double steps = 0;
    if (event->angleDelta().y() != 0)
        steps = event->angleDelta().y() / 120.0;
    else if (event->angleDelta().x() != 0)
        steps = event->angleDelta().x() / 120.0;
    else
        steps = event->pixelDelta().y() / 40.0;
    if (steps != 0)
        framePending = false;
    navigation = QtUi::loadNavigationPreferences();
    if (steps != 0 && navigation.zoomToMouse && !orthographic && !isBusy() && navigation.retopoDepth) {
        QVector3D hit;
        int index = -1;
        bool found = pickSurfaceAt(event->position(), hit, index);
        if (!found)
            found = pickSurfaceAt(QPointF(width() / 2.0, height() / 2.0), hit, index);
        if (found) {
            const QVector3D s = viewDirection();
            const float m = QVector3D::dotProduct(pivot + distance * s - hit, s);
            if (std::isfinite(m) && m > sceneRadius * 1e-5f) {
                pivot += s * (distance - m);
                distance = m;
            }
        }
    }
    const float before = distance;
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    const double k = navigation.invertWheel ? -1.0 : 1.0;
    const float factor = std::exp(float(k * navigation.wheelSpeed * -steps * 0.15));
    distance = std::clamp(before * factor, sceneRadius * 1e-5f, sceneRadius * 1e5f);
    if (navigation.zoomToMouse && width() > 0 && height() > 0 && before > 0) {
        bool invertible = false;
        const QMatrix4x4 inverse = view.inverted(&invertible);
        if (invertible) {
            const float g = orthographic ? 1.0f : before;
            const float x = float(2.0 * event->position().x() / width() - 1.0);
            const float y = float(1.0 - 2.0 * event->position().y() / height());
            const QVector3D offset(x * g / projection(0, 0), y * g / projection(1, 1), 0);
            const QVector3D w = inverse.mapVector(offset);
            pivot += (1.0f - distance / before) * w;
        }
    }
    update();
    if (viewChangedCallback)
        viewChangedCallback();
    event->accept();
}

} // namespace Retopo
