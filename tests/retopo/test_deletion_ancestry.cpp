#include "retopo/model/deletion_ancestry.h"

#include <gtest/gtest.h>

using namespace Retopo;

namespace {

// A Geometry with the given counts; only the sizes matter to the ancestry bookkeeping.
std::shared_ptr<Geometry> sized(std::size_t vertices, std::size_t triangles)
{
    auto geometry = makeGeometry();
    geometry->vertices.resize(vertices);
    geometry->indices.resize(3 * triangles);
    return geometry;
}

std::vector<std::uint32_t> iota(std::uint32_t count, std::uint32_t start)
{
    std::vector<std::uint32_t> values(count);
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = start + i;
    return values;
}

} // namespace

TEST(DeletionAncestry, ComposesTheOlderMapsThroughTheDeletion)
{
    auto oldest = sized(10, 8);
    auto older = sized(10, 8);
    auto before = sized(6, 4);
    before->source = older;
    before->sourceVertices = {9, 8, 7, 6, 5, 4};
    before->sourceTriangles = {7, 5, 3, 1};
    before->ancestors.push_back(GeometryAncestor{oldest, iota(6, 100), iota(4, 200)});

    auto after = sized(3, 2);
    after->sourceVertices = {1, 3, 5};
    after->sourceTriangles = {0, 2};
    recordDeletionAncestry(*after, before);

    EXPECT_EQ(after->source.lock(), before);
    ASSERT_EQ(after->ancestors.size(), 2u);
    EXPECT_EQ(after->ancestors[0].geometry.lock(), older);
    EXPECT_EQ(after->ancestors[0].vertexMap, (std::vector<std::uint32_t>{8, 6, 4}));
    EXPECT_EQ(after->ancestors[0].triangleMap, (std::vector<std::uint32_t>{7, 3}));
    EXPECT_EQ(after->ancestors[1].geometry.lock(), oldest);
    EXPECT_EQ(after->ancestors[1].vertexMap, (std::vector<std::uint32_t>{101, 103, 105}));
    EXPECT_EQ(after->ancestors[1].triangleMap, (std::vector<std::uint32_t>{200, 202}));
}

TEST(DeletionAncestry, SkipsDeadOrMismatchedReferencesAndKeepsAtMostThree)
{
    auto before = sized(4, 2);
    before->source = sized(4, 2); // already released: the weak reference is dead
    before->sourceVertices = iota(4, 0);
    before->sourceTriangles = iota(2, 0);
    std::vector<std::shared_ptr<Geometry>> alive;
    for (int i = 0; i < 5; ++i)
        alive.push_back(sized(4, 2));
    before->ancestors.push_back(GeometryAncestor{alive[0], iota(3, 0), iota(2, 0)}); // one vertex short
    before->ancestors.push_back(GeometryAncestor{alive[1], iota(4, 0), iota(3, 0)}); // one triangle too many
    for (int i = 2; i < 5; ++i)
        before->ancestors.push_back(GeometryAncestor{alive[i], iota(4, 10 * i), iota(2, 10 * i)});

    auto after = sized(2, 1);
    after->sourceVertices = {0, 3};
    after->sourceTriangles = {1};
    recordDeletionAncestry(*after, before);

    ASSERT_EQ(after->ancestors.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t base = 10 * (k + 2);
        EXPECT_EQ(after->ancestors[k].geometry.lock(), alive[k + 2]);
        EXPECT_EQ(after->ancestors[k].vertexMap, (std::vector<std::uint32_t>{base, base + 3}));
        EXPECT_EQ(after->ancestors[k].triangleMap, (std::vector<std::uint32_t>{base + 1}));
    }
}
