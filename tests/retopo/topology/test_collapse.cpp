// Folding one vertex into another, the edge collapse (with its mirror copies), the weld at the end of
// a vertex drag, and the scripted "collapseEdge" behind the edit gate.

#include "history_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/topology_ops.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;
using TopologyFixture::shiftedGrid;
using TopologyFixture::fromFaces;

// In the 3 x 3 grids below, vertex (x, y) is y * 4 + x; horizontal edge (x, y) is edge y * 3 + x, vertical
// edge (x, y) is edge 12 + y * 4 + x.

namespace {

std::size_t countCorners(const Topology& t, std::size_t corners)
{
    return std::size_t(std::count_if(t.faces.begin(), t.faces.end(),
                                     [corners](const Retopo::Polygon& f) { return f.size() == corners; }));
}

std::size_t edgeIndex(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t e = 0; e < t.edges.size(); ++e)
        if (Retopo::edgeKey(t.edges[e][0], t.edges[e][1]) == Retopo::edgeKey(a, b))
            return e;
    ADD_FAILURE() << "no edge " << a << "-" << b;
    return 0;
}

} // namespace

TEST(MergeVertexInto, FoldsRenumbersAndRefuses)
{
    const Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    Topology result;
    // Refusals: the same vertex, or an index out of range.
    EXPECT_FALSE(Retopo::mergeVertexInto(grid, 5, 5, result));
    EXPECT_FALSE(Retopo::mergeVertexInto(grid, 16, 5, result));
    EXPECT_FALSE(Retopo::mergeVertexInto(grid, 5, 16, result));

    // 5 into 6: the two quads on the edge become triangles, indices above 5 move down by one.
    ASSERT_TRUE(Retopo::mergeVertexInto(grid, 5, 6, result));
    EXPECT_EQ(result.positions.size(), 15u);
    EXPECT_EQ(result.faces.size(), 9u);
    EXPECT_EQ(countCorners(result, 3), 2u);
    EXPECT_EQ(result.faces[1], (Retopo::Polygon{1, 2, 5}));     // was 1 2 6 5
    EXPECT_EQ(result.faces[0], (Retopo::Polygon{0, 1, 5, 4}));  // was 0 1 5 4, 5 -> 6 -> 5
    EXPECT_EQ(result.edges.size(), 23u);
    EXPECT_TRUE(std::is_sorted(result.edges.begin(), result.edges.end(), [](const auto& a, const auto& b) {
        return Retopo::edgeKey(a[0], a[1]) < Retopo::edgeKey(b[0], b[1]);
    }));

    // Two faces that become one vertex set keep one copy.
    const Topology twin = fromFaces({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.001f}}, {{0, 1, 2}, {3, 2, 1}}, {{0, 3}});
    ASSERT_TRUE(Retopo::mergeVertexInto(twin, 3, 0, result));
    EXPECT_EQ(result.faces.size(), 1u);

    // A face whose two non-adjacent corners merge would use one vertex twice.
    const Topology quad = fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, {{0, 2}});
    EXPECT_FALSE(Retopo::mergeVertexInto(quad, 0, 2, result));
}

TEST(MergeVertexInto, AttributesFollowTheSurvivingCorners)
{
    Topology grid = TopologyFixture::quadGrid(2, 1, 0, 0, 0); // faces 0 1 4 3 and 1 2 5 4
    QJsonArray coordinates, vertexIds, faceIds;
    for (int c = 0; c < 8; ++c) {
        coordinates.append(c);
        coordinates.append(-c);
    }
    for (int v = 0; v < 6; ++v)
        vertexIds.append(QStringLiteral("v%1").arg(v));
    faceIds = {QStringLiteral("f0"), QStringLiteral("f1")};
    grid.vertexIds = vertexIds;
    grid.faceIds = faceIds;
    grid.uvLayers = {QJsonObject{{"id", "uv"}, {"coordinates", coordinates}}};
    Topology result;
    // 1 becomes 4 (renumbered 3): face 0 (0 1 4 3) drops its corner 2, which repeats corner 1; face 1
    // (1 2 5 4) drops its last corner, which repeats its first.
    ASSERT_TRUE(Retopo::mergeVertexInto(grid, 1, 4, result));
    ASSERT_EQ(result.faces.size(), 2u);
    EXPECT_EQ(result.vertexIds, (QJsonArray{"v0", "v2", "v3", "v4", "v5"}));
    EXPECT_EQ(result.faceIds, faceIds);
    const QJsonArray kept = result.uvLayers.at(0).toObject().value("coordinates").toArray();
    ASSERT_EQ(kept.size(), 12);
    const int survivors[] = {0, 1, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kept.at(2 * i).toInt(), survivors[i]) << i;
}

TEST(EdgeCollapse, ResultsOnSmallFixtures)
{
    struct Case {
        const char* name;
        Topology mesh;
        std::uint32_t a, b;
        std::size_t vertices, faces, triangles;
        QVector3D kept; // position of the merged vertex
    };
    const Topology twoTriangles = fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    const Case cases[] = {
        {"inner edge of a quad grid", TopologyFixture::quadGrid(3, 3, 0, 0, 0), 5, 6, 15, 9, 2, {1.5f, 1, 0}},
        {"border-touching edge", TopologyFixture::quadGrid(3, 3, 0, 0, 0), 6, 7, 15, 9, 2, {2.5f, 1, 0}},
        {"edge shared by two triangles", twoTriangles, 0, 2, 3, 0, 0, {0.5f, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mesh);
        scene.editor().selectedVertices = {c.a};
        const Topology before = scene.mesh();
        EXPECT_EQ(scene.editor().collapseEdge(scene.low(), std::int64_t(edgeIndex(before, c.a, c.b))), QString());
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
        EXPECT_EQ(countCorners(scene.mesh(), 3), c.triangles);
        EXPECT_EQ(scene.mesh().positions[std::max(c.a, c.b) - 1], c.kept);
        EXPECT_TRUE(scene.editor().selectedVertices.isEmpty());
        ASSERT_EQ(scene.editor().history.size(), 1u);
        EXPECT_EQ(scene.messages.last(), QStringLiteral("Edge collapsed to midpoint · Undo available"));
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), before, true));
        scene.editor().stepHistory(true);
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
    }
}

TEST(EdgeCollapse, RefusalsLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        Topology mesh;
        std::int64_t edge; // used when a equals b; otherwise the edge a-b
        std::uint32_t a, b;
        bool symmetry;
        QString code, message;
    };
    const Topology quad = fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, {{0, 2}});
    const Case cases[] = {
        {"index out of range", TopologyFixture::quadGrid(1, 1, 0, 0, 0), 4, 0, 0, false, "INVALID_ARGUMENT", ""},
        {"negative index", TopologyFixture::quadGrid(1, 1, 0, 0, 0), -2, 0, 0, false, "INVALID_ARGUMENT", ""},
        {"diagonal of a quad", quad, -1, 0, 2, false, "SCOPE_UNSUPPORTED", "Edge collapse would create invalid topology"},
        // Vertex 2 lies on the plane x = 0: the mirror of 1-2 is 3-2, which shares it.
        {"mirror shares a vertex", shiftedGrid(4, 1, -2), -1, 1, 2, true, "SCOPE_UNSUPPORTED",
         "Cannot collapse overlapping symmetry edges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mesh);
        scene.view->symmetry = c.symmetry;
        scene.editor().selectedVertices = {0};
        const std::int64_t edge = c.a != c.b ? std::int64_t(edgeIndex(c.mesh, c.a, c.b)) : c.edge;
        EXPECT_EQ(scene.editor().collapseEdge(scene.low(), edge), c.code);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), c.mesh, true));
        EXPECT_TRUE(scene.editor().history.empty());
        EXPECT_EQ(scene.editor().selectedVertices.size(), 1);
        EXPECT_EQ(scene.messages.isEmpty() ? QString() : scene.messages.last(), c.message);
    }
}

TEST(EdgeCollapse, SymmetryCollapsesTheMirrorInTheSameStep)
{
    struct Case {
        const char* name;
        std::uint32_t a, b;
        std::size_t vertices;
    };
    const Case cases[] = {
        {"edge and its mirror", 4, 5, 14},   // x -1.5 .. -0.5, mirror 6-7
        {"edge across the plane", 5, 6, 15}, // maps onto itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Topology grid = shiftedGrid(3, 3, -1.5f);
        Scene scene(grid);
        scene.view->symmetry = true;
        EXPECT_EQ(scene.editor().collapseEdge(scene.low(), std::int64_t(edgeIndex(grid, c.a, c.b))), QString());
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
        EXPECT_EQ(scene.editor().history.size(), 1u);
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), grid, true));
    }
    // A mirror end farther away than the tolerance leaves that copy alone.
    Topology uneven = shiftedGrid(3, 3, -1.5f);
    uneven.positions[7].setX(uneven.positions[7].x() + 0.01f);
    Scene scene(uneven);
    scene.view->symmetry = true;
    EXPECT_EQ(scene.editor().collapseEdge(scene.low(), std::int64_t(edgeIndex(uneven, 4, 5))), QString());
    EXPECT_EQ(scene.mesh().positions.size(), 15u);
}

TEST(EdgeCollapse, WeldPendingVertexFoldsTheDraggedVertexIntoTheCandidate)
{
    struct Case {
        std::uint32_t dragged;
        int candidate;
        std::uint32_t selected; // the kept vertex after renumbering
    };
    for (const Case& c : {Case{2, 6, 5}, Case{6, 2, 2}}) {
        Scene scene(TopologyFixture::quadGrid(3, 3, 0, 0, 0));
        scene.editor().editBase = scene.mesh();
        scene.editor().selectedVertices = {c.dragged};
        scene.editor().weldTargetVertex = c.candidate;
        scene.editor().weldPendingVertex();
        EXPECT_EQ(scene.editor().weldTargetVertex, -1);
        EXPECT_EQ(scene.mesh().positions.size(), 15u);
        EXPECT_EQ(scene.editor().selectedVertices, QSet<std::uint32_t>{c.selected});
    }
    // Without exactly one selected vertex nothing happens and the candidate stays.
    Scene scene;
    scene.editor().editBase = scene.mesh();
    scene.editor().selectedVertices = {1, 2};
    scene.editor().weldTargetVertex = 3;
    scene.editor().weldPendingVertex();
    EXPECT_EQ(scene.editor().weldTargetVertex, 3);
    EXPECT_EQ(scene.mesh().positions.size(), 16u);
}

TEST(EdgeCollapse, ScriptedCollapseGoesThroughTheEditGate)
{
    struct Case {
        const char* name;
        QJsonObject request;
        std::function<void(Scene&)> setup;
        QString code;
    };
    const auto collapse = [](const QJsonValue& index) {
        return QJsonObject{{"action", "collapseEdge"}, {"edgeIndex", index}};
    };
    const Case cases[] = {
        {"fractional index while busy", collapse(2.5), [](Scene& s) { s.editor().blockingWork = true; },
         "INVALID_ARGUMENT"},
        {"extra key", QJsonObject{{"action", "collapseEdge"}, {"edgeIndex", 1}, {"x", 1}}, {}, "INVALID_ARGUMENT"},
        {"busy", collapse(1), [](Scene& s) { s.editor().blockingWork = true; }, "BUSY"},
        {"symmetry on", collapse(1), [](Scene& s) { s.view->symmetry = true; }, "SCOPE_UNSUPPORTED"},
        {"symmetry snap on", collapse(1), [](Scene& s) { s.view->symmetrySnap = true; }, "SCOPE_UNSUPPORTED"},
        {"no editable target", collapse(1), [](Scene& s) { s.view->activeIndex = 0; }, "SCOPE_UNSUPPORTED"},
        {"index beyond the edges", collapse(24), {}, "INVALID_ARGUMENT"},
        {"over the edit limits", collapse(1),
         [](Scene& s) { s.mesh().positions.resize(8193, QVector3D(9, 9, 9)); }, "RESOURCE_LIMIT"},
        {"non-finite position", collapse(1),
         [](Scene& s) { s.mesh().positions[3].setX(std::numeric_limits<float>::infinity()); }, "INVALID_ARGUMENT"},
        {"collapsed", collapse(4), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.view->buffersDirty = false;
        if (c.setup)
            c.setup(scene);
        const std::size_t vertices = scene.mesh().positions.size();
        QJsonObject result{{"stale", true}};
        EXPECT_EQ(scene.editor().topologyOperation(c.request, &result), c.code);
        EXPECT_TRUE(result.isEmpty());
        EXPECT_EQ(scene.mesh().positions.size(), c.code.isEmpty() ? vertices - 1 : vertices);
        EXPECT_EQ(scene.editor().history.size(), c.code.isEmpty() ? 1u : 0u);
    }
}
