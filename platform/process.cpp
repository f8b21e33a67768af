#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace Platform {

ProcessStatus processStatus(qint64 pid)
{
    // kill() with 0 or a negative id addresses process groups, never one process.
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max())
        return ProcessStatus::Ended;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return ProcessStatus::Running;
    return errno == EPERM ? ProcessStatus::AccessDenied : ProcessStatus::Ended;
}

} // namespace Platform
