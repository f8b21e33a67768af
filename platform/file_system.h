#pragma once

// File-system entries seen without following symbolic links.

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

} // namespace Platform
