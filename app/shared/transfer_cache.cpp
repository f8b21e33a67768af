#include "app/shared/transfer_cache.h"

#include "app/shared/main_window_services.h"
#include "app/shared/transfer_cache_removal.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "project/scene_objects.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace QtUi {

namespace {

constexpr qint64 recentChangeMs = 300000;
constexpr qint64 abandonedAfterMs = 86400000;
constexpr double defaultLimitGiB = 20.0;

const QString markerName = QStringLiteral("_tarvox-cache.json");
const QString managedFormat = QStringLiteral("TarvoxTransferCache1");

const QStringList &bridgeFolderNames()
{
    static const QStringList names = {QStringLiteral("DediRozivu"), QStringLiteral("RetopoBridge")};
    return names;
}

bool isTransferFolderName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    return pattern.match(name).hasMatch();
}

qint64 limitBytes(const QJsonObject &settings)
{
    const QJsonValue value = settings.value(QStringLiteral("limitGiB"));
    const double gib = value.isDouble() ? value.toDouble() : defaultLimitGiB;
    const double bytes = gib * 1024.0 * 1024.0 * 1024.0;
    // Keep the conversion defined for absurd values.
    if (!(bytes < 9.2e18))
        return std::numeric_limits<qint64>::max();
    if (!(bytes > -9.2e18))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(bytes);
}

qint64 folderSize(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Marker times come from other processes; one from the future is taken as now so that it can neither
// sort behind every real entry nor give a negative age.
qint64 markerTime(const QJsonObject &marker, qint64 now)
{
    const double time = marker.value(QStringLiteral("time")).toDouble(0.0);
    if (!std::isfinite(time) || time <= 0)
        return 0;
    if (time >= static_cast<double>(now))
        return now;
    return static_cast<qint64>(time);
}

qint64 markerPid(const QJsonObject &marker)
{
    const double pid = marker.value(QStringLiteral("pid")).toDouble(0.0);
    if (!std::isfinite(pid) || pid < 1 || pid > 4.0e9)
        return 0;
    return static_cast<qint64>(pid);
}

struct ManagedEntry {
    QString folder;
    QString bridgeName;
    QJsonObject marker;
    qint64 size = 0;
    qint64 time = 0;
};

} // namespace

bool isUuidFolderWithin(const QString &folder, const QString &bridgeFolderName)
{
    if (folder.isEmpty() || Platform::fileKind(folder) != Platform::FileKind::Directory)
        return false;
    const QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    if (!isTransferFolderName(info.fileName()))
        return false;
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    for (const QString &root : previousCacheRoots()) {
        const QString bridge = root + QLatin1Char('/') + bridgeFolderName;
        const QString canonicalBridge = QFileInfo(bridge).canonicalFilePath();
        if (canonicalBridge.isEmpty() || canonicalBridge != parent)
            continue;
        if (Platform::fileKind(bridge) == Platform::FileKind::SymbolicLink
            || Platform::fileKind(root) == Platform::FileKind::SymbolicLink)
            continue;
        return true;
    }
    return false;
}

QString readCacheSettings()
{
    const QString dataFolder = legacyDataFolder();
    const QString root =
        readJsonObjectFile(dataFolder + QStringLiteral("/cache-settings.json")).value(QStringLiteral("root")).toString();
    return root.isEmpty() ? dataFolder : QDir::cleanPath(root);
}

void installProjectCacheHooks(bool housekeeping)
{
    TarvoxProject::TransferCacheHooks& hooks = TarvoxProject::transferCacheHooks();
    hooks.prune = nullptr;
    if (housekeeping)
        hooks.prune = [] { pruneTransferCache(false, false); };
    hooks.cacheRoot = [] { return readCacheSettings(); };
}

PruneResult pruneTransferCache(bool force, bool measureOnly)
{
    PruneResult result;
    const QStringList roots = previousCacheRoots();
    const qint64 limit = limitBytes(readJsonObjectFile(legacyDataFolder() + QStringLiteral("/cache-settings.json")));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    std::vector<ManagedEntry> managed;
    for (const QString &root : roots) {
        for (const QString &bridgeName : bridgeFolderNames()) {
            const QDir bridge(root + QLatin1Char('/') + bridgeName);
            const QStringList names = bridge.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                       QDir::Unsorted);
            for (const QString &name : names) {
                const QString folder = bridge.filePath(name);
                if (!isUuidFolderWithin(folder, bridgeName))
                    continue;
                const QJsonObject marker = readJsonObjectFile(folder + QLatin1Char('/') + markerName);
                const qint64 size = folderSize(folder);
                result.logicalBytes += size;
                if (marker.value(QStringLiteral("format")).toString() == managedFormat)
                    managed.push_back({folder, bridgeName, marker, size, markerTime(marker, now)});
            }
        }
    }
    std::sort(managed.begin(), managed.end(),
              [](const ManagedEntry &a, const ManagedEntry &b) { return a.time < b.time; });

    for (const ManagedEntry &entry : managed) {
        QLockFile lock(entry.folder + QStringLiteral("/consumer.lock"));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) {
            ++result.protectedCount;
            continue;
        }
        const QJsonObject marker = readJsonObjectFile(entry.folder + QLatin1Char('/') + markerName);
        const qint64 age = now - markerTime(marker, now);
        const bool consumed = marker.value(QStringLiteral("phase")).toString() == QStringLiteral("consumed");
        const qint64 pid = markerPid(marker);
        bool ownerAlive = false;
        // Process ids are reused, so a recorded owner only counts while the transfer is recent enough
        // that the id can still be the one that wrote it.
        if (pid >= 1 && age <= abandonedAfterMs)
            ownerAlive = Platform::processStatus(pid) != Platform::ProcessStatus::Ended;
        if (!consumed && (ownerAlive || age < recentChangeMs)) {
            ++result.protectedCount;
            continue;
        }
        if (!measureOnly
            && (force || consumed || age > abandonedAfterMs || result.logicalBytes - result.removedBytes > limit)) {
            if (TransferCache::removeEntry(entry.folder, entry.bridgeName, lock))
                result.removedBytes += entry.size;
            else
                ++result.failedCount;
        }
        if (lock.isLocked())
            lock.unlock();
    }
    return result;
}

} // namespace QtUi
