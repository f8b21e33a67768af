// The Bake lab's FBX/OBJ import: the import scene writers, node conversion, the loader's worker
// fan-out and the FBX and OBJ files that go through it.

#include "bake_import_support.h"

#include "bake/model/read_document.h"
#include "meshio/bake_load_file.h"
#include "meshio/bake_import_record.h"
#include "meshio/bake_mesh_loader.h"
#include "meshio/bake_node_conversion.h"

#include "ufbx.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>

using namespace BakeTest;

namespace {

// ---- import scene writers

std::vector<std::uint32_t> wordsAt(const QByteArray& buffer, const QJsonObject& descriptor)
{
    std::vector<std::uint32_t> out(std::size_t(descriptor.value(QLatin1String("byteLength")).toInteger() / 4));
    std::memcpy(out.data(), buffer.constData() + descriptor.value(QLatin1String("byteOffset")).toInteger(), out.size() * 4);
    return out;
}

TEST(BakeBufferViews, DescriptorsPaddingAndConversions)
{
    QByteArray buffer;
    QJsonObject views;
    const std::vector<std::uint32_t> none;
    Bake::appendBufferView(buffer, views, QStringLiteral("empty"), std::span<const std::uint32_t>(none), 1,
                           QStringLiteral("uint32"));
    QJsonObject empty = views.value(QLatin1String("empty")).toObject();
    EXPECT_EQ(empty.value(QLatin1String("byteLength")).toInteger(), 0);
    EXPECT_EQ(empty.value(QLatin1String("count")).toInteger(), 0);
    EXPECT_EQ(empty.size(), 5);

    const std::vector<std::uint32_t> smooth{1, 0, 257, 1, 0};
    Bake::appendBufferView(buffer, views, QStringLiteral("faceSmooth"), std::span<const std::uint32_t>(smooth), 1,
                           QStringLiteral("uint8"));
    EXPECT_EQ(buffer.size(), 5);
    EXPECT_EQ(std::uint8_t(buffer.at(2)), 1); // 257 keeps its low 8 bits
    EXPECT_EQ(views.value(QLatin1String("faceSmooth")).toObject().value(QLatin1String("componentType")).toString(),
              QStringLiteral("uint8"));

    const std::vector<float> seven{1, 2, 3, 4, 5, 6, 7};
    Bake::appendBufferView(buffer, views, QStringLiteral("uv0"), std::span<const float>(seven), 3,
                           QStringLiteral("float32"));
    const QJsonObject uv = views.value(QLatin1String("uv0")).toObject();
    EXPECT_EQ(uv.value(QLatin1String("byteOffset")).toInteger(), 8); // after 3 zero bytes
    EXPECT_EQ(buffer.mid(5, 3), QByteArray(3, '\0'));
    EXPECT_EQ(uv.value(QLatin1String("count")).toInteger(), 2);
    EXPECT_EQ(uv.value(QLatin1String("byteLength")).toInteger(), 28);

    const std::vector<float> negative{-2.7f, 3.9f, std::numeric_limits<float>::quiet_NaN()};
    Bake::appendBufferView(buffer, views, QStringLiteral("truncated"), std::span<const float>(negative), 1, false);
    const QJsonObject truncated = views.value(QLatin1String("truncated")).toObject();
    EXPECT_EQ(truncated.value(QLatin1String("componentType")).toString(), QStringLiteral("uint32"));
    EXPECT_EQ(wordsAt(buffer, truncated), (std::vector<std::uint32_t>{4294967294u, 3u, 0u}));

    const std::vector<std::uint32_t> ints{16777217u, 2u};
    Bake::appendBufferView(buffer, views, QStringLiteral("asFloat"), std::span<const std::uint32_t>(ints), 1, true);
    const QJsonObject asFloat = views.value(QLatin1String("asFloat")).toObject();
    EXPECT_EQ(asFloat.value(QLatin1String("componentType")).toString(), QStringLiteral("float32"));
    const std::vector<std::uint32_t> bits = wordsAt(buffer, asFloat);
    float converted[2];
    std::memcpy(converted, bits.data(), 8);
    EXPECT_EQ(converted[1], 2.0f);

    // A second view under a taken name replaces the descriptor; the old bytes stay.
    const qsizetype before = buffer.size();
    Bake::appendBufferView(buffer, views, QStringLiteral("uv0"), std::span<const float>(seven), 1, QStringLiteral("float32"));
    EXPECT_EQ(views.value(QLatin1String("uv0")).toObject().value(QLatin1String("byteOffset")).toInteger(), before);
    EXPECT_EQ(views.value(QLatin1String("uv0")).toObject().value(QLatin1String("count")).toInteger(), 7);
}

TEST(BakeNames, RoleAndGroupFromTheNameSuffix)
{
    struct Case {
        const char* name;
        const char* role;
        const char* group;
        bool fromSuffix;
    };
    const Case cases[] = {
        {"Sword_low", "low", "sword", true},          {"Sword.HP.001", "high", "sword", true},
        {"helmet_Cage_2", "cage", "helmet", true},     {"Crate_high.001", "high", "crate", true},
        {"Body_LP", "low", "body", true},              {"Rock", "low", "rock", false},
        {"my_low_poly", "low", "my_low_poly", false},  {"_low", "low", "_low", false},
        {"a.b_high_1.2", "high", "a.b", true},         {"STRASSE_hp", "high", "strasse", true},
    };
    for (const Case& c : cases) {
        const Bake::NameRole role = Bake::nameRole(QString::fromUtf8(c.name));
        EXPECT_EQ(role.role, QString::fromUtf8(c.role)) << c.name;
        EXPECT_EQ(role.group, QString::fromUtf8(c.group)) << c.name;
        EXPECT_EQ(role.fromSuffix, c.fromSuffix) << c.name;
    }
    EXPECT_EQ(Bake::materialUvViewName(QStringLiteral("Detail")),
              QStringLiteral("materialUV-")
                  + QString::fromLatin1(QCryptographicHash::hash("Detail", QCryptographicHash::Sha256).toHex()));
}

// ---- node conversion over hand-built ufbx meshes

struct Built {
    std::vector<ufbx_vec3> vertices;
    std::vector<std::uint32_t> vertexIndices;
    std::vector<ufbx_face> faces;
    std::vector<ufbx_vec3> normals; // one per corner
    std::vector<std::uint32_t> cornerIndices;
    std::vector<ufbx_vec2> uvs;
    std::vector<ufbx_vec2> detailUvs;
    std::vector<ufbx_uv_set> uvSets;
    ufbx_mesh mesh{};
    ufbx_node node{};

    static ufbx_vec3 v3(double x, double y, double z)
    {
        ufbx_vec3 v{};
        v.x = x, v.y = y, v.z = z;
        return v;
    }

    void addFace(std::initializer_list<std::uint32_t> corners, ufbx_vec3 normal)
    {
        faces.push_back(ufbx_face{std::uint32_t(vertexIndices.size()), std::uint32_t(corners.size())});
        for (std::uint32_t v : corners) {
            vertexIndices.push_back(v);
            normals.push_back(normal);
            ufbx_vec2 uv{};
            uv.x = double(v) / 10, uv.y = 0.5;
            uvs.push_back(uv);
            uv.y = 0.25;
            detailUvs.push_back(uv);
        }
    }

    void finish(const char* name, bool withUvs = false)
    {
        cornerIndices.resize(vertexIndices.size());
        for (std::size_t i = 0; i < cornerIndices.size(); ++i)
            cornerIndices[i] = std::uint32_t(i);
        mesh.num_vertices = vertices.size();
        mesh.num_indices = vertexIndices.size();
        mesh.num_faces = faces.size();
        for (const ufbx_face& f : faces)
            if (f.num_indices >= 3) {
                mesh.num_triangles += f.num_indices - 2;
                mesh.max_face_triangles = std::max<std::size_t>(mesh.max_face_triangles, f.num_indices - 2);
            }
        mesh.faces = {faces.data(), faces.size()};
        mesh.vertex_indices = {vertexIndices.data(), vertexIndices.size()};
        mesh.vertices = {vertices.data(), vertices.size()};
        mesh.vertex_position = {true, {vertices.data(), vertices.size()}, {vertexIndices.data(), vertexIndices.size()}};
        mesh.vertex_normal = {true, {normals.data(), normals.size()}, {cornerIndices.data(), cornerIndices.size()}};
        if (withUvs) {
            mesh.vertex_uv = {true, {uvs.data(), uvs.size()}, {cornerIndices.data(), cornerIndices.size()}};
            uvSets.push_back(ufbx_uv_set{{"UVMap", 5}, 0, mesh.vertex_uv});
            uvSets.push_back(ufbx_uv_set{{"Detail", 6}, 1, {true, {detailUvs.data(), detailUvs.size()},
                                                           {cornerIndices.data(), cornerIndices.size()}}});
            mesh.uv_sets = {uvSets.data(), uvSets.size()};
        }
        node.name = {name, std::strlen(name)};
        node.typed_id = 7;
        node.mesh = &mesh;
        node.geometry_to_world.m00 = node.geometry_to_world.m11 = node.geometry_to_world.m22 = 1;
        node.geometry_to_world.m03 = 5;
    }
};

struct Converted {
    Bake::ImportedNode node;
    std::string error;
};

Converted convert(const Built& built, const QSet<QString>& usedUvSets = {}, bool canceled = false,
                  const QString& file = QStringLiteral("/models/ship.lod.fbx"))
{
    std::vector<Bake::ImportedNode> nodes(1);
    Bake::ConversionContext context;
    context.cancel = flag(canceled);
    context.meshNodes = {&built.node};
    context.nodes = &nodes;
    context.filePath = file;
    context.usedUvSets = &usedUvSets;
    Converted out;
    try {
        Bake::convertMeshNode(context, 0);
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    out.node = nodes[0];
    return out;
}

std::vector<std::uint32_t> nodeUints(const Bake::ImportedNode& node, const char* view)
{
    return wordsAt(node.buffer, node.mesh.value(QLatin1String("views")).toObject().value(QLatin1String(view)).toObject());
}

std::vector<float> nodeFloats(const Bake::ImportedNode& node, const QString& view)
{
    const std::vector<std::uint32_t> bits =
        wordsAt(node.buffer, node.mesh.value(QLatin1String("views")).toObject().value(view).toObject());
    std::vector<float> out(bits.size());
    std::memcpy(out.data(), bits.data(), bits.size() * 4);
    return out;
}

TEST(BakeNodeConversion, ShortFacesAreSkippedAndPolygonsTriangulated)
{
    Built b;
    b.vertices = {Built::v3(0, 0, 0), Built::v3(1, 0, 0), Built::v3(1, 1, 0), Built::v3(0, 1, 0), Built::v3(0.5, 2, 0)};
    const ufbx_vec3 up = Built::v3(0, 0, 1);
    b.addFace({0, 1}, up);             // two corners: not exported
    b.addFace({0, 1, 2, 3}, up);       // quad: 2 triangles
    b.addFace({0, 1, 2, 4, 3}, up);    // pentagon: 3 triangles
    b.finish("Hull_low");
    const Converted c = convert(b);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(nodeUints(c.node, "faceOffsets"), (std::vector<std::uint32_t>{0, 4, 9}));
    EXPECT_EQ(nodeUints(c.node, "cornerVertices"), (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 1, 2, 4, 3}));
    EXPECT_EQ(nodeUints(c.node, "triangleFaces"), (std::vector<std::uint32_t>{0, 0, 1, 1, 1}));
    const std::vector<std::uint32_t> corners = nodeUints(c.node, "triangleCorners");
    ASSERT_EQ(corners.size(), 15u);
    for (std::size_t t = 0; t < 5; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t corner = corners[t * 3 + k];
            EXPECT_TRUE(t < 2 ? corner < 4 : (corner >= 4 && corner < 9)) << t;
        }
    EXPECT_EQ(nodeUints(c.node, "faceMaterialSlots"), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(c.node.mesh.value(QLatin1String("faceCount")).toInteger(), 2);
    EXPECT_EQ(c.node.mesh.value(QLatin1String("triangleCount")).toInteger(), 5);
    EXPECT_EQ(c.node.mesh.value(QLatin1String("cornerCount")).toInteger(), 9);
    EXPECT_EQ(c.node.mesh.value(QLatin1String("vertexCount")).toInteger(), 5);
    EXPECT_EQ(c.node.mesh.size(), 9);
    EXPECT_EQ(c.node.object.size(), 7);
    EXPECT_EQ(c.node.object.value(QLatin1String("id")).toString(), QStringLiteral("mesh-7"));
    EXPECT_EQ(c.node.object.value(QLatin1String("role")).toString(), QStringLiteral("low"));
    EXPECT_EQ(c.node.object.value(QLatin1String("group")).toString(), QStringLiteral("hull"));
    EXPECT_EQ(c.node.object.value(QLatin1String("materials")).toArray(), QJsonArray());
    EXPECT_EQ(c.node.defaultRole, 0);
    const QJsonArray matrix = c.node.object.value(QLatin1String("matrix")).toArray();
    ASSERT_EQ(matrix.size(), 16);
    EXPECT_EQ(matrix.at(3).toDouble(), 5.0); // translation x in row 0
    EXPECT_EQ(matrix.at(15).toDouble(), 1.0);
}

TEST(BakeNodeConversion, UnusableNormalsAreRepairedOrRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Built b;
    b.vertices = {Built::v3(0, 0, 0), Built::v3(2, 0, 0), Built::v3(0, 2, 0), Built::v3(1, 0, 0)};
    b.addFace({0, 1, 2}, Built::v3(0, 0, 0));
    b.addFace({0, 2, 1}, Built::v3(nan, 0, 0));
    b.finish("");
    Converted c = convert(b);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.node.repairedNormals, 3u);
    const std::vector<float> n = nodeFloats(c.node, QStringLiteral("cornerNormals"));
    ASSERT_EQ(n.size(), 18u);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
    EXPECT_TRUE(std::isnan(n[9])); // a non-finite normal passes unchanged
    EXPECT_EQ(c.node.object.value(QLatin1String("name")).toString(), QStringLiteral("ship.lod-7"));
    EXPECT_EQ(c.node.object.value(QLatin1String("group")).toString(), QStringLiteral("ship.lod-7"));
    EXPECT_EQ(c.node.defaultRole, 1);

    Built degenerate;
    degenerate.vertices = {Built::v3(0, 0, 0), Built::v3(1, 0, 0), Built::v3(2, 0, 0), Built::v3(0, 1, 0)};
    degenerate.addFace({0, 1}, Built::v3(0, 0, 1));
    degenerate.addFace({0, 1, 3}, Built::v3(0, 0, 1));
    degenerate.addFace({0, 1, 2}, Built::v3(0, 0, 0));
    degenerate.finish("Blade");
    EXPECT_EQ(convert(degenerate).error, "Blade: no usable normal at face 3; repair the degenerate face");
    EXPECT_EQ(convert(degenerate, {}, true).error, "Canceled");
}

TEST(BakeNodeConversion, MaterialUvSetsAreExportedOnlyWhenATextureNamesThem)
{
    Built b;
    b.vertices = {Built::v3(0, 0, 0), Built::v3(1, 0, 0), Built::v3(0, 1, 0)};
    b.addFace({0, 1, 2}, Built::v3(0, 0, 1));
    b.finish("Panel", true);

    const Converted plain = convert(b);
    ASSERT_EQ(plain.error, "");
    QJsonArray layers = plain.node.mesh.value(QLatin1String("uvLayers")).toArray();
    ASSERT_EQ(layers.size(), 1);
    EXPECT_EQ(layers.at(0).toObject(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("UVMap")},
                                                    {QStringLiteral("view"), QStringLiteral("uv0")},
                                                    {QStringLiteral("active"), true}}));
    EXPECT_EQ(nodeFloats(plain.node, QStringLiteral("uv0")), (std::vector<float>{0, 0.5f, 0.1f, 0.5f, 0.2f, 0.5f}));

    const Converted named = convert(b, {QStringLiteral("Detail"), QStringLiteral("UVMap"), QStringLiteral("Missing")});
    ASSERT_EQ(named.error, "");
    layers = named.node.mesh.value(QLatin1String("uvLayers")).toArray();
    ASSERT_EQ(layers.size(), 3); // uv0, then UVMap and Detail as material layers in the mesh's order
    const QString detailView = Bake::materialUvViewName(QStringLiteral("Detail"));
    EXPECT_EQ(layers.at(1).toObject().value(QLatin1String("view")).toString(),
              Bake::materialUvViewName(QStringLiteral("UVMap")));
    EXPECT_EQ(layers.at(2).toObject(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("Detail")},
                                                    {QStringLiteral("view"), detailView},
                                                    {QStringLiteral("active"), false}}));
    EXPECT_EQ(nodeFloats(named.node, detailView), (std::vector<float>{0, 0.25f, 0.1f, 0.25f, 0.2f, 0.25f}));
    // "faceSmooth" holds 1 byte, so the first UV view starts at the next multiple of 4.
    const QJsonObject views = named.node.mesh.value(QLatin1String("views")).toObject();
    EXPECT_EQ(views.value(QLatin1String("uv0")).toObject().value(QLatin1String("byteOffset")).toInteger() % 4, 0);
}

TEST(BakeNodeConversion, CorruptIndicesAreRefusedNotRead)
{
    Built b;
    b.vertices = {Built::v3(0, 0, 0), Built::v3(1, 0, 0), Built::v3(0, 1, 0)};
    b.addFace({0, 1, 2}, Built::v3(0, 0, 1));
    b.finish("Bad");
    b.vertexIndices[2] = 99;
    EXPECT_EQ(convert(b).error, "Bad: invalid mesh indices");
    b.vertexIndices[2] = 2;
    b.faces[0].index_begin = 2;
    EXPECT_EQ(convert(b).error, "Bad: invalid mesh indices");
}

// ---- worker counts

TEST(BakeImportWorkers, CountFollowsTheVariableThenTheHardware)
{
    struct Case {
        const char* variable;
        unsigned hardware;
        unsigned expected;
    };
    const Case cases[] = {{"3", 16, 3}, {"20", 2, 8}, {"1", 16, 1}, {"0", 16, 8}, {"-2", 4, 2}, {"abc", 4, 2},
                          {"", 1, 1},   {"", 2, 1},   {"", 3, 1},   {"", 4, 2},    {"", 16, 8},   {"", 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Bake::importWorkerCount(QString::fromLatin1(c.variable), c.hardware), c.expected)
            << c.variable << " " << c.hardware;
}

// ---- OBJ and FBX files through the loader

QByteArray gridObject(const char* name, int size, int& vertexBase)
{
    QByteArray text = "o " + QByteArray(name) + "\n";
    for (int y = 0; y <= size; ++y)
        for (int x = 0; x <= size; ++x)
            text += "v " + QByteArray::number(x) + " " + QByteArray::number(y) + " " + QByteArray::number((x * y) % 3) + "\n";
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int a = vertexBase + y * (size + 1) + x + 1;
            text += "f " + QByteArray::number(a) + " " + QByteArray::number(a + 1) + " "
                + QByteArray::number(a + size + 2) + " " + QByteArray::number(a + size + 1) + "\n";
        }
    vertexBase += (size + 1) * (size + 1);
    return text;
}

class WorkerVariable {
public:
    explicit WorkerVariable(const QByteArray& value) { qputenv("TARVOX_BAKE_IMPORT_WORKERS", value); }
    ~WorkerVariable() { qunsetenv("TARVOX_BAKE_IMPORT_WORKERS"); }
};

TEST(BakeObjImport, EveryWorkerCountGivesTheSameDocument)
{
    QTemporaryDir dir;
    int base = 0;
    QByteArray obj = gridObject("Small_low", 2, base);
    obj += gridObject("Big_high", 30, base);
    obj += gridObject("Mid_cage", 12, base);
    obj += gridObject("Other", 12, base);
    const QString path = dir.filePath(QStringLiteral("grid.obj"));
    writeFile(path, obj);

    QByteArray reference;
    for (const QByteArray& workers : {QByteArray("1"), QByteArray("2"), QByteArray("4"), QByteArray("8")}) {
        WorkerVariable variable(workers);
        const Bake::Result result = Bake::loadMeshFile(path, flag(false));
        ASSERT_EQ(result.message, QString()) << workers.toStdString();
        ASSERT_EQ(result.document->objects.size(), 4u);
        QByteArray digest = QJsonDocument(result.document->source).toJson(QJsonDocument::Compact);
        for (const auto& object : result.document->objects)
            digest += object.mesh->data;
        if (reference.isEmpty())
            reference = digest;
        EXPECT_EQ(digest, reference) << workers.toStdString();
        EXPECT_EQ(result.info.value(QLatin1String("defaultLowObjects")).toInteger(), 1);
    }
}

TEST(BakeObjImport, ObjectsRolesMaterialsAndTimings)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("tex/wood.png")), pngBytes(3, 2));
    writeFile(dir.filePath(QStringLiteral("crate.mtl")),
              "newmtl Wood\nKd 0.5 0.25 1\nPr 1.7\nPm -0.2\nd 0.3\nmap_Kd tex/wood.png\n"
              "newmtl Plain\nKd 0.1 0.2 0.3\n");
    writeFile(dir.filePath(QStringLiteral("crate.obj")),
              "mtllib crate.mtl\n"
              "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
              "o Crate_low\nusemtl Wood\nf 1/1 2/2 3/3 4/4\nusemtl Plain\nf 1/1 3/3 4/4\n"
              "o Crate_HP.001\nusemtl Plain\nf 1 2 3\n");
    const QString path = dir.filePath(QStringLiteral("crate.obj"));
    const Bake::Result result = Bake::loadFile(path, flag(false));
    ASSERT_EQ(result.message, QString());
    ASSERT_TRUE(result.document);
    EXPECT_EQ(result.document->path, path);
    EXPECT_TRUE(result.document->settings.value(QLatin1String("showHigh")).toBool());

    const auto* low = objectNamed(result, QStringLiteral("Crate_low"));
    const auto* high = objectNamed(result, QStringLiteral("Crate_HP.001"));
    ASSERT_TRUE(low && high);
    EXPECT_EQ(low->role, QStringLiteral("low"));
    EXPECT_EQ(high->role, QStringLiteral("high"));
    EXPECT_EQ(low->group, QStringLiteral("crate"));
    EXPECT_EQ(high->group, QStringLiteral("crate"));
    EXPECT_EQ(low->mesh->faceCount, 2u);
    EXPECT_EQ(low->mesh->triangleCount, 3u);
    EXPECT_EQ(low->mesh->uvView, QStringLiteral("uv0"));
    EXPECT_EQ(uints(*low->mesh, QStringLiteral("faceMaterialSlots")), (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(low->materials.size(), 2);

    const QJsonObject wood = sceneMaterial(result, low->materials.at(0).toString());
    EXPECT_EQ(wood.value(QLatin1String("name")).toString(), QStringLiteral("Wood"));
    EXPECT_EQ(wood.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.5, 0.25, 1.0}));
    EXPECT_EQ(wood.value(QLatin1String("roughness")).toDouble(), 1.0);
    EXPECT_EQ(wood.value(QLatin1String("metallic")).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(wood.value(QLatin1String("opacity")).toDouble(), 0.3);
    const QJsonObject slot = wood.value(QLatin1String("baseColorTexture")).toObject();
    EXPECT_EQ(slot.value(QLatin1String("channel")).toString(), QStringLiteral("rgb"));
    EXPECT_EQ(slot.value(QLatin1String("uvSet")).toString(), QStringLiteral("uv0"));
    EXPECT_EQ(slot.value(QLatin1String("wrapS")).toString(), QStringLiteral("repeat"));
    const QImage image = decodeSlotImage(slot);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_RGBA64);

    const QJsonObject timings = result.info.value(QLatin1String("fileTimings")).toObject();
    ASSERT_EQ(timings.size(), 4);
    EXPECT_LE(timings.value(QLatin1String("parseMs")).toInteger() + timings.value(QLatin1String("packMs")).toInteger()
                  + timings.value(QLatin1String("admitMs")).toInteger(),
              timings.value(QLatin1String("totalMs")).toInteger());
    EXPECT_EQ(result.info.value(QLatin1String("generatedNormalMeshes")).toInteger(), 2);
    EXPECT_EQ(result.info.value(QLatin1String("defaultLowObjects")).toInteger(), 0);
    EXPECT_EQ(result.info.value(QLatin1String("repairedCornerNormals")).toInteger(), 0);
}

TEST(BakeObjImport, NamesFromTheFileStayInsideTheModelFolder)
{
    QTemporaryDir root;
    const QString models = root.filePath(QStringLiteral("models"));
    writeFile(root.filePath(QStringLiteral("outside.png")), pngBytes(5, 5));
    writeFile(root.filePath(QStringLiteral("secret/evil.mtl")), "newmtl Lure\nKd 0 1 0\n");
    writeFile(root.filePath(QStringLiteral("secret/linked.png")), pngBytes(6, 6));
    writeFile(models + QStringLiteral("/local.png"), pngBytes(2, 2));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("secret")), models + QStringLiteral("/link")));
    writeFile(models + QStringLiteral("/m.mtl"),
              "newmtl Escape\nmap_Kd ../outside.png\n"
              "newmtl Absolute\nmap_Kd " + root.filePath(QStringLiteral("elsewhere/local.png")).toUtf8() + "\n"
              "newmtl Windows\nmap_Kd C:\\textures\\local.png\n"
              "newmtl Linked\nmap_Kd link/linked.png\n");
    writeFile(models + QStringLiteral("/gone.mtl"), "newmtl Missing\nmap_Kd gone.png\n");
    const QByteArray faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                             "o A\nusemtl Escape\nf 1 2 3\nusemtl Absolute\nf 1 2 3\nusemtl Windows\nf 1 2 3\n"
                             "usemtl Linked\nf 1 2 3\nusemtl Lure\nf 1 2 3\n";
    writeFile(models + QStringLiteral("/a.obj"), "mtllib m.mtl\nmtllib ../secret/evil.mtl\n" + faces);

    const Bake::Result result = Bake::loadMeshFile(models + QStringLiteral("/a.obj"), flag(false));
    ASSERT_EQ(result.message, QString());
    const auto material = [&](const char* name) {
        for (const QJsonValue& value : result.document->source.value(QLatin1String("materials")).toArray())
            if (value.toObject().value(QLatin1String("name")).toString() == QLatin1String(name))
                return value.toObject();
        return QJsonObject();
    };
    const QJsonArray baseColorOnly{QStringLiteral("baseColor")};
    EXPECT_EQ(material("Escape").value(QLatin1String("unsupportedInputs")).toArray(), baseColorOnly);
    EXPECT_FALSE(material("Escape").contains(QLatin1String("baseColorTexture")));
    // Absolute names are looked up by their bare name in the model's folder.
    EXPECT_EQ(decodeSlotImage(material("Absolute").value(QLatin1String("baseColorTexture")).toObject()).size(), QSize(2, 2));
    EXPECT_EQ(decodeSlotImage(material("Windows").value(QLatin1String("baseColorTexture")).toObject()).size(), QSize(2, 2));
    // A link out of the folder counts as escaping.
    EXPECT_EQ(material("Linked").value(QLatin1String("unsupportedInputs")).toArray(), baseColorOnly);
    // The material library outside the folder was never read.
    EXPECT_EQ(material("Lure").value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.8, 0.8, 0.8}));

    // A plain relative name that is missing is still an error naming the file looked for.
    writeFile(models + QStringLiteral("/b.obj"), "mtllib m.mtl\nmtllib gone.mtl\n" + faces + "usemtl Missing\nf 1 2 3\n");
    const Bake::Result missing = Bake::loadMeshFile(models + QStringLiteral("/b.obj"), flag(false));
    EXPECT_EQ(missing.message, QStringLiteral("Cannot read material texture: ") + QFileInfo(models).canonicalFilePath()
                                   + QStringLiteral("/gone.png"));
    EXPECT_FALSE(missing.document);
}

TEST(BakeMeshFiles, RefusalsAndCancellation)
{
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("t.obj"));
    writeFile(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\no T\nf 1 2 3\n");
    const QString lines = dir.filePath(QStringLiteral("l.obj"));
    writeFile(lines, "v 0 0 0\nv 1 0 0\no L\nf 1 2\n");

    EXPECT_EQ(Bake::loadMeshFile(dir.filePath(QStringLiteral("none.fbx")), flag(false)).message,
              QStringLiteral("Cannot open mesh file"));
    EXPECT_EQ(Bake::loadMeshFile(lines, flag(false)).message, QStringLiteral("No mesh objects in Bake input"));
    // Canceled before parsing: ufbx stops and reports in its own words.
    const Bake::Result canceled = Bake::loadMeshFile(obj, flag(true));
    EXPECT_TRUE(canceled.message.startsWith(QStringLiteral("ufbx v0.17.1 error: Cancelled"))) << canceled.message.toStdString();
    EXPECT_FALSE(canceled.document);
    EXPECT_TRUE(canceled.info.isEmpty());

    // Any other suffix, or none, is read as FBX.
    const QString renamed = dir.filePath(QStringLiteral("t.mesh"));
    QFile::copy(obj, renamed);
    EXPECT_TRUE(Bake::loadMeshFile(renamed, flag(false)).message.startsWith(QStringLiteral("ufbx v0.17.1 error:")));
    const QString upper = dir.filePath(QStringLiteral("T2.OBJ"));
    QFile::copy(obj, upper);
    EXPECT_EQ(Bake::loadMeshFile(upper, flag(false)).message, QString());
    const QString gltf = dir.filePath(QStringLiteral("x.GlTf"));
    QFile::copy(obj, gltf);
    EXPECT_EQ(Bake::loadMeshFile(gltf, flag(false)).message, QStringLiteral("Invalid glTF/GLB file"));
}

TEST(BakeFbxImport, BlenderCubeIsAZUpMetreLowWithUvs)
{
    const Bake::Result result = Bake::loadFile(fbxFixture("cube_uv.fbx"), flag(false));
    ASSERT_EQ(result.message, QString());
    const auto* cube = objectNamed(result, QStringLiteral("Cube"));
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->role, QStringLiteral("low"));
    EXPECT_EQ(cube->group, QStringLiteral("cube"));
    EXPECT_EQ(cube->mesh->faceCount, 6u);
    EXPECT_EQ(cube->mesh->triangleCount, 12u);
    EXPECT_EQ(cube->mesh->cornerCount, 24u);
    EXPECT_EQ(cube->mesh->uvView, QStringLiteral("uv0"));
    const Box box = worldBox(*cube);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box.size()[k], 2.0f, 1e-4f);
        EXPECT_NEAR(box.centre()[k], 0.0f, 1e-4f);
    }
    EXPECT_EQ(result.info.value(QLatin1String("defaultLowObjects")).toInteger(), 1);
}

TEST(BakeFbxImport, ParentedQuadKeepsItsPlacementAndTexture)
{
    const Bake::Result result = Bake::loadMeshFile(fbxFixture("quad_parent_material.fbx"), flag(false));
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.document->objects.size(), 1u);
    const auto& quad = result.document->objects.front();
    EXPECT_EQ(quad.name, QStringLiteral("Quad"));
    const Box box = worldBox(quad);
    EXPECT_NEAR(box.centre().x(), 1.0f, 1e-4f);
    EXPECT_NEAR(box.centre().y(), 3.0f, 1e-4f);
    EXPECT_NEAR(box.centre().z(), 3.0f, 1e-4f);
    EXPECT_NEAR(box.size().x(), 2.0f, 1e-4f);
    EXPECT_NEAR(box.size().y(), 2.0f, 1e-4f);
    ASSERT_EQ(quad.materials.size(), 1);
    const QJsonObject painted = sceneMaterial(result, quad.materials.at(0).toString());
    EXPECT_EQ(painted.value(QLatin1String("name")).toString(), QStringLiteral("Painted"));
    EXPECT_EQ(decodeSlotImage(painted.value(QLatin1String("baseColorTexture")).toObject()).size(), QSize(4, 4));
}

TEST(BakeFbxImport, VertexColoursBecomeTheColourLayer)
{
    const Bake::Result result = Bake::loadMeshFile(fbxFixture("tri_colors.fbx"), flag(false));
    ASSERT_EQ(result.message, QString());
    const auto* tri = objectNamed(result, QStringLiteral("Tri"));
    ASSERT_TRUE(tri);
    EXPECT_EQ(tri->mesh->colorView, QStringLiteral("color0"));
    const std::vector<float> colours = floats(*tri->mesh, QStringLiteral("color0"));
    ASSERT_EQ(colours.size(), 12u);
    float sum[4] = {};
    for (std::size_t i = 0; i < 12; ++i)
        sum[i % 4] += colours[i];
    EXPECT_NEAR(sum[0], 1.0f, 1e-3f);
    EXPECT_NEAR(sum[1], 1.0f, 1e-3f);
    EXPECT_NEAR(sum[2], 1.0f, 1e-3f);
    EXPECT_NEAR(sum[3], 3.0f, 1e-3f);
}

} // namespace
