#pragma once

// The Retopo inspector's scene tree: Lows, Highs, their child meshes and the user's folders, with the
// orbit-centre and eye columns, drag and drop of rows, the action bar above it and the grip below it.
// The tree is a view of the published state: every change goes out as a named command.

#include "ui/scene_tree_widgets.h"

#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>

class QMimeData;

namespace QtUi::Grid {
class InspectorGridLayout;
}

namespace Retopo {

// Item data roles of column 0; columns 1 and 2 keep their flag in Qt::UserRole.
enum SceneRole {
    SceneIndexRole = Qt::UserRole,
    SceneExpandedRole = Qt::UserRole + 1,
    SceneIdRole = Qt::UserRole + 2,
    SceneFolderRole = Qt::UserRole + 3,
    SceneKindRole = Qt::UserRole + 4,
    SceneLockedRole = Qt::UserRole + 5,
};

// The drag payload's MIME type and its size limit (a larger payload is refused, not truncated).
inline constexpr char sceneItemsMimeType[] = "application/x-tarvox-retopo-scene-items";
inline constexpr qsizetype sceneItemsPayloadLimit = 524288;
inline constexpr int sceneRowHeight = 28;

class SceneTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit SceneTree(QWidget* parent = nullptr);

    QString anchorId;
    bool dragArmed = false;
    QPoint pressPos;
    QString pendingSelectId;
    QJsonObject dragPayload;
    QRect dropBox;
    int dropLineY = -1;
    QString hoverFolderId;
    quint64 hoverGeneration = 0;
    QString currentFolderId;
    QString sceneRevision;
    bool canMove = false;
    std::function<void(const QString&, const QJsonObject&)> onCommand;
    std::function<void(int, const QJsonArray&)> onSelect;
    std::function<bool()> canChangeSelection;

    static bool isFolder(const QTreeWidgetItem* item);
    static QString itemId(const QTreeWidgetItem* item);

    // Checks a payload (type, size, ids, revision string) and keeps it in dragPayload.
    bool acceptsPayload(const QMimeData* mime);
    // The drop target at a viewport position ({parentId, beforeId}; empty: no drop there); sets
    // dropBox and dropLineY.
    QJsonObject dropTarget(const QPoint& pos);
    // Whether the payload may drop on the target just computed at that position.
    bool dropAllowed(const QJsonObject& target, const QPoint& pos) const;
    // Clears the indicator and the auto-expand candidate.
    void clearDropState();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    void startDrag();
};

// Column 0: hidden objects' names are drawn dimmed; names are always plain text.
class SceneNameDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class SceneActionBar : public QWidget
{
    Q_OBJECT
public:
    explicit SceneActionBar(QWidget* parent = nullptr);
    ~SceneActionBar() override;
    QtUi::Grid::InspectorGridLayout* grid = nullptr;
};

// The grip under the tree: dragging it sets how many rows the tree may show.
class SceneHeightGrip : public QtUi::SceneResizeGrip
{
    Q_OBJECT
public:
    explicit SceneHeightGrip(QTreeWidget* tree, QWidget* parent = nullptr);
    QTreeWidget* tree = nullptr;
    int pressY = 0;
    int startHeight = 0;
    bool dragging = false;
    std::function<void()> onResized;
    void resetDrag() override { dragging = false; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// The row icons: "mesh", "orbit" and the eye (any other name).
QIcon sceneIcon(const QString& name, const QColor& colour, bool active);
// The preferred tree height for a stored height in px: whole rows, 1 to 42 of them.
int sceneRowsHeight(double storedPixels);

} // namespace Retopo
