#include "ui/keyboard_layout_watch.h"

namespace QtUi {

KeyboardLayoutWatch::KeyboardLayoutWatch(QObject* parent, std::function<void()> changedCallback,
                                         std::function<quint64()> layoutQuery)
    : QObject(parent)
    , changed(std::move(changedCallback))
    , currentLayout(std::move(layoutQuery))
    , timer(this)
{
    lastLayout = currentLayout ? currentLayout() : 0;
    timer.setObjectName(QStringLiteral("keyboardLayoutWatchTimer"));
    timer.setInterval(intervalMs);
    connect(&timer, &QTimer::timeout, this, &KeyboardLayoutWatch::check);
    timer.start();
}

void KeyboardLayoutWatch::check()
{
    if (!currentLayout)
        return;
    const quint64 layout = currentLayout();
    if (layout == lastLayout)
        return;
    lastLayout = layout;
    if (changed)
        changed();
}

} // namespace QtUi
