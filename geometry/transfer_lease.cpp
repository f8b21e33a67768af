#include "geometry/transfer_lease.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>

#include <mutex>
#include <stdexcept>

namespace Retopo {

TransferCache::Lease::Lease(QString folder)
    : folder_(std::move(folder))
    , lock_(std::make_unique<QLockFile>(folder_ + QStringLiteral("/consumer.lock")))
{
    // A held claim never turns stale by age: only the end of the lease or of its process ends it.
    lock_->setStaleLockTime(0);
    lock_->tryLock(0);
}

TransferCache::Lease::~Lease() = default;

bool TransferCache::Lease::holdsLock() const
{
    return lock_->isLocked();
}

std::shared_ptr<TransferCache::Lease> TransferCache::acquire(const QString& folder, const QString& kind)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$"));
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    const bool managed = (kind == QLatin1String("RetopoBridge") || kind == QLatin1String("DediRozivu"))
                         && !canonical.isEmpty() && info.isDir() && !info.isSymLink()
                         && uuid.match(QFileInfo(canonical).fileName()).hasMatch()
                         && QFileInfo(QFileInfo(canonical).path()).fileName() == kind;
    if (!managed)
        throw std::runtime_error("Unmanaged bridge transfer path");

    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<Lease>> leases;
    std::lock_guard lock(mutex);
    if (std::shared_ptr<Lease> held = leases.value(canonical).lock())
        return held;
    auto lease = std::make_shared<Lease>(canonical);
    leases.insert(canonical, lease);
    return lease;
}

} // namespace Retopo
