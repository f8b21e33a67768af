#include "ui/scene_tree_widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using QtUi::SceneResizeGrip;
using QtUi::SceneVisibilityDrag;

struct Call {
    QStringList ids;
    bool visible;
};

// A list of 16 objects in a shown window; rows 0 to 11 carry an eye, the others none. Even rows are
// visible.
struct SceneFixture {
    SceneFixture()
    {
        for (int row = 0; row < 16; ++row)
            model.appendRow(new QStandardItem(QStringLiteral("object%1").arg(row)));
        auto *layout = new QVBoxLayout(&window);
        view = new QListView(&window);
        view->setUniformItemSizes(true);
        // Scene trees track the pointer for their hover marks; without tracking Qt drops button-less moves.
        view->viewport()->setMouseTracking(true);
        view->setModel(&model);
        layout->addWidget(view);
        window.resize(240, 600);
        drag = new SceneVisibilityDrag(
            view,
            [](const QModelIndex &index) -> std::optional<std::pair<QString, bool>> {
                if (index.row() >= 12)
                    return std::nullopt;
                return std::make_pair(index.data().toString(), index.row() % 2 == 0);
            },
            [this](const QStringList &ids, bool visible) { commits.push_back({ids, visible}); },
            [this](const QStringList &ids, bool visible) { previews.push_back({ids, visible}); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPoint rowPoint(int row) const { return view->visualRect(model.index(row, 0)).center(); }

    // Sends a mouse event straight to the viewport; returns whether it was accepted by the filter or view.
    void mouse(QEvent::Type type, QPoint point, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
    }
    void press(int row) { mouse(QEvent::MouseButtonPress, rowPoint(row), Qt::LeftButton, Qt::LeftButton); }
    void moveTo(int row) { mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, Qt::LeftButton); }
    void release(int row) { mouse(QEvent::MouseButtonRelease, rowPoint(row), Qt::LeftButton, Qt::NoButton); }

    QWidget window;
    QStandardItemModel model;
    QListView *view = nullptr;
    SceneVisibilityDrag *drag = nullptr;
    std::vector<Call> commits;
    std::vector<Call> previews;
};

QStringList objects(int first, int last)
{
    QStringList ids;
    for (int row = first; row <= last; ++row)
        ids << QStringLiteral("object%1").arg(row);
    return ids;
}

TEST(SceneVisibilityDrag, SweepCommitsOnceOnRelease)
{
    SceneFixture f;
    f.press(0);
    EXPECT_TRUE(f.view->property("sceneVisibilityDragging").toBool());
    f.moveTo(1);
    f.moveTo(2);
    f.moveTo(3);
    EXPECT_TRUE(f.commits.empty());
    f.release(3);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(f.commits[0].ids, objects(0, 3));
    EXPECT_FALSE(f.commits[0].visible); // row 0 was visible
    ASSERT_GE(f.previews.size(), 3u);
    EXPECT_EQ(f.previews.front().ids, objects(0, 0));
    EXPECT_EQ(f.previews[f.previews.size() - 2].ids, objects(0, 3));
    EXPECT_TRUE(f.previews.back().ids.isEmpty());
    EXPECT_FALSE(f.view->property("sceneVisibilityDragging").toBool());
    EXPECT_FALSE(f.drag->isDragging());
}

TEST(SceneVisibilityDrag, FastMoveTouchesEveryRowOnce)
{
    SceneFixture f;
    f.press(1); // hidden: the drag shows
    f.moveTo(10);
    f.moveTo(0); // back over rows already touched, then one new
    f.release(0);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(f.commits[0].ids, objects(1, 10) << QStringLiteral("object0"));
    EXPECT_TRUE(f.commits[0].visible);
}

TEST(SceneVisibilityDrag, RowsWithoutEyeAreSkipped)
{
    SceneFixture f;
    f.press(10);
    f.moveTo(15);
    f.release(15);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(f.commits[0].ids, objects(10, 11));
}

TEST(SceneVisibilityDrag, EndsWithoutCommit)
{
    struct Case {
        const char *name;
        std::function<void(SceneFixture &)> interrupt;
    };
    const std::vector<Case> cases = {
        {"move without button",
         [](SceneFixture &f) { f.mouse(QEvent::MouseMove, f.rowPoint(4), Qt::NoButton, Qt::NoButton); }},
        {"window deactivated",
         [](SceneFixture &f) {
             QEvent event(QEvent::WindowDeactivate);
             QCoreApplication::sendEvent(&f.window, &event);
         }},
        {"tree disabled", [](SceneFixture &f) { f.view->setEnabled(false); }},
        {"tree hidden", [](SceneFixture &f) { f.view->hide(); }},
        {"mouse ungrab",
         [](SceneFixture &f) {
             QEvent event(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(f.view->viewport(), &event);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        f.press(0);
        f.moveTo(2);
        c.interrupt(f);
        EXPECT_FALSE(f.drag->isDragging());
        EXPECT_FALSE(f.view->property("sceneVisibilityDragging").toBool());
        ASSERT_FALSE(f.previews.empty());
        EXPECT_TRUE(f.previews.back().ids.isEmpty());
        // A later release belongs to no drag.
        f.release(3);
        EXPECT_TRUE(f.commits.empty());
    }
}

TEST(SceneVisibilityDrag, KeysAndWheelAreSwallowedDuringADrag)
{
    SceneFixture f;
    f.view->setFocus();
    f.view->setCurrentIndex(f.model.index(5, 0));
    f.press(0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(f.view, &escape));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(f.view, &down);
    EXPECT_EQ(f.view->currentIndex().row(), 5);
    EXPECT_TRUE(f.drag->isDragging());
    f.release(0);
    EXPECT_EQ(f.commits.size(), 1u);
    // Once the drag ended the keys reach the view again.
    QCoreApplication::sendEvent(f.view, &down);
    EXPECT_EQ(f.view->currentIndex().row(), 6);
}

TEST(SceneVisibilityDrag, PressesOffTheEyesReachTheTree)
{
    SceneFixture f;
    f.view->setCurrentIndex(f.model.index(5, 0));
    f.press(13); // no eye: the view selects the row as usual
    EXPECT_FALSE(f.drag->isDragging());
    EXPECT_EQ(f.view->currentIndex().row(), 13);
    f.release(13);
    // Other buttons on an eye start nothing and reach the view.
    f.mouse(QEvent::MouseButtonPress, f.rowPoint(2), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(f.drag->isDragging());
    EXPECT_EQ(f.view->currentIndex().row(), 2);
    f.mouse(QEvent::MouseButtonRelease, f.rowPoint(2), Qt::RightButton, Qt::NoButton);
    f.view->setCurrentIndex(f.model.index(13, 0));
    f.press(4); // on an eye: the view never sees it
    EXPECT_TRUE(f.drag->isDragging());
    EXPECT_EQ(f.view->currentIndex().row(), 13);
    f.release(4);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(f.commits[0].ids, objects(4, 4));
    EXPECT_EQ(f.previews.size(), 2u);
}

TEST(SceneVisibilityDrag, DoubleClickOnAnEyeIsConsumed)
{
    SceneFixture f;
    int activations = 0;
    QObject::connect(f.view, &QAbstractItemView::doubleClicked, f.view, [&] { ++activations; });
    const auto doubleClick = [&](int row) {
        f.mouse(QEvent::MouseButtonPress, f.rowPoint(row), Qt::LeftButton, Qt::LeftButton);
        f.mouse(QEvent::MouseButtonRelease, f.rowPoint(row), Qt::LeftButton, Qt::NoButton);
        f.mouse(QEvent::MouseButtonDblClick, f.rowPoint(row), Qt::LeftButton, Qt::LeftButton);
        f.mouse(QEvent::MouseButtonRelease, f.rowPoint(row), Qt::LeftButton, Qt::NoButton);
    };
    doubleClick(3);
    EXPECT_EQ(activations, 0);
    doubleClick(14);
    EXPECT_EQ(activations, 1);
}

// A grip that counts the drags it was told to drop.
class CountingGrip : public SceneResizeGrip
{
public:
    using SceneResizeGrip::SceneResizeGrip;
    void resetDrag() override { ++resets; }
    int resets = 0;
};

struct GripFixture {
    GripFixture()
    {
        auto *layout = new QVBoxLayout(&window);
        grip = new CountingGrip(&window);
        layout->addWidget(grip);
        window.resize(200, 60);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void send(QEvent::Type type)
    {
        QEvent event(type);
        QCoreApplication::sendEvent(grip, &event);
    }
    void mouse(QEvent::Type type)
    {
        const QPoint centre = grip->rect().center();
        QMouseEvent event(type, centre, grip->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &event);
    }
    QWidget window;
    CountingGrip *grip = nullptr;
};

TEST(SceneResizeGrip, StartsPlain)
{
    GripFixture f;
    EXPECT_EQ(f.grip->height(), 12);
    EXPECT_EQ(f.grip->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(f.grip->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
    EXPECT_EQ(f.grip->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(SceneResizeGrip, HighlightFollowsHoverAndPress)
{
    GripFixture f;
    f.send(QEvent::Enter);
    EXPECT_TRUE(f.grip->property("gripHighlighted").toBool());
    f.mouse(QEvent::MouseButtonPress);
    f.send(QEvent::Leave);
    EXPECT_TRUE(f.grip->property("gripHighlighted").toBool()); // still pressed
    f.mouse(QEvent::MouseButtonRelease);
    EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
    EXPECT_EQ(f.grip->resets, 0);
}

TEST(SceneResizeGrip, InterruptionsClearTheStateAndTheDrag)
{
    for (const QEvent::Type type : {QEvent::Hide, QEvent::WindowDeactivate, QEvent::UngrabMouse}) {
        SCOPED_TRACE(int(type));
        GripFixture f;
        f.send(QEvent::Enter);
        f.mouse(QEvent::MouseButtonPress);
        f.send(type);
        EXPECT_EQ(f.grip->resets, 1);
        EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
        // The hover is gone too: releasing does not bring the highlight back.
        f.mouse(QEvent::MouseButtonRelease);
        EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
    }
}

TEST(SceneResizeGrip, DisabledGripIsNeverHighlighted)
{
    GripFixture f;
    f.send(QEvent::Enter);
    f.grip->setEnabled(false);
    EXPECT_EQ(f.grip->resets, 1);
    EXPECT_EQ(f.grip->cursor().shape(), Qt::ArrowCursor);
    f.send(QEvent::Enter);
    f.mouse(QEvent::MouseButtonPress);
    EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
    EXPECT_FALSE(f.grip->isHighlighted());
    f.grip->setEnabled(true);
    EXPECT_EQ(f.grip->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(f.grip->resets, 1);
}

} // namespace
