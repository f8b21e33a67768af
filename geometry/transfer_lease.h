#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLockFile;

namespace Retopo {

// Bridge transfer folders. A lease keeps one folder claimed while the objects read from it live.
class TransferCache {
public:
    class Lease {
    public:
        // Claims the folder by taking its "consumer.lock", which the cache housekeeping must take
        // before it may remove the folder; the claim ends with the lease.
        explicit Lease(QString folder);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        const QString& folder() const { return folder_; }
        // Whether this lease holds the folder's lock. When another process holds it, the folder is
        // protected anyway.
        bool holdsLock() const;

    private:
        QString folder_;
        std::unique_ptr<QLockFile> lock_;
    };

    // The one shared lease of a transfer folder (`kind`/<uuid> of a cache root), handed out again
    // while any holder keeps it. Throws "Unmanaged bridge transfer path" for any other folder.
    static std::shared_ptr<Lease> acquire(const QString& folder, const QString& kind);

    // Runs work while no lease of this process is handed out or released. The cache housekeeping decides
    // on a folder and removes it inside, on whatever thread it runs: an acquire of that folder elsewhere
    // waits until the folder is gone (and then fails to claim it) or known to stay. work must not take
    // or drop a lease itself.
    static void excludingLeases(const std::function<void()>& work);
};

} // namespace Retopo
