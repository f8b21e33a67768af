// The brush model shared by Move, Relax, the restore stroke and the automation step: the boundary
// analysis, the weight list check, the face check and the position-function step.

#include "geometry/brush_deformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Retopo::BrushDeformation;
using Retopo::BrushTopology;
using Retopo::BrushWeight;
using Retopo::Topology;

namespace {

// A loose polygon chain: vertices at the points, one edge between consecutive ones (closed on request),
// and the given faces.
Topology mesh(const std::vector<QVector3D>& points, const std::vector<Retopo::Polygon>& faces, bool edgesFromFaces)
{
    Topology t;
    t.positions = points;
    t.faces = faces;
    if (edgesFromFaces) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (const auto& face : faces)
            for (std::size_t i = 0; i < face.size(); ++i) {
                std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
                if (seen.insert({std::min(a, b), std::max(a, b)}).second)
                    t.edges.push_back({a, b});
            }
    }
    return t;
}

Topology unitQuad()
{
    return mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, true);
}

} // namespace

TEST(BrushTopology, SingleQuadIsOneClosedChainOfCorners)
{
    const BrushTopology a = Retopo::buildBrushTopology(unitQuad(), true, false);
    EXPECT_EQ(a.boundary, (std::set<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(a.corners, (std::set<std::uint32_t>{0, 1, 2, 3})); // 90-degree turns
    ASSERT_EQ(a.loops.size(), 1u);
    EXPECT_TRUE(a.loops[0].closed);
    EXPECT_FLOAT_EQ(a.loops[0].length, 4.0f);
    EXPECT_EQ(a.loops[0].vertices.front(), 0u);
    EXPECT_FLOAT_EQ(a.loopPosition[0], 0.0f);
    for (std::uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(a.loopIndex[v], 0);
        EXPECT_EQ(a.vertexFaces[v], (std::vector<std::uint32_t>{0}));
        EXPECT_EQ(a.neighbours[v].size(), 2u);
    }
}

TEST(BrushTopology, OpenStraightBorderStartsAtAnEnd)
{
    // Five vertices on a line joined by loose edges: every edge is a border edge (no face sides).
    Topology t = mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {}, false);
    t.edges = {{2, 3}, {0, 1}, {1, 2}, {3, 4}};
    const BrushTopology a = Retopo::buildBrushTopology(t, true, false);
    EXPECT_EQ(a.corners, (std::set<std::uint32_t>{0, 4}));
    ASSERT_EQ(a.loops.size(), 1u);
    EXPECT_FALSE(a.loops[0].closed);
    EXPECT_EQ(a.loops[0].vertices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(a.loops[0].lengths, (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(a.loops[0].length, 4.0f);
}

TEST(BrushTopology, TurnAngleDecidesCorners)
{
    // The middle vertex of a three-vertex border path: a 60-degree turn slides, a sharper one does not.
    struct Case {
        const char* name;
        double turnDegrees;
        bool corner;
    };
    const Case cases[] = {{"straight", 0.0, false}, {"just under 60", 59.0, false}, {"sharper", 61.0, true},
                          {"right angle", 90.0, true}};
    for (const Case& c : cases) {
        const double angle = c.turnDegrees * M_PI / 180.0;
        Topology t = mesh({{-1, 0, 0}, {0, 0, 0}, {float(std::cos(angle)), float(std::sin(angle)), 0}}, {}, false);
        t.edges = {{0, 1}, {1, 2}};
        const BrushTopology a = Retopo::buildBrushTopology(t, true, false);
        EXPECT_EQ(a.corners.count(1) == 1, c.corner) << c.name;
    }
}

TEST(BrushTopology, ModesBuildOnlyWhatTheyNeed)
{
    // Two quads sharing edge 1-4; an extra face reuses that edge a third time (non-manifold: border).
    const Topology shared = mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                                 {{0, 1, 4, 3}, {1, 2, 5, 4}}, true);
    const BrushTopology keep = Retopo::buildBrushTopology(shared, false, true);
    EXPECT_TRUE(keep.neighbours.empty());
    EXPECT_TRUE(keep.loops.empty());
    EXPECT_EQ(keep.boundary, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(keep.vertexFaces[1], (std::vector<std::uint32_t>{0, 1}));
    const BrushTopology none = Retopo::buildBrushTopology(shared, false, false);
    EXPECT_TRUE(none.boundary.empty());
    EXPECT_EQ(none.vertexFaces.size(), 6u);

    Topology tripled = shared;
    tripled.positions.push_back({1, 0.5f, 1});
    tripled.faces.push_back({1, 4, 6});
    // The shared edge now has three face sides: a border edge like an open one.
    const BrushTopology three = Retopo::buildBrushTopology(tripled, true, false);
    EXPECT_EQ(three.boundaryNeighbours[1], (std::vector<std::uint32_t>{0, 4, 2}));
    // In the plain two-quad mesh the inner edge has two sides, yet its ends lie on the outer border.
    const BrushTopology relax = Retopo::buildBrushTopology(shared, true, false);
    EXPECT_EQ(relax.boundaryNeighbours[1], (std::vector<std::uint32_t>{0, 2}));
}

TEST(BrushWeights, Validation)
{
    struct Case {
        const char* name;
        std::vector<BrushWeight> weights;
        bool valid;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty", {}, true},
        {"ordinary", {{0, 0.0f}, {3, 1.0f}, {2, 0.5f}}, true},
        {"repeated index", {{3, 0.5f}, {3, 0.2f}}, false},
        {"above one", {{1, 1.0000001f}}, false},
        {"negative", {{1, -0.1f}}, false},
        {"not a number", {{1, nan}}, false},
        {"index out of range", {{4, 0.5f}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Retopo::validBrushWeights(c.weights, 4), c.valid) << c.name;
}

TEST(BrushMove, AppliesThePositionFunctionAndChecksTheFaces)
{
    const Topology quad = unitQuad();
    const BrushTopology a = Retopo::buildBrushTopology(quad, false, false);
    const auto lift = [](std::uint32_t, float w) { return QVector3D(1.0f + w, 1.0f + w, 0.0f); };

    BrushDeformation out;
    ASSERT_TRUE(quad.applyBrushMove(quad.positions, a, {{2, 0.5f}}, lift, out));
    EXPECT_EQ(out.positions[2], QVector3D(1.5f, 1.5f, 0.0f));
    EXPECT_EQ(out.changed, (std::set<std::uint32_t>{2}));

    // A zero move passes with nothing changed; a zero weight is not asked at all.
    BrushDeformation still;
    ASSERT_TRUE(quad.applyBrushMove(quad.positions, a, {{2, 0.0f}}, lift, still));
    EXPECT_TRUE(still.changed.empty());
    const auto stay = [&quad](std::uint32_t v, float) { return quad.positions[v]; };
    ASSERT_TRUE(quad.applyBrushMove(quad.positions, a, {{1, 1.0f}}, stay, still));
    EXPECT_TRUE(still.changed.empty());

    // Turning the quad inside out (vertex 2 across the diagonal far enough to flip it) is refused.
    BrushDeformation kept = out;
    const auto flip = [](std::uint32_t, float) { return QVector3D(-3.0f, -3.0f, 0.0f); };
    EXPECT_FALSE(quad.applyBrushMove(quad.positions, a, {{2, 1.0f}}, flip, kept));
    EXPECT_EQ(kept.positions, out.positions);

    // Bad input: invalid weights, an empty function, positions of the wrong size.
    EXPECT_FALSE(quad.applyBrushMove(quad.positions, a, {{2, 2.0f}}, lift, kept));
    EXPECT_FALSE(quad.applyBrushMove(quad.positions, a, {{2, 0.5f}}, {}, kept));
    EXPECT_FALSE(quad.applyBrushMove({{0, 0, 0}}, a, {{0, 0.5f}}, lift, kept));
}

TEST(BrushMove, FaceCheckRejectsNonFiniteResults)
{
    const Topology quad = unitQuad();
    const BrushTopology a = Retopo::buildBrushTopology(quad, true, false);
    BrushDeformation d;
    d.positions = quad.positions;
    d.arcLengths = a.loopPosition;
    d.changed = {1};
    EXPECT_TRUE(quad.deformationKeepsFaces(quad.positions, d, a));
    d.arcLengths[1] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(quad.deformationKeepsFaces(quad.positions, d, a));
    d.arcLengths = a.loopPosition;
    d.positions[1].setX(std::numeric_limits<float>::infinity());
    EXPECT_FALSE(quad.deformationKeepsFaces(quad.positions, d, a));
    d.positions = quad.positions;
    d.changed = {7};
    EXPECT_FALSE(quad.deformationKeepsFaces(quad.positions, d, a));
}

TEST(BrushMove, TriangleNormalIsUnnormalised)
{
    const Topology quad = unitQuad();
    const auto n = Retopo::triangleNormal(quad, {0, 1, 2});
    EXPECT_DOUBLE_EQ(n[0], 0.0);
    EXPECT_DOUBLE_EQ(n[1], 0.0);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
}
