// The bevel graph, its edge rules and field, the self base and the normal queries that read them.

#include "bake/evaluation/bevel_graph.h"
#include "bake/evaluation/self_base.h"

#include "bake_ray_fixtures.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace BakeRayFixture;

// `data` with one face per `perFace` consecutive triangles, and optionally declared edges with sharp marks.
std::shared_ptr<const Bake::Mesh> meshWithFaces(const MeshData& data, std::uint32_t perFace,
                                                const std::vector<std::array<std::uint32_t, 3>>& edges = {})
{
    auto mesh = std::make_shared<Bake::Mesh>(*makeMesh(data));
    std::vector<std::uint32_t> faces;
    for (std::uint32_t t = 0; t < data.triangles.size(); ++t)
        faces.push_back(t / perFace);
    Bake::Mesh::appendView(*mesh, "triangleFaces", faces, 1);
    mesh->faceCount = std::uint32_t(data.triangles.size() / perFace);
    if (!edges.empty()) {
        std::vector<std::uint32_t> pairs, sharp;
        for (const auto& e : edges) {
            pairs.insert(pairs.end(), {e[0], e[1]});
            sharp.push_back(e[2]);
        }
        Bake::Mesh::appendView(*mesh, "edges", pairs, 2);
        Bake::Mesh::appendView(*mesh, "edgeSharp", sharp, 1);
    }
    return mesh;
}

Bake::Document::Object object(const std::shared_ptr<const Bake::Mesh>& mesh, const QMatrix4x4& matrix = {})
{
    return makeObject("low", "low", "g", mesh, matrix);
}

// The hard unit cube around the origin with one face per quad.
Bake::Document::Object hardCube(const QMatrix4x4& matrix = {})
{
    return object(meshWithFaces(box(QVector3D(-0.5f, -0.5f, -0.5f), QVector3D(0.5f, 0.5f, 0.5f)), 2), matrix);
}

Bake::BevelSettings bevelOn(double width = 0.1)
{
    Bake::BevelSettings settings;
    settings.enabled = true;
    settings.automatic = true;
    settings.width = width;
    return settings;
}

int edgeIdOf(const Bake::BevelGraph& graph, std::uint32_t a, std::uint32_t b)
{
    for (std::size_t e = 0; e < graph.edges.size(); ++e)
        if (graph.edges[e].a == std::min(a, b) && graph.edges[e].b == std::max(a, b))
            return int(e);
    return -1;
}

TEST(BevelGraph, CubeEdgesRegionsAndSignature)
{
    const Bake::BevelGraph graph = Bake::buildBevelGraph(hardCube(), {});
    ASSERT_EQ(graph.edges.size(), 12u) << "the quads' diagonals lie inside one face";
    for (const Bake::BevelEdge& edge : graph.edges) {
        EXPECT_TRUE(edge.convex);
        EXPECT_FALSE(edge.concave);
        EXPECT_NEAR(edge.angle, 90.0f, 1e-3f);
        EXPECT_EQ(edge.triangles.size(), 2u);
    }
    ASSERT_EQ(graph.regionNormals.size(), 6u);
    for (const auto& neighbours : graph.regionNeighbours)
        EXPECT_EQ(neighbours.size(), 4u);
    for (const auto& edges : graph.regionEdges)
        EXPECT_EQ(edges.size(), 4u);
    EXPECT_EQ(graph.faceEdges.size(), 6u);
    EXPECT_EQ(graph.signature.size(), 64);
    EXPECT_EQ(Bake::bevelEdgeKey(graph.edges[0]), QString("%1:%2").arg(graph.edges[0].a).arg(graph.edges[0].b));

    // The signature binds the topology only: a moved object keeps it, other face ids change it.
    QMatrix4x4 moved;
    moved.translate(3.0f, 1.0f, 0.0f);
    moved.scale(2.0f);
    EXPECT_EQ(Bake::buildBevelGraph(hardCube(moved), {}).signature, graph.signature);
    const auto perTriangle = object(meshWithFaces(box(QVector3D(-0.5f, -0.5f, -0.5f), QVector3D(0.5f, 0.5f, 0.5f)), 1));
    const Bake::BevelGraph split = Bake::buildBevelGraph(perTriangle, {});
    EXPECT_NE(split.signature, graph.signature);
    EXPECT_EQ(split.edges.size(), 18u) << "without declared edges every side between faces is a bevel edge";
    EXPECT_EQ(split.regionNormals.size(), 6u) << "coplanar triangles still form one flat region";

    // A cube of 2 mm keeps its face normals and so its convex edges: a dense Low's triangles are that small.
    QMatrix4x4 tiny;
    tiny.scale(0.002f);
    const Bake::BevelGraph small = Bake::buildBevelGraph(hardCube(tiny), {});
    ASSERT_EQ(small.edges.size(), 12u);
    for (const Bake::BevelEdge& edge : small.edges)
        EXPECT_TRUE(edge.convex);
    EXPECT_EQ(small.regionNormals.size(), 6u);
    EXPECT_EQ(Bake::buildSelfBaseField(hardCube(tiny), {}).quads.size(), 6u);

    // A mirroring matrix keeps the face normals outward.
    QMatrix4x4 mirror;
    mirror.scale(-1.0f, 1.0f, 1.0f);
    const Bake::BevelGraph mirrored = Bake::buildBevelGraph(hardCube(mirror), {});
    for (std::size_t t = 0; t < mirrored.faceNormals.size(); ++t) {
        const std::uint32_t v = mirrored.triangleVertices[3 * t];
        EXPECT_GT(QVector3D::dotProduct(mirrored.faceNormals[t], mirrored.positions[v]), 0.0f) << t;
    }
}

TEST(BevelGraph, DeclaredEdgesBoundariesEmptyMeshAndRefusals)
{
    // Two quads folded along x = 1, with declared edges: only the fold and the outline are bevel edges.
    MeshData folded;
    folded.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -1}, {1, 1, -1}};
    folded.triangles = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
    const auto mesh = meshWithFaces(folded, 2, {{0, 1, 0}, {1, 2, 1}, {2, 3, 0}, {3, 0, 0}, {1, 4, 0}, {4, 5, 0}, {5, 2, 0}});
    const Bake::BevelGraph graph = Bake::buildBevelGraph(object(mesh), {});
    EXPECT_EQ(graph.edges.size(), 7u);
    const int fold = edgeIdOf(graph, 1, 2);
    ASSERT_GE(fold, 0);
    EXPECT_TRUE(graph.edges[std::size_t(fold)].sharp);
    EXPECT_TRUE(graph.edges[std::size_t(fold)].convex);
    EXPECT_NEAR(graph.edges[std::size_t(fold)].angle, 90.0f, 1e-3f);
    const int border = edgeIdOf(graph, 0, 1);
    ASSERT_GE(border, 0);
    EXPECT_FALSE(graph.edges[std::size_t(border)].convex || graph.edges[std::size_t(border)].concave);
    EXPECT_EQ(graph.edges[std::size_t(border)].angle, 0.0f);
    EXPECT_EQ(graph.smoothCornerPairs.size(), 4u) << "both ends of the two diagonals; the sharp fold has none";

    // An empty mesh: empty lists, one face list, the digest of two zero counts.
    const Bake::BevelGraph empty = Bake::buildBevelGraph(object(makeMesh(MeshData{})), {});
    EXPECT_TRUE(empty.edges.empty());
    EXPECT_EQ(empty.faceEdges.size(), 1u);
    EXPECT_EQ(empty.signature, QString(QCryptographicHash::hash(QByteArray(8, '\0'), QCryptographicHash::Sha256).toHex()));

    // A face id past the triangle count would size the per-face lists from a damaged file.
    auto damaged = std::make_shared<Bake::Mesh>(*mesh);
    Bake::Mesh::appendView(*damaged, "triangleFaces", std::vector<std::uint32_t>{0, 0, 1, 4000000000u}, 1);
    try {
        Bake::buildBevelGraph(object(damaged), {});
        FAIL() << "built";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Bevel topology exceeds the 512 MiB working budget; split the Low into smaller objects");
    }
    try {
        Bake::buildBevelGraph(hardCube(), std::make_shared<std::atomic_bool>(true));
        FAIL() << "built";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canceled");
    }
}

TEST(BevelRules, OverridesKindsAndVertexWidths)
{
    const Bake::Document::Object cube = hardCube();
    const Bake::BevelGraph graph = Bake::buildBevelGraph(cube, {});
    const Bake::BevelEdge& first = graph.edges[0];
    const QString key = Bake::bevelEdgeKey(first);
    auto withOverrides = [&](const QString& signature, const QJsonObject& member, const char* name) {
        Bake::BevelSettings settings = bevelOn(0.1);
        settings.overrides.insert("low", QJsonObject{{"topology", signature}, {name, member}});
        return settings;
    };

    struct Case {
        const char* name;
        Bake::BevelSettings settings;
        bool enabled;
        bool shown;
    };
    Bake::BevelSettings manual = bevelOn();
    manual.automatic = false;
    Bake::BevelSettings steep = bevelOn();
    steep.angle = 95.0;
    Bake::BevelSettings concaveOnly = bevelOn();
    concaveOnly.edgeMode = "concave";
    const std::vector<Case> cases = {
        {"automatic convex", bevelOn(), true, true},
        {"automatic off", manual, false, true},
        {"angle below the threshold", steep, false, false},
        {"concave mode skips convex edges", concaveOnly, false, true},
        {"override off", withOverrides(graph.signature, {{key, QJsonObject{{"enabled", false}}}}, "edges"), false, false},
        {"stale override ignored", withOverrides(QString(64, 'a'), {{key, QJsonObject{{"enabled", false}}}}, "edges"),
         true, true},
    };
    for (const Case& c : cases) {
        const QJsonObject edges = Bake::bevelTopologyJson(graph, c.settings, cube);
        EXPECT_EQ(graph.edgeEnabled(0, c.settings, edges), c.enabled) << c.name;
        EXPECT_EQ(graph.edgeShownEnabled(0, c.settings, edges), c.shown) << c.name;
    }

    // Widths: a corner meets three bevel edges; a stored factor scales them, a painted width wins.
    const std::uint32_t corner = first.a;
    EXPECT_FLOAT_EQ(Bake::bevelVertexWidth(graph, bevelOn(0.1), cube, corner), 0.1f);
    EXPECT_FLOAT_EQ(Bake::bevelVertexWidth(graph, withOverrides(graph.signature, {{QString::number(corner), 0.5}}, "vertices"),
                                           cube, corner),
                    0.05f);
    EXPECT_FLOAT_EQ(Bake::bevelVertexWidth(
                        graph,
                        withOverrides(graph.signature, {{QString::number(corner), QJsonObject{{"width", 0.0}, {"softness", 1.0}}}},
                                      "painted"),
                        cube, corner),
                    0.0f);
    Bake::BevelSettings off = bevelOn();
    off.enabled = false;
    EXPECT_EQ(Bake::bevelVertexWidth(graph, off, cube, corner), 0.0f);
}

TEST(BevelRules, ConcaveEdgesOnlyInSelfBaseModeAndTaperedChainEnds)
{
    // A step: a valley between the floor and the wall, a ridge on top.
    MeshData step;
    step.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {2, 1, 1}};
    step.triangles = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}, {4, 6, 7}, {4, 7, 5}};
    const auto cube = object(meshWithFaces(step, 2));
    const Bake::BevelGraph graph = Bake::buildBevelGraph(cube, {});
    const int valley = edgeIdOf(graph, 1, 2), ridge = edgeIdOf(graph, 4, 5);
    ASSERT_GE(valley, 0);
    ASSERT_GE(ridge, 0);
    EXPECT_TRUE(graph.edges[std::size_t(valley)].concave);
    EXPECT_TRUE(graph.edges[std::size_t(ridge)].convex);

    struct Case {
        bool selfBase;
        const char* mode;
        bool valleyOn;
        bool ridgeOn;
    };
    for (const Case& c : {Case{false, "both", false, true}, Case{true, "convex", false, true},
                          Case{true, "concave", true, false}, Case{true, "both", true, true}}) {
        Bake::BevelSettings settings = bevelOn();
        settings.selfBaseMode = c.selfBase;
        settings.edgeMode = c.mode;
        Bake::BevelGraph marked = graph;
        marked.edges[std::size_t(valley)].sharp = 1; // self-base mode bevels only sharp edges
        marked.edges[std::size_t(ridge)].sharp = 1;
        EXPECT_EQ(marked.edgeEnabled(std::uint32_t(valley), settings, {}), c.valleyOn) << c.selfBase << c.mode;
        EXPECT_EQ(marked.edgeEnabled(std::uint32_t(ridge), settings, {}), c.ridgeOn) << c.selfBase << c.mode;
    }

    // With taperEnds the free end of a single bevel edge has no width; without it the full width.
    Bake::BevelSettings tapered = bevelOn(0.2);
    tapered.angle = 10.0;
    EXPECT_EQ(Bake::bevelVertexWidth(graph, tapered, cube, 4), 0.0f);
    tapered.taperEnds = false;
    EXPECT_FLOAT_EQ(Bake::bevelVertexWidth(graph, tapered, cube, 4), 0.2f);
}

TEST(BevelField, SegmentsBendNormalsNearEdgesOnly)
{
    const Bake::Document::Object cube = hardCube();
    Bake::BevelGraph graph = Bake::buildBevelGraph(cube, {});
    Bake::BevelSettings off;
    graph.buildBevelField(off, cube, {});
    for (const auto& list : graph.regionSegments)
        EXPECT_TRUE(list.empty());

    Bake::BevelSettings settings = bevelOn(0.1);
    settings.taperEnds = false;
    graph.buildBevelField(settings, cube, {});
    std::size_t filed = 0;
    for (const auto& list : graph.regionSegments)
        filed += list.size();
    EXPECT_GE(filed, 24u) << "every segment is filed under both regions it separates";

    // The top face (+z): find one of its triangles.
    std::uint32_t top = 0;
    for (std::uint32_t t = 0; t < graph.faceNormals.size(); ++t)
        if (graph.faceNormals[t].z() > 0.99f)
            top = t;
    const QVector3D up(0, 0, 1);
    struct Case {
        QVector3D point;
        float minWeight, maxWeight;
        float maxUp; // the z of the result at most
    };
    // On the edge at x = 0.5, the middle of the y span; 0.05 in; 0.12 in (within the transition); the centre.
    for (const Case& c : {Case{{0.5f, 0.0f, 0.5f}, 1.0f, 1.0f, 0.75f}, Case{{0.45f, 0.0f, 0.5f}, 1.0f, 1.0f, 0.999f},
                          Case{{0.38f, 0.0f, 0.5f}, 0.01f, 0.99f, 1.0f}, Case{{0.0f, 0.0f, 0.5f}, 0.0f, 0.0f, 1.0f}}) {
        const Bake::BevelNormal result = graph.bevelNormalAt(top, c.point, up, 0.5f);
        EXPECT_GE(result.weight, c.minWeight) << c.point.x();
        EXPECT_LE(result.weight, c.maxWeight) << c.point.x();
        EXPECT_LE(result.normal.z(), c.maxUp + 1e-5f) << c.point.x();
        EXPECT_NEAR(result.normal.length(), 1.0f, 1e-4f);
        EXPECT_GE(result.normal.x(), -1e-5f) << "bent towards the edge, never away";
    }
    // On the edge itself the normal is halfway between the two faces.
    const QVector3D mid = graph.bevelNormalAt(top, QVector3D(0.5f, 0.0f, 0.5f), up, 0.5f).normal;
    EXPECT_NEAR(mid.x(), mid.z(), 1e-3f);
    EXPECT_EQ(graph.bevelNormalAt(9999, QVector3D(), up, 0.5f).weight, 0.0f);
}

TEST(BevelField, SegmentTreeAnswersExactlyAsTheWholeList)
{
    // A folded sheet: long flat strips, each bordered by many short bevel edges.
    MeshData sheet;
    const int columns = 12, rows = 40;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            const int phase = x % 4;
            sheet.positions.push_back(QVector3D(float(x), float(y), float(phase < 2 ? phase : 4 - phase)));
        }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const auto v = [&](int i, int j) { return std::uint32_t(j * (columns + 1) + i); };
            sheet.triangles.push_back({v(x, y), v(x + 1, y), v(x + 1, y + 1)});
            sheet.triangles.push_back({v(x, y), v(x + 1, y + 1), v(x, y + 1)});
        }
    const auto low = object(meshWithFaces(sheet, 2));
    Bake::BevelGraph graph = Bake::buildBevelGraph(low, {});
    graph.buildBevelField(bevelOn(0.4), low, {});
    bool anyTree = false;
    for (const auto& tree : graph.regionSegmentTrees)
        anyTree = anyTree || !tree.nodes.empty();
    ASSERT_TRUE(anyTree);
    Bake::BevelGraph plain = graph;
    plain.regionSegmentTrees.clear();
    int bent = 0;
    for (std::uint32_t t = 0; t < graph.faceNormals.size(); t += 3)
        for (const float b : {0.05f, 0.3f}) {
            const auto& tri = graph.triangleVertices;
            const QVector3D P = (1 - 2 * b) * graph.positions[tri[3 * t]] + b * graph.positions[tri[3 * t + 1]]
                                + b * graph.positions[tri[3 * t + 2]];
            for (const float transition : {0.0f, 0.5f}) {
                const Bake::BevelNormal fast = graph.bevelNormalAt(t, P, graph.faceNormals[t], transition);
                const Bake::BevelNormal slow = plain.bevelNormalAt(t, P, graph.faceNormals[t], transition);
                ASSERT_EQ(fast.normal, slow.normal) << t;
                ASSERT_EQ(fast.weight, slow.weight) << t;
                bent += fast.weight > 0.0f;
            }
        }
    EXPECT_GT(bent, 100);
}

TEST(BevelField, ClearanceNarrowsCloseParallelSharpEdges)
{
    // Two parallel sharp ridges 0.1 apart on one strip; a self-base bevel of width 0.2 in "both" mode.
    MeshData strip;
    strip.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0.2f}, {1, 1, 0.2f}, {1.1f, 0, 0.2f}, {1.1f, 1, 0.2f}, {2, 0, 0}, {2, 1, 0}};
    strip.triangles = {{0, 2, 3}, {0, 3, 1}, {2, 4, 5}, {2, 5, 3}, {4, 6, 7}, {4, 7, 5}};
    const auto low = object(meshWithFaces(strip, 2));
    Bake::BevelGraph graph = Bake::buildBevelGraph(low, {});
    for (Bake::BevelEdge& edge : graph.edges)
        edge.sharp = edge.convex || edge.concave;
    std::vector<float> widths(graph.edges.size(), 0.0f);
    const int left = edgeIdOf(graph, 2, 3), right = edgeIdOf(graph, 4, 5);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    widths[std::size_t(left)] = widths[std::size_t(right)] = 0.2f;
    graph.limitWidthsByClearance(widths, 0.5f, {});
    EXPECT_NEAR(widths[std::size_t(left)], 0.1f * 0.49f / 1.5f, 1e-5f);
    EXPECT_NEAR(widths[std::size_t(right)], 0.1f * 0.49f / 1.5f, 1e-5f);
}

TEST(SelfBase, HardCubeIsFlatQuadsAndSoftCubeKeepsItsNormals)
{
    const Bake::SelfBaseField hard = Bake::buildSelfBaseField(hardCube(), {});
    ASSERT_EQ(hard.cornerNormals.size(), 36u);
    EXPECT_EQ(hard.quads.size(), 6u);
    EXPECT_EQ(hard.subdivisionLevels, 0u);
    for (std::size_t t = 0; t < 12; ++t) {
        EXPECT_GE(hard.triangleQuads[t].quad, 0);
        EXPECT_FALSE(hard.curved[t]);
    }

    // A cube with one averaged normal per vertex: smooth edges, authored normals kept, still quads.
    MeshData soft = box(QVector3D(-0.5f, -0.5f, -0.5f), QVector3D(0.5f, 0.5f, 0.5f));
    for (const QVector3D& p : soft.positions)
        soft.normals.push_back(p.normalized());
    const Bake::SelfBaseField field = Bake::buildSelfBaseField(object(meshWithFaces(soft, 2)), {});
    EXPECT_EQ(field.quads.size(), 6u);
    EXPECT_EQ(field.subdivisionLevels, 0u) << "every curved triangle lies in a quad";
    for (std::size_t s = 0; s < field.cornerNormals.size(); ++s)
        EXPECT_NEAR(QVector3D::dotProduct(field.cornerNormals[s], soft.positions[soft.triangles[s / 3][s % 3]].normalized()),
                    1.0f, 1e-5f);
    // The centre of a quad blends its four corner normals equally: straight out of the face.
    const QVector3D centre = field.normalAt(0, 0.0f, 0.5f, QVector3D(0, 0, -1), 1.0f);
    EXPECT_NEAR(std::abs(QVector3D::dotProduct(centre, QVector3D(0, 0, -1))), 1.0f, 1e-4f);
    // Strength 0 returns the Low normal unchanged.
    const QVector3D low(0.6f, 0.0f, -0.8f);
    EXPECT_EQ(field.normalAt(0, 0.2f, 0.3f, low, 0.0f), low);
}

TEST(SelfBase, NonQuadOutlinesAndSubdividedSphere)
{
    struct Case {
        const char* name;
        std::vector<QVector3D> positions;
    };
    // Two coplanar triangles: three collinear outline corners; an arrow head (not convex).
    for (const Case& c : {Case{"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}},
                          Case{"arrow head", {{0, 0, 0}, {1, 0.3f, 0}, {2, 0, 0}, {1, 1, 0}}}}) {
        MeshData pair;
        pair.positions = c.positions;
        pair.triangles = {{0, 1, 3}, {1, 2, 3}};
        const Bake::SelfBaseField field = Bake::buildSelfBaseField(object(meshWithFaces(pair, 1)), {});
        EXPECT_TRUE(field.quads.empty()) << c.name;
        EXPECT_EQ(field.triangleQuads[0].quad, -1) << c.name;
    }

    const MeshData ball = sphere(6, 12, 1.0f);
    const Bake::SelfBaseField field = Bake::buildSelfBaseField(object(meshWithFaces(ball, 1)), {});
    EXPECT_EQ(field.subdivisionLevels, 3u);
    EXPECT_EQ(field.subdividedNormals.size(), ball.triangles.size() * 64);
    // Subdivided normals of a smooth ball point outwards and lie closer to the limit than the flat faces.
    for (std::uint32_t t = 0; t < ball.triangles.size(); t += 7) {
        const auto& tri = ball.triangles[t];
        const QVector3D centre =
            (ball.positions[tri[0]] + ball.positions[tri[1]] + ball.positions[tri[2]]).normalized();
        const QVector3D n = field.subdividedNormalAt(t, 1.0f / 3, 1.0f / 3);
        EXPECT_GT(QVector3D::dotProduct(n, centre), 0.95f) << t;
        EXPECT_TRUE(field.curved[t]);
    }
    EXPECT_EQ(field.subdividedNormalAt(9999, 0.2f, 0.2f), QVector3D(0, 0, 1));
}

TEST(SelfBase, SubdivisionLevelsFollowTheTriangleCount)
{
    // A row of triangles: 4096 allows three levels, 4097 two.
    for (const auto& [count, levels] : {std::pair{4096u, 3u}, std::pair{4097u, 2u}}) {
        MeshData row;
        for (std::uint32_t i = 0; i <= count; ++i) {
            row.positions.push_back(QVector3D(float(i), 0, 0));
            row.positions.push_back(QVector3D(float(i), 1, 0));
        }
        for (std::uint32_t t = 0; t < count; ++t) {
            const std::uint32_t i = t / 2;
            if (t % 2 == 0)
                row.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 3});
            else
                row.triangles.push_back({2 * i, 2 * i + 3, 2 * i + 1});
        }
        EXPECT_EQ(Bake::subdivideSelfBaseNormals(object(makeMesh(row)), {}).levels, levels) << count;
    }
    EXPECT_EQ(Bake::unitOrFallback(QVector3D(NAN, 0, 0), QVector3D(0, 2, 0)), QVector3D(0, 1, 0));
    EXPECT_EQ(Bake::unitOrFallback(QVector3D(), QVector3D()), QVector3D(0, 0, 1));
}

} // namespace
