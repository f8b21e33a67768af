#pragma once

// The update lock of a managed installation: every running version holds "running.lock" of the
// installation with a shared lock for its whole life, so an updater that needs the lock exclusively
// cannot replace a version while it runs.

#include <QString>

namespace Platform {

class UpdateLock
{
public:
    UpdateLock() = default;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

    // The lock file of the installation when the program folder lies two levels below a folder
    // named "versions" (<installation>/versions/<version>/<folder>), else empty.
    static QString lockPathFor(const QString& programFolder);

    // Opens (creating when missing) the file and takes a shared lock without waiting; false when
    // the file cannot be opened or an exclusive lock is held.
    bool acquire(const QString& path);
    bool isHeld() const { return descriptor >= 0; }

private:
    int descriptor = -1;
};

enum class ExclusiveLockProbe {
    Unavailable, // the file is missing or cannot be opened
    Free,        // nobody holds it: an exclusive lock could be taken (and was released at once)
    Held,        // another open of the file holds a lock on it
};

// Whether an updater holds an existing lock file: tries to take an exclusive lock without waiting
// and gives it back at once. The file is never created.
ExclusiveLockProbe probeExclusiveLock(const QString& path);

} // namespace Platform
