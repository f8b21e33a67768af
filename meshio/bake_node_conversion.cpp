#include "meshio/bake_node_conversion.h"

#include "ufbx.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace Bake {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

void throwIfCanceled(const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        fail(QStringLiteral("Canceled"));
}

QString text(const ufbx_string& value)
{
    return QString::fromUtf8(value.data ? value.data : "", qsizetype(value.data ? value.length : 0));
}

// A per-corner attribute that can be read for every corner of the mesh without leaving its arrays.
template <typename Attribute>
bool usable(const Attribute& attribute, std::size_t corners)
{
    if (!attribute.exists)
        return false;
    if (attribute.indices.count < corners || (corners > 0 && (!attribute.indices.data || !attribute.values.data)))
        return false;
    for (std::size_t i = 0; i < corners; ++i)
        if (attribute.indices.data[i] >= attribute.values.count)
            return false;
    return true;
}

struct MaterialUvLayer {
    QString name;
    QString viewName;
    const ufbx_vertex_vec2* attribute = nullptr;
    std::vector<float> values;
};

} // namespace

void convertMeshNode(const ConversionContext& context, std::size_t position)
{
    throwIfCanceled(context.cancel);
    const ufbx_node& node = *context.meshNodes.at(position);
    const ufbx_mesh& mesh = *node.mesh;

    const QString id = QStringLiteral("mesh-") + QString::number(node.typed_id);
    QString name = text(node.name);
    if (name.isEmpty())
        name = QFileInfo(context.filePath).completeBaseName() + u'-' + QString::number(node.typed_id);
    const NameRole role = nameRole(name);

    // Counts and indices come from the file: check them once so that the loops below stay inside the
    // arrays whatever the file claims.
    const std::size_t cornerTotal = mesh.vertex_indices.count;
    const std::size_t vertexTotal = mesh.vertices.count;
    const QString invalid = name + QStringLiteral(": invalid mesh indices");
    if (mesh.num_vertices != vertexTotal || mesh.num_indices != cornerTotal || cornerTotal > UINT32_MAX
        || vertexTotal > UINT32_MAX || (cornerTotal > 0 && !mesh.vertex_indices.data)
        || (vertexTotal > 0 && !mesh.vertices.data) || (mesh.faces.count > 0 && !mesh.faces.data))
        fail(invalid);
    for (std::size_t i = 0; i < cornerTotal; ++i)
        if (mesh.vertex_indices.data[i] >= vertexTotal)
            fail(invalid);

    const bool hasNormals = usable(mesh.vertex_normal, cornerTotal);
    const bool hasUvs = usable(mesh.vertex_uv, cornerTotal);
    const bool hasColors = usable(mesh.vertex_color, cornerTotal);
    const bool hasPositions = usable(mesh.vertex_position, cornerTotal);

    std::vector<MaterialUvLayer> materialLayers;
    for (const ufbx_uv_set& set : mesh.uv_sets) {
        const QString setName = text(set.name);
        if (context.usedUvSets && context.usedUvSets->contains(setName) && usable(set.vertex_uv, cornerTotal))
            materialLayers.push_back(MaterialUvLayer{setName, materialUvViewName(setName), &set.vertex_uv, {}});
    }

    std::vector<float> positions;
    positions.reserve(vertexTotal * 3);
    for (std::size_t v = 0; v < vertexTotal; ++v) {
        const ufbx_vec3& p = mesh.vertices.data[v];
        positions.push_back(float(p.x));
        positions.push_back(float(p.y));
        positions.push_back(float(p.z));
    }

    const std::size_t triangleTotal = mesh.num_triangles;
    const std::size_t faceTotal = mesh.faces.count;
    std::vector<std::uint32_t> cornerVertices, triangleCorners, triangleFaces, faceOffsets, faceSlots, faceSmooth;
    std::vector<float> normals, uvs, colors;
    // Sized for a well-formed mesh; a file whose counts disagree only costs reallocations.
    cornerVertices.reserve(cornerTotal);
    normals.reserve(cornerTotal * 3);
    if (hasUvs)
        uvs.reserve(cornerTotal * 2);
    if (hasColors)
        colors.reserve(cornerTotal * 4);
    for (MaterialUvLayer& layer : materialLayers)
        layer.values.reserve(cornerTotal * 2);
    triangleCorners.reserve(std::min(triangleTotal, cornerTotal) * 3);
    triangleFaces.reserve(std::min(triangleTotal, cornerTotal));
    faceOffsets.reserve(std::min(faceTotal, cornerTotal) + 1);
    faceSlots.reserve(std::min(faceTotal, cornerTotal));
    faceSmooth.reserve(std::min(faceTotal, cornerTotal));
    faceOffsets.push_back(0);
    std::vector<std::uint32_t> scratch(std::min<std::size_t>(mesh.max_face_triangles, cornerTotal) * 3);

    const bool perFaceMaterial = mesh.face_material.count > 0 && mesh.face_material.data;
    const bool perFaceSmoothing = mesh.face_smoothing.count > 0 && mesh.face_smoothing.data;
    std::uint64_t repaired = 0;
    std::uint32_t exported = 0;

    for (std::size_t j = 0; j < faceTotal; ++j) {
        if (j % 4096 == 0)
            throwIfCanceled(context.cancel);
        const ufbx_face face = mesh.faces.data[j];
        const std::uint32_t k = face.num_indices;
        if (k < 3)
            continue;
        const std::uint32_t b = face.index_begin;
        if (std::size_t(b) + k > cornerTotal)
            fail(invalid);
        const std::uint32_t base = std::uint32_t(cornerVertices.size());

        bool haveFaceNormal = false;
        ufbx_vec3 faceNormal{};
        for (std::uint32_t i = b; i < b + k; ++i) {
            cornerVertices.push_back(mesh.vertex_indices.data[i]);

            ufbx_vec3 n{};
            if (hasNormals)
                n = mesh.vertex_normal.values.data[mesh.vertex_normal.indices.data[i]];
            const float x = float(n.x), y = float(n.y), z = float(n.z);
            if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && x * x + y * y + z * z <= 1e-12f) {
                if (!haveFaceNormal) {
                    const ufbx_vec3 w = hasPositions ? ufbx_get_weighted_face_normal(&mesh.vertex_position, face)
                                                     : ufbx_vec3{};
                    const double length = std::hypot(w.x, w.y, w.z);
                    if (!std::isfinite(length) || length <= 0)
                        fail(QStringLiteral("%1: no usable normal at face %2; repair the degenerate face")
                                 .arg(name)
                                 .arg(qulonglong(j) + 1));
                    faceNormal.x = w.x / length;
                    faceNormal.y = w.y / length;
                    faceNormal.z = w.z / length;
                    haveFaceNormal = true;
                }
                n = faceNormal;
                ++repaired;
            }
            normals.push_back(float(n.x));
            normals.push_back(float(n.y));
            normals.push_back(float(n.z));

            if (hasUvs) {
                const ufbx_vec2& uv = mesh.vertex_uv.values.data[mesh.vertex_uv.indices.data[i]];
                uvs.push_back(float(uv.x));
                uvs.push_back(float(uv.y));
            }
            for (MaterialUvLayer& layer : materialLayers) {
                const ufbx_vec2& uv = layer.attribute->values.data[layer.attribute->indices.data[i]];
                layer.values.push_back(float(uv.x));
                layer.values.push_back(float(uv.y));
            }
            if (hasColors) {
                const ufbx_vec4& c = mesh.vertex_color.values.data[mesh.vertex_color.indices.data[i]];
                colors.push_back(float(c.x));
                colors.push_back(float(c.y));
                colors.push_back(float(c.z));
                colors.push_back(float(c.w));
            }
        }

        if (scratch.size() < std::size_t(k - 2) * 3)
            scratch.resize(std::size_t(k - 2) * 3);
        const std::uint32_t triangles = ufbx_triangulate_face(scratch.data(), scratch.size(), &mesh, face);
        for (std::uint32_t t = 0; t < triangles && std::size_t(t) * 3 + 2 < scratch.size(); ++t) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t corner = scratch[t * 3 + c];
                if (corner < b || corner >= b + k)
                    fail(invalid);
                triangleCorners.push_back(corner - b + base);
            }
            triangleFaces.push_back(exported);
        }
        faceOffsets.push_back(std::uint32_t(cornerVertices.size()));
        faceSlots.push_back(perFaceMaterial && j < mesh.face_material.count ? mesh.face_material.data[j] : 0u);
        faceSmooth.push_back(perFaceSmoothing && j < mesh.face_smoothing.count && mesh.face_smoothing.data[j] ? 1u : 0u);
        ++exported;
    }

    // Write the buffer in one allocation: every view, each padded to 4 bytes.
    qsizetype bytes = qsizetype(positions.size() + cornerVertices.size() + normals.size() + triangleCorners.size()
                                + triangleFaces.size() + faceOffsets.size() + faceSlots.size() + uvs.size()
                                + colors.size())
            * 4
        + qsizetype(faceSmooth.size()) + 4;
    for (const MaterialUvLayer& layer : materialLayers)
        bytes += qsizetype(layer.values.size()) * 4;
    ImportedNode result;
    result.buffer.reserve(bytes);
    QJsonObject views;
    const QString f32 = QStringLiteral("float32"), u32 = QStringLiteral("uint32");
    appendBufferView(result.buffer, views, QStringLiteral("positions"), std::span<const float>(positions), 3, f32);
    appendBufferView(result.buffer, views, QStringLiteral("cornerVertices"),
                     std::span<const std::uint32_t>(cornerVertices), 1, u32);
    appendBufferView(result.buffer, views, QStringLiteral("cornerNormals"), std::span<const float>(normals), 3, f32);
    appendBufferView(result.buffer, views, QStringLiteral("triangleCorners"),
                     std::span<const std::uint32_t>(triangleCorners), 3, u32);
    appendBufferView(result.buffer, views, QStringLiteral("triangleFaces"),
                     std::span<const std::uint32_t>(triangleFaces), 1, u32);
    appendBufferView(result.buffer, views, QStringLiteral("faceOffsets"), std::span<const std::uint32_t>(faceOffsets),
                     1, u32);
    appendBufferView(result.buffer, views, QStringLiteral("faceMaterialSlots"),
                     std::span<const std::uint32_t>(faceSlots), 1, u32);
    appendBufferView(result.buffer, views, QStringLiteral("faceSmooth"), std::span<const std::uint32_t>(faceSmooth), 1,
                     QStringLiteral("uint8"));
    QJsonArray uvLayers, colorLayers;
    if (!uvs.empty()) {
        appendBufferView(result.buffer, views, QStringLiteral("uv0"), std::span<const float>(uvs), 2, f32);
        uvLayers.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("UVMap")},
                                    {QStringLiteral("view"), QStringLiteral("uv0")},
                                    {QStringLiteral("active"), true}});
    }
    for (const MaterialUvLayer& layer : materialLayers) {
        appendBufferView(result.buffer, views, layer.viewName, std::span<const float>(layer.values), 2, f32);
        uvLayers.append(QJsonObject{{QStringLiteral("name"), layer.name},
                                    {QStringLiteral("view"), layer.viewName},
                                    {QStringLiteral("active"), false}});
    }
    if (!colors.empty()) {
        appendBufferView(result.buffer, views, QStringLiteral("color0"), std::span<const float>(colors), 4, f32);
        colorLayers.append(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Color")}, {QStringLiteral("view"), QStringLiteral("color0")}});
    }

    result.mesh.insert(QStringLiteral("id"), id);
    result.mesh.insert(QStringLiteral("bufferId"), id);
    result.mesh.insert(QStringLiteral("vertexCount"), qint64(vertexTotal));
    result.mesh.insert(QStringLiteral("cornerCount"), qint64(cornerVertices.size()));
    result.mesh.insert(QStringLiteral("faceCount"), qint64(exported));
    result.mesh.insert(QStringLiteral("triangleCount"), qint64(triangleFaces.size()));
    result.mesh.insert(QStringLiteral("views"), views);
    result.mesh.insert(QStringLiteral("uvLayers"), uvLayers);
    result.mesh.insert(QStringLiteral("colorLayers"), colorLayers);

    const ufbx_matrix& m = node.geometry_to_world;
    const QJsonArray matrix{m.m00, m.m01, m.m02, m.m03, m.m10, m.m11, m.m12, m.m13,
                            m.m20, m.m21, m.m22, m.m23, 0.0,   0.0,   0.0,   1.0};
    QJsonArray materials;
    for (const ufbx_material* material : node.materials)
        if (material)
            materials.append(QStringLiteral("material-") + QString::number(material->typed_id));

    result.object.insert(QStringLiteral("id"), id);
    result.object.insert(QStringLiteral("meshId"), id);
    result.object.insert(QStringLiteral("name"), name);
    result.object.insert(QStringLiteral("role"), role.role);
    result.object.insert(QStringLiteral("group"), role.group);
    result.object.insert(QStringLiteral("matrix"), matrix);
    result.object.insert(QStringLiteral("materials"), materials);

    result.generatedNormals = mesh.generated_normals ? 1 : 0;
    result.defaultRole = role.fromSuffix ? 0 : 1;
    result.repairedNormals = repaired;
    (*context.nodes)[position] = std::move(result);
}

} // namespace Bake
