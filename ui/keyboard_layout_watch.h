#pragma once

// Calls back when the keyboard layout changes, so that shortcut labels follow the layout.

#include <QObject>
#include <QTimer>

#include <functional>

namespace QtUi {

class KeyboardLayoutWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int intervalMs = 250;

    KeyboardLayoutWatch(QObject* parent, std::function<void()> changed, std::function<quint64()> currentLayout);

    // Compares the layout with the last one seen; calls the callback when it differs.
    void check();

private:
    std::function<void()> changed;
    std::function<quint64()> currentLayout;
    QTimer timer;
    quint64 lastLayout = 0;
};

} // namespace QtUi
