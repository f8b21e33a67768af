#pragma once

// Removal of one bridge transfer folder and the cache roots the housekeeping visits.

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QLockFile;

namespace QtUi {

// The file's top-level JSON object when it opens, is at most 65536 bytes and parses as an object;
// an empty object otherwise.
QJsonObject readJsonObjectFile(const QString &path);

// The data folder, the configured cache root and every earlier root, without duplicates.
QStringList previousCacheRoots();

namespace TransferCache {

// Whether everything below the folder is a plain transfer file or folder: no links, no special
// files, only the transfer suffixes and no project document.
bool isSafeToRemove(const QString &folder);

// Deletes a managed transfer folder whose "consumer.lock" the caller holds through lock. True only
// when the folder is gone; on success the lock has been released.
bool removeEntry(const QString &folder, const QString &bridgeFolderName, QLockFile &lock);

// What a bridge transfer lease does when its last holder lets go: removes the folder through
// removeEntry when it still holds only transfer data, else leaves it (and the lock is released).
void releaseFolder(const QString &folder, const QString &bridgeFolderName, QLockFile &lock);

} // namespace TransferCache
} // namespace QtUi
