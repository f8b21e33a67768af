#pragma once

// Shared helpers of the labs' scene panels: the sweep over the eye icons of a scene tree that shows or
// hides many objects in one gesture, and the grip under the tree that resizes the panel.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QAbstractItemView;
class QModelIndex;

namespace QtUi {

class SceneVisibilityDrag : public QObject
{
    Q_OBJECT
public:
    // The object id and its current visibility under an index, or nothing where the index has no eye.
    using Identify = std::function<std::optional<std::pair<QString, bool>>(const QModelIndex &)>;
    using Apply = std::function<void(const QStringList &ids, bool visible)>;

    // Becomes a child of the tree and watches the tree, its viewport and, during a drag, its window.
    SceneVisibilityDrag(QAbstractItemView *tree, Identify identify, Apply commit, Apply preview);

    bool eventFilter(QObject *watched, QEvent *event) override;

    bool isDragging() const { return !ids.isEmpty(); }

private:
    std::optional<std::pair<QString, bool>> hitAt(const QPoint &point) const;
    bool addId(const QString &id);
    // Touches every row between the last position and point, however far the pointer jumped.
    bool sweepTo(const QPoint &point);
    // Ends the drag; the preview is always cleared, the change is committed only when asked.
    void finish(bool commit);

    QAbstractItemView *tree = nullptr;
    Identify identify;
    Apply commit;
    Apply preview;
    QPointer<QWidget> window;
    QStringList ids;
    QSet<QString> idSet;
    QPoint lastPos;
    bool targetVisible = false;
};

class SceneResizeGrip : public QWidget
{
    Q_OBJECT
public:
    explicit SceneResizeGrip(QWidget *parent = nullptr);

    // Ends a drag in progress; the lab's grip implements the dragging.
    virtual void resetDrag() {}

    bool isHighlighted() const { return isEnabled() && (hovered || pressed); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    bool hovered = false;
    bool pressed = false;
};

} // namespace QtUi
