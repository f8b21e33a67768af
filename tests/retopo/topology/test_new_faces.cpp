// The gate of new polygons and the face detection of drawn edges: repeated faces, diagonals, third faces
// on an edge, folds over coplanar neighbours, orientation by camera or reference normal, and the
// triangles and quads that a new edge closes.

#include "editor_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"

#include <gtest/gtest.h>

using Retopo::Polygon;
using Retopo::Topology;

namespace {

struct Viewer : Retopo::FaceViewer {
    QMatrix4x4 view;
    bool orthographic = true;
    QMatrix4x4 faceViewMatrix() const override { return view; }
    bool faceViewOrthographic() const override { return orthographic; }
};

Viewer fromBehind()
{
    Viewer viewer;
    viewer.view.rotate(180.0f, 0, 1, 0);
    return viewer;
}

// A 3 x 2 point lattice in the z = 0 plane:
//   3 - 4 - 5
//   0 - 1 - 2
Topology lattice()
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    return t;
}

QVector3D normalOf(const Topology& t, const Polygon& face)
{
    QVector3D n;
    for (std::size_t i = 1; i + 1 < face.size(); ++i)
        n += QVector3D::crossProduct(t.positions[face[i]] - t.positions[face[0]], t.positions[face[i + 1]] - t.positions[face[0]]);
    return n;
}

} // namespace

TEST(NewFace, RefusalsLeaveTheTopologyUntouched)
{
    Topology withQuad = lattice();
    ASSERT_TRUE(Topology::isValidNewFace(Viewer(), withQuad, {0, 1, 4, 3}));
    Topology withDiagonal = lattice();
    withDiagonal.edges = {{1, 3}};
    Topology twoFaces = lattice();
    twoFaces.positions.push_back({1, -1, 0.5f});
    twoFaces.positions.push_back({1, -1, -0.5f});
    twoFaces.faces = {{0, 1, 6}, {1, 0, 7}};
    Topology triangle = lattice();
    triangle.positions.push_back({0.5f, -1.0f, 0}); // 6, below the edge 0-1
    triangle.faces = {{0, 1, 4}};
    triangle.edges = {{0, 1}, {1, 4}, {4, 0}};
    Topology tilted = lattice();
    tilted.positions.push_back({0.5f, 0.5f, 1.0f});
    tilted.faces = {{0, 1, 6}};
    struct Case {
        const char* name;
        Topology topology;
        Polygon polygon;
        bool accepted;
    };
    const Case cases[] = {
        {"a repeated vertex", lattice(), {0, 1, 1, 3}, false},
        {"fewer than three corners", lattice(), {0, 1}, false},
        {"a degenerate line", lattice(), {0, 1, 2}, false},
        {"the same vertex set as a face", withQuad, {3, 4, 1, 0}, false},
        {"a quad whose diagonal is an edge", withDiagonal, {0, 1, 4, 3}, false},
        {"the same quad without the diagonal", lattice(), {0, 1, 4, 3}, true},
        {"an edge that already has two faces", twoFaces, {0, 1, 4}, false},
        {"laid over a coplanar triangle", triangle, {0, 1, 3}, false},
        {"beside a coplanar triangle", triangle, {1, 0, 6}, true},
        {"beside a tilted face on the same side", tilted, {0, 1, 4}, true},
    };
    for (const Case& c : cases) {
        Topology topology = c.topology;
        EXPECT_EQ(Topology::isValidNewFace(Viewer(), topology, c.polygon), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(topology.faces, c.topology.faces) << c.name;
            EXPECT_EQ(topology.edges, c.topology.edges) << c.name;
        } else {
            EXPECT_EQ(topology.faces.size(), c.topology.faces.size() + 1) << c.name;
        }
    }
}

TEST(NewFace, OrientationFollowsTheViewerOrTheReferenceNormal)
{
    Topology front = lattice();
    ASSERT_TRUE(Topology::isValidNewFace(Viewer(), front, {0, 3, 4, 1}));
    EXPECT_GT(normalOf(front, front.faces[0]).z(), 0.0f);
    EXPECT_EQ(front.edges.size(), 4u);
    Topology back = lattice();
    ASSERT_TRUE(Topology::isValidNewFace(fromBehind(), back, {0, 1, 4, 3}));
    EXPECT_LT(normalOf(back, back.faces[0]).z(), 0.0f);
    // A perspective camera at +z looks at the face through its centroid.
    Viewer perspective;
    perspective.orthographic = false;
    perspective.view.translate(0, 0, -5);
    Topology seen = lattice();
    ASSERT_TRUE(Topology::isValidNewFace(perspective, seen, {0, 1, 4, 3}));
    EXPECT_GT(normalOf(seen, seen.faces[0]).z(), 0.0f);

    const QVector3D down(0, 0, -1), sideways(1, 0, 0);
    Topology along = lattice();
    ASSERT_TRUE(Topology::isValidNewFace(Viewer(), along, {0, 1, 4, 3}, &down));
    EXPECT_EQ(along.faces[0], (Polygon{3, 4, 1, 0}));
    Topology perpendicular = lattice();
    EXPECT_FALSE(Topology::isValidNewFace(Viewer(), perpendicular, {0, 1, 4, 3}, &sideways));
    EXPECT_TRUE(perpendicular.faces.empty());
}

TEST(FaceDetection, CycleSearchFindsThePathsInEdgeListOrder)
{
    // a = 0, x = 1, b = 2, y = 3 joined a-x, x-b, b-y, y-a.
    const std::vector<std::array<std::uint32_t, 2>> edges{{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    Retopo::FaceCycleSearch search;
    search.edges = &edges;
    search.incident = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
    search.start = 0;
    search.goal = 2;
    search.path = {0};
    Retopo::faceCycleSearch(search, 0);
    EXPECT_EQ(search.cycles, (std::vector<Polygon>{{0, 1, 2}, {0, 3, 2}}));
}

TEST(FaceDetection, ConnectingVerticesClosesTrianglesAndQuads)
{
    auto view = EditorFixture::makeView();
    Retopo::Editor& editor = *view->editor;
    struct Case {
        const char* name;
        Topology topology;
        std::uint32_t a, b;
        std::vector<std::size_t> faceSizes; // of the faces appended, in order
        std::size_t edgesAdded;
    };
    Topology ring = lattice();
    ring.edges = {{0, 1}, {1, 4}, {4, 3}};
    Topology quad = lattice();
    quad.edges = {{0, 1}, {1, 4}, {4, 3}, {3, 0}};
    quad.faces = {{0, 1, 4, 3}};
    Topology fan = lattice(); // the diagonal 0-4 of an open ring closes the triangles 0-1-4 and 0-3-4
    fan.edges = {{0, 1}, {1, 4}, {4, 3}, {3, 0}};
    Topology both = lattice(); // the edge 1-4 separates two open quads
    both.edges = {{0, 1}, {0, 3}, {3, 4}, {1, 2}, {2, 5}, {5, 4}};
    Topology pentagon = lattice();
    pentagon.edges = {{0, 1}, {1, 2}, {2, 5}, {5, 4}};
    pentagon.positions[4] = {1, 1.5f, 0};
    pentagon.edges.push_back({4, 3});
    const Case cases[] = {
        {"the fourth side of a ring makes a quad", ring, 3, 0, {4}, 1},
        {"a diagonal across a quad is refused", quad, 0, 4, {}, 0},
        {"a diagonal of an open ring gives two triangles", fan, 0, 4, {3, 3}, 1},
        {"an edge between two open regions closes both", both, 1, 4, {4, 4}, 1},
        {"five sides never make a face", pentagon, 3, 0, {}, 1},
        {"an existing edge is not drawn again", ring, 1, 4, {}, 0},
    };
    for (const Case& c : cases) {
        Topology topology = c.topology;
        editor.connectVertices(topology, c.a, c.b);
        EXPECT_EQ(topology.edges.size(), c.topology.edges.size() + c.edgesAdded) << c.name;
        ASSERT_EQ(topology.faces.size(), c.topology.faces.size() + c.faceSizes.size()) << c.name;
        for (std::size_t k = 0; k < c.faceSizes.size(); ++k) {
            const Polygon& face = topology.faces[c.topology.faces.size() + k];
            EXPECT_EQ(face.size(), c.faceSizes[k]) << c.name;
            EXPECT_GT(normalOf(topology, face).z(), 0.0f) << c.name << ": faces the camera";
        }
    }
}

TEST(FaceDetection, TriangleComesBeforeQuadAroundTheSameVertex)
{
    auto view = EditorFixture::makeView();
    // The edge 0-4 closes the triangle 0-1-4 and the quad 0-3-6-4: the triangle comes first.
    Topology t = lattice();
    t.positions.push_back({0.5f, 2.0f, 0}); // 6
    t.edges = {{0, 1}, {1, 4}, {0, 3}, {3, 6}, {6, 4}};
    view->editor->connectVertices(t, 0, 4);
    ASSERT_EQ(t.faces.size(), 2u);
    EXPECT_EQ(t.faces[0].size(), 3u);
    EXPECT_EQ(t.faces[1].size(), 4u);
}
