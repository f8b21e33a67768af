#pragma once

// Housekeeping of the bridge transfer cache: removes transfer folders nobody uses any more and keeps
// the cache under its size limit.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

namespace QtUi {

struct PruneResult {
    qint64 logicalBytes = 0;  // total size of every transfer folder found
    qint64 removedBytes = 0;  // size of the folders removed in this run
    int protectedCount = 0;   // managed folders left alone: in use, live owner or recent
    int failedCount = 0;      // removals refused or failed
};

// force removes every unprotected managed folder; measureOnly removes nothing. The whole pass runs
// before this returns; TransferCacheHousekeeper runs passes on a thread of its own.
PruneResult pruneTransferCache(bool force, bool measureOnly);

// One pass of the housekeeping above, walked in steps: each step visits a bounded number of entries and
// the next resumes where it stopped, so that a large cache can be walked in slices. The outcome is the
// same however the pass is sliced. Folders are first measured, then decided on oldest first, each with
// its lock, marker and owner looked at again just before it may go.
class TransferCacheSweep {
public:
    TransferCacheSweep(bool force, bool measureOnly);
    ~TransferCacheSweep();
    TransferCacheSweep(const TransferCacheSweep &) = delete;
    TransferCacheSweep &operator=(const TransferCacheSweep &) = delete;

    // Visits at most budget entries (a transfer folder listed, a file measured or a folder decided on;
    // a folder removed counts its files and is removed whole, so that one may overrun the budget) and
    // answers whether the pass is complete. A raised stop flag ends the step at the next entry.
    bool step(qint64 budget, const std::atomic_bool *stop = nullptr);
    bool finished() const;
    const PruneResult &result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The transfer-cache root: the cleaned "root" of "cache-settings.json" in the data folder, or the
// data folder itself when the file or its root is missing.
QString readCacheSettings();

// Lets project files restore deferred sources into the transfer cache: fills the project code's
// hooks with the cache root and, with `housekeeping`, the pruning above.
void installProjectCacheHooks(bool housekeeping);

// Whether folder is a lower-case UUID folder directly inside bridgeFolderName of one of the cache
// roots, with no link on the way.
bool isUuidFolderWithin(const QString &folder, const QString &bridgeFolderName);

} // namespace QtUi
