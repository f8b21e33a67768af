#pragma once

// Small services of the main window that the shared utilities build on.

#include <QString>
#include <QStringList>

#include <optional>

namespace QtUi {

// The per-user data folder: "TarvoxLab" inside $APPDATA, or inside ~/.local/share when that variable
// is empty. The folder is not created.
QString legacyDataFolder();

// The US-position name ("KeyQ", "Digit1", "BracketLeft", ...) of a PC scan code, or none.
std::optional<QString> physicalKeyCodeName(unsigned int scanCode);

// The recent-project list kept in the setting "projects/recent", newest first.
struct RecentProjects {
    static constexpr int capacity = 50;
    // Moves the path to the front (adding it when new) and keeps at most `capacity` entries.
    static void add(const QString& path);
    // The first `limit` entries; the limit is clamped to 0..50.
    static QStringList load(int limit);
};

} // namespace QtUi
