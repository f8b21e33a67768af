#include "app/housekeeping/transfer_cache_removal.h"

#include "app/shared/main_window_services.h"
#include "app/housekeeping/transfer_cache.h"
#include "platform/file_system.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>

namespace QtUi {

namespace {

const QString markerName = QStringLiteral("_tarvox-cache.json");
const QString lockName = QStringLiteral("consumer.lock");

bool isTransferSuffix(const QString &suffix)
{
    static const QStringList allowed = {QStringLiteral("bin"), QStringLiteral("ply"), QStringLiteral("json"),
                                        QStringLiteral("lock"), QStringLiteral("tmp")};
    return allowed.contains(suffix);
}

bool mentionsProject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    return head.contains("Tarvox_Project") || head.contains("Tarvox_BakeProject");
}

} // namespace

QJsonObject readJsonObjectFile(const QString &path)
{
    // Only plain files: a FIFO would block the reader and a device has no business here.
    if (Platform::fileKind(QFileInfo(path).canonicalFilePath()) != Platform::FileKind::Regular)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        return {};
    const QByteArray bytes = file.read(65537);
    if (bytes.size() > 65536)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QStringList previousCacheRoots()
{
    const QString dataFolder = legacyDataFolder();
    const QJsonObject settings = readJsonObjectFile(dataFolder + QStringLiteral("/cache-settings.json"));
    const QString root = settings.value(QStringLiteral("root")).toString();
    QStringList roots{dataFolder, root.isEmpty() ? dataFolder : QDir::cleanPath(root)};
    const QJsonArray previous = settings.value(QStringLiteral("previousRoots")).toArray();
    for (const QJsonValue &value : previous) {
        const QString text = value.toString();
        if (!text.isEmpty())
            roots.append(text);
    }
    roots.removeDuplicates();
    return roots;
}

namespace TransferCache {

bool isSafeToRemove(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        switch (Platform::fileKind(path)) {
        case Platform::FileKind::Directory:
            continue;
        case Platform::FileKind::Regular:
            break;
        default:
            // Links, sockets, FIFOs and devices were not written by a transfer.
            return false;
        }
        const QFileInfo info = it.fileInfo();
        const QString suffix = info.suffix().toLower();
        if (!isTransferSuffix(suffix))
            return false;
        if (suffix == QStringLiteral("json") && info.fileName() != markerName && mentionsProject(path))
            return false;
    }
    return true;
}

bool removeEntry(const QString &folder, const QString &bridgeFolderName, QLockFile &lock)
{
    if (!isUuidFolderWithin(folder, bridgeFolderName))
        return false;
    if (readJsonObjectFile(folder + QLatin1Char('/') + markerName).value(QStringLiteral("format")).toString()
        != QStringLiteral("TarvoxTransferCache1"))
        return false;
    if (!isSafeToRemove(folder))
        return false;

    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : entries) {
        if (name == lockName || name == markerName)
            continue;
        const QString path = dir.filePath(name);
        // Each entry is looked at again (lstat) right before it goes: one that turned into a link or a
        // special file since the check above stops the removal, and nothing is ever followed.
        bool removed = false;
        switch (Platform::fileKind(path)) {
        case Platform::FileKind::Directory:
            removed = isSafeToRemove(path) && Platform::removeTreeNoFollow(path);
            break;
        case Platform::FileKind::Regular:
            removed = isTransferSuffix(QFileInfo(name).suffix().toLower()) && QFile::remove(path);
            break;
        default:
            removed = false;
            break;
        }
        if (!removed)
            return false;
    }
    if (Platform::fileKind(dir.filePath(markerName)) != Platform::FileKind::Regular)
        return false;
    if (!QFile::remove(dir.filePath(markerName)))
        return false;
    lock.unlock();
    return QDir().rmdir(folder);
}

void releaseFolder(const QString &folder, const QString &bridgeFolderName, QLockFile &lock)
{
    removeEntry(folder, bridgeFolderName, lock);
    if (lock.isLocked())
        lock.unlock();
}

} // namespace TransferCache
} // namespace QtUi
