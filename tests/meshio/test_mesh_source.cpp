#include "meshio/mesh_source.h"

#include "geometry/topology.h"

#include "bake_import_support.h"
#include "mesh_file_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using MeshTest::sha256Of;
using MeshTest::SourceFolder;

namespace {

Retopo::Result load(const QString& path, const char* role, const Retopo::CancelFlag& cancel = nullptr)
{
    return Retopo::loadMeshSource(path, QString::fromLatin1(role), cancel);
}

const QByteArray quadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
const QByteArray quadOff = "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n";
const QByteArray triangleStl = "solid t\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n"
                               "  vertex 0 1 0\n endloop\nendfacet\nendsolid t\n";

QByteArray asciiPly(const QByteArray& comment, const QByteArray& faces = "4 0 1 2 3\n", int faceCount = 1)
{
    return "ply\nformat ascii 1.0\n" + comment + "element vertex 4\nproperty float x\nproperty float y\n"
           "property float z\nelement face " + QByteArray::number(faceCount)
        + "\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n" + faces;
}

QByteArray quadMeshDocument()
{
    return R"({"format": "Tarvox_MeshDocument", "version": 1,
               "meshes": [{"id": "m", "positions": [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0],
                           "faceOffsets": [0, 4], "cornerVertices": [0, 1, 2, 3]}],
               "objects": [{"id": "doc-object", "meshId": "m"}]})";
}

// A quad in glTF space (Y up) with +Z normals, its buffer embedded as a data URI.
QByteArray quadGltf()
{
    const QByteArray bytes = MeshTest::quadBuffer();
    const QByteArray json = R"({
      "asset": {"version": "2.0"},
      "buffers": [{"byteLength": 108, "uri": "data:application/octet-stream;base64,)" + bytes.toBase64() + R"("}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 48, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 96, "byteLength": 12}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                     "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
                    {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "meshes": [{"name": "QuadMesh", "primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
      "nodes": [{"name": "Panel_high", "mesh": 0}, {"name": "Panel_low", "mesh": 0, "translation": [0, 0, 5]}],
      "scenes": [{"nodes": [0, 1]}],
      "scene": 0
    })";
    return json;
}

// An import scene with one buffer file: a quad Low and a triangle High in one group.
QByteArray bakeFilesScene(SourceFolder& folder)
{
    QByteArray buffer;
    QJsonObject views;
    const auto add = [&](const char* name, const std::vector<float>& values, int components, bool asFloat) {
        while (buffer.size() % 4)
            buffer.append('\0');
        const qsizetype offset = buffer.size();
        for (float v : values) {
            if (asFloat) {
                buffer.append(reinterpret_cast<const char*>(&v), 4);
            } else {
                const quint32 word = quint32(v);
                buffer.append(reinterpret_cast<const char*>(&word), 4);
            }
        }
        views.insert(name, QJsonObject{{"byteOffset", offset},
                                       {"byteLength", qint64(values.size() * 4)},
                                       {"count", qint64(values.size()) / components},
                                       {"componentCount", components},
                                       {"componentType", asFloat ? "float32" : "uint32"}});
    };
    add("positions", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 3, true);
    add("cornerVertices", {0, 1, 2, 3}, 1, false);
    add("cornerNormals", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, 3, true);
    add("faceOffsets", {0, 4}, 1, false);
    add("triangleCorners", {0, 1, 2, 0, 2, 3}, 3, false);
    add("triangleFaces", {0, 0}, 1, false);
    add("faceMaterialSlots", {0}, 1, false);
    add("uv0", {0, 0, 1, 0, 1, 1, 0, 1}, 2, true);
    // One flag byte per face.
    views.insert("faceSmooth", QJsonObject{{"byteOffset", buffer.size()}, {"byteLength", 1}, {"count", 1},
                                           {"componentCount", 1}, {"componentType", "uint8"}});
    buffer.append(char(1));
    folder.write(QStringLiteral("buffers/quad.bin"), buffer);

    const QJsonObject mesh{{"id", "quad"},
                           {"bufferId", "b0"},
                           {"vertexCount", 4},
                           {"cornerCount", 4},
                           {"faceCount", 1},
                           {"triangleCount", 2},
                           {"views", views},
                           {"uvLayers", QJsonArray{QJsonObject{{"name", "UVMap"}, {"view", "uv0"}}}}};
    const QJsonArray identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const QJsonObject scene{
        {"format", "Tarvox_BakeFiles"},
        {"version", 1},
        {"materials", QJsonArray{QJsonObject{{"id", "mat-0"}, {"name", "Paint"}}}},
        {"buffers", QJsonArray{QJsonObject{{"id", "b0"},
                                           {"path", "buffers/quad.bin"},
                                           {"byteLength", buffer.size()},
                                           {"sha256", sha256Of(buffer)}}}},
        {"meshes", QJsonArray{mesh}},
        {"objects", QJsonArray{QJsonObject{{"id", "low"}, {"meshId", "quad"}, {"name", "Panel_low"}, {"role", "low"},
                                           {"group", "panel"}, {"matrix", identity}, {"materials", QJsonArray{"mat-0"}}},
                               QJsonObject{{"id", "high"}, {"meshId", "quad"}, {"name", "Panel_high"},
                                           {"role", "high"}, {"group", "panel"}, {"matrix", identity}}}}};
    return QJsonDocument(scene).toJson();
}

QByteArray fixtureBytes(const char* name)
{
    QFile file(BakeTest::fbxFixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every format reaches its reader; every object carries the file's path and SHA-256, a reference
// keeps no polygon sides, a target has its Topology.
TEST(MeshSource, EveryFormatLoadsWithItsSourceIdentity)
{
    SourceFolder folder;
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* role;
        int objects;
    };
    const QByteArray fbx = fixtureBytes("cube_uv.fbx");
    ASSERT_FALSE(fbx.isEmpty());
    const std::vector<Case> cases = {
        {"quad.obj", quadObj, "reference", 1},
        {"quad.obj", quadObj, "target", 1},
        {"quad.ply", asciiPly(""), "reference", 1},
        {"quad.ply", asciiPly(""), "target", 1},
        {"quad.off", quadOff, "reference", 1},
        {"quad.off", quadOff, "target", 1},
        {"tri.stl", triangleStl, "reference", 1},
        {"tri.stl", triangleStl, "target", 1},
        {"cube.fbx", fbx, "reference", 1},
        {"cube.fbx", fbx, "target", 1},
        {"panel.gltf", quadGltf(), "reference", 2},
        {"panel.gltf", quadGltf(), "target", 2},
        {"document.json", quadMeshDocument(), "target", 1},
        {"document.json", quadMeshDocument(), "reference", 1},
        {"manifest.json", bakeFilesScene(folder), "reference", 2},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.file) + " as " + c.role;
        const QString path = folder.write(QString::fromLatin1(c.file), c.bytes);
        const Retopo::Result result = load(path, c.role);
        ASSERT_TRUE(result.message.isEmpty()) << label << ": " << result.message.toStdString();
        ASSERT_EQ(result.objects.size(), c.objects) << label;
        EXPECT_GT(result.elapsedMs, 0.0) << label;
        for (const Retopo::Object& object : result.objects) {
            EXPECT_EQ(object.source, QFileInfo(path).absoluteFilePath()) << label;
            EXPECT_EQ(object.sha256, sha256Of(c.bytes)) << label;
            ASSERT_TRUE(object.geometry) << label;
            if (object.role == QLatin1String("reference")) {
                EXPECT_TRUE(object.geometry->edges.empty()) << label;
                EXPECT_FALSE(object.topology) << label;
            } else {
                ASSERT_TRUE(object.topology) << label;
                EXPECT_FALSE(object.topology->faces.empty()) << label;
            }
            if (QByteArray(c.file) != "manifest.json") {
                EXPECT_EQ(object.role, QString::fromLatin1(c.role)) << label;
            }
        }
    }
}

TEST(MeshSource, FaceListFormatsKeepTheDigestTheirReaderComputed)
{
    SourceFolder folder;
    for (const auto& [name, bytes] : std::vector<std::pair<QString, QByteArray>>{
             {"quad.ply", asciiPly("")}, {"quad.off", quadOff}, {"tri.stl", triangleStl}}) {
        const Retopo::Result result = load(folder.write(name, bytes), "reference");
        ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
        EXPECT_EQ(result.sha256, sha256Of(bytes)) << name.toStdString();
        for (const char* key : {"hashMs", "parseMs", "normalsMs", "lookupMs"})
            EXPECT_TRUE(result.details.value(QLatin1String(key)).isDouble()) << name.toStdString() << " " << key;
        EXPECT_GE(result.details.value("hashMs").toDouble(), 0.0);
        EXPECT_LE(result.details.value("hashMs").toDouble(), result.details.value("parseMs").toDouble());
    }

    // The reference OBJ reader hashes while it parses; the glTF target path is hashed afterwards.
    const Retopo::Result obj = load(folder.write("quad.obj", quadObj), "reference");
    EXPECT_EQ(obj.sha256, sha256Of(quadObj));
    EXPECT_TRUE(obj.details.contains("hashMs"));
    const Retopo::Result gltf = load(folder.write("panel.gltf", quadGltf()), "target");
    ASSERT_TRUE(gltf.message.isEmpty()) << gltf.message.toStdString();
    EXPECT_TRUE(gltf.sha256.isEmpty());
    EXPECT_TRUE(gltf.details.value("hashMs").isDouble());
    EXPECT_EQ(gltf.objects.at(0).sha256, sha256Of(quadGltf()));
}

TEST(MeshSource, UpAxisCommentOverridesTheReaderWithinTheFirst64KiB)
{
    SourceFolder folder;
    const Retopo::Result obj = load(folder.write("up.obj", "# Tarvox3D up_axis=Z-\n" + quadObj), "target");
    ASSERT_TRUE(obj.message.isEmpty()) << obj.message.toStdString();
    EXPECT_EQ(obj.upAxis, 2);
    EXPECT_EQ(obj.upSign, -1);
    EXPECT_EQ(obj.objects.at(0).sourceUpAxis, 2);
    EXPECT_EQ(obj.objects.at(0).sourceUpSign, -1);

    const Retopo::Result ply = load(folder.write("up.ply", asciiPly("comment Tarvox3D up_axis=Y-\r\n")), "reference");
    ASSERT_TRUE(ply.message.isEmpty()) << ply.message.toStdString();
    EXPECT_EQ(ply.upAxis, 1);
    EXPECT_EQ(ply.upSign, -1);

    // Past the first 65536 bytes, or not on a line of its own, the comment is not seen.
    const QByteArray padding = "#" + QByteArray(65536, 'x') + "\n";
    for (const QByteArray& bytes : {padding + "# Tarvox3D up_axis=X-\n" + quadObj,
                                    "# Tarvox3D up_axis=X- tail\n" + quadObj, "#  Tarvox3D up_axis=X-\n" + quadObj}) {
        const Retopo::Result late = load(folder.write("late.obj", bytes), "reference");
        ASSERT_TRUE(late.message.isEmpty()) << late.message.toStdString();
        EXPECT_EQ(late.upAxis, -1);
        EXPECT_EQ(late.objects.at(0).sourceUpAxis, -1);
        EXPECT_EQ(late.objects.at(0).sourceUpSign, 1);
    }

    // FBX objects take the scene's axis; glTF objects count as Y-up sources in a Z-up result.
    const Retopo::Result fbx = load(folder.write("cube.fbx", fixtureBytes("cube_uv.fbx")), "reference");
    ASSERT_TRUE(fbx.message.isEmpty()) << fbx.message.toStdString();
    EXPECT_EQ(fbx.objects.at(0).sourceUpAxis, fbx.upAxis);
    EXPECT_GE(fbx.upAxis, 0);
    for (const char* role : {"reference", "target"}) {
        const Retopo::Result gltf = load(folder.write("panel.gltf", quadGltf()), role);
        ASSERT_TRUE(gltf.message.isEmpty()) << gltf.message.toStdString();
        EXPECT_EQ(gltf.upAxis, 2) << role;
        EXPECT_EQ(gltf.objects.at(0).sourceUpAxis, 1) << role;
    }
}

TEST(MeshSource, GltfTargetsAreEditableLowsWithFreshIdentities)
{
    SourceFolder folder;
    const Retopo::Result first = load(folder.write("panel.gltf", quadGltf()), "target");
    const Retopo::Result second = load(folder.path("panel.gltf"), "target");
    ASSERT_TRUE(first.message.isEmpty()) << first.message.toStdString();
    ASSERT_EQ(first.objects.size(), 2);
    for (qsizetype i = 0; i < first.objects.size(); ++i) {
        const Retopo::Object& object = first.objects[i];
        EXPECT_EQ(object.role, QStringLiteral("target"));
        EXPECT_FALSE(QUuid::fromString(object.id).isNull());
        EXPECT_NE(object.id, second.objects[i].id);
        EXPECT_EQ(object.sourceObject, QStringLiteral("gltf-") + QString::number(i));
        EXPECT_TRUE(object.parentId.isEmpty());
        ASSERT_TRUE(object.topology);
        EXPECT_EQ(object.topology->faces.size(), 2u);
    }
    // Z up: the second node's glTF translation along +Z becomes -Y.
    EXPECT_EQ(first.objects[1].topology->positions.at(0), QVector3D(0, -5, 0));
}

TEST(MeshSource, SuffixCaseAndRoleSpelling)
{
    SourceFolder folder;
    for (const char* name : {"UPPER.OBJ", "Mixed.Obj"}) {
        const Retopo::Result result = load(folder.write(QString::fromLatin1(name), quadObj), "target");
        ASSERT_TRUE(result.message.isEmpty()) << name << ": " << result.message.toStdString();
        EXPECT_EQ(result.objects.at(0).name, QFileInfo(QString::fromLatin1(name)).completeBaseName());
    }
    const Retopo::Result json = load(folder.write("DOC.JSON", quadMeshDocument()), "reference");
    ASSERT_TRUE(json.message.isEmpty()) << json.message.toStdString();
    EXPECT_EQ(json.objects.size(), 1);

    const QString obj = folder.write("quad.obj", quadObj);
    for (const char* role : {"Target", "REFERENCE", "", "low"})
        EXPECT_EQ(load(obj, role).message, QStringLiteral("Invalid object role")) << role;
    // The role is checked before the file is opened.
    EXPECT_EQ(load(folder.path("missing.obj"), "Target").message, QStringLiteral("Invalid object role"));
}

TEST(MeshSource, RefusalsComeBackAsMessagesWithoutObjects)
{
    SourceFolder folder;
    const QByteArray repeated = asciiPly("", "4 0 1 2 3\n3 0 0 1\n", 2);
    struct Case {
        QString path;
        const char* role;
        const char* message;
    };
    const std::vector<Case> cases = {
        {folder.path("missing.obj"), "reference", "Source file cannot be opened; locate it and import again"},
        {folder.write("model.3ds", "3DS"), "reference", "Unsupported mesh format. Use OBJ, FBX, PLY, OFF or STL."},
        {folder.write("noSuffix", quadObj), "target", "Unsupported mesh format. Use OBJ, FBX, PLY, OFF or STL."},
        {folder.write("broken.json", "{\"format\":"), "target", "Invalid mesh JSON"},
        {folder.write("array.json", "[1, 2]"), "target", "Invalid mesh JSON"},
        {folder.write("repeated.ply", repeated), "target", "Repeated face vertex"},
        {folder.write("bad.obj", "v 0 0\n"), "reference", "Invalid OBJ coordinate"},
    };
    for (const Case& c : cases) {
        const Retopo::Result result = load(c.path, c.role);
        EXPECT_EQ(result.message, QString::fromLatin1(c.message)) << c.path.toStdString();
        EXPECT_TRUE(result.objects.isEmpty()) << c.path.toStdString();
        EXPECT_GT(result.elapsedMs, 0.0) << c.path.toStdString();
    }

    // A reference keeps reading past the bad face and reports it as skipped.
    const Retopo::Result tolerant = load(folder.path("repeated.ply"), "reference");
    ASSERT_TRUE(tolerant.message.isEmpty()) << tolerant.message.toStdString();
    EXPECT_EQ(tolerant.skippedFaces, 1);
}

TEST(MeshSource, SizeLimitsAreCheckedBeforeReading)
{
    SourceFolder folder;
    struct Case {
        const char* name;
        qint64 size;
        const char* message;
    };
    for (const Case& c : {Case{"huge.obj", 10737418241, "Source exceeds the 10 GiB file size limit"},
                          Case{"huge.json", 268435457, "JSON source exceeds 256 MB; use OBJ for dense references"}}) {
        QFile sparse(folder.path(QString::fromLatin1(c.name)));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        if (!sparse.resize(c.size))
            GTEST_SKIP() << "no sparse files here";
        sparse.close();
        EXPECT_EQ(load(sparse.fileName(), "reference").message, QString::fromLatin1(c.message));
        QFile::remove(sparse.fileName());
    }
}

TEST(MeshSource, CancellationLeavesNoObjects)
{
    SourceFolder folder;
    for (const auto& [name, bytes] : std::vector<std::pair<QString, QByteArray>>{{"quad.obj", quadObj},
                                                                                 {"quad.ply", asciiPly("")},
                                                                                 {"panel.gltf", quadGltf()},
                                                                                 {"document.json", quadMeshDocument()}}) {
        for (const char* role : {"reference", "target"}) {
            const Retopo::Result result = load(folder.write(name, bytes), role, MeshTest::canceledFlag());
            EXPECT_EQ(result.message, QStringLiteral("Loading canceled")) << name.toStdString() << " " << role;
            EXPECT_TRUE(result.objects.isEmpty()) << name.toStdString() << " " << role;
            // A reader that throws leaves the total time; the document reader reports in its own result.
            if (!name.endsWith(QLatin1String(".json"))) {
                EXPECT_GT(result.elapsedMs, 0.0) << name.toStdString();
            }
        }
    }
}

TEST(MeshSource, BakeImportScenesBecomeLinkedLowsAndHighs)
{
    SourceFolder folder;
    const QByteArray manifest = bakeFilesScene(folder);
    const QString path = folder.write(QStringLiteral("manifest.json"), manifest);
    const Retopo::Result result = load(path, "target");
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(result.objects.size(), 2);
    const Retopo::Object& low = result.objects[0];
    const Retopo::Object& high = result.objects[1];
    EXPECT_EQ(low.role, QStringLiteral("target"));
    EXPECT_EQ(low.parentId, QStringLiteral("high"));
    EXPECT_EQ(low.topology->materialNames, QJsonArray{"Paint"});
    EXPECT_EQ(low.topology->faces.size(), 1u);
    EXPECT_EQ(high.role, QStringLiteral("reference"));
    EXPECT_TRUE(high.parentId.isEmpty());
    EXPECT_EQ(high.sha256, sha256Of(manifest));

    // A buffer that does not match its checksum: the Bake reader's message comes back unchanged.
    folder.write(QStringLiteral("buffers/quad.bin"), QByteArray(4, 'x'));
    EXPECT_TRUE(load(path, "target").message.startsWith(QStringLiteral("Missing or truncated buffer")));
}

} // namespace
