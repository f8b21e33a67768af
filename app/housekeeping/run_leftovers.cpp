#include "app/housekeeping/run_leftovers.h"

#include "app/housekeeping/transfer_cache_removal.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/run_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <cmath>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace QtUi {

namespace {

// Whether the entry itself (never what a link points to) is a plain file of this user.
bool isOwnFile(const QString &path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
           && info.st_uid == ::geteuid();
}

struct StagingRecords {
    std::mutex mutex;
    QString folder;
};

StagingRecords &stagingRecords()
{
    static StagingRecords records;
    return records;
}

} // namespace

qint64 recordedOwner(const QJsonObject &record)
{
    const QJsonValue value = record.value(QStringLiteral("pid"));
    if (!value.isDouble())
        return 0;
    const double pid = value.toDouble();
    if (!std::isfinite(pid) || pid < 1 || pid > 4.0e9 || pid != std::floor(pid))
        return 0;
    return static_cast<qint64>(pid);
}

bool ownerEnded(qint64 pid)
{
    return pid >= 1 && Platform::processStatus(pid) == Platform::ProcessStatus::Ended;
}

QList<RunRecord> ownRunRecords(const QString &folder)
{
    QList<RunRecord> records;
    if (folder.isEmpty())
        return records;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System,
                                            QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (!isOwnFile(path))
            continue;
        records.append({path, readJsonObjectFile(path), QFileInfo(path).lastModified()});
    }
    return records;
}

int removeRecordsOfEndedRuns(const QString &folder)
{
    int removed = 0;
    for (const RunRecord &record : ownRunRecords(folder)) {
        // Checked again right before the removal: the entry may have been replaced meanwhile.
        if (ownerEnded(recordedOwner(record.content)) && isOwnFile(record.path)
            && QFile::remove(record.path))
            ++removed;
    }
    return removed;
}

void setStagingRecordFolder(const QString &folder)
{
    StagingRecords &records = stagingRecords();
    const std::lock_guard lock(records.mutex);
    records.folder = folder;
}

StagingRecord::StagingRecord(const QString &parent, const QString &prefix)
{
    QString folder;
    {
        StagingRecords &records = stagingRecords();
        const std::lock_guard lock(records.mutex);
        folder = records.folder;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const qint64 pid = QCoreApplication::applicationPid();
    const QString path = folder + QLatin1Char('/') + QString::number(pid) + QLatin1Char('-')
                         + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".json");
    const QJsonObject record{{QStringLiteral("pid"), double(pid)},
                             {QStringLiteral("folder"), QDir::cleanPath(QDir(parent).absolutePath())},
                             {QStringLiteral("prefix"), prefix}};
    if (Platform::writeFileNoFollow(path, QJsonDocument(record).toJson(QJsonDocument::Indented), 0600).isEmpty())
        path_ = path;
}

StagingRecord::~StagingRecord()
{
    if (!path_.isEmpty() && isOwnFile(path_))
        QFile::remove(path_);
}

int removeStagingOfEndedRuns(const QString &recordFolder)
{
    int removed = 0;
    for (const RunRecord &record : ownRunRecords(recordFolder)) {
        const qint64 owner = recordedOwner(record.content);
        const QString parent = record.content.value(QStringLiteral("folder")).toString();
        const QString prefix = record.content.value(QStringLiteral("prefix")).toString();
        if (!ownerEnded(owner))
            continue;
        if (!parent.isEmpty() && !prefix.isEmpty()) {
            Platform::removeFoldersOfEndedRuns(parent, prefix);
            // A folder of the owner that could not be removed keeps its record for the next start.
            const QDir dir(parent);
            const QStringList left = dir.entryList({Platform::runFolderPrefix(prefix, owner) + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot
                                                       | QDir::NoSymLinks);
            if (!left.isEmpty())
                continue;
        }
        if (isOwnFile(record.path) && QFile::remove(record.path))
            ++removed;
    }
    return removed;
}

} // namespace QtUi
