#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace {

QString systemError(const QString &what, const QString &path, int error)
{
    return what + QStringLiteral(" ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
           + QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor that is closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

FileRead readFileNoFollow(const QString &path, qint64 limit)
{
    FileRead result;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (path.isEmpty() || ::lstat(encoded.constData(), &info) != 0) {
        result.status = errno == ENOENT || path.isEmpty() ? FileRead::Missing : FileRead::Failed;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = FileRead::NotRegular;
        return result;
    }
    // The entry may have changed since the lstat: what is opened is checked again, and neither a
    // link nor a FIFO can block or redirect the open.
    Descriptor file(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        result.status = errno == ELOOP ? FileRead::NotRegular : errno == ENOENT ? FileRead::Missing : FileRead::Failed;
        return result;
    }
    if (::fstat(file.get(), &info) != 0) {
        result.status = FileRead::Failed;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = FileRead::NotRegular;
        return result;
    }
    if (info.st_size > limit) {
        result.status = FileRead::TooLarge;
        return result;
    }
    // One byte more than the limit is asked for, so a file that grew meanwhile shows.
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size, limit) + 1), Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > limit) {
                result.status = FileRead::TooLarge;
                return result;
            }
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, qint64(size) * 2)));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + size, std::size_t(bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.status = FileRead::Failed;
            return result;
        }
        if (got == 0)
            break;
        size += got;
    }
    if (size > limit) {
        result.status = FileRead::TooLarge;
        return result;
    }
    bytes.truncate(size);
    result.status = FileRead::Read;
    result.bytes = std::move(bytes);
    return result;
}

QString writeFileNoFollow(const QString &path, const QByteArray &bytes, unsigned int mode)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (path.isEmpty() || name.isEmpty() || name == "." || name == "..")
        return QStringLiteral("Invalid file name ") + QDir::toNativeSeparators(path);
    const Descriptor folder(
        ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return systemError(QStringLiteral("Cannot open the folder of"), path, errno);

    const auto refusal = [&]() -> QString {
        struct stat existing {};
        if (::fstatat(folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? QString() : systemError(QStringLiteral("Cannot inspect"), path, errno);
        if (!S_ISREG(existing.st_mode) || existing.st_uid != ::geteuid())
            return QStringLiteral("Not replaced, not a regular file of this user: ") + QDir::toNativeSeparators(path);
        return {};
    };
    QString error = refusal();
    if (!error.isEmpty())
        return error;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = "." + name + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
        fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode_t(mode));
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return systemError(QStringLiteral("Cannot create a temporary file for"), path, errno);
    Descriptor file(fd);
    const bool written = writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    const int writeError = errno;
    if (!file.close() || !written) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return systemError(QStringLiteral("Cannot write"), path, written ? errno : writeError);
    }
    // Looked at again right before the rename: the entry may have been replaced meanwhile. The
    // rename itself replaces the entry, never what a link there would point to.
    error = refusal();
    if (error.isEmpty() && ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0)
        error = systemError(QStringLiteral("Cannot replace"), path, errno);
    if (!error.isEmpty())
        ::unlinkat(folder.get(), temporary.constData(), 0);
    return error;
}

} // namespace Platform
