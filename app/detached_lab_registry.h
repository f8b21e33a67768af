#pragma once

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace QtUi {

// The labs shown in windows of their own.
class DetachedLabRegistry
{
public:
    struct Entry
    {
        QPointer<QWidget> window;
    };

    QHash<QString, Entry> entries;
    quint64 changeCounter = 0;

    // Records the lab's own window; each change raises the counter by one.
    void detach(const QString& lab, QWidget* window);
    // Forgets the lab's window; raises the counter only when the lab had one.
    void attach(const QString& lab);

    static QWidget* detachedWindow(const DetachedLabRegistry& registry, const QString& lab);
    static QJsonObject state(const DetachedLabRegistry& registry, const QString& lab);
};

} // namespace QtUi
