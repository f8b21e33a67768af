#pragma once

// The hooks through which the native test commands of a smoke run reach shortcut editors, the
// interface constructor and the shortcut state reports. Exists only in native smoke runs.

#include <QJsonObject>
#include <QObject>

#include <functional>

namespace QtUi {

class ShortcutDialog;
class UiConstructor;

namespace ShortcutSessionSmoke {

class Probe : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Each hook is empty until start-up fills it; a command whose hook is empty is refused.
    std::function<ShortcutDialog*()> openShortcutDialog;
    std::function<ShortcutDialog*()> openFailingShortcutDialog;
    std::function<QJsonObject()> uvShortcutReport;
    std::function<QJsonObject()> nativeShortcutReport;
    std::function<UiConstructor*()> constructorProvider;
    std::function<QJsonObject()> uvInterface;
};

} // namespace ShortcutSessionSmoke
} // namespace QtUi
