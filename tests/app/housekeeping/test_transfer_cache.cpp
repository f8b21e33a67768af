#include "app/housekeeping/transfer_cache.h"
#include "app/housekeeping/transfer_cache_housekeeper.h"
#include "app/housekeeping/transfer_cache_removal.h"
#include "geometry/transfer_lease.h"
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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "ended_process.h"
#include "event_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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
        useAppData(tmp.path() + "/appdata");
        now = QDateTime::currentMSecsSinceEpoch();
    }
    void useAppData(const QString &appData)
    {
        qputenv("APPDATA", appData.toLocal8Bit());
        dataFolder = appData + "/TarvoxLab";
        ASSERT_TRUE(QDir().mkpath(dataFolder + "/DediRozivu"));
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

    // A cache of 28 folders of every kind, 22 files each, whose limit makes two in-flight folders go:
    // 10 go, 12 are protected. Folders held by a lease are locked through locks. Answers the number of files.
    int writeMixedCache(std::vector<std::unique_ptr<QLockFile>> &locks)
    {
        struct Kind {
            const char *phase;
            qint64 age;
            qint64 pid;
            bool leased;
        };
        const qint64 ended = endedProcessId();
        const Kind kinds[] = {
            {"consumed", 0, 0, false},                                            // goes
            {"consumed", hour, 0, true},                                          // leased: stays
            {"inFlight", minute, ended, false},                                   // recent: stays
            {"inFlight", 10 * minute, QCoreApplication::applicationPid(), false}, // live owner: stays
            {"inFlight", 25 * hour, ended, false},                                // abandoned: goes
            {"inFlight", 10 * minute, ended, false},                              // goes while over the limit
            {nullptr, 0, 0, false},                                               // not managed: only measured
        };
        constexpr int rounds = 4;
        constexpr int extraFiles = 20;
        // Room for all but the abandoned folders and two more (and the lock files): of the folders that
        // may go for space, the two oldest do.
        const qint64 folderBytes = 1000 + markerBytes + extraFiles;
        const qint64 limit = (rounds * qint64(std::size(kinds)) - rounds - 2) * folderBytes + folderBytes / 2;
        writeSettings({{"limitGiB", double(limit) / (1024.0 * 1024.0 * 1024.0)}});
        int files = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < int(std::size(kinds)); ++k) {
                const Kind &kind = kinds[k];
                // Distinct ages, so that the oldest-first order is the same in every copy.
                const QString folder =
                    transfer(uuid(round * 10 + k + 1), kind.phase, kind.age + round * 1000, kind.pid);
                for (int i = 0; i < extraFiles; ++i)
                    writeFile(folder + QStringLiteral("/part-%1.bin").arg(i), "x");
                if (!kind.phase)
                    writeFile(folder + "/_tarvox-cache.json", QByteArray(markerBytes, ' '));
                files += 2 + extraFiles;
                if (kind.leased) {
                    locks.push_back(std::make_unique<QLockFile>(folder + "/consumer.lock"));
                    EXPECT_TRUE(locks.back()->tryLock(0));
                }
            }
        }
        return files;
    }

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

TEST_F(TransferCacheTest, APassWalkedInSlicesEndsLikeOneWalkAndKeepsProtectedFolders)
{
    const QString oneWalk = tmp.path() + "/one-walk";
    std::vector<std::unique_ptr<QLockFile>> locks;
    useAppData(oneWalk);
    writeMixedCache(locks);
    const QtUi::PruneResult expected = QtUi::pruneTransferCache(false, false);
    const QStringList kept = QDir(dataFolder + "/DediRozivu").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(kept.size(), 18);
    ASSERT_EQ(expected.protectedCount, 12);

    for (const qint64 budget : {1, 50}) {
        SCOPED_TRACE(budget);
        useAppData(tmp.path() + QStringLiteral("/sliced-%1").arg(budget));
        const int files = writeMixedCache(locks);
        QtUi::TransferCacheSweep sweep(false, false);
        int steps = 1;
        while (!sweep.step(budget))
            ++steps;
        EXPECT_GE(steps, files / budget);
        EXPECT_TRUE(sweep.finished());
        EXPECT_EQ(sweep.result().logicalBytes, expected.logicalBytes);
        EXPECT_EQ(sweep.result().removedBytes, expected.removedBytes);
        EXPECT_EQ(sweep.result().protectedCount, expected.protectedCount);
        EXPECT_EQ(sweep.result().failedCount, expected.failedCount);
        EXPECT_EQ(QDir(dataFolder + "/DediRozivu").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), kept);
    }
}

TEST_F(TransferCacheTest, ARaisedStopFlagEndsAStepBeforeItsNextEntry)
{
    const QString consumed = transfer(uuid(1), "consumed", hour);
    QtUi::TransferCacheSweep sweep(false, false);
    std::atomic_bool stop{true};
    EXPECT_FALSE(sweep.step(1000, &stop));
    EXPECT_EQ(sweep.result().logicalBytes, 0);
    stop = false;
    EXPECT_TRUE(sweep.step(1000, &stop));
    EXPECT_FALSE(QFileInfo::exists(consumed));
}

TEST_F(TransferCacheTest, TheHousekeeperWalksOffTheCallersThreadAndReportsBackOnIt)
{
    const QString consumed = transfer(uuid(1), "consumed", hour);
    for (int i = 0; i < 200; ++i)
        writeFile(consumed + QStringLiteral("/part-%1.bin").arg(i), "x");
    const QString recent = transfer(uuid(2), "inFlight", minute, endedProcessId());
    QtUi::TransferCacheHousekeeper housekeeper({16, std::chrono::milliseconds(0)});
    std::vector<QtUi::PruneResult> results;
    QThread *reportedOn = nullptr;
    QObject::connect(&housekeeper, &QtUi::TransferCacheHousekeeper::swept, [&](const QtUi::PruneResult &result) {
        results.push_back(result);
        reportedOn = QThread::currentThread();
    });

    // Another thread keeps leases from changing hands, which a pass waits for before it decides on a
    // folder. A pass run by sweep() itself would hold this thread until the other gives up.
    std::promise<void> held;
    std::promise<void> release;
    std::future<void> released = release.get_future();
    std::atomic_bool gaveUp{false};
    std::thread holder([&] {
        Retopo::TransferCache::excludingLeases([&] {
            held.set_value();
            gaveUp = released.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        });
    });
    held.get_future().wait();
    housekeeper.sweep();
    EXPECT_FALSE(gaveUp);
    EXPECT_TRUE(housekeeper.isSweeping());
    bool served = false;
    QTimer::singleShot(0, &housekeeper, [&served] { served = true; });
    EXPECT_TRUE(waitUntil([&served] { return served; }));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(QFileInfo::exists(consumed));
    release.set_value();
    holder.join();

    ASSERT_TRUE(waitUntil([&results] { return !results.empty(); }));
    EXPECT_EQ(reportedOn, QThread::currentThread());
    EXPECT_FALSE(housekeeper.isSweeping());
    EXPECT_EQ(results.front().removedBytes, 1000 + markerBytes + 200);
    EXPECT_EQ(results.front().protectedCount, 1);
    EXPECT_FALSE(QFileInfo::exists(consumed));
    EXPECT_TRUE(QFileInfo::exists(recent));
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
