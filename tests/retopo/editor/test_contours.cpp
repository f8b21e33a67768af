// The Contours tool: plane sections of a cylinder and a torus, ring sampling, placement (free rings,
// bridges with cuts, insertion, symmetry, refusals), resampling of a strip, the live re-placement, and a
// stroke drawn with real mouse events.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "geometry/contour_section.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/ops/contour_plane.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using Retopo::Editor;
using Retopo::Topology;

namespace {

// A tube of radius r along X from -length/2 to length/2, seen from +Z, outward facing, no caps.
std::shared_ptr<Retopo::Geometry> tube(float r = 1.0f, float length = 4.0f, int around = 48, int along = 8,
                                       QVector3D offset = {})
{
    auto g = Retopo::makeGeometry();
    for (int i = 0; i <= along; ++i)
        for (int j = 0; j < around; ++j) {
            const double a = 2 * M_PI * j / around;
            g->addVertex(offset.x() - length / 2 + length * i / along, offset.y() + r * std::cos(a),
                         offset.z() + r * std::sin(a));
        }
    auto at = [around](int i, int j) { return std::uint32_t(i * around + (j % around)); };
    for (int i = 0; i < along; ++i)
        for (int j = 0; j < around; ++j) {
            g->appendTriangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            g->appendTriangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
        }
    g->finalize(Retopo::CancelFlag(), true);
    return g;
}

// A torus around Z through the origin: major radius R, minor radius r.
std::shared_ptr<Retopo::Geometry> torus(float R = 2.0f, float r = 0.5f, int major = 48, int minor = 24)
{
    auto g = Retopo::makeGeometry();
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j) {
            const double u = 2 * M_PI * i / major, v = 2 * M_PI * j / minor;
            g->addVertex((R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v));
        }
    auto at = [&](int i, int j) { return std::uint32_t((i % major) * minor + (j % minor)); };
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j) {
            g->appendTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            g->appendTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    g->finalize(Retopo::CancelFlag(), true);
    return g;
}

// The Low tube of `rings` rings of `count` vertices at x = x0, x0 + step, ... on the radius-1 tube.
Topology lowTube(int rings, int count, float x0 = -1.0f, float step = 0.5f)
{
    std::vector<QVector3D> positions;
    std::vector<Retopo::Polygon> faces;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < count; ++j) {
            const double a = 2 * M_PI * j / count;
            positions.emplace_back(x0 + step * i, float(std::cos(a)), float(std::sin(a)));
        }
    for (int i = 0; i + 1 < rings; ++i)
        for (int j = 0; j < count; ++j) {
            const auto a = std::uint32_t(i * count + j), b = std::uint32_t(i * count + (j + 1) % count);
            faces.push_back({a, b, b + std::uint32_t(count), a + std::uint32_t(count)});
        }
    std::vector<std::array<std::uint32_t, 2>> ringEdges;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < count; ++j)
            ringEdges.push_back({std::uint32_t(i * count + j), std::uint32_t(i * count + (j + 1) % count)});
    return TopologyFixture::fromFaces(positions, faces, ringEdges);
}

struct ContourScene {
    std::unique_ptr<Retopo::Viewport> view;
    QStringList messages;

    explicit ContourScene(std::shared_ptr<Retopo::Geometry> high, const Topology& low = Topology())
        : view(EditorFixture::makeView(400, 300, 8.0f))
    {
        std::vector<Retopo::Object> objects{EditorFixture::reference(std::move(high)), EditorFixture::target(low)};
        view->setObjects(std::move(objects), false);
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
        view->messageCallback = [this](const QString& message) { messages.append(message); };
        editor().selectionObjectId = QStringLiteral("low");
        editor().currentTool = Editor::ContoursTool;
    }
    Editor& editor() { return *view->editor; }
    Topology& mesh() { return *view->objects[1].topology; }

    struct Placement {
        bool ok = false;
        Topology topology;
        std::set<int> selection;
        QString message;
    };
    Placement place(float x, const std::set<int>& selection = {}, QVector3D normal = {1, 0, 0})
    {
        Retopo::Tools::Contours& contours = editor().contoursTool();
        contours.baseTopology = mesh();
        contours.baseSelection = selection;
        Placement p;
        p.ok = contours.place(QVector3D(x, 0.0f, 1.0f), normal, p.topology, p.selection);
        p.message = contours.message;
        return p;
    }
};

std::set<int> range(int first, int count)
{
    std::set<int> s;
    for (int i = 0; i < count; ++i)
        s.insert(first + i);
    return s;
}

// Outward test of a quad on the radius-1 tube along X: its fan normal points away from the axis.
bool facesOutward(const Topology& t, const Retopo::Polygon& face)
{
    const QVector3D n = Editor::polygonNormal(face, t.positions);
    QVector3D centre;
    for (std::uint32_t v : face)
        centre += t.positions[v];
    centre /= float(face.size());
    return QVector3D::dotProduct(n, QVector3D(0, centre.y(), centre.z())) > 0;
}

} // namespace

TEST(ContourSection, TubeAndTorusSectionsPickTheLoopNearestThePlanePoint)
{
    const auto cylinder = tube();
    std::vector<QVector3D> loop;
    ASSERT_TRUE(Retopo::surfaceSection(*cylinder, {0.3f, 0, 1}, {1, 0, 0}, {}, loop));
    EXPECT_GE(loop.size(), 48u);
    for (const QVector3D& p : loop)
        EXPECT_NEAR(p.x(), 0.3, 1e-5);

    // A plane through vertices of the grid still gives one closed loop.
    ASSERT_TRUE(Retopo::surfaceSection(*cylinder, {0.5f, 0, 1}, {1, 0, 0}, {}, loop));

    // The plane y = 0 cuts the torus into two circles; the one nearer the plane point wins.
    const auto ring = torus();
    for (float x : {2.0f, -2.0f}) {
        ASSERT_TRUE(Retopo::surfaceSection(*ring, {x, 0, 0.5f}, {0, 1, 0}, {}, loop));
        for (const QVector3D& p : loop)
            EXPECT_GT(p.x() * x, 0.0f) << x;
    }

    // A plane that misses the surface, and a filter that opens the section, give no loop.
    EXPECT_FALSE(Retopo::surfaceSection(*cylinder, {5, 0, 0}, {1, 0, 0}, {}, loop));
    Retopo::SurfaceFilter half;
    half.acceptPoint = [](const QVector3D& p) { return p.y() > 0; };
    EXPECT_FALSE(Retopo::surfaceSection(*cylinder, {0.3f, 0, 1}, {1, 0, 0}, half, loop));
}

TEST(ContourSection, FarFromTheOriginTheWeldStillClosesTheLoop)
{
    // 1e6 / (1e-6 x diagonal) does not fit 32 bits: the weld keys must not wrap.
    const auto far = tube(1.0f, 4.0f, 48, 8, QVector3D(1.0e6f, 0, 0));
    std::vector<QVector3D> loop;
    ASSERT_TRUE(Retopo::surfaceSection(*far, {1.0e6f + 0.3f, 0, 1}, {1, 0, 0}, {}, loop));
    EXPECT_GE(loop.size(), 24u);
}

TEST(ContourSection, ResamplingAndSymmetricRings)
{
    const std::vector<QVector3D> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        double phase;
        std::vector<QVector3D> expected;
    };
    const Case cases[] = {{0.0, square},
                          {0.125, {{0.5f, 0, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 0.5f, 0}}},
                          {-0.25, {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}};
    for (const Case& c : cases) {
        const auto ring = Retopo::resampleClosedPolyline(square, 4, c.phase);
        ASSERT_EQ(ring.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_LT((ring[i] - c.expected[i]).length(), 1e-5f) << c.phase << " " << i;
    }
    EXPECT_TRUE(Retopo::resampleClosedPolyline(square, 0, 0).empty());
    EXPECT_TRUE(Retopo::resampleClosedPolyline({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 4, 0).empty());

    std::vector<QVector3D> circle;
    for (int i = 0; i < 37; ++i)
        circle.emplace_back(float(std::cos(0.3 + 2 * M_PI * i / 37)), float(std::sin(0.3 + 2 * M_PI * i / 37)), 0);
    std::vector<QVector3D> ring;
    ASSERT_TRUE(Retopo::sampleSymmetricRing(circle, 8, QMatrix4x4(), 0, 1, ring));
    EXPECT_EQ(ring[0].x(), 0.0f);
    EXPECT_EQ(ring[4].x(), 0.0f);
    for (int j = 1; j < 4; ++j) {
        EXPECT_EQ(ring[std::size_t(j)].x(), -ring[std::size_t(8 - j)].x());
        EXPECT_EQ(ring[std::size_t(j)].y(), ring[std::size_t(8 - j)].y());
    }
    std::vector<QVector3D> shifted = circle;
    for (QVector3D& p : shifted)
        p += QVector3D(3, 0, 0);
    EXPECT_FALSE(Retopo::sampleSymmetricRing(shifted, 6, QMatrix4x4(), 0, 1, ring));
    EXPECT_FALSE(Retopo::sampleSymmetricRing(circle, 7, QMatrix4x4(), 0, 1, ring));
}

TEST(ContourSection, OrderSelectedLoopWalksFromTheSmallestToItsSmallerNeighbour)
{
    Topology t;
    t.positions.resize(6);
    t.edges = {{0, 4}, {4, 2}, {2, 0}, {3, 5}};
    EXPECT_EQ(Editor::orderSelectedLoop(t, {0, 2, 4}), (std::vector<int>{0, 2, 4}));
    EXPECT_TRUE(Editor::orderSelectedLoop(t, {0, 4}).empty());
    t.edges = {{0, 1}, {1, 2}};
    EXPECT_TRUE(Editor::orderSelectedLoop(t, {0, 1, 2}).empty());
    // A figure-eight: two triangles sharing vertex 0.
    t.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}};
    EXPECT_TRUE(Editor::orderSelectedLoop(t, {0, 1, 2, 3, 4}).empty());
}

TEST(ContourPlacement, FreeRingBridgeAndCutsOnACylinder)
{
    ContourScene scene(tube());
    Editor& e = scene.editor();
    e.contoursTool().spansEdit->setValue(16);
    const auto free = scene.place(0.0f);
    ASSERT_TRUE(free.ok) << free.message.toStdString();
    EXPECT_EQ(free.topology.positions.size(), 16u);
    EXPECT_EQ(free.topology.edges.size(), 16u);
    EXPECT_TRUE(free.topology.faces.empty());
    EXPECT_EQ(free.selection, range(0, 16));
    for (const QVector3D& p : free.topology.positions)
        EXPECT_NEAR(QVector3D(0, p.y(), p.z()).length(), 1.0, 0.01);

    scene.mesh() = free.topology;
    for (int cuts : {0, 2}) {
        e.contoursTool().cutsEdit->setValue(cuts);
        const auto bridge = scene.place(1.0f, range(0, 16));
        ASSERT_TRUE(bridge.ok) << bridge.message.toStdString();
        EXPECT_EQ(bridge.topology.faces.size(), std::size_t(16 * (cuts + 1)));
        EXPECT_EQ(bridge.topology.positions.size(), std::size_t(16 * (cuts + 2)));
        for (const auto& face : bridge.topology.faces)
            EXPECT_TRUE(facesOutward(bridge.topology, face));
        EXPECT_EQ(bridge.selection, range(16 * (cuts + 1), 16));
    }
}

TEST(ContourPlacement, BridgeFollowsTheNeighbouringFaceAcrossTheLoop)
{
    // A band whose faces wind inward against the outward reference: the bridge continues the band's
    // winding instead of the reference's.
    Topology band = lowTube(2, 12);
    for (auto& face : band.faces)
        std::reverse(face.begin(), face.end());
    ContourScene scene(tube(), band);
    const auto bridge = scene.place(1.2f, range(12, 12));
    ASSERT_TRUE(bridge.ok) << bridge.message.toStdString();
    const auto counts = Retopo::edgeFaceCounts(bridge.topology);
    // Every edge of the old end loop now has two faces that run it in opposite directions.
    for (int j = 0; j < 12; ++j) {
        const std::uint32_t a = std::uint32_t(12 + j), b = std::uint32_t(12 + (j + 1) % 12);
        int forward = 0, backward = 0;
        for (const auto& face : bridge.topology.faces)
            for (std::size_t i = 0; i < face.size(); ++i) {
                forward += face[i] == a && face[(i + 1) % face.size()] == b;
                backward += face[i] == b && face[(i + 1) % face.size()] == a;
            }
        EXPECT_EQ(forward, 1);
        EXPECT_EQ(backward, 1);
    }
}

TEST(ContourPlacement, InsertionSplitsTheCrossedBand)
{
    ContourScene scene(tube(), lowTube(3, 12));
    const auto split = scene.place(-0.75f);
    ASSERT_TRUE(split.ok) << split.message.toStdString();
    EXPECT_EQ(split.selection.size(), 12u);
    EXPECT_EQ(split.topology.faces.size(), 36u);
    for (std::size_t i = 1; i < split.topology.edges.size(); ++i)
        EXPECT_LT(split.topology.edges[i - 1], split.topology.edges[i]);
}

TEST(ContourPlacement, RefusalsNameTheirReason)
{
    Topology big;
    for (int j = 0; j < 130; ++j) {
        const double a = 2 * M_PI * j / 130;
        big.positions.emplace_back(0.0f, float(std::cos(a)), float(std::sin(a)));
        big.edges.push_back({std::uint32_t(j), std::uint32_t((j + 1) % 130)});
    }
    struct Case {
        const char* name;
        Topology low;
        float x;
        std::set<int> selection;
        bool follow;
        int spans;
        QString message;
    };
    const Case cases[] = {
        {"no section", Topology(), 9.0f, {}, false, 16,
         "No closed surface section here; draw across a closed part of the reference"},
        {"open selection", lowTube(2, 12), 1.0f, {12, 13}, false, 16,
         "Select a complete loop, or deselect to start a new loop"},
        {"stale index", lowTube(2, 12), 1.0f, {999999}, false, 16,
         "Select a complete loop, or deselect to start a new loop"},
        {"odd loop under symmetry", lowTube(1, 15), 1.0f, range(0, 15), true, 16,
         "Follow symmetry requires an even number of vertices in the selected ring"},
        {"insertion under symmetry", lowTube(3, 12), -0.75f, {}, true, 16,
         "Follow symmetry cannot realign an inserted section without moving existing edges; disable it for insertion"},
        {"ring over the limit", big, 1.0f, range(0, 130), false, 16,
         "Rings are limited to 128 vertices; select a smaller loop"},
    };
    for (const Case& c : cases) {
        ContourScene scene(tube(), c.low);
        scene.editor().contoursTool().followSymmetry = c.follow;
        scene.editor().contoursTool().symmetryAxis = 1;
        scene.editor().contoursTool().spansEdit->setValue(c.spans);
        const auto p = scene.place(c.x, c.selection);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.message, c.message) << c.name;
    }
}

TEST(ContourPlacement, FollowSymmetryBuildsAnEvenRingOnThePlane)
{
    ContourScene scene(tube());
    Editor& e = scene.editor();
    e.contoursTool().followSymmetry = true;
    e.contoursTool().symmetryAxis = 1; // the ring crosses y = 0 twice
    e.contoursTool().spansEdit->setValue(15);
    const auto p = scene.place(0.0f);
    ASSERT_TRUE(p.ok) << p.message.toStdString();
    EXPECT_EQ(p.topology.positions.size(), 16u);
    EXPECT_EQ(Retopo::countOnContourPlane(p.topology, p.selection, QMatrix4x4(), 1), 2);
}

TEST(ContourResample, TubeOfFiveRingsBecomesTwelvePerRing)
{
    ContourScene scene(tube(), lowTube(5, 16));
    Editor& e = scene.editor();
    e.selectedVertices.clear();
    for (int i = 0; i < 16; ++i)
        e.selectedVertices.insert(std::uint32_t(i));
    const std::size_t steps = e.history.size();
    ASSERT_TRUE(e.contoursTool().resample(12));
    EXPECT_EQ(scene.mesh().positions.size(), 60u);
    EXPECT_EQ(scene.mesh().faces.size(), 48u);
    EXPECT_EQ(e.history.size(), steps + 1);
    EXPECT_EQ(e.contoursTool().spansEdit->value(), 12);
    ASSERT_FALSE(scene.messages.isEmpty());
    EXPECT_EQ(scene.messages.last(), QStringLiteral("Resampled 5 rings to 12 vertices each"));
    EXPECT_EQ(e.selectedVertices.size(), 12);

    // Already at the count: success without a step.
    EXPECT_TRUE(e.contoursTool().resample(12));
    EXPECT_EQ(e.history.size(), steps + 1);
}

TEST(ContourResample, RefusalsLeaveTheMeshAlone)
{
    struct Case {
        const char* name;
        Topology low;
        std::set<int> selection;
        bool symmetry;
        QString message;
    };
    Topology capped = lowTube(3, 8);
    capped.faces.push_back({0, 1, 2, 3, 4, 5, 6, 7});
    const Case cases[] = {
        {"no loop", lowTube(3, 8), {0, 1}, false, "Select a closed contour first"},
        {"symmetry", lowTube(3, 8), range(0, 8), true, "Disable symmetry and Follow symmetry before resampling contour rings"},
        {"cap", capped, range(16, 8), false, "Resampling requires a regular quad strip without caps or branches"},
    };
    for (const Case& c : cases) {
        ContourScene scene(tube(), c.low);
        Editor& e = scene.editor();
        scene.view->symmetry = c.symmetry;
        for (int v : c.selection)
            e.selectedVertices.insert(std::uint32_t(v));
        const Topology before = scene.mesh();
        EXPECT_FALSE(e.contoursTool().resample(6)) << c.name;
        EXPECT_TRUE(Editor::topologiesEqual(before, scene.mesh(), true)) << c.name;
        ASSERT_FALSE(scene.messages.isEmpty()) << c.name;
        EXPECT_EQ(scene.messages.last(), c.message) << c.name;
    }
}

TEST(ContourInteraction, StrokeCommitsOneStepAndStaysLiveForSpans)
{
    ContourScene scene(tube());
    Editor& e = scene.editor();
    e.contoursTool().spansEdit->setValue(12);
    const QPointF top = e.worldToScreen({0, 1.5f, 1}), bottom = e.worldToScreen({0, -1.5f, 1});
    EXPECT_TRUE(e.contoursTool().sendMouse(QEvent::MouseButtonPress, top, Qt::ControlModifier));
    EXPECT_TRUE(e.contoursTool().sendMouse(QEvent::MouseMove, bottom, Qt::ControlModifier));
    EXPECT_TRUE(e.contoursTool().previewValid);
    EXPECT_TRUE(scene.mesh().positions.empty()); // the drag never touches the target
    EXPECT_TRUE(e.contoursTool().sendMouse(QEvent::MouseButtonRelease, bottom, Qt::ControlModifier));
    ASSERT_EQ(scene.mesh().positions.size(), 12u);
    EXPECT_TRUE(e.contoursTool().previewLive);
    const std::size_t steps = e.history.size();

    // A Ctrl+wheel notch without a selected loop before the press changes Spans: re-placed in place.
    EXPECT_TRUE(e.contoursTool().sendWheel(120));
    EXPECT_EQ(e.contoursTool().spansEdit->value(), 13);
    EXPECT_EQ(scene.mesh().positions.size(), 13u);
    EXPECT_EQ(e.history.size(), steps);

    // A plain click clears the selection, ends the live state and posts nothing.
    scene.messages.clear();
    const QPointF empty(20, 20);
    e.contoursTool().sendMouse(QEvent::MouseButtonPress, empty, Qt::NoModifier);
    e.contoursTool().sendMouse(QEvent::MouseButtonRelease, empty, Qt::NoModifier);
    EXPECT_TRUE(scene.messages.isEmpty());
    EXPECT_FALSE(e.contoursTool().previewLive);
    EXPECT_TRUE(e.selectedVertices.isEmpty());
    EXPECT_EQ(e.history.size(), steps);
}

TEST(ContourInteraction, ARefusedStrokePostsItsReasonAndTheNextPressClearsIt)
{
    ContourScene scene(tube());
    Editor& e = scene.editor();
    // The middle of this stroke lies beside the tube.
    const QPointF a = e.worldToScreen({0, 3.0f, 0}), b = e.worldToScreen({0.5f, 3.0f, 0});
    e.contoursTool().sendMouse(QEvent::MouseButtonPress, a, Qt::ControlModifier);
    e.contoursTool().sendMouse(QEvent::MouseMove, b, Qt::ControlModifier);
    e.contoursTool().sendMouse(QEvent::MouseButtonRelease, b, Qt::ControlModifier);
    ASSERT_FALSE(scene.messages.isEmpty());
    EXPECT_EQ(scene.messages.last(), QStringLiteral("The middle of the stroke must cross the reference"));
    EXPECT_TRUE(e.history.empty());
    e.contoursTool().sendMouse(QEvent::MouseButtonPress, a, Qt::ControlModifier);
    EXPECT_TRUE(e.contoursTool().message.isEmpty());
    EXPECT_TRUE(e.contoursTool().event(new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)));
    EXPECT_FALSE(e.contoursTool().dragActive);
}

TEST(ContourInteraction, LiveReplacementUnderSymmetryKeepsItsPreviewInStep)
{
    ContourScene scene(tube());
    scene.view->symmetry = true;
    scene.view->symmetryX = false;
    scene.view->symmetryY = true;
    Editor& e = scene.editor();
    e.contoursTool().spansEdit->setValue(12);
    const QPointF top = e.worldToScreen({0, 1.5f, 1}), bottom = e.worldToScreen({0, -1.5f, 1});
    e.contoursTool().sendMouse(QEvent::MouseButtonPress, top, Qt::ControlModifier);
    e.contoursTool().sendMouse(QEvent::MouseMove, bottom, Qt::ControlModifier);
    e.contoursTool().sendMouse(QEvent::MouseButtonRelease, bottom, Qt::ControlModifier);
    ASSERT_TRUE(e.contoursTool().previewLive);
    // The commit mirrored the ring: the live state is the mirrored result, so a Spans change re-places it.
    EXPECT_EQ(Retopo::topologyToJson(e.contoursTool().previewTopology), Retopo::topologyToJson(scene.mesh()));
    const std::size_t steps = e.history.size();
    e.contoursTool().spansEdit->setValue(16);
    EXPECT_TRUE(e.contoursTool().previewLive);
    EXPECT_EQ(e.history.size(), steps);
    EXPECT_EQ(Retopo::topologyToJson(e.contoursTool().previewTopology), Retopo::topologyToJson(scene.mesh()));
}

TEST(ContourInteraction, RealMouseEventsDrawARing)
{
    ContourScene scene(tube());
    Editor& e = scene.editor();
    e.setTool(Editor::ContoursTool, false, true);
    e.contoursTool().spansEdit->setValue(8);
    const QPoint top = e.worldToScreen({0, 1.5f, 1}).toPoint(), bottom = e.worldToScreen({0, -1.5f, 1}).toPoint();
    QTest::mousePress(scene.view.get(), Qt::LeftButton, Qt::ControlModifier, top);
    QTest::mouseMove(scene.view.get(), (top + bottom) / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(bottom), scene.view->mapToGlobal(QPointF(bottom)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(scene.view.get(), &move);
    QTest::mouseRelease(scene.view.get(), Qt::LeftButton, Qt::ControlModifier, bottom);
    EXPECT_EQ(scene.mesh().positions.size(), 8u);
    EXPECT_EQ(e.history.size(), 1u);
}

TEST(Commit, ReportsWhetherAnEntryWasRecorded)
{
    ContourScene scene(tube(), lowTube(2, 8));
    Editor& e = scene.editor();
    e.editBase = scene.mesh();
    EXPECT_FALSE(e.commitEdit());
    e.editBase = scene.mesh();
    scene.mesh().positions[0] += QVector3D(0, 0, 0.1f);
    EXPECT_TRUE(e.commitEdit());
    EXPECT_FALSE(e.history.back().live);
}
