#pragma once

// Commits a prepared preference change to the settings as one unit.

#include <QJsonObject>

namespace QtUi {

// Set while a preference change (custom menus, layout snapshots, shortcut defaults, mouse bindings,
// navigation, language) is being committed; other preference requests are refused meanwhile.
extern bool preferenceCommitActive;

// Writes every key of `writes` to the default settings (no fallbacks). When the settings report an
// error the previous values are put back and the result is false.
bool commitSettingsTransaction(const QJsonObject& writes);

} // namespace QtUi
