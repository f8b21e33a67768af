// The Retopo scene panel: the object tree, its rows, selection and drag and drop.

#include "retopo/inspector/native_workbench.h"
#include "retopo/inspector/scene_tree.h"

#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHash>
#include <QJsonDocument>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <utility>

namespace Retopo {

namespace {

// Every text the tree shows comes from outside files; "<b>x" must stay the literal name.
QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

const QIcon& folderIcon()
{
    static const QIcon icon(QtUi::tintedSvgPixmap(QStringLiteral("folder"), QColor(QStringLiteral("#b6c4be")), 48, 2.0));
    return icon;
}

// The organisation entry of a folder id, or an empty object.
QJsonObject organisationFolder(const Viewport* view, const QString& id)
{
    if (!view)
        return {};
    for (const QJsonValue& value : view->organization.value(QStringLiteral("folders")).toArray())
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            return value.toObject();
    return {};
}

const Object* viewObject(const Viewport* view, const QString& id)
{
    if (!view)
        return nullptr;
    for (const Object& object : view->objects)
        if (object.id == id)
            return &object;
    return nullptr;
}

} // namespace

// --- The tree ---------------------------------------------------------------------------------------

SceneTree::SceneTree(QWidget* parent)
    : QTreeWidget(parent)
{
}

bool SceneTree::isFolder(const QTreeWidgetItem* item)
{
    return item && item->data(0, SceneFolderRole).toBool();
}

QString SceneTree::itemId(const QTreeWidgetItem* item)
{
    return item ? item->data(0, SceneIdRole).toString() : QString();
}

void SceneTree::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    const int column = item ? columnAt(pos.x()) : -1;
    dragArmed = false;
    if (item && (column == 1 || column == 2)) {
        emit itemClicked(item, column);
        return;
    }
    const bool noModifier = event->modifiers() == Qt::NoModifier;
    const bool onBranchMark = item && pos.x() < visualItemRect(item).left();
    if (item && isFolder(item)) {
        if (item->childCount() > 0 && onBranchMark) {
            item->setExpanded(!item->isExpanded());
            return;
        }
        currentFolderId = itemId(item);
        clearSelection();
        setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        item->setSelected(true);
        if (onSelect)
            onSelect(-1, QJsonArray());
        dragArmed = canMove && noModifier;
        pressPos = pos;
        return;
    }
    currentFolderId.clear();
    dragArmed = item && canMove && noModifier;
    pressPos = pos;
    pendingSelectId.clear();
    if (item && item->isSelected() && selectedItems().size() >= 2 && noModifier) {
        pendingSelectId = itemId(item);
        return;
    }
    if (canChangeSelection && !canChangeSelection())
        return;
    if (item && item->childCount() > 0 && onBranchMark) {
        dragArmed = false;
        item->setExpanded(!item->isExpanded());
        return;
    }

    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QTreeWidgetItem* previous = currentItem();
    if (item && ctrl) {
        QList<QTreeWidgetItem*> rows;
        for (QTreeWidgetItem* row = topLevelItemCount() ? topLevelItem(0) : nullptr; row; row = itemBelow(row))
            rows << row;
        qsizetype anchorRow = -1;
        for (qsizetype i = 0; i < rows.size() && anchorRow < 0; ++i)
            if (!anchorId.isEmpty() && itemId(rows[i]) == anchorId)
                anchorRow = i;
        if (anchorRow < 0)
            anchorRow = rows.indexOf(previous);
        const qsizetype clickedRow = rows.indexOf(item);
        if (anchorRow < 0)
            anchorRow = clickedRow;
        if (!shift)
            clearSelection();
        for (qsizetype i = std::min(anchorRow, clickedRow); i <= std::max(anchorRow, clickedRow) && i >= 0; ++i)
            rows[i]->setSelected(true);
    } else if (item) {
        if (shift) {
            item->setSelected(!item->isSelected());
        } else {
            clearSelection();
            item->setSelected(true);
        }
        anchorId = itemId(item);
    } else if (!shift && !ctrl) {
        clearSelection();
        anchorId.clear();
    }
    QTreeWidgetItem* current = nullptr;
    if (item && item->isSelected())
        current = item;
    else if (previous && previous->isSelected())
        current = previous;
    else if (!selectedItems().isEmpty())
        current = selectedItems().first();
    setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    if (!onSelect)
        return;
    QJsonArray ids;
    for (QTreeWidgetItem* selected : selectedItems())
        if (!isFolder(selected))
            ids.append(itemId(selected));
    onSelect(current ? current->data(0, SceneIndexRole).toInt() : -1, ids);
}

void SceneTree::mouseReleaseEvent(QMouseEvent* event)
{
    dragArmed = false;
    if (!pendingSelectId.isEmpty() && onSelect) {
        for (QTreeWidgetItemIterator it(this); *it; ++it) {
            if (itemId(*it) == pendingSelectId) {
                onSelect((*it)->data(0, SceneIndexRole).toInt(), QJsonArray{pendingSelectId});
                break;
            }
        }
    }
    pendingSelectId.clear();
    event->accept();
}

void SceneTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        QTreeWidgetItem* item = itemAt(pos);
        if (item && columnAt(pos.x()) == 0 && item->childCount() > 0)
            item->setExpanded(!item->isExpanded());
    }
    event->accept();
}

// --- The workbench's side ---------------------------------------------------------------------------

void NativeWorkbench::updateSceneTree(const QJsonObject& state)
{
    SceneTree* tree = sceneTree;
    if (!tree)
        return;
    // 1.-2.
    const QJsonArray objects = state.value(QStringLiteral("objects")).toArray();
    const QJsonArray folders = state.value(QStringLiteral("sceneFolders")).toArray();
    const QJsonArray order = state.value(QStringLiteral("sceneOrder")).toArray();
    const QJsonObject view = state.value(QStringLiteral("view")).toObject();
    tree->sceneRevision = state.value(QStringLiteral("sceneRevision")).toString();
    tree->canMove = state.value(QStringLiteral("sceneActions")).toObject().value(QStringLiteral("moveSceneItems")).toBool()
        && !state.value(QStringLiteral("busy")).toBool();

    // 3. Nothing of the scene changed: stop here. The parts are compared as JSON values, which is the
    // same test as comparing their compact texts without writing them out.
    sceneRebuilt = false;
    const QJsonArray parts{objects, folders, order, view.value(QStringLiteral("selected")),
                           view.value(QStringLiteral("selectedObjectIds")), view.value(QStringLiteral("orbitObjectId"))};
    const quint64 restoreCount = viewport ? viewport->viewRestoreCount : 0;
    if (!sceneSignature.isEmpty() && parts == sceneParts && restoreCount == viewRestoreStamp)
        return;

    // 4.-5.
    sceneRebuilt = true;
    sceneParts = parts;
    sceneSignature = QByteArrayLiteral("shown");
    tree->clearDropState();
    tree->viewport()->update();
    const QSignalBlocker blocker(tree);
    tree->setUpdatesEnabled(false);
    const int scrollValue = tree->verticalScrollBar()->value();

    // 6.-7.
    const int selected = view.value(QStringLiteral("selected")).toInt(-1);
    const QString selectedId = selected >= 0 && selected < objects.size()
        ? objects.at(selected).toObject().value(QStringLiteral("id")).toString()
        : QString();
    const bool reveal = !selectedId.isEmpty() && (selectedId != lastSelectedId || restoreCount != viewRestoreStamp);
    lastSelectedId = selectedId;
    viewRestoreStamp = restoreCount;
    if (reveal)
        tree->currentFolderId.clear();

    // 8.-9. Take every item out; drop those whose id left the state.
    QSet<QString> ids;
    ids.reserve(objects.size() + folders.size());
    for (const QJsonValue& value : objects)
        ids.insert(value.toObject().value(QStringLiteral("id")).toString());
    for (const QJsonValue& value : folders)
        ids.insert(value.toObject().value(QStringLiteral("id")).toString());
    // Whole child lists at once: one removal per parent instead of one per row.
    tree->invisibleRootItem()->takeChildren();
    for (QTreeWidgetItem* item : std::as_const(sceneItems))
        if (item->childCount() > 0)
            item->takeChildren();
    for (auto it = sceneItems.begin(); it != sceneItems.end();) {
        if (!ids.contains(it.key())) {
            delete it.value();
            it = sceneItems.erase(it);
        } else {
            ++it;
        }
    }

    const QSet<QString> locked = viewport ? viewport->sceneLockedIds : QSet<QString>();
    const QString orbitId = view.value(QStringLiteral("orbitObjectId")).toString();
    const Qt::ItemFlags rowFlags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    QHash<QString, QString> parents;
    QStringList displayOrder;
    displayOrder.reserve(objects.size() + folders.size());
    QSet<QString> ordered;
    const QString orbitTip = translateText(QStringLiteral("Set camera rotation center"));
    const QString hideTip = translateText(QStringLiteral("Hide in RETOPO"));
    const QString showTip = translateText(QStringLiteral("Show in RETOPO"));

    // 10. Objects.
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QJsonObject object = objects.at(i).toObject();
        const QString id = object.value(QStringLiteral("id")).toString();
        QTreeWidgetItem*& item = sceneItems[id];
        if (!item) {
            item = new QTreeWidgetItem;
            item->setData(0, SceneExpandedRole, true);
        }
        item->setFlags(id == renameObjectId ? rowFlags | Qt::ItemIsEditable : rowFlags);
        const QString role = object.value(QStringLiteral("role")).toString();
        const QString name = object.value(QStringLiteral("name")).toString();
        const QString parentId = object.value(QStringLiteral("parentId")).toString();
        const bool visible = object.value(QStringLiteral("visible")).toBool();
        item->setData(0, SceneIndexRole, int(i));
        item->setData(0, SceneIdRole, id);
        item->setData(0, SceneFolderRole, false);
        item->setData(0, SceneKindRole, role);
        item->setData(0, SceneLockedRole, locked.contains(id));
        item->setText(0, name);
        item->setIcon(0, sceneIcon(QStringLiteral("mesh"),
                                   QColor(role == QLatin1String("target") ? QStringLiteral("#8ae6ba") : QStringLiteral("#db984f")),
                                   role == QLatin1String("target")));
        item->setToolTip(0, plainToolTip(name + QLatin1Char('\n') + role + QLatin1Char('\n')
                                         + object.value(QStringLiteral("source")).toString()));
        const bool orbitAllowed = parentId.isEmpty() && !object.value(QStringLiteral("emptyMesh")).toBool();
        item->setData(1, Qt::UserRole, orbitAllowed);
        item->setIcon(1, orbitAllowed ? sceneIcon(QStringLiteral("orbit"), QColor(QStringLiteral("#8bb29a")), id == orbitId) : QIcon());
        item->setToolTip(1, orbitAllowed ? orbitTip : QString());
        item->setData(2, Qt::UserRole, visible);
        item->setIcon(2, sceneIcon(QStringLiteral("eye"), QColor(visible ? QStringLiteral("#78b5a5") : QStringLiteral("#b7817d")),
                                   visible));
        item->setToolTip(2, visible ? hideTip : showTip);
        if (!parentId.isEmpty())
            parents.insert(id, parentId);
    }

    // 11. Folders.
    const QString folderTip = translateText(QStringLiteral("Folder: drag objects here. Right-click to rename or ungroup."));
    for (const QJsonValue& value : folders) {
        const QJsonObject folder = value.toObject();
        const QString id = folder.value(QStringLiteral("id")).toString();
        QTreeWidgetItem*& item = sceneItems[id];
        if (!item)
            item = new QTreeWidgetItem;
        item->setFlags(rowFlags | Qt::ItemIsEditable);
        item->setData(0, SceneIndexRole, -1);
        item->setData(0, SceneExpandedRole, folder.value(QStringLiteral("expanded")).toBool());
        item->setData(0, SceneIdRole, id);
        item->setData(0, SceneFolderRole, true);
        item->setData(0, SceneKindRole, QVariant());
        item->setData(0, SceneLockedRole, false);
        item->setText(0, folder.value(QStringLiteral("name")).toString());
        item->setIcon(0, folderIcon());
        item->setToolTip(0, folderTip);
        item->setIcon(1, QIcon());
        item->setData(2, Qt::UserRole, true);
        item->setIcon(2, QIcon());
        parents.insert(id, folder.value(QStringLiteral("parentId")).toString());
    }

    // 12.-13. Display order: the state's order, then whatever it does not mention.
    for (const QJsonValue& value : order) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        if (!sceneItems.contains(id) || ordered.contains(id))
            continue;
        displayOrder << id;
        ordered.insert(id);
        if (!parents.contains(id))
            parents.insert(id, entry.value(QStringLiteral("parentId")).toString());
    }
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QString id = objects.at(i).toObject().value(QStringLiteral("id")).toString();
        if (!ordered.contains(id)) {
            displayOrder << id;
            ordered.insert(id);
        }
    }
    for (const QJsonValue& value : folders) {
        const QString id = value.toObject().value(QStringLiteral("id")).toString();
        if (!ordered.contains(id)) {
            displayOrder << id;
            ordered.insert(id);
        }
    }

    // 14. Place every row. A parent chain that comes back to the row itself would make the row its own
    // ancestor: such a row goes to the top level instead.
    const auto placedUnder = [&](const QString& id) -> QTreeWidgetItem* {
        const QString parentId = parents.value(id);
        if (parentId.isEmpty() || parentId == id || !sceneItems.contains(parentId))
            return nullptr;
        // More steps than rows means a cycle further up that does not hold this row: those rows go to
        // the top level themselves, so this row may stay under its parent.
        qsizetype steps = 0;
        for (QString step = parentId; !step.isEmpty() && sceneItems.contains(step) && steps <= sceneItems.size();
             step = parents.value(step), ++steps) {
            if (step == id)
                return nullptr;
        }
        return sceneItems.value(parentId);
    };
    QList<QTreeWidgetItem*> topLevel;
    for (const QString& id : std::as_const(displayOrder)) {
        QTreeWidgetItem* item = sceneItems.value(id);
        if (QTreeWidgetItem* parent = placedUnder(id))
            parent->addChild(item);
        else
            topLevel << item;
    }
    tree->addTopLevelItems(topLevel);

    // 15.-16. Selection and the current row.
    QSet<QString> selectedSet;
    for (const QJsonValue& value : view.value(QStringLiteral("selectedObjectIds")).toArray())
        selectedSet.insert(value.toString());
    if (!selectedId.isEmpty())
        selectedSet.insert(selectedId);
    if (!tree->currentFolderId.isEmpty() && !sceneItems.contains(tree->currentFolderId))
        tree->currentFolderId.clear();
    tree->clearSelection();
    if (tree->currentFolderId.isEmpty()) {
        for (const QString& id : std::as_const(selectedSet))
            if (QTreeWidgetItem* item = sceneItems.value(id))
                item->setSelected(true);
    } else {
        sceneItems.value(tree->currentFolderId)->setSelected(true);
    }
    QTreeWidgetItem* current =
        sceneItems.value(tree->currentFolderId.isEmpty() ? selectedId : tree->currentFolderId);
    if (current)
        tree->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    else
        tree->currentFolderId.clear();

    // 17. Expansion as the rows remember it.
    for (const QString& id : std::as_const(displayOrder)) {
        QTreeWidgetItem* item = sceneItems.value(id);
        item->setExpanded(item->data(0, SceneExpandedRole).toBool());
    }

    // 18. Reveal a newly selected row inside collapsed folders.
    if (reveal && current) {
        if (sceneHeading)
            sceneHeading->setChecked(true);
        QStringList opened;
        for (QTreeWidgetItem* parent = current->parent(); parent; parent = parent->parent()) {
            if (SceneTree::isFolder(parent) && !parent->isExpanded())
                opened << SceneTree::itemId(parent);
            parent->setData(0, SceneExpandedRole, true);
            parent->setExpanded(true);
        }
        if (!opened.isEmpty()) {
            QTimer::singleShot(0, this, [this, opened, selectedId] {
                if (lastSelectedId != selectedId || !isVisible())
                    return;
                for (const QString& id : opened) {
                    QTreeWidgetItem* item = sceneItems.value(id);
                    if (item && item->isExpanded()
                        && !organisationFolder(viewport, id).value(QStringLiteral("expanded")).toBool(true))
                        runCommand(QStringLiteral("setFolderExpanded"),
                                   {{QStringLiteral("id"), id}, {QStringLiteral("expanded"), true}});
                }
            });
        }
        tree->doItemsLayout();
        tree->scrollToItem(current, QAbstractItemView::EnsureVisible);
    } else {
        tree->verticalScrollBar()->setValue(scrollValue);
    }

    // 19.
    updateSceneHeight();
    tree->setUpdatesEnabled(true);
}

void NativeWorkbench::sceneItemExpanded(QTreeWidgetItem* item, bool expanded)
{
    if (sceneTree) {
        const QSignalBlocker blocker(sceneTree.data());
        item->setData(0, SceneExpandedRole, expanded);
    }
    if (!commandsBlocked && SceneTree::isFolder(item))
        runCommand(QStringLiteral("setFolderExpanded"),
                   {{QStringLiteral("id"), SceneTree::itemId(item)}, {QStringLiteral("expanded"), expanded}});
    updateSceneHeight();
}

void NativeWorkbench::sceneItemClicked(QTreeWidgetItem* item, int column)
{
    if (commandsBlocked || !item)
        return;
    const int index = item->data(0, SceneIndexRole).toInt();
    if (column == 2) {
        runCommand(QStringLiteral("visibility"), {{QStringLiteral("index"), index},
                                                  {QStringLiteral("visible"), !item->data(2, Qt::UserRole).toBool()},
                                                  {QStringLiteral("selectedGroup"), true}});
    } else if (column == 1 && item->data(1, Qt::UserRole).toBool()) {
        runCommand(QStringLiteral("orbitCenter"), {{QStringLiteral("index"), index}});
    }
}

void NativeWorkbench::setSceneVisibility(const QStringList& ids, bool visible)
{
    QJsonArray changed;
    for (const QString& id : ids) {
        const Object* object = viewObject(viewport, id);
        if (object && object->visible != visible)
            changed.append(id);
    }
    if (!changed.isEmpty())
        runCommand(QStringLiteral("setVisibility"), {{QStringLiteral("ids"), changed}, {QStringLiteral("visible"), visible}});
}

void NativeWorkbench::selectSceneObjects(int index, const QJsonArray& ids)
{
    runCommand(QStringLiteral("selectObjects"), {{QStringLiteral("index"), index}, {QStringLiteral("ids"), ids}});
}

void NativeWorkbench::beginObjectRename(const QString& objectId, const QString& revision)
{
    if (commandsBlocked || !isVisible() || !renameObjectId.isEmpty() || !sceneTree)
        return;
    if (lastState.value(QStringLiteral("sceneRevision")).toString() != revision
        || !lastState.value(QStringLiteral("sceneActions")).toObject().value(QStringLiteral("renameObject")).toBool())
        return;
    if (viewport && viewport->sceneLockedIds.contains(objectId))
        return;
    QTreeWidgetItem* item = sceneItems.value(objectId);
    if (!item || SceneTree::isFolder(item) || !sceneTree->visualItemRect(item).isValid())
        return;
    renameObjectId = objectId;
    renameRevision = revision;
    {
        const QSignalBlocker blocker(sceneTree.data());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    sceneTree->editItem(item, 0);
}

void NativeWorkbench::sceneItemChanged(QTreeWidgetItem* item, int column)
{
    if (commandsBlocked || column != 0 || !item)
        return;
    const QString id = SceneTree::itemId(item);
    const QString text = item->text(0);
    if (SceneTree::isFolder(item)) {
        const QJsonObject folder = organisationFolder(viewport, id);
        if (!folder.isEmpty() && folder.value(QStringLiteral("name")).toString() != text) {
            sceneSignature.clear();
            runCommand(QStringLiteral("renameFolder"), {{QStringLiteral("id"), id}, {QStringLiteral("name"), text}});
        }
        return;
    }
    if (id.isEmpty() || id != renameObjectId)
        return;
    const Object* object = viewObject(viewport, id);
    if (!object || object->name == text)
        return;
    const QString revision = renameRevision;
    QTimer::singleShot(0, this, [this, id, text, revision] {
        sceneSignature.clear();
        runCommand(QStringLiteral("renameObject"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("name"), text}, {QStringLiteral("expectedRevision"), revision}});
    });
}

void NativeWorkbench::endObjectRename()
{
    const QString id = std::exchange(renameObjectId, QString());
    renameRevision.clear();
    if (QTreeWidgetItem* item = sceneItems.value(id); item && sceneTree) {
        const QSignalBlocker blocker(sceneTree.data());
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
}

void NativeWorkbench::showSceneContextMenu(const QPoint& pos)
{
    if (!sceneTree)
        return;
    QTreeWidgetItem* item = sceneTree->itemAt(pos);
    if (!item)
        return;
    if (!SceneTree::isFolder(item)) {
        runCommand(QStringLiteral("objectMenu"), {{QStringLiteral("index"), item->data(0, SceneIndexRole).toInt()}});
        return;
    }
    const QString folderId = SceneTree::itemId(item);
    const QString revision = lastState.value(QStringLiteral("sceneRevision")).toString();
    QPointer<NativeWorkbench> self(this);
    QMenu menu;
    menu.setObjectName(QStringLiteral("retopoFolderContextMenu"));
    connect(this, &QObject::destroyed, &menu, &QMenu::close);
    menu.setStyleSheet(QStringLiteral(
        "QMenu{background:#1e2223;color:#c3ceca;border:1px solid #3c4341;padding:4px;}QMenu::item{padding:6px 18px;}"
        "QMenu::item:selected{background:#2a3e33;}QMenu::item:disabled{color:#667271;}"));
    if (!window()->isVisible()) {
        menu.setAttribute(Qt::WA_DontShowOnScreen);
        menu.setAttribute(Qt::WA_ShowWithoutActivating);
    }
    QAction* rename = menu.addAction(translateText(QStringLiteral("Rename folder")));
    QAction* ungroup = menu.addAction(translateText(QStringLiteral("Ungroup folder (keep objects)")));
    QAction* chosen = menu.exec(sceneTree->viewport()->mapToGlobal(pos));
    if (!self || !chosen || lastState.value(QStringLiteral("sceneRevision")).toString() != revision)
        return;
    QTreeWidgetItem* folder = sceneItems.value(folderId);
    if (!SceneTree::isFolder(folder))
        return;
    if (chosen == rename)
        sceneTree->editItem(folder, 0);
    else if (chosen == ungroup)
        runCommand(QStringLiteral("deleteFolder"),
                   {{QStringLiteral("id"), folderId}, {QStringLiteral("expectedRevision"), revision}});
}

} // namespace Retopo
