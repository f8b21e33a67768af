#include "meshio/mesh_document.h"

#include "geometry/topology.h"

#include "mesh_file_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using MeshTest::doubles;
using MeshTest::with;
using Retopo::readMeshDocument;

namespace {

// A quad (0 1 2 3) and a triangle (1 4 2) with every target-only array filled in.
const char* kDocument = R"({
  "format": "Tarvox_MeshDocument", "version": 1, "id": "doc-1",
  "meshes": [{
    "id": "m",
    "positions": [0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,0,0],
    "faceOffsets": [0, 4, 7],
    "cornerVertices": [0,1,2,3, 1,4,2],
    "materialNames": ["red", "blue"],
    "faceMaterialSlots": [1, 0],
    "uvLayers": [{
      "id": "uv0", "name": "UVMap", "extra": 7,
      "coordinates": [0,10, 1,11, 2,12, 3,13, 4,14, 5,15, 6,16],
      "cornerUVIds": ["a","b","c","d","e","f","g"],
      "constraints": [{"cornerA": 0, "cornerB": 5, "angle": 30}]
    }],
    "cornerNormals": [2,0,0, 0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1],
    "faceSmooth": [true, false],
    "sharpEdges": [[2, 1]],
    "extraKey": "ignored"
  }],
  "objects": [{"id": "o", "meshId": "m"}]
})";

QJsonObject document()
{
    return QJsonDocument::fromJson(kDocument).object();
}

QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

QJsonArray identityWith(std::initializer_list<std::pair<int, double>> entries)
{
    QJsonArray matrix = numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    for (const auto& [at, value] : entries)
        matrix[at] = value;
    return matrix;
}

} // namespace

TEST(MeshDocument, TargetCarriesEveryArrayInTopologyOrder)
{
    const Retopo::Result result = readMeshDocument(document(), QStringLiteral("target"), nullptr);
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Object& object = result.objects.first();
    EXPECT_EQ(object.sourceObject, QStringLiteral("o"));
    EXPECT_EQ(object.name, QStringLiteral("o"));
    EXPECT_EQ(object.role, QStringLiteral("target"));
    EXPECT_EQ(object.sourceUpAxis, -1);
    EXPECT_EQ(result.upAxis, -1);
    ASSERT_TRUE(object.topology && object.geometry);

    const Retopo::Topology& topology = *object.topology;
    ASSERT_EQ(topology.faces.size(), 2u);
    EXPECT_EQ(topology.faces[0], (Retopo::Polygon{0, 1, 2, 3}));
    EXPECT_EQ(topology.faces[1], (Retopo::Polygon{1, 4, 2}));
    EXPECT_EQ(topology.vertexIds, (QJsonArray{"v0", "v1", "v2", "v3", "v4"}));
    EXPECT_EQ(topology.faceIds, (QJsonArray{"f0", "f1"}));
    EXPECT_EQ(topology.faceMaterialSlots, (QJsonArray{1, 0}));
    EXPECT_EQ(topology.faceSmooth, (QJsonArray{true, false}));
    EXPECT_EQ(topology.sharpEdges, (QJsonArray{QJsonArray{2, 1}}));
    EXPECT_EQ(topology.positions.size(), 5u);
    EXPECT_EQ(object.geometry->triangleCount(), 3u);

    ASSERT_EQ(topology.uvLayers.size(), 1);
    const QJsonObject layer = topology.uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value("extra").toInt(), 7);
    EXPECT_EQ(layer.value("name").toString(), QStringLiteral("UVMap"));
    EXPECT_EQ(doubles(layer.value("coordinates").toArray()),
              (std::vector<double>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16}));
    const QJsonObject constraint = layer.value("constraints").toArray().at(0).toObject();
    EXPECT_EQ(constraint.value("cornerA").toInt(), 0);
    EXPECT_EQ(constraint.value("cornerB").toInt(), 5);
    EXPECT_EQ(constraint.value("angle").toInt(), 30);

    // Stored normals are normalised; without stored provenance every corner counts as imported.
    const std::vector<double> normals = doubles(topology.cornerNormals.toJson());
    ASSERT_EQ(normals.size(), 21u);
    EXPECT_DOUBLE_EQ(normals[0], 1.0);
    EXPECT_DOUBLE_EQ(normals[5], 1.0);
    EXPECT_EQ(topology.cornerNormalImported.size(), 7);
    for (const QJsonValue& flag : topology.cornerNormalImported.toJson())
        EXPECT_EQ(flag, QJsonValue(true));
}

TEST(MeshDocument, MirroringMatrixReversesWindingAndEveryCornerArray)
{
    QJsonObject doc = with(document(), {"objects", "0", "matrix"}, identityWith({{0, -1.0}}));
    doc = with(doc, {"meshes", "0", "cornerNormalImported"}, QJsonArray{true, false, false, false, false, false, true});
    const Retopo::Result result = readMeshDocument(doc, QStringLiteral("target"), nullptr);
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    const Retopo::Topology& topology = *result.objects.first().topology;
    EXPECT_EQ(topology.faces[0], (Retopo::Polygon{3, 2, 1, 0}));
    EXPECT_EQ(topology.faces[1], (Retopo::Polygon{2, 4, 1}));

    // Topology corner t came from document corner [3 2 1 0 6 5 4][t].
    const QJsonObject layer = topology.uvLayers.at(0).toObject();
    EXPECT_EQ(doubles(layer.value("coordinates").toArray()),
              (std::vector<double>{3, 13, 2, 12, 1, 11, 0, 10, 6, 16, 5, 15, 4, 14}));
    EXPECT_EQ(layer.value("cornerUVIds").toArray(), (QJsonArray{"d", "c", "b", "a", "g", "f", "e"}));
    const QJsonObject constraint = layer.value("constraints").toArray().at(0).toObject();
    EXPECT_EQ(constraint.value("cornerA").toInt(), 3);
    EXPECT_EQ(constraint.value("cornerB").toInt(), 5);
    // Document corner 0 ((2,0,0) mirrored in x) is now topology corner 3.
    const std::vector<double> normals = doubles(topology.cornerNormals.toJson());
    EXPECT_DOUBLE_EQ(normals[9], -1.0);
    EXPECT_DOUBLE_EQ(normals[11], 0.0);
    EXPECT_EQ(topology.cornerNormalImported,
              (QJsonArray{false, false, false, true, true, false, false}));

    // The triangles still face +z after the mirror.
    const Retopo::Geometry& geometry = *result.objects.first().geometry;
    for (const Retopo::Vertex& vertex : geometry.vertices)
        EXPECT_GT(vertex.normal.z(), 0.9f);
}

TEST(MeshDocument, UnitsMatrixAxesAndNames)
{
    QJsonObject doc = with(document(), {"units"}, 0.01);
    doc = with(doc, {"objects", "0", "matrix"}, identityWith({{3, 10.0}}));
    doc = with(doc, {"objects", "0", "name"}, "Low body");
    doc = with(doc, {"coordinateSystem"}, QJsonObject{{"upAxis", 1}, {"upSign", -1}});
    doc = with(doc, {"sourceCoordinateSystem"}, QJsonObject{{"upAxis", 2}});
    QJsonObject second{{"id", "o2"}, {"meshId", "m"}, {"sourceCoordinateSystem", QJsonObject{{"upAxis", 0}}}};
    QJsonArray objects = doc.value("objects").toArray();
    objects.append(second);
    doc.insert("objects", objects);

    const Retopo::Result result = readMeshDocument(doc, QStringLiteral("reference"), nullptr);
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(result.objects.size(), 2);
    EXPECT_EQ(result.upAxis, 1);
    EXPECT_EQ(result.upSign, -1);
    const Retopo::Object& first = result.objects[0];
    const Retopo::Object& other = result.objects[1];
    EXPECT_EQ(first.name, QStringLiteral("Low body"));
    EXPECT_EQ(first.sourceUpAxis, 2);
    EXPECT_EQ(other.sourceUpAxis, 0);
    EXPECT_EQ(other.name, QStringLiteral("o2"));
    EXPECT_FALSE(first.topology);
    EXPECT_NE(first.id, other.id);
    EXPECT_NE(first.geometry, other.geometry);
    EXPECT_NEAR(first.geometry->vertices[1].position.x(), 0.11f, 1e-6f);
    EXPECT_NEAR(other.geometry->vertices[1].position.x(), 0.01f, 1e-6f);
    EXPECT_NEAR(first.localFrame(0, 3), 0.1f, 1e-6f);
    EXPECT_NEAR(first.localFrame(0, 0), 0.01f, 1e-7f);
    EXPECT_FLOAT_EQ(first.localFrame(3, 3), 1.0f);
}

TEST(MeshDocument, EmptyDocumentAndLenientReference)
{
    QJsonObject empty = with(document(), {"meshes"}, QJsonArray());
    empty = with(empty, {"objects"}, QJsonArray());
    const Retopo::Result none = readMeshDocument(empty, QStringLiteral("target"), nullptr);
    EXPECT_TRUE(none.message.isEmpty());
    EXPECT_TRUE(none.objects.isEmpty());

    // A reference never looks at the target-only arrays.
    QJsonObject broken = with(document(), {"meshes", "0", "faceSmooth"}, QJsonArray{1, 2, 3});
    broken = with(broken, {"meshes", "0", "sharpEdges"}, QJsonArray{QJsonArray{0}});
    broken = with(broken, {"meshes", "0", "uvLayers", "0", "coordinates"}, QJsonArray());
    const Retopo::Result reference = readMeshDocument(broken, QStringLiteral("reference"), nullptr);
    EXPECT_TRUE(reference.message.isEmpty()) << reference.message.toStdString();
    EXPECT_EQ(reference.objects.size(), 1);
    EXPECT_EQ(readMeshDocument(broken, QStringLiteral("target"), nullptr).message,
              QStringLiteral("Invalid UV count in MeshDocument"));

    const Retopo::Result canceled =
        readMeshDocument(document(), QStringLiteral("target"), std::make_shared<std::atomic_bool>(true));
    EXPECT_EQ(canceled.message, QStringLiteral("Loading canceled"));
    EXPECT_TRUE(canceled.objects.isEmpty());

    EXPECT_TRUE(readMeshDocument(with(document(), {"version"}, 1.0), "target", nullptr).message.isEmpty());
}

TEST(MeshDocument, RefusalsNameTheirCause)
{
    const QJsonValue remove; // undefined: the key is removed
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QStringList path;
        QJsonValue value;
        const char* message;
    } cases[] = {
        {{"format"}, "Tarvox_MeshDoc", "Expected Tarvox_MeshDocument v1"},
        {{"version"}, "1", "Expected Tarvox_MeshDocument v1"},
        {{"version"}, 2, "Expected Tarvox_MeshDocument v1"},
        {{"units"}, 0, "Invalid units"},
        {{"units"}, "1", "Invalid numeric mesh data"},
        {{"coordinateSystem"}, QJsonObject{{"upSign", 1}}, "Invalid up axis"},
        {{"coordinateSystem"}, QJsonObject{{"upAxis", 2}, {"upSign", 0}}, "Invalid up axis"},
        {{"meshes"}, remove, "Meshes and objects must both be present"},
        {{"objects"}, QJsonArray(), "Meshes and objects must both be present"},
        {{"meshes", "0", "id"}, 5, "Invalid or duplicate mesh ID"},
        {{"objects", "1"}, QJsonObject{{"id", "o"}, {"meshId", "m"}}, "Invalid or duplicate object ID"},
        {{"objects", "0", "meshId"}, "n", "Unknown meshId"},
        {{"meshes", "0", "positions", "15"}, 1, "Invalid positions or face offsets"},
        {{"meshes", "0", "faceOffsets"}, numbers({1, 7}), "Invalid positions or face offsets"},
        {{"meshes", "0", "faceOffsets"}, numbers({0, 2.5}), "Invalid mesh index"},
        {{"meshes", "0", "faceOffsets"}, numbers({0, 4, 4, 7}), "Invalid face range"},
        {{"meshes", "0", "cornerVertices", "1"}, -1, "Invalid mesh index"},
        {{"meshes", "0", "cornerVertices", "1"}, 3e8, "Invalid mesh index"},
        {{"meshes", "0", "cornerVertices", "1"}, 0, "Repeated face vertex"},
        {{"meshes", "0", "cornerVertices", "1"}, 9, "Face index out of range"},
        {{"meshes", "0", "positions", "0"}, nan, "Invalid numeric mesh data"},
        {{"meshes", "0", "positions", "0"}, 2e12, "Coordinate range unsupported"},
        {{"objects", "0", "matrix"}, numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
         "Object matrix must have 16 values"},
        {{"objects", "0", "matrix"}, identityWith({{15, 2.0}}), "Invalid affine transform"},
        {{"objects", "0", "matrix"}, identityWith({{10, 0.0}}), "Invalid affine transform"},
        {{"objects", "0", "matrix"}, identityWith({{0, 1e300}}), "Invalid affine transform"},
        {{"objects", "0", "sourceCoordinateSystem"}, QJsonObject{{"upAxis", 3}}, "Invalid original axes"},
        {{"meshes", "0", "faceMaterialSlots"}, QJsonArray{0}, "Invalid MeshDocument material count"},
        {{"meshes", "0", "faceMaterialSlots"}, QJsonArray{0, 2}, "Invalid MeshDocument material slot"},
        {{"meshes", "0", "uvLayers", "0", "coordinates", "14"}, 1, "Invalid UV count in MeshDocument"},
        {{"meshes", "0", "uvLayers", "0", "coordinates", "3"}, "x", "Invalid numeric mesh data"},
        {{"meshes", "0", "uvLayers", "0", "cornerUVIds"}, QJsonArray{"a"}, "Invalid UV topology ID count"},
        {{"meshes", "0", "uvLayers", "0", "constraints", "0", "cornerB"}, 7, "Invalid UV constraint corner"},
        {{"meshes", "0", "uvLayers", "0", "constraints", "0"}, "loose", "Invalid UV constraint corner"},
        {{"meshes", "0", "cornerNormals", "21"}, 0, "Invalid normal count in MeshDocument"},
        {{"meshes", "0", "faceSmooth"}, QJsonArray{true}, "Invalid MeshDocument smooth face count"},
        {{"meshes", "0", "faceSmooth", "1"}, 0, "Invalid smooth face"},
        {{"meshes", "0", "sharpEdges", "0"}, QJsonArray{1, 2, 3}, "Invalid sharp edge"},
        {{"meshes", "0", "sharpEdges", "0"}, QJsonArray{0, 2}, "Sharp edge absent from topology"},
        {{"meshes", "0", "sharpEdges", "0"}, QJsonArray{0, -1}, "Invalid mesh index"},
        {{"meshes", "0", "cornerNormalImported"}, QJsonArray{true}, "Invalid normal provenance count"},
        {{"meshes", "0", "cornerNormalImported"}, QJsonArray{true, true, true, true, true, true, 1},
         "Invalid normal provenance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join('/').toStdString() + " -> " + c.message);
        const Retopo::Result result = readMeshDocument(with(document(), c.path, c.value), "target", nullptr);
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_TRUE(result.objects.isEmpty());
    }
}

TEST(MeshDocument, NumberAndIndexRules)
{
    EXPECT_EQ(Retopo::readMeshIndex(QJsonValue(200000000.0)), 200000000u);
    EXPECT_EQ(Retopo::readMeshIndex(QJsonValue(0)), 0u);
    EXPECT_DOUBLE_EQ(Retopo::readMeshNumber(QJsonValue(-2.5)), -2.5);
    const struct {
        QJsonValue value;
        const char* message;
    } cases[] = {
        {QJsonValue("3"), "Invalid numeric mesh data"},
        {QJsonValue(), "Invalid numeric mesh data"},
        {QJsonValue(std::numeric_limits<double>::infinity()), "Invalid numeric mesh data"},
        {QJsonValue(-1), "Invalid mesh index"},
        {QJsonValue(200000001.0), "Invalid mesh index"},
        {QJsonValue(1.5), "Invalid mesh index"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            Retopo::readMeshIndex(c.value);
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
    }
}
