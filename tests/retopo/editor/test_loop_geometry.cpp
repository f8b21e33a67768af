// The reshaping loop tools (circle, flatten, relax, space, guided stretch), their geometry helpers, and
// the parallel and curve loop finders.

#include "loop_fixtures.h"

#include "retopo/ops/loop_extraction.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace Retopo;

namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

double angleOf(const QVector3D& p)
{
    return std::atan2(double(p.y()), double(p.x()));
}

// An 8-vertex wire ring around z with uneven radii and angles.
Topology unevenRing()
{
    Topology t;
    std::vector<QVector3D> points;
    const double radii[] = {1.0, 1.3, 0.8, 1.1, 0.9, 1.2, 1.0, 0.7};
    const double angles[] = {0, 40, 95, 130, 185, 220, 280, 320};
    for (int i = 0; i < 8; ++i)
        points.emplace_back(float(radii[i] * std::cos(angles[i] * M_PI / 180)),
                            float(radii[i] * std::sin(angles[i] * M_PI / 180)), 0.0f);
    LoopFixture::addWire(t, points, true);
    return t;
}

} // namespace

TEST(LoopGeometry, CirclePlacesARegularRingFromTheFirstVertexOffset)
{
    const Topology ring = unevenRing();
    const VertexSelection all = LoopFixture::allVertices(ring);
    Topology out;
    ASSERT_EQ(loopToolsDispatch(ring, all, parse(R"({"tool": "circle"})"), out), "");
    std::vector<LoopPoint> points;
    for (const QVector3D& p : ring.positions)
        points.push_back({p.x(), p.y(), p.z()});
    const LoopPoint c = centroid(points);
    const QVector3D mean{float(c[0]), float(c[1]), float(c[2])};
    const QVector3D o = (out.positions[0] + out.positions[4]) / 2; // the fitted centre
    const double radius = (out.positions[0] - o).length();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(out.positions[i].z(), 0, 1e-6);
        EXPECT_NEAR((out.positions[i] - o).length(), radius, 1e-4) << i;
        const double step = std::remainder(angleOf(out.positions[(i + 1) % 8] - o) - angleOf(out.positions[i] - o), 2 * M_PI);
        EXPECT_NEAR(std::abs(step), M_PI / 4, 1e-4) << "45 degrees apart: " << i;
    }
    EXPECT_NEAR(std::remainder(angleOf(out.positions[0] - o) - angleOf(ring.positions[0] - mean), 2 * M_PI), 0, 1e-4)
        << "the first vertex keeps the direction of its own offset";

    // A quarter turn more turns the whole ring.
    Topology turned;
    ASSERT_EQ(loopToolsDispatch(ring, all, parse(R"({"tool": "circle", "angleDegrees": 90})"), turned), "");
    // Two steps along the ring's own winding, whichever way it runs.
    const std::size_t shift = (turned.positions[0] - out.positions[2]).length() < 1e-4 ? 2 : 6;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR((turned.positions[i] - out.positions[(i + shift) % 8]).length(), 0, 1e-4) << i;

    // Fitted inside, every vertex lies at the smallest distance.
    Topology inside;
    ASSERT_EQ(loopToolsDispatch(ring, all, parse(R"({"tool": "circle", "fit": "inside"})"), inside), "");
    const double d0 = (inside.positions[0] - inside.positions[4]).length();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NEAR((inside.positions[i] - inside.positions[i + 4]).length(), d0, 1e-4);
    EXPECT_LT(d0, (out.positions[0] - out.positions[4]).length());
}

TEST(LoopGeometry, FlattenRelaxSpaceKeepTheirFixedPoints)
{
    Topology chain;
    LoopFixture::addWire(chain, {{0, 0, 0}, {1, 0.5f, 0.3f}, {1.5f, -0.2f, 0}, {4, 0.1f, -0.2f}, {5, 0, 0}}, false);
    const VertexSelection all = LoopFixture::allVertices(chain);
    Topology out;
    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "relax", "iterations": 1})"), out), "");
    EXPECT_EQ(out.positions.front(), chain.positions.front());
    EXPECT_EQ(out.positions.back(), chain.positions.back());
    EXPECT_NE(out.positions[2], chain.positions[2]);

    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "space"})"), out), "");
    EXPECT_EQ(out.positions.front(), chain.positions.front());
    EXPECT_EQ(out.positions.back(), chain.positions.back());
    double previous = 0;
    for (std::size_t i = 1; i < out.positions.size(); ++i) {
        const double step = (out.positions[i] - out.positions[i - 1]).length();
        if (i > 1) {
            EXPECT_LE(step, previous * 1.8) << "spread along the path";
        }
        previous = step;
    }

    Topology single;
    ASSERT_EQ(loopToolsDispatch(chain, {2}, parse(R"({"tool": "flatten"})"), single), "");
    EXPECT_EQ(single.positions, chain.positions);
    Topology line;
    LoopFixture::addWire(line, LoopFixture::line(3, 1, 0, 0), false);
    EXPECT_EQ(loopToolsDispatch(line, {0, 1, 2}, parse(R"({"tool": "flatten"})"), out), "SCOPE_UNSUPPORTED");

    // Flatten onto the best-fit plane; locks keep an axis.
    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "flatten", "plane": "view", "normal": [0, 0, 2]})"), out), "");
    for (const QVector3D& p : out.positions)
        EXPECT_NEAR(p.z(), out.positions[0].z(), 1e-6);
    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "space", "locks": [true, false, false]})"), out), "");
    for (std::size_t i = 0; i < chain.positions.size(); ++i)
        EXPECT_EQ(out.positions[i].x(), chain.positions[i].x());
}

TEST(LoopGeometry, GuidedStretchAndRefusals)
{
    Topology chain;
    LoopFixture::addWire(chain, LoopFixture::line(5, 1, 0, 0), false);
    const VertexSelection all = LoopFixture::allVertices(chain);
    Topology out;
    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "gstretch", "guide": [[0, 2, 0], [8, 2, 0]]})"), out), "");
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR((out.positions[i] - QVector3D(2.0f * float(i), 2, 0)).length(), 0, 1e-5) << i;
    // A guide drawn the other way round is followed from its nearer end.
    ASSERT_EQ(loopToolsDispatch(chain, all, parse(R"({"tool": "gstretch", "guide": [[8, 2, 0], [0, 2, 0]]})"), out), "");
    EXPECT_NEAR((out.positions[0] - QVector3D(0, 2, 0)).length(), 0, 1e-5);

    Topology ring;
    LoopFixture::addWire(ring, LoopFixture::circle(6, 1, 0), true);
    EXPECT_EQ(loopToolsDispatch(ring, LoopFixture::allVertices(ring), parse(R"({"tool": "gstretch"})"), out),
              "SCOPE_UNSUPPORTED");
    // A result beyond the float range is refused, never stored.
    Topology far;
    std::vector<QVector3D> farPoints = LoopFixture::circle(6, 1e36f, 0);
    for (QVector3D& p : farPoints)
        p += QVector3D(1e37f, 0, 0);
    LoopFixture::addWire(far, farPoints, true);
    EXPECT_EQ(loopToolsDispatch(far, LoopFixture::allVertices(far), parse(R"({"tool": "circle", "radius": 3.4e38})"), out),
              "SCOPE_UNSUPPORTED");
    // Without influence a valid selection comes back unchanged; an invalid one still fails.
    ASSERT_EQ(loopToolsDispatch(ring, LoopFixture::allVertices(ring), parse(R"({"tool": "relax", "influence": 0})"), out), "");
    EXPECT_EQ(topologyToJson(out), topologyToJson(ring));
    EXPECT_EQ(loopToolsDispatch(ring, {0, 3}, parse(R"({"tool": "relax", "influence": 0})"), out), "SCOPE_UNSUPPORTED");
}

TEST(LoopGeometry, Helpers)
{
    EXPECT_EQ(cumulativeLengths({{0, 0, 0}, {3, 4, 0}, {3, 0, 0}}, false), (std::vector<double>{0, 5, 9}));
    EXPECT_EQ(cumulativeLengths({{0, 0, 0}, {3, 4, 0}, {3, 0, 0}}, true), (std::vector<double>{0, 5, 9, 12}));
    const LoopPoint n = bestFitNormal({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {0.5, 0.5, 1});
    EXPECT_NEAR(std::abs(n[2]), 1, 1e-12);
    EXPECT_EQ(bestFitNormal({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1, 0, 0}), (LoopPoint{0, 0, 0}));
    EXPECT_EQ(normalized({0, 0, 0}), (LoopPoint{0, 0, 0}));
    const std::vector<LoopPoint> path = catmullRomPath({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false);
    ASSERT_EQ(path.size(), 17u);
    EXPECT_EQ(path.back(), (LoopPoint{2, 0, 0}));
    EXPECT_EQ(catmullRomPath({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true).size(), 24u);
    LoopPoint hit;
    ASSERT_TRUE(linePolylineHit({0, 0, 0}, {0, 1, 0}, {{-1, 2, 0}, {1, 2, 0}, {1, -3, 0}}, false, hit));
    EXPECT_NEAR(hit[1], 2, 1e-12) << "the nearer of the crossings";
    EXPECT_FALSE(linePolylineHit({0, 0, 0}, {0, 0, 0}, {{-1, 2, 0}, {1, 2, 0}}, false, hit));
    EXPECT_FALSE(linePolylineHit({0, 0, 0}, {0, 1, 0}, {{1, 2, 0}, {2, 2, 0}}, false, hit));
}

TEST(LoopExtraction, ParallelLoopsSpreadAcrossTheQuads)
{
    const Topology tube = LoopFixture::tube(6, 3);
    std::vector<VertexLoop> loops;
    ASSERT_EQ(parallelLoops(tube, {6, 7, 8, 9, 10, 11}, loops), "");
    ASSERT_EQ(loops.size(), 4u);
    EXPECT_EQ(std::set<std::uint32_t>(loops[0].vertices.begin(), loops[0].vertices.end()),
              (std::set<std::uint32_t>{6, 7, 8, 9, 10, 11}));
    std::set<std::uint32_t> rings;
    for (const VertexLoop& loop : loops) {
        EXPECT_TRUE(loop.closed);
        EXPECT_EQ(loop.vertices.size(), 6u);
        rings.insert(loop.vertices.front() / 6);
    }
    EXPECT_EQ(rings, (std::set<std::uint32_t>{0, 1, 2, 3}));
    // Relax over parallel loops now runs instead of refusing.
    Topology out;
    EXPECT_EQ(loopToolsApply(tube, {6, 7, 8, 9, 10, 11}, parse(R"({"tool": "relax", "loops": "parallel"})"), out), "");
}

TEST(LoopExtraction, CurveLoopsRunThroughTheSelectedVertices)
{
    const Topology tube = LoopFixture::tube(6, 2);
    const std::vector<VertexLoop> loops = curveLoops(tube, {7});
    // The ring through vertex 7 (closed) and the column along z through it (open, three vertices).
    ASSERT_EQ(loops.size(), 2u);
    std::vector<std::size_t> sizes;
    for (const VertexLoop& loop : loops) {
        EXPECT_NE(std::find(loop.vertices.begin(), loop.vertices.end(), 7u), loop.vertices.end());
        sizes.push_back(loop.vertices.size());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 6}));
}
