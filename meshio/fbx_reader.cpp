#include "meshio/fbx_reader.h"
#include "meshio/mesh_source.h"

#include "geometry/geometry.h"
#include "geometry/sha256_stream.h"
#include "geometry/target_topology.h"
#include "geometry/topology.h"
#include "geometry/triangulate.h"
#include "meshio/ufbx_stream.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ufbx.h"

namespace Retopo {

namespace {

constexpr std::size_t kCancelStride = 4096;
constexpr std::size_t kMaxVertices = 2147483647u;
constexpr std::size_t kMaxTriangles = 715827882u;
constexpr std::size_t kHashChunk = 1048576;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// A list entry the parser handed over that does not lie inside its list: the scene is inconsistent.
[[noreturn]] void failIndex()
{
    fail("FBX: Bad index");
}

struct SceneDeleter {
    void operator()(ufbx_scene* scene) const { ufbx_free_scene(scene); }
};

// Feeds every byte that ufbx takes from the file to the digest. A skip reads and hashes the skipped
// bytes instead of seeking over them, so that the digest still covers the whole file.
struct HashingReader {
    QIODevice* device = nullptr;
    Sha256Stream* digest = nullptr;
    qint64 hashNs = 0;
    bool failed = false;

    void hash(const void* data, std::size_t size)
    {
        QElapsedTimer timer;
        timer.start();
        digest->update(QByteArrayView(static_cast<const char*>(data), qsizetype(size)));
        hashNs += timer.nsecsElapsed();
    }

    static size_t read(void* user, void* data, size_t size)
    {
        auto* self = static_cast<HashingReader*>(user);
        const size_t got = QtUi::ufbxDeviceRead(self->device, data, size);
        if (got == SIZE_MAX || got > size) {
            self->failed = true;
            return SIZE_MAX;
        }
        if (got > 0)
            self->hash(data, got);
        return got;
    }

    static bool skip(void* user, size_t size)
    {
        auto* self = static_cast<HashingReader*>(user);
        std::vector<char> chunk(std::min(size, kHashChunk));
        while (size > 0) {
            const size_t want = std::min(size, chunk.size());
            const size_t got = read(user, chunk.data(), want);
            if (got == SIZE_MAX || got != want)
                return false;
            size -= got;
        }
        return !self->failed;
    }

    static uint64_t size(void* user)
    {
        return QtUi::ufbxDeviceSize(static_cast<HashingReader*>(user)->device);
    }

    // Hashes what the parser left unread.
    void drain(const CancelFlag& cancel)
    {
        std::vector<char> chunk(kHashChunk);
        while (true) {
            throwIfCanceled(cancel);
            const qint64 got = device->read(chunk.data(), qint64(chunk.size()));
            if (got < 0)
                fail("FBX: IO error");
            if (got == 0)
                return;
            hash(chunk.data(), std::size_t(got));
        }
    }
};

QString deviceBaseName(const QIODevice& file)
{
    if (const auto* device = qobject_cast<const QFileDevice*>(&file))
        return QFileInfo(openedFileName(*device)).completeBaseName();
    return {};
}

QString fromUfbx(const ufbx_string& text)
{
    return QString::fromUtf8(text.data, qsizetype(text.length));
}

// Mesh index (a position in vertex_indices and in every per-corner index list) of corner k of a face.
std::size_t cornerIndex(const ufbx_face& face, std::size_t k, bool mirrored)
{
    return std::size_t(face.index_begin) + (mirrored ? face.num_indices - 1 - k : k);
}

QVector4D cornerColor(const ufbx_vertex_vec4& colors, std::size_t meshIndex)
{
    if (meshIndex >= colors.indices.count)
        failIndex();
    const std::uint32_t value = colors.indices.data[meshIndex];
    if (value >= colors.values.count)
        failIndex();
    const ufbx_vec4& c = colors.values.data[value];
    const QVector4D color(float(c.x), float(c.y), float(c.z), float(c.w));
    if (!std::isfinite(color.x()) || !std::isfinite(color.y()) || !std::isfinite(color.z())
        || !std::isfinite(color.w()))
        fail("Invalid FBX color");
    return color;
}

QJsonArray uvCoordinates(const ufbx_vertex_vec2& uv, const std::vector<std::size_t>& corners,
                         const CancelFlag& cancel)
{
    QJsonArray coordinates;
    CancelPoll poll(cancel);
    for (std::size_t meshIndex : corners) {
        poll();
        if (meshIndex >= uv.indices.count)
            failIndex();
        const std::uint32_t value = uv.indices.data[meshIndex];
        if (value >= uv.values.count)
            failIndex();
        const ufbx_vec2& p = uv.values.data[value];
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            fail("Invalid FBX UV coordinate");
        coordinates.append(p.x);
        coordinates.append(p.y);
    }
    return coordinates;
}

// One node's mesh as an object; false when a reference node yields no triangle.
bool readNode(const ufbx_node& node, const QString& role, const QString& fileName, const CancelFlag& cancel,
              Result& result)
{
    const ufbx_mesh& mesh = *node.mesh;
    if (mesh.num_vertices > kMaxVertices || mesh.vertices.count > kMaxVertices || mesh.num_triangles > kMaxTriangles)
        fail("FBX exceeds 32-bit geometry representation");

    auto geometry = makeGeometry();
    geometry->vertices.reserve(mesh.vertices.count);
    for (std::size_t v = 0; v < mesh.vertices.count; ++v) {
        if (v % kCancelStride == 0)
            throwIfCanceled(cancel);
        const ufbx_vec3 p = ufbx_transform_position(&node.geometry_to_world, mesh.vertices.data[v]);
        geometry->addVertex(p.x, p.y, p.z);
    }

    const bool mirrored = ufbx_matrix_determinant(&node.geometry_to_world) < 0.0;
    const bool target = role == QLatin1String("target");
    std::shared_ptr<Topology> topology = target ? makeTopology() : nullptr;
    std::vector<std::size_t> targetCorners; // mesh index of every Topology corner, in order
    const bool colored = !target && mesh.vertex_color.exists;

    Polygon polygon;
    std::vector<std::size_t> meshIndices;
    for (std::size_t f = 0; f < mesh.faces.count; ++f) {
        if (f % kCancelStride == 0)
            throwIfCanceled(cancel);
        const ufbx_face& face = mesh.faces.data[f];
        const std::size_t n = face.num_indices;
        if (n < 3)
            continue;
        if (face.index_begin > mesh.vertex_indices.count || n > mesh.vertex_indices.count - face.index_begin)
            failIndex();
        polygon.resize(n);
        meshIndices.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            meshIndices[k] = cornerIndex(face, k, mirrored);
            polygon[k] = mesh.vertex_indices.data[meshIndices[k]];
        }

        if (topology) {
            for (std::uint32_t corner : appendTargetPolygon(*geometry, *topology, polygon, cancel))
                targetCorners.push_back(meshIndices[corner]);
            continue;
        }
        const std::size_t before = geometry->indices.size();
        geometry->appendPolygonSkipping(polygon, cancel);
        if (!colored)
            continue;
        for (std::size_t i = before; i < geometry->indices.size(); ++i) {
            const std::uint32_t vertex = geometry->indices[i];
            std::size_t k = 0;
            while (k < n && polygon[k] != vertex)
                ++k;
            if (k == n)
                fail("Invalid FBX color correspondence");
            geometry->cornerColors.push_back(cornerColor(mesh.vertex_color, meshIndices[k]));
        }
    }

    if (!target && geometry->indices.empty()) {
        result.skippedFaces += std::int64_t(geometry->skippedFaces);
        return false;
    }

    geometry->finalize(cancel, true);
    QString name = fromUfbx(node.name);
    // Made as a reference, so that a target's triangles are not paired into a Topology of their own: the
    // faces read give it its Topology below.
    Object object = makeMeshObject(geometry, name.isEmpty() ? fileName : name, QStringLiteral("reference"));
    object.role = role;
    object.sourceObject = QString::number(node.element_id);

    if (topology) {
        object.topology = topology;
        for (std::size_t k = 0; k < mesh.uv_sets.count; ++k) {
            const ufbx_uv_set& set = mesh.uv_sets.data[k];
            if (!set.vertex_uv.exists)
                continue;
            QJsonObject layer;
            layer.insert(QStringLiteral("id"), QStringLiteral("uv%1").arg(k));
            layer.insert(QStringLiteral("name"), fromUfbx(set.name));
            layer.insert(QStringLiteral("coordinates"), uvCoordinates(set.vertex_uv, targetCorners, cancel));
            layer.insert(QStringLiteral("constraints"), QJsonArray());
            topology->uvLayers.append(layer);
        }
        object.completeTopology(cancel);
    }
    result.objects.append(object);
    return true;
}

} // namespace

Result readFbxFile(QIODevice& file, const QString& role, const CancelFlag& cancel)
{
    Result result;
    Sha256Stream digest;
    HashingReader reader;
    reader.device = &file;
    reader.digest = &digest;

    ufbx_stream stream{};
    stream.read_fn = HashingReader::read;
    stream.skip_fn = HashingReader::skip;
    stream.size_fn = HashingReader::size;
    stream.user = &reader;

    ufbx_load_opts options{};
    options.temp_allocator.memory_limit = size_t(4294967296ull);
    options.result_allocator.memory_limit = size_t(6442450944ull);
    options.ignore_animation = true;
    options.ignore_embedded = true;
    options.skip_skin_vertices = true;
    options.skip_mesh_parts = true;
    options.progress_cb = QtUi::ufbxCancelCallback(cancel.get());
    options.target_unit_meters = 1.0;
    options.file_format = UFBX_FILE_FORMAT_FBX;
    options.obj_unit_meters = 1.0;

    ufbx_error error{};
    std::unique_ptr<ufbx_scene, SceneDeleter> scene(ufbx_load_stream(&stream, &options, &error));
    if (!scene) {
        // The parser stops with its own error when the cancel flag is set.
        throwIfCanceled(cancel);
        const QString description = fromUfbx(error.description);
        throw std::runtime_error(QStringLiteral("FBX: %1").arg(description).toStdString());
    }

    const int up = int(scene->settings.axes.up);
    if (up >= 0 && up <= 5) {
        result.upAxis = up / 2;
        result.upSign = up % 2 ? -1 : 1;
    }

    const QString fileName = deviceBaseName(file);
    for (std::size_t i = 0; i < scene->nodes.count; ++i) {
        throwIfCanceled(cancel);
        const ufbx_node* node = scene->nodes.data[i];
        if (!node || !node->mesh || node->mesh->num_faces == 0 || node->mesh->faces.count == 0)
            continue;
        readNode(*node, role, fileName, cancel, result);
    }
    if (result.objects.isEmpty())
        fail("FBX contains no polygon mesh");

    reader.drain(cancel);
    result.sha256 = digest.hex();
    result.details.insert(QStringLiteral("hashMs"), double(reader.hashNs) / 1e6);
    return result;
}

} // namespace Retopo
