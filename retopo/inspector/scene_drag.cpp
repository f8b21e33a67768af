// Moving rows of the scene tree by drag and drop. A payload may come from any process: it is read only
// up to its size limit, must name rows this tree shows, and must carry the revision the tree shows.

#include "retopo/inspector/scene_tree.h"

#include <QApplication>
#include <QDrag>
#include <QHash>
#include <QDragMoveEvent>
#include <QJsonDocument>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <utility>

namespace Retopo {

namespace {

QHash<QString, QTreeWidgetItem*> rowsById(const QTreeWidget* tree)
{
    QHash<QString, QTreeWidgetItem*> rows;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        rows.insert(SceneTree::itemId(*it), *it);
    return rows;
}

QTreeWidgetItem* findById(const QTreeWidget* tree, const QString& id)
{
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        if (SceneTree::itemId(*it) == id)
            return *it;
    return nullptr;
}

} // namespace

void SceneTree::clearDropState()
{
    ++hoverGeneration;
    hoverFolderId.clear();
    dropBox = QRect();
    dropLineY = -1;
}

void SceneTree::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (dragArmed && (event->buttons() & Qt::LeftButton)
        && (pos - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        startDrag();
        event->accept();
        return;
    }
    if (event->buttons() != Qt::NoButton) {
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void SceneTree::startDrag()
{
    dragArmed = false;
    pendingSelectId.clear();
    QJsonArray ids;
    for (QTreeWidgetItem* item : selectedItems())
        ids.append(itemId(item));
    if (ids.isEmpty())
        return;
    auto* mime = new QMimeData;
    mime->setData(QLatin1String(sceneItemsMimeType),
                  QJsonDocument(QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("expectedRevision"), sceneRevision}})
                      .toJson(QJsonDocument::Compact));
    QPointer<SceneTree> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
    drag->deleteLater();
    if (!self)
        return;
    dragPayload = QJsonObject();
    clearDropState();
    viewport()->update();
}

bool SceneTree::acceptsPayload(const QMimeData* mime)
{
    if (!mime || !mime->hasFormat(QLatin1String(sceneItemsMimeType)) || !onCommand)
        return false;
    const QByteArray data = mime->data(QLatin1String(sceneItemsMimeType));
    if (data.size() > sceneItemsPayloadLimit)
        return false;
    dragPayload = QJsonDocument::fromJson(data).object();
    const QJsonValue ids = dragPayload.value(QStringLiteral("ids"));
    if (!ids.isArray() || ids.toArray().isEmpty() || !dragPayload.value(QStringLiteral("expectedRevision")).isString())
        return false;
    // Every id must be a string naming a row of this tree.
    const QHash<QString, QTreeWidgetItem*> rows = rowsById(this);
    for (const QJsonValue& id : ids.toArray())
        if (!id.isString() || !rows.contains(id.toString()))
            return false;
    return true;
}

QJsonObject SceneTree::dropTarget(const QPoint& pos)
{
    QTreeWidgetItem* row = itemAt(pos);
    if (!row) {
        dropBox = QRect();
        dropLineY = viewport()->height() - 2;
        return {{QStringLiteral("parentId"), QString()}, {QStringLiteral("beforeId"), QString()}};
    }
    const QRect rect = visualItemRect(row);
    const int quarter = rect.height() / 4;
    const bool middle = pos.y() > rect.top() + quarter && pos.y() < rect.bottom() - quarter;
    const QString kind = row->data(0, SceneKindRole).toString();
    if (middle && (isFolder(row) || kind == QLatin1String("reference"))) {
        if (row->data(0, SceneLockedRole).toBool())
            return {};
        dropBox = rect;
        dropLineY = -1;
        return {{QStringLiteral("parentId"), itemId(row)}, {QStringLiteral("beforeId"), QString()}};
    }
    if (middle)
        return {};
    dropBox = QRect();
    QTreeWidgetItem* parent = row->parent();
    const int index = parent ? parent->indexOfChild(row) : indexOfTopLevelItem(row);
    QString beforeId;
    if (pos.y() < rect.center().y()) {
        dropLineY = rect.top();
        beforeId = itemId(row);
    } else {
        dropLineY = rect.bottom() + 1;
        const int count = parent ? parent->childCount() : topLevelItemCount();
        if (index + 1 < count)
            beforeId = itemId(parent ? parent->child(index + 1) : topLevelItem(index + 1));
    }
    return {{QStringLiteral("parentId"), itemId(parent)}, {QStringLiteral("beforeId"), beforeId}};
}

bool SceneTree::dropAllowed(const QJsonObject& target, const QPoint& pos) const
{
    if (target.isEmpty() || dragPayload.value(QStringLiteral("expectedRevision")).toString() != sceneRevision)
        return false;
    QTreeWidgetItem* under = itemAt(pos);
    const bool into = !dropBox.isNull();
    QSet<QString> dragged;
    for (const QJsonValue& value : dragPayload.value(QStringLiteral("ids")).toArray())
        dragged.insert(value.toString());
    const QHash<QString, QTreeWidgetItem*> rows = rowsById(this);
    for (const QString& id : std::as_const(dragged)) {
        QTreeWidgetItem* item = rows.value(id);
        if (!item || item->data(0, SceneLockedRole).toBool())
            return false;
        // A reference that carries child meshes cannot become a child mesh itself.
        if (into && !isFolder(under) && !isFolder(item) && item->data(0, SceneKindRole).toString() == QLatin1String("reference")
            && item->childCount() > 0)
            return false;
    }
    if (dragged.contains(target.value(QStringLiteral("parentId")).toString())
        || dragged.contains(target.value(QStringLiteral("beforeId")).toString()))
        return false;
    if (into)
        for (QTreeWidgetItem* step = under; step; step = step->parent())
            if (dragged.contains(itemId(step)))
                return false;
    return true;
}

void SceneTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (canMove && acceptsPayload(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SceneTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (!canMove || !acceptsPayload(event->mimeData())) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QJsonObject target = dropTarget(pos);
    if (dropAllowed(target, pos)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        QTreeWidgetItem* under = itemAt(pos);
        const QString candidate = !dropBox.isNull() && isFolder(under) ? itemId(under) : QString();
        if (candidate != hoverFolderId) {
            hoverFolderId = candidate;
            const quint64 generation = ++hoverGeneration;
            if (!candidate.isEmpty()) {
                QTimer::singleShot(600, this, [this, candidate, generation] {
                    if (hoverGeneration != generation || dragPayload.isEmpty())
                        return;
                    if (QTreeWidgetItem* folder = findById(this, candidate))
                        folder->setExpanded(true);
                });
            }
        }
    } else {
        dropBox = QRect();
        dropLineY = -1;
        event->ignore();
    }
    viewport()->update();
}

void SceneTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    clearDropState();
    viewport()->update();
    event->accept();
}

void SceneTree::dropEvent(QDropEvent* event)
{
    if (!canMove || !acceptsPayload(event->mimeData())) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    QJsonObject target = dropTarget(pos);
    // The drop repeats the checks of the last move: the tree may have been rebuilt since.
    if (!dropAllowed(target, pos)) {
        clearDropState();
        viewport()->update();
        event->ignore();
        return;
    }
    target.insert(QStringLiteral("ids"), dragPayload.value(QStringLiteral("ids")));
    target.insert(QStringLiteral("expectedRevision"), dragPayload.value(QStringLiteral("expectedRevision")));
    onCommand(QStringLiteral("moveSceneItems"), target);
    dragPayload = QJsonObject();
    clearDropState();
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

} // namespace Retopo
