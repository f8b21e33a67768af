// The commit of whole-topology automation edits: equality refuses, 64 entries at most, redo emptied,
// selection and transient state reset.

#include "retopo/editor/editor.h"
#include "history_fixture.h"

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Topology;

TEST(AutomationCommit, HistoryAndSelectionRules)
{
    Scene scene;
    Retopo::Editor& editor = scene.editor();
    // An equal topology changes nothing.
    EXPECT_FALSE(editor.commitAutomationEdit(scene.low(), Topology(scene.mesh())));
    EXPECT_TRUE(editor.history.empty());

    editor.selectedVertices = {1, 2};
    editor.selectionAnchor = 2;
    for (int step = 1; step <= 65; ++step) {
        Topology moved = scene.mesh();
        moved.positions[0].setZ(float(step));
        ASSERT_TRUE(editor.commitAutomationEdit(scene.low(), std::move(moved)));
    }
    EXPECT_EQ(editor.history.size(), 64u);
    EXPECT_TRUE(editor.selectedVertices.isEmpty());
    EXPECT_EQ(editor.selectionAnchor, -1);
    EXPECT_EQ(scene.mesh().positions[0].z(), 65.0f);
    EXPECT_NE(scene.low().geometry, nullptr);

    // Undo reaches step 1 at most (the first commit fell off), and a new commit empties the redo list.
    editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions[0].z(), 64.0f);
    EXPECT_EQ(editor.redoHistory.size(), 1u);
    Topology moved = scene.mesh();
    moved.positions[1].setZ(5);
    EXPECT_TRUE(editor.commitAutomationEdit(scene.low(), std::move(moved)));
    EXPECT_TRUE(editor.redoHistory.empty());
}
