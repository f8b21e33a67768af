#pragma once

#include <QString>

#include <memory>

namespace Retopo {

// Bridge transfer folders. A lease keeps one folder claimed while the objects read from it live.
class TransferCache {
public:
    class Lease {
    public:
        explicit Lease(QString folder) : folder_(std::move(folder)) {}
        const QString& folder() const { return folder_; }

    private:
        QString folder_;
    };

    // The one shared lease of a transfer folder (`kind`/<uuid> of a cache root), handed out again
    // while any holder keeps it. Throws "Unmanaged bridge transfer path" for any other folder.
    static std::shared_ptr<Lease> acquire(const QString& folder, const QString& kind);
};

} // namespace Retopo
