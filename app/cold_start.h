#pragma once

// The cold-start capture of a native smoke run: right after the window is first shown, an image of
// the whole window ("cold-start.png") and what the UV lab showed at that moment ("cold-start.json").

#include <QJsonObject>
#include <QString>

class Window;

namespace Startup {

// Writes both files into smokeDirectory and returns the record written: the booleans "saved",
// "initialized", "active", "visible", "loading", "twoViews" and "covered".
QJsonObject captureColdStart(Window& window, const QString& smokeDirectory);

} // namespace Startup
