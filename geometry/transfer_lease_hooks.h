#pragma once

// What the application layer lends the transfer lease: whether a folder is a managed transfer folder of a
// kind (a real directory named as a lower-case UUID directly in that kind folder of a cache root), and the
// removal of a released folder (folder, kind, the still-held lock). Without a check the folder's own name
// and its parent's name decide; without a release a released folder stays for the housekeeping.

#include <QString>

#include <functional>

class QLockFile;

namespace Retopo::TransferLeaseHooks {

using FolderCheck = std::function<bool(const QString& folder, const QString& kind)>;
using FolderRelease = std::function<void(const QString& folder, const QString& kind, QLockFile& lock)>;

void install(FolderCheck check, FolderRelease release);

} // namespace Retopo::TransferLeaseHooks
