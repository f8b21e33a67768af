// The Create tool's hold-to-place gesture on a flat High (first quad, extrusion from an edge, edge split,
// weld onto an existing vertex, undo), the draw tool's clicks, and the collapse and dissolve under the
// cursor, driven through the tool's event entry with synthetic mouse events.

#include "editor_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/ops/mesh_steps.h"

#include <QComboBox>
#include <QCheckBox>
#include <QMouseEvent>

#include <gtest/gtest.h>

using Retopo::Editor;
using Retopo::Topology;

namespace {

enum { TriQuad = 0, Triangle = 1, QuadPlus = 2, EdgeMethod = 3, VertexMethod = 4, QuadMethod = 5 };

//   3 --- 2
//   |     |
//   0 --- 1     one quad, 0.4 on a side, just above the High
Topology oneQuad()
{
    Topology t;
    t.positions = {{-0.2f, -0.2f, 0.01f}, {0.2f, -0.2f, 0.01f}, {0.2f, 0.2f, 0.01f}, {-0.2f, 0.2f, 0.01f}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    return t;
}

// A grid of n x n quads of the given size centred on the origin.
Topology grid(int n, float size)
{
    Topology t;
    const float start = -size * float(n) / 2;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            t.positions.push_back({start + size * float(x), start + size * float(y), 0.01f});
    const auto at = [n](int x, int y) { return std::uint32_t(y * (n + 1) + x); };
    std::set<std::uint64_t> edges;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const Retopo::Polygon face{at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
            t.faces.push_back(face);
            for (std::size_t i = 0; i < 4; ++i)
                edges.insert(Retopo::edgeKey(face[i], face[(i + 1) % 4]));
        }
    for (std::uint64_t key : edges)
        t.edges.push_back({std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)});
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    QString message;

    explicit Scene(const Topology& low, int tool = Editor::CreateTool)
    {
        view->setObjects({EditorFixture::reference(EditorFixture::square(3.0f)), EditorFixture::target(low)}, false);
        view->activeIndex = 1;
        view->messageCallback = [this](const QString& text) { message = text; };
        editor.selectionObjectId = QStringLiteral("low");
        editor.currentTool = tool;
    }
    const Topology& mesh() const { return *view->objects[1].topology; }
    QPointF screen(float x, float y) const { return editor.worldToScreen({x, y, 0.0f}); }
    bool send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
        return editor.eventFilter(view.get(), &event);
    }
    // Press (without modifiers), optional moves, release with the left button; the modifiers are held
    // from the first move on.
    void drag(QPointF from, const std::vector<QPointF>& path, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        QPointF last = from;
        for (const QPointF& p : path) {
            send(QEvent::MouseMove, p, Qt::NoButton, modifiers);
            last = p;
        }
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, modifiers);
    }
    void click(float x, float y) { drag(screen(x, y), {}); }
    void select(std::set<std::uint32_t> vertices)
    {
        editor.selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    }
};

QVector3D faceNormal(const Topology& t, const Retopo::Polygon& face)
{
    QVector3D n;
    for (std::size_t i = 1; i + 1 < face.size(); ++i)
        n += QVector3D::crossProduct(t.positions[face[i]] - t.positions[face[0]], t.positions[face[i + 1]] - t.positions[face[0]]);
    return n;
}

} // namespace

TEST(CreatePlacement, FourClicksOnEmptyLowBuildAQuadFacingTheCamera)
{
    Scene scene{Topology()};
    scene.editor.createTool().methodCombo->setCurrentIndex(TriQuad);
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    const std::size_t faces[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        scene.click(corners[k][0], corners[k][1]);
        EXPECT_EQ(scene.mesh().positions.size(), std::size_t(k + 1)) << "click " << k;
        EXPECT_EQ(scene.mesh().faces.size(), faces[k]) << "click " << k;
        EXPECT_FALSE(scene.editor.placementActive);
    }
    ASSERT_EQ(scene.mesh().faces[0].size(), 4u);
    EXPECT_GT(faceNormal(scene.mesh(), scene.mesh().faces[0]).z(), 0.0f);
    EXPECT_EQ(scene.mesh().edges.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(scene.mesh().positions[std::size_t(k)].x(), corners[k][0], 1e-3f);
        EXPECT_NEAR(scene.mesh().positions[std::size_t(k)].y(), corners[k][1], 1e-3f);
    }
    // One history entry per click; undoing them all gives the empty Low back exactly.
    EXPECT_EQ(scene.editor.history.size(), 4u);
    for (int k = 0; k < 4; ++k)
        scene.editor.stepHistory(false);
    EXPECT_TRUE(scene.mesh().positions.empty());
    EXPECT_TRUE(scene.mesh().faces.empty());
    EXPECT_TRUE(scene.mesh().edges.empty());
}

TEST(CreatePlacement, PressAndReleaseWithoutMovingCommitsTheProposalAndUndoRestoresIt)
{
    Scene scene(oneQuad());
    scene.editor.createTool().methodCombo->setCurrentIndex(QuadMethod);
    scene.editor.createTool().extrudeModeCombo->setCurrentIndex(0);
    scene.select({1, 2});
    const Topology before = scene.mesh();
    scene.click(0.6f, 0.0f);
    ASSERT_EQ(scene.mesh().faces.size(), 2u);
    ASSERT_EQ(scene.mesh().positions.size(), 6u);
    EXPECT_NEAR(scene.mesh().positions[4].x(), 0.6f, 2e-3f);
    EXPECT_NEAR(scene.mesh().positions[5].x(), 0.6f, 2e-3f);
    EXPECT_EQ(scene.editor.history.size(), 1u);
    scene.editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions, before.positions);
    EXPECT_EQ(scene.mesh().faces, before.faces);
    EXPECT_EQ(scene.mesh().edges, before.edges);
    scene.editor.stepHistory(true);
    EXPECT_EQ(scene.mesh().faces.size(), 2u);
}

TEST(CreatePlacement, DraggingFollowsTheCursorOrReExtrudesFromTheEdge)
{
    struct Case {
        const char* name;
        int method;
        std::set<std::uint32_t> selection;
        QPointF pressAt, releaseAt; // world x, y
        std::size_t vertices, faces;
        float newX; // the x of the last new vertex after the release
    };
    const Case cases[] = {
        // A new free vertex follows the cursor over the surface.
        {"vertex", VertexMethod, {0, 1}, {0.8, 0.5}, {1.1, 0.7}, 5, 1, 1.1f},
        // The Quad extrusion is rebuilt from the remembered edge for the release position.
        {"extrusion", QuadMethod, {1, 2}, {0.6, 0.0}, {0.9, 0.0}, 6, 2, 0.9f},
    };
    for (const Case& c : cases) {
        Scene scene(oneQuad());
        scene.editor.createTool().methodCombo->setCurrentIndex(c.method);
        scene.editor.createTool().extrudeModeCombo->setCurrentIndex(0);
        scene.select(c.selection);
        const QPointF from = scene.screen(float(c.pressAt.x()), float(c.pressAt.y()));
        const QPointF to = scene.screen(float(c.releaseAt.x()), float(c.releaseAt.y()));
        scene.drag(from, {(from + to) / 2, to});
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices) << c.name;
        EXPECT_EQ(scene.mesh().faces.size(), c.faces) << c.name;
        EXPECT_NEAR(scene.mesh().positions.back().x(), c.newX, 3e-3f) << c.name;
        EXPECT_EQ(scene.editor.history.size(), 1u) << c.name;
    }
}

TEST(CreatePlacement, DragOffTheSurfaceKeepsTheLastSurfacePosition)
{
    Scene scene(oneQuad());
    scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
    scene.select({0, 1});
    scene.drag(scene.screen(0.8f, 0.5f), {scene.screen(1.2f, 0.5f), scene.screen(9.0f, 0.5f)});
    ASSERT_EQ(scene.mesh().positions.size(), 5u);
    EXPECT_NEAR(scene.mesh().positions[4].x(), 1.2f, 3e-3f);
}

TEST(CreatePlacement, SplitModeInsertsAVertexOnTheEdgeThatFollowsTheCursor)
{
    Scene scene(oneQuad());
    scene.editor.createTool().methodCombo->setCurrentIndex(TriQuad);
    scene.editor.splitKeyHeld = true;
    // Over the middle of the right side; released a little inside the High.
    scene.drag(scene.screen(0.2f, 0.0f), {scene.screen(0.35f, 0.05f)});
    ASSERT_EQ(scene.mesh().positions.size(), 5u);
    EXPECT_NEAR(scene.mesh().positions[4].x(), 0.35f, 3e-3f);
    EXPECT_NEAR(scene.mesh().positions[4].y(), 0.05f, 3e-3f);
    // The quad took the vertex on its side: five corners, split into a triangle and a quad.
    std::size_t corners = 0;
    for (const auto& face : scene.mesh().faces)
        corners += face.size();
    EXPECT_EQ(corners, 7u);
    EXPECT_EQ(scene.editor.history.size(), 1u);
}

TEST(CreatePlacement, CtrlWeldsTheMovingVertexOntoTheNearestVertexAndRenumbersTheSelection)
{
    // A placed vertex welded onto an existing one: no vertex is added.
    {
        Scene scene(oneQuad());
        scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
        scene.select({0, 1});
        const QPointF target = scene.screen(0.2f, 0.2f);
        scene.drag(scene.screen(0.8f, 0.8f), {target + QPointF(4, 3)}, Qt::ControlModifier);
        EXPECT_EQ(scene.mesh().positions.size(), 4u);
        EXPECT_EQ(scene.editor.selectedVertices, QSet<std::uint32_t>{2});
        EXPECT_EQ(scene.editor.weldTargetVertex, -1);
    }
    // Releasing without Ctrl keeps the vertex where it was dragged.
    {
        Scene scene(oneQuad());
        scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
        scene.select({0, 1});
        const QPointF target = scene.screen(0.2f, 0.2f);
        scene.drag(scene.screen(0.8f, 0.8f), {target + QPointF(4, 3)});
        EXPECT_EQ(scene.mesh().positions.size(), 5u);
    }
    // An existing vertex dragged onto one with a higher index: the kept index moves down by one.
    {
        Topology low = oneQuad();
        low.positions.push_back({0.9f, 0.9f, 0.01f});   // 4, loose, pressed and dragged
        low.positions.push_back({-0.9f, -0.9f, 0.01f}); // 5, loose, the weld target
        Scene scene(low);
        scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
        scene.select({0, 1});
        scene.drag(scene.screen(0.9f, 0.9f), {scene.screen(-0.9f, -0.9f) + QPointF(3, 0)}, Qt::ControlModifier);
        ASSERT_EQ(scene.mesh().positions.size(), 5u);
        EXPECT_EQ(scene.editor.selectedVertices, QSet<std::uint32_t>{4});
        EXPECT_NEAR(scene.mesh().positions[4].x(), -0.9f, 1e-5f);
    }
}

TEST(CreatePlacement, APressOnGeometryWithNothingSelectedOnlySelectsIt)
{
    Scene scene(oneQuad());
    scene.editor.selectedVertices.clear();
    scene.click(0.2f, 0.2f);
    EXPECT_EQ(scene.mesh().positions.size(), 4u);
    EXPECT_EQ(scene.editor.selectedVertices, QSet<std::uint32_t>{2});
    EXPECT_TRUE(scene.editor.history.empty());
    // A press whose proposal fails (off the High) changes nothing and records nothing.
    scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
    scene.click(9.0f, 0.0f);
    EXPECT_EQ(scene.mesh().positions.size(), 4u);
    EXPECT_TRUE(scene.editor.history.empty());
}

TEST(CreatePlacement, CancelPutsBackTheTopologyAndSelection)
{
    Scene scene(oneQuad());
    scene.editor.createTool().methodCombo->setCurrentIndex(VertexMethod);
    scene.select({0, 1});
    scene.send(QEvent::MouseButtonPress, scene.screen(0.8f, 0.5f), Qt::LeftButton);
    ASSERT_TRUE(scene.editor.placementActive);
    EXPECT_EQ(scene.mesh().positions.size(), 5u);
    scene.editor.createTool().cancelPlacement();
    EXPECT_FALSE(scene.editor.placementActive);
    EXPECT_EQ(scene.mesh().positions.size(), 4u);
    EXPECT_EQ(scene.editor.selectedVertices, (QSet<std::uint32_t>{0, 1}));
    EXPECT_FALSE(scene.editor.createTool().continuation.sourceEdgeValid);
}

// ---- The draw tool ----

TEST(DrawTool, ClicksChainVerticesAndCloseAQuad)
{
    Scene scene(Topology(), 2);
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& c : corners)
        scene.click(c[0], c[1]);
    EXPECT_EQ(scene.mesh().positions.size(), 4u);
    EXPECT_EQ(scene.mesh().edges.size(), 3u);
    EXPECT_TRUE(scene.mesh().faces.empty());
    // Clicking the first vertex closes the ring into one quad facing the camera.
    scene.click(-0.5f, -0.5f);
    EXPECT_EQ(scene.mesh().positions.size(), 4u);
    ASSERT_EQ(scene.mesh().faces.size(), 1u);
    EXPECT_GT(faceNormal(scene.mesh(), scene.mesh().faces[0]).z(), 0.0f);

    // Without Auto Select every click starts a new chain.
    Scene loose(Topology(), 2);
    loose.editor.createTool().autoSelectCheck->setChecked(false);
    loose.click(-0.5f, -0.5f);
    loose.click(0.5f, -0.5f);
    EXPECT_EQ(loose.mesh().positions.size(), 2u);
    EXPECT_TRUE(loose.mesh().edges.empty());
}

TEST(DrawTool, CtrlClickConnectsAndJClickSplits)
{
    Topology low = oneQuad();
    low.positions.push_back({0.8f, 0.0f, 0.01f}); // 4, loose
    Scene scene(low, 2);
    scene.editor.selectionAnchor = 1;
    // Ctrl on empty space does nothing; on vertex 4 it connects 1 and 4 and selects both.
    scene.send(QEvent::MouseButtonPress, scene.screen(0.6f, 0.6f), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(scene.mesh().edges.size(), 4u);
    scene.send(QEvent::MouseButtonPress, scene.screen(0.8f, 0.0f), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(scene.mesh().edges.size(), 5u);
    EXPECT_EQ(scene.editor.selectedVertices, (QSet<std::uint32_t>{1, 4}));
    EXPECT_EQ(scene.editor.selectionAnchor, 4);
    EXPECT_EQ(scene.editor.history.size(), 1u);

    // J on the bottom edge of the quad: a triangle and a quad, the new vertex follows the cursor.
    Scene split(oneQuad(), 2);
    split.editor.splitKeyHeld = true;
    split.drag(split.screen(0.0f, -0.2f), {split.screen(0.05f, -0.25f)});
    ASSERT_EQ(split.mesh().positions.size(), 5u);
    ASSERT_EQ(split.mesh().faces.size(), 2u);
    EXPECT_EQ(split.mesh().faces[0].size() + split.mesh().faces[1].size(), 7u);
    EXPECT_NEAR(split.mesh().positions[4].x(), 0.05f, 3e-3f);
    // With "Don't Move Split Edge Vertices" the vertex stays on the edge.
    Scene kept(oneQuad(), 2);
    kept.editor.splitKeyHeld = true;
    kept.editor.createTool().keepSplitCheck->setChecked(true);
    kept.drag(kept.screen(0.0f, -0.2f), {kept.screen(0.05f, -0.3f)});
    ASSERT_EQ(kept.mesh().positions.size(), 5u);
    EXPECT_NEAR(kept.mesh().positions[4].y(), -0.2f, 3e-3f);
}

TEST(VertexDrag, OneVertexOffTheSurfaceHoldsAllAndCtrlProposesOnlyCloseWelds)
{
    Scene scene(oneQuad(), Editor::SelectTool);
    scene.editor.vertexModeCheck->setChecked(true);
    Retopo::Object& target = scene.view->objects[1];
    scene.editor.editBase = *target.topology;
    scene.select({0, 1});
    scene.editor.pointerGestureActive = true;
    scene.editor.pressPos = scene.screen(0.0f, 0.0f);
    // Moving right by 2.85 world units takes vertex 1 past the High's edge at 3: nothing moves.
    scene.editor.dragSelection(scene.screen(2.85f, 0.0f));
    EXPECT_EQ(target.topology->positions, scene.editor.editBase.positions);
    scene.editor.dragSelection(scene.screen(0.5f, 0.0f));
    EXPECT_NEAR(target.topology->positions[0].x(), 0.3f, 3e-3f);
    EXPECT_NEAR(target.topology->positions[1].x(), 0.7f, 3e-3f);

    // A single vertex dragged near a neighbour: a weld only within 0.2 of the shortest edge in 3D.
    scene.select({0});
    scene.editor.dragVisibility.assign(4, true);
    scene.editor.dragEdgeLength = Retopo::shortestEdgeLengths(scene.editor.editBase);
    target.topology->positions = scene.editor.editBase.positions;
    target.topology->positions[0] = {0.19f, -0.2f, 0.01f};
    scene.editor.dragWeldSearch(scene.screen(0.1f, 0.0f), true);
    EXPECT_EQ(scene.editor.weldTargetVertex, 1);
    scene.editor.dragWeldSearch(scene.screen(0.1f, 0.0f), false);
    EXPECT_EQ(scene.editor.weldTargetVertex, -1);
    target.topology->positions[0] = {0.1f, -0.2f, 0.01f}; // 0.1 away: more than 0.2 x 0.4
    scene.editor.dragWeldSearch(scene.screen(0.1f, 0.0f), true);
    EXPECT_EQ(scene.editor.weldTargetVertex, -1);
}

// ---- Collapse and dissolve under the cursor ----

TEST(CollapseOrDissolveAt, EdgeDissolveAndFaceCollapse)
{
    struct Case {
        const char* name;
        Topology low;
        QPointF at; // world x, y of the click
        bool dissolve;
        std::size_t vertices, faces;
        std::size_t firstFaceCorners;
        bool refused;
    };
    Topology strip = grid(1, 0.4f); // one quad, then one more on its right
    strip.positions.push_back({0.6f, -0.2f, 0.01f});
    strip.positions.push_back({0.6f, 0.2f, 0.01f});
    strip.faces.push_back({1, 4, 5, 3});
    strip.edges.push_back({1, 4});
    strip.edges.push_back({4, 5});
    strip.edges.push_back({3, 5});
    Topology quadAndTriangle = grid(1, 0.4f);
    quadAndTriangle.positions.push_back({0.6f, 0.0f, 0.01f});
    quadAndTriangle.faces.push_back({1, 4, 3});
    quadAndTriangle.edges.push_back({1, 4});
    quadAndTriangle.edges.push_back({3, 4});
    Topology withLoose = grid(1, 0.4f);
    withLoose.positions.push_back({0.8f, 0.2f, 0.01f});
    withLoose.edges.push_back({3, 4});
    const Case cases[] = {
        {"two quads become one", strip, {0.2, 0.0}, true, 4, 1, 4, false},
        {"quad and triangle become a pentagon", quadAndTriangle, {0.2, 0.0}, true, 5, 1, 5, false},
        {"a loose edge goes alone", withLoose, {0.5, 0.2}, true, 5, 1, 4, false},
        {"a border edge is refused", grid(1, 0.4f), {0.0, -0.2}, true, 4, 1, 4, true},
        {"the centre quad collapses to its centroid", grid(3, 0.8f), {0.0, 0.0}, false, 13, 8, 4, false},
    };
    for (const Case& c : cases) {
        Scene scene(c.low);
        const Topology before = scene.mesh();
        scene.editor.collapseOrDissolveAt(scene.screen(float(c.at.x()), float(c.at.y())), c.dissolve);
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices) << c.name;
        ASSERT_EQ(scene.mesh().faces.size(), c.faces) << c.name;
        EXPECT_EQ(scene.mesh().faces[0].size(), c.firstFaceCorners) << c.name;
        if (c.refused) {
            EXPECT_EQ(scene.message, QStringLiteral("Cannot modify this region without invalid or overlapping faces")) << c.name;
            EXPECT_TRUE(scene.editor.history.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(scene.editor.history.size(), 1u) << c.name;
        EXPECT_TRUE(scene.editor.selectedVertices.isEmpty()) << c.name;
        scene.editor.stepHistory(false);
        EXPECT_EQ(scene.mesh().positions, before.positions) << c.name;
        EXPECT_EQ(scene.mesh().faces, before.faces) << c.name;
        EXPECT_EQ(scene.mesh().edges, before.edges) << c.name;
    }
}

TEST(CollapseOrDissolveAt, CentreQuadCollapseMakesTrianglesAroundTheCentroid)
{
    Scene scene(grid(3, 0.8f));
    scene.editor.collapseOrDissolveAt(scene.screen(0.0f, 0.0f), false);
    const Topology& mesh = scene.mesh();
    ASSERT_EQ(mesh.faces.size(), 8u);
    int triangles = 0;
    for (const auto& face : mesh.faces)
        triangles += face.size() == 3 ? 1 : 0;
    EXPECT_EQ(triangles, 4);
    // The kept corner (the smallest index of the quad, 5) sits at the centroid.
    EXPECT_NEAR(mesh.positions[5].x(), 0.0f, 1e-6f);
    EXPECT_NEAR(mesh.positions[5].y(), 0.0f, 1e-6f);

    // With X symmetry, the mirror of a face that shares a vertex with it is refused.
    Scene mirrored(grid(2, 0.8f));
    mirrored.view->symmetry = true;
    mirrored.view->symmetryX = true;
    mirrored.editor.collapseOrDissolveAt(mirrored.screen(-0.4f, 0.4f), false);
    EXPECT_EQ(mirrored.mesh().faces.size(), 4u);
    EXPECT_EQ(mirrored.message, QStringLiteral("Cannot modify this region without invalid or overlapping faces"));
}

TEST(CollapseOrDissolveAt, RoutedFromCtrlRightAndCtrlMiddleClicks)
{
    Scene scene(grid(3, 0.8f));
    EXPECT_TRUE(scene.send(QEvent::MouseButtonPress, scene.screen(0.0f, 0.0f), Qt::RightButton, Qt::ControlModifier));
    EXPECT_EQ(scene.mesh().faces.size(), 8u);
    // Ctrl+right on an edge collapses it to its midpoint.
    Scene edge(grid(2, 0.8f));
    edge.send(QEvent::MouseButtonPress, edge.screen(0.0f, 0.4f), Qt::RightButton, Qt::ControlModifier);
    EXPECT_EQ(edge.mesh().positions.size(), 8u);
    // Ctrl+middle on the shared edge of a two-quad strip dissolves it.
    Topology strip = grid(1, 0.4f);
    strip.positions.push_back({0.6f, -0.2f, 0.01f});
    strip.positions.push_back({0.6f, 0.2f, 0.01f});
    strip.faces.push_back({1, 4, 5, 3});
    strip.edges.push_back({1, 4});
    strip.edges.push_back({4, 5});
    strip.edges.push_back({3, 5});
    Scene dissolve(strip);
    EXPECT_TRUE(dissolve.send(QEvent::MouseButtonPress, dissolve.screen(0.2f, 0.0f), Qt::MiddleButton, Qt::ControlModifier));
    EXPECT_EQ(dissolve.mesh().faces.size(), 1u);
}
