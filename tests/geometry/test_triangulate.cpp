#include "geometry/triangulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>

using namespace Retopo;

namespace {

using Indices = std::vector<std::uint32_t>;

// Vertex indices start past a few unused positions, so a mix-up of corner positions and vertex
// indices shows in the results.
constexpr std::uint32_t kPad = 3;

struct Planar {
    std::vector<QVector3D> positions;
    Polygon polygon;
};

enum class Plane { XY, YX, YZ, ZX };

QVector3D embed(double x, double y, Plane plane)
{
    switch (plane) {
    case Plane::XY: return QVector3D(float(x), float(y), 0.0f);
    case Plane::YX: return QVector3D(float(y), float(x), 0.0f); // normal along -z
    case Plane::YZ: return QVector3D(0.5f, float(x), float(y)); // normal along +x
    case Plane::ZX: return QVector3D(float(y), -2.0f, float(x)); // normal along +y
    }
    return {};
}

Planar planar(const std::vector<std::pair<double, double>>& points, Plane plane = Plane::XY)
{
    Planar result;
    result.positions.assign(kPad, QVector3D(99.0f, -99.0f, 7.0f));
    for (const auto& [x, y] : points) {
        result.polygon.push_back(static_cast<std::uint32_t>(result.positions.size()));
        result.positions.push_back(embed(x, y, plane));
    }
    return result;
}

Indices shifted(std::initializer_list<std::uint32_t> corners)
{
    Indices result;
    for (std::uint32_t c : corners)
        result.push_back(c + kPad);
    return result;
}

GeometryPtr geometryOf(const std::vector<QVector3D>& positions)
{
    auto geometry = makeGeometry();
    for (const QVector3D& p : positions)
        geometry->vertices.push_back({p, QVector3D()});
    return geometry;
}

std::string strictMessage(Geometry& geometry, const Polygon& polygon)
{
    try {
        triangulateFace(geometry, polygon);
    } catch (const InvalidPolygon& error) {
        return std::string("invalid: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return {};
}

QVector3D newellNormal(const std::vector<QVector3D>& positions, const Polygon& polygon)
{
    QVector3D normal;
    for (std::size_t i = 0; i < polygon.size(); ++i)
        normal += QVector3D::crossProduct(positions[polygon[i]], positions[polygon[(i + 1) % polygon.size()]]);
    return normal;
}

// Every triangle is made of the polygon's own vertices and turns the same way as the polygon.
void expectWindingKept(const std::vector<QVector3D>& positions, const Polygon& polygon, const Indices& triangles)
{
    ASSERT_EQ(triangles.size() % 3, 0u);
    const QVector3D normal = newellNormal(positions, polygon);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NE(std::find(polygon.begin(), polygon.end(), triangles[t + k]), polygon.end());
        const QVector3D& a = positions[triangles[t]];
        const QVector3D cross =
            QVector3D::crossProduct(positions[triangles[t + 1]] - a, positions[triangles[t + 2]] - a);
        EXPECT_GT(QVector3D::dotProduct(cross, normal), 0.0f) << "triangle " << t / 3;
    }
}

std::vector<std::pair<double, double>> regularPolygon(std::size_t n, double radius, double cx, double cy,
                                                      double squash = 1.0)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = 2.0 * M_PI * double(i) / double(n);
        points.emplace_back(cx + radius * std::cos(angle), cy + squash * radius * std::sin(angle));
    }
    return points;
}

} // namespace

TEST(TriangulatePolygon, TrianglesAreKeptOrRejectedByArea)
{
    const Planar good = planar({{0, 0}, {2, 0}, {0, 1}});
    EXPECT_EQ(triangulatePolygon(good.positions, good.polygon), good.polygon);
    const Planar clockwise = planar({{0, 0}, {0, 1}, {2, 0}});
    EXPECT_EQ(triangulatePolygon(clockwise.positions, clockwise.polygon), clockwise.polygon);

    const Planar collinear = planar({{0, 0}, {1, 1}, {3, 3}});
    EXPECT_TRUE(triangulatePolygon(collinear.positions, collinear.polygon).empty());
    auto geometry = geometryOf(collinear.positions);
    EXPECT_EQ(strictMessage(*geometry, collinear.polygon), "");
    EXPECT_EQ(geometry->indices, collinear.polygon);
    EXPECT_EQ(geometry->edges, shifted({0, 1, 1, 2, 2, 0}));

    Planar repeated = good;
    repeated.polygon[2] = repeated.polygon[0];
    EXPECT_TRUE(triangulatePolygon(repeated.positions, repeated.polygon).empty());
    auto untouched = geometryOf(repeated.positions);
    EXPECT_EQ(strictMessage(*untouched, repeated.polygon), "invalid: Repeated face vertex");
    EXPECT_TRUE(untouched->indices.empty());
    EXPECT_TRUE(untouched->edges.empty());

    const Planar point = planar({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
    EXPECT_TRUE(triangulatePolygon(point.positions, point.polygon).empty());
}

TEST(TriangulatePolygon, QuadsPickTheDiagonalThatKeepsBothTrianglesTurned)
{
    const Indices first = shifted({0, 1, 2, 0, 2, 3});
    const Indices second = shifted({1, 2, 3, 1, 3, 0});
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        Indices expected;
    };
    const std::vector<Case> cases = {
        {"convex", {{0, 0}, {3, 0}, {3, 2}, {0, 2}}, first},
        {"convex clockwise", {{0, 0}, {0, 2}, {3, 2}, {3, 0}}, first},
        {"reflex at 1", {{0, 0}, {2, 1}, {4, 0}, {2, 4}}, second},
        {"reflex at 0", {{2, 1}, {4, 0}, {2, 4}, {0, 0}}, first},
        {"reflex at 3", {{4, 0}, {2, 4}, {0, 0}, {2, 1}}, second},
        {"reflex at 2", {{2, 4}, {0, 0}, {2, 1}, {4, 0}}, first},
        {"reflex at 3 clockwise", {{0, 0}, {2, 4}, {4, 0}, {2, 1}}, second},
        {"bow-tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {}},
        {"bow-tie other sides", {{0, 0}, {2, 0}, {0, 2}, {2, 2}}, {}},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
        {"corner on the opposite side", {{0, 0}, {2, 0}, {1, 0}, {1, 2}}, {}},
        {"flat corner", {{0, 0}, {1, 0}, {2, 0}, {1, 2}}, second},
    };
    for (const Case& c : cases) {
        const Planar quad = planar(c.points);
        const Indices triangles = triangulatePolygon(quad.positions, quad.polygon);
        EXPECT_EQ(triangles, c.expected) << c.name;
        if (!triangles.empty())
            expectWindingKept(quad.positions, quad.polygon, triangles);
    }
}

TEST(TriangulatePolygon, RejectsBadCountsAndIndicesLikeTheStrictAppend)
{
    std::vector<QVector3D> positions;
    for (int i = 0; i < 5000; ++i)
        positions.emplace_back(float(i), float(i % 7), 0.0f);

    struct Case {
        Polygon polygon;
        const char* message;
    };
    Polygon tooMany(4097);
    std::iota(tooMany.begin(), tooMany.end(), 0u);
    const std::vector<Case> cases = {
        {{}, "invalid: Faces must have 3..4096 corners"},
        {{0, 1}, "invalid: Faces must have 3..4096 corners"},
        {tooMany, "invalid: Faces must have 3..4096 corners"},
        {{0, 1, 5000}, "invalid: Face index out of range"},
        {{0, 1, 2, 5000}, "invalid: Face index out of range"},
        {{0, 1, 0, 2}, "invalid: Repeated face vertex"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(triangulatePolygon(positions, c.polygon).empty()) << c.message;
        auto geometry = geometryOf(positions);
        geometry->indices = {0, 1, 2};
        geometry->edges = {0, 1};
        EXPECT_EQ(strictMessage(*geometry, c.polygon), c.message);
        EXPECT_EQ(geometry->indices, (Indices{0, 1, 2}));
        EXPECT_EQ(geometry->edges, (Indices{0, 1}));
    }
}

TEST(TriangulatePolygon, RejectsSidesThatTouchWithinTheTolerance)
{
    // Corner 3 lies 2e-9 above side 0: |orient| = 8e-9, within r² * 1e-9 = 3.2e-8.
    const Planar pentagon = planar({{0, 0}, {4, 0}, {4, 4}, {2, 2e-9}, {0, 4}});
    EXPECT_TRUE(triangulatePolygon(pentagon.positions, pentagon.polygon).empty());
    // The same shape with the corner clear of the side triangulates.
    const Planar clear = planar({{0, 0}, {4, 0}, {4, 4}, {2, 0.5}, {0, 4}});
    const Indices triangles = triangulatePolygon(clear.positions, clear.polygon);
    EXPECT_EQ(triangles.size(), 9u);
    expectWindingKept(clear.positions, clear.polygon, triangles);
    // A figure eight crossing itself.
    const Planar crossing = planar({{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 3}});
    EXPECT_TRUE(triangulatePolygon(crossing.positions, crossing.polygon).empty());
}

TEST(TriangulatePolygon, ResultDoesNotDependOnScale)
{
    const std::vector<std::vector<std::pair<double, double>>> shapes = {
        {{0, 0}, {1000, 0}, {500, 2e-6}},       // twice the tolerance
        {{0, 0}, {1000, 0}, {500, 5e-7}},       // half of it
        {{0, 0}, {10, 0}, {10, 1e-6}, {0, 10}}, // quad with a near-flat corner
        {{0, 0}, {4, 0}, {4, 4}, {2, 2e-9}, {0, 4}},
        {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}},
        {{0, 0}, {4, 1}, {8, 0}, {7, 4}, {8, 8}, {4, 7}, {0, 8}, {1, 4}},
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& shape = shapes[i];
        for (double factor : {1000.0, 0.001}) {
            std::vector<std::pair<double, double>> scaled;
            for (const auto& [x, y] : shape)
                scaled.emplace_back(shape[0].first + factor * (x - shape[0].first),
                                    shape[0].second + factor * (y - shape[0].second));
            const Planar original = planar(shape, Plane::YZ);
            const Planar bigger = planar(scaled, Plane::YZ);
            EXPECT_EQ(triangulatePolygon(original.positions, original.polygon),
                      triangulatePolygon(bigger.positions, bigger.polygon))
                << "shape " << i << " factor " << factor;
        }
    }
    const Planar thin = planar(shapes[0]);
    EXPECT_FALSE(triangulatePolygon(thin.positions, thin.polygon).empty());
    const Planar thinner = planar(shapes[1]);
    EXPECT_TRUE(triangulatePolygon(thinner.positions, thinner.polygon).empty());
}

TEST(TriangulatePolygon, BothWindingsTriangulateInEveryPlane)
{
    const std::vector<std::vector<std::pair<double, double>>> shapes = {
        {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}},
        {{0, 0}, {4, 1}, {8, 0}, {7, 4}, {8, 8}, {4, 7}, {0, 8}, {1, 4}},
        {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {3, 2}, {3, 3}, {0, 3}},
    };
    for (const Plane plane : {Plane::XY, Plane::YX, Plane::YZ, Plane::ZX}) {
        for (const auto& shape : shapes) {
            for (bool reversed : {false, true}) {
                auto points = shape;
                if (reversed)
                    std::reverse(points.begin(), points.end());
                const Planar p = planar(points, plane);
                const Indices tolerant = triangulatePolygon(p.positions, p.polygon);
                EXPECT_EQ(tolerant.size(), 3 * (p.polygon.size() - 2));
                expectWindingKept(p.positions, p.polygon, tolerant);

                auto geometry = geometryOf(p.positions);
                EXPECT_EQ(strictMessage(*geometry, p.polygon), "");
                EXPECT_EQ(geometry->indices.size(), 3 * (p.polygon.size() - 2));
                expectWindingKept(p.positions, p.polygon, geometry->indices);
            }
        }
    }
}

TEST(TriangulatePolygon, FinelyDividedConvexPolygonsAreAcceptedByBoth)
{
    struct Case {
        std::size_t corners;
        double radius;
        double squash;
    };
    // Corner turns of these shrink far below r² * 1e-9, yet every one is a sound convex polygon.
    for (const Case& c : {Case{4096, 1.0, 1.0}, Case{4096, 250.0, 1.0}, Case{4000, 3.0, 1.0},
                          Case{2048, 1.0, 0.05}}) {
        for (bool reversed : {false, true}) {
            auto points = regularPolygon(c.corners, c.radius, 7.0, -3.0, c.squash);
            if (reversed)
                std::reverse(points.begin(), points.end());
            const Planar p = planar(points, Plane::ZX);
            const Indices tolerant = triangulatePolygon(p.positions, p.polygon);
            ASSERT_EQ(tolerant.size(), 3 * (c.corners - 2)) << c.corners << " corners, radius " << c.radius;
            expectWindingKept(p.positions, p.polygon, tolerant);

            auto geometry = geometryOf(p.positions);
            EXPECT_EQ(strictMessage(*geometry, p.polygon), "");
            EXPECT_EQ(geometry->indices.size(), 3 * (c.corners - 2));
            EXPECT_EQ(geometry->edges.size(), 2 * c.corners);
        }
    }
    const Planar tooMany = planar(regularPolygon(4097, 1.0, 0.0, 0.0));
    EXPECT_TRUE(triangulatePolygon(tooMany.positions, tooMany.polygon).empty());
}

TEST(TriangulatePolygon, LargeConcaveAndBrokenPolygons)
{
    // A 4096-corner star: concave at every other corner, so ears must be searched for.
    std::vector<std::pair<double, double>> star;
    for (std::size_t i = 0; i < 4096; ++i) {
        const double angle = 2.0 * M_PI * double(i) / 4096.0;
        const double radius = i % 2 ? 0.98 : 1.0;
        star.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    const Planar p = planar(star);
    const Indices triangles = triangulatePolygon(p.positions, p.polygon);
    ASSERT_EQ(triangles.size(), 3u * 4094u);
    expectWindingKept(p.positions, p.polygon, triangles);

    // The same polygon with two corners swapped crosses itself: no rescue by the exact clipper.
    auto broken = star;
    std::swap(broken[100], broken[2000]);
    const Planar crossing = planar(broken);
    EXPECT_TRUE(triangulatePolygon(crossing.positions, crossing.polygon).empty());
}

TEST(TriangulateFace, DropsAFlatCornerOnlyWhenNoEarRemains)
{
    // Corner 0 lies on the line through its neighbours, folding the polygon back on itself.
    const Planar spike = planar({{0, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}});
    auto geometry = geometryOf(spike.positions);
    EXPECT_EQ(strictMessage(*geometry, spike.polygon), "");
    EXPECT_EQ(geometry->indices, shifted({4, 1, 2, 2, 3, 4}));
    EXPECT_EQ(geometry->edges, shifted({0, 1, 1, 2, 2, 3, 3, 4, 4, 0}));
    EXPECT_TRUE(triangulatePolygon(spike.positions, spike.polygon).empty());
}

TEST(TriangulateFace, SelfIntersectionFailsAfterTheSidesWereAppended)
{
    const Planar knot = planar({{0, 0}, {0, 1}, {3, 0}, {1, 2}, {1, 0}});
    auto geometry = geometryOf(knot.positions);
    EXPECT_EQ(strictMessage(*geometry, knot.polygon), "invalid: Cannot triangulate a self-intersecting polygon");
    EXPECT_EQ(geometry->edges, shifted({0, 1, 1, 2, 2, 3, 3, 4, 4, 0}));
    EXPECT_EQ(geometry->indices.size() % 3, 0u);
    EXPECT_TRUE(triangulatePolygon(knot.positions, knot.polygon).empty());
}

TEST(AppendPolygonSkipping, KeepsValidTrianglesAndCountsDroppedPolygons)
{
    const Planar quad = planar({{0, 0}, {3, 0}, {3, 2}, {0, 2}});
    auto geometry = geometryOf(quad.positions);
    geometry->edges = {0, 1};
    geometry->indices = {0, 1, 2};
    geometry->appendPolygonSkipping(quad.polygon);
    EXPECT_EQ(geometry->indices, (Indices{0, 1, 2, 6, 3, 4, 4, 5, 6}));
    EXPECT_EQ(geometry->edges, (Indices{0, 1}));
    EXPECT_EQ(geometry->skippedFaces, 0u);

    // Of the spike's two triangles the last is flat and goes; the polygon still counts as appended.
    const Planar spike = planar({{0, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}});
    auto kept = geometryOf(spike.positions);
    kept->appendPolygonSkipping(spike.polygon);
    EXPECT_EQ(kept->indices, shifted({4, 1, 2}));
    EXPECT_TRUE(kept->edges.empty());
    EXPECT_EQ(kept->skippedFaces, 0u);

    const Planar knot = planar({{0, 0}, {0, 1}, {3, 0}, {1, 2}, {1, 0}});
    const Planar line = planar({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    struct Case {
        const char* name;
        const Planar& shape;
        Polygon polygon;
    };
    const std::vector<Case> dropped = {
        {"repeated vertex", quad, shifted({0, 1, 0, 2})},
        {"index out of range", quad, shifted({0, 1, 2, 4})},
        {"two corners", quad, shifted({0, 1})},
        {"self-intersecting", knot, knot.polygon},
        {"every triangle flat", line, line.polygon},
        {"flat triangle", line, shifted({0, 1, 2})},
    };
    for (const Case& c : dropped) {
        auto target = geometryOf(c.shape.positions);
        target->indices = {0, 1, 2};
        target->edges = {0, 1};
        target->appendPolygonSkipping(c.polygon);
        EXPECT_EQ(target->skippedFaces, 1u) << c.name;
        EXPECT_EQ(target->indices, (Indices{0, 1, 2})) << c.name;
        EXPECT_EQ(target->edges, (Indices{0, 1})) << c.name;
    }
}

TEST(AppendTargetPolygon, AppendsToBothOrNeither)
{
    const Planar pentagon = planar({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}});
    auto geometry = geometryOf(pentagon.positions);
    Topology topology;
    EXPECT_EQ(appendTargetPolygon(*geometry, topology, pentagon.polygon), (Indices{0, 1, 2, 3, 4}));
    ASSERT_EQ(topology.faces.size(), 1u);
    EXPECT_EQ(topology.faces[0], pentagon.polygon);
    EXPECT_EQ(geometry->indices.size(), 9u);
    EXPECT_EQ(geometry->edges.size(), 10u);

    Polygon repeated = pentagon.polygon;
    repeated[3] = repeated[1];
    EXPECT_THROW(appendTargetPolygon(*geometry, topology, repeated), InvalidPolygon);
    EXPECT_EQ(topology.faces.size(), 1u);
    EXPECT_EQ(geometry->indices.size(), 9u);
    EXPECT_EQ(geometry->edges.size(), 10u);
}

namespace {

// What the strict append leaves: its message (empty when it succeeds), the triangles and the sides.
struct StrictOutcome {
    std::string message;
    Indices indices;
    Indices edges;
    bool operator==(const StrictOutcome&) const = default;
};

template <typename Append>
StrictOutcome strictOutcome(const std::vector<QVector3D>& positions, const Polygon& polygon, Append append)
{
    auto geometry = geometryOf(positions);
    StrictOutcome outcome;
    try {
        append(*geometry, polygon);
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    outcome.indices = geometry->indices;
    outcome.edges = geometry->edges;
    return outcome;
}

std::ostream& operator<<(std::ostream& out, const StrictOutcome& outcome)
{
    out << "[" << outcome.message << "]";
    for (std::uint32_t index : outcome.indices)
        out << " " << index;
    return out;
}

// The strict append as the readers call it: quads through the unrolled clipper.
void appendFast(Geometry& geometry, const Polygon& polygon)
{
    triangulateFace(geometry, polygon);
}

// The quad path and the general clipper agree on the strict append, and the skipping append built on
// the quad path keeps what the general triangles would have kept.
void expectPathsAgree(const std::vector<QVector3D>& positions, const Polygon& polygon, const std::string& name)
{
    const StrictOutcome fast = strictOutcome(positions, polygon, appendFast);
    const StrictOutcome general = strictOutcome(positions, polygon, triangulateFaceGeneral);
    EXPECT_EQ(fast, general) << name;

    auto skipping = geometryOf(positions);
    skipping->appendPolygonSkipping(polygon);
    Indices kept;
    const GeometryPtr reference = geometryOf(positions);
    for (std::size_t t = 0; t + 2 < general.indices.size() && general.message.empty(); t += 3)
        if (reference->isValidTriangle(general.indices[t], general.indices[t + 1], general.indices[t + 2]))
            kept.insert(kept.end(), {general.indices[t], general.indices[t + 1], general.indices[t + 2]});
    EXPECT_EQ(skipping->indices, kept) << name;
    EXPECT_EQ(skipping->skippedFaces, kept.empty() ? 1u : 0u) << name;
}

} // namespace

TEST(TriangulateFace, QuadPathMatchesTheGeneralClipper)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        StrictOutcome expected; // the general clipper's result, written out
    };
    const auto message = [](const char* text) { return StrictOutcome{text, {}, {}}; };
    const Indices sides = shifted({0, 1, 1, 2, 2, 3, 3, 0});
    const std::vector<Case> cases = {
        {"convex", {{0, 0}, {3, 0}, {3, 2}, {0, 2}}, {"", shifted({3, 0, 1, 1, 2, 3}), sides}},
        {"convex clockwise", {{0, 0}, {0, 2}, {3, 2}, {3, 0}}, {"", shifted({3, 0, 1, 1, 2, 3}), sides}},
        {"reflex at 0", {{2, 1}, {4, 0}, {2, 4}, {0, 0}}, {"", shifted({0, 1, 2, 0, 2, 3}), sides}},
        {"reflex at 1", {{0, 0}, {2, 1}, {4, 0}, {2, 4}}, {"", shifted({3, 0, 1, 1, 2, 3}), sides}},
        {"reflex at 2", {{2, 4}, {0, 0}, {2, 1}, {4, 0}}, {"", shifted({0, 1, 2, 0, 2, 3}), sides}},
        {"reflex at 3", {{4, 0}, {2, 4}, {0, 0}, {2, 1}}, {"", shifted({3, 0, 1, 1, 2, 3}), sides}},
        {"flat corner", {{0, 0}, {1, 0}, {2, 0}, {1, 2}}, {"", shifted({3, 0, 1, 1, 2, 3}), sides}},
        // No ear: the first flat corner goes and the other three make the one triangle.
        {"two flat corners", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {"", shifted({1, 2, 3}), sides}},
        {"all corners on one point", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {"", shifted({1, 2, 3}), sides}},
        {"corner on the opposite side", {{0, 0}, {2, 0}, {1, 0}, {1, 2}}, {"", shifted({2, 3, 0, 0, 1, 2}), sides}},
        // Crossed: its normal vanishes, so it is projected edge-on and every corner is flat.
        {"bow-tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {"", shifted({1, 2, 3}), sides}},
    };
    for (const Case& c : cases) {
        for (const Plane plane : {Plane::XY, Plane::YX, Plane::YZ, Plane::ZX}) {
            const Planar quad = planar(c.points, plane);
            expectPathsAgree(quad.positions, quad.polygon, c.name);
        }
        const Planar quad = planar(c.points);
        EXPECT_EQ(strictOutcome(quad.positions, quad.polygon, appendFast), c.expected) << c.name;
    }

    const Planar square = planar({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    for (const auto& [polygon, error] : std::vector<std::pair<Polygon, const char*>>{
             {shifted({0, 1, 0, 2}), "Repeated face vertex"},
             {shifted({0, 1, 2, 2}), "Repeated face vertex"},
             {shifted({0, 1, 2, 4}), "Face index out of range"}}) {
        EXPECT_EQ(strictOutcome(square.positions, polygon, appendFast), message(error));
        expectPathsAgree(square.positions, polygon, error);
    }
    // Every quad has an ear or a flat corner, so only longer polygons fail as self-intersecting; they take
    // the general clipper either way.
    const Planar pentagon = planar({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}});
    expectPathsAgree(pentagon.positions, pentagon.polygon, "pentagon");
    const Planar knot = planar({{0, 0}, {0, 1}, {3, 0}, {1, 2}, {1, 0}});
    expectPathsAgree(knot.positions, knot.polygon, "knot");
    EXPECT_EQ(strictOutcome(knot.positions, knot.polygon, appendFast).message,
              "Cannot triangulate a self-intersecting polygon");
}

TEST(TriangulateFace, QuadPathMatchesTheGeneralClipperOnRandomQuads)
{
    // Corners on a coarse grid, tilted out of the plane now and then: many quads are concave, flat,
    // crossed, collapsed or share a vertex, the cases where the clipper's choices matter.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, 3);
    std::uniform_int_distribution<int> pick(0, 5);
    for (int round = 0; round < 20000; ++round) {
        std::vector<QVector3D> positions;
        for (int v = 0; v < 6; ++v)
            positions.emplace_back(float(cell(random)), float(cell(random)), cell(random) == 0 ? 0.25f : 0.0f);
        Polygon quad;
        for (int k = 0; k < 4; ++k)
            quad.push_back(std::uint32_t(pick(random)));
        expectPathsAgree(positions, quad, "round " + std::to_string(round));
        if (HasFailure())
            return;
    }
}

TEST(TriangulateFace, ClippingALargePolygonStopsWhenCanceled)
{
    const Planar round = planar(regularPolygon(4096, 1.0, 0.0, 0.0));
    const auto canceled = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(strictOutcome(round.positions, round.polygon,
                            [&](Geometry& g, const Polygon& p) { triangulateFace(g, p, canceled); })
                  .message,
              "Loading canceled");
    // The skipping append hands the cancel on instead of counting the polygon as skipped.
    auto skipping = geometryOf(round.positions);
    EXPECT_THROW(skipping->appendPolygonSkipping(round.polygon, canceled), std::runtime_error);
    EXPECT_EQ(skipping->skippedFaces, 0u);
}
