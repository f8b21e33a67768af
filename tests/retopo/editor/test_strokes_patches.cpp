// The Strokes tool's patch kinds drawn with the stroke step on a plane: C and L corner patches, bridges
// between two boundaries, Equals strips between existing sides and the grid patch a stroke between two
// boundary vertices closes; and the refusals of each, which leave the mesh and the history alone.

#include "editor_fixture.h"
#include "stroke_scene.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "geometry/contour_section.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/strokes_patches.h"

#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

using Retopo::Editor;
using Retopo::Topology;

namespace {

using Cell = std::pair<double, double>;

// Grid points (x, y) sit at world (x - 1.5, y - 1.5, 0), so that the figures stay in view.
QVector3D world(double x, double y)
{
    return QVector3D(float(x - 1.5), float(y - 1.5), 0.0f);
}

// A mesh of faces given by their grid points (counter-clockwise, facing +Z); vertices are numbered in
// (y, x) order of the points used.
struct GridMesh {
    Topology topology;
    std::map<Cell, std::uint32_t> index;
    std::uint32_t at(double x, double y) const { return index.at({y, x}); }
};

GridMesh gridMesh(const std::vector<std::vector<Cell>>& faces)
{
    GridMesh mesh;
    for (const auto& face : faces)
        for (const auto& [x, y] : face)
            mesh.index.emplace(Cell{y, x}, 0);
    std::vector<QVector3D> positions;
    for (auto& [key, value] : mesh.index) {
        value = std::uint32_t(positions.size());
        positions.push_back(world(key.second, key.first));
    }
    std::vector<Retopo::Polygon> polygons;
    for (const auto& face : faces) {
        Retopo::Polygon polygon;
        for (const auto& [x, y] : face)
            polygon.push_back(mesh.at(x, y));
        polygons.push_back(polygon);
    }
    mesh.topology = TopologyFixture::fromFaces(std::move(positions), std::move(polygons));
    return mesh;
}

// Unit cells by their lower-left grid point.
std::vector<std::vector<Cell>> cells(const std::vector<std::pair<int, int>>& lowerLeft)
{
    std::vector<std::vector<Cell>> faces;
    for (const auto& [x, y] : lowerLeft)
        faces.push_back({{x, y}, {x + 1.0, y}, {x + 1.0, y + 1.0}, {x, y + 1.0}});
    return faces;
}

// The stroke scene over a flat High, drawn through grid points.
struct PatchStrokeScene : StrokeScene {
    explicit PatchStrokeScene(const Topology& low)
        : StrokeScene(EditorFixture::square(8.0f), low)
    {
    }
    void drag(const std::vector<std::pair<double, double>>& points)
    {
        std::vector<QVector3D> through;
        for (const auto& [x, y] : points)
            through.push_back(world(x, y));
        StrokeScene::drag(through);
    }
};

// Every edge has at most two faces, and no two faces run an edge the same way: the new faces turn as
// their neighbours do.
void expectManifoldAndWound(const Topology& t, const char* name)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const auto& face : t.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++directed[{face[i], face[(i + 1) % face.size()]}];
    for (const auto& [edge, count] : directed)
        EXPECT_EQ(count, 1) << name << ": edge " << edge.first << "-" << edge.second;
    for (std::size_t i = 1; i < t.edges.size(); ++i)
        EXPECT_LT(t.edges[i - 1], t.edges[i]) << name;
}

std::vector<std::uint32_t> verticesAt(const GridMesh& m, const std::vector<Cell>& points)
{
    std::vector<std::uint32_t> out;
    for (const auto& [x, y] : points)
        out.push_back(m.at(x, y));
    return out;
}

std::vector<Cell> row(int fromX, int toX, int y)
{
    std::vector<Cell> points;
    for (int x = fromX; x <= toX; ++x)
        points.push_back({x, y});
    return points;
}

std::vector<Cell> joined(std::vector<Cell> a, const std::vector<Cell>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A closed band of four quads between two squares about the view's centre (grid point (1.5, 1.5)).
std::vector<std::vector<Cell>> squareBand(double inner, double outer)
{
    const auto corner = [](double half, int i) {
        const double x = i == 1 || i == 2 ? half : -half, y = i >= 2 ? half : -half;
        return Cell{1.5 + x, 1.5 + y};
    };
    std::vector<std::vector<Cell>> faces;
    for (int i = 0; i < 4; ++i)
        faces.push_back({corner(outer, i), corner(outer, (i + 1) % 4), corner(inner, (i + 1) % 4), corner(inner, i)});
    return faces;
}

std::vector<std::vector<Cell>> concat(std::vector<std::vector<Cell>> a, const std::vector<std::vector<Cell>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(StrokesPatches, EachPatchKindThroughTheStrokeStep)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Cell>> faces;
        std::vector<Cell> selection;
        int mode;
        int rowsBox;
        std::vector<std::pair<double, double>> stroke;
        QString label;
        int newVertices;
        int newFaces;
        std::vector<Cell> placed; // grid points where the strip must have put a vertex
    };
    const auto strip = cells({{0, 0}, {1, 0}, {2, 0}});
    const Case cases[] = {
        // Up from the chain's start, across, down to its end: two rows between the chain and the top.
        {"C strip", strip, row(0, 3, 1), 4, 2, {{0, 1}, {0, 3}, {3, 3}, {3, 1}}, "C Strip · 3 segments · 2 rows", 8, 6,
         {{0, 2}, {1, 2}, {3, 2}, {0, 3}, {2, 3}}},
        // The same drawn from the chain's other end.
        {"C strip from the last end", strip, row(0, 3, 1), 0, 1, {{3, 1}, {3, 3}, {0, 3}, {0, 1}},
         "C Strip · 3 segments · 1 rows", 4, 3, {{0, 3}, {3, 3}}},
        // Up, across, and onto the side that rises from the chain's far end: one row per side edge (not
        // the Rows value), the last column on the side's vertices.
        {"L strip", cells({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}), row(0, 3, 1), 0, 5,
         {{0, 1}, {0, 3}, {3, 3}}, "L Strip · 3 segments · 2 rows", 6, 6, {{0, 2}, {2, 2}, {1, 3}}},
        // Drawn from the side's end towards the chain, it is taken as drawn from the chain.
        {"L strip drawn from the side", cells({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}), row(0, 3, 1), 0, 1,
         {{3, 3}, {0, 3}, {0, 1}}, "L Strip · 3 segments · 2 rows", 6, 6, {{1, 2}, {0, 3}}},
        // Two selected sides: the last row is the other side's vertices.
        {"bridge between selected sides", concat(cells({{0, -1}, {1, -1}, {2, -1}}), cells({{0, 2}, {1, 2}, {2, 2}})),
         joined(row(0, 3, 0), row(0, 3, 2)), 3, 2, {{0, 0}, {0, 2}},
         "I Strip / Bridge · 3 segments · 2 rows", 4, 6, {{0, 1}, {3, 1}}},
        // Only the chain selected: the stroke's end picks the boundary path of the chain's length.
        {"bridge to the nearest boundary", concat(cells({{0, -1}, {1, -1}, {2, -1}}), cells({{0, 2}, {1, 2}, {2, 2}})),
         row(0, 3, 0), 0, 3, {{1, 0}, {1, 2}}, "I Strip / Bridge · 3 segments · 3 rows", 8, 9,
         {{0, 2.0 / 3.0}, {3, 4.0 / 3.0}}},
        // From a closed chain out to the loop around it: the loop turns so the stroke's end meets its start.
        {"bridge from a loop to the loop around it", concat(squareBand(0.5, 1.0), squareBand(2.0, 2.5)),
         {{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}, {0.5, 2.5}}, 0, 2, {{0.5, 0.5}, {-0.5, -0.5}},
         "I Strip / Bridge · 4 segments · 2 rows", 4, 8, {{0, 0}, {3, 0}, {3, 3}, {0, 3}}},
        // Parallel to the chain between two existing sides of two edges: their vertices close each row.
        {"Equals strip between sides", cells({{0, 0}, {1, 0}, {2, 0}, {-1, 1}, {-1, 2}, {3, 1}, {3, 2}}), row(0, 3, 1),
         0, 1, {{0, 3}, {3, 3}}, "Equals Strip · 3 segments · 2 rows", 4, 6, {{1, 2}, {2, 2}, {1, 3}}},
    };
    for (const Case& c : cases) {
        const GridMesh m = gridMesh(c.faces);
        PatchStrokeScene scene(m.topology);
        Editor& e = scene.editor();
        e.setStrokesMode(c.mode, false);
        e.strokesRowsEdit->setValue(c.rowsBox);
        for (std::uint32_t v : verticesAt(m, c.selection))
            e.selectedVertices.insert(v);
        scene.drag(c.stroke);
        ASSERT_EQ(e.history.size(), 1u) << c.name << ": " << e.strokeMessage.toStdString();
        const Topology& t = scene.mesh();
        EXPECT_EQ(e.strokesStatusLabel->text(), c.label) << c.name;
        EXPECT_EQ(int(t.positions.size() - m.topology.positions.size()), c.newVertices) << c.name;
        EXPECT_EQ(int(t.faces.size() - m.topology.faces.size()), c.newFaces) << c.name;
        for (const auto& face : t.faces)
            EXPECT_EQ(face.size(), 4u) << c.name;
        expectManifoldAndWound(t, c.name);
        for (const QVector3D& p : t.positions)
            EXPECT_NEAR(p.z(), 0.0f, 1e-4f) << c.name;
        for (const auto& [x, y] : c.placed)
            EXPECT_TRUE(std::any_of(t.positions.begin(), t.positions.end(),
                                    [&](const QVector3D& p) { return (p - world(x, y)).length() < 0.02f; }))
                << c.name << ": nothing at (" << x << ", " << y << ")";
    }
}

TEST(StrokesPatches, AStrokeBetweenTwoBoundaryVerticesWithNothingSelectedClosesAGrid)
{
    const GridMesh m = gridMesh(cells({{0, 0}, {1, 0}, {2, 0}}));
    PatchStrokeScene scene(m.topology);
    Editor& e = scene.editor();
    scene.drag({{0, 1}, {0, 2}, {3, 2}, {3, 1}});
    ASSERT_EQ(e.history.size(), 1u) << e.strokeMessage.toStdString();
    EXPECT_TRUE(e.strokesStatusLabel->text().startsWith(QStringLiteral("Grid"))) << e.strokesStatusLabel->text().toStdString();
    EXPECT_TRUE(e.strokesStatusLabel->text().endsWith(QStringLiteral("quads")));
    const Topology& t = scene.mesh();
    EXPECT_EQ(t.faces.size(), 6u);
    for (const auto& face : t.faces)
        EXPECT_EQ(face.size(), 4u);
    expectManifoldAndWound(t, "grid patch");

    // The same stroke with the chain selected is a corner patch instead.
    PatchStrokeScene selected(m.topology);
    for (std::uint32_t v : verticesAt(m, row(0, 3, 1)))
        selected.editor().selectedVertices.insert(v);
    selected.drag({{0, 1}, {0, 2}, {3, 2}, {3, 1}});
    ASSERT_EQ(selected.editor().history.size(), 1u) << selected.editor().strokeMessage.toStdString();
    EXPECT_TRUE(selected.editor().strokesStatusLabel->text().startsWith(QStringLiteral("C Strip")));
}

TEST(StrokesPatches, RefusalsPostTheirReasonAndLeaveTheMesh)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Cell>> faces;
        std::vector<Cell> selection;
        std::vector<std::pair<double, double>> stroke;
        QString message;
        int mode = 0;
    };
    const auto lower = cells({{0, -1}, {1, -1}, {2, -1}});
    const auto upper = cells({{0, 2}, {1, 2}, {2, 2}});
    // A triangle's boundary has no path of three edges.
    std::vector<std::vector<Cell>> withTriangle = lower;
    withTriangle.push_back({{0, 2}, {1, 2}, {0, 3}});
    // The right side is one tall quad: one edge against the left side's two.
    auto unequalSides = cells({{0, 0}, {1, 0}, {2, 0}, {-1, 1}, {-1, 2}});
    unequalSides.push_back({{3, 1}, {4, 1}, {4, 3}, {3, 3}});
    const Case cases[] = {
        {"C strip with one turn", cells({{0, 0}, {1, 0}, {2, 0}}), row(0, 3, 1), {{0, 1}, {1.5, 3}, {3, 1}},
         "Draw clear patch corners"},
        {"selected sides of different counts", concat(lower, cells({{0, 2}, {1, 2}})), joined(row(0, 3, 0), row(0, 2, 2)),
         {{0, 0}, {0, 2}}, "Bridge: both selected sides need the same number of edges"},
        {"bridge stroke ending between the sides", concat(lower, upper), joined(row(0, 3, 0), row(0, 3, 2)),
         {{0, 0}, {0, 1.2}}, "Bridge: finish the stroke on the other selected side"},
        {"closed selected side", concat(cells({{0, -1}}), upper), joined({{0, -1}, {1, -1}, {1, 0}, {0, 0}}, row(0, 1, 2)),
         {{0, 0}, {0, 2}}, "Bridge: select two open, unbranched boundary chains"},
        {"no boundary of the chain's length at the end", withTriangle, row(0, 3, 0), {{0, 0}, {0, 2}},
         "Bridge needs a compatible boundary count and anchor; select the intended side"},
        {"Equals strip between unequal sides", unequalSides, row(0, 3, 1), {{0, 3}, {3, 3}},
         "Side boundaries have different counts; select compatible sides"},
        {"corner patch mode from the chain's middle", cells({{0, 0}, {1, 0}, {2, 0}}), row(0, 3, 1),
         {{1, 1}, {1, 3}, {3, 3}, {3, 1}}, "Patch: draw from one boundary end to the other end or its connected side", 4},
    };
    for (const Case& c : cases) {
        const GridMesh m = gridMesh(c.faces);
        PatchStrokeScene scene(m.topology);
        Editor& e = scene.editor();
        e.setStrokesMode(c.mode, false);
        for (std::uint32_t v : verticesAt(m, c.selection))
            e.selectedVertices.insert(v);
        scene.drag(c.stroke);
        EXPECT_TRUE(e.history.empty()) << c.name;
        EXPECT_TRUE(Editor::topologiesEqual(m.topology, scene.mesh(), true)) << c.name;
        ASSERT_FALSE(scene.messages.isEmpty()) << c.name;
        EXPECT_EQ(scene.messages.last(), c.message) << c.name;
    }
}

TEST(StrokesPatches, SmoothingBendsABridgeOutOfTheFacesOnBothSides)
{
    // Each end column leaves its first face on the lower side and enters its first face on the upper
    // side; with full smoothing the middle row bows out sideways by the same amount at both ends.
    const GridMesh m = gridMesh(concat(cells({{0, -1}, {1, -1}, {2, -1}}), cells({{0, 2}, {1, 2}, {2, 2}})));
    PatchStrokeScene scene(m.topology);
    Editor& e = scene.editor();
    e.strokesRowsEdit->setValue(2);
    ASSERT_TRUE(e.setStrokesShape(0, 100, 100, 100, false));
    for (std::uint32_t v : verticesAt(m, joined(row(0, 3, 0), row(0, 3, 2))))
        e.selectedVertices.insert(v);
    scene.drag({{0, 0}, {0, 2}});
    ASSERT_EQ(e.history.size(), 1u) << e.strokeMessage.toStdString();
    const Topology& t = scene.mesh();
    ASSERT_EQ(t.positions.size(), m.topology.positions.size() + 4);
    const float bow = float(std::sqrt(0.5)) * 0.5f; // (|C| / sqrt 2) x (u(1-u)^2 + u^2(1-u)) at u = 1/2, twice
    EXPECT_LT((t.positions[m.topology.positions.size()] - world(-bow, 1)).length(), 0.02f);
    EXPECT_LT((t.positions.back() - world(3 + bow, 1)).length(), 0.02f);
}

TEST(StrokesPatches, BoundaryPathsAndTheirBoundedEnumeration)
{
    // A square ring 0-1-2-3 with a tail 2-4.
    Retopo::BoundaryAdjacency ring{{0, {1, 3}}, {1, {0, 2}}, {2, {1, 3, 4}}, {3, {2, 0}}, {4, {2}}};
    EXPECT_EQ(Retopo::sideBoundaryPath(ring, {}, 0, 2), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(Retopo::sideBoundaryPath(ring, {1}, 0, 2), (std::vector<std::uint32_t>{0, 3, 2}));
    EXPECT_TRUE(Retopo::sideBoundaryPath(ring, {1, 3}, 0, 2).empty());
    EXPECT_TRUE(Retopo::sideBoundaryPath(ring, {}, 0, -1).empty());
    EXPECT_TRUE(Retopo::sideBoundaryPath(ring, {}, 2, 2).empty());

    Retopo::BoundaryPathEnumeration paths;
    paths.adjacency = &ring;
    paths.current = {0};
    Retopo::enumerateBoundaryPaths(paths, 3);
    EXPECT_EQ(paths.results, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 3, 2, 1}, {0, 3, 2, 4}}));

    // A dense boundary: every vertex of a 40-vertex clique. The enumeration stops at 128 paths.
    Retopo::BoundaryAdjacency dense;
    for (std::uint32_t a = 0; a < 40; ++a)
        for (std::uint32_t b = 0; b < 40; ++b)
            if (a != b)
                dense[a].push_back(b);
    Retopo::BoundaryPathEnumeration many;
    many.adjacency = &dense;
    many.current = {0};
    Retopo::enumerateBoundaryPaths(many, 6);
    EXPECT_EQ(many.results.size(), 128u);
    // And at 8192 steps when complete paths are rare: a long enumeration with no path of that length.
    Retopo::BoundaryPathEnumeration steps;
    steps.adjacency = &dense;
    steps.current = {0};
    Retopo::enumerateBoundaryPaths(steps, 60);
    EXPECT_TRUE(steps.results.empty());
    EXPECT_GT(steps.steps, 8192);

    // The L side search: round a boundary ring from the stroke's end vertex to the chain's far end, and no
    // further than 8192 steps, which bounds the L strip's rows.
    const auto ringOf = [](std::uint32_t n) {
        Retopo::BoundaryAdjacency adjacency;
        for (std::uint32_t v = 0; v < n; ++v)
            adjacency[v] = {(v + n - 1) % n, (v + 1) % n};
        return adjacency;
    };
    // Chain 0-1-2 starting at 0: the far end is 2; the side runs 2-3-4-5 to the end vertex 5.
    EXPECT_EQ(Retopo::lStripSidePath(ringOf(12), {0, 1, 2}, 0, 5), (std::vector<std::uint32_t>{2, 3, 4, 5}));
    EXPECT_TRUE(Retopo::lStripSidePath(ringOf(40000), {0, 1, 2}, 0, 20000).empty());
}
