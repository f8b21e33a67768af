// The editor's event filter: which state takes a key or wheel event first, temporary tools held by their
// key, taps and double taps, and what passes on to the view.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/inset/inset.h"
#include "input_fixture.h"

#include "app/shared/number_edits.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

#include <gtest/gtest.h>

using InputFixture::Scene;
using Retopo::Editor;

TEST(EventFilter, ToolKeysTable)
{
    struct Case {
        const char* name;
        int from;
        bool target;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
        int tool; // the tool right after the press
    } cases[] = {
        {"E holds Move", Editor::SelectTool, true, Qt::Key_E, Qt::NoModifier, true, Editor::MoveTool},
        {"Shift+E is no tool key", Editor::SelectTool, true, Qt::Key_E, Qt::ShiftModifier, false, Editor::SelectTool},
        {"Shift+I holds Loop Cut", Editor::SelectTool, true, Qt::Key_I, Qt::ShiftModifier, true, Editor::LoopCutTool},
        {"the current tool's key does nothing", Editor::MoveTool, true, Qt::Key_E, Qt::NoModifier, false,
         Editor::MoveTool},
        {"W without a target", Editor::SelectLassoTool, false, Qt::Key_W, Qt::NoModifier, true, Editor::SelectTool},
        {"L without a target", Editor::SelectTool, false, Qt::Key_L, Qt::NoModifier, true, Editor::SelectLassoTool},
        {"Q needs a target", Editor::SelectTool, false, Qt::Key_Q, Qt::NoModifier, false, Editor::SelectTool},
    };
    for (const Case& c : cases) {
        Scene scene(InputFixture::grid(), c.target);
        scene.editor().setTool(c.from, true, true);
        EXPECT_EQ(scene.key(QEvent::KeyPress, c.key, c.modifiers), c.consumed) << c.name;
        EXPECT_EQ(scene.editor().currentTool, c.tool) << c.name;
    }
}

TEST(EventFilter, HoldingAToolKeyReturnsAndADoubleTapKeepsIt)
{
    Scene scene;
    scene.tool(Editor::SelectTool);
    scene.key(QEvent::KeyPress, Qt::Key_E);
    EXPECT_EQ(scene.editor().currentTool, Editor::MoveTool);
    EXPECT_EQ(scene.editor().baseTool, Editor::SelectTool);
    QThread::msleep(300);
    scene.key(QEvent::KeyRelease, Qt::Key_E);
    EXPECT_EQ(scene.editor().currentTool, Editor::SelectTool);
    EXPECT_EQ(scene.editor().baseTool, -1);

    scene.tap(Qt::Key_E);
    EXPECT_EQ(scene.editor().currentTool, Editor::SelectTool) << "a single tap returns";
    scene.tap(Qt::Key_E);
    EXPECT_EQ(scene.editor().currentTool, Editor::MoveTool) << "a double tap keeps the tool";
    EXPECT_EQ(scene.editor().baseTool, -1);
}

TEST(EventFilter, IStartsTheInsetOnlyWithFacesAndWithoutSymmetry)
{
    Scene scene;
    scene.selectMode(2);
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_I));
    EXPECT_FALSE(scene.editor().insetActive);
    EXPECT_EQ(scene.messages.last(), "Inset: select faces first");

    scene.editor().selectedVertices = {0, 1, 4, 5};
    scene.editor().selectedFaces = {{0, 1, 4, 5}};
    scene.editor().rebuildFaceEdgeSet();
    scene.view->symmetry = true;
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_I)) << "swallowed";
    EXPECT_FALSE(scene.editor().insetActive);
    scene.view->symmetry = false;
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_I));
    EXPECT_TRUE(scene.editor().insetActive);
    EXPECT_EQ(scene.editor().insetTool().faces, (std::set<int>{0}));
    EXPECT_EQ(scene.editor().currentTool, Editor::SelectTool) << "I alone is no tool key";
}

TEST(EventFilter, InsetKeysAndTypedValues)
{
    Scene scene;
    scene.selectMode(2);
    scene.editor().selectedVertices = {0, 1, 4, 5};
    scene.editor().selectedFaces = {{0, 1, 4, 5}};
    scene.editor().rebuildFaceEdgeSet();
    const Retopo::Topology before = scene.mesh();
    ASSERT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_I));
    Retopo::InsetOptions& options = scene.editor().insetTool().options;
    EXPECT_TRUE(options.boundary);
    scene.tap(Qt::Key_B, Qt::NoModifier, "b");
    scene.tap(Qt::Key_I, Qt::NoModifier, "i");
    scene.tap(Qt::Key_O, Qt::NoModifier, "o");
    EXPECT_FALSE(options.boundary);
    EXPECT_TRUE(options.individual);
    EXPECT_TRUE(options.outset);
    // "-" alone does not parse and changes nothing.
    scene.tap(Qt::Key_Minus, Qt::NoModifier, "-");
    EXPECT_EQ(options.thickness, 0.0);
    for (const char* c : {"0", ".", "2"})
        scene.tap(QChar::fromLatin1(*c).unicode(), Qt::NoModifier, QString::fromLatin1(c));
    // With Control the text carries a control character: the digit comes from the key code.
    scene.tap(Qt::Key_5, Qt::ControlModifier, QString(QChar(0x05)));
    EXPECT_DOUBLE_EQ(options.depth, -0.025 * 10);
    scene.tap(Qt::Key_Backspace);
    EXPECT_DOUBLE_EQ(options.thickness, 0.2);
    // The pointer moves nothing while typed text is there; without it, left of the start gives 0.
    scene.editor().insetTool().typedInput.clear();
    scene.mouse(QEvent::MouseMove, scene.editor().insetTool().startPos - QPointF(50, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(options.thickness, 0.0);
    scene.mouse(QEvent::MouseMove, scene.editor().insetTool().startPos - QPointF(50, 0), Qt::NoButton, Qt::NoButton,
                Qt::ControlModifier);
    EXPECT_LT(options.depth, 0.0);
    // The inset computation refuses here, so Enter applies nothing; Escape restores the mesh.
    EXPECT_FALSE(scene.editor().insetTool().applyAllowed);
    scene.tap(Qt::Key_Return);
    EXPECT_TRUE(scene.editor().insetActive);
    scene.tap(Qt::Key_Escape);
    EXPECT_FALSE(scene.editor().insetActive);
    EXPECT_EQ(scene.mesh().positions, before.positions);
}

TEST(EventFilter, BracketsStepTheBrushRadiusByFive)
{
    Scene scene;
    scene.tool(Retopo::Editor::MoveTool);
    const int radius = scene.editor().brushRadiusEdit->value();
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_BracketRight));
    EXPECT_EQ(scene.editor().brushRadiusEdit->value(), radius + 5);
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_BracketLeft));
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_BracketLeft));
    EXPECT_EQ(scene.editor().brushRadiusEdit->value(), radius - 5);
}

TEST(EventFilter, FWithoutASelectionReachesTheView)
{
    Scene scene;
    scene.selectMode(0);
    EXPECT_FALSE(scene.key(QEvent::KeyPress, Qt::Key_F));
    scene.editor().selectedVertices = {0};
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_F));
}

TEST(EventFilter, APlainWheelEndsABoxFirstThenZooms)
{
    Scene scene;
    scene.selectMode(0, 1);
    const QPointF from = scene.at(0) - QPointF(10, -10);
    const QPointF to = scene.at(5) + QPointF(10, -10);
    scene.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    scene.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(scene.editor().areaSelectActive);
    const float distance = scene.view->distance;
    EXPECT_TRUE(scene.wheel(120, Qt::NoModifier, to));
    EXPECT_FALSE(scene.editor().areaSelectActive);
    EXPECT_EQ(scene.selection(), (std::set<std::uint32_t>{0, 1, 4, 5}));
    EXPECT_NE(scene.view->distance, distance);
}

TEST(EventFilter, ControlWheelTable)
{
    Scene scene;
    scene.tool(Editor::CreateTool);
    const double merge = scene.view->mergeRadius;
    EXPECT_TRUE(scene.wheel(120, Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(scene.view->mergeRadius, merge + 2);
    EXPECT_TRUE(scene.wheel(120, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_DOUBLE_EQ(scene.view->mergeRadius, merge + 3);
    for (int i = 0; i < 200; ++i)
        scene.wheel(-120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(scene.view->mergeRadius, 2.0);

    scene.tool(Editor::MoveTool);
    const int radius = scene.editor().brushRadiusEdit->value();
    EXPECT_TRUE(scene.wheel(60, Qt::ControlModifier)); // half a notch: 2.5 px, the half kept
    EXPECT_EQ(scene.editor().brushRadiusEdit->value(), radius + 2);
    EXPECT_TRUE(scene.wheel(60, Qt::ControlModifier));
    EXPECT_EQ(scene.editor().brushRadiusEdit->value(), radius + 5);
}

TEST(EventFilter, UndoKeysStepTheHistoryInSelectLassoWithoutATarget)
{
    Scene scene(InputFixture::grid(), false);
    scene.tool(Editor::SelectLassoTool);
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(scene.editor().eventFilter(scene.view.get(), &shortcut));
    EXPECT_TRUE(scene.key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier));
}

TEST(EventFilter, OtherObjectsPassAndTheShelfShowsToolInformation)
{
    Scene scene;
    QLabel stranger;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier);
    EXPECT_FALSE(scene.editor().eventFilter(&stranger, &press));
    EXPECT_FALSE(scene.editor().ownsWidget(&stranger));
    auto* spin = scene.editor().toolOptions->findChild<QSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_TRUE(scene.editor().ownsWidget(spin));
    auto* button = scene.editor().toolShelf->findChild<QPushButton*>("retopoMoveTool");
    ASSERT_NE(button, nullptr);
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    EXPECT_TRUE(scene.editor().eventFilter(button, &tip));
}
