#pragma once

#include <QImage>
#include <QString>

// The whole root window of the X display `display` (":N") as the X server holds it, GL content included;
// a null image when the display cannot be opened.
QImage grabXRoot(const QString& display);

// Asks the top-level window `window` of `display` to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when the display cannot be opened.
bool requestXWindowClose(const QString& display, unsigned long window);
