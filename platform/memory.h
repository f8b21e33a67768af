#pragma once

// How much memory this machine can still give a process.

#include <QByteArrayView>
#include <QtGlobal>

namespace Platform {

// The MemAvailable line of a /proc/meminfo text in bytes, or -1 when the text has none.
qint64 memAvailableIn(QByteArrayView meminfo);

// What a process can still allocate without driving the system into swap: the kernel's MemAvailable
// estimate (free memory and the caches it can reclaim). Where /proc/meminfo cannot tell, the
// machine's physical memory, which overstates it: an unknown figure should not refuse what the
// machine may well hold. -1 when neither is known.
qint64 availableMemory();

} // namespace Platform
