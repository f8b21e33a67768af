// Screen projection, surface hits and snapping, component picking, isolation regions, the circle
// selection brush, click deletion, the selection anchor and the orbit pivot of the Retopo editor.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/delete/delete.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/ops/snapping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Retopo::Editor;
using Retopo::Topology;

namespace {

// A view of 400 x 300 looking at the origin from +Z, a reference square of half size 3 at z = 0 and,
// when given, a Low above it.
struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;

    explicit Scene(const Topology* low = nullptr, std::shared_ptr<Retopo::Geometry> high = EditorFixture::square(3.0f))
    {
        std::vector<Retopo::Object> objects{EditorFixture::reference(std::move(high))};
        if (low)
            objects.push_back(EditorFixture::target(*low));
        view->setObjects(std::move(objects), false);
        view->activeIndex = low ? 1 : 0;
        editor.selectionObjectId = QStringLiteral("low");
    }
    // Widget pixels per world unit in the plane z.
    double scale(float z = 0.01f) const
    {
        return editor.worldToScreen({1, 0, z}).x() - editor.worldToScreen({0, 0, z}).x();
    }
    // The world point in the plane z that shows at the widget position.
    QVector3D at(double x, double y, float z = 0.01f) const
    {
        const double s = scale(z);
        return QVector3D(float((x - view->width() / 2.0) / s), float((view->height() / 2.0 - y) / s), z);
    }
    Topology& mesh() { return *view->objects[1].topology; }
    void refresh()
    {
        view->objects[1].geometry = Retopo::geometryFromTopology(mesh(), false);
        view->invalidateGeometry();
    }
};

Topology singleQuad(float half, float z)
{
    Topology t;
    t.positions = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    return t;
}

std::shared_ptr<Retopo::Geometry> geometryOf(const std::vector<QVector3D>& points,
                                             const std::vector<std::uint32_t>& triangles)
{
    auto geometry = Retopo::makeGeometry();
    for (const QVector3D& p : points)
        geometry->addVertex(p.x(), p.y(), p.z());
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        geometry->appendTriangle(triangles[i], triangles[i + 1], triangles[i + 2]);
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

// A closed axis-aligned box [lo, hi] with outward faces.
std::shared_ptr<Retopo::Geometry> box(const QVector3D& lo, const QVector3D& hi)
{
    std::vector<QVector3D> p;
    for (int i = 0; i < 8; ++i)
        p.emplace_back((i & 1) ? hi.x() : lo.x(), (i & 2) ? hi.y() : lo.y(), (i & 4) ? hi.z() : lo.z());
    return geometryOf(p, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5});
}

void expectNear(const QVector3D& a, const QVector3D& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.z(), b.z(), tolerance);
}

QMouseEvent mouse(QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QMouseEvent(type, at, at, button, buttons, modifiers);
}

} // namespace

// ---- Screen projection, surface hits and snapping ----

TEST(Projection, KnownCamera)
{
    Scene scene;
    EXPECT_EQ(scene.editor.worldToScreen({0, 0, 0}), QPointF(200, 150));
    // A point behind the camera (the eye is at z = 5) lies outside every widget.
    EXPECT_EQ(scene.editor.worldToScreen({0, 0, 9}), QPointF(-1e9, -1e9));
    // A pass's cached product replaces the camera's.
    scene.editor.projectionCached = true;
    scene.editor.cachedViewProjection = QMatrix4x4();
    EXPECT_EQ(scene.editor.worldToScreen({0.5f, 0.5f, 0}), QPointF(300, 75));
    scene.editor.projectionCached = false;
}

TEST(SurfaceHits, ReferenceCastCacheAndFallbackPlane)
{
    const Topology low = singleQuad(0.2f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    QVector3D point;
    ASSERT_TRUE(editor.hitSurfaceAt({200, 150}, point));
    expectNear(point, {0, 0, 0});
    const QVector3D expected = scene.at(260, 90, 0);
    ASSERT_TRUE(editor.hitSurfaceAt({260, 90}, point));
    expectNear(point, expected, 1e-4f);
    // The same position under the same camera is answered from the cache; replacing the isolation empties it.
    const QByteArray key = editor.hitCache.key;
    ASSERT_TRUE(editor.hitSurfaceAt({260, 90}, point));
    EXPECT_EQ(editor.hitCache.key, key);
    editor.applyIsolationRegions({Editor::surfaceIsolationRegion(QPolygonF(QRectF(0, 0, 400, 300)), {400, 300},
                                                                 QMatrix4x4(), false)});
    EXPECT_TRUE(editor.hitCache.key.isEmpty());
    editor.applyIsolationRegions({});

    // A hidden reference gives no hit, even where the ray meets it.
    scene.view->objects[0].visible = false;
    EXPECT_FALSE(editor.hitSurfaceAt({200, 150}, point));
    scene.view->objects[0].visible = true;

    // Without a reference: the camera-facing plane through the box centre, or through the chain vertex.
    scene.view->objects[1].parentId = QStringLiteral("none");
    ASSERT_TRUE(editor.hitSurfaceAt({200, 150}, point));
    expectNear(point, {0, 0, 0.01f});
    editor.selectionAnchor = 2;
    ASSERT_TRUE(editor.hitSurfaceAt({200, 150}, point));
    expectNear(point, {0, 0, 0.01f});
    scene.mesh().positions[2] = {0.2f, 0.2f, 0.5f};
    ASSERT_TRUE(editor.hitSurfaceAt({200, 150}, point));
    EXPECT_NEAR(point.z(), 0.5f, 1e-5f);
    // Isolation that hides the plane point makes it a miss.
    QMatrix4x4 viewMatrix, projection;
    scene.view->cameraMatrices(viewMatrix, projection);
    editor.applyIsolationRegions({Editor::surfaceIsolationRegion(QPolygonF(QRectF(0, 0, 100, 100)), {400, 300},
                                                                 projection * viewMatrix, false)});
    EXPECT_FALSE(editor.hitSurfaceAt({200, 150}, point));
}

TEST(SurfaceHits, SurfacePointAndSnapping)
{
    const Topology low = singleQuad(0.2f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    Retopo::Viewport& view = *scene.view;
    QVector3D point;

    // "face" never snaps: with no offset the raw hit under the cursor is returned.
    view.snapToGeometry = true;
    view.snapTarget = QStringLiteral("face");
    ASSERT_TRUE(editor.surfacePointAt({260, 90}, point));
    expectNear(point, scene.at(260, 90, 0), 1e-4f);
    // With a surface offset the point is lifted off the High by it (the diagonal of the square is 6√2).
    view.surfaceOffset = 1.0f;
    ASSERT_TRUE(editor.surfacePointAt({200, 150}, point));
    EXPECT_NEAR(point.z(), 6 * std::sqrt(2.0) * 0.01, 1e-5);
    view.surfaceOffset = 0;

    // Grid snapping: halves round away from zero; a grid point is never lifted.
    view.snapTarget = QStringLiteral("grid");
    view.snapStep = 0.5f;
    view.surfaceOffset = 10.0f;
    const QVector3D grid = editor.snapWorldPoint(&view.objects[0], {0.74f, -0.26f, 1.25f}, nullptr);
    expectNear(grid, {0.5f, -0.5f, 1.5f});
    // Vertex snapping lies above the nearest High corner by the surface offset.
    view.snapTarget = QStringLiteral("vertex");
    const QVector3D corner = editor.snapWorldPoint(&view.objects[0], {2.5f, 2.7f, 0}, nullptr);
    expectNear(corner, {3, 3, float(6 * std::sqrt(2.0) * 0.1)}, 1e-4f);
    // No reference object: a surface target misses and the point stays.
    EXPECT_EQ(editor.snapWorldPoint(nullptr, {2.5f, 2.7f, 0}, nullptr), QVector3D(2.5f, 2.7f, 0));
    // Automatic step: 10^floor(log10(distance × 0.05)): 0.1 at distance 5.
    view.snapTarget = QStringLiteral("grid");
    view.snapStep = 0;
    expectNear(editor.snapWorldPoint(nullptr, {0.123f, 0.26f, 0}, nullptr), {0.1f, 0.3f, 0});
    // Snapping is on for every target other than "face": the cursor's hit is snapped.
    view.surfaceOffset = 0;
    ASSERT_TRUE(editor.surfacePointAt(editor.worldToScreen({0.74f, 0.26f, 0}), point));
    expectNear(point, {0.7f, 0.3f, 0});
}

TEST(Snapping, TargetTable)
{
    const auto single = geometryOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // Two triangles that are equally far from the origin's column.
    const auto twin = geometryOf({{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}, {-1, -1, -1}, {1, -1, -1}, {0, 1, -1}},
                                 {0, 1, 2, 3, 4, 5});
    const auto closed = box({-1, -1, -4}, {1, 1, -2});
    const auto sheet = geometryOf({{-1, -1, -3}, {1, -1, -3}, {1, 1, -3}, {-1, 1, -3}}, {0, 1, 2, 0, 2, 3});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVector3D down(0, 0, -1);
    Retopo::SurfaceFilter none;
    Retopo::SurfaceFilter rejectAll;
    rejectAll.acceptPoint = [](const QVector3D&) { return false; };
    struct Case {
        const char* name;
        QString target;
        QVector3D p, r;
        double step;
        const Retopo::Geometry* geometry;
        const Retopo::SurfaceFilter* filter;
        bool hit;
        QVector3D position;
    };
    const Case cases[] = {
        {"grid rounds halves away from zero", "grid", {0.74f, -0.26f, 1.25f}, {}, 0.5, nullptr, &none, true, {0.5f, -0.5f, 1.5f}},
        {"increment from the reference", "increment", {2.3f, 0, 0}, {0.1f, 0, 0}, 1, nullptr, &none, true, {2.1f, 0, 0}},
        {"increment with a non-finite reference", "increment", {2.3f, 0, 0}, {float(nan), 0, 0}, 1, nullptr, &none, false, {}},
        {"zero step", "grid", {1, 1, 1}, {}, 0, nullptr, &none, false, {}},
        {"vertex: the nearest corner", "vertex", {0.9f, 0.2f, 0.5f}, {}, 1, single.get(), &none, true, {1, 0, 0}},
        {"face: the closest point", "face", {0.2f, 0.2f, 3}, {}, 1, single.get(), &none, true, {0.2f, 0.2f, 0}},
        {"edge centre", "edgeCenter", {0.6f, 0.6f, 0}, {}, 1, single.get(), &none, true, {0.5f, 0.5f, 0}},
        {"face centre", "faceCenter", {5, 5, 5}, {}, 1, single.get(), &none, true, {1 / 3.0f, 1 / 3.0f, 0}},
        {"perpendicular foot of the reference", "edgePerpendicular", {0.1f, 0.05f, 0}, {0.4f, -2, 0}, 1, single.get(), &none, true, {0.4f, 0, 0}},
        {"perpendicular beyond every edge", "edgePerpendicular", {0.1f, 0.05f, 0}, {5, -5, 0}, 1, single.get(), &none, false, {}},
        {"equal distances keep the lower triangle", "face", {0, 0, 0}, {}, 1, twin.get(), &none, true, {0, 0, 1}},
        {"volume: the middle of the box", "volume", {0, 0, 1}, {}, 1, closed.get(), &none, true, {0, 0, -3}},
        {"volume from inside the box", "volume", {0, 0, -2.5f}, {}, 1, closed.get(), &none, true, {0, 0, -3}},
        {"volume through an open sheet", "volume", {0, 0, 1}, {}, 1, sheet.get(), &none, false, {}},
        {"no geometry", "vertex", {0, 0, 0}, {}, 1, nullptr, &none, false, {}},
        {"unknown target", "corner", {0, 0, 0}, {}, 1, single.get(), &none, false, {}},
        {"a filter that rejects everything: grid", "grid", {0, 0, 0}, {}, 1, nullptr, &rejectAll, false, {}},
        {"a filter that rejects everything: vertex", "vertex", {0, 0, 0}, {}, 1, single.get(), &rejectAll, false, {}},
        {"a filter that rejects everything: volume", "volume", {0, 0, 1}, {}, 1, closed.get(), &rejectAll, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Retopo::SnapResult result = Retopo::evaluateSnap(c.target, c.p, c.r, c.step, c.geometry, *c.filter, down);
        EXPECT_EQ(result.hit, c.hit);
        if (c.hit && result.hit)
            expectNear(result.position, c.position);
    }
    // The vertex target carries that corner's vertex normal; grid has none.
    const Retopo::SnapResult vertex = Retopo::evaluateSnap("vertex", {0.9f, 0.2f, 0.5f}, {}, 1, single.get(), none, down);
    expectNear(vertex.normal, single->vertices[1].normal);
    EXPECT_EQ(Retopo::evaluateSnap("grid", {1, 1, 1}, {}, 1, nullptr, none, down).normal, QVector3D());
}

// ---- Component picking ----

TEST(Picking, VertexAndEdgeRadiiAndTies)
{
    Topology low;
    Scene probe;
    const auto px = [&probe](double x, double y) { return probe.at(x, y); };
    // Two vertices 30 px apart around the cursor at (200, 150), an edge far away.
    low.positions = {px(185, 150), px(215, 150), px(100, 50), px(300, 50)};
    low.edges = {{2, 3}};
    Scene scene(&low);
    Editor& editor = scene.editor;
    // Equal distances: the lower index wins.
    EXPECT_EQ(editor.pickVertex({200, 150}, false), -1); // 15 px from both
    EXPECT_EQ(editor.pickVertex({200.0, 150}, true), -1);
    scene.mesh().positions[0] = px(195, 150);
    scene.mesh().positions[1] = px(205, 150);
    scene.refresh();
    EXPECT_EQ(editor.pickVertex({200, 150}, false), 0);
    // 9.9 px is inside the radius, 10 px is not.
    EXPECT_EQ(editor.pickVertex({185.1, 150}, false), 0);
    EXPECT_EQ(editor.pickVertex({184.9, 150}, false), -1);
    // An edge at 7.9 px is picked, at 8 px not.
    EXPECT_EQ(editor.pickEdge({200, 57.9}, false), 0);
    EXPECT_EQ(editor.pickEdge({200, 58.1}, false), -1);
    // A vertex behind the camera is never a candidate.
    scene.mesh().positions[0] = QVector3D(0, 0, 9);
    scene.refresh();
    EXPECT_EQ(editor.pickVertex({200, 150}, false), 1);
}

TEST(Picking, LongEdgeHiddenAndBackFacing)
{
    Scene probe;
    probe.view->resize(1920, 1080);
    Topology low;
    // An edge across the whole widget (more than 256 cells of its box) goes to the overflow list.
    low.positions = {probe.at(-600, 40), probe.at(2600, 1000), probe.at(960, 540, -1.0f), probe.at(966, 540)};
    low.edges = {{0, 1}};
    Scene scene(&low);
    scene.view->resize(1920, 1080);
    Editor& editor = scene.editor;
    scene.view->retopologyOverlay = false;
    const QPointF onEdge = (editor.worldToScreen(low.positions[0]) + editor.worldToScreen(low.positions[1])) / 2;
    EXPECT_EQ(editor.pickEdge(onEdge, false), 0);
    EXPECT_EQ(editor.pickCache.edgeOverflow, std::vector<std::uint32_t>{0});
    // The vertex under the High is skipped for the next visible one; in x-ray it is picked.
    EXPECT_EQ(editor.pickVertex({960, 540}, false), 3);
    scene.view->xray = true;
    EXPECT_EQ(editor.pickVertex({960, 540}, false), 2);
}

TEST(Picking, ComponentsByMode)
{
    const Topology low = singleQuad(0.4f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    const QPointF corner = editor.worldToScreen({0.4f, 0.4f, 0.01f});
    const QPointF side = editor.worldToScreen({0, 0.4f, 0.01f});
    const QPointF inside = editor.worldToScreen({0.1f, -0.05f, 0.01f}); // off the diagonal
    struct Case {
        const char* name;
        int tool;
        bool vertices, edges, faces;
        QPointF at;
        std::set<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"Delete: a vertex", Editor::DeleteTool, false, false, false, corner, {2}},
        {"Delete: an edge away from its ends", Editor::DeleteTool, false, false, false, side, {2, 3}},
        {"Delete: inside a face", Editor::DeleteTool, false, false, false, inside, {0, 1, 2, 3}},
        {"Select, faces only: near a vertex the face", Editor::SelectTool, false, false, true, corner + QPointF(-3, 3),
         {0, 1, 2, 3}},
        {"Select, vertices only: nothing inside the face", Editor::SelectTool, true, false, false, inside, {}},
        {"Select, edges: the edge", Editor::SelectTool, false, true, false, side, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.currentTool = c.tool;
        editor.vertexModeCheck->setChecked(c.vertices);
        editor.edgeModeCheck->setChecked(c.edges);
        editor.faceModeCheck->setChecked(c.faces);
        EXPECT_EQ(editor.pickComponentsAt(c.at), c.expected);
    }
    // A face seen from behind is picked only while back faces are shown.
    std::swap(scene.mesh().faces[0][1], scene.mesh().faces[0][3]);
    scene.refresh();
    editor.currentTool = Editor::SelectTool;
    editor.vertexModeCheck->setChecked(false);
    editor.faceModeCheck->setChecked(true);
    EXPECT_EQ(editor.pickComponentsAt(inside).size(), 4u);
    scene.view->targetBackfaces = false;
    EXPECT_TRUE(editor.pickComponentsAt(inside).empty());
}

TEST(Picking, ScreenMeasures)
{
    const Topology low = singleQuad(0.4f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    const double s = scene.scale();
    const QPointF below = editor.projectToScreen({0, -0.4f - float(10 / s), 0.01f});
    // (the quad lies in the plane z = 0.01, where `s` pixels make a unit)
    EXPECT_NEAR(editor.edgeScreenDistance2({0, 1}, below), 100, 1e-2);
    // The quad covers 0.8 × 0.8 units: its doubled screen area.
    const double area = editor.polygonScreenArea2(scene.mesh().positions);
    EXPECT_NEAR(area, 2 * (0.8 * s) * (0.8 * s), 1);
    EXPECT_EQ(editor.polygonScreenArea2({}), 0);
    // On the face's own side an edge costs 1e12 more; equal costs order by the key.
    const QPointF insideNearBottom = editor.projectToScreen({0, -0.3f, 0.01f});
    EXPECT_GT(editor.edgeProposalCost({0, 1}, insideNearBottom, scene.mesh().faces), 1e12);
    EXPECT_LT(editor.edgeProposalCost({0, 1}, below, scene.mesh().faces), 1e12);
    EXPECT_TRUE(editor.edgeProposalLess({0, 1}, {2, 3}, below, scene.mesh().faces));
    EXPECT_TRUE(editor.edgeProposalLess({0, 1}, {1, 0}, below, {}) || editor.edgeProposalLess({1, 0}, {0, 1}, below, {}));
}

// ---- Selection anchor and orbit pivot ----

TEST(Anchor, ModesAndRecordedAnchor)
{
    const Topology low = singleQuad(0.4f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::SelectTool;
    editor.vertexModeCheck->setChecked(false);
    editor.edgeModeCheck->setChecked(true);
    EXPECT_EQ(editor.selectionAnchorOf({1, 2}), (std::set<std::uint32_t>{1, 2}));
    EXPECT_TRUE(editor.selectionAnchorOf({1, 2, 3}).empty());
    editor.recordedAnchor = {QStringLiteral("low"), 1, {2, 3}};
    EXPECT_EQ(editor.selectionAnchorOf({1, 2, 3}), (std::set<std::uint32_t>{2, 3}));
    EXPECT_TRUE(editor.selectionAnchorOf({1, 2, 0}).empty()); // the recorded anchor is not in it
    editor.edgeModeCheck->setChecked(false);
    editor.vertexModeCheck->setChecked(true);
    EXPECT_EQ(editor.selectionAnchorOf({3}), (std::set<std::uint32_t>{3}));
    EXPECT_TRUE(editor.selectionAnchorOf({1, 3}).empty());
}

TEST(Anchor, OrbitPivot)
{
    Topology low = singleQuad(0.4f, 0.01f);
    low.positions[2] = {1.2f, 0.4f, 0.01f};
    Scene scene(&low);
    Editor& editor = scene.editor;
    QVector3D pivot;
    const QVector3D centre = (scene.view->objects[1].geometry->bounds.min + scene.view->objects[1].geometry->bounds.max) / 2;
    editor.currentTool = Editor::NoTool;
    editor.selectedVertices = {1, 2};
    ASSERT_TRUE(editor.orbitPivot(pivot));
    expectNear(pivot, centre);
    editor.currentTool = Editor::SelectTool;
    ASSERT_TRUE(editor.orbitPivot(pivot));
    expectNear(pivot, {0.8f, 0, 0.01f});
    editor.selectedVertices = {40, 41};
    ASSERT_TRUE(editor.orbitPivot(pivot));
    expectNear(pivot, centre);
    scene.view->objects[1].visible = false;
    EXPECT_FALSE(editor.orbitPivot(pivot));
}

// ---- Click deletion ----

TEST(ClickDeletion, KindsAndEmptyBackground)
{
    const Topology grid = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    Topology low = grid;
    for (QVector3D& p : low.positions)
        p = p * 0.3f + QVector3D(-0.3f, -0.15f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::DeleteTool;
    const auto screen = [&](float x, float y) { return editor.worldToScreen({x, y, 0.01f}); };

    // Empty background: nothing is deleted and the selection stays.
    editor.selectedVertices = {4};
    editor.deleteTool().deleteAt({5, 5});
    EXPECT_EQ(scene.mesh().positions.size(), 6u);
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{4});
    EXPECT_TRUE(editor.deleteTool().timings.isEmpty());

    // Inside the left face: the face goes (kind 2), its unshared vertices with it.
    editor.deleteTool().deleteAt(screen(-0.15f, 0));
    EXPECT_EQ(scene.mesh().faces.size(), 1u);
    EXPECT_TRUE(editor.deleteTool().timings.contains(QStringLiteral("pickMs")));
    // A vertex: only that vertex and what uses it.
    Scene second(&low);
    second.editor.currentTool = Editor::DeleteTool;
    second.editor.deleteTool().deleteAt(second.editor.worldToScreen({0.3f, 0.15f, 0.01f}));
    EXPECT_EQ(second.mesh().positions.size(), 5u);
    EXPECT_EQ(second.mesh().faces.size(), 1u);
}

// ---- Isolation regions ----

TEST(Isolation, ConnectedIslandsAndUndo)
{
    // Two separate squares of the High: one left of the centre, one right of it.
    auto two = geometryOf({{-2, -0.5f, 0}, {-1, -0.5f, 0}, {-1, 0.5f, 0}, {-2, 0.5f, 0},
                           {1, -0.5f, 0}, {2, -0.5f, 0}, {2, 0.5f, 0}, {1, 0.5f, 0}},
                          {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    const Topology low = singleQuad(0.2f, 0.01f);
    Scene scene(&low, two);
    Editor& editor = scene.editor;
    QMatrix4x4 viewMatrix, projection;
    scene.view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 product = projection * viewMatrix;
    const auto lassoAround = [&](const QVector3D& lo, const QVector3D& hi) {
        const QPointF a = editor.worldToScreen(lo), b = editor.worldToScreen(hi);
        return QPolygonF(QRectF(a, b).normalized());
    };
    // Wholly around the left island.
    auto region = editor.buildIsolationRegion(lassoAround({-2.2f, -0.7f, 0}, {-0.8f, 0.7f, 0}), {400, 300}, product,
                                              false, scene.view->objects);
    const auto& marks = region->markedVertices.value(QStringLiteral("high")).flags;
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}));
    // A thin sliver over the middle of the right island (no corner, no box, no representative inside).
    region = editor.buildIsolationRegion(lassoAround({1.45f, -0.1f, 0}, {1.55f, 0.1f, 0}), {400, 300}, product,
                                         false, scene.view->objects);
    EXPECT_EQ(region->markedVertices.value(QStringLiteral("high")).flags,
              (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    // Hidden objects get an all-zero mask; behind the camera nothing is covered.
    scene.view->objects[0].visible = false;
    region = editor.buildIsolationRegion(lassoAround({-2.2f, -0.7f, 0}, {2.2f, 0.7f, 0}), {400, 300}, product, false,
                                         scene.view->objects);
    EXPECT_EQ(region->markedVertices.value(QStringLiteral("high")).flags, std::vector<std::uint8_t>(8, 0));
    scene.view->objects[0].visible = true;
    QMatrix4x4 turned = product;
    turned.translate(0, 0, 10);
    region = editor.buildIsolationRegion(QPolygonF(QRectF(0, 0, 400, 300)), {400, 300}, turned, false,
                                         scene.view->objects);
    EXPECT_EQ(region->markedVertices.value(QStringLiteral("high")).flags, std::vector<std::uint8_t>(8, 0));

    // Applying: one undo entry per change, the selection and slots cleared, the notices sent.
    QStringList notices;
    scene.view->messageCallback = [&notices](const QString& text) { notices << text; };
    editor.selectedVertices = {1, 2};
    editor.toolSlots.resize(16);
    editor.toolSlots[3].objectId = QStringLiteral("low");
    const std::size_t before = editor.history.size();
    std::vector<std::shared_ptr<const Retopo::IsolationRegion>> list{region};
    editor.applyIsolationRegions(list);
    editor.applyIsolationRegions(list);
    EXPECT_EQ(editor.history.size(), before + 1);
    EXPECT_TRUE(editor.selectedVertices.isEmpty());
    EXPECT_TRUE(editor.toolSlots[3].objectId.isEmpty());
    EXPECT_EQ(scene.view->isolationRegions, list);
    editor.stepHistory(false);
    EXPECT_TRUE(scene.view->isolationRegions.empty());
    editor.stepHistory(true);
    EXPECT_EQ(scene.view->isolationRegions, list);
    editor.applyIsolationRegions({});
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0], QStringLiteral("Select Lasso: geometry isolated. Ctrl+Shift+click background to reset"));
    EXPECT_EQ(notices[1], QStringLiteral("All isolation-hidden geometry restored"));
    // After 65 changes the oldest entry is gone.
    for (int i = 0; i < 65; ++i)
        editor.applyIsolationRegions(i % 2 ? std::vector<std::shared_ptr<const Retopo::IsolationRegion>>{}
                                           : list);
    EXPECT_EQ(editor.history.size(), Editor::historyLimit);
}

// ---- Circle selection ----

TEST(CircleSelection, PaintAddSubtractAndCancel)
{
    Scene probe;
    Topology low;
    // A row of vertices about 20 px apart on y = 150 (19.9 px from the presses below, which keeps the
    // tests clear of float rounding at the radius), and one below the row's first vertex.
    for (double x : {120.1, 140.0, 159.9, 180.1, 219.9})
        low.positions.push_back(probe.at(x, 150));
    low.positions.push_back(probe.at(120.1, 170.1));
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::SelectTool;
    ASSERT_EQ(editor.selectionShapeCombo->currentIndex(), 2);
    editor.circleRadiusEdit->setValue(19);
    const auto press = [&](QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event = mouse(QEvent::MouseButtonPress, at, button, button, modifiers);
        return editor.selectTool().circleSelectionEvent(&event);
    };
    const auto release = [&](QPointF at, Qt::MouseButton button) {
        QMouseEvent event = mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
        return editor.selectTool().circleSelectionEvent(&event);
    };
    const auto drag = [&](QPointF at, Qt::MouseButton button) {
        QMouseEvent event = mouse(QEvent::MouseMove, at, Qt::NoButton, button);
        return editor.selectTool().circleSelectionEvent(&event);
    };
    // A plain press replaces; 19.9 px away is outside a radius of 19.
    editor.selectedVertices = {4};
    ASSERT_TRUE(press({140, 150}, Qt::LeftButton));
    EXPECT_TRUE(release({140, 150}, Qt::LeftButton));
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{1});
    // With radius 20 the neighbours 19.9 px away count too; Shift adds.
    editor.circleRadiusEdit->setValue(20);
    press({200, 150}, Qt::LeftButton, Qt::ShiftModifier);
    release({200, 150}, Qt::LeftButton);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{1, 3, 4}));
    // A fast drag selects along the whole segment.
    press({120, 190}, Qt::LeftButton, Qt::ShiftModifier);
    drag({200, 190}, Qt::LeftButton);
    release({200, 190}, Qt::LeftButton);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{1, 3, 4, 5}));
    // The right button subtracts, and so does Ctrl with the left.
    press({200, 150}, Qt::RightButton);
    release({200, 150}, Qt::RightButton);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{1, 5}));
    press({120, 171}, Qt::LeftButton, Qt::ControlModifier);
    release({120, 171}, Qt::LeftButton);
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{1});
    // Esc during a stroke restores the selection from before the press.
    press({200, 150}, Qt::LeftButton);
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{3, 4}));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(editor.selectTool().circleSelectionEvent(&escape));
    EXPECT_FALSE(editor.circleStrokeActive);
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{1});
    // Switching the shape to Lasso during a stroke restores it too.
    press({200, 150}, Qt::LeftButton);
    editor.selectionShapeCombo->setCurrentIndex(0);
    QMouseEvent move = mouse(QEvent::MouseMove, {210, 150}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(editor.selectTool().circleSelectionEvent(&move));
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{1});
    editor.selectionShapeCombo->setCurrentIndex(2);
}

TEST(CircleSelection, RadiusControls)
{
    const Topology low = singleQuad(0.2f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::SelectTool;
    QtUi::IntegerEdit& radius = *editor.circleRadiusEdit;
    radius.setValue(20);
    const auto wheel = [&](int angle, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event({200, 150}, {200, 150}, QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        return editor.selectTool().circleSelectionEvent(&event);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    EXPECT_EQ(radius.value(), 35);
    for (int i = 0; i < 3; ++i)
        wheel(120, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(radius.value(), 38);
    // Half notches accumulate.
    wheel(60, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(radius.value(), 38);
    wheel(60, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(radius.value(), 39);
    // Without Ctrl the wheel zooms.
    EXPECT_FALSE(wheel(120, Qt::NoModifier));
    // ] with Shift adds 1, [ without takes 5; the control clamps to 5..500.
    QKeyEvent bracket(QEvent::KeyPress, Qt::Key_BracketRight, Qt::ShiftModifier, QStringLiteral("]"));
    EXPECT_TRUE(editor.selectTool().circleSelectionEvent(&bracket));
    EXPECT_EQ(radius.value(), 40);
    QKeyEvent open(QEvent::KeyPress, Qt::Key_BracketLeft, Qt::NoModifier, QStringLiteral("["));
    editor.selectTool().circleSelectionEvent(&open);
    EXPECT_EQ(radius.value(), 35);
    radius.setValue(7);
    editor.selectTool().circleSelectionEvent(&open);
    EXPECT_EQ(radius.value(), 5);
    radius.setValue(1000);
    EXPECT_EQ(radius.value(), 500);
}

TEST(CircleSelection, EdgesFacesAndNoTarget)
{
    const Topology low = singleQuad(0.4f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::SelectTool;
    editor.circleRadiusEdit->setValue(5);
    const auto stroke = [&](QPointF from, QPointF to) {
        QMouseEvent press = mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        editor.selectTool().circleSelectionEvent(&press);
        QMouseEvent move = mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        editor.selectTool().circleSelectionEvent(&move);
        QMouseEvent release = mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        editor.selectTool().circleSelectionEvent(&release);
    };
    // Edge mode: a fast stroke across the bottom edge between two events selects it.
    editor.vertexModeCheck->setChecked(false);
    editor.edgeModeCheck->setChecked(true);
    const QPointF bottom = editor.worldToScreen({0, -0.4f, 0.01f});
    stroke(bottom + QPointF(0, -40), bottom + QPointF(0, 40));
    EXPECT_EQ(editor.selectedEdges, (std::set<std::uint64_t>{Retopo::edgeKey(0, 1)}));
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{0, 1}));
    // Face mode: a stroke wholly inside the face selects it.
    editor.edgeModeCheck->setChecked(false);
    editor.faceModeCheck->setChecked(true);
    const QPointF centre = editor.worldToScreen({0, 0, 0.01f});
    stroke(centre, centre + QPointF(3, 0));
    EXPECT_EQ(editor.selectedFaces.size(), 1u);
    EXPECT_EQ(editor.selectedVertices.size(), 4);
    // Without a Low the press only tells the user.
    QStringList notices;
    scene.view->messageCallback = [&notices](const QString& text) { notices << text; };
    scene.view->activeIndex = 0;
    QMouseEvent press = mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(editor.selectTool().circleSelectionEvent(&press));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Select a Low mesh to use Circle selection")});
}


// ---- Double-click activation and the Delete tool's click, through the editor's filter ----

TEST(Activation, DoubleClickOnAnotherObject)
{
    const Topology low = singleQuad(0.2f, 0.01f);
    Scene scene(&low);
    Retopo::Object other = EditorFixture::reference(
        geometryOf({{1, -0.5f, 0}, {2, -0.5f, 0}, {2, 0.5f, 0}, {1, 0.5f, 0}}, {0, 1, 2, 0, 2, 3}));
    other.id = QStringLiteral("other");
    auto& objects = scene.view->objects;
    objects[0].geometry = EditorFixture::square(0.3f);
    scene.view->setObjects({objects[0], objects[1], other}, false);
    scene.view->activeIndex = 1;
    Editor& editor = scene.editor;
    const QPointF onOther = editor.worldToScreen({1.5f, 0, 0});
    const QPointF onOwnHigh = editor.worldToScreen({-0.25f, 0.25f, 0});
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event = mouse(type, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton
                                                                                                 : Qt::LeftButton);
        return editor.activationGesture(&event);
    };
    // The Low's own High is never activated this way.
    EXPECT_FALSE(send(QEvent::MouseButtonPress, onOwnHigh));
    // A click on a Low component belongs to the selection.
    EXPECT_FALSE(send(QEvent::MouseButtonPress, editor.worldToScreen({0.2f, 0.2f, 0.01f})));
    // A pointer that moved beyond the drag distance between the clicks does not activate.
    EXPECT_TRUE(send(QEvent::MouseButtonPress, onOther));
    EXPECT_TRUE(send(QEvent::MouseMove, onOther + QPointF(30, 0)));
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, onOther));
    EXPECT_TRUE(send(QEvent::MouseButtonDblClick, onOther));
    EXPECT_EQ(scene.view->activeIndex, 1);
    send(QEvent::MouseButtonRelease, onOther);
    // A real double click does.
    EXPECT_TRUE(send(QEvent::MouseButtonPress, onOther));
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, onOther));
    EXPECT_TRUE(send(QEvent::MouseButtonDblClick, onOther));
    EXPECT_EQ(scene.view->activeIndex, 2);
}

TEST(ClickDeletion, ThroughTheEventFilter)
{
    const Topology low = singleQuad(0.3f, 0.01f);
    Scene scene(&low);
    Editor& editor = scene.editor;
    editor.currentTool = Editor::DeleteTool;
    const QPointF corner = editor.worldToScreen({0.3f, 0.3f, 0.01f});
    QMouseEvent press = mouse(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &press));
    EXPECT_EQ(scene.mesh().positions.size(), 3u);
    EXPECT_TRUE(scene.mesh().faces.empty());
    EXPECT_TRUE(editor.deleteTool().timings.contains(QStringLiteral("pickMs")));
}

// ---- Selection shape and component controls ----

TEST(SelectionControls, ShapeButtonsRadiusRowAndComponentMirrors)
{
    Scene scene;
    Editor& editor = scene.editor;
    auto* circle = editor.selectPanel->findChild<QToolButton*>(QStringLiteral("retopoSelectCircle"));
    auto* lasso = editor.selectPanel->findChild<QToolButton*>(QStringLiteral("retopoSelectLasso"));
    ASSERT_TRUE(circle && lasso && editor.selectPanel->findChild<QToolButton*>(QStringLiteral("retopoSelectBox")));
    EXPECT_TRUE(circle->isChecked());
    EXPECT_FALSE(editor.selectTool().circleRadiusRow->isHidden());
    EXPECT_EQ(editor.circleRadiusEdit->value(), 20);
    EXPECT_EQ(circle->accessibleName(), QStringLiteral("Select Circle"));
    EXPECT_TRUE(circle->toolTip().startsWith(QStringLiteral("Circle · LMB paints")));
    lasso->click();
    EXPECT_EQ(editor.selectionShapeCombo->currentIndex(), 0);
    EXPECT_TRUE(lasso->isChecked());
    EXPECT_TRUE(editor.selectTool().circleRadiusRow->isHidden());
    editor.selectionShapeCombo->setCurrentIndex(2);
    EXPECT_TRUE(circle->isChecked());
    EXPECT_FALSE(editor.selectTool().circleRadiusRow->isHidden());

    auto* edges = editor.selectPanel->findChild<QToolButton*>(QStringLiteral("retopoComponent1"));
    auto* vertices = editor.selectPanel->findChild<QToolButton*>(QStringLiteral("retopoComponent0"));
    ASSERT_TRUE(edges && vertices);
    EXPECT_TRUE(vertices->isChecked());
    editor.edgeModeCheck->setChecked(true);
    EXPECT_TRUE(edges->isChecked());
    EXPECT_FALSE(vertices->isChecked());
    vertices->click();
    EXPECT_TRUE(editor.vertexModeCheck->isChecked());
    EXPECT_FALSE(edges->isChecked());
    editor.circleRadiusEdit->setValue(1000);
    EXPECT_EQ(editor.circleRadiusEdit->value(), 500);
}
