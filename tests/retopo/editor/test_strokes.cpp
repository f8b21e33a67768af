// The Strokes tool: settings and their tool-state object, strips drawn on a plane against a selected
// boundary (rows, winding, live re-edit, undo), a free chain over a sphere, boundary snap, face materials,
// and a strip drawn with real mouse events.

#include "editor_fixture.h"
#include "stroke_scene.h"
#include "topology_fixtures.h"

#include "app/shared/number_edits.h"
#include "geometry/contour_section.h"
#include "retopo/editor/editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using Retopo::Editor;
using Retopo::Topology;

namespace {

std::shared_ptr<Retopo::Geometry> sphere(float r = 1.0f, int rings = 32, int sectors = 64)
{
    auto g = Retopo::makeGeometry();
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < sectors; ++j) {
            const double t = M_PI * i / rings, p = 2 * M_PI * j / sectors;
            g->addVertex(r * std::sin(t) * std::cos(p), r * std::cos(t), r * std::sin(t) * std::sin(p));
        }
    auto at = [sectors](int i, int j) { return std::uint32_t(i * sectors + (j % sectors)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sectors; ++j) {
            g->appendTriangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
            g->appendTriangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
        }
    g->finalize(Retopo::CancelFlag(), true);
    return g;
}

int newVertices(const Topology& before, const Topology& after)
{
    return int(after.positions.size()) - int(before.positions.size());
}

} // namespace

TEST(StrokesSettings, SettersRefuseWholeAndRoundTheWorldSpacing)
{
    StrokeScene scene(EditorFixture::square(8.0f), Topology());
    Editor& e = scene.editor();
    EXPECT_FALSE(e.setStrokesCounting(1, 4, 0.1, false));
    EXPECT_EQ(e.strokesCountMode, 0);
    EXPECT_TRUE(e.setStrokesCounting(3, 50, 0.123456789, false));
    EXPECT_DOUBLE_EQ(e.strokesWorldSpacing, 0.12346);
    EXPECT_TRUE(e.strokesWorldSpacingBox->isVisibleTo(e.strokesPanel));
    EXPECT_FALSE(e.strokesSpansEdit->isEnabled());
    EXPECT_TRUE(e.setStrokesCounting(0, 50, 0.1, false));
    EXPECT_TRUE(e.setStrokesCounting(0, 50, 0.10001, false));
    EXPECT_TRUE(e.setStrokesCounting(0, 50, 0.1, false));
    EXPECT_FALSE(e.setStrokesCounting(0, 50, 0.100004, false));
    EXPECT_TRUE(e.setStrokesExtrudeMode(0, false));
    EXPECT_TRUE(e.strokesExtrapolationCombo->isEnabled());
    EXPECT_TRUE(e.strokesPanel->findChild<QPushButton*>(QStringLiteral("retopoStrokesExtrudeMode0"))->isChecked());
    EXPECT_FALSE(e.setStrokesMode(5, false));
}

TEST(StrokesSettings, ApplyClampsAndFallsBackToDefaults)
{
    StrokeScene scene(EditorFixture::square(8.0f), Topology());
    Editor& e = scene.editor();
    e.applyStrokesSettings(QJsonObject{{"extrude", 7}, {"brush", 1000}, {"length", "x"}, {"adapt", 2},
                                       {"snap", 0}, {"alignment", -500}});
    EXPECT_EQ(e.strokesExtrudeMode, 2);
    EXPECT_EQ(e.strokesBrushSpacing, 300);
    EXPECT_DOUBLE_EQ(e.strokesWorldSpacing, 0.1);
    EXPECT_EQ(e.strokesParallelExtrapolation, 0);
    EXPECT_TRUE(e.strokesBoundarySnap);
    EXPECT_EQ(e.strokesAlignment, -128);
    e.applyStrokesSettings(QJsonObject{{"brush", 12.5}});
    EXPECT_EQ(e.strokesBrushSpacing, 50);
    EXPECT_EQ(e.strokesAlignment, 0);
    const QJsonObject json = e.strokesSettingsJson();
    e.applyStrokesSettings(json);
    EXPECT_EQ(e.strokesSettingsJson(), json);
}

TEST(StrokesEngine, SpacingCountIsClampedBeforeItBecomesAnInteger)
{
    StrokeScene scene(EditorFixture::square(8.0f), Topology());
    Editor& e = scene.editor();
    e.setStrokesCounting(3, 50, 0.00001, false);
    EXPECT_EQ(e.spacingCount(1e300, 100, 8, 128), 128);
    EXPECT_EQ(e.spacingCount(0.0, 100, 8, 128), 1);
    e.setStrokesCounting(0, 50, 0.1, false);
    EXPECT_EQ(e.spacingCount(5, 100, 0, 128), 1);
    EXPECT_EQ(e.spacingCount(5, 100, 500, 32), 32);
}

TEST(StrokesEngine, RowSpacingAndStabilising)
{
    EXPECT_NEAR(Retopo::rowSpacing(0.25, 100, 100), 0.25, 1e-12);
    EXPECT_NEAR(Retopo::rowSpacing(0.5, 200, 100), 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(Retopo::rowSpacing(0.25, 200, 100), 1.0 / 13.0, 1e-12);
    const auto smoothed = Retopo::stabilizeStroke({{0, 0, 0}, {1, 8, 0}, {2, 0, 0}}, 100);
    EXPECT_NEAR(smoothed[1].y(), 1.0, 1e-6);
    EXPECT_EQ(Retopo::stabilizeStroke({{0, 0, 0}, {1, 8, 0}, {2, 0, 0}}, 0)[1].y(), 8.0f);
}

TEST(StrokesStrip, EqualsStripOnAPlaneTakesRowsAndTheNeighbourWinding)
{
    StrokeScene scene(EditorFixture::square(8.0f), TopologyFixture::quadGrid(3, 1, 0, 0, 0));
    Editor& e = scene.editor();
    e.strokesRowsEdit->setValue(2);
    scene.select({4, 5, 6, 7}); // the top border, y = 1
    const Topology base = scene.mesh();
    scene.drag({{0, 2.5f, 0}, {1.5f, 2.5f, 0}, {3, 2.5f, 0}});
    ASSERT_EQ(e.history.size(), 1u) << e.strokeMessage.toStdString();
    const Topology& t = scene.mesh();
    EXPECT_EQ(newVertices(base, t), 8);
    EXPECT_EQ(t.faces.size(), 3u + 6u);
    EXPECT_EQ(e.selectedVertices.size(), 4);
    // Across the border the new quads run the shared edge against the old faces.
    const auto counts = Retopo::edgeFaceCounts(t);
    for (const auto& [edge, count] : counts)
        EXPECT_LE(count, 2);
    for (std::uint32_t a = 4; a < 7; ++a) {
        int forward = 0;
        for (const auto& face : t.faces)
            for (std::size_t i = 0; i < face.size(); ++i)
                forward += face[i] == a && face[(i + 1) % face.size()] == a + 1;
        EXPECT_EQ(forward, 1);
    }
    for (std::size_t i = 1; i < t.edges.size(); ++i)
        EXPECT_LT(t.edges[i - 1], t.edges[i]);
    EXPECT_TRUE(e.strokeLive);
    EXPECT_TRUE(e.history.back().live);

    // Live re-edit: three rows replace two in the same step; one undo returns to the mesh before it.
    e.strokesRowsEdit->setValue(3);
    EXPECT_EQ(scene.mesh().faces.size(), 3u + 9u);
    EXPECT_EQ(e.history.size(), 1u);
    e.stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(base, scene.mesh(), true));
}

TEST(StrokesStrip, AChangedSelectionEndsTheLiveStroke)
{
    StrokeScene scene(EditorFixture::square(8.0f), TopologyFixture::quadGrid(3, 1, 0, 0, 0));
    Editor& e = scene.editor();
    scene.select({4, 5, 6, 7});
    scene.drag({{0, 2.5f, 0}, {3, 2.5f, 0}});
    ASSERT_TRUE(e.strokeLive);
    const Topology committed = scene.mesh();
    scene.select({0});
    e.strokesRowsEdit->setValue(4);
    EXPECT_FALSE(e.strokeLive);
    EXPECT_TRUE(Editor::topologiesEqual(committed, scene.mesh(), true));
}

TEST(StrokesStrip, RefusalsPostTheirReasonAndLeaveNoStep)
{
    struct Case {
        const char* name;
        std::vector<QVector3D> stroke;
        std::initializer_list<std::uint32_t> selection;
        int mode;
        QString message;
    };
    const Case cases[] = {
        {"off the reference", {{0, 2.5f, 0}, {30, 2.5f, 0}}, {}, 0, "Keep the entire stroke on the reference surface"},
        {"interior edge between selected vertices", {{0, 2.5f, 0}, {3, 2.5f, 0}}, {0, 1, 4, 5}, 0,
         "Select one boundary chain, or two matching open sides for a bridge"},
        {"path not on the chain", {{0, 2.5f, 0}, {3, 2.5f, 0}}, {4, 5, 6, 7}, 3, "Path: begin on a selected boundary vertex"},
    };
    for (const Case& c : cases) {
        StrokeScene scene(EditorFixture::square(8.0f), TopologyFixture::quadGrid(3, 1, 0, 0, 0));
        Editor& e = scene.editor();
        e.setStrokesMode(c.mode, false);
        scene.editor().selectedVertices = QSet<std::uint32_t>(c.selection.begin(), c.selection.end());
        scene.drag(c.stroke);
        EXPECT_TRUE(e.history.empty()) << c.name;
        ASSERT_FALSE(scene.messages.isEmpty()) << c.name;
        EXPECT_EQ(scene.messages.last(), c.message) << c.name;
    }
}

TEST(StrokesChain, FreeChainOverASphereAndBoundarySnap)
{
    StrokeScene sphereScene(sphere(), Topology());
    Editor& e = sphereScene.editor();
    sphereScene.drag({{-0.6f, 0.1f, 0.79f}, {0, 0.1f, 0.99f}, {0.6f, 0.1f, 0.79f}});
    ASSERT_EQ(e.history.size(), 1u) << e.strokeMessage.toStdString();
    const Topology& chain = sphereScene.mesh();
    EXPECT_EQ(chain.positions.size(), 9u);
    EXPECT_EQ(chain.edges.size(), 8u);
    EXPECT_TRUE(chain.faces.empty());
    for (const QVector3D& p : chain.positions)
        EXPECT_NEAR(p.length(), 1.0, 0.01);

    // A stroke that starts on a border vertex of the grid welds to it instead of adding a vertex there.
    StrokeScene plane(EditorFixture::square(8.0f), TopologyFixture::quadGrid(3, 1, 0, 0, 0));
    plane.drag({{3, 1, 0}, {3, 2.5f, 0}, {3, 4, 0}});
    ASSERT_EQ(plane.editor().history.size(), 1u) << plane.editor().strokeMessage.toStdString();
    EXPECT_EQ(newVertices(TopologyFixture::quadGrid(3, 1, 0, 0, 0), plane.mesh()), 8);
    bool welded = false;
    for (const auto& edge : plane.mesh().edges)
        welded = welded || ((edge[0] == 7 || edge[1] == 7) && std::max(edge[0], edge[1]) >= 8);
    EXPECT_TRUE(welded);
}

TEST(StrokesMaterials, NewFacesTakeTheSlotOfTheFaceTheyOverlapMost)
{
    Topology before = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    before.materialNames = QJsonArray{"a", "b"};
    before.faceMaterialSlots = QJsonArray{0, 1};
    Topology after = before;
    after.positions.emplace_back(2.0f, 2.0f, 0.0f);
    after.positions.emplace_back(1.0f, 2.0f, 0.0f);
    after.faces.push_back({4, 5, 6, 7}); // above the second face
    after.faces[0] = {0, 3, 4, 1};       // the first face rewound: not unchanged
    after.faceMaterialSlots = QJsonArray();
    before.carryFaceMaterials(after);
    EXPECT_EQ(after.faceMaterialSlots, (QJsonArray{0, 1, 1}));
    EXPECT_EQ(after.materialNames, before.materialNames);
}

TEST(StrokesStrip, RealMouseEventsDrawAStrip)
{
    StrokeScene scene(EditorFixture::square(8.0f), TopologyFixture::quadGrid(3, 1, 0, 0, 0));
    Editor& e = scene.editor();
    e.setTool(Editor::StrokesTool, false, false);
    scene.select({4, 5, 6, 7});
    const QPoint from = e.worldToScreen({0, 2.5f, 0}).toPoint(), to = e.worldToScreen({3, 2.5f, 0}).toPoint();
    QTest::mousePress(scene.view.get(), Qt::LeftButton, Qt::ControlModifier, from);
    for (int k = 1; k <= 10; ++k) {
        const QPointF at = QPointF(from) + QPointF(to - from) * (k / 10.0);
        QMouseEvent move(QEvent::MouseMove, at, scene.view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::ControlModifier);
        QCoreApplication::sendEvent(scene.view.get(), &move);
    }
    QTest::mouseRelease(scene.view.get(), Qt::LeftButton, Qt::ControlModifier, to);
    EXPECT_EQ(e.history.size(), 1u) << e.strokeMessage.toStdString();
    EXPECT_EQ(scene.mesh().faces.size(), 6u);
}
