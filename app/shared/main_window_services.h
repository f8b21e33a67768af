#pragma once

// Small services of the main window that the shared utilities build on.

#include <QString>

#include <optional>

namespace QtUi {

// The per-user data folder: "TarvoxLab" inside $APPDATA, or inside ~/.local/share when that variable
// is empty. The folder is not created.
QString legacyDataFolder();

// The US-position name ("KeyQ", "Digit1", "BracketLeft", ...) of a PC scan code, or none.
std::optional<QString> physicalKeyCodeName(unsigned int scanCode);

} // namespace QtUi
