#include "meshio/bake_objects.h"

#include "bake/model/read_document.h"

#include "bake_import_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// One Bake mesh described by plain lists; `build` lays them out in one buffer as the loaders do.
struct MeshSpec {
    std::vector<float> positions;
    std::vector<std::uint32_t> cornerVertices;
    std::vector<float> cornerNormals;
    std::vector<std::uint32_t> faceOffsets;
    std::vector<std::uint32_t> triangleCorners;
    std::vector<std::uint32_t> triangleFaces;
    std::vector<std::uint32_t> faceSmooth;
    std::vector<std::uint32_t> faceSlots;
    std::map<QString, std::vector<float>> uvs;
    QJsonArray uvLayers;
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> edgeSharp;
    std::vector<float> colors;

    // Counts as declared by the mesh entry; taken from the lists unless a test overrides them.
    std::int64_t vertexCount = -1, cornerCount = -1, faceCount = -1, triangleCount = -1;
    std::function<void(Bake::Mesh&)> tamper;

    std::shared_ptr<const Bake::Mesh> build() const
    {
        auto mesh = std::make_shared<Bake::Mesh>();
        auto words = [&](const QString& name, const std::vector<std::uint32_t>& values, int components) {
            if (!values.empty())
                Bake::Mesh::appendView(*mesh, name, values, components);
        };
        auto reals = [&](const QString& name, const std::vector<float>& values, int components) {
            if (values.empty())
                return;
            std::vector<std::uint32_t> bits(values.size());
            std::memcpy(bits.data(), values.data(), values.size() * 4);
            Bake::Mesh::appendView(*mesh, name, bits, components);
            mesh->views[name].componentType = QStringLiteral("float32");
        };
        auto bytes = [&](const QString& name, const std::vector<std::uint32_t>& values) {
            if (values.empty())
                return;
            const qsizetype offset = mesh->data.size();
            for (std::uint32_t v : values)
                mesh->data.append(char(v));
            mesh->views.insert(name, Bake::MeshView{offset, std::int64_t(values.size()), 1, QStringLiteral("uint8")});
        };
        reals(QStringLiteral("positions"), positions, 3);
        words(QStringLiteral("cornerVertices"), cornerVertices, 1);
        reals(QStringLiteral("cornerNormals"), cornerNormals, 3);
        words(QStringLiteral("faceOffsets"), faceOffsets, 1);
        words(QStringLiteral("triangleCorners"), triangleCorners, 3);
        words(QStringLiteral("triangleFaces"), triangleFaces, 1);
        bytes(QStringLiteral("faceSmooth"), faceSmooth);
        words(QStringLiteral("faceMaterialSlots"), faceSlots, 1);
        for (const auto& [name, values] : uvs)
            reals(name, values, 2);
        words(QStringLiteral("edges"), edges, 2);
        bytes(QStringLiteral("edgeSharp"), edgeSharp);
        reals(QStringLiteral("color0"), colors, 4);
        if (!colors.empty())
            mesh->colorView = QStringLiteral("color0");

        mesh->vertexCount = std::uint32_t(vertexCount >= 0 ? vertexCount : std::int64_t(positions.size() / 3));
        mesh->cornerCount = std::uint32_t(cornerCount >= 0 ? cornerCount : std::int64_t(cornerVertices.size()));
        mesh->faceCount =
            std::uint32_t(faceCount >= 0 ? faceCount : std::int64_t(faceOffsets.empty() ? 0 : faceOffsets.size() - 1));
        mesh->triangleCount = std::uint32_t(triangleCount >= 0 ? triangleCount : std::int64_t(triangleFaces.size()));
        mesh->entry.insert(QStringLiteral("uvLayers"), uvLayers);
        for (const QJsonValue& layer : uvLayers)
            if (mesh->uvView.isEmpty() || layer.toObject().value("active").toBool())
                mesh->uvView = layer.toObject().value("view").toString();
        if (tamper)
            tamper(*mesh);
        return mesh;
    }
};

// Polygons over the given vertices, fan-triangulated, with +Z corner normals, smooth faces and one UV
// per corner: u = corner number, v = 10 * corner number.
MeshSpec polygons(const std::vector<float>& positions, const std::vector<std::vector<std::uint32_t>>& faces)
{
    MeshSpec spec;
    spec.positions = positions;
    spec.faceOffsets.push_back(0);
    std::vector<float> uv;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::uint32_t first = std::uint32_t(spec.cornerVertices.size());
        for (std::uint32_t v : faces[f]) {
            const float corner = float(spec.cornerVertices.size());
            spec.cornerVertices.push_back(v);
            spec.cornerNormals.insert(spec.cornerNormals.end(), {0, 0, 1});
            uv.insert(uv.end(), {corner, 10 * corner});
        }
        for (std::uint32_t k = 1; k + 1 < faces[f].size(); ++k) {
            spec.triangleCorners.insert(spec.triangleCorners.end(), {first, first + k, first + k + 1});
            spec.triangleFaces.push_back(std::uint32_t(f));
        }
        spec.faceOffsets.push_back(std::uint32_t(spec.cornerVertices.size()));
        spec.faceSmooth.push_back(f % 2 == 0 ? 1 : 0);
        spec.faceSlots.push_back(0);
    }
    spec.uvs[QStringLiteral("uv0")] = uv;
    spec.uvLayers = QJsonArray{QJsonObject{{"name", "UVMap"}, {"view", "uv0"}, {"active", true}}};
    return spec;
}

// A triangle (mesh face 0), a quad (face 1) and a pentagon (face 2) side by side in the XY plane.
MeshSpec triangleQuadPentagon()
{
    return polygons({0, 0, 0, 1, 0, 0, 0, 1, 0,                  // 0..2 triangle
                     2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0,          // 3..6 quad
                     4, 0, 0, 5, 0, 0, 5.5f, 1, 0, 4.5f, 2, 0, 3.8f, 1, 0}, // 7..11 pentagon
                    {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10, 11}});
}

MeshSpec singleTriangle()
{
    return polygons({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
}

Bake::Document::Object documentObject(const QString& id, const QString& role, const QString& group,
                                      const MeshSpec& spec, const QMatrix4x4& matrix = QMatrix4x4())
{
    Bake::Document::Object object;
    object.id = id;
    object.name = id + QStringLiteral(" name");
    object.role = role;
    object.group = group;
    object.mesh = spec.build();
    object.matrix = matrix;
    object.normalMatrix = matrix.normalMatrix();
    object.handedness = matrix.determinant() < 0 ? -1.0f : 1.0f;
    return object;
}

Retopo::Result convert(const Bake::Document& document, bool defer = false)
{
    return Retopo::objectsFromBakeDocument(document, nullptr, defer, {});
}

Bake::Document documentOf(std::vector<Bake::Document::Object> objects)
{
    Bake::Document document;
    document.objects = std::move(objects);
    return document;
}

std::vector<double> numbers(const QJsonArray& array)
{
    std::vector<double> out;
    for (const QJsonValue& value : array)
        out.push_back(value.isBool() ? double(value.toBool()) : value.toDouble());
    return out;
}

std::vector<std::vector<std::uint32_t>> facesOf(const Retopo::Topology& topology)
{
    return {topology.faces.begin(), topology.faces.end()};
}

TEST(BakeObjects, LowsBecomeTargetsHighsReferencesAndOtherRolesAreSkipped)
{
    QMatrix4x4 placed;
    placed.translate(10, 0, 0);
    Bake::Document document = documentOf({documentObject("cage", "cage", "g", singleTriangle()),
                                          documentObject("low", "low", "g", triangleQuadPentagon(), placed),
                                          documentObject("free", "unassigned", "g", singleTriangle()),
                                          documentObject("high", "high", "g", triangleQuadPentagon(), placed)});
    document.objects[1].visible = false;
    QTemporaryDir transfer;
    document.transferLease = std::make_shared<Retopo::TransferCache::Lease>(transfer.path());

    const Retopo::Result result = convert(document);
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(result.objects.size(), 2);

    const Retopo::Object& low = result.objects[0];
    EXPECT_EQ(low.role, QStringLiteral("target"));
    EXPECT_EQ(low.id, QStringLiteral("low"));
    EXPECT_EQ(low.sourceObject, QStringLiteral("low"));
    EXPECT_EQ(low.name, QStringLiteral("low name"));
    EXPECT_FALSE(low.visible);
    EXPECT_EQ(low.localFrame, placed);
    EXPECT_EQ(low.transferLease, document.transferLease);
    ASSERT_TRUE(low.topology && low.geometry);
    EXPECT_EQ(low.topology->positions.at(0), QVector3D(10, 0, 0));
    EXPECT_EQ(low.geometry->vertexCount(), 12u);
    // The quad stays one face; the pentagon becomes the loader's three triangles.
    EXPECT_EQ(facesOf(*low.topology),
              (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9}, {7, 9, 10}, {7, 10, 11}}));
    EXPECT_EQ(numbers(low.topology->faceSmooth), (std::vector<double>{1, 0, 1, 1, 1}));
    EXPECT_EQ(low.topology->cornerNormals.size(), 3 * 16);
    EXPECT_EQ(low.topology->cornerNormalImported.size(), 16);
    EXPECT_TRUE(low.topology->faceMaterialSlots.isEmpty()); // no material slots without materials
    EXPECT_TRUE(low.topology->materialNames.isEmpty());
    // Edges in order of first appearance, first orientation kept: the pentagon's diagonals included.
    ASSERT_EQ(low.topology->edges.size(), 3u + 4u + 7u);
    EXPECT_EQ(low.topology->edges[0], (std::array<std::uint32_t, 2>{0, 1}));
    EXPECT_EQ(low.topology->edges[9], (std::array<std::uint32_t, 2>{9, 7}));

    const Retopo::Object& high = result.objects[1];
    EXPECT_EQ(high.role, QStringLiteral("reference"));
    EXPECT_FALSE(high.topology);
    ASSERT_TRUE(high.geometry);
    EXPECT_EQ(high.geometry->vertices.at(0).position, QVector3D(10, 0, 0));
    EXPECT_EQ(high.geometry->triangleCount(), 1u + 2u + 3u);
    EXPECT_EQ(high.geometry->cornerNormals.size(), high.geometry->indices.size());
    EXPECT_EQ(high.geometry->edges.size(), 2u * 12u); // every side of every face, once per face
    EXPECT_FALSE(high.geometry->lookup()->nodes.empty());
    EXPECT_TRUE(high.geometry->cornerColors.empty());

    const Retopo::Result deferred = convert(document, true);
    ASSERT_TRUE(deferred.message.isEmpty());
    EXPECT_TRUE(deferred.objects[1].geometry->lookup()->nodes.empty());
    EXPECT_FALSE(deferred.objects[1].geometry->vertices.empty());

    const Retopo::Result none = convert(documentOf({documentObject("c", "cage", "g", singleTriangle()),
                                                    documentObject("u", "unassigned", "g", singleTriangle())}));
    EXPECT_TRUE(none.message.isEmpty());
    EXPECT_TRUE(none.objects.isEmpty());
}

TEST(BakeObjects, MirroredObjectsReverseTheirCornerOrder)
{
    QMatrix4x4 mirror;
    mirror.scale(-1, 1, 1);
    MeshSpec spec = triangleQuadPentagon();
    spec.cornerNormals[0] = 1; // corner 0 leans towards +X: (1, 0, 1)
    const Retopo::Result result = convert(
        documentOf({documentObject("low", "low", "g", spec, mirror), documentObject("high", "high", "g", spec, mirror)}));
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();

    const Retopo::Topology& low = *result.objects[0].topology;
    EXPECT_EQ(low.faces[0], (Retopo::Polygon{2, 1, 0}));
    EXPECT_EQ(low.faces[1], (Retopo::Polygon{6, 5, 4, 3}));
    EXPECT_EQ(low.faces[2], (Retopo::Polygon{9, 8, 7}));
    EXPECT_EQ(low.positions[1], QVector3D(-1, 0, 0));
    // UVs and normals follow the reversed corners; the normal is turned by the normal matrix.
    const std::vector<double> uv = numbers(low.uvLayers.at(0).toObject().value("coordinates").toArray());
    EXPECT_EQ(std::vector<double>(uv.begin(), uv.begin() + 6), (std::vector<double>{2, 20, 1, 10, 0, 0}));
    const std::vector<double> normals = numbers(low.cornerNormals.toJson());
    EXPECT_NEAR(normals[6], -std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(normals[8], std::sqrt(0.5), 1e-6);

    const Retopo::Geometry& high = *result.objects[1].geometry;
    EXPECT_EQ(std::vector<std::uint32_t>(high.indices.begin(), high.indices.begin() + 3),
              (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_NEAR(high.cornerNormals[2].x(), -std::sqrt(0.5), 1e-6);
}

TEST(BakeObjects, NgonTrianglesCarryTheirFaceIntoShapeAndUvConstraints)
{
    MeshSpec spec = triangleQuadPentagon();
    spec.uvLayers = QJsonArray{QJsonObject{
        {"name", "UVMap"},
        {"view", "uv0"},
        {"constraints", QJsonArray{QJsonObject{{"cornerA", 3}, {"cornerB", 11}, {"angle", 0.5}}}},
        {"shapeConstraints", QJsonArray{QJsonObject{{"kind", "circle"}, {"faces", QJsonArray{2}}},
                                        QJsonObject{{"kind", "grid"}, {"faces", QJsonArray{1, 0}}}}}}};
    const Retopo::Result result = convert(documentOf({documentObject("low", "low", "g", spec)}));
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();

    const QJsonObject layer = result.objects[0].topology->uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value("id").toString(), QStringLiteral("uv0"));
    EXPECT_EQ(layer.value("name").toString(), QStringLiteral("UVMap"));
    // Corners in Topology order: 0..6, then the pentagon's triangles (7,8,9), (7,9,10), (7,10,11).
    const std::vector<double> uv = numbers(layer.value("coordinates").toArray());
    std::vector<double> us;
    for (std::size_t i = 0; i < uv.size(); i += 2)
        us.push_back(uv[i]);
    EXPECT_EQ(us, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 9, 10, 7, 10, 11}));

    const QJsonObject constraint = layer.value("constraints").toArray().at(0).toObject();
    EXPECT_EQ(constraint.value("cornerA").toInt(), 3);
    EXPECT_EQ(constraint.value("cornerB").toInt(), 15); // the Topology corner continuing mesh corner 11
    EXPECT_EQ(constraint.value("angle").toDouble(), 0.5);

    const QJsonArray shapes = layer.value("shapeConstraints").toArray();
    ASSERT_EQ(shapes.size(), 2);
    EXPECT_EQ(shapes.at(0).toObject(),
              (QJsonObject{{"kind", "circle"}, {"faces", QJsonArray{2, 3, 4}}}));
    EXPECT_EQ(shapes.at(1).toObject().value("faces").toArray(), (QJsonArray{0, 1}));
}

TEST(BakeObjects, BadShapeConstraintsFailTheConversion)
{
    struct Case {
        const char* name;
        QJsonValue shapes;
        const char* message;
    };
    const auto shape = [](const char* kind, QJsonArray faces) {
        return QJsonObject{{"kind", kind}, {"faces", faces}};
    };
    const Case cases[] = {
        {"not an array", QJsonObject(), "Invalid UV shape constraints"},
        {"capital kind", QJsonArray{shape("Circle", {0})}, "Invalid UV shape constraint"},
        {"extra key", QJsonArray{QJsonObject{{"kind", "grid"}, {"faces", QJsonArray{0}}, {"x", 1}}},
         "Invalid UV shape constraint"},
        {"no faces", QJsonArray{shape("grid", {})}, "Invalid UV shape constraint"},
        {"not an object", QJsonArray{3}, "Invalid UV shape constraint"},
        {"face twice", QJsonArray{shape("grid", {2}), shape("square", {1, 2})}, "Invalid UV shape face"},
        {"face past the end", QJsonArray{shape("grid", {3})}, "Invalid UV shape face"},
        {"negative face", QJsonArray{shape("grid", {-1})}, "Invalid UV shape face"},
        {"fractional face", QJsonArray{shape("grid", {1.5})}, "Invalid UV shape face"},
        {"text face", QJsonArray{shape("grid", {"1"})}, "Invalid UV shape face"},
    };
    for (const Case& c : cases) {
        MeshSpec spec = triangleQuadPentagon();
        spec.uvLayers = QJsonArray{QJsonObject{{"view", "uv0"}, {"shapeConstraints", c.shapes}}};
        const Retopo::Result result = convert(documentOf({documentObject("low", "low", "g", spec)}));
        EXPECT_EQ(result.message, QString::fromLatin1(c.message)) << c.name;
        EXPECT_TRUE(result.objects.isEmpty()) << c.name;
    }
}

TEST(BakeObjects, MaterialNamesSlotsSharpEdgesAndLayerOrder)
{
    MeshSpec spec = triangleQuadPentagon();
    spec.faceSlots = {2, 0, 1};
    // Sides 0-1 and 3-4 are sharp, 4-5 is not; 0-5 names no face side and is skipped.
    spec.edges = {0, 1, 4, 3, 4, 5, 0, 5};
    spec.edgeSharp = {1, 1, 0, 1};
    spec.uvs[QStringLiteral("uvDetail")] = std::vector<float>(2 * 12, 0.25f);
    spec.uvLayers = QJsonArray{QJsonObject{{"name", "Main"}, {"view", "uv0"}},
                               QJsonObject{{"name", "Gone"}, {"view", "missing"}},
                               QJsonObject{{"view", "uvDetail"}, {"active", true}}};
    Bake::Document document = documentOf({documentObject("low", "low", "g", spec)});
    document.source = QJsonObject{{"materials", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "Red"}},
                                                           QJsonObject{{"id", "m-2"}}}}};
    document.objects[0].materials =
        QJsonArray{"m-1", "m-2", QJsonObject{{"id", "m-3"}, {"name", "Own copy"}}};

    const Retopo::Result result = convert(document);
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    const Retopo::Topology& topology = *result.objects[0].topology;
    EXPECT_EQ(topology.materialNames, (QJsonArray{"Red", "m-2", "Own copy"}));
    EXPECT_EQ(numbers(topology.faceMaterialSlots), (std::vector<double>{2, 0, 1, 1, 1}));
    EXPECT_EQ(topology.sharpEdges, (QJsonArray{QJsonArray{0, 1}, QJsonArray{4, 3}}));

    // The active layer comes first; a layer whose view is missing is left out; the name defaults to the view.
    ASSERT_EQ(topology.uvLayers.size(), 2);
    const QJsonObject first = topology.uvLayers.at(0).toObject();
    EXPECT_EQ(first.value("id").toString(), QStringLiteral("uvDetail"));
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("uvDetail"));
    EXPECT_FALSE(first.contains("shapeConstraints"));
    EXPECT_EQ(first.value("constraints").toArray(), QJsonArray());
    EXPECT_EQ(topology.uvLayers.at(1).toObject().value("name").toString(), QStringLiteral("Main"));

    // Sharp-edge views of the wrong type are ignored, not an error.
    spec.tamper = [](Bake::Mesh& mesh) { mesh.views[QStringLiteral("edgeSharp")].componentType = "uint32"; };
    document.objects[0].mesh = spec.build();
    const Retopo::Result ignored = convert(document);
    ASSERT_TRUE(ignored.message.isEmpty()) << ignored.message.toStdString();
    EXPECT_TRUE(ignored.objects[0].topology->sharpEdges.isEmpty());
}

TEST(BakeObjects, ParentsAreTheFirstHighOfEachGroup)
{
    const MeshSpec spec = singleTriangle();
    const Retopo::Result result = convert(documentOf({documentObject("L1", "low", "a", spec),
                                                      documentObject("H1", "high", "a", spec),
                                                      documentObject("H2", "high", "a", spec),
                                                      documentObject("L2", "low", "b", spec),
                                                      documentObject("C", "cage", "b", spec)}));
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(result.objects.size(), 4);
    std::map<QString, QString> parents;
    for (const Retopo::Object& object : result.objects)
        parents[object.id] = object.parentId;
    EXPECT_EQ(parents, (std::map<QString, QString>{{"L1", "H1"}, {"H1", ""}, {"H2", "H1"}, {"L2", ""}}));
}

TEST(BakeObjects, ProgressIsReportedAndCancellationStopsTheConversion)
{
    const Bake::Document document = documentOf(
        {documentObject("low", "low", "g", triangleQuadPentagon()), documentObject("high", "high", "g", singleTriangle())});
    int calls = 0;
    const Retopo::Result done = Retopo::objectsFromBakeDocument(document, BakeTest::flag(false), false, [&] { ++calls; });
    EXPECT_TRUE(done.message.isEmpty());
    EXPECT_GE(calls, 2);

    calls = 0;
    const auto cancel = BakeTest::flag(false);
    const Retopo::Result canceled = Retopo::objectsFromBakeDocument(document, cancel, false, [&] {
        if (++calls == 4) // at the start of the second object
            cancel->store(true);
    });
    EXPECT_EQ(canceled.message, QStringLiteral("Loading canceled"));
    EXPECT_TRUE(canceled.objects.isEmpty());
}

TEST(BakeObjects, ColoursOfAHighFollowItsTriangleCorners)
{
    MeshSpec spec = singleTriangle();
    spec.colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    const Retopo::Result result = convert(documentOf({documentObject("high", "high", "g", spec)}));
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    const Retopo::Geometry& geometry = *result.objects[0].geometry;
    ASSERT_EQ(geometry.cornerColors.size(), 3u);
    EXPECT_EQ(geometry.cornerColors[1], QVector4D(0, 1, 0, 1));
}

// Crafted documents whose counts, views or indices do not agree: none may be read past its arrays.
TEST(BakeObjects, InconsistentMeshDataIsRefused)
{
    // Which roles read the broken part: the others must still convert.
    enum Reader { Both, LowOnly, HighOnly };
    struct Case {
        const char* name;
        std::function<void(MeshSpec&)> edit;
        const char* message;
        Reader reader = Both;
    };
    const Case cases[] = {
        {"corner vertex past the vertices", [](MeshSpec& s) { s.cornerVertices[4] = 12; },
         "Invalid Bake mesh data: corner vertex out of range"},
        {"huge corner vertex", [](MeshSpec& s) { s.cornerVertices[0] = 0xffffffffu; },
         "Invalid Bake mesh data: corner vertex out of range"},
        {"first offset not 0", [](MeshSpec& s) { s.faceOffsets[0] = 1; }, "Invalid Bake mesh data: face offsets"},
        {"last offset not the corner count", [](MeshSpec& s) { s.faceOffsets[3] = 15; },
         "Invalid Bake mesh data: face offsets"},
        {"offsets falling", [](MeshSpec& s) { s.faceOffsets[1] = 9; }, "Invalid Bake mesh data: face offsets"},
        {"face of two corners", [](MeshSpec& s) { s.faceOffsets[1] = 2; }, "Invalid Bake mesh data: face offsets"},
        {"offset wrapping past the end", [](MeshSpec& s) { s.faceOffsets[2] = 0xfffffff0u; },
         "Invalid Bake mesh data: face offsets"},
        {"triangle corner past the corners", [](MeshSpec& s) { s.triangleCorners[7] = 16; },
         "Invalid Bake mesh data: triangle corner out of range"},
        {"triangle face past the faces", [](MeshSpec& s) { s.triangleFaces[5] = 3; },
         "Invalid Bake mesh data: triangle face out of range", LowOnly},
        {"material slot past the materials", [](MeshSpec& s) { s.faceSlots[1] = 1; },
         "Invalid Bake mesh data: material slot out of range", LowOnly},
        {"more vertices declared than stored", [](MeshSpec& s) { s.vertexCount = 13; },
         "Invalid Bake mesh view: positions"},
        {"more corners declared than stored", [](MeshSpec& s) { s.cornerCount = 17; },
         "Invalid Bake mesh view: cornerVertices"},
        {"more faces declared than stored", [](MeshSpec& s) { s.faceCount = 4; }, "Invalid Bake mesh view: faceOffsets"},
        {"more triangles declared than stored", [](MeshSpec& s) { s.triangleCount = 7; },
         "Invalid Bake mesh view: triangleCorners"},
        {"fewer smooth flags than faces", [](MeshSpec& s) { s.faceSmooth.pop_back(); },
         "Invalid Bake mesh view: faceSmooth", LowOnly},
        {"fewer material slots than faces", [](MeshSpec& s) { s.faceSlots.pop_back(); },
         "Invalid Bake mesh view: faceMaterialSlots", LowOnly},
        {"two-component normals",
         [](MeshSpec& s) {
             s.tamper = [](Bake::Mesh& m) {
                 m.views["cornerNormals"].componentCount = 2;
                 m.views["cornerNormals"].count = 16;
             };
         },
         "Invalid Bake mesh view: cornerNormals"},
        {"byte-sized positions",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.views["positions"].componentType = "uint8"; }; },
         "Invalid Bake mesh view: positions"},
        {"unknown component type",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.views["triangleFaces"].componentType = "int64"; }; },
         "Invalid Bake mesh view: triangleFaces", LowOnly},
        {"view past the buffer",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.views["cornerNormals"].byteOffset = m.data.size() - 8; }; },
         "Invalid Bake mesh view: cornerNormals"},
        {"negative view offset",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.views["positions"].byteOffset = -4; }; },
         "Invalid Bake mesh view: positions"},
        {"view count overflowing the byte size",
         [](MeshSpec& s) {
             s.tamper = [](Bake::Mesh& m) {
                 m.views["cornerVertices"].count = std::int64_t(1) << 62;
                 m.cornerCount = 0;
             };
         },
         "Invalid Bake mesh view: cornerVertices"},
        {"buffer cut short",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.data.truncate(m.data.size() / 2); }; },
         "Invalid Bake mesh view:"},
        {"missing corner normals",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.views.remove("cornerNormals"); }; },
         "Missing Bake mesh view: cornerNormals"},
        {"missing face offsets", [](MeshSpec& s) { s.faceOffsets.clear(); s.faceCount = 3; },
         "Missing Bake mesh view: faceOffsets"},
        {"missing triangle faces", [](MeshSpec& s) { s.triangleFaces.clear(); s.triangleCount = 6; },
         "Missing Bake mesh view: triangleFaces", LowOnly},
        {"UV view of the wrong length",
         [](MeshSpec& s) { s.uvs[QStringLiteral("uv0")].resize(2 * 11); }, "Invalid Bake mesh view: uv0", LowOnly},
        {"colour view named but missing",
         [](MeshSpec& s) { s.tamper = [](Bake::Mesh& m) { m.colorView = "color9"; }; },
         "Missing Bake mesh view: color9", HighOnly},
    };
    for (const Case& c : cases) {
        for (const char* role : {"low", "high"}) {
            MeshSpec spec = triangleQuadPentagon();
            c.edit(spec);
            Bake::Document document = documentOf({documentObject("o", role, "g", spec)});
            document.objects[0].materials = QJsonArray{"only"};
            const Retopo::Result result = convert(document);
            const bool low = QLatin1String(role) == QLatin1String("low");
            const bool refused = c.reader == Both || (c.reader == LowOnly) == low;
            const std::string label = std::string(c.name) + " (" + role + ")";
            if (refused) {
                EXPECT_TRUE(result.message.startsWith(QString::fromLatin1(c.message))) << label << ": "
                                                                                       << result.message.toStdString();
                EXPECT_TRUE(result.objects.isEmpty()) << label;
            } else {
                EXPECT_TRUE(result.message.isEmpty()) << label << ": " << result.message.toStdString();
            }
        }
    }
}

TEST(BakeObjects, ByteSizedIntegerViewsAreReadPerByte)
{
    MeshSpec spec = triangleQuadPentagon();
    spec.tamper = [](Bake::Mesh& mesh) {
        // Replace the corner vertices by a one-byte view of the same values.
        const qsizetype offset = mesh.data.size();
        for (std::uint32_t c = 0; c < mesh.cornerCount; ++c)
            mesh.data.append(char(mesh.uintAt("cornerVertices", c, 0)));
        mesh.views["cornerVertices"] = Bake::MeshView{offset, mesh.cornerCount, 1, QStringLiteral("uint8")};
    };
    const Retopo::Result result = convert(
        documentOf({documentObject("low", "low", "g", spec), documentObject("high", "high", "g", spec)}));
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    EXPECT_EQ(result.objects[0].topology->faces[1], (Retopo::Polygon{3, 4, 5, 6}));
    EXPECT_EQ(result.objects[1].geometry->indices[3], 3u);
}

// A crafted import scene: the Bake document reader refuses indices outside the mesh, and the
// conversion keeps its own guard for a document whose mesh was changed after reading.
TEST(BakeObjects, ACraftedImportSceneIsRefusedByTheReaderAndTheConversion)
{
    const std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, /*normals*/ 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<std::uint32_t> words{0, 1, 7, /*faceOffsets*/ 0, 3, /*triangle*/ 0, 1, 2, /*face*/ 0, /*slot*/ 0};
    QByteArray buffer(reinterpret_cast<const char*>(positions.data()), 72);
    buffer.append(reinterpret_cast<const char*>(words.data()), qsizetype(words.size() * 4));
    buffer.append(char(1));
    const auto view = [](qint64 offset, qint64 count, int components, const char* type) {
        const qint64 size = QLatin1String(type) == QLatin1String("uint8") ? 1 : 4;
        return QJsonObject{{"byteOffset", offset}, {"byteLength", count * components * size}, {"count", count},
                           {"componentCount", components}, {"componentType", type}};
    };
    const QJsonObject views{{"positions", view(0, 3, 3, "float32")},
                            {"cornerNormals", view(36, 3, 3, "float32")},
                            {"cornerVertices", view(72, 3, 1, "uint32")},
                            {"faceOffsets", view(84, 2, 1, "uint32")},
                            {"triangleCorners", view(92, 1, 3, "uint32")},
                            {"triangleFaces", view(104, 1, 1, "uint32")},
                            {"faceMaterialSlots", view(108, 1, 1, "uint32")},
                            {"faceSmooth", view(112, 1, 1, "uint8")}};
    const QJsonObject scene{
        {"format", "Tarvox_BakeFiles"},
        {"version", 1},
        {"buffers", QJsonArray{QJsonObject{{"id", "b"}, {"byteLength", buffer.size()}}}},
        {"meshes", QJsonArray{QJsonObject{{"id", "m"}, {"bufferId", "b"}, {"vertexCount", 3}, {"cornerCount", 3},
                                          {"faceCount", 1}, {"triangleCount", 1}, {"views", views}}}},
        {"objects", QJsonArray{QJsonObject{{"id", "o"}, {"meshId", "m"}, {"name", "Crate_low"}, {"role", "low"},
                                           {"group", "crate"},
                                           {"matrix", QJsonArray{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}}}};
    const Bake::Result refused =
        Bake::readDocument(scene, QString(), nullptr, [&](const QJsonObject&) { return buffer; }, false);
    EXPECT_EQ(refused.message, QStringLiteral("Corner vertex out of range"));
    EXPECT_FALSE(refused.document);

    QByteArray valid = buffer;
    const std::uint32_t two = 2;
    std::memcpy(valid.data() + 80, &two, 4);
    const Bake::Result read =
        Bake::readDocument(scene, QString(), nullptr, [&](const QJsonObject&) { return valid; }, false);
    ASSERT_TRUE(read.message.isEmpty()) << read.message.toStdString();
    Bake::Document document = *read.document;
    auto changed = std::make_shared<Bake::Mesh>(*document.objects[0].mesh);
    changed->data = buffer;
    document.objects[0].mesh = changed;
    const Retopo::Result result = convert(document);
    EXPECT_EQ(result.message, QStringLiteral("Invalid Bake mesh data: corner vertex out of range"));
    EXPECT_TRUE(result.objects.isEmpty());
}

} // namespace
