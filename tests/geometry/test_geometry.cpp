#include "geometry/geometry.h"
#include "geometry_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace Retopo;

namespace {

std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no error>";
}

CancelFlag setFlag()
{
    return std::make_shared<std::atomic_bool>(true);
}

} // namespace

TEST(Geometry, NewGeometryIsEmptyWithSentinelBounds)
{
    auto geometry = makeGeometry();
    EXPECT_EQ(geometry->vertexCount(), 0u);
    EXPECT_EQ(geometry->triangleCount(), 0u);
    EXPECT_EQ(geometry->skippedFaces, 0u);
    EXPECT_EQ(geometry->bounds.min, QVector3D(1e30f, 1e30f, 1e30f));
    EXPECT_EQ(geometry->bounds.max, QVector3D(-1e30f, -1e30f, -1e30f));
    EXPECT_EQ(geometry->loadConnectedMeshIndex(), nullptr);
    EXPECT_EQ(geometry->memoryBytes(), 0u);
}

TEST(Geometry, AddVertexChecksCoordinates)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, z;
        bool accepted;
    };
    const Case cases[] = {
        {999999999999.0, -999999999999.0, 0, true},
        {1e12, 0, 0, false},
        {0, -1e12, 0, false},
        {0, 0, inf, false},
        {nan, 0, 0, false},
        {0, -inf, 0, false},
    };
    for (const Case& c : cases) {
        auto geometry = makeGeometry();
        if (c.accepted) {
            EXPECT_NO_THROW(geometry->addVertex(c.x, c.y, c.z)) << c.x << " " << c.y << " " << c.z;
            ASSERT_EQ(geometry->vertexCount(), 1u);
            EXPECT_EQ(geometry->vertices[0].position, QVector3D(float(c.x), float(c.y), float(c.z)));
            EXPECT_EQ(geometry->vertices[0].normal, QVector3D());
        } else {
            EXPECT_EQ(messageOf([&] { geometry->addVertex(c.x, c.y, c.z); }), "Invalid mesh coordinate")
                << c.x << " " << c.y << " " << c.z;
            EXPECT_EQ(geometry->vertexCount(), 0u);
        }
    }
}

TEST(Geometry, AppendTriangleSkipsInvalidAndCountsThem)
{
    auto geometry = makeGeometry();
    geometry->addVertex(0, 0, 0);
    geometry->addVertex(1, 0, 0);
    geometry->addVertex(2, 0, 0);         // collinear with 0 and 1
    geometry->addVertex(0, 1, 0);
    geometry->addVertex(1e-30, 0, 0);     // a tiny triangle with 0 and 5: only double precision sees its area
    geometry->addVertex(0, 1e-30, 0);
    struct Case {
        std::uint32_t a, b, c;
        bool valid;
    };
    const Case cases[] = {
        {0, 1, 3, true}, {3, 1, 0, true}, {0, 4, 5, true}, {0, 1, 1, false}, {2, 2, 3, false},
        {0, 3, 0, false}, {0, 1, 6, false}, {0, 1, 2, false}, {0xffffffffu, 1, 3, false},
    };
    std::uint64_t skipped = 0;
    std::size_t appended = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(geometry->isValidTriangle(c.a, c.b, c.c), c.valid) << c.a << " " << c.b << " " << c.c;
        geometry->appendTriangle(c.a, c.b, c.c);
        c.valid ? ++appended : ++skipped;
        EXPECT_EQ(geometry->skippedFaces, skipped);
        ASSERT_EQ(geometry->triangleCount(), appended);
        if (c.valid) {
            const std::size_t at = geometry->indices.size() - 3;
            EXPECT_EQ(geometry->indices[at], c.a);
            EXPECT_EQ(geometry->indices[at + 1], c.b);
            EXPECT_EQ(geometry->indices[at + 2], c.c);
        }
    }
    EXPECT_TRUE(geometry->edges.empty());
}

TEST(Geometry, FinalizeRejectsIncompleteMeshesBeforeTouchingThem)
{
    struct Case {
        const char* name;
        std::function<void(Geometry&)> prepare;
        const char* message;
    };
    const Case cases[] = {
        {"no vertices", [](Geometry& g) { g = Geometry(); }, "No mesh faces found"},
        {"no triangles", [](Geometry& g) { g.indices.clear(); }, "No mesh faces found"},
        {"corner color count", [](Geometry& g) { g.cornerColors.assign(3, QVector4D(1, 1, 1, 1)); },
         "Invalid reference corner color count"},
        {"nan color",
         [](Geometry& g) {
             g.cornerColors.assign(6, QVector4D(1, 1, 1, 1));
             g.cornerColors[4].setW(std::numeric_limits<float>::quiet_NaN());
         },
         "Non-finite reference color"},
        {"infinite color",
         [](Geometry& g) {
             g.cornerColors.assign(6, QVector4D(1, 1, 1, 1));
             g.cornerColors[0].setX(std::numeric_limits<float>::infinity());
         },
         "Non-finite reference color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto geometry = quadWithLooseVertex();
        c.prepare(*geometry);
        // The index type belongs to the Retopo view; any non-empty pointer shows whether the slot is dropped.
        const auto owner = std::make_shared<int>(0);
        geometry->storeConnectedMeshIndex(
            std::shared_ptr<ConnectedMeshIndex>(owner, reinterpret_cast<ConnectedMeshIndex*>(owner.get())));
        ASSERT_NE(geometry->loadConnectedMeshIndex(), nullptr);
        EXPECT_EQ(messageOf([&] { geometry->finalize({}, true); }), c.message);
        // The cache is dropped first; the mesh itself is left as it was read.
        EXPECT_EQ(geometry->loadConnectedMeshIndex(), nullptr);
        EXPECT_EQ(geometry->bounds.max, QVector3D(-1e30f, -1e30f, -1e30f));
        EXPECT_TRUE(geometry->lookup()->nodes.empty());
    }
}

TEST(Geometry, FinalizeHonoursTheCancelFlag)
{
    auto geometry = quadWithLooseVertex();
    EXPECT_EQ(messageOf([&] { geometry->finalize(setFlag(), false); }), "Loading canceled");

    geometry->cornerColors.assign(6, QVector4D(0, 0, 0, 1));
    EXPECT_EQ(messageOf([&] { geometry->finalize(setFlag(), false); }), "Loading canceled");

    EXPECT_NO_THROW(geometry->finalize(std::make_shared<std::atomic_bool>(false), false));
}

TEST(Geometry, FinalizeComputesAreaWeightedNormalsAndBounds)
{
    auto geometry = makeGeometry();
    // A large triangle in the z = 0 plane and a small one in the x = 0 plane share vertex 0.
    geometry->addVertex(0, 0, 0);
    geometry->addVertex(10, 0, 0);
    geometry->addVertex(0, 10, 0);
    geometry->addVertex(0, 1, 0);
    geometry->addVertex(0, 0, 1);
    geometry->addVertex(-3, 7, 2); // unused
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(0, 3, 4);
    geometry->vertices[5].normal = QVector3D(1, 2, 3); // finalize recomputes every normal
    geometry->finalize({}, false);

    const QVector3D shared = geometry->vertices[0].normal;
    EXPECT_NEAR(shared.length(), 1.0f, 1e-5f);
    // Weights 100 (towards +z) and 1 (towards +x).
    EXPECT_NEAR(shared.z(), 100.0f / std::sqrt(100.0f * 100.0f + 1.0f), 1e-5f);
    EXPECT_GT(shared.z(), shared.x());
    EXPECT_EQ(geometry->vertices[1].normal, QVector3D(0, 0, 1));
    EXPECT_EQ(geometry->vertices[3].normal, QVector3D(1, 0, 0));
    EXPECT_EQ(geometry->vertices[5].normal, QVector3D(0, 0, 0));

    EXPECT_EQ(geometry->bounds.min, QVector3D(-3, 0, 0));
    EXPECT_EQ(geometry->bounds.max, QVector3D(10, 10, 2));
    EXPECT_TRUE(geometry->lookup()->nodes.empty());
}

TEST(Geometry, FinalizeHandlesHugeCoordinatesAndCancellingNormals)
{
    auto geometry = makeGeometry();
    geometry->addVertex(-9e11, -9e11, 0);
    geometry->addVertex(9e11, -9e11, 0);
    geometry->addVertex(-9e11, 9e11, 0);
    // Two triangles over the same vertices with opposite windings: their normals cancel.
    geometry->addVertex(0, 0, 5);
    geometry->addVertex(1, 0, 5);
    geometry->addVertex(0, 1, 5);
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(3, 4, 5);
    geometry->appendTriangle(3, 5, 4);
    geometry->finalize({}, true);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(geometry->vertices[v].normal, QVector3D(0, 0, 1)) << v;
    for (int v = 3; v < 6; ++v)
        EXPECT_EQ(geometry->vertices[v].normal, QVector3D(0, 0, 0)) << v;
    EXPECT_FALSE(geometry->lookup()->nodes.empty());
}

TEST(Geometry, FinalizeKeepsAPreviouslyLargerBoxAndClearsTheLookup)
{
    auto geometry = quadWithLooseVertex();
    geometry->bounds.extend(QVector3D(-20, -20, -20));
    geometry->bounds.extend(QVector3D(20, 20, 20));
    geometry->finalize({}, true);
    EXPECT_EQ(geometry->bounds.min, QVector3D(-20, -20, -20));
    EXPECT_EQ(geometry->bounds.max, QVector3D(20, 20, 20));
    ASSERT_EQ(geometry->lookup()->nodes.size(), 1u);

    geometry->finalize({}, false);
    EXPECT_TRUE(geometry->lookup()->nodes.empty());
    EXPECT_TRUE(geometry->lookup()->order.empty());
}

TEST(Geometry, EnsureLookupBuildsOnceAndOnlyWithTriangles)
{
    auto empty = makeGeometry();
    empty->addVertex(0, 0, 0);
    empty->ensureLookup({});
    EXPECT_TRUE(empty->lookup()->nodes.empty());

    auto geometry = quadWithLooseVertex();
    geometry->finalize({}, false);
    geometry->ensureLookup({});
    ASSERT_EQ(geometry->lookup()->nodes.size(), 1u);
    EXPECT_EQ(geometry->lookup()->order.size(), 2u);
    const std::shared_ptr<const SurfaceLookup> built = geometry->lookup();
    geometry->ensureLookup(setFlag()); // nothing to do, so the set flag is not even looked at
    EXPECT_EQ(geometry->lookup(), built);

    auto canceled = quadWithLooseVertex();
    EXPECT_EQ(messageOf([&] { canceled->ensureLookup(setFlag()); }), "Loading canceled");
    EXPECT_TRUE(canceled->lookup()->nodes.empty());
    EXPECT_TRUE(canceled->lookup()->order.empty());
}

TEST(Geometry, MemoryBytesCountsEveryList)
{
    auto geometry = makeGeometry();
    for (int i = 0; i < 3; ++i)
        geometry->addVertex(i, i * i, 1);
    geometry->indices = {0, 1, 2};
    EXPECT_EQ(geometry->memoryBytes(), 84u);

    geometry->cornerNormals.resize(3);
    geometry->cornerColors.resize(3);
    geometry->edges = {0, 1, 1, 2};
    SurfaceLookup lookup;
    lookup.order = {0};
    lookup.nodes.resize(1);
    geometry->setLookup(std::move(lookup));
    geometry->sourceVertices = {0, 1, 2};
    geometry->sourceTriangles = {0};
    geometry->ancestors.push_back({{}, {0, 1, 2}, {0}});
    geometry->ancestors.push_back({{}, {2, 1, 0}, {}});
    geometry->edges.reserve(1000); // spare capacity is not counted
    EXPECT_EQ(geometry->memoryBytes(), 84u + 36 + 48 + 16 + 4 + 40 + 12 + 4 + 16 + 12);
}

TEST(Geometry, HalfDiagonal)
{
    Bounds bounds;
    bounds.extend(QVector3D(0, 0, 0));
    bounds.extend(QVector3D(2, 2, 1));
    EXPECT_FLOAT_EQ(bounds.halfDiagonal(), 1.5f);

    Bounds point;
    point.extend(QVector3D(3, -4, 5));
    EXPECT_EQ(point.min, point.max);
    EXPECT_FLOAT_EQ(point.halfDiagonal(), 0.0f);

    Bounds huge;
    huge.extend(QVector3D(-9e11f, -9e11f, -9e11f));
    huge.extend(QVector3D(9e11f, 9e11f, 9e11f));
    EXPECT_FLOAT_EQ(huge.halfDiagonal(), 9e11f * std::sqrt(3.0f));
}
