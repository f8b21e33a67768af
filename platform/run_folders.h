#pragma once

// Folders a run of the program makes for itself, named by its process id, and the removal of those
// whose run has ended: a run that was killed cannot remove its own.

#include <QString>
#include <QtGlobal>

namespace Platform {

// The start of the name of a folder a run makes for itself: prefix + pid + "-". The run appends a
// suffix without "-" (such as QTemporaryDir's random characters).
QString runFolderPrefix(const QString &prefix, qint64 pid);

// Removes, with everything below them, the real folders of this user directly inside parent that
// are named runFolderPrefix(prefix, pid) + a suffix and whose pid has ended (a process that exists
// but may not be signalled counts as running). Links are never followed nor removed. Returns how
// many were removed.
int removeFoldersOfEndedRuns(const QString &parent, const QString &prefix);

} // namespace Platform
