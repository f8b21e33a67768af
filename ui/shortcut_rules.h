#pragma once

// Shortcut tables of the lab scopes ("uv", "retopo", "bake", "shared"): the built-in defaults, the
// shortcut rule, the refusal texts, loading a scope's table with its migrations, and the custom-menu
// shortcut test.

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace QtUi {

// Whether a key is already taken elsewhere (by a custom menu).
using ShortcutTakenPredicate = std::function<bool(const QString &)>;

// The built-in shortcut document (scopes "shared", "bake", "retopo", "uv"), without the retired
// Retopo "U" row; an empty object when the resource cannot be read.
QJsonObject defaultWorkspaceShortcuts();

// The default bindings of a scope ("shared", "uv", "retopo", "bake"); empty for any other scope.
QJsonObject labShortcutBindings(const QString &scope);

// The shortcut rule of the "uv", "retopo" and "bake" tables.
bool isAllowedShortcut(const QString &shortcut);

// Whether a whole table is acceptable for its scope.
bool validateShortcutTable(const QString &scope, const QJsonObject &table);

// The refusal text for a table, empty when it is acceptable. documents, when given, holds one
// custom-menus document per lab id; otherwise the stored custom menus are consulted.
QString shortcutConflictMessage(const QString &scope, const QJsonObject &table, bool checkCustomMenus = false,
                                const std::optional<QJsonObject> &documents = std::nullopt);

// "autoSeams" unbound and the UV gesture letters E, V and Q moved to a free modified form.
QJsonObject normalizeUvShortcuts(const QJsonObject &bindings);

// Moves every "Shift+C" binding to the first free candidate that taken does not claim (in place).
void relocateShiftC(QJsonObject &bindings, const QString &scope, const ShortcutTakenPredicate &taken = {});

// Whether a stored custom menu of lab uses the shortcut.
bool customMenuUsesShortcut(const QString &lab, const QString &shortcut);
// Whether a stored custom menu of any lab uses the shortcut.
bool isCustomMenuShortcut(const QString &shortcut);

} // namespace QtUi

namespace LabKeys {

// The effective table of a scope: the stored table over the defaults with the migrations applied,
// or the defaults when the result is not acceptable.
QJsonObject load(const QString &scope, const QtUi::ShortcutTakenPredicate &taken = {});

} // namespace LabKeys
