#include "export_fixtures.h"

#include "app/housekeeping/run_leftovers.h"
#include "geometry/corner_normals.h"
#include "meshio/mesh_source.h"
#include "platform/run_folders.h"
#include "retopo/workspace/mesh_export.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>

namespace {

using ExportFixture::low;
using ExportFixture::panel;
using Retopo::Object;
using Retopo::Topology;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every face corner as (position, normal, first-layer UV), rounded, in a frame the caller picks; plus
// the number of triangles the faces make.
using Corner = std::tuple<long, long, long, long, long, long, long, long>;
struct Surface {
    std::set<Corner> corners;
    std::size_t triangles = 0;
};

Surface surfaceOf(const Topology& t, const QMatrix4x4& frame)
{
    Surface s;
    const Retopo::CornerFloats normals = Retopo::topologyCornerNormals(t);
    const QJsonArray uv = t.uvLayers.isEmpty() ? QJsonArray()
                                               : t.uvLayers.first().toObject().value("coordinates").toArray();
    std::size_t c = 0;
    auto r = [](double v, double scale) { return long(std::lround(v * scale)); };
    for (const Retopo::Polygon& face : t.faces) {
        s.triangles += face.size() - 2;
        for (const std::uint32_t v : face) {
            const QVector3D p = frame.map(t.positions[v]);
            const QVector3D n = frame.mapVector(QVector3D(float(normals.at(3 * c)), float(normals.at(3 * c + 1)),
                                                          float(normals.at(3 * c + 2)))).normalized();
            const double u = uv.isEmpty() ? 0 : uv.at(2 * c).toDouble();
            const double w = uv.isEmpty() ? 0 : uv.at(2 * c + 1).toDouble();
            s.corners.insert({r(p.x(), 1e4), r(p.y(), 1e4), r(p.z(), 1e4), r(n.x(), 1e3), r(n.y(), 1e3), r(n.z(), 1e3),
                              r(u, 1e5), r(w, 1e5)});
            ++c;
        }
    }
    return s;
}

// Round trips through the program's own readers, over formats and up axes: what comes back is the Low
// that was written, in the file's frame.
TEST(MeshExport, RoundTripsThroughTheReadersKeepPositionsFacesUVsAndNormals)
{
    struct Case {
        const char* suffix;
        int sceneAxis;
        int sceneSign;
        int choice;   // the export up-axis setting
        int fileAxis; // the up axis the reader must report
        int fileSign;
    } cases[] = {
        {"obj", 1, 1, -1, 1, 1}, {"obj", 2, 1, -1, 2, 1}, {"obj", 1, 1, 2, 2, 1}, {"obj", 2, 1, 1, 1, 1},
        {"obj", 1, -1, -1, 1, -1}, {"fbx", 1, 1, -1, 1, 1}, {"fbx", 2, 1, -1, 2, 1}, {"fbx", 1, 1, 2, 2, 1},
        {"fbx", 2, 1, 1, 1, 1}, {"glb", 1, 1, -1, 2, 1}, {"glb", 2, 1, 1, 2, 1}, {"gltf", 2, -1, -1, 2, 1},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " scene " + std::to_string(c.sceneAxis) + "/" + std::to_string(c.sceneSign)
                     + " choice " + std::to_string(c.choice));
        const std::vector<Object> objects{low("Panel", panel())};
        const QString path = dir.filePath(QStringLiteral("panel.") + c.suffix);
        QFile::remove(path);
        QString message;
        const QString suffix = QString::fromLatin1(c.suffix);
        if (suffix == "obj")
            message = Retopo::writeObj(path, objects, nullptr, c.sceneAxis, c.sceneSign, c.choice);
        else if (suffix == "fbx")
            message = Retopo::checkExportableLows(path, objects, c.sceneAxis, c.sceneSign, c.choice, nullptr);
        else
            message = Retopo::writeGltf(path, objects, c.sceneAxis, c.sceneSign, nullptr);
        ASSERT_EQ(message.toStdString(), "");

        const Retopo::Result read = Retopo::loadMeshSource(path, "target", nullptr);
        ASSERT_EQ(read.message.toStdString(), "");
        ASSERT_EQ(read.objects.size(), 1);
        EXPECT_EQ(read.upAxis, c.fileAxis);
        EXPECT_EQ(read.upSign, c.fileSign);
        ASSERT_TRUE(read.objects.first().topology);
        const Topology& back = *read.objects.first().topology;
        if (suffix == "obj" || suffix == "fbx") {
            // Polygons stay polygons, in order.
            EXPECT_EQ(back.faces, panel().faces);
        }
        // The reader's frame: the file's own for OBJ and FBX, Z up for glTF (its reader turns Y up to Z up).
        const QMatrix4x4 frame = Retopo::axisConversionMatrix(c.sceneAxis, c.sceneSign, c.fileAxis, c.fileSign);
        const Surface expected = surfaceOf(panel(), frame);
        const Surface actual = surfaceOf(back, QMatrix4x4());
        EXPECT_EQ(actual.triangles, expected.triangles);
        EXPECT_EQ(actual.corners, expected.corners);
    }
}

// ---- up axes ----

TEST(MeshExport, UpAxisOfAFileFollowsTheChoiceOrTheCommonSourceAxis)
{
    auto lowWith = [](const QString& id, int axis, int sign, const QString& parent = {}) {
        Object o = low(id, panel(), axis, sign);
        o.parentId = parent;
        return o;
    };
    Object high;
    high.id = "h";
    high.sourceUpAxis = 1;
    high.sourceUpSign = -1;
    Object empty = lowWith("e", 0, 1);
    empty.topology->faces.clear();
    struct Case {
        const char* what;
        std::vector<Object> objects;
        int choice;
        std::pair<int, int> expected;
        bool mixed;
    } cases[] = {
        {"a forced choice", {lowWith("a", 1, 1)}, 2, {2, 1}, false},
        {"mixed sources", {lowWith("a", 2, 1), lowWith("b", 1, 1)}, -1, {}, true},
        {"own axis and the parent's agree", {high, lowWith("a", 1, -1), lowWith("b", -1, 1, "h")}, -1, {1, -1}, false},
        {"no object with faces: the scene's", {empty}, -1, {0, -1}, false},
        {"no axis anywhere: the scene's", {lowWith("a", -1, 1)}, -1, {0, -1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            EXPECT_EQ(Retopo::resolveExportUpAxis(c.objects, 0, -1, c.choice), c.expected);
            EXPECT_FALSE(c.mixed);
        } catch (const std::exception& error) {
            EXPECT_TRUE(c.mixed);
            EXPECT_STREQ(error.what(), "Meshes have different original up axes. Choose Y-up or Z-up for this export.");
        }
    }
}

TEST(MeshExport, AxisRotationsAreExactSignedPermutations)
{
    for (int fromAxis = 0; fromAxis < 3; ++fromAxis) {
        for (int toAxis = 0; toAxis < 3; ++toAxis) {
            for (int fromSign : {-1, 1}) {
                for (int toSign : {-1, 1}) {
                    const QMatrix4x4 m = Retopo::axisConversionMatrix(fromAxis, fromSign, toAxis, toSign);
                    QVector3D from;
                    from[fromAxis] = float(fromSign);
                    QVector3D to;
                    to[toAxis] = float(toSign);
                    EXPECT_EQ(m.mapVector(from), to);
                    EXPECT_FLOAT_EQ(m.determinant(), 1.0f); // a rotation, never a mirror
                    for (int row = 0; row < 4; ++row) {
                        for (int column = 0; column < 4; ++column) {
                            const float value = m(row, column);
                            EXPECT_TRUE(value == 0.0f || value == 1.0f || value == -1.0f) << value;
                        }
                    }
                }
            }
        }
    }
    // A Y-up scene written Y up: the positions are the stored floats, bit for bit.
    QTemporaryDir dir;
    Topology t = panel(false);
    t.positions[1] = QVector3D(0.1f, 1e-7f, -3.3f);
    const QString path = dir.filePath("y.obj");
    ASSERT_EQ(Retopo::writeObj(path, {low("a", t, 1, 1)}, nullptr, 1, 1, 1).toStdString(), "");
    EXPECT_TRUE(readAll(path).contains("\nv 0.100000001 1.00000001e-07 -3.29999995\n"));
    EXPECT_THROW(Retopo::axisConversionMatrix(3, 1, 1, 1), std::runtime_error);
    EXPECT_THROW(Retopo::axisConversionMatrix(1, 0, 1, 1), std::runtime_error);
}

// ---- FBX ----

// The node records of a binary FBX file: name, property bytes and children, by end offsets.
struct Node {
    QByteArray name;
    QByteArray properties;
    std::vector<Node> children;
    qint64 end = 0;
};

std::vector<Node> parseNodes(const QByteArray& bytes, qint64& at, qint64 end)
{
    std::vector<Node> nodes;
    while (at + 13 <= end) {
        const char* p = bytes.constData() + at;
        const qint64 nodeEnd = qFromLittleEndian<qint32>(p);
        if (nodeEnd == 0) {
            at += 13;
            break;
        }
        Node n;
        n.end = nodeEnd;
        const qint64 propertyLength = qFromLittleEndian<qint32>(p + 8);
        const int nameLength = quint8(p[12]);
        n.name = QByteArray(p + 13, nameLength);
        n.properties = bytes.mid(at + 13 + nameLength, propertyLength);
        at += 13 + nameLength + propertyLength;
        if (at < nodeEnd)
            n.children = parseNodes(bytes, at, nodeEnd);
        at = nodeEnd;
        nodes.push_back(std::move(n));
    }
    return nodes;
}

const Node* child(const std::vector<Node>& nodes, const char* name)
{
    for (const Node& n : nodes) {
        if (n.name == name)
            return &n;
    }
    return nullptr;
}

std::vector<qint32> intArray(const QByteArray& property)
{
    std::vector<qint32> values;
    if (property.isEmpty() || property[0] != 'i')
        return values;
    const qint32 count = qFromLittleEndian<qint32>(property.constData() + 1);
    for (qint32 i = 0; i < count; ++i)
        values.push_back(qFromLittleEndian<qint32>(property.constData() + 13 + 4 * i));
    return values;
}

// The value of a "P" entry: the last property, after its four strings.
qint32 pValue(const Node& p)
{
    qint64 at = 0;
    for (int i = 0; i < 4; ++i)
        at += 5 + qFromLittleEndian<qint32>(p.properties.constData() + at + 1);
    return qFromLittleEndian<qint32>(p.properties.constData() + at + 1);
}

TEST(MeshExport, FbxDocumentLayout)
{
    std::vector<Object> objects{low("a", panel()), low("b", TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {5, 5, 5}, {6, 5, 5}}, {{5, 4, 3}}), 2)};
    QByteArray bytes;
    ASSERT_EQ(Retopo::writeFbx(bytes, objects, 2, 1, nullptr).toStdString(), "");
    EXPECT_EQ(bytes.left(27), QByteArray("Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00", 27));
    qint64 at = 27;
    const std::vector<Node> top = parseNodes(bytes, at, bytes.size());
    ASSERT_EQ(top.size(), 11u);
    EXPECT_EQ(top.back().name, "Takes");
    // The footer begins where "Takes" ends: the null record, then the fixed bytes and the padding.
    const qint64 footer = top.back().end;
    EXPECT_EQ(bytes.mid(footer, 13), QByteArray(13, '\0'));
    EXPECT_EQ(bytes.size() - 140 - (footer + 13 + 20), (16 - (footer + 33) % 16));
    EXPECT_EQ((bytes.size() - 140) % 16, 0);

    const Node* objectsNode = child(top, "Objects");
    ASSERT_TRUE(objectsNode);
    ASSERT_EQ(objectsNode->children.size(), 4u);
    // A quad 0-1-4-3 and triangles: the last corner of each face complemented.
    const Node* geometry = &objectsNode->children[0];
    EXPECT_EQ(intArray(child(geometry->children, "PolygonVertexIndex")->properties),
              (std::vector<qint32>{0, 1, 4, -4, 1, 2, -6, 1, 5, -5}));
    EXPECT_EQ(intArray(child(objectsNode->children[2].children, "PolygonVertexIndex")->properties),
              (std::vector<qint32>{5, 4, -4}));
    // Identifiers 1000/1001 and 1002/1003.
    EXPECT_EQ(qFromLittleEndian<qint64>(objectsNode->children[2].properties.constData() + 1), 1002);
    EXPECT_EQ(qFromLittleEndian<qint64>(objectsNode->children[3].properties.constData() + 1), 1003);
    // One UV layer: one LayerElementUV and one Layer holding the normals and the UVs; without UVs a
    // Layer holding only the normals.
    int uvElements = 0;
    int layers = 0;
    for (const Node& n : geometry->children) {
        uvElements += n.name == "LayerElementUV";
        layers += n.name == "Layer";
    }
    EXPECT_EQ(uvElements, 1);
    EXPECT_EQ(layers, 1);
    EXPECT_EQ(child(objectsNode->children[2].children, "Layer")->children.size(), 2u); // Version and the normals
    const Node* definitions = child(top, "Definitions");
    EXPECT_EQ(qFromLittleEndian<qint32>(child(definitions->children, "Count")->properties.constData() + 1), 5);
}

TEST(MeshExport, FbxGlobalSettingsFollowTheUpAxis)
{
    struct Case {
        int axis;
        int sign;
        std::vector<qint32> expected; // UpAxis, UpAxisSign, FrontAxis, FrontAxisSign, CoordAxis, CoordAxisSign
    } cases[] = {{2, 1, {2, 1, 1, -1, 0, 1}}, {1, 1, {1, 1, 2, 1, 0, 1}}, {7, 1, {2, 1, 1, -1, 0, 1}}, {0, -1, {0, -1, 2, 1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        QByteArray bytes;
        ASSERT_EQ(Retopo::writeFbx(bytes, {low("a", panel())}, c.axis, c.sign, nullptr).toStdString(), "");
        qint64 at = 27;
        const std::vector<Node> top = parseNodes(bytes, at, bytes.size());
        const Node* properties = child(child(top, "GlobalSettings")->children, "Properties70");
        std::vector<qint32> values;
        for (int i = 0; i < 6; ++i)
            values.push_back(pValue(properties->children[std::size_t(i)]));
        EXPECT_EQ(values, c.expected);
    }
}

TEST(MeshExport, FbxRefusalsLeaveTheOutputAlone)
{
    Topology loose = panel();
    loose.positions.push_back({9, 9, 9});
    loose.edges.push_back({0, 6});
    Topology reversedSide = panel();
    reversedSide.edges.push_back({4, 1});
    Topology noFaces = panel();
    noFaces.faces.clear();
    Topology badUv = panel();
    QJsonObject layer = badUv.uvLayers.first().toObject();
    QJsonArray coordinates = layer.value("coordinates").toArray();
    coordinates.replace(3, "0.5");
    layer.insert("coordinates", coordinates);
    badUv.uvLayers.replace(0, layer);
    Topology shortUv = panel();
    layer = shortUv.uvLayers.first().toObject();
    coordinates = layer.value("coordinates").toArray();
    coordinates.removeLast();
    layer.insert("coordinates", coordinates);
    shortUv.uvLayers.replace(0, layer);
    Topology nan = panel();
    nan.positions[2].setY(std::numeric_limits<float>::quiet_NaN());
    Object reference = low("r", panel());
    reference.role = "reference";
    auto cancelled = std::make_shared<std::atomic_bool>(true);
    struct Case {
        const char* what;
        std::vector<Object> objects;
        Retopo::CancelFlag cancel;
        const char* message;
    } cases[] = {
        {"loose edge", {low("a", loose)}, nullptr, "Low contains loose edges. Fill or remove them before FBX export."},
        {"a side named backwards is no loose edge", {low("a", reversedSide)}, nullptr, ""},
        {"no faces after a good Low", {low("a", panel()), low("b", noFaces)}, nullptr,
         "A Low has no faces. Fill or remove unfinished Low meshes before export."},
        {"UV as text", {low("a", badUv)}, nullptr, "Invalid Low UV coordinate"},
        {"one UV too few", {low("a", shortUv)}, nullptr, "Incomplete Low UV set"},
        {"NaN position", {low("a", nan)}, nullptr, "Non-finite Low vertex"},
        {"only references", {reference}, nullptr, "No Low surfaces to export"},
        {"cancelled", {low("a", panel())}, cancelled, "Export canceled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray out("kept");
        const QString message = Retopo::writeFbx(out, c.objects, 2, 1, c.cancel);
        EXPECT_EQ(message.toStdString(), c.message);
        if (*c.message) {
            EXPECT_EQ(out, "kept");
        }
    }
}

TEST(MeshExport, FbxPropertyRecords)
{
    EXPECT_EQ(Retopo::fbxStringProperty("Scene"), QByteArray("S\x05\x00\x00\x00Scene", 10));
    EXPECT_EQ(Retopo::fbxStringProperty(""), QByteArray("S\x00\x00\x00\x00", 5));
    for (const auto& [type, label] : {std::pair{"double", "Number"}, {"int", "Integer"}, {"Double", "Integer"}}) {
        const Retopo::FbxNode p = Retopo::fbxPropertyNode("UnitScaleFactor", type, QByteArray("I\1\0\0\0", 5));
        ASSERT_EQ(p.properties.size(), 5u);
        EXPECT_EQ(p.properties[2], Retopo::fbxStringProperty(label));
        EXPECT_EQ(p.properties[3], Retopo::fbxStringProperty(""));
        EXPECT_TRUE(p.children.empty());
    }
}

// ---- glTF ----

QJsonObject gltfJson(const QString& path)
{
    const QByteArray bytes = readAll(path);
    if (bytes.startsWith("glTF")) {
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 12);
        return QJsonDocument::fromJson(bytes.mid(20, length)).object();
    }
    return QJsonDocument::fromJson(bytes).object();
}

TEST(MeshExport, GltfAccessorsPadAndDescribeTheirValues)
{
    Retopo::GltfBuffers buffers;
    EXPECT_EQ(Retopo::addGltfAccessor(buffers, {0, 0, 0, 1, 2, 3}, 3), 0u);
    buffers.binary.append("xyz", 3);
    EXPECT_EQ(Retopo::addGltfAccessor(buffers, {0.5f, -1}, 2), 1u);
    const QJsonObject first = buffers.accessors[0].toObject();
    EXPECT_EQ(first.value("min").toArray(), (QJsonArray{0, 0, 0}));
    EXPECT_EQ(first.value("max").toArray(), (QJsonArray{1, 2, 3}));
    EXPECT_EQ(first.value("count").toInt(), 2);
    EXPECT_EQ(first.value("type").toString(), "VEC3");
    EXPECT_EQ(buffers.bufferViews[1].toObject().value("byteOffset").toInt(), 28); // 24 + 3, padded to 28
    EXPECT_EQ(buffers.accessors[1].toObject().value("type").toString(), "VEC2");

    // A NaN or an empty attribute adds neither a view nor an accessor.
    for (const std::vector<float>& values : {std::vector<float>{0, std::numeric_limits<float>::quiet_NaN()}, std::vector<float>{}}) {
        EXPECT_THROW(Retopo::addGltfAccessor(buffers, values, 2), std::runtime_error);
        EXPECT_EQ(buffers.accessors.size(), 2);
        EXPECT_EQ(buffers.bufferViews.size(), 2);
    }
    try {
        Retopo::addGltfAccessor(buffers, {}, 3);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Empty glTF export attribute");
    }

    QBuffer shortDevice;
    shortDevice.open(QIODevice::ReadOnly);
    EXPECT_THROW(Retopo::writeGltfUint32(shortDevice, 7), std::runtime_error);
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    Retopo::writeGltfUint32(device, 0x46546C67u);
    EXPECT_EQ(device.data(), "glTF");
}

TEST(MeshExport, GltfQuadWeldsCornersAndSplitsMaterialSlots)
{
    QTemporaryDir dir;
    Topology quad = TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    quad.uvLayers.append(QJsonObject{{"coordinates", QJsonArray{0, 0.25, 1, 0.25, 1, 1, 0, 1}}});
    const QString path = dir.filePath("quad.GLB");
    ASSERT_EQ(Retopo::writeGltf(path, {low("q", quad)}, 2, 1, nullptr).toStdString(), "");
    const QByteArray bytes = readAll(path);
    ASSERT_TRUE(bytes.startsWith("glTF"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 8), quint32(bytes.size()));
    QJsonObject root = gltfJson(path);
    EXPECT_FALSE(root.contains("materials"));
    EXPECT_FALSE(root.value("buffers")[0].toObject().contains("uri"));
    const QJsonArray primitives = root.value("meshes")[0].toObject().value("primitives").toArray();
    ASSERT_EQ(primitives.size(), 1);
    const QJsonObject attributes = primitives[0].toObject().value("attributes").toObject();
    EXPECT_EQ(attributes.keys(), (QStringList{"NORMAL", "POSITION", "TEXCOORD_0"}));
    const QJsonArray accessors = root.value("accessors").toArray();
    EXPECT_EQ(accessors[attributes.value("POSITION").toInt()].toObject().value("count").toInt(), 4);
    EXPECT_EQ(accessors[primitives[0].toObject().value("indices").toInt()].toObject().value("count").toInt(), 6);
    // v is flipped: 0.25 becomes 0.75; Z up turns to Y up.
    EXPECT_EQ(accessors[attributes.value("TEXCOORD_0").toInt()].toObject().value("max").toArray(), (QJsonArray{1, 0.75}));
    EXPECT_EQ(accessors[attributes.value("NORMAL").toInt()].toObject().value("max").toArray(), (QJsonArray{0, 1, 0}));

    // Slots 1 and -1 with two material names: the unassigned primitive first, without a material.
    Topology two = TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}});
    two.materialNames = QJsonArray{"A", "B"};
    two.faceMaterialSlots = QJsonArray{1, -1};
    Topology five = two;
    five.faceMaterialSlots = QJsonArray{5, 5};
    const QString text = dir.filePath("two.gltf");
    ASSERT_EQ(Retopo::writeGltf(text, {low("t", two), low("f", five)}, 2, 1, nullptr).toStdString(), "");
    root = gltfJson(text);
    EXPECT_TRUE(root.value("buffers")[0].toObject().value("uri").toString().startsWith("data:application/octet-stream;base64,"));
    const QJsonArray primitivesBySlot = root.value("meshes")[0].toObject().value("primitives").toArray();
    ASSERT_EQ(primitivesBySlot.size(), 2);
    EXPECT_FALSE(primitivesBySlot[0].toObject().contains("material"));
    EXPECT_EQ(primitivesBySlot[1].toObject().value("material").toInt(), 1);
    EXPECT_FALSE(root.value("meshes")[1].toObject().value("primitives")[0].toObject().contains("material"));
    EXPECT_EQ(root.value("materials").toArray().size(), 4);
}

TEST(MeshExport, GltfNormalsAreUnitEvenWhereTheMeshHasNone)
{
    // Stored corner normals of zero length: the corners take their face's normal.
    QTemporaryDir dir;
    Topology quad = TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    for (int i = 0; i < 12; ++i)
        quad.cornerNormals.append(i < 3 ? 0.0 : (i % 3 == 2 ? 1.0 : 0.0));
    const QString path = dir.filePath("zero.glb");
    ASSERT_EQ(Retopo::writeGltf(path, {low("q", quad)}, 2, 1, nullptr).toStdString(), "");
    const QJsonObject root = gltfJson(path);
    const QJsonObject normal = root.value("accessors")[1].toObject();
    EXPECT_EQ(normal.value("min").toArray(), (QJsonArray{0, 1, 0}));
    EXPECT_EQ(normal.value("max").toArray(), (QJsonArray{0, 1, 0}));
}

TEST(MeshExport, GltfRefusalsKeepTheDestination)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.glb");
    ASSERT_TRUE(writeBytes(path, "previous"));
    Topology nanUv = panel();
    QJsonObject layer = nanUv.uvLayers.first().toObject();
    QJsonArray coordinates = layer.value("coordinates").toArray();
    coordinates.replace(5, std::numeric_limits<double>::quiet_NaN());
    layer.insert("coordinates", coordinates);
    nanUv.uvLayers.replace(0, layer);
    Topology nanPosition = panel();
    nanPosition.positions[0].setX(std::numeric_limits<float>::infinity());
    Object reference;
    reference.id = "r";
    struct Case {
        const char* what;
        std::vector<Object> objects;
        const char* message;
    } cases[] = {
        {"NaN in a UV layer", {low("a", nanUv)}, "Non-finite glTF export attribute"},
        {"infinite position", {low("a", nanPosition)}, "Non-finite glTF export attribute"},
        {"nothing editable", {reference}, "No editable meshes to export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Retopo::writeGltf(path, c.objects, 2, 1, nullptr).toStdString(), c.message);
        EXPECT_EQ(readAll(path), "previous");
    }
}

// ---- OBJ ----

TEST(MeshExport, ObjNumbersAreWrittenLikePercentPointNineG)
{
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "1"}, {0.5f, "0.5"}, {-2.25f, "-2.25"}, {0.1f, "0.100000001"}, {123456789.0f, "123456792"},
        {0.00001f, "9.99999975e-06"}, {-0.0f, "-0"}, {100000000.0f, "100000000"}, {1000000000.0f, "1e+09"},
        {0.0f, "0"}, {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"}, {-std::numeric_limits<float>::quiet_NaN(), "-nan(ind)"},
        {std::numeric_limits<float>::signaling_NaN(), "nan(snan)"},
    };
    for (const Case& c : cases) {
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        Retopo::ObjWriter writer(device);
        writer.appendNumber(c.value);
        EXPECT_EQ(writer.buffer().toStdString(), c.text);
    }
}

TEST(MeshExport, ObjBufferFlushesOnlyPastItsBlock)
{
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    Retopo::ObjWriter writer(device);
    writer.appendText(QByteArray(1048574, 'x'));
    writer.appendText("y");
    EXPECT_EQ(writer.buffer().size(), 1048575); // exactly 1048575 bytes stay
    EXPECT_EQ(device.data().size(), 0);
    writer.appendNumber(2.0f);
    EXPECT_TRUE(writer.buffer().isEmpty());
    EXPECT_EQ(device.data().size(), 1048576);

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    Retopo::ObjWriter failing(readOnly);
    failing.appendText("v 1 2 3\n");
    EXPECT_THROW(failing.flush(), std::runtime_error);
    EXPECT_EQ(failing.buffer(), "v 1 2 3\n");
}

TEST(MeshExport, ObjFileLayout)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.obj");
    Topology quad = TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    Object first = low("a", panel(), 1, 1);
    first.name = "Low\nPart";
    ASSERT_EQ(Retopo::writeObj(path, {first, low("b", quad, 1, 1)}, nullptr, 1, 1, -1).toStdString(), "");
    const QList<QByteArray> lines = readAll(path).split('\n');
    EXPECT_EQ(lines[0], "# Tarvox3D OBJ; world coordinates, metres; first UV layer");
    EXPECT_EQ(lines[1], "# Tarvox3D up_axis=Y+");
    EXPECT_EQ(lines[2], "o Low Part");
    EXPECT_EQ(lines[3 + 6 + 10 + 10], "f 1/1/1 2/2/2 5/3/3 4/4/4");
    // The second object: v shifted by 6 vertices, vn by 10 corners, no vt of its own.
    EXPECT_EQ(lines[3 + 6 + 10 + 10 + 3 + 1 + 4 + 4], "f 7//11 8//12 9//13 10//14");
}

TEST(MeshExport, ObjRefusalsKeepTheDestination)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.obj");
    ASSERT_TRUE(writeBytes(path, "previous"));
    Topology line = panel(false);
    line.faces.push_back({0, 1});
    Topology nanNormal = panel();
    for (int i = 0; i < 30; ++i)
        nanNormal.cornerNormals.append(i == 4 ? std::numeric_limits<double>::quiet_NaN() : 0.5);
    Topology shortUv = panel();
    QJsonObject layer = shortUv.uvLayers.first().toObject();
    QJsonArray coordinates = layer.value("coordinates").toArray();
    coordinates.removeLast();
    layer.insert("coordinates", coordinates);
    shortUv.uvLayers.replace(0, layer);
    struct Case {
        const char* what;
        std::vector<Object> objects;
        int choice;
        const char* message;
    } cases[] = {
        {"a face of two vertices", {low("a", line)}, -1, "Invalid OBJ polygon"},
        {"a non-finite normal", {low("a", nanNormal)}, -1, "Invalid OBJ normal"},
        {"one UV too few", {low("a", shortUv)}, -1, "Incomplete OBJ UV layer"},
        {"mixed source axes", {low("a", panel(), 2), low("b", panel(), 1)}, -1,
         "Meshes have different original up axes. Choose Y-up or Z-up for this export."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Retopo::writeObj(path, c.objects, nullptr, 2, 1, c.choice).toStdString(), c.message);
        EXPECT_EQ(readAll(path), "previous");
    }
}

// ---- export command ----

TEST(MeshExport, DestinationCheck)
{
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(writeBytes(folder + "/file.obj", "x"));
    ASSERT_TRUE(QDir(folder).mkdir("sub"));
    ASSERT_EQ(::symlink(QFile::encodeName(folder + "/sub").constData(), QFile::encodeName(folder + "/linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(folder + "/file.obj").constData(), QFile::encodeName(folder + "/link.obj").constData()), 0);
    struct Case {
        QString folder;
        QString path;
        bool overwrite;
        const char* code;
    } cases[] = {
        {folder, folder + "/new.obj", false, ""},
        {folder, folder + "/file.obj", false, "ALREADY_EXISTS"},
        {folder, folder + "/file.obj", true, ""},
        {folder + "/linked", folder + "/linked/new.obj", true, "INVALID_PATH"},
        {folder + "/", folder + "/new.obj", true, "INVALID_PATH"},
        {folder, folder + "/link.obj", true, "INVALID_PATH"},
        {folder, folder + "/sub", true, "INVALID_PATH"},
        {folder + "/missing", folder + "/missing/a.obj", true, "INVALID_PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(Retopo::checkExportPath(c.folder, c.path, c.overwrite).toStdString(), c.code);
    }

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    EXPECT_EQ(Retopo::copyExportFile(empty, target, nullptr), "");
    QBuffer source;
    source.setData("bytes");
    source.open(QIODevice::ReadOnly);
    EXPECT_EQ(Retopo::copyExportFile(source, target, std::make_shared<std::atomic_bool>(true)), "CANCELLED");
    EXPECT_EQ(Retopo::copyExportFile(source, target, nullptr), "");
    EXPECT_EQ(target.data(), "bytes");
}

TEST(MeshExport, ExportCommandCodes)
{
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(writeBytes(folder + "/taken.glb", "previous"));
    ASSERT_TRUE(writeBytes(folder + "/notes.txt", "previous"));
    Object high;
    high.id = "h";
    high.sourceUpAxis = 2;
    Object zUp = low("z", panel(), 2);
    Object yUp = low("y", panel(), 1);
    Object child = low("c", panel());
    child.parentId = "h";
    const std::vector<Object> scene{high, zUp, yUp, child};
    struct Case {
        const char* what;
        QStringList ids;
        QString path;
        bool overwrite;
        int choice;
        const char* code;
    } cases[] = {
        {"no ids", {}, folder + "/a.obj", false, -1, "INVALID_ARGUMENT"},
        {"an id twice", {"z", "z"}, folder + "/a.obj", false, -1, "INVALID_ARGUMENT"},
        {"a reference without mesh", {"h"}, folder + "/a.obj", false, -1, "SCOPE_UNSUPPORTED"},
        {"an unknown id", {"z", "q"}, folder + "/a.obj", false, -1, "NOT_FOUND"},
        {"a relative path", {"z"}, "a.obj", false, -1, "INVALID_PATH"},
        {"a path with ..", {"z"}, folder + "/x/../a.obj", false, -1, "INVALID_PATH"},
        {"a .gltf destination", {"z"}, folder + "/a.gltf", false, -1, "UNSUPPORTED_FORMAT"},
        {"another suffix is never written", {"z"}, folder + "/notes.txt", true, -1, "UNSUPPORTED_FORMAT"},
        {"an existing file without overwrite", {"z"}, folder + "/taken.glb", false, -1, "ALREADY_EXISTS"},
        {"mixed axes as OBJ", {"z", "y"}, folder + "/mixed.obj", false, -1,
         "Meshes have different original up axes. Choose Y-up or Z-up for this export."},
        {"mixed axes as GLB", {"z", "y"}, folder + "/mixed.glb", false, -1, ""},
        {"upper-case suffix", {"z"}, folder + "/upper.OBJ", false, -1, ""},
        {"the parent's axis", {"c", "z"}, folder + "/parent.fbx", false, -1, ""},
        {"overwrite asked", {"z"}, folder + "/taken.glb", true, -1, ""},
        {"choice out of range", {"z"}, folder + "/a.obj", false, 3, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [code, written] = Retopo::exportMeshes(scene, c.ids, 2, 1, c.path, c.overwrite, nullptr, c.choice);
        EXPECT_EQ(code.toStdString(), c.code);
        EXPECT_EQ(written, *c.code ? QString() : c.path);
    }
    EXPECT_EQ(readAll(folder + "/notes.txt"), "previous");
    EXPECT_TRUE(readAll(folder + "/taken.glb").startsWith("glTF"));
    EXPECT_TRUE(readAll(folder + "/upper.OBJ").contains("up_axis=Z+"));
    // Nothing of the staging is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(".tarvox-").size(), 0);

    const auto cancelled = Retopo::exportMeshes(scene, {"z"}, 2, 1, folder + "/c.obj", false,
                                                std::make_shared<std::atomic_bool>(true), -1);
    EXPECT_EQ(cancelled.first, "CANCELLED");
    EXPECT_FALSE(QFileInfo::exists(folder + "/c.obj"));
}

// A selection export stages beside its destination. Its staging folder names this process and is
// recorded in the records folder before it is made, so that what a killed export leaves can be found
// at the next start; the published file gets the mode every new file of the user gets.
TEST(MeshExport, StagingIsRecordedFirstAndThePublishedFileGetsTheUsualMode)
{
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString folder = base + "/exports", records = base + "/records";
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(records));
    QtUi::setStagingRecordFolder(records);
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(events, 0);
    const int recordWatch = ::inotify_add_watch(events, QFile::encodeName(records).constData(), IN_MOVED_TO);
    const int folderWatch = ::inotify_add_watch(events, QFile::encodeName(folder).constData(), IN_CREATE);
    ASSERT_TRUE(recordWatch >= 0 && folderWatch >= 0);

    const std::vector<Object> scene{low("z", panel(), 2)};
    struct Case {
        const char* name;
        mode_t umask;
        bool overwrite;
        unsigned int mode;
    } cases[] = {
        {"a.obj", 022, false, 0644},
        {"b.glb", 002, false, 0664},
        {"c.fbx", 077, false, 0600},
        {"d.obj", 027, true, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mode_t previous = ::umask(c.umask);
        const auto [code, written] =
            Retopo::exportMeshes(scene, {"z"}, 2, 1, folder + "/" + c.name, c.overwrite, nullptr, -1);
        ::umask(previous);
        ASSERT_EQ(code, "");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode);
    }

    // In the order they happened: the first record is complete before the first staging folder is made.
    alignas(inotify_event) char buffer[65536];
    const ssize_t size = ::read(events, buffer, sizeof buffer);
    ::close(events);
    QStringList order;
    for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const QString name = QFile::decodeName(event->len ? event->name : "");
        if (event->wd == recordWatch)
            order << "record";
        else if (name.startsWith(Platform::runFolderPrefix(".tarvox-mesh-", QCoreApplication::applicationPid())))
            order << "staging";
        at += ssize_t(sizeof(inotify_event) + event->len);
    }
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), "record") << order.join(' ').toStdString();
    EXPECT_EQ(order.count("staging"), 4);
    // Each export ends its record and its staging folder.
    QtUi::setStagingRecordFolder({});
    EXPECT_TRUE(QDir(records).isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
}

} // namespace
