// glTF and GLB files as Bake scenes: nodes and primitives, UV sets, materials and their images, the
// refusals, and image names that must stay inside the model's folder.

#include "bake_import_support.h"

#include "bake/model/read_document.h"
#include "meshio/bake_load_file.h"
#include "meshio/bake_mesh_loader.h"
#include "meshio/gltf_scene_loader.h"

#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

using namespace BakeTest;

namespace {

// Builds small glTF files whose binary data is one embedded buffer.
class GltfBuilder {
public:
    int floats(const std::vector<float>& values, const char* type)
    {
        return accessor(bytesOf(values), 5126, int(values.size()) / components(type), type);
    }
    int indices(const std::vector<std::uint16_t>& values)
    {
        return accessor(bytesOf(values), 5123, int(values.size()), "SCALAR");
    }
    int image(const QByteArray& png)
    {
        QJsonObject image{{QStringLiteral("uri"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())}};
        root[QStringLiteral("images")] = append(root.value(QLatin1String("images")).toArray(), image);
        return int(root.value(QLatin1String("images")).toArray().size()) - 1;
    }
    int imageUri(const QString& uri)
    {
        root[QStringLiteral("images")] = append(root.value(QLatin1String("images")).toArray(), QJsonObject{{QStringLiteral("uri"), uri}});
        return int(root.value(QLatin1String("images")).toArray().size()) - 1;
    }
    int texture(int image, int sampler = -1)
    {
        QJsonObject texture{{QStringLiteral("source"), image}};
        if (sampler >= 0)
            texture.insert(QStringLiteral("sampler"), sampler);
        root[QStringLiteral("textures")] = append(root.value(QLatin1String("textures")).toArray(), texture);
        return int(root.value(QLatin1String("textures")).toArray().size()) - 1;
    }
    void add(const char* key, const QJsonObject& value)
    {
        root[QLatin1String(key)] = append(root.value(QLatin1String(key)).toArray(), value);
    }

    QJsonObject document() const
    {
        QJsonObject out = root;
        out.insert(QStringLiteral("asset"), QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")}});
        out.insert(QStringLiteral("bufferViews"), views);
        out.insert(QStringLiteral("accessors"), accessors);
        out.insert(QStringLiteral("buffers"),
                   QJsonArray{QJsonObject{{QStringLiteral("byteLength"), bin.size()},
                                          {QStringLiteral("uri"), QStringLiteral("data:application/octet-stream;base64,")
                                                                      + QString::fromLatin1(bin.toBase64())}}});
        return out;
    }
    QByteArray gltf() const { return QJsonDocument(document()).toJson(QJsonDocument::Compact); }
    QByteArray glb() const
    {
        QJsonObject json = document();
        json.insert(QStringLiteral("buffers"), QJsonArray{QJsonObject{{QStringLiteral("byteLength"), bin.size()}}});
        QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
        while (text.size() % 4)
            text += ' ';
        QByteArray binary = bin;
        while (binary.size() % 4)
            binary += '\0';
        QByteArray out = "glTF";
        word(out, 2);
        word(out, std::uint32_t(12 + 8 + text.size() + 8 + binary.size()));
        word(out, std::uint32_t(text.size()));
        out += "JSON";
        out += text;
        word(out, std::uint32_t(binary.size()));
        out += QByteArray("BIN\0", 4);
        out += binary;
        return out;
    }

    QJsonObject root;

private:
    static int components(const char* type)
    {
        return std::strcmp(type, "VEC3") == 0 ? 3 : std::strcmp(type, "VEC2") == 0 ? 2 : 1;
    }
    template <typename T>
    static QByteArray bytesOf(const std::vector<T>& values)
    {
        return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(T)));
    }
    static void word(QByteArray& out, std::uint32_t value)
    {
        out.append(reinterpret_cast<const char*>(&value), 4);
    }
    static QJsonArray append(QJsonArray array, const QJsonValue& value)
    {
        array.append(value);
        return array;
    }
    int accessor(const QByteArray& data, int componentType, int count, const char* type)
    {
        while (bin.size() % 4)
            bin += '\0';
        views.append(QJsonObject{{QStringLiteral("buffer"), 0},
                                 {QStringLiteral("byteOffset"), bin.size()},
                                 {QStringLiteral("byteLength"), data.size()}});
        bin += data;
        accessors.append(QJsonObject{{QStringLiteral("bufferView"), views.size() - 1},
                                     {QStringLiteral("componentType"), componentType},
                                     {QStringLiteral("count"), count},
                                     {QStringLiteral("type"), QLatin1String(type)}});
        return int(accessors.size()) - 1;
    }

    QByteArray bin;
    QJsonArray views, accessors;
};

QJsonObject primitive(int position, int indices = -1, QJsonObject more = {}, int mode = 4)
{
    QJsonObject attributes = more.value(QLatin1String("attributes")).toObject();
    attributes.insert(QStringLiteral("POSITION"), position);
    more.insert(QStringLiteral("attributes"), attributes);
    if (indices >= 0)
        more.insert(QStringLiteral("indices"), indices);
    if (mode != 4)
        more.insert(QStringLiteral("mode"), mode);
    return more;
}

struct Loaded {
    QTemporaryDir dir;
    Bake::Result result;
};

std::unique_ptr<Loaded> loadBytes(const QByteArray& bytes, const char* name = "scene.gltf", bool canceled = false)
{
    auto loaded = std::make_unique<Loaded>();
    const QString path = loaded->dir.filePath(QString::fromUtf8(name));
    writeFile(path, bytes);
    loaded->result = Bake::loadFile(path, flag(canceled));
    return loaded;
}

const std::vector<float> kTriangle{0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST(BakeGltf, TriangleNodeBecomesAZUpHighWithItsMaterial)
{
    GltfBuilder b;
    const int pos = b.floats(kTriangle, "VEC3");
    const int nor = b.floats({0, 0, 1, 0, 0, 1, 0.6f, 0.8f, 0}, "VEC3");
    const int uv = b.floats({0.25f, 0.25f, 1, 0, 0, 1}, "VEC2");
    b.add("materials", QJsonObject{{QStringLiteral("name"), QStringLiteral("Glass")},
                                   {QStringLiteral("alphaMode"), QStringLiteral("BLEND")},
                                   {QStringLiteral("pbrMetallicRoughness"),
                                    QJsonObject{{QStringLiteral("baseColorFactor"), QJsonArray{0.5, 2.0, -1.0, 0.4}},
                                                {QStringLiteral("roughnessFactor"), 0.3},
                                                {QStringLiteral("metallicFactor"), 2.0}}}});
    b.add("meshes", QJsonObject{{QStringLiteral("primitives"),
                                 QJsonArray{primitive(pos, b.indices({0, 1, 2}),
                                                      {{QStringLiteral("material"), 0},
                                                       {QStringLiteral("attributes"),
                                                        QJsonObject{{QStringLiteral("NORMAL"), nor},
                                                                    {QStringLiteral("TEXCOORD_0"), uv}}}})}}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Crate_high.001")},
                               {QStringLiteral("mesh"), 0},
                               {QStringLiteral("translation"), QJsonArray{0, 1, 0}}});

    for (const bool binary : {false, true}) {
        const auto loaded = loadBytes(binary ? b.glb() : b.gltf(), binary ? "scene.GLB" : "scene.gltf");
        const Bake::Result& result = loaded->result;
        ASSERT_EQ(result.message, QString()) << binary;
        ASSERT_EQ(result.document->objects.size(), 1u);
        const auto& crate = result.document->objects.front();
        EXPECT_EQ(crate.id, QStringLiteral("gltf-0"));
        EXPECT_EQ(crate.role, QStringLiteral("high"));
        EXPECT_EQ(crate.group, QStringLiteral("crate"));
        EXPECT_TRUE(result.document->settings.value(QLatin1String("showHigh")).toBool());
        EXPECT_EQ(result.info.value(QLatin1String("objects")).toInt(), 1); // the reader's details
        // glTF (1, 1, 0) after the node's translation is (1, 0, 1) in the Z-up world.
        EXPECT_EQ(crate.matrix.map(QVector3D(1, 0, 0)), QVector3D(1, 0, 1));
        EXPECT_EQ(floats(*crate.mesh, QStringLiteral("uv0")), (std::vector<float>{0.25f, 0.75f, 1, 1, 0, 0}));
        EXPECT_EQ(floats(*crate.mesh, QStringLiteral("cornerNormals"))[6], 0.6f);
        EXPECT_EQ(uints(*crate.mesh, QStringLiteral("faceSmooth")), (std::vector<std::uint32_t>{1}));
        ASSERT_EQ(crate.materials, QJsonArray{QStringLiteral("material-0")});
        const QJsonObject glass = sceneMaterial(result, QStringLiteral("material-0"));
        EXPECT_EQ(glass.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.5, 1.0, 0.0}));
        EXPECT_DOUBLE_EQ(glass.value(QLatin1String("opacity")).toDouble(), double(0.4f));
        EXPECT_DOUBLE_EQ(glass.value(QLatin1String("roughness")).toDouble(), double(0.3f));
        EXPECT_EQ(glass.value(QLatin1String("metallic")).toDouble(), 1.0);
        const QJsonObject layer = result.document->source.value(QLatin1String("meshes")).toArray().at(0).toObject()
                                      .value(QLatin1String("uvLayers")).toArray().at(0).toObject();
        EXPECT_EQ(layer, (QJsonObject{{QStringLiteral("name"), QStringLiteral("UV0")},
                                      {QStringLiteral("view"), QStringLiteral("uv0")},
                                      {QStringLiteral("active"), true}}));
    }
}

TEST(BakeGltf, StripsFansDegenerateTrianglesAndSharedPositions)
{
    GltfBuilder b;
    const int strip = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0}, "VEC3");
    std::vector<float> eight;
    for (int i = 0; i < 8; ++i)
        eight.insert(eight.end(), {float(i), float(i * i), 1});
    const int shared = b.floats(eight, "VEC3");
    b.add("materials", QJsonObject{{QStringLiteral("name"), QStringLiteral("M")}});
    b.add("meshes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Body")},
                                {QStringLiteral("primitives"),
                                 QJsonArray{primitive(strip, -1, {}, 5),
                                            primitive(shared, b.indices({0, 1, 2, 4, 4, 7}), {{QStringLiteral("material"), 0}}),
                                            primitive(shared, b.indices({5, 6, 7}), {{QStringLiteral("material"), 0}}),
                                            primitive(shared, b.indices({1, 2, 3, 4}), {}, 6)}}});
    b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});

    const auto loaded = loadBytes(b.gltf());
    const Bake::Result& result = loaded->result;
    ASSERT_EQ(result.message, QString());
    const auto& body = result.document->objects.front();
    EXPECT_EQ(body.name, QStringLiteral("Body"));
    EXPECT_EQ(body.mesh->vertexCount, 13u); // the shared POSITION accessor is stored once
    EXPECT_EQ(body.mesh->faceCount, 3u + 1u + 1u + 2u);
    EXPECT_EQ(uints(*body.mesh, QStringLiteral("cornerVertices")),
              (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 5, 6, 7, 10, 11, 12, 6, 7, 8, 6, 8, 9}));
    EXPECT_EQ(uints(*body.mesh, QStringLiteral("faceMaterialSlots")), (std::vector<std::uint32_t>{1, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(uints(*body.mesh, QStringLiteral("triangleFaces")), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(body.materials, (QJsonArray{QStringLiteral("material-0"), QStringLiteral("material-default")}));
    const QJsonObject fallback = sceneMaterial(result, QStringLiteral("material-default"));
    EXPECT_EQ(fallback.value(QLatin1String("name")).toString(), QStringLiteral("Default"));
    EXPECT_EQ(fallback.value(QLatin1String("baseColor")).toArray(), (QJsonArray{1.0, 1.0, 1.0}));
    EXPECT_EQ(fallback.value(QLatin1String("roughness")).toDouble(), 1.0);
    // Without NORMAL the face normal stands for every corner: the strip's triangles face +Z or -Z.
    const std::vector<float> normals = floats(*body.mesh, QStringLiteral("cornerNormals"));
    EXPECT_EQ(std::fabs(normals[2]), 1.0f);
}

TEST(BakeGltf, UvSetsAndPerNodeMaterialChanges)
{
    GltfBuilder b;
    const int pos = b.floats(kTriangle, "VEC3");
    const int uv0 = b.floats({0, 0, 1, 0, 0, 1}, "VEC2");
    const int uv1 = b.floats({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, "VEC2");
    const int idx = b.indices({0, 1, 2});
    b.add("samplers", QJsonObject{{QStringLiteral("wrapS"), 33648}, {QStringLiteral("wrapT"), 33071}});
    const int texture = b.texture(b.image(pngBytes(2, 3)), 0);
    b.add("materials",
          QJsonObject{{QStringLiteral("pbrMetallicRoughness"),
                       QJsonObject{{QStringLiteral("baseColorTexture"),
                                    QJsonObject{{QStringLiteral("index"), texture}, {QStringLiteral("texCoord"), 1}}},
                                   {QStringLiteral("metallicRoughnessTexture"), QJsonObject{{QStringLiteral("index"), texture}}}}},
                      {QStringLiteral("occlusionTexture"),
                       QJsonObject{{QStringLiteral("index"), texture}, {QStringLiteral("strength"), 0.5}}}});
    const QJsonObject only0{{QStringLiteral("material"), 0},
                            {QStringLiteral("attributes"), QJsonObject{{QStringLiteral("TEXCOORD_0"), uv0}}}};
    const QJsonObject both{{QStringLiteral("material"), 0},
                           {QStringLiteral("attributes"),
                            QJsonObject{{QStringLiteral("TEXCOORD_0"), uv0}, {QStringLiteral("TEXCOORD_1"), uv1}}}};
    b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, idx, only0), primitive(pos, idx, both)}}});
    b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, idx, both)}}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("")}, {QStringLiteral("mesh"), 0}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Second")}, {QStringLiteral("mesh"), 1}});

    const auto loaded = loadBytes(b.gltf(), "props.gltf");
    const Bake::Result& result = loaded->result;
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.document->objects.size(), 2u);
    const auto& first = result.document->objects[0];
    EXPECT_EQ(first.name, QStringLiteral("props_0"));
    EXPECT_EQ(floats(*first.mesh, QStringLiteral("uv1")), (std::vector<float>{0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    const QJsonArray layers =
        result.document->source.value(QLatin1String("meshes")).toArray().at(0).toObject().value(QLatin1String("uvLayers")).toArray();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers.at(1).toObject().value(QLatin1String("name")).toString(), QStringLiteral("UV1"));
    EXPECT_FALSE(layers.at(1).toObject().value(QLatin1String("active")).toBool());

    const QJsonObject shared = sceneMaterial(result, QStringLiteral("material-0"));
    const QJsonObject base = shared.value(QLatin1String("baseColorTexture")).toObject();
    EXPECT_EQ(base.value(QLatin1String("uvSet")).toString(), QStringLiteral("uv1"));
    EXPECT_EQ(base.value(QLatin1String("wrapS")).toString(), QStringLiteral("mirror"));
    EXPECT_EQ(base.value(QLatin1String("wrapT")).toString(), QStringLiteral("clamp"));
    EXPECT_EQ(shared.value(QLatin1String("roughnessTexture")).toObject().value(QLatin1String("channel")).toString(), QStringLiteral("g"));
    EXPECT_EQ(shared.value(QLatin1String("metallicTexture")).toObject().value(QLatin1String("channel")).toString(), QStringLiteral("b"));
    EXPECT_TRUE(shared.contains(QLatin1String("occlusionTexture")));
    EXPECT_EQ(shared.value(QLatin1String("unsupportedInputs")).toArray(), QJsonArray{QStringLiteral("occlusion")});
    EXPECT_EQ(base.value(QLatin1String("image")), shared.value(QLatin1String("roughnessTexture")).toObject().value(QLatin1String("image")));

    // The first node has a primitive without TEXCOORD_1: its copy of the material marks the base colour.
    ASSERT_TRUE(first.materials.at(0).isObject());
    EXPECT_EQ(first.materials.at(0).toObject().value(QLatin1String("unsupportedInputs")).toArray(),
              (QJsonArray{QStringLiteral("occlusion"), QStringLiteral("baseColor")}));
    EXPECT_EQ(result.document->objects[1].materials.at(0), QJsonValue(QStringLiteral("material-0")));
}

TEST(BakeGltf, ImageNamesStayInsideTheModelFolder)
{
    QTemporaryDir root;
    const QString models = root.filePath(QStringLiteral("models"));
    writeFile(root.filePath(QStringLiteral("secret.png")), pngBytes(7, 7));
    writeFile(models + QStringLiteral("/textures/a b.png"), pngBytes(3, 1));
    writeFile(models + QStringLiteral("/near.png"), pngBytes(1, 2));

    struct Case {
        QString uri;
        QSize size;         // read image; invalid: input unsupported
        const char* failure; // or the load fails
    };
    const Case cases[] = {
        {QStringLiteral("textures/a%20b.png"), QSize(3, 1), nullptr},
        {QStringLiteral("../secret.png"), QSize(), nullptr},
        {QStringLiteral("%2E%2E/secret.png"), QSize(), nullptr},
        {QStringLiteral("textures/../../secret.png"), QSize(), nullptr},
        {root.filePath(QStringLiteral("secret.png")), QSize(), nullptr},
        {QStringLiteral("/anywhere/near.png"), QSize(1, 2), nullptr},
        {QStringLiteral("..\\near.png"), QSize(1, 2), nullptr},
        {QStringLiteral("textures/none.png"), QSize(), "Cannot read material texture: "},
        {QStringLiteral("https://example.com/a.png"), QSize(), "Remote glTF material textures are not supported"},
        {QStringLiteral("file:///etc/hostname"), QSize(), "Remote glTF material textures are not supported"},
        {QStringLiteral("//server/share/a.png"), QSize(), "Remote glTF material textures are not supported"},
        {QStringLiteral("data:image/png;base64,@@@"), QSize(), "Invalid glTF material image base64"},
        {QStringLiteral("data:nocomma"), QSize(), "Invalid/oversized glTF material data URI"},
    };
    for (const Case& c : cases) {
        GltfBuilder b;
        const int pos = b.floats(kTriangle, "VEC3");
        const int texture = b.texture(b.imageUri(c.uri));
        b.add("materials", QJsonObject{{QStringLiteral("pbrMetallicRoughness"),
                                        QJsonObject{{QStringLiteral("baseColorTexture"), QJsonObject{{QStringLiteral("index"), texture}}}}}});
        b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, -1, {{QStringLiteral("material"), 0}})}}});
        b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
        const QString path = models + QStringLiteral("/m.gltf");
        writeFile(path, b.gltf());
        const Bake::Result result = Gltf::load(path, flag(false));
        if (c.failure) {
            EXPECT_TRUE(result.message.startsWith(QLatin1String(c.failure))) << c.uri.toStdString() << ": " << result.message.toStdString();
            EXPECT_FALSE(result.document);
            continue;
        }
        ASSERT_EQ(result.message, QString()) << c.uri.toStdString();
        const QJsonObject material = sceneMaterial(result, QStringLiteral("material-0"));
        if (c.size.isValid()) {
            EXPECT_EQ(decodeSlotImage(material.value(QLatin1String("baseColorTexture")).toObject()).size(), c.size)
                << c.uri.toStdString();
        } else {
            EXPECT_FALSE(material.contains(QLatin1String("baseColorTexture"))) << c.uri.toStdString();
            EXPECT_EQ(material.value(QLatin1String("unsupportedInputs")).toArray(), QJsonArray{QStringLiteral("baseColor")})
                << c.uri.toStdString();
        }
    }
}

TEST(BakeGltf, RefusalsCarryTheirMessages)
{
    const auto base = [](GltfBuilder& b, QJsonObject prim = {}, int mode = 4) {
        const int pos = b.floats(kTriangle, "VEC3");
        b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, -1, prim, mode)}}});
        b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
    };
    struct Case {
        const char* message;
        std::function<QByteArray()> file;
    };
    const std::vector<Case> cases = {
        {"Invalid glTF/GLB file", [] { return QByteArray("not a gltf file"); }},
        {"Animated/skinned glTF is not supported yet; export a static mesh",
         [&] {
             GltfBuilder b;
             base(b);
             b.add("skins", QJsonObject{{QStringLiteral("joints"), QJsonArray{0}}});
             return b.gltf();
         }},
        {"Required glTF extension is not supported (including Draco/Meshopt compression)",
         [&] {
             GltfBuilder b;
             base(b);
             b.root.insert(QStringLiteral("extensionsRequired"),
                           QJsonArray{QStringLiteral("KHR_mesh_quantization"), QStringLiteral("KHR_draco_mesh_compression")});
             return b.gltf();
         }},
        {"Remote glTF buffers are not supported",
         [&] {
             GltfBuilder b;
             base(b);
             QJsonObject json = b.document();
             json.insert(QStringLiteral("buffers"), QJsonArray{QJsonObject{{QStringLiteral("byteLength"), 36},
                                                                           {QStringLiteral("uri"), QStringLiteral("//host/b.bin")}}});
             return QJsonDocument(json).toJson();
         }},
        {"Missing or unreadable glTF binary buffer",
         [&] {
             GltfBuilder b;
             base(b);
             QJsonObject json = b.document();
             json.insert(QStringLiteral("buffers"), QJsonArray{QJsonObject{{QStringLiteral("byteLength"), 36},
                                                                           {QStringLiteral("uri"), QStringLiteral("../b.bin")}}});
             return QJsonDocument(json).toJson();
         }},
        {"Only triangle surfaces are supported in glTF",
         [&] {
             GltfBuilder b;
             base(b, {}, 1);
             return b.gltf();
         }},
        {"Compressed or morph-target glTF is not supported yet",
         [&] {
             GltfBuilder b;
             const int pos = b.floats(kTriangle, "VEC3");
             QJsonObject prim = primitive(pos);
             prim.insert(QStringLiteral("targets"), QJsonArray{QJsonObject{{QStringLiteral("POSITION"), pos}}});
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{prim}}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
             return b.gltf();
         }},
        {"Invalid glTF triangle count",
         [&] {
             GltfBuilder b;
             const int pos = b.floats(kTriangle, "VEC3");
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, b.indices({0, 1, 2, 0}))}}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
             return b.gltf();
         }},
        {"Non-finite glTF attribute",
         [&] {
             GltfBuilder b;
             std::vector<float> bad = kTriangle;
             bad[4] = std::numeric_limits<float>::infinity();
             const int pos = b.floats(bad, "VEC3");
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos)}}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
             return b.gltf();
         }},
        {"Invalid glTF attribute components",
         [&] {
             GltfBuilder b;
             const int pos = b.floats({0, 0, 1, 0, 0, 1}, "VEC2");
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos)}}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
             return b.gltf();
         }},
        {"glTF scene contains no triangle meshes",
         [&] {
             GltfBuilder b;
             const int pos = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC3");
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, b.indices({0, 0, 1, 2, 2, 2}))}}});
             b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos, b.indices({0, 1, 2}))}}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 0}});
             b.add("nodes", QJsonObject{{QStringLiteral("mesh"), 1}});
             b.add("scenes", QJsonObject{{QStringLiteral("nodes"), QJsonArray{0}}});
             b.root.insert(QStringLiteral("scene"), 0);
             return b.gltf();
         }},
    };
    for (const Case& c : cases) {
        const auto loaded = loadBytes(c.file());
        EXPECT_EQ(loaded->result.message, QString::fromUtf8(c.message));
        EXPECT_FALSE(loaded->result.document) << c.message;
    }

    GltfBuilder b;
    base(b);
    EXPECT_EQ(loadBytes(b.gltf(), "c.gltf", true)->result.message, QStringLiteral("Import canceled"));
    EXPECT_EQ(Gltf::load(QStringLiteral("/nonexistent/x.gltf"), flag(false)).message, QStringLiteral("Cannot open glTF file"));
    b.root.insert(QStringLiteral("extensionsRequired"), QJsonArray{QStringLiteral("KHR_mesh_quantization")});
    EXPECT_EQ(loadBytes(b.gltf())->result.message, QString());
}

TEST(BakeGltf, OnlyNodesOfTheDefaultSceneAreTaken)
{
    GltfBuilder b;
    const int pos = b.floats(kTriangle, "VEC3");
    b.add("meshes", QJsonObject{{QStringLiteral("primitives"), QJsonArray{primitive(pos)}}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Root")}, {QStringLiteral("children"), QJsonArray{1}}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Child")}, {QStringLiteral("mesh"), 0}});
    b.add("nodes", QJsonObject{{QStringLiteral("name"), QStringLiteral("Loose")}, {QStringLiteral("mesh"), 0}});
    const auto all = loadBytes(b.gltf());
    ASSERT_EQ(all->result.message, QString());
    EXPECT_EQ(all->result.document->objects.size(), 2u);

    b.add("scenes", QJsonObject{{QStringLiteral("nodes"), QJsonArray{0}}});
    b.root.insert(QStringLiteral("scene"), 0);
    const auto scene = loadBytes(b.gltf());
    ASSERT_EQ(scene->result.message, QString());
    ASSERT_EQ(scene->result.document->objects.size(), 1u);
    EXPECT_EQ(scene->result.document->objects.front().name, QStringLiteral("Child"));
    EXPECT_EQ(scene->result.document->objects.front().id, QStringLiteral("gltf-1"));
}

} // namespace
