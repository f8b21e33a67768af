#include "meshio/gltf_scene_loader.h"

#include "bake/model/read_document.h"
#include "meshio/bake_import_record.h"
#include "meshio/bake_materials.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace Gltf {

namespace {

constexpr std::size_t kMaxIndex = 2147483647;
constexpr qsizetype kMaxDataUri = 100663296;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

void throwIfCanceled(const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        fail(QStringLiteral("Import canceled"));
}

cgltf_result readFile(const cgltf_memory_options*, const cgltf_file_options*, const char* path, cgltf_size* size,
                      void** data)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return cgltf_result_file_not_found;
    const qint64 length = file.size();
    if (length < 0)
        return cgltf_result_io_error;
    const cgltf_size expected = size ? *size : 0;
    if (expected > 0 && cgltf_size(length) < expected)
        return cgltf_result_data_too_short;
    void* bytes = std::malloc(std::size_t(std::max<qint64>(length, 1)));
    if (!bytes)
        return cgltf_result_out_of_memory;
    qint64 got = 0;
    while (got < length) {
        const qint64 n = file.read(static_cast<char*>(bytes) + got, length - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got != length) {
        std::free(bytes);
        return cgltf_result_io_error;
    }
    if (size)
        *size = cgltf_size(length);
    *data = bytes;
    return cgltf_result_success;
}

void releaseFile(const cgltf_memory_options*, const cgltf_file_options*, void* data, cgltf_size)
{
    std::free(data);
}

struct DataDeleter {
    void operator()(cgltf_data* data) const { cgltf_free(data); }
};

bool hasScheme(const char* uri)
{
    if (!uri || !((uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z')))
        return false;
    for (const char* c = uri + 1; *c; ++c) {
        if (*c == ':')
            return true;
        const bool schemeChar = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')
            || *c == '+' || *c == '-' || *c == '.';
        if (!schemeChar)
            return false;
    }
    return false;
}

QString nodeText(const char* text)
{
    return QString::fromUtf8(text ? text : "");
}

// Tolerant normalisation: unit-length vectors stay, near-zero ones become zero, others are scaled.
void normalizeTolerant(double& x, double& y, double& z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    if (std::fabs(length - 1.0) <= 1e-5)
        return;
    if (length <= 1e-5) {
        x = y = z = 0;
        return;
    }
    x /= length;
    y /= length;
    z /= length;
}

// Reads the indices of a non-sparse scalar index accessor, every one checked against its view.
class IndexReader {
public:
    explicit IndexReader(const cgltf_accessor* accessor)
    {
        if (!accessor)
            return;
        size_ = cgltf_component_size(accessor->component_type);
        if (accessor->component_type != cgltf_component_type_r_8u && accessor->component_type != cgltf_component_type_r_16u
            && accessor->component_type != cgltf_component_type_r_32u)
            fail(QStringLiteral("Invalid glTF accessors or geometry"));
        type_ = accessor->component_type;
        const cgltf_buffer_view* view = accessor->buffer_view;
        if (!view)
            return; // no data: every index reads as 0
        std::size_t available = 0;
        const unsigned char* base = nullptr;
        if (view->data) {
            base = static_cast<const unsigned char*>(view->data);
            available = view->size;
        } else if (view->buffer && view->buffer->data && view->offset <= view->buffer->size
                   && view->size <= view->buffer->size - view->offset) {
            base = static_cast<const unsigned char*>(view->buffer->data) + view->offset;
            available = view->size;
        }
        stride_ = accessor->stride ? accessor->stride : size_;
        const std::size_t count = accessor->count;
        if (!base || count == 0) {
            if (count > 0)
                fail(QStringLiteral("Invalid glTF accessors or geometry"));
            return;
        }
        if (accessor->offset > available || size_ > available - accessor->offset
            || (count - 1) > (available - accessor->offset - size_) / stride_)
            fail(QStringLiteral("Invalid glTF accessors or geometry"));
        data_ = base + accessor->offset;
    }

    std::size_t operator()(std::size_t index) const
    {
        if (!data_)
            return 0;
        const unsigned char* p = data_ + index * stride_;
        switch (type_) {
        case cgltf_component_type_r_8u:
            return p[0];
        case cgltf_component_type_r_16u:
            return std::size_t(p[0]) | std::size_t(p[1]) << 8;
        default:
            return std::size_t(p[0]) | std::size_t(p[1]) << 8 | std::size_t(p[2]) << 16 | std::size_t(p[3]) << 24;
        }
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t stride_ = 0;
    std::size_t size_ = 0;
    cgltf_component_type type_ = cgltf_component_type_invalid;
};

const QString kInputs[4] = {QStringLiteral("baseColor"), QStringLiteral("roughness"), QStringLiteral("metallic"),
                            QStringLiteral("occlusion")};

// The state of the node being converted.
struct NodeState {
    std::vector<float> positions;
    std::vector<std::uint32_t> cornerVertices, triangleCorners, triangleFaces, faceOffsets{0}, faceSlots, faceSmooth;
    std::vector<float> normals;
    std::map<int, std::vector<float>> uvSets;
    std::unordered_map<const cgltf_accessor*, std::uint32_t> positionBase;
    std::map<std::size_t, QJsonObject> changedMaterials;
};

struct LoadState {
    const cgltf_data* data = nullptr;
    std::shared_ptr<std::atomic_bool> cancel;
    QJsonArray materials;
    std::size_t defaultMaterial = 0;
};

void convertPrimitive(const LoadState& load, NodeState& node, const cgltf_primitive& primitive)
{
    throwIfCanceled(load.cancel);
    if (primitive.has_draco_mesh_compression || primitive.targets_count > 0)
        fail(QStringLiteral("Compressed or morph-target glTF is not supported yet"));
    const cgltf_primitive_type type = primitive.type;
    if (type != cgltf_primitive_type_triangles && type != cgltf_primitive_type_triangle_strip
        && type != cgltf_primitive_type_triangle_fan)
        fail(QStringLiteral("Only triangle surfaces are supported in glTF"));

    const cgltf_accessor* positionAccessor = nullptr;
    const cgltf_accessor* normalAccessor = nullptr;
    std::map<int, const cgltf_accessor*> texcoordAccessors;
    for (std::size_t a = 0; a < primitive.attributes_count; ++a) {
        const cgltf_attribute& attribute = primitive.attributes[a];
        if (attribute.type == cgltf_attribute_type_position && !positionAccessor)
            positionAccessor = attribute.data;
        else if (attribute.type == cgltf_attribute_type_normal && !normalAccessor)
            normalAccessor = attribute.data;
        else if (attribute.type == cgltf_attribute_type_texcoord && attribute.index >= 0)
            texcoordAccessors.emplace(attribute.index, attribute.data);
    }
    const std::vector<float> positions = readAttribute(positionAccessor, 3);
    const std::size_t positionCount = positions.size() / 3;
    std::vector<float> normals;
    if (normalAccessor) {
        if (normalAccessor->count != positionCount)
            fail(QStringLiteral("glTF normal count mismatch"));
        normals = readAttribute(normalAccessor, 3);
    }
    std::map<int, std::vector<float>> uvs;
    for (const auto& [set, accessor] : texcoordAccessors) {
        if (!accessor || accessor->count != positionCount)
            fail(QStringLiteral("glTF UV count mismatch"));
        uvs.emplace(set, readAttribute(accessor, 2));
    }

    const std::size_t cornersBefore = node.cornerVertices.size();
    for (const auto& entry : uvs) {
        std::vector<float>& values = node.uvSets[entry.first];
        values.resize(cornersBefore * 2, 0.0f);
    }

    if (node.positions.size() / 3 + positionCount > kMaxIndex)
        fail(QStringLiteral("glTF mesh exceeds index capacity"));
    std::uint32_t base = 0;
    if (const auto found = node.positionBase.find(positionAccessor); found != node.positionBase.end()) {
        base = found->second;
    } else {
        base = std::uint32_t(node.positions.size() / 3);
        node.positions.insert(node.positions.end(), positions.begin(), positions.end());
        node.positionBase.emplace(positionAccessor, base);
    }

    std::size_t k = positionCount;
    if (primitive.indices) {
        if (primitive.indices->is_sparse || primitive.indices->type != cgltf_type_scalar)
            fail(QStringLiteral("Sparse glTF indices are not supported"));
        k = primitive.indices->count;
    }
    if (k < 3 || (type == cgltf_primitive_type_triangles && k % 3 != 0))
        fail(QStringLiteral("Invalid glTF triangle count"));
    const std::size_t triangles = type == cgltf_primitive_type_triangles ? k / 3 : k - 2;
    const IndexReader readIndex(primitive.indices);
    const auto index = [&](std::size_t i) { return primitive.indices ? readIndex(i) : i; };

    std::size_t slot = load.defaultMaterial;
    if (primitive.material) {
        const std::ptrdiff_t m = primitive.material - load.data->materials;
        if (m < 0 || std::size_t(m) >= load.data->materials_count)
            fail(QStringLiteral("Invalid glTF accessors or geometry"));
        slot = std::size_t(m);
    }

    // The node's UV sets in ascending order, each with this primitive's values when it has the set.
    struct UvTarget {
        std::vector<float>* nodeValues;
        const std::vector<float>* values;
    };
    std::vector<UvTarget> uvTargets;
    for (auto& [set, values] : node.uvSets) {
        const auto own = uvs.find(set);
        uvTargets.push_back(UvTarget{&values, own == uvs.end() ? nullptr : &own->second});
    }

    std::size_t produced = 0;
    for (std::size_t j = 0; j < triangles; ++j) {
        if (j % 4096 == 0)
            throwIfCanceled(load.cancel);
        std::size_t i[3];
        if (type == cgltf_primitive_type_triangles) {
            i[0] = index(3 * j), i[1] = index(3 * j + 1), i[2] = index(3 * j + 2);
        } else if (type == cgltf_primitive_type_triangle_strip) {
            if (j % 2 == 0)
                i[0] = index(j), i[1] = index(j + 1), i[2] = index(j + 2);
            else
                i[0] = index(j + 1), i[1] = index(j), i[2] = index(j + 2);
        } else {
            i[0] = index(0), i[1] = index(j + 1), i[2] = index(j + 2);
        }
        for (std::size_t c : i)
            if (c >= positionCount)
                fail(QStringLiteral("glTF index out of range"));
        if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2])
            continue;

        const float* a = &positions[i[0] * 3];
        const float* b = &positions[i[1] * 3];
        const float* c = &positions[i[2] * 3];
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        double nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
        const double largest = std::max({std::fabs(nx), std::fabs(ny), std::fabs(nz)});
        if (largest > 0) {
            nx /= largest;
            ny /= largest;
            nz /= largest;
        }
        normalizeTolerant(nx, ny, nz);

        for (std::size_t corner : i) {
            if (node.cornerVertices.size() >= kMaxIndex)
                fail(QStringLiteral("glTF mesh exceeds corner capacity"));
            node.triangleCorners.push_back(std::uint32_t(node.cornerVertices.size()));
            node.cornerVertices.push_back(base + std::uint32_t(corner));
            if (!normals.empty()) {
                node.normals.insert(node.normals.end(), normals.begin() + std::ptrdiff_t(corner * 3),
                                    normals.begin() + std::ptrdiff_t(corner * 3 + 3));
            } else {
                node.normals.push_back(float(nx));
                node.normals.push_back(float(ny));
                node.normals.push_back(float(nz));
            }
            for (const UvTarget& target : uvTargets) {
                if (target.values) {
                    target.nodeValues->push_back((*target.values)[corner * 2]);
                    target.nodeValues->push_back(1.0f - (*target.values)[corner * 2 + 1]);
                } else {
                    target.nodeValues->push_back(0.0f);
                    target.nodeValues->push_back(0.0f);
                }
            }
        }
        node.triangleFaces.push_back(std::uint32_t(node.faceSlots.size()));
        node.faceOffsets.push_back(std::uint32_t(node.cornerVertices.size()));
        node.faceSlots.push_back(std::uint32_t(slot));
        node.faceSmooth.push_back(1);
        ++produced;
    }

    if (produced == 0 || slot >= std::size_t(load.materials.size()))
        return;
    // A texture may only sample a UV set that this primitive has; otherwise its input is unsupported
    // for this node, in the node's own copy of the material.
    const auto changed = node.changedMaterials.find(slot);
    const QJsonObject material = changed != node.changedMaterials.end() ? changed->second
                                                                         : load.materials.at(qsizetype(slot)).toObject();
    QJsonObject updated = material;
    bool modified = false;
    for (const QString& input : kInputs) {
        const QJsonValue textureSlot = material.value(input + QStringLiteral("Texture"));
        if (!textureSlot.isObject())
            continue;
        const QString uvSet = textureSlot.toObject().value(QLatin1String("uvSet")).toString();
        bool present = false;
        for (const auto& entry : uvs)
            if (uvSet == QStringLiteral("uv") + QString::number(entry.first))
                present = true;
        if (!present) {
            Bake::unsupportedInputs(updated, input);
            modified = true;
        }
    }
    if (modified)
        node.changedMaterials[slot] = updated;
}

QJsonObject loadMaterial(const cgltf_material& source, std::size_t index, Bake::MaterialTextures& textures,
                         const QString& folder)
{
    QJsonObject entry =
        Bake::materialJson(QStringLiteral("material-") + QString::number(index), nodeText(source.name), 1.0);
    const cgltf_pbr_metallic_roughness& pbr = source.pbr_metallic_roughness;
    entry.insert(QStringLiteral("baseColor"),
                 QJsonArray{Bake::unitOrFallback(pbr.base_color_factor[0], 1), Bake::unitOrFallback(pbr.base_color_factor[1], 1),
                            Bake::unitOrFallback(pbr.base_color_factor[2], 1)});
    entry.insert(QStringLiteral("roughness"), Bake::unitOrFallback(pbr.roughness_factor, 1));
    entry.insert(QStringLiteral("metallic"), Bake::unitOrFallback(pbr.metallic_factor, 1));
    if (source.alpha_mode != cgltf_alpha_mode_opaque)
        entry.insert(QStringLiteral("opacity"), Bake::unitOrFallback(pbr.base_color_factor[3], 1));

    readMaterialTexture(entry, pbr.base_color_texture, QStringLiteral("baseColor"), QStringLiteral("rgb"), textures, folder);
    readMaterialTexture(entry, pbr.metallic_roughness_texture, QStringLiteral("roughness"), QStringLiteral("g"), textures,
                        folder);
    readMaterialTexture(entry, pbr.metallic_roughness_texture, QStringLiteral("metallic"), QStringLiteral("b"), textures,
                        folder);
    readMaterialTexture(entry, source.occlusion_texture, QStringLiteral("occlusion"), QStringLiteral("r"), textures, folder);
    if (source.occlusion_texture.texture && source.occlusion_texture.scale != 1.0f)
        Bake::unsupportedInputs(entry, QStringLiteral("occlusion"));
    if (source.has_pbr_specular_glossiness) {
        Bake::unsupportedInputs(entry, QStringLiteral("baseColor"));
        Bake::unsupportedInputs(entry, QStringLiteral("roughness"));
        Bake::unsupportedInputs(entry, QStringLiteral("metallic"));
    }
    return entry;
}

Bake::Result loadOrThrow(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    throwIfCanceled(cancel);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open glTF file"));
    const QByteArray bytes = file.readAll();
    file.close();

    cgltf_options options{};
    options.file.read = readFile;
    options.file.release = releaseFile;
    cgltf_data* parsed = nullptr;
    if (cgltf_parse(&options, bytes.constData(), cgltf_size(bytes.size()), &parsed) != cgltf_result_success || !parsed)
        fail(QStringLiteral("Invalid glTF/GLB file"));
    const std::unique_ptr<cgltf_data, DataDeleter> data(parsed);

    if (data->animations_count > 0 || data->skins_count > 0)
        fail(QStringLiteral("Animated/skinned glTF is not supported yet; export a static mesh"));
    for (std::size_t i = 0; i < data->extensions_required_count; ++i)
        if (!data->extensions_required[i] || std::strcmp(data->extensions_required[i], "KHR_mesh_quantization") != 0)
            fail(QStringLiteral("Required glTF extension is not supported (including Draco/Meshopt compression)"));
    for (std::size_t i = 0; i < data->buffer_views_count; ++i)
        if (data->buffer_views[i].has_meshopt_compression)
            fail(QStringLiteral("Meshopt-compressed glTF is not supported yet"));
    for (std::size_t i = 0; i < data->buffers_count; ++i) {
        const char* uri = data->buffers[i].uri;
        if (uri && (std::strstr(uri, "://") || std::strncmp(uri, "//", 2) == 0))
            fail(QStringLiteral("Remote glTF buffers are not supported"));
    }

    const QFileInfo info(path);
    const QString absolutePath = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    if (cgltf_load_buffers(&options, data.get(), absolutePath.toUtf8().constData()) != cgltf_result_success)
        fail(QStringLiteral("Missing or unreadable glTF binary buffer"));
    if (cgltf_validate(data.get()) != cgltf_result_success)
        fail(QStringLiteral("Invalid glTF accessors or geometry"));
    throwIfCanceled(cancel);

    LoadState load;
    load.data = data.get();
    load.cancel = cancel;
    Bake::MaterialTextures textures;
    for (std::size_t i = 0; i < data->materials_count; ++i)
        load.materials.append(loadMaterial(data->materials[i], i, textures, folder));
    load.defaultMaterial = data->materials_count;
    bool needsDefault = false;
    for (std::size_t m = 0; m < data->meshes_count && !needsDefault; ++m)
        for (std::size_t p = 0; p < data->meshes[m].primitives_count; ++p)
            if (!data->meshes[m].primitives[p].material)
                needsDefault = true;
    if (needsDefault) {
        QJsonObject fallback = Bake::materialJson(QStringLiteral("material-default"), QStringLiteral("Default"), 1.0);
        fallback.insert(QStringLiteral("baseColor"), QJsonArray{1.0, 1.0, 1.0});
        fallback.insert(QStringLiteral("roughness"), 1.0);
        fallback.insert(QStringLiteral("metallic"), 1.0);
        load.materials.append(fallback);
    }

    std::unordered_set<const cgltf_node*> sceneRoots;
    if (data->scene)
        for (std::size_t i = 0; i < data->scene->nodes_count; ++i)
            sceneRoots.insert(data->scene->nodes[i]);

    QJsonArray meshes, objects, buffers;
    auto buffersById = std::make_shared<QHash<QString, QByteArray>>();
    for (std::size_t n = 0; n < data->nodes_count; ++n) {
        throwIfCanceled(cancel);
        const cgltf_node& source = data->nodes[n];
        if (!source.mesh)
            continue;
        if (data->scene) {
            const cgltf_node* root = &source;
            // The reader refuses hierarchies with cycles; the bound only keeps this walk finite.
            for (std::size_t steps = 0; root->parent && steps < data->nodes_count; ++steps)
                root = root->parent;
            if (!sceneRoots.count(root))
                continue;
        }
        if (source.has_mesh_gpu_instancing)
            fail(QStringLiteral("GPU-instanced glTF extension is not supported yet"));

        QString name = source.name ? nodeText(source.name) : nodeText(source.mesh->name);
        if (name.isEmpty())
            name = info.completeBaseName() + u'_' + QString::number(n);

        NodeState node;
        for (std::size_t p = 0; p < source.mesh->primitives_count; ++p)
            convertPrimitive(load, node, source.mesh->primitives[p]);
        if (node.triangleFaces.empty())
            continue;

        const QString id = QStringLiteral("gltf-") + QString::number(n);
        QByteArray buffer;
        QJsonObject views;
        Bake::appendBufferView(buffer, views, QStringLiteral("positions"), std::span<const float>(node.positions), 3, true);
        Bake::appendBufferView(buffer, views, QStringLiteral("cornerVertices"),
                               std::span<const std::uint32_t>(node.cornerVertices), 1, false);
        Bake::appendBufferView(buffer, views, QStringLiteral("cornerNormals"), std::span<const float>(node.normals), 3, true);
        Bake::appendBufferView(buffer, views, QStringLiteral("triangleCorners"),
                               std::span<const std::uint32_t>(node.triangleCorners), 3, false);
        Bake::appendBufferView(buffer, views, QStringLiteral("triangleFaces"),
                               std::span<const std::uint32_t>(node.triangleFaces), 1, false);
        Bake::appendBufferView(buffer, views, QStringLiteral("faceOffsets"),
                               std::span<const std::uint32_t>(node.faceOffsets), 1, false);
        Bake::appendBufferView(buffer, views, QStringLiteral("faceMaterialSlots"),
                               std::span<const std::uint32_t>(node.faceSlots), 1, false);
        Bake::appendBufferView(buffer, views, QStringLiteral("faceSmooth"),
                               std::span<const std::uint32_t>(node.faceSmooth), 1, QStringLiteral("uint8"));
        QJsonArray uvLayers;
        for (const auto& [set, values] : node.uvSets) {
            const QString view = QStringLiteral("uv") + QString::number(set);
            Bake::appendBufferView(buffer, views, view, std::span<const float>(values), 2, true);
            uvLayers.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("UV") + QString::number(set)},
                                        {QStringLiteral("view"), view},
                                        {QStringLiteral("active"), uvLayers.isEmpty()}});
        }

        QJsonObject mesh;
        mesh.insert(QStringLiteral("id"), id);
        mesh.insert(QStringLiteral("bufferId"), id);
        mesh.insert(QStringLiteral("vertexCount"), qint64(node.positions.size() / 3));
        mesh.insert(QStringLiteral("cornerCount"), qint64(node.cornerVertices.size()));
        mesh.insert(QStringLiteral("faceCount"), qint64(node.triangleFaces.size()));
        mesh.insert(QStringLiteral("triangleCount"), qint64(node.triangleFaces.size()));
        mesh.insert(QStringLiteral("views"), views);
        mesh.insert(QStringLiteral("uvLayers"), uvLayers);

        // World matrix turned from glTF's Y up to Z up: (x, y, z) -> (x, -z, y).
        float w[16];
        cgltf_node_transform_world(&source, w);
        const auto world = [&](int row, int column) { return double(w[column * 4 + row]); };
        QJsonArray matrix;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) {
                double value = world(row, column);
                if (row == 1)
                    value = -world(2, column);
                else if (row == 2)
                    value = world(1, column);
                matrix.append(value);
            }

        QJsonArray materials;
        for (qsizetype m = 0; m < load.materials.size(); ++m) {
            const auto changed = node.changedMaterials.find(std::size_t(m));
            if (changed != node.changedMaterials.end())
                materials.append(changed->second);
            else
                materials.append(load.materials.at(m).toObject().value(QLatin1String("id")));
        }

        const Bake::NameRole role = Bake::nameRole(name);
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("meshId"), id);
        object.insert(QStringLiteral("name"), name);
        object.insert(QStringLiteral("role"), role.role);
        object.insert(QStringLiteral("group"), role.group);
        object.insert(QStringLiteral("matrix"), matrix);
        object.insert(QStringLiteral("materials"), materials);

        meshes.append(mesh);
        objects.append(object);
        buffers.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("byteLength"), qint64(buffer.size())}});
        buffersById->insert(id, buffer);
    }
    if (objects.isEmpty())
        fail(QStringLiteral("glTF scene contains no triangle meshes"));

    const QJsonObject root = Bake::importSceneRoot(absolutePath, load.materials, meshes, objects, buffers);
    const Bake::BufferReader reader = [buffersById](const QJsonObject& entry) {
        return buffersById->value(entry.value(QLatin1String("id")).toString());
    };
    Bake::Result result = Bake::readDocument(root, QString(), cancel, reader, 0);
    if (result.document) {
        result.document->path = path;
        result.document->settings.insert(QStringLiteral("showHigh"), true);
    }
    return result;
}

} // namespace

std::vector<float> readAttribute(const cgltf_accessor* accessor, std::size_t components)
{
    if (!accessor || cgltf_num_components(accessor->type) != components)
        fail(QStringLiteral("Invalid glTF attribute components"));
    if (accessor->count > kMaxIndex / components)
        fail(QStringLiteral("glTF attribute is too large"));
    const std::size_t total = accessor->count * components;
    std::vector<float> values(total);
    if (total > 0 && cgltf_accessor_unpack_floats(accessor, values.data(), total) < total)
        fail(QStringLiteral("Cannot decode glTF attribute"));
    for (float v : values)
        if (!std::isfinite(v))
            fail(QStringLiteral("Non-finite glTF attribute"));
    return values;
}

QString wrapMode(int wrap)
{
    if (wrap == 33071)
        return QStringLiteral("clamp");
    if (wrap == 33648)
        return QStringLiteral("mirror");
    return QStringLiteral("repeat");
}

void readMaterialTexture(QJsonObject& material, const cgltf_texture_view& view, const QString& input,
                         const QString& channel, Bake::MaterialTextures& textures, const QString& modelFolder)
{
    if (!view.texture)
        return;
    if (view.has_transform) {
        Bake::unsupportedInputs(material, input);
        return;
    }
    if (view.texcoord < 0)
        fail(QStringLiteral("Invalid glTF material texture UV set"));
    const cgltf_sampler* sampler = view.texture->sampler;
    const QString wrapS = sampler ? wrapMode(sampler->wrap_s) : QStringLiteral("repeat");
    const QString wrapT = sampler ? wrapMode(sampler->wrap_t) : QStringLiteral("repeat");
    const QString uvSet = QStringLiteral("uv") + QString::number(view.texcoord);
    const std::optional<QByteArray> bytes = readMaterialImage(view.texture->image, modelFolder);
    if (!bytes) {
        // The image names a file outside the model's folder.
        Bake::unsupportedInputs(material, input);
        return;
    }
    material.insert(input + QStringLiteral("Texture"), Bake::textureSlotJson(textures, *bytes, channel, uvSet, wrapS, wrapT));
}

std::optional<QByteArray> readMaterialImage(const cgltf_image* image, const QString& modelFolder)
{
    if (!image)
        fail(QStringLiteral("glTF material texture has no supported core image"));
    if (const cgltf_buffer_view* view = image->buffer_view) {
        if (view->size > std::size_t(Bake::MaterialTextures::kCompressedLimit))
            fail(QStringLiteral("glTF material image exceeds compressed limit"));
        if (view->data)
            return QByteArray(static_cast<const char*>(view->data), qsizetype(view->size));
        const cgltf_buffer* buffer = view->buffer;
        if (!buffer || !buffer->data || view->offset > buffer->size || view->size > buffer->size - view->offset)
            fail(QStringLiteral("Unreadable glTF material image buffer"));
        return QByteArray(static_cast<const char*>(buffer->data) + view->offset, qsizetype(view->size));
    }
    const char* uri = image->uri;
    if (!uri || !*uri)
        fail(QStringLiteral("glTF material image URI is missing"));
    const QByteArray text = QByteArray::fromRawData(uri, qsizetype(std::strlen(uri)));
    if (text.startsWith("data:")) {
        const qsizetype comma = text.indexOf(',');
        if (comma < 1 || text.size() > kMaxDataUri)
            fail(QStringLiteral("Invalid/oversized glTF material data URI"));
        const QByteArray payload = text.mid(comma + 1);
        if (text.left(comma).endsWith(";base64")) {
            auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                fail(QStringLiteral("Invalid glTF material image base64"));
            return *decoded;
        }
        return QByteArray::fromPercentEncoding(payload);
    }
    if (!hasScheme(uri) && !text.startsWith("//")) {
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(text));
        const QString path = Bake::modelFilePath(modelFolder, name);
        if (path.isEmpty())
            return std::nullopt;
        return Bake::readTextureFile(path);
    }
    fail(QStringLiteral("Remote glTF material textures are not supported"));
}

Bake::Result load(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    try {
        return loadOrThrow(path, cancel);
    } catch (const std::exception& error) {
        Bake::Result result;
        result.message = QString::fromUtf8(error.what());
        return result;
    } catch (...) {
        Bake::Result result;
        result.message = QStringLiteral("Unknown error while loading the glTF file");
        return result;
    }
}

} // namespace Gltf
