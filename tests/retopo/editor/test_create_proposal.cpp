// The Create tool's proposal: a new vertex, an edge split, the Edge, Tri / Quad and Quad methods, the
// split mode's path cut, and the Fill Hole hover that shows where a click would cut.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "editor_fixture.h"

#include <QComboBox>

#include <gtest/gtest.h>

using Retopo::Editor;
using Retopo::Topology;

namespace {

enum { TriQuad = 0, Triangle = 1, QuadPlus = 2, EdgeMethod = 3, VertexMethod = 4, QuadMethod = 5 };

// Two quads side by side, 0.4 wide each, just above the reference square:
//   3 --- 4 --- 5
//   |     |     |
//   0 --- 1 --- 2
Topology twoQuads()
{
    Topology t;
    t.positions = {{-0.4f, -0.2f, 0.01f}, {0, -0.2f, 0.01f}, {0.4f, -0.2f, 0.01f},
                   {-0.4f, 0.2f, 0.01f},  {0, 0.2f, 0.01f},  {0.4f, 0.2f, 0.01f}};
    t.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    t.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}};
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    Topology proposal;
    std::set<std::uint32_t> selection;

    explicit Scene(const Topology& low)
    {
        view->setObjects({EditorFixture::reference(EditorFixture::square(3.0f)), EditorFixture::target(low)}, false);
        view->activeIndex = 1;
        editor.selectionObjectId = QStringLiteral("low");
        editor.currentTool = Editor::CreateTool;
    }
    const Topology& mesh() const { return *view->objects[1].topology; }
    QPointF screen(float x, float y) const { return editor.worldToScreen({x, y, 0.0f}); }
    bool build(QPointF cursor, int method, std::set<std::uint32_t> selected, bool split = false,
               std::pair<std::uint32_t, std::uint32_t>* used = nullptr)
    {
        editor.createTool().methodCombo->setCurrentIndex(method);
        editor.selectedVertices = QSet<std::uint32_t>(selected.begin(), selected.end());
        return editor.createTool().buildProposal(cursor, proposal, selection, split, used);
    }
};

} // namespace

TEST(CreateProposal, NewVertexAndEdgeSplit)
{
    Scene scene(twoQuads());
    // Empty selection over empty surface: one new vertex, selected.
    ASSERT_TRUE(scene.build(scene.screen(1.5f, 1.0f), TriQuad, {}));
    EXPECT_EQ(scene.proposal.positions.size(), 7u);
    EXPECT_NEAR(scene.proposal.positions[6].x(), 1.5f, 1e-4f);
    EXPECT_EQ(scene.proposal.faces, scene.mesh().faces);
    EXPECT_EQ(scene.selection, std::set<std::uint32_t>{6});
    // Over the middle of the bottom edge of the left quad: the new vertex splits it, the quad becomes a
    // triangle and a quad.
    ASSERT_TRUE(scene.build(scene.screen(-0.2f, -0.2f), TriQuad, {}));
    EXPECT_EQ(scene.proposal.faces.size(), 3u);
    EXPECT_EQ(scene.proposal.faces[0].size() + scene.proposal.faces[1].size() + scene.proposal.faces[2].size(), 11u);
    EXPECT_EQ(scene.selection, std::set<std::uint32_t>{6});
    // The Vertex method never splits.
    ASSERT_TRUE(scene.build(scene.screen(-0.2f, -0.2f), VertexMethod, {}));
    EXPECT_EQ(scene.proposal.faces, scene.mesh().faces);
    // The target itself never changes.
    EXPECT_EQ(scene.mesh().positions.size(), 6u);
}

TEST(CreateProposal, EdgeTriangleAndQuadMethods)
{
    Scene scene(twoQuads());
    // Edge with one selected vertex: joined to the new vertex, both selected.
    ASSERT_TRUE(scene.build(scene.screen(0.8f, -0.2f), EdgeMethod, {2}));
    EXPECT_EQ(scene.proposal.edges.size(), 8u);
    EXPECT_EQ(scene.selection, (std::set<std::uint32_t>{2, 6}));
    // Clicking the selected vertex itself only keeps it.
    ASSERT_TRUE(scene.build(scene.screen(0.4f, -0.2f), EdgeMethod, {2}));
    EXPECT_EQ(scene.selection, std::set<std::uint32_t>{2});
    EXPECT_EQ(scene.proposal.edges.size(), 7u);

    // Triangle from the selected boundary edge (2, 5) to a point right of it.
    ASSERT_TRUE(scene.build(scene.screen(0.7f, 0.0f), Triangle, {2, 5}));
    ASSERT_EQ(scene.proposal.faces.size(), 3u);
    EXPECT_EQ(std::set<std::uint32_t>(scene.proposal.faces[2].begin(), scene.proposal.faces[2].end()),
              (std::set<std::uint32_t>{2, 5, 6}));
    EXPECT_EQ(scene.selection, (std::set<std::uint32_t>{2, 5, 6}));

    // Quad, Parallel: the new side has the selected edge's length, centred on the cursor.
    scene.editor.createTool().extrudeModeCombo->setCurrentIndex(0);
    std::pair<std::uint32_t, std::uint32_t> used{99, 99};
    ASSERT_TRUE(scene.build(scene.screen(0.8f, 0.0f), QuadMethod, {2, 5}, false, &used));
    ASSERT_EQ(scene.proposal.faces.size(), 3u);
    ASSERT_EQ(scene.proposal.positions.size(), 8u);
    EXPECT_NEAR(scene.proposal.positions[6].x(), 0.8f, 1e-3f);
    EXPECT_NEAR(scene.proposal.positions[7].x(), 0.8f, 1e-3f);
    EXPECT_NEAR(std::abs(scene.proposal.positions[6].y() - scene.proposal.positions[7].y()), 0.4f, 1e-3f);
    EXPECT_TRUE((used == std::pair<std::uint32_t, std::uint32_t>{2, 5}) || (used == std::pair<std::uint32_t, std::uint32_t>{5, 2}));
    // A wanted corner within 20 px of an existing vertex that is close in 3D reuses it.
    Topology withNeighbour = twoQuads();
    withNeighbour.positions.push_back({0.8f, -0.21f, 0.01f});
    Scene second(withNeighbour);
    second.editor.createTool().extrudeModeCombo->setCurrentIndex(0);
    ASSERT_TRUE(second.build(second.screen(0.8f, 0.0f), QuadMethod, {2, 5}));
    EXPECT_EQ(second.proposal.positions.size(), 8u);
    const auto& face = second.proposal.faces.back();
    EXPECT_NE(std::find(face.begin(), face.end(), 6u), face.end());

    // Tri / Quad with a selected triangle and the cursor beyond its boundary edge grows it into a quad;
    // on the triangle's own side nothing is built.
    Topology triangle;
    triangle.positions = {{0, 0, 0.01f}, {0.4f, 0, 0.01f}, {0, 0.4f, 0.01f}};
    triangle.faces = {{0, 1, 2}};
    triangle.edges = {{0, 1}, {1, 2}, {2, 0}};
    Scene third(triangle);
    ASSERT_TRUE(third.build(third.screen(0.4f, 0.4f), TriQuad, {0, 1, 2}));
    ASSERT_EQ(third.proposal.faces.size(), 1u);
    EXPECT_EQ(third.proposal.faces[0].size(), 4u);
    EXPECT_FALSE(third.build(third.screen(0.1f, 0.1f), TriQuad, {0, 1, 2}));
}

TEST(CreateProposal, SplitModePathCutAndFillHoleHover)
{
    // Split mode with one selected vertex: a click across the middle edge cuts both quads in between.
    Scene scene(twoQuads());
    ASSERT_TRUE(scene.build(scene.screen(0.3f, 0.0f), TriQuad, {3}, true));
    EXPECT_EQ(scene.selection, std::set<std::uint32_t>{6});
    // The new vertex at the cursor splits the right quad into a fan, the cut adds a crossing vertex on (1, 4).
    EXPECT_EQ(scene.proposal.positions.size(), 8u);
    for (const auto& f : scene.proposal.faces)
        EXPECT_FALSE(scene.proposal.faceTriangles(f).empty());

    // Fill Hole held from Create: over the far corner of a quad from the selected vertex, the diagonal cuts it.
    scene.editor.currentTool = Editor::FillHoleTool;
    scene.editor.baseTool = Editor::CreateTool;
    scene.editor.selectedVertices = {0};
    Topology proposal;
    std::set<std::uint32_t> selection;
    EXPECT_TRUE(scene.editor.createTool().shiftHoverProposal(scene.screen(-0.02f, 0.18f), proposal, selection));
    // A vertex that shares an edge with the selected one: no cut.
    EXPECT_FALSE(scene.editor.createTool().shiftHoverProposal(scene.screen(0, -0.2f), proposal, selection));
    // Over an edge away from vertices: a vertex inserted on it.
    scene.editor.selectedVertices.clear();
    EXPECT_TRUE(scene.editor.createTool().shiftHoverProposal(scene.screen(0.2f, 0.2f), proposal, selection));
    EXPECT_EQ(proposal.positions.size(), 7u);
    // Not while Create is the tool itself.
    scene.editor.currentTool = Editor::CreateTool;
    EXPECT_FALSE(scene.editor.createTool().shiftHoverProposal(scene.screen(0.2f, 0.2f), proposal, selection));
}
