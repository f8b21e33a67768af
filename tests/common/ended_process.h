#pragma once

#include <QtGlobal>

#include <sys/wait.h>
#include <unistd.h>

// The id of a process that has ended: a child that exits at once and has been reaped. Tests use it
// for files whose recorded owner must count as gone.
inline qint64 endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
