#include "geometry/symmetry.h"
#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

using Retopo::PointGrid;
using Retopo::Polygon;
using Retopo::Topology;

namespace {

using Edge = std::array<std::uint32_t, 2>;

Polygon sorted(Polygon p)
{
    std::sort(p.begin(), p.end());
    return p;
}

std::int64_t findVertex(const Topology& t, const QVector3D& p, float tolerance = 1e-5f)
{
    for (std::size_t i = 0; i < t.positions.size(); ++i)
        if ((t.positions[i] - p).length() <= tolerance)
            return std::int64_t(i);
    return -1;
}

// The face of `t` over the vertices at these positions (any corner order), or -1.
std::int64_t findFace(const Topology& t, const std::vector<QVector3D>& corners)
{
    Polygon wanted;
    for (const QVector3D& p : corners) {
        const std::int64_t v = findVertex(t, p);
        if (v < 0)
            return -1;
        wanted.push_back(std::uint32_t(v));
    }
    wanted = sorted(wanted);
    for (std::size_t f = 0; f < t.faces.size(); ++f)
        if (sorted(t.faces[f]) == wanted)
            return std::int64_t(f);
    return -1;
}

void addSides(Topology& t, const Polygon& face)
{
    for (std::size_t i = 0; i < face.size(); ++i)
        t.edges.push_back({face[i], face[(i + 1) % face.size()]});
}

// Two quads mirrored across x = 0 sharing the plane edge (0,0)-(0,1), plus their outer strip.
Topology symmetricStrip()
{
    Topology t;
    t.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, 1, 0}};
    t.faces = {{0, 2, 3, 1}, {0, 1, 5, 4}};
    t.edges = {{0, 2}, {2, 3}, {3, 1}, {1, 0}, {1, 5}, {5, 4}, {4, 0}};
    return t;
}

bool sameFloatBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

} // namespace

// ---- primitives ----

TEST(SymmetryPrimitives, MirrorFlipsSignBitsAndToleranceScalesWithTheMesh)
{
    const QVector3D m = Retopo::mirrorPosition(QVector3D(0.0f, 2.0f, -3.0f), 1 | 4);
    EXPECT_TRUE(std::signbit(m.x()));
    EXPECT_EQ(m, QVector3D(0.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(Retopo::symmetryTolerance({}), 1e-7f);
    EXPECT_FLOAT_EQ(Retopo::symmetryTolerance({{0.01f, 0, 0}}), 1e-7f);
    EXPECT_FLOAT_EQ(Retopo::symmetryTolerance({{3, 0, 4}, {1, 1, 1}}), 5e-6f);
    EXPECT_TRUE(Retopo::isOddCombination(1) && Retopo::isOddCombination(7) && !Retopo::isOddCombination(3));
    EXPECT_FALSE(Retopo::isMirrorCombination(2, 1 | 8));
}

TEST(PointGrid, FindsOnlyWithinTheCellEdge)
{
    std::vector<QVector3D> none;
    PointGrid empty;
    empty.build(none, 0.5f);
    EXPECT_EQ(empty.nearest(QVector3D(0, 0, 0)), -1);

    const float justOver = std::nextafter(0.5f, 1.0f);
    std::vector<QVector3D> points = {{0.5f, 0, 0}, {0, justOver, 0}, {-0.0f, 0, 7}};
    PointGrid grid;
    grid.build(points, 0.5f);
    EXPECT_EQ(grid.nearest(QVector3D(0, 0, 0)), 0);          // exactly at the edge
    EXPECT_EQ(grid.nearest(QVector3D(0, 0, 100)), -1);       // far from everything
    EXPECT_EQ(grid.nearest(QVector3D(0.0f, 0, 7)), 2);       // 0.0 and -0.0 are one place
    EXPECT_EQ(PointGrid::cellKey(QVector3D(-0.0f, 0, 0), 0.5f), PointGrid::cellKey(QVector3D(0, 0, 0), 0.5f));
    points[0] = QVector3D(justOver, 0, 0);
    EXPECT_EQ(grid.nearest(QVector3D(0, 0, 0)), -1);         // one ulp beyond

    // Appended but not inserted: invisible; inserted: found.
    points.emplace_back(5.0f, 5.0f, 5.0f);
    EXPECT_EQ(grid.nearest(QVector3D(5, 5, 5)), -1);
    grid.insert(3);
    EXPECT_EQ(grid.nearest(QVector3D(5, 5, 5)), 3);

    // Far outside the 64-bit key range: still found, never overflows.
    std::vector<QVector3D> huge = {{1e30f, -1e30f, 0}};
    PointGrid far;
    far.build(huge, 1e-7f);
    EXPECT_EQ(far.nearest(QVector3D(1e30f, -1e30f, 0)), 0);
}

TEST(PointGrid, TiesGoToTheGreatestCellThenTheLastInserted)
{
    // Same cell, same distance: the later insertion wins.
    std::vector<QVector3D> sameCell = {{0.1f, 0, 0}, {-0.1f, 0, 0}};
    PointGrid a;
    a.build(sameCell, 1.0f);
    EXPECT_EQ(a.nearest(QVector3D(0, 0, 0)), 1);
    // Different cells, same distance: the greater cell wins whatever the insertion order.
    std::vector<QVector3D> twoCells = {{0.9f, 0, 0}, {-0.9f, 0, 0}};
    PointGrid b;
    b.build(twoCells, 1.0f);
    EXPECT_EQ(b.nearest(QVector3D(0, 0, 0)), 0);
}

// ---- mirroring an edit ----

TEST(MirrorEdit, NoAxisReturnsTheEditUnchanged)
{
    const Topology before = symmetricStrip();
    Topology after = before;
    after.positions[2] = QVector3D(3, 3, 3);
    const Topology result = Retopo::mirrorEdit(before, after, 8, true);
    EXPECT_EQ(result.positions, after.positions);
}

TEST(MirrorEdit, MovedVerticesMoveTheirPartners)
{
    const Topology before = symmetricStrip();
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, QVector3D>> moves;
        std::vector<std::pair<std::uint32_t, QVector3D>> expected;
    };
    const std::vector<Case> cases = {
        {"partner follows", {{2, {1.5f, 0.2f, 0.1f}}}, {{2, {1.5f, 0.2f, 0.1f}}, {4, {-1.5f, 0.2f, 0.1f}}}},
        {"plane vertex stays on the plane", {{1, {0.3f, 1.2f, 0.5f}}}, {{1, {0.0f, 1.2f, 0.5f}}}},
        {"lower index of two moved partners wins",
         {{2, {2.0f, 0.0f, 0.0f}}, {4, {-3.0f, 0.0f, 0.0f}}},
         {{2, {2.0f, 0.0f, 0.0f}}, {4, {-2.0f, 0.0f, 0.0f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology after = before;
        for (const auto& [v, p] : c.moves)
            after.positions[v] = p;
        const Topology result = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX, true);
        EXPECT_EQ(result.faces, before.faces);
        for (const auto& [v, p] : c.expected)
            EXPECT_EQ(result.positions[v], p) << "vertex " << v;
    }

    // Without a partner before the edit, a vertex moves alone.
    Topology lopsided = before;
    lopsided.positions[4] = QVector3D(-1.2f, 0, 0);
    Topology after = lopsided;
    after.positions[2] = QVector3D(1.5f, 0, 0);
    EXPECT_EQ(Retopo::mirrorEdit(lopsided, after, Retopo::kSymmetryX, true).positions, after.positions);
}

TEST(MirrorEdit, AddedFacesGetMirrorCopiesWithTheRightWinding)
{
    // A quad added in the +X+Y quarter, masks X and Y: copies across X, Y and both.
    Topology before;
    before.positions = {{0, 0, 0}};
    Topology after = before;
    after.positions.insert(after.positions.end(), {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}});
    after.faces = {{1, 2, 3, 4}};
    addSides(after, after.faces[0]);
    const Topology result = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX | Retopo::kSymmetryY, true);
    ASSERT_EQ(result.faces.size(), 4u);
    EXPECT_EQ(result.positions.size(), 17u);
    EXPECT_EQ(result.edges.size(), 16u);
    struct Image {
        float sx, sy;
        bool reversed;
    };
    for (const Image& image : {Image{-1, 1, true}, Image{1, -1, true}, Image{-1, -1, false}}) {
        Polygon expected;
        for (std::uint32_t v : after.faces[0]) {
            const QVector3D p = after.positions[v];
            expected.push_back(std::uint32_t(findVertex(result, QVector3D(image.sx * p.x(), image.sy * p.y(), 0))));
        }
        if (image.reversed)
            std::reverse(expected.begin(), expected.end());
        EXPECT_NE(std::find(result.faces.begin(), result.faces.end(), expected), result.faces.end())
            << image.sx << ", " << image.sy;
    }

    // A face lying on the X plane is its own image and is not duplicated.
    Topology planar = before;
    planar.positions.insert(planar.positions.end(), {{0, 1, 0}, {0, 1, 1}, {0, 0, 1}});
    planar.faces = {{0, 1, 2, 3}};
    addSides(planar, planar.faces[0]);
    const Topology same = Retopo::mirrorEdit(before, planar, Retopo::kSymmetryX, true);
    EXPECT_EQ(same.faces, planar.faces);
    EXPECT_EQ(same.edges, planar.edges);
    EXPECT_EQ(same.positions.size(), planar.positions.size());
}

TEST(MirrorEdit, DeletionsRemoveTheirMirrorCounterparts)
{
    const Topology before = symmetricStrip();
    // Deleting the right face (incremental) deletes the left one too.
    Topology withoutFace = before;
    withoutFace.faces.erase(withoutFace.faces.begin());
    const Topology a = Retopo::mirrorEdit(before, withoutFace, Retopo::kSymmetryX, true);
    EXPECT_TRUE(a.faces.empty());

    // Deleting vertex 3 (1,1,0) with its face and edges, compacted: its partner (-1,1,0) goes with
    // everything around it, and the rest is renumbered in order.
    Topology after;
    after.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {-1, 1, 0}};
    after.faces = {{0, 1, 4, 3}};
    after.edges = {{0, 2}, {1, 0}, {1, 4}, {4, 3}, {3, 0}};
    const Topology b = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX, true);
    const std::vector<QVector3D> expectedPositions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    EXPECT_EQ(b.positions, expectedPositions);
    EXPECT_TRUE(b.faces.empty());
    const std::vector<Edge> expectedEdges = {{0, 2}, {1, 0}, {3, 0}};
    EXPECT_EQ(b.edges, expectedEdges);
}

TEST(MirrorEdit, ManyAddedFacesTakeTheGeneralRoadAndAreAllMirrored)
{
    // 65 separate triangles in x > 0: past the limit of the ordered difference.
    Topology before;
    before.positions = {{0, 0, 0}};
    Topology after = before;
    for (int i = 0; i < 65; ++i) {
        const auto base = std::uint32_t(after.positions.size());
        after.positions.insert(after.positions.end(),
                               {{1.0f + i, 0, 0}, {1.5f + i, 0, 0}, {1.0f + i, 1, 0}});
        after.faces.push_back({base, base + 1, base + 2});
        addSides(after, after.faces.back());
    }
    const Topology result = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX, true);
    EXPECT_EQ(result.faces.size(), 130u);
    for (int i = 0; i < 65; ++i)
        EXPECT_GE(findFace(result, {{-1.0f - i, 0, 0}, {-1.5f - i, 0, 0}, {-1.0f - i, 1, 0}}), 0) << i;
}

TEST(MirrorEdit, CarriesAttributesUnlessTheCallerDoes)
{
    Topology before;
    before.positions = {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}};
    before.faces = {{0, 1, 2}, {3, 5, 4}};
    Topology after = before;
    after.positions.insert(after.positions.end(), {{3, 0, 0}, {3, 1, 0}});
    after.faces.push_back({1, 6, 7});
    QJsonArray coordinates;
    for (int corner = 0; corner < 9; ++corner)
        coordinates << 0.1 * corner << 0.5;
    after.uvLayers = QJsonArray{QJsonObject{{"id", "uv0"}, {"coordinates", coordinates}}};

    const Topology raw = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX, true);
    ASSERT_EQ(raw.faces.size(), 4u);
    EXPECT_EQ(raw.uvLayers, after.uvLayers); // left for the caller

    // Carried: the old corners keep their UVs and the mirror face's corners get (0, 0).
    const Topology carried = Retopo::mirrorEdit(before, after, Retopo::kSymmetryX, false);
    EXPECT_EQ(carried.faces, raw.faces);
    ASSERT_EQ(carried.uvLayers.size(), 1);
    const QJsonArray uv = carried.uvLayers[0].toObject()["coordinates"].toArray();
    ASSERT_EQ(uv.size(), 24);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(uv[i].toDouble(), coordinates[i].toDouble());
    for (int i = 18; i < 24; ++i)
        EXPECT_EQ(uv[i].toDouble(), 0.0);
}

// ---- snapping and welding ----

TEST(SymmetrizeEdit, InvalidRadiusSkipsSnappingAndWelding)
{
    Topology before;
    before.positions = {{1, 1, 0}};
    Topology after = before;
    after.positions.emplace_back(0.004f, 1, 0);
    for (float radius : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        bool merged = true;
        const Topology result =
            Retopo::symmetrizeEdit(before, after, Retopo::kSymmetryX, radius, false, true, &merged, true);
        EXPECT_EQ(result.positions, after.positions) << radius;
        EXPECT_FALSE(merged);
    }
}

TEST(SymmetrizeEdit, SnapsOnlyChangedVerticesWithinTheRadius)
{
    Topology before;
    before.positions = {{0.003f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}};
    Topology after = before;
    after.positions[1] = QVector3D(0.004f, 0, 0); // moved, inside the radius
    after.positions[2] = QVector3D(0.006f, 1, 0); // moved, outside
    const Topology result =
        Retopo::snapEditToSymmetry(before, after, Retopo::kSymmetryX, 0.005f, false, nullptr, true);
    EXPECT_TRUE(sameFloatBits(result.positions[1].x(), 0.0f));
    EXPECT_EQ(result.positions[2].x(), 0.006f);
    EXPECT_EQ(result.positions[0].x(), 0.003f); // unchanged by the edit, so never snapped
}

TEST(SymmetrizeEdit, MirroredPlaneVertexWeldsNothing)
{
    Topology before;
    before.positions = {{1, 0, 0}, {-1, 0, 0}};
    Topology after = before;
    after.positions.emplace_back(0.002f, 1, 0);
    after.faces = {{0, 2, 1}};
    addSides(after, after.faces[0]);
    bool merged = true;
    const Topology result = Retopo::mirrorEditWelded(before, after, Retopo::kSymmetryX, 0.01f, &merged, true);
    EXPECT_FALSE(merged);
    EXPECT_EQ(result.positions.size(), 3u);
    EXPECT_TRUE(sameFloatBits(result.positions[2].x(), 0.0f));
    EXPECT_EQ(result.faces.size(), 1u); // the face across the plane is its own image
}

TEST(SymmetrizeEdit, WeldMergesCoincidingPlaneVerticesAndRepairs)
{
    Topology before;
    before.positions = {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    Topology after = before;
    after.positions.emplace_back(0.001f, 0.5f, 0);        // 3
    after.positions.emplace_back(0.0f, 0.5000001f, 0.0f); // 4: within the tolerance of 3 once snapped
    after.faces = {{0, 3, 1}, {0, 1, 4}, {3, 4, 0}, {2, 1, 0}};
    after.edges = {{2, 1}, {1, 0}, {0, 2}, {0, 3}, {3, 1}, {0, 4}, {4, 1}, {3, 4}};
    bool merged = false;
    const Topology result =
        Retopo::snapEditToSymmetry(before, after, Retopo::kSymmetryX, 0.01f, true, &merged, true);
    EXPECT_TRUE(merged);
    ASSERT_EQ(result.positions.size(), 4u);
    EXPECT_EQ(result.positions[3], QVector3D(0.0f, 0.5f, 0.0f)); // the first keeps its place
    // The duplicate of the first face and the collapsed one are gone.
    const std::vector<Polygon> expectedFaces = {{0, 3, 1}, {2, 1, 0}};
    EXPECT_EQ(result.faces, expectedFaces);
    const std::vector<Edge> expectedEdges = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}};
    EXPECT_EQ(result.edges, expectedEdges);
}

TEST(SymmetrizeEdit, CleanMeshesStayAsTheyAreOthersAreRepaired)
{
    // A new loose vertex snapped onto the plane makes weld points, but nothing merges.
    auto withSnappedVertex = [](const Topology& base) {
        Topology after = base;
        after.positions.emplace_back(0.001f, 5.0f, 0.0f);
        return after;
    };
    Topology quads;
    quads.positions = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {3, 0, 0}, {3, 1, 0}};
    quads.faces = {{0, 1, 2, 3}, {1, 4, 5, 2}};
    quads.edges = {{2, 3}, {3, 0}, {0, 1}, {1, 2}, {5, 2}, {1, 4}, {4, 5}};
    bool merged = true;
    const Topology a = Retopo::snapEditToSymmetry(quads, withSnappedVertex(quads), Retopo::kSymmetryX, 0.01f, true,
                                                  &merged, true);
    EXPECT_FALSE(merged);
    EXPECT_EQ(a.edges, quads.edges);
    EXPECT_EQ(a.faces, quads.faces);

    Topology pentagon;
    pentagon.positions = {{1, 0, 0}, {2, 0, 0}, {2.5f, 1, 0}, {1.5f, 2, 0}, {0.5f, 1, 0}};
    pentagon.faces = {{0, 1, 2, 3, 4}};
    pentagon.edges = {{3, 2}, {0, 1}};
    const Topology b = Retopo::snapEditToSymmetry(pentagon, withSnappedVertex(pentagon), Retopo::kSymmetryX, 0.01f,
                                                  true, nullptr, true);
    const std::vector<Edge> expected = {{0, 1}, {0, 4}, {1, 2}, {2, 3}, {3, 4}};
    EXPECT_EQ(b.edges, expected);
    EXPECT_EQ(b.faces, pentagon.faces);
}

// ---- clipping and rebuilding ----

TEST(SymmetrizeTopology, RefusesWithoutAnAxis)
{
    const Topology mesh = symmetricStrip();
    for (int mask : {0, 8, 16}) {
        Topology out;
        QString error = "stale";
        EXPECT_FALSE(Retopo::deleteOppositeSide(mesh, mask, 1, 0.0f, out, error));
        EXPECT_EQ(error, "Choose at least one symmetry axis");
        EXPECT_TRUE(out.positions.empty());
    }
}

TEST(SymmetrizeTopology, EmptySourceSideFailsDeleteButRebuildTriesTheOtherSide)
{
    Topology left;
    left.positions = {{-1, 0, 0}, {-2, 0, 0}, {-2, 1, 0}, {-1, 1, 0}};
    left.faces = {{0, 3, 2, 1}};
    addSides(left, left.faces[0]);
    Topology out;
    QString error;
    EXPECT_FALSE(Retopo::deleteOppositeSide(left, Retopo::kSymmetryX, 1, 0.0f, out, error));
    EXPECT_EQ(error, "The chosen source side is empty; choose the other side");

    int side = 0;
    ASSERT_TRUE(Retopo::rebuildSymmetricSide(left, Retopo::kSymmetryX, 1, 0.0f, out, error, &side));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(side, -1);
    EXPECT_EQ(out.faces.size(), 2u);
    EXPECT_GE(findFace(out, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}), 0);

    // An edge-only mesh with nothing on the source side fails the same way.
    Topology wire;
    wire.positions = {{-1, 0, 0}, {-2, 0, 0}};
    wire.edges = {{0, 1}};
    EXPECT_FALSE(Retopo::deleteOppositeSide(wire, Retopo::kSymmetryX, 1, 0.0f, out, error));
    EXPECT_EQ(error, "The chosen source side is empty; choose the other side");
    wire.positions.emplace_back(1.0f, 0.0f, 0.0f);
    wire.edges.push_back({0, 2});
    ASSERT_TRUE(Retopo::deleteOppositeSide(wire, Retopo::kSymmetryX, 1, 0.0f, out, error));
    ASSERT_EQ(out.edges.size(), 1u); // the crossing edge, clipped at the plane
    EXPECT_EQ(out.positions[out.edges[0][0]].x() + out.positions[out.edges[0][1]].x(), 1.0f);
}

TEST(SymmetrizeTopology, CutsFacesAtSharedCrossings)
{
    Topology mesh;
    mesh.positions = {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {1, 2, 0}, {-1, 2, 0}};
    mesh.faces = {{0, 1, 2, 3}, {3, 2, 4, 5}};
    addSides(mesh, mesh.faces[0]);
    addSides(mesh, mesh.faces[1]);
    Topology out;
    QString error;
    ASSERT_TRUE(Retopo::deleteOppositeSide(mesh, Retopo::kSymmetryX, 1, 0.0f, out, error)) << error.toStdString();
    EXPECT_EQ(out.positions.size(), 6u);
    ASSERT_EQ(out.faces.size(), 2u);
    for (const Polygon& face : out.faces)
        for (std::uint32_t v : face)
            EXPECT_GE(out.positions[v].x(), 0.0f);
    const std::int64_t shared = findVertex(out, {0, 1, 0});
    ASSERT_GE(shared, 0);
    EXPECT_EQ(out.positions[std::size_t(shared)].x(), 0.0f);
    for (const Polygon& face : out.faces)
        EXPECT_NE(std::find(face.begin(), face.end(), std::uint32_t(shared)), face.end());
    // Edges: sorted pairs, every face side present.
    EXPECT_TRUE(std::is_sorted(out.edges.begin(), out.edges.end()));
    EXPECT_EQ(out.edges.size(), 7u);
}

// Nothing lies on the opposite side: the mesh comes back as it was, its edge list included, whatever the
// list's order and directions; a list with a repeated edge is still cleaned up.
TEST(SymmetrizeTopology, NothingToDeleteKeepsTheEdgeList)
{
    Topology mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    mesh.faces = {{0, 1, 2, 3}, {1, 4, 5, 2}};
    mesh.edges = {{2, 3}, {1, 0}, {4, 5}, {2, 1}, {3, 0}, {1, 4}, {5, 2}};
    {
        Topology out;
        QString error;
        ASSERT_TRUE(Retopo::deleteOppositeSide(mesh, Retopo::kSymmetryY, 1, 0.0f, out, error)) << error.toStdString();
        EXPECT_EQ(out.edges, mesh.edges);
        EXPECT_EQ(out.faces, mesh.faces);
        EXPECT_EQ(out.positions, mesh.positions);
    }
    Topology repeated = mesh;
    repeated.edges.push_back({0, 1});
    Topology out;
    QString error;
    ASSERT_TRUE(Retopo::deleteOppositeSide(repeated, Retopo::kSymmetryY, 1, 0.0f, out, error));
    EXPECT_EQ(out.edges.size(), mesh.edges.size());
}

TEST(SymmetrizeTopology, SnapsNearPlaneVerticesByTheTolerance)
{
    // Mesh of size 1: tolerance 1e-6.
    auto triangleWith = [](float x) {
        Topology t;
        t.positions = {{x, 0, 0}, {1, 0, 0}, {0.5f, 0.5f, 0}};
        t.faces = {{0, 1, 2}};
        addSides(t, t.faces[0]);
        return t;
    };
    Topology out;
    QString error;
    ASSERT_TRUE(Retopo::deleteOppositeSide(triangleWith(1e-9f), Retopo::kSymmetryX, 1, 0.0f, out, error));
    EXPECT_EQ(out.positions.size(), 3u);
    EXPECT_EQ(out.positions[0].x(), 0.0f);

    ASSERT_TRUE(Retopo::deleteOppositeSide(triangleWith(-2e-6f), Retopo::kSymmetryX, 1, 0.0f, out, error));
    EXPECT_EQ(findVertex(out, {-2e-6f, 0, 0}, 0.0f), -1);
    for (const QVector3D& p : out.positions)
        EXPECT_GE(p.x(), 0.0f);
}

TEST(SymmetrizeTopology, RadiusThatFlattensASourceFaceIsRefused)
{
    Topology thin;
    thin.positions = {{-0.001f, 0, 0}, {0.001f, 0, 0}, {0.001f, 1, 0}, {-0.001f, 1, 0}};
    thin.faces = {{0, 1, 2, 3}};
    addSides(thin, thin.faces[0]);
    Topology out;
    QString error;
    EXPECT_FALSE(Retopo::deleteOppositeSide(thin, Retopo::kSymmetryX, 1, 0.01f, out, error));
    EXPECT_EQ(error, "Radius collapses a source face; reduce it");
    ASSERT_TRUE(Retopo::deleteOppositeSide(thin, Retopo::kSymmetryX, 1, 0.0f, out, error));
    ASSERT_EQ(out.faces.size(), 1u);
    EXPECT_EQ(out.faces[0].size(), 4u);
}

TEST(SymmetrizeTopology, QuarterIsMirroredIntoTheOtherThree)
{
    Topology quarter;
    quarter.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5f}, {0, 1, 0}};
    quarter.faces = {{0, 1, 2, 3}};
    addSides(quarter, quarter.faces[0]);
    Topology out;
    QString error;
    ASSERT_TRUE(Retopo::rebuildSymmetricSide(quarter, Retopo::kSymmetryX | Retopo::kSymmetryY, 1, 0.0f, out,
                                             error));
    EXPECT_EQ(out.positions.size(), 9u); // welded on both planes
    ASSERT_EQ(out.faces.size(), 4u);
    // Winding: the copies across one plane are reversed, the copy across both is not.
    auto faceAt = [&](float sx, float sy) {
        Polygon mapped;
        for (std::uint32_t v : quarter.faces[0]) {
            const QVector3D p = quarter.positions[v];
            mapped.push_back(std::uint32_t(findVertex(out, {sx * p.x(), sy * p.y(), p.z()})));
        }
        return mapped;
    };
    auto holds = [&](const Polygon& face) {
        return std::find(out.faces.begin(), out.faces.end(), face) != out.faces.end();
    };
    Polygon acrossX = faceAt(-1, 1), acrossY = faceAt(1, -1);
    std::reverse(acrossX.begin(), acrossX.end());
    std::reverse(acrossY.begin(), acrossY.end());
    EXPECT_TRUE(holds(faceAt(1, 1)));
    EXPECT_TRUE(holds(acrossX));
    EXPECT_TRUE(holds(acrossY));
    EXPECT_TRUE(holds(faceAt(-1, -1)));
}

TEST(SymmetrizeTopology, RebuildingASymmetricMeshKeepsItsAttributes)
{
    Topology half;
    half.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    half.faces = {{0, 1, 2, 3}};
    addSides(half, half.faces[0]);
    Topology whole;
    QString error;
    ASSERT_TRUE(Retopo::rebuildSymmetricSide(half, Retopo::kSymmetryX, 1, 0.0f, whole, error));
    ASSERT_EQ(whole.faces.size(), 2u);
    whole.faceSmooth = QJsonArray{true, false};
    whole.vertexIds = QJsonArray{"a", "b", "c", "d", "e", "f"};
    whole.edges = {{0, 1}}; // stale on purpose: recomputed

    Topology again;
    int side = 0;
    ASSERT_TRUE(Retopo::rebuildSymmetricSide(whole, Retopo::kSymmetryX, 1, 0.0f, again, error, &side));
    EXPECT_EQ(side, 1);
    EXPECT_EQ(again.positions, whole.positions);
    EXPECT_EQ(again.faces, whole.faces);
    EXPECT_EQ(again.faceSmooth, whole.faceSmooth);
    EXPECT_EQ(again.vertexIds, whole.vertexIds);
    EXPECT_EQ(again.edges.size(), 7u);
}

// ---- mirrored deletion selections ----

namespace {

struct Selection {
    std::vector<bool> vertices, edges, faces;
    explicit Selection(const Topology& t)
        : vertices(t.positions.size()), edges(t.edges.size()), faces(t.faces.size())
    {
    }
};

} // namespace

TEST(MirrorDeletionSelection, SelectsPartnersAndWhatTheyBound)
{
    const Topology strip = symmetricStrip();
    {
        Selection s(strip);
        s.vertices[3] = true; // (1, 1, 0)
        Retopo::mirrorDeletionSelection(strip, QMatrix4x4(), Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
        EXPECT_EQ(s.vertices, (std::vector<bool>{false, false, false, true, false, true}));
        EXPECT_EQ(s.faces, (std::vector<bool>{true, true}));
        EXPECT_EQ(s.edges, (std::vector<bool>{false, true, true, false, true, true, false}));
    }
    {
        // A plane vertex is its own partner.
        Selection s(strip);
        s.vertices[0] = true;
        Retopo::mirrorDeletionSelection(strip, QMatrix4x4(), Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
        EXPECT_EQ(s.vertices, (std::vector<bool>{true, false, false, false, false, false}));
        EXPECT_EQ(s.edges, (std::vector<bool>{true, false, false, true, false, false, true}));
    }
    {
        // A selected face selects its mirror face and edge, in a translated symmetry frame.
        Topology moved = strip;
        for (QVector3D& p : moved.positions)
            p += QVector3D(10, 0, 0);
        QMatrix4x4 frame;
        frame.translate(10, 0, 0);
        Selection s(moved);
        s.faces[0] = true;
        s.edges[1] = true; // (1,0)-(1,1)
        Retopo::mirrorDeletionSelection(moved, frame, Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
        EXPECT_EQ(s.faces, (std::vector<bool>{true, true}));
        EXPECT_TRUE(s.edges[5]); // (-1,1)-(-1,0)
        EXPECT_EQ(std::count(s.vertices.begin(), s.vertices.end(), true), 0);
    }
}

TEST(MirrorDeletionSelection, NothingIsAddedWithoutAPartner)
{
    Topology t = symmetricStrip();
    t.positions[5] = QVector3D(-1.0f, 1.3f, 0.0f); // breaks the symmetry of the left face
    Selection s(t);
    s.faces[0] = true;
    Retopo::mirrorDeletionSelection(t, QMatrix4x4(), Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
    EXPECT_EQ(s.faces, (std::vector<bool>{true, false}));

    Selection lone(t);
    lone.vertices[3] = true;
    Retopo::mirrorDeletionSelection(t, QMatrix4x4(), Retopo::kSymmetryX, lone.vertices, lone.edges, lone.faces);
    EXPECT_EQ(std::count(lone.vertices.begin(), lone.vertices.end(), true), 1);

    // A face whose mirrored corners exist but form no face selects nothing.
    Topology open = symmetricStrip();
    open.faces.pop_back();
    Selection f(open);
    f.faces[0] = true;
    Retopo::mirrorDeletionSelection(open, QMatrix4x4(), Retopo::kSymmetryX, f.vertices, f.edges, f.faces);
    EXPECT_EQ(f.faces, (std::vector<bool>{true}));
}

TEST(MirrorDeletionSelection, BothSearchesBreakTiesLikeTheGrid)
{
    // The selected vertex's image (-5, 0, 0) is equally far from four vertices in four different cells
    // (+y, -y, +z, -z); the grid's rule picks the greatest cell, +y, although it has the lowest index.
    Topology base;
    base.positions = {{5, 0, 0}, {-5, 0, 0}};
    const float eps = Retopo::symmetryTolerance(base.positions);
    const float apart = 0.6f * eps; // one cell away
    const float close = 0.4f * eps; // still in the middle cell
    base.positions = {{5, 0, 0}, {-5, apart, 0}, {-5, -apart, 0}, {-5, 0, apart}, {-5, 0, -apart}};
    ASSERT_EQ(Retopo::symmetryTolerance(base.positions), eps);

    PointGrid grid;
    grid.build(base.positions, eps);
    const std::int64_t expected = grid.nearest(QVector3D(-5, 0, 0));
    ASSERT_EQ(expected, 1); // the +y cell beats the others

    // A few vertices: the grid search; many far vertices: the pass over the vertices.
    for (int filler : {0, 40}) {
        Topology t = base;
        for (int i = 0; i < filler; ++i)
            t.positions.emplace_back(1.0f + 0.01f * i, 3.0f, 0.0f);
        Selection s(t);
        s.vertices[0] = true;
        Retopo::mirrorDeletionSelection(t, QMatrix4x4(), Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
        std::vector<bool> want(t.positions.size(), false);
        want[0] = want[std::size_t(expected)] = true;
        EXPECT_EQ(s.vertices, want) << filler;
    }

    // Without the two y neighbours, the tie inside one cell goes to the later index.
    for (int filler : {0, 40}) {
        Topology t;
        t.positions = {{5, 0, 0}, {-5, 0, close}, {-5, 0, -close}, {9, 0, 0}};
        for (int i = 0; i < filler; ++i)
            t.positions.emplace_back(1.0f + 0.01f * i, 3.0f, 0.0f);
        Selection s(t);
        s.vertices[0] = true;
        Retopo::mirrorDeletionSelection(t, QMatrix4x4(), Retopo::kSymmetryX, s.vertices, s.edges, s.faces);
        EXPECT_TRUE(s.vertices[2]) << filler;
        EXPECT_FALSE(s.vertices[1]) << filler;
    }
}

TEST(MirrorDeletionSelection, ThreePlanesGiveSevenPartners)
{
    Topology cube;
    for (int i = 0; i < 8; ++i)
        cube.positions.emplace_back((i & 1) ? -1.0f : 1.0f, (i & 2) ? -2.0f : 2.0f, (i & 4) ? -3.0f : 3.0f);
    Selection s(cube);
    s.vertices[0] = true;
    Retopo::mirrorDeletionSelection(cube, QMatrix4x4(), 7, s.vertices, s.edges, s.faces);
    EXPECT_EQ(std::count(s.vertices.begin(), s.vertices.end(), true), 8);
    Selection one(cube);
    one.vertices[0] = true;
    Retopo::mirrorDeletionSelection(cube, QMatrix4x4(), Retopo::kSymmetryY, one.vertices, one.edges, one.faces);
    EXPECT_EQ(one.vertices, (std::vector<bool>{true, false, true, false, false, false, false, false}));
}
