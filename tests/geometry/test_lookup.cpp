#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

using namespace Retopo;

namespace {

// Adds one small triangle around (x, y, z); the shape varies with `variant` but the centroid stays put.
void addTriangleAround(Geometry& geometry, float x, float y, float z, int variant = 0)
{
    const float angle = 0.37f * float(variant);
    const auto base = std::uint32_t(geometry.vertexCount());
    for (int corner = 0; corner < 3; ++corner) {
        const float a = angle + 2.0943951f * float(corner);
        geometry.addVertex(x + 0.1 * std::cos(a), y + 0.1 * std::sin(a), z + 0.05 * std::sin(a + variant));
    }
    geometry.indices.insert(geometry.indices.end(), {base, base + 1, base + 2});
}

GeometryPtr randomSoup(std::size_t triangles, float scale, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(-scale, scale), jitter(-scale / 50, scale / 50);
    auto geometry = makeGeometry();
    for (std::size_t t = 0; t < triangles; ++t) {
        const float x = place(random), y = place(random), z = place(random);
        const auto base = std::uint32_t(geometry->vertexCount());
        for (int corner = 0; corner < 3; ++corner)
            geometry->addVertex(x + jitter(random), y + jitter(random), z + jitter(random));
        geometry->indices.insert(geometry->indices.end(), {base, base + 1, base + 2});
    }
    return geometry;
}

bool contains(const Node& node, const QVector3D& p)
{
    for (int a = 0; a < 3; ++a)
        if (p[a] < node.min[a] || p[a] > node.max[a])
            return false;
    return true;
}

struct TreeShape {
    std::vector<std::uint32_t> leafSizes; // in depth-first order
    std::size_t depth = 0;
};

// Checks the layout rules of a lookup against its Geometry and returns the leaf sizes and depth.
TreeShape checkLookup(const Geometry& geometry, const SurfaceLookup& lookup)
{
    TreeShape shape;
    const std::size_t triangles = geometry.triangleCount();
    EXPECT_EQ(lookup.order.size(), triangles);
    std::vector<int> seenInOrder(triangles, 0);
    for (std::uint32_t t : lookup.order) {
        EXPECT_LT(t, triangles);
        if (t < triangles)
            ++seenInOrder[t];
    }
    for (std::size_t t = 0; t < triangles; ++t)
        EXPECT_EQ(seenInOrder[t], 1) << "triangle " << t;
    if (triangles == 0) {
        EXPECT_TRUE(lookup.nodes.empty());
        return shape;
    }

    std::vector<int> coveredByLeaves(triangles, 0);
    std::vector<int> visits(lookup.nodes.size(), 0);
    bool failed = false;
    // Returns the size of the node's range; the range must start at `first`.
    std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::size_t)> walk =
        [&](std::uint32_t k, std::uint32_t first, std::size_t depth) -> std::uint32_t {
        if (failed || k >= lookup.nodes.size() || visits[k]++ != 0) {
            ADD_FAILURE() << "bad or repeated node index " << k;
            failed = true;
            return 0;
        }
        shape.depth = std::max(shape.depth, depth);
        const Node& node = lookup.nodes[k];
        EXPECT_EQ(node.first, first) << "node " << k;
        std::uint32_t size = 0;
        if (node.count == 0) {
            EXPECT_EQ(node.left, k + 1) << "node " << k;
            EXPECT_GT(node.right, k + 1) << "node " << k;
            const std::uint32_t leftSize = walk(node.left, first, depth + 1);
            const std::uint32_t rightSize = walk(node.right, first + leftSize, depth + 1);
            EXPECT_GT(leftSize, 0u);
            EXPECT_GT(rightSize, 0u);
            size = leftSize + rightSize;
        } else {
            EXPECT_LE(node.count, 8u) << "node " << k;
            size = node.count;
            shape.leafSizes.push_back(node.count);
            for (std::uint32_t i = node.first; i < node.first + node.count && i < triangles; ++i)
                ++coveredByLeaves[i];
        }
        for (std::uint32_t i = node.first; i < node.first + size && i < triangles && !failed; ++i) {
            const std::uint32_t t = lookup.order[i];
            for (int corner = 0; corner < 3; ++corner) {
                const QVector3D& p = geometry.vertices[geometry.indices[3 * std::size_t(t) + corner]].position;
                if (!contains(node, p)) {
                    ADD_FAILURE() << "node " << k << " does not contain triangle " << t;
                    failed = true;
                    break;
                }
            }
        }
        return size;
    };
    EXPECT_EQ(walk(0, 0, 0), triangles);
    for (std::size_t i = 0; i < triangles; ++i)
        EXPECT_EQ(coveredByLeaves[i], 1) << "position " << i;
    for (std::size_t k = 0; k < visits.size(); ++k)
        EXPECT_EQ(visits[k], 1) << "node " << k << " unreachable";
    return shape;
}

std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<no error>";
}

} // namespace

TEST(SurfaceLookup, EmptyGeometryGivesEmptyLookup)
{
    auto geometry = makeGeometry();
    geometry->addVertex(0, 0, 0);
    const SurfaceLookup lookup = geometry->buildLookup({}, {});
    EXPECT_TRUE(lookup.nodes.empty());
    EXPECT_TRUE(lookup.order.empty());
}

TEST(SurfaceLookup, UpToEightTrianglesMakeOneLeaf)
{
    for (int count : {1, 5, 8}) {
        auto geometry = makeGeometry();
        for (int t = 0; t < count; ++t)
            addTriangleAround(*geometry, float(t), float(-t), 0.5f * float(t), t);
        const SurfaceLookup lookup = geometry->buildLookup({}, {});
        ASSERT_EQ(lookup.nodes.size(), 1u) << count;
        EXPECT_EQ(lookup.nodes[0].first, 0u);
        EXPECT_EQ(lookup.nodes[0].count, std::uint32_t(count));
        checkLookup(*geometry, lookup);
        // The box is the exact union of the triangles.
        Bounds box;
        for (const Vertex& v : geometry->vertices)
            box.extend(v.position);
        EXPECT_EQ(lookup.nodes[0].min, box.min);
        EXPECT_EQ(lookup.nodes[0].max, box.max);
    }
}

TEST(SurfaceLookup, NineTrianglesSplitAtTheMedianOfTheLongestAxis)
{
    auto geometry = makeGeometry();
    const float xs[] = {8, 3, 6, 0, 7, 1, 5, 2, 4}; // shuffled, distinct, along x only
    for (float x : xs)
        addTriangleAround(*geometry, 10 * x, 0, 0);
    const SurfaceLookup lookup = geometry->buildLookup({}, {});
    ASSERT_EQ(lookup.nodes.size(), 3u);
    EXPECT_EQ(lookup.nodes[0].count, 0u);
    EXPECT_EQ(lookup.nodes[0].left, 1u);
    EXPECT_EQ(lookup.nodes[0].right, 2u);
    EXPECT_EQ(lookup.nodes[1].count, 4u);
    EXPECT_EQ(lookup.nodes[2].count, 5u);
    checkLookup(*geometry, lookup);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_LT(xs[lookup.order[i]], 4.0f) << i;
}

TEST(SurfaceLookup, MidpointSplitIsKeptWhenBalancedEnough)
{
    // 36 triangles near x = 0 and 12 near x = 100: the midpoint split leaves 12 >= 48 / 8 on the right.
    auto geometry = makeGeometry();
    for (int t = 0; t < 48; ++t)
        addTriangleAround(*geometry, t % 4 < 3 ? 0.01f * float(t) : 100.0f + 0.01f * float(t), 0, 0);
    const SurfaceLookup lookup = geometry->buildLookup({}, {});
    checkLookup(*geometry, lookup);
    const Node& right = lookup.nodes[lookup.nodes[0].right];
    EXPECT_EQ(right.first, 36u);
    for (std::uint32_t i = 36; i < 48; ++i)
        EXPECT_EQ(lookup.order[i] % 4, 3u);
}

TEST(SurfaceLookup, UnbalancedMidpointFallsBackToTheMedian)
{
    // 39 triangles clustered near x = 0 and one at x = 100: 1 < 40 / 8, so the split is at 20.
    auto geometry = makeGeometry();
    for (int t = 0; t < 39; ++t)
        addTriangleAround(*geometry, 0.01f * float(t), 0, 0);
    addTriangleAround(*geometry, 100, 0, 0);
    const SurfaceLookup lookup = geometry->buildLookup({}, {});
    checkLookup(*geometry, lookup);
    EXPECT_EQ(lookup.nodes[lookup.nodes[0].right].first, 20u);
}

TEST(SurfaceLookup, IdenticalCentroidsStillGiveABalancedTree)
{
    // Integer corners whose sum is exactly 3 * (1, 2, 3), so every centroid is exactly (1, 2, 3).
    auto geometry = makeGeometry();
    for (int k = 1; k <= 100; ++k) {
        const auto base = std::uint32_t(geometry->vertexCount());
        geometry->addVertex(1 + k, 2, 3 + k % 5);
        geometry->addVertex(1, 2 + k, 3 - k % 5);
        geometry->addVertex(1 - k, 2 - k, 3);
        geometry->indices.insert(geometry->indices.end(), {base, base + 1, base + 2});
    }
    const SurfaceLookup lookup = geometry->buildLookup({}, {});
    const TreeShape shape = checkLookup(*geometry, lookup);
    // 100 -> 50 -> 25 -> 12 or 13 -> 6 or 7.
    EXPECT_EQ(shape.depth, 4u);
    EXPECT_EQ(shape.leafSizes.size(), 16u);
}

TEST(SurfaceLookup, DegenerateAndHugeTrianglesAreBoxedCorrectly)
{
    auto geometry = randomSoup(2000, 9e11f, 3);
    // Collapse some triangles to a point or a line: the lookup still holds and boxes them.
    for (std::size_t t = 0; t < 2000; t += 7) {
        geometry->vertices[geometry->indices[3 * t + 1]].position = geometry->vertices[geometry->indices[3 * t]].position;
        if (t % 2)
            geometry->vertices[geometry->indices[3 * t + 2]].position =
                geometry->vertices[geometry->indices[3 * t]].position;
    }
    checkLookup(*geometry, geometry->buildLookup({}, {}));
}

TEST(SurfaceLookup, CancelAndProgress)
{
    auto geometry = randomSoup(30000, 10, 5);
    int calls = 0;
    auto flag = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(messageOf([&] { geometry->buildLookup(flag, [&] { ++calls; }); }), "Loading canceled");
    EXPECT_EQ(calls, 0); // the flag is polled before the first progress call

    // A cancel raised from inside the build (here by the progress callable) stops it.
    flag->store(false);
    EXPECT_EQ(messageOf([&] {
                  geometry->buildLookup(flag, [&] {
                      if (++calls == 6)
                          flag->store(true);
                  });
              }),
              "Loading canceled");
    EXPECT_EQ(calls, 6);

    flag->store(false);
    calls = 0;
    const SurfaceLookup lookup = geometry->buildLookup(flag, [&] { ++calls; });
    EXPECT_GT(calls, 6);
    checkLookup(*geometry, lookup);
}

TEST(SurfaceLookup, LargeRootBuildsInParallelWithTheSameLayout)
{
    // Above the threshold for splitting the root's halves between two threads.
    auto geometry = randomSoup(300000, 100, 11);
    const SurfaceLookup parallel = geometry->buildLookup({}, {});
    // With a progress callable the build stays on one thread; the layout must not depend on it.
    int calls = 0;
    const SurfaceLookup serial = geometry->buildLookup({}, [&] { ++calls; });
    EXPECT_GT(calls, 0);

    const TreeShape shape = checkLookup(*geometry, parallel);
    EXPECT_LT(shape.depth, 64u);
    ASSERT_EQ(parallel.nodes.size(), serial.nodes.size());
    EXPECT_EQ(parallel.order, serial.order);
    for (std::size_t k = 0; k < serial.nodes.size(); ++k) {
        const Node &a = parallel.nodes[k], &b = serial.nodes[k];
        ASSERT_TRUE(a.min == b.min && a.max == b.max && a.first == b.first && a.count == b.count && a.left == b.left
                    && a.right == b.right)
            << "node " << k;
    }
}

TEST(SurfaceLookup, LargeBuildCanBeCanceled)
{
    auto geometry = randomSoup(262144, 100, 13);
    EXPECT_EQ(messageOf([&] { geometry->buildLookup(std::make_shared<std::atomic_bool>(true), {}); }),
              "Loading canceled");
}

TEST(SurfaceLookup, ParallelBuildLaysOutTheSameTreeAsTheSerialOne)
{
    // Large enough for several levels of subtrees on tasks of their own and for the sliced box pass.
    auto geometry = randomSoup(300000, 50.0f, 11);
    const SurfaceLookup parallel = geometry->buildLookup({}, {});
    int reports = 0;
    const SurfaceLookup serial = geometry->buildLookup({}, [&reports] { ++reports; });
    EXPECT_GT(reports, 0) << "a build with progress reports stays on the calling thread";
    ASSERT_EQ(parallel.order, serial.order);
    ASSERT_EQ(parallel.nodes.size(), serial.nodes.size());
    for (std::size_t i = 0; i < serial.nodes.size(); ++i) {
        const Node& a = parallel.nodes[i];
        const Node& b = serial.nodes[i];
        ASSERT_TRUE(a.min == b.min && a.max == b.max && a.first == b.first && a.count == b.count && a.left == b.left
                    && a.right == b.right)
            << "node " << i;
    }
    checkLookup(*geometry, parallel);
}
