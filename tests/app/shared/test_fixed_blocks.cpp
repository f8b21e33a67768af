#include "app/shared/fixed_blocks.h"
#include "app/shared/inspector_grid.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;
using namespace QtUi::ViewportToolDocks;

TEST(FixedBlocks, UiBlockIdsAndPlacement)
{
    EXPECT_TRUE(isUiBlockId("ui-block-" + QString(119, 'a')));
    for (const QString& bad : {"ui-block-" + QString(120, 'a'), QString("ui-block-"), QString("ui-block-a b"),
                              QString("ui-block-a.b"), QString("UI-block-a")})
        EXPECT_FALSE(isUiBlockId(bad)) << bad.toStdString();
    EXPECT_FALSE(hasExplicitPlacement({}));
    EXPECT_FALSE(hasExplicitPlacement({QJsonObject{{"id", "a"}}, QJsonObject{{"xHalfUnits", 0}}}));
    EXPECT_TRUE(hasExplicitPlacement({QJsonObject{{"xHalfUnits", 0}}}));
}

TEST(FixedBlocks, BlocksPerLab)
{
    const QJsonArray base{QJsonObject{{"id", "bake-scene-showAll"}}, QJsonObject{{"id", "other"}},
                          QJsonObject{{"id", "bake-scene-hideAll"}}};
    const QJsonArray bake = fixedInspectorBlocks("bake", base, false);
    ASSERT_EQ(bake.size(), 5);
    EXPECT_EQ(bake[1].toObject().value("id").toString(), "bake-scene-hideAll");
    EXPECT_EQ(bake[4].toObject(), (QJsonObject{{"id", "bake-inspector-show-cage"}, {"label", "Show Cage"},
                                              {"widthHalfUnits", 4}, {"heightHalfUnits", 2},
                                              {"sourceBlockId", "inspector-actions"}}));
    EXPECT_EQ(fixedInspectorBlocks("uv", base, true), base);
    EXPECT_EQ(fixedInspectorBlocks("retopo", base, false).size(), base.size() + 2);
    EXPECT_EQ(fixedInspectorBlocks("retopo", base, true).size(), base.size() + 4);
    const QJsonArray paint = fixedInspectorBlocks("paint", base, false);
    ASSERT_EQ(paint.size(), 3);
    EXPECT_EQ(paint[1].toObject().value("label").toString(), "Brush size (px)");
    EXPECT_EQ(paint[1].toObject().value("widthHalfUnits").toInt(), 8);
    EXPECT_EQ(fixedInspectorBlocks("sculpt", {}, false)[1].toObject().value("label").toString(),
              QString::fromUtf8("Brush strength (0\u20131)"));
    EXPECT_EQ(primaryInspectorSection("bake"), "scene");
    EXPECT_TRUE(labHasInspectorSection("retopo", "functions"));
    EXPECT_FALSE(labHasInspectorSection("uv", "tools"));
}

TEST(FixedBlocks, DockIds)
{
    const auto check = [](const QString& lab, const QString& id, int view, int side, bool found) {
        const DockId parsed = parseDockId(lab, id);
        EXPECT_EQ(parsed.found, found) << id.toStdString();
        if (found) {
            EXPECT_EQ(parsed.view, view);
            EXPECT_EQ(parsed.side, side);
        }
    };
    check("retopo", "retopo-viewport-3d-left", 1, 0, true);
    check("retopo", "retopo-viewport-2d-left", 0, 0, false);
    check("bake", "bake-viewport-2d-bottom", 0, 2, true);
    check("paint", "paint-viewport-3d-right", 1, 1, true);
    check("sculpt", "sculpt-viewport-3d-bottom", 1, 2, true);
    check("uv", "uv-viewport-3d-bottom", 0, 0, false);
    check("retopo", "", 0, 0, false);
    EXPECT_EQ(fixedToolCount("retopo"), 8);
    EXPECT_EQ(defaultDockId("bake"), QString());
}

TEST(FixedBlocks, DockLayoutAcrossViewSizes)
{
    auto docks = layoutDocks(QRect(0, 0, 200, 200), {1, 1, 3}, 40, {});
    EXPECT_EQ(docks[2], QRect(40, 152, 120, 40));
    // The bottom dock blocks both strips from 144 px down.
    EXPECT_EQ(docks[0], QRect(8, 56, 40, 40));
    EXPECT_EQ(docks[1], QRect(152, 56, 40, 40));

    docks = layoutDocks(QRect(0, 0, 100, 300), {2, 2, 0}, 40, {});
    EXPECT_TRUE(docks[0].isNull() && docks[1].isNull());
    EXPECT_TRUE(layoutDocks(QRect(0, 0, 200, 200), {1, 1, 3}, 32, {})[2].isNull());

    // Widths whose strip rounds to 20 px: a 40 px dock would reach past the view, so none is placed.
    for (const int width : {120, 140, 151}) {
        docks = layoutDocks(QRect(10, 0, width, 300), {1, 1, 0}, 40, {});
        EXPECT_TRUE(docks[0].isNull()) << width;
        EXPECT_TRUE(docks[1].isNull()) << width;
    }
    docks = layoutDocks(QRect(10, 0, 152, 300), {1, 1, 0}, 40, {});
    EXPECT_EQ(docks[1], QRect(114, 130, 40, 40));
    EXPECT_LE(docks[1].x() + docks[1].width(), 10 + 152);
}

TEST(FixedBlocks, SideDockAvoidsObstaclesAndBottomDock)
{
    // Obstacle in the middle of a 400 px strip: spans [8,142) and [258,392); the larger one wins.
    auto docks = layoutDocks(QRect(0, 0, 300, 400), {1, 0, 0}, 40, {QRect(0, 150, 60, 100)});
    EXPECT_EQ(docks[0], QRect(8, 55, 40, 40));
    docks = layoutDocks(QRect(0, 0, 300, 400), {1, 0, 0}, 40, {QRect(0, 180, 60, 40)});
    EXPECT_EQ(docks[0].y(), 8 + (164 - 40) / 2); // equal spans: the upper one
    docks = layoutDocks(QRect(0, 0, 300, 400), {1, 0, 0}, 40, {QRect(0, 100, 60, 140)});
    EXPECT_EQ(docks[0].y(), 248 + (144 - 40) / 2);

    // A bottom dock as wide as the view pushes the side docks up.
    docks = layoutDocks(QRect(0, 0, 336, 200), {1, 1, 8}, 40, {});
    ASSERT_FALSE(docks[2].isNull());
    EXPECT_LE(docks[0].bottom(), docks[2].top() - 8);
}

TEST(FixedBlocks, ApplyFixedLayoutChecksCells)
{
    QWidget host;
    auto* grid = new Grid::InspectorGridLayout(&host);
    auto* a = new QPushButton("A");
    auto* b = new QPushButton("B");
    a->setProperty("fixedBlockCellId", "a");
    b->setProperty("fixedBlockCellId", "b");
    grid->addCellWidget(a, 1);
    grid->addCellWidget(b, 1);
    const auto cell = [](const char* id, QJsonObject extra) {
        extra.insert("id", id);
        if (!extra.contains("widthHalfUnits"))
            extra.insert("widthHalfUnits", 2);
        if (!extra.contains("heightHalfUnits"))
            extra.insert("heightHalfUnits", 2);
        return extra;
    };
    EXPECT_FALSE(Grid::applyFixedLayout(grid, {cell("a", {{"xHalfUnits", 0}}), cell("b", {})}, {}));
    EXPECT_FALSE(Grid::applyFixedLayout(
        grid, {cell("a", {{"xHalfUnits", 0}, {"yHalfUnits", 0}, {"widthHalfUnits", 4}, {"heightHalfUnits", 4}}),
               cell("b", {{"xHalfUnits", 2}, {"yHalfUnits", 0}})},
        {}));
    EXPECT_FALSE(Grid::applyFixedLayout(grid, {cell("a", {{"gapBefore", false}}), cell("b", {})}, {}));
    EXPECT_FALSE(Grid::applyFixedLayout(grid, {cell("a", {}), cell("b", {})}, {QPoint(0, 0)}));
    EXPECT_EQ(grid->itemAt(0)->widget(), a);

    ASSERT_TRUE(Grid::applyFixedLayout(grid, {cell("b", {{"hidden", true}}), cell("a", {{"compactIcon", true}})}, {}));
    EXPECT_EQ(grid->itemAt(0)->widget(), b);
    EXPECT_TRUE(b->isHidden());
    EXPECT_TRUE(b->property("uiInspectorReserveWhenHidden").toBool());
    EXPECT_EQ(grid->entries[1].halfSize, QSize(1, 1));
}

} // namespace
