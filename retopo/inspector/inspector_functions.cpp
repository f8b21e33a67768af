// The Retopo inspector's functions as the custom menus and the function wheel see them: listed, run by
// id, their settings shown in the inspector or lent to the settings popup, and their outcome flashed.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/action_flash.h"

#include <QLabel>
#include <QPushButton>

namespace Retopo {

namespace {

const char* const meshFunctionIds[] = {"flipMirror", "decimate", "inflate", "autoRetopo", "autoRetopoAI"};
const char* const toggleFunctionIds[] = {"snapToGeometry", "mergeEnabled"};
const char* const loopToolIds[] = {"bridge", "circle", "curve", "flatten", "gstretch", "loft", "relax", "space"};

QtUi::FunctionEntry entryFor(const QString& id, const QAbstractButton* button)
{
    QtUi::FunctionEntry entry;
    entry.id = id;
    entry.title = button->accessibleName();
    entry.icon = button->icon();
    entry.colour = QColor(QStringLiteral("#b89be8"));
    return entry;
}

} // namespace

QList<QtUi::FunctionEntry> NativeWorkbench::functionList(bool withLoopTools) const
{
    QList<QtUi::FunctionEntry> list;
    if (symmetryButton) {
        QtUi::FunctionEntry entry = entryFor(QStringLiteral("makeSymmetry"), symmetryButton);
        entry.available = symmetryButton->isEnabled();
        entry.unavailableText = entry.available ? QString() : symmetryButton->toolTip();
        entry.hasSettings = true;
        list.append(entry);
    }
    for (const char* raw : meshFunctionIds) {
        const QString id = QLatin1String(raw);
        const QPushButton* button = functionButtons.value(id);
        if (!button)
            continue;
        QtUi::FunctionEntry entry = entryFor(id, button);
        entry.hasSettings = functionSettingsPanels.contains(id);
        entry.available = entry.hasSettings && button->isEnabled();
        entry.unavailableText = entry.available ? QString() : button->accessibleDescription();
        list.append(entry);
    }
    for (const char* raw : toggleFunctionIds) {
        const QString id = QLatin1String(raw);
        const QPushButton* button = functionButtons.value(id);
        if (!button)
            continue;
        QtUi::FunctionEntry entry = entryFor(id, button);
        entry.available = button->isEnabled();
        entry.unavailableText = entry.available ? QString() : button->toolTip();
        entry.hasSettings = true;
        list.append(entry);
    }
    if (withLoopTools) {
        for (const char* raw : loopToolIds) {
            const auto* button = findChild<QPushButton*>(QStringLiteral("retopoLoop_") + QLatin1String(raw));
            if (!button)
                continue;
            QtUi::FunctionEntry entry = entryFor(QStringLiteral("loop:") + QLatin1String(raw), button);
            entry.available = button->isEnabled();
            entry.unavailableText = button->toolTip();
            entry.hasSettings = true;
            list.append(entry);
        }
    }
    return list;
}

bool NativeWorkbench::runFunction(const QString& id)
{
    QPushButton* button = nullptr;
    if (id.startsWith(QLatin1String("loop:")) && loopSettingsProviders.contains(id))
        button = findChild<QPushButton*>(QStringLiteral("retopoLoop_") + id.mid(5));
    else if (id == QLatin1String("makeSymmetry"))
        button = symmetryButton;
    else if (functionSettingsPanels.contains(id))
        button = functionButtons.value(id);
    else
        return false;
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

QWidget* NativeWorkbench::functionSettingsWidget(const QString& id)
{
    if (const auto provider = loopSettingsProviders.value(id))
        return provider();
    QWidget* panel = id == QLatin1String("makeSymmetry") ? symmetrySettings.data() : functionSettingsPanels.value(id).data();
    if (panel)
        showFunctionSettings(id);
    return panel;
}

void NativeWorkbench::showFunctionSettings(const QString& id)
{
    QWidget* chosen = id == QLatin1String("makeSymmetry") ? symmetrySettings.data() : functionSettingsPanels.value(id).data();
    if (!chosen)
        return;
    QList<QWidget*> panels{symmetrySettings.data()};
    for (const QPointer<QWidget>& panel : std::as_const(functionSettingsPanels))
        panels.append(panel.data());
    for (QWidget* panel : std::as_const(panels))
        if (panel && !panel->property("uiInspectorSettingsLease").toBool())
            panel->setVisible(panel == chosen);
    if (auto* placeholder = findChild<QLabel*>(QStringLiteral("retopoFunctionSettingsEmpty")))
        placeholder->hide();
}

void NativeWorkbench::flashFunctionResult(const QString& id, bool succeeded)
{
    const bool symmetry = id == QLatin1String("makeSymmetry");
    QPushButton* button = symmetry ? symmetryButton.data() : functionButtons.value(id).data();
    if (!button || (!symmetry && !functionSettingsPanels.contains(id)))
        return;
    QtUi::flashActionResult(button, succeeded);
}

} // namespace Retopo
