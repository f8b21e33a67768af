#include "platform/memory.h"

#include <QByteArray>

#include <cstdio>
#include <limits>
#include <unistd.h>

namespace Platform {

qint64 memAvailableIn(QByteArrayView meminfo)
{
    constexpr QByteArrayView key("MemAvailable:");
    for (qsizetype start = 0; start < meminfo.size();) {
        qsizetype end = meminfo.indexOf('\n', start);
        if (end < 0)
            end = meminfo.size();
        const QByteArrayView line = meminfo.sliced(start, end - start);
        start = end + 1;
        if (!line.startsWith(key))
            continue;
        // "MemAvailable:   12345 kB": the kernel counts in KiB.
        QByteArrayView rest = line.sliced(key.size()).trimmed();
        const bool kilobytes = rest.endsWith(" kB");
        if (kilobytes)
            rest.chop(3);
        bool ok = false;
        const qint64 value = rest.trimmed().toLongLong(&ok);
        if (!ok || value < 0 || value > std::numeric_limits<qint64>::max() / 1024)
            return -1;
        return kilobytes ? value * 1024 : value;
    }
    return -1;
}

qint64 availableMemory()
{
    if (std::FILE* file = std::fopen("/proc/meminfo", "re")) {
        QByteArray text;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, qsizetype(got));
        std::fclose(file);
        const qint64 available = memAvailableIn(text);
        if (available >= 0)
            return available;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0 || pages > std::numeric_limits<qint64>::max() / pageSize)
        return -1;
    return qint64(pages) * pageSize;
}

} // namespace Platform
