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

void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
}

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

} // namespace
