#include "platform/run_folders.h"

#include "platform/file_system.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Whether the entry itself (never what a link points to) is a folder of this user.
bool isOwnFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::geteuid();
}

} // namespace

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
        if (!isOwnFolder(path) || processStatus(pid) != ProcessStatus::Ended)
            continue;
        if (removeTreeNoFollow(path))
            ++removed;
    }
    return removed;
}

} // namespace Platform
