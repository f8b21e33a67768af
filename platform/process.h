#pragma once

// Whether another process still runs, as far as this process may know.

#include <QtGlobal>

namespace Platform {

enum class ProcessStatus {
    Running,      // the process exists (a zombie counts as existing)
    Ended,        // no such process
    AccessDenied, // it exists but belongs to someone this process may not signal
};

// Ids below 1 are never a process of their own and report Ended.
ProcessStatus processStatus(qint64 pid);

} // namespace Platform
