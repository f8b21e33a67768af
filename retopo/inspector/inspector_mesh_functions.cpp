// The Functions section's mesh functions: flip mirror, decimate, inflate, two automatic retopology
// places not built yet, the snap control and the merge toggle, each live one with its hidden settings
// panel. Every control sends a command and shows only what the published state says.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/action_flash.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"
#include "retopo/inspector/snap_control.h"
#include "retopo/view/viewport.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace Retopo {

namespace {

struct MeshFunction
{
    const char* id;
    const char* label;
    const char* icon;
};

constexpr MeshFunction meshFunctions[] = {
    {"flipMirror", "Flip Mirror", "square-centerline-dashed-horizontal"},
    {"decimate", "Decimate", "layers"},
    {"inflate", "Inflate", "maximize"},
    {"autoRetopo", "Auto Retopo", "wand-sparkles"},
    {"autoRetopoAI", "AI Auto Retopo", "cpu-ai"},
};

QIcon tinted(const char* name, const char* colour)
{
    return QIcon(QtUi::tintedSvgPixmap(QLatin1String(name), QColor(QLatin1String(colour)), 48, 2));
}

} // namespace

void NativeWorkbench::addMeshFunctions(QVBoxLayout* functionsBody, QVBoxLayout* settingsHost)
{
    const auto addFunctionSettingsPanel = [this, settingsHost](const QString& id) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("retopoFunctionSettings_") + id);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        settingsHost->addWidget(panel);
        panel->hide();
        functionSettingsPanels.insert(id, panel);
        return layout;
    };
    const auto addFunctionChoice = [this](QVBoxLayout* layout, const QString& caption, const QString& key,
                                          const QList<std::pair<QString, QString>>& options) {
        auto* box = new QtUi::Choice;
        box->setObjectName(QStringLiteral("retopo_") + key);
        box->setAccessibleName(translateText(caption));
        box->setMaximumWidth(166);
        for (const auto& [label, value] : options)
            box->addItem(translateText(label), value);
        labelledRow(layout, caption)->addWidget(box, 0);
        QPointer<QtUi::Choice> guard(box);
        const auto listener = [guard, key](const QJsonObject& state) {
            if (!guard)
                return;
            const QString value = state.value(QStringLiteral("functions")).toObject().value(key).toString();
            const QSignalBlocker blocker(guard.data());
            guard->setCurrentIndex(guard->findData(value));
        };
        stateListeners.append(listener);
        connect(box, &QComboBox::activated, this, [this, guard, key, listener] {
            if (!guard)
                return;
            runCommand(QStringLiteral("functionSettings"),
                       {{QStringLiteral("key"), key}, {QStringLiteral("value"), guard->currentData().toString()}});
            listener(lastState);
        });
    };
    const auto addFunctionNumber = [this](QVBoxLayout* layout, const QString& caption, const QString& key,
                                          double minimum, double maximum, double step, double scale, int decimals) {
        auto* box = new QDoubleSpinBox;
        QtUi::Grid::markField(box, 2);
        box->setObjectName(QStringLiteral("retopo_") + key);
        box->setAccessibleName(translateText(caption));
        box->setLocale(QLocale::c());
        box->setDecimals(decimals);
        box->setRange(minimum, maximum);
        box->setSingleStep(step);
        box->setKeyboardTracking(false);
        labelledRow(layout, caption)->addWidget(box, 0);
        QPointer<QDoubleSpinBox> guard(box);
        const auto listener = [guard, key, scale](const QJsonObject& state) {
            if (!guard)
                return;
            const double stored = state.value(QStringLiteral("functions")).toObject().value(key).toDouble();
            const double shown = QString::number(stored * scale, 'f', guard->decimals()).toDouble();
            if (shown == guard->value())
                return;
            const QSignalBlocker blocker(guard.data());
            guard->setValue(shown);
        };
        stateListeners.append(listener);
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, key, scale, listener](double value) {
            runCommand(QStringLiteral("functionSettings"), {{QStringLiteral("key"), key}, {QStringLiteral("value"), value / scale}});
            listener(lastState);
        });
    };

    // 1. The settings panels of the mesh functions, before their buttons: a button is live only with one.
    QVBoxLayout* flip = addFunctionSettingsPanel(QStringLiteral("flipMirror"));
    addFunctionChoice(flip, QStringLiteral("Axis"), QStringLiteral("flipAxis"),
                      {{QStringLiteral("X"), QStringLiteral("x")}, {QStringLiteral("Y"), QStringLiteral("y")},
                       {QStringLiteral("Z"), QStringLiteral("z")}});
    addFunctionChoice(flip, QStringLiteral("Space"), QStringLiteral("flipSpace"),
                      {{QStringLiteral("Global"), QStringLiteral("world")}, {QStringLiteral("Local"), QStringLiteral("local")}});
    addFunctionNumber(addFunctionSettingsPanel(QStringLiteral("decimate")), QStringLiteral("Retain (%)"),
                      QStringLiteral("decimateRatio"), 0, 100, 1, 100, 4);
    addFunctionNumber(addFunctionSettingsPanel(QStringLiteral("inflate")), QStringLiteral("Distance (world units)"),
                      QStringLiteral("inflateDistance"), -1000000, 1000000, 0.01, 1, 8);

    // 2. The function buttons.
    for (const MeshFunction& function : meshFunctions) {
        const QString id = QLatin1String(function.id);
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("retopoFunction_") + id);
        button->setProperty("fixedBlockCellAnchor", true);
        button->setProperty("contextSettingsKind", QStringLiteral("functions"));
        button->setProperty("contextSettingsId", id);
        button->setAccessibleName(translateText(QLatin1String(function.label)));
        button->setFocusPolicy(Qt::NoFocus);
        QtUi::Grid::markCell(button, 2);
        button->setIcon(tinted(function.icon, "#c3ceca"));
        button->setEnabled(false);
        functionButtons.insert(id, button);
        if (functionsGrid)
            functionsGrid->addCellWidget(button, 1);
        if (functionSettingsPanels.contains(id)) {
            button->setToolTip(button->accessibleName());
            QPointer<QPushButton> guard(button);
            connect(button, &QPushButton::clicked, this, [this, guard, id] {
                showFunctionSettings(id);
                QtUi::clearActionFlash(guard);
                runCommand(QStringLiteral("meshFunction"), {{QStringLiteral("function"), id}});
            });
        } else {
            const QPixmap grey = QtUi::tintedSvgPixmap(QLatin1String(function.icon), QColor(QStringLiteral("#667271")), 48, 2);
            QIcon icon;
            icon.addPixmap(grey, QIcon::Normal);
            icon.addPixmap(grey, QIcon::Disabled);
            button->setIcon(icon);
            button->setAccessibleDescription(translateText(QStringLiteral("Not available yet")));
            button->setToolTip(button->accessibleName() + QLatin1Char('\n') + button->accessibleDescription());
        }
    }

    // 3. The snap control and its settings.
    QWidget* functionsParent = functionsBody->parentWidget();
    snapControl = new SnapControl(functionsParent, viewport, [this](const QString& key, const QJsonValue& value) {
        if (commandHandler)
            commandHandler(QStringLiteral("display"), {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    });
    snapControl->setProperty("fixedBlockCellAnchor", true);
    snapControl->setProperty("contextSettingsKind", QStringLiteral("functions"));
    snapControl->setProperty("contextSettingsId", QStringLiteral("snapToGeometry"));
    if (viewport)
        snapControl->setSnapState(viewport->snapToGeometry, viewport->snapTarget);
    functionButtons.insert(QStringLiteral("snapToGeometry"), snapControl);
    if (functionsGrid)
        functionsGrid->addCellWidget(snapControl, 1);
    QVBoxLayout* snapPanel = addFunctionSettingsPanel(QStringLiteral("snapToGeometry"));
    {
        auto* box = new QtUi::Choice;
        box->setObjectName(QStringLiteral("retopo_snapTarget"));
        box->setAccessibleName(translateText(QStringLiteral("Snap Target")));
        for (const SnapControl::Target& target : SnapControl::targets())
            box->addItem(translateText(QLatin1String(target.label)), QLatin1String(target.id));
        labelledRow(snapPanel, QStringLiteral("Snap Target"))->addWidget(box, 0);
        QPointer<QtUi::Choice> guard(box);
        const auto listener = [guard](const QJsonObject& state) {
            if (!guard)
                return;
            const QString value = state.value(QStringLiteral("view")).toObject().value(QStringLiteral("snapTarget")).toString();
            const QSignalBlocker blocker(guard.data());
            guard->setCurrentIndex(guard->findData(value));
        };
        stateListeners.append(listener);
        connect(box, &QComboBox::activated, this, [this, guard, listener] {
            if (guard && !commandsBlocked && commandHandler)
                commandHandler(QStringLiteral("display"), {{QStringLiteral("key"), QStringLiteral("snapTarget")},
                                                           {QStringLiteral("value"), guard->currentData().toString()}});
            listener(lastState);
        });
    }
    number(snapPanel, QStringLiteral("Snap step"), QStringLiteral("snapStep"), 1000000, 1, 0);

    // 4. The merge toggle and its settings.
    auto* merge = new QPushButton;
    merge->setObjectName(QStringLiteral("retopoMergeToggle"));
    merge->setProperty("fixedBlockCellAnchor", true);
    merge->setProperty("contextSettingsKind", QStringLiteral("functions"));
    merge->setProperty("contextSettingsId", QStringLiteral("mergeEnabled"));
    merge->setAccessibleName(translateText(QStringLiteral("Merge")));
    merge->setToolTip(translateText(QStringLiteral("Merge")));
    merge->setFocusPolicy(Qt::NoFocus);
    merge->setCheckable(true);
    QtUi::Grid::markCell(merge, 2);
    merge->setIcon(tinted("merge", "#c3ceca"));
    merge->setStyleSheet(QStringLiteral("QPushButton#retopoMergeToggle:checked{background:#315b45;border-color:#79c9a3;}"));
    functionButtons.insert(QStringLiteral("mergeEnabled"), merge);
    if (functionsGrid)
        functionsGrid->addCellWidget(merge, 1);
    QPointer<QPushButton> mergeGuard(merge);
    const auto mergeListener = [mergeGuard](const QJsonObject& state) {
        if (!mergeGuard)
            return;
        const QSignalBlocker blocker(mergeGuard.data());
        mergeGuard->setChecked(state.value(QStringLiteral("view")).toObject().value(QStringLiteral("mergeEnabled")).toBool());
    };
    stateListeners.append(mergeListener);
    connect(merge, &QPushButton::clicked, this, [this, mergeListener](bool checked) {
        runCommand(QStringLiteral("display"), {{QStringLiteral("key"), QStringLiteral("mergeEnabled")}, {QStringLiteral("value"), checked}});
        mergeListener(lastState);
    });
    number(addFunctionSettingsPanel(QStringLiteral("mergeEnabled")), QStringLiteral("Merge radius (px)"),
           QStringLiteral("mergeRadius"), 200, 1, 2);
}

} // namespace Retopo
