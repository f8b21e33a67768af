#include "bake/model/read_document.h"

#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"
#include "bake/model/scene_organization.h"
#include "bake/model/settings.h"
#include "bake/model/tangents.h"
#include "geometry/sha256_stream.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Bake {

namespace {

constexpr qint64 kMaxBufferFile = 17179869184; // 16 GiB per buffer file
constexpr qint64 kReadChunk = 8388608;         // 8 MiB
constexpr double kMaxCount = 4294967295.0;
constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53
constexpr qsizetype kMaxPaintText = 8388608;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

void poll(std::int64_t i, const CancelFlag& cancel)
{
    if (i % 65536 == 0)
        throwIfCanceled(cancel);
}

MeshView readView(const QJsonObject& view, const QByteArray& buffer, const CancelFlag& cancel)
{
    const QJsonValue offset = view.value(QLatin1String("byteOffset"));
    const QJsonValue count = view.value(QLatin1String("count"));
    const QJsonValue components = view.value(QLatin1String("componentCount"));
    const QString type = view.value(QLatin1String("componentType")).toString();
    if (!isWholeIn(offset, 0, kMaxExactInteger) || !isWholeIn(count, 0, kMaxCount) || !isWholeIn(components, 1, 4)
        || (type != QLatin1String("float32") && type != QLatin1String("uint32") && type != QLatin1String("uint8")))
        fail(QStringLiteral("Invalid buffer view"));

    MeshView result{std::int64_t(offset.toDouble()), std::int64_t(count.toDouble()), std::int32_t(components.toDouble()),
                    type};
    const std::int64_t size = type == QLatin1String("uint8") ? 1 : 4;
    const std::int64_t byteLength = result.count * result.componentCount * size;
    const QJsonValue declared = view.value(QLatin1String("byteLength"));
    if (!isWholeIn(declared, 0, kMaxExactInteger) || declared.toDouble() != double(byteLength)
        || result.byteOffset > buffer.size() || byteLength > buffer.size() - result.byteOffset
        || (size == 4 && result.byteOffset % 4 != 0))
        fail(QStringLiteral("Buffer view out of bounds"));

    if (type == QLatin1String("float32")) {
        const char* bytes = buffer.constData() + result.byteOffset;
        const std::int64_t values = result.count * result.componentCount;
        for (std::int64_t i = 0; i < values; ++i) {
            poll(i, cancel);
            float value;
            std::memcpy(&value, bytes + i * 4, sizeof value);
            if (!std::isfinite(value))
                fail(QStringLiteral("Non-finite attribute"));
        }
    }
    return result;
}

void checkTopology(const Mesh& mesh, const CancelFlag& cancel)
{
    const std::uint32_t V = mesh.vertexCount, C = mesh.cornerCount, F = mesh.faceCount, T = mesh.triangleCount;
    const QString faceOffsets = QStringLiteral("faceOffsets");
    if (mesh.uintAt(faceOffsets, 0, 0) != 0 || mesh.uintAt(faceOffsets, F, 0) != C)
        fail(QStringLiteral("Invalid face offsets"));
    for (std::uint32_t f = 0; f < F; ++f) {
        poll(f, cancel);
        const std::uint64_t begin = mesh.uintAt(faceOffsets, f, 0);
        const std::uint64_t end = mesh.uintAt(faceOffsets, f + 1, 0);
        if (end < begin + 3 || end > C)
            fail(QStringLiteral("Invalid face corner range"));
    }
    const QString cornerVertices = QStringLiteral("cornerVertices");
    const QString cornerNormals = QStringLiteral("cornerNormals");
    for (std::uint32_t c = 0; c < C; ++c) {
        poll(c, cancel);
        if (mesh.uintAt(cornerVertices, c, 0) >= V)
            fail(QStringLiteral("Corner vertex out of range"));
        if (mesh.vec3At(cornerNormals, c) == QVector3D(0, 0, 0))
            fail(QStringLiteral("Zero corner normal"));
    }
    const QString triangleFaces = QStringLiteral("triangleFaces");
    const QString triangleCorners = QStringLiteral("triangleCorners");
    for (std::uint32_t t = 0; t < T; ++t) {
        poll(t, cancel);
        const std::uint32_t face = mesh.uintAt(triangleFaces, t, 0);
        if (face >= F)
            fail(QStringLiteral("Triangle face out of range"));
        const std::uint32_t begin = mesh.uintAt(faceOffsets, face, 0);
        const std::uint32_t end = mesh.uintAt(faceOffsets, face + 1, 0);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t corner = mesh.uintAt(triangleCorners, t, k);
            if (corner < begin || corner >= end)
                fail(QStringLiteral("Triangle does not belong to its face"));
        }
    }
}

std::shared_ptr<const Mesh> readMesh(const QJsonObject& entry, const QByteArray& buffer, const CancelFlag& cancel)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->data = buffer; // implicitly shared with every other mesh of the same buffer
    mesh->entry = entry;
    mesh->vertexCount = readPositiveCount(entry, QStringLiteral("vertexCount"));
    mesh->cornerCount = readPositiveCount(entry, QStringLiteral("cornerCount"));
    mesh->faceCount = readPositiveCount(entry, QStringLiteral("faceCount"));
    mesh->triangleCount = readPositiveCount(entry, QStringLiteral("triangleCount"));
    const std::int64_t V = mesh->vertexCount, C = mesh->cornerCount, F = mesh->faceCount, T = mesh->triangleCount;

    const QJsonObject views = entry.value(QLatin1String("views")).toObject();
    for (auto it = views.constBegin(); it != views.constEnd(); ++it)
        mesh->views.insert(it.key(), readView(it.value().toObject(), buffer, cancel));

    const QString f32 = QStringLiteral("float32"), u32 = QStringLiteral("uint32"), u8 = QStringLiteral("uint8");
    requireMeshView(*mesh, QStringLiteral("positions"), V, 3, f32);
    requireMeshView(*mesh, QStringLiteral("cornerVertices"), C, 1, u32);
    requireMeshView(*mesh, QStringLiteral("cornerNormals"), C, 3, f32);
    requireMeshView(*mesh, QStringLiteral("triangleCorners"), T, 3, u32);
    requireMeshView(*mesh, QStringLiteral("triangleFaces"), T, 1, u32);
    requireMeshView(*mesh, QStringLiteral("faceOffsets"), F + 1, 1, u32);
    requireMeshView(*mesh, QStringLiteral("faceMaterialSlots"), F, 1, u32);
    requireMeshView(*mesh, QStringLiteral("faceSmooth"), F, 1, u8);
    checkTopology(*mesh, cancel);

    const QJsonArray uvLayers = entry.value(QLatin1String("uvLayers")).toArray();
    for (qsizetype i = 0; i < uvLayers.size(); ++i) {
        const QJsonObject layer = uvLayers.at(i).toObject();
        const QString view = layer.value(QLatin1String("view")).toString();
        requireMeshView(*mesh, view, C, 2, f32);
        if (i == 0 || layer.value(QLatin1String("active")).toBool())
            mesh->uvView = view;
    }
    const QJsonArray colorLayers = entry.value(QLatin1String("colorLayers")).toArray();
    for (qsizetype i = 0; i < colorLayers.size(); ++i) {
        const QString view = colorLayers.at(i).toObject().value(QLatin1String("view")).toString();
        requireMeshView(*mesh, view, C, 4, f32);
        if (i == 0)
            mesh->colorView = view;
    }

    const auto edges = mesh->views.constFind(QStringLiteral("edges"));
    if (edges != mesh->views.constEnd()) {
        const std::int64_t E = edges->count;
        if (E > 2 * C)
            fail(QStringLiteral("Too many source edges"));
        requireMeshView(*mesh, QStringLiteral("edges"), E, 2, u32);
        for (std::int64_t e = 0; e < E; ++e) {
            poll(e, cancel);
            if (mesh->uintAt(QStringLiteral("edges"), std::uint32_t(e), 0) >= V
                || mesh->uintAt(QStringLiteral("edges"), std::uint32_t(e), 1) >= V)
                fail(QStringLiteral("Source edge vertex out of range"));
        }
        for (const QString& flags : {QStringLiteral("edgeSharp"), QStringLiteral("edgeSeam")})
            if (mesh->views.contains(flags))
                requireMeshView(*mesh, flags, E, 1, u8);
    } else if (mesh->views.contains(QStringLiteral("edgeSharp")) || mesh->views.contains(QStringLiteral("edgeSeam"))) {
        fail(QStringLiteral("Edge flags require source edges"));
    }
    if (mesh->views.contains(QStringLiteral("bevelTriangleFaces"))) {
        const auto view = mesh->views.value(QStringLiteral("bevelTriangleFaces"));
        if (view.count != T || view.componentCount != 1 || view.componentType != u32)
            fail(QStringLiteral("Invalid source polygon identity"));
        for (std::int64_t t = 0; t < T; ++t) {
            poll(t, cancel);
            if (mesh->uintAt(QStringLiteral("bevelTriangleFaces"), std::uint32_t(t), 0) >= T)
                fail(QStringLiteral("Invalid source polygon identity"));
        }
    }
    if (mesh->views.contains(QStringLiteral("tangents"))) {
        requireMeshView(*mesh, QStringLiteral("tangents"), C, 3, f32);
        requireMeshView(*mesh, QStringLiteral("tangentSigns"), C, 1, f32);
    }
    return mesh;
}

QByteArray readBufferFile(const QJsonObject& entry, const QString& folder, qint64& total, const CancelFlag& cancel)
{
    const QString path = entry.value(QLatin1String("path")).toString();
    // The path checked is the path opened: a link swapped in after the check is not followed.
    const QString file = QFileInfo(folder + QLatin1Char('/') + path).canonicalFilePath();
    if (file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        fail(QStringLiteral("Buffer escapes the input folder"));
    const QJsonValue declared = entry.value(QLatin1String("byteLength"));
    if (!isWholeIn(declared, 1, double(kMaxBufferFile)))
        fail(QStringLiteral("Invalid buffer length"));
    const qint64 length = qint64(declared.toDouble());

    QFile in(file);
    require(in.open(QIODevice::ReadOnly) && in.size() == length, QStringLiteral("Missing or truncated buffer: ") + path);
    total += length;
    if (total > inputBudget)
        fail(QStringLiteral("Bake source exceeds the 24 GiB resident input budget"));

    QByteArray bytes(length, Qt::Uninitialized);
    Retopo::Sha256Stream digest;
    qint64 done = 0;
    while (done < length) {
        throwIfCanceled(cancel);
        const qint64 got = in.read(bytes.data() + done, std::min(kReadChunk, length - done));
        if (got <= 0)
            fail(QStringLiteral("Read failed: ") + path);
        digest.update(QByteArrayView(bytes.constData() + done, got));
        done += got;
    }
    require(digest.hex() == entry.value(QLatin1String("sha256")).toString(),
            QStringLiteral("Buffer checksum mismatch: ") + path);
    return bytes;
}

void checkSavedTangents(const Mesh& mesh, const CancelFlag& cancel)
{
    const QString tangents = QStringLiteral("tangents"), signs = QStringLiteral("tangentSigns");
    for (std::uint32_t c = 0; c < mesh.cornerCount; ++c) {
        poll(c, cancel);
        const QVector3D t = mesh.vec3At(tangents, c);
        const double squared = double(t.x()) * t.x() + double(t.y()) * t.y() + double(t.z()) * t.z();
        if (!(squared > 0) || !std::isfinite(squared))
            fail(QStringLiteral("Invalid saved tangent vector"));
        const float sign = mesh.floatAt(signs, c, 0);
        if (sign != 1.0f && sign != -1.0f)
            fail(QStringLiteral("Invalid saved tangent sign"));
    }
}

std::shared_ptr<const std::vector<QVector3D>> readCustomCage(const QJsonValue& value, std::uint32_t vertices)
{
    const QJsonArray list = value.toArray();
    if (list.isEmpty())
        return nullptr;
    if (list.size() != 3 * qsizetype(vertices))
        fail(QStringLiteral("Custom cage vertex count mismatch"));
    auto cage = std::make_shared<std::vector<QVector3D>>(vertices);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue v = list.at(i);
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || !std::isfinite(float(v.toDouble())))
            fail(QStringLiteral("Invalid custom cage position"));
        (*cage)[std::size_t(i / 3)][int(i % 3)] = float(v.toDouble());
    }
    return cage;
}

std::shared_ptr<const std::vector<float>> readAdaptiveCage(const QJsonValue& value, std::uint32_t vertices,
                                                           const CancelFlag& cancel)
{
    const QJsonArray list = value.toArray();
    if (list.size() != qsizetype(vertices))
        fail(QStringLiteral("Adaptive cage vertex count mismatch"));
    auto weights = std::make_shared<std::vector<float>>(vertices);
    for (qsizetype i = 0; i < list.size(); ++i) {
        poll(i, cancel);
        if (!isNumberIn(list.at(i), 0, 1))
            fail(QStringLiteral("Invalid adaptive cage weight"));
        (*weights)[std::size_t(i)] = float(list.at(i).toDouble());
    }
    return weights;
}

struct ObjectReader {
    const QHash<QString, std::shared_ptr<const Mesh>>& meshes;
    double metersPerUnit;
    bool project;
    const CancelFlag& cancel;
    QSet<const Mesh*> checkedTangents;
    QHash<const Mesh*, std::shared_ptr<const Mesh>> withTangents;

    Document::Object read(QJsonObject& entry)
    {
        Document::Object object;
        object.visible = entry.value(QLatin1String("visible")).toBool(true);
        object.id = entry.value(QLatin1String("id")).toString();
        object.name = entry.value(QLatin1String("name")).toString();
        object.role = entry.value(QLatin1String("role")).toString();
        object.group = entry.value(QLatin1String("group")).toString();

        const auto mesh = meshes.constFind(entry.value(QLatin1String("meshId")).toString());
        if (mesh == meshes.constEnd())
            fail(QStringLiteral("Missing object mesh"));
        object.mesh = *mesh;

        const QJsonValue matrixValue = entry.value(QLatin1String("matrix"));
        const QJsonArray matrix = matrixValue.toArray();
        if (!matrixValue.isArray() || matrix.size() != 16)
            fail(QStringLiteral("Invalid transform"));
        double m[16];
        for (int i = 0; i < 16; ++i) {
            m[i] = matrix.at(i).toDouble(std::numeric_limits<double>::quiet_NaN());
            if (!std::isfinite(m[i]))
                fail(QStringLiteral("Non-finite transform"));
        }
        if (m[12] != 0 || m[13] != 0 || m[14] != 0 || m[15] != 1)
            fail(QStringLiteral("Non-affine transform"));
        // Positions are placed first, then scaled from scene units to metres.
        QMatrix4x4 world;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                world(r, c) = float(r < 3 ? m[4 * r + c] * metersPerUnit : m[4 * r + c]);
                if (!std::isfinite(world(r, c))) // finite in the file, but beyond single precision
                    fail(QStringLiteral("Non-finite transform"));
            }
        object.materials = entry.value(QLatin1String("materials")).toArray();

        const Mesh& source = **mesh;
        if (object.role == QLatin1String("low") && !source.uvView.isEmpty()) {
            if (project && source.views.contains(QStringLiteral("tangents"))) {
                if (!checkedTangents.contains(&source)) {
                    checkSavedTangents(source, cancel);
                    checkedTangents.insert(&source);
                }
            } else {
                auto known = withTangents.constFind(&source);
                if (known == withTangents.constEnd())
                    known = withTangents.insert(&source, computeMikkTSpaceTangents(source, cancel));
                object.mesh = *known;
            }
        }

        const std::uint32_t vertices = object.mesh->vertexCount;
        object.customCage = readCustomCage(entry.value(QLatin1String("customCage")), vertices);
        if (entry.contains(QLatin1String("adaptiveCage"))) {
            const QJsonValue adaptive = entry.take(QLatin1String("adaptiveCage"));
            if (object.role != QLatin1String("low") || object.customCage || !adaptive.isArray())
                fail(QStringLiteral("Invalid adaptive cage owner"));
            object.adaptiveCageWeights = readAdaptiveCage(adaptive, vertices, cancel);
        }
        if (entry.contains(QLatin1String("projectionPaint"))) {
            const QByteArray text = entry.value(QLatin1String("projectionPaint")).toString().toLatin1();
            if (text.size() > kMaxPaintText)
                fail(QStringLiteral("Projection paint too large"));
            if (!text.isEmpty()) {
                const auto bytes = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
                const std::shared_ptr<ProjectionPaint> paint = bytes ? ProjectionPaint::read(*bytes) : nullptr;
                if (!paint)
                    fail(QStringLiteral("Invalid projection paint encoding"));
                paint->topologyMatches = paint->topologyDigest == meshTopologyDigest(*object.mesh);
                object.projectionPaint = paint;
            }
        }
        applyObjectTransform(object, world, cancel);
        return object;
    }
};

QJsonObject readScene(const QJsonObject& scene, const QString& baseFolder, const CancelFlag& cancel,
                      const BufferReader& reader, bool project, std::shared_ptr<Document>& result)
{
    QElapsedTimer timer;
    timer.start();
    if (scene.value(QLatin1String("format")) != QJsonValue(QStringLiteral("Tarvox_BakeFiles"))
        || scene.value(QLatin1String("version")) != QJsonValue(1))
        fail(QStringLiteral("Unsupported Bake input format"));

    QString folder;
    if (!reader) {
        folder = QFileInfo(baseFolder).canonicalFilePath();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            fail(QStringLiteral("Bake input folder missing"));
    }

    auto document = std::make_shared<Document>();
    document->source = scene;
    document->path = folder + QStringLiteral("/manifest.json");
    document->settings = settingsJson();

    const QJsonValue units = scene.value(QLatin1String("coordinates")).toObject().value(QLatin1String("metersPerUnit"));
    const double metersPerUnit = units.isDouble() ? units.toDouble() : 1.0;
    if (!std::isfinite(metersPerUnit) || metersPerUnit <= 0 || metersPerUnit >= 1e9)
        fail(QStringLiteral("Invalid units"));

    QHash<QString, QByteArray> buffers;
    qint64 total = 0;
    for (const QJsonValue& value : scene.value(QLatin1String("buffers")).toArray()) {
        throwIfCanceled(cancel);
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (reader) {
            if (id.isEmpty() || buffers.contains(id))
                fail(QStringLiteral("Invalid buffer identity"));
            QByteArray bytes = reader(entry);
            if (bytes.isEmpty() || entry.value(QLatin1String("byteLength")).toDouble(0) != double(bytes.size()))
                fail(QStringLiteral("Invalid project Bake buffer length"));
            total += bytes.size();
            if (total > inputBudget)
                fail(QStringLiteral("Bake source exceeds input budget"));
            buffers.insert(id, bytes);
        } else {
            const QString path = entry.value(QLatin1String("path")).toString();
            if (id.isEmpty() || buffers.contains(id) || path.isEmpty() || !QDir::isRelativePath(path))
                fail(QStringLiteral("Invalid buffer identity/path"));
            buffers.insert(id, readBufferFile(entry, folder, total, cancel));
        }
    }
    const qint64 readHashMs = timer.elapsed();

    QHash<QString, std::shared_ptr<const Mesh>> meshes;
    for (const QJsonValue& value : scene.value(QLatin1String("meshes")).toArray()) {
        throwIfCanceled(cancel);
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const auto buffer = buffers.constFind(entry.value(QLatin1String("bufferId")).toString());
        if (id.isEmpty() || meshes.contains(id) || buffer == buffers.constEnd())
            fail(QStringLiteral("Invalid mesh identity"));
        meshes.insert(id, readMesh(entry, *buffer, cancel));
    }
    const qint64 validateMs = timer.elapsed();

    static const QSet<QString> roles{QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("cage"),
                                     QStringLiteral("unassigned")};
    QSet<QString> ids;
    QJsonArray records;
    bool hadAdaptive = false;
    ObjectReader objects{meshes, metersPerUnit, project, cancel, {}, {}};
    for (const QJsonValue& value : scene.value(QLatin1String("objects")).toArray()) {
        throwIfCanceled(cancel);
        QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (id.isEmpty() || ids.contains(id) || entry.value(QLatin1String("name")).toString().isEmpty()
            || entry.value(QLatin1String("group")).toString().isEmpty()
            || !roles.contains(entry.value(QLatin1String("role")).toString()))
            fail(QStringLiteral("Invalid object identity/role/group"));
        ids.insert(id);
        hadAdaptive = hadAdaptive || entry.contains(QLatin1String("adaptiveCage"));
        Document::Object object = objects.read(entry);
        records.append(entry);
        for (int k = 0; k < 3; ++k) {
            document->boundsMin[k] = std::min(document->boundsMin[k], object.boundsMin[k]);
            document->boundsMax[k] = std::max(document->boundsMax[k], object.boundsMax[k]);
        }
        if (!document->groupNamed(object.group)) {
            Document::Group group;
            group.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            group.name = object.group;
            document->groups.push_back(group);
        }
        document->objects.push_back(std::move(object));
    }
    // A saved project may hold a Bake scene whose objects were all removed, and must open again;
    // a scene to bake from may not be empty.
    if (document->objects.empty() && !project)
        fail(QStringLiteral("No mesh objects in Bake input"));
    if (hadAdaptive)
        document->source.insert(QStringLiteral("objects"), records);

    for (Document::Group& group : document->groups) {
        bool high = false, low = false;
        for (const Document::Object& object : document->objects)
            if (object.group == group.name) {
                high = high || object.role == QLatin1String("high");
                low = low || object.role == QLatin1String("low");
            }
        if (!high || !low) {
            group.status = QStringLiteral("incomplete");
            group.reason = high ? QStringLiteral("Missing Low") : QStringLiteral("Missing High");
        }
    }
    const QString organization = sceneOrganizationFromDocument(*document);
    if (!organization.isEmpty())
        fail(organization);
    document->localObjectNames();

    result = std::move(document);
    const qint64 totalMs = timer.elapsed();
    return QJsonObject{{QStringLiteral("objects"), double(result->objects.size())},
                       {QStringLiteral("groups"), double(result->groups.size())},
                       {QStringLiteral("inputBytes"), double(total)},
                       {QStringLiteral("loadTimings"),
                        QJsonObject{{QStringLiteral("readHashMs"), double(readHashMs)},
                                    {QStringLiteral("validateMs"), double(validateMs - readHashMs)},
                                    {QStringLiteral("objectsMs"), double(totalMs - validateMs)},
                                    {QStringLiteral("totalMs"), double(totalMs)}}}};
}

} // namespace

Result readDocument(const QJsonObject& scene, const QString& baseFolder, const std::shared_ptr<std::atomic_bool>& cancel,
                    const BufferReader& reader, bool project)
{
    Result result;
    try {
        std::shared_ptr<Document> document;
        result.info = readScene(scene, baseFolder, cancel, reader, project, document);
        result.document = std::move(document);
    } catch (const std::exception& error) {
        result = Result();
        result.message = QString::fromUtf8(error.what());
    } catch (...) {
        result = Result();
        result.message = QStringLiteral("Unknown error while reading the Bake input");
    }
    return result;
}

} // namespace Bake
