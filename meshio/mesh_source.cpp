#include "meshio/mesh_source.h"

#include "bake/model/read_document.h"
#include "meshio/bake_load_file.h"
#include "geometry/sha256_stream.h"
#include "geometry/target_topology.h"
#include "meshio/bake_objects.h"
#include "meshio/face_mode.h"
#include "meshio/fbx_reader.h"
#include "meshio/gltf_reader.h"
#include "meshio/gltf_scene_loader.h"
#include "meshio/mesh_document.h"
#include "meshio/obj_reader.h"
#include "meshio/off_stl_reader.h"
#include "meshio/ply_reader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Retopo {

namespace {

constexpr qint64 kMaxSourceBytes = 10737418240;   // 10 GiB
constexpr qint64 kMaxJsonSourceBytes = 268435456; // 256 MiB
constexpr qint64 kUpAxisSearchBytes = 65536;
constexpr qint64 kHashChunkBytes = 1048576;
// A JSON document up to this size is parsed on the reading thread: its parse is over in a blink.
constexpr qsizetype kForegroundJsonBytes = 4194304;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct UpAxisComment {
    bool found = false;
    std::int32_t axis = -1;
    std::int32_t sign = 1;
};

// The up-axis line our own writers put at the head of a file. Peeks, so the read position stays.
UpAxisComment findUpAxisComment(QIODevice& file)
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|[\\r\\n])(?:#|comment) Tarvox3D up_axis=([XYZ])([+-])(?:[\\r\\n]|$)"));
    const QString head = QString::fromLatin1(file.peek(kUpAxisSearchBytes));
    const QRegularExpressionMatch match = pattern.match(head);
    UpAxisComment comment;
    if (match.hasMatch()) {
        comment.found = true;
        comment.axis = std::int32_t(QStringLiteral("XYZ").indexOf(match.captured(1)));
        comment.sign = match.captured(2) == QLatin1String("-") ? -1 : 1;
    }
    return comment;
}

// The path of a file that was opened from a descriptor (whose fileName() is then empty).
constexpr const char* kOpenedPathProperty = "tarvoxOpenedPath";

QString fileNameOf(const QIODevice& file)
{
    const auto* device = qobject_cast<const QFileDevice*>(&file);
    return device ? openedFileName(*device) : QString();
}

// The JSON file read and hashed a chunk at a time, with a cancel check per chunk. One byte past the limit
// is read, so that a file that grew after the size check is still refused.
QByteArray readJsonBytes(QFile& file, Sha256Stream& stream, const CancelFlag& cancel)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(std::clamp<qint64>(file.size(), 0, kMaxJsonSourceBytes + 1)));
    while (bytes.size() <= kMaxJsonSourceBytes) {
        throwIfCanceled(cancel);
        const qsizetype before = bytes.size();
        bytes.resize(before + qsizetype(std::min<qint64>(kHashChunkBytes, kMaxJsonSourceBytes + 1 - before)));
        const qint64 got = file.read(bytes.data() + before, bytes.size() - before);
        if (got < 0)
            fail("Invalid mesh JSON");
        bytes.resize(before + qsizetype(got));
        if (got == 0)
            break;
        stream.update(QByteArrayView(bytes.constData() + before, qsizetype(got)));
    }
    return bytes;
}

// Qt's JSON parser cannot be interrupted, and a document of many megabytes keeps it busy for seconds. A
// large document is parsed on a thread of its own while this one watches the cancel flag: a cancel
// returns at once and leaves that thread to finish and free what it parsed.
QJsonDocument parseJson(QByteArray bytes, const CancelFlag& cancel)
{
    if (!cancel || bytes.size() < kForegroundJsonBytes) {
        QJsonParseError error;
        QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
        return error.error == QJsonParseError::NoError ? json : QJsonDocument();
    }
    struct Parse {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        QJsonDocument json;
    };
    auto parse = std::make_shared<Parse>();
    std::thread([parse, bytes = std::move(bytes)] {
        QJsonParseError error;
        QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
        std::lock_guard lock(parse->mutex);
        if (error.error == QJsonParseError::NoError)
            parse->json = std::move(json);
        parse->done = true;
        parse->finished.notify_all();
    }).detach();
    std::unique_lock lock(parse->mutex);
    while (!parse->finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return parse->done; }))
        throwIfCanceled(cancel);
    return std::move(parse->json);
}

Result readJsonSource(QFile& file, const QString& path, const QString& role, Sha256Stream& stream,
                      const CancelFlag& cancel)
{
    if (file.size() > kMaxJsonSourceBytes)
        fail("JSON source exceeds 256 MB; use OBJ for dense references");
    QByteArray bytes = readJsonBytes(file, stream, cancel);
    if (bytes.size() > kMaxJsonSourceBytes)
        fail("JSON source exceeds 256 MB; use OBJ for dense references");
    const QJsonDocument json = parseJson(std::move(bytes), cancel);
    throwIfCanceled(cancel);
    if (!json.isObject())
        fail("Invalid mesh JSON");
    const QJsonObject root = json.object();

    const QString format = root.value(QLatin1String("format")).toString();
    if (format == QLatin1String("Tarvox_BakeProject") || format == QLatin1String("Tarvox_BakeFiles")) {
        const Bake::Result loaded = Bake::loadFile(path, cancel);
        if (!loaded.message.isEmpty() || !loaded.document) {
            Result failed;
            failed.message = loaded.message.isEmpty() ? QStringLiteral("Invalid mesh JSON") : loaded.message;
            return failed;
        }
        return objectsFromBakeDocument(*loaded.document, cancel, false, {});
    }
    return readMeshDocument(root, role, cancel);
}

// Hashes the whole file when the reader did not, in chunks with a cancel check per chunk.
void hashWholeFile(QIODevice& file, Sha256Stream& stream, const CancelFlag& cancel)
{
    if (!file.seek(0))
        fail("Source read failed");
    QByteArray chunk(kHashChunkBytes, Qt::Uninitialized);
    for (;;) {
        throwIfCanceled(cancel);
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            fail("Source read failed");
        if (got == 0)
            break;
        stream.update(QByteArrayView(chunk.constData(), got));
    }
}

Result readFaceListFile(QIODevice& file, const QString& suffix, const QString& role, const CancelFlag& cancel)
{
    QElapsedTimer timer;
    timer.start();
    const FaceMode mode = role == QLatin1String("reference") ? FaceMode::Tolerant : FaceMode::Strict;
    SourceDigest digest;
    std::shared_ptr<Geometry> geometry;
    if (suffix == QLatin1String("ply"))
        geometry = readPlyFile(file, cancel, digest, mode);
    else if (suffix == QLatin1String("off"))
        geometry = readOffFile(file, cancel, digest, mode);
    else
        geometry = readStlFile(file, cancel, digest, mode);

    Result result;
    // The readers hash exactly the bytes they parse, so this digest describes what was loaded.
    result.sha256 = digest.sha256;
    if (!digest.sha256.isEmpty())
        result.details.insert(QStringLiteral("hashMs"), digest.hashMs);
    result.details.insert(QStringLiteral("parseMs"), msSince(timer));
    timer.restart();
    geometry->finalize(cancel, false);
    result.details.insert(QStringLiteral("normalsMs"), msSince(timer));
    timer.restart();
    geometry->ensureLookup(cancel);
    result.details.insert(QStringLiteral("lookupMs"), msSince(timer));
    result.objects.append(
        makeMeshObject(std::move(geometry), QFileInfo(fileNameOf(file)).completeBaseName(), role, cancel));
    return result;
}

} // namespace

Result readMeshFile(QIODevice& file, const QString& suffix, const QString& role, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    if (suffix == QLatin1String("gltf") || suffix == QLatin1String("glb")) {
        if (role == QLatin1String("reference"))
            return readGltfFile(file, cancel);
        const QString path = fileNameOf(file);
        if (path.isEmpty())
            fail("Source file cannot be opened; locate it and import again");
        const Bake::Result loaded = Gltf::load(path, cancel);
        if (!loaded.message.isEmpty() || !loaded.document) {
            Result failed;
            failed.message = loaded.message.isEmpty() ? QStringLiteral("Invalid glTF scene") : loaded.message;
            return failed;
        }
        // A copy: the loaded document stays as the loader made it.
        Bake::Document document = *loaded.document;
        const QString bakeRole = role == QLatin1String("target") ? QStringLiteral("low") : QStringLiteral("high");
        for (Bake::Document::Object& object : document.objects)
            object.role = bakeRole;
        Result result = objectsFromBakeDocument(document, cancel, false, {});
        result.upAxis = 2;
        result.upSign = 1;
        for (Object& object : result.objects) {
            object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            object.parentId.clear();
        }
        return result;
    }
    if (suffix == QLatin1String("fbx"))
        return readFbxFile(file, role, cancel);
    if (suffix == QLatin1String("ply") || suffix == QLatin1String("off") || suffix == QLatin1String("stl"))
        return readFaceListFile(file, suffix, role, cancel);
    fail("Unsupported mesh format. Use OBJ, FBX, PLY, OFF or STL.");
}

namespace {

// Opens only a regular file. The descriptor is opened without blocking and checked with fstat, so a
// FIFO or device named by a project, a transfer or a drop never stalls the reader, and the file that
// was checked is the one that is read.
bool openRegularFile(QFile& file, const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    file.setProperty(kOpenedPathProperty, path);
    return true;
#else
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
#endif
}

} // namespace

QString openedFileName(const QFileDevice& device)
{
    const QString opened = device.property(kOpenedPathProperty).toString();
    return opened.isEmpty() ? device.fileName() : opened;
}

Result loadMeshSource(const QString& path, const QString& role, const CancelFlag& cancel)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (role == QLatin1String("reference") || role == QLatin1String("target")) {
        if (!openRegularFile(file, path)) {
            Result result;
            result.message = QStringLiteral("Source file cannot be opened; locate it and import again");
            result.elapsedMs = msSince(timer);
            return result;
        }
    }
    Result result = loadOpenedMeshSource(file, path, role, cancel);
    result.elapsedMs = msSince(timer);
    return result;
}

Result loadOpenedMeshSource(QFile& file, const QString& path, const QString& role, const CancelFlag& cancel)
{
    QElapsedTimer timer;
    timer.start();
    Result result;
    try {
        if (role != QLatin1String("reference") && role != QLatin1String("target"))
            fail("Invalid object role");
        if (!file.isOpen() || !file.seek(0))
            fail("Source file cannot be opened; locate it and import again");
        if (file.property(kOpenedPathProperty).toString().isEmpty())
            file.setProperty(kOpenedPathProperty, path);
        if (file.size() > kMaxSourceBytes)
            fail("Source exceeds the 10 GiB file size limit");

        const QString suffix = QFileInfo(path).suffix().toLower();
        UpAxisComment comment;
        if (suffix == QLatin1String("obj") || suffix == QLatin1String("ply") || suffix == QLatin1String("off")
            || suffix == QLatin1String("stl"))
            comment = findUpAxisComment(file);

        Sha256Stream stream;
        if (suffix == QLatin1String("obj")) {
            result = role == QLatin1String("reference") ? readObjFile(file, cancel)
                                                        : readEditableObj(file, path, stream, cancel);
        } else if (suffix == QLatin1String("json")) {
            result = readJsonSource(file, path, role, stream, cancel);
            if (!result.message.isEmpty())
                return result;
        } else {
            result = readMeshFile(file, suffix, role, cancel);
            if (!result.message.isEmpty())
                return result;
            QElapsedTimer hashTimer;
            hashTimer.start();
            // Only a reader that did not hash what it parsed costs a second pass over the file; the
            // time of a reader's own hashing is kept.
            if (result.sha256.isEmpty()) {
                hashWholeFile(file, stream, cancel);
                result.details.insert(QStringLiteral("hashMs"), msSince(hashTimer));
            } else if (!result.details.contains(QLatin1String("hashMs"))) {
                result.details.insert(QStringLiteral("hashMs"), msSince(hashTimer));
            }
        }

        if (comment.found) {
            result.upAxis = comment.axis;
            result.upSign = comment.sign;
        }
        const bool gltf = suffix == QLatin1String("gltf") || suffix == QLatin1String("glb");
        const QString absolutePath = QFileInfo(path).absoluteFilePath();
        for (Object& object : result.objects) {
            if (object.sourceUpAxis < 0) {
                object.sourceUpAxis = gltf ? 1 : result.upAxis;
                object.sourceUpSign = result.upSign;
            }
            if (object.geometry)
                result.skippedFaces += std::int64_t(object.geometry->skippedFaces);
            object.ensureTopology(cancel);
            object.source = absolutePath;
            object.sha256 = result.sha256.isEmpty() ? stream.hex() : result.sha256;
            // A reference is drawn and queried by its triangles only.
            if (object.role == QLatin1String("reference") && object.geometry)
                std::vector<std::uint32_t>().swap(object.geometry->edges);
        }
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    result.elapsedMs = msSince(timer);
    return result;
}

} // namespace Retopo
