#include "app/housekeeping/transfer_cache.h"

#include "app/shared/main_window_services.h"
#include "app/housekeeping/transfer_cache_removal.h"
#include "geometry/transfer_lease.h"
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

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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
    qint64 files = 0;
};

// The folder being measured: its marker is read before its files are counted.
struct MeasuredFolder {
    ManagedEntry entry;
    bool managed = false;
    std::unique_ptr<QDirIterator> files;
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

struct TransferCacheSweep::State {
    bool force = false;
    bool measureOnly = false;
    qint64 limit = 0;
    qint64 now = 0;
    std::vector<std::pair<QString, QString>> bridges; // bridge folder, its name
    std::size_t bridgeIndex = 0;
    std::unique_ptr<QDirIterator> listing; // transfer folders of bridges[bridgeIndex]
    std::optional<MeasuredFolder> measuring;
    std::vector<ManagedEntry> managed;
    bool sorted = false;
    std::size_t decided = 0;
    bool finished = false;
    PruneResult result;

    void beginFolder(const QString &folder, const QString &bridgeName);
    void finishFolder();
    qint64 decide(const ManagedEntry &entry);
};

void TransferCacheSweep::State::beginFolder(const QString &folder, const QString &bridgeName)
{
    if (!isUuidFolderWithin(folder, bridgeName))
        return;
    MeasuredFolder next;
    next.entry.folder = folder;
    next.entry.bridgeName = bridgeName;
    next.entry.marker = readJsonObjectFile(folder + QLatin1Char('/') + markerName);
    next.managed = next.entry.marker.value(QStringLiteral("format")).toString() == managedFormat;
    next.entry.time = markerTime(next.entry.marker, now);
    // Links are neither counted nor followed.
    next.files = std::make_unique<QDirIterator>(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                                                QDirIterator::Subdirectories);
    measuring = std::move(next);
}

void TransferCacheSweep::State::finishFolder()
{
    result.logicalBytes += measuring->entry.size;
    if (measuring->managed)
        managed.push_back(std::move(measuring->entry));
    measuring.reset();
}

// Entries walked: one for a folder kept, its files for one removed.
qint64 TransferCacheSweep::State::decide(const ManagedEntry &entry)
{
    qint64 walked = 1;
    // Under the lease registry's exclusion, so that a lease taken on another thread can claim the folder
    // neither while it is judged nor between its lock's release and the removal of the emptied folder.
    Retopo::TransferCache::excludingLeases([&] {
        QLockFile lock(entry.folder + QStringLiteral("/consumer.lock"));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) {
            ++result.protectedCount;
            return;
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
            return;
        }
        if (!measureOnly
            && (force || consumed || age > abandonedAfterMs || result.logicalBytes - result.removedBytes > limit)) {
            walked += entry.files;
            if (TransferCache::removeEntry(entry.folder, entry.bridgeName, lock))
                result.removedBytes += entry.size;
            else
                ++result.failedCount;
        }
        if (lock.isLocked())
            lock.unlock();
    });
    return walked;
}

TransferCacheSweep::TransferCacheSweep(bool force, bool measureOnly)
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.force = force;
    s.measureOnly = measureOnly;
    s.limit = limitBytes(readJsonObjectFile(legacyDataFolder() + QStringLiteral("/cache-settings.json")));
    s.now = QDateTime::currentMSecsSinceEpoch();
    for (const QString &root : previousCacheRoots())
        for (const QString &bridgeName : bridgeFolderNames())
            s.bridges.emplace_back(root + QLatin1Char('/') + bridgeName, bridgeName);
}

TransferCacheSweep::~TransferCacheSweep() = default;

bool TransferCacheSweep::step(qint64 budget, const std::atomic_bool *stop)
{
    State &s = *state_;
    budget = std::max<qint64>(budget, 1);
    qint64 spent = 0;
    while (!s.finished) {
        if (spent >= budget || (stop && stop->load(std::memory_order_relaxed)))
            return false;
        if (s.measuring) {
            QDirIterator &files = *s.measuring->files;
            if (!files.hasNext()) {
                s.finishFolder();
                continue;
            }
            files.next();
            s.measuring->entry.size += files.fileInfo().size();
            ++s.measuring->entry.files;
            ++spent;
        } else if (s.listing) {
            if (!s.listing->hasNext()) {
                s.listing.reset();
                ++s.bridgeIndex;
                continue;
            }
            s.listing->next();
            ++spent;
            const auto &[bridge, bridgeName] = s.bridges[s.bridgeIndex];
            s.beginFolder(QDir(bridge).filePath(s.listing->fileName()), bridgeName);
        } else if (s.bridgeIndex < s.bridges.size()) {
            s.listing = std::make_unique<QDirIterator>(s.bridges[s.bridgeIndex].first,
                                                       QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        } else if (!s.sorted) {
            std::sort(s.managed.begin(), s.managed.end(),
                      [](const ManagedEntry &a, const ManagedEntry &b) { return a.time < b.time; });
            s.sorted = true;
        } else if (s.decided < s.managed.size()) {
            spent += s.decide(s.managed[s.decided++]);
        } else {
            s.finished = true;
        }
    }
    return true;
}

bool TransferCacheSweep::finished() const
{
    return state_->finished;
}

const PruneResult &TransferCacheSweep::result() const
{
    return state_->result;
}

PruneResult pruneTransferCache(bool force, bool measureOnly)
{
    TransferCacheSweep sweep(force, measureOnly);
    sweep.step(std::numeric_limits<qint64>::max());
    return sweep.result();
}

} // namespace QtUi
