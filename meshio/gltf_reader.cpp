#include "meshio/gltf_reader.h"
#include "meshio/mesh_source.h"

#include "geometry/corner_normals.h"
#include "geometry/geometry.h"
#include "geometry/sha256_stream.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QMatrix4x4>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Retopo {

namespace {

constexpr std::size_t kCancelStride = 4096;
constexpr qint64 kReadChunk = 4194304;
constexpr std::size_t kMaxIndexable = 2147483647u;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

struct DataDeleter {
    void operator()(cgltf_data* data) const { cgltf_free(data); }
};

void releaseFileData(const cgltf_memory_options*, const cgltf_file_options*, void* data, cgltf_size)
{
    std::free(data);
}

// Row-major 4 x 4 matrix in double precision.
using Matrix = std::array<double, 16>;

// M = Rx(+90 degrees) x W: the glTF's +Y up becomes +Z up. W arrives column-major.
Matrix zUpWorld(const cgltf_node& node)
{
    float w[16];
    cgltf_node_transform_world(&node, w);
    const auto at = [&](int row, int column) { return double(w[4 * column + row]); };
    Matrix m{};
    for (int column = 0; column < 4; ++column) {
        m[column] = at(0, column);
        m[4 + column] = -at(2, column);
        m[8 + column] = at(1, column);
        m[12 + column] = at(3, column);
    }
    return m;
}

double determinant3(const Matrix& m)
{
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8])
        + m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Inverse transpose of the upper 3 x 3, row-major; the identity for a singular matrix.
std::array<double, 9> normalMatrix(const Matrix& m)
{
    const double det = determinant3(m);
    if (det == 0.0 || !std::isfinite(det))
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto a = [&](int row, int column) { return m[4 * row + column]; };
    return {(a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / det, (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / det,
            (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / det, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det,
            (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det,
            (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det, (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det,
            (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det};
}

bool inRange(cgltf_size offset, cgltf_size size, cgltf_size total)
{
    return offset <= total && size <= total - offset;
}

void refuseUnsupported(const cgltf_data& data)
{
    if (data.animations_count > 0 || data.skins_count > 0)
        fail("Animated/skinned glTF is not supported yet; export a static mesh");
    for (cgltf_size i = 0; i < data.extensions_required_count; ++i) {
        const char* name = data.extensions_required[i];
        if (!name || std::strcmp(name, "KHR_mesh_quantization") != 0)
            fail("Unsupported required glTF extension");
    }
    for (cgltf_size i = 0; i < data.buffer_views_count; ++i) {
        if (data.buffer_views[i].has_meshopt_compression)
            fail("Meshopt-compressed glTF is not supported yet");
    }
    for (cgltf_size i = 0; i < data.buffers_count; ++i) {
        const char* uri = data.buffers[i].uri;
        if (uri && (std::strstr(uri, "://") || std::strncmp(uri, "//", 2) == 0))
            fail("Remote glTF buffers are not supported");
    }
}

void checkRanges(cgltf_data& data)
{
    for (cgltf_size i = 0; i < data.buffer_views_count; ++i) {
        const cgltf_buffer_view& view = data.buffer_views[i];
        if (!view.buffer || !inRange(view.offset, view.size, view.buffer->size))
            fail("Invalid glTF buffer view range");
    }
    for (cgltf_size i = 0; i < data.accessors_count; ++i) {
        const cgltf_accessor& accessor = data.accessors[i];
        if (accessor.count < 1 || accessor.count > kMaxIndexable)
            fail("Invalid glTF accessor count");
        if (!accessor.buffer_view)
            continue;
        const cgltf_size element = cgltf_calc_size(accessor.type, accessor.component_type);
        const cgltf_size viewSize = accessor.buffer_view->size;
        if (!inRange(accessor.offset, element, viewSize) || accessor.stride == 0
            || (viewSize - accessor.offset - element) / accessor.stride < accessor.count - 1)
            fail("Invalid glTF accessor range");
    }
    if (cgltf_validate(&data) != cgltf_result_success)
        fail("Invalid glTF accessors or geometry");
}

void checkSparseIndices(const cgltf_data& data, const CancelFlag& cancel)
{
    for (cgltf_size i = 0; i < data.accessors_count; ++i) {
        const cgltf_accessor& accessor = data.accessors[i];
        if (!accessor.is_sparse)
            continue;
        const cgltf_accessor_sparse& sparse = accessor.sparse;
        cgltf_accessor indices{};
        indices.component_type = sparse.indices_component_type;
        indices.type = cgltf_type_scalar;
        indices.count = sparse.count;
        indices.buffer_view = sparse.indices_buffer_view;
        indices.offset = sparse.indices_byte_offset;
        indices.stride = cgltf_component_size(sparse.indices_component_type);
        cgltf_size previous = 0;
        for (cgltf_size k = 0; k < sparse.count; ++k) {
            if (k % kCancelStride == 0)
                throwIfCanceled(cancel);
            const cgltf_size index = cgltf_accessor_read_index(&indices, k);
            if (index >= accessor.count || (k > 0 && index <= previous))
                fail("Invalid sparse glTF indices");
            previous = index;
        }
    }
}

const cgltf_accessor* attribute(const cgltf_primitive& primitive, cgltf_attribute_type type)
{
    for (cgltf_size a = 0; a < primitive.attributes_count; ++a) {
        if (primitive.attributes[a].type == type)
            return primitive.attributes[a].data;
    }
    return nullptr;
}

bool hasAttribute(const cgltf_primitive& primitive, cgltf_attribute_type type)
{
    for (cgltf_size a = 0; a < primitive.attributes_count; ++a) {
        if (primitive.attributes[a].type == type)
            return true;
    }
    return false;
}

// Nodes whose topmost ancestor is a root of the default scene; everything when the file names none.
class SceneFilter {
public:
    explicit SceneFilter(const cgltf_data& data)
        : data_(data)
    {
        if (!data.scene)
            return;
        for (cgltf_size i = 0; i < data.scene->nodes_count; ++i)
            roots_.insert(data.scene->nodes[i]);
    }

    bool accepts(const cgltf_node& node) const
    {
        if (!data_.scene)
            return true;
        const cgltf_node* top = &node;
        // The parser rejects cycles; the bound only guards the walk itself.
        for (cgltf_size steps = 0; top->parent && steps <= data_.nodes_count; ++steps)
            top = top->parent;
        return roots_.count(top) > 0;
    }

private:
    const cgltf_data& data_;
    std::unordered_set<const cgltf_node*> roots_;
};

struct NodeContext {
    Matrix m;
    std::array<double, 9> n;
    bool mirrored = false;
    bool hasNormals = false;
    Geometry* geometry = nullptr;
    std::unordered_map<const cgltf_accessor*, std::uint32_t> bases;
};

std::uint32_t readPositions(NodeContext& node, const cgltf_accessor& positions, const CancelFlag& cancel)
{
    const auto known = node.bases.find(&positions);
    if (known != node.bases.end())
        return known->second;

    Geometry& geometry = *node.geometry;
    const std::size_t base = geometry.vertices.size();
    if (base + positions.count > kMaxIndexable)
        fail("Mesh exceeds 32-bit geometry representation");
    // Positions without stored bytes would all be the same point; their count is backed by nothing
    // in the file, so it is not allowed to size the vertex list.
    if (!positions.buffer_view)
        fail("Cannot decode glTF position");
    geometry.vertices.reserve(base + positions.count);
    const Matrix& m = node.m;
    for (cgltf_size e = 0; e < positions.count; ++e) {
        if (e % kCancelStride == 0)
            throwIfCanceled(cancel);
        float p[3];
        if (!cgltf_accessor_read_float(&positions, e, p, 3))
            fail("Cannot decode glTF position");
        double world[3];
        for (int row = 0; row < 3; ++row) {
            world[row] = m[4 * row] * p[0] + m[4 * row + 1] * p[1] + m[4 * row + 2] * p[2] + m[4 * row + 3];
            if (!std::isfinite(world[row]) || !(std::fabs(world[row]) < 1e12))
                fail("Invalid glTF position");
        }
        geometry.vertices.push_back(Vertex{QVector3D(float(world[0]), float(world[1]), float(world[2])), QVector3D()});
    }
    node.bases.emplace(&positions, std::uint32_t(base));
    return std::uint32_t(base);
}

QVector3D cornerNormal(const NodeContext& node, const cgltf_accessor* normals, cgltf_size element,
                       const QVector3D& faceNormal)
{
    if (!normals)
        return faceNormal;
    float v[3];
    if (!cgltf_accessor_read_float(normals, element, v, 3))
        fail("Cannot decode glTF normal");
    const std::array<double, 9>& n = node.n;
    const QVector3D turned(float(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]), float(n[3] * v[0] + n[4] * v[1] + n[5] * v[2]),
                           float(n[6] * v[0] + n[7] * v[1] + n[8] * v[2]));
    if (!std::isfinite(turned.x()) || !std::isfinite(turned.y()) || !std::isfinite(turned.z()))
        fail("Invalid glTF normal");
    return normalizeTolerant(turned);
}

void readPrimitive(NodeContext& node, const cgltf_primitive& primitive, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    if (primitive.has_draco_mesh_compression || primitive.targets_count > 0)
        fail("Compressed or morph-target glTF is not supported yet");
    const cgltf_primitive_type type = primitive.type;
    if (type != cgltf_primitive_type_triangles && type != cgltf_primitive_type_triangle_strip
        && type != cgltf_primitive_type_triangle_fan)
        fail("Only triangle surfaces are supported in glTF");

    if (primitive.attributes_count == 0)
        fail("Missing glTF positions");
    const cgltf_accessor* normals = attribute(primitive, cgltf_attribute_type_normal);
    if (hasAttribute(primitive, cgltf_attribute_type_normal) && (!normals || normals->type != cgltf_type_vec3))
        fail("Invalid glTF normals");
    const cgltf_accessor* positions = attribute(primitive, cgltf_attribute_type_position);
    if (!positions || positions->type != cgltf_type_vec3)
        fail("Missing glTF positions");

    const std::uint32_t base = readPositions(node, *positions, cancel);

    const cgltf_accessor* indices = primitive.indices;
    if (indices && indices->is_sparse)
        fail("Sparse glTF indices are not supported");
    const cgltf_size count = indices ? indices->count : positions->count;
    if (count < 3)
        fail("Invalid glTF triangle count");
    cgltf_size triangles = 0;
    if (type == cgltf_primitive_type_triangles) {
        if (count % 3 != 0)
            fail("Invalid glTF triangle count");
        triangles = count / 3;
    } else {
        triangles = count - 2;
    }
    Geometry& geometry = *node.geometry;
    if ((kMaxIndexable - std::min(kMaxIndexable, geometry.indices.size())) / 3 < triangles)
        fail("Mesh exceeds 32-bit geometry representation");

    for (cgltf_size k = 0; k < triangles; ++k) {
        if (k % kCancelStride == 0)
            throwIfCanceled(cancel);
        cgltf_size element[3];
        if (type == cgltf_primitive_type_triangles) {
            element[0] = 3 * k;
            element[1] = 3 * k + 1;
            element[2] = 3 * k + 2;
        } else if (type == cgltf_primitive_type_triangle_fan) {
            element[0] = 0;
            element[1] = k + 1;
            element[2] = k + 2;
        } else {
            element[0] = k + (k % 2);
            element[1] = k + 1 - (k % 2);
            element[2] = k + 2;
        }
        cgltf_size local[3];
        for (int c = 0; c < 3; ++c) {
            local[c] = indices ? cgltf_accessor_read_index(indices, element[c]) : element[c];
            if (local[c] >= positions->count)
                fail("glTF index out of range");
        }
        if (node.mirrored)
            std::swap(local[1], local[2]);

        const std::size_t before = geometry.indices.size();
        geometry.appendTriangle(base + std::uint32_t(local[0]), base + std::uint32_t(local[1]),
                                base + std::uint32_t(local[2]));
        if (!node.hasNormals || geometry.indices.size() == before)
            continue;
        const QVector3D& a = geometry.vertices[base + local[0]].position;
        const QVector3D& b = geometry.vertices[base + local[1]].position;
        const QVector3D& c = geometry.vertices[base + local[2]].position;
        const QVector3D face = normalizeTolerant(QVector3D::crossProduct(b - a, c - a));
        for (int corner = 0; corner < 3; ++corner)
            geometry.cornerNormals.push_back(cornerNormal(node, normals, local[corner], face));
    }
}

QString deviceFilePath(const QIODevice& file)
{
    if (const auto* device = qobject_cast<const QFileDevice*>(&file))
        return openedFileName(*device).isEmpty() ? QString() : QFileInfo(openedFileName(*device)).absoluteFilePath();
    return {};
}

QString objectName(const cgltf_node& node, const QString& baseName, cgltf_size index)
{
    if (node.name)
        return node.name[0] ? QString::fromUtf8(node.name) : QStringLiteral("%1_%2").arg(baseName).arg(index);
    if (node.mesh->name && node.mesh->name[0])
        return QString::fromUtf8(node.mesh->name);
    return QStringLiteral("%1_%2").arg(baseName).arg(index);
}

} // namespace

cgltf_result readGltfFileData(const cgltf_memory_options*, const cgltf_file_options* options, const char* path,
                              cgltf_size* size, void** data)
{
    if (!path || !size || !data)
        return cgltf_result_invalid_options;
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return cgltf_result_file_not_found;
    const qint64 length = file.size();
    if (length < 0 || (*size > 0 && cgltf_size(length) < *size))
        return cgltf_result_data_too_short;
    char* bytes = static_cast<char*>(std::malloc(length > 0 ? std::size_t(length) : 1));
    if (!bytes)
        return cgltf_result_out_of_memory;
    const auto* cancel = options ? static_cast<const std::atomic_bool*>(options->user_data) : nullptr;
    qint64 done = 0;
    while (done < length) {
        const qint64 want = std::min(kReadChunk, length - done);
        if ((cancel && cancel->load(std::memory_order_relaxed)) || file.read(bytes + done, want) != want) {
            std::free(bytes);
            return cgltf_result_io_error;
        }
        done += want;
    }
    *size = cgltf_size(length);
    *data = bytes;
    return cgltf_result_success;
}

Result readGltfFile(QIODevice& file, const CancelFlag& cancel)
{
    QElapsedTimer timer;
    timer.start();
    Result result;

    // The parser works on the bytes in memory; they are hashed as they arrive.
    Sha256Stream digest;
    qint64 hashNs = 0;
    QByteArray bytes;
    while (true) {
        throwIfCanceled(cancel);
        // Chunks never exceed 4 MiB; a small file is read in one chunk of about its own size.
        const qint64 remaining = file.size() - file.pos();
        const qint64 want = std::clamp<qint64>(remaining, 4096, kReadChunk);
        const qsizetype before = bytes.size();
        bytes.resize(before + want);
        const qint64 got = file.read(bytes.data() + before, want);
        if (got < 0)
            fail("Cannot read glTF file");
        bytes.resize(before + std::max<qint64>(got, 0));
        if (got == 0)
            break;
        QElapsedTimer hashTimer;
        hashTimer.start();
        digest.update(QByteArrayView(bytes.constData() + before, got));
        hashNs += hashTimer.nsecsElapsed();
    }
    throwIfCanceled(cancel);

    cgltf_options options{};
    options.type = cgltf_file_type_invalid;
    options.file.read = readGltfFileData;
    options.file.release = releaseFileData;
    options.file.user_data = cancel.get();

    cgltf_data* parsed = nullptr;
    if (cgltf_parse(&options, bytes.constData(), cgltf_size(bytes.size()), &parsed) != cgltf_result_success
        || !parsed) {
        cgltf_free(parsed);
        fail("Invalid glTF/GLB file");
    }
    std::unique_ptr<cgltf_data, DataDeleter> data(parsed);
    throwIfCanceled(cancel);

    refuseUnsupported(*data);
    checkRanges(*data);

    throwIfCanceled(cancel);
    const QString path = deviceFilePath(file);
    const QByteArray pathBytes = path.toUtf8();
    const cgltf_result loaded = cgltf_load_buffers(&options, data.get(), path.isEmpty() ? nullptr : pathBytes.constData());
    throwIfCanceled(cancel);
    if (loaded != cgltf_result_success)
        fail("Missing or unreadable glTF binary buffer");

    checkSparseIndices(*data, cancel);
    result.details.insert(QStringLiteral("readValidateMs"), double(timer.nsecsElapsed()) / 1e6);
    timer.restart();

    const QString baseName = path.isEmpty() ? QString() : QFileInfo(path).completeBaseName();
    const SceneFilter scene(*data);
    qint64 finishNs = 0;
    qint64 lookupNs = 0;
    for (cgltf_size i = 0; i < data->nodes_count; ++i) {
        throwIfCanceled(cancel);
        const cgltf_node& node = data->nodes[i];
        if (!node.mesh || !scene.accepts(node))
            continue;
        if (node.has_mesh_gpu_instancing)
            fail("GPU-instanced glTF is not supported yet");

        NodeContext context;
        context.m = zUpWorld(node);
        context.n = normalMatrix(context.m);
        context.mirrored = determinant3(context.m) < 0.0;
        auto geometry = makeGeometry();
        context.geometry = geometry.get();
        for (cgltf_size p = 0; p < node.mesh->primitives_count; ++p)
            context.hasNormals = context.hasNormals || hasAttribute(node.mesh->primitives[p], cgltf_attribute_type_normal);
        for (cgltf_size p = 0; p < node.mesh->primitives_count; ++p)
            readPrimitive(context, node.mesh->primitives[p], cancel);
        if (geometry->indices.empty())
            continue;

        QElapsedTimer step;
        step.start();
        geometry->finalize(cancel, false);
        finishNs += step.nsecsElapsed();
        step.restart();
        geometry->ensureLookup(cancel);
        lookupNs += step.nsecsElapsed();

        Object object;
        object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        object.name = objectName(node, baseName, i);
        object.role = QStringLiteral("reference");
        object.sourceObject = QStringLiteral("gltf-%1").arg(i);
        float transform[16];
        for (int k = 0; k < 16; ++k)
            transform[k] = float(context.m[std::size_t(k)]);
        object.sourceTransform = QMatrix4x4(transform);
        object.geometry = geometry;
        result.objects.append(object);
    }
    if (result.objects.isEmpty())
        fail("glTF scene contains no triangle meshes");

    result.upAxis = 2;
    result.upSign = 1;
    const qint64 totalNs = timer.nsecsElapsed();
    result.details.insert(QStringLiteral("decodeMs"), double(totalNs - finishNs - lookupNs) / 1e6);
    result.details.insert(QStringLiteral("normalsMs"), double(finishNs) / 1e6);
    result.details.insert(QStringLiteral("lookupMs"), double(lookupNs) / 1e6);
    result.details.insert(QStringLiteral("hashMs"), double(hashNs) / 1e6);
    result.sha256 = digest.hex();
    return result;
}

} // namespace Retopo
