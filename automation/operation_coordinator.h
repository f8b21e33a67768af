#pragma once

// Coordinates automation operations one at a time. Its queue is not built yet; it records the
// outcomes handed to it in its journal.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

namespace Automation {

class OperationCoordinator : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        QString state; // "succeeded", "failed", "cancelled", "interrupted"
        bool outcomeKnown = false;
        QJsonValue changed;
        bool rollbackConfirmed = false;
        QJsonValue result;
        QString code;
        QString verificationStatus;
    };

    struct JournalEntry
    {
        QString workId;
        QString ownerKey;
        Outcome outcome;
    };

    using QObject::QObject;

    QString activeWork; // the running operation's name, empty when idle
    QString activeOwner;
    bool recovery = false;

    bool hasActiveWork() const { return !activeWork.isEmpty(); }
    bool recoveryRequired() const { return recovery; }

    // Records the outcome of the work and ends it; refused (false) when the owner no longer matches.
    bool complete(const QString& workId, const QString& ownerKey, const Outcome& outcome);

    const QList<JournalEntry>& journal() const { return entries; }

private:
    QString activeWorkId;
    QList<JournalEntry> entries;

public:
    // Starts tracking one work item (used by the preparation of automation operations).
    void begin(const QString& workId, const QString& ownerKey, const QString& name)
    {
        activeWorkId = workId;
        activeOwner = ownerKey;
        activeWork = name;
    }
};

} // namespace Automation
