#include "bake/model/read_document.h"

#include "geometry/sha256_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Bake {

namespace {

constexpr qint64 kMaxBufferFile = 17179869184;  // 16 GiB per buffer file
constexpr qint64 kReadChunk = 8388608;          // 8 MiB
constexpr double kMaxCount = 4294967295.0;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

void checkCanceled(const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw std::runtime_error("Canceled");
}

bool isWholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d == std::floor(d);
}

bool isWholeIn(const QJsonValue& value, double low, double high)
{
    return isWholeNumber(value) && value.toDouble() >= low && value.toDouble() <= high;
}

std::uint32_t readCount(const QJsonObject& entry, const QString& key)
{
    const QJsonValue value = entry.value(key);
    if (!isWholeIn(value, 1, kMaxCount))
        fail(QStringLiteral("Invalid ") + key);
    return std::uint32_t(value.toDouble());
}

MeshView readView(const QJsonObject& view, const QByteArray& buffer, const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QJsonValue offset = view.value(QLatin1String("byteOffset"));
    const QJsonValue count = view.value(QLatin1String("count"));
    const QJsonValue components = view.value(QLatin1String("componentCount"));
    const QString type = view.value(QLatin1String("componentType")).toString();
    if (!isWholeIn(offset, 0, 9007199254740992.0) || !isWholeIn(count, 0, kMaxCount) || !isWholeIn(components, 1, 4)
        || (type != QLatin1String("float32") && type != QLatin1String("uint32") && type != QLatin1String("uint8")))
        fail(QStringLiteral("Invalid buffer view"));

    MeshView result{std::int64_t(offset.toDouble()), std::int64_t(count.toDouble()), std::int32_t(components.toDouble()),
                    type};
    const std::int64_t size = type == QLatin1String("uint8") ? 1 : 4;
    const std::int64_t byteLength = result.count * result.componentCount * size;
    const QJsonValue declared = view.value(QLatin1String("byteLength"));
    if (!isWholeNumber(declared) || declared.toDouble() != double(byteLength) || result.byteOffset > buffer.size()
        || byteLength > buffer.size() - result.byteOffset || (size == 4 && result.byteOffset % 4 != 0))
        fail(QStringLiteral("Buffer view out of bounds"));

    if (type == QLatin1String("float32")) {
        const char* bytes = buffer.constData() + result.byteOffset;
        const std::int64_t values = result.count * result.componentCount;
        for (std::int64_t i = 0; i < values; ++i) {
            if (i % 65536 == 0)
                checkCanceled(cancel);
            float value;
            std::memcpy(&value, bytes + i * 4, sizeof value);
            if (!std::isfinite(value))
                fail(QStringLiteral("Non-finite attribute"));
        }
    }
    return result;
}

void requireLayerView(const QHash<QString, MeshView>& views, const QString& name, std::uint32_t corners,
                      std::int32_t components)
{
    const auto it = views.constFind(name);
    if (it == views.constEnd())
        fail(QStringLiteral("Missing ") + name);
    if (it->count != corners || it->componentCount != components || it->componentType != QLatin1String("float32"))
        fail(QStringLiteral("Invalid ") + name + QStringLiteral(" layout"));
}

std::shared_ptr<const Mesh> readMesh(const QJsonObject& entry, const QByteArray& buffer,
                                     const std::shared_ptr<std::atomic_bool>& cancel)
{
    auto mesh = std::make_shared<Mesh>();
    mesh->data = buffer; // implicitly shared with every other mesh of the same buffer
    mesh->entry = entry;
    mesh->vertexCount = readCount(entry, QStringLiteral("vertexCount"));
    mesh->cornerCount = readCount(entry, QStringLiteral("cornerCount"));
    mesh->faceCount = readCount(entry, QStringLiteral("faceCount"));
    mesh->triangleCount = readCount(entry, QStringLiteral("triangleCount"));

    const QJsonObject views = entry.value(QLatin1String("views")).toObject();
    for (auto it = views.constBegin(); it != views.constEnd(); ++it)
        mesh->views.insert(it.key(), readView(it.value().toObject(), buffer, cancel));

    const QJsonArray uvLayers = entry.value(QLatin1String("uvLayers")).toArray();
    for (qsizetype i = 0; i < uvLayers.size(); ++i) {
        const QJsonObject layer = uvLayers.at(i).toObject();
        const QString view = layer.value(QLatin1String("view")).toString();
        requireLayerView(mesh->views, view, mesh->cornerCount, 2);
        if (i == 0 || layer.value(QLatin1String("active")).toBool())
            mesh->uvView = view;
    }
    const QJsonArray colorLayers = entry.value(QLatin1String("colorLayers")).toArray();
    for (qsizetype i = 0; i < colorLayers.size(); ++i) {
        const QString view = colorLayers.at(i).toObject().value(QLatin1String("view")).toString();
        requireLayerView(mesh->views, view, mesh->cornerCount, 4);
        if (i == 0)
            mesh->colorView = view;
    }
    return mesh;
}

QByteArray readBufferFile(const QJsonObject& entry, const QString& folder, qint64& total,
                          const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QString path = entry.value(QLatin1String("path")).toString();
    const QString file = QFileInfo(folder + QLatin1Char('/') + path).canonicalFilePath();
    if (!file.startsWith(folder + QLatin1Char('/')))
        fail(QStringLiteral("Buffer escapes the input folder"));
    const QJsonValue declared = entry.value(QLatin1String("byteLength"));
    if (!isWholeIn(declared, 1, double(kMaxBufferFile)))
        fail(QStringLiteral("Invalid buffer length"));
    const qint64 length = qint64(declared.toDouble());

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() != length)
        fail(QStringLiteral("Missing or truncated buffer: ") + path);
    total += length;
    if (total > inputBudget)
        fail(QStringLiteral("Bake source exceeds the 24 GiB resident input budget"));

    QByteArray bytes(length, Qt::Uninitialized);
    Retopo::Sha256Stream digest;
    qint64 done = 0;
    while (done < length) {
        checkCanceled(cancel);
        const qint64 got = in.read(bytes.data() + done, std::min(kReadChunk, length - done));
        if (got <= 0)
            fail(QStringLiteral("Read failed: ") + path);
        digest.update(QByteArrayView(bytes.constData() + done, got));
        done += got;
    }
    if (digest.hex() != entry.value(QLatin1String("sha256")).toString())
        fail(QStringLiteral("Buffer checksum mismatch: ") + path);
    return bytes;
}

// Inverse transpose of the upper-left 3x3 block, in double precision so that only an exactly
// zero determinant counts as singular.
QMatrix3x3 normalMatrixOf(const QMatrix4x4& m, double& determinant)
{
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m(r, c);
    const double cof[3][3] = {
        {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2], a[1][0] * a[2][1] - a[1][1] * a[2][0]},
        {a[0][2] * a[2][1] - a[0][1] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0], a[0][1] * a[2][0] - a[0][0] * a[2][1]},
        {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2], a[0][0] * a[1][1] - a[0][1] * a[1][0]},
    };
    determinant = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    QMatrix3x3 n;
    if (determinant == 0)
        return n;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            n(r, c) = float(cof[r][c] / determinant);
    return n;
}

Document::Object readObject(const QJsonObject& entry, const QHash<QString, std::shared_ptr<const Mesh>>& meshes,
                            double metersPerUnit)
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
        for (int c = 0; c < 4; ++c)
            world(r, c) = float(r < 3 ? m[4 * r + c] * metersPerUnit : m[4 * r + c]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(world(r, c))) // finite in the file, but beyond single precision
                fail(QStringLiteral("Non-finite transform"));
    double determinant = 0;
    object.normalMatrix = normalMatrixOf(world, determinant);
    if (determinant == 0 || !std::isfinite(determinant))
        fail(QStringLiteral("Singular transform"));
    object.matrix = world;
    object.handedness = determinant < 0 ? -1.0f : 1.0f;
    object.materials = entry.value(QLatin1String("materials")).toArray();
    return object;
}

Result readDocumentOrThrow(const QJsonObject& scene, const QString& baseFolder,
                           const std::shared_ptr<std::atomic_bool>& cancel, const BufferReader& reader, int mode)
{
    if (scene.value(QLatin1String("format")) != QJsonValue(QStringLiteral("Tarvox_BakeFiles"))
        || !isWholeNumber(scene.value(QLatin1String("version"))) || scene.value(QLatin1String("version")).toDouble() != 1)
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

    const double metersPerUnit =
        scene.value(QLatin1String("coordinates")).toObject().value(QLatin1String("metersPerUnit")).toDouble(1.0);
    if (!std::isfinite(metersPerUnit) || metersPerUnit <= 0 || metersPerUnit >= 1e9)
        fail(QStringLiteral("Invalid units"));

    QHash<QString, QByteArray> buffers;
    qint64 total = 0;
    for (const QJsonValue& value : scene.value(QLatin1String("buffers")).toArray()) {
        checkCanceled(cancel);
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

    QHash<QString, std::shared_ptr<const Mesh>> meshes;
    for (const QJsonValue& value : scene.value(QLatin1String("meshes")).toArray()) {
        checkCanceled(cancel);
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const auto buffer = buffers.constFind(entry.value(QLatin1String("bufferId")).toString());
        if (id.isEmpty() || meshes.contains(id) || buffer == buffers.constEnd())
            fail(QStringLiteral("Invalid mesh identity"));
        meshes.insert(id, readMesh(entry, *buffer, cancel));
    }

    static const QSet<QString> roles{QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("cage"),
                                     QStringLiteral("unassigned")};
    QSet<QString> ids;
    for (const QJsonValue& value : scene.value(QLatin1String("objects")).toArray()) {
        checkCanceled(cancel);
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (id.isEmpty() || ids.contains(id) || entry.value(QLatin1String("name")).toString().isEmpty()
            || entry.value(QLatin1String("group")).toString().isEmpty()
            || !roles.contains(entry.value(QLatin1String("role")).toString()))
            fail(QStringLiteral("Invalid object identity/role/group"));
        ids.insert(id);
        document->objects.push_back(readObject(entry, meshes, metersPerUnit));
    }
    // A project may hold a Bake scene whose objects were all removed; a file to bake from may not.
    if (document->objects.empty() && mode == 0)
        fail(QStringLiteral("No mesh objects in Bake input"));

    Result result;
    result.document = std::move(document);
    return result;
}

} // namespace

Result readDocument(const QJsonObject& scene, const QString& baseFolder, const std::shared_ptr<std::atomic_bool>& cancel,
                    const BufferReader& reader, int mode)
{
    try {
        return readDocumentOrThrow(scene, baseFolder, cancel, reader, mode);
    } catch (const std::exception& error) {
        Result failed;
        failed.message = QString::fromUtf8(error.what());
        return failed;
    } catch (...) {
        Result failed;
        failed.message = QStringLiteral("Unknown error while reading the Bake input");
        return failed;
    }
}

} // namespace Bake
