// Scripted selections ("selection", "edgeChain"), the edge chain walk, and the hover highlight.

#include "retopo/editor/editor.h"
#include "history_fixture.h"
#include "operation_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The scene with its view's buffers taken as uploaded, as the running view has them between frames
// (a view still uploading refuses edits).
struct Scene : HistoryFixture::Scene {
    explicit Scene(const Retopo::Topology& low = TopologyFixture::quadGrid(3, 3, 0, 0, 0))
        : HistoryFixture::Scene(low)
    {
        view->buffersDirty = false;
    }
};

} // namespace

using Retopo::Editor;
using Retopo::Topology;

namespace {

using Keys = std::set<Editor::EdgeKey>;

std::int64_t edgeIndex(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t e = 0; e < t.edges.size(); ++e)
        if (Retopo::edgeKey(t.edges[e][0], t.edges[e][1]) == Retopo::edgeKey(a, b))
            return std::int64_t(e);
    ADD_FAILURE() << "no edge " << a << "-" << b;
    return 0;
}

QJsonObject selection(const char* mode, const char* operation, QJsonArray indices)
{
    return {{"action", "selection"}, {"mode", mode}, {"operation", operation}, {"indices", indices}};
}

} // namespace

TEST(EdgeChain, FollowsRingsBordersAndStops)
{
    const Topology ring = OperationFixture::cylinderRing(8, 2);
    // The middle ring closes at the seed (quad rule); the bottom border follows its single boundary edge.
    Keys middle, bottom;
    for (std::uint32_t i = 0; i < 8; ++i) {
        middle.insert({std::min(8 + i, 8 + (i + 1) % 8), std::max(8 + i, 8 + (i + 1) % 8)});
        bottom.insert({std::min(i, (i + 1) % 8), std::max(i, (i + 1) % 8)});
    }
    EXPECT_EQ(Editor::edgeChain(ring, edgeIndex(ring, 9, 10)), middle);
    EXPECT_EQ(Editor::edgeChain(ring, edgeIndex(ring, 3, 4)), bottom);
    // Across the ring: a vertical edge continues up and down until the borders end it.
    EXPECT_EQ(Editor::edgeChain(ring, edgeIndex(ring, 2, 10)), (Keys{{2, 10}, {10, 18}}));

    // A grid's border goes round its corners; an interior row stops at the border.
    const Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    EXPECT_EQ(Editor::edgeChain(grid, edgeIndex(grid, 0, 1)).size(), 12u);
    EXPECT_EQ(Editor::edgeChain(grid, edgeIndex(grid, 5, 6)), (Keys{{4, 5}, {5, 6}, {6, 7}}));

    // A wire edge (no face) at a border corner does not divert the border chain.
    const Topology wired = OperationFixture::seamsAndWires();
    const Keys border = Editor::edgeChain(wired, edgeIndex(wired, 2, 3));
    EXPECT_EQ(border.count({3, 7}), 1u);
    EXPECT_EQ(border.count({3, 8}), 0u);

    // An edge of three faces is only itself; a seed past the edge list gives nothing.
    const Topology fin = TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}},
                                                    {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    EXPECT_EQ(Editor::edgeChain(fin, edgeIndex(fin, 0, 1)), (Keys{{0, 1}}));
    EXPECT_TRUE(Editor::edgeChain(grid, std::int64_t(grid.edges.size())).empty());

    // A vertex with five edges (4): from 1 -> 4 the edge up to 7 is taken only when it is clearly the
    // straightest; a second edge almost as straight makes the choice ambiguous and the walk stops.
    for (const auto& [x, continues] : std::vector<std::pair<float, bool>>{{1.5f, true}, {1.2f, false}}) {
        std::vector<QVector3D> positions;
        for (int y = 0; y <= 2; ++y)
            for (int px = 0; px <= 2; ++px)
                positions.emplace_back(float(px), float(y), 0.0f);
        positions.emplace_back(x, 1.9f, 0.0f); // 9
        const Topology pole = TopologyFixture::fromFaces(
            positions, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 9, 6}, {4, 5, 8, 7}, {4, 7, 9}});
        EXPECT_EQ(Editor::edgeChain(pole, edgeIndex(pole, 1, 4)).count({4, 7}), continues ? 1u : 0u) << x;
    }
}

TEST(SelectionCommand, BuildsAndAppliesTheSelection)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        QJsonObject request;
        const char* code;
        std::set<std::uint32_t> vertices; // after (unchanged on a refusal)
    };
    const auto seeded = [](Scene& s) { s.select({1, 2}, 0); };
    const Case cases[] = {
        {"repeated index", seeded, selection("vertex", "add", {3, 3}), "INVALID_ARGUMENT", {1, 2}},
        {"index past the count", seeded, selection("face", "add", {9}), "INVALID_ARGUMENT", {1, 2}},
        {"fractional index", seeded, selection("vertex", "add", {1.5}), "INVALID_ARGUMENT", {1, 2}},
        {"unknown mode", seeded, selection("loop", "add", {1}), "INVALID_ARGUMENT", {1, 2}},
        {"unknown operation", seeded, selection("vertex", "toggle", {1}), "INVALID_ARGUMENT", {1, 2}},
        {"other action", seeded, {{"action", "select"}, {"mode", "vertex"}, {"operation", "add"}, {"indices", QJsonArray{}}},
         "INVALID_ARGUMENT", {1, 2}},
        {"held temporary tool", [](Scene& s) { s.select({1, 2}, 0); s.editor().baseTool = 3; },
         selection("vertex", "add", {3}), "BUSY", {1, 2}},
        {"pending click", [](Scene& s) { s.select({1, 2}, 0); s.editor().objectClickPending = true; },
         selection("vertex", "add", {3}), "BUSY", {1, 2}},
        {"hidden target", [](Scene& s) { s.select({1, 2}, 0); s.low().visible = false; },
         selection("vertex", "add", {3}), "SCOPE_UNSUPPORTED", {1, 2}},
        {"add vertices", seeded, selection("vertex", "add", {3}), "", {1, 2, 3}},
        {"remove an unselected vertex", seeded, selection("vertex", "remove", {7}), "", {1, 2}},
        {"replace with faces", seeded, selection("face", "replace", {0}), "", {0, 1, 4, 5}},
        {"replace with nothing", seeded, selection("face", "replace", {}), "", {}},
        {"add edges to another object's selection",
         [](Scene& s) { s.select({1, 2}, 1); s.editor().selectionObjectId = QStringLiteral("high"); },
         selection("edge", "add", {0}), "", {0, 1}},
        {"chain seed past the edges", seeded, {{"action", "edgeChain"}, {"seedEdge", 24}, {"operation", "add"}},
         "INVALID_ARGUMENT", {1, 2}},
        {"chain along the border", seeded, {{"action", "edgeChain"}, {"seedEdge", 0}, {"operation", "replace"}}, "",
         {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        Scene s;
        c.arrange(s);
        Editor& e = s.editor();
        e.currentTool = Editor::CreateTool;
        EXPECT_EQ(s.editor().topologyOperation(c.request, nullptr), QString::fromLatin1(c.code)) << c.name;
        const std::set<std::uint32_t> now(e.selectedVertices.begin(), e.selectedVertices.end());
        EXPECT_EQ(now, c.vertices) << c.name;
        EXPECT_TRUE(e.history.empty()) << c.name;
        if (QString::fromLatin1(c.code).isEmpty()) {
            EXPECT_EQ(e.currentTool, Editor::SelectTool) << c.name;
            EXPECT_EQ(e.selectionObjectId, "low") << c.name;
            EXPECT_FALSE(e.autoPickCheck->isChecked()) << c.name;
        } else {
            EXPECT_EQ(e.currentTool, Editor::CreateTool) << c.name;
        }
    }
}

TEST(SelectionCommand, ModesAndLimits)
{
    Scene s;
    Editor& e = s.editor();
    // The size check comes before the busy test.
    QJsonArray many;
    for (int i = 0; i < 4097; ++i)
        many.append(i);
    e.blockingWork = true;
    EXPECT_EQ(e.topologyOperation(selection("vertex", "add", many), nullptr), "RESOURCE_LIMIT");
    e.blockingWork = false;

    ASSERT_EQ(e.topologyOperation(selection("face", "replace", {4}), nullptr), "");
    EXPECT_TRUE(e.faceModeCheck->isChecked());
    EXPECT_EQ(e.selectedFaces.size(), 1u);
    EXPECT_TRUE(e.isComponentSelected(QStringLiteral("face"), 4));

    // Edges: the chain joins the explicit edge selection, and the vertices are exactly the edges' ends.
    ASSERT_EQ(e.topologyOperation(selection("edge", "replace", {0}), nullptr), "");
    EXPECT_TRUE(e.edgeModeCheck->isChecked());
    ASSERT_EQ(e.topologyOperation({{"action", "edgeChain"}, {"seedEdge", 5}, {"operation", "add"}}, nullptr), "");
    std::set<std::uint32_t> ends;
    for (std::uint64_t key : e.selectedEdges) {
        ends.insert(Retopo::edgeKeyEnds(key).first);
        ends.insert(Retopo::edgeKeyEnds(key).second);
    }
    EXPECT_EQ(std::set<std::uint32_t>(e.selectedVertices.begin(), e.selectedVertices.end()), ends);
    EXPECT_EQ(e.selectedEdges.size(), 4u); // edge 0 and the row 4-5, 5-6, 6-7
    ASSERT_EQ(e.topologyOperation({{"action", "edgeChain"}, {"seedEdge", 5}, {"operation", "remove"}}, nullptr), "");
    EXPECT_EQ(e.selectedEdges, (std::set<std::uint64_t>{Retopo::edgeKey(0, 1)}));
}

TEST(HoverHighlight, ShowsWhatTheToolWouldTake)
{
    Scene s;
    Editor& e = s.editor();
    e.hoverValid = true;
    e.hoverPosition = e.worldToScreen(QVector3D(1.5f, 1.5f, 0.0f)); // the middle of face 4
    e.currentTool = Editor::DeleteTool;
    const Editor::Highlight face = e.hoverHighlight();
    EXPECT_TRUE(face.warning);
    EXPECT_EQ(face.face, 4);
    EXPECT_EQ(face.edges.size(), 4u);

    e.currentTool = Editor::SelectTool;
    e.selectionShapeCombo->setCurrentIndex(2); // Circle, without Loop mode
    EXPECT_TRUE(e.hoverHighlight().isEmpty());
    e.hoverValid = false;
    e.currentTool = Editor::DeleteTool;
    EXPECT_TRUE(e.hoverHighlight().isEmpty());
}
