#include "bake/engine/low_uv_atlas.h"
#include "bake/engine/texel_owners.h"
#include "bake/engine/udim_coverage.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace BakeRayFixture;

namespace {

using Triangle = std::array<QVector2D, 3>;

Bake::Document lowDocument(const std::vector<Triangle>& triangles, const QString& group = "g")
{
    Bake::Document document;
    document.groups.push_back(makeGroup(group));
    document.objects.push_back(makeObject("high", "high", group, makeMesh(box({0, 0, 0}, {1, 1, 1}))));
    document.objects.push_back(makeObject("low", "low", group, makeMesh(uvTriangles(triangles))));
    return document;
}

Bake::TexelOwnershipOptions options(int width, int height, bool checkOverlap = false)
{
    Bake::TexelOwnershipOptions result;
    result.width = width;
    result.height = height;
    result.checkUvOverlap = checkOverlap;
    result.rasterBudget = 3221225472;
    result.bytesPerTexel = 16 + 96;
    result.groupScale.insert("g", 1.0f);
    return result;
}

const Triangle kLowerLeft{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)};
const Triangle kUpperRight{QVector2D(1, 0), QVector2D(1, 1), QVector2D(0, 1)};

std::string failure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(TexelOwnership, SharedEdgesGoToTheFirstTriangleWithoutOverlap)
{
    const Bake::Document document = lowDocument({kLowerLeft, kUpperRight});
    const Bake::TexelOwnership owners = Bake::setupTexelOwnership(document, options(4, 4, true), {});
    ASSERT_EQ(owners.triangles.size(), 2u);
    // Row 0 is the top of the image. Triangle 0 covers the lower left (small v: the bottom rows),
    // including the texel centres on the shared diagonal x + y = 4.
    std::vector<std::int32_t> expected(16);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const float x = float(column) + 0.5f, y = float(3 - row) + 0.5f;
            expected[std::size_t(row * 4 + column)] = x + y <= 4.0f ? 0 : 1;
        }
    EXPECT_EQ(owners.owners, expected);
    EXPECT_EQ(owners.owners[0], 0);  // top left: on the diagonal
    EXPECT_EQ(owners.owners[15], 0); // bottom right: on the diagonal
    EXPECT_EQ(owners.owners[3], 1);
    const Bake::LowTriangleSetup& second = owners.triangles[1];
    EXPECT_EQ(second.sequence, 1);
    EXPECT_EQ(second.triangleIndex, 1);
    EXPECT_EQ(second.group, "g");
    EXPECT_FLOAT_EQ(second.area2, 16.0f);
    EXPECT_EQ(second.x0, 0);
    EXPECT_EQ(second.x1, 3);
    // Group scale 1 and no ray distance: four group scales; the epsilon never drops below 1e-7.
    EXPECT_FLOAT_EQ(second.maxRayDistance, 4.0f);
    EXPECT_FLOAT_EQ(second.rayEpsilon, 1e-7f);
}

TEST(TexelOwnership, RefusalsAndCounts)
{
    const Triangle outside{QVector2D(1.2f, 0.1f), QVector2D(1.8f, 0.1f), QVector2D(1.2f, 0.9f)};
    const Triangle degenerate{QVector2D(0, 0), QVector2D(0.5f, 0.5f), QVector2D(1, 1)};
    const Triangle inner{QVector2D(0.1f, 0.1f), QVector2D(0.6f, 0.1f), QVector2D(0.1f, 0.6f)};
    const std::string overlap = "Overlapping Low UV surfaces; separate texture sets or resolve the overlap";
    const std::string uncovered = "No Low UV coverage in the 0\u20131 tile; move the intended islands into this tile.";
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        bool checkOverlap;
        std::string error;
        std::uint32_t outside;
    };
    const Case cases[] = {
        {"right tile only", {outside}, false, uncovered, 1},
        {"degenerate only", {degenerate}, false, uncovered, 0},
        {"stacked, checked", {kLowerLeft, inner}, true, overlap, 0},
        {"stacked, unchecked", {kLowerLeft, inner}, false, "", 0},
        {"right tile beside a covered one", {outside, kLowerLeft}, true, "", 1},
    };
    for (const Case& c : cases) {
        const Bake::Document document = lowDocument(c.triangles);
        try {
            const Bake::TexelOwnership owners = Bake::setupTexelOwnership(document, options(16, 16, c.checkOverlap), {});
            EXPECT_EQ(c.error, "") << c.name;
            EXPECT_EQ(owners.outsideTileTriangles, c.outside) << c.name;
            if (c.triangles.size() == 2 && c.triangles[1].at(0) == inner.at(0)) {
                EXPECT_EQ(std::count(owners.owners.begin(), owners.owners.end(), 1), 0) << c.name;
            }
            // Skipped triangles still count in the running number.
            EXPECT_EQ(owners.triangles.back().sequence, std::int32_t(c.triangles.size()) - 1) << c.name;
        } catch (const Bake::CodedError& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
            EXPECT_EQ(error.code(), "UV_NO_SAMPLE_COVERAGE") << c.name;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
            EXPECT_NE(c.error, uncovered) << c.name;
        }
    }
}

TEST(TexelOwnership, UvWindowAndElongatedSizes)
{
    // The tile to the right bakes when the window moves there.
    Bake::Document document =
        lowDocument({{QVector2D(1.0f, 0.0f), QVector2D(2.0f, 0.0f), QVector2D(1.0f, 1.0f)}});
    document.uvTileOffsetU = 1.0f;
    EXPECT_EQ(Bake::setupTexelOwnership(document, options(8, 8), {}).triangles.size(), 1u);

    // 256 x 1: only the centre row at v = 0.5 decides.
    const Bake::Document thin = lowDocument({{QVector2D(0, 0), QVector2D(1, 0.49f), QVector2D(0, 0.49f)},
                                             {QVector2D(0, 0.51f), QVector2D(1, 0.51f), QVector2D(0, 1)}});
    const std::string error = failure([&] { Bake::setupTexelOwnership(thin, options(256, 1), {}); });
    EXPECT_EQ(error, "No Low UV coverage in the 0\u20131 tile; move the intended islands into this tile.");
    const Bake::Document middle = lowDocument({{QVector2D(0, 0.4f), QVector2D(1, 0.4f), QVector2D(0, 0.6f)}});
    const Bake::TexelOwnership owners = Bake::setupTexelOwnership(middle, options(256, 1), {});
    EXPECT_EQ(owners.owners.front(), 0);
    EXPECT_EQ(owners.owners.back(), -1);
}

TEST(TexelOwnership, LowTriangleDataCountsAgainstTheRasterBudget)
{
    const Bake::Document document = lowDocument({kLowerLeft, kUpperRight});
    Bake::TexelOwnershipOptions tight = options(16, 16);
    const std::int64_t raster = tight.bytesPerTexel * 16 * 16;
    struct Case {
        std::int64_t budget;
        bool fits;
    };
    for (const Case c : {Case{raster + 2 * 784, true}, Case{raster + 2 * 784 - 1, false}, Case{raster + 784, false}}) {
        tight.rasterBudget = c.budget;
        const std::string error = failure([&] { Bake::setupTexelOwnership(document, tight, {}); });
        EXPECT_EQ(error, c.fits ? "" : "Bake exceeds the 3 GiB raster budget including Low triangle data") << c.budget;
    }
    // 64-bit sizes: an 8192 x 8192 raster of many maps must not wrap around.
    Bake::TexelOwnershipOptions huge = options(8192, 8192);
    huge.bytesPerTexel = 16 * 8 + 96;
    EXPECT_EQ(failure([&] { Bake::setupTexelOwnership(document, huge, {}); }),
              "Bake exceeds the 3 GiB raster budget including Low triangle data");
}

TEST(TexelOwnership, GroupsThatDoNotBakeAreSkippedAndRayDistancesFollowTheGroup)
{
    Bake::Document document = lowDocument({kLowerLeft});
    document.groups[0].rayDistance = 2.5;
    const Bake::TexelOwnership owners = Bake::setupTexelOwnership(document, options(8, 8), {});
    EXPECT_FLOAT_EQ(owners.triangles[0].maxRayDistance, 2.5f);
    for (const auto& edit : std::vector<std::function<void(Bake::Document::Group&)>>{
             [](Bake::Document::Group& g) { g.enabled = false; },
             [](Bake::Document::Group& g) { g.status = "incomplete"; }}) {
        Bake::Document skipped = lowDocument({kLowerLeft});
        edit(skipped.groups[0]);
        EXPECT_EQ(failure([&] { Bake::setupTexelOwnership(skipped, options(8, 8), {}); }),
                  "No Low UV coverage in the 0\u20131 tile; move the intended islands into this tile.");
    }
    EXPECT_EQ(failure([&] { Bake::setupTexelOwnership(document, options(8, 8), std::make_shared<std::atomic_bool>(true)); }),
              "Canceled");
}

TEST(UdimCoverage, TileFitFollowsAreaNotContact)
{
    struct Case {
        const char* name;
        Bake::UvTriangle uv;
        int column, row;
        bool fits;
    };
    const Case cases[] = {
        {"inside", {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.1, 0.9)}, 0, 0, true},
        {"inside, clockwise", {QPointF(0.1, 0.1), QPointF(0.1, 0.9), QPointF(0.9, 0.1)}, 0, 0, true},
        {"edge on u = 1, right neighbour", {QPointF(0.5, 0.1), QPointF(1, 0.1), QPointF(1, 0.9)}, 1, 0, false},
        {"touching a corner", {QPointF(1, 1), QPointF(2, 1.5), QPointF(1.5, 2)}, 0, 0, false},
        {"box overlaps, triangle does not", {QPointF(0.9, 1.9), QPointF(1.9, 0.9), QPointF(1.9, 1.9)}, 0, 0, false},
        {"square inside a large triangle", {QPointF(-5, -5), QPointF(10, -5), QPointF(-5, 10)}, 1, 1, true},
        {"degenerate", {QPointF(0.1, 0.1), QPointF(0.5, 0.5), QPointF(0.9, 0.9)}, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bake::uvTriangleFitsTile(c.uv, c.column, c.row), c.fits) << c.name;
}

TEST(UdimCoverage, MarksTilesAndReportsProblems)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        QList<int> tiles;
        QStringList messages;
    };
    const Case cases[] = {
        {"inside 1001", {{QVector2D(0.1f, 0.1f), QVector2D(0.9f, 0.1f), QVector2D(0.1f, 0.9f)}}, {1001}, {}},
        {"edge on u = 1", {{QVector2D(0.5f, 0.1f), QVector2D(1, 0.1f), QVector2D(1, 0.9f)}}, {1001}, {}},
        {"across u", {{QVector2D(0.5f, 0.1f), QVector2D(1.5f, 0.1f), QVector2D(1.5f, 0.9f)}}, {1001, 1002}, {}},
        {"across v", {{QVector2D(0.1f, 0.5f), QVector2D(0.9f, 0.5f), QVector2D(0.1f, 1.5f)}}, {1001, 1011}, {}},
        {"beyond u = 10", {{QVector2D(9.5f, 0.1f), QVector2D(10.5f, 0.1f), QVector2D(9.5f, 0.9f)}}, {},
         {"UV area outside supported UDIM tiles"}},
        {"negative", {{QVector2D(-0.1f, 0.1f), QVector2D(0.5f, 0.1f), QVector2D(0.5f, 0.9f)}}, {},
         {"UV area outside supported UDIM tiles"}},
        {"tile 10000", {{QVector2D(9.2f, 899.2f), QVector2D(9.8f, 899.2f), QVector2D(9.2f, 899.8f)}}, {},
         {"UV area outside supported UDIM tiles"}},
        {"last tile", {{QVector2D(8.2f, 899.2f), QVector2D(8.8f, 899.2f), QVector2D(8.2f, 899.8f)}}, {9999}, {}},
        {"degenerate", {{QVector2D(0.1f, 0.1f), QVector2D(0.5f, 0.5f), QVector2D(0.9f, 0.9f)}}, {}, {}},
        {"not a number", {{QVector2D(nan, 0.1f), QVector2D(0.5f, 0.5f), QVector2D(0.9f, 0.1f)}}, {},
         {"Non-finite UV coordinates"}},
    };
    for (const Case& c : cases) {
        const Bake::Document document = lowDocument(c.triangles);
        const Bake::UdimCoverage coverage = Bake::checkUdimCoverage(document, {});
        EXPECT_EQ(coverage.tiles, c.tiles) << c.name;
        QStringList messages;
        for (const Bake::UdimIssue& issue : coverage.issues) {
            messages.append(issue.message);
            EXPECT_EQ(issue.group, "g");
            EXPECT_EQ(issue.objectId, "low");
        }
        EXPECT_EQ(messages, c.messages) << c.name;
        EXPECT_EQ(coverage.issueCount, std::uint64_t(c.messages.size())) << c.name;
    }
}

TEST(UdimCoverage, ScansOnlyGroupsThatBakeAndCapsTheIssues)
{
    const Triangle inside{QVector2D(0.1f, 0.1f), QVector2D(0.9f, 0.1f), QVector2D(0.1f, 0.9f)};
    // Without UVs: one issue for the whole object.
    Bake::Document noUv = lowDocument({inside});
    MeshData bare = uvTriangles({inside});
    bare.uvs.clear();
    noUv.objects[1].mesh = makeMesh(bare);
    const Bake::UdimCoverage missing = Bake::checkUdimCoverage(noUv, {});
    ASSERT_EQ(missing.issues.size(), 1);
    EXPECT_EQ(missing.issues[0].message, "Missing UV layer");
    EXPECT_EQ(missing.issues[0].triangle, 0u);

    struct Case {
        const char* name;
        std::function<void(Bake::Document&)> edit;
        bool scanned;
    };
    const Case cases[] = {
        {"disabled", [](Bake::Document& d) { d.groups[0].enabled = false; }, false},
        {"incomplete", [](Bake::Document& d) { d.groups[0].status = "incomplete"; }, false},
        {"no High", [](Bake::Document& d) { d.objects.erase(d.objects.begin()); }, false},
        {"self without High",
         [](Bake::Document& d) {
             d.objects.erase(d.objects.begin());
             d.groups[0].sourceMode = "self";
         },
         true},
        {"incomplete self", [](Bake::Document& d) {
             d.groups[0].sourceMode = "self";
             d.groups[0].status = "incomplete";
         }, true},
    };
    for (const Case& c : cases) {
        Bake::Document document = lowDocument({inside});
        c.edit(document);
        EXPECT_EQ(Bake::checkUdimCoverage(document, {}).tiles, c.scanned ? QList<int>{1001} : QList<int>{}) << c.name;
    }

    std::vector<Triangle> broken(1000, Triangle{QVector2D(-1, 0), QVector2D(0.5f, 0), QVector2D(0.5f, 0.5f)});
    const Bake::UdimCoverage many = Bake::checkUdimCoverage(lowDocument(broken), {});
    EXPECT_EQ(many.issueCount, 1000u);
    EXPECT_EQ(many.issues.size(), 128);
    EXPECT_EQ(many.issues.back().triangle, 127u);
    EXPECT_THROW(Bake::checkUdimCoverage(lowDocument(broken), std::make_shared<std::atomic_bool>(true)),
                 std::runtime_error);
}

TEST(LowUvAtlas, CoveredTexelsShowThemselvesAndPaddingGrowsRingByRing)
{
    // One small island in the middle of an 8 x 8 image: texels (3..4, 3..4).
    const Bake::Document document =
        lowDocument({{QVector2D(0.375f, 0.375f), QVector2D(0.625f, 0.375f), QVector2D(0.625f, 0.625f)},
                     {QVector2D(0.375f, 0.375f), QVector2D(0.625f, 0.625f), QVector2D(0.375f, 0.625f)}});
    const Bake::LowUvAtlas none = Bake::buildLowUvAtlas(document, 8, 8, 0);
    std::vector<std::int32_t> covered;
    for (std::int32_t i = 0; i < 64; ++i)
        if (none.sources[std::size_t(i)] >= 0) {
            EXPECT_EQ(none.sources[std::size_t(i)], i);
            covered.push_back(i);
        }
    EXPECT_EQ(covered, (std::vector<std::int32_t>{27, 28, 35, 36}));
    EXPECT_FALSE(none.overlap);

    const Bake::LowUvAtlas two = Bake::buildLowUvAtlas(document, 8, 8, 2);
    EXPECT_EQ(two.padding, 2);
    // One ring: the four neighbours; two rings: the diagonals too, by way of the first ring.
    EXPECT_EQ(two.sources[19], 27); // above 27
    EXPECT_EQ(two.sources[11], 27); // two above
    EXPECT_EQ(two.sources[18], 27); // diagonal: grown from 19 (found from 27 first)
    EXPECT_EQ(two.sources[0], -1);
    EXPECT_EQ(std::count(two.sources.begin(), two.sources.end(), -1), 64 - 4 - 8 - 12);
}

TEST(LowUvAtlas, NearIslandsAndOverlap)
{
    // Two one-texel islands in a row of 6 texels: the texel between them goes to the one found first.
    const auto square = [](float x0, float x1) {
        return std::vector<Triangle>{{QVector2D(x0, 0), QVector2D(x1, 0), QVector2D(x1, 1)},
                                     {QVector2D(x0, 0), QVector2D(x1, 1), QVector2D(x0, 1)}};
    };
    std::vector<Triangle> islands = square(1 / 6.0f, 2 / 6.0f);
    for (const Triangle& t : square(3 / 6.0f, 4 / 6.0f))
        islands.push_back(t);
    const Bake::LowUvAtlas atlas = Bake::buildLowUvAtlas(lowDocument(islands), 6, 1, 3);
    EXPECT_EQ(atlas.sources, (std::vector<std::int32_t>{1, 1, 1, 3, 3, 3}));
    EXPECT_FALSE(atlas.overlap); // the squares' diagonals are shared edges

    std::vector<Triangle> stacked = square(0, 1);
    stacked.push_back(Triangle{QVector2D(1, 0), QVector2D(0, 0), QVector2D(0, 1)}); // mirrored copy on top
    EXPECT_TRUE(Bake::buildLowUvAtlas(lowDocument(stacked), 4, 4, 0).overlap);

    // Smaller than a texel and between centres: nothing covered. Far outside 0..1: its box is clipped to the image.
    const Bake::LowUvAtlas tiny = Bake::buildLowUvAtlas(
        lowDocument({{QVector2D(0.01f, 0.01f), QVector2D(0.02f, 0.01f), QVector2D(0.01f, 0.02f)},
                     {QVector2D(-3e9f, -3e9f), QVector2D(3e9f, -3e9f), QVector2D(-3e9f, 3e9f)}}),
        4, 4, 1);
    EXPECT_EQ(std::count(tiny.sources.begin(), tiny.sources.end(), -1), 16);
}
