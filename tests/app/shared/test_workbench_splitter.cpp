#include "app/shared/inspector_grid.h"
#include "app/shared/status_splitter.h"
#include "app/shared/workbench_splitter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

// Lets a test move the handle the way a drag does (the splitter reports splitterMoved).
class DraggableDock : public StatusDock
{
public:
    using StatusDock::StatusDock;
    using QSplitter::moveSplitter;
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

TEST(StatusDock, ConstructionSetsUpBothPanes)
{
    auto* main = new QWidget;
    auto* status = new QWidget;
    StatusDock dock(main, status);
    EXPECT_EQ(dock.objectName(), "sharedStatusSplitter");
    EXPECT_EQ(dock.orientation(), Qt::Vertical);
    EXPECT_EQ(dock.handleWidth(), 12);
    EXPECT_TRUE(dock.property("alwaysVisibleGrip").toBool());
    EXPECT_EQ(dock.property("statusHalfUnits").toInt(), 0);
    EXPECT_EQ(dock.widget(0), main);
    EXPECT_EQ(dock.widget(1), status);
    EXPECT_FALSE(dock.isCollapsible(0));
    EXPECT_TRUE(dock.isCollapsible(1));
    EXPECT_EQ(status->maximumHeight(), 160);
    EXPECT_EQ(status->minimumHeight(), 0);
    EXPECT_EQ(status->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    EXPECT_TRUE(dynamic_cast<WorkbenchSplitter::Handle*>(dock.handle(1)));
    EXPECT_EQ(dock.handle(1)->cursor().shape(), Qt::SizeVerCursor);
}

TEST(StatusDock, HeightsSnapToHalfUnits)
{
    const struct
    {
        int height;
        int halfUnits;
    } cases[] = {{0, 0}, {15, 0}, {19, 0}, {20, 2}, {30, 2}, {49, 2}, {50, 3}, {70, 4}, {150, 8}, {400, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(StatusDock::halfUnitsForHeight(c.height), c.halfUnits) << c.height;
}

TEST(StatusDock, AcceptsOnlyCollapsedOrTwoToEight)
{
    for (const auto& [value, accepted] :
         {std::pair{0, true}, {2, true}, {8, true}, {1, false}, {9, false}, {-2, false}}) {
        StatusDock dock(new QWidget, new QWidget);
        ASSERT_TRUE(StatusDock::setStatusHalfUnits(&dock, 5));
        EXPECT_EQ(StatusDock::setStatusHalfUnits(&dock, value), accepted) << value;
        const int expected = accepted ? value : 5;
        EXPECT_EQ(dock.statusHalfUnits, expected) << value;
        EXPECT_EQ(dock.property("statusHalfUnits").toInt(), expected) << value;
    }
    EXPECT_FALSE(StatusDock::setStatusHalfUnits(nullptr, 2));
}

TEST(StatusDock, ShownDockGivesTheStatusItsHalfUnits)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* dock = new StatusDock(new QWidget, new QWidget);
    layout->addWidget(dock);
    ASSERT_TRUE(StatusDock::setStatusHalfUnits(dock, 3));
    window.resize(300, 500);
    window.show();
    settle();
    ASSERT_EQ(dock->height(), 500);
    EXPECT_EQ(dock->sizes(), QList<int>({428, 60}));

    ASSERT_TRUE(StatusDock::setStatusHalfUnits(dock, 0));
    EXPECT_EQ(dock->sizes().value(1), 0);
    window.resize(300, 420);
    settle();
    EXPECT_EQ(dock->sizes().value(1), 0);
}

TEST(StatusDock, DragReportsHalfUnitsAndSnapsOnlyWithConsent)
{
    struct Case
    {
        int statusHeight;
        int reported;
    };
    for (const bool ownerAccepts : {true, false}) {
        for (const Case c : {Case{15, 0}, Case{30, 2}, Case{150, 8}}) {
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* dock = new DraggableDock(new QWidget, new QWidget);
            layout->addWidget(dock);
            ASSERT_TRUE(StatusDock::setStatusHalfUnits(dock, 4));
            QList<int> reports;
            dock->onStatusResized = [&](int halfUnits) {
                reports.append(halfUnits);
                if (ownerAccepts)
                    StatusDock::setStatusHalfUnits(dock, halfUnits);
            };
            window.resize(300, 500);
            window.show();
            settle();
            dock->moveSplitter(500 - dock->handleWidth() - c.statusHeight, 1);
            ASSERT_FALSE(reports.isEmpty()) << c.statusHeight;
            EXPECT_EQ(reports.last(), c.reported) << c.statusHeight;
            const int expected = (ownerAccepts ? c.reported : 4) * 20;
            EXPECT_EQ(dock->sizes().value(1), expected) << c.statusHeight << ownerAccepts;
        }
    }
}

TEST(WorkbenchSplitterHandle, GripFollowsTheAnchorOnlyInTallHandles)
{
    const struct
    {
        int height;
        int anchorY;
        int gripY;
    } cases[] = {
        {300, 100, 100}, // follows the anchor's centre
        {300, 5, 18},    // kept 18 px from the top
        {300, 295, 281}, // and from the bottom
        {30, 5, 14},     // too short to follow: its own centre
    };
    for (const auto& c : cases) {
        QWidget window;
        window.resize(400, 400);
        WorkbenchSplitter splitter(Qt::Horizontal, &window);
        splitter.setGeometry(0, 0, 400, c.height);
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        auto* anchor = new QWidget(&window);
        anchor->setGeometry(0, c.anchorY - 5, 10, 11);
        splitter.gripAnchor = anchor;
        window.show();
        settle();
        auto* handle = dynamic_cast<WorkbenchSplitter::Handle*>(splitter.handle(1));
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->height(), c.height);
        EXPECT_EQ(handle->gripCentre().y(), c.gripY) << c.height << " " << c.anchorY;
        EXPECT_EQ(handle->gripCentre().x(), handle->rect().center().x());
    }
}

TEST(WorkbenchSplitterHandle, HidingWhilePressedClearsTheHighlight)
{
    WorkbenchSplitter splitter(Qt::Horizontal);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(300, 200);
    splitter.show();
    settle();
    auto* handle = dynamic_cast<WorkbenchSplitter::Handle*>(splitter.handle(1));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);
    const QPointF at(handle->width() / 2.0, handle->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    EXPECT_TRUE(handle->pressed);
    EXPECT_TRUE(handle->property("gripHighlighted").toBool());

    splitter.hide();
    EXPECT_FALSE(handle->pressed);
    EXPECT_FALSE(handle->property("gripHighlighted").toBool());
    splitter.show();
    settle();
    EXPECT_FALSE(handle->highlighted());

    // A right-button press does not count as grabbing the handle.
    QMouseEvent right(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &right);
    EXPECT_FALSE(handle->pressed);

    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(handle, &enter);
    EXPECT_TRUE(handle->property("gripHighlighted").toBool());
    handle->setEnabled(false);
    EXPECT_FALSE(handle->property("gripHighlighted").toBool());
    EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);
}

TEST(WorkbenchSplitter, SharingDropsOneShotStateAndFollowsTheSharedCount)
{
    WorkbenchSplitter splitter(Qt::Horizontal);
    splitter.addWidget(new QWidget);
    auto* area = new QScrollArea;
    splitter.addWidget(area);
    splitter.savedState = QByteArray("state");
    WorkbenchSplitter::setSharedInspectorWidth(&splitter);
    EXPECT_FALSE(splitter.sharedInspectorWidth) << "without an inspector nothing is shared";
    EXPECT_FALSE(splitter.savedState.isEmpty());

    WorkbenchSplitter::attachInspector(&splitter, area, 8);
    InspectorWidth* width = InspectorWidth::instance();
    int before = 0;
    for (const auto& listener : width->listeners)
        before += listener.receiver == &splitter;
    WorkbenchSplitter::setSharedInspectorWidth(&splitter);
    WorkbenchSplitter::setSharedInspectorWidth(&splitter);
    EXPECT_TRUE(splitter.sharedInspectorWidth);
    EXPECT_TRUE(splitter.savedState.isEmpty());
    EXPECT_EQ(splitter.initialInspectorWidth, 0);
    int after = 0;
    for (const auto& listener : width->listeners)
        after += listener.receiver == &splitter;
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 1);

    splitter.resize(1000, 300);
    splitter.show();
    settle();
    EXPECT_EQ(splitter.sizes().value(1), (width->columns + 1) * gridUnit);
}

// A shared splitter is built hidden, before any layout gave it its size: snapped then, it fits one
// column only. Its first show must already give the inspector the shared count, not a frame later
// (a busy program paints the one-column inspector meanwhile).
TEST(WorkbenchSplitter, FirstShowGivesTheSharedCountAtOnce)
{
    InspectorWidth* width = InspectorWidth::instance();
    const int kept = width->columns;
    for (const int shared : {6, 2}) {
        SCOPED_TRACE(shared);
        width->columns = shared;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* splitter = new WorkbenchSplitter(Qt::Horizontal, &window);
        layout->addWidget(splitter);
        splitter->addWidget(new QWidget);
        auto* area = new QScrollArea;
        splitter->addWidget(area);
        WorkbenchSplitter::attachInspector(splitter, area, 8);
        splitter->setSizes({1000, 160});
        WorkbenchSplitter::setSharedInspectorWidth(splitter);
        ASSERT_EQ(area->property("uiInspectorColumns").toInt(), 1) << "snapped before any layout sized it";

        window.resize(1600, 1000);
        window.show(); // no event processed: what the first frame shows
        EXPECT_EQ(area->property("uiInspectorColumns").toInt(), shared);
        EXPECT_EQ(splitter->sizes().value(1), (shared + 1) * gridUnit);
        settle();
        EXPECT_EQ(area->property("uiInspectorColumns").toInt(), shared);
        EXPECT_EQ(splitter->sizes().value(1), (shared + 1) * gridUnit);
    }
    width->columns = kept;
}

} // namespace
