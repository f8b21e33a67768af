// The quadric decimator's invariants, the decimation of a Low with its attributes, inflation, and the
// mesh function command ("flipMirror", "decimate", "inflate") with its codes, result object and undo.

#include "history_fixture.h"

#include "geometry/quadric_simplify.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/topology_ops.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

// An n x n grid of quads split into triangles over a bumpy sheet: vertex (x, y) is y * (n + 1) + x.
struct TriangleGrid {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::size_t vertexCount = 0;
};

TriangleGrid triangleGrid(int n, float amplitude)
{
    TriangleGrid grid;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            grid.positions.insert(grid.positions.end(),
                                  {float(x), float(y), amplitude * std::sin(0.7f * x) * std::cos(0.5f * y)});
            ++grid.vertexCount;
        }
    const auto at = [n](int x, int y) { return std::uint32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            grid.indices.insert(grid.indices.end(),
                                {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    return grid;
}

std::multiset<std::uint64_t> borderEdges(const std::vector<std::uint32_t>& indices)
{
    std::map<std::uint64_t, int> uses;
    for (std::size_t t = 0; t < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            ++uses[Retopo::edgeKey(indices[t + std::size_t(k)], indices[t + std::size_t((k + 1) % 3)])];
    std::multiset<std::uint64_t> border;
    for (const auto& [key, count] : uses)
        if (count == 1)
            border.insert(key);
    return border;
}

// A 10 x 10 quad Low with what decimation has to carry: a UV layer (u, v from the position, a UV id per
// corner, one constraint), face ids, a sharp edge, and a wire edge between two loose vertices.
Topology attributedGrid()
{
    Topology t = TopologyFixture::quadGrid(10, 10, 0.3f, 0.8f, 0.6f);
    QJsonArray coordinates, uvIds, faceIds;
    for (std::size_t f = 0; f < t.faces.size(); ++f) {
        faceIds.append(QStringLiteral("f%1").arg(f));
        for (std::uint32_t v : t.faces[f]) {
            coordinates.append(t.positions[v].x() / 10.0);
            coordinates.append(t.positions[v].y() / 10.0);
            uvIds.append(int(v));
        }
    }
    t.faceIds = faceIds;
    // Face 44 (corners 176..179) holds the constraint.
    t.uvLayers = {QJsonObject{{"id", "uv"},
                              {"coordinates", coordinates},
                              {"cornerUVIds", uvIds},
                              {"constraints", QJsonArray{QJsonObject{{"cornerA", 176}, {"cornerB", 178}, {"angle", 0.5}}}}}};
    t.sharpEdges.append(QJsonArray{60, 61});
    t.positions.push_back({20, 20, 0});
    t.positions.push_back({21, 20, 0});
    t.edges.push_back({121, 122});
    return t;
}

} // namespace

TEST(QuadricSimplify, ReachesTheTargetAndReportsItsError)
{
    struct Case {
        const char* name;
        float amplitude;
        bool lockBorder;
    };
    for (const Case& c : {Case{"flat, free border", 0.0f, false}, Case{"bumpy, locked border", 0.4f, true}}) {
        SCOPED_TRACE(c.name);
        const TriangleGrid grid = triangleGrid(20, c.amplitude);
        Retopo::QuadricSimplifyOptions options;
        options.lockBorder = c.lockBorder;
        const auto result = Retopo::simplifyQuadric(grid.indices, grid.positions.data(), grid.vertexCount, 3, 600, options);
        EXPECT_LE(result.indices.size(), 600u);
        EXPECT_GE(result.indices.size(), 594u);
        EXPECT_TRUE(std::isfinite(result.relativeError));
        if (c.amplitude == 0) {
            EXPECT_NEAR(result.relativeError, 0.0f, 1e-5f);
        } else {
            EXPECT_GT(result.relativeError, 0.0f);
        }
        EXPECT_LT(result.relativeError, 0.1f);
        if (c.lockBorder) {
            EXPECT_EQ(borderEdges(result.indices), borderEdges(grid.indices));
        }
    }
}

TEST(QuadricSimplify, LockedVerticesNeverMoveOrVanish)
{
    const TriangleGrid grid = triangleGrid(16, 0.3f);
    std::vector<std::uint8_t> locks(grid.vertexCount, 0);
    std::set<std::uint32_t> locked;
    for (std::uint32_t v = 0; v < grid.vertexCount; v += 7) {
        locks[v] = 1;
        locked.insert(v);
    }
    Retopo::QuadricSimplifyOptions options;
    options.locks = locks.data();
    options.lockBorder = true;
    const auto result = Retopo::simplifyQuadric(grid.indices, grid.positions.data(), grid.vertexCount, 3, 60, options);
    std::set<std::uint32_t> used(result.indices.begin(), result.indices.end());
    for (std::uint32_t v : locked)
        EXPECT_TRUE(used.count(v)) << v;
    // No triangle is repeated and every triangle keeps three different corners.
    std::set<std::array<std::uint32_t, 3>> seen;
    for (std::size_t t = 0; t < result.indices.size(); t += 3) {
        const auto key = Retopo::canonicalTriangle(result.indices[t], result.indices[t + 1], result.indices[t + 2]);
        EXPECT_TRUE(seen.insert(key).second);
        EXPECT_NE(key[0], key[1]);
        EXPECT_NE(key[1], key[2]);
        EXPECT_NE(key[0], key[2]);
    }
}

TEST(QuadricSimplify, ProgressCanStopTheRun)
{
    const TriangleGrid grid = triangleGrid(100, 0.3f);
    Retopo::QuadricSimplifyOptions options;
    int calls = 0;
    options.progress = [&calls](double share) {
        EXPECT_GE(share, 0.0);
        EXPECT_LE(share, 1.0);
        return ++calls < 2;
    };
    const auto result = Retopo::simplifyQuadric(grid.indices, grid.positions.data(), grid.vertexCount, 3, 300, options);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(calls, 2);
}

TEST(DecimateTopology, RefusalsAndUnchangedMeshes)
{
    struct Case {
        const char* name;
        Topology mesh;
        double ratio;
        QString code;
        double resultTriangles; // when the code is empty: reported, and the mesh comes back unchanged
    };
    Topology oneTriangle;
    oneTriangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    oneTriangle.faces = {{0, 1, 2}};
    oneTriangle.edges = {{0, 1}, {1, 2}, {0, 2}};
    Topology wrongFaceIds = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    wrongFaceIds.faceIds = {QStringLiteral("only one")};
    Topology outOfRange = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    outOfRange.faces[1][2] = 99;
    Topology shortUvs = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    shortUvs.uvLayers = {QJsonObject{{"coordinates", QJsonArray{0, 0}}}};
    Topology badSharp = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    badSharp.sharpEdges.append(QJsonArray{0, 4}); // a diagonal, not a face side
    const Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    const Case cases[] = {
        {"ratio above 1", grid, 1.5, "INVALID_ARGUMENT", 0},
        {"negative ratio", grid, -0.1, "INVALID_ARGUMENT", 0},
        {"ratio not a number", grid, std::nan(""), "INVALID_ARGUMENT", 0},
        {"face ids of another count", wrongFaceIds, 0.5, "SCOPE_UNSUPPORTED", 0},
        {"corner out of range", outOfRange, 0.5, "INVALID_ARGUMENT", 0},
        {"UV layer of another length", shortUvs, 0.5, "SCOPE_UNSUPPORTED", 0},
        {"sharp edge that is no side", badSharp, 0.5, "SCOPE_UNSUPPORTED", 0},
        {"ratio 1", grid, 1.0, "", 8},
        {"one triangle keeps itself", oneTriangle, 0.1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology output;
        output.positions = {{7, 7, 7}};
        QJsonObject report;
        EXPECT_EQ(Retopo::decimateTopology(c.mesh, c.ratio, output, &report), c.code);
        if (c.code.isEmpty()) {
            EXPECT_TRUE(Editor::topologiesEqual(output, c.mesh, true));
            EXPECT_EQ(report.value("resultTriangles").toDouble(), c.resultTriangles);
            EXPECT_EQ(report.value("originalTriangles").toDouble(), c.resultTriangles);
            EXPECT_EQ(report.value("relativeError").toDouble(), 0.0);
        } else {
            EXPECT_EQ(output.positions.size(), 1u); // untouched
        }
    }
}

TEST(DecimateTopology, CarriesUvsIdsConstraintsAndFeatureEdges)
{
    const Topology input = attributedGrid();
    Topology output;
    QJsonObject report;
    ASSERT_EQ(Retopo::decimateTopology(input, 0.5, output, &report), QString());
    EXPECT_EQ(report.value("originalTriangles").toDouble(), 200.0);
    EXPECT_EQ(report.value("targetTriangles").toDouble(), 100.0);
    EXPECT_LE(report.value("resultTriangles").toDouble(), 100.0);
    EXPECT_GT(report.value("relativeError").toDouble(), 0.0);
    // Quads the simplifier left alone stay whole; the rest are triangles.
    std::size_t triangles = 0, quads = 0;
    for (const auto& face : output.faces) {
        ASSERT_TRUE(face.size() == 3 || face.size() == 4);
        ++(face.size() == 3 ? triangles : quads);
    }
    EXPECT_GT(quads, 0u);
    EXPECT_GT(triangles, 0u);
    EXPECT_EQ(double(triangles + 2 * quads), report.value("resultTriangles").toDouble());

    // Every array fits the new mesh, and every corner's UV and UV id still belong to its vertex.
    const std::size_t corners = output.cornerCount();
    ASSERT_EQ(output.faceIds.size(), qsizetype(output.faces.size()));
    const QJsonObject layer = output.uvLayers.at(0).toObject();
    const QJsonArray coordinates = layer.value("coordinates").toArray();
    const QJsonArray uvIds = layer.value("cornerUVIds").toArray();
    ASSERT_EQ(coordinates.size(), qsizetype(corners * 2));
    ASSERT_EQ(uvIds.size(), qsizetype(corners));
    std::size_t corner = 0;
    for (const auto& face : output.faces)
        for (std::uint32_t v : face) {
            const QVector3D& p = output.positions[v];
            EXPECT_NEAR(coordinates.at(qsizetype(corner) * 2).toDouble(), p.x() / 10.0, 1e-6);
            EXPECT_NEAR(coordinates.at(qsizetype(corner) * 2 + 1).toDouble(), p.y() / 10.0, 1e-6);
            const QVector3D& original = input.positions[std::size_t(uvIds.at(qsizetype(corner)).toInt())];
            EXPECT_EQ(original, p);
            ++corner;
        }
    // The constrained face survives whole, and its constraint names its corners.
    const QJsonArray constraints = layer.value("constraints").toArray();
    ASSERT_EQ(constraints.size(), 1);
    const int a = constraints.at(0).toObject().value("cornerA").toInt();
    EXPECT_EQ(uvIds.at(a).toInt(), int(input.faces[44][0]));
    // Positions are a subset of the input's; the sharp edge, the wire edge and the border stay.
    std::set<std::tuple<float, float, float>> known;
    for (const QVector3D& p : input.positions)
        known.insert({p.x(), p.y(), p.z()});
    for (const QVector3D& p : output.positions)
        EXPECT_TRUE(known.count({p.x(), p.y(), p.z()}));
    ASSERT_EQ(output.sharpEdges.size(), 1);
    const QJsonArray sharp = output.sharpEdges.at(0).toArray();
    EXPECT_EQ(output.positions[std::size_t(sharp.at(0).toInt())], input.positions[60]);
    EXPECT_EQ(output.positions[std::size_t(sharp.at(1).toInt())], input.positions[61]);
    bool wire = false;
    for (const auto& edge : output.edges)
        wire = wire || (output.positions[edge[0]] == QVector3D(20, 20, 0) && output.positions[edge[1]] == QVector3D(21, 20, 0));
    EXPECT_TRUE(wire);
    std::set<std::pair<float, float>> borderBefore, borderAfter;
    for (const QVector3D& p : input.positions)
        if ((p.x() == 0 || p.x() == 10 || p.y() == 0 || p.y() == 10) && p.x() <= 10)
            borderBefore.insert({p.x(), p.y()});
    for (const QVector3D& p : output.positions)
        if ((p.x() == 0 || p.x() == 10 || p.y() == 0 || p.y() == 10) && p.x() <= 10)
            borderAfter.insert({p.x(), p.y()});
    EXPECT_EQ(borderAfter, borderBefore);
}

TEST(InflateTopology, MovesAlongNormalsAndRefuses)
{
    const Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    Topology output;
    ASSERT_EQ(Retopo::inflateTopology(grid, 0.5, output), QString());
    for (std::size_t v = 0; v < grid.positions.size(); ++v)
        EXPECT_EQ(output.positions[v], grid.positions[v] + QVector3D(0, 0, 0.5f));
    EXPECT_EQ(Retopo::inflateTopology(grid, std::nan(""), output), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(Retopo::inflateTopology(grid, 1e39, output), QStringLiteral("INVALID_ARGUMENT"));
    Topology wire;
    wire.positions = {{0, 0, 0}, {1, 0, 0}};
    wire.edges = {{0, 1}};
    EXPECT_EQ(Retopo::inflateTopology(wire, 0.1, output), QStringLiteral("SCOPE_UNSUPPORTED"));
}

TEST(MeshFunctions, CommandCodesResultsAndUndo)
{
    struct Case {
        const char* name;
        QJsonObject request;
        std::function<void(Scene&)> setup;
        QString code;
        bool changed;
        QString space;
    };
    const Case cases[] = {
        {"flip without space", {{"action", "flipMirror"}, {"axis", "y"}}, {}, "INVALID_ARGUMENT", false, ""},
        {"flip with a wrong axis", {{"action", "flipMirror"}, {"axis", "w"}, {"space", "world"}}, {}, "INVALID_ARGUMENT",
         false, ""},
        {"flip in local space", {{"action", "flipMirror"}, {"axis", "y"}, {"space", "local"}}, {}, "", true, "local"},
        {"decimate by 1", {{"action", "decimate"}, {"ratio", 1}}, {}, "", false, "world"},
        {"decimate by 1.5", {{"action", "decimate"}, {"ratio", 1.5}}, {}, "INVALID_ARGUMENT", false, ""},
        {"decimate by -0.1", {{"action", "decimate"}, {"ratio", -0.1}}, {}, "INVALID_ARGUMENT", false, ""},
        {"decimate by a text", {{"action", "decimate"}, {"ratio", "0.5"}}, {}, "INVALID_ARGUMENT", false, ""},
        {"decimate by half", {{"action", "decimate"}, {"ratio", 0.5}}, {}, "", true, "world"},
        {"inflate too far", {{"action", "inflate"}, {"distance", 2000000}}, {}, "INVALID_ARGUMENT", false, ""},
        {"inflate", {{"action", "inflate"}, {"distance", 0.25}}, {}, "", true, "world"},
        {"busy editor", {{"action", "inflate"}, {"distance", 0.25}}, [](Scene& s) { s.editor().blockingWork = true; },
         "BUSY", false, ""},
        {"busy view", {{"action", "decimate"}, {"ratio", 0.5}}, [](Scene& s) { s.view->buffersDirty = true; }, "BUSY",
         false, ""},
        {"busy workspace", {{"action", "flipMirror"}, {"axis", "x"}, {"space", "world"}},
         [](Scene& s) { s.view->ownerBusy = true; }, "BUSY", false, ""},
        {"hidden Low", {{"action", "inflate"}, {"distance", 0.25}}, [](Scene& s) { s.low().visible = false; },
         "SCOPE_UNSUPPORTED", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(TopologyFixture::quadGrid(4, 4, 0, 0, 0));
        scene.view->buffersDirty = false;
        scene.low().localFrame.translate(0, 10, 0);
        if (c.setup)
            c.setup(scene);
        const Topology before = scene.mesh();
        QJsonObject result{{"stale", true}};
        EXPECT_EQ(scene.editor().topologyOperation(c.request, &result), c.code);
        if (!c.code.isEmpty()) {
            EXPECT_TRUE(result.isEmpty());
            EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), before, true));
            continue;
        }
        EXPECT_EQ(result.value("action").toString(), c.request.value("action").toString());
        EXPECT_EQ(result.value("changed").toBool(), c.changed);
        EXPECT_EQ(result.value("coordinateSpace").toString(), c.space);
        EXPECT_EQ(result.contains("relativeError"), c.request.value("action") == QLatin1String("decimate"));
        EXPECT_EQ(scene.editor().history.size(), c.changed ? 1u : 0u);
        if (c.request.value("action") == QLatin1String("flipMirror")) { // mirrored across y = 10 of the frame
            EXPECT_EQ(scene.mesh().positions[5], QVector3D(0, 19, 0));
        }
        if (!c.changed)
            continue;
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), before, true));
    }
}
