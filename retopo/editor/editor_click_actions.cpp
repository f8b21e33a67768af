// The double-click on another scene object, which makes it the active one (a click on the Low's own
// components is left to the selection).

#include "retopo/editor/editor.h"

#include "retopo/view/viewport.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace Retopo {

bool Editor::activationGesture(QEvent* event)
{
    Viewport* view = viewport();
    const auto invalidate = [this] { activationClick.timer.invalidate(); };
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (activationClick.pending && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            activationClick.pending = false;
            return true;
        }
        return false;
    case QEvent::MouseMove:
        if (activationClick.pending) {
            const QPointF delta = static_cast<QMouseEvent*>(event)->position() - activationClick.position;
            if (std::abs(delta.x()) + std::abs(delta.y()) > QApplication::startDragDistance())
                invalidate();
            return true;
        }
        return false;
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        activationClick.pending = false;
        activationClick.objectId.clear();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier || hasBlockingWork()
        || view->isAnimating()) {
        invalidate();
        return false;
    }
    const QPointF position = mouse->position();
    const Object* target = targetObject();
    if (target && (pickEdge(position, false) >= 0 || !pickComponentsAt(position).empty())) {
        invalidate(); // a click on the Low's own components belongs to the selection
        return false;
    }
    QVector3D hit;
    int index = -1;
    if (!view->pickObjectAt(position, hit, index) || index < 0 || index == view->activeIndex) {
        invalidate();
        return false;
    }
    const QString id = view->objects[std::size_t(index)].id;
    if (target && target->parentId == id)
        return false; // the target's own reference is never activated this way
    if (event->type() == QEvent::MouseButtonPress) {
        activationClick.objectId = id;
        activationClick.position = position;
        activationClick.timer.start();
        activationClick.pending = true;
        view->setFocus();
        return true;
    }
    const QPointF delta = position - activationClick.position;
    const bool qualifies = activationClick.timer.isValid()
        && activationClick.timer.elapsed() <= QApplication::doubleClickInterval() && activationClick.objectId == id
        && std::abs(delta.x()) + std::abs(delta.y()) <= QApplication::startDragDistance();
    invalidate();
    activationClick.pending = true;
    if (qualifies)
        view->selectObjectAt(position);
    return true;
}

} // namespace Retopo
