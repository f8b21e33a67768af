#pragma once

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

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

    // Hooks the main window fills: run after a lab went back into the main window; the remembered
    // normal rectangle of a lab's window (invalid when none) and storing it.
    std::function<void(const QString& lab)> onReattached;
    std::function<QRect(const QString& lab)> savedNormalRect;
    std::function<void(const QString& lab, const QRect& rect)> storeNormalRect;

    // Records the lab's own window; each change raises the counter by one.
    void detach(const QString& lab, QWidget* window);
    // Takes the lab back into the main window; raises the counter only when the lab had a window.
    // The lab window's normal rectangle is remembered, then onReattached runs.
    void attach(const QString& lab);
    // Takes every lab back at once, as the window does while it closes: nothing is remembered and
    // no hook runs.
    void reattachAll();

    static QWidget* detachedWindow(const DetachedLabRegistry& registry, const QString& lab);
    static QJsonObject state(const DetachedLabRegistry& registry, const QString& lab);
};

} // namespace QtUi
