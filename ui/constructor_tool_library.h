#pragma once

// The tool library of the interface constructor: the tools a user can place, as a wrapping grid of
// square tiles.

#include <QListWidget>
#include <QStyledItemDelegate>

namespace QtUi {

class ConstructorToolLibrary : public QListWidget
{
    Q_OBJECT
public:
    // The text a tile shows when its tool has no icon.
    static constexpr int TileTextRole = Qt::UserRole + 2;

    class TileDelegate : public QStyledItemDelegate
    {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
        QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    };

    explicit ConstructorToolLibrary(QWidget *parent = nullptr);
};

} // namespace QtUi
