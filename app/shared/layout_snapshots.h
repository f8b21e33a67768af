#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

namespace QtUi {

// A lab's library of named layout snapshots, stored in the application settings.
class LayoutSnapshots
{
public:
    struct BookCheck
    {
        bool ok = false;
        QString code;
        QString path;
    };

    QString lab;
    // Digest of the lab's current layout document; empty while a fixed-layout lab has not loaded it.
    std::function<QString()> layoutFingerprint;

    static QJsonObject emptyBook(const QString& lab);
    static BookCheck validateBook(const QJsonValue& book, const QString& lab);
    static QString settingsKey(const QString& lab);
    static QJsonObject state(const LayoutSnapshots& snapshots);
};

bool isValidSnapshotName(const QJsonValue& name);

} // namespace QtUi
