#include "meshio/moved_corner_normals.h"

#include "geometry/corner_normals.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cmath>
#include <functional>
#include <set>

using Retopo::Topology;
using Retopo::TopologyPreviewCache;

namespace {

// A curved sheet of 10 x 10 vertices (81 quads) whose stored corner normals are all (0, 0, 1), as
// if imported, so any corner the refresh rewrites is told apart from one it left alone.
Topology sheet()
{
    Topology t;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            t.positions.emplace_back(float(x), float(y), 0.1f * std::sin(0.6f * x) * std::cos(0.5f * y));
    const auto at = [](int x, int y) { return std::uint32_t(y * 10 + x); };
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            t.faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    for (std::size_t c = 0; c < t.cornerCount(); ++c) {
        t.cornerNormals.append(0.0);
        t.cornerNormals.append(0.0);
        t.cornerNormals.append(1.0);
    }
    return t;
}

TopologyPreviewCache indexedCache(const Topology& topology)
{
    TopologyPreviewCache cache;
    Retopo::rebuildTopologyPreviewCache(cache, topology);
    Retopo::indexPreviewCorners(cache);
    return cache;
}

// Corners whose smooth group reaches a face around one of `moved`.
std::set<std::size_t> cornersAround(const Topology& t, const std::set<std::uint32_t>& moved)
{
    std::vector<std::uint64_t> groups;
    Retopo::topologyCornerNormals(t, &groups);
    std::set<std::uint64_t> touchedGroups;
    std::size_t c = 0;
    for (const Retopo::Polygon& face : t.faces) {
        bool touches = false;
        for (std::uint32_t v : face)
            touches = touches || moved.count(v);
        for (std::size_t k = 0; k < face.size(); ++k, ++c)
            if (touches)
                touchedGroups.insert(groups[c]);
    }
    std::set<std::size_t> corners;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (touchedGroups.count(groups[i]))
            corners.insert(i);
    return corners;
}

TEST(RefreshMovedCornerNormals, RecomputesOnlyTheGroupsAroundMovedVertices)
{
    for (const bool withFlags : {true, false}) {
        Topology before = sheet();
        const std::size_t corners = before.cornerCount();
        if (withFlags)
            for (std::size_t c = 0; c < corners; ++c)
                before.cornerNormalImported.append(c % 3 != 0);
        // A sharp side next to the moved vertex splits its fan, so groups do not follow vertices.
        before.sharpEdges = QJsonArray{QJsonArray{44, 45}};
        const TopologyPreviewCache cache = indexedCache(before);

        Topology after = before;
        after.positions[45] += QVector3D(0.1f, -0.2f, 0.4f);
        after.positions[77] += QVector3D(0.0f, 0.0f, -0.3f);
        ASSERT_TRUE(Retopo::refreshMovedCornerNormals(before, after, cache));

        Topology recomputed = after;
        recomputed.cornerNormals = QJsonArray();
        const Retopo::CornerFloats full = Retopo::topologyCornerNormals(recomputed);
        const std::set<std::size_t> refreshed = cornersAround(after, {45, 77});
        ASSERT_EQ(after.cornerNormals.size(), qsizetype(3 * corners));
        ASSERT_EQ(after.cornerNormalImported.size(), qsizetype(corners));
        for (std::size_t c = 0; c < corners; ++c) {
            const bool inside = refreshed.count(c) > 0;
            for (int k = 0; k < 3; ++k) {
                const double value = after.cornerNormals.at(qsizetype(3 * c + k));
                if (inside)
                    EXPECT_NEAR(value, full.at(qsizetype(3 * c + k)), 1e-6) << "corner " << c;
                else
                    EXPECT_EQ(value, before.cornerNormals.at(qsizetype(3 * c + k))) << "corner " << c;
            }
            const bool expectedFlag = inside ? false : (withFlags ? c % 3 != 0 : true);
            EXPECT_EQ(after.cornerNormalImported.at(qsizetype(c)), expectedFlag) << "corner " << c;
        }
        // The refreshed set is the neighbourhood, not the mesh.
        EXPECT_GT(refreshed.size(), 8u);
        EXPECT_LT(refreshed.size(), corners / 4);
    }
}

TEST(RefreshMovedCornerNormals, GivesUpWithoutTouchingTheNewTopology)
{
    struct Case {
        const char* what;
        std::function<void(Topology& before, Topology& after)> edit;
        bool indexWithoutNormals;
    };
    const std::vector<Case> cases = {
        {"cache without a shading index",
         [](Topology&, Topology& after) { after.positions[45].setZ(1.0f); }, true},
        {"21 of 100 vertices moved",
         [](Topology&, Topology& after) {
             for (std::uint32_t v = 0; v < 21; ++v)
                 after.positions[v].setZ(1.0f);
         },
         false},
        {"flat flags changed",
         [](Topology&, Topology& after) {
             after.positions[45].setZ(1.0f);
             for (int f = 0; f < 81; ++f)
                 after.faceSmooth.append(f != 40);
         },
         false},
        {"sharp edge added",
         [](Topology&, Topology& after) { after.sharpEdges = QJsonArray{QJsonArray{0, 1}}; }, false},
        {"a face rewound", [](Topology&, Topology& after) { std::swap(after.faces[3][1], after.faces[3][3]); }, false},
        {"a vertex added", [](Topology&, Topology& after) { after.positions.emplace_back(0.0f, 0.0f, 0.0f); }, false},
        {"old normals incomplete", [](Topology& before, Topology&) { before.cornerNormals.resize(before.cornerNormals.size() - 1); }, false},
        {"a NaN counts as a move beyond the limit",
         [](Topology&, Topology& after) {
             for (std::uint32_t v = 0; v < 21; ++v)
                 after.positions[v].setX(std::nanf(""));
         },
         false},
    };
    for (const Case& c : cases) {
        Topology base = sheet();
        const TopologyPreviewCache cache = [&] {
            if (!c.indexWithoutNormals)
                return indexedCache(base);
            Topology bare = base;
            bare.cornerNormals = QJsonArray();
            TopologyPreviewCache empty = indexedCache(bare);
            EXPECT_TRUE(empty.cornerGroups.empty() && empty.groupCorners.empty() && empty.faceFirstCorner.empty());
            return empty;
        }();
        Topology before = base;
        Topology after = base;
        after.cornerNormals = QJsonArray{1, 2, 3};
        after.cornerNormalImported = QJsonArray{false};
        c.edit(before, after);
        EXPECT_FALSE(Retopo::refreshMovedCornerNormals(before, after, cache)) << c.what;
        EXPECT_EQ(after.cornerNormals, (QJsonArray{1, 2, 3})) << c.what;
        EXPECT_EQ(after.cornerNormalImported, (QJsonArray{false})) << c.what;
    }

    // Nothing moved: up to date as it is.
    Topology base = sheet();
    const TopologyPreviewCache cache = indexedCache(base);
    Topology after = base;
    after.cornerNormals = QJsonArray{1, 2, 3};
    EXPECT_TRUE(Retopo::refreshMovedCornerNormals(base, after, cache));
    EXPECT_EQ(after.cornerNormals, (QJsonArray{1, 2, 3}));
}

TEST(RefreshMovedCornerNormals, GivesUpWhenAVertexTouchesTooManyFaces)
{
    // A fan of 12 triangles: its centre lies on every face, far more than a fifth of them.
    Topology fan;
    fan.positions.emplace_back(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 12; ++i)
        fan.positions.emplace_back(std::cos(0.5236f * i), std::sin(0.5236f * i), 0.0f);
    for (std::uint32_t i = 0; i < 12; ++i)
        fan.faces.push_back({0, 1 + i, 1 + (i + 1) % 12});
    for (int c = 0; c < 36; ++c)
        for (double x : {0.0, 0.0, 1.0})
            fan.cornerNormals.append(x);
    const TopologyPreviewCache cache = indexedCache(fan);
    Topology moved = fan;
    moved.positions[0].setZ(0.5f);
    EXPECT_FALSE(Retopo::refreshMovedCornerNormals(fan, moved, cache));
    Topology rimMoved = fan;
    rimMoved.positions[4].setZ(0.5f);
    EXPECT_TRUE(Retopo::refreshMovedCornerNormals(fan, rimMoved, cache));
}

TEST(RefreshMovedCornerNormals, CollapsedGroupPointsUp)
{
    Topology before = sheet();
    // A loose triangle beside the sheet; all three of its vertices move onto one point.
    before.positions.emplace_back(20.0f, 0.0f, 0.0f);
    before.positions.emplace_back(21.0f, 0.0f, 1.0f);
    before.positions.emplace_back(20.0f, 1.0f, 0.0f);
    before.faces.push_back({100, 101, 102});
    for (double x : {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0})
        before.cornerNormals.append(x);
    const TopologyPreviewCache cache = indexedCache(before);
    Topology after = before;
    for (std::uint32_t v : {100u, 101u, 102u})
        after.positions[v] = QVector3D(5.0f, 5.0f, 5.0f);
    ASSERT_TRUE(Retopo::refreshMovedCornerNormals(before, after, cache));
    const qsizetype first = qsizetype(before.cornerCount() - 3);
    for (qsizetype c = first; c < first + 3; ++c) {
        EXPECT_EQ(after.cornerNormals.at(3 * c), 0.0);
        EXPECT_EQ(after.cornerNormals.at(3 * c + 1), 0.0);
        EXPECT_EQ(after.cornerNormals.at(3 * c + 2), 1.0);
        EXPECT_FALSE(after.cornerNormalImported.at(c));
    }
    EXPECT_TRUE(after.cornerNormalImported.at(first - 1));
}

} // namespace
