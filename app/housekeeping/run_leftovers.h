#pragma once

// What a run of the program leaves in its own data folder while it runs (bridge session files,
// managed-window files, its project transfer folder, the records of its staging folders) names the
// process that owns it. A run that ends normally removes its own; a run that was killed cannot, so a
// later start removes those whose owner process has ended. Only plain files and real folders of this
// user directly inside the given folder are considered; symbolic links are never followed nor removed.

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

// A folder a run makes beside a file it writes anywhere on disk (an export's staging folder beside
// its destination) is named by the run (Platform::runFolderPrefix) but cannot be found by looking in
// a few known places after a kill. So the run first leaves a record of where it makes it in a records
// folder of its data folder, and a later start sweeps the places that records of ended runs name.

// The records folder of this process; empty (the default) records nothing. Set once at start.
void setStagingRecordFolder(const QString &folder);

// Records, from construction to destruction, that folders named Platform::runFolderPrefix(prefix,
// this process) + a suffix may exist in parent: construct it before making such a folder and let it
// end after the folder is gone. The record is "<pid>-<random>.json" in the records folder, holding
// {"pid", "folder", "prefix"}; a record that cannot be written is skipped (the caller's work goes on).
class StagingRecord {
public:
    StagingRecord(const QString &parent, const QString &prefix);
    ~StagingRecord();
    StagingRecord(const StagingRecord &) = delete;
    StagingRecord &operator=(const StagingRecord &) = delete;

private:
    QString path_;
};

// For every record in recordFolder whose owner has ended: removes the folders of ended runs in the
// place it names (Platform::removeFoldersOfEndedRuns with its prefix), then the record, unless a
// folder of its owner is still there (a later start tries again). Returns how many records were
// removed.
int removeStagingOfEndedRuns(const QString &recordFolder);

} // namespace QtUi
