#include "geometry/corner_normals.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "geometry/triangulate.h"

#include "topology_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <cmath>

using Retopo::Geometry;
using Retopo::Topology;
using Retopo::TopologyPreviewCache;

namespace {

// A gently curved sheet.
Topology quadGrid(int nx, int ny)
{
    return TopologyFixture::quadGrid(nx, ny, 0.05f, 0.7f, 0.4f);
}


bool sameBox(const QVector3D& aMin, const QVector3D& aMax, const QVector3D& bMin, const QVector3D& bMax)
{
    return aMin == bMin && aMax == bMax;
}

// Every lookup box recomputed from the triangles below it, over the same tree.
void expectTightLookup(const Geometry& g)
{
    const std::shared_ptr<const Retopo::SurfaceLookup> lookup = g.lookup();
    const auto& nodes = lookup->nodes;
    std::vector<QVector3D> mins(nodes.size()), maxs(nodes.size());
    for (std::size_t i = nodes.size(); i-- > 0;) {
        const Retopo::Node& node = nodes[i];
        QVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        auto widen = [&](const QVector3D& a, const QVector3D& b) {
            lo = QVector3D(std::min(lo.x(), a.x()), std::min(lo.y(), a.y()), std::min(lo.z(), a.z()));
            hi = QVector3D(std::max(hi.x(), b.x()), std::max(hi.y(), b.y()), std::max(hi.z(), b.z()));
        };
        if (node.count) {
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k)
                for (int c = 0; c < 3; ++c) {
                    const QVector3D& p = g.vertices[g.indices[3 * lookup->order[k] + c]].position;
                    widen(p, p);
                }
        } else {
            widen(mins[node.left], maxs[node.left]);
            widen(mins[node.right], maxs[node.right]);
        }
        mins[i] = lo;
        maxs[i] = hi;
        EXPECT_TRUE(sameBox(node.min, node.max, lo, hi)) << "node " << i;
    }
}

std::vector<QVector3D> positionsOf(const Geometry& g)
{
    std::vector<QVector3D> result;
    for (const auto& v : g.vertices)
        result.push_back(v.position);
    return result;
}

} // namespace

TEST(GeometryFromTopology, InteractiveSkipsCornerNormalsAndLookup)
{
    Topology t = quadGrid(3, 2);
    t.positions.emplace_back(9.0f, 9.0f, 9.0f);
    t.edges.push_back({0, std::uint32_t(t.positions.size() - 1)}); // a loose edge is still drawn

    for (bool interactive : {true, false}) {
        const auto g = Retopo::geometryFromTopology(t, interactive);
        EXPECT_EQ(g->vertexCount(), t.positions.size());
        EXPECT_EQ(g->triangleCount(), 2 * t.faces.size());
        ASSERT_EQ(g->edges.size(), 2 * t.edges.size());
        EXPECT_EQ(g->edges.back(), t.positions.size() - 1);
        EXPECT_EQ(g->bounds.max.x(), 9.0f);
        EXPECT_EQ(g->cornerNormals.empty(), interactive);
        EXPECT_EQ(g->lookup()->nodes.empty(), interactive);
        EXPECT_GT(g->vertices[0].normal.length(), 0.5f);
    }
}

TEST(GeometryFromTopology, TriangleCornersTakeTheirFaceCornerNormal)
{
    Topology t = quadGrid(2, 2);
    t.faceSmooth = QJsonArray{true, false, true, true};
    t.sharpEdges = QJsonArray{QJsonArray{1, 4}};
    const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
    const auto g = Retopo::geometryFromTopology(t, false);
    ASSERT_EQ(g->cornerNormals.size(), g->indices.size());

    std::size_t k = 0, corner = 0;
    for (const auto& face : t.faces) {
        const auto triangles = Retopo::triangulatePolygon(t.positions, face);
        for (std::uint32_t v : triangles) {
            const std::size_t at = corner + std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
            EXPECT_EQ(g->indices[k], v);
            EXPECT_EQ(g->cornerNormals[k], QVector3D(float(normals.at(qsizetype(3 * at))),
                                                     float(normals.at(qsizetype(3 * at + 1))),
                                                     float(normals.at(qsizetype(3 * at + 2)))));
            ++k;
        }
        corner += face.size();
    }
}

TEST(GeometryFromTopology, NoTriangulableFaceGivesBareVertices)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    t.faces = {{0, 1, 2}, {0, 1, 2, 3}}; // collinear
    t.edges = {{0, 1}, {1, 2}};
    const auto g = Retopo::geometryFromTopology(t, false);
    EXPECT_EQ(g->vertexCount(), 4u);
    EXPECT_TRUE(g->indices.empty());
    EXPECT_TRUE(g->lookup()->nodes.empty());
    EXPECT_EQ(g->edges.size(), 4u);
    EXPECT_EQ(g->vertices[1].normal, QVector3D(0, 0, 0));
    EXPECT_EQ(g->bounds.max, QVector3D(3, 0, 0));
}

TEST(TopologyPreview, FirstCallRebuildsAndUnchangedInputReturnsTheSameGeometry)
{
    const Topology t = quadGrid(6, 5);
    TopologyPreviewCache cache;
    const auto first = Retopo::updateGeometryFromTopology(t, cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.geometry, first);
    EXPECT_FALSE(first->lookup()->nodes.empty());
    EXPECT_EQ(cache.vertexFaces.size(), t.positions.size());
    EXPECT_EQ(cache.faceTriangles.size(), t.faces.size());
    EXPECT_EQ(cache.triangleLeaf.size(), first->triangleCount());
    EXPECT_TRUE(cache.cornerGroups.empty());

    EXPECT_EQ(Retopo::updateGeometryFromTopology(t, cache), first);
    // Attributes do not enter the interactive geometry.
    Topology shaded = t;
    shaded.faceSmooth = QJsonArray{false};
    shaded.cornerNormals = QJsonArray{0, 0, 1};
    EXPECT_EQ(Retopo::updateGeometryFromTopology(shaded, cache), first);
}

TEST(TopologyPreview, DragPatchesOnlyTheTouchedRegionAndMatchesAFullBuild)
{
    const Topology t = quadGrid(40, 24); // 41 x 25 = 1025 vertices
    TopologyPreviewCache cache;
    const auto cached = Retopo::updateGeometryFromTopology(t, cache);
    const Geometry before = *cached;

    Topology moved = t;
    const std::uint32_t v = 12 * 41 + 20;
    moved.positions[v] += QVector3D(0.1f, -0.05f, 0.3f);
    const auto patched = Retopo::updateGeometryFromTopology(moved, cache);
    ASSERT_NE(patched, cached);
    EXPECT_EQ(cache.geometry, patched);
    EXPECT_EQ(cache.topology.positions, t.positions); // connectivity record kept
    EXPECT_EQ(positionsOf(*cached), positionsOf(before)); // the shared original is untouched

    // Same positions, normals and bounds as a fresh build of the moved topology.
    const auto fresh = Retopo::geometryFromTopology(moved, true);
    EXPECT_EQ(patched->indices, fresh->indices);
    EXPECT_EQ(positionsOf(*patched), positionsOf(*fresh));
    for (std::size_t i = 0; i < fresh->vertexCount(); ++i) {
        EXPECT_NEAR((patched->vertices[i].normal - fresh->vertices[i].normal).length(), 0.0f, 1e-5f) << i;
    }
    EXPECT_EQ(patched->bounds.min, fresh->bounds.min);
    EXPECT_EQ(patched->bounds.max, fresh->bounds.max);
    expectTightLookup(*patched);

    // Outside the moved vertex's faces nothing changed; inside, its neighbours' normals did.
    std::vector<std::uint32_t> near;
    for (std::uint32_t f : cache.vertexFaces[v])
        near.insert(near.end(), t.faces[f].begin(), t.faces[f].end());
    std::size_t changedNormals = 0, changedNodes = 0;
    for (std::uint32_t i = 0; i < t.positions.size(); ++i) {
        if (std::find(near.begin(), near.end(), i) == near.end())
            EXPECT_EQ(patched->vertices[i].normal, before.vertices[i].normal) << i;
        else
            changedNormals += patched->vertices[i].normal != before.vertices[i].normal;
    }
    EXPECT_GT(changedNormals, 1u);
    for (std::size_t i = 0; i < before.lookup()->nodes.size(); ++i)
        changedNodes += !sameBox(patched->lookup()->nodes[i].min, patched->lookup()->nodes[i].max,
                                 before.lookup()->nodes[i].min, before.lookup()->nodes[i].max);
    EXPECT_GT(changedNodes, 0u);
    EXPECT_LT(changedNodes, before.lookup()->nodes.size() / 4);

    // A second drag compares with the patched positions and patches again.
    Topology movedAgain = moved;
    movedAgain.positions[v + 1] += QVector3D(0, 0, 0.2f);
    const auto again = Retopo::updateGeometryFromTopology(movedAgain, cache);
    EXPECT_EQ(positionsOf(*again), positionsOf(*Retopo::geometryFromTopology(movedAgain, true)));
    expectTightLookup(*again);
    EXPECT_EQ(cache.topology.positions, t.positions);
}

TEST(TopologyPreview, ConnectivityOrTriangulationChangesRebuild)
{
    const Topology t = quadGrid(4, 4);
    struct Case {
        const char* name;
        std::function<void(Topology&)> edit;
        std::size_t triangles;
    };
    const Case cases[] = {
        {"edge list", [](Topology& m) { m.edges.pop_back(); }, 32},
        {"face list", [](Topology& m) { m.faces.pop_back(); }, 30},
        {"quad diagonal flips", [](Topology& m) { m.positions[1] = QVector3D(0.5f, 0.8f, 0.0f); }, 32},
        {"face no longer triangulates", [](Topology& m) { m.positions[6] = m.positions[0]; }, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopologyPreviewCache cache;
        const auto first = Retopo::updateGeometryFromTopology(t, cache);
        Topology edited = t;
        c.edit(edited);
        const auto rebuilt = Retopo::updateGeometryFromTopology(edited, cache);
        EXPECT_NE(rebuilt, first);
        EXPECT_EQ(cache.geometry, rebuilt);
        EXPECT_EQ(cache.topology.positions, edited.positions);
        EXPECT_EQ(cache.topology.faces, edited.faces);
        EXPECT_EQ(rebuilt->triangleCount(), c.triangles);
    }
}

TEST(TopologyPreview, LargeMoveRebuildsTheCacheSoLaterFramesPatch)
{
    const Topology t = quadGrid(39, 24); // 40 x 25 = 1000 vertices, limit 200
    TopologyPreviewCache cache;
    Retopo::updateGeometryFromTopology(t, cache);
    // A shading index built for this connectivity and these attributes.
    cache.topology.cornerNormals = Retopo::topologyCornerNormals(t);
    Retopo::indexPreviewCorners(cache);
    ASSERT_FALSE(cache.cornerGroups.empty());
    const auto groups = cache.cornerGroups;

    auto lift = [&](Topology m, std::size_t count, float dz) {
        for (std::size_t i = 0; i < count; ++i)
            m.positions[i].setZ(m.positions[i].z() + dz);
        return m;
    };

    const Topology small = lift(t, 200, 0.01f);
    const auto patched = Retopo::updateGeometryFromTopology(small, cache);
    EXPECT_EQ(cache.topology.positions, t.positions); // patched, not rebuilt
    EXPECT_EQ(positionsOf(*patched), small.positions);

    const Topology large = lift(t, 201, 0.5f);
    const auto bigMove = Retopo::updateGeometryFromTopology(large, cache);
    EXPECT_EQ(positionsOf(*bigMove), large.positions);
    EXPECT_EQ(cache.geometry, bigMove);
    EXPECT_EQ(cache.topology.positions, large.positions); // the cache now describes the new place
    EXPECT_EQ(cache.cornerGroups, groups);                // and keeps its shading index
    expectTightLookup(*bigMove);

    // The next frame moves one vertex relative to the large move: a patch, not another rebuild.
    Topology next = large;
    next.positions[500] += QVector3D(0, 0, 0.1f);
    const auto nextGeometry = Retopo::updateGeometryFromTopology(next, cache);
    EXPECT_EQ(cache.topology.positions, large.positions);
    EXPECT_EQ(positionsOf(*nextGeometry), next.positions);
    expectTightLookup(*nextGeometry);

    // A large move that also changes the flat faces drops the shading index with the rest.
    Topology reshaded = lift(large, 300, 0.5f);
    reshaded.faceSmooth = QJsonArray{false};
    Retopo::updateGeometryFromTopology(reshaded, cache);
    EXPECT_TRUE(cache.cornerGroups.empty());
}

TEST(TopologyPreview, WarmUpHandsOverAFullCacheThroughAFuture)
{
    Topology t = quadGrid(5, 4);
    t.cornerNormals = Retopo::topologyCornerNormals(t);
    auto future = Retopo::warmTopologyPreview(t);
    future.waitForFinished();
    const TopologyPreviewCache cache = future.result();
    ASSERT_TRUE(cache.geometry);
    EXPECT_FALSE(cache.geometry->lookup()->nodes.empty());
    EXPECT_EQ(cache.topology.faces, t.faces);
    EXPECT_EQ(cache.cornerGroups.size(), t.cornerCount());
    EXPECT_EQ(cache.faceFirstCorner.size(), t.faces.size());
    EXPECT_EQ(cache.faceFirstCorner[3], 12u);
    EXPECT_EQ(cache.cornerFace[13], 3u);
    EXPECT_EQ(cache.cornerInFace[13], 1u);
    std::size_t listed = 0;
    for (std::size_t c = 0; c < cache.groupCorners.size(); ++c) {
        listed += cache.groupCorners[c].size();
        for (std::uint64_t member : cache.groupCorners[c])
            EXPECT_EQ(cache.cornerGroups[member], c);
    }
    EXPECT_EQ(listed, t.cornerCount());

    // Without stored normals the shading index stays empty.
    t.cornerNormals = QJsonArray();
    auto bare = Retopo::warmTopologyPreview(t);
    bare.waitForFinished();
    EXPECT_TRUE(bare.result().cornerGroups.empty());
}

namespace {

// Every query answer of two geometries over the same triangles: rays from above and slanted, and
// closest points above, below and beside the sheet.
void expectSameQueries(const Geometry& a, const Geometry& b)
{
    const Retopo::Bounds& box = b.bounds;
    for (int i = 0; i <= 24; ++i)
        for (int j = 0; j <= 24; ++j) {
            const float x = box.min.x() - 0.5f + (box.max.x() - box.min.x() + 1.0f) * (float(i) + 0.37f) / 24.0f;
            const float y = box.min.y() - 0.5f + (box.max.y() - box.min.y() + 1.0f) * (float(j) + 0.61f) / 24.0f;
            for (const QVector3D& direction : {QVector3D(0, 0, -1), QVector3D(0.3f, -0.2f, -1).normalized()}) {
                const QVector3D origin(x, y, 5.0f);
                float da = 100.0f, db = 100.0f;
                QVector3D ha, hb;
                const bool hitA = a.raycast(origin, direction, da, ha, true);
                const bool hitB = b.raycast(origin, direction, db, hb, true);
                ASSERT_EQ(hitA, hitB) << x << ", " << y;
                if (hitA) {
                    EXPECT_NEAR(da, db, 1e-5f);
                    EXPECT_NEAR((ha - hb).length(), 0.0f, 1e-5f);
                }
            }
            const QVector3D point(x, y, (i + j) % 3 == 0 ? 0.7f : -0.4f);
            QVector3D pa, pb;
            a.closestPoint(point, &pa);
            b.closestPoint(point, &pb);
            EXPECT_NEAR((pa - point).length(), (pb - point).length(), 1e-5f) << x << ", " << y;
        }
}

// The preview cache after an appended update against one built from scratch: the same triangles,
// bit-identical vertex normals, bounds and edges, the same adjacency, a tight lookup whose leaf
// records agree with it, and the same query answers.
void expectSameAsRebuild(const TopologyPreviewCache& cache, const Topology& edited)
{
    TopologyPreviewCache fresh;
    const auto full = Retopo::rebuildTopologyPreviewCache(fresh, edited);
    const Geometry& g = *cache.geometry;
    EXPECT_EQ(g.indices, full->indices);
    EXPECT_EQ(g.edges, full->edges);
    ASSERT_EQ(g.vertexCount(), full->vertexCount());
    for (std::size_t v = 0; v < g.vertexCount(); ++v) {
        EXPECT_EQ(g.vertices[v].position, full->vertices[v].position) << v;
        EXPECT_EQ(g.vertices[v].normal, full->vertices[v].normal) << v;
    }
    EXPECT_EQ(g.bounds.min, full->bounds.min);
    EXPECT_EQ(g.bounds.max, full->bounds.max);
    EXPECT_TRUE(g.cornerNormals.empty());
    EXPECT_EQ(cache.vertexFaces, fresh.vertexFaces);
    EXPECT_EQ(cache.vertexTriangles, fresh.vertexTriangles);
    EXPECT_EQ(cache.faceTriangles, fresh.faceTriangles);
    EXPECT_EQ(cache.topology.positions, edited.positions);
    EXPECT_EQ(cache.topology.faces, edited.faces);
    EXPECT_EQ(cache.topology.edges, edited.edges);
    expectTightLookup(g);
    const std::shared_ptr<const Retopo::SurfaceLookup> lookup = g.lookup();
    std::vector<std::uint32_t> order = lookup->order;
    std::sort(order.begin(), order.end());
    for (std::uint32_t t = 0; t < order.size(); ++t)
        ASSERT_EQ(order[t], t); // every triangle once
    ASSERT_EQ(cache.triangleLeaf.size(), g.triangleCount());
    for (std::uint32_t t = 0; t < g.triangleCount(); ++t) {
        const Retopo::Node& leaf = lookup->nodes[cache.triangleLeaf[t]];
        ASSERT_NE(leaf.count, 0u);
        EXPECT_NE(std::find(lookup->order.begin() + leaf.first, lookup->order.begin() + leaf.first + leaf.count, t),
                  lookup->order.begin() + leaf.first + leaf.count);
    }
    for (std::uint32_t n = 0; n < lookup->nodes.size(); ++n)
        if (lookup->nodes[n].count == 0) {
            EXPECT_EQ(cache.nodeParent[lookup->nodes[n].left], n);
            EXPECT_EQ(cache.nodeParent[lookup->nodes[n].right], n);
        }
    expectSameQueries(g, *full);
}

// A quad on the right border of an nx x ny grid, on the border edge of row `row`, `out` to the right.
void extrudeRight(Topology& t, int nx, int row, float out)
{
    const auto a = std::uint32_t(row * (nx + 1) + nx), b = std::uint32_t((row + 1) * (nx + 1) + nx);
    const auto c = std::uint32_t(t.positions.size());
    t.positions.push_back(t.positions[b] + QVector3D(out, 0, 0.01f));
    t.positions.push_back(t.positions[a] + QVector3D(out, 0, 0.02f));
    t.faces.push_back({a, c + 1, c, b});
    t.edges.push_back({a, c + 1});
    t.edges.push_back({c + 1, c});
    t.edges.push_back({c, b});
}

} // namespace

TEST(TopologyPreview, AppendedEditsMatchAFullRebuild)
{
    constexpr int nx = 30, ny = 20;
    const Topology t = quadGrid(nx, ny);
    struct Case {
        const char* name;
        std::function<void(Topology&)> edit;
        bool appended; // whether the update may patch instead of rebuilding
    };
    const Case cases[] = {
        {"a free vertex", [](Topology& m) { m.positions.emplace_back(31.0f, 3.0f, 0.0f); }, true},
        {"a vertex and an edge",
         [](Topology& m) {
             m.positions.emplace_back(31.0f, 3.0f, 0.0f);
             m.edges.push_back({std::uint32_t(3 * (nx + 1) + nx), std::uint32_t(m.positions.size() - 1)});
         },
         true},
        {"an edge between old vertices", [](Topology& m) { m.edges.push_back({0, 2}); }, true},
        {"a quad extruded from the border", [](Topology& m) { extrudeRight(m, nx, 7, 1.0f); }, true},
        {"a triangle on old vertices and a new one",
         [](Topology& m) {
             m.positions.emplace_back(-1.0f, 0.5f, 0.1f);
             m.faces.push_back({0, std::uint32_t(nx + 1), std::uint32_t(m.positions.size() - 1)});
         },
         true},
        {"a column of quads (leaves split)",
         [](Topology& m) {
             for (int row = 0; row < ny; ++row)
                 extrudeRight(m, nx, row, 0.5f + 0.01f * float(row));
         },
         true},
        {"a concave pentagon", [](Topology& m) {
             const auto c = std::uint32_t(m.positions.size());
             for (const QVector3D& p : {QVector3D(0, -1, 0), QVector3D(2, -1, 0), QVector3D(2, -3, 0), QVector3D(1, -1.5f, 0),
                                        QVector3D(0, -3, 0)})
                 m.positions.push_back(p);
             m.faces.push_back({c, c + 4, c + 3, c + 2, c + 1});
         }, true},
        {"a face removed", [](Topology& m) { m.faces.erase(m.faces.begin() + 3); }, false},
        {"a vertex moved and a face added",
         [](Topology& m) {
             m.positions[5] += QVector3D(0, 0, 0.3f);
             extrudeRight(m, nx, 2, 1.0f);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopologyPreviewCache cache;
        const auto first = Retopo::updateGeometryFromTopology(t, cache);
        const std::size_t nodesBefore = first->lookup()->nodes.size();
        Topology edited = t;
        c.edit(edited);
        const auto updated = Retopo::updateGeometryFromTopology(edited, cache);
        ASSERT_NE(updated, first);
        EXPECT_EQ(cache.geometry, updated);
        // A patched lookup keeps the old nodes and adds only split halves.
        if (c.appended)
            EXPECT_LE(updated->lookup()->nodes.size() - nodesBefore, edited.faces.size() - t.faces.size() + 2u);
        expectSameAsRebuild(cache, edited);
    }
}

TEST(TopologyPreview, ClickAfterClickKeepsMatchingAFullRebuild)
{
    // Forty quads added one by one down the right border, and a free vertex between them, as the
    // Create tool's clicks do, each update starting from the last.
    constexpr int nx = 12, ny = 40;
    Topology t = quadGrid(nx, ny);
    TopologyPreviewCache cache;
    Retopo::updateGeometryFromTopology(t, cache);
    for (int row = 0; row < ny; ++row) {
        extrudeRight(t, nx, row, 1.0f);
        if (row % 7 == 0)
            t.positions.emplace_back(-2.0f, float(row), 0.0f);
        Retopo::updateGeometryFromTopology(t, cache);
        if (row % 10 == 9 || row == ny - 1) {
            SCOPED_TRACE(row);
            expectSameAsRebuild(cache, t);
        }
    }
}
