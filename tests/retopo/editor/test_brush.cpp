// What the brushes share: the screen index against a brute-force projection, the Move deform kernel (serial
// and in parallel chunks), the relax step with its boundary sliding and validated retry, and the
// background position preview with its intake.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "editor_fixture.h"
#include "topology_fixtures.h"

#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Retopo::Editor;
using Retopo::Topology;

namespace {

// The cell of a point as the index is meant to place it, computed independently.
std::pair<std::int32_t, std::int32_t> bruteForceCell(const Retopo::Viewport& view, const QVector3D& p)
{
    QMatrix4x4 viewMatrix, projection;
    view.cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 m = projection * viewMatrix;
    double clip[4];
    for (int row = 0; row < 4; ++row)
        clip[row] = double(m(row, 0)) * p.x() + double(m(row, 1)) * p.y() + double(m(row, 2)) * p.z() + double(m(row, 3));
    const double w = std::abs(clip[3]) < 1e-12 ? 1e-12 : clip[3];
    const double x = view.width() * (clip[0] / w * 0.5 + 0.5);
    const double y = view.height() * (0.5 - clip[1] / w * 0.5);
    const auto cell = [](double v) {
        return std::int32_t(std::clamp(std::floor(v / 64.0), -1000000.0, 1000000.0));
    };
    return {cell(x), cell(y)};
}

// Every vertex sits in the cell its position projects to, listed once, and no cell is empty.
void expectIndexMatches(const Editor& editor, const Retopo::Viewport& view, const Topology& mesh)
{
    ASSERT_EQ(editor.brushTool().screenCells.size(), mesh.positions.size());
    std::size_t listed = 0;
    for (const auto& [cell, vertices] : editor.brushTool().screenIndex) {
        EXPECT_FALSE(vertices.empty());
        listed += vertices.size();
        for (std::uint32_t v : vertices)
            EXPECT_EQ(bruteForceCell(view, mesh.positions[v]), cell) << "vertex " << v;
    }
    EXPECT_EQ(listed, mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        const auto [x, y] = bruteForceCell(view, mesh.positions[v]);
        EXPECT_EQ(editor.brushTool().screenCells[v], (std::uint64_t(std::uint32_t(y)) << 32) | std::uint32_t(x)) << v;
    }
}

Topology centredGrid(int n, float size)
{
    Topology mesh = TopologyFixture::quadGrid(n, n, 0, 0, 0);
    for (QVector3D& p : mesh.positions)
        p = QVector3D((p.x() / n - 0.5f) * size, (p.y() / n - 0.5f) * size, 0.0f);
    return mesh;
}

} // namespace

TEST(BrushScreenIndex, CellOfACoordinate)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double coordinate;
        std::int32_t cell;
    };
    const Case cases[] = {{0, 0},          {63.999, 0},     {64, 1},       {-0.001, -1},     {-64, -1},
                          {-64.001, -2},   {1e12, 1000000}, {-1e12, -1000000}, {inf, 1000000}, {-inf, 1000000},
                          {std::numeric_limits<double>::quiet_NaN(), 1000000}};
    for (const Case& c : cases)
        EXPECT_EQ(Retopo::Tools::Brush::screenCell(c.coordinate), c.cell) << c.coordinate;
}

TEST(BrushScreenIndex, MatchesABruteForceProjection)
{
    auto view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    Topology mesh = centredGrid(8, 3.0f);
    // A vertex in the camera's own plane has w = 0 and lands in a far cell.
    mesh.positions.emplace_back(1.0f, 0.0f, 5.0f);
    editor.brushTool().updateScreenIndex(mesh, nullptr);
    expectIndexMatches(editor, *view, mesh);
    EXPECT_EQ(editor.brushTool().screenCells.back() & 0xffffffffu, std::uint32_t(1000000));

    // With the camera unchanged only the listed vertices are placed again.
    mesh.positions[3] += QVector3D(0.9f, 0.9f, 0.0f);
    mesh.positions[10] += QVector3D(-1.2f, 0.4f, 0.0f);
    const std::uint64_t staleCell = editor.brushTool().screenCells[10];
    const std::vector<std::uint32_t> changed{3};
    editor.brushTool().updateScreenIndex(mesh, &changed);
    EXPECT_EQ(editor.brushTool().screenCells[10], staleCell);
    const std::vector<std::uint32_t> both{3, 10};
    editor.brushTool().updateScreenIndex(mesh, &both);
    expectIndexMatches(editor, *view, mesh);

    // A new camera, a new size or a new vertex count rebuilds the whole index even with a changed set.
    const std::vector<std::uint32_t> none;
    view->yaw += 0.3f;
    editor.brushTool().updateScreenIndex(mesh, &none);
    expectIndexMatches(editor, *view, mesh);
    view->resize(320, 200);
    editor.brushTool().updateScreenIndex(mesh, &none);
    expectIndexMatches(editor, *view, mesh);
    mesh.positions.emplace_back(0.2f, 0.2f, 0.0f);
    editor.brushTool().updateScreenIndex(mesh, &none);
    expectIndexMatches(editor, *view, mesh);
}

namespace {

struct DeformScene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Editor& editor = *view->editor;
    std::vector<QVector3D> start, current;

    explicit DeformScene(int n)
    {
        start = centredGrid(n, 2.0f).positions;
        current = start;
        for (QVector3D& p : current)
            p += QVector3D(0.0f, 0.0f, 0.05f);
        editor.brushTool().vertexWeights.assign(start.size(), 1.0f);
        Retopo::Tools::Brush::Deform& d = editor.brushTool().deform;
        d.vertices.clear();
        for (std::size_t i = 0; i < start.size(); ++i)
            d.vertices.push_back(std::uint32_t(i));
        d.start = &start;
        d.current = &current;
        QMatrix4x4 viewMatrix, projection;
        view->cameraMatrices(viewMatrix, projection);
        d.viewProjection = projection * viewMatrix;
        d.inverseView = viewMatrix.inverted();
        d.projection = projection;
        d.width = view->width();
        d.height = view->height();
    }
};

} // namespace

TEST(BrushDeform, VerticesFollowTheCursorByTheirShare)
{
    DeformScene scene(4);
    Editor& editor = scene.editor;
    editor.brushTool().vertexWeights[0] = 0.0f;
    editor.brushTool().vertexWeights[6] = 0.5f;
    Retopo::Tools::Brush::Deform& d = editor.brushTool().deform;

    d.strength = 100;
    d.dx = 0;
    d.dy = 0;
    EXPECT_EQ(editor.brushTool().runDeform(), 1);
    for (std::size_t i = 0; i < scene.start.size(); ++i)
        EXPECT_EQ(d.output[i], i == 0 ? scene.current[i] : scene.start[i]) << i;

    d.strength = 0;
    d.dx = 30;
    editor.brushTool().runDeform();
    for (std::size_t i = 0; i < scene.start.size(); ++i)
        EXPECT_EQ(d.output[i], scene.current[i]) << i;

    // At full strength a vertex's screen position moves by its weight times the drag.
    d.strength = 100;
    d.dx = 30;
    d.dy = -12;
    editor.brushTool().runDeform();
    for (std::size_t i : {std::size_t(6), std::size_t(12)}) {
        const double share = editor.brushTool().vertexWeights[i];
        const QPointF moved = editor.worldToScreen(d.output[i]) - editor.worldToScreen(scene.start[i]);
        EXPECT_NEAR(moved.x(), 30 * share, 1e-3) << i;
        EXPECT_NEAR(moved.y(), -12 * share, 1e-3) << i;
        EXPECT_NEAR(d.output[i].z(), scene.start[i].z(), 1e-5);
    }

    // The position function hands the outputs out in list order.
    editor.brushTool().nextIndex = 0;
    EXPECT_EQ(editor.brushTool().nextPosition(17, 0.0f), d.output[0]);
    EXPECT_EQ(editor.brushTool().nextPosition(3, 1.0f), d.output[1]);
}

TEST(BrushDeform, SnappedResultsLieOnTheLiftedSurface)
{
    DeformScene scene(4);
    Editor& editor = scene.editor;
    Retopo::Tools::Brush::Deform& d = editor.brushTool().deform;
    d.reference = EditorFixture::square(5.0f);
    d.surfaceOffset = 0.1;
    d.dx = 20;
    d.dy = 20;
    editor.brushTool().runDeform();
    for (const QVector3D& p : d.output)
        EXPECT_NEAR(p.z(), 0.1f, 1e-5);
    const auto project = editor.brushTool().surfaceProjector(d.reference, nullptr, 0.25);
    EXPECT_LT((project(QVector3D(0.5f, -0.5f, 3.0f)) - QVector3D(0.5f, -0.5f, 0.25f)).length(), 1e-5f);
}

TEST(BrushDeform, ParallelChunksGiveTheSerialResult)
{
    DeformScene scene(20); // 441 vertices
    Editor& editor = scene.editor;
    Retopo::Tools::Brush::Deform& d = editor.brushTool().deform;
    for (std::size_t i = 0; i < editor.brushTool().vertexWeights.size(); ++i)
        editor.brushTool().vertexWeights[i] = float(i % 7) / 6.0f;
    d.reference = EditorFixture::square(5.0f);
    d.surfaceOffset = 0.02;
    d.dx = 17;
    d.dy = -9;
    d.strength = 80;

    editor.brushTool().snapToSurface = false;
    EXPECT_EQ(editor.brushTool().runDeform(), 1);
    const std::vector<QVector3D> serial = d.output;

    editor.brushTool().snapToSurface = true;
    const int threads = editor.brushTool().pool()->maxThreadCount();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, 8);
    d.output.assign(d.output.size(), QVector3D(-7, -7, -7));
    EXPECT_EQ(editor.brushTool().runDeform(), std::min(4, threads)); // one chunk per started 128 vertices
    EXPECT_EQ(d.output, serial);

    // Below 256 vertices, or without a reference, the calling thread does all of it.
    d.vertices.resize(255);
    EXPECT_EQ(editor.brushTool().runDeform(), 1);
    d.vertices.resize(300);
    d.reference.reset();
    EXPECT_EQ(editor.brushTool().runDeform(), 1);
}

namespace {

// A record whose boundary is one loop through the listed vertices at the given arc positions.
Topology::BrushRecord loopRecord(std::size_t count, const std::vector<std::uint32_t>& loop,
                                 const std::vector<float>& lengths, float total, bool closed)
{
    Topology::BrushRecord record;
    record.neighbours.assign(count, {});
    record.boundaryNeighbours.assign(count, {});
    record.loopIndex.assign(count, -1);
    record.loopPosition.assign(count, 0.0f);
    record.vertexFaces.assign(count, {});
    record.loops.push_back({loop, lengths, total, closed});
    for (std::size_t i = 0; i < loop.size(); ++i) {
        record.loopIndex[loop[i]] = 0;
        record.loopPosition[loop[i]] = lengths[i];
        record.boundary.insert(loop[i]);
    }
    return record;
}

// The point at arc length s along the square of side 2.5 from (0, 0): +x, +y, -x, -y.
QVector3D onSquare(float s)
{
    if (s <= 2.5f)
        return {s, 0, 0};
    if (s <= 5.0f)
        return {2.5f, s - 2.5f, 0};
    if (s <= 7.5f)
        return {2.5f - (s - 5.0f), 2.5f, 0};
    return {0, 2.5f - (s - 7.5f), 0};
}

} // namespace

TEST(RelaxStep, BoundaryVerticesSlideAlongTheirLoop)
{
    const std::vector<float> arc{0.0f, 0.5f, 2.5f, 5.0f, 7.5f, 9.7f, 9.9f};
    std::vector<QVector3D> input;
    for (float s : arc)
        input.push_back(onSquare(s));
    const std::vector<std::uint32_t> loop{0, 1, 2, 3, 4, 5, 6};

    struct Case {
        const char* name;
        bool closed;
        std::uint32_t vertex;
        std::vector<std::uint32_t> ends;
        float weight;
        bool corner;
        float expectedArc; // negative: the vertex stays
    };
    const Case cases[] = {
        // The neighbour at 0.5 counts as +0.6 across the seam, not -9.4.
        {"closed loop across the seam", true, 6, {1, 5}, 1.0f, false, 9.94f},
        {"half weight", true, 6, {1, 5}, 0.5f, false, 9.92f},
        {"open loop goes the long way round", false, 6, {1, 5}, 1.0f, false, 8.94f},
        {"between two neighbours", true, 2, {1, 3}, 1.0f, false, 2.55f},
        {"a corner stays", true, 6, {1, 5}, 1.0f, true, -1.0f},
        {"one boundary neighbour stays", true, 6, {5}, 1.0f, false, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology::BrushRecord record = loopRecord(input.size(), loop, arc, 10.0f, c.closed);
        record.boundaryNeighbours[c.vertex] = c.ends;
        record.neighbours[c.vertex] = c.ends;
        if (c.corner)
            record.corners.insert(c.vertex);
        Topology::RelaxResult result;
        ASSERT_TRUE(Topology::relaxStep(input, record, {{c.vertex, c.weight}}, true, {}, result, 7));
        if (c.expectedArc < 0) {
            EXPECT_EQ(result.positions, input);
            EXPECT_TRUE(result.changed.empty());
            EXPECT_EQ(result.loopPositions, record.loopPosition);
            continue;
        }
        EXPECT_NEAR(result.loopPositions[c.vertex], c.expectedArc, 1e-4);
        // Placed on the segment of the loop that holds the new arc length, between stroke-start positions.
        const QVector3D expected = c.expectedArc > 9.9f ? onSquare(9.9f) + (QVector3D(0, 0, 0) - onSquare(9.9f))
                                                                             * ((c.expectedArc - 9.9f) / 0.1f)
                                                        : onSquare(c.expectedArc);
        EXPECT_LT((result.positions[c.vertex] - expected).length(), 1e-4f);
        EXPECT_EQ(result.changed, std::vector<std::uint32_t>{c.vertex});
    }

    // A loop index past the record's loops fails the whole step.
    Topology::BrushRecord broken = loopRecord(input.size(), loop, arc, 10.0f, true);
    broken.boundaryNeighbours[6] = {1, 5};
    broken.loopIndex[6] = 3;
    Topology::RelaxResult result;
    EXPECT_FALSE(Topology::relaxStep(input, broken, {{6, 1.0f}}, true, {}, result, 7));
}

TEST(RelaxStep, SmoothingWithAndWithoutAProjector)
{
    Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    std::vector<QVector3D> input = grid.positions;
    input[4] = QVector3D(1.5f, 1.0f, 0.0f); // the centre, pushed sideways
    Topology::BrushRecord record;
    record.neighbours.assign(input.size(), {});
    record.boundaryNeighbours.assign(input.size(), {});
    record.loopIndex.assign(input.size(), -1);
    record.loopPosition.assign(input.size(), 0.0f);
    record.vertexFaces.assign(input.size(), {});
    record.neighbours[4] = {1, 3, 5, 7};
    record.vertexFaces[4] = {0, 1, 2, 3};
    record.faces = grid.faces;
    // A projector that shifts sideways, so that its effect shows without bending the faces.
    const auto shift = [](const QVector3D& p) { return p + QVector3D(0, 0.05f, 0); };

    Topology::RelaxResult plain, projected;
    ASSERT_TRUE(Topology::relaxStep(input, record, {{4, 1.0f}}, false, {}, plain, 0));
    EXPECT_LT((plain.positions[4] - QVector3D(1.4f, 1.0f, 0.0f)).length(), 1e-6f);
    ASSERT_TRUE(Topology::relaxStep(input, record, {{4, 1.0f}}, false, shift, projected, 0));
    EXPECT_LT((projected.positions[4] - QVector3D(1.3f, 1.05f, 0.0f)).length(), 1e-6f);
    EXPECT_EQ(projected.changed, std::vector<std::uint32_t>{4});

    // A vertex lifted straight out of the plane loses that step along the normal when projected.
    input[4] = QVector3D(1.0f, 1.0f, 1.0f);
    ASSERT_TRUE(Topology::relaxStep(input, record, {{4, 1.0f}}, false, {}, plain, 0));
    EXPECT_NEAR(plain.positions[4].z(), 0.8f, 1e-6);
    ASSERT_TRUE(Topology::relaxStep(input, record, {{4, 1.0f}}, false, [](const QVector3D& p) { return p; },
                                    projected, 0));
    EXPECT_EQ(projected.positions[4], input[4]);
    EXPECT_TRUE(projected.changed.empty());

    // Weight 0 and vertices without neighbours change nothing.
    ASSERT_TRUE(Topology::relaxStep(input, record, {{4, 0.0f}, {0, 1.0f}}, false, {}, plain, 0));
    EXPECT_TRUE(plain.changed.empty());
}

TEST(RelaxStep, RefusesInconsistentInput)
{
    const Topology grid = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    Topology::BrushRecord record;
    record.neighbours = {{1, 3}, {0, 2}, {1, 3}, {0, 2}};
    record.boundaryNeighbours.assign(4, {});
    record.loopIndex.assign(4, -1);
    record.loopPosition.assign(4, 0.0f);
    record.vertexFaces.assign(4, {0});
    record.faces = grid.faces;
    Topology::BrushRecord short_ = record;
    short_.loopIndex.pop_back();
    struct Case {
        const char* name;
        const Topology::BrushRecord& record;
        std::vector<std::pair<std::uint32_t, float>> weighted;
    };
    const Case cases[] = {
        {"weight above 1", record, {{0, 1.5f}}},
        {"negative weight", record, {{0, -0.1f}}},
        {"weight not a number", record, {{0, std::numeric_limits<float>::quiet_NaN()}}},
        {"vertex listed twice", record, {{0, 0.5f}, {0, 0.5f}}},
        {"vertex past the mesh", record, {{4, 0.5f}}},
        {"record of another size", short_, {{0, 0.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology::RelaxResult result;
        result.changed = {99};
        EXPECT_FALSE(Topology::relaxStep(grid.positions, c.record, c.weighted, false, {}, result, 7));
        EXPECT_EQ(result.changed, std::vector<std::uint32_t>{99}); // nothing written
    }
}

TEST(RelaxStep, FoldedResultsAreRetriedWithHalvedWeights)
{
    // A thin quad whose vertex 3 is pulled towards a far neighbour: the full step folds the quad, and
    // each retry halves the pull. Each case's neighbour makes the first valid try a known one.
    struct Case {
        const char* name;
        float neighbourY;
        int retries;
        bool succeeds;
        float expectedY;
    };
    const Case cases[] = {
        {"valid at 1/8, three retries", -20.0f, 3, true, 1.0f - 4.2f / 8},
        {"valid at 1/8, seven retries", -20.0f, 7, true, 1.0f - 4.2f / 8},
        {"valid at 1/8, two retries", -20.0f, 2, false, 0},
        {"no retry", -20.0f, 0, false, 0},
        {"valid only at 1/256", -1000.0f, 7, false, 0},
        {"valid at 1/256 with one more retry", -1000.0f, 8, true, 1.0f - 200.2f / 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QVector3D> input{{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {0, 1, 0}, {0, c.neighbourY, 0}};
        Topology::BrushRecord record;
        record.neighbours = {{}, {}, {}, {4}, {}};
        record.boundaryNeighbours.assign(5, {});
        record.loopIndex.assign(5, -1);
        record.loopPosition.assign(5, 0.0f);
        record.vertexFaces = {{0}, {0}, {0}, {0}, {}};
        record.faces = {{0, 1, 2, 3}};
        Topology::RelaxResult result;
        EXPECT_EQ(Topology::relaxStep(input, record, {{3, 1.0f}}, false, {}, result, c.retries), c.succeeds);
        if (c.succeeds) {
            EXPECT_NEAR(result.positions[3].y(), c.expectedY, 1e-5);
            EXPECT_TRUE(Topology::validateMovedFaces(input, result.positions, record));
        } else {
            EXPECT_TRUE(result.positions.empty());
        }
    }
}

TEST(PositionPreview, IntakeKeepsOnlyResultsForTheCurrentTarget)
{
    auto view = EditorFixture::makeView();
    Editor& editor = *view->editor;
    std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(2.0f)),
                                        EditorFixture::target(TopologyFixture::quadGrid(2, 2, 0, 0, 0))};
    view->setObjects(std::move(objects), false);
    view->activeIndex = 1;
    Retopo::Object& target = view->objects[1];

    // The background task builds the cache for the target's current geometry.
    editor.warmPositionPreview();
    EXPECT_TRUE(editor.warmPreviewRunning);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor.warmPreviewRunning; }, 10000));
    ASSERT_TRUE(editor.positionPreviewCache);
    EXPECT_EQ(editor.positionPreviewObjectId, QStringLiteral("low"));
    EXPECT_TRUE(editor.positionPreviewCache->geometry);
    EXPECT_EQ(editor.positionPreviewCache->vertexFaces.size(), 9u);

    // A result for an object that is no longer the target is dropped.
    const auto kept = editor.positionPreviewCache;
    Retopo::TopologyPreviewCache other;
    other.topology = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    editor.positionPreviewIntake(other, QStringLiteral("gone"), target.geometry);
    EXPECT_EQ(editor.positionPreviewCache, kept);

    // The target changed meanwhile: the cache keeps its topology and takes the structural tables only
    // when the face lists agree.
    Retopo::TopologyPreviewCache sameFaces;
    sameFaces.topology = *target.topology;
    sameFaces.topology.positions[0] += QVector3D(0, 0, 1);
    sameFaces.vertexFaces.assign(9, {42});
    const auto previousGeometry = target.geometry;
    target.geometry = Retopo::geometryFromTopology(*target.topology, false);
    editor.positionPreviewIntake(sameFaces, QStringLiteral("low"), previousGeometry);
    EXPECT_EQ(editor.positionPreviewCache, kept);
    EXPECT_EQ(kept->vertexFaces.front(), std::vector<std::uint32_t>{42});
    EXPECT_EQ(kept->topology.positions, target.topology->positions);

    Retopo::TopologyPreviewCache otherFaces;
    otherFaces.topology = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    otherFaces.vertexFaces.assign(4, {7});
    editor.positionPreviewIntake(otherFaces, QStringLiteral("low"), previousGeometry);
    EXPECT_EQ(kept->vertexFaces.front(), std::vector<std::uint32_t>{42});

    // A current result replaces the cache.
    Retopo::TopologyPreviewCache fresh;
    fresh.topology = *target.topology;
    editor.positionPreviewIntake(fresh, QStringLiteral("low"), target.geometry);
    EXPECT_NE(editor.positionPreviewCache, kept);
    EXPECT_FALSE(editor.warmPreviewRunning);
}

TEST(BrushTiming, ProbeRecordsOnlyWhileProfiling)
{
    auto view = EditorFixture::makeView();
    Editor& editor = *view->editor;
    editor.brushTool().timingClock.start();
    editor.brushTool().timingProbe(QStringLiteral("deform"));
    EXPECT_TRUE(editor.brushTool().timings.isEmpty());
    editor.brushTool().profiling = true;
    editor.brushTool().timingProbe(QStringLiteral("deform"));
    editor.brushTool().timingProbe(QStringLiteral("validate"));
    EXPECT_TRUE(editor.brushTool().timings.value(QStringLiteral("deform")).isDouble());
    EXPECT_TRUE(editor.brushTool().timings.value(QStringLiteral("validate")).isDouble());
}
