#pragma once

// File-system entries seen without following symbolic links.

#include <QByteArray>
#include <QString>

namespace Platform {

enum class FileKind {
    Missing,
    Regular,
    Directory,
    SymbolicLink,
    Other, // sockets, FIFOs, character and block devices
};

// The kind of the entry itself (lstat), never of what a link points to.
FileKind fileKind(const QString &path);

// Deletes a directory and everything below it. Symbolic links are removed as entries and never
// followed, so nothing outside the tree is touched. Stops at the first failure (false); what was
// deleted stays deleted. A path that is not a real directory is refused.
bool removeTreeNoFollow(const QString &path);

// A whole file read by readFileNoFollow.
struct FileRead {
    enum Status {
        Read,
        Missing,
        NotRegular, // a link, folder, FIFO, socket or device: never opened for reading
        TooLarge,
        Failed,
    };
    Status status = Failed;
    QByteArray bytes; // when Read
};

// Reads the regular file at path without following a link there and without blocking on a FIFO or
// a device: lstat, then open with O_NOFOLLOW | O_NONBLOCK and fstat on what was opened. A file of
// more than limit bytes is refused (also when it grows while it is read).
FileRead readFileNoFollow(const QString &path, qint64 limit);

// Replaces the file at path with bytes, for folders that another program or user may write to: the
// entry at path is never followed. Its folder is opened once (its path may pass through links) and
// everything else happens inside that open folder: an existing entry that is not a regular file of
// this user (a link, a folder, a FIFO, someone else's file) is refused and left as it is; otherwise
// the bytes go into a new file beside it (".<name>.<random>.tmp", created exclusively with `mode`,
// less the umask), are flushed to disk and renamed over the entry. Returns an empty text on
// success, else what failed; a failure leaves no temporary file behind.
QString writeFileNoFollow(const QString &path, const QByteArray &bytes, unsigned int mode);

} // namespace Platform
