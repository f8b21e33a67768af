// Whole bakes with group bevels and self-based Lows: where the edges round off, and their golden bytes.

#include "bake/evaluation/evaluation_tasks.h"

#include "bake_pair_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace BakePairFixture;

namespace {

class BevelBakes : public ::testing::Test {
protected:
    void SetUp() override { Bake::installMapEvaluation(); }
};

// A closed cylinder of radius 0.5 and height 1 around the z axis: a smooth side in the lower half of the
// UV square, caps in the upper half (top cap left, bottom cap right) sharing the rim's vertices with the
// side but not its normals.
MeshData cylinder(int segments)
{
    MeshData data;
    const float pi = 3.14159265358979f;
    auto angle = [&](int s) { return 2.0f * pi * float(s % segments) / float(segments); };
    auto radial = [&](int s) { return QVector3D(std::cos(angle(s)), std::sin(angle(s)), 0.0f); };
    for (int s = 0; s < segments; ++s)
        for (float z : {-0.5f, 0.5f})
            data.positions.push_back(0.5f * radial(s) + QVector3D(0, 0, z));
    auto rim = [&](int s, int top) { return std::uint32_t(2 * (s % segments) + top); };
    auto sideUv = [&](int s, int top) { return QVector2D(0.05f + 0.9f * float(s) / float(segments), top ? 0.45f : 0.05f); };
    auto add = [&](std::array<std::uint32_t, 3> triangle, std::array<QVector2D, 3> uvs, std::array<QVector3D, 3> normals) {
        data.triangles.push_back(triangle);
        data.uvs.insert(data.uvs.end(), uvs.begin(), uvs.end());
        data.cornerNormals.insert(data.cornerNormals.end(), normals.begin(), normals.end());
    };
    for (int s = 0; s < segments; ++s) {
        add({rim(s, 0), rim(s + 1, 0), rim(s + 1, 1)}, {sideUv(s, 0), sideUv(s + 1, 0), sideUv(s + 1, 1)},
            {radial(s), radial(s + 1), radial(s + 1)});
        add({rim(s, 0), rim(s + 1, 1), rim(s, 1)}, {sideUv(s, 0), sideUv(s + 1, 1), sideUv(s, 1)},
            {radial(s), radial(s + 1), radial(s)});
    }
    for (const int top : {1, 0}) {
        const float z = top ? 0.5f : -0.5f;
        const QVector3D up(0, 0, top ? 1.0f : -1.0f);
        const QVector2D centreUv(top ? 0.25f : 0.75f, 0.75f);
        const std::uint32_t centre = std::uint32_t(data.positions.size());
        data.positions.push_back(QVector3D(0, 0, z));
        auto capUv = [&](int s) { return centreUv + 0.2f * QVector2D(std::cos(angle(s)), std::sin(angle(s))); };
        for (int s = 0; s < segments; ++s) {
            if (top)
                add({centre, rim(s, 1), rim(s + 1, 1)}, {centreUv, capUv(s), capUv(s + 1)}, {up, up, up});
            else
                add({centre, rim(s + 1, 0), rim(s, 0)}, {centreUv, capUv(s + 1), capUv(s)}, {up, up, up});
        }
    }
    return data;
}

// A Low baked from itself: one Low object in a group whose source is the Low.
std::shared_ptr<Bake::Document> selfDocument(const MeshData& low, double bevelWidth)
{
    auto document = pairDocument(Pair{low, low, {}, {}, 0.05}, {"normal_base"}, 64, 1);
    document->objects.erase(document->objects.begin()); // no High
    document->groups[0].sourceMode = "self";
    document->settings.insert("selfBaseBevelWidth", bevelWidth);
    return document;
}

TEST_F(BevelBakes, GroupBevelRoundsTheHardCubesEdgesOnly)
{
    auto document = pairDocument(cubePair(false), {"normal_base"}, 64);
    document->groups[0].bevel.enabled = true;
    document->groups[0].bevel.automatic = true;
    document->groups[0].bevel.width = 0.2;
    document->groups[0].bevel.taperEnds = false;
    const BakeRun run = bakeDocument(document);
    ASSERT_TRUE(run.result.message.isEmpty()) << run.result.message.toStdString();
    const QImage normal = run.result.maps.value("normal_base");
    for (int face = 0; face < 6; ++face) {
        const float u0 = float(face % 3) / 3.0f, v0 = float(face / 3) / 2.0f;
        const auto at = [&](float u, float v) { return pixelAt(normal, u0 + u / 3.0f, v0 + v / 2.0f); };
        // The middle of the face stays flat; near each edge the normal leans out over it.
        EXPECT_NEAR(at(0.5f, 0.5f).red(), 128, 1) << face;
        EXPECT_NEAR(at(0.5f, 0.5f).green(), 128, 1) << face;
        EXPECT_LT(at(0.1f, 0.5f).red(), 116) << face;
        EXPECT_GT(at(0.9f, 0.5f).red(), 140) << face;
        EXPECT_LT(at(0.5f, 0.1f).green(), 116) << face;
        EXPECT_GT(at(0.5f, 0.9f).green(), 140) << face;
    }

    // Without the bevel's blend the same bake is the plain one.
    auto unblended = std::make_shared<Bake::Document>(*document);
    unblended->groups[0].bevel.blend = 0.0;
    const BakeRun plain = bakeDocument(unblended);
    ASSERT_TRUE(plain.result.message.isEmpty());
    EXPECT_EQ(pixelAt(plain.result.maps.value("normal_base"), 0.1f / 3.0f, 0.25f).red(), 128);
}

TEST_F(BevelBakes, SelfBaseKeepsASoftLowsShadingAndRoundsSplitEdges)
{
    // The soft cube's own shading is its base: the tangent-space normal stays straight up.
    const BakeRun soft = bakeDocument(selfDocument(uvCube(0.5f, true), 0.05));
    ASSERT_TRUE(soft.result.message.isEmpty()) << soft.result.message.toStdString();
    const QImage softNormal = soft.result.maps.value("normal_base");
    for (float u : {0.1f, 0.5f, 0.9f})
        for (float v : {0.1f, 0.3f}) {
            const QColor n = pixelAt(softNormal, u / 3.0f + 1.0f / 3.0f, v);
            EXPECT_NEAR(n.red(), 128, 2) << u << "," << v;
            EXPECT_NEAR(n.green(), 128, 2) << u << "," << v;
            EXPECT_GE(n.blue(), 252) << u << "," << v;
        }

    // The cylinder's caps meet the side at split normals: the self-base bevel rounds the rim.
    const BakeRun rim = bakeDocument(selfDocument(cylinder(16), 0.1));
    ASSERT_TRUE(rim.result.message.isEmpty()) << rim.result.message.toStdString();
    const QImage n = rim.result.maps.value("normal_base");
    EXPECT_NEAR(pixelAt(n, 0.25f, 0.75f).red(), 128, 1);          // top cap centre
    EXPECT_GT(pixelAt(n, 0.25f + 0.18f, 0.75f).red(), 140);       // near the rim at +x: leans out
    EXPECT_LT(pixelAt(n, 0.25f - 0.18f, 0.75f).red(), 116);       // and at -x
    EXPECT_GE(pixelAt(n, 0.5f + 0.45f / 16.0f, 0.25f).blue(), 250); // the side's middle
}

// Golden bytes. A change here is a change of every user's maps: check it is meant.
TEST_F(BevelBakes, GoldenBevelAndSelfBaseBakesAreStableAndIndependentOfTheWorkerCount)
{
    struct Case {
        const char* name;
        std::shared_ptr<Bake::Document> document;
        std::string golden;
    };
    auto bevelled = pairDocument(cubePair(false), {"normal_base"});
    bevelled->groups[0].bevel.enabled = true;
    bevelled->groups[0].bevel.automatic = true;
    bevelled->groups[0].bevel.width = 0.08;
    const std::vector<Case> cases = {
        {"hard cube, group bevel", bevelled, "54b50d839914a56a"},
        {"hard cube, self base", selfDocument(uvCube(0.5f, false), 0.08), "a4c655cfc156d71c"},
        {"cylinder, self base", selfDocument(cylinder(16), 0.05), "46994ca90df15df6"},
    };
    for (const Case& c : cases) {
        const BakeRun one = bakeDocument(c.document);
        ASSERT_TRUE(one.result.message.isEmpty()) << c.name << ": " << one.result.message.toStdString();
        auto four = std::make_shared<Bake::Document>(*c.document);
        four->settings.insert("cpuWorkers", 4);
        const BakeRun parallel = bakeDocument(four);
        EXPECT_EQ(digests(one.result), digests(parallel.result)) << c.name;
        EXPECT_EQ(digests(one.result).at("normal_base"), c.golden) << c.name;
    }
}

} // namespace
