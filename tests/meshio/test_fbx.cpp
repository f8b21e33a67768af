#include "meshio/fbx_reader.h"

#include "geometry/topology.h"

#include "mesh_file_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

using MeshTest::doubles;
using MeshTest::errorOf;
using MeshTest::FixtureFile;

namespace {

QByteArray blenderFixture(const char* name)
{
    QFile file(QDir::cleanPath(QStringLiteral(TARVOX_TEST_DATA "/../../external/data/") + QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::string property(const char* name, const char* type, const std::string& values)
{
    return std::string("\t\t\tP: \"") + name + "\", \"" + type + "\", \"\", \"\"," + values + "\n";
}

std::string model(int id, const std::string& name, const std::string& properties)
{
    return "\tModel: " + std::to_string(id) + ", \"Model::" + name + "\", \"Mesh\" {\n\t\tVersion: 232\n"
           "\t\tProperties70:  {\n" + properties + "\t\t}\n\t}\n";
}

// A unit quad in the XY plane, wound counter-clockwise seen from +Z, with one UV per corner.
std::string quadGeometry(int id, const std::string& indices = "0,1,2,-4")
{
    return "\tGeometry: " + std::to_string(id) + ", \"Geometry::Quad\", \"Mesh\" {\n"
           "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,1,1,0,0,1,0\n\t\t}\n"
           "\t\tPolygonVertexIndex: *4 {\n\t\t\ta: " + indices + "\n\t\t}\n"
           "\t\tLayerElementUV: 0 {\n\t\t\tName: \"main\"\n"
           "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"Direct\"\n"
           "\t\t\tUV: *8 {\n\t\t\t\ta: 0,0,1,0,1,1,0,1\n\t\t\t}\n\t\t}\n\t}\n";
}

// Z up, -Y up or any other axes, in metres (a unit scale factor of 100 centimetres).
QByteArray asciiFbx(const std::string& objects, const std::string& connections, int upAxis = 2, int upSign = 1)
{
    const std::string globals = property("UpAxis", "int", std::to_string(upAxis))
        + property("UpAxisSign", "int", std::to_string(upSign)) + property("FrontAxis", "int", "1")
        + property("UnitScaleFactor", "double", "100");
    const std::string text = "; FBX 7.4.0 project file\n"
                             "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
                             "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
        + globals + "\t}\n}\nObjects:  {\n" + objects + "}\nConnections:  {\n" + connections + "}\n";
    return QByteArray::fromStdString(text);
}

Retopo::Result readFbx(const QByteArray& bytes, const QString& role, const Retopo::CancelFlag& cancel = nullptr,
                       const QString& name = QStringLiteral("scene.fbx"))
{
    FixtureFile fixture(bytes, name);
    return Retopo::readFbxFile(fixture.file(), role, cancel);
}

} // namespace

TEST(FbxReader, BlenderCubeAsTargetKeepsQuadsAndUvSet)
{
    const QByteArray bytes = blenderFixture("cube_uv.fbx");
    ASSERT_FALSE(bytes.isEmpty());
    const Retopo::Result result = readFbx(bytes, QStringLiteral("target"));
    ASSERT_EQ(result.objects.size(), 1);
    EXPECT_EQ(result.sha256, MeshTest::sha256Of(bytes));
    EXPECT_TRUE(result.details.contains(QStringLiteral("hashMs")));
    EXPECT_EQ(result.upAxis, 1); // the exporter declares +Y up
    EXPECT_EQ(result.upSign, 1);

    const Retopo::Object& cube = result.objects.first();
    EXPECT_EQ(cube.name, QStringLiteral("Cube"));
    EXPECT_EQ(cube.role, QStringLiteral("target"));
    EXPECT_FALSE(cube.sourceObject.isEmpty());
    ASSERT_TRUE(cube.topology);
    EXPECT_EQ(cube.topology->faces.size(), 6u);
    for (const Retopo::Polygon& face : cube.topology->faces)
        EXPECT_EQ(face.size(), 4u);
    ASSERT_EQ(cube.topology->uvLayers.size(), 1);
    const QJsonObject layer = cube.topology->uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value("id").toString(), QStringLiteral("uv0"));
    EXPECT_EQ(layer.value("name").toString(), QStringLiteral("UVMap"));
    EXPECT_EQ(layer.value("coordinates").toArray().size(), 48);
    EXPECT_TRUE(layer.value("constraints").toArray().isEmpty());
    // Centimetres become metres: the cube spans 2 m.
    EXPECT_NEAR(cube.geometry->bounds.max.x() - cube.geometry->bounds.min.x(), 2.0f, 1e-4f);
    EXPECT_EQ(cube.geometry->triangleCount(), 12u);
}

TEST(FbxReader, BlenderVertexColoursBecomeCornerColours)
{
    const QByteArray bytes = blenderFixture("tri_colors.fbx");
    ASSERT_FALSE(bytes.isEmpty());
    const Retopo::Result reference = readFbx(bytes, QStringLiteral("reference"));
    ASSERT_EQ(reference.objects.size(), 1);
    const Retopo::Geometry& geometry = *reference.objects.first().geometry;
    ASSERT_EQ(geometry.cornerColors.size(), 3u);
    float total = 0;
    for (const QVector4D& color : geometry.cornerColors) {
        total += color.x() + color.y() + color.z();
        EXPECT_NEAR(color.w(), 1.0f, 1e-3f);
    }
    EXPECT_NEAR(total, 3.0f, 1e-2f); // one pure red, green and blue corner

    // A target reads no colours; a cube without colours gets none as a reference either.
    EXPECT_TRUE(readFbx(bytes, QStringLiteral("target")).objects.first().geometry->cornerColors.empty());
    EXPECT_TRUE(readFbx(blenderFixture("cube_uv.fbx"), QStringLiteral("reference"))
                    .objects.first()
                    .geometry->cornerColors.empty());
}

TEST(FbxReader, MirroredNodeReversesCornersAndUvs)
{
    const std::string objects = model(1, "Mirror", property("Lcl Scaling", "Vector3D", "-1,1,1")) + quadGeometry(10);
    const QByteArray bytes = asciiFbx(objects, "\tC: \"OO\",10,1\n\tC: \"OO\",1,0\n");

    const Retopo::Result target = readFbx(bytes, QStringLiteral("target"));
    ASSERT_EQ(target.objects.size(), 1);
    const Retopo::Topology& topology = *target.objects.first().topology;
    ASSERT_EQ(topology.faces.size(), 1u);
    EXPECT_EQ(topology.faces[0], (Retopo::Polygon{3, 2, 1, 0}));
    EXPECT_EQ(doubles(topology.uvLayers.at(0).toObject().value("coordinates").toArray()),
              (std::vector<double>{0, 1, 1, 1, 1, 0, 0, 0}));

    // Mirrored in x and re-wound, the quad still faces +Z.
    const Retopo::Result reference = readFbx(bytes, QStringLiteral("reference"));
    const Retopo::Geometry& geometry = *reference.objects.first().geometry;
    EXPECT_FLOAT_EQ(geometry.bounds.min.x(), -1.0f);
    for (const Retopo::Vertex& vertex : geometry.vertices)
        EXPECT_GT(vertex.normal.z(), 0.9f);
}

TEST(FbxReader, UnnamedNodesAxesAndSkippedFaces)
{
    const std::string objects = model(1, "", "") + quadGeometry(10) + model(2, "", "") + quadGeometry(20)
        + model(3, "Broken", "") + quadGeometry(30, "0,1,1,-3");
    const std::string connections =
        "\tC: \"OO\",10,1\n\tC: \"OO\",1,0\n\tC: \"OO\",20,2\n\tC: \"OO\",2,0\n\tC: \"OO\",30,3\n\tC: \"OO\",3,0\n";
    const Retopo::Result result =
        readFbx(asciiFbx(objects, connections, 1, -1), QStringLiteral("reference"), nullptr, "car.fbx");
    ASSERT_EQ(result.objects.size(), 2);
    EXPECT_EQ(result.objects[0].name, QStringLiteral("car"));
    EXPECT_EQ(result.objects[1].name, QStringLiteral("car"));
    EXPECT_NE(result.objects[0].id, result.objects[1].id);
    EXPECT_NE(result.objects[0].sourceObject, result.objects[1].sourceObject);
    EXPECT_EQ(result.skippedFaces, 1);
    EXPECT_EQ(result.upAxis, 1);
    EXPECT_EQ(result.upSign, -1);

    // The same broken face alone: nothing is left for a reference, and a target refuses it.
    const QByteArray broken = asciiFbx(model(3, "Broken", "") + quadGeometry(30, "0,1,1,-3"),
                                       "\tC: \"OO\",30,3\n\tC: \"OO\",3,0\n");
    EXPECT_EQ(errorOf([&] { readFbx(broken, QStringLiteral("reference")); }), "FBX contains no polygon mesh");
    EXPECT_EQ(errorOf([&] { readFbx(broken, QStringLiteral("target")); }), "Repeated face vertex");
}

TEST(FbxReader, TruncatedCanceledAndForeignFilesFail)
{
    const QByteArray bytes = blenderFixture("cube_uv.fbx");
    ASSERT_FALSE(bytes.isEmpty());
    const std::string truncated = errorOf([&] { readFbx(bytes.left(bytes.size() / 2), QStringLiteral("reference")); });
    EXPECT_EQ(truncated.rfind("FBX: ", 0), 0u) << truncated;
    EXPECT_GT(truncated.size(), 5u);
    const std::string foreign = errorOf([&] { readFbx("solid nothing\n", QStringLiteral("reference")); });
    EXPECT_EQ(foreign.rfind("FBX: ", 0), 0u) << foreign;
    EXPECT_EQ(errorOf([&] { readFbx(bytes, QStringLiteral("target"), MeshTest::canceledFlag()); }),
              "Loading canceled");
    EXPECT_EQ(errorOf([&] { readFbx(asciiFbx(model(1, "Empty", ""), "\tC: \"OO\",1,0\n"), "reference"); }),
              "FBX contains no polygon mesh");
}
