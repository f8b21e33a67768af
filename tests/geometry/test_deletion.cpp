#include "geometry/deletion.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include "topology_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using Retopo::Geometry;
using Retopo::Topology;

namespace {

using TopologyFixture::deleteFaces;
using TopologyFixture::Deletion;

Topology quadGrid(int nx, int ny)
{
    return TopologyFixture::quadGrid(nx, ny, 0.3f, 0.9f, 0.6f);
}

// The lookup reached from node 0 covers every triangle exactly once, every box holds its triangles
// and parents come before their children.
void expectValidLookup(const Geometry& g)
{
    const std::shared_ptr<const Retopo::SurfaceLookup> snapshot = g.lookup();
    const Retopo::SurfaceLookup& lookup = *snapshot;
    if (g.indices.empty()) {
        EXPECT_TRUE(lookup.nodes.empty());
        EXPECT_TRUE(lookup.order.empty());
        return;
    }
    ASSERT_FALSE(lookup.nodes.empty());
    std::vector<int> seen(g.triangleCount(), 0);
    std::function<void(std::uint32_t, QVector3D&, QVector3D&)> visit = [&](std::uint32_t n, QVector3D& lo,
                                                                            QVector3D& hi) {
        ASSERT_LT(n, lookup.nodes.size());
        const Retopo::Node& node = lookup.nodes[n];
        lo = QVector3D(1e30f, 1e30f, 1e30f);
        hi = QVector3D(-1e30f, -1e30f, -1e30f);
        auto widen = [&](const QVector3D& a, const QVector3D& b) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], a[k]);
                hi[k] = std::max(hi[k], b[k]);
            }
        };
        if (node.count != 0) {
            ASSERT_LE(node.count, 8u);
            ASSERT_LE(std::size_t(node.first) + node.count, lookup.order.size());
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                const std::uint32_t t = lookup.order[k];
                ASSERT_LT(t, g.triangleCount());
                ++seen[t];
                for (int c = 0; c < 3; ++c) {
                    const QVector3D p = g.vertices[g.indices[3 * t + c]].position;
                    widen(p, p);
                }
            }
        } else {
            ASSERT_GT(node.left, n);
            ASSERT_GT(node.right, n);
            QVector3D a0, a1, b0, b1;
            visit(node.left, a0, a1);
            visit(node.right, b0, b1);
            widen(a0, a1);
            widen(b0, b1);
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(node.min[k], lo[k]);
            EXPECT_GE(node.max[k], hi[k]);
        }
    };
    QVector3D lo, hi;
    visit(0, lo, hi);
    for (std::size_t t = 0; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], 1) << "triangle " << t;
}

// The fast result shows what a full rebuild of `after` shows.
void expectMatchesRebuild(const Geometry& fast, const Topology& after)
{
    const auto full = Retopo::geometryFromTopology(after, false);
    ASSERT_EQ(fast.vertices.size(), full->vertices.size());
    for (std::size_t v = 0; v < fast.vertices.size(); ++v) {
        EXPECT_EQ(fast.vertices[v].position, full->vertices[v].position);
        EXPECT_NEAR((fast.vertices[v].normal - full->vertices[v].normal).length(), 0.0f, 2e-5f) << "vertex " << v;
    }
    EXPECT_EQ(fast.indices, full->indices);
    EXPECT_EQ(fast.edges, full->edges);
    EXPECT_EQ(fast.bounds.min, full->bounds.min);
    EXPECT_EQ(fast.bounds.max, full->bounds.max);
    expectValidLookup(fast);

    // Rays dropped onto the sheet hit the same surface.
    for (float x = 0.25f; x < 12.0f; x += 0.5f)
        for (float y = 0.25f; y < 12.0f; y += 0.5f) {
            float fastDistance = 100.0f;
            float fullDistance = 100.0f;
            QVector3D hitFast, hitFull;
            const QVector3D origin(x, y, 10.0f);
            const QVector3D down(0.0f, 0.0f, -1.0f);
            const bool a = fast.raycast(origin, down, fastDistance, hitFast, true);
            const bool b = full->raycast(origin, down, fullDistance, hitFull, true);
            ASSERT_EQ(a, b) << x << ", " << y;
            if (a) {
                EXPECT_NEAR(fastDistance, fullDistance, 1e-5f);
            }
        }
}

void expectSourcesPointHome(const Geometry& fast, const Geometry& old)
{
    ASSERT_EQ(fast.sourceVertices.size(), fast.vertices.size());
    ASSERT_EQ(fast.sourceTriangles.size(), fast.triangleCount());
    for (std::size_t v = 0; v < fast.vertices.size(); ++v) {
        ASSERT_LT(fast.sourceVertices[v], old.vertices.size());
        EXPECT_EQ(fast.vertices[v].position, old.vertices[fast.sourceVertices[v]].position);
    }
    for (std::size_t t = 0; t < fast.triangleCount(); ++t) {
        const std::uint32_t o = fast.sourceTriangles[t];
        ASSERT_LT(o, old.triangleCount());
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(fast.sourceVertices[fast.indices[3 * t + c]], old.indices[3 * o + c]);
    }
}

} // namespace

TEST(DeletionGeometry, OneQuadFromGridKeepsEverythingButTheHole)
{
    const Topology before = quadGrid(6, 6);
    const auto old = Retopo::geometryFromTopology(before, false);
    const std::size_t hole = 3 * 6 + 2;
    const Deletion d = deleteFaces(before, [&](std::size_t f) { return f == hole; });
    const auto fast = Retopo::deletionGeometry(before, *old, d.after, d.vertexMap, d.deletedFaces);

    EXPECT_EQ(fast->triangleCount(), old->triangleCount() - 2);
    EXPECT_TRUE(fast->cornerNormals.empty());
    expectMatchesRebuild(*fast, d.after);
    expectSourcesPointHome(*fast, *old);

    // Only the corners of the deleted quad get new normals; everything else keeps its old one exactly.
    const std::set<std::uint32_t> corners(before.faces[hole].begin(), before.faces[hole].end());
    for (std::size_t v = 0; v < fast->vertices.size(); ++v) {
        const std::uint32_t o = fast->sourceVertices[v];
        if (corners.count(o) == 0)
            EXPECT_EQ(fast->vertices[v].normal, old->vertices[o].normal) << "vertex " << o;
        else
            EXPECT_NE(fast->vertices[v].normal, old->vertices[o].normal) << "vertex " << o;
    }
}

TEST(DeletionGeometry, ScatteredAndRegionDeletionsOnALargerGrid)
{
    // Enough triangles for a deep lookup; the region empties whole branches, the scatter thins leaves,
    // and corner faces take vertices with them.
    const Topology before = quadGrid(12, 12);
    const auto old = Retopo::geometryFromTopology(before, false);
    const Deletion d = deleteFaces(before, [](std::size_t f) {
        const std::size_t x = f % 12, y = f / 12;
        return (x < 5 && y < 6) || f % 7 == 3 || f == 143;
    });
    ASSERT_LT(d.after.positions.size(), before.positions.size());
    const auto fast = Retopo::deletionGeometry(before, *old, d.after, d.vertexMap, d.deletedFaces);
    expectMatchesRebuild(*fast, d.after);
    expectSourcesPointHome(*fast, *old);
}

TEST(DeletionGeometry, WithoutALookupNoneIsMade)
{
    const Topology before = quadGrid(3, 3);
    const auto old = Retopo::geometryFromTopology(before, true);
    ASSERT_TRUE(old->lookup()->nodes.empty());
    const Deletion d = deleteFaces(before, [](std::size_t f) { return f == 4; });
    const auto fast = Retopo::deletionGeometry(before, *old, d.after, d.vertexMap, d.deletedFaces);
    EXPECT_TRUE(fast->lookup()->nodes.empty());
    EXPECT_EQ(fast->sourceTriangles.size(), fast->triangleCount());
    EXPECT_EQ(fast->triangleCount(), old->triangleCount() - 2);
}

TEST(DeletionGeometry, DeletingEveryFaceLeavesNoTrianglesAndAnEmptyLookup)
{
    Topology before = quadGrid(4, 4);
    const auto old = Retopo::geometryFromTopology(before, false);
    // Keep the vertices (a loose edge holds them) so that they survive as dirty vertices.
    Deletion d;
    d.deletedFaces.assign(before.faces.size(), true);
    d.after.positions = before.positions;
    d.after.edges = before.edges;
    for (std::size_t v = 0; v < before.positions.size(); ++v)
        d.vertexMap.push_back(std::int32_t(v));
    const auto fast = Retopo::deletionGeometry(before, *old, d.after, d.vertexMap, d.deletedFaces);
    EXPECT_TRUE(fast->indices.empty());
    EXPECT_TRUE(fast->lookup()->nodes.empty());
    EXPECT_TRUE(fast->lookup()->order.empty());
    EXPECT_EQ(fast->sourceVertices.size(), before.positions.size());
    EXPECT_EQ(fast->edges.size(), 2 * before.edges.size());
    for (const auto& vertex : fast->vertices)
        EXPECT_EQ(vertex.normal, QVector3D(0.0f, 0.0f, 0.0f)); // dirty, with nothing left to weigh
}

TEST(DeletionGeometry, FallsBackToAFullBuildWhenTheShortcutDoesNotFit)
{
    struct Case {
        const char* name;
        std::function<void(Topology&)> shape;
        std::function<void(Geometry&)> spoilGeometry;
        std::function<void(Deletion&)> spoilDeletion;
    };
    const auto none = [](auto&) {};
    const std::vector<Case> cases = {
        {"pentagon that is not deleted",
         [](Topology& before) {
             // The last quad gains a corner beyond its outer side.
             before.positions.emplace_back(3.5f, 2.5f, 0.0f);
             before.faces.back().insert(before.faces.back().begin() + 2, std::uint32_t(before.positions.size() - 1));
         },
         none, none},
        {"geometry with a triangle missing", none, [](Geometry& old) { old.indices.resize(old.indices.size() - 3); },
         none},
        {"surviving triangle on a removed vertex", none, none, [](Deletion& d) { d.vertexMap[0] = -1; }},
        {"mask of the wrong length", none, none, [](Deletion& d) { d.deletedFaces.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology before = quadGrid(3, 3);
        c.shape(before);
        auto old = Retopo::geometryFromTopology(before, false);
        c.spoilGeometry(*old);
        Deletion d = deleteFaces(before, [](std::size_t f) { return f == 4; });
        c.spoilDeletion(d);
        const auto result = Retopo::deletionGeometry(before, *old, d.after, d.vertexMap, d.deletedFaces);
        const auto full = Retopo::geometryFromTopology(d.after, true);
        EXPECT_TRUE(result->sourceVertices.empty());
        EXPECT_TRUE(result->sourceTriangles.empty());
        EXPECT_EQ(result->indices, full->indices);
        EXPECT_EQ(result->vertices.size(), full->vertices.size());
        EXPECT_TRUE(result->lookup()->nodes.empty());
    }
}
