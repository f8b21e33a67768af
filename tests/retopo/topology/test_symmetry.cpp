// Symmetry topology: rebuilding the symmetric side, deleting the opposite side, the symmetric
// completion of committed edits, and the live preview's refusals.

#include "retopo/editor/editor.h"
#include "history_fixture.h"

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;
using TopologyFixture::shiftedGrid;

TEST(SymmetryTopology, RebuildAndDeleteSides)
{
    struct Case {
        const char* name;
        Topology mesh;
        bool deleteOpposite;
        std::function<void(Scene&)> setup;
        QString answer;
        std::size_t faces;
        QString message; // the last notice; empty: none
        int sourceSide;
    };
    const QString finish = QStringLiteral("Finish the current operation before changing symmetry topology");
    const Case cases[] = {
        // The positive side is empty: the rebuild mirrors the negative side and remembers it.
        {"rebuild from the other side", shiftedGrid(2, 1, -2), false, {}, "", 4, "Symmetric side rebuilt", -1},
        {"delete the opposite side", shiftedGrid(4, 1, -2), true, {}, "", 2,
         "Opposite symmetry side deleted; source side kept", 1},
        {"blocking work", shiftedGrid(4, 1, -2), true, [](Scene& s) { s.editor().blockingWork = true; }, finish, 4,
         finish, 1},
        {"no editable target", shiftedGrid(4, 1, -2), false, [](Scene& s) { s.view->activeIndex = 0; },
         "Select an editable Low mesh", 4, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mesh);
        scene.view->symmetryX = true;
        scene.view->symmetrySourceSide = 1;
        if (c.setup)
            c.setup(scene);
        EXPECT_EQ(scene.editor().applySymmetryTopology(c.deleteOpposite), c.answer);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
        EXPECT_EQ(scene.messages.isEmpty() ? QString() : scene.messages.last(), c.message);
        EXPECT_EQ(scene.view->symmetrySourceSide, c.sourceSide);
        EXPECT_EQ(scene.editor().history.size(), c.answer.isEmpty() ? 1u : 0u);
        if (!c.answer.isEmpty())
            continue;
        if (c.deleteOpposite) {
            for (const QVector3D& p : scene.mesh().positions)
                EXPECT_GE(p.x(), 0.0f);
        }
        // A second run changes nothing and says nothing.
        const qsizetype notices = scene.messages.size();
        EXPECT_EQ(scene.editor().applySymmetryTopology(c.deleteOpposite), QString());
        EXPECT_EQ(scene.messages.size(), notices);
        EXPECT_EQ(scene.editor().history.size(), 1u);
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), c.mesh, true));
    }
}

TEST(SymmetryTopology, CommittedEditsAreCompletedBySymmetry)
{
    // Symmetry on: moving a vertex moves its mirror partner.
    {
        Scene scene(shiftedGrid(3, 3, -1.5f));
        scene.view->symmetry = true;
        scene.moveVertex(4, -1.75f);
        EXPECT_FLOAT_EQ(scene.mesh().positions[7].x(), 1.75f);
        EXPECT_EQ(scene.editor().history.size(), 1u);
    }
    // Snap only: a vertex moved near the plane ends on it; its partner stays.
    {
        Scene scene(shiftedGrid(3, 3, -1.5f));
        scene.view->symmetrySnap = true;
        const float tolerance = scene.editor().pixelWorldSize();
        ASSERT_GT(tolerance, 0.0f);
        scene.moveVertex(5, tolerance * 0.5f);
        EXPECT_EQ(scene.mesh().positions[5].x(), 0.0f);
        EXPECT_FLOAT_EQ(scene.mesh().positions[6].x(), 0.5f);
    }
    // Local space follows the Low's frame: the plane is x = 1 in the world.
    {
        Topology grid = shiftedGrid(3, 3, -0.5f); // x -0.5 .. 2.5, symmetric around x = 1
        Scene scene(grid);
        scene.view->symmetry = true;
        scene.view->symmetrySpace = 1;
        scene.low().localFrame.translate(1, 0, 0);
        scene.moveVertex(4, -0.75f);
        EXPECT_FLOAT_EQ(scene.mesh().positions[7].x(), 2.75f);
    }
}

TEST(SymmetryTopology, PreviewOnlyDuringAGestureWithSymmetry)
{
    Scene scene(shiftedGrid(3, 3, -1.5f));
    Topology preview;
    scene.view->buffersDirty = false;
    scene.editor().editBase = scene.mesh();
    scene.mesh().positions[4].setX(-1.75f);
    EXPECT_FALSE(scene.editor().symmetryPreview(preview)); // symmetry off
    scene.view->symmetry = true;
    EXPECT_FALSE(scene.editor().symmetryPreview(preview)); // no gesture
    scene.editor().pointerGestureActive = true;
    ASSERT_TRUE(scene.editor().symmetryPreview(preview));
    EXPECT_FLOAT_EQ(preview.positions[7].x(), 1.75f);
    EXPECT_FLOAT_EQ(scene.mesh().positions[7].x(), 1.5f); // the target itself is left alone
}
