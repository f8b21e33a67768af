#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <random>

using namespace Retopo;

namespace {

// Builds a finished Geometry from positions and triangles.
GeometryPtr meshOf(const std::vector<QVector3D>& points, const std::vector<std::uint32_t>& triangles)
{
    auto geometry = makeGeometry();
    for (const QVector3D& p : points)
        geometry->addVertex(p.x(), p.y(), p.z());
    geometry->indices = triangles;
    geometry->finalize({}, true);
    return geometry;
}

// The unit right triangle in the z = 0 plane, counter-clockwise seen from +z.
GeometryPtr unitTriangle()
{
    return meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
}

// A bumpy grid of n x n quads over [-1, 1]^2, two triangles each.
GeometryPtr bumpyGrid(int n, float scale, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> bump(-0.05f, 0.05f);
    std::vector<QVector3D> points;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            points.emplace_back(scale * (-1 + 2.0f * i / n), scale * (-1 + 2.0f * j / n), scale * bump(random));
    std::vector<std::uint32_t> triangles;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, b, d, a, d, c});
        }
    return meshOf(points, triangles);
}

double distanceToTriangle(const QVector3D& p, const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    // Reference by dense sampling is too slow; project and clamp in double instead.
    auto sub = [](const QVector3D& x, const QVector3D& y) {
        return std::array<double, 3>{double(x.x()) - y.x(), double(x.y()) - y.y(), double(x.z()) - y.z()};
    };
    auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d00 = dot(ab, ab), d01 = dot(ab, ac), d11 = dot(ac, ac), d20 = dot(ap, ab), d21 = dot(ap, ac);
    const double denom = d00 * d11 - d01 * d01;
    double best = 1e300;
    auto at = [&](double u, double v) {
        std::array<double, 3> q;
        for (int i = 0; i < 3; ++i)
            q[i] = a[i] + u * ab[i] + v * ac[i] - p[i];
        best = std::min(best, dot(q, q));
    };
    const double v = (d11 * d20 - d01 * d21) / denom, w = (d00 * d21 - d01 * d20) / denom;
    if (v >= 0 && w >= 0 && v + w <= 1)
        at(v, w);
    at(std::clamp(d20 / d00, 0.0, 1.0), 0);
    at(0, std::clamp(d21 / d11, 0.0, 1.0));
    const auto bc = sub(c, b), bp = sub(p, b);
    const double l = std::clamp(dot(bp, bc) / dot(bc, bc), 0.0, 1.0);
    at(1 - l, l);
    return std::sqrt(best);
}

} // namespace

TEST(NodeRay, SlabTestWithPaddingAndParallelRays)
{
    Node box;
    box.min = QVector3D(0, 0, 0);
    box.max = QVector3D(1, 1, 1);
    const float pad = 1e-6f * std::sqrt(3.0f);
    struct Case {
        QVector3D origin, direction;
        float maxDistance;
        bool hit;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, -1}, {0, 0, 1}, 10, true},           // along z, inside the x and y slabs
        {{1 + pad / 2, 0.5f, -1}, {0, 0, 1}, 10, true},     // inside the padding
        {{1 + 4 * pad, 0.5f, -1}, {0, 0, 1}, 10, false},    // outside it: no division by a zero component
        {{0.5f, -0.1f, -1}, {0, 0, 1}, 10, false},
        {{0.5f, 0.5f, -1}, {0, 0, 1}, 0.5f, false},         // the segment ends before the box
        {{0.5f, 0.5f, -1}, {0, 0, 1}, 1.0f, true},          // ends exactly on its face
        {{0.5f, 0.5f, 2}, {0, 0, 1}, 10, false},            // box behind the origin
        {{0.5f, 0.5f, 0.5f}, {0, 0, -1}, 0, true},          // origin inside, zero-length segment
        {{-1, -1, -1}, {1, 1, 1}, 10, true},
        {{-1, 3.1f, 0.5f}, {1, -1, 0}, 10, false},          // passes the corner region outside
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0}, 10, true},          // no direction at all, origin inside
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.intersectsRay(c.origin, c.direction, c.maxDistance), c.hit)
            << c.origin.x() << "," << c.origin.y() << "," << c.origin.z() << " d " << c.direction.x() << ","
            << c.direction.y() << "," << c.direction.z() << " max " << c.maxDistance;
}

TEST(Queries, WithoutLookupNothingIsFoundAndNothingWritten)
{
    auto geometry = unitTriangle();
    geometry->setLookup({});
    float maxDistance = 10;
    QVector3D hit(7, 7, 7);
    EXPECT_FALSE(geometry->raycast({0.2f, 0.2f, 1}, {0, 0, -1}, maxDistance, hit, true));
    EXPECT_EQ(maxDistance, 10.0f);
    EXPECT_EQ(hit, QVector3D(7, 7, 7));

    QVector3D position(7, 7, 7);
    std::int32_t triangle = -1;
    EXPECT_EQ(geometry->closestPoint({0.2f, 0.2f, 1}, &position, {}, &triangle), QVector3D());
    EXPECT_EQ(position, QVector3D(7, 7, 7));
    EXPECT_EQ(triangle, -1);
}

TEST(Queries, RaycastFacingDistanceAndEdges)
{
    auto geometry = unitTriangle();
    struct Case {
        QVector3D origin, direction;
        bool bothSides;
        float maxDistance;
        bool hit;
        float t;
    };
    const Case cases[] = {
        {{0.25f, 0.25f, 2}, {0, 0, -1}, false, 10, true, 2},       // front
        {{0.25f, 0.25f, 2}, {0, 0, -0.5f}, false, 10, true, 4},    // parameter in units of the direction
        {{0.25f, 0.25f, -2}, {0, 0, 1}, false, 10, false, 0},      // back face
        {{0.25f, 0.25f, -2}, {0, 0, 1}, true, 10, true, 2},
        {{0.5f, 0.5f, 1}, {0, 0, -1}, false, 10, true, 1},         // exactly through the hypotenuse
        {{0, 0.3f, 1}, {0, 0, -1}, false, 10, true, 1},            // exactly along the edge x = 0
        {{1, 0, 1}, {0, 0, -1}, false, 10, true, 1},               // a corner
        {{0.51f, 0.51f, 1}, {0, 0, -1}, false, 10, false, 0},
        {{0.25f, 0.25f, 2}, {0, 0, -1}, false, 1.5f, false, 0},    // hit beyond maxDistance
        {{0.25f, 0.25f, 2}, {0, 0, -1}, false, 2.0f, false, 0},    // equal to maxDistance is not closer
        {{0.25f, 0.25f, 2}, {1, 0, 0}, true, 10, false, 0},        // parallel to the plane
        {{0.25f, 0.25f, 2}, {0, 0, 1}, true, 10, false, 0},        // pointing away
    };
    for (const Case& c : cases) {
        float maxDistance = c.maxDistance;
        QVector3D hit(9, 9, 9);
        const bool found = geometry->raycast(c.origin, c.direction, maxDistance, hit, c.bothSides);
        EXPECT_EQ(found, c.hit) << c.origin.x() << "," << c.origin.y() << "," << c.origin.z();
        if (found) {
            EXPECT_FLOAT_EQ(maxDistance, c.t);
            EXPECT_NEAR((hit - (c.origin + c.direction * c.t)).length(), 0.0f, 1e-6f);
        } else {
            EXPECT_EQ(maxDistance, c.maxDistance);
            EXPECT_EQ(hit, QVector3D(9, 9, 9));
        }
    }
}

TEST(Queries, RaycastNearestHitFiltersAndTies)
{
    // Layers at z = 0, 1, 2 (triangles 0, 1, 2) and a copy of the top layer (triangle 3), all facing +z.
    std::vector<QVector3D> points;
    std::vector<std::uint32_t> triangles;
    for (float z : {0.0f, 1.0f, 2.0f, 2.0f}) {
        const auto base = std::uint32_t(points.size());
        points.insert(points.end(), {{-1, -1, z}, {3, -1, z}, {-1, 3, z}});
        triangles.insert(triangles.end(), {base, base + 1, base + 2});
    }
    auto geometry = meshOf(points, triangles);

    std::vector<std::uint32_t> asked;
    auto record = [&](std::uint32_t t) {
        asked.push_back(t);
        return true;
    };
    float maxDistance = 100;
    QVector3D hit;
    ASSERT_TRUE(geometry->raycast({0, 0, 5}, {0, 0, -1}, maxDistance, hit, false, {{}, record}));
    EXPECT_FLOAT_EQ(maxDistance, 3);
    // The equally distant copy is never even offered to the filter once one of the pair is taken.
    const int topHits = int(std::count(asked.begin(), asked.end(), 2u) + std::count(asked.begin(), asked.end(), 3u));
    EXPECT_EQ(topHits, 1);

    SurfaceFilter skipTop{{}, [](std::uint32_t t) { return t < 2; }};
    maxDistance = 100;
    ASSERT_TRUE(geometry->raycast({0, 0, 5}, {0, 0, -1}, maxDistance, hit, false, skipTop));
    EXPECT_FLOAT_EQ(maxDistance, 4);
    EXPECT_EQ(hit, QVector3D(0, 0, 1));

    SurfaceFilter belowHalf{[](const QVector3D& p) { return p.z() < 0.5f; }, {}};
    maxDistance = 100;
    ASSERT_TRUE(geometry->raycast({0, 0, 5}, {0, 0, -1}, maxDistance, hit, false, belowHalf));
    EXPECT_FLOAT_EQ(maxDistance, 5);

    SurfaceFilter nothing{[](const QVector3D&) { return false; }, {}};
    maxDistance = 100;
    hit = QVector3D(9, 9, 9);
    EXPECT_FALSE(geometry->raycast({0, 0, 5}, {0, 0, -1}, maxDistance, hit, false, nothing));
    EXPECT_EQ(maxDistance, 100.0f);
    EXPECT_EQ(hit, QVector3D(9, 9, 9));
}

TEST(Queries, ClosestPointInteriorCornerAndSide)
{
    // Vertex normals are replaced by hand so the interpolation is visible.
    auto geometry = unitTriangle();
    geometry->vertices[0].normal = QVector3D(0, 0, 1);
    geometry->vertices[1].normal = QVector3D(1, 0, 0);
    geometry->vertices[2].normal = QVector3D(0, 1, 0);
    struct Case {
        QVector3D query, position, normal;
    };
    const float third = 1.0f / std::sqrt(3.0f);
    const Case cases[] = {
        {{0.25f, 0.25f, 3}, {0.25f, 0.25f, 0}, QVector3D(0.25f, 0.25f, 0.5f).normalized()},
        {{1.0f / 3, 1.0f / 3, -1}, {1.0f / 3, 1.0f / 3, 0}, {third, third, third}},
        {{2, -1, 0.5f}, {1, 0, 0}, {1, 0, 0}},                 // beyond corner b
        {{-1, -1, 0}, {0, 0, 0}, {0, 0, 1}},                   // beyond corner a
        {{0.5f, -2, 1}, {0.5f, 0, 0}, QVector3D(1, 0, 1).normalized()}, // level with side ab
        {{-3, 0.25f, 0}, {0, 0.25f, 0}, QVector3D(0, 1, 3).normalized()}, // level with side ac
        {{1, 1, 0}, {0.5f, 0.5f, 0}, QVector3D(1, 1, 0).normalized()},    // level with side bc
    };
    for (const Case& c : cases) {
        QVector3D position(9, 9, 9);
        std::int32_t triangle = -1;
        const QVector3D normal = geometry->closestPoint(c.query, &position, {}, &triangle);
        EXPECT_EQ(triangle, 0);
        EXPECT_NEAR((position - c.position).length(), 0.0f, 1e-6f) << c.query.x() << "," << c.query.y();
        EXPECT_NEAR((normal - c.normal).length(), 0.0f, 1e-6f) << c.query.x() << "," << c.query.y();
    }
    // The outputs are optional.
    EXPECT_NEAR((geometry->closestPoint({2, -1, 0.5f}) - QVector3D(1, 0, 0)).length(), 0.0f, 1e-6f);
}

TEST(Queries, ClosestPointFallsBackToFaceNormalAndSkipsDegenerateTriangles)
{
    // Triangle 0 is degenerate (a line) and nearest to the query; triangle 1 has cancelling vertex normals.
    auto geometry = meshOf({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 3, 4, 5});
    geometry->vertices[3].normal = QVector3D(1, 0, 0);
    geometry->vertices[4].normal = QVector3D(-1, 0, 0);
    geometry->vertices[5].normal = QVector3D(0, 0, 0);
    QVector3D position;
    std::int32_t triangle = -1;
    const QVector3D normal = geometry->closestPoint({0.5f, 0, 0.9f}, &position, {}, &triangle);
    EXPECT_EQ(triangle, 1);
    EXPECT_EQ(position, QVector3D(0.5f, 0, 0));
    EXPECT_EQ(normal, QVector3D(0, 0, 1));
}

TEST(Queries, ClosestPointFiltersAndTies)
{
    // Triangles 0 and 1 are the same triangle at z = 0; triangle 2 lies at z = 1.
    auto geometry = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
                           {0, 1, 2, 0, 1, 2, 3, 4, 5});
    const QVector3D query(0.2f, 0.2f, -0.5f);
    std::int32_t triangle = -1;
    QVector3D position;
    geometry->closestPoint(query, &position, {}, &triangle);
    EXPECT_EQ(triangle, 0); // the first at the smallest distance is kept

    geometry->closestPoint(query, &position, {{}, [](std::uint32_t t) { return t == 2; }}, &triangle);
    EXPECT_EQ(triangle, 2);
    EXPECT_EQ(position, QVector3D(0.2f, 0.2f, 1));

    // Rejecting the interior points leaves the nearest side point of the accepted triangles.
    geometry->closestPoint(query, &position, {[](const QVector3D& p) { return p.x() == 0 || p.y() == 0; }, {}},
                           &triangle);
    EXPECT_EQ(triangle, 0);
    EXPECT_EQ(position, QVector3D(0.2f, 0, 0));

    triangle = -1;
    position = QVector3D(9, 9, 9);
    EXPECT_EQ(geometry->closestPoint(query, &position, {[](const QVector3D&) { return false; }, {}}, &triangle),
              QVector3D());
    EXPECT_EQ(triangle, -1);
    EXPECT_EQ(position, QVector3D(9, 9, 9));
}

// The traversal must never prune away the true answer: compare against every triangle.
TEST(Queries, MatchBruteForceOnABumpyGrid)
{
    for (float scale : {1.0f, 5e11f}) {
        SCOPED_TRACE(scale);
        auto geometry = bumpyGrid(40, scale, 17);
        ASSERT_GT(geometry->lookup()->nodes.size(), 100u);
        std::mt19937 random(23);
        std::uniform_real_distribution<float> spread(-1.2f, 1.2f);
        for (int q = 0; q < 300; ++q) {
            const QVector3D point(scale * spread(random), scale * spread(random), scale * 0.3f * spread(random));

            double nearest = 1e300;
            for (std::size_t t = 0; t < geometry->triangleCount(); ++t) {
                const auto& v = geometry->vertices;
                const auto& i = geometry->indices;
                nearest = std::min(nearest, distanceToTriangle(point, v[i[3 * t]].position, v[i[3 * t + 1]].position,
                                                               v[i[3 * t + 2]].position));
            }
            QVector3D position;
            std::int32_t triangle = -1;
            const QVector3D normal = geometry->closestPoint(point, &position, {}, &triangle);
            ASSERT_GE(triangle, 0);
            EXPECT_NEAR(double((position - point).length()), nearest, 1e-4 * scale) << q;
            EXPECT_NEAR(normal.length(), 1.0f, 1e-5f);

            // A ray straight down from above the grid.
            const QVector3D origin(point.x() * 0.8f, point.y() * 0.8f, scale);
            float maxDistance = 1e30f;
            QVector3D hit;
            ASSERT_TRUE(geometry->raycast(origin, {0, 0, -1}, maxDistance, hit, false)) << q;
            // The grid is a height field: the first hit is on the highest triangle above (x, y).
            double top = -1e300;
            for (std::size_t t = 0; t < geometry->triangleCount(); ++t) {
                const auto& v = geometry->vertices;
                const auto& i = geometry->indices;
                const QVector3D &a = v[i[3 * t]].position, &b = v[i[3 * t + 1]].position, &c = v[i[3 * t + 2]].position;
                const double x1 = double(b.x()) - a.x(), y1 = double(b.y()) - a.y();
                const double x2 = double(c.x()) - a.x(), y2 = double(c.y()) - a.y();
                const double px = double(origin.x()) - a.x(), py = double(origin.y()) - a.y();
                const double det = x1 * y2 - x2 * y1;
                const double u = (px * y2 - x2 * py) / det, w = (x1 * py - px * y1) / det;
                if (u >= -1e-9 && w >= -1e-9 && u + w <= 1 + 1e-9)
                    top = std::max(top, a.z() + u * (double(b.z()) - a.z()) + w * (double(c.z()) - a.z()));
            }
            EXPECT_NEAR(double(maxDistance), scale - top, 1e-5 * scale) << q;
            EXPECT_NEAR(hit.z(), scale - maxDistance, 1e-6f * scale);
        }
    }
}

// The closest-point walk skips triangles and nodes it can prove farther than the best so far; compare
// it with a scan of every accepted triangle on open and split meshes, with points on, near and far
// from the surface, unfiltered and filtered by triangle and by point.
TEST(Queries, ClosestPointMatchesBruteForceWithAndWithoutFilters)
{
    // Two bumpy islands side by side (x in [2, 4] and [-4, -2]) and a third one far out at x = 1e4,
    // whose large coordinates leave the float candidates furthest from their exact places.
    auto islands = [] {
        auto right = bumpyGrid(12, 1.0f, 5), left = bumpyGrid(10, 1.0f, 6), far = bumpyGrid(8, 1.0f, 7);
        std::vector<QVector3D> points;
        std::vector<std::uint32_t> triangles;
        const std::pair<const Geometry*, QVector3D> parts[] = {
            {right.get(), {3, 0, 0}}, {left.get(), {-3, 0.5f, 0.2f}}, {far.get(), {1e4f, 0, 0}}};
        for (const auto& [part, shift] : parts) {
            const auto base = std::uint32_t(points.size());
            for (const Vertex& v : part->vertices)
                points.push_back(v.position + shift);
            for (std::uint32_t i : part->indices)
                triangles.push_back(base + i);
        }
        return meshOf(points, triangles);
    };
    struct MeshCase {
        const char* name;
        GeometryPtr geometry;
    };
    const MeshCase meshes[] = {{"grid", bumpyGrid(24, 1.0f, 3)}, {"islands", islands()}};

    // The x >= 0 point filter keeps exactly the triangles with no corner left of x = 0: on the grid
    // x = 0 is a line of vertices, and the islands lie wholly on one side.
    const auto rightSide = [](const Geometry& g, std::uint32_t t) {
        for (int k = 0; k < 3; ++k)
            if (g.vertices[g.indices[3 * t + k]].position.x() < 0)
                return false;
        return true;
    };
    struct FilterCase {
        const char* name;
        SurfaceFilter filter;
        std::function<bool(const Geometry&, std::uint32_t)> accepts;
    };
    const FilterCase filters[] = {
        {"none", {}, [](const Geometry&, std::uint32_t) { return true; }},
        {"triangles", {{}, [](std::uint32_t t) { return t % 3 != 0; }},
         [](const Geometry&, std::uint32_t t) { return t % 3 != 0; }},
        {"points", {[](const QVector3D& p) { return p.x() >= 0; }, {}}, rightSide},
    };

    for (const MeshCase& mesh : meshes) {
        const Geometry& g = *mesh.geometry;
        ASSERT_GT(g.lookup()->nodes.size(), 20u);
        const auto corner = [&](std::size_t t, int k) { return g.vertices[g.indices[3 * t + k]].position; };

        // Near points: on a triangle, then lifted along its normal by up to a fiftieth of the grid;
        // a vertex exactly; far points: well outside the mesh's box.
        std::mt19937 random(41);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<QVector3D> queries;
        for (int q = 0; q < 150; ++q) {
            const std::size_t t = std::size_t(unit(random) * float(g.triangleCount() - 1));
            float u = unit(random), v = unit(random);
            if (u + v > 1) {
                u = 1 - u;
                v = 1 - v;
            }
            const QVector3D a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
            const QVector3D n = QVector3D::crossProduct(b - a, c - a).normalized();
            queries.push_back(a + u * (b - a) + v * (c - a) + n * (0.04f * (unit(random) - 0.5f)));
        }
        queries.push_back(corner(7, 1));
        const QVector3D centre = (g.bounds.min + g.bounds.max) / 2;
        const float size = 2 * g.bounds.halfDiagonal();
        for (int q = 0; q < 40; ++q)
            queries.push_back(centre
                              + size * QVector3D(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f)
                                    .normalized()
                                    * (1 + 3 * unit(random)));

        for (const FilterCase& f : filters) {
            SCOPED_TRACE(std::string(mesh.name) + " / " + f.name);
            for (std::size_t q = 0; q < queries.size(); ++q) {
                const QVector3D& point = queries[q];
                double nearest = 1e300;
                for (std::size_t t = 0; t < g.triangleCount(); ++t)
                    if (f.accepts(g, std::uint32_t(t)))
                        nearest = std::min(nearest,
                                           distanceToTriangle(point, corner(t, 0), corner(t, 1), corner(t, 2)));

                QVector3D position(9, 9, 9);
                std::int32_t triangle = -1;
                const QVector3D normal = g.closestPoint(point, &position, f.filter, &triangle);
                ASSERT_GE(triangle, 0) << q;
                // The tolerance follows the coordinates: floats far out at 1e4 carry ulps of 1e-3.
                const double tolerance = 1e-6 * std::max(1.0, double(std::abs(point.x()))) + 1e-6;
                EXPECT_NEAR(double((position - point).length()), nearest, tolerance) << q;
                // The answer passes the filter (a left triangle's point on the line x = 0 may win a tie).
                if (f.filter.acceptTriangle) {
                    EXPECT_TRUE(f.filter.acceptTriangle(std::uint32_t(triangle))) << q;
                }
                if (f.filter.acceptPoint) {
                    EXPECT_TRUE(f.filter.acceptPoint(position)) << q;
                }
                EXPECT_NEAR(distanceToTriangle(position, corner(triangle, 0), corner(triangle, 1), corner(triangle, 2)),
                            0.0, tolerance) << q;
                EXPECT_NEAR(normal.length(), 1.0f, 1e-5f) << q;
            }
        }
    }
}
