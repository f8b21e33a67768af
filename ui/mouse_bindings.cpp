#include "ui/mouse_bindings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStringList>

namespace QtUi {

namespace {

const QStringList viewContexts = {QStringLiteral("retopo"), QStringLiteral("uv3d"), QStringLiteral("uv2d"),
                                  QStringLiteral("bake3d"), QStringLiteral("bake2d")};
const QStringList navigationActions = {QStringLiteral("orbit"), QStringLiteral("pan"), QStringLiteral("zoom")};

QString currentPreset()
{
    const QString preset = QSettings().value(QStringLiteral("navigation/preset")).toString();
    return preset == QStringLiteral("blender") || preset == QStringLiteral("maya") ? preset : QStringLiteral("tarvox");
}

QJsonArray texts(std::initializer_list<const char *> items)
{
    QJsonArray array;
    for (const char *item : items)
        array.append(QString::fromLatin1(item));
    return array;
}

QJsonObject bindings(const QJsonArray &orbit, const QJsonArray &pan, const QJsonArray &zoom)
{
    return {{QStringLiteral("orbit"), orbit}, {QStringLiteral("pan"), pan}, {QStringLiteral("zoom"), zoom}};
}

// The preset's defaults for a context; legacy gives the earlier tables, which differ only in the pan
// lists of the 3D contexts.
QJsonObject presetBindings(const QString &preset, const QString &context, bool legacy)
{
    const bool flat = context.endsWith(QStringLiteral("2d"));
    if (preset == QStringLiteral("blender")) {
        return flat ? bindings({}, texts({"Mouse2", "Shift+Mouse2"}), texts({"Ctrl+Mouse2"}))
                    : bindings(texts({"Mouse2"}), texts({"Shift+Mouse2"}), texts({"Ctrl+Mouse2"}));
    }
    if (preset == QStringLiteral("maya")) {
        if (flat)
            return bindings({}, texts({"Alt+Mouse1", "Alt+Mouse2"}), texts({"Alt+Mouse3"}));
        return bindings(texts({"Alt+Mouse1"}), legacy ? texts({"Alt+Mouse2"}) : texts({"Shift+Mouse2"}),
                        texts({"Alt+Mouse3"}));
    }
    const QJsonArray zoom = texts({"Alt+Mouse3", "Ctrl+Alt+Mouse3", "Alt+Shift+Mouse3", "Ctrl+Alt+Shift+Mouse3"});
    if (flat)
        return bindings({},
                        texts({"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1", "Ctrl+Alt+Shift+Mouse1", "Mouse2",
                               "Ctrl+Mouse2", "Alt+Mouse2", "Ctrl+Alt+Mouse2", "Shift+Mouse2", "Ctrl+Shift+Mouse2",
                               "Alt+Shift+Mouse2", "Ctrl+Alt+Shift+Mouse2"}),
                        zoom);
    QJsonArray orbit;
    QJsonArray pan;
    if (context == QStringLiteral("retopo")) {
        orbit = texts({"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1", "Mouse2"});
        pan = texts({"Ctrl+Alt+Mouse2", "Shift+Mouse2", "Alt+Shift+Mouse2", "Ctrl+Alt+Shift+Mouse2"});
    } else {
        orbit = context == QStringLiteral("bake3d")
            ? texts({"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1", "Ctrl+Alt+Shift+Mouse1", "Mouse2", "Ctrl+Mouse2"})
            : texts({"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1", "Ctrl+Alt+Shift+Mouse1", "Mouse2"});
        pan = texts({"Ctrl+Alt+Mouse2", "Shift+Mouse2", "Ctrl+Shift+Mouse2", "Alt+Shift+Mouse2", "Ctrl+Alt+Shift+Mouse2"});
    }
    if (legacy)
        pan.prepend(QStringLiteral("Alt+Mouse2"));
    return bindings(orbit, pan, zoom);
}

bool isAllowedMouseBinding(const QString &preset, const QString &context, const QString &text)
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression sideButton(QStringLiteral("^(Ctrl\\+)?(Alt\\+)?(Shift\\+)?Mouse[45]$"));
    if (sideButton.match(text).hasMatch())
        return true;
    if (text == QStringLiteral("Alt+Mouse2") && preset != QStringLiteral("blender"))
        return true;
    const QJsonObject defaults = presetBindings(preset, context, false);
    for (const QString &action : navigationActions) {
        if (defaults.value(action).toArray().contains(text))
            return true;
    }
    return false;
}

bool passesStoredRule(const QString &preset, const QString &context, const QJsonObject &stored)
{
    if (stored.size() != 3)
        return false;
    QSet<QString> seen;
    for (const QString &action : navigationActions) {
        const QJsonValue value = stored.value(action);
        if (!value.isArray() || value.toArray().size() > 40)
            return false;
        for (const QJsonValue &entry : value.toArray()) {
            const QString text = entry.toString();
            if (!entry.isString() || text.isEmpty() || !isAllowedMouseBinding(preset, context, text)
                || seen.contains(text))
                return false;
            seen.insert(text);
        }
    }
    return true;
}

void removeText(QJsonArray &array, const QString &text)
{
    for (qsizetype i = array.size() - 1; i >= 0; --i) {
        if (array.at(i).toString() == text)
            array.removeAt(i);
    }
}

} // namespace

QJsonObject defaultMouseBindings()
{
    const QString preset = currentPreset();
    const QJsonObject stored =
        QJsonDocument::fromJson(QSettings().value(QStringLiteral("navigation/mouseBindings")).toByteArray()).object();
    QJsonObject result;
    for (const QString &context : viewContexts) {
        const QJsonObject defaults = presetBindings(preset, context, false);
        const QJsonObject storedContext = stored.value(context).toObject();
        QJsonObject effective = storedContext;
        if (!passesStoredRule(preset, context, storedContext)) {
            effective = defaults;
        } else {
            QJsonObject legacy = presetBindings(preset, context, true);
            if (storedContext == legacy) {
                effective = defaults;
            } else if (preset == QStringLiteral("tarvox") && context == QStringLiteral("retopo")) {
                // An even older Retopo table orbited and panned without the middle button.
                QJsonArray orbit = legacy.value(QStringLiteral("orbit")).toArray();
                QJsonArray pan = legacy.value(QStringLiteral("pan")).toArray();
                removeText(orbit, QStringLiteral("Mouse2"));
                removeText(pan, QStringLiteral("Shift+Mouse2"));
                legacy.insert(QStringLiteral("orbit"), orbit);
                legacy.insert(QStringLiteral("pan"), pan);
                if (storedContext == legacy)
                    effective = defaults;
            }
        }
        result.insert(context, effective);
    }
    return result;
}

QString mouseBindingText(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return {};
    int number = 0;
    switch (button) {
    case Qt::LeftButton: number = 1; break;
    case Qt::MiddleButton: number = 2; break;
    case Qt::RightButton: number = 3; break;
    case Qt::BackButton: number = 4; break;
    case Qt::ForwardButton: number = 5; break;
    default: return {};
    }
    QString text;
    if (modifiers & Qt::ControlModifier)
        text += QStringLiteral("Ctrl+");
    if (modifiers & Qt::AltModifier)
        text += QStringLiteral("Alt+");
    if (modifiers & Qt::ShiftModifier)
        text += QStringLiteral("Shift+");
    return text + QStringLiteral("Mouse") + QString::number(number);
}

} // namespace QtUi
