// The editor's small geometry helpers: parameter parsing, closest-point candidates, face normals,
// lasso culling, symmetric partners, loop-cut lookups, projection along a direction, and replacing the
// target's Topology with its selection bookkeeping.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/ops/edge_loop_cut.h"
#include "editor_fixture.h"
#include "topology_fixtures.h"

#include <QImage>
#include <QJsonArray>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using Retopo::Editor;

TEST(EditorGeometryHelpers, ReadVector3ParameterTakesOnlyThreeFiniteNumbersInRange)
{
    struct Case {
        const char* name;
        QJsonValue value;
        double minimum, maximum;
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"three numbers", QJsonArray{1, -2.5, 3}, -1e12, 1e12, true},
        {"factors with a zero", QJsonArray{0, 1, 1}, 1e-6, 1000000, false},
        {"factors at the lower bound", QJsonArray{1e-6, 1, 1}, 1e-6, 1000000, true},
        {"axis with two elements", QJsonArray{1, 2}, -1000000, 1000000, false},
        {"four elements", QJsonArray{1, 2, 3, 4}, -1000000, 1000000, false},
        {"a string element", QJsonArray{1, QStringLiteral("2"), 3}, -1e12, 1e12, false},
        {"a bool element", QJsonArray{1, true, 3}, -1e12, 1e12, false},
        {"above the maximum", QJsonArray{1, 2, 1000001}, -1000000, 1000000, false},
        {"not a number", QJsonArray{1, nan, 3}, -1e12, 1e12, false},
        {"an object", QJsonObject{{QStringLiteral("x"), 1}}, -1e12, 1e12, false},
        {"missing", QJsonValue(QJsonValue::Undefined), -1e12, 1e12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject parameters;
        if (!c.value.isUndefined())
            parameters.insert(QStringLiteral("delta"), c.value);
        QVector3D output(7, 7, 7);
        EXPECT_EQ(Editor::readVector3Parameter(parameters, QStringLiteral("delta"), c.minimum, c.maximum, output),
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(output, QVector3D(7, 7, 7)); // a refusal writes nothing
        }
    }
    QVector3D output;
    ASSERT_TRUE(Editor::readVector3Parameter(QJsonObject{{QStringLiteral("pivot"), QJsonArray{1, -2.5, 3}}},
                                             QStringLiteral("pivot"), -1e12, 1e12, output));
    EXPECT_EQ(output, QVector3D(1, -2.5f, 3));
}

TEST(EditorGeometryHelpers, ClosestCandidateTiesGoToTheLowerTriangle)
{
    Editor::ClosestQuery query;
    query.point = QVector3D(0, 0, 0);
    query.fallbackNormal = QVector3D(0, 0, 1);
    query.vertexNormals = {QVector3D(1, 0, 0), QVector3D(1, 0, 0), QVector3D(1, 0, 0)};

    query.triangle = 5;
    Editor::considerClosestCandidate(query, {1, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(query.result.found);
    EXPECT_EQ(query.bestTriangle, 5);

    // The same distance from a later triangle does not replace it; from an earlier one it does.
    query.vertexNormals = {QVector3D(0, 1, 0), QVector3D(0, 1, 0), QVector3D(0, 1, 0)};
    query.triangle = 7;
    Editor::considerClosestCandidate(query, {0, 1, 0}, {1, 0, 0});
    EXPECT_EQ(query.bestTriangle, 5);
    EXPECT_EQ(query.result.position, QVector3D(1, 0, 0));
    query.triangle = 2;
    Editor::considerClosestCandidate(query, {0, -1, 0}, {0, 1, 0});
    EXPECT_EQ(query.bestTriangle, 2);
    EXPECT_EQ(query.result.position, QVector3D(0, -1, 0));
    EXPECT_EQ(query.result.normal, QVector3D(0, 1, 0));

    // A farther point, a non-finite point and a point the filter refuses are never taken.
    query.triangle = 0;
    Editor::considerClosestCandidate(query, {2, 0, 0}, {1, 0, 0});
    Editor::considerClosestCandidate(query, {std::numeric_limits<double>::infinity(), 0, 0}, {1, 0, 0});
    query.filter = [](const QVector3D&, const QVector3D&) { return false; };
    Editor::considerClosestCandidate(query, {0, 0, 0.5}, {1, 0, 0});
    EXPECT_EQ(query.bestTriangle, 2);

    // Normals that cancel out fall back to the fallback normal.
    query.filter = nullptr;
    query.vertexNormals = {QVector3D(1, 0, 0), QVector3D(-1, 0, 0), QVector3D(0, 0, 0)};
    Editor::considerClosestCandidate(query, {0, 0, 0.25}, {0.5, 0.5, 0});
    EXPECT_EQ(query.bestTriangle, 0);
    EXPECT_EQ(query.result.normal, QVector3D(0, 0, 1));
}

TEST(EditorGeometryHelpers, PolygonNormalIsTheUnnormalisedFanSum)
{
    const std::vector<QVector3D> positions{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    EXPECT_EQ(Editor::polygonNormal({0, 1, 2, 3}, positions), QVector3D(0, 0, 8));
    EXPECT_EQ(Editor::polygonNormal({0, 3, 2, 1}, positions), QVector3D(0, 0, -8));
    EXPECT_EQ(Editor::polygonNormal({0, 1}, positions), QVector3D());
    EXPECT_EQ(Editor::polygonNormal({0, 1, 9}, positions), QVector3D()); // an index past the mesh
}

TEST(EditorGeometryHelpers, BoxCullingForTheLasso)
{
    auto view = EditorFixture::makeView(400, 300, 5.0f);
    Editor::LassoView lasso;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    lasso.viewProjection = projection * viewMatrix;
    lasso.width = 400;
    lasso.height = 300;
    lasso.lassoBounds = QRectF(180, 130, 40, 40); // around the centre of the view

    struct Case {
        const char* name;
        QVector3D minimum, maximum;
        bool mayTouch;
        bool nullRect;
    };
    const Case cases[] = {
        {"box at the centre", {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}, true, false},
        {"box off to the side", {1.5f, 1.0f, -0.1f}, {1.7f, 1.2f, 0.1f}, false, false},
        {"box reaching behind the camera", {1.5f, 1.0f, -1.0f}, {1.7f, 1.2f, 10.0f}, true, true},
        {"box wholly behind the camera", {-1, -1, 6}, {1, 1, 8}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRectF rect(1, 1, 1, 1);
        EXPECT_EQ(Editor::boxMayTouchRect(c.minimum, c.maximum, lasso, &rect), c.mayTouch);
        EXPECT_EQ(rect.isNull(), c.nullRect);
    }
}

TEST(EditorGeometryHelpers, LassoMarksTheComponentOfATouchedTriangleOnce)
{
    auto view = EditorFixture::makeView(400, 300, 5.0f);
    auto left = EditorFixture::square(0.2f);
    // Two islands: a square at the centre (component 0) and its copy far to the right (component 1).
    auto geometry = Retopo::makeGeometry();
    for (const Retopo::Vertex& v : left->vertices)
        geometry->addVertex(v.position.x(), v.position.y(), v.position.z());
    for (const Retopo::Vertex& v : left->vertices)
        geometry->addVertex(v.position.x() + 1.5, v.position.y(), v.position.z());
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(0, 2, 3);
    geometry->appendTriangle(4, 5, 6);
    geometry->appendTriangle(4, 6, 7);

    Editor::LassoComponents lasso;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    lasso.view.viewProjection = projection * viewMatrix;
    lasso.view.width = 400;
    lasso.view.height = 300;
    lasso.path = QPolygonF({QPointF(190, 140), QPointF(210, 140), QPointF(210, 160), QPointF(190, 160)});
    lasso.view.lassoBounds = lasso.path.boundingRect();
    lasso.vertices = &geometry->vertices;
    lasso.indices = &geometry->indices;
    lasso.vertexComponent = {0, 0, 0, 0, 1, 1, 1, 1};
    lasso.candidate = {1, 1};
    lasso.marked = {0, 0};
    lasso.remaining = 2;
    for (std::uint32_t triangle = 0; triangle < 4; ++triangle)
        Editor::markTriangleInLasso(triangle, lasso);
    EXPECT_EQ(lasso.marked, (std::vector<char>{1, 0}));
    EXPECT_EQ(lasso.remaining, 1);
}

TEST(EditorGeometryHelpers, MirrorPartners)
{
    Editor::MirrorSearch search;
    search.positions = {{0, 1, 0}, {1, 2, 0}, {-1, 2, 0}, {2, 0, 0}, {-2.5f, 0, 0}, {1, 2, 3}};
    search.tolerance = Editor::MirrorSearch::toleranceFor(search.positions);
    struct Case {
        const char* name;
        int mask, vertex, partner;
    };
    const Case cases[] = {
        {"on the symmetry plane", 1, 0, 0},
        {"mirrored across x", 1, 1, 2},
        {"and back", 1, 2, 1},
        {"no vertex at the mirror", 1, 3, -1},
        {"mirrored across z finds nothing", 4, 5, -1},
        {"a vertex in the z plane is its own z partner", 4, 1, 1},
        {"out of range", 1, 17, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Editor::mirrorPartner(search, c.mask, c.vertex), c.partner);
        // Answers are remembered and stay the same.
        EXPECT_EQ(Editor::mirrorPartner(search, c.mask, c.vertex), c.partner);
    }
    EXPECT_DOUBLE_EQ(Editor::MirrorSearch::toleranceFor({}), 1e-7);
}

TEST(EditorGeometryHelpers, LoopCutLookups)
{
    Retopo::EdgeLoopCut cut;
    cut.fraction = 0.25;
    cut.edgeEnds[{1, 4}] = {QVector3D(0, 0, 0), QVector3D(4, 8, 0)};
    cut.edgePaths[{1, 4}] = {1, 9, 10, 4};
    const Retopo::Polygon face{4, 1, 2};
    EXPECT_EQ(Retopo::cutPointOnEdge(face, 0, cut), QVector3D(1, 2, 0));
    EXPECT_THROW(Retopo::cutPointOnEdge(face, 1, cut), std::out_of_range);
    EXPECT_EQ(Retopo::orderedEdgePath(1, 4, cut), (std::vector<int>{1, 9, 10, 4}));
    EXPECT_EQ(Retopo::orderedEdgePath(4, 1, cut), (std::vector<int>{4, 10, 9, 1}));
    try {
        Retopo::orderedEdgePath(2, 4, cut);
        FAIL() << "a missing edge is a logic error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }

    EXPECT_EQ(Editor::positionCellKey(0.5, QVector3D(1.26f, -0.74f, 0.2f)), (std::array<long long, 3>{3, -1, 0}));
    QString message;
    EXPECT_FALSE(Retopo::Tools::LoopCut::insertFailure(&message, "Loop cut: ring is not closed \xc2\xb7 try again"));
    EXPECT_EQ(message, QStringLiteral("Loop cut: ring is not closed · try again"));
    EXPECT_FALSE(Retopo::Tools::LoopCut::insertFailure(nullptr, "ignored"));
}

TEST(EditorGeometryHelpers, ProjectAlongDirection)
{
    const auto below = EditorFixture::square(1.0f, 0.0f);
    struct Case {
        const char* name;
        const Retopo::Geometry* geometry;
        QVector3D origin, direction;
        double distance;
        QVector3D expected;
    };
    const Case cases[] = {
        {"backward hit wins", below.get(), {0.2f, 0.3f, 0.5f}, {0, 0, 1}, 0.5, {0.2f, 0.3f, 0}},
        {"forward hit when nothing behind", below.get(), {0.2f, 0.3f, -0.5f}, {0, 0, 1}, -0.5, {0.2f, 0.3f, 0}},
        {"no hit keeps the height", below.get(), {3, 3, 0}, {0, 0, 1}, 0.5, {3, 3, 0.5f}},
        {"no geometry", nullptr, {3, 3, 0.5f}, {0, 0, 1}, 2.0, {3, 3, 2.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVector3D result = Editor::projectAlongDirection(c.geometry, c.origin, c.direction, c.distance);
        EXPECT_LT((result - c.expected).length(), 1e-5f);
    }
}

TEST(EditorGeometryHelpers, ReplaceTargetTopologySelectsTheVertexAndRebuildsTheGeometry)
{
    auto view = EditorFixture::makeView();
    Retopo::Editor& editor = *view->editor;
    std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(2.0f)),
                                        EditorFixture::target(TopologyFixture::quadGrid(1, 1, 0, 0, 0))};
    view->setObjects(std::move(objects), false);
    view->activeIndex = 1;
    const auto oldGeometry = view->objects[1].geometry;

    editor.selectionObjectId = QStringLiteral("low");
    editor.selectedVertices = {0, 1};
    editor.selectedEdges = {Editor::edgeKey(0, 1)};
    editor.selectedFaces = {{0, 1, 2, 3}};
    editor.selectionAnchor = 1;
    editor.toolSlots.resize(2, Editor::ToolSlot{QStringLiteral("low"), {1}, 3});
    editor.strokesStepPending = true;

    editor.replaceTargetTopology(TopologyFixture::quadGrid(2, 1, 0, 0, 0), 4);

    const Retopo::Object& target = view->objects[1];
    EXPECT_EQ(target.topology->faces.size(), 2u);
    ASSERT_TRUE(target.geometry);
    EXPECT_NE(target.geometry, oldGeometry);
    EXPECT_EQ(target.geometry->vertexCount(), 6u);
    EXPECT_EQ(editor.selectedVertices, QSet<std::uint32_t>{4});
    EXPECT_TRUE(editor.selectedEdges.empty());
    EXPECT_TRUE(editor.selectedFaces.empty());
    EXPECT_EQ(editor.selectionAnchor, -1);
    EXPECT_FALSE(editor.strokesStepPending);
    for (const Editor::ToolSlot& slot : editor.toolSlots) {
        EXPECT_TRUE(slot.objectId.isEmpty());
        EXPECT_TRUE(slot.vertices.empty());
        EXPECT_EQ(slot.index, -1);
    }
    EXPECT_EQ(editor.edgeSelectionVertices, editor.selectedVertices);
    EXPECT_EQ(editor.faceSelectionVertices, editor.selectedVertices);

    // Component tests follow the new selection, and only for the target it belongs to.
    EXPECT_TRUE(editor.isComponentSelected(QStringLiteral("vertex"), 4));
    EXPECT_FALSE(editor.isComponentSelected(QStringLiteral("vertex"), 0));
    editor.selectedVertices = {0, 1, 3, 4};
    editor.selectedEdges = {Editor::edgeKey(4, 1)};
    EXPECT_TRUE(editor.isComponentSelected(QStringLiteral("face"), 0));
    EXPECT_FALSE(editor.isComponentSelected(QStringLiteral("face"), 1));
    const auto& edges = target.topology->edges;
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        const bool expected = Editor::edgeKey(edges[e][0], edges[e][1]) == Editor::edgeKey(1, 4);
        EXPECT_EQ(editor.isComponentSelected(QStringLiteral("edge"), e), expected) << e;
    }
    EXPECT_FALSE(editor.isComponentSelected(QStringLiteral("edge"), 999));
    editor.selectionObjectId = QStringLiteral("other");
    EXPECT_FALSE(editor.isComponentSelected(QStringLiteral("vertex"), 4));

    // Without a target nothing is replaced.
    view->activeIndex = 0;
    editor.replaceTargetTopology(TopologyFixture::quadGrid(3, 3, 0, 0, 0), 0);
    EXPECT_EQ(view->objects[1].topology->faces.size(), 2u);
}

TEST(EditorGeometryHelpers, CreateMethodIconPolygonShadesByHighlight)
{
    const QPolygonF polygon({QPointF(4, 4), QPointF(28, 4), QPointF(28, 28), QPointF(4, 28)});
    for (const bool highlighted : {false, true}) {
        SCOPED_TRACE(highlighted);
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Retopo::Tools::Create::methodIconPolygon(polygon, QColor(200, 100, 50), QColor(255, 255, 255), highlighted,
                                                 painter);
        painter.end();
        EXPECT_EQ(qAlpha(image.pixel(16, 16)), highlighted ? 45 : 25); // the fill
        EXPECT_GT(qAlpha(image.pixel(4, 4)), 100);                    // a corner dot
        EXPECT_EQ(qAlpha(image.pixel(1, 16)), 0);                     // outside
    }
}
