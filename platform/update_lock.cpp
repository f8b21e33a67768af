#include "platform/update_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

UpdateLock::~UpdateLock()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

QString UpdateLock::lockPathFor(const QString& programFolder)
{
    if (programFolder.isEmpty())
        return {};
    // <installation>/versions/<version>/<folder>: compared by path text, the folders need not exist.
    const QString program = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
    const QString version = QFileInfo(program).path();
    const QString versions = QFileInfo(version).path();
    if (version == program || versions == version || QFileInfo(versions).fileName() != QLatin1String("versions"))
        return {};
    const QString installation = QFileInfo(versions).path();
    if (installation == versions)
        return {};
    return QDir(installation).filePath(QStringLiteral("running.lock"));
}

bool UpdateLock::acquire(const QString& path)
{
    if (descriptor >= 0)
        return true;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

ExclusiveLockProbe probeExclusiveLock(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return ExclusiveLockProbe::Unavailable;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool held = !taken && errno == EWOULDBLOCK;
    ::close(fd); // closing releases a lock taken here
    if (taken)
        return ExclusiveLockProbe::Free;
    return held ? ExclusiveLockProbe::Held : ExclusiveLockProbe::Unavailable;
}

} // namespace Platform
