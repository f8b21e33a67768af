// The mesh steps of the topology operations: edge loop and chain walks, the dissolve's region merge,
// the building steps of a vertex placement, and the small geometry and bookkeeping steps.

#include "editor_fixture.h"
#include "loop_fixtures.h"
#include "topology_fixtures.h"

#include "geometry/topology.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/ops/mesh_steps.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <limits>

using namespace Retopo;

namespace {

using EdgeSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// The whole loop through the edge (a, b): seeded with the edge, walked once each way.
EdgeSet loopThrough(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    const EdgeAdjacency adjacency = buildEdgeAdjacency(t);
    EdgeLoopWalk walk;
    walk.topology = &t;
    walk.adjacency = &adjacency;
    walk.startFaceCount = adjacency.faceCount(a, b);
    walk.edges = {{std::min(a, b), std::max(a, b)}};
    walk.visited = {a, b};
    walk.startA = a;
    walk.startB = b;
    walkEdgeLoop(walk, a, b);
    walkEdgeLoop(walk, b, a);
    return walk.edges;
}

std::uint32_t gridVertex(int x, int y, int nx) { return std::uint32_t(y * (nx + 1) + x); }

} // namespace

TEST(EdgeKey, PacksTheSmallerIndexHighSoThatKeysSortAsPairs)
{
    EXPECT_EQ(edgeKey(7, 3), (std::uint64_t(3) << 32) | 7u);
    EXPECT_EQ(edgeKey(3, 7), edgeKey(7, 3));
    EXPECT_EQ(edgeKeyEnds(edgeKey(9, 2)), std::make_pair(2u, 9u));
    EXPECT_LT(edgeKey(1, 0xffffffffu), edgeKey(2, 3));
    EXPECT_EQ(Editor::edgeKey(5, 1), edgeKey(5, 1));
}

TEST(EdgeLoopWalk, RunsStraightAcrossAGridAndAroundRingsAndBorders)
{
    const Topology grid = TopologyFixture::quadGrid(4, 4, 0, 0, 0);
    // Through an inner edge of row y = 2: straight across to both borders.
    EdgeSet row;
    for (int x = 0; x < 4; ++x)
        row.insert({gridVertex(x, 2, 4), gridVertex(x + 1, 2, 4)});
    EXPECT_EQ(loopThrough(grid, gridVertex(1, 2, 4), gridVertex(2, 2, 4)), row);

    // Around a ring of a tube: closes back onto the starting edge.
    const Topology tube = LoopFixture::tube(8, 3);
    EdgeSet ring;
    for (std::uint32_t i = 0; i < 8; ++i)
        ring.insert({std::min(16 + i, 16 + (i + 1) % 8), std::max(16 + i, 16 + (i + 1) % 8)});
    EXPECT_EQ(loopThrough(tube, 17, 18), ring);

    // Along the open border of a 2 x 2 grid, around its corners.
    const Topology small = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    EXPECT_EQ(loopThrough(small, gridVertex(0, 0, 2), gridVertex(1, 0, 2)).size(), 8u);
}

TEST(EdgeLoopWalk, StopsAtAmbiguousTurnsAndAtEdgesOfThreeFaces)
{
    struct Case {
        const char* name;
        std::vector<QVector3D> ends; // further neighbours of the vertex at the origin
        std::size_t edges;           // of the walked loop
    };
    // Wire edges from (-1, 0, 0) to the origin, then to each end.
    const Case cases[] = {
        {"one clearly straightest way", {{1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {-0.2f, 1, 0}}, 2},
        {"two equally straight ways", {{1, 0.1f, 0}, {1, -0.1f, 0}, {0, 1, 0}, {0, -1, 0}}, 1},
        {"best way ahead by less than 0.025", {{1, 0, 0}, {1, 0.2f, 0}}, 1},
        {"no way forward", {{0, 1, 0}, {-1, 1, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology t;
        t.positions = {{-1, 0, 0}, {0, 0, 0}};
        t.edges = {{0, 1}};
        for (const QVector3D& end : c.ends) {
            t.edges.push_back({1, std::uint32_t(t.positions.size())});
            t.positions.push_back(end);
        }
        EXPECT_EQ(loopThrough(t, 0, 1).size(), c.edges);
    }

    Topology fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {2, 0, 0}};
    fan.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    fan.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 1}, {0, 4}, {4, 1}, {1, 5}};
    EXPECT_EQ(loopThrough(fan, 0, 1), (EdgeSet{{0, 1}}));
}

TEST(EdgeChainWalk, ClosesAroundAHoleAndStopsAtForksAndAtItsLimit)
{
    // A strip of four quads around a square hole; the inner ring is 0..3, the outer 4..7.
    Topology strip;
    strip.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    for (std::uint32_t i = 0; i < 4; ++i)
        strip.faces.push_back({i, 4 + i, 4 + (i + 1) % 4, (i + 1) % 4});
    const EdgeChain around = walkEdgeChain(buildEdgeAdjacency(strip), 0, 1);
    EXPECT_EQ(around.vertices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(around.closed);

    Topology fork;
    LoopFixture::addWire(fork, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false);
    fork.positions.emplace_back(1, 1, 0);
    fork.edges.push_back({1, 3});
    const EdgeChain forked = walkEdgeChain(buildEdgeAdjacency(fork), 0, 1);
    EXPECT_EQ(forked.vertices, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_FALSE(forked.closed);

    Topology longWire;
    LoopFixture::addWire(longWire, LoopFixture::line(9000, 0.01f, 0, 0), false);
    const EdgeChain capped = walkEdgeChain(buildEdgeAdjacency(longWire), 0, 1);
    EXPECT_EQ(capped.vertices.size(), maxChainVertices);
    EXPECT_FALSE(capped.closed);
}

TEST(MergeDissolveRegion, ReplacesTheRegionByOnePolygonAppendedLast)
{
    // Three quads in a row: dissolving the edge between the first two.
    Topology row = TopologyFixture::quadGrid(3, 1, 0, 0, 0);
    const std::uint32_t shared0 = gridVertex(1, 0, 3), shared1 = gridVertex(1, 1, 3);
    std::set<std::uint32_t> removal{99};
    ASSERT_TRUE(mergeDissolveRegion(row, removal, {0, 1}, {}, {edgeKey(shared0, shared1)}));
    ASSERT_EQ(row.faces.size(), 2u);
    EXPECT_EQ(row.faces[0], (Polygon{2, 3, 7, 6}));
    EXPECT_EQ(std::set<std::uint32_t>(row.faces[1].begin(), row.faces[1].end()),
              (std::set<std::uint32_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_GT(faceVectorArea(row, row.faces[1]).z(), 0.0f);
    for (const auto& e : row.edges)
        EXPECT_NE(edgeKey(e[0], e[1]), edgeKey(shared0, shared1));
    EXPECT_EQ(row.edges.size(), 9u);
    EXPECT_EQ(removal, (std::set<std::uint32_t>{99}));

    // The centre vertex of four quads.
    Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    const std::uint32_t centre = gridVertex(1, 1, 2);
    removal.clear();
    ASSERT_TRUE(mergeDissolveRegion(grid, removal, {0, 1, 2, 3}, {centre}, {}));
    ASSERT_EQ(grid.faces.size(), 1u);
    EXPECT_EQ(grid.faces[0].size(), 8u);
    EXPECT_EQ(std::count(grid.faces[0].begin(), grid.faces[0].end(), centre), 0);
    EXPECT_EQ(grid.edges.size(), 8u);
    EXPECT_EQ(removal, (std::set<std::uint32_t>{centre}));
}

TEST(MergeDissolveRegion, FollowsTheRegionsOrientation)
{
    Topology t = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    for (Polygon& face : t.faces)
        std::reverse(face.begin(), face.end());
    std::set<std::uint32_t> removal;
    ASSERT_TRUE(mergeDissolveRegion(t, removal, {0, 1}, {}, {edgeKey(1, 4)}));
    EXPECT_LT(faceVectorArea(t, t.faces.back()).z(), 0.0f);
}

TEST(MergeDissolveRegion, RefusesRegionsItCannotMergeAndChangesNothing)
{
    struct Case {
        const char* name;
        Topology topology;
        std::vector<std::uint32_t> region;
        std::set<std::uint32_t> vertices;
        std::set<std::uint64_t> edges;
    };
    Topology touching;
    touching.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
    touching.faces = {{0, 1, 2, 3}, {2, 4, 5, 6}};
    Topology threeFaces;
    threeFaces.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    threeFaces.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    Topology ringGrid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    const Case cases[] = {
        {"boundary touching itself at a vertex", touching, {0, 1}, {}, {}},
        {"a ring with two boundary loops", ringGrid, {0, 1, 2, 3, 5, 6, 7, 8}, {}, {}},
        {"remaining boundary along a dissolved edge", TopologyFixture::quadGrid(2, 1, 0, 0, 0), {0, 1}, {},
         {edgeKey(1, 4), edgeKey(0, 1)}},
        {"an edge of three region faces", threeFaces, {0, 1, 2}, {}, {}},
        {"too few corners left", TopologyFixture::quadGrid(1, 1, 0, 0, 0), {0}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology t = c.topology;
        std::set<std::uint32_t> removal{42};
        EXPECT_FALSE(mergeDissolveRegion(t, removal, c.region, c.vertices, c.edges));
        EXPECT_EQ(topologyToJson(t), topologyToJson(c.topology));
        EXPECT_EQ(removal, (std::set<std::uint32_t>{42}));
    }
}

namespace {

// A view from +Z onto the origin, with a target so that placement projects through it.
struct PlacementScene {
    std::unique_ptr<Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    PlacementView placement()
    {
        PlacementView p;
        QMatrix4x4 projection;
        view->cameraMatrices(p.view, projection);
        p.toScreen = [this](const QVector3D& q) { return editor.projectToScreen(q); };
        return p;
    }
};

Topology unitSquareWithNeighbour()
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {0.5f, 0, 1}, {1, 0, 1}, {0.5f, 2, 0}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    return t;
}

} // namespace

TEST(PlacementSteps, AddFaceRefusesCandidatesThatWouldBreakTheMesh)
{
    PlacementScene scene;
    const Topology base = unitSquareWithNeighbour();
    struct Case {
        const char* name;
        Polygon candidate;
        std::function<void(Topology&)> prepare;
    };
    const Case cases[] = {
        {"a repeated corner", {1, 4, 4}, {}},
        {"a quad whose diagonal is an edge", {1, 4, 5, 2}, [](Topology& t) { t.edges.push_back({1, 5}); }},
        {"seen edge-on", {0, 1, 7, 6}, {}},
        {"folding over its neighbour", {1, 2, 8}, {}},
        {"a third face on an edge", {1, 2, 5},
         [](Topology& t) { t.faces.push_back({2, 1, 4}); }},
        {"the same vertices as a face", {3, 2, 1, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology t = base;
        if (c.prepare)
            c.prepare(t);
        const Topology before = t;
        std::set<std::uint32_t> last{77};
        EXPECT_FALSE(addPlacementFace(t, c.candidate, scene.placement(), last));
        EXPECT_EQ(topologyToJson(t), topologyToJson(before));
        EXPECT_EQ(last, (std::set<std::uint32_t>{77}));
    }
}

TEST(PlacementSteps, AddFaceTurnsTheFaceTowardsTheCameraAndAddsItsSides)
{
    PlacementScene scene;
    Topology t = unitSquareWithNeighbour();
    // Clockwise on screen (seen from +Z): faces away until the step turns it.
    ASSERT_TRUE(scene.editor.createTool().addPlacementFace(t, {1, 5, 4}));
    ASSERT_EQ(t.faces.size(), 2u);
    EXPECT_GT(faceVectorArea(t, t.faces[1]).z(), 0.0f);
    EXPECT_EQ(scene.editor.createTool().lastPlacementFace, (std::set<std::uint32_t>{1, 4, 5}));
    EXPECT_EQ(t.edges.size(), 7u);
    for (auto [a, b] : {std::pair{1u, 4u}, {4u, 5u}, {5u, 1u}})
        EXPECT_TRUE(hasEdge(t, a, b));
    EXPECT_EQ(countEdgeSides(t, 1, 2), 1);
    EXPECT_EQ(countEdgeSides(t, 5, 1), 1);
}

TEST(PlacementSteps, SplitEdgeTurnsAQuadIntoATriangleAndAQuad)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0}, {1, 0.5f, 0}};
    t.faces = {{0, 1, 2, 3}, {1, 4, 2}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 4}, {4, 2}};
    splitEdgeAtVertex(t, 2, 1, 5);
    EXPECT_EQ(t.faces, (std::vector<Polygon>{{5, 2, 3}, {5, 3, 0, 1}, {1, 4, 2, 5}}));
    EXPECT_EQ(t.edges, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {2, 3}, {3, 0}, {1, 4}, {4, 2}, {2, 5}, {5, 1}, {5, 3}}));
}

TEST(PlacementSteps, LinkToSelectionAndEdgeBookkeeping)
{
    Topology t = unitSquareWithNeighbour();
    struct Case {
        const char* name;
        std::set<std::uint32_t> selection;
        std::uint32_t vertex;
        bool linked;
        std::set<std::uint32_t> selectionAfter;
        std::size_t edgesAfter;
    };
    const Case cases[] = {
        {"the selected vertex itself", {2, 4}, 2, true, {2}, 4},
        {"sharing a face already", {0}, 2, false, {0}, 4},
        {"a new link", {1, 3}, 4, true, {1, 4}, 5},
        {"nothing selected", {}, 4, false, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology copy = t;
        std::set<std::uint32_t> selection = c.selection;
        EXPECT_EQ(linkToSelectedVertex(copy, c.vertex, selection), c.linked);
        EXPECT_EQ(selection, c.selectionAfter);
        EXPECT_EQ(copy.edges.size(), c.edgesAfter);
    }
    addEdgeIfMissing(t, 1, 0);
    addEdgeIfMissing(t, 3, 3);
    EXPECT_EQ(t.edges.size(), 4u);
    addEdgeIfMissing(t, 0, 2);
    EXPECT_EQ(t.edges.back(), (std::array<std::uint32_t, 2>{0, 2}));
}

TEST(PlacementSteps, ScreenSideAndUnprojection)
{
    PlacementScene scene;
    const QPointF origin = scene.editor.worldToScreen(QVector3D(0, 0, 0));
    // A horizontal screen line through the origin: +Y in the world is above it on screen.
    EXPECT_LT(scene.editor.screenSideOfLine(QVector3D(0, 1, 0), origin, QPointF(1, 0)), 0);
    EXPECT_GT(scene.editor.screenSideOfLine(QVector3D(0, -1, 0), origin, QPointF(1, 0)), 0);

    const QVector3D point(0.5f, -0.25f, 1.0f);
    QVector3D back;
    ASSERT_TRUE(scene.editor.unprojectAtDepth(scene.editor.worldToScreen(point), point, back));
    EXPECT_NEAR(back.x(), point.x(), 1e-4);
    EXPECT_NEAR(back.y(), point.y(), 1e-4);
    EXPECT_NEAR(back.z(), point.z(), 1e-4);
    EXPECT_FALSE(scene.editor.unprojectAtDepth(QPointF(200, 150), QVector3D(0, 0, 6), back));

    QStringList messages;
    scene.editor.reportRegionFailure(); // no callback: nothing happens
    scene.view->messageCallback = [&](const QString& text) { messages << text; };
    scene.editor.reportRegionFailure();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Cannot modify this region without invalid or overlapping faces")});
}

TEST(SmallMeshSteps, FaceVectorArea)
{
    Topology t;
    t.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    EXPECT_EQ(faceVectorArea(t, {0, 1, 2}), QVector3D(0, 0, 4));
    EXPECT_EQ(faceVectorArea(t, {0, 2, 1}), QVector3D(0, 0, -4));
    EXPECT_EQ(faceVectorArea(t, {0, 1}), QVector3D());
}

TEST(SmallMeshSteps, ReduceGuidePointsKeepsTheFarthestPointsFirst)
{
    std::vector<StrokePoint> collinear;
    for (int i = 0; i < 10; ++i)
        collinear.push_back({double(i), 0, 0});
    // A zigzag whose deviations differ: 7 stands out most; then 6 lies farthest from the line 0 to 7.
    std::vector<StrokePoint> zigzag = collinear;
    zigzag[3][1] = 2;
    zigzag[7][1] = 3;
    zigzag[5][1] = 0.5;
    struct Case {
        const char* name;
        const std::vector<StrokePoint>* points;
        std::size_t limit;
        std::vector<double> xs;
    };
    const Case cases[] = {
        {"within the limit", &collinear, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"collinear ties go to the earlier segment", &collinear, 4, {0, 1, 2, 9}},
        {"limit 1 still keeps both ends", &collinear, 1, {0, 9}},
        {"largest deviation first", &zigzag, 3, {0, 7, 9}},
        {"then the farthest from the new segments", &zigzag, 4, {0, 6, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> xs;
        for (const StrokePoint& p : reduceGuidePoints(*c.points, c.limit))
            xs.push_back(p[0]);
        EXPECT_EQ(xs, c.xs);
    }
}

TEST(SmallMeshSteps, DecimateBookkeeping)
{
    Topology source;
    source.faceIds = {QStringLiteral("a"), QStringLiteral("b")};
    source.faceSmooth = {true, false};
    Topology output;
    quint64 counter = 0;
    const std::set<QString> inUse{QStringLiteral("decimate-f-0"), QStringLiteral("decimate-f-3")};
    DecimateEmitter emitter{&output, &source, &counter, &inUse, true};
    emitDecimatedFace(emitter, {0, 1, 2}, 4, true, 1);
    emitDecimatedFace(emitter, {2, 1, 3}, 0, false, -1);
    emitDecimatedFace(emitter, {3, 1, 4}, 1, true, -1);
    EXPECT_EQ(output.faces.size(), 3u);
    EXPECT_EQ(output.faceIds, (QJsonArray{QStringLiteral("b"), QStringLiteral("decimate-f-1"), QStringLiteral("decimate-f-2")}));
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(output.faceMaterialSlots, (QJsonArray{4, 0, 1}));
    EXPECT_EQ(output.faceSmooth, (QJsonArray{true, false, true}));

    Topology plain, out2;
    DecimateEmitter bare{&out2, &plain, &counter, &inUse, false};
    emitDecimatedFace(bare, {0, 1, 2}, 3, true, 0);
    EXPECT_TRUE(out2.faceIds.isEmpty());
    EXPECT_TRUE(out2.faceSmooth.isEmpty());
    EXPECT_TRUE(out2.faceMaterialSlots.isEmpty());

    QJsonObject statistics;
    Topology result = TopologyFixture::quadGrid(1, 1, 0, 0, 0), finished;
    EXPECT_TRUE(finishDecimate(std::move(result), 2, 0.25, &statistics, 8, 4, finished).isEmpty());
    EXPECT_EQ(statistics.size(), 4);
    EXPECT_EQ(statistics.value("originalTriangles").toDouble(), 8);
    EXPECT_EQ(statistics.value("targetTriangles").toDouble(), 4);
    EXPECT_EQ(statistics.value("resultTriangles").toDouble(), 2);
    EXPECT_EQ(statistics.value("relativeError").toDouble(), 0.25);
    EXPECT_EQ(finished.faces.size(), 1u);

    std::vector<std::uint32_t> touched;
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> edges;
    double& stored = markDecimateEdge<double>({3, 40}, 1.5, touched, edges);
    EXPECT_EQ(stored, 1.5);
    ASSERT_EQ(touched.size(), 2u);
    EXPECT_EQ(touched[0], 1u << 3);
    EXPECT_EQ(touched[1], 1u << 8);
    markDecimateEdge<double>({3, 40}, 2.5, touched, edges);
    EXPECT_EQ(edges.at({3, 40}), 2.5);
}

TEST(SmallMeshSteps, IsJsonIndexBelow)
{
    const double limit = 9007199254740992.0;
    struct Case {
        QJsonValue value;
        double limit;
        bool accepted;
    };
    const Case cases[] = {
        {0, 5, true},   {4, 5, true},  {5, 5, false}, {2.5, 5, false}, {-1, 5, false},
        {QStringLiteral("1"), 5, false}, {QJsonValue(), 5, false}, {true, 5, false},
        {9007199254740991.0, limit, true}, {limit, limit, false},
        {std::numeric_limits<double>::infinity(), limit, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isJsonIndexBelow(c.value, c.limit), c.accepted) << c.value.toVariant().toString().toStdString();
}
