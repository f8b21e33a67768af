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
    // The Low's mesh is a compact copy with MikkTSpace tangents; its record names them.
    QJsonObject entry = mesh.entry;
    EXPECT_EQ(entry.take("tangentSpace"), QJsonValue("MikkTSpace"));
    EXPECT_EQ(entry.take("tangentSets").toArray().at(0).toObject().value("view"), QJsonValue("tangents"));
    EXPECT_EQ(entry, scene.root.value("meshes").toArray().at(0).toObject());
    EXPECT_EQ(mesh.views.value("tangents").count, 3);
    EXPECT_EQ(mesh.views.value("tangentSigns").count, 3);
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

namespace {

qint64 viewOffset(const Scene& s, const char* view)
{
    return qint64(s.root.value("meshes").toArray().at(0).toObject().value("views").toObject().value(view).toObject()
                      .value("byteOffset").toDouble());
}

void setWord(Scene& s, const char* view, int index, std::uint32_t value)
{
    std::memcpy(s.buffer.data() + viewOffset(s, view) + 4 * index, &value, 4);
}

void setFloat(Scene& s, const char* view, int index, float value)
{
    std::memcpy(s.buffer.data() + viewOffset(s, view) + 4 * index, &value, 4);
}

// Appends a view to the buffer and the mesh (the buffer record's length follows).
void addView(Scene& s, const char* name, const QByteArray& bytes, qint64 count, int components, const char* type)
{
    while (s.buffer.size() % 4)
        s.buffer.append('\0');
    const qint64 offset = s.buffer.size();
    s.buffer.append(bytes);
    s.editView(name, [&](QJsonObject& d) {
        d = QJsonObject{{"byteOffset", offset}, {"byteLength", bytes.size()}, {"count", count},
                        {"componentCount", components}, {"componentType", type}};
    });
    s.editFirst("buffers", [&](QJsonObject& b) { b.insert("byteLength", s.buffer.size()); });
}

void addWords(Scene& s, const char* name, const std::vector<std::uint32_t>& words, int components)
{
    addView(s, name, QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(words.size() * 4)),
            qint64(words.size()) / components, components, "uint32");
}

void addFloats(Scene& s, const char* name, const std::vector<float>& values, int components)
{
    addView(s, name, QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4)),
            qint64(values.size()) / components, components, "float32");
}

} // namespace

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
        {"offset past exact integers", viewKey("positions", "byteOffset", 9007199254740996.0), "Invalid buffer view"},
        {"length past exact integers", viewKey("positions", "byteLength", 9007199254740996.0), "Buffer view out of bounds"},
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
        {"missing required view",
         [](Scene& s) { s.editFirst("meshes", [](QJsonObject& m) {
             QJsonObject views = m.value("views").toObject();
             views.remove("triangleFaces");
             m.insert("views", views);
         }); },
         "Missing triangleFaces"},
        {"smooth flags as words", viewKey("faceSmooth", "componentType", "uint32"), "Buffer view out of bounds"},
        {"first face offset", [](Scene& s) { setWord(s, "faceOffsets", 0, 1); }, "Invalid face offsets"},
        {"last face offset", [](Scene& s) { setWord(s, "faceOffsets", 1, 2); }, "Invalid face offsets"},
        {"corner vertex", [](Scene& s) { setWord(s, "cornerVertices", 2, 3); }, "Corner vertex out of range"},
        {"zero normal", [](Scene& s) { setFloat(s, "cornerNormals", 5, 0); }, "Zero corner normal"},
        {"triangle face", [](Scene& s) { setWord(s, "triangleFaces", 0, 1); }, "Triangle face out of range"},
        {"triangle corner", [](Scene& s) { setWord(s, "triangleCorners", 2, 5); }, "Triangle does not belong to its face"},
        {"edge flags alone", [](Scene& s) { addView(s, "edgeSharp", QByteArray(1, '\1'), 1, 1, "uint8"); },
         "Edge flags require source edges"},
        {"edge vertex", [](Scene& s) { addWords(s, "edges", {0, 3}, 2); }, "Source edge vertex out of range"},
        {"too many edges", [](Scene& s) { addWords(s, "edges", {0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1}, 2); },
         "Too many source edges"},
        {"bevel faces", [](Scene& s) { addWords(s, "bevelTriangleFaces", {1}, 1); }, "Invalid source polygon identity"},
        {"tangents without signs", [](Scene& s) { addFloats(s, "tangents", {1, 0, 0, 1, 0, 0, 1, 0, 0}, 3); },
         "Missing tangentSigns"},
        {"short custom cage", objectKey("customCage", QJsonArray{0, 0, 0}), "Custom cage vertex count mismatch"},
        {"text in custom cage", objectKey("customCage", QJsonArray{0, 0, 0, 0, 0, 0, 0, "0", 0}),
         "Invalid custom cage position"},
        {"adaptive cage on a High",
         [](Scene& s) { s.editFirst("objects", [](QJsonObject& o) {
             o.insert("role", "high");
             o.insert("adaptiveCage", QJsonArray{0, 0, 0});
         }); },
         "Invalid adaptive cage owner"},
        {"adaptive cage beside a custom cage",
         [](Scene& s) { s.editFirst("objects", [](QJsonObject& o) {
             o.insert("customCage", QJsonArray{0, 0, 0, 0, 0, 0, 0, 0, 0});
             o.insert("adaptiveCage", QJsonArray{0, 0, 0});
         }); },
         "Invalid adaptive cage owner"},
        {"empty adaptive cage", objectKey("adaptiveCage", QJsonArray{}), "Adaptive cage vertex count mismatch"},
        {"adaptive weight", objectKey("adaptiveCage", QJsonArray{0, 1.5, 0}), "Invalid adaptive cage weight"},
        {"paint not Base64", objectKey("projectionPaint", "***"), "Invalid projection paint encoding"},
        {"damaged paint", objectKey("projectionPaint", QString::fromLatin1(QByteArray("abc").toBase64())),
         "Invalid projection paint size"},
        {"huge paint text", objectKey("projectionPaint", QString(8388609, QLatin1Char('A'))), "Projection paint too large"},
        {"object placed twice",
         [](Scene& s) {
             const QJsonObject placement{{"id", "mesh-0"}, {"kind", "object"}, {"parentId", ""}};
             s.root.insert("sceneOrganization", QJsonObject{{"version", 1}, {"folders", QJsonArray{}},
                                                            {"placements", QJsonArray{placement, placement}}});
         },
         "INVALID_ARGUMENT"},
        {"local name of no object", [](Scene& s) { s.root.insert("localObjectNames", QJsonObject{{"other", "Name"}}); },
         "INVALID_ARGUMENT"},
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

TEST(ReadDocument, GroupsFollowObjectNamesAndReportWhatIsMissing)
{
    Scene scene;
    QJsonArray objects = scene.root.value("objects").toArray();
    const QJsonObject low = objects.at(0).toObject();
    const auto copy = [&](const char* id, const char* role, const char* group) {
        QJsonObject o = low;
        o.insert("id", id);
        o.insert("role", role);
        o.insert("group", group);
        return o;
    };
    objects = QJsonArray{copy("l1", "low", "A"), copy("h1", "high", "A"), copy("h2", "high", "a"),
                         copy("c1", "cage", "C"), copy("l2", "low", "B")};
    scene.root.insert("objects", objects);
    const Result result = scene.read();
    ASSERT_TRUE(result.document) << result.message.toStdString();
    const Document& document = *result.document;
    ASSERT_EQ(document.groups.size(), 4u); // names compare exactly: "A" and "a" are two groups
    const struct {
        const char* name;
        const char* status;
        const char* reason;
    } expected[] = {{"A", "pending", ""}, {"a", "incomplete", "Missing Low"}, {"C", "incomplete", "Missing High"},
                    {"B", "incomplete", "Missing High"}};
    QSet<QString> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(document.groups[i].name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(document.groups[i].status, QString::fromLatin1(expected[i].status));
        EXPECT_EQ(document.groups[i].reason, QString::fromLatin1(expected[i].reason));
        EXPECT_EQ(document.groups[i].id.size(), 36); // a UUID without braces
        ids.insert(document.groups[i].id);
    }
    EXPECT_EQ(ids.size(), 4);
    for (const Document::Object& object : document.objects)
        EXPECT_EQ(document.groupOf(object)->name, object.group);
    EXPECT_EQ(document.groupWithId(document.groups[2].id), &document.groups[2]);
    // Both Lows use one mesh: one tangent computation, one shared mesh with tangents.
    EXPECT_EQ(document.objects[0].mesh, document.objects[4].mesh);
    EXPECT_NE(document.objects[0].mesh, document.objects[1].mesh);
    EXPECT_TRUE(document.objects[0].vertexNormals);
    EXPECT_FALSE(document.objects[1].vertexNormals);
    EXPECT_EQ(result.info.value("objects").toInt(), 5);
    EXPECT_EQ(result.info.value("groups").toInt(), 4);
    EXPECT_EQ(result.info.value("inputBytes").toInt(), scene.buffer.size());
    EXPECT_TRUE(result.info.value("loadTimings").toObject().contains("totalMs"));
}

TEST(ReadDocument, SavedTangentsAreKeptInProjectsAndRecomputedOtherwise)
{
    Scene scene;
    addFloats(scene, "tangents", {0, 1, 0, 0, 1, 0, 0, 1, 0}, 3);
    addFloats(scene, "tangentSigns", {-1, -1, -1}, 1);
    const Result project = scene.read({}, true);
    ASSERT_TRUE(project.document) << project.message.toStdString();
    EXPECT_EQ(project.document->objects[0].mesh->vec3At("tangents", 0), QVector3D(0, 1, 0));
    EXPECT_EQ(project.document->objects[0].mesh->floatAt("tangentSigns", 0, 0), -1.0f);
    const Result input = scene.read({}, false);
    ASSERT_TRUE(input.document) << input.message.toStdString();
    EXPECT_NE(input.document->objects[0].mesh->vec3At("tangents", 0), QVector3D(0, 1, 0));
    // The recomputed mesh is a compact copy: it holds this mesh's views and the tangents, nothing more.
    EXPECT_LT(input.document->objects[0].mesh->data.size(), scene.buffer.size() + 3 * 16);

    Scene broken = scene;
    setFloat(broken, "tangentSigns", 1, 0.5f);
    EXPECT_EQ(broken.read({}, true).message, QStringLiteral("Invalid saved tangent sign"));
    Scene zero = scene;
    setFloat(zero, "tangents", 4, 0.0f);
    EXPECT_EQ(zero.read({}, true).message, QStringLiteral("Invalid saved tangent vector"));
}

TEST(ReadDocument, CagesPaintAndLocalNamesAreTakenAndAdaptiveCagesLeaveTheSource)
{
    Scene scene;
    scene.editFirst("objects", [](QJsonObject& o) {
        o.insert("adaptiveCage", QJsonArray{0, 0.5, 1});
        o.insert("projectionPaint", "");
    });
    scene.root.insert("localObjectNames", QJsonObject{{"mesh-0", "Shown name"}});
    const Result result = scene.read();
    ASSERT_TRUE(result.document) << result.message.toStdString();
    const Document::Object& object = result.document->objects[0];
    EXPECT_EQ(object.adaptiveCageJson(), QJsonArray({0, 0.5, 1}));
    EXPECT_FALSE(object.projectionPaint);
    EXPECT_EQ(object.name, QStringLiteral("Shown name"));
    EXPECT_EQ(object.cornerCageWeight(1), 0.5f);
    EXPECT_FALSE(result.document->source.value("objects").toArray().at(0).toObject().contains("adaptiveCage"));
}
