#include "geometry/corner_normals.h"
#include "geometry/object.h"
#include "geometry/target_topology.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

using Retopo::Geometry;
using Retopo::Object;

namespace {

using Edge = std::array<std::uint32_t, 2>;

std::shared_ptr<Geometry> triangleMesh(const std::vector<QVector3D>& positions,
                                       const std::vector<std::uint32_t>& indices,
                                       const std::vector<std::uint32_t>& edges)
{
    auto g = Retopo::makeGeometry();
    for (const QVector3D& p : positions)
        g->addVertex(p.x(), p.y(), p.z());
    g->indices = indices;
    g->edges = edges;
    g->finalize({}, false);
    return g;
}

Object target(std::shared_ptr<Geometry> geometry)
{
    Object object;
    object.role = QStringLiteral("target");
    object.geometry = std::move(geometry);
    object.storedLookupPath = QStringLiteral("/tmp/project.tvx");
    object.storedLookup = QJsonObject{{QStringLiteral("offset"), 12}};
    return object;
}

} // namespace

TEST(EnsureTopology, RebuildsPolygonsFromTrianglesAndSides)
{
    // A unit square split along 0-2, a pentagon fan, and loose points 4 and 5.
    const std::vector<QVector3D> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}};
    const std::vector<QVector3D> pentagon = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}};
    struct Case {
        const char* name;
        std::vector<QVector3D> positions;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> edges;
        std::vector<Retopo::Polygon> faces;
        std::vector<Edge> topologyEdges;
    };
    const Case cases[] = {
        {"quad from two triangles, loose edge kept", square, {0, 1, 2, 0, 2, 3}, {0, 1, 1, 2, 2, 3, 3, 0, 4, 5},
         {{0, 1, 2, 3}}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}}},
        {"no edge list: every triangle is a face", square, {0, 1, 2, 0, 2, 3}, {},
         {{0, 1, 2}, {0, 2, 3}}, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}}},
        {"pentagon: middle triangle has two diagonals", pentagon, {0, 1, 2, 0, 2, 3, 0, 3, 4},
         {0, 1, 1, 2, 2, 3, 3, 4, 4, 0}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {2, 0}, {3, 0}}},
        {"opposite winding stays two triangles", square, {0, 1, 2, 0, 3, 2}, {0, 1, 1, 2, 2, 3, 3, 0},
         {{0, 1, 2}, {0, 3, 2}}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object object = target(triangleMesh(c.positions, c.indices, c.edges));
        const auto oldGeometry = object.geometry;
        object.ensureTopology();
        ASSERT_TRUE(object.topology);
        EXPECT_EQ(object.topology->faces, c.faces);
        EXPECT_EQ(object.topology->edges, c.topologyEdges);
        EXPECT_EQ(object.topology->positions.size(), c.positions.size());

        ASSERT_NE(object.geometry, oldGeometry);
        EXPECT_EQ(object.geometry->vertexCount(), oldGeometry->vertexCount());
        EXPECT_EQ(object.geometry->cornerNormals.size(), object.geometry->indices.size());
        EXPECT_FALSE(object.geometry->lookup()->nodes.empty());
        EXPECT_TRUE(object.storedLookupPath.isEmpty());
        EXPECT_TRUE(object.storedLookup.isEmpty());
    }
}

TEST(EnsureTopology, SideSharedByThreeTrianglesMergesNothing)
{
    // Three triangles around the non-line side 0-1 (a fin): none pairs up.
    const auto g = triangleMesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}},
                                {0, 1, 2, 1, 0, 3, 0, 1, 4}, {1, 2, 2, 0, 0, 3, 3, 1, 1, 4, 4, 0});
    Object object = target(g);
    object.ensureTopology();
    ASSERT_TRUE(object.topology);
    EXPECT_EQ(object.topology->faces.size(), 3u);
}

TEST(EnsureTopology, LeavesOtherObjectsAlone)
{
    const auto g = triangleMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {});

    Object reference = target(g);
    reference.role = QStringLiteral("reference");
    reference.ensureTopology();
    EXPECT_FALSE(reference.topology);
    EXPECT_EQ(reference.geometry, g);

    Object withTopology = target(g);
    withTopology.topology = Retopo::makeTopology();
    const auto existing = withTopology.topology;
    withTopology.ensureTopology();
    EXPECT_EQ(withTopology.topology, existing);
    EXPECT_EQ(withTopology.geometry, g);
    EXPECT_FALSE(withTopology.storedLookupPath.isEmpty());

    Object empty = target(nullptr);
    empty.ensureTopology();
    EXPECT_FALSE(empty.topology);
}

TEST(CompleteTopology, AddsPositionsSortedEdgesAndAShadedGeometry)
{
    Object object = target(triangleMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}, {}));
    object.topology = Retopo::makeTopology();
    object.topology->faces = {{0, 1, 2}, {2, 1, 3}};
    object.completeTopology();
    EXPECT_EQ(object.topology->positions.size(), 4u);
    EXPECT_EQ(object.topology->edges, (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(object.geometry->cornerNormals.size(), 6u);
    EXPECT_FALSE(object.geometry->lookup()->nodes.empty());
}

// A sheet of side x side quads as a Low whose reader filled only the faces, as completeTopology expects.
Object sheetLow(int side)
{
    std::vector<QVector3D> positions;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            positions.emplace_back(float(x), float(y), float((x * y) % 5) * 0.1f);
    Object object = target(triangleMesh(positions, {0, 1, side + 2u}, {}));
    object.topology = Retopo::makeTopology();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::uint32_t a = std::uint32_t(y * (side + 1) + x);
            object.topology->faces.push_back({a, a + 1, a + side + 2, a + side + 1});
        }
    return object;
}

TEST(CompleteTopology, LargeLowGetsEverySideOnceInOrderOrStopsWhenCanceled)
{
    // 160,000 sides: sorted in several slices and merged.
    constexpr int side = 200;
    Object low = sheetLow(side);
    low.completeTopology();
    const std::vector<Edge>& edges = low.topology->edges;
    EXPECT_EQ(edges.size(), std::size_t(2 * side * (side + 1)));
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end());

    const auto canceled = std::make_shared<std::atomic_bool>(true);
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"complete", [&] { sheetLow(side).completeTopology(canceled); }},
        {"pair triangles", [&] {
             Object triangles = target(low.geometry);
             triangles.ensureTopology(canceled);
         }},
        {"geometry", [&] { Retopo::geometryFromTopology(*low.topology, false, canceled); }},
        {"corner normals", [&] { Retopo::topologyCornerNormals(*low.topology, nullptr, canceled); }},
    };
    for (const auto& [name, step] : steps) {
        try {
            step();
            ADD_FAILURE() << name << " went on after the cancel";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Loading canceled") << name;
        }
    }
}

TEST(MakeMeshObject, GivesTargetsATopology)
{
    const auto g = triangleMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
                                {0, 1, 1, 2, 2, 3, 3, 0});

    const Object reference = Retopo::makeMeshObject(g, QStringLiteral("High"), QStringLiteral("reference"));
    EXPECT_EQ(reference.name, QStringLiteral("High"));
    EXPECT_FALSE(reference.topology);
    EXPECT_EQ(reference.geometry, g);
    EXPECT_FALSE(QUuid::fromString(reference.id).isNull());
    EXPECT_FALSE(reference.id.startsWith(QLatin1Char('{')));

    const Object low = Retopo::makeMeshObject(g, QStringLiteral("Low"), QStringLiteral("target"));
    ASSERT_TRUE(low.topology);
    EXPECT_EQ(low.topology->faces, (std::vector<Retopo::Polygon>{{0, 1, 2, 3}}));
    EXPECT_NE(low.geometry, g);
    EXPECT_NE(low.id, reference.id);
}
