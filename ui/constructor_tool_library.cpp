#include "ui/constructor_tool_library.h"

#include <QPainter>

namespace QtUi {

ConstructorToolLibrary::ConstructorToolLibrary(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("uiConstructorToolLibrary"));
    setAccessibleName(QStringLiteral("UV interface tools"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setGridSize(QSize(40, 40));
    setIconSize(QSize(24, 24));
    setSpacing(0);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setMovement(QListView::Static);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMinimumWidth(0);
    // Tiles light up under the pointer, which needs moves without a button.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setItemDelegate(new TileDelegate(this));
}

QSize ConstructorToolLibrary::TileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {40, 40};
}

void ConstructorToolLibrary::TileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                                 const QModelIndex &index) const
{
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF tile(QPointF(option.rect.topLeft()) + QPointF(2, 2), QSizeF(36, 36));

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const char *pen = selected ? "#8ae6ba" : hovered ? "#58615f" : "#383e3e";
    const char *brush = selected ? "#2a3e33" : hovered ? "#343a3b" : "#292e2f";
    painter->setPen(QColor(QLatin1String(pen)));
    painter->setBrush(QColor(QLatin1String(brush)));
    painter->drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        const QRect iconRect(tile.center().toPoint() - QPoint(11, 11), QSize(24, 24));
        icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    } else {
        QFont font = option.font;
        font.setPixelSize(10);
        painter->setFont(font);
        painter->setPen(QColor(QStringLiteral("#c3ceca")));
        painter->drawText(tile.adjusted(3, 2, -3, -2), Qt::AlignCenter | Qt::TextWrapAnywhere,
                          index.data(TileTextRole).toString());
    }

    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QPen focus(QColor(QStringLiteral("#8ae6ba")), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
        painter->setPen(focus);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(tile.adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
    }
    painter->restore();
}

} // namespace QtUi
