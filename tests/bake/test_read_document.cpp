#include "bake/model/read_document.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "bake_scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace Bake;
using namespace BakeSceneFixture;


TEST(ReadDocument, BuildsObjectsAndMeshesFromAScene)
{
    const Scene scene;
    const Result result = scene.read();
    ASSERT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_TRUE(result.document);
    const Document& document = *result.document;
    EXPECT_EQ(document.source, scene.root);
    EXPECT_EQ(document.path, QStringLiteral("/manifest.json"));
    EXPECT_FALSE(document.transferLease);
    ASSERT_EQ(document.objects.size(), 1u);

    const Document::Object& object = document.objects[0];
    EXPECT_EQ(object.id, QStringLiteral("mesh-0"));
    EXPECT_EQ(object.name, QStringLiteral("Box_low"));
    EXPECT_EQ(object.role, QStringLiteral("low"));
    EXPECT_EQ(object.group, QStringLiteral("box"));
    EXPECT_TRUE(object.visible);
    EXPECT_EQ(object.matrix.map(QVector3D(1, 1, 0)), QVector3D(0, 4, 3));
    EXPECT_EQ(object.handedness, -1.0f);
    EXPECT_FLOAT_EQ(object.normalMatrix(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(object.normalMatrix(1, 1), 0.5f);
    EXPECT_EQ(object.materials, scene.root.value("objects").toArray().at(0).toObject().value("materials").toArray());

    ASSERT_TRUE(object.mesh);
    const Mesh& mesh = *object.mesh;
    EXPECT_EQ(mesh.vertexCount, 3u);
    EXPECT_EQ(mesh.cornerCount, 3u);
    EXPECT_EQ(mesh.faceCount, 1u);
    EXPECT_EQ(mesh.triangleCount, 1u);
    EXPECT_EQ(mesh.uvView, QStringLiteral("uvDetail"));
    EXPECT_EQ(mesh.colorView, QStringLiteral("color0"));
    EXPECT_EQ(mesh.vec2At(1), QVector2D(0.75f, 0.5f));
    EXPECT_EQ(mesh.vec3At("positions", 2), QVector3D(0, 1, 0));
    EXPECT_EQ(mesh.uintAt("faceSmooth", 0, 0), 1u);
    EXPECT_EQ(mesh.entry, scene.root.value("meshes").toArray().at(0).toObject());
}

TEST(ReadDocument, UnitsScaleTheWorldMatrixAndActiveLayersFollowTheLastMarkedEntry)
{
    Scene scene;
    scene.root.insert("coordinates", QJsonObject{{"metersPerUnit", 0.5}});
    scene.editFirst("objects", [](QJsonObject& object) { object.insert("visible", false); });
    scene.editFirst("meshes", [](QJsonObject& mesh) {
        mesh.insert("uvLayers", QJsonArray{QJsonObject{{"view", "uvDetail"}}, QJsonObject{{"view", "uv0"}}});
    });
    const Result result = scene.read();
    ASSERT_TRUE(result.document) << result.message.toStdString();
    const Document::Object& object = result.document->objects[0];
    EXPECT_FALSE(object.visible);
    EXPECT_EQ(object.matrix.map(QVector3D(0, 0, 0)), QVector3D(0.5f, 1, 1.5f));
    EXPECT_EQ(object.mesh->uvView, QStringLiteral("uvDetail")); // none active: the first
}

TEST(ReadDocument, RefusesBadScenesWithTheirMessages)
{
    using Edit = std::function<void(Scene&)>;
    const auto matrixEntry = [](int index, const QJsonValue& value) {
        return Edit([=](Scene& s) {
            s.editFirst("objects", [&](QJsonObject& o) {
                QJsonArray m = o.value("matrix").toArray();
                m.replace(index, value);
                o.insert("matrix", m);
            });
        });
    };
    const auto objectKey = [](const char* key, const QJsonValue& value) {
        return Edit([=](Scene& s) { s.editFirst("objects", [&](QJsonObject& o) { o.insert(key, value); }); });
    };
    const auto viewKey = [](const char* view, const char* key, const QJsonValue& value) {
        return Edit([=](Scene& s) { s.editView(view, [&](QJsonObject& d) { d.insert(key, value); }); });
    };
    float infinity = INFINITY;
    const struct {
        const char* name;
        Edit edit;
        const char* message;
    } cases[] = {
        {"version 2", [](Scene& s) { s.root.insert("version", 2); }, "Unsupported Bake input format"},
        {"other format", [](Scene& s) { s.root.insert("format", "Tarvox_MeshDocument"); }, "Unsupported Bake input format"},
        {"zero units", [](Scene& s) { s.root.insert("coordinates", QJsonObject{{"metersPerUnit", 0}}); }, "Invalid units"},
        {"huge units", [](Scene& s) { s.root.insert("coordinates", QJsonObject{{"metersPerUnit", 1e9}}); }, "Invalid units"},
        {"empty buffer id", [](Scene& s) { s.editFirst("buffers", [](QJsonObject& b) { b.insert("id", ""); }); },
         "Invalid buffer identity"},
        {"repeated buffer id",
         [](Scene& s) {
             QJsonArray buffers = s.root.value("buffers").toArray();
             buffers.append(buffers.at(0));
             s.root.insert("buffers", buffers);
         },
         "Invalid buffer identity"},
        {"buffer length", [](Scene& s) { s.editFirst("buffers", [](QJsonObject& b) { b.insert("byteLength", 4); }); },
         "Invalid project Bake buffer length"},
        {"no bytes",
         [](Scene& s) { s.editFirst("buffers", [](QJsonObject& b) { b.insert("id", "elsewhere"); }); },
         "Invalid project Bake buffer length"},
        {"unknown buffer", [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("bufferId", "x"); }); },
         "Invalid mesh identity"},
        {"zero vertices", [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("vertexCount", 0); }); },
         "Invalid vertexCount"},
        {"fractional corners", [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("cornerCount", 2.5); }); },
         "Invalid cornerCount"},
        {"negative offset", viewKey("positions", "byteOffset", -4), "Invalid buffer view"},
        {"five components", viewKey("positions", "componentCount", 5), "Invalid buffer view"},
        {"float64", viewKey("positions", "componentType", "float64"), "Invalid buffer view"},
        {"fractional count", viewKey("positions", "count", 1.5), "Invalid buffer view"},
        {"misaligned uint32",
         [](Scene& s) { s.editView("cornerVertices", [](QJsonObject& d) { d.insert("byteOffset", d.value("byteOffset").toInt() + 2); }); },
         "Buffer view out of bounds"},
        {"past the buffer",
         [](Scene& s) { s.editView("color0", [](QJsonObject& d) { d.insert("byteOffset", d.value("byteOffset").toInt() + 4); }); },
         "Buffer view out of bounds"},
        {"byte length", viewKey("positions", "byteLength", 40), "Buffer view out of bounds"},
        {"non-finite position", [infinity](Scene& s) { std::memcpy(s.buffer.data() + 16, &infinity, 4); },
         "Non-finite attribute"},
        {"missing uv view",
         [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("uvLayers", QJsonArray{QJsonObject{{"view", "uv9"}}}); }); },
         "Missing uv9"},
        {"uv of three components",
         [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("uvLayers", QJsonArray{QJsonObject{{"view", "positions"}}}); }); },
         "Invalid positions layout"},
        {"colour of two components",
         [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) { m.insert("colorLayers", QJsonArray{QJsonObject{{"view", "uv0"}}}); }); },
         "Invalid uv0 layout"},
        {"empty object id", objectKey("id", ""), "Invalid object identity/role/group"},
        {"empty name", objectKey("name", ""), "Invalid object identity/role/group"},
        {"empty group", objectKey("group", ""), "Invalid object identity/role/group"},
        {"role case", objectKey("role", "High"), "Invalid object identity/role/group"},
        {"repeated object id",
         [](Scene& s) {
             QJsonArray objects = s.root.value("objects").toArray();
             objects.append(objects.at(0));
             s.root.insert("objects", objects);
         },
         "Invalid object identity/role/group"},
        {"unknown mesh", objectKey("meshId", "mesh-7"), "Missing object mesh"},
        {"fifteen entries", objectKey("matrix", QJsonArray{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}), "Invalid transform"},
        {"text entry", matrixEntry(3, "1"), "Non-finite transform"},
        {"bottom row", matrixEntry(15, 2), "Non-affine transform"},
        {"flattened",
         objectKey("matrix", QJsonArray{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "Singular transform"},
        {"no objects", [](Scene& s) { s.root.insert("objects", QJsonArray{}); }, "No mesh objects in Bake input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.edit(scene);
        const Result result = scene.read();
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_FALSE(result.document);
    }
}

TEST(ReadDocument, StopsWhenCanceledAndNeverThrows)
{
    const Scene scene;
    const Result canceled = scene.read(std::make_shared<std::atomic_bool>(true));
    EXPECT_EQ(canceled.message, QStringLiteral("Canceled"));
    EXPECT_FALSE(canceled.document);

    const Result thrown = readDocument(scene.root, QString(), {}, [](const QJsonObject&) -> QByteArray {
        throw std::runtime_error("Project blob missing");
    }, 0);
    EXPECT_EQ(thrown.message, QStringLiteral("Project blob missing"));
    EXPECT_FALSE(thrown.document);
}
