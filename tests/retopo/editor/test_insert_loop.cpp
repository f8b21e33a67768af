// The Loop Cut: the cut across quad rings (counts, slide, fans, polygons, symmetry, refusals), its hover
// preview and modal apply through the editor's events, and undo.

#include "history_fixture.h"
#include "loop_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include <QMouseEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

struct Cut {
    bool ok = false;
    Topology result;
    std::set<std::uint32_t> added;
    QString message;
    std::vector<Retopo::Tools::LoopCut::Segment> preview;
};

Cut cutAt(Scene& scene, const Topology& base, int cuts, int edge, float slide, bool snap = false)
{
    Cut cut;
    cut.ok = scene.editor().loopCutTool().insertLoop(base, cuts, edge, slide, snap, cut.result, cut.added, &cut.message,
                                                     &cut.preview);
    return cut;
}

int edgeIndex(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t i = 0; i < t.edges.size(); ++i)
        if ((t.edges[i][0] == a && t.edges[i][1] == b) || (t.edges[i][0] == b && t.edges[i][1] == a))
            return int(i);
    return -1;
}

// Twice the signed area of a face projected on the z = 0 plane.
double signedArea(const Topology& t, const Retopo::Polygon& face)
{
    double sum = 0;
    for (std::size_t i = 0; i < face.size(); ++i) {
        const QVector3D& p = t.positions[face[i]];
        const QVector3D& q = t.positions[face[(i + 1) % face.size()]];
        sum += double(p.x()) * q.y() - double(q.x()) * p.y();
    }
    return sum;
}

// A column of quads across x = 0: rows of two vertices at x = -1 and x = 1.
Topology column(int rows)
{
    Topology t;
    for (int r = 0; r <= rows; ++r) {
        t.positions.emplace_back(-1.0f, float(r), 0.0f);
        t.positions.emplace_back(1.0f, float(r), 0.0f);
    }
    for (int r = 0; r < rows; ++r) {
        const std::uint32_t a = std::uint32_t(2 * r);
        t.faces.push_back({a, a + 1, a + 3, a + 2});
        t.edges.push_back({a, a + 1});
        t.edges.push_back({a, a + 2});
        t.edges.push_back({a + 1, a + 3});
    }
    t.edges.push_back({std::uint32_t(2 * rows), std::uint32_t(2 * rows + 1)});
    return t;
}

} // namespace

TEST(InsertLoop, CylinderRingWithTwoCutsMakesTwoEvenLoopsAndKeepsWinding)
{
    Scene scene;
    const Topology tube = LoopFixture::tube(8, 1);
    const int vertical = edgeIndex(tube, 0, 8);
    const Cut cut = cutAt(scene, tube, 2, vertical, 0.5f);
    ASSERT_TRUE(cut.ok) << cut.message.toStdString();
    EXPECT_TRUE(cut.message.isEmpty());
    EXPECT_EQ(cut.added.size(), 16u);
    EXPECT_EQ(cut.result.positions.size(), 32u);
    for (std::uint32_t v : cut.added) {
        const float z = cut.result.positions[v].z();
        EXPECT_TRUE(std::abs(z - 1.0f / 3) < 1e-6f || std::abs(z - 2.0f / 3) < 1e-6f) << z;
    }
    ASSERT_EQ(cut.result.faces.size(), 24u);
    for (const Retopo::Polygon& face : cut.result.faces) {
        ASSERT_EQ(face.size(), 4u);
        // Outward facing like the tube: the normal points away from the axis.
        const QVector3D n = Editor::polygonNormal(face, cut.result.positions);
        QVector3D centre;
        for (std::uint32_t v : face)
            centre += cut.result.positions[v] / 4;
        EXPECT_GT(QVector3D::dotProduct(n, QVector3D(centre.x(), centre.y(), 0)), 0);
    }
    // Edges sorted by key, smaller index first; the ring edges became chains and two loops joined them.
    EXPECT_EQ(cut.result.edges.size(), 16u + 8u * 3u + 16u);
    EXPECT_TRUE(std::is_sorted(cut.result.edges.begin(), cut.result.edges.end()));
    for (const auto& e : cut.result.edges)
        EXPECT_LT(e[0], e[1]);
    // The preview is the new edges: the two loops of 8.
    EXPECT_EQ(cut.preview.size(), 16u);
}

TEST(InsertLoop, SlideMovesTheCutButNeverOntoAVertex)
{
    Scene scene;
    const Topology tube = LoopFixture::tube(6, 1);
    const int vertical = edgeIndex(tube, 0, 6);
    struct Case {
        int cuts;
        float slide;
        std::vector<float> heights;
    } cases[] = {
        {1, 0.5f, {0.5f}},
        {1, 1.0f, {0.99f}},
        {1, -3.0f, {0.01f}},
        {1, 0.75f, {0.75f}},
        {3, 0.5f, {0.25f, 0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        const Cut cut = cutAt(scene, tube, c.cuts, vertical, c.slide);
        ASSERT_TRUE(cut.ok) << c.slide;
        std::set<float> heights;
        for (std::uint32_t v : cut.added)
            heights.insert(std::round(cut.result.positions[v].z() * 1e4f) / 1e4f);
        EXPECT_EQ(std::vector<float>(heights.begin(), heights.end()), c.heights) << c.cuts << " " << c.slide;
    }
}

TEST(InsertLoop, RingsEndInFansAtTrianglesAndTriangulatedPolygons)
{
    Scene scene;
    // Two quads in a row, closed by a triangle on the right and a pentagon variant.
    Topology fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0.5f, 0}};
    fan.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 6, 5}};
    fan.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}, {2, 6}, {5, 6}};
    Cut cut = cutAt(scene, fan, 2, edgeIndex(fan, 0, 3), 0.5f);
    ASSERT_TRUE(cut.ok) << cut.message.toStdString();
    EXPECT_EQ(cut.added.size(), 6u);
    std::size_t triangles = 0;
    for (const Retopo::Polygon& face : cut.result.faces) {
        triangles += face.size() == 3;
        if (face.size() == 3) {
            EXPECT_NE(std::find(face.begin(), face.end(), 6u), face.end()) << "the fan shares the far corner";
        }
        EXPECT_GT(signedArea(cut.result, face), 0) << "winding kept";
    }
    EXPECT_EQ(triangles, 3u);
    EXPECT_EQ(cut.result.faces.size(), 3u + 3u + 3u);

    Topology pentagon;
    pentagon.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2.5f, 0.5f, 0}};
    pentagon.faces = {{0, 1, 4, 3}, {1, 2, 6, 5, 4}};
    pentagon.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 6}, {5, 6}};
    cut = cutAt(scene, pentagon, 1, edgeIndex(pentagon, 0, 3), 0.5f);
    ASSERT_TRUE(cut.ok) << cut.message.toStdString();
    EXPECT_EQ(cut.result.faces.size(), 2u + 4u) << "two quads, and the six-corner pentagon as four triangles";
    for (const Retopo::Polygon& face : cut.result.faces)
        EXPECT_GT(signedArea(cut.result, face), 0);
}

TEST(InsertLoop, RefusalsNameTheirReason)
{
    Scene scene;
    const Topology grid = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    Topology loose = grid;
    loose.positions.emplace_back(5, 5, 0);
    loose.positions.emplace_back(6, 5, 0);
    loose.edges.push_back({6, 7});
    Topology fin = grid; // a third face on the edge (1, 4)
    fin.positions.emplace_back(1, 0.5f, 1);
    fin.faces.push_back({1, 4, 6});
    // A strip of quads closed with a half twist.
    Topology moebius;
    for (int i = 0; i < 4; ++i) {
        moebius.positions.emplace_back(float(i), 0, 0);
        moebius.positions.emplace_back(float(i), 1, 0);
    }
    for (std::uint32_t i = 0; i < 3; ++i)
        moebius.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    moebius.faces.push_back({6, 1, 0, 7});
    for (const auto& face : moebius.faces)
        for (std::size_t k = 0; k < 4; ++k)
            moebius.edges.push_back({std::min(face[k], face[(k + 1) % 4]), std::max(face[k], face[(k + 1) % 4])});
    struct Case {
        const Topology* base;
        int edge;
        bool snap;
        const char* message;
    } cases[] = {
        {&grid, -1, false, "Cannot insert: hover an edge."},
        {&grid, int(grid.edges.size()), false, "Cannot insert: hover an edge."},
        {&loose, int(loose.edges.size()) - 1, false, "Cannot insert: this edge has no faces."},
        {&fin, edgeIndex(fin, 0, 3), false, "Cannot insert: the edge belongs to more than two faces."},
        {&moebius, edgeIndex(moebius, 0, 1), false, "Cannot insert: the loop twists or crosses itself."},
    };
    for (const Case& c : cases) {
        const Topology before = *c.base;
        const Cut cut = cutAt(scene, *c.base, 1, c.edge, 0.5f, c.snap);
        EXPECT_FALSE(cut.ok) << c.message;
        EXPECT_EQ(cut.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(Editor::sameStoredTopology(before, *c.base));
    }

    // Snapping needs the Low's reference; the option is named in the refusal.
    scene.low().parentId = QStringLiteral("nothing");
    Cut cut = cutAt(scene, grid, 1, edgeIndex(grid, 1, 4), 0.5f, true);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.message, "Cannot insert: no reference surface is available. Disable Snap to reference.");
    cut = cutAt(scene, grid, 1, edgeIndex(grid, 1, 4), 0.5f, false);
    EXPECT_TRUE(cut.ok) << "without snapping the reference is not needed";
}

TEST(InsertLoop, AMalformedMeshIsRefusedWithoutAnException)
{
    // A quad whose corner lies outside the vertex list: the cut's edge maps cannot be read; the refusal
    // comes back as a message, because the cut runs inside mouse-move handlers.
    Scene scene;
    Topology broken;
    broken.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}};
    broken.faces = {{0, 1, 3, 2}, {2, 3, 99, 4}};
    broken.edges = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {2, 4}};
    Cut cut;
    EXPECT_NO_THROW(cut = cutAt(scene, broken, 1, 0, 0.5f));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.message, "cannot cut here");
}

TEST(InsertLoop, MirroredRingDoublesTheCutsSymmetricallyAndMergesAtTheMiddle)
{
    Scene scene;
    scene.view->symmetry = true;
    scene.view->symmetryX = true;
    const Topology strip = column(2);
    const int across = edgeIndex(strip, 0, 1);
    Cut cut = cutAt(scene, strip, 1, across, 0.7f);
    ASSERT_TRUE(cut.ok) << cut.message.toStdString();
    std::multiset<float> xs;
    for (std::uint32_t v : cut.added)
        xs.insert(std::round(cut.result.positions[v].x() * 1e4f) / 1e4f);
    EXPECT_EQ(std::vector<float>(xs.begin(), xs.end()), (std::vector<float>{-0.4f, -0.4f, -0.4f, 0.4f, 0.4f, 0.4f}));

    cut = cutAt(scene, strip, 1, across, 0.5f);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.added.size(), 3u) << "the mirrored fractions coincide";
    for (std::uint32_t v : cut.added)
        EXPECT_EQ(cut.result.positions[v].x(), 0.0f) << "on the symmetry plane";

    scene.view->symmetry = false;
    cut = cutAt(scene, strip, 1, across, 0.7f);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.added.size(), 3u);
}

TEST(InsertLoop, BaseAttributesAreCarriedAndEdgesReordered)
{
    Scene scene;
    Topology tube = LoopFixture::tube(4, 1);
    tube.materialNames = QJsonArray{"a"};
    tube.faceMaterialSlots = QJsonArray{0, 0, 0, 0};
    std::reverse(tube.edges.begin(), tube.edges.end());
    for (auto& e : tube.edges)
        std::swap(e[0], e[1]);
    const Cut cut = cutAt(scene, tube, 1, edgeIndex(tube, 0, 4), 0.5f);
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.result.materialNames, tube.materialNames);
    EXPECT_EQ(cut.result.faceMaterialSlots, tube.faceMaterialSlots) << "reconciled by the history commit";
    EXPECT_TRUE(std::is_sorted(cut.result.edges.begin(), cut.result.edges.end()));
}

TEST(LoopCutTool, HoverPressAndReleaseApplyOneUndoableCut)
{
    Topology low = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    for (QVector3D& p : low.positions)
        p += QVector3D(-1.5f, -1.5f, 0.05f);
    Scene scene(low);
    Editor& editor = scene.editor();
    editor.setTool(Editor::LoopCutTool, false, true);
    const Topology before = scene.mesh();
    const std::size_t historyBefore = editor.history.size();

    // The vertical edge from (x = 1, y = 1) to (x = 1, y = 2) of the grid; the ring crosses its row.
    const QPointF over = editor.projectToScreen((before.positions[5] + before.positions[9]) / 2);
    QMouseEvent move(QEvent::MouseMove, over, scene.view->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &move));
    ASSERT_TRUE(editor.loopCutTool().resultValid) << editor.loopCutTool().failure.toStdString();
    EXPECT_GE(editor.loopCutTool().hoveredEdge, 0);
    EXPECT_FALSE(editor.loopCutTool().previewSegments.empty());
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh())) << "a preview never edits the Low";

    QMouseEvent press(QEvent::MouseButtonPress, over, scene.view->mapToGlobal(over), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &press));
    EXPECT_TRUE(editor.loopCutModalActive);
    EXPECT_TRUE(editor.loopCutTool().sliding);
    QMouseEvent release(QEvent::MouseButtonRelease, over, scene.view->mapToGlobal(over), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &release));
    EXPECT_FALSE(editor.loopCutModalActive);
    EXPECT_EQ(scene.mesh().faces.size(), 12u);
    EXPECT_EQ(scene.mesh().positions.size(), before.positions.size() + 4);
    EXPECT_EQ(editor.selectedVertices.size(), 4);
    EXPECT_EQ(editor.history.size(), historyBefore + 1);

    editor.stepHistory(false);
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh())) << "undo restores the exact Low";
}

TEST(LoopCutTool, AHoverOverNothingShowsTheRefusalOnPress)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::LoopCutTool, false, true);
    const QPointF corner(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, corner, scene.view->mapToGlobal(corner), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &press));
    EXPECT_FALSE(editor.loopCutModalActive);
    EXPECT_FALSE(editor.loopCutTool().resultValid);
    EXPECT_EQ(editor.loopCutTool().failure, "Cannot insert: hover an edge.");
    ASSERT_FALSE(scene.messages.isEmpty());
    EXPECT_EQ(scene.messages.last(), "Cannot insert: hover an edge.");
    auto* bubble = scene.view->findChild<QWidget*>("retopoInsertFeedback");
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->property("message").toString(), "Cannot insert: hover an edge.");
}

TEST(LoopCutTool, CtrlROpensTheModalCutAndEscapeCancels)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    const Topology before = scene.mesh();
    QKeyEvent ctrlR(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &ctrlR));
    EXPECT_TRUE(editor.loopCutModalActive);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &escape));
    EXPECT_FALSE(editor.loopCutModalActive);
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh()));
}

TEST(LoopCutTool, ReturnAppliesTheModalCutAndUndoRestoresAttributes)
{
    Topology low = TopologyFixture::quadGrid(3, 1, 0, 0, 0);
    for (QVector3D& p : low.positions)
        p += QVector3D(-1.5f, -0.5f, 0.05f);
    for (std::size_t v = 0; v < low.positions.size(); ++v)
        low.vertexIds.append(double(10 + v));
    QJsonArray coordinates;
    for (std::size_t f = 0; f < low.faces.size(); ++f) {
        low.faceIds.append(double(70 + f));
        for (std::size_t k = 0; k < 4; ++k) {
            coordinates.append(double(f) / 4 + double(k) / 100);
            coordinates.append(double(k % 2));
        }
    }
    low.uvLayers = QJsonArray{QJsonObject{{"name", "UVMap"}, {"coordinates", coordinates}}};
    Scene scene(low);
    Editor& editor = scene.editor();
    editor.setTool(Editor::SelectTool, false, true);
    const Topology before = scene.mesh();

    QKeyEvent ctrlR(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(editor.eventFilter(scene.view.get(), &ctrlR));
    // Hover the middle edge of the first quad's left side; the ring runs along the strip.
    const QPointF over = editor.projectToScreen((before.positions[0] + before.positions[4]) / 2);
    QMouseEvent move(QEvent::MouseMove, over, scene.view->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &move));
    ASSERT_TRUE(editor.loopCutTool().resultValid) << editor.loopCutTool().failure.toStdString();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &enter));
    EXPECT_FALSE(editor.loopCutModalActive);
    EXPECT_EQ(scene.mesh().faces.size(), 6u);
    EXPECT_EQ(editor.selectedVertices.size(), 4);

    editor.stepHistory(false);
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh())) << "ids and UVs come back exactly";
}
