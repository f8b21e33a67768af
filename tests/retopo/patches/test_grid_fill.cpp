// Grid Fill: the construction over an open U, a bridge and the refusals, and the interactive Alt+F,
// Ctrl+wheel, Enter and undo round trip.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/ops/grid_fill.h"
#include "patch_scene.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

using PatchScene::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

// Grid Fill snaps its new vertices onto the reference; the boundaries lie on it too, so that the
// snapped points do not tilt the rows.
constexpr float z = 0.0f;

// A chain of loose edges through the given points (x, y at the Low's height).
Topology chain(const std::vector<QPointF>& points)
{
    Topology t;
    for (const QPointF& p : points)
        t.positions.emplace_back(float(p.x()), float(p.y()), z);
    for (std::uint32_t i = 0; i + 1 < points.size(); ++i)
        t.edges.push_back({i, i + 1});
    return t;
}

std::set<std::uint64_t> allEdges(const Topology& t)
{
    std::set<std::uint64_t> keys;
    for (const auto& e : t.edges)
        keys.insert(Retopo::edgeKey(e[0], e[1]));
    return keys;
}

// An open U: left side down, a base along y = -0.5, the right side up.
Topology openU(int sideVertices2 = 3, int baseVertices = 3)
{
    std::vector<QPointF> points{{-0.5, 0.5}, {-0.5, 0}};
    const double width = 1.0;
    for (int i = 0; i < baseVertices; ++i)
        points.emplace_back(-0.5 + width * i / (baseVertices - 1), -0.5);
    for (int i = 1; i < sideVertices2; ++i)
        points.emplace_back(0.5, -0.5 + 0.5 * i);
    return chain(points);
}

struct Fill {
    bool ok = false;
    Topology output;
    QString message;
    bool bridge = false, adjustable = false;
    std::int32_t internal = -1;
};

Fill fill(Scene& scene, const Topology& input, const std::set<std::uint64_t>& edges, int density = 1, int internal = -1)
{
    Fill f;
    f.internal = internal;
    const Retopo::Object* reference = scene.editor.referenceObject(scene.target());
    const auto snap = [&](const QVector3D& p) { return scene.editor.snapWorldPoint(reference, p, nullptr); };
    f.ok = Retopo::buildGridFill(input, edges, reference, snap, density, f.internal, f.bridge, f.adjustable, f.output,
                                 f.message, 2147483647u);
    return f;
}

TEST(GridFill, FillsAnOpenUWithAGridSnappedToTheReference)
{
    const Topology u = openU();
    Scene scene(u);
    const Fill f = fill(scene, u, allEdges(u));
    ASSERT_TRUE(f.ok) << f.message.toStdString();
    EXPECT_TRUE(f.message.isEmpty());
    EXPECT_TRUE(f.adjustable);
    EXPECT_FALSE(f.bridge);
    // Three rows of three columns: the middle row and the open top row each get one new vertex.
    ASSERT_EQ(f.output.positions.size(), u.positions.size() + 2);
    EXPECT_LT((f.output.positions[7] - QVector3D(0, 0, 0)).length(), 1e-4f);
    EXPECT_LT((f.output.positions[8] - QVector3D(0, 0.5f, 0)).length(), 1e-4f);
    EXPECT_EQ(f.output.faces.size(), 4u);
    // The boundary never moves; the quads face the reference normal (+Z) on a Low without faces.
    for (std::size_t v = 0; v < u.positions.size(); ++v)
        EXPECT_EQ(f.output.positions[v], u.positions[v]);
    for (const auto& face : f.output.faces) {
        const QVector3D a = f.output.positions[face[0]], b = f.output.positions[face[1]], c = f.output.positions[face[2]];
        EXPECT_GT(QVector3D::crossProduct(b - a, c - a).z(), 0);
    }
}

TEST(GridFill, DensitySubdividesAFreeBase)
{
    const Topology u = openU(3, 4);
    Scene scene(u);
    const Fill f = fill(scene, u, allEdges(u), 3);
    ASSERT_TRUE(f.ok) << f.message.toStdString();
    // Ten columns by three rows: 9 x 2 quads; every base edge became three.
    EXPECT_EQ(f.output.faces.size(), 18u);
    for (std::uint32_t i = 2; i + 1 < 5; ++i) {
        bool kept = false;
        for (const auto& e : f.output.edges)
            kept = kept || (std::min(e[0], e[1]) == i && std::max(e[0], e[1]) == i + 1);
        EXPECT_FALSE(kept) << "base edge " << i;
    }
}

TEST(GridFill, RefusalsAndTheirMessages)
{
    const Topology u = openU();
    Scene scene(u);
    const Topology shortU = chain({{-0.5, 0}, {-0.5, -0.5}, {0, -0.5}, {0.5, -0.5}, {0.5, 0}});
    const Topology unevenU = chain({{-0.5, 1}, {-0.5, 0.5}, {-0.5, 0}, {-0.5, -0.5}, {0, -0.5}, {0.5, -0.5}, {0.5, 0}});
    Topology branched = u;
    branched.positions.emplace_back(0.0f, -1.0f, z);
    branched.edges.push_back({3, 7});
    const struct {
        const char* name;
        const Topology* input;
        int density, internal;
        const char* message;
    } cases[] = {
        {"four edges", &shortU, 1, -1, "Select one connected U boundary or capped U loop"},
        {"a branch", &branched, 1, -1, "Grid Fill cannot follow a branching selection"},
        {"second side two short", &unevenU, 1, -1, "Sides need matching rows, or one missing end row on an open side"},
        {"density 0", &u, 0, -1, "Grid Fill density must be 1 to 8"},
        {"density 9", &u, 9, -1, "Grid Fill density must be 1 to 8"},
        {"internal edges 256", &u, 1, 256, "Grid Fill internal edges must be -1 to 255"},
    };
    for (const auto& c : cases) {
        const Fill f = fill(scene, *c.input, allEdges(*c.input), c.density, c.internal);
        EXPECT_FALSE(f.ok) << c.name;
        EXPECT_EQ(f.message.toStdString(), c.message) << c.name;
    }
}

TEST(GridFill, AnOpenUOneRowShortGetsItsMissingEndVertex)
{
    // The left side stops one row short of the right one.
    const Topology shortSide = chain({{-0.5, 0}, {-0.5, -0.5}, {0, -0.5}, {0.5, -0.5}, {0.5, 0}, {0.5, 0.5}});
    Scene scene(shortSide);
    const Fill f = fill(scene, shortSide, allEdges(shortSide));
    ASSERT_TRUE(f.ok) << f.message.toStdString();
    EXPECT_EQ(f.output.faces.size(), 4u);
    ASSERT_GT(f.output.positions.size(), shortSide.positions.size());
    const QVector3D added = f.output.positions[shortSide.positions.size()];
    EXPECT_NEAR(added.x(), -0.5, 1e-4);
    EXPECT_NEAR(added.y(), 0.5, 1e-4);
}

// Two strips of quads with rows 1 apart and a gap of 0.5 between them; the facing sides are the bridge's
// two chains.
Topology twoStrips(std::set<std::uint64_t>& facing)
{
    Topology t = PatchScene::sheet(3, 2, 0.5f, QPointF(-0.75, -0.25), [](int x, int) { return x == 0 || x == 2; }, z);
    for (QVector3D& p : t.positions)
        p.setY(p.y() * 2);
    std::vector<std::uint32_t> left, right;
    for (std::uint32_t v = 0; v < t.positions.size(); ++v) {
        if (std::abs(t.positions[v].x() + 0.25f) < 1e-6f)
            left.push_back(v);
        if (std::abs(t.positions[v].x() - 0.25f) < 1e-6f)
            right.push_back(v);
    }
    for (const auto* side : {&left, &right})
        for (std::size_t i = 0; i + 1 < side->size(); ++i)
            facing.insert(Retopo::edgeKey((*side)[i], (*side)[i + 1]));
    return t;
}

TEST(GridFill, BridgesTwoSidesWithAnAutomaticOrGivenNumberOfInternalEdges)
{
    std::set<std::uint64_t> facing;
    const Topology strips = twoStrips(facing);
    ASSERT_EQ(facing.size(), 4u);
    Scene scene(strips);
    // The gap equals the spacing of the neighbouring faces: one segment, no internal edge, one quad a row.
    const Fill automatic = fill(scene, strips, facing);
    ASSERT_TRUE(automatic.ok) << automatic.message.toStdString();
    EXPECT_TRUE(automatic.bridge);
    EXPECT_EQ(automatic.internal, 0);
    EXPECT_EQ(automatic.output.faces.size(), strips.faces.size() + 2);
    EXPECT_EQ(automatic.output.positions.size(), strips.positions.size());
    // One internal edge: a base vertex and one new vertex in each further row.
    const Fill one = fill(scene, strips, facing, 1, 1);
    ASSERT_TRUE(one.ok) << one.message.toStdString();
    EXPECT_EQ(one.internal, 1);
    EXPECT_EQ(one.output.faces.size(), strips.faces.size() + 4);
    EXPECT_EQ(one.output.positions.size(), strips.positions.size() + 3);
}

struct Interactive {
    Scene scene;
    explicit Interactive(const Topology& low) : scene(low)
    {
        Editor& editor = scene.editor;
        editor.setTool(Editor::SelectTool, false, false);
        editor.vertexModeCheck->setChecked(false);
        editor.edgeModeCheck->setChecked(true);
        for (std::uint32_t v = 0; v < low.positions.size(); ++v)
            editor.selectedVertices.insert(v);
        editor.selectedEdges = allEdges(low);
        editor.selectionObjectId = editor.edgeSelectionObjectId = QStringLiteral("low");
        editor.edgeSelectionVertices = editor.selectedVertices;
    }
    void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QCoreApplication::sendEvent(scene.view.get(), &press);
    }
    void ctrlWheel(int delta)
    {
        QWheelEvent wheel(QPointF(200, 150), scene.view->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(scene.view.get(), &wheel);
    }
};

TEST(GridFillInteraction, AltFThenWheelThenEnterIsOneUndoableStep)
{
    const Topology u = openU();
    Interactive run(u);
    Editor& editor = run.scene.editor;
    run.key(Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(editor.gridFillActive) << run.scene.lastMessage().toStdString();
    EXPECT_EQ(run.scene.lastMessage(), "Grid Fill: density x1 | Ctrl+wheel: density | Enter: apply | Esc: cancel");
    for (int i = 0; i < 10; ++i)
        run.ctrlWheel(120);
    EXPECT_EQ(editor.gridFillTool().density, 8);
    for (int i = 0; i < 9; ++i)
        run.ctrlWheel(-120);
    EXPECT_EQ(editor.gridFillTool().density, 1);
    run.ctrlWheel(120);
    EXPECT_EQ(run.scene.lastMessage(), "Grid Fill: density x2 | Ctrl+wheel: density | Enter: apply | Esc: cancel");
    EXPECT_EQ(run.scene.mesh().faces.size(), 0u) << "the preview never touches the target";
    const Topology preview = editor.gridFillTool().preview;
    run.key(Qt::Key_Return);
    EXPECT_FALSE(editor.gridFillActive);
    EXPECT_EQ(run.scene.lastMessage(), "Grid Fill applied");
    ASSERT_EQ(editor.history.size(), 1u);
    EXPECT_EQ(run.scene.mesh().faces, preview.faces);
    editor.stepHistory(false);
    EXPECT_EQ(run.scene.mesh().positions, u.positions);
    EXPECT_TRUE(run.scene.mesh().faces.empty());
    editor.stepHistory(true);
    EXPECT_EQ(run.scene.mesh().faces, preview.faces);
}

TEST(GridFillInteraction, RefusedStartsAndCancel)
{
    const Topology u = openU();
    {
        Interactive run(u);
        run.scene.editor.vertexModeCheck->setChecked(true);
        run.key(Qt::Key_F, Qt::AltModifier);
        EXPECT_FALSE(run.scene.editor.gridFillActive);
        EXPECT_EQ(run.scene.lastMessage(), "Alt+F: select the U-shaped boundary in Edit edge mode");
    }
    {
        Interactive run(u);
        run.key(Qt::Key_F, Qt::AltModifier);
        ASSERT_TRUE(run.scene.editor.gridFillActive);
        run.key(Qt::Key_Escape);
        EXPECT_FALSE(run.scene.editor.gridFillActive);
        EXPECT_EQ(run.scene.lastMessage(), "Grid Fill canceled");
        EXPECT_TRUE(run.scene.editor.history.empty());
    }
}

TEST(GridFillMend, AppliedIsOnlyReportedWhenTheFillWasRecorded)
{
    const Topology u = openU();
    Interactive run(u);
    Editor& editor = run.scene.editor;
    run.key(Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(editor.gridFillActive);
    // The Low the fill was started on is no longer the target.
    run.scene.target().id = QStringLiteral("another");
    run.key(Qt::Key_Return);
    EXPECT_FALSE(editor.gridFillActive);
    EXPECT_TRUE(editor.history.empty());
    EXPECT_NE(run.scene.lastMessage(), "Grid Fill applied");
    EXPECT_TRUE(run.scene.mesh().faces.empty());
}

} // namespace

namespace {

TEST(GridFillMend, AnInteractivePreviewHasABoundedVertexBudget)
{
    // Sides of 600 vertices over a free base of 260: at density 8 the grid would need 600 x 2073 vertices.
    std::vector<QPointF> points;
    for (int i = 599; i >= 1; --i)
        points.emplace_back(-0.65, -1 + 0.01 * i);
    for (int i = 0; i < 260; ++i)
        points.emplace_back(-0.65 + 0.005 * i, -1);
    for (int i = 1; i < 600; ++i)
        points.emplace_back(-0.65 + 0.005 * 259, -1 + 0.01 * i);
    const Topology u = chain(points);
    Scene scene(u);
    Editor& editor = scene.editor;
    editor.gridFillTool().input = u;
    editor.gridFillTool().edges = allEdges(u);
    editor.gridFillTool().density = 8;
    editor.gridFillTool().internalEdges = -1;
    Topology preview;
    EXPECT_FALSE(editor.gridFillTool().buildPreview(preview));
    EXPECT_EQ(editor.gridFillTool().message, "Grid Fill exceeds the command vertex budget");
    EXPECT_LE(preview.positions.size(), u.positions.size()) << "refused before any grid vertex is made";
}

} // namespace
