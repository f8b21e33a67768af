// The whole-Low visibility pass for edges: a face's side shows when the face shows one of its ends, an
// edge that no face has shows when both its ends do, and nothing behind the High shows.

#include "viewport_fixture.h"

#include "geometry/topology_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ViewportFixture;

TEST(VisibilitySides, FaceSidesAndFreeEdgesFollowTheirEnds)
{
    // A strip of quads over the sphere's y = 0 circle from the front (+Z, towards the camera) round to the
    // back, lifted a little above the surface, and two edges that no face has.
    constexpr int steps = 8;
    Retopo::Topology strip;
    for (int i = 0; i <= steps; ++i) {
        const double angle = (20.0 + 140.0 * i / steps) * M_PI / 180.0;
        const float x = float(1.01 * std::sin(angle)), z = float(1.01 * std::cos(angle));
        strip.positions.emplace_back(x, -0.05f, z);
        strip.positions.emplace_back(x, 0.05f, z);
    }
    auto low = [](int i) { return std::uint32_t(2 * i); };
    auto high = [](int i) { return std::uint32_t(2 * i + 1); };
    for (int i = 0; i < steps; ++i) {
        strip.faces.push_back({low(i), low(i + 1), high(i + 1), high(i)});
        strip.edges.push_back({low(i), low(i + 1)});
        strip.edges.push_back({high(i), high(i + 1)});
    }
    for (int i = 0; i <= steps; ++i)
        strip.edges.push_back({low(i), high(i)});
    strip.edges.push_back({low(0), high(2)});     // free, both ends at the front
    strip.edges.push_back({high(0), low(steps)}); // free, one end at the back

    Retopo::Object target;
    target.id = QStringLiteral("low");
    target.role = QStringLiteral("target");
    target.parentId = QStringLiteral("high");
    target.topology = std::make_shared<Retopo::Topology>(strip);
    target.geometry = Retopo::geometryFromTopology(strip, false);

    auto view = makeView();
    view->setObjects({sphereReference(), target}, false);
    lookFromFront(*view);
    view->targetBackfaces = false;

    const Retopo::Object& shown = view->objects[1];
    const Retopo::Geometry& geometry = *shown.geometry;
    const auto& mask = view->visibilityMask(shown, true);
    ASSERT_EQ(mask.vertices.size(), geometry.vertices.size());
    ASSERT_EQ(mask.edges.size(), geometry.edges.size() / 2);
    auto z = [&](std::uint32_t v) { return geometry.vertices[v].position.z(); };
    int front = 0, back = 0;
    for (std::uint32_t v = 0; v < geometry.vertices.size(); ++v) {
        if (z(v) > 0.3f) {
            EXPECT_TRUE(mask.vertices[v]) << v;
            ++front;
        } else if (z(v) < -0.3f) {
            EXPECT_FALSE(mask.vertices[v]) << v;
            ++back;
        }
    }
    EXPECT_GE(front, 6);
    EXPECT_GE(back, 6);

    int checked = 0;
    for (size_t k = 0; k < mask.edges.size(); ++k) {
        const std::uint32_t u = geometry.edges[2 * k], w = geometry.edges[2 * k + 1];
        const bool freeFrontToBack = (u == high(0) && w == low(steps)) || (w == high(0) && u == low(steps));
        if ((z(u) > 0.3f && z(w) > 0.3f) || (u == low(0) && w == high(2)) || (w == low(0) && u == high(2))) {
            EXPECT_TRUE(mask.edges[k]) << u << "-" << w;
            ++checked;
        } else if ((z(u) < -0.3f && z(w) < -0.3f) || freeFrontToBack) {
            EXPECT_FALSE(mask.edges[k]) << u << "-" << w;
            ++checked;
        }
    }
    EXPECT_GE(checked, 20);
}
