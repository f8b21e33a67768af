// A save onto a full disk. The test executable puts its own write() in front of the C library's:
// while a failure is armed, every write to a file below the armed folder fails with the armed errno,
// as the kernel's would, and everything else passes through.

#include "project_fixtures.h"
#include "project_support.h"

#include "project/jobs.h"
#include "project/project_document.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

using namespace ProjectTest;

namespace {

std::atomic<int> armedErrno{0};
char armedFolder[PATH_MAX];

bool belowArmedFolder(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strncmp(target, armedFolder, std::strlen(armedFolder)) == 0;
}

// Arms the failure for one scope.
class FailingWrites {
public:
    FailingWrites(const QString& folder, int error)
    {
        const QByteArray native = QFile::encodeName(folder + QLatin1Char('/'));
        std::snprintf(armedFolder, sizeof armedFolder, "%s", native.constData());
        armedErrno = error;
    }
    ~FailingWrites() { armedErrno = 0; }
};

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    const int error = armedErrno.load();
    if (error != 0 && size > 0 && belowArmedFolder(fd)) {
        errno = error;
        return -1;
    }
    return next(fd, data, size);
}

namespace {

TEST(DiskFull, ASaveOntoAFullDiskSaysSoAndKeepsThePreviousFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("scene.tarvox"));
    writeFile(target, "previous");

    TarvoxProject::Snapshot small;
    small.metadata.insert(QStringLiteral("active"), QStringLiteral("retopo"));
    TarvoxProject::Snapshot large = small;
    large.sculptPayload = randomBytes(1 << 20, 7); // past the file's write buffer: written at once

    struct Case {
        const char* name;
        const TarvoxProject::Snapshot& snapshot;
        int error;
        const char* message;
    };
    const Case cases[] = {
        // A small file sits in the write buffer until the header is written at the start.
        {"small, ENOSPC", small, ENOSPC, TarvoxProject::diskFullMessage},
        {"large, ENOSPC", large, ENOSPC, TarvoxProject::diskFullMessage},
        {"large, quota", large, EDQUOT, TarvoxProject::diskFullMessage},
        {"small, I/O error", small, EIO, "Project header write failed"},
        {"large, I/O error", large, EIO, "Project block write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingWrites failing(dir.path(), c.error);
        EXPECT_EQ(errorOf([&] { TarvoxProject::save(target, c.snapshot, nullptr); }), c.message);
        EXPECT_EQ(readFile(target), QByteArray("previous"));
    }

    // The save job reports the same, also when it stages the file beside a new target.
    FailingWrites failing(dir.path(), ENOSPC);
    const Retopo::Result result = TarvoxProject::saveProjectFile(
        dir.filePath(QStringLiteral("new.tarvox")), std::make_shared<TarvoxProject::Snapshot>(large), false, {}, nullptr);
    EXPECT_EQ(result.message, QString::fromLatin1(TarvoxProject::diskFullMessage));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("scene.tarvox")}));
}

} // namespace
