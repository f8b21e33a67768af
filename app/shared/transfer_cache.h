#pragma once

// Housekeeping of the bridge transfer cache: removes transfer folders nobody uses any more and keeps
// the cache under its size limit.

#include <QString>
#include <QtGlobal>

namespace QtUi {

struct PruneResult {
    qint64 logicalBytes = 0;  // total size of every transfer folder found
    qint64 removedBytes = 0;  // size of the folders removed in this run
    int protectedCount = 0;   // managed folders left alone: in use, live owner or recent
    int failedCount = 0;      // removals refused or failed
};

// force removes every unprotected managed folder; measureOnly removes nothing.
PruneResult pruneTransferCache(bool force, bool measureOnly);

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
