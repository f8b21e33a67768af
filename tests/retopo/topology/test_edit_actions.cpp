// The edit actions that add faces, move vertices, cut loops and make the Low symmetric: their request
// checks, refusals with exact codes, results and undo.

#include "retopo/editor/editor.h"
#include "history_fixture.h"
#include "operation_fixtures.h"

#include "geometry/object.h"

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

struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    QJsonObject request;
    const char* code;
};

// Every refusal leaves the target and the history as they were.
void expectRefusals(const std::vector<Case>& cases, const Topology& low = TopologyFixture::quadGrid(3, 3, 0, 0, 0))
{
    for (const Case& c : cases) {
        Scene s(low);
        c.arrange(s);
        const Topology before = s.mesh();
        EXPECT_EQ(s.editor().topologyOperation(c.request, nullptr), QString::fromLatin1(c.code)) << c.name;
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true)) << c.name;
        EXPECT_TRUE(s.editor().history.empty()) << c.name;
    }
}

const auto nothing = [](Scene&) {};

QJsonObject translate(QJsonArray indices, QJsonArray delta)
{
    return {{"action", "transformVertices"}, {"mode", "translate"}, {"vertexIndices", indices},
            {"snapToReference", false}, {"delta", delta}};
}

QJsonObject rail(int vertex, int neighbor)
{
    return {{"vertex", vertex}, {"neighbor", neighbor}};
}

QJsonObject slide(QJsonArray rails, double fraction)
{
    return {{"action", "slideVertices"}, {"rails", rails}, {"fraction", fraction}};
}

QJsonObject loopCut(int edge, int cuts, bool snap = false)
{
    return {{"action", "loopCut"}, {"edgeIndex", edge}, {"cuts", cuts}, {"factor", 0.5}, {"snapToReference", snap}};
}

QJsonObject mirror(const char* action, const char* axis, const char* side, double distance)
{
    return {{"action", action}, {"axis", axis}, {"sourceSide", side}, {"mergeDistance", distance}};
}

} // namespace

TEST(FaceActions, RequestAndBorderChecks)
{
    // Grid 3 x 3: the bottom border is edges 0, 1, 2; edge 4 (5-6) lies between two faces.
    const QJsonArray up{0, 0, 1};
    expectRefusals({
        {"append five corners", nothing, {{"action", "appendFace"}, {"vertexIndices", QJsonArray{0, 1, 2, 3, 4}}, {"normal", up}},
         "INVALID_ARGUMENT"},
        {"append zero normal", nothing, {{"action", "appendFace"}, {"vertexIndices", QJsonArray{0, 1, 5}}, {"normal", QJsonArray{0, 0, 0}}},
         "INVALID_ARGUMENT"},
        {"append repeated corner", nothing, {{"action", "appendFace"}, {"vertexIndices", QJsonArray{0, 1, 1}}, {"normal", up}},
         "INVALID_ARGUMENT"},
        {"append an existing face", nothing, {{"action", "appendFace"}, {"vertexIndices", QJsonArray{0, 1, 5, 4}}, {"normal", QJsonArray{0, 0, 2}}},
         "SCOPE_UNSUPPORTED"},
        {"fill an edge between faces", nothing,
         {{"action", "fillRegion"}, {"boundaryEdgeIndices", QJsonArray{4, 0, 1}}, {"normal", up}}, "SCOPE_UNSUPPORTED"},
        {"fill an open chain", nothing,
         {{"action", "fillRegion"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2}}, {"normal", up}}, "SCOPE_UNSUPPORTED"},
        {"fill the same edge twice", nothing,
         {{"action", "fillRegion"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 0}}, {"normal", up}}, "INVALID_ARGUMENT"},
        {"fill with a string flag", nothing,
         {{"action", "fillRegion"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2}}, {"normal", up}, {"trianglesOnly", "yes"}},
         "INVALID_ARGUMENT"},
        {"grid of four edges", nothing, {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12}}},
         "INVALID_ARGUMENT"},
        {"grid density 9", nothing,
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}, {"density", 9}}, "INVALID_ARGUMENT"},
        {"capped with a density", nothing,
         {{"action", "cappedGrid"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}, {"density", 1}}, "INVALID_ARGUMENT"},
        {"grid after the selection moved", [](Scene& s) { s.editor().selectionObjectId = QStringLiteral("high"); },
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}}, "STALE_TARGET"},
        {"grid on a hidden reference", [](Scene& s) { s.view->objects[0].visible = false; },
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}}, "SCOPE_UNSUPPORTED"},
        {"grid during a Strokes step", [](Scene& s) { s.editor().strokesStepPending = true; },
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}}, "BUSY"},
        // The border of the whole grid is one closed loop of twelve edges: no chain ends for a U.
        {"grid on a closed loop", nothing,
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 9, 10, 11, 12, 16, 20, 15, 19, 23}}},
         "SCOPE_UNSUPPORTED"},
        {"bridge of 3 and 4 vertices", nothing,
         {{"action", "bridgeGrid"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 9, 10, 11}}}, "SCOPE_UNSUPPORTED"},
        {"bridge with 256 cuts", nothing,
         {{"action", "bridgeGrid"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 9, 10}}, {"internalCuts", 256}},
         "INVALID_ARGUMENT"},
    });
}

TEST(VertexMoves, RefusalsAndIdentities)
{
    expectRefusals({
        {"extra pivot", nothing,
         [] {
             QJsonObject r = translate({5}, {1, 0, 0});
             r.insert("pivot", QJsonArray{0, 0, 0});
             return r;
         }(),
         "INVALID_ARGUMENT"},
        {"snapping", nothing,
         [] {
             QJsonObject r = translate({5}, {1, 0, 0});
             r.insert("snapToReference", true);
             return r;
         }(),
         "SCOPE_UNSUPPORTED"},
        {"zero axis", nothing,
         {{"action", "transformVertices"}, {"mode", "rotate"}, {"vertexIndices", QJsonArray{5}}, {"snapToReference", false},
          {"pivot", QJsonArray{0, 0, 0}}, {"axis", QJsonArray{0, 0, 0}}, {"angleDegrees", 90}},
         "INVALID_ARGUMENT"},
        {"angle 400", nothing,
         {{"action", "transformVertices"}, {"mode", "rotate"}, {"vertexIndices", QJsonArray{5}}, {"snapToReference", false},
          {"pivot", QJsonArray{0, 0, 0}}, {"axis", QJsonArray{0, 0, 1}}, {"angleDegrees", 400}},
         "INVALID_ARGUMENT"},
        {"angle as text", nothing,
         {{"action", "transformVertices"}, {"mode", "rotate"}, {"vertexIndices", QJsonArray{5}}, {"snapToReference", false},
          {"pivot", QJsonArray{0, 0, 0}}, {"axis", QJsonArray{0, 0, 1}}, {"angleDegrees", "90"}},
         "INVALID_ARGUMENT"},
        {"scale to zero", nothing,
         {{"action", "transformVertices"}, {"mode", "scale"}, {"vertexIndices", QJsonArray{5}}, {"snapToReference", false},
          {"pivot", QJsonArray{0, 0, 0}}, {"factors", QJsonArray{0, 1, 1}}},
         "INVALID_ARGUMENT"},
        {"vertex past the count", nothing, translate({16}, {1, 0, 0}), "INVALID_ARGUMENT"},
        {"repeated vertex", nothing, translate({5, 5}, {1, 0, 0}), "INVALID_ARGUMENT"},
        {"far away", nothing, translate({5}, {1e12, 1e12, 0}), "INVALID_ARGUMENT"},
        // Vertex 5 (1, 1) pulled below the border crosses quad 0's bottom side.
        {"folding move", nothing, translate({5}, {0, -2, 0}), "SCOPE_UNSUPPORTED"},
        {"identity", nothing, translate({5}, {0, 0, 0}), ""},
        {"fraction 1", nothing, slide({rail(5, 6)}, 1.0), "INVALID_ARGUMENT"},
        {"fraction 0", nothing, slide({rail(5, 6)}, 0.0), ""},
        {"two rails of one vertex", nothing, slide({rail(5, 6), rail(5, 4)}, 0.5), "INVALID_ARGUMENT"},
        {"neighbour slides too", nothing, slide({rail(5, 6), rail(6, 7)}, 0.5), "INVALID_ARGUMENT"},
        {"rail without an edge", nothing, slide({rail(5, 10)}, 0.5), "INVALID_ARGUMENT"},
        {"rail with a third key", nothing, slide({QJsonObject{{"vertex", 5}, {"neighbor", 6}, {"x", 1}}}, 0.5),
         "INVALID_ARGUMENT"},
        {"17 cuts", nothing, loopCut(12, 17), "INVALID_ARGUMENT"},
        {"snapping cut", nothing, loopCut(12, 1, true), "SCOPE_UNSUPPORTED"},
        {"cut past the edges", nothing, loopCut(24, 1), "INVALID_ARGUMENT"},
    });
}

TEST(VertexMoves, CommitAndUndo)
{
    {
        Scene s(OperationFixture::uvStrip());
        const Topology before = s.mesh();
        ASSERT_EQ(s.editor().topologyOperation(translate({1, 4}, {0, 0, 0.5}), nullptr), "");
        EXPECT_EQ(s.mesh().positions[1], QVector3D(1, 0, 0.5f));
        EXPECT_EQ(s.mesh().positions[4], QVector3D(1, 1, 0.5f));
        // Moving keeps every attribute; undo restores the exact topology.
        EXPECT_EQ(s.mesh().vertexIds, before.vertexIds);
        EXPECT_EQ(s.mesh().uvLayers, before.uvLayers);
        ASSERT_EQ(s.editor().history.size(), 1u);
        s.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true));
    }
    {
        Scene s;
        ASSERT_EQ(s.editor().topologyOperation(
                      {{"action", "transformVertices"}, {"mode", "rotate"}, {"vertexIndices", QJsonArray{5}},
                       {"snapToReference", false}, {"pivot", QJsonArray{1, 1, 0}}, {"axis", QJsonArray{0, 0, 1}},
                       {"angleDegrees", 90}},
                      nullptr),
                  "");
        EXPECT_EQ(s.mesh().positions[5], QVector3D(1, 1, 0)); // on the pivot: nothing moved, no entry
        EXPECT_TRUE(s.editor().history.empty());
        s.view->buffersDirty = false;
        ASSERT_EQ(s.editor().topologyOperation(slide({rail(5, 6)}, 0.999), nullptr), "");
        EXPECT_NEAR(s.mesh().positions[5].x(), 1.999f, 1e-6);
        EXPECT_EQ(s.editor().history.size(), 1u);
    }
    {
        // A cut across a ring of quads selects exactly its new vertices.
        Scene s(OperationFixture::cylinderRing(8, 1));
        const std::size_t vertices = s.mesh().positions.size();
        std::size_t vertical = 0;
        while (!(s.mesh().edges[vertical][1] == s.mesh().edges[vertical][0] + 8))
            ++vertical;
        ASSERT_EQ(s.editor().topologyOperation(loopCut(int(vertical), 16), nullptr), "");
        EXPECT_EQ(s.mesh().positions.size(), vertices + 8 * 16);
        std::set<std::uint32_t> fresh;
        for (std::size_t v = vertices; v < s.mesh().positions.size(); ++v)
            fresh.insert(std::uint32_t(v));
        EXPECT_EQ(std::set<std::uint32_t>(s.editor().selectedVertices.begin(), s.editor().selectedVertices.end()), fresh);
        s.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), OperationFixture::cylinderRing(8, 1), true));
    }
}

TEST(MirrorEdits, ChecksFallbackAndReport)
{
    expectRefusals({
        {"negative distance", nothing, mirror("mirror", "x", "positive", -0.1), "INVALID_ARGUMENT"},
        {"huge distance", nothing, mirror("mirror", "x", "positive", 2000000), "INVALID_ARGUMENT"},
        {"upper-case axis", nothing, mirror("mirror", "X", "positive", 0), "INVALID_ARGUMENT"},
        {"unknown side", nothing, mirror("deleteOpposite", "x", "left", 0), "INVALID_ARGUMENT"},
        {"fifth key", nothing,
         [] {
             QJsonObject r = mirror("mirror", "x", "positive", 0);
             r.insert("extra", 1);
             return r;
         }(),
         "INVALID_ARGUMENT"},
        {"symmetry on", [](Scene& s) { s.view->symmetry = true; }, mirror("mirror", "x", "positive", 0), "SCOPE_UNSUPPORTED"},
    });

    // The grid lies at x >= 0: mirroring its empty negative side falls back to the positive one.
    {
        Scene s;
        QJsonObject result;
        ASSERT_EQ(s.editor().topologyOperation(mirror("mirror", "x", "negative", 0), &result), "");
        EXPECT_EQ(result, (QJsonObject{{"action", "mirror"}, {"changed", true}, {"usedSourceSide", "positive"},
                                       {"fallbackUsed", true}, {"coordinateSpace", "world"}}));
        EXPECT_EQ(s.editor().history.size(), 1u);
        EXPECT_GT(s.mesh().positions.size(), 16u);
        EXPECT_TRUE(s.editor().selectedVertices.isEmpty());
    }
    // Nothing on the opposite side: success, nothing changed, no entry, whether the edge list is sorted
    // or not (the grid's lists rows first, then columns).
    for (const bool sortedEdges : {true, false}) {
        SCOPED_TRACE(sortedEdges ? "sorted edges" : "unsorted edges");
        const Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
        Scene s(sortedEdges ? TopologyFixture::fromFaces(grid.positions, grid.faces) : grid);
        QJsonObject result;
        ASSERT_EQ(s.editor().topologyOperation(mirror("deleteOpposite", "x", "positive", 0), &result), "");
        EXPECT_FALSE(result.value("changed").toBool());
        EXPECT_FALSE(result.value("fallbackUsed").toBool());
        EXPECT_TRUE(s.editor().history.empty());
    }
    // A box across x = 0.5 loses its negative half and keeps the rest.
    {
        Topology box = OperationFixture::closedBox();
        for (QVector3D& p : box.positions)
            p.setX(p.x() - 0.5f);
        Scene s(box);
        ASSERT_EQ(s.editor().topologyOperation(mirror("deleteOpposite", "x", "positive", 0), nullptr), "");
        for (const QVector3D& p : s.mesh().positions)
            EXPECT_GE(p.x(), -1e-6f);
        s.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), box, true));
    }
}
