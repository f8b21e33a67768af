#include "bake/engine/inputs.h"
#include "bake/engine/ray_scene.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>

using namespace BakeRayFixture;

namespace {

// The nearest hit by testing every triangle of every traced object, the reference the trees must match.
struct BruteHit {
    bool hit = false;
    float distance = 1e30f;
    std::int32_t object = -1;
    std::uint32_t triangle = 0;
    bool frontFacing = true;
};

// World corners of every triangle of the given objects, computed once per document.
struct WorldTriangles {
    std::vector<std::array<QVector3D, 3>> corners;
    std::vector<std::int32_t> object;
    std::vector<std::uint32_t> triangle;
    std::vector<float> mirror;

    WorldTriangles(const Bake::Document& document, const std::vector<int>& objects)
    {
        for (int o : objects) {
            const Bake::Document::Object& source = document.objects[std::size_t(o)];
            for (std::uint32_t t = 0; t < source.mesh->triangleCount; ++t) {
                corners.push_back({source.worldCornerPosition(3 * t), source.worldCornerPosition(3 * t + 1),
                                   source.worldCornerPosition(3 * t + 2)});
                object.push_back(o);
                triangle.push_back(t);
                mirror.push_back(source.handedness);
            }
        }
    }
};

BruteHit bruteForce(const WorldTriangles& triangles, const QVector3D& origin, const QVector3D& direction,
                    float maxDistance, bool twoSided)
{
    BruteHit best;
    best.distance = maxDistance;
    for (std::size_t i = 0; i < triangles.corners.size(); ++i) {
        const auto& [p0, p1, p2] = triangles.corners[i];
        const QVector3D e1 = p1 - p0, e2 = p2 - p0;
        const QVector3D p = QVector3D::crossProduct(direction, e2);
        const float det = QVector3D::dotProduct(e1, p);
        if (std::abs(det) < 1e-15f || (!twoSided && det * triangles.mirror[i] <= 0))
            continue;
        const QVector3D s = origin - p0;
        const float u = QVector3D::dotProduct(s, p) / det;
        if (!(u >= 0 && u <= 1))
            continue;
        const QVector3D q = QVector3D::crossProduct(s, e1);
        const float v = QVector3D::dotProduct(direction, q) / det;
        if (v < 0 || u + v > 1)
            continue;
        const float t = QVector3D::dotProduct(e2, q) / det;
        if (t > 1e-8f && t < best.distance)
            best = BruteHit{true, t, triangles.object[i], triangles.triangle[i], det * triangles.mirror[i] > 0};
    }
    return best;
}

QVector3D randomUnit(QRandomGenerator& random)
{
    while (true) {
        const QVector3D v(float(random.generateDouble() * 2 - 1), float(random.generateDouble() * 2 - 1),
                          float(random.generateDouble() * 2 - 1));
        if (v.lengthSquared() > 0.01f && v.lengthSquared() <= 1.0f)
            return v.normalized();
    }
}

// A cloud of small random triangles inside the unit cube, many sharing centroids.
MeshData triangleSoup(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    MeshData data;
    for (int t = 0; t < count; ++t) {
        const QVector3D centre(float(random.generateDouble()), float(random.generateDouble()),
                               float(random.generateDouble()));
        const std::uint32_t base = std::uint32_t(data.positions.size());
        for (int k = 0; k < 3; ++k)
            data.positions.push_back(centre + 0.08f * randomUnit(random));
        data.triangles.push_back({base, base + 1, base + 2});
        if (t % 7 == 0) { // the same triangle again: identical centroids
            data.triangles.push_back({base, base + 1, base + 2});
            ++t;
        }
    }
    return data;
}

std::shared_ptr<Bake::Document> pairDocument(const MeshData& high, const MeshData& low,
                                             const QMatrix4x4& highMatrix = QMatrix4x4())
{
    auto document = std::make_shared<Bake::Document>();
    document->groups.push_back(makeGroup("g"));
    document->objects.push_back(makeObject("high", "high", "g", makeMesh(high), highMatrix));
    document->objects.push_back(makeObject("low", "low", "g", makeMesh(low)));
    return document;
}

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) { qputenv(name, value); }
    ~ScopedEnvironment() { qunsetenv(name_); }

private:
    const char* name_;
};

std::uint64_t nodesByRecursion(std::uint64_t n)
{
    return n <= 8 ? 1 : nodesByRecursion(n / 2) + nodesByRecursion(n - n / 2) + 1;
}

void checkTreeShape(const Bake::RayScene::Tree& tree, std::uint32_t triangles)
{
    ASSERT_EQ(tree.nodes.size(), nodesByRecursion(triangles));
    std::vector<std::uint32_t> sorted = tree.order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> expected(triangles);
    std::iota(expected.begin(), expected.end(), 0u);
    ASSERT_EQ(sorted, expected);
    std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t)> visit =
        [&](std::uint32_t index, std::uint32_t start, std::uint32_t end) -> std::uint32_t {
        const Bake::RayScene::Node& node = tree.nodes[index];
        const std::uint32_t n = end - start;
        if (n <= 8) {
            EXPECT_EQ(node.count, n);
            EXPECT_EQ(node.first, start);
            return index + 1;
        }
        EXPECT_EQ(node.count, 0u);
        EXPECT_EQ(node.left, index + 1);
        const std::uint32_t afterLeft = visit(node.left, start, start + n / 2);
        EXPECT_EQ(node.right, afterLeft);
        for (const std::uint32_t child : {node.left, node.right})
            for (int a = 0; a < 3; ++a) {
                EXPECT_LE(node.min[a], tree.nodes[child].min[a]);
                EXPECT_GE(node.max[a], tree.nodes[child].max[a]);
            }
        return visit(node.right, start + n / 2, end);
    };
    EXPECT_EQ(visit(0, 0, triangles), tree.nodes.size());
}

} // namespace

TEST(RayScene, NodeCountFollowsTheMedianSplitRecursion)
{
    for (std::uint64_t n = 0; n <= 3000; ++n)
        ASSERT_EQ(Bake::RayScene::nodeCount(n), nodesByRecursion(n)) << n;
    for (const std::uint64_t n : {65535ull, 65536ull, 131071ull, 131072ull, 1000003ull, 4294967295ull})
        EXPECT_EQ(Bake::RayScene::nodeCount(n), n <= 1000003 ? nodesByRecursion(n) : 1073741823ull) << n;
    // 2^32 - 1 triangles halve 29 times into 2^29 leaves of 7 or 8: 2^30 - 1 nodes (the value above).
}

TEST(RayScene, SmallMeshesGiveOneLeafAndNineTrianglesSplitFourAndFive)
{
    for (const int triangles : {1, 8, 9}) {
        const auto document = pairDocument(triangleSoup(triangles, 3), box({0, 0, 0}, {1, 1, 1}));
        const Bake::RayScene scene(*document, {}, {});
        ASSERT_EQ(scene.trees.size(), 1u);
        const Bake::RayScene::Tree& tree = *scene.trees[0];
        checkTreeShape(tree, document->objects[0].mesh->triangleCount);
        if (triangles == 9) {
            ASSERT_EQ(tree.nodes.size(), 3u);
            EXPECT_EQ(tree.nodes[1].count, 4u);
            EXPECT_EQ(tree.nodes[2].count, 5u);
        }
    }
}

TEST(RayScene, NearestHitsMatchEveryTriangleTested)
{
    QMatrix4x4 mirrored;
    mirrored.translate(0.1f, -0.2f, 0.3f);
    mirrored.scale(-1.5f, 1.0f, 0.75f);
    for (const QMatrix4x4& matrix : {QMatrix4x4(), mirrored}) {
        const auto document = pairDocument(triangleSoup(1500, 11), box({0, 0, 0}, {1, 1, 1}), matrix);
        const Bake::RayScene scene(*document, {}, {});
        checkTreeShape(*scene.trees[0], document->objects[0].mesh->triangleCount);
        const WorldTriangles triangles(*document, {0});
        QRandomGenerator random(5);
        int hits = 0;
        for (int i = 0; i < 1500; ++i) {
            const QVector3D origin = QVector3D(0.5f, 0.5f, 0.5f) + 1.5f * randomUnit(random);
            const QVector3D direction = (QVector3D(0.5f, 0.5f, 0.5f) + 0.6f * randomUnit(random) - origin).normalized();
            const float limit = i % 3 == 0 ? 1.2f : 1e30f;
            for (const bool twoSided : {false, true}) {
                Bake::RayHit hit;
                hit.distance = limit;
                const bool found = scene.trace("g", origin, direction, hit, twoSided, false, false);
                const BruteHit expected = bruteForce(triangles, origin, direction, limit, twoSided);
                ASSERT_EQ(found, expected.hit) << i;
                if (!found)
                    continue;
                ++hits;
                // Duplicated triangles tie exactly; either may be reported.
                if (hit.triangle != expected.triangle) {
                    const Bake::Document::Object& object = document->objects[0];
                    for (std::uint32_t k = 0; k < 3; ++k)
                        EXPECT_EQ(object.worldCornerPosition(3 * hit.triangle + k),
                                  object.worldCornerPosition(3 * expected.triangle + k))
                            << i;
                }
                EXPECT_EQ(hit.distance, expected.distance) << i;
                EXPECT_EQ(hit.object, 0);
                EXPECT_EQ(hit.frontFacing, expected.frontFacing) << i;
                if (!twoSided) {
                    EXPECT_TRUE(hit.frontFacing);
                }
            }
        }
        EXPECT_GT(hits, 300);
    }
}

TEST(RayScene, FirstHitOnlyReturnsSomeHitWithinTheLimit)
{
    const auto document = pairDocument(triangleSoup(400, 2), box({0, 0, 0}, {1, 1, 1}));
    const Bake::RayScene scene(*document, {}, {});
    const WorldTriangles triangles(*document, {0});
    QRandomGenerator random(9);
    for (int i = 0; i < 400; ++i) {
        const QVector3D origin = QVector3D(0.5f, 0.5f, 0.5f) + 0.3f * randomUnit(random);
        const QVector3D direction = randomUnit(random);
        Bake::RayHit any;
        any.distance = 0.7f;
        const bool found = scene.trace("g", origin, direction, any, true, true, false);
        EXPECT_EQ(found, bruteForce(triangles, origin, direction, 0.7f, true).hit);
        if (found) {
            EXPECT_LT(any.distance, 0.7f);
        }
    }
}

// The tree walk as first defined: right child first, each box tested with the exact slab test against
// the best distance when it is taken from the stack, triangles through the corner and vertex indices.
// A first-hit query must report exactly the hit this walk reports, whatever faster form answers it.
bool referenceTrace(const Bake::RayScene::Tree& tree, float mirror, const QVector3D& origin,
                    const QVector3D& direction, Bake::RayHit& hit, bool twoSided, bool firstHitOnly)
{
    std::vector<std::uint32_t> stack{0};
    bool found = false;
    while (!stack.empty()) {
        const Bake::RayScene::Node& node = tree.nodes[stack.back()];
        stack.pop_back();
        const Bake::Bounds box{node.min[0], node.min[1], node.min[2], node.max[0], node.max[1], node.max[2]};
        if (!Bake::rayHitsBounds(box, origin, direction, hit.distance))
            continue;
        if (node.count == 0) {
            stack.push_back(node.left);
            stack.push_back(node.right);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint32_t t = tree.order[i];
            const auto corner = [&](int k) { return tree.positions[tree.cornerVertices[tree.triangleCorners[3 * t + k]]]; };
            const QVector3D p0 = corner(0), e1 = corner(1) - p0, e2 = corner(2) - p0;
            const QVector3D p = QVector3D::crossProduct(direction, e2);
            const float det = QVector3D::dotProduct(e1, p);
            if (std::abs(det) < 1e-15f || (!twoSided && det * mirror <= 0))
                continue;
            const QVector3D s = origin - p0;
            const float u = QVector3D::dotProduct(s, p) / det;
            if (!(u >= 0 && u <= 1))
                continue;
            const QVector3D q = QVector3D::crossProduct(s, e1);
            const float v = QVector3D::dotProduct(direction, q) / det;
            if (v < 0 || u + v > 1)
                continue;
            const float distance = QVector3D::dotProduct(e2, q) / det;
            if (!(distance > 1e-8f && distance < hit.distance))
                continue;
            hit = Bake::RayHit{distance, u, v, t, tree.object, det * mirror > 0};
            found = true;
            if (firstHitOnly)
                return true;
        }
    }
    return found;
}

TEST(RayScene, FirstHitsAreTheHitsOfTheRightFirstWalk)
{
    QMatrix4x4 mirrored;
    mirrored.scale(-1.0f, 1.0f, 1.0f);
    mirrored.translate(-1.0f, 0.0f, 0.0f);
    for (const QMatrix4x4& matrix : {QMatrix4x4(), mirrored}) {
        const auto document = pairDocument(triangleSoup(3000, 17), box({0, 0, 0}, {1, 1, 1}), matrix);
        const Bake::RayScene scene(*document, {}, {});
        const Bake::RayScene::Tree& tree = *scene.trees[0];
        QRandomGenerator random(23);
        for (int i = 0; i < 3000; ++i) {
            const QVector3D origin = QVector3D(0.5f, 0.5f, 0.5f) + 1.2f * randomUnit(random);
            QVector3D direction = randomUnit(random);
            if (i % 10 == 0) // along an axis: the slab test's own branch
                direction = QVector3D(0, 0, i % 20 == 0 ? 1.0f : -1.0f);
            for (const bool twoSided : {false, true}) {
                Bake::RayHit expected, actual;
                expected.distance = actual.distance = i % 2 ? 0.8f : 1e30f;
                const bool hit = referenceTrace(tree, document->objects[0].handedness, origin, direction, expected,
                                                twoSided, true);
                ASSERT_EQ(scene.trace("g", origin, direction, actual, twoSided, true, false), hit) << i;
                EXPECT_EQ(actual.triangle, expected.triangle) << i;
                EXPECT_EQ(actual.distance, expected.distance) << i;
                EXPECT_EQ(actual.u, expected.u) << i;
                EXPECT_EQ(actual.v, expected.v) << i;
                EXPECT_EQ(actual.object, expected.object) << i;
                EXPECT_EQ(actual.frontFacing, expected.frontFacing) << i;
                // The nearest hit is the reference walk's too, up to triangles met at the same distance.
                Bake::RayHit nearest, reference;
                nearest.distance = reference.distance = expected.distance == 1e30f ? 1e30f : 2.0f;
                ASSERT_EQ(scene.trace("g", origin, direction, nearest, twoSided, false, false),
                          referenceTrace(tree, document->objects[0].handedness, origin, direction, reference, twoSided,
                                         false))
                    << i;
                EXPECT_EQ(nearest.distance, reference.distance) << i;
            }
        }
    }
}

TEST(RayScene, BuildsAreIdenticalWhateverTheWorkerCount)
{
    // Large enough for object and subtree tasks; duplicated triangles share their centroids.
    const MeshData soup = triangleSoup(140000, 21);
    const auto document = pairDocument(soup, box({0, 0, 0}, {1, 1, 1}));
    document->objects.push_back(makeObject("high2", "high", "g", makeMesh(triangleSoup(40000, 4))));
    std::vector<std::shared_ptr<const Bake::RayScene::Tree>> first;
    for (const char* workers : {"1", "8"}) {
        ScopedEnvironment environment("TARVOX_BAKE_PREPARE_WORKERS", workers);
        const Bake::RayScene scene(*document, {}, {});
        ASSERT_EQ(scene.trees.size(), 2u);
        if (first.empty()) {
            first = scene.trees;
            checkTreeShape(*first[0], document->objects[0].mesh->triangleCount);
            continue;
        }
        for (std::size_t t = 0; t < 2; ++t) {
            EXPECT_EQ(scene.trees[t]->order, first[t]->order);
            ASSERT_EQ(scene.trees[t]->nodes.size(), first[t]->nodes.size());
            EXPECT_EQ(std::memcmp(scene.trees[t]->nodes.data(), first[t]->nodes.data(),
                                  first[t]->nodes.size() * sizeof(Bake::RayScene::Node)),
                      0);
        }
    }
}

TEST(RayScene, CacheReusesUnchangedTreesAndRebuildsMovedObjects)
{
    auto document = pairDocument(sphere(8, 16, 1.0f), sphere(4, 8, 0.9f));
    document->groups.push_back(makeGroup("h"));
    document->objects.push_back(makeObject("high2", "high", "h", makeMesh(box({3, 0, 0}, {4, 1, 1}))));
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    EXPECT_EQ(cache->lastPreparationMs, 5.0);
    {
        const Bake::RayScene scene(*document, {}, cache);
        EXPECT_EQ(scene.reusedTrees, 0u);
        ASSERT_EQ(cache->entries.size(), 2u);
        EXPECT_EQ(scene.treeOfObject, (std::vector<std::int32_t>{0, -1, 1}));
    }
    const auto firstTrees = std::vector{cache->entries[0].tree, cache->entries[1].tree};
    {
        const Bake::RayScene scene(*document, {}, cache);
        EXPECT_EQ(scene.reusedTrees, 2u);
        EXPECT_EQ(cache->entries.size(), 2u);
    }
    QMatrix4x4 moved;
    moved.translate(0, 0, 1);
    Bake::applyObjectTransform(document->objects[2], moved, {});
    {
        const Bake::RayScene scene(*document, {}, cache);
        EXPECT_EQ(scene.reusedTrees, 1u);
        ASSERT_EQ(cache->entries.size(), 2u);
        // The untouched object's tree is shared, the moved one rebuilt and appended last.
        EXPECT_EQ(scene.trees[0], firstTrees[0]);
        EXPECT_NE(scene.trees[1], firstTrees[1]);
        EXPECT_EQ(cache->entries[1].object, 2);
        EXPECT_EQ(cache->entries[1].key, Bake::inputCacheKey(*document->objects[2].mesh, {}));
    }
    // A disabled group's High needs no tree any more: its entry leaves the cache.
    document->groups[1].enabled = false;
    {
        const Bake::RayScene scene(*document, {}, cache);
        EXPECT_EQ(scene.trees.size(), 1u);
        ASSERT_EQ(cache->entries.size(), 1u);
        EXPECT_EQ(cache->entries[0].object, 0);
    }
}

TEST(RayScene, SceneWithoutTraceSourcesHitsNothing)
{
    auto document = std::make_shared<Bake::Document>();
    document->groups.push_back(makeGroup("g"));
    document->objects.push_back(makeObject("low", "low", "g", makeMesh(sphere(4, 8, 1.0f))));
    const Bake::RayScene scene(*document, {}, {});
    EXPECT_TRUE(scene.trees.empty());
    EXPECT_EQ(scene.defaultSearchDistance, 1e-6f);
    Bake::RayHit hit;
    hit.distance = 7.0f;
    EXPECT_FALSE(scene.trace("", {0, 0, -5}, {0, 0, 1}, hit, true, false, false));
    EXPECT_EQ(hit.distance, 7.0f);
    EXPECT_EQ(hit.object, -1);
    EXPECT_FALSE(scene.firstHitFacesAlong("missing", {0, 0, 0}, {0, 0, 1}, 0.0f));
    EXPECT_EQ(scene.groupRadiusFor("missing"), 0.0f);
}

// The benchmarks' seam: an installed tree tracer answers every tree query of the scenes built afterwards,
// is prepared once per scene, and leaves scenes alone once it is removed.
TEST(RayScene, TreeTracerSeamTakesEveryTreeQueryWhileInstalled)
{
    struct Counting : Bake::TreeTracer {
        mutable int prepared = 0;
        mutable int queries = 0;
        void prepare(const Bake::RayScene& scene) const override { prepared += int(scene.trees.size()); }
        bool trace(const Bake::RayScene&, const Bake::RayScene::Tree& tree, const QVector3D&, const QVector3D&,
                   Bake::RayHit& hit, bool, bool) const override
        {
            ++queries;
            hit.distance = 0.5f;
            hit.object = tree.object;
            hit.triangle = 3;
            return true;
        }
    };
    auto document = std::make_shared<Bake::Document>();
    document->groups.push_back(makeGroup("g"));
    document->objects.push_back(makeObject("high", "high", "g", makeMesh(sphere(4, 8, 1.0f))));
    auto counting = std::make_shared<Counting>();
    Bake::setTreeTracerForBenchmarks(counting);
    const Bake::RayScene withTracer(*document, {}, {});
    Bake::setTreeTracerForBenchmarks({});
    EXPECT_EQ(counting->prepared, 1);
    Bake::RayHit hit;
    ASSERT_TRUE(withTracer.trace("g", {0, 0, 5}, {1, 0, 0}, hit, true, false, false)); // a ray that misses the sphere
    EXPECT_EQ(counting->queries, 1);
    EXPECT_EQ(hit.distance, 0.5f);
    EXPECT_EQ(hit.triangle, 3u);

    const Bake::RayScene without(*document, {}, {});
    Bake::RayHit miss;
    EXPECT_FALSE(without.trace("g", {0, 0, 5}, {1, 0, 0}, miss, true, false, false));
    EXPECT_EQ(counting->queries, 1);
    EXPECT_EQ(counting->prepared, 1);
}

TEST(RayScene, TriangleTestEdges)
{
    // One triangle in the plane z = 0 facing +z, traced from several rays.
    const MeshData triangle = uvTriangles({{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)}});
    struct Case {
        const char* name;
        QVector3D origin, direction;
        bool twoSided;
        bool mirrored;
        bool hit;
        bool frontFacing;
    };
    const Case cases[] = {
        {"front, one-sided", {0.2f, 0.2f, 1}, {0, 0, -1}, false, false, true, true},
        {"back culled", {0.2f, 0.2f, -1}, {0, 0, 1}, false, false, false, true},
        {"back, two-sided", {0.2f, 0.2f, -1}, {0, 0, 1}, true, false, true, false},
        {"parallel", {0.2f, 0.2f, 0}, {1, 0, 0}, true, false, false, true},
        {"started on the surface", {0.2f, 0.2f, 0}, {0, 0, -1}, true, false, false, true},
        {"outside the edge", {0.7f, 0.7f, 1}, {0, 0, -1}, true, false, false, true},
        // Mirroring reverses the stored winding; the outside (now -z) stays the front.
        {"mirrored, hit from outside", {0.2f, 0.2f, -1}, {0, 0, 1}, false, true, true, true},
        {"mirrored, culled from inside", {0.2f, 0.2f, 1}, {0, 0, -1}, false, true, false, true},
    };
    for (const Case& c : cases) {
        QMatrix4x4 matrix;
        if (c.mirrored)
            matrix.scale(1, 1, -1);
        const auto document = pairDocument(triangle, box({0, 0, 0}, {1, 1, 1}), matrix);
        const Bake::RayScene scene(*document, {}, {});
        Bake::RayHit hit;
        EXPECT_EQ(scene.trace("g", c.origin, c.direction, hit, c.twoSided, false, false), c.hit) << c.name;
        EXPECT_EQ(hit.object, c.hit ? 0 : -1) << c.name;
        EXPECT_EQ(hit.frontFacing, c.frontFacing) << c.name;
        if (c.hit) {
            EXPECT_FLOAT_EQ(hit.distance, 1.0f) << c.name;
            EXPECT_FLOAT_EQ(hit.u, 0.2f) << c.name;
            EXPECT_FLOAT_EQ(hit.v, 0.2f) << c.name;
        }
    }
}

TEST(RayScene, QueriesKeepToTheirGroupsAndObjects)
{
    // Group "a" bakes from a High sphere at the origin, group "b" from one at x = 5; "contact_ao" lets
    // each group see the other's High.
    auto document = std::make_shared<Bake::Document>();
    document->groups = {makeGroup("a"), makeGroup("b")};
    document->objects.push_back(makeObject("ha", "high", "a", makeMesh(sphere(8, 16, 1.0f))));
    document->objects.push_back(makeObject("la", "low", "a", makeMesh(sphere(4, 8, 0.9f))));
    document->objects.push_back(makeObject("hb", "high", "b", makeMesh(sphere(8, 16, 1.0f, {5, 0, 0}))));
    document->objects.push_back(makeObject("lb", "low", "b", makeMesh(sphere(4, 8, 0.9f, {5, 0, 0}))));
    document->settings.insert("maps", QJsonArray{QJsonObject{{"id", "contact_ao"}, {"enabled", true}}});
    const Bake::RayScene scene(*document, {}, {});
    ASSERT_EQ(scene.trees.size(), 2u);
    EXPECT_EQ(scene.traceable, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(scene.contactSource, (std::vector<bool>{true, false, true, false}));

    const QVector3D origin(-3, 0, 0), along(1, 0, 0);
    struct Case {
        QString group;
        bool contact;
        int onlyObject;
        std::int32_t object; // -1: no hit
    };
    const Case cases[] = {{"a", false, -1, 0}, {"b", false, -1, 2}, {"", false, -1, 0}, {"", false, 2, 2},
                          {"a", true, -1, 2},  {"b", true, -1, 0},  {"a", true, 0, -1}};
    for (const Case& c : cases) {
        Bake::RayHit hit;
        scene.trace(c.group, origin, along, hit, true, false, c.contact, c.onlyObject);
        EXPECT_EQ(hit.object, c.object) << c.group.toStdString() << c.contact << c.onlyObject;
    }

    // Radii: half the diagonal of each group's High and Low box.
    EXPECT_NEAR(scene.groupRadiusFor("a"), std::sqrt(3.0f), 1e-5f);
    EXPECT_NEAR(scene.defaultSearchDistance, 2 * QVector3D(7, 2, 2).length(), 1e-4f);

    // Inside a closed High of the other group, not inside one's own or outside both.
    EXPECT_TRUE(scene.insideContactObject("a", {5.1f, 0.2f, 0}));
    EXPECT_FALSE(scene.insideContactObject("b", {5.1f, 0.2f, 0}));
    EXPECT_FALSE(scene.insideContactObject("a", {3.5f, 0, 0}));

    // From inside the sphere the nearest surface is met from behind; from outside it is not.
    EXPECT_TRUE(scene.firstHitFacesAlong("a", {0.2f, 0, 0}, {1, 0, 0}, 0.0f));
    EXPECT_FALSE(scene.firstHitFacesAlong("a", {-1.5f, 0, 0}, {1, 0, 0}, 0.0f));
    EXPECT_FALSE(scene.firstHitFacesAlong("a", {0.2f, 0, 0}, {0, 0, 0}, 0.0f));
    // Every group's surfaces count, up to 4 group radii away; an unknown group searches only 0.001.
    EXPECT_TRUE(scene.firstHitFacesAlong("a", {5, 0, 0}, {1, 0, 0}, 0.0f));
    EXPECT_FALSE(scene.firstHitFacesAlong("missing", {5, 0, 0}, {1, 0, 0}, 0.0f));
    EXPECT_TRUE(scene.firstHitFacesAlong("missing", {5, 0, 0}, {1, 0, 0}, 0.9995f));

    // Looking back from outside: the surface behind the origin faces it.
    Bake::RayHit back;
    EXPECT_TRUE(scene.traceReverse("a", {-1.5f, 0, 0}, {-1, 0, 0}, back));
    EXPECT_NEAR(back.distance, 0.5f, 1e-2f);
    Bake::RayHit inward;
    EXPECT_FALSE(scene.traceReverse("a", {0.5f, 0, 0}, {-1, 0, 0}, inward));
    EXPECT_EQ(inward.object, 0);
}

TEST(RayScene, HitNormalBlendsTheCornerNormalsInWorldSpace)
{
    MeshData data = uvTriangles({{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)}});
    data.normals = {QVector3D(1, 0, 1).normalized(), QVector3D(0, 0, 1), QVector3D(0, 1, 1).normalized()};
    QMatrix4x4 matrix;
    matrix.scale(2.0f, 1.0f, 1.0f);
    const auto document = pairDocument(data, box({0, 0, 0}, {1, 1, 1}), matrix);
    const Bake::RayScene scene(*document, {}, {});
    Bake::RayHit hit;
    ASSERT_TRUE(scene.trace("g", {0.5f, 0.25f, 1}, {0, 0, -1}, hit, false, false, false));
    QVector3D expected;
    const float weights[3] = {1 - hit.u - hit.v, hit.u, hit.v};
    for (int k = 0; k < 3; ++k)
        expected += weights[k] * document->objects[0].worldCornerNormal(std::uint32_t(k));
    expected.normalize();
    const QVector3D normal = scene.hitNormal(hit);
    EXPECT_NEAR((normal - expected).length(), 0.0f, 1e-6f);
    // The stretch along x halves the x part of the corner normal before it is normalised.
    EXPECT_NEAR(document->objects[0].worldCornerNormal(0).x(), 1.0f / std::sqrt(5.0f), 1e-6f);
}

TEST(RayScene, CancelAndRefusalsAddNothingToTheCache)
{
    const auto document = pairDocument(sphere(8, 16, 1.0f), sphere(4, 8, 0.9f));
    auto cache = std::make_shared<Bake::RayScene::Cache>();
    auto cancel = std::make_shared<std::atomic_bool>(true);
    try {
        Bake::RayScene scene(*document, cancel, cache);
        FAIL() << "built a canceled scene";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canceled");
    }
    EXPECT_TRUE(cache->entries.empty());

    // Finite object positions that a matrix carries beyond the float range cannot be boxed or ordered.
    QMatrix4x4 huge;
    huge.scale(3e38f);
    const auto far = pairDocument(box({0, 0, 0}, {2, 2, 2}), sphere(4, 8, 0.9f), huge);
    try {
        Bake::RayScene scene(*far, {}, cache);
        FAIL() << "built a scene with infinite positions";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Non-finite world position");
    }
    EXPECT_TRUE(cache->entries.empty());
}

TEST(BoxCenterOrder, ComparesCentresOnTheCurrentAxisOnly)
{
    struct Element {
        QVector3D min, max;
    };
    std::vector<Element> elements{{{0, 0, 0}, {2, 2, 2}}, {{5, 5, 1}, {9, 9, 1}}, {{-1, 3, 0}, {1, 3, 4}}};
    std::int32_t axis = 2;
    const auto less = Bake::boxCenterLess(elements, axis);
    EXPECT_FALSE(less(0, 1));
    EXPECT_FALSE(less(1, 0));
    EXPECT_TRUE(less(0, 2));
    // The order reads the caller's axis and list at every comparison.
    axis = 0;
    EXPECT_TRUE(less(0, 1));
    EXPECT_TRUE(less(2, 0));
    elements[2].max.setX(3); // centre x 1, like element 0's
    EXPECT_FALSE(less(2, 0));
    EXPECT_FALSE(less(0, 2));
}

TEST(BoxCenterOrder, NotANumberStaysAStrictWeakOrder)
{
    struct Element {
        float min[3];
        float max[3];
    };
    const float nan = std::nanf("");
    std::vector<Element> elements;
    for (const float x : {3.0f, nan, 1.0f, 2.0f, nan, 0.0f, 1.0f, nan, 5.0f, -2.0f})
        elements.push_back(Element{{x, 0, 0}, {x, 0, 0}});
    const std::int32_t axis = 0;
    const auto less = Bake::boxCenterLess(elements, axis);
    const int n = int(elements.size());
    // Irreflexive, asymmetric, and incomparability is transitive: what selection routines rely on.
    for (int a = 0; a < n; ++a) {
        EXPECT_FALSE(less(a, a));
        for (int b = 0; b < n; ++b) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (int c = 0; c < n; ++c) {
                const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a)) << a << " " << b << " " << c;
                }
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
            }
        }
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::nth_element(order.begin(), order.begin() + 3, order.end(), less);
    EXPECT_EQ(elements[std::size_t(order[3])].min[0], 1.0f);
}

TEST(BakeInputs, TraceSourcesFollowGroupsRolesAndContactMaps)
{
    struct Case {
        const char* name;
        bool enabled;
        QString status;
        QString source;
        bool extraActive;
        bool contact;
        bool highTraced, lowTraced, highNeedsTree;
    };
    const Case cases[] = {
        {"enabled high group", true, "ready", "high", false, false, true, false, true},
        {"disabled", false, "ready", "high", false, false, false, false, false},
        {"disabled but probed", false, "ready", "high", true, false, true, false, true},
        {"incomplete, probed", false, "incomplete", "high", true, false, false, false, false},
        {"self group", true, "ready", "self", false, false, false, true, false},
        {"incomplete without contact", true, "incomplete", "high", false, false, false, false, false},
        {"incomplete with contact", true, "incomplete", "high", false, true, false, false, true},
    };
    for (const Case& c : cases) {
        Bake::Document document;
        document.groups.push_back(makeGroup("g", c.enabled, c.source));
        document.groups.back().status = c.status;
        if (c.extraActive)
            document.bakeGroupNames = QStringList{"g"};
        if (c.contact)
            document.settings.insert("maps", QJsonArray{QJsonObject{{"id", "mixed_ao"}, {"enabled", true}}});
        document.objects.push_back(makeObject("h", "high", "g", makeMesh(box({0, 0, 0}, {1, 1, 1}))));
        document.objects.push_back(makeObject("l", "low", "g", makeMesh(box({0, 0, 0}, {1, 1, 1}))));
        EXPECT_EQ(Bake::isTraceSource(document, document.objects[0]), c.highTraced) << c.name;
        EXPECT_EQ(Bake::isTraceSource(document, document.objects[1]), c.lowTraced) << c.name;
        EXPECT_EQ(Bake::objectNeedsTree(document, document.objects[0]), c.highNeedsTree) << c.name;
    }
}

TEST(BakeInputs, CacheKeyNamesTheLoadedBufferNotItsContent)
{
    const auto a = makeMesh(box({0, 0, 0}, {1, 1, 1}));
    const auto b = makeMesh(box({0, 0, 0}, {1, 1, 1}));
    const QByteArray key = Bake::inputCacheKey(*a, {});
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(Bake::inputCacheKey(*a, {}), key);
    EXPECT_NE(Bake::inputCacheKey(*b, {}), key);
    Bake::Mesh renamed = *a; // shares the buffer
    EXPECT_EQ(Bake::inputCacheKey(renamed, {}), key);
    renamed.uvView = "uv1";
    EXPECT_NE(Bake::inputCacheKey(renamed, {}), key);
    EXPECT_THROW(Bake::inputCacheKey(*a, std::make_shared<std::atomic_bool>(true)), std::runtime_error);
}
