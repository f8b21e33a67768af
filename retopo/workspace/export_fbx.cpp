// Binary FBX 7400 export of the Lows: geometry only (positions, polygons, per-corner normals and every UV
// layer), one Geometry and one Model per Low, and the fixed header other programs expect. The document is
// built in memory, limited to 1 GiB so that every 32-bit offset stays valid.

#include "retopo/workspace/mesh_export.h"

#include "geometry/corner_normals.h"
#include "geometry/transforms.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"

#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Retopo {

namespace {

constexpr qsizetype fbxSizeLimit = 1073741824;

struct FbxFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
void appendLittle(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof(T));
}

QByteArray intProperty(std::int32_t value)
{
    QByteArray out("I");
    appendLittle(out, value);
    return out;
}

QByteArray longProperty(std::int64_t value)
{
    QByteArray out("L");
    appendLittle(out, value);
    return out;
}

QByteArray doubleProperty(double value)
{
    QByteArray out("D");
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendLittle(out, bits);
    return out;
}

QByteArray rawProperty(const QByteArray& bytes)
{
    QByteArray out("R");
    appendLittle(out, std::int32_t(bytes.size()));
    out.append(bytes);
    return out;
}

// Arrays are written as one block: the host is little-endian on every platform the program ships on.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "array properties are copied as stored");

QByteArray intArray(const std::vector<std::int32_t>& values)
{
    QByteArray out;
    out.reserve(qsizetype(13 + values.size() * sizeof(std::int32_t)));
    out.append('i');
    appendLittle(out, std::int32_t(values.size()));
    appendLittle(out, std::int32_t(0));
    appendLittle(out, std::int32_t(values.size() * sizeof(std::int32_t)));
    out.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(std::int32_t)));
    return out;
}

// An array property of `count` elements whose values the caller writes in place after the 13-byte
// header, so that large arrays are built once instead of being collected and copied.
QByteArray arrayProperty(char code, std::size_t count, std::size_t elementSize)
{
    QByteArray out(qsizetype(13 + count * elementSize), Qt::Uninitialized);
    out[0] = code;
    qToLittleEndian(std::int32_t(count), out.data() + 1);
    qToLittleEndian(std::int32_t(0), out.data() + 5);
    qToLittleEndian(std::int32_t(count * elementSize), out.data() + 9);
    return out;
}

template <typename T>
void put(char*& cursor, T value)
{
    std::memcpy(cursor, &value, sizeof(T));
    cursor += sizeof(T);
}

FbxNode node(const char* name, std::vector<QByteArray> properties = {}, std::vector<FbxNode> children = {})
{
    return FbxNode{QByteArray(name), std::move(properties), std::move(children)};
}

void serialize(QByteArray& out, const FbxNode& n)
{
    const qsizetype start = out.size();
    out.append(13, '\0');
    out.append(n.name);
    qsizetype propertyBytes = 0;
    for (const QByteArray& property : n.properties) {
        out.append(property);
        propertyBytes += property.size();
    }
    for (const FbxNode& child : n.children)
        serialize(out, child);
    if (!n.children.empty() || n.properties.empty())
        out.append(13, '\0');
    char* header = out.data() + start;
    qToLittleEndian(std::int32_t(out.size()), header);
    qToLittleEndian(std::int32_t(n.properties.size()), header + 4);
    qToLittleEndian(std::int32_t(propertyBytes), header + 8);
    header[12] = char(quint8(n.name.size()));
    if (out.size() > fbxSizeLimit)
        throw FbxFailure("FBX exceeds the 1 GiB export limit");
}

// The bytes serialize() appends for the node, so that the output is allocated once.
qsizetype serializedSize(const FbxNode& n)
{
    qsizetype size = 13 + n.name.size();
    for (const QByteArray& property : n.properties)
        size += property.size();
    for (const FbxNode& child : n.children)
        size += serializedSize(child);
    if (!n.children.empty() || n.properties.empty())
        size += 13;
    return size;
}

bool finite(float value)
{
    return std::isfinite(value);
}

// The Geometry and Model nodes of one Low, validated as they are built.
std::pair<FbxNode, FbxNode> lowNodes(const Object& object, std::int64_t id)
{
    const Topology& topology = *object.topology;
    if (topology.faces.empty())
        throw FbxFailure("A Low has no faces. Fill or remove unfinished Low meshes before export.");
    QByteArray vertices = arrayProperty('d', topology.positions.size() * 3, sizeof(double));
    char* cursor = vertices.data() + 13;
    for (const QVector3D& p : topology.positions) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!finite(p[axis]))
                throw FbxFailure("Non-finite Low vertex");
            put(cursor, double(p[axis]));
        }
    }
    const std::size_t vertexCount = topology.positions.size();
    std::size_t corners = 0;
    for (const Polygon& face : topology.faces)
        corners += face.size();
    QByteArray polygonIndices = arrayProperty('i', corners, sizeof(std::int32_t));
    cursor = polygonIndices.data() + 13;
    std::vector<std::uint64_t> sides;
    sides.reserve(corners);
    for (const Polygon& face : topology.faces) {
        if (face.size() < 3)
            throw FbxFailure("Invalid Low face");
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t index = face[i];
            if (index >= vertexCount)
                throw FbxFailure("Invalid Low vertex index");
            put(cursor, i + 1 == face.size() ? ~std::int32_t(index) : std::int32_t(index));
            sides.push_back(unorderedPairKey(index, face[(i + 1) % face.size()]));
        }
    }
    std::sort(sides.begin(), sides.end());
    for (const auto& edge : topology.edges) {
        if (!std::binary_search(sides.begin(), sides.end(), unorderedPairKey(edge[0], edge[1])))
            throw FbxFailure("Low contains loose edges. Fill or remove them before FBX export.");
    }
    const CornerFloats cornerNormals = topologyCornerNormals(topology);
    QByteArray normals = arrayProperty('d', 3 * corners, sizeof(double));
    cursor = normals.data() + 13;
    for (qsizetype i = 0; i < cornerNormals.size(); ++i) {
        const double value = cornerNormals.at(i);
        if (!std::isfinite(value))
            throw FbxFailure("Invalid Low normal");
        if (std::size_t(i) < 3 * corners)
            put(cursor, value);
    }
    if (std::size_t(cornerNormals.size()) != 3 * corners)
        throw FbxFailure("Incomplete Low normals");

    struct UvLayer {
        QByteArray name;
        QByteArray values;
    };
    std::vector<UvLayer> layers;
    for (const QJsonValue& layerValue : topology.uvLayers) {
        const QJsonObject layer = layerValue.toObject();
        const QJsonArray coordinates = layer.value(QLatin1String("coordinates")).toArray();
        if (std::size_t(coordinates.size()) != 2 * corners)
            throw FbxFailure("Incomplete Low UV set");
        UvLayer out;
        out.name = layer.value(QLatin1String("name")).toString().toUtf8();
        out.values = arrayProperty('d', 2 * corners, sizeof(double));
        cursor = out.values.data() + 13;
        for (const QJsonValue& value : coordinates) {
            if (!value.isDouble() || !std::isfinite(value.toDouble()))
                throw FbxFailure("Invalid Low UV coordinate");
            put(cursor, value.toDouble());
        }
        layers.push_back(std::move(out));
    }

    const QByteArray name = object.name.toUtf8();
    FbxNode geometry = node("Geometry", {longProperty(id), fbxStringProperty(name + QByteArray("\0\1Geometry", 10)),
                                         fbxStringProperty("Mesh")});
    geometry.children.push_back(node("GeometryVersion", {intProperty(124)}));
    geometry.children.push_back(node("Vertices", {std::move(vertices)}));
    geometry.children.push_back(node("PolygonVertexIndex", {std::move(polygonIndices)}));
    geometry.children.push_back(node("LayerElementNormal", {intProperty(0)},
                                     {node("Version", {intProperty(101)}), node("Name", {fbxStringProperty("")}),
                                      node("MappingInformationType", {fbxStringProperty("ByPolygonVertex")}),
                                      node("ReferenceInformationType", {fbxStringProperty("Direct")}),
                                      node("Normals", {std::move(normals)})}));
    std::vector<std::int32_t> uvIndex(corners);
    for (std::size_t i = 0; i < corners; ++i)
        uvIndex[i] = std::int32_t(i);
    const QByteArray uvIndexProperty = layers.empty() ? QByteArray() : intArray(uvIndex);
    for (std::size_t k = 0; k < layers.size(); ++k) {
        geometry.children.push_back(node("LayerElementUV", {intProperty(std::int32_t(k))},
                                         {node("Version", {intProperty(101)}),
                                          node("Name", {fbxStringProperty(layers[k].name)}),
                                          node("MappingInformationType", {fbxStringProperty("ByPolygonVertex")}),
                                          node("ReferenceInformationType", {fbxStringProperty("IndexToDirect")}),
                                          node("UV", {std::move(layers[k].values)}),
                                          node("UVIndex", {uvIndexProperty})}));
    }
    const std::size_t layerCount = std::max<std::size_t>(1, layers.size());
    for (std::size_t l = 0; l < layerCount; ++l) {
        FbxNode layer = node("Layer", {intProperty(std::int32_t(l))}, {node("Version", {intProperty(100)})});
        if (l == 0) {
            layer.children.push_back(node("LayerElement", {},
                                          {node("Type", {fbxStringProperty("LayerElementNormal")}),
                                           node("TypedIndex", {intProperty(0)})}));
        }
        if (l < layers.size()) {
            layer.children.push_back(node("LayerElement", {},
                                          {node("Type", {fbxStringProperty("LayerElementUV")}),
                                           node("TypedIndex", {intProperty(std::int32_t(l))})}));
        }
        geometry.children.push_back(std::move(layer));
    }

    FbxNode model = node("Model", {longProperty(id + 1), fbxStringProperty(name + QByteArray("\0\1Model", 7)),
                                   fbxStringProperty("Mesh")});
    model.children.push_back(node("Version", {intProperty(232)}));
    model.children.push_back(node("Properties70", {}, {fbxPropertyNode("DefaultAttributeIndex", "int", intProperty(0))}));
    QByteArray shading("C");
    shading.append(char(1));
    model.children.push_back(node("Shading", {shading}));
    model.children.push_back(node("Culling", {fbxStringProperty("CullingOff")}));
    return {std::move(geometry), std::move(model)};
}

} // namespace

QByteArray fbxStringProperty(const QByteArray& bytes)
{
    QByteArray out("S");
    appendLittle(out, std::int32_t(bytes.size()));
    out.append(bytes);
    return out;
}

QByteArray fbxStringProperty(const char* text)
{
    return fbxStringProperty(QByteArray(text));
}

FbxNode fbxPropertyNode(const char* name, const char* type, const QByteArray& value)
{
    const bool number = std::strcmp(type, "double") == 0;
    return FbxNode{QByteArray("P"),
                   {fbxStringProperty(name), fbxStringProperty(type), fbxStringProperty(number ? "Number" : "Integer"),
                    fbxStringProperty(""), value},
                   {}};
}

QString writeFbx(QByteArray& output, const std::vector<Object>& objects, int upAxis, int upSign,
                 const CancelFlag& cancel)
{
    try {
        const std::int32_t up = std::clamp(upAxis, 0, 2);
        const std::int32_t sign = upSign;
        FbxNode objectsNode = node("Objects");
        FbxNode connections = node("Connections");
        std::int64_t id = 1000;
        std::int32_t lows = 0;
        for (const Object& object : objects) {
            if (isCanceled(cancel))
                return QStringLiteral("Export canceled");
            if (object.role != QLatin1String("target") || !object.topology || object.topology->positions.empty())
                continue;
            auto [geometry, model] = lowNodes(object, id);
            objectsNode.children.push_back(std::move(geometry));
            objectsNode.children.push_back(std::move(model));
            connections.children.push_back(node("C", {fbxStringProperty("OO"), longProperty(id), longProperty(id + 1)}));
            connections.children.push_back(node("C", {fbxStringProperty("OO"), longProperty(id + 1), longProperty(0)}));
            id += 2;
            ++lows;
        }
        if (lows == 0)
            return QStringLiteral("No Low surfaces to export");

        const std::int32_t front = up == 2 ? 1 : 2;
        const std::int32_t frontSign = up == 1 ? sign : -sign;
        std::vector<FbxNode> top;
        top.push_back(node("FBXHeaderExtension", {},
                           {node("FBXHeaderVersion", {intProperty(1003)}), node("FBXVersion", {intProperty(7400)}),
                            node("EncryptionType", {intProperty(0)}), node("Creator", {fbxStringProperty("Tarvox3D")})}));
        top.push_back(node("FileId", {rawProperty(QByteArray::fromHex("28b32aebb624ccc2bfc8b02aa92bfcf1"))}));
        top.push_back(node("CreationTime", {fbxStringProperty("1970-01-01 10:00:00:000")}));
        top.push_back(node("Creator", {fbxStringProperty("Tarvox3D")}));
        top.push_back(node("GlobalSettings", {},
                           {node("Version", {intProperty(1000)}),
                            node("Properties70", {},
                                 {fbxPropertyNode("UpAxis", "int", intProperty(up)),
                                  fbxPropertyNode("UpAxisSign", "int", intProperty(sign)),
                                  fbxPropertyNode("FrontAxis", "int", intProperty(front)),
                                  fbxPropertyNode("FrontAxisSign", "int", intProperty(frontSign)),
                                  fbxPropertyNode("CoordAxis", "int", intProperty(3 - up - front)),
                                  fbxPropertyNode("CoordAxisSign", "int", intProperty(1)),
                                  fbxPropertyNode("UnitScaleFactor", "double", doubleProperty(100.0)),
                                  fbxPropertyNode("OriginalUnitScaleFactor", "double", doubleProperty(100.0))})}));
        top.push_back(node("Documents", {},
                           {node("Count", {intProperty(1)}),
                            node("Document", {longProperty(1), fbxStringProperty("Scene"), fbxStringProperty("Scene")},
                                 {node("Properties70"), node("RootNode", {longProperty(0)})})}));
        top.push_back(node("References"));
        auto objectType = [](const char* type, std::int32_t count, const char* templateName) {
            FbxNode result = node("ObjectType", {fbxStringProperty(type)}, {node("Count", {intProperty(count)})});
            if (templateName)
                result.children.push_back(node("PropertyTemplate", {fbxStringProperty(templateName)}, {node("Properties70")}));
            return result;
        };
        top.push_back(node("Definitions", {},
                           {node("Version", {intProperty(100)}), node("Count", {intProperty(2 * lows + 1)}),
                            objectType("GlobalSettings", 1, nullptr), objectType("Geometry", lows, "FbxMesh"),
                            objectType("Model", lows, "FbxNode")}));
        top.push_back(std::move(objectsNode));
        top.push_back(std::move(connections));
        top.push_back(node("Takes", {}, {node("Current", {fbxStringProperty("")})}));

        qsizetype total = 27 + 13 + 16 + 4 + 16 + 4 + 120 + 16;
        for (const FbxNode& n : top)
            total += serializedSize(n);
        if (total > fbxSizeLimit)
            return QStringLiteral("FBX exceeds the 1 GiB export limit");
        QByteArray out;
        out.reserve(total);
        out.append("Kaydara FBX Binary  ");
        out.append(QByteArray::fromHex("001a00"));
        appendLittle(out, std::uint32_t(7400));
        for (const FbxNode& n : top)
            serialize(out, n);
        out.append(13, '\0');
        out.append(QByteArray::fromHex("fabcab09d0c8d466b176fb831cf7267e"));
        out.append(4, '\0');
        out.append(16 - int(out.size() % 16), '\0');
        appendLittle(out, std::uint32_t(7400));
        out.append(120, '\0');
        out.append(QByteArray::fromHex("f85a8c6adef5d97eece90ce3758f290b"));
        if (isCanceled(cancel))
            return QStringLiteral("Export canceled");
        output = std::move(out);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QString writeFbxFile(const QString& path, const std::vector<Object>& objects, int upAxis, int upSign,
                     const CancelFlag& cancel)
{
    QByteArray bytes;
    const QString message = writeFbx(bytes, objects, upAxis, upSign, cancel);
    if (!message.isEmpty())
        return message;
    if (isCanceled(cancel))
        return QStringLiteral("Export canceled");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Could not save FBX: ") + file.errorString();
    return {};
}

QString checkExportableLows(const QString& path, const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                            int exportUpAxis, const CancelFlag& cancel)
{
    try {
        const auto [axis, sign] = resolveExportUpAxis(objects, sceneAxis, sceneSign, exportUpAxis);
        const QMatrix4x4 conversion = axisConversionMatrix(sceneAxis, sceneSign, axis, sign);
        std::vector<Object> converted;
        for (const Object& object : objects) {
            if (object.role != QLatin1String("target") || !object.topology || object.topology->positions.empty())
                continue;
            if (isCanceled(cancel))
                return QStringLiteral("Export canceled");
            if (object.topology->faces.empty())
                return QStringLiteral("A Low has no faces. Fill or remove unfinished Low meshes before export.");
            // The same convention writes the positions exactly as they are.
            converted.push_back(conversion.isIdentity() ? object : applyObjectTransform(object, conversion, cancel));
        }
        return writeFbxFile(path, converted, axis, sign, cancel);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace Retopo
