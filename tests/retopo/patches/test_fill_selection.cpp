// The fill of a selected boundary and its layouts: the triangulation, flips and quad pairing in the
// fill plane, several holes and a ring, and every refusal.

#include "patch_scene.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/fill_layout.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <cmath>

using PatchScene::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

constexpr float z = PatchScene::lowHeight;

// Loose vertices on the given points; `closed` joins the last to the first, `open` only consecutive ones.
Topology loopOf(const std::vector<QPointF>& points, bool closed, std::uint32_t firstIndex = 0, Topology t = {})
{
    for (const QPointF& p : points)
        t.positions.emplace_back(float(p.x()), float(p.y()), z);
    const auto n = std::uint32_t(points.size());
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        t.edges.push_back({firstIndex + i, firstIndex + i + 1});
    if (closed)
        t.edges.push_back({firstIndex + n - 1, firstIndex});
    return t;
}

std::set<std::uint64_t> keysOf(const Topology& t)
{
    std::set<std::uint64_t> keys;
    for (const auto& e : t.edges)
        keys.insert(Retopo::edgeKey(e[0], e[1]));
    return keys;
}

struct Result {
    bool ok = false;
    Topology topology;
    QString error;
};

Result fillEdges(const Topology& t, const std::set<std::uint64_t>& edges, bool trianglesOnly = false)
{
    Scene scene(t);
    Result r;
    r.topology = t;
    r.ok = scene.editor.fillSelection(r.topology, r.error, &edges, trianglesOnly, nullptr);
    return r;
}

std::vector<std::size_t> faceSizes(const Topology& t)
{
    std::vector<std::size_t> sizes;
    for (const auto& face : t.faces)
        sizes.push_back(face.size());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

const std::vector<QPointF> square{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

TEST(FillSelection, FacesOfSmallBoundaries)
{
    const Topology closedSquare = loopOf(square, true);
    const Topology openChain = loopOf({{-1, -1}, {1, -1}, {0, 1}}, false);
    const Topology hexagon = loopOf({{-2, 0}, {-1, -1.5}, {1, -1.5}, {2, 0}, {1, 1.5}, {-1, 1.5}}, true);
    const struct {
        const char* name;
        const Topology* input;
        bool trianglesOnly;
        std::vector<std::size_t> faces;
    } cases[] = {
        {"a closed square", &closedSquare, false, {4}},
        {"a closed square, triangles only", &closedSquare, true, {3, 3}},
        {"an open chain of three", &openChain, false, {3}},
        {"a hexagon", &hexagon, false, {4, 4}},
    };
    for (const auto& c : cases) {
        const Result r = fillEdges(*c.input, keysOf(*c.input), c.trianglesOnly);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(faceSizes(r.topology), c.faces) << c.name;
        EXPECT_EQ(r.topology.positions, c.input->positions) << c.name << ": no vertex is added";
    }
    // The open chain's closing side became an edge.
    const Result chain = fillEdges(openChain, keysOf(openChain));
    bool closing = false;
    for (const auto& e : chain.topology.edges)
        closing = closing || Retopo::edgeKey(e[0], e[1]) == Retopo::edgeKey(0, 2);
    EXPECT_TRUE(closing);
}

TEST(FillSelection, RefusalsLeaveTheTopologyUnchanged)
{
    const Topology closedSquare = loopOf(square, true);
    Topology branched = closedSquare;
    branched.positions.emplace_back(0.0f, -2.0f, z);
    branched.edges.push_back({0, 4});
    Topology crossing = loopOf({{-1, -1}, {1, 1}, {1, -1}, {-1, 0.5}}, true);
    Topology quadWithFace = closedSquare;
    quadWithFace.faces.push_back({0, 1, 2, 3});
    Topology twoFaces = PatchScene::sheet(2, 1, 1.0f, QPointF(-1, -0.5));
    const std::set<std::uint64_t> inner{Retopo::edgeKey(1, 4)}; // the edge between the two faces
    const struct {
        const char* name;
        const Topology* input;
        std::set<std::uint64_t> edges;
        const char* error;
    } cases[] = {
        {"nothing selected", &closedSquare, {}, "boundary has no usable surface area"},
        {"a branch", &branched, keysOf(branched), "selection must form unbranched boundary chains or closed loops"},
        {"a self-crossing loop", &crossing, keysOf(crossing),
         "boundary crosses itself, is too degenerate, or exceeds the fill work budget"},
        {"over an existing face", &quadWithFace, keysOf(closedSquare),
         "fill would overlap an existing face or create a non-manifold edge"},
        {"an edge between two faces", &twoFaces, inner, "select boundary edges, not edges between two faces"},
    };
    for (const auto& c : cases) {
        const Result r = fillEdges(*c.input, c.edges);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error.toStdString(), c.error) << c.name;
        EXPECT_EQ(r.topology.faces, c.input->faces) << c.name;
    }
}

TEST(FillSelection, VertexModeFillsAPointCloudAndRefusesInteriorEdges)
{
    // Four loose vertices, no edges: ordered by angle around their centroid.
    Topology cloud;
    for (const QPointF& p : {QPointF(1, 1), QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1)})
        cloud.positions.emplace_back(float(p.x()), float(p.y()), z);
    Scene scene(cloud);
    scene.editor.setTool(Editor::SelectTool, false, false);
    scene.editor.vertexModeCheck->setChecked(true);
    scene.editor.selectedVertices = {0, 1, 2, 3};
    Topology filled = cloud;
    QString error;
    ASSERT_TRUE(scene.editor.fillSelection(filled, error, nullptr, false, nullptr)) << error.toStdString();
    EXPECT_EQ(faceSizes(filled), std::vector<std::size_t>{4});
    // A diagonal between two non-consecutive corners is an interior edge.
    Topology diagonal = cloud;
    diagonal.edges.push_back({0, 1});
    Scene second(diagonal);
    second.editor.setTool(Editor::SelectTool, false, false);
    second.editor.vertexModeCheck->setChecked(true);
    second.editor.selectedVertices = {0, 1, 2, 3};
    Topology copy = diagonal;
    EXPECT_FALSE(second.editor.fillSelection(copy, error, nullptr, false, nullptr));
    EXPECT_EQ(error, "boundary contains existing interior edges; select an empty region");
}

TEST(FillSelection, TwoHolesInOneCallAndARingBetweenNestedLoops)
{
    Topology two = loopOf({{-3, -1}, {-1, -1}, {-1, 1}, {-3, 1}}, true);
    two = loopOf({{1, -1}, {3, -1}, {3, 1}, {1, 1}}, true, 4, two);
    const Result holes = fillEdges(two, keysOf(two));
    ASSERT_TRUE(holes.ok) << holes.error.toStdString();
    EXPECT_EQ(faceSizes(holes.topology), (std::vector<std::size_t>{4, 4}));

    Topology ring = loopOf({{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}, true);
    ring = loopOf(square, true, 4, ring);
    const Result annulus = fillEdges(ring, keysOf(ring));
    ASSERT_TRUE(annulus.ok) << annulus.error.toStdString();
    EXPECT_FALSE(annulus.topology.faces.empty());
    // Nothing covers the inner square: no new face has all its corners on the inner loop.
    for (const auto& face : annulus.topology.faces) {
        bool allInner = true;
        for (std::uint32_t v : face)
            allInner = allInner && v >= 4;
        EXPECT_FALSE(allInner);
    }
    // A nested open chain is refused.
    Topology openInside = loopOf({{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}, true);
    openInside = loopOf({{-0.5, -0.5}, {0.5, -0.5}, {0, 0.5}}, false, 4, openInside);
    const Result refused = fillEdges(openInside, keysOf(openInside));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "annular fill requires two closed boundary loops");
}

TEST(FillLayout, TriangulationFlipsAndPairing)
{
    Topology t = loopOf(square, true);
    std::vector<std::uint32_t> boundary{0, 1, 2, 3};
    const Retopo::FillPlane plane = Retopo::fillPlaneProjection(t, boundary);
    Retopo::orientFillLoop(plane, boundary);
    std::vector<Retopo::FillTriangle> triangles;
    ASSERT_TRUE(Retopo::triangulateFillPolygon(boundary, plane, triangles));
    ASSERT_EQ(triangles.size(), 2u);
    // Equally good ears: the one at the lowest corner is cut first.
    EXPECT_EQ(triangles[0], (Retopo::FillTriangle{boundary[3], boundary[0], boundary[1]}));
    const auto before = triangles;
    Retopo::flipFillTriangles(triangles, plane);
    EXPECT_EQ(triangles, before) << "an equally good flip is no improvement";
    EXPECT_EQ(Retopo::mergeTrianglePair(triangles[0], triangles[1], Retopo::edgeKey(boundary[3], boundary[1])).size(), 4u);
    // Two triangles wound against each other never merge.
    EXPECT_TRUE(Retopo::mergeTrianglePair({3, 0, 1}, {1, 3, 2}, Retopo::edgeKey(1, 3)).empty());
    // A self-crossing boundary fails before any ear is cut.
    std::vector<Retopo::FillTriangle> none;
    EXPECT_FALSE(Retopo::triangulateFillPolygon({0, 2, 1, 3}, plane, none));
    EXPECT_TRUE(none.empty());
}

} // namespace
