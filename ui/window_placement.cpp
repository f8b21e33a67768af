#include "ui/window_placement.h"

#include <QScreen>
#include <QWidget>

namespace QtUi {

void showMaximizedOnScreen(QWidget* widget)
{
    if (!widget)
        return;
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    widget->setWindowFlag(Qt::FramelessWindowHint, true);
    if (QScreen* screen = widget->screen())
        widget->setGeometry(screen->availableGeometry());
    widget->showMaximized();
}

} // namespace QtUi
