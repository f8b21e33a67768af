#include "platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

FileKind fileKind(const QString &path)
{
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return FileKind::Missing;
    if (S_ISLNK(info.st_mode))
        return FileKind::SymbolicLink;
    if (S_ISDIR(info.st_mode))
        return FileKind::Directory;
    if (S_ISREG(info.st_mode))
        return FileKind::Regular;
    return FileKind::Other;
}

namespace {

// Empties the directory open as dirFd (which this function closes) and reports success.
bool removeContents(int dirFd)
{
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            const int childFd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0 || !removeContents(childFd)) {
                ok = false;
                break;
            }
            ok = ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) == 0;
        } else {
            ok = ::unlinkat(::dirfd(dir), name, 0) == 0;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool removeTreeNoFollow(const QString &path)
{
    if (fileKind(path) != FileKind::Directory)
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !removeContents(fd))
        return false;
    return ::rmdir(encoded.constData()) == 0;
}

} // namespace Platform
