// The Select Lasso tool's input: drawing a lasso that adds an isolation region (at most 16), the
// Control+Shift click on empty background that shows everything again, and undo and redo keys while no
// tool or no target takes them.

#include "retopo/editor/tools/select/select.h"

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace Retopo::Tools {

namespace {

constexpr Qt::KeyboardModifiers modifierMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

bool Select::addIsolationRegion(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    const auto dropLasso = [this] {
        editor.lassoRegionPending = false;
        isolationLassoPath.clear();
        editor.markOverlayChanged();
    };
    const auto surfaceUnder = [view](const QPointF& position) {
        QVector3D hit;
        int index = -1;
        return view->pickSurfaceAt(position, hit, index);
    };
    // Focus loss drops what is pending.
    if (type == QEvent::FocusOut || type == QEvent::Hide || type == QEvent::WindowDeactivate) {
        editor.lassoBackgroundClickPending = false;
        if (editor.lassoRegionPending)
            dropLasso();
        return false;
    }
    // A pending show-all click of another tool.
    if (editor.lassoBackgroundClickPending) {
        if (type == QEvent::MouseMove) {
            if (distance(static_cast<QMouseEvent*>(event)->position(), lassoBackgroundPressPos) >= 4)
                editor.lassoBackgroundClickPending = false;
        } else if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            editor.lassoBackgroundClickPending = false;
            if ((mouse->modifiers() & modifierMask) == (Qt::ControlModifier | Qt::ShiftModifier)
                && distance(mouse->position(), lassoBackgroundPressPos) < 4 && !surfaceUnder(mouse->position()))
                editor.applyIsolationRegions({});
        } else if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            editor.lassoBackgroundClickPending = false;
        }
    }
    // A lasso being drawn.
    if (editor.lassoRegionPending) {
        bool consumed = false;
        switch (type) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                editor.lassoRegionPending = false;
                isolationLassoPath.clear();
            }
            consumed = true;
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            consumed = true;
            if (mouse->button() != Qt::LeftButton)
                break;
            editor.lassoRegionPending = false;
            const QPolygonF path = isolationLassoPath;
            isolationLassoPath.clear();
            const QRectF bounds = path.boundingRect();
            if (path.size() < 3 || bounds.width() < 4 || bounds.height() < 4) {
                // A click: in isolate mode on empty background it shows everything again.
                if (lassoIsolateMode && !lassoHideInside && distance(mouse->position(), lassoPressPos) <= 4
                    && !surfaceUnder(mouse->position()))
                    editor.applyIsolationRegions({});
                break;
            }
            if (int(view->isolationRegions.size()) >= Viewport::maxIsolationRegions) {
                if (view->messageCallback)
                    view->messageCallback(
                        QStringLiteral("Select Lasso: 16 regions reached. Reset selection before isolating again"));
                break;
            }
            std::vector<std::shared_ptr<const IsolationRegion>> regions = view->isolationRegions;
            if (lassoConnected)
                regions.push_back(editor.buildIsolationRegion(path, view->size(), lassoViewProjection,
                                                              lassoHideInside, view->objects));
            else
                regions.push_back(
                    Editor::surfaceIsolationRegion(path, view->size(), lassoViewProjection, lassoHideInside));
            editor.applyIsolationRegions(regions);
            break;
        }
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            consumed = true;
            break;
        case QEvent::MouseMove: {
            const QPointF position = static_cast<QMouseEvent*>(event)->position();
            if (isolationLassoPath.size() < 4096
                && (isolationLassoPath.isEmpty() || distance(isolationLassoPath.last(), position) >= 2))
                isolationLassoPath.append(position);
            consumed = true;
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape) {
                editor.lassoRegionPending = false;
                isolationLassoPath.clear();
            } else if (key->key() == Qt::Key_Alt) {
                lassoHideInside = type == QEvent::KeyPress ? true : (!lassoIsolateMode && editor.lassoMode == 1);
            }
            consumed = true;
            break;
        }
        default:
            break;
        }
        if (consumed) {
            editor.markOverlayChanged();
            return true;
        }
    }
    // Undo and redo where no tool or target takes the keys.
    if (type == QEvent::KeyPress && !editor.hasBlockingWork()
        && (editor.currentTool == Editor::SelectLassoTool || editor.currentTool == Editor::NoTool
            || !editor.targetObject())) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        if (key->modifiers().testFlag(Qt::ControlModifier) && (k == Qt::Key_Z || k == Qt::Key_Y)) {
            if (!key->isAutoRepeat())
                editor.stepHistory(k == Qt::Key_Y || key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    // In Select Lasso a double click starts a lasso like a press.
    if (editor.currentTool == Editor::SelectLassoTool && type == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QMouseEvent replay(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(), mouse->globalPosition(),
                           mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
        return addIsolationRegion(&replay);
    }
    if (type != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (view->objects.empty() || view->isAnimating() || editor.hasBlockingWork())
        return false;
    const Qt::KeyboardModifiers modifiers = mouse->modifiers();
    const bool controlShift = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    if (editor.currentTool == Editor::SelectLassoTool) {
        if (controlShift) {
            lassoIsolateMode = true;
            lassoHideInside = modifiers.testFlag(Qt::AltModifier);
        } else {
            if (modifiers.testFlag(Qt::AltModifier))
                return false;
            lassoIsolateMode = false;
            lassoHideInside = editor.lassoMode == 1;
        }
        lassoConnected = editor.lassoScope == 1;
        lassoPressPos = mouse->position();
        isolationLassoPath = QPolygonF{mouse->position()};
        editor.lassoRegionPending = true;
        editor.setHoverShown(false);
        QMatrix4x4 viewMatrix, projection;
        view->cameraMatrices(viewMatrix, projection);
        lassoViewProjection = projection * viewMatrix;
        view->setFocus(Qt::OtherFocusReason);
        editor.markOverlayChanged();
        return true;
    }
    if (!view->isolationRegions.empty() && (modifiers & modifierMask) == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (editor.targetObject()
            && (editor.pickVertex(mouse->position(), false) >= 0 || editor.pickEdge(mouse->position(), false) >= 0))
            return false;
        if (!surfaceUnder(mouse->position())) {
            editor.lassoBackgroundClickPending = true;
            lassoBackgroundPressPos = mouse->position();
        }
    }
    return false;
}

} // namespace Retopo::Tools
