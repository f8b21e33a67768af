#include "geometry/corner_normals.h"
#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cmath>
#include <map>
#include <set>

using Retopo::Topology;

namespace {

// Unit cube from (0,0,0) to (1,1,1), faces wound outwards.
Topology cube()
{
    Topology t;
    for (int i = 0; i < 8; ++i)
        t.positions.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
    t.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return t;
}

QVector3D normalAt(const Retopo::CornerFloats& normals, std::size_t corner)
{
    const qsizetype i = qsizetype(3 * corner);
    return QVector3D(float(normals.at(i)), float(normals.at(i + 1)), float(normals.at(i + 2)));
}

QVector3D faceNormal(const Topology& t, std::size_t f)
{
    const auto& face = t.faces[f];
    QVector3D n;
    for (std::size_t i = 0; i < face.size(); ++i)
        n += QVector3D::crossProduct(t.positions[face[i]], t.positions[face[(i + 1) % face.size()]]);
    return n.normalized();
}

void expectNear(const QVector3D& actual, const QVector3D& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-5f);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-5f);
    EXPECT_NEAR(actual.z(), expected.z(), 1e-5f);
}

// Corners of `vertex` split into the groups the representatives define.
std::set<std::set<std::uint64_t>> groupsOfVertex(const Topology& t, const std::vector<std::uint64_t>& groups,
                                                 std::uint32_t vertex)
{
    std::map<std::uint64_t, std::set<std::uint64_t>> byRoot;
    std::uint64_t c = 0;
    for (const auto& face : t.faces)
        for (std::uint32_t v : face) {
            if (v == vertex)
                byRoot[groups[c]].insert(c);
            ++c;
        }
    std::set<std::set<std::uint64_t>> result;
    for (auto& [root, corners] : byRoot)
        result.insert(corners);
    return result;
}

// 2 x 2 quads on a 3 x 3 grid in the z = 0 plane; vertex 4 is the centre.
Topology grid()
{
    Topology t;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            t.positions.emplace_back(float(x), float(y), 0.0f);
    t.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    return t;
}

} // namespace

TEST(TopologyCornerNormals, SmoothCubeAveragesTheThreeFacesAtEachCorner)
{
    const Topology t = cube();
    const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
    ASSERT_EQ(normals.size(), 72);
    std::size_t c = 0;
    for (const auto& face : t.faces)
        for (std::uint32_t v : face)
            expectNear(normalAt(normals, c++), (t.positions[v] - QVector3D(0.5f, 0.5f, 0.5f)).normalized());
}

TEST(TopologyCornerNormals, FlatFacesKeepTheirOwnNormal)
{
    // All flat, and a smooth array that ends early: the faces past its end are flat too.
    for (const QJsonArray& smooth : {QJsonArray{false, false, false, false, false, false}, QJsonArray{true, true}}) {
        Topology t = cube();
        t.faceSmooth = smooth;
        const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
        std::size_t c = 0;
        for (std::size_t f = 0; f < t.faces.size(); ++f)
            for (std::size_t k = 0; k < 4; ++k, ++c)
                expectNear(normalAt(normals, c), faceNormal(t, f));
    }
}

TEST(TopologyCornerNormals, StoredNormalsAreUsedOnlyWhenComplete)
{
    Topology t = cube();
    QJsonArray stored;
    for (int i = 0; i < 72; ++i)
        stored.append(2.0 + i); // deliberately not unit length
    t.cornerNormals = stored;
    EXPECT_EQ(Retopo::topologyCornerNormals(t), stored);

    // Asking for groups always computes.
    std::vector<std::uint64_t> groups;
    const Retopo::CornerFloats computed = Retopo::topologyCornerNormals(t, &groups);
    EXPECT_EQ(groups.size(), 24u);
    expectNear(normalAt(computed, 0), QVector3D(-1, -1, -1).normalized());

    stored.removeLast();
    t.cornerNormals = stored;
    expectNear(normalAt(Retopo::topologyCornerNormals(t), 0), QVector3D(-1, -1, -1).normalized());
}

TEST(TopologyCornerNormals, SharpSidesSplitTheFanOnlyWhenTheyCutIt)
{
    struct Case {
        QJsonArray sharp;
        std::size_t centreGroups;
    };
    const Case cases[] = {
        {{}, 1},
        {{QJsonArray{4, 1}}, 1},                   // one cut: the other three sides still chain the fan
        {{QJsonArray{1, 4}, QJsonArray{7, 4}}, 2}, // two cuts: two halves
        {{QJsonArray{1, 4}, QJsonArray{4, 5}}, 2},
    };
    for (const Case& c : cases) {
        Topology t = grid();
        t.sharpEdges = c.sharp;
        std::vector<std::uint64_t> groups;
        Retopo::topologyCornerNormals(t, &groups);
        EXPECT_EQ(groupsOfVertex(t, groups, 4).size(), c.centreGroups);
    }
}

TEST(TopologyCornerNormals, BoundaryAndNonManifoldSidesNeverJoin)
{
    Topology t = grid();
    std::vector<std::uint64_t> groups;
    Retopo::topologyCornerNormals(t, &groups);
    // Vertex 1 sits on the boundary; its two corners meet across the interior side 1-4.
    EXPECT_EQ(groupsOfVertex(t, groups, 1).size(), 1u);
    // Corners of different vertices never share a group.
    std::set<std::uint64_t> roots(groups.begin(), groups.end());
    EXPECT_EQ(roots.size(), 9u);

    // A third face on side 1-4 makes it non-manifold: the fan of vertex 1 falls apart.
    t.positions.emplace_back(1.0f, 0.5f, 1.0f);
    t.faces.push_back({1, 4, 9});
    Retopo::topologyCornerNormals(t, &groups);
    EXPECT_EQ(groupsOfVertex(t, groups, 1).size(), 3u);
    EXPECT_EQ(groupsOfVertex(t, groups, 4).size(), 2u); // the four quads still chain around it
}

TEST(TopologyCornerNormals, WeightsFacesByCornerAngle)
{
    // At the origin: a right angle in the z = 0 plane and a 45 degree angle in the x = 0 plane.
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 1}};
    t.faces = {{0, 1, 2}, {0, 2, 3}};
    const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
    const QVector3D expected = QVector3D(1.0f, 0.0f, 2.0f).normalized();
    expectNear(normalAt(normals, 0), expected);
    expectNear(normalAt(normals, 3), expected);
    expectNear(normalAt(normals, 1), QVector3D(0, 0, 1));
}

TEST(TopologyCornerNormals, DegenerateGroupFallsBackToUp)
{
    Topology t;
    t.positions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    t.faces = {{0, 1, 2}, {3, 5, 4}};
    const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
    for (std::size_t c = 0; c < 3; ++c)
        expectNear(normalAt(normals, c), QVector3D(0, 0, 1));
    expectNear(normalAt(normals, 3), QVector3D(0, 0, -1));
}
