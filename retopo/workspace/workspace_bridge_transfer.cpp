// Reading a bridge transfer: the meshes a bridge peer placed in one transfer folder of the cache,
// listed by a "Tarvox_RetopoFiles" manifest. Nothing in the manifest is trusted: every file must lie
// directly in a managed transfer folder, be a regular file of exactly the announced size and digest,
// and every object identity must be unique.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"

#include "app/housekeeping/transfer_cache.h"
#include "geometry/sha256_stream.h"
#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_source.h"
#include "meshio/roles.h"
#include "meshio/topology_validation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <exception>

namespace Retopo {

namespace {

constexpr qint64 maxTopologyBytes = 536870912; // 512 MiB
constexpr qint64 hashChunkBytes = 1048576;     // 1 MiB
const QString bridgeKind = QStringLiteral("RetopoBridge");
const QString invalidReference = QStringLiteral("Invalid or missing local bridge reference");

// A failed read keeps none of the objects made before the failing entry (nor their leases).
Result failed(Result& result, const QString& message)
{
    result.clearObjects();
    result.message = message;
    return result;
}

// Opens the named file of a checked transfer folder once: the folder and the file are opened without
// following links, without blocking on a FIFO or device, and the file is checked with fstat. Every
// later read uses this descriptor, so nothing can be swapped in between the check and the read.
// False when the file is missing, a link or not a regular file.
bool openTransferFile(QFile& file, const QString& folder, const QString& name)
{
#ifdef Q_OS_UNIX
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return false;
    const int fd = ::openat(directory, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(directory);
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
    return true;
#else
    file.setFileName(folder + QLatin1Char('/') + name);
    return QFileInfo(file.fileName()).isFile() && !QFileInfo(file.fileName()).isSymLink()
           && file.open(QIODevice::ReadOnly);
#endif
}

// The lower-case hexadecimal SHA-256 of the whole open file, read in 1 MiB steps with a cancel check
// before each. Empty with `error` set on a failure.
QString hashOpenFile(QFile& file, const CancelFlag& cancel, QString& error)
{
    Sha256Stream stream;
    if (!file.seek(0)) {
        error = QStringLiteral("Bridge file read failed");
        return {};
    }
    QByteArray chunk(hashChunkBytes, Qt::Uninitialized);
    qint64 remaining = file.size();
    while (remaining > 0) {
        if (cancel && cancel->load()) {
            error = QStringLiteral("Transfer canceled");
            return {};
        }
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got <= 0) {
            if (got < 0 || file.error() != QFileDevice::NoError)
                error = QStringLiteral("Bridge file read failed");
            break;
        }
        stream.update(QByteArrayView(chunk.constData(), got));
        remaining -= got;
    }
    if (!error.isEmpty())
        return {};
    return stream.hex();
}

} // namespace

Result WorkspaceBridge::readBridgeTransfer(const QJsonObject& manifest, const CancelFlag& cancel)
{
    Result result;
    result.upAxis = manifest.value(QLatin1String("coordinateSystem")).toObject().value(QLatin1String("upAxis")).toInt(2);
    result.upSign = 1;
    const bool verifyAll = manifest.value(QLatin1String("_verifyAll")).toBool(false);
    const bool forUV = manifest.value(QLatin1String("_targetWorkspace")) == QJsonValue(QStringLiteral("uv"));
    QHash<QString, std::shared_ptr<TransferCache::Lease>> leases;
    QSet<QString> seen;

    for (const QJsonValue& value : manifest.value(QLatin1String("objects")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        const QString sha256 = entry.value(QLatin1String("sha256")).toString();
        const QString name = entry.value(QLatin1String("name")).toString();
        const QFileInfo entryInfo(path);

        // The place: a managed transfer folder, named directly.
        if (path.isEmpty() || !entryInfo.isAbsolute() || !QtUi::isUuidFolderWithin(entryInfo.absolutePath(), bridgeKind))
            return failed(result, invalidReference);
        const QString folder = QFileInfo(entryInfo.absolutePath()).canonicalFilePath();
        const QString fileName = entryInfo.fileName();
        if (folder.isEmpty() || fileName.isEmpty())
            return failed(result, invalidReference);
        const QString canonicalPath = folder + QLatin1Char('/') + fileName;

        // The lease comes first, so the housekeeping cannot remove the folder while it is read.
        std::shared_ptr<TransferCache::Lease> lease = leases.value(folder);
        if (!lease) {
            try {
                lease = TransferCache::acquire(folder, bridgeKind);
            } catch (const std::exception& error) {
                return failed(result, QString::fromUtf8(error.what()));
            }
            leases.insert(folder, lease);
        }

        QFile file;
        if (!openTransferFile(file, folder, fileName))
            return failed(result, invalidReference);
        const double announced = entry.value(QLatin1String("bytes")).toDouble(-1);
        if (!(announced >= 0 && announced < 9.0e18) || file.size() != qint64(announced))
            return failed(result, invalidReference);

        if (verifyAll && file.size() > 0) {
            QString error;
            const QString digest = hashOpenFile(file, cancel, error);
            if (!error.isEmpty())
                return failed(result, error);
            if (digest != sha256)
                return failed(result, QStringLiteral("Bridge checksum mismatch"));
        }

        QMatrix4x4 frame;
        try {
            frame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        } catch (const std::exception& error) {
            return failed(result, QString::fromUtf8(error.what()));
        }

        const QString id = entry.value(QLatin1String("id")).toString();
        if (id.isEmpty() || seen.contains(id))
            return failed(result, QStringLiteral("Invalid bridge object identity"));
        seen.insert(id);
        const QString suffix = QFileInfo(fileName).suffix().toLower();

        if (entry.value(QLatin1String("role")) == QJsonValue(QStringLiteral("target"))) {
            if (suffix != QLatin1String("json") || file.size() > maxTopologyBytes)
                return failed(result, QStringLiteral("Invalid bridge topology file"));
            if (!file.seek(0))
                return failed(result, QStringLiteral("Cannot read bridge topology"));
            // One byte past the limit, so a file that grew after the check is still refused.
            const QByteArray bytes = file.read(maxTopologyBytes + 1);
            if (bytes.size() != file.size() || bytes.size() > maxTopologyBytes)
                return failed(result, QStringLiteral("Cannot read bridge topology"));
            Sha256Stream stream;
            stream.update(bytes);
            if (stream.hex() != sha256)
                return failed(result, QStringLiteral("Bridge topology checksum mismatch"));
            std::shared_ptr<Topology> topology;
            try {
                QJsonParseError parseError;
                const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
                topology = validateTopology(json.object());
            } catch (const std::exception& error) {
                return failed(result, QString::fromUtf8(error.what()));
            }
            const QString parentId = entry.value(QLatin1String("parentId")).toString();
            bool parentFound = parentId.isEmpty();
            for (const Object& earlier : result.objects) {
                if (!parentId.isEmpty() && earlier.id == parentId && earlier.role == QLatin1String("reference"))
                    parentFound = true;
            }
            if (!parentFound || !topology)
                return failed(result, QStringLiteral("Invalid bridge topology or parent"));
            Object low;
            low.transferLease = lease;
            low.localFrame = frame;
            low.id = id;
            low.name = name;
            low.parentId = parentId;
            low.role = QStringLiteral("target");
            low.source = QStringLiteral("@empty");
            low.topology = topology;
            low.geometry = geometryFromTopology(*topology, false);
            result.objects.append(low);
            continue;
        }

        if (suffix != QLatin1String("ply"))
            return failed(result, QStringLiteral("Invalid bridge reference format"));
        // The UV lab works on Lows only: a High meant for it is loaded later, from its recorded path
        // and digest, unless its name reads as a Low name.
        if (forUV && roleForName(name) != QLatin1String("target")) {
            Object deferred;
            deferred.transferLease = lease;
            deferred.localFrame = frame;
            deferred.id = id;
            deferred.name = name;
            deferred.source = canonicalPath;
            deferred.sha256 = sha256;
            deferred.geometry = makeGeometry();
            deferred.deferredReference = true;
            result.objects.append(deferred);
            continue;
        }
        Result loaded = loadOpenedMeshSource(file, canonicalPath, QStringLiteral("reference"), cancel);
        if (!loaded.message.isEmpty())
            return loaded;
        if (loaded.objects.size() != 1 || loaded.objects.first().sha256 != sha256)
            return failed(result, QStringLiteral("Bridge reference checksum mismatch"));
        Object high = loaded.objects.first();
        high.transferLease = lease;
        high.localFrame = frame;
        high.id = id;
        high.name = name;
        result.objects.append(high);
    }
    result.message.clear();
    return result;
}

Result WorkspaceBridge::readRetopoFiles(const QJsonObject& document, const CancelFlag& cancel)
{
    if (document.value(QLatin1String("format")) == QJsonValue(QStringLiteral("Tarvox_RetopoFiles")))
        return readBridgeTransfer(document, cancel);
    // An inline mesh document: every object carries the whole request as its source.
    Result result = readMeshDocument(document, QStringLiteral("reference"), cancel);
    if (!result.message.isEmpty())
        return result;
    const QByteArray compact = QJsonDocument(document).toJson(QJsonDocument::Compact);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(compact, QCryptographicHash::Sha256).toHex());
    const auto embedded = std::make_shared<QJsonObject>(document);
    for (Object& object : result.objects) {
        object.source = QStringLiteral("@blender");
        object.sha256 = digest;
        object.embedded = embedded;
    }
    return result;
}

} // namespace Retopo
