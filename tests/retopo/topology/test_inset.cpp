// Inset of selected faces on a flat 3 x 3 grid of unit quads and on a single UV-mapped quad: regions and
// single faces, even and relative widths, outset, depth, the refusals with their codes, and the carry-over
// of materials, smoothing, corner normals, UV coordinates, UV ids and seam constraints.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/inset/inset.h"
#include "retopo/ops/inset_faces.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using Retopo::InsetParameters;
using Retopo::Topology;

namespace {

// Faces y * 3 + x; the centre face 4 has the corners 5, 6, 10, 9 at (1, 1) .. (2, 2).
Topology flatGrid()
{
    return TopologyFixture::quadGrid(3, 3, 0.0f, 0.0f, 0.0f);
}

InsetParameters inset(double thickness, double depth = 0)
{
    InsetParameters p;
    p.thickness = thickness;
    p.depth = depth;
    return p;
}

// The unit square with one UV per corner equal to its position.
Topology uvQuad(bool withIds)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    QJsonObject layer{{QStringLiteral("name"), QStringLiteral("UVMap")},
                      {QStringLiteral("coordinates"), QJsonArray{0, 0, 1, 0, 1, 1, 0, 1}}};
    if (withIds)
        layer.insert(QStringLiteral("cornerUVIds"), QJsonArray{0, 1, 2, 3});
    t.uvLayers = QJsonArray{layer};
    return t;
}

bool near(const QVector3D& p, float x, float y, float z = 0)
{
    return std::abs(p.x() - x) < 1e-5f && std::abs(p.y() - y) < 1e-5f && std::abs(p.z() - z) < 1e-5f;
}

} // namespace

TEST(Inset, RegionsWidthsAndDirections)
{
    struct Case {
        const char* name;
        std::set<std::uint32_t> faces;
        InsetParameters parameters;
        std::size_t vertices, faceCount;
        QVector3D firstNew; // the first appended vertex (the inset corner of the smallest rim vertex)
    };
    InsetParameters individual = inset(0.1);
    individual.individual = true;
    InsetParameters outset = inset(0.1);
    outset.outset = true;
    InsetParameters relative = inset(0.2);
    relative.relative = true;
    InsetParameters uneven = inset(0.1);
    uneven.even = false;
    const float diagonal = 0.1f / std::sqrt(2.0f);
    const Case cases[] = {
        {"one quad, even", {4}, inset(0.1), 20, 13, {1.1f, 1.1f, 0}},
        {"two adjacent quads form one region", {3, 4}, inset(0.1), 22, 15, {0.1f, 1.1f, 0}},
        {"two quads inset individually", {3, 4}, individual, 24, 17, {0.1f, 1.1f, 0}},
        {"outset", {4}, outset, 20, 13, {0.9f, 0.9f, 0}},
        {"relative to unit rim edges", {4}, relative, 20, 13, {1.2f, 1.2f, 0}},
        {"not even", {4}, uneven, 20, 13, {1 + diagonal, 1 + diagonal, 0}},
        {"with depth", {4}, inset(0.1, 0.5), 20, 13, {1.1f, 1.1f, 0.5f}},
    };
    for (const Case& c : cases) {
        Topology result;
        std::set<std::uint32_t> selection;
        ASSERT_EQ(Retopo::insetFaces(flatGrid(), c.faces, c.parameters, result, &selection), QString()) << c.name;
        EXPECT_EQ(result.positions.size(), c.vertices) << c.name;
        EXPECT_EQ(result.faces.size(), c.faceCount) << c.name;
        EXPECT_TRUE(near(result.positions[16], c.firstNew.x(), c.firstNew.y(), c.firstNew.z()))
            << c.name << ": " << result.positions[16].x() << ", " << result.positions[16].y() << ", "
            << result.positions[16].z();
        EXPECT_EQ(selection, c.faces) << c.name << ": the inset faces become the selection";
        for (std::uint32_t f : c.faces)
            for (std::uint32_t v : result.faces[f])
                EXPECT_GE(v, 16u) << c.name << ": the region face uses the new ring";
        // Every face side is an edge, once.
        std::set<std::uint64_t> sides;
        for (const auto& face : result.faces)
            for (std::size_t i = 0; i < face.size(); ++i)
                sides.insert(Retopo::edgeKey(face[i], face[(i + 1) % face.size()]));
        EXPECT_EQ(result.edges.size(), sides.size()) << c.name;
    }
    // The centre quad inset by 0.1 with even width: the inner ring sits 0.1 inside every side.
    Topology result;
    ASSERT_EQ(Retopo::insetFaces(flatGrid(), {4}, inset(0.1), result), QString());
    EXPECT_TRUE(near(result.positions[17], 1.9f, 1.1f));
    EXPECT_TRUE(near(result.positions[18], 1.1f, 1.9f));
    EXPECT_TRUE(near(result.positions[19], 1.9f, 1.9f));
    EXPECT_EQ(result.faces[9], (Retopo::Polygon{5, 6, 17, 16}));
}

TEST(Inset, RefusalsAnswerTheirCodesAndWriteNothing)
{
    Topology nonManifold = flatGrid();
    nonManifold.positions.push_back({1.5f, 1.0f, 1.0f});
    nonManifold.faces.push_back({5, 6, 16});
    Topology wrongSlots = flatGrid();
    wrongSlots.faceMaterialSlots = QJsonArray{0, 0, 0};
    Topology wrongSmooth = flatGrid();
    wrongSmooth.faceSmooth = QJsonArray{true};
    InsetParameters noBoundary = inset(0.1);
    noBoundary.boundary = false;
    InsetParameters infinite = inset(std::numeric_limits<double>::infinity());
    struct Case {
        const char* name;
        Topology base;
        std::set<std::uint32_t> faces;
        InsetParameters parameters;
        const char* code;
    };
    const Case cases[] = {
        {"no face", flatGrid(), {}, inset(0.1), "SELECTION_REQUIRED"},
        {"a face that does not exist", flatGrid(), {9}, inset(0.1), "INVALID_ARGUMENT"},
        {"a negative thickness", flatGrid(), {4}, inset(-0.1), "INVALID_ARGUMENT"},
        {"an infinite thickness", flatGrid(), {4}, infinite, "INVALID_ARGUMENT"},
        {"a depth beyond the range", flatGrid(), {4}, inset(0.1, 2e12), "INVALID_ARGUMENT"},
        {"material slots for three of nine faces", wrongSlots, {4}, inset(0.1), "INVALID_ARGUMENT"},
        {"smooth flags for one of nine faces", wrongSmooth, {4}, inset(0.1), "INVALID_ARGUMENT"},
        {"a side shared by three faces", nonManifold, {4}, inset(0.1), "NON_MANIFOLD"},
        {"an open border left attached", flatGrid(), {0}, noBoundary, "SCOPE_UNSUPPORTED"},
        {"a thickness wider than the face", flatGrid(), {4}, inset(0.6), "QUALITY_CHECK_FAILED"},
    };
    for (const Case& c : cases) {
        Topology result;
        result.positions = {{7, 7, 7}};
        std::set<std::uint32_t> selection{42};
        EXPECT_EQ(Retopo::insetFaces(c.base, c.faces, c.parameters, result, &selection), QString::fromLatin1(c.code))
            << c.name;
        EXPECT_EQ(result.positions.size(), 1u) << c.name;
        EXPECT_EQ(selection, std::set<std::uint32_t>{42}) << c.name;
    }
    // With the border inset as well, the corner face works; a zero inset returns the base as it is.
    Topology result;
    EXPECT_EQ(Retopo::insetFaces(flatGrid(), {0}, inset(0.1), result), QString());
    EXPECT_EQ(result.faces.size(), 13u);
    std::set<std::uint32_t> selection;
    ASSERT_EQ(Retopo::insetFaces(flatGrid(), {2, 4}, inset(0), result, &selection), QString());
    EXPECT_EQ(result.positions, flatGrid().positions);
    EXPECT_EQ(result.faces, flatGrid().faces);
    EXPECT_EQ(selection, (std::set<std::uint32_t>{2, 4}));
}

TEST(InsetCarryOver, MaterialsSmoothingNormalsAndSeams)
{
    Topology base = flatGrid();
    for (int f = 0; f < 9; ++f) {
        base.faceMaterialSlots.append(f == 4 ? 2 : 0);
        base.faceSmooth.append(f != 4);
    }
    for (int corner = 0; corner < 36; ++corner) {
        base.cornerNormals.append(0);
        base.cornerNormals.append(0);
        base.cornerNormals.append(1);
        base.cornerNormalImported.append(true);
    }
    QJsonArray coordinates;
    for (const auto& face : base.faces)
        for (std::uint32_t v : face) {
            coordinates.append(base.positions[v].x() / 3);
            coordinates.append(base.positions[v].y() / 3);
        }
    const QJsonObject seamKept{{QStringLiteral("cornerA"), 0}, {QStringLiteral("cornerB"), 1}};
    const QJsonObject seamDropped{{QStringLiteral("cornerA"), 16}, {QStringLiteral("cornerB"), 17}};
    base.uvLayers = QJsonArray{QJsonObject{{QStringLiteral("coordinates"), coordinates},
                                           {QStringLiteral("constraints"), QJsonArray{seamKept, seamDropped}}}};
    base.sharpEdges = QJsonArray{QJsonArray{5, 6}, QJsonArray{0, 1}};
    base.vertexIds = QJsonArray{};
    Topology result;
    ASSERT_EQ(Retopo::insetFaces(base, {4}, inset(0.1), result), QString());
    ASSERT_EQ(result.faceMaterialSlots.size(), 13);
    ASSERT_EQ(result.faceSmooth.size(), 13);
    for (int f = 9; f < 13; ++f) {
        EXPECT_EQ(result.faceMaterialSlots.at(f).toInt(), 2);
        EXPECT_FALSE(result.faceSmooth.at(f).toBool());
    }
    EXPECT_EQ(result.sharpEdges.size(), 2); // both sides still bound a face
    const qsizetype corners = 36 + 16;
    ASSERT_EQ(result.cornerNormals.size(), 3 * corners);
    ASSERT_EQ(result.cornerNormalImported.size(), corners);
    EXPECT_TRUE(result.cornerNormalImported.at(0));   // face 0 untouched
    EXPECT_FALSE(result.cornerNormalImported.at(16)); // the inset face
    EXPECT_FALSE(result.cornerNormalImported.at(40)); // a rim quad
    EXPECT_NEAR(result.cornerNormals.at(3 * 40 + 2), 1.0, 1e-6);
    const QJsonObject layer = result.uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value(QStringLiteral("coordinates")).toArray().size(), 2 * corners);
    EXPECT_EQ(layer.value(QStringLiteral("constraints")).toArray(), QJsonArray{seamKept});
    // The inset face's first corner (vertex 16 at (1.1, 1.1)) projects onto the old face.
    EXPECT_NEAR(layer.value(QStringLiteral("coordinates")).toArray().at(32).toDouble(), 1.1 / 3, 1e-6);
}

TEST(InsetCarryOver, UvsOfTheInnerRingAndTheirIds)
{
    Topology result;
    ASSERT_EQ(Retopo::insetFaces(uvQuad(true), {0}, inset(0.25), result), QString());
    const QJsonObject layer = result.uvLayers.at(0).toObject();
    const QJsonArray uv = layer.value(QStringLiteral("coordinates")).toArray();
    const QJsonArray ids = layer.value(QStringLiteral("cornerUVIds")).toArray();
    ASSERT_EQ(uv.size(), 40);
    ASSERT_EQ(ids.size(), 20);
    const double inner[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(uv.at(2 * k).toDouble(), inner[k][0], 1e-6) << k;
        EXPECT_NEAR(uv.at(2 * k + 1).toDouble(), inner[k][1], 1e-6) << k;
        EXPECT_GE(ids.at(k).toInt(), 4) << "new ids avoid the used ones";
    }
    // Rim quad (a, b, map b, map a) of the first side: the outer corners keep their UVs and ids, the inner
    // ones share the region face's.
    const int rim = 4;
    EXPECT_EQ(uv.at(2 * rim).toDouble(), 0.0);
    EXPECT_EQ(uv.at(2 * rim + 2).toDouble(), 1.0);
    EXPECT_EQ(ids.at(rim).toInt(), 0);
    EXPECT_EQ(ids.at(rim + 1).toInt(), 1);
    std::map<std::uint32_t, int> idOfVertex;
    for (std::size_t f = 0, corner = 0; f < result.faces.size(); ++f)
        for (std::uint32_t v : result.faces[f]) {
            const int id = ids.at(qsizetype(corner++)).toInt();
            const auto [at, inserted] = idOfVertex.emplace(v, id);
            EXPECT_EQ(at->second, id) << "vertex " << v << " has one id on every face";
        }

    // Broken layers are refused.
    Topology shortLayer = uvQuad(false);
    QJsonObject broken = shortLayer.uvLayers.at(0).toObject();
    QJsonArray fewer = broken.value(QStringLiteral("coordinates")).toArray();
    fewer.removeLast();
    broken.insert(QStringLiteral("coordinates"), fewer);
    shortLayer.uvLayers = QJsonArray{broken};
    EXPECT_EQ(Retopo::insetFaces(shortLayer, {0}, inset(0.25), result), QStringLiteral("INVALID_UV_DATA"));
    Topology clash = uvQuad(true);
    QJsonObject clashing = clash.uvLayers.at(0).toObject();
    clashing.insert(QStringLiteral("cornerUVIds"), QJsonArray{7, 1, 2, 7});
    clash.uvLayers = QJsonArray{clashing};
    EXPECT_EQ(Retopo::insetFaces(clash, {0}, inset(0.25), result), QStringLiteral("INVALID_UV_DATA"));
    // Without UV layers and normals the result has none either.
    Topology plain = uvQuad(false);
    plain.uvLayers = QJsonArray();
    ASSERT_EQ(Retopo::insetFaces(plain, {0}, inset(0.25), result), QString());
    EXPECT_TRUE(result.uvLayers.isEmpty());
    EXPECT_TRUE(result.cornerNormals.isEmpty());
    EXPECT_TRUE(result.cornerNormalImported.isEmpty());
}

TEST(InsetPreview, ShowsTheInsetAndKeepsThePreviousOneWhenARecomputationFails)
{
    auto view = EditorFixture::makeView();
    view->setObjects({EditorFixture::reference(EditorFixture::square(3.0f)), EditorFixture::target(flatGrid())}, false);
    view->activeIndex = 1;
    QString message;
    view->messageCallback = [&message](const QString& text) { message = text; };
    Retopo::Editor& editor = *view->editor;
    editor.insetTool().objectId = QStringLiteral("low");
    editor.insetTool().base = flatGrid();
    editor.insetTool().faces = {4};
    editor.insetTool().options = inset(0.1);
    editor.insetTool().updatePreview();
    EXPECT_TRUE(editor.insetTool().applyAllowed);
    EXPECT_EQ(view->objects[1].topology->faces.size(), 13u);
    EXPECT_EQ(message, QStringLiteral("Inset · 0.1 · Depth 0 | I Individual · B Boundary · O Outset · Ctrl Depth · "
                                      "Enter Apply · Esc Cancel"));
    editor.insetTool().options = inset(0.6);
    editor.insetTool().updatePreview();
    EXPECT_FALSE(editor.insetTool().applyAllowed);
    EXPECT_EQ(view->objects[1].topology->faces.size(), 13u);
    EXPECT_EQ(message, QStringLiteral("Inset: offset is invalid; reduce thickness or depth"));
}
