#pragma once

// What a run of the program leaves in its own data folder while it runs (bridge session files,
// managed-window files, its project transfer folder) names the process that owns it. A run that
// ends normally removes its own; a run that was killed cannot, so a later start removes those whose
// owner process has ended. Only plain files and real folders of this user directly inside the
// given folder are considered; symbolic links are never followed nor removed.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace QtUi {

// The owner a record names in its "pid" member (a whole number of at least 1), else 0: no owner
// recorded.
qint64 recordedOwner(const QJsonObject &record);

// Whether the process has ended. 0 (no owner recorded) is never taken as ended; a process that
// exists but may not be signalled counts as running.
bool ownerEnded(qint64 pid);

struct RunRecord {
    QString path;
    QJsonObject content; // empty when the file is not a JSON object of at most 65536 bytes
    QDateTime modified;
};

// The "*.json" plain files of this user directly inside folder.
QList<RunRecord> ownRunRecords(const QString &folder);

// Removes the records of ownRunRecords(folder) whose recorded owner has ended; records without an
// owner stay. Returns how many were removed.
int removeRecordsOfEndedRuns(const QString &folder);

// The start of the name of a folder a run makes for itself: prefix + pid + "-". The run appends a
// suffix without "-" (such as QTemporaryDir's random characters).
QString runFolderPrefix(const QString &prefix, qint64 pid);

// Removes, with everything below them, the real folders of this user directly inside parent that
// are named runFolderPrefix(prefix, pid) + a suffix and whose pid has ended. Returns how many were
// removed.
int removeFoldersOfEndedRuns(const QString &parent, const QString &prefix);

} // namespace QtUi
