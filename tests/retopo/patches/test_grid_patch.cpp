// Grid patches over a closed boundary loop: the rotated loop, the regular grid, the loop quadrangulation,
// the quality score and the whole patch over a hole given as an edge set.

#include "patch_scene.h"

#include "retopo/editor/patch_grid.h"

#include <gtest/gtest.h>

#include <cmath>

using PatchScene::Scene;
using Retopo::Topology;

namespace {

TEST(RotateLoop, DoublesTheFirstVertexOfAnOddLoop)
{
    const std::vector<std::uint32_t> odd{0, 1, 2, 3, 4};
    const struct {
        std::vector<std::uint32_t> loop;
        int offset;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {odd, 1, {1, 1, 2, 3, 4, 0}},
        {odd, -1, {4, 4, 0, 1, 2, 3}},
        {odd, 5, {0, 0, 1, 2, 3, 4}},
        {{0, 1, 2, 3}, 2, {2, 3, 0, 1}},
        {{0, 1, 2, 3}, -6, {2, 3, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Retopo::rotateLoop(c.loop, c.offset), c.expected) << c.offset;
}

std::vector<QPointF> regularPolygon(int n, double radius, double squash = 1.0)
{
    std::vector<QPointF> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        points.emplace_back(200 + radius * std::cos(a), 150 + squash * radius * std::sin(a));
    }
    return points;
}

TEST(QuadrangulationPlan, QuadsAndAtMostOneTriangle)
{
    const struct {
        int n;
        std::size_t quads, triangles;
    } cases[] = {{4, 1, 0}, {5, 1, 1}, {6, 2, 0}, {7, 2, 1}, {12, 5, 0}, {96, 47, 0}};
    for (const auto& c : cases) {
        const auto plan = Retopo::quadrangulationPlan(regularPolygon(c.n, 100), 1);
        std::size_t quads = 0, triangles = 0;
        std::set<std::pair<int, int>> sides;
        for (const auto& face : plan) {
            (face.size() == 4 ? quads : triangles) += 1;
            for (std::size_t i = 0; i < face.size(); ++i)
                sides.insert({face[i], face[(i + 1) % face.size()]});
        }
        EXPECT_EQ(quads, c.quads) << c.n;
        EXPECT_EQ(triangles, c.triangles) << c.n;
        // Every loop side belongs to exactly one face, in loop order (the faces follow the loop's turn).
        for (int i = 0; i + 1 < c.n; ++i)
            EXPECT_TRUE(sides.count({i, i + 1})) << c.n << " side " << i;
    }
}

TEST(QuadrangulationPlan, RefusesALoopTurnedAgainstItsSignOrCrossingItself)
{
    EXPECT_TRUE(Retopo::quadrangulationPlan(regularPolygon(6, 100), -1).empty());
    const std::vector<QPointF> bowTie{{100, 100}, {300, 200}, {300, 100}, {100, 200}};
    EXPECT_TRUE(Retopo::quadrangulationPlan(bowTie, 1).empty());
    EXPECT_TRUE(Retopo::quadrangulationPlan(bowTie, -1).empty());
}

// A 4 x 4 sheet of unit quads around the origin with the middle 2 x 2 quads missing: an 8-vertex hole.
Topology ringWithHole()
{
    return PatchScene::sheet(4, 4, 0.5f, QPointF(-1, -1), [](int x, int y) { return !(x >= 1 && x <= 2 && y >= 1 && y <= 2); });
}

std::set<std::pair<std::uint32_t, std::uint32_t>> holeEdges(const Topology& t)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const auto& face : t.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::set<std::pair<std::uint32_t, std::uint32_t>> hole;
    for (const auto& [edge, count] : uses) {
        const QVector3D a = t.positions[edge.first], b = t.positions[edge.second];
        const bool inner = std::max(std::abs(a.x()), std::abs(a.y())) < 0.75f && std::max(std::abs(b.x()), std::abs(b.y())) < 0.75f;
        if (count == 1 && inner)
            hole.insert(edge);
    }
    return hole;
}

TEST(GridPatch, FillsASquareHoleWithItsExactCornerGrid)
{
    const Topology ring = ringWithHole();
    Scene scene(ring);
    const auto edges = holeEdges(ring);
    ASSERT_EQ(edges.size(), 8u);
    Topology output;
    std::set<std::uint32_t> side;
    scene.editor.strokesHoleSpan = 3; // the stored Hole settings play no part in explicit mode
    scene.editor.strokesHoleOffset = 5;
    ASSERT_EQ(scene.editor.buildGridPatch({}, -1, -1, output, side, &ring, &edges), 1);
    EXPECT_EQ(output.faces.size(), ring.faces.size() + 4);
    ASSERT_EQ(output.positions.size(), ring.positions.size() + 1);
    const QVector3D centre = output.positions.back();
    EXPECT_NEAR(centre.x(), 0, 1e-4);
    EXPECT_NEAR(centre.y(), 0, 1e-4);
    EXPECT_NEAR(centre.z(), 0, 1e-4);
    EXPECT_EQ(side.size(), 2u);
    for (std::size_t f = ring.faces.size(); f < output.faces.size(); ++f)
        EXPECT_EQ(output.faces[f].size(), 4u);
    EXPECT_EQ(scene.editor.strokesHoleSpan, 3);
    EXPECT_EQ(scene.editor.strokesHoleOffset, 5);
    // The same edge set gives the same patch whatever the stored settings hold.
    scene.editor.strokesHoleSpan = 0;
    scene.editor.strokesHoleOffset = 0;
    Topology again;
    std::set<std::uint32_t> sideAgain;
    ASSERT_EQ(scene.editor.buildGridPatch({}, -1, -1, again, sideAgain, &ring, &edges), 1);
    EXPECT_EQ(again.faces, output.faces);
    EXPECT_EQ(again.positions, output.positions);
    EXPECT_EQ(sideAgain, side);
}

TEST(GridPatch, RefusesEdgeSetsThatAreNotOneSimpleLoop)
{
    const Topology ring = ringWithHole();
    Scene scene(ring);
    auto loop = holeEdges(ring);
    auto gap = loop;
    gap.erase(gap.begin());
    auto branch = loop;
    branch.insert({0, 1});
    std::set<std::pair<std::uint32_t, std::uint32_t>> two{{0, 1}};
    for (const std::set<std::pair<std::uint32_t, std::uint32_t>>* edges : {&gap, &branch, &two}) {
        Topology output;
        output.positions = {{9, 9, 9}};
        std::set<std::uint32_t> side{77};
        EXPECT_EQ(scene.editor.buildGridPatch({}, -1, -1, output, side, &ring, edges), -1);
        EXPECT_EQ(output.positions.size(), 1u);
        EXPECT_EQ(side, std::set<std::uint32_t>{77});
    }
}

TEST(GridPatch, OddHoleGetsExactlyOneTriangle)
{
    // A free loop of 7 vertices on a circle (no faces around it), filled over the reference.
    Topology loop;
    for (int i = 0; i < 7; ++i) {
        const double a = 2 * M_PI * i / 7;
        loop.positions.emplace_back(float(std::cos(a)), float(std::sin(a)), PatchScene::lowHeight);
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t i = 0; i < 7; ++i) {
        loop.edges.push_back({i, (i + 1) % 7});
        edges.insert({std::min(i, (i + 1) % 7), std::max(i, (i + 1) % 7)});
    }
    Scene scene(loop);
    Topology output;
    std::set<std::uint32_t> side;
    ASSERT_EQ(scene.editor.buildGridPatch({}, -1, -1, output, side, &loop, &edges), 1);
    int triangles = 0;
    for (const auto& face : output.faces)
        triangles += face.size() == 3 ? 1 : 0;
    EXPECT_EQ(triangles, 1);
}

TEST(PatchQuality, SquaresWithoutOutsideEdgesScoreThree)
{
    Topology source;
    source.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    source.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    Topology patched = source;
    patched.faces = {{0, 1, 2, 3}};
    EXPECT_DOUBLE_EQ(Retopo::patchQuality(patched, source, {0, 1, 2, 3}), 3.0);
    EXPECT_EQ(Retopo::patchQuality(source, source, {0, 1, 2, 3}), 1e100);
    // A collapsed side makes the whole score degenerate.
    patched.positions[1] = patched.positions[0];
    EXPECT_EQ(Retopo::patchQuality(patched, source, {0, 1, 2, 3}), 1e100);
}

TEST(SimplifyPolyline, KeepsTheEndsOfAStraightLineAndTheCornerOfAnL)
{
    const std::vector<QVector3D> straight{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(Retopo::simplifyPolyline(straight, 0.01f), (std::vector<int>{0, 3}));
    const std::vector<QVector3D> corner{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
    EXPECT_EQ(Retopo::simplifyPolyline(corner, 0.1f), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(Retopo::simplifyPolyline(corner, 5.0f), (std::vector<int>{0, 4}));
}

TEST(BoundaryPaths, BothWaysAroundALoop)
{
    std::map<std::uint32_t, std::vector<std::uint32_t>> ring{{0, {1, 3}}, {1, {0, 2}}, {2, {1, 3}}, {3, {2, 0}}};
    const auto paths = Retopo::collectBoundaryPaths(ring, 0, 2);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(paths[1], (std::vector<std::uint32_t>{0, 3, 2}));
}

} // namespace

namespace {

TEST(GridPatch, AStrokeOverAnOpenBoundaryClosesAGrid)
{
    // A row of three quads; the stroke leaves the top-left corner, runs above the row and comes back
    // down to the top-right corner.
    const Topology row = PatchScene::sheet(3, 1, 1.0f, QPointF(-1.5, -0.5));
    Scene scene(row);
    const float h = PatchScene::lowHeight;
    std::vector<QVector3D> stroke;
    for (int i = 0; i <= 10; ++i)
        stroke.emplace_back(-1.5f, 0.5f + 0.1f * i, h);
    for (int i = 1; i <= 30; ++i)
        stroke.emplace_back(-1.5f + 0.1f * i, 1.5f, h);
    for (int i = 1; i <= 10; ++i)
        stroke.emplace_back(1.5f, 1.5f - 0.1f * i, h);
    Topology output;
    std::set<std::uint32_t> side;
    ASSERT_EQ(scene.editor.buildGridPatch(stroke, 4, 7, output, side, &row, nullptr), 1) << scene.editor.strokeMessage.toStdString();
    // The path along the top has three edges; the stroke is five edges long: five segments, the loop 8.
    EXPECT_EQ(scene.editor.strokesLastSegments, 5);
    EXPECT_EQ(scene.editor.strokesLastRows, 1);
    EXPECT_EQ(side.size(), 6u);
    EXPECT_TRUE(side.count(4) && side.count(7));
    // The stroke's corners over the straight path make a rectangle (dropped through the screen onto the
    // reference, so within a little of the stroke): its legs take the length of the rows
    // that meet the path (one quad), its top the path's three edges.
    const auto near = [&](float x, float y) {
        return std::any_of(output.positions.begin(), output.positions.end(),
                           [&](const QVector3D& p) { return std::hypot(p.x() - x, p.y() - y) < 0.02; });
    };
    EXPECT_TRUE(near(-1.5f, 1.5f));
    EXPECT_TRUE(near(1.5f, 1.5f));
    EXPECT_EQ(output.faces.size(), row.faces.size() + 3);
    for (std::size_t f = row.faces.size(); f < output.faces.size(); ++f)
        for (std::uint32_t v : output.faces[f])
            EXPECT_GE(output.positions[v].y(), 0.5f - 1e-4f) << "the patch stays above the row";
    // Between two vertices with no boundary path between them nothing applies.
    Topology twoIslands = row;
    EXPECT_EQ(scene.editor.buildGridPatch(stroke, 4, 4, output, side, &twoIslands, nullptr), 0);
}

} // namespace
