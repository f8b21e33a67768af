#include "ui/constructor_tool_library.h"

#include <QApplication>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <vector>

namespace {

using QtUi::ConstructorToolLibrary;

// Paints one item as the tile at (40, 0) of an 80 x 80 image filled with black.
QImage paintTile(const QStandardItem &item, QStyle::State state)
{
    QStandardItemModel model;
    model.appendRow(item.clone());
    ConstructorToolLibrary::TileDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(40, 0, 40, 40);
    option.state = state;
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return image;
}

int countNear(const QImage &image, const QRect &area, const QColor &color)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 24)
                ++count;
        }
    return count;
}

TEST(ConstructorToolTile, FillFollowsTheState)
{
    struct Case {
        const char *name;
        QStyle::State state;
        const char *fill;
        const char *frame;
    };
    const std::vector<Case> cases = {
        {"plain", QStyle::State_Enabled, "#292e2f", "#383e3e"},
        {"hovered", QStyle::State_Enabled | QStyle::State_MouseOver, "#343a3b", "#58615f"},
        {"selected", QStyle::State_Enabled | QStyle::State_Selected, "#2a3e33", "#8ae6ba"},
        {"selected and hovered", QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_MouseOver, "#2a3e33",
         "#8ae6ba"},
    };
    const QStandardItem empty;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = paintTile(empty, c.state);
        // No icon and no text: the whole inside of the tile is the fill.
        EXPECT_EQ(countNear(image, QRect(46, 6, 28, 28), QColor(c.fill)), 28 * 28);
        EXPECT_EQ(image.pixelColor(60, 2), QColor(c.frame)); // middle of the top edge
        // Nothing outside the tile's rectangle.
        EXPECT_EQ(image.pixelColor(41, 20), QColor(Qt::black));
        EXPECT_EQ(countNear(image, QRect(0, 0, 40, 80), QColor(Qt::black)), 40 * 80);
        EXPECT_EQ(countNear(image, QRect(40, 40, 40, 40), QColor(Qt::black)), 40 * 40);
    }
}

TEST(ConstructorToolTile, FocusDrawsADottedRing)
{
    const QStandardItem empty;
    const QRect ring(44, 4, 32, 32);
    const QImage plain = paintTile(empty, QStyle::State_Enabled);
    const QImage focused = paintTile(empty, QStyle::State_Enabled | QStyle::State_HasFocus);
    EXPECT_EQ(countNear(plain, ring, QColor("#8ae6ba")), 0);
    const int dots = countNear(focused, ring, QColor("#8ae6ba"));
    EXPECT_GT(dots, 10);
    EXPECT_LT(dots, 100); // dotted, not solid
}

TEST(ConstructorToolTile, IconIsCentred)
{
    QPixmap red(24, 24);
    red.fill(Qt::red);
    QStandardItem item(QIcon(red), QStringLiteral(""));
    item.setData("ignored", ConstructorToolLibrary::TileTextRole);
    const QImage image = paintTile(item, QStyle::State_Enabled);
    // The icon square starts at the tile centre (60, 20) minus (11, 11).
    EXPECT_EQ(countNear(image, QRect(49, 9, 24, 24), QColor(Qt::red)), 24 * 24);
    EXPECT_EQ(countNear(image, QRect(40, 0, 40, 40), QColor(Qt::red)), 24 * 24);
    EXPECT_EQ(countNear(image, QRect(40, 0, 40, 40), QColor("#c3ceca")), 0);
}

TEST(ConstructorToolTile, LongTextWrapsInsideTheTile)
{
    QStandardItem item;
    item.setData("Averyveryverylongtoolname", ConstructorToolLibrary::TileTextRole);
    const QImage image = paintTile(item, QStyle::State_Enabled);
    QStandardItem shortItem;
    shortItem.setData("Cut", ConstructorToolLibrary::TileTextRole);
    const QImage shortImage = paintTile(shortItem, QStyle::State_Enabled);
    // Count the rows that carry text: a wrapped word spans several lines.
    const auto textRows = [](const QImage &img) {
        int rows = 0;
        for (int y = 4; y < 36; ++y) {
            bool any = false;
            for (int x = 44; x < 76; ++x) {
                const QColor c = img.pixelColor(x, y);
                any = any || c.lightness() > 120;
            }
            rows += any ? 1 : 0;
        }
        return rows;
    };
    EXPECT_GT(textRows(shortImage), 0);
    EXPECT_GT(textRows(image), textRows(shortImage) + 5);
    // The text stays inside the tile, clear of its side margins.
    for (int y = 0; y < 40; ++y) {
        EXPECT_LT(image.pixelColor(43, y).lightness(), 120) << y;
        EXPECT_LT(image.pixelColor(76, y).lightness(), 120) << y;
    }
}

TEST(ConstructorToolLibrary, ListIsAFixedGridOfTiles)
{
    ConstructorToolLibrary library;
    EXPECT_EQ(library.objectName(), "uiConstructorToolLibrary");
    EXPECT_EQ(library.accessibleName(), "UV interface tools");
    EXPECT_EQ(library.viewMode(), QListView::IconMode);
    EXPECT_TRUE(library.isWrapping());
    EXPECT_EQ(library.gridSize(), QSize(40, 40));
    EXPECT_EQ(library.iconSize(), QSize(24, 24));
    EXPECT_EQ(library.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(library.dragDropMode(), QAbstractItemView::NoDragDrop);
    EXPECT_EQ(library.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(library.viewport()->hasMouseTracking());
    ASSERT_NE(dynamic_cast<ConstructorToolLibrary::TileDelegate *>(library.itemDelegate()), nullptr);
    EXPECT_EQ(library.itemDelegate()->sizeHint({}, {}), QSize(40, 40));
}

} // namespace
