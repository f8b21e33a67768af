#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned int modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(ProcessStatus, TellsRunningFromEnded)
{
    EXPECT_EQ(Platform::processStatus(QCoreApplication::applicationPid()), Platform::ProcessStatus::Running);
    QProcess process;
    process.start("true");
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    process.waitForFinished();
    EXPECT_EQ(Platform::processStatus(pid), Platform::ProcessStatus::Ended);
    // Ids that would address process groups are never taken as a process.
    for (qint64 pid : {0LL, -1LL, -12345LL, 1LL << 40})
        EXPECT_EQ(Platform::processStatus(pid), Platform::ProcessStatus::Ended) << pid;
    EXPECT_NE(Platform::processStatus(1), Platform::ProcessStatus::Ended);
}

TEST(Memory, MemAvailableIsReadInBytes)
{
    const struct {
        const char* text;
        qint64 bytes;
    } cases[] = {
        {"MemTotal:       32768 kB\nMemFree:          1024 kB\nMemAvailable:   12345 kB\nBuffers: 1 kB\n", 12345 * 1024LL},
        {"MemFree: 1024 kB\nMemAvailable: 7 kB", 7 * 1024},
        // Kernels before 3.14 have no such line.
        {"MemTotal: 32768 kB\nMemFree: 1024 kB\n", -1},
        {"MemAvailable: many kB\n", -1},
        {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Platform::memAvailableIn(c.text), c.bytes) << c.text;
    // This is Linux: the kernel's figure is there.
    EXPECT_GT(Platform::availableMemory(), 0);
}

TEST(FileSystem, KindsAreSeenWithoutFollowingLinks)
{
    QTemporaryDir tmp;
    const QString base = tmp.path();
    writeFile(base + "/file.bin");
    QDir().mkpath(base + "/dir");
    ASSERT_EQ(symlink((base + "/dir").toLocal8Bit().constData(), (base + "/link").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("/nonexistent", (base + "/dangling").toLocal8Bit().constData()), 0);
    ASSERT_EQ(mkfifo((base + "/fifo").toLocal8Bit().constData(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = (base + "/sock").toLocal8Bit();
    ASSERT_LT(socketPath.size(), int(sizeof(address.sun_path)));
    strcpy(address.sun_path, socketPath.constData());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);

    using Platform::FileKind;
    EXPECT_EQ(Platform::fileKind(base + "/file.bin"), FileKind::Regular);
    EXPECT_EQ(Platform::fileKind(base + "/dir"), FileKind::Directory);
    EXPECT_EQ(Platform::fileKind(base + "/link"), FileKind::SymbolicLink);
    EXPECT_EQ(Platform::fileKind(base + "/dangling"), FileKind::SymbolicLink);
    EXPECT_EQ(Platform::fileKind(base + "/fifo"), FileKind::Other);
    EXPECT_EQ(Platform::fileKind(base + "/sock"), FileKind::Other);
    EXPECT_EQ(Platform::fileKind("/dev/null"), FileKind::Other);
    EXPECT_EQ(Platform::fileKind(base + "/missing"), FileKind::Missing);
    EXPECT_EQ(Platform::fileKind(""), FileKind::Missing);
    close(sock);
}

TEST(FileSystem, RemovingATreeNeverReachesThroughLinks)
{
    QTemporaryDir tmp;
    const QString outside = tmp.path() + "/outside";
    writeFile(outside + "/keep.bin");
    const QString tree = tmp.path() + "/tree";
    writeFile(tree + "/a/b/c.bin");
    writeFile(tree + "/.hidden/d.tmp");
    ASSERT_EQ(symlink(outside.toLocal8Bit().constData(), (tree + "/a/into-outside").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink((outside + "/keep.bin").toLocal8Bit().constData(), (tree + "/file-link").toLocal8Bit().constData()), 0);
    ASSERT_EQ(mkfifo((tree + "/a/pipe").toLocal8Bit().constData(), 0600), 0);

    EXPECT_FALSE(Platform::removeTreeNoFollow(tree + "/file-link"));
    EXPECT_FALSE(Platform::removeTreeNoFollow(tree + "/a/into-outside"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.bin"));
    EXPECT_TRUE(Platform::removeTreeNoFollow(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.bin"));
    EXPECT_FALSE(Platform::removeTreeNoFollow(tree));
}

TEST(FileSystem, WritingAFileNeverFollowsWhatIsInItsPlace)
{
    QTemporaryDir tmp;
    const QString base = tmp.path() + "/shared";
    const QString document = tmp.path() + "/document.txt";
    const QString folder = tmp.path() + "/folder";
    writeFile(document, "the user's own words");
    QDir().mkpath(folder);
    QDir().mkpath(base);
    const ScopedUmask mask(022);

    enum class Entry { Missing, OwnFile, LinkToFile, LinkToFolder, DanglingLink, Folder, Fifo, OthersFile };
    struct Case {
        const char *name;
        Entry entry;
        unsigned int mode;
        bool written;
        unsigned int expectedMode; // of the written file
    };
    const Case cases[] = {
        {"missing", Entry::Missing, 0666, true, 0644},
        {"owner-only", Entry::Missing, 0600, true, 0600},
        {"own file", Entry::OwnFile, 0666, true, 0644},
        {"link to a file", Entry::LinkToFile, 0666, false, 0},
        {"link to a folder", Entry::LinkToFolder, 0666, false, 0},
        {"dangling link", Entry::DanglingLink, 0666, false, 0},
        {"folder", Entry::Folder, 0666, false, 0},
        {"fifo", Entry::Fifo, 0666, false, 0},
        {"others file", Entry::OthersFile, 0666, false, 0},
    };
    const QString dangling = tmp.path() + "/not-there";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = base + "/" + c.name + ".json";
        const QByteArray encoded = QFile::encodeName(path);
        switch (c.entry) {
        case Entry::Missing:
            break;
        case Entry::OwnFile:
            writeFile(path, "old");
            ::chmod(encoded.constData(), 0600);
            break;
        case Entry::LinkToFile:
            ASSERT_EQ(::symlink(QFile::encodeName(document).constData(), encoded.constData()), 0);
            break;
        case Entry::LinkToFolder:
            ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), encoded.constData()), 0);
            break;
        case Entry::DanglingLink:
            ASSERT_EQ(::symlink(QFile::encodeName(dangling).constData(), encoded.constData()), 0);
            break;
        case Entry::Folder:
            ASSERT_TRUE(QDir().mkpath(path));
            break;
        case Entry::Fifo:
            ASSERT_EQ(::mkfifo(encoded.constData(), 0600), 0);
            break;
        case Entry::OthersFile:
            // Only a process that may give files away can make one; CI runs as root.
            if (::geteuid() != 0)
                continue;
            writeFile(path, "old");
            ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
            break;
        }
        const QString error = Platform::writeFileNoFollow(path, "{\"new\":true}", c.mode);
        EXPECT_EQ(error.isEmpty(), c.written) << error.toStdString();
        if (c.written) {
            EXPECT_EQ(readFile(path), "{\"new\":true}");
            EXPECT_EQ(modeOf(path), c.expectedMode);
        }
        EXPECT_EQ(readFile(document), "the user's own words");
        EXPECT_TRUE(QDir(folder).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dangling));
        if (c.entry == Entry::OthersFile) {
            EXPECT_EQ(readFile(path), "old");
        }
        // Written or refused, no temporary file stays beside it.
        EXPECT_TRUE(QDir(base).entryList({"*.tmp"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());
    }
    EXPECT_FALSE(Platform::writeFileNoFollow(tmp.path() + "/no-folder/file.json", "x", 0666).isEmpty());
}

TEST(FileSystem, ReadingTakesOnlyABoundedRegularFile)
{
    QTemporaryDir tmp;
    const QString base = tmp.path();
    writeFile(base + "/four.txt", "four");
    ASSERT_TRUE(QFile::link(base + "/four.txt", base + "/link.txt"));
    ASSERT_TRUE(QFile::link("/dev/zero", base + "/zero"));
    ASSERT_EQ(mkfifo((base + "/fifo").toLocal8Bit().constData(), 0600), 0);
    QDir().mkpath(base + "/folder");

    using Platform::FileRead;
    struct Case {
        const char *name;
        qint64 limit;
        FileRead::Status status;
    };
    const Case cases[] = {
        {"four.txt", 4, FileRead::Read},      {"four.txt", 3, FileRead::TooLarge}, {"link.txt", 4, FileRead::NotRegular},
        {"zero", 4, FileRead::NotRegular},    {"fifo", 4, FileRead::NotRegular},   {"folder", 4, FileRead::NotRegular},
        {"missing", 4, FileRead::Missing},
    };
    for (const Case &c : cases) {
        const FileRead read = Platform::readFileNoFollow(base + "/" + c.name, c.limit);
        EXPECT_EQ(read.status, c.status) << c.name << " " << c.limit;
        EXPECT_EQ(read.bytes, c.status == FileRead::Read ? QByteArray("four") : QByteArray()) << c.name;
    }
}

} // namespace
