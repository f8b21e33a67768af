// The Make Faces proposal of point-by-point creation: which vertices are open boundary, which candidate
// faces are valid on screen, and which triangle or quad a click proposes.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/ops/make_faces.h"
#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"

#include <QCheckBox>

#include <gtest/gtest.h>

using Retopo::Editor;

namespace {

// Three quads around the vertex 4 at the origin, filling every quadrant but the upper right one:
//   6 --- 7
//   |  F  |
//   3 --- 4 --- 5
//   |  F  |  F  |
//   0 --- 1 --- 2
// Coordinates are screen pixels times `scale`, y up.
Retopo::Topology cornerMesh(float scale = 1.0f, float z = 0.0f)
{
    Retopo::Topology mesh;
    const float points[8][2] = {{-100, -100}, {0, -100}, {100, -100}, {-100, 0}, {0, 0}, {100, 0}, {-100, 100}, {0, 100}};
    for (const auto& p : points)
        mesh.positions.emplace_back(p[0] * scale, p[1] * scale, z);
    mesh.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}};
    mesh.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}};
    return mesh;
}

std::vector<QPointF> screenOf(const Retopo::Topology& mesh)
{
    std::vector<QPointF> screen;
    for (const QVector3D& p : mesh.positions)
        screen.emplace_back(p.x(), p.y());
    return screen;
}

bool anyVertex(int)
{
    return true;
}

} // namespace

TEST(MakeFaces, OpenBoundaryVertices)
{
    const Retopo::Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    Retopo::Topology loose = grid;
    loose.positions.emplace_back(5, 5, 0);
    Retopo::Topology noFaces = grid;
    noFaces.faces.clear();
    struct Case {
        const char* name;
        const Retopo::Topology& mesh;
        int vertex;
        bool open;
    };
    const Case cases[] = {
        {"centre of a grid", grid, 4, false},
        {"side of a grid", grid, 1, true},
        {"corner of a grid", grid, 0, true},
        {"vertex without edges", loose, 9, true},
        {"mesh without faces", noFaces, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Retopo::isOpenBoundaryVertex(c.mesh, c.vertex), c.open);
    }
}

TEST(MakeFaces, FaceCandidateRules)
{
    const Retopo::Topology mesh = cornerMesh();
    const std::vector<QPointF> screen = screenOf(mesh);
    struct Case {
        const char* name;
        std::vector<int> corners;
        QPointF cursor;
        bool valid;
    };
    const Case cases[] = {
        {"triangle outside the face on its edge", {7, -1, 4}, {50, 50}, true},
        {"triangle folding over the face on its edge", {7, -1, 4}, {-50, 50}, false},
        {"cursor on the line of the edge", {7, -1, 4}, {0, 50}, false},
        {"edge already shared by two faces", {3, -1, 4}, {-50, 20}, false},
        {"quad closing the empty quadrant", {7, -1, 5, 4}, {100, 100}, true},
        {"quad whose diagonal is an existing edge", {4, -1, 7, 5}, {-50, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Retopo::isValidFaceCandidate(mesh, screen, c.corners, c.cursor), c.valid);
    }
}

TEST(MakeFaces, Proposals)
{
    const Retopo::Topology mesh = cornerMesh();
    const std::vector<QPointF> screen = screenOf(mesh);
    const Retopo::Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    std::vector<QPointF> gridScreen;
    for (const QVector3D& p : grid.positions)
        gridScreen.emplace_back(p.x() * 100, p.y() * 100);
    struct Case {
        const char* name;
        const Retopo::Topology& mesh;
        const std::vector<QPointF>& screen;
        int anchor;
        QPointF cursor;
        double triangleRadius, quadRadius;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"the quad that closes the empty quadrant", mesh, screen, 7, {100, 100}, 160, 120, {7, -1, 5, 4}},
        // The only quad has sides 7 px and 142 px long: the nearest valid triangle is proposed instead.
        {"too thin a quad falls back to a triangle", mesh, screen, 7, {5, 105}, 160, 150, {7, -1, 4}},
        {"nothing within reach", mesh, screen, 7, {400, 400}, 5, 5, {}},
        {"anchor inside the mesh", grid, gridScreen, 4, {100, 100}, 1000, 500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Retopo::makeFacesProposal(c.mesh, c.screen, c.anchor, c.cursor, c.triangleRadius, c.quadRadius,
                                            anyVertex),
                  c.expected);
    }
    // Vertices that cannot be picked take part in nothing.
    EXPECT_EQ(Retopo::makeFacesProposal(mesh, screen, 7, {100, 100}, 160, 120, [](int vertex) { return vertex != 5; }),
              (std::vector<int>{7, -1, 4}));
}

TEST(MakeFaces, CandidateInTheView)
{
    auto view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(3.0f)),
                                        EditorFixture::target(cornerMesh(0.005f, 0.01f))};
    view->setObjects(std::move(objects), false);
    view->activeIndex = 1;
    auto* check = new QCheckBox(view.get());
    check->setChecked(true);
    editor.createTool().makeFacesCheck = check;
    // The anchor belongs to the Low's selection (a selection of another object is dropped on first use).
    editor.selectionObjectId = QStringLiteral("low");
    editor.selectionAnchor = 7;
    editor.currentTool = 2;

    const QPointF cursor = editor.projectToScreen(QVector3D(0.5f, 0.5f, 0.01f));
    EXPECT_EQ(editor.createTool().makeFacesCandidate(cursor), (std::vector<int>{7, -1, 5, 4}));

    // The radius edits are read when they exist: a quad radius too small for vertex 5 leaves a triangle.
    auto* quadRadius = new QtUi::IntegerEdit(view.get());
    quadRadius->setRange(5, 500);
    quadRadius->setValue(5);
    editor.createTool().quadRadiusEdit = quadRadius;
    EXPECT_EQ(editor.createTool().makeFacesCandidate(cursor).size(), 3u);
    quadRadius->setValue(80);

    struct Case {
        const char* name;
        std::function<void()> change;
        QPointF cursor;
    };
    const Case refusals[] = {
        {"another tool", [&] { editor.currentTool = Editor::CreateTool; }, cursor},
        {"Make Faces off", [&] { check->setChecked(false); }, cursor},
        {"no anchor", [&] { editor.selectionAnchor = -1; }, cursor},
        {"cursor over a vertex", [] {}, editor.projectToScreen(QVector3D(0.5f, 0.0f, 0.01f))},
        {"cursor off the reference", [] {}, editor.projectToScreen(QVector3D(6.0f, 0.5f, 0.01f))},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(editor.createTool().makeFacesCandidate(c.cursor).empty());
        editor.currentTool = 2;
        check->setChecked(true);
        editor.selectionAnchor = 7;
    }
}
