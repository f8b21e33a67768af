// The pointer gestures over the Retopo view: clicks, box and lasso areas, Control paths, drag-weld and the
// right-button subtract, driven by the regression run's hooks and by real events; the area tests.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/select/select.h"
#include "input_fixture.h"

#include <gtest/gtest.h>

using InputFixture::Scene;
using Retopo::Editor;
using Retopo::Tools::Select;
using Selection = std::set<std::uint32_t>;

namespace {

// Vertex index of column x, row y of the 4 x 4 grid.
std::uint32_t v(int x, int y)
{
    return std::uint32_t(y * 4 + x);
}

QRectF around(const QPointF& a, const QPointF& b, double margin = 10)
{
    return QRectF(a, b).normalized().adjusted(-margin, -margin, margin, margin);
}

} // namespace

TEST(PointerGestures, ClickPicksAndShiftClickAddsThroughTheHooks)
{
    Scene scene;
    scene.selectMode(0);
    scene.editor().click(scene.at(v(1, 1)));
    EXPECT_EQ(scene.selection(), Selection{v(1, 1)});
    scene.editor().click(scene.at(v(2, 1)), Qt::ShiftModifier);
    EXPECT_EQ(scene.selection(), (Selection{v(1, 1), v(2, 1)}));
    // A click on empty space clears the selection.
    scene.editor().click(QPointF(5, 5));
    EXPECT_TRUE(scene.selection().empty());
    EXPECT_FALSE(scene.editor().areaSelectActive);
    EXPECT_FALSE(scene.editor().pointerGestureActive);
}

TEST(PointerGestures, ALoopClickSelectsTheWholeEdgeLoop)
{
    Scene scene;
    scene.selectMode(1);
    scene.editor().selectLoopCheck->setChecked(true);
    // The middle of the edge between (1, 1) and (2, 1): its loop is the whole grid line y = 1.
    scene.editor().click((scene.at(v(1, 1)) + scene.at(v(2, 1))) / 2);
    EXPECT_EQ(scene.selection(), (Selection{v(0, 1), v(1, 1), v(2, 1), v(3, 1)}));
    EXPECT_EQ(scene.editor().selectedEdges.size(), 3u);
}

TEST(PointerGestures, BoxAndLassoSelectWhatTheyEnclose)
{
    Scene scene;
    scene.selectMode(0, 1);
    const QRectF box = around(scene.at(v(1, 1)), scene.at(v(2, 1)));
    scene.drag(box.topLeft(), box.bottomRight());
    EXPECT_EQ(scene.selection(), (Selection{v(1, 1), v(2, 1)}));

    // A lasso around one vertex, drawn with Shift, adds it.
    scene.selectMode(0, 0);
    const QPointF c = scene.at(v(3, 3));
    const QPointF path[] = {c + QPointF(-8, -8), c + QPointF(8, -8), c + QPointF(8, 8), c + QPointF(-8, 8)};
    scene.mouse(QEvent::MouseButtonPress, path[0], Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    for (const QPointF& p : path)
        scene.mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    scene.mouse(QEvent::MouseButtonRelease, path[3], Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(scene.selection(), (Selection{v(1, 1), v(2, 1), v(3, 3)}));
}

TEST(PointerGestures, AFaceOnlyBoxSelectsAFaceItCrossesWithoutItsCorners)
{
    Scene scene;
    scene.selectMode(2, 1);
    // A small box in the middle of the face (1,1)-(2,2) holds none of its corners.
    const QPointF middle = (scene.at(v(1, 1)) + scene.at(v(2, 2))) / 2.0;
    scene.drag(middle - QPointF(4, 4), middle + QPointF(4, 4));
    EXPECT_EQ(scene.selection(), (Selection{v(1, 1), v(2, 1), v(1, 2), v(2, 2)}));
    EXPECT_EQ(scene.editor().selectedFaces.size(), 1u);
}

TEST(PointerGestures, ControlClickSelectsTheShortestChain)
{
    Scene scene;
    scene.selectMode(0);
    scene.editor().click(scene.at(v(0, 0)));
    scene.editor().click(scene.at(v(3, 0)), Qt::ControlModifier);
    EXPECT_EQ(scene.selection(), (Selection{v(0, 0), v(1, 0), v(2, 0), v(3, 0)}));
    EXPECT_EQ(scene.editor().selectedEdges.size(), 3u);
    EXPECT_EQ(scene.mesh().positions.size(), 16u) << "a path click moves nothing";
}

TEST(PointerGestures, ControlDragOntoAnotherVertexWelds)
{
    Scene scene;
    scene.selectMode(0);
    const std::size_t entries = scene.editor().history.size();
    scene.drag(scene.at(v(1, 1)), scene.at(v(2, 1)), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(scene.mesh().positions.size(), 15u);
    EXPECT_EQ(scene.editor().history.size(), entries + 1) << "one undo step";
    EXPECT_EQ(scene.editor().weldTargetVertex, -1);
}

TEST(PointerGestures, RightDragSubtractsAndEscapeRestores)
{
    Scene scene;
    scene.selectMode(0, 1);
    const QRectF all = around(scene.at(v(0, 0)), scene.at(v(3, 3)));
    scene.drag(all.topLeft(), all.bottomRight());
    ASSERT_EQ(scene.selection().size(), 16u);

    const QRectF one = around(scene.at(v(1, 1)), scene.at(v(1, 1)));
    scene.drag(one.topLeft(), one.bottomRight(), Qt::RightButton);
    EXPECT_EQ(scene.selection().size(), 15u);
    EXPECT_EQ(scene.selection().count(v(1, 1)), 0u);
    EXPECT_FALSE(scene.editor().subtractAreaActive);

    // Escape in the middle of a right drag gives the selection back.
    scene.mouse(QEvent::MouseButtonPress, one.topLeft(), Qt::RightButton, Qt::RightButton);
    scene.mouse(QEvent::MouseMove, scene.at(v(3, 3)) + QPointF(10, 10), Qt::NoButton, Qt::RightButton);
    EXPECT_TRUE(scene.editor().subtractAreaActive);
    scene.key(QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_FALSE(scene.editor().subtractAreaActive);
    EXPECT_EQ(scene.selection().size(), 15u);
    // A right click on one vertex removes it.
    scene.editor().rightClick(scene.at(v(2, 2)));
    EXPECT_EQ(scene.selection().size(), 14u);
}

TEST(PointerGestures, RealQTestClickAndDragReachTheEditor)
{
    Scene scene;
    scene.selectMode(0, 1);
    QTest::mouseClick(scene.view.get(), Qt::LeftButton, Qt::NoModifier, scene.at(v(2, 2)).toPoint());
    EXPECT_EQ(scene.selection(), Selection{v(2, 2)});
    QTest::mouseClick(scene.view.get(), Qt::LeftButton, Qt::ShiftModifier, scene.at(v(0, 3)).toPoint());
    EXPECT_EQ(scene.selection(), (Selection{v(2, 2), v(0, 3)}));
}

TEST(PointerGestures, ADragOfThreePixelsEmptiesTheSelectionUnlessShiftIsHeld)
{
    Scene scene;
    scene.selectMode(0, 1);
    scene.editor().click(scene.at(v(1, 1)));
    const QPointF empty(6, 6);
    scene.mouse(QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
    scene.mouse(QEvent::MouseMove, empty + QPointF(2, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(scene.selection(), Selection{v(1, 1)}) << "under 3 px it may still be a click";
    scene.mouse(QEvent::MouseMove, empty + QPointF(4, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(scene.selection().empty());
    scene.mouse(QEvent::MouseButtonRelease, empty + QPointF(4, 0), Qt::LeftButton, Qt::NoButton);
}

TEST(PointerGestures, WithoutATargetAPressExplainsWhatToDo)
{
    Scene scene(InputFixture::grid(), false);
    scene.editor().setTool(Editor::SelectTool, true, true);
    scene.editor().selectionShapeCombo->setCurrentIndex(1); // the circle brush answers for itself
    scene.editor().click(QPointF(200, 150));
    ASSERT_FALSE(scene.messages.isEmpty());
    EXPECT_EQ(scene.messages.last(), "Select a child _low mesh in Scene, or create one with +");
}

TEST(SelectionArea, ContainsAndTouches)
{
    const auto box = Select::makeSelectionArea(QPolygonF{{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    struct Case {
        QPointF a, b;
        bool contains, touches;
    } cases[] = {
        {{5, 5}, {5, 5}, true, true},
        {{10, 5}, {10, 5}, true, true},          // on the outline
        {{10.005, 5}, {10.005, 5}, true, true},  // within 0.01 px of it
        {{11, 5}, {12, 5}, false, false},
        {{-5, 5}, {15, 5}, false, true},         // crosses without an end inside
        {{-5, -5}, {-1, 20}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Select::areaContainsPoint(box, c.a), c.contains) << c.a.x() << "," << c.a.y();
        EXPECT_EQ(Select::areaTouchesSegment(box, c.a, c.b), c.touches) << c.a.x() << "," << c.a.y();
    }
    const auto line = Select::makeSelectionArea(QPolygonF{{0, 0}, {10, 0}});
    EXPECT_FALSE(Select::areaContainsPoint(line, {5, 0}));
    EXPECT_FALSE(Select::areaTouchesSegment(line, {5, -1}, {5, 1}));
}
