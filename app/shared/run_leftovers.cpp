#include "app/shared/run_leftovers.h"

#include "app/shared/transfer_cache_removal.h"
#include "platform/file_system.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace QtUi {

namespace {

enum class OwnKind { None, File, Folder };

// What the entry itself is (never what a link points to), when it belongs to this user. A link, a
// special file or another user's entry is None.
OwnKind ownEntryKind(const QString &path)
{
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::geteuid())
        return OwnKind::None;
    if (S_ISREG(info.st_mode))
        return OwnKind::File;
    if (S_ISDIR(info.st_mode))
        return OwnKind::Folder;
    return OwnKind::None;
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
        if (ownEntryKind(path) != OwnKind::File)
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
        if (ownerEnded(recordedOwner(record.content)) && ownEntryKind(record.path) == OwnKind::File
            && QFile::remove(record.path))
            ++removed;
    }
    return removed;
}

QString runFolderPrefix(const QString &prefix, qint64 pid)
{
    return prefix + QString::number(pid) + QLatin1Char('-');
}

int removeFoldersOfEndedRuns(const QString &parent, const QString &prefix)
{
    if (parent.isEmpty() || prefix.isEmpty())
        return 0;
    int removed = 0;
    const QDir dir(parent);
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringView rest = QStringView(name).mid(prefix.size());
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        if (dash < 1 || rest.indexOf(QLatin1Char('-'), dash + 1) >= 0 || dash + 1 == rest.size())
            continue;
        bool number = false;
        const qint64 pid = rest.left(dash).toLongLong(&number);
        // Only the digits the run wrote: no sign, no leading zero, no spaces.
        if (!number || pid < 1 || QString::number(pid) != rest.left(dash))
            continue;
        const QString path = dir.filePath(name);
        if (ownEntryKind(path) != OwnKind::Folder || !ownerEnded(pid))
            continue;
        if (Platform::removeTreeNoFollow(path))
            ++removed;
    }
    return removed;
}

} // namespace QtUi
