#include "ui/shortcut_rules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStringList>

static void initShortcutResources()
{
    Q_INIT_RESOURCE(tarvox_shortcuts);
}

namespace QtUi {

namespace {

const QString invalidTableText = QStringLiteral("Invalid, reserved or duplicate shortcut.");

bool isAllowedSharedShortcut(const QString &shortcut)
{
    return shortcut.isEmpty() || shortcut == QStringLiteral("Space") || shortcut == QStringLiteral("Ctrl+Space")
        || shortcut == QStringLiteral("Shift+Space") || shortcut == QStringLiteral("Ctrl+Shift+Space");
}

QSet<QString> bindingSet(const QJsonObject &table)
{
    QSet<QString> used;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString value = it.value().toString();
        if (!value.isEmpty())
            used.insert(value);
    }
    return used;
}

QJsonArray storedMenus(const QString &lab)
{
    const QByteArray bytes =
        QSettings().value(QStringLiteral("ui/workspaces/") + lab + QStringLiteral("/customMenus")).toByteArray();
    if (bytes.size() > 65536)
        return {};
    return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("menus")).toArray();
}

bool menusHaveShortcut(const QJsonArray &menus, const QString &shortcut)
{
    if (shortcut.isEmpty())
        return false;
    for (const QJsonValue &menu : menus) {
        if (menu.toObject().value(QStringLiteral("shortcut")).toString() == shortcut)
            return true;
    }
    return false;
}

struct LabCheck {
    const char *lab;
    const char *text;
    QStringList scopes;
};

const QList<LabCheck> &labChecks()
{
    static const QList<LabCheck> checks = {
        {"uv", "This shortcut is assigned to a custom UV menu. Change that menu's shortcut first.",
         {QStringLiteral("uv"), QStringLiteral("shared")}},
        {"retopo", "This shortcut is assigned to a custom Retopo menu. Change that menu's shortcut first.",
         {QStringLiteral("retopo"), QStringLiteral("shared")}},
        {"bake", "This shortcut is assigned to a custom Bake menu. Change that menu's shortcut first.",
         {QStringLiteral("bake"), QStringLiteral("shared")}},
        {"sculpt", "This shortcut is assigned to a custom Sculpt menu. Change that menu's shortcut first.",
         {QStringLiteral("shared")}},
        {"paint", "This shortcut is assigned to a custom Paint menu. Change that menu's shortcut first.",
         {QStringLiteral("shared")}},
    };
    return checks;
}

bool isUvLetterShortcut(const QString &shortcut)
{
    static const QRegularExpression pattern(QStringLiteral("^(Ctrl\\+)?(Alt\\+)?(Shift\\+)?[A-Z]$"));
    return pattern.match(shortcut).hasMatch();
}

bool isUvGestureKey(const QString &shortcut)
{
    static const QSet<QString> gestures = {
        QStringLiteral("A"), QStringLiteral("L"), QStringLiteral("K"), QStringLiteral("F"), QStringLiteral("W"),
        QStringLiteral("E"), QStringLiteral("G"), QStringLiteral("V"), QStringLiteral("R"), QStringLiteral("S"),
        QStringLiteral("Z"), QStringLiteral("Q"), QStringLiteral("Ctrl+Z"), QStringLiteral("Ctrl+Shift+Z"),
        QStringLiteral("Ctrl+Alt+Z")};
    return gestures.contains(shortcut);
}

} // namespace

QJsonObject defaultWorkspaceShortcuts()
{
    static const bool resourcesReady = (initShortcutResources(), true);
    Q_UNUSED(resourcesReady);
    QFile file(QStringLiteral(":/shortcuts/workspace-shortcuts.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray retopo = document.value(QStringLiteral("retopo")).toArray();
    for (qsizetype i = 0; i < retopo.size(); ++i) {
        if (retopo.at(i).toArray().at(0).toString() == QStringLiteral("U")) {
            retopo.removeAt(i);
            break;
        }
    }
    if (document.contains(QStringLiteral("retopo")))
        document.insert(QStringLiteral("retopo"), retopo);
    return document;
}

QJsonObject labShortcutBindings(const QString &scope)
{
    static const QStringList scopes = {QStringLiteral("shared"), QStringLiteral("bake"), QStringLiteral("retopo"),
                                       QStringLiteral("uv")};
    if (!scopes.contains(scope))
        return {};
    const QJsonArray rows = defaultWorkspaceShortcuts().value(scope).toArray();
    const bool keyedByBinding = scope != QStringLiteral("uv") && scope != QStringLiteral("shared");
    QJsonObject bindings;
    for (const QJsonValue &rowValue : rows) {
        const QJsonArray row = rowValue.toArray();
        const QString first = row.at(0).toString();
        if (keyedByBinding && !isAllowedShortcut(first))
            continue;
        bindings.insert(first, row.size() >= 3 ? row.at(2).toString() : first);
    }
    return bindings;
}

bool isAllowedShortcut(const QString &shortcut)
{
    if (shortcut.isEmpty())
        return true;
    static const QRegularExpression pattern(
        QStringLiteral("^(Ctrl\\+)?(Alt\\+)?(Shift\\+)?([A-Z0-9]|F([1-9]|1[0-2])|Delete|\\[|\\])$"));
    static const QSet<QString> reserved = {QStringLiteral("Ctrl+S"), QStringLiteral("Ctrl+Shift+S"),
                                           QStringLiteral("Ctrl+O"), QStringLiteral("Alt+F4"),
                                           QStringLiteral("F10"),    QStringLiteral("F11"),
                                           QStringLiteral("F12"),    QStringLiteral("Ctrl+F12")};
    return pattern.match(shortcut).hasMatch() && !reserved.contains(shortcut);
}

bool validateShortcutTable(const QString &scope, const QJsonObject &table)
{
    const QJsonObject defaults = labShortcutBindings(scope);
    if (defaults.isEmpty() || table.size() != defaults.size())
        return false;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (!table.contains(it.key()))
            return false;
    }
    if (scope == QStringLiteral("retopo") && table.value(QStringLiteral("I")) != QJsonValue(QStringLiteral("I")))
        return false;
    QSet<QString> seen;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it.value().isString())
            return false;
        const QString value = it.value().toString();
        if (!(scope == QStringLiteral("shared") ? isAllowedSharedShortcut(value) : isAllowedShortcut(value)))
            return false;
        if (value.isEmpty())
            continue;
        if (value == QStringLiteral("Shift+C") || seen.contains(value))
            return false;
        seen.insert(value);
    }
    return true;
}

QString shortcutConflictMessage(const QString &scope, const QJsonObject &table, bool checkCustomMenus,
                                const std::optional<QJsonObject> &documents)
{
    if (!validateShortcutTable(scope, table))
        return invalidTableText;
    if (checkCustomMenus) {
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QString value = it.value().toString();
            if (value.isEmpty())
                continue;
            for (const LabCheck &check : labChecks()) {
                if (!check.scopes.contains(scope))
                    continue;
                const QString lab = QString::fromLatin1(check.lab);
                const bool used = documents
                    ? menusHaveShortcut(documents->value(lab).toObject().value(QStringLiteral("menus")).toArray(), value)
                    : customMenuUsesShortcut(lab, value);
                if (used)
                    return QString::fromUtf8(check.text);
            }
        }
    }
    if (scope == QStringLiteral("uv")) {
        if (!table.value(QStringLiteral("autoSeams")).toString().isEmpty())
            return QStringLiteral("Auto Seams is not available for shortcut assignment.");
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QString value = it.value().toString();
            if (!value.isEmpty() && (!isUvLetterShortcut(value) || isUvGestureKey(value)))
                return QStringLiteral("This shortcut is reserved by UV gestures or is unsupported. Use a letter "
                                      "with optional modifiers.");
        }
    }
    return {};
}

QJsonObject normalizeUvShortcuts(const QJsonObject &bindings)
{
    QJsonObject table = bindings;
    table.insert(QStringLiteral("autoSeams"), QString());
    QSet<QString> used = bindingSet(table);
    const QStringList keys = table.keys();
    for (const QString &id : keys) {
        const QString value = table.value(id).toString();
        if (value != QStringLiteral("E") && value != QStringLiteral("V") && value != QStringLiteral("Q"))
            continue;
        QString replacement;
        for (const char *prefix : {"Shift+", "Ctrl+", "Ctrl+Alt+"}) {
            const QString candidate = QString::fromLatin1(prefix) + value;
            if (!used.contains(candidate)) {
                replacement = candidate;
                used.insert(candidate);
                break;
            }
        }
        table.insert(id, replacement);
    }
    return table;
}

void relocateShiftC(QJsonObject &bindings, const QString &scope, const ShortcutTakenPredicate &taken)
{
    QSet<QString> used = bindingSet(bindings);
    QStringList candidates = {QStringLiteral("Ctrl+Shift+C"), QStringLiteral("Alt+Shift+C"),
                              QStringLiteral("Ctrl+Alt+Shift+C")};
    if (scope != QStringLiteral("uv"))
        candidates << QStringLiteral("F6") << QStringLiteral("F7") << QStringLiteral("F8") << QStringLiteral("F9");
    const QStringList keys = bindings.keys();
    for (const QString &id : keys) {
        if (bindings.value(id).toString() != QStringLiteral("Shift+C"))
            continue;
        QString replacement;
        for (const QString &candidate : candidates) {
            if (!used.contains(candidate) && !(taken && taken(candidate))) {
                replacement = candidate;
                used.insert(candidate);
                break;
            }
        }
        bindings.insert(id, replacement);
    }
}

bool customMenuUsesShortcut(const QString &lab, const QString &shortcut)
{
    return menusHaveShortcut(storedMenus(lab), shortcut);
}

bool isCustomMenuShortcut(const QString &shortcut)
{
    if (shortcut.isEmpty())
        return false;
    for (const char *lab : {"uv", "retopo", "bake", "paint", "sculpt"}) {
        if (customMenuUsesShortcut(QString::fromLatin1(lab), shortcut))
            return true;
    }
    return false;
}

} // namespace QtUi

namespace LabKeys {

namespace {

QJsonObject storedTable(const QString &scope)
{
    const QByteArray bytes = QSettings().value(QStringLiteral("hotkeys/") + scope).toByteArray();
    return QJsonDocument::fromJson(bytes).object();
}

bool hasBinding(const QJsonObject &table, const QString &shortcut)
{
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.value().toString() == shortcut)
            return true;
    }
    return false;
}

// Earlier Retopo tables: Insert loop cuts lived on I before Inset Faces took it over.
void migrateInsetInsert(QJsonObject &stored, const QJsonObject &defaults)
{
    const QString insert = QStringLiteral("Shift+I");
    if (stored.contains(insert) || !stored.contains(QStringLiteral("I")))
        return;
    const QString old = stored.take(QStringLiteral("I")).toString();
    if (old != QStringLiteral("I")) {
        stored.insert(insert, old);
        return;
    }
    if (!hasBinding(stored, insert))
        return;
    for (const char *candidate : {"Ctrl+I", "Alt+I", "Ctrl+Shift+I", "Alt+Shift+I"}) {
        const QString key = QString::fromLatin1(candidate);
        if (!hasBinding(stored, key) && !hasBinding(defaults, key)) {
            stored.insert(insert, key);
            return;
        }
    }
}

void reclaimInset(QJsonObject &stored, const QJsonObject &defaults)
{
    QSet<QString> used;
    for (const QJsonObject *table : {&defaults, static_cast<const QJsonObject *>(&stored)}) {
        for (auto it = table->begin(); it != table->end(); ++it) {
            const QString value = it.value().toString();
            if (!value.isEmpty())
                used.insert(value);
        }
    }
    const QStringList keys = stored.keys();
    for (const QString &id : keys) {
        if (id == QStringLiteral("I") || !defaults.contains(id) || stored.value(id).toString() != QStringLiteral("I"))
            continue;
        QString replacement;
        for (const char *candidate : {"P", "N", "H", "Y", "F6", "F7", "F8", "F9", "Ctrl+I"}) {
            const QString key = QString::fromLatin1(candidate);
            if (!used.contains(key)) {
                replacement = key;
                used.insert(key);
                break;
            }
        }
        stored.insert(id, replacement);
    }
    stored.insert(QStringLiteral("I"), QStringLiteral("I"));
}

void restoreLegacyLayout(QJsonObject &stored, const QJsonObject &defaults)
{
    static const QList<QPair<QString, QString>> legacyPairs = {
        {QStringLiteral("G"), QStringLiteral("V")}, {QStringLiteral("S"), QStringLiteral("U")},
        {QStringLiteral("R"), QStringLiteral("O")}, {QStringLiteral("V"), QStringLiteral("G")},
        {QStringLiteral("T"), QStringLiteral("S")}, {QStringLiteral("B"), QStringLiteral("R")}};
    QStringList legacyActions;
    for (const auto &[action, key] : legacyPairs) {
        if (stored.value(action) == QJsonValue(key))
            legacyActions.append(action);
    }
    if (!legacyActions.isEmpty()) {
        QSet<QString> restoredKeys;
        for (const QString &action : legacyActions)
            restoredKeys.insert(defaults.value(action).toString());
        restoredKeys.remove(QString());
        bool collision = false;
        for (auto it = stored.begin(); it != stored.end() && !collision; ++it) {
            if (legacyActions.contains(it.key()) || it.key() == QStringLiteral("U"))
                continue;
            collision = restoredKeys.contains(it.value().toString());
        }
        if (!collision) {
            for (const QString &action : legacyActions)
                stored.insert(action, defaults.value(action));
        }
    }
    stored.remove(QStringLiteral("U"));
}

} // namespace

QJsonObject load(const QString &scope, const QtUi::ShortcutTakenPredicate &taken)
{
    const QJsonObject defaults = QtUi::labShortcutBindings(scope);
    QJsonObject result = defaults;
    QJsonObject stored = storedTable(scope);

    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QString value = it.value().toString();
        if (value == QStringLiteral("F11") || value == QStringLiteral("Ctrl+F12"))
            it.value() = QString();
    }
    if (scope == QStringLiteral("retopo")) {
        migrateInsetInsert(stored, defaults);
        reclaimInset(stored, defaults);
        restoreLegacyLayout(stored, defaults);
    }
    if (scope == QStringLiteral("uv")) {
        stored.insert(QStringLiteral("autoSeams"), QString());
        if (!stored.contains(QStringLiteral("shapeGrid")))
            return defaults;
    }

    QSet<QString> takenByStored;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!defaults.contains(it.key()))
            continue;
        result.insert(it.key(), it.value());
        const QString value = it.value().toString();
        if (!value.isEmpty())
            takenByStored.insert(value);
    }
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (!stored.contains(it.key()) && takenByStored.contains(it.value().toString()))
            result.insert(it.key(), QString());
    }

    if (hasBinding(result, QStringLiteral("Shift+C"))) {
        const QJsonArray menus = QtUi::storedMenus(scope);
        QtUi::relocateShiftC(result, scope, [&](const QString &key) {
            return (taken && taken(key)) || QtUi::menusHaveShortcut(menus, key);
        });
    }

    bool fellBack = false;
    if (!QtUi::validateShortcutTable(scope, result)) {
        result = defaults;
        fellBack = true;
    }

    if (scope == QStringLiteral("shared") && taken) {
        const QString functionWheel = result.value(QStringLiteral("functionWheel")).toString();
        if ((fellBack || !stored.contains(QStringLiteral("functionWheel"))) && !functionWheel.isEmpty()
            && taken(functionWheel)) {
            const bool shiftSpaceBusy = result.value(QStringLiteral("toolWheel")).toString() == QStringLiteral("Shift+Space")
                || taken(QStringLiteral("Shift+Space"));
            result.insert(QStringLiteral("functionWheel"), shiftSpaceBusy ? QString() : QStringLiteral("Shift+Space"));
        }
    }
    return result;
}

} // namespace LabKeys
