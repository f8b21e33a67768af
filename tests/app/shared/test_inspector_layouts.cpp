#include "app/shared/half_cell_layout.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "app/shared/inspector_sections.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace QtUi;
using Grid::InspectorGridLayout;

QIcon squareIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::white);
    return QIcon(pixmap);
}

// An inspector host of a given column count with a grid of single-cell buttons.
struct GridHost
{
    explicit GridHost(int columns, int buttons = 0)
    {
        host.setProperty("uiInspectorColumns", columns);
        grid = new InspectorGridLayout(&host);
        for (int index = 0; index < buttons; ++index)
            add(1);
    }
    QPushButton* add(int span, const QString& text = QStringLiteral("b"))
    {
        auto* button = new QPushButton(text);
        grid->addCellWidget(button, span);
        widgets.append(button);
        return button;
    }
    void layOut(int width = 400) { grid->setGeometry(QRect(0, 0, width, 400)); }
    QList<QRect> halfRects(int columns) { return grid->packCells(columns * 2).rects; }
    QList<QRect> slotRects() const
    {
        QList<QRect> rects;
        for (const auto& slot : grid->emptySlots)
            if (slot && !slot->isHidden())
                rects.append(slot->geometry());
        return rects;
    }

    QWidget host;
    InspectorGridLayout* grid = nullptr;
    QList<QWidget*> widgets;
};

TEST(InspectorGridPlacement, PacksCompactGapAndWideEntries)
{
    struct Case
    {
        const char* name;
        int buttons;
        std::vector<int> compact; // indexes shown as 1 x 1 half-unit icons
        std::vector<int> wide;    // indexes expanded to 4 x 2 half units
        std::vector<int> gaps;
        QList<QRect> expected;
        int rows;
    };
    const Case cases[] = {
        {"two compact icons stack in one half column", 2, {0, 1}, {}, {}, {{0, 0, 1, 1}, {0, 1, 1, 1}}, 1},
        {"a compact icon then a button", 2, {0}, {}, {}, {{0, 0, 1, 1}, {1, 0, 2, 2}}, 1},
        {"a gap at the row start leaves a cell", 1, {}, {}, {0}, {{2, 0, 2, 2}}, 1},
        {"a gap at a row end stays there", 3, {}, {}, {2}, {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}}, 2},
        {"a row full of buttons wraps", 4, {}, {}, {}, {{0, 0, 2, 2}, {2, 0, 2, 2}, {4, 0, 2, 2}, {0, 2, 2, 2}}, 2},
        {"an expanded button takes two cells", 3, {}, {0}, {}, {{0, 0, 4, 2}, {4, 0, 2, 2}, {0, 2, 2, 2}}, 2},
    };
    for (const Case& c : cases) {
        GridHost g(3, c.buttons);
        QHash<QWidget*, QSize> sizes;
        for (const int index : c.compact)
            sizes.insert(g.widgets[index], QSize(1, 1));
        for (const int index : c.wide)
            sizes.insert(g.widgets[index], QSize(4, 2));
        QSet<QWidget*> gaps;
        for (const int index : c.gaps)
            gaps.insert(g.widgets[index]);
        ASSERT_TRUE(g.grid->arrange(g.widgets, sizes, gaps, {}, false)) << c.name;
        const auto packed = g.grid->packCells(6);
        EXPECT_EQ(packed.rects, c.expected) << c.name;
        EXPECT_EQ(packed.rows, c.rows) << c.name;
        EXPECT_FALSE(packed.positioned) << c.name;
    }
}

TEST(InspectorGridPlacement, AuthoredPositionsWinWhileTheyFit)
{
    GridHost g(3, 2);
    ASSERT_TRUE(g.grid->arrange(g.widgets, {}, {}, {{g.widgets[0], QPoint(4, 2)}, {g.widgets[1], QPoint(0, 0)}}, false));
    auto packed = g.grid->packCells(6);
    EXPECT_TRUE(packed.positioned);
    EXPECT_EQ(packed.rects, (QList<QRect>{{4, 2, 2, 2}, {0, 0, 2, 2}}));
    EXPECT_EQ(packed.rows, 2);
    packed = g.grid->packCells(4); // narrower: the authored column no longer fits, so the grid flows
    EXPECT_FALSE(packed.positioned);
    EXPECT_EQ(packed.rects, (QList<QRect>{{0, 0, 2, 2}, {2, 0, 2, 2}}));
}

TEST(InspectorGridPlacement, CentresTheGridAndInsetsEveryCell)
{
    for (const auto& [width, left] : {std::pair{200, 40}, {120, 0}, {60, 0}}) {
        GridHost g(3, 1);
        g.layOut(width);
        EXPECT_EQ(g.widgets[0]->geometry(), QRect(left + 2, 2, 36, 36)) << width;
        EXPECT_EQ(g.host.property("uiInspectorGridColumns").toInt(), 3);
        EXPECT_EQ(g.host.property("uiInspectorGridRows").toInt(), 1);
    }
}

TEST(InspectorGridPlacement, FreeCellsGetEmptySlots)
{
    // A compact icon followed by a button leaves the half unit below the icon free.
    GridHost g(3, 2);
    ASSERT_TRUE(g.grid->arrange(g.widgets, {{g.widgets[0], QSize(1, 1)}}, {}, {}, false));
    g.layOut(120);
    EXPECT_EQ(g.widgets[0]->geometry(), QRect(2, 2, 16, 16));
    const QList<QRect> placed = g.slotRects();
    ASSERT_EQ(g.host.property("uiInspectorEmptySlots").toInt(), placed.size());
    // Below the icon one half unit; right of the button a half column, and the last cell is whole.
    EXPECT_TRUE(placed.contains(QRect(2, 22, 16, 16)));
    EXPECT_TRUE(placed.contains(QRect(62, 2, 16, 36)));
    EXPECT_TRUE(placed.contains(QRect(82, 2, 36, 36)));
    EXPECT_EQ(placed.size(), 3);
    for (const auto& slot : g.grid->emptySlots) {
        EXPECT_EQ(slot->parentWidget(), &g.host);
        EXPECT_TRUE(slot->property("uiInspectorReserve").toBool());
        EXPECT_TRUE(slot->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

TEST(InspectorGridPlacement, HiddenWidgetsReserveOrBlankTheirCells)
{
    struct Case
    {
        const char* name;
        int columns;
        bool hideBelowFour;
        bool hidden;
        bool reserve;
        bool visibleAfter;
        int emptySlots;
    };
    const Case cases[] = {
        {"too narrow: hidden, its cell shows a slot", 3, true, false, false, false, 3},
        {"wide enough: shown again", 4, true, true, false, true, 3},
        {"hidden without reserve: blank cell", 3, false, true, false, false, 2},
        {"hidden with reserve: slot", 3, false, true, true, false, 3},
    };
    for (const Case& c : cases) {
        GridHost g(c.columns, 1);
        QWidget* widget = g.widgets[0];
        if (c.hideBelowFour)
            widget->setProperty("uiInspectorHideBelowColumns", 4);
        widget->setProperty("uiInspectorReserveWhenHidden", c.reserve);
        g.host.show();
        widget->setVisible(!c.hidden);
        g.layOut(c.columns * 40);
        EXPECT_EQ(widget->isHidden(), !c.visibleAfter) << c.name;
        EXPECT_EQ(g.host.property("uiInspectorEmptySlots").toInt(), c.emptySlots) << c.name;
    }
}

TEST(InspectorGridPlacement, SlotsAreReusedAndHiddenWhenNotNeeded)
{
    GridHost g(3, 1);
    g.host.show();
    g.layOut(120);
    ASSERT_EQ(g.grid->emptySlots.size(), 2);
    const auto first = g.grid->emptySlots.first();
    g.add(1);
    g.add(1);
    g.layOut(120);
    EXPECT_EQ(g.host.property("uiInspectorEmptySlots").toInt(), 0);
    EXPECT_EQ(g.grid->emptySlots.size(), 2);
    EXPECT_EQ(g.grid->emptySlots.first(), first);
    EXPECT_TRUE(first->isHidden());
    QPointer<QWidget> slot = first.data();
    delete g.grid;
    EXPECT_TRUE(slot.isNull());
}

TEST(InspectorGridPlacement, WideButtonCaptionFollowsTheColumns)
{
    GridHost g(1);
    QPushButton* wide = g.add(2, QStringLiteral("Apply all"));
    g.layOut(40);
    EXPECT_EQ(wide->text(), QString());
    EXPECT_EQ(wide->geometry().width(), 36); // clamped to the one column
    wide->setText(QStringLiteral("Renamed")); // another part of the program changes the caption meanwhile
    g.host.setProperty("uiInspectorColumns", 2);
    g.layOut(80);
    EXPECT_EQ(wide->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(wide->width(), 76);
}

TEST(InspectorGridPlacement, RefusedArrangementsChangeNothing)
{
    GridHost g(3, 3);
    auto* anchor = g.widgets[2];
    anchor->setProperty("fixedBlockCellAnchor", true);
    QWidget* a = g.widgets[0];
    QWidget* b = g.widgets[1];
    struct Case
    {
        const char* name;
        QList<QWidget*> order;
        QHash<QWidget*, QSize> sizes;
        QSet<QWidget*> gaps;
        QHash<QWidget*, QPoint> positions;
    };
    const Case cases[] = {
        {"a widget listed twice", {a, a, anchor}, {}, {}, {}},
        {"one widget missing", {a, b}, {}, {}, {}},
        {"an override of another size", {a, b, anchor}, {{a, QSize(2, 2)}}, {}, {}},
        {"an override on an anchor", {a, b, anchor}, {{anchor, QSize(1, 1)}}, {}, {}},
        {"a gap on an anchor", {a, b, anchor}, {}, {anchor}, {}},
        {"an override of a widget not listed", {a, b, anchor}, {{new QWidget(&g.host), QSize(1, 1)}}, {}, {}},
        {"positions and gaps together",
         {a, b, anchor},
         {},
         {a},
         {{a, QPoint(0, 0)}, {b, QPoint(2, 0)}, {anchor, QPoint(4, 0)}}},
        {"overlapping positions", {a, b, anchor}, {}, {}, {{a, QPoint(0, 0)}, {b, QPoint(0, 0)}, {anchor, QPoint(4, 0)}}},
        {"an odd-aligned cell", {a, b, anchor}, {}, {}, {{a, QPoint(1, 0)}, {b, QPoint(4, 2)}, {anchor, QPoint(4, 0)}}},
        {"a moved anchor without permission",
         {a, b, anchor},
         {},
         {},
         {{a, QPoint(0, 0)}, {b, QPoint(2, 0)}, {anchor, QPoint(4, 0)}}},
        {"a position for every widget but one", {a, b, anchor}, {}, {}, {{a, QPoint(0, 0)}, {b, QPoint(2, 0)}}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(g.grid->arrange(c.order, c.sizes, c.gaps, c.positions, false)) << c.name;
        for (int index = 0; index < 3; ++index) {
            EXPECT_EQ(g.grid->entries[index].item->widget(), g.widgets[index]) << c.name;
            EXPECT_FALSE(g.grid->entries[index].halfSize.isValid()) << c.name;
            EXPECT_FALSE(g.grid->entries[index].gapBefore) << c.name;
            EXPECT_EQ(g.grid->entries[index].halfX, -1) << c.name;
        }
    }
    EXPECT_TRUE(g.grid->arrange({a, b, anchor}, {}, {}, {{a, QPoint(0, 0)}, {b, QPoint(2, 0)}, {anchor, QPoint(4, 0)}},
                                true));
}

TEST(InspectorGridPlacement, OverridesShrinkIconsAndRemovingThemRestores)
{
    GridHost g(3);
    QPushButton* button = g.add(1);
    button->setIcon(squareIcon());
    button->setIconSize(QSize(32, 32));
    button->setMinimumSize(10, 12);
    button->setMaximumSize(300, 200);
    ASSERT_TRUE(g.grid->arrange({button}, {{button, QSize(1, 1)}}, {}, {}, false));
    g.layOut(120);
    EXPECT_EQ(button->iconSize(), QSize(12, 12));
    EXPECT_EQ(button->size(), QSize(16, 16));
    EXPECT_EQ(Grid::canonicalIconSize(button), QSize(32, 32));
    EXPECT_EQ(button->property("uiInspectorEffectiveSpanX").toInt(), 1);

    ASSERT_TRUE(g.grid->arrange({button}, {{button, QSize(4, 2)}}, {}, {}, false));
    g.layOut(120);
    EXPECT_EQ(button->iconSize(), QSize(32, 32)); // 76 x 36 px leaves room for the full icon
    EXPECT_EQ(button->property("uiInspectorEffectiveSpanX").toInt(), 4);

    ASSERT_TRUE(g.grid->arrange({button}, {}, {}, {}, false));
    EXPECT_EQ(button->iconSize(), QSize(32, 32));
    EXPECT_EQ(button->minimumSize(), QSize(10, 12));
    EXPECT_EQ(button->maximumSize(), QSize(300, 200));
    EXPECT_FALSE(button->property("uiInspectorEffectiveSpanX").isValid());
    EXPECT_FALSE(button->property("uiInspectorCanonicalIconSize").isValid());
    EXPECT_EQ(Grid::canonicalIconSize(button), QSize(32, 32));
}

// ---- Half-cell and slot layouts ------------------------------------------------------------------

// A widget item that reports its own deletion.
struct TracedItem : QWidgetItem
{
    TracedItem(QWidget* widget, bool* deleted)
        : QWidgetItem(widget)
        , deleted(deleted)
    {
    }
    ~TracedItem() override { *deleted = true; }
    bool* deleted;
};

TEST(HalfCellLayout, HoldsEachWidgetOnce)
{
    QWidget host;
    auto* layout = new Grid::HalfCellLayout(&host);
    EXPECT_TRUE(layout->property("uiInspectorGridDependent").toBool());
    auto* widget = new QWidget;
    bool firstDeleted = false;
    bool secondDeleted = false;
    layout->addItem(new TracedItem(widget, &firstDeleted));
    layout->addItem(new TracedItem(widget, &secondDeleted));
    EXPECT_EQ(layout->count(), 1);
    EXPECT_FALSE(firstDeleted);
    EXPECT_TRUE(secondDeleted);
    EXPECT_EQ(widget->parentWidget(), &host);
    EXPECT_EQ(widget->property("uiGridAuthoredSpanX").toInt(), 2);
    EXPECT_FALSE(layout->addWidget(widget, 2, 2));
    bool spacerDeleted = false;
    struct TracedSpacer : QSpacerItem
    {
        explicit TracedSpacer(bool* deleted)
            : QSpacerItem(1, 1)
            , deleted(deleted)
        {
        }
        ~TracedSpacer() override { *deleted = true; }
        bool* deleted;
    };
    layout->addItem(new TracedSpacer(&spacerDeleted));
    EXPECT_TRUE(spacerDeleted);
    EXPECT_EQ(layout->count(), 1);
}

TEST(HalfCellLayout, RefusesSizesAndPositionsOutOfRange)
{
    QWidget host;
    auto* layout = new Grid::HalfCellLayout(&host);
    struct Case
    {
        int w, h, x, y;
        bool accepted;
    };
    const Case cases[] = {{1, 1, -1, -1, true},  {16, 8, 0, 120, true}, {0, 2, -1, -1, false}, {17, 2, -1, -1, false},
                          {2, 9, -1, -1, false}, {4, 2, 13, 0, false},  {2, 2, 0, 127, false}, {2, 2, -1, 3, false}};
    for (const Case& c : cases) {
        auto* widget = new QWidget(&host);
        EXPECT_EQ(layout->addWidget(widget, c.w, c.h, c.x, c.y), c.accepted) << c.w << "x" << c.h << "@" << c.x << "," << c.y;
    }
    EXPECT_EQ(layout->count(), 2);
}

TEST(HalfCellLayout, PlacesAuthoredOrFirstFitAndFillsTheRest)
{
    QWidget host;
    host.setProperty("uiInspectorColumns", 3);
    auto* layout = new Grid::HalfCellLayout(&host);
    auto* a = new QWidget;
    auto* b = new QWidget;
    layout->addWidget(a, 2, 2, 4, 0);
    layout->addWidget(b, 1, 1, 0, 0);
    layout->setGeometry(QRect(0, 0, 120, 200));
    EXPECT_TRUE(host.property("uiHalfCellPositioned").toBool());
    EXPECT_EQ(host.property("uiHalfCellColumns").toInt(), 6);
    EXPECT_EQ(host.property("uiHalfCellRows").toInt(), 2);
    EXPECT_EQ(a->geometry(), QRect(82, 2, 36, 36));
    EXPECT_EQ(b->geometry(), QRect(2, 2, 16, 16));
    EXPECT_EQ(a->property("uiGridHalfX").toInt(), 4);
    EXPECT_TRUE(a->property("uiGridManaged").toBool());
    // Free: (1,0), (0,1), (1,1) and (2..3, 0..1): one square where whole, single half units elsewhere.
    int squares = 0;
    int singles = 0;
    for (const auto& slot : layout->emptySlots) {
        if (slot->isHidden())
            continue;
        EXPECT_TRUE(slot->property("uiHalfCellReserve").toBool());
        (slot->property("uiHalfCellReserveSpan").toInt() == 2 ? squares : singles)++;
    }
    EXPECT_EQ(squares, 1);
    EXPECT_EQ(singles, 3);
    EXPECT_EQ(host.property("uiHalfCellEmptySlots").toInt(), 4);

    // Overlapping authored positions give up on all of them and pack first-fit.
    layout->addWidget(new QWidget, 2, 2, 4, 0);
    const auto packed = layout->pack(120);
    EXPECT_FALSE(packed.positioned);
    EXPECT_EQ(packed.rects, (QList<QRect>{{0, 0, 2, 2}, {2, 0, 1, 1}, {3, 0, 2, 2}}));
}

TEST(HalfCellLayout, ButtonsShowTheirLabelAndIconAsTheCellAllows)
{
    struct Case
    {
        int width;
        int height;
        bool icon;
        QString caption;
        QSize iconSize;
    };
    const Case cases[] = {
        {2, 2, true, QString(), QSize(32, 32)},
        {4, 2, true, QStringLiteral("Label"), QSize(32, 32)},
        {2, 2, false, QStringLiteral("Label"), QSize(32, 32)},
        {1, 1, true, QString(), QSize(12, 12)},
    };
    for (const Case& c : cases) {
        QWidget host;
        auto* layout = new Grid::HalfCellLayout(&host);
        auto* button = new QPushButton(QStringLiteral("old"));
        if (c.icon)
            button->setIcon(squareIcon());
        button->setIconSize(QSize(32, 32));
        button->setProperty("uiCellDisplayLabel", QStringLiteral("Label"));
        layout->addWidget(button, c.width, c.height);
        layout->setGeometry(QRect(0, 0, 320, 200));
        EXPECT_EQ(button->text(), c.caption) << c.width << c.icon;
        EXPECT_EQ(button->iconSize(), c.iconSize) << c.width << c.icon;
        EXPECT_EQ(button->property("uiAuthoredIconSize").toSize(), QSize(32, 32));
    }
}

TEST(HalfCellLayout, HeightFollowsTheWidth)
{
    QWidget host;
    auto* layout = new Grid::HalfCellLayout(&host);
    for (int index = 0; index < 4; ++index)
        layout->addWidget(new QWidget, 2, 2);
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(160), 40);
    EXPECT_EQ(layout->heightForWidth(80), 80);
    EXPECT_EQ(layout->sizeHint(), QSize(320, 40));
    layout->minimumRows = 6;
    EXPECT_EQ(layout->minimumSize(), QSize(20, 120));
    Grid::HalfCellLayout empty;
    empty.emptyRows = 3;
    EXPECT_EQ(empty.minimumSize().height(), 60);
}

TEST(SlotLayout, StacksSlotsAndCentresItems)
{
    QWidget host;
    auto* layout = new Grid::SlotLayout(&host);
    auto* small = new QWidget;
    small->setFixedSize(20, 20);
    auto* wide = new QWidget;
    wide->setMinimumSize(41, 10);
    wide->setMaximumSize(41, 10);
    layout->addWidget(small);
    layout->addWidget(wide);
    layout->addItem(nullptr);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->entries[0].rect, QRect(0, 0, 2, 2)); // 20 px minimum rounds up to a whole cell
    EXPECT_EQ(layout->entries[1].rect, QRect(0, 2, 3, 2)); // 41 px needs three half units
    EXPECT_EQ(layout->sizeHint(), QSize(60, 80));
    EXPECT_EQ(layout->minimumSize(), layout->sizeHint());
    layout->setGeometry(QRect(10, 10, 200, 200));
    EXPECT_EQ(small->geometry(), QRect(20, 20, 20, 20));
    EXPECT_EQ(wide->geometry(), QRect(19, 65, 41, 10));
}

TEST(CellMetrics, RemeasuresOnceAfterRepeatedReparenting)
{
    QWidget first;
    QWidget second;
    auto* widget = new QWidget(&first);
    Grid::ensureManaged(widget);
    auto* metrics = widget->findChild<Grid::CellMetrics*>();
    ASSERT_NE(metrics, nullptr);
    widget->setProperty("uiGridSpanX", 3);
    widget->setProperty("uiGridSpanY", 2);
    widget->setParent(&second);
    EXPECT_TRUE(metrics->pending);
    widget->setParent(&first);
    QCoreApplication::processEvents();
    EXPECT_FALSE(metrics->pending);
    EXPECT_EQ(widget->minimumSize(), QSize(56, 36));
    EXPECT_EQ(widget->maximumSize(), QSize(56, 36));
}

// ---- Sections ------------------------------------------------------------------------------------

struct Section
{
    Section()
    {
        panel.setProperty("panel", true);
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(12);
        header = new QPushButton(QStringLiteral("Section"));
        header->setCheckable(true);
        header->setChecked(true);
        header->setFixedHeight(20);
        header->setProperty("heading", true);
        layout->addWidget(header);
        auto* body = new QWidget;
        body->setFixedHeight(100);
        layout->addWidget(body);
        panel.header = header;
        hit = new SectionHeaderHitArea(&panel, header);
        panel.resize(200, 160);
        panel.show();
        QCoreApplication::processEvents();
    }
    void send(QEvent::Type type, int y)
    {
        QMouseEvent event(type, QPointF(100, y), panel.mapToGlobal(QPointF(100, y)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &event);
    }
    void click(int pressY, int releaseY)
    {
        send(QEvent::MouseButtonPress, pressY);
        send(QEvent::MouseButtonRelease, releaseY);
    }

    SectionPanel panel;
    QPushButton* header = nullptr;
    SectionHeaderHitArea* hit = nullptr;
};

TEST(InspectorSections, HeaderStripAndCollapsedPanelToggle)
{
    struct Case
    {
        const char* name;
        bool expanded;
        bool enabled;
        int press;
        int release;
        bool toggles;
    };
    // The header sits at y 14..33; an expanded section answers down to 6 px below it.
    const Case cases[] = {
        {"body of an expanded section", true, true, 80, 80, false},
        {"just below the header strip", true, true, 39, 39, true},
        {"body of a collapsed section", false, true, 80, 80, true},
        {"press on the strip, release in the body", true, true, 20, 80, false},
        {"disabled header", false, false, 80, 80, false},
    };
    for (const Case& c : cases) {
        Section s;
        s.header->setChecked(c.expanded);
        s.header->setEnabled(c.enabled);
        QCoreApplication::processEvents();
        int toggles = 0;
        QObject::connect(s.header, &QAbstractButton::toggled, s.header, [&toggles] { ++toggles; });
        s.click(c.press, c.release);
        EXPECT_EQ(toggles, c.toggles ? 1 : 0) << c.name;
        EXPECT_FALSE(s.hit->pressedInside) << c.name;
    }
}

TEST(InspectorSections, SeparatorOnlyUnderAnExpandedHeader)
{
    for (const bool expanded : {true, false}) {
        Section s;
        s.header->setChecked(expanded);
        QCoreApplication::processEvents();
        QImage image(s.panel.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        s.panel.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const int y = s.header->geometry().bottom() + 14;
        const bool drawn = image.pixelColor(100, y) == QColor(QStringLiteral("#3c4341"))
                        || image.pixelColor(100, y + 1) == QColor(QStringLiteral("#3c4341"));
        EXPECT_EQ(drawn, expanded);
    }
}

TEST(InspectorSections, SpacingKeepsOneGapBetweenVisibleSections)
{
    QWidget inspector;
    auto* layout = new QVBoxLayout(&inspector);
    layout->setSpacing(6);
    QList<QWidget*> sections;
    for (int index = 0; index < 4; ++index) {
        sections.append(new QWidget);
        layout->addWidget(sections.last());
    }
    auto* spacing = new InspectorSectionSpacing(layout);
    EXPECT_EQ(layout->spacing(), 0);
    const auto gapsBefore = [layout] {
        QList<int> indexes;
        int widget = 0;
        bool gap = false;
        for (int index = 0; index < layout->count(); ++index) {
            QLayoutItem* item = layout->itemAt(index);
            if (dynamic_cast<InspectorSectionSpacing::Gap*>(item)) {
                EXPECT_EQ(item->sizeHint(), QSize(0, 8));
                gap = true;
                continue;
            }
            if (gap)
                indexes.append(widget);
            gap = false;
            ++widget;
        }
        return indexes;
    };
    spacing->update();
    EXPECT_EQ(gapsBefore(), (QList<int>{1, 2, 3}));
    sections[0]->hide();
    sections[2]->hide();
    spacing->update();
    EXPECT_EQ(gapsBefore(), (QList<int>{3})); // the first visible section has none
    sections[0]->show();
    sections[0]->setProperty("inspectorTrailingSceneGrip", true);
    spacing->update();
    EXPECT_EQ(gapsBefore(), (QList<int>{3}));
    // Spacers of others stay where they are.
    layout->insertStretch(0);
    spacing->update();
    EXPECT_NE(dynamic_cast<QSpacerItem*>(layout->itemAt(0)), nullptr);
}

} // namespace
