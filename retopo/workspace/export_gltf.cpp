// glTF 2.0 export of the Lows: one node and one mesh per Low, polygons triangulated, face corners welded
// into shared vertices by normal and texture coordinates, one primitive per material slot. Always Y-up.

#include "retopo/workspace/mesh_export.h"

#include "geometry/corner_normals.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace Retopo {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "attribute and index data are copied as stored");

void padToFour(QByteArray& bytes, char fill)
{
    while (bytes.size() % 4 != 0)
        bytes.append(fill);
}

bool endsWithGlb(const QString& path)
{
    return path.endsWith(QLatin1String(".glb"), Qt::CaseInsensitive);
}

// The face's normal by Newell's method, unit length; zero for a degenerate face.
QVector3D faceNormal(const std::vector<QVector3D>& positions, const Polygon& face)
{
    QVector3D sum;
    for (std::size_t i = 0; i < face.size(); ++i) {
        const QVector3D& a = positions[face[i]];
        const QVector3D& b = positions[face[(i + 1) % face.size()]];
        sum += QVector3D((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                         (a.x() - b.x()) * (a.y() + b.y()));
    }
    const float length = sum.length();
    return length > 1e-20f && std::isfinite(length) ? sum / length : QVector3D();
}

int slotOf(const QJsonArray& slotValues, std::size_t face)
{
    if (face >= std::size_t(slotValues.size()))
        return -1;
    const QJsonValue value = slotValues.at(qsizetype(face));
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return -1;
    return int(number);
}

struct MeshOutput {
    QJsonArray materials;
    QJsonArray meshes;
    QJsonArray nodes;
    QJsonArray sceneNodes;
};

void appendObject(const Object& object, const QMatrix4x4& conversion, GltfBuffers& buffers, MeshOutput& out,
                  const CancelFlag& cancel)
{
    const Topology& topology = *object.topology;
    // A position no triangulation can handle is refused as what it is.
    for (const QVector3D& p : topology.positions) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            throw std::runtime_error("Non-finite glTF export attribute");
    }
    const CornerFloats cornerNormals = topologyCornerNormals(topology);
    std::vector<QJsonArray> uvs;
    for (const QJsonValue& layer : topology.uvLayers)
        uvs.push_back(layer.toObject().value(QLatin1String("coordinates")).toArray());
    const std::size_t layerCount = uvs.size();
    const std::size_t stride = 3 + 2 * layerCount; // normal and UVs of one welded vertex

    std::vector<float> positions;
    std::vector<float> attributes; // per welded vertex: normal then the UV pairs
    std::vector<std::uint32_t> indices;
    std::vector<int> triangleSlots;
    std::vector<std::int64_t> head(topology.positions.size(), -1); // first welded vertex of each position
    std::vector<std::int64_t> next;                                // next welded vertex of the same position
    std::vector<float> key(stride);

    std::size_t firstCorner = 0;
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        if (isCanceled(cancel))
            throw std::runtime_error("Export canceled");
        const std::vector<std::uint32_t> triangles = topology.faceTriangles(face);
        if (triangles.empty())
            throw std::runtime_error("Cannot export invalid Low polygon to glTF");
        const int slot = slotOf(topology.faceMaterialSlots, f);
        bool faceNormalKnown = false;
        QVector3D fallback;
        for (std::size_t t = 0; t < triangles.size(); t += 3)
            triangleSlots.push_back(slot);
        for (const std::uint32_t vertex : triangles) {
            std::size_t place = 0;
            while (place < face.size() && face[place] != vertex)
                ++place;
            if (place == face.size())
                throw std::runtime_error("Invalid triangulation");
            const std::size_t c = firstCorner + place;
            const QVector3D raw(float(cornerNormals.at(qsizetype(3 * c))), float(cornerNormals.at(qsizetype(3 * c + 1))),
                                float(cornerNormals.at(qsizetype(3 * c + 2))));
            QVector3D normal = normalizeTolerant(conversion.mapVector(raw));
            // A zero normal is no direction at all; readers expect unit normals, so such a corner takes its
            // face's normal, or straight up when the face has no area either.
            if (normal.lengthSquared() == 0.0f && std::isfinite(raw.x()) && std::isfinite(raw.y()) && std::isfinite(raw.z())) {
                if (!faceNormalKnown) {
                    fallback = conversion.mapVector(faceNormal(topology.positions, face)).normalized();
                    if (fallback.lengthSquared() == 0.0f)
                        fallback = QVector3D(0.0f, 1.0f, 0.0f);
                    faceNormalKnown = true;
                }
                normal = fallback;
            }
            key[0] = normal.x();
            key[1] = normal.y();
            key[2] = normal.z();
            for (std::size_t layer = 0; layer < layerCount; ++layer) {
                const QJsonArray& coordinates = uvs[layer];
                if (qsizetype(2 * c + 1) >= coordinates.size())
                    throw std::runtime_error("Incomplete UV layer");
                key[3 + 2 * layer] = float(coordinates.at(qsizetype(2 * c)).toDouble());
                key[4 + 2 * layer] = 1.0f - float(coordinates.at(qsizetype(2 * c + 1)).toDouble());
            }
            std::int64_t found = -1;
            for (std::int64_t candidate = head[vertex]; candidate >= 0; candidate = next[std::size_t(candidate)]) {
                if (std::memcmp(&attributes[std::size_t(candidate) * stride], key.data(), stride * sizeof(float)) == 0) {
                    found = candidate;
                    break;
                }
            }
            if (found < 0) {
                found = std::int64_t(next.size());
                next.push_back(head[vertex]);
                head[vertex] = found;
                const QVector3D p = conversion.map(topology.positions[vertex]);
                positions.insert(positions.end(), {p.x(), p.y(), p.z()});
                attributes.insert(attributes.end(), key.begin(), key.end());
            }
            indices.push_back(std::uint32_t(found));
        }
        firstCorner += face.size();
    }

    const std::size_t vertexCount = next.size();
    std::vector<float> normals(3 * vertexCount);
    std::vector<std::vector<float>> texcoords(layerCount, std::vector<float>(2 * vertexCount));
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const float* record = &attributes[v * stride];
        std::memcpy(&normals[3 * v], record, 3 * sizeof(float));
        for (std::size_t layer = 0; layer < layerCount; ++layer)
            std::memcpy(&texcoords[layer][2 * v], record + 3 + 2 * layer, 2 * sizeof(float));
    }
    QJsonObject attributeAccessors;
    attributeAccessors.insert(QStringLiteral("POSITION"), qint64(addGltfAccessor(buffers, positions, 3)));
    attributeAccessors.insert(QStringLiteral("NORMAL"), qint64(addGltfAccessor(buffers, normals, 3)));
    for (std::size_t layer = 0; layer < layerCount; ++layer)
        attributeAccessors.insert(QStringLiteral("TEXCOORD_") + QString::number(layer),
                                  qint64(addGltfAccessor(buffers, texcoords[layer], 2)));

    const qsizetype materialBase = out.materials.size();
    const qsizetype materialCount = topology.materialNames.size();
    for (const QJsonValue& name : topology.materialNames) {
        out.materials.append(QJsonObject{
            {QStringLiteral("name"), name.isString() ? name.toString() : QString()},
            {QStringLiteral("pbrMetallicRoughness"),
             QJsonObject{{QStringLiteral("metallicFactor"), 0}, {QStringLiteral("roughnessFactor"), 1}}}});
    }

    std::map<int, std::vector<std::uint32_t>> groups;
    for (std::size_t i = 0; i < indices.size(); ++i)
        groups[triangleSlots[i / 3]].push_back(indices[i]);
    QJsonArray primitives;
    for (const auto& [slot, group] : groups) {
        padToFour(buffers.binary, '\0');
        const qsizetype offset = buffers.binary.size();
        buffers.binary.append(reinterpret_cast<const char*>(group.data()), qsizetype(group.size() * 4));
        const qsizetype view = buffers.bufferViews.size();
        buffers.bufferViews.append(QJsonObject{{QStringLiteral("buffer"), 0},
                                               {QStringLiteral("byteOffset"), qint64(offset)},
                                               {QStringLiteral("byteLength"), qint64(group.size() * 4)}});
        const qsizetype accessor = buffers.accessors.size();
        buffers.accessors.append(QJsonObject{{QStringLiteral("bufferView"), qint64(view)},
                                             {QStringLiteral("componentType"), 5125},
                                             {QStringLiteral("count"), qint64(group.size())},
                                             {QStringLiteral("type"), QStringLiteral("SCALAR")}});
        QJsonObject primitive{{QStringLiteral("attributes"), attributeAccessors},
                              {QStringLiteral("indices"), qint64(accessor)},
                              {QStringLiteral("mode"), 4}};
        if (slot >= 0 && slot < materialCount)
            primitive.insert(QStringLiteral("material"), qint64(materialBase + slot));
        primitives.append(primitive);
    }
    const qsizetype mesh = out.meshes.size();
    out.meshes.append(QJsonObject{{QStringLiteral("name"), object.name}, {QStringLiteral("primitives"), primitives}});
    out.sceneNodes.append(qint64(out.nodes.size()));
    out.nodes.append(QJsonObject{{QStringLiteral("mesh"), qint64(mesh)}, {QStringLiteral("name"), object.name}});
}

} // namespace

quint32 addGltfAccessor(GltfBuffers& buffers, const std::vector<float>& values, int components)
{
    padToFour(buffers.binary, '\0');
    // An accessor of no elements is invalid glTF; no writer has a reason to produce one.
    if (values.empty())
        throw std::runtime_error("Empty glTF export attribute");
    const qsizetype offset = buffers.binary.size();
    const std::size_t k = components == 3 ? 3 : 2;
    QJsonArray min;
    QJsonArray max;
    for (std::size_t i = 0; i < k; ++i) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        for (std::size_t at = i; at < values.size(); at += k) {
            const float value = values[at];
            if (!std::isfinite(value))
                throw std::runtime_error("Non-finite glTF export attribute");
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
        min.append(double(lo));
        max.append(double(hi));
    }
    buffers.binary.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(float)));
    const qsizetype view = buffers.bufferViews.size();
    buffers.bufferViews.append(QJsonObject{{QStringLiteral("buffer"), 0},
                                           {QStringLiteral("byteOffset"), qint64(offset)},
                                           {QStringLiteral("byteLength"), qint64(values.size() * 4)}});
    const qsizetype accessor = buffers.accessors.size();
    buffers.accessors.append(QJsonObject{{QStringLiteral("bufferView"), qint64(view)},
                                         {QStringLiteral("componentType"), 5126},
                                         {QStringLiteral("count"), qint64(values.size() / k)},
                                         {QStringLiteral("type"), k == 3 ? QStringLiteral("VEC3") : QStringLiteral("VEC2")},
                                         {QStringLiteral("min"), min},
                                         {QStringLiteral("max"), max}});
    return quint32(accessor);
}

void writeGltfBytes(QIODevice& device, const QByteArray& bytes)
{
    if (device.write(bytes) != bytes.size())
        throw std::runtime_error("Cannot write glTF file");
}

void writeGltfUint32(QIODevice& device, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    if (device.write(bytes, 4) != 4)
        throw std::runtime_error("Cannot write glTF file");
}

QString writeGltf(const QString& path, const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                  const CancelFlag& cancel)
{
    try {
        const QMatrix4x4 conversion = axisConversionMatrix(2, 1, 1, 1) * axisConversionMatrix(sceneAxis, sceneSign, 2, 1);
        GltfBuffers buffers;
        MeshOutput out;
        for (const Object& object : objects) {
            if (!object.topology || object.topology->faces.empty())
                continue;
            appendObject(object, conversion, buffers, out, cancel);
        }
        if (out.meshes.isEmpty())
            throw std::runtime_error("No editable meshes to export");
        const bool glb = endsWithGlb(path);
        QJsonObject buffer{{QStringLiteral("byteLength"), qint64(buffers.binary.size())}};
        if (!glb) {
            buffer.insert(QStringLiteral("uri"),
                          QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(buffers.binary.toBase64()));
        }
        QJsonObject root{{QStringLiteral("asset"),
                          QJsonObject{{QStringLiteral("generator"), QStringLiteral("Tarvox3D")},
                                      {QStringLiteral("version"), QStringLiteral("2.0")}}},
                         {QStringLiteral("scene"), 0},
                         {QStringLiteral("scenes"), QJsonArray{QJsonObject{{QStringLiteral("nodes"), out.sceneNodes}}}},
                         {QStringLiteral("nodes"), out.nodes},
                         {QStringLiteral("meshes"), out.meshes},
                         {QStringLiteral("accessors"), buffers.accessors},
                         {QStringLiteral("bufferViews"), buffers.bufferViews},
                         {QStringLiteral("buffers"), QJsonArray{buffer}}};
        if (!out.materials.isEmpty())
            root.insert(QStringLiteral("materials"), out.materials);
        QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        if (glb) {
            padToFour(json, ' ');
            padToFour(buffers.binary, '\0');
            const quint64 total = quint64(json.size()) + quint64(buffers.binary.size()) + 28;
            if (total > 4294967295ull)
                throw std::runtime_error("GLB exceeds its 4 GiB format limit");
            writeGltfUint32(file, 0x46546C67u);
            writeGltfUint32(file, 2);
            writeGltfUint32(file, quint32(total));
            writeGltfUint32(file, quint32(json.size()));
            writeGltfUint32(file, 0x4E4F534Au);
            writeGltfBytes(file, json);
            writeGltfUint32(file, quint32(buffers.binary.size()));
            writeGltfUint32(file, 0x004E4942u);
            writeGltfBytes(file, buffers.binary);
        } else {
            writeGltfBytes(file, json);
        }
        if (!file.commit())
            return file.errorString();
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace Retopo
