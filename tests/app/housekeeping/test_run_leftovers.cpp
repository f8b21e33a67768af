// What a killed run leaves in the program's own folders goes at the next start, and nothing else.

#include "app/housekeeping/run_leftovers.h"
#include "ended_process.h"
#include "platform/run_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray recordOf(const QJsonValue& pid)
{
    return QJsonDocument(QJsonObject{{"token", "t"}, {"pid", pid}}).toJson();
}

TEST(RunLeftovers, RecordsGoOnlyWhenTheirOwnerHasEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("records");
    const QString outside = dir.filePath("outside.json");
    QDir().mkpath(folder);
    const qint64 ended = endedProcessId();
    const qint64 alive = QCoreApplication::applicationPid();
    writeFile(outside, recordOf(double(ended)));

    struct Case {
        const char* name;
        QByteArray content; // empty: a symbolic link to the outside record
        bool removed;
    };
    const QList<Case> cases{
        {"ended.json", recordOf(double(ended)), true},
        {"alive.json", recordOf(double(alive)), false},
        {"no-owner.json", QJsonDocument(QJsonObject{{"token", "t"}}).toJson(), false},
        {"owner-as-text.json", recordOf(QString::number(ended)), false},
        {"fractional-owner.json", recordOf(ended + 0.5), false},
        {"not-json.json", "pid " + QByteArray::number(ended), false},
        {"ended.txt", recordOf(double(ended)), false},
        {"link.json", {}, false},
    };
    for (const Case& c : cases) {
        const QString path = folder + "/" + c.name;
        if (c.content.isEmpty())
            ASSERT_TRUE(QFile::link(outside, path));
        else
            writeFile(path, c.content);
    }

    EXPECT_EQ(QtUi::removeRecordsOfEndedRuns(folder), 1);
    for (const Case& c : cases)
        EXPECT_EQ(!QFileInfo(folder + "/" + c.name).isSymLink() && !QFileInfo::exists(folder + "/" + c.name),
                  c.removed)
            << c.name;
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(QtUi::removeRecordsOfEndedRuns(dir.filePath("missing")), 0);
}

TEST(RunLeftovers, AStagingRecordLastsAsLongAsItsObject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString records = dir.filePath("staging-records");
    {
        // Without a records folder nothing is recorded.
        const QtUi::StagingRecord unrecorded(dir.path(), ".tarvox-mesh-");
        EXPECT_FALSE(QFileInfo::exists(records));
    }
    QtUi::setStagingRecordFolder(records);
    {
        const QtUi::StagingRecord record(dir.filePath("exports"), ".tarvox-mesh-");
        const QList<QtUi::RunRecord> written = QtUi::ownRunRecords(records);
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written.first().content,
                  (QJsonObject{{"pid", double(QCoreApplication::applicationPid())},
                               {"folder", dir.filePath("exports")},
                               {"prefix", ".tarvox-mesh-"}}));
    }
    QtUi::setStagingRecordFolder({});
    EXPECT_TRUE(QDir(records).isEmpty());
}

// A killed export leaves its staging folder beside its destination and its record in the records
// folder; a later start removes both once the owner has ended, and nothing of a run that goes on.
TEST(RunLeftovers, StagingFoldersGoFromThePlacesRecordsOfEndedRunsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString records = dir.filePath("staging-records");
    QDir().mkpath(records);
    const QString prefix = ".tarvox-mesh-";
    const qint64 ended = endedProcessId();
    const qint64 alive = QCoreApplication::applicationPid();
    const auto record = [&](const QString& name, qint64 pid, const QString& folder) {
        writeFile(records + "/" + name,
                  QJsonDocument(QJsonObject{{"pid", double(pid)}, {"folder", folder}, {"prefix", prefix}}).toJson());
    };
    const auto staging = [&](const QString& folder, qint64 pid) {
        const QString path = folder + "/" + Platform::runFolderPrefix(prefix, pid) + "AbC123";
        EXPECT_TRUE(QDir().mkpath(path));
        writeFile(path + "/mesh.obj", "v 0 0 0");
        return path;
    };
    const QString exports = dir.filePath("exports"), busy = dir.filePath("busy");
    const QString endedStaging = staging(exports, ended);
    const QString aliveStaging = staging(exports, alive);
    const QString busyStaging = staging(busy, alive);
    record(QString::number(ended) + "-a.json", ended, exports);
    record(QString::number(alive) + "-b.json", alive, busy);
    record(QString::number(ended) + "-gone.json", ended, dir.filePath("unplugged"));
    QStringList kept{QString::number(alive) + "-b.json"};
    QString foreign;
    if (::geteuid() == 0) {
        // A folder of the owner that cannot be removed (someone else's) keeps its record.
        const QString elsewhere = dir.filePath("elsewhere");
        foreign = staging(elsewhere, ended);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        record(QString::number(ended) + "-c.json", ended, elsewhere);
        kept << QString::number(ended) + "-c.json";
    }

    EXPECT_EQ(QtUi::removeStagingOfEndedRuns(records), 2);
    EXPECT_FALSE(QFileInfo::exists(endedStaging));
    EXPECT_TRUE(QFileInfo::exists(aliveStaging + "/mesh.obj"));
    EXPECT_TRUE(QFileInfo::exists(busyStaging + "/mesh.obj"));
    if (!foreign.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(foreign));
    }
    QStringList left = QDir(records).entryList(QDir::Files);
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
}

} // namespace
