// The edit actions that add faces, end to end through the real fill and Grid Fill routines: a polygon
// through given vertices ("appendFace"), closed border loops filled ("fillRegion"), and quad grids
// over the reference on an open U, between two chains and inside a closed loop ("gridFill",
// "bridgeGrid", "cappedGrid"): what each builds, its orientation, one history entry and its undo.

#include "history_fixture.h"
#include "operation_fixtures.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using Retopo::Editor;
using Retopo::Polygon;
using Retopo::Topology;

namespace {

struct Scene : HistoryFixture::Scene {
    explicit Scene(const Topology& low) : HistoryFixture::Scene(low) { view->buffersDirty = false; }
};

// The index of the edge a-b in the edge list (either direction), or -1.
int edgeIndex(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t i = 0; i < t.edges.size(); ++i)
        if ((t.edges[i][0] == a && t.edges[i][1] == b) || (t.edges[i][0] == b && t.edges[i][1] == a))
            return int(i);
    return -1;
}

// The edge indices of the closed or open path through the given vertices.
QJsonArray pathEdges(const Topology& t, const std::vector<std::uint32_t>& path, bool closed)
{
    QJsonArray indices;
    for (std::size_t i = 0; i + 1 < path.size() + (closed ? 1 : 0); ++i) {
        const int e = edgeIndex(t, path[i], path[(i + 1) % path.size()]);
        EXPECT_GE(e, 0) << path[i] << "-" << path[(i + 1) % path.size()];
        indices.append(e);
    }
    return indices;
}

QVector3D normalOf(const Topology& t, const Polygon& face)
{
    QVector3D n;
    for (std::size_t i = 1; i + 1 < face.size(); ++i)
        n += QVector3D::crossProduct(t.positions[face[i]] - t.positions[face[0]],
                                     t.positions[face[i + 1]] - t.positions[face[0]]);
    return n;
}

// A chain of loose edges through points of the reference plane (z = 0).
Topology chain(const std::vector<QPointF>& points, bool closed = false)
{
    Topology t;
    for (const QPointF& p : points)
        t.positions.emplace_back(float(p.x()), float(p.y()), 0.0f);
    for (std::uint32_t i = 0; i + 1 < points.size(); ++i)
        t.edges.push_back({i, i + 1});
    if (closed)
        t.edges.push_back({std::uint32_t(points.size() - 1), 0});
    return t;
}

// What every successful fill must hold: the old vertices stay where they were, the old faces come
// first unchanged, every new face faces +Z, no edge has more than two faces and the given border
// edges now have exactly one more face than before; one history entry, undone exactly.
void expectFilled(Scene& s, const Topology& before, const std::vector<std::array<std::uint32_t, 2>>& border)
{
    const Topology& after = s.mesh();
    ASSERT_GT(after.faces.size(), before.faces.size());
    for (std::size_t v = 0; v < before.positions.size(); ++v)
        EXPECT_EQ(after.positions[v], before.positions[v]) << v;
    for (std::size_t f = 0; f < before.faces.size(); ++f)
        EXPECT_EQ(after.faces[f], before.faces[f]) << f;
    for (std::size_t f = before.faces.size(); f < after.faces.size(); ++f)
        EXPECT_GT(normalOf(after, after.faces[f]).z(), 0.0f) << "new face " << f;
    const std::map<std::uint64_t, int> counts = Retopo::faceCountsByEdgeKey(after);
    const std::map<std::uint64_t, int> old = Retopo::faceCountsByEdgeKey(before);
    for (const auto& [key, count] : counts)
        EXPECT_LE(count, 2);
    for (const auto& [a, b] : border) {
        const std::uint64_t key = Retopo::edgeKey(a, b);
        const int was = old.count(key) ? old.at(key) : 0;
        EXPECT_EQ(counts.count(key) ? counts.at(key) : 0, was + 1) << a << "-" << b;
    }
    ASSERT_EQ(s.editor().history.size(), 1u);
    s.editor().stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true));
}

} // namespace

TEST(FillActionsEndToEnd, AppendFaceFollowsTheGivenNormal)
{
    // The 3 x 3 grid without its middle face (5, 6, 10, 9); its sides are still edges.
    Topology holed = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    holed.faces.erase(holed.faces.begin() + 4);
    const struct {
        const char* name;
        QJsonArray corners;
        QJsonArray normal;
        bool upwards;
    } cases[] = {
        {"quad, normal up", {5, 6, 10, 9}, {0, 0, 1}, true},
        {"quad listed clockwise, normal up", {9, 10, 6, 5}, {0, 0, 3}, true},
        {"quad, normal down", {5, 6, 10, 9}, {0, 0, -1}, false},
        {"triangle, normal up", {5, 10, 9}, {0, 0, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(holed);
        ASSERT_EQ(s.editor().topologyOperation({{"action", "appendFace"}, {"vertexIndices", c.corners}, {"normal", c.normal}},
                                               nullptr),
                  "");
        ASSERT_EQ(s.mesh().faces.size(), holed.faces.size() + 1);
        const Polygon& face = s.mesh().faces.back();
        std::set<std::uint32_t> corners;
        for (const QJsonValue& v : c.corners)
            corners.insert(std::uint32_t(v.toInt()));
        EXPECT_EQ(std::set<std::uint32_t>(face.begin(), face.end()), corners);
        EXPECT_EQ(normalOf(s.mesh(), face).z() > 0, c.upwards);
        EXPECT_EQ(s.mesh().positions, holed.positions);
        for (std::size_t k = 0; k < face.size(); ++k)
            EXPECT_GE(edgeIndex(s.mesh(), face[k], face[(k + 1) % face.size()]), 0); // every side is an edge
        ASSERT_EQ(s.editor().history.size(), 1u);
        s.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), holed, true));
    }
}

TEST(FillActionsEndToEnd, FillRegionClosesTheHole)
{
    // A 4 x 3 grid without its two middle faces: a hole of six border edges and no vertex inside.
    const Topology grid = TopologyFixture::quadGrid(4, 3, 0, 0, 0);
    std::vector<Polygon> faces = grid.faces;
    faces.erase(faces.begin() + 5, faces.begin() + 7);
    const Topology holed = TopologyFixture::fromFaces(grid.positions, faces);
    const std::vector<std::uint32_t> loop{6, 7, 8, 13, 12, 11};
    std::vector<std::array<std::uint32_t, 2>> border;
    for (std::size_t i = 0; i < loop.size(); ++i)
        border.push_back({loop[i], loop[(i + 1) % loop.size()]});
    for (const bool trianglesOnly : {false, true}) {
        SCOPED_TRACE(trianglesOnly ? "triangles only" : "quads allowed");
        Scene s(holed);
        ASSERT_EQ(s.editor().topologyOperation({{"action", "fillRegion"},
                                                {"boundaryEdgeIndices", pathEdges(holed, loop, true)},
                                                {"normal", QJsonArray{0, 0, 1}},
                                                {"trianglesOnly", trianglesOnly}},
                                               nullptr),
                  "");
        const Topology after = s.mesh();
        for (std::size_t f = holed.faces.size(); f < after.faces.size(); ++f) {
            if (trianglesOnly)
                EXPECT_EQ(after.faces[f].size(), 3u);
            for (std::uint32_t v : after.faces[f]) // the hole's own corners, or new vertices inside it
                EXPECT_TRUE(std::count(loop.begin(), loop.end(), v) || v >= holed.positions.size()) << v;
        }
        expectFilled(s, holed, border);
    }
    // The same loop filled with its normal pointing down gives faces facing down.
    Scene s(holed);
    ASSERT_EQ(s.editor().topologyOperation({{"action", "fillRegion"},
                                            {"boundaryEdgeIndices", pathEdges(holed, loop, true)},
                                            {"normal", QJsonArray{0, 0, -1}}},
                                           nullptr),
              "");
    ASSERT_GT(s.mesh().faces.size(), holed.faces.size());
    EXPECT_LT(normalOf(s.mesh(), s.mesh().faces.back()).z(), 0.0f);
}

TEST(FillActionsEndToEnd, GridActionsBuildOverTheReference)
{
    {
        // An open U of six edges: three rows of two quads, one new vertex in the middle row and one
        // closing the top.
        const Topology u = chain({{-0.5, 0.5}, {-0.5, 0}, {-0.5, -0.5}, {0, -0.5}, {0.5, -0.5}, {0.5, 0}, {0.5, 0.5}});
        Scene s(u);
        ASSERT_EQ(s.editor().topologyOperation({{"action", "gridFill"}, {"boundaryEdgeIndices", pathEdges(u, {0, 1, 2, 3, 4, 5, 6}, false)}},
                                               nullptr),
                  "");
        EXPECT_EQ(s.mesh().positions.size(), u.positions.size() + 2);
        EXPECT_EQ(s.mesh().faces.size(), 4u);
        for (const Polygon& face : s.mesh().faces)
            EXPECT_EQ(face.size(), 4u);
        expectFilled(s, u, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}});
    }
    {
        // Two strips of two quads, half a unit apart: the facing sides (1-5-9 and 2-6-10) are bridged by
        // one quad a row, or with one internal edge by two quads a row and three new vertices.
        std::vector<QVector3D> positions;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                positions.emplace_back(-0.75f + 0.5f * float(column), -0.5f + float(row), 0.0f);
        std::vector<Polygon> faces;
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t column : {0u, 2u})
                faces.push_back({row * 4 + column, row * 4 + column + 1, (row + 1) * 4 + column + 1, (row + 1) * 4 + column});
        const Topology strips = TopologyFixture::fromFaces(positions, faces);
        const struct {
            int cuts;
            std::size_t faces, vertices;
        } bridges[] = {{0, 2, 0}, {1, 4, 3}};
        for (const auto& c : bridges) {
            SCOPED_TRACE(c.cuts);
            Scene s(strips);
            QJsonArray border = pathEdges(strips, {1, 5, 9}, false);
            for (const QJsonValue& e : pathEdges(strips, {2, 6, 10}, false))
                border.append(e);
            ASSERT_EQ(s.editor().topologyOperation({{"action", "bridgeGrid"}, {"boundaryEdgeIndices", border}, {"internalCuts", c.cuts}},
                                                   nullptr),
                      "");
            EXPECT_EQ(s.mesh().faces.size(), strips.faces.size() + c.faces);
            EXPECT_EQ(s.mesh().positions.size(), strips.positions.size() + c.vertices);
            expectFilled(s, strips, {{1, 5}, {5, 9}, {2, 6}, {6, 10}});
        }
    }
    {
        // A closed ring of eight edges around a square: capped with quads.
        const std::vector<QPointF> ring{{-0.5, -0.5}, {0, -0.5}, {0.5, -0.5}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}, {-0.5, 0.5}, {-0.5, 0}};
        const Topology loop = chain(ring, true);
        Scene s(loop);
        ASSERT_EQ(s.editor().topologyOperation({{"action", "cappedGrid"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 3, 4, 5, 6, 7}}},
                                               nullptr),
                  "");
        for (const Polygon& face : s.mesh().faces)
            EXPECT_EQ(face.size(), 4u);
        std::vector<std::array<std::uint32_t, 2>> border;
        for (std::uint32_t i = 0; i < 8; ++i)
            border.push_back({i, (i + 1) % 8});
        expectFilled(s, loop, border);
    }
}
