#include "ui/scene_tree_widgets.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdlib>

namespace QtUi {

SceneVisibilityDrag::SceneVisibilityDrag(QAbstractItemView *tree, Identify identify, Apply commit, Apply preview)
    : QObject(tree), tree(tree), identify(std::move(identify)), commit(std::move(commit)), preview(std::move(preview))
{
    setObjectName(QStringLiteral("sceneVisibilityDrag"));
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    // A release outside the application would never reach the tree: leaving it drops the drag.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && isDragging())
            finish(false);
    });
}

std::optional<std::pair<QString, bool>> SceneVisibilityDrag::hitAt(const QPoint &point) const
{
    const QModelIndex index = tree->indexAt(point);
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model() || !identify)
        return std::nullopt;
    auto hit = identify(index);
    if (!hit || hit->first.isEmpty())
        return std::nullopt;
    return hit;
}

bool SceneVisibilityDrag::addId(const QString &id)
{
    if (idSet.contains(id))
        return false;
    ids.append(id);
    idSet.insert(id);
    return true;
}

bool SceneVisibilityDrag::sweepTo(const QPoint &point)
{
    if (point == lastPos)
        return false;
    const QPoint delta = point - lastPos;
    const bool vertical = std::abs(delta.y()) >= std::abs(delta.x());
    const int steps = vertical ? std::abs(delta.y()) : std::abs(delta.x());
    const QRect area = tree->viewport()->rect();
    QModelIndex previous = tree->indexAt(lastPos);
    bool added = false;
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QPoint step(lastPos.x() + int(std::lround(delta.x() * t)), lastPos.y() + int(std::lround(delta.y() * t)));
        if (!area.contains(step))
            continue;
        const QModelIndex index = tree->indexAt(step);
        if (index == previous)
            continue;
        previous = index;
        if (const auto hit = hitAt(step))
            added = addId(hit->first) || added;
    }
    lastPos = point;
    return added;
}

void SceneVisibilityDrag::finish(bool commitChange)
{
    const QStringList taken = ids;
    ids.clear();
    idSet.clear();
    if (window && window != tree && window != tree->viewport())
        window->removeEventFilter(this);
    window.clear();
    tree->setProperty("sceneVisibilityDragging", false);
    // The callbacks may rebuild the scene panel and with it this object.
    const QPointer<SceneVisibilityDrag> alive(this);
    if (preview)
        preview({}, targetVisible);
    if (commitChange && alive && commit)
        commit(taken, targetVisible);
}

bool SceneVisibilityDrag::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool ends = (type == QEvent::EnabledChange && !tree->isEnabled()) || type == QEvent::Hide
        || type == QEvent::WindowDeactivate || type == QEvent::UngrabMouse;
    if (ends) {
        if (isDragging())
            finish(false);
        return false;
    }
    QWidget *viewport = tree->viewport();
    if (watched != tree && watched != viewport)
        return false;
    if (isDragging()) {
        switch (type) {
        case QEvent::ContextMenu:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        default:
            break;
        }
    }
    if (watched != viewport)
        return false;

    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (isDragging() || mouse->button() != Qt::LeftButton)
            return isDragging();
        const QPoint point = mouse->position().toPoint();
        const auto hit = hitAt(point);
        // A double click on an eye must not open or rename the object under it.
        if (type == QEvent::MouseButtonDblClick)
            return hit.has_value();
        if (!hit)
            return false;
        targetVisible = !hit->second;
        lastPos = point;
        addId(hit->first);
        window = tree->window();
        if (window && window != tree && window != viewport)
            window->installEventFilter(this);
        tree->setProperty("sceneVisibilityDragging", true);
        if (preview)
            preview(ids, targetVisible);
        return true;
    }
    if (!isDragging())
        return false;
    if (type == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            finish(false);
            return false;
        }
        if (sweepTo(mouse->position().toPoint()) && preview)
            preview(ids, targetVisible);
        return true;
    }
    if (type == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            sweepTo(mouse->position().toPoint());
            finish(true);
        }
        return true;
    }
    return false;
}

SceneResizeGrip::SceneResizeGrip(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(12);
    setCursor(Qt::SizeVerCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setProperty("gripHighlighted", false);
}

bool SceneResizeGrip::event(QEvent *event)
{
    bool look = true;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        hovered = true;
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        hovered = false;
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && isEnabled())
            pressed = true;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            pressed = false;
        break;
    case QEvent::EnabledChange:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
        if (event->type() != QEvent::EnabledChange || !isEnabled()) {
            hovered = false;
            pressed = false;
            resetDrag();
        }
        break;
    default:
        look = false;
        break;
    }
    const bool handled = QWidget::event(event);
    if (look) {
        setCursor(isEnabled() ? Qt::SizeVerCursor : Qt::ArrowCursor);
        setProperty("gripHighlighted", isHighlighted());
        update();
    }
    return handled;
}

void SceneResizeGrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("#181b1c")));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(isHighlighted() ? QStringLiteral("#ff9b37") : QStringLiteral("#58645c")), 2, Qt::SolidLine,
                        Qt::RoundCap));
    const QPointF centre = QRectF(rect()).center();
    painter.drawLine(QPointF(centre.x() - 16, centre.y()), QPointF(centre.x() + 16, centre.y()));
}

} // namespace QtUi
