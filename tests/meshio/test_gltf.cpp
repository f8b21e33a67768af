#include "meshio/gltf_reader.h"

#include "glb_container.h"
#include "mesh_file_support.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using MeshTest::errorOf;
using MeshTest::quadBuffer;
using MeshTest::with;

namespace {

QJsonObject quadDocument(const QJsonValue& uri)
{
    const QByteArray json = R"({
      "asset": {"version": "2.0"},
      "buffers": [{"byteLength": 108}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 48, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 96, "byteLength": 12}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"},
                    {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
                    {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "meshes": [{"name": "QuadMesh",
                  "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2, "mode": 4}]}],
      "nodes": [{"name": "Quad", "mesh": 0, "translation": [0, 0, 5]}],
      "scenes": [{"nodes": [0]}],
      "scene": 0
    })";
    QJsonObject doc = QJsonDocument::fromJson(json).object();
    if (!uri.isUndefined()) {
        QJsonArray buffers = doc.value("buffers").toArray();
        QJsonObject buffer = buffers.at(0).toObject();
        buffer.insert("uri", uri);
        buffers[0] = buffer;
        doc.insert("buffers", buffers);
    }
    return doc;
}

QString dataUri(const QByteArray& bytes)
{
    return QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(bytes.toBase64());
}

QByteArray gltf(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// A folder of fixture files; each read opens one of them as the reader's file.
class Folder : public MeshTest::SourceFolder {
public:
    Retopo::Result read(const QString& name, const Retopo::CancelFlag& cancel = nullptr)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Retopo::readGltfFile(file, cancel);
    }
    std::string error(const QString& name, const Retopo::CancelFlag& cancel = nullptr)
    {
        return errorOf([&] { read(name, cancel); });
    }
};

std::string glbError(const QJsonObject& document, const QByteArray& binary = quadBuffer())
{
    Folder folder;
    folder.write("mesh.glb", glbOf(document, binary));
    return folder.error("mesh.glb");
}

} // namespace

TEST(GltfReader, GlbQuadIsPlacedZUpWithCornerNormals)
{
    Folder folder;
    const QByteArray bytes = glbOf(quadDocument(QJsonValue::Undefined), quadBuffer());
    folder.write("quad.glb", bytes);
    const Retopo::Result result = folder.read("quad.glb");
    ASSERT_EQ(result.objects.size(), 1);
    EXPECT_EQ(result.upAxis, 2);
    EXPECT_EQ(result.upSign, 1);
    EXPECT_EQ(result.sha256, MeshTest::sha256Of(bytes));
    for (const char* key : {"readValidateMs", "decodeMs", "normalsMs", "lookupMs", "hashMs"})
        EXPECT_TRUE(result.details.contains(QLatin1String(key))) << key;

    const Retopo::Object& object = result.objects.first();
    EXPECT_EQ(object.name, QStringLiteral("Quad"));
    EXPECT_EQ(object.role, QStringLiteral("reference"));
    EXPECT_EQ(object.sourceObject, QStringLiteral("gltf-0"));
    const Retopo::Geometry& geometry = *object.geometry;
    ASSERT_EQ(geometry.vertexCount(), 4u);
    ASSERT_EQ(geometry.triangleCount(), 2u);
    // glTF (x, y, z) translated by (0, 0, 5) lands at (x, -(z + 5), y).
    EXPECT_EQ(geometry.vertices[2].position, QVector3D(1, -5, 1));
    EXPECT_FALSE(geometry.lookup()->nodes.empty());
    ASSERT_EQ(geometry.cornerNormals.size(), 6u);
    for (const QVector3D& normal : geometry.cornerNormals)
        EXPECT_EQ(normal, QVector3D(0, -1, 0));
    EXPECT_EQ(object.sourceTransform.map(QVector3D(0, 0, 0)), QVector3D(0, -5, 0));
}

TEST(GltfReader, BufferUrisResolveOnlyInsideTheFileFolder)
{
    Folder folder;
    folder.write("inside/mesh.bin", quadBuffer());
    folder.write("outside.bin", quadBuffer());
    folder.write("model/mesh.bin", quadBuffer());
    ASSERT_TRUE(QFile::link(folder.path("outside.bin"), folder.path("model/link.bin")));

    const struct {
        QString uri;
        const char* message; // empty: loads
    } cases[] = {
        {dataUri(quadBuffer()), ""},
        {"mesh.bin", ""},
        {"m%65sh.bin", ""},
        {"../outside.bin", "Missing or unreadable glTF binary buffer"},
        {"%2E%2E/outside.bin", "Missing or unreadable glTF binary buffer"},
        {"link.bin", "Missing or unreadable glTF binary buffer"},
        {folder.path("outside.bin"), "Missing or unreadable glTF binary buffer"},
        {"absent.bin", "Missing or unreadable glTF binary buffer"},
        {"https://example.com/mesh.bin", "Remote glTF buffers are not supported"},
        {"//example.com/mesh.bin", "Remote glTF buffers are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        folder.write("model/quad.gltf", gltf(quadDocument(c.uri)));
        const std::string error = folder.error("model/quad.gltf");
        EXPECT_EQ(error, c.message);
    }
    // An external buffer shorter than its declared length is refused as well.
    folder.write("model/short.bin", quadBuffer().left(100));
    folder.write("model/quad.gltf", gltf(quadDocument("short.bin")));
    EXPECT_EQ(folder.error("model/quad.gltf"), "Missing or unreadable glTF binary buffer");
}

TEST(GltfReader, RefusalsNameTheirCause)
{
    const QJsonObject base = quadDocument(QJsonValue::Undefined);
    const struct {
        QStringList path;
        QJsonValue value;
        const char* message;
    } cases[] = {
        {{"animations"}, QJsonArray{QJsonObject{{"channels", QJsonArray()}, {"samplers", QJsonArray()}}},
         "Animated/skinned glTF is not supported yet; export a static mesh"},
        {{"extensionsRequired"}, QJsonArray{"KHR_mesh_quantization", "KHR_draco_mesh_compression"},
         "Unsupported required glTF extension"},
        {{"bufferViews", "0", "extensions"}, QJsonObject{{"EXT_meshopt_compression", QJsonObject()}},
         "Meshopt-compressed glTF is not supported yet"},
        {{"bufferViews", "2", "byteLength"}, 13, "Invalid glTF buffer view range"},
        {{"accessors", "0", "count"}, 0, "Invalid glTF accessor count"},
        {{"accessors", "0", "count"}, 5, "Invalid glTF accessor range"},
        {{"accessors", "2", "byteOffset"}, 2, "Invalid glTF accessor range"},
        {{"nodes", "0", "extensions"}, QJsonObject{{"EXT_mesh_gpu_instancing", QJsonObject()}},
         "GPU-instanced glTF is not supported yet"},
        {{"meshes", "0", "primitives", "0", "targets"}, QJsonArray{QJsonObject{{"POSITION", 1}}},
         "Compressed or morph-target glTF is not supported yet"},
        {{"meshes", "0", "primitives", "0", "mode"}, 1, "Only triangle surfaces are supported in glTF"},
        {{"meshes", "0", "primitives", "0", "attributes"}, QJsonObject(), "Missing glTF positions"},
        {{"meshes", "0", "primitives", "0", "attributes"}, QJsonObject{{"NORMAL", 1}}, "Missing glTF positions"},
        {{"meshes", "0", "primitives", "0", "attributes"}, QJsonObject{{"POSITION", 0}, {"NORMAL", 2}},
         "Invalid glTF accessors or geometry"},
        {{"accessors", "2", "count"}, 5, "Invalid glTF triangle count"},
        {{"accessors", "2", "count"}, 2, "Invalid glTF triangle count"},
        {{"scene"}, QJsonValue::Undefined, ""},
        {{"scenes", "0", "nodes"}, QJsonArray(), "glTF scene contains no triangle meshes"},
        {{"asset"}, QJsonValue::Undefined, "Invalid glTF/GLB file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.join('/').toStdString() + " -> " + c.message);
        EXPECT_EQ(glbError(with(base, c.path, c.value)), c.message);
    }

    // Index 7 of four positions.
    QByteArray buffer = quadBuffer();
    buffer[100] = 7;
    EXPECT_EQ(glbError(base, buffer), "glTF index out of range");
    // Only the quantization extension may be required.
    EXPECT_EQ(glbError(with(base, {"extensionsRequired"}, QJsonArray{"KHR_mesh_quantization"})), "");
}

TEST(GltfReader, StripsFansMirrorsAndSharedPositions)
{
    // Strip 0 1 3 2 and fan 0 1 2 3 over the same positions: both give the two triangles of the quad.
    QByteArray buffer = quadBuffer();
    QDataStream out(&buffer, QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    for (quint16 index : {0, 1, 3, 2, 0, 1, 2, 3})
        out << index;
    QJsonObject doc = quadDocument(QJsonValue::Undefined);
    doc = with(doc, {"buffers", "0", "byteLength"}, 124);
    doc = with(doc, {"bufferViews", "3"}, QJsonObject{{"buffer", 0}, {"byteOffset", 108}, {"byteLength", 16}});
    doc = with(doc, {"accessors", "3"},
               QJsonObject{{"bufferView", 3}, {"componentType", 5123}, {"count", 4}, {"type", "SCALAR"}});
    doc = with(doc, {"accessors", "4"},
               QJsonObject{{"bufferView", 3}, {"byteOffset", 8}, {"componentType", 5123}, {"count", 4},
                           {"type", "SCALAR"}});
    // The second and third primitives have no normals: their corners take the face normals.
    doc = with(doc, {"meshes", "0", "primitives", "1"},
               QJsonObject{{"attributes", QJsonObject{{"POSITION", 0}}}, {"indices", 3}, {"mode", 5}});
    doc = with(doc, {"meshes", "0", "primitives", "2"},
               QJsonObject{{"attributes", QJsonObject{{"POSITION", 0}}}, {"indices", 4}, {"mode", 6}});
    doc = with(doc, {"nodes", "0", "scale"}, QJsonArray{-1, 1, 1});

    Folder folder;
    folder.write("mirror.glb", glbOf(doc, buffer));
    const Retopo::Result result = folder.read("mirror.glb");
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Geometry& geometry = *result.objects.first().geometry;
    EXPECT_EQ(geometry.vertexCount(), 4u); // one position accessor, shared
    ASSERT_EQ(geometry.triangleCount(), 6u);
    ASSERT_EQ(geometry.cornerNormals.size(), 18u);
    // Mirrored in x and re-wound, every triangle still faces the file's +Z, now -Y.
    for (std::size_t t = 0; t < 6; ++t) {
        const QVector3D a = geometry.vertices[geometry.indices[3 * t]].position;
        const QVector3D b = geometry.vertices[geometry.indices[3 * t + 1]].position;
        const QVector3D c = geometry.vertices[geometry.indices[3 * t + 2]].position;
        EXPECT_LT(QVector3D::crossProduct(b - a, c - a).y(), 0.0f) << t;
    }
    for (const QVector3D& normal : geometry.cornerNormals)
        EXPECT_EQ(normal, QVector3D(0, -1, 0));
}

TEST(GltfReader, NamesScenesAndCancellation)
{
    // Node 4 of "car": an empty name of its own wins over the mesh's; no name at all takes the mesh's.
    QJsonObject doc = quadDocument(QJsonValue::Undefined);
    QJsonArray nodes;
    for (int i = 0; i < 4; ++i)
        nodes.append(QJsonObject{{"name", QStringLiteral("n%1").arg(i)}});
    nodes.append(QJsonObject{{"name", ""}, {"mesh", 0}});
    nodes.append(QJsonObject{{"mesh", 0}});
    nodes.append(QJsonObject{{"name", "Elsewhere"}, {"mesh", 0}});
    doc.insert("nodes", nodes);
    doc.insert("scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0, 4, 5}}}});
    Folder folder;
    const QByteArray bytes = glbOf(doc, quadBuffer());
    folder.write("car.glb", bytes);
    const Retopo::Result result = folder.read("car.glb");
    ASSERT_EQ(result.objects.size(), 2);
    EXPECT_EQ(result.objects[0].name, QStringLiteral("car_4"));
    EXPECT_EQ(result.objects[0].sourceObject, QStringLiteral("gltf-4"));
    EXPECT_EQ(result.objects[1].name, QStringLiteral("QuadMesh"));
    EXPECT_NE(result.objects[0].id, result.objects[1].id);

    // Without a default scene every node with a mesh is read.
    doc.remove("scene");
    folder.write("all.glb", glbOf(doc, quadBuffer()));
    EXPECT_EQ(folder.read("all.glb").objects.size(), 3);

    EXPECT_EQ(folder.error("car.glb", MeshTest::canceledFlag()), "Loading canceled");
    folder.write("cut.glb", bytes.left(bytes.size() - 20));
    EXPECT_EQ(folder.error("cut.glb"), "Invalid glTF/GLB file");
    folder.write("empty.glb", QByteArray());
    EXPECT_EQ(folder.error("empty.glb"), "Invalid glTF/GLB file");
}

TEST(GltfReader, FileCallbackReadsWholeFilesAndHonoursCancel)
{
    Folder folder;
    const QByteArray bytes = quadBuffer();
    const QByteArray path = folder.write("data.bin", bytes).toUtf8();
    std::atomic_bool canceled{false};
    cgltf_file_options options{};
    options.user_data = &canceled;

    cgltf_size size = 0;
    void* data = nullptr;
    ASSERT_EQ(Retopo::readGltfFileData(nullptr, &options, path.constData(), &size, &data), cgltf_result_success);
    EXPECT_EQ(size, cgltf_size(bytes.size()));
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), qsizetype(size)), bytes);
    std::free(data);

    size = cgltf_size(bytes.size()) + 1;
    EXPECT_EQ(Retopo::readGltfFileData(nullptr, &options, path.constData(), &size, &data),
              cgltf_result_data_too_short);
    size = 0;
    EXPECT_EQ(Retopo::readGltfFileData(nullptr, &options, "/nonexistent/data.bin", &size, &data),
              cgltf_result_file_not_found);
    canceled = true;
    EXPECT_EQ(Retopo::readGltfFileData(nullptr, &options, path.constData(), &size, &data), cgltf_result_io_error);
}
