#include "geometry/transfer_lease.h"
#include "geometry/transfer_lease_hooks.h"

#include "platform/file_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>

#include <mutex>
#include <stdexcept>

namespace Retopo {

namespace {

const QString markerName = QStringLiteral("_tarvox-cache.json");

struct Registry {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<TransferCache::Lease>> leases;
    TransferLeaseHooks::FolderCheck check;
    TransferLeaseHooks::FolderRelease release;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The marker as the transfer writer left it: an object of at most 64 KiB in a plain file, else empty.
QJsonObject readMarker(const QString& path)
{
    const Platform::FileRead marker = Platform::readFileNoFollow(path, 65536);
    if (marker.status != Platform::FileRead::Read)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(marker.bytes);
    return document.isObject() ? document.object() : QJsonObject();
}

bool defaultCheck(const QString& folder, const QString& kind)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    const QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    const QString canonical = info.canonicalFilePath();
    return (kind == QLatin1String("RetopoBridge") || kind == QLatin1String("DediRozivu")) && !canonical.isEmpty()
           && Platform::fileKind(info.absoluteFilePath()) == Platform::FileKind::Directory
           && uuid.match(QFileInfo(canonical).fileName()).hasMatch()
           && QFileInfo(QFileInfo(canonical).path()).fileName() == kind;
}

} // namespace

TransferCache::Lease::Lease(QString folder)
    : folder_(std::move(folder))
    , lock_(std::make_unique<QLockFile>(folder_ + QStringLiteral("/consumer.lock")))
{
    // A held claim never turns stale by age: only the end of the lease or of its process ends it.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0))
        throw std::runtime_error("This bridge transfer is already in use by another window");
    const QString markerPath = folder_ + QLatin1Char('/') + markerName;
    QJsonObject marker = readMarker(markerPath);
    marker.insert(QStringLiteral("format"), QStringLiteral("TarvoxTransferCache1"));
    marker.insert(QStringLiteral("phase"), QStringLiteral("consumed"));
    marker.insert(QStringLiteral("time"), double(QDateTime::currentMSecsSinceEpoch()));
    marker.insert(QStringLiteral("pid"), double(QCoreApplication::applicationPid()));
    const QByteArray bytes = QJsonDocument(marker).toJson(QJsonDocument::Indented);
    // The bridge peer writes into this folder too: a link or a foreign file in the marker's place is
    // refused, never written through.
    if (!Platform::writeFileNoFollow(markerPath, bytes, 0666).isEmpty()) {
        lock_->unlock();
        throw std::runtime_error("Cannot track bridge cache lifetime");
    }
}

TransferCache::Lease::~Lease()
{
    // The caller holds the registry's mutex (see acquire), so no acquire of this folder can be handed
    // a folder that is being removed.
    const TransferLeaseHooks::FolderRelease& release = registry().release;
    if (release && lock_->isLocked()) {
        try {
            // The kind folder is the folder's parent: acquire accepted nothing else.
            release(folder_, QFileInfo(QFileInfo(folder_).path()).fileName(), *lock_);
        } catch (...) {
            // A failed removal leaves the folder to the housekeeping.
        }
    }
}

bool TransferCache::Lease::holdsLock() const
{
    return lock_->isLocked();
}

void TransferLeaseHooks::install(FolderCheck check, FolderRelease release)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.check = std::move(check);
    r.release = std::move(release);
}

void TransferCache::excludingLeases(const std::function<void()>& work)
{
    std::lock_guard lock(registry().mutex);
    work();
}

std::shared_ptr<TransferCache::Lease> TransferCache::acquire(const QString& folder, const QString& kind)
{
    Registry& r = registry();
    TransferLeaseHooks::FolderCheck check;
    {
        std::lock_guard lock(r.mutex);
        check = r.check;
    }
    const bool managed = (kind == QLatin1String("RetopoBridge") || kind == QLatin1String("DediRozivu"))
                         && (check ? check(folder, kind) : defaultCheck(folder, kind));
    if (!managed)
        throw std::runtime_error("Unmanaged bridge transfer path");
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        throw std::runtime_error("Unmanaged bridge transfer path");

    std::lock_guard lock(r.mutex);
    if (std::shared_ptr<Lease> held = r.leases.value(canonical).lock())
        return held;
    // The last holder may drop its reference on any thread: the lease is then released and destroyed
    // under the registry's mutex, so a concurrent acquire waits until the folder is gone (and then
    // fails to claim it) instead of sharing a folder that is being deleted.
    auto* created = new Lease(canonical);
    std::shared_ptr<Lease> lease(created, [](Lease* ending) {
        std::lock_guard guard(registry().mutex);
        delete ending;
    });
    r.leases.insert(canonical, lease);
    return lease;
}

} // namespace Retopo
