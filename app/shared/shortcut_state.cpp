#include "app/shared/shortcut_state.h"

#include "app/shared/main_window_services.h"
#include "ui/shortcut_rules.h"

#include <QJsonArray>
#include <QKeyEvent>

namespace QtUi {

namespace {

bool anotherBindingUses(const QJsonObject &table, const QString &id, const QString &binding)
{
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.key() != id && it.value().toString() == binding)
            return true;
    }
    return false;
}

QJsonObject sharedShortcuts()
{
    return LabKeys::load(QStringLiteral("shared"), &isCustomMenuShortcut);
}

} // namespace

QJsonObject shortcutState(const QJsonObject &legacy)
{
    QJsonObject uv = normalizeUvShortcuts(LabKeys::load(QStringLiteral("uv")));

    if (legacy.contains(QStringLiteral("shortcuts"))) {
        QJsonObject adopted = labShortcutBindings(QStringLiteral("uv"));
        const QString mark = legacy.value(QStringLiteral("seamMarkShortcut")).toString();
        if (!mark.isEmpty())
            adopted.insert(QStringLiteral("mark"), QString(mark).remove(QStringLiteral("Key")));
        const QString clean = legacy.value(QStringLiteral("seamCleanShortcut")).toString();
        if (!clean.isEmpty())
            adopted.insert(QStringLiteral("clean"), QString(clean).remove(QStringLiteral("Key")));
        const QJsonObject shortcuts = legacy.value(QStringLiteral("shortcuts")).toObject();
        for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
            if (adopted.contains(it.key()))
                adopted.insert(it.key(), it.value());
        }
        // Actions added after the old settings were written must not take a key the user already gave away.
        for (const char *name : {"relaxBrush", "paintBrush", "densityFill", "shapeCircle"}) {
            const QString id = QString::fromLatin1(name);
            if (shortcuts.contains(id))
                continue;
            const QString binding = adopted.value(id).toString();
            if (!binding.isEmpty() && anotherBindingUses(adopted, id, binding))
                adopted.insert(id, QString());
        }
        relocateShiftC(adopted, QStringLiteral("uv"), &isCustomMenuShortcut);
        adopted = normalizeUvShortcuts(adopted);
        if (shortcutConflictMessage(QStringLiteral("uv"), adopted, false).isEmpty())
            uv = adopted;
    }

    return {{QStringLiteral("retopo"), LabKeys::load(QStringLiteral("retopo"))},
            {QStringLiteral("bake"), LabKeys::load(QStringLiteral("bake"))},
            {QStringLiteral("uv"), uv},
            {QStringLiteral("shared"), sharedShortcuts()}};
}

int physicalKeyCharacter(const QKeyEvent &event)
{
    const std::optional<QString> name =
        physicalKeyCodeName(Platform::nativeScanCodeToPc(event.nativeScanCode()));
    if (name) {
        if (name->startsWith(QStringLiteral("Key")))
            return name->at(3).unicode();
        if (name->startsWith(QStringLiteral("Digit")))
            return name->at(5).unicode();
        if (*name == QStringLiteral("BracketLeft"))
            return '[';
        if (*name == QStringLiteral("BracketRight"))
            return ']';
    }
    return event.key();
}

Platform::KeyboardLayoutHandle currentKeyboardLayout()
{
    return Platform::activeKeyboardLayout();
}

QString keyTextForScanCode(unsigned int scanCode, const Platform::KeyboardLayoutHandle &layout)
{
    if (!layout)
        return {};
    return Platform::layoutKeyText(*layout, scanCode);
}

QString layoutKeyText(const QString &shortcut, const Platform::KeyboardLayoutHandle &layout)
{
    const qsizetype plus = shortcut.lastIndexOf(QLatin1Char('+'));
    // "Ctrl++" names the plus key itself.
    const qsizetype split =
        plus > 0 && plus == shortcut.size() - 1 ? shortcut.lastIndexOf(QLatin1Char('+'), plus - 1) : plus;
    const QString key = shortcut.mid(split + 1);
    if (!layout || key.size() != 1)
        return shortcut;
    const QChar c = key.at(0).toUpper();
    QString name;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        name = QStringLiteral("Key") + c;
    else if (c.isDigit())
        name = QStringLiteral("Digit") + c;
    else if (c == QLatin1Char('['))
        name = QStringLiteral("BracketLeft");
    else if (c == QLatin1Char(']'))
        name = QStringLiteral("BracketRight");
    else if (c == QLatin1Char('`'))
        name = QStringLiteral("Backquote");
    else
        return shortcut;
    for (unsigned int scanCode = 1; scanCode < 0x80; ++scanCode) {
        if (physicalKeyCodeName(scanCode) != name)
            continue;
        const QString text = keyTextForScanCode(scanCode, layout).toUpper();
        if (text.size() != 1 || !text.at(0).isPrint() || text.at(0).isSpace())
            return shortcut;
        return shortcut.left(split + 1) + text;
    }
    return shortcut;
}

} // namespace QtUi
