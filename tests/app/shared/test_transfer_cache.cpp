#include "app/shared/transfer_cache.h"
#include "app/shared/transfer_cache_removal.h"
#include "project/scene_objects.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include "ended_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 minute = 60000;
constexpr qint64 hour = 60 * minute;


QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

class TransferCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        previousAppData = qgetenv("APPDATA");
        qputenv("APPDATA", (tmp.path() + "/appdata").toLocal8Bit());
        dataFolder = tmp.path() + "/appdata/TarvoxLab";
        ASSERT_TRUE(QDir().mkpath(dataFolder + "/DediRozivu"));
        now = QDateTime::currentMSecsSinceEpoch();
    }
    void TearDown() override { qputenv("APPDATA", previousAppData); }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void writeSettings(const QJsonObject &settings)
    {
        writeFile(dataFolder + "/cache-settings.json", QJsonDocument(settings).toJson());
    }

    // A transfer folder with a marker (none when phase is null) and a payload of payloadBytes.
    QString transfer(const QString &name, const char *phase, qint64 ageMs, qint64 pid = 0, int payloadBytes = 1000,
                     const QString &root = {}, const QString &bridge = QStringLiteral("DediRozivu"))
    {
        const QString folder = (root.isEmpty() ? dataFolder : root) + "/" + bridge + "/" + name;
        QDir().mkpath(folder);
        if (phase) {
            QJsonObject marker{{"format", "TarvoxTransferCache1"}, {"time", double(now - ageMs)}, {"phase", phase}};
            if (pid)
                marker.insert("pid", double(pid));
            // Fixed-width marker so that every folder of a test has the same size.
            QByteArray bytes = QJsonDocument(marker).toJson(QJsonDocument::Compact);
            bytes.append(QByteArray(200 - bytes.size(), ' '));
            writeFile(folder + "/_tarvox-cache.json", bytes);
        }
        writeFile(folder + "/mesh.bin", QByteArray(payloadBytes, 'x'));
        return folder;
    }

    static constexpr qint64 markerBytes = 200;

    QTemporaryDir tmp;
    QByteArray previousAppData;
    QString dataFolder;
    qint64 now = 0;
};

TEST_F(TransferCacheTest, OnlyLowerCaseUuidFoldersCountAndOnlyMarkedOnesAreRemoved)
{
    transfer("AAAAAAAA-0000-4000-8000-000000000001", "consumed", hour, 0, 5000);
    const QString outside = transfer(uuid(9), "consumed", hour, 0, 5000, tmp.path() + "/elsewhere");
    ASSERT_EQ(symlink(outside.toLocal8Bit().constData(), (dataFolder + "/DediRozivu/" + uuid(2)).toLocal8Bit().constData()), 0);
    const QString unmarked = transfer(uuid(3), nullptr, 0, 0, 700);
    const QString bridged = transfer(uuid(4), "consumed", hour, 0, 300, {}, "RetopoBridge");
    const QString hidden = transfer(uuid(5), "consumed", 0, 0, 100);
    writeFile(hidden + "/.partial.tmp", QByteArray(50, 'y'));

    const QtUi::PruneResult result = QtUi::pruneTransferCache(true, false);
    EXPECT_EQ(result.logicalBytes, 700 + (300 + markerBytes) + (100 + 50 + markerBytes));
    EXPECT_EQ(result.removedBytes, (300 + markerBytes) + (100 + 50 + markerBytes));
    EXPECT_EQ(result.protectedCount, 0);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_TRUE(QFileInfo::exists(unmarked + "/mesh.bin"));
    EXPECT_FALSE(QFileInfo::exists(bridged));
    EXPECT_FALSE(QFileInfo::exists(hidden));
    EXPECT_TRUE(QFileInfo::exists(outside + "/mesh.bin"));
    EXPECT_TRUE(QFileInfo::exists(dataFolder + "/DediRozivu/AAAAAAAA-0000-4000-8000-000000000001/mesh.bin"));
}

TEST_F(TransferCacheTest, InFlightTransfersFollowAgeOwnerAndLock)
{
    const qint64 ended = endedProcessId();
    const qint64 self = QCoreApplication::applicationPid();
    struct Case {
        const char *what;
        const char *phase;
        qint64 age;
        qint64 pid;
        bool protectedEntry;
        bool removed;
    };
    const Case cases[] = {
        {"consumed, however young", "consumed", 0, self, false, true},
        {"changed a minute ago, owner gone", "inFlight", minute, ended, true, false},
        {"ten minutes old, owner gone, fits the limit", "inFlight", 10 * minute, ended, false, false},
        {"a day and an hour old, owner gone", "inFlight", 25 * hour, ended, false, true},
        {"ten minutes old, owner alive", "inFlight", 10 * minute, self, true, false},
        {"ten minutes old, owner is init", "inFlight", 10 * minute, 1, true, false},
        // The owner's id has long been free for reuse: a living process with it proves nothing.
        {"a day and an hour old, id in use again", "inFlight", 25 * hour, self, false, true},
        // A clock running ahead on the writer's side counts as a change just now.
        {"time in the future", "inFlight", -10 * hour, ended, true, false},
    };
    QStringList folders;
    for (int i = 0; i < int(std::size(cases)); ++i)
        folders << transfer(uuid(i + 1), cases[i].phase, cases[i].age, cases[i].pid);

    const QtUi::PruneResult result = QtUi::pruneTransferCache(false, false);
    int protectedCount = 0;
    qint64 removed = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(!QFileInfo::exists(folders[i]), cases[i].removed);
        protectedCount += cases[i].protectedEntry;
        removed += cases[i].removed ? 1000 + markerBytes : 0;
    }
    EXPECT_EQ(result.protectedCount, protectedCount);
    EXPECT_EQ(result.removedBytes, removed);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_EQ(result.logicalBytes, qint64(std::size(cases)) * (1000 + markerBytes));
}

TEST_F(TransferCacheTest, HeldLockProtectsEvenWithForceAndMeasuringRemovesNothing)
{
    const QString locked = transfer(uuid(1), "consumed", 30 * hour);
    const QString free = transfer(uuid(2), "inFlight", 10 * minute, endedProcessId());
    QLockFile lease(locked + "/consumer.lock");
    ASSERT_TRUE(lease.tryLock(0));

    const QtUi::PruneResult measured = QtUi::pruneTransferCache(false, true);
    EXPECT_EQ(measured.removedBytes, 0);
    EXPECT_EQ(measured.protectedCount, 1);
    EXPECT_TRUE(QFileInfo::exists(free));
    EXPECT_FALSE(QFileInfo::exists(free + "/consumer.lock"));

    const QtUi::PruneResult forced = QtUi::pruneTransferCache(true, false);
    EXPECT_EQ(forced.protectedCount, 1);
    EXPECT_EQ(forced.removedBytes, 1000 + markerBytes);
    EXPECT_TRUE(QFileInfo::exists(locked + "/mesh.bin"));
    EXPECT_FALSE(QFileInfo::exists(free));
}

TEST_F(TransferCacheTest, OverTheLimitRemovesOldestFirstUntilItFits)
{
    // 2500 bytes: two of the four 1200-byte transfers must go.
    writeSettings({{"limitGiB", 2500.0 / (1024.0 * 1024.0 * 1024.0)}});
    const qint64 ended = endedProcessId();
    const QString newest = transfer(uuid(1), "inFlight", 1 * hour, ended);
    const QString oldest = transfer(uuid(2), "inFlight", 4 * hour, ended);
    const QString second = transfer(uuid(3), "inFlight", 2 * hour, ended);
    const QString third = transfer(uuid(4), "inFlight", 3 * hour, ended);

    const QtUi::PruneResult result = QtUi::pruneTransferCache(false, false);
    EXPECT_EQ(result.removedBytes, 2 * (1000 + markerBytes));
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo::exists(newest));

    writeSettings({{"limitGiB", 0}});
    EXPECT_EQ(QtUi::pruneTransferCache(false, false).removedBytes, 2 * (1000 + markerBytes));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(newest));
}

TEST_F(TransferCacheTest, FoldersHoldingForeignItemsAreNeverRemoved)
{
    const QString outsideFile = tmp.path() + "/precious.bin";
    writeFile(outsideFile, "keep");
    const QString outsideFolder = tmp.path() + "/precious";
    writeFile(outsideFolder + "/inside.bin", "keep");

    const QString image = transfer(uuid(1), "consumed", hour);
    writeFile(image + "/nested/preview.png", "png");
    const QString project = transfer(uuid(2), "consumed", hour);
    writeFile(project + "/scene.json", "{\"format\": \"Tarvox_Project\"}");
    const QString bakeProject = transfer(uuid(3), "consumed", hour);
    writeFile(bakeProject + "/sub/scene.JSON", "{\"format\": \"Tarvox_BakeProject\"}");
    const QString fileLink = transfer(uuid(4), "consumed", hour);
    QDir().mkpath(fileLink + "/deep");
    ASSERT_EQ(symlink(outsideFile.toLocal8Bit().constData(), (fileLink + "/deep/data.bin").toLocal8Bit().constData()), 0);
    const QString folderLink = transfer(uuid(5), "consumed", hour);
    ASSERT_EQ(symlink(outsideFolder.toLocal8Bit().constData(), (folderLink + "/cache").toLocal8Bit().constData()), 0);
    const QString fifo = transfer(uuid(6), "consumed", hour);
    ASSERT_EQ(mkfifo((fifo + "/pipe.tmp").toLocal8Bit().constData(), 0600), 0);
    const QString noSuffix = transfer(uuid(7), "consumed", hour);
    writeFile(noSuffix + "/README", "text");
    // The project format named only after the first 4096 bytes does not make a project file.
    const QString lateMention = transfer(uuid(8), "consumed", hour);
    writeFile(lateMention + "/meta.json", QByteArray(4096, ' ') + "\"Tarvox_Project\"");

    const QtUi::PruneResult result = QtUi::pruneTransferCache(true, false);
    EXPECT_EQ(result.failedCount, 7);
    for (const QString &folder : {image, project, bakeProject, fileLink, folderLink, fifo, noSuffix}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(QFileInfo::exists(folder + "/_tarvox-cache.json"));
        EXPECT_FALSE(QFileInfo::exists(folder + "/consumer.lock"));
    }
    EXPECT_FALSE(QFileInfo::exists(lateMention));
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    EXPECT_TRUE(QFileInfo::exists(outsideFolder + "/inside.bin"));
}

TEST_F(TransferCacheTest, MarkersMustNameTheFormatExactly)
{
    const QString wrongFormat = transfer(uuid(1), nullptr, 0);
    writeFile(wrongFormat + "/_tarvox-cache.json", "{\"format\": \"TarvoxTransferCache2\", \"phase\": \"consumed\"}");
    const QString oversized = transfer(uuid(2), nullptr, 0);
    writeFile(oversized + "/_tarvox-cache.json",
              "{\"format\": \"TarvoxTransferCache1\", \"phase\": \"consumed\", \"pad\": \"" + QByteArray(65536, 'p') + "\"}");

    const QtUi::PruneResult result = QtUi::pruneTransferCache(true, false);
    EXPECT_EQ(result.removedBytes, 0);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_TRUE(QFileInfo::exists(wrongFormat + "/mesh.bin"));
    EXPECT_TRUE(QFileInfo::exists(oversized + "/mesh.bin"));
}

TEST_F(TransferCacheTest, ConfiguredAndPreviousRootsAreVisitedButNotThroughLinks)
{
    const QString current = tmp.path() + "/current";
    const QString previous = tmp.path() + "/previous";
    const QString linkedRoot = tmp.path() + "/linked";
    const QString realOfLinked = tmp.path() + "/real";
    QDir().mkpath(realOfLinked);
    ASSERT_EQ(symlink(realOfLinked.toLocal8Bit().constData(), linkedRoot.toLocal8Bit().constData()), 0);
    writeSettings({{"root", current + "/./"}, {"previousRoots", QJsonArray{previous, "", current, linkedRoot, 5}}});

    EXPECT_EQ(QtUi::previousCacheRoots(), (QStringList{dataFolder, current, previous, linkedRoot}));

    const QString inCurrent = transfer(uuid(1), "consumed", hour, 0, 1000, current);
    const QString inPrevious = transfer(uuid(2), "consumed", hour, 0, 1000, previous, "RetopoBridge");
    const QString throughLink = transfer(uuid(3), "consumed", hour, 0, 1000, linkedRoot);
    EXPECT_TRUE(QtUi::isUuidFolderWithin(inCurrent, "DediRozivu"));
    EXPECT_FALSE(QtUi::isUuidFolderWithin(inCurrent, "RetopoBridge"));
    EXPECT_FALSE(QtUi::isUuidFolderWithin(throughLink, "DediRozivu"));

    const QtUi::PruneResult result = QtUi::pruneTransferCache(false, false);
    EXPECT_EQ(result.removedBytes, 2 * (1000 + markerBytes));
    EXPECT_FALSE(QFileInfo::exists(inCurrent));
    EXPECT_FALSE(QFileInfo::exists(inPrevious));
    EXPECT_TRUE(QFileInfo::exists(throughLink + "/mesh.bin"));
}

TEST_F(TransferCacheTest, RemoveEntryReleasesTheLockAndDeletesTheFolder)
{
    const QString folder = transfer(uuid(1), "consumed", 0);
    writeFile(folder + "/parts/a/b.ply", "ply");
    QLockFile lock(folder + "/consumer.lock");
    ASSERT_TRUE(lock.tryLock(0));
    EXPECT_FALSE(QtUi::TransferCache::removeEntry(folder, "RetopoBridge", lock));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_TRUE(QtUi::TransferCache::removeEntry(folder, "DediRozivu", lock));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace

TEST_F(TransferCacheTest, ProjectFilesRestoreIntoTheConfiguredCacheRoot)
{
    EXPECT_EQ(QtUi::readCacheSettings(), dataFolder);
    const QString current = tmp.path() + "/current";
    writeSettings({{"root", current + "/./"}});
    EXPECT_EQ(QtUi::readCacheSettings(), current);

    TarvoxProject::TransferCacheHooks& hooks = TarvoxProject::transferCacheHooks();
    QtUi::installProjectCacheHooks(false);
    EXPECT_FALSE(hooks.prune); // no housekeeping in smoke runs
    QtUi::installProjectCacheHooks(true);
    ASSERT_TRUE(hooks.prune && hooks.cacheRoot);
    EXPECT_EQ(hooks.cacheRoot(), current);
    const QString consumed = transfer(uuid(1), "consumed", hour, 0, 1000, current);
    hooks.prune();
    EXPECT_FALSE(QFileInfo::exists(consumed));
    hooks = {};
}
