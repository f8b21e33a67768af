#include "geometry/corner_normals.h"
#include "geometry/shading.h"
#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

using Retopo::Topology;

namespace {

// nx x ny quads on a wavy sheet; vertex (x, y) is y * (nx + 1) + x.
Topology wavyGrid(int nx, int ny)
{
    Topology t;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            t.positions.emplace_back(float(x), float(y), 0.3f * std::sin(0.9f * x) * std::cos(0.6f * y));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const std::uint32_t a = std::uint32_t(y * (nx + 1) + x);
            t.faces.push_back({a, a + 1, a + std::uint32_t(nx) + 2, a + std::uint32_t(nx) + 1});
        }
    return t;
}

// Stored normals that differ from the computed ones, so reuse is visible; every third one computed.
void storeImportedNormals(Topology& t)
{
    const Retopo::CornerFloats computed = Retopo::topologyCornerNormals(t);
    QJsonArray normals, flags;
    for (qsizetype i = 0; i < computed.size(); ++i)
        normals.append(computed.at(i) + (i % 3 == 0 ? 0.001 * double(i % 11) : 0.0));
    for (qsizetype c = 0; c < computed.size() / 3; ++c)
        flags.append(c % 3 != 0);
    t.cornerNormals = normals;
    t.cornerNormalImported = flags;
}

std::array<double, 3> normalAt(const Retopo::CornerFloats& normals, std::size_t corner)
{
    const qsizetype i = qsizetype(3 * corner);
    return {normals.at(i), normals.at(i + 1), normals.at(i + 2)};
}

std::vector<std::uint32_t> cornerVertices(const Topology& t)
{
    std::vector<std::uint32_t> result;
    for (const auto& face : t.faces)
        result.insert(result.end(), face.begin(), face.end());
    return result;
}

struct EnvironmentOverride {
    explicit EnvironmentOverride(const char* value) { qputenv("TARVOX_FULL_CREATION_SHADING", value); }
    ~EnvironmentOverride() { qunsetenv("TARVOX_FULL_CREATION_SHADING"); }
};

} // namespace

TEST(Shading, PositionKeyUsesNineSignificantDigits)
{
    EXPECT_EQ(Retopo::positionKey(QVector3D(0.1f, 1.0f, -2.5f)), QStringLiteral("0.100000001,1,-2.5"));
    EXPECT_EQ(Retopo::positionKey(QVector3D(123456.789f, 0.0f, 1e-7f)), QStringLiteral("123456.789,0,1.00000001e-07"));
}

TEST(Shading, MovingOneVertexRecomputesOnlyTheGroupsAroundIt)
{
    Topology before = wavyGrid(4, 4);
    storeImportedNormals(before);
    Topology after = before;
    const std::uint32_t moved = 12; // the centre of the 5 x 5 vertices
    after.positions[moved] += QVector3D(0.2f, 0.1f, 0.5f);

    Retopo::transferShading(before, after, false);
    const Retopo::CornerFloats computed = Retopo::topologyCornerNormals([&] {
        Topology bare = after;
        bare.cornerNormals = QJsonArray();
        return bare;
    }());
    const auto vertices = cornerVertices(after);
    const std::set<std::uint32_t> around = {6, 7, 8, 11, 12, 13, 16, 17, 18};
    ASSERT_EQ(after.cornerNormals.size(), before.cornerNormals.size());
    for (std::size_t c = 0; c < vertices.size(); ++c) {
        if (around.count(vertices[c])) {
            EXPECT_EQ(normalAt(after.cornerNormals, c), normalAt(computed, c)) << c;
            EXPECT_EQ(after.cornerNormalImported.at(qsizetype(c)), false);
        } else {
            EXPECT_EQ(normalAt(after.cornerNormals, c), normalAt(before.cornerNormals, c)) << c;
            EXPECT_EQ(after.cornerNormalImported.at(qsizetype(c)), before.cornerNormalImported.at(qsizetype(c)));
        }
    }
}

TEST(Shading, UnchangedEditKeepsTheNewArrays)
{
    Topology before = wavyGrid(2, 2);
    storeImportedNormals(before);
    Topology after = before;
    after.cornerNormals = QJsonArray{1, 2, 3};
    after.cornerNormalImported = QJsonArray{false};
    Retopo::transferShading(before, after, false);
    EXPECT_EQ(after.cornerNormals, (QJsonArray{1, 2, 3}));
    EXPECT_EQ(after.cornerNormalImported, QJsonArray{false});
}

TEST(Shading, SplitSharpEdgeStaysSharpAlongTheOldLine)
{
    struct Case {
        QVector3D inserted;
        QJsonArray sharp;
    };
    const Case cases[] = {
        {{0.25f, 0.0f, 0.0f}, QJsonArray{QJsonArray{0, 4}, QJsonArray{1, 4}}},
        {{0.25f, 0.001f, 0.0f}, QJsonArray{}},
    };
    for (const Case& c : cases) {
        Topology before;
        before.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        before.faces = {{0, 1, 2, 3}};
        before.sharpEdges = QJsonArray{QJsonArray{1, 0}};
        Topology after = before;
        after.positions.push_back(c.inserted);
        after.faces = {{0, 4, 1, 2, 3}};
        after.cornerNormals = QJsonArray{0, 0, 1}; // without stored normals before, none after
        after.cornerNormalImported = QJsonArray{true};
        Retopo::transferShading(before, after, false);
        EXPECT_EQ(after.sharpEdges, c.sharp);
        EXPECT_TRUE(after.faceSmooth.isEmpty());
        EXPECT_TRUE(after.cornerNormals.isEmpty());
        EXPECT_TRUE(after.cornerNormalImported.isEmpty());
    }
}

TEST(Shading, RebuiltTopologyMatchesVerticesByPosition)
{
    Topology before = wavyGrid(2, 1); // faces (0 1 4 3) and (1 2 5 4)
    before.faceSmooth = QJsonArray{true, true};
    storeImportedNormals(before);

    // The same surface with every vertex renumbered v -> 5 - v.
    Topology after;
    for (std::uint32_t v = 0; v < 6; ++v)
        after.positions.push_back(before.positions[5 - v]);
    for (const auto& face : before.faces) {
        Retopo::Polygon renumbered;
        for (std::uint32_t v : face)
            renumbered.push_back(5 - v);
        after.faces.push_back(renumbered);
    }
    Topology plain = after;
    Retopo::transferShading(before, plain, true);
    EXPECT_EQ(plain.cornerNormals, before.cornerNormals); // corners line up face by face
    EXPECT_EQ(plain.cornerNormalImported, before.cornerNormalImported);
    EXPECT_EQ(plain.faceSmooth, before.faceSmooth);

    // A second vertex at vertex 0's place makes that position ambiguous: face 0 has no source,
    // and only the groups of the vertices that face 0 does not touch (2 and 5) are reused.
    Topology ambiguous = before;
    ambiguous.positions.push_back(before.positions[0]);
    Topology edited = after;
    Retopo::transferShading(ambiguous, edited, true);
    const Retopo::CornerFloats computed = Retopo::topologyCornerNormals(after);
    const auto vertices = cornerVertices(edited);
    for (std::size_t c = 0; c < vertices.size(); ++c) {
        const std::uint32_t original = 5 - vertices[c];
        const bool reused = original == 2 || original == 5;
        EXPECT_EQ(normalAt(edited.cornerNormals, c), reused ? normalAt(before.cornerNormals, c) : normalAt(computed, c))
            << c;
        if (!reused) {
            EXPECT_EQ(edited.cornerNormalImported.at(qsizetype(c)), false);
        }
    }
}

TEST(Shading, ReversedFaceHasNoSource)
{
    Topology before = wavyGrid(2, 1);
    storeImportedNormals(before);
    Topology after = before;
    after.faces[1] = {4, 5, 2, 1};
    Retopo::transferShading(before, after, false);
    const Retopo::CornerFloats computed = Retopo::topologyCornerNormals([&] {
        Topology bare = after;
        bare.cornerNormals = QJsonArray();
        return bare;
    }());
    // Vertices 0 and 3 touch only face 0, whose side 1-4 still joins it to the reversed face.
    const auto vertices = cornerVertices(after);
    for (std::size_t c = 0; c < vertices.size(); ++c) {
        const bool reused = vertices[c] == 0 || vertices[c] == 3;
        EXPECT_EQ(normalAt(after.cornerNormals, c), reused ? normalAt(before.cornerNormals, c) : normalAt(computed, c))
            << c;
        EXPECT_EQ(after.cornerNormalImported.at(qsizetype(c)),
                  reused ? before.cornerNormalImported.at(qsizetype(c)) : false);
    }
}

TEST(Shading, LocalPathForANewFaceMatchesTheGeneralTransfer)
{
    const int nx = 32, ny = 32;
    Topology before = wavyGrid(nx, ny);
    QJsonArray smooth;
    for (int f = 0; f < nx * ny; ++f)
        smooth.append(f % 7 != 3);
    before.faceSmooth = smooth;
    const auto at = [&](int x, int y) { return qint64(y * (nx + 1) + x); };
    before.sharpEdges = QJsonArray{QJsonArray{at(nx, 0), at(nx, 1)}, QJsonArray{at(nx - 1, 1), at(nx, 1)},
                                   QJsonArray{at(5, 5), at(6, 5)}};
    storeImportedNormals(before);

    Topology after = before;
    const auto a = std::uint32_t(after.positions.size());
    after.positions.emplace_back(float(nx + 1), 0.0f, 0.2f);
    after.positions.emplace_back(float(nx + 1), 1.0f, 0.2f);
    after.faces.push_back({std::uint32_t(at(nx, 0)), a, a + 1, std::uint32_t(at(nx, 1))});

    Topology local = after;
    ASSERT_TRUE(Retopo::creationShading(before, local));
    Topology general = after;
    {
        EnvironmentOverride full("1");
        EXPECT_FALSE(Retopo::creationShading(before, general));
        Retopo::transferShading(before, general, false);
    }
    EXPECT_EQ(local.cornerNormals, general.cornerNormals);
    EXPECT_EQ(local.cornerNormalImported, general.cornerNormalImported);
    EXPECT_EQ(local.faceSmooth, general.faceSmooth);
    EXPECT_EQ(local.sharpEdges, general.sharpEdges);
    EXPECT_EQ(local.faceSmooth.size(), qsizetype(after.faces.size()));
    EXPECT_EQ(local.sharpEdges.size(), 3);
    // Far from the new face the imported normals are untouched.
    EXPECT_EQ(normalAt(local.cornerNormals, 0), normalAt(before.cornerNormals, 0));
}

TEST(Shading, LocalPathNeedsALargeLowAndASmallEdit)
{
    Topology small = wavyGrid(31, 33); // 1023 faces
    storeImportedNormals(small);
    Topology grown = small;
    grown.faces.push_back({0, 1, 2});
    EXPECT_FALSE(Retopo::creationShading(small, grown));
    EXPECT_EQ(grown.cornerNormals, small.cornerNormals); // nothing changed

    Topology large = wavyGrid(32, 32);
    storeImportedNormals(large);
    Topology manyChanged = large;
    for (std::size_t f = 0; f < 65; ++f)
        std::reverse(manyChanged.faces[f].begin(), manyChanged.faces[f].end());
    EXPECT_FALSE(Retopo::creationShading(large, manyChanged));
    manyChanged.faces[64] = large.faces[64];
    EXPECT_TRUE(Retopo::creationShading(large, manyChanged));
}
