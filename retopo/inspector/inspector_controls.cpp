// The Retopo inspector's bound controls: labelled choices, numbers and toggles that send one command
// and show the published value, the chevron menu of a create parameter and the copy of a tool button.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/number_edits.h"
#include "app/shared/shell_widgets.h"
#include "app/shared/translation.h"
#include "retopo/inspector/inspector_panels_internal.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Retopo {

const std::array<InspectorControl, 2>& inspectorControls()
{
    static const std::array<InspectorControl, 2> table{{
        {"retopo-inspector-create-method", "Create method", "chevron-down", "polyMethod"},
        {"retopo-inspector-create-extrusion-mode", "Create extrusion mode", "chevron-down", "polyExtrudeMode"},
    }};
    return table;
}

const std::array<InspectorAction, 2>& inspectorActions()
{
    static const std::array<InspectorAction, 2> table{{
        {"retopo-inspector-frame-all", "Frame All", "maximize", "frameAll"},
        {"retopo-inspector-frame-selection", "Frame Selection", "focus", "frameSelection"},
    }};
    return table;
}

std::optional<InspectorAction> findInspectorAction(const QString& id)
{
    for (const InspectorAction& action : inspectorActions())
        if (id == QLatin1String(action.id))
            return action;
    return std::nullopt;
}

std::optional<QtUi::FixedParameterDescriptor> inspectorParameterDescriptor(const QString& sourceId)
{
    for (const InspectorControl& control : inspectorControls()) {
        if (sourceId != QLatin1String(control.id))
            continue;
        for (const QtUi::FixedParameterDescriptor& descriptor : QtUi::fixedLayoutSpecFor(QStringLiteral("retopo")))
            if (descriptor.field == QLatin1String(control.key)) {
                QtUi::FixedParameterDescriptor found = descriptor;
                found.key = descriptor.field; // the editor parameter the control shows
                found.label = QString::fromLatin1(control.label);
                return found;
            }
    }
    return std::nullopt;
}

namespace {

bool isFileAxisKey(const QString& key)
{
    return key == QLatin1String("importUpAxis") || key == QLatin1String("exportUpAxis");
}

// A number as the inspector writes it: the general format with 7 significant digits.
QString numberText(double value)
{
    return QString::number(value, 'g', 7);
}

} // namespace

QHBoxLayout* NativeWorkbench::labelledRow(QVBoxLayout* layout, const QString& caption)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* label = new QLabel(translateText(caption));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    layout->addLayout(row);
    return row;
}

void NativeWorkbench::choice(QVBoxLayout* layout, const QString& caption, const QString& key,
                             const QStringList& labels, const QList<int>& values)
{
    QHBoxLayout* row = labelledRow(layout, caption);
    auto* box = new QtUi::Choice;
    box->setObjectName(QStringLiteral("retopo_") + key);
    box->setAccessibleName(translateText(caption));
    box->setFocusPolicy(Qt::NoFocus);
    box->setMaximumWidth(166);
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        box->addItem(translateText(labels.at(i)), values.at(i));
    row->addWidget(box, 0);

    connect(box, &QComboBox::activated, this, [this, box, key] {
        const int v = box->currentData().toInt();
        if (key == QLatin1String("upAxisChoice")) {
            runCommand(QStringLiteral("display"), {{QStringLiteral("key"), QStringLiteral("upAxis")}, {QStringLiteral("value"), v % 3}});
            runCommand(QStringLiteral("display"),
                       {{QStringLiteral("key"), QStringLiteral("upSign")}, {QStringLiteral("value"), v < 3 ? 1 : -1}});
        } else {
            runCommand(isFileAxisKey(key) ? QStringLiteral("fileAxes") : QStringLiteral("display"),
                       {{QStringLiteral("key"), key}, {QStringLiteral("value"), v}});
        }
    });
    QPointer<QtUi::Choice> guard(box);
    stateListeners.append([guard, key](const QJsonObject& state) {
        if (!guard)
            return;
        const QJsonObject group =
            state.value(isFileAxisKey(key) ? QStringLiteral("fileAxes") : QStringLiteral("view")).toObject();
        int v = 0;
        if (key == QLatin1String("upAxisChoice")) {
            v = group.value(QStringLiteral("upAxis")).toInt();
            if (group.value(QStringLiteral("upSign")).toDouble() < 0)
                v += 3;
        } else {
            v = group.value(key).toInt();
        }
        const QSignalBlocker blocker(guard.data());
        guard->setCurrentIndex(guard->findData(v));
    });
}

void NativeWorkbench::number(QVBoxLayout* layout, const QString& caption, const QString& key, double maximum,
                             double scale, double minimum)
{
    QHBoxLayout* row = labelledRow(layout, caption);
    auto* edit = new QtUi::NumberEdit;
    edit->setObjectName(QStringLiteral("retopo_") + key);
    edit->setAccessibleName(translateText(caption));
    edit->setFixedWidth(80);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* validator = new QDoubleValidator(minimum, maximum, 6, edit);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    row->addWidget(edit, 0);

    QPointer<QtUi::NumberEdit> guard(edit);
    const auto show = [guard, key, scale](const QJsonObject& state) {
        if (!guard)
            return;
        const double stored = state.value(QStringLiteral("view")).toObject().value(key).toDouble();
        const QSignalBlocker blocker(guard.data());
        guard->setText(numberText(stored * scale));
    };
    const auto commit = [this, guard, key, scale, minimum, maximum, show] {
        if (!guard || commandsBlocked || !guard->isModified())
            return;
        guard->setModified(false);
        bool parsed = false;
        const double value = QLocale::c().toDouble(guard->text(), &parsed);
        if (parsed && value >= minimum && value <= maximum && commandHandler)
            commandHandler(QStringLiteral("display"), {{QStringLiteral("key"), key}, {QStringLiteral("value"), value / scale}});
        show(lastState);
    };
    connect(edit, &QLineEdit::editingFinished, this, commit);
    connect(edit, &QLineEdit::returnPressed, this, [this, guard, commit] {
        commit();
        if (guard)
            guard->deselect();
        if (viewport)
            viewport->setFocus(Qt::OtherFocusReason);
    });
    stateListeners.append([guard, show](const QJsonObject& state) {
        if (guard && !guard->hasFocus())
            show(state);
    });
}

void NativeWorkbench::toggle(QVBoxLayout* layout, const QString& caption, const QString& key, bool naming)
{
    QHBoxLayout* row = labelledRow(layout, caption);
    auto* button = new QtUi::Toggle;
    button->setObjectName(QStringLiteral("retopo_") + key);
    button->setAccessibleName(translateText(caption));
    row->addWidget(button, 0);
    const QString command = naming ? QStringLiteral("naming") : QStringLiteral("display");
    connect(button, &QAbstractButton::toggled, this, [this, command, key](bool checked) {
        runCommand(command, {{QStringLiteral("key"), key}, {QStringLiteral("value"), checked}});
    });
    QPointer<QtUi::Toggle> guard(button);
    const QString group = naming ? QStringLiteral("naming") : QStringLiteral("view");
    stateListeners.append([guard, group, key](const QJsonObject& state) {
        if (!guard)
            return;
        const QSignalBlocker blocker(guard.data());
        guard->setChecked(state.value(group).toObject().value(key).toBool());
        guard->update();
    });
}

QToolButton* NativeWorkbench::makeInspectorChoice(QWidget* parent, const QJsonObject& cell)
{
    const QString sourceId = cell.value(QStringLiteral("sourceId")).toString();
    const std::optional<QtUi::FixedParameterDescriptor> descriptor = inspectorParameterDescriptor(sourceId);
    if (!descriptor)
        return nullptr;
    auto* button = new QToolButton(parent);
    button->setObjectName(sourceId == QLatin1String("retopo-inspector-create-method")
                              ? QStringLiteral("retopoInspectorCreateMethod")
                              : QStringLiteral("retopoInspectorCreateExtrusionMode"));
    button->setProperty("toolCopyId", cell.value(QStringLiteral("id")).toVariant());
    button->setProperty("toolCopySourceId", sourceId);
    button->setProperty("uiInspectorHideBelowColumns", 4);
    button->setProperty("uiConsumesNativeShortcuts", true);
    button->setFocusPolicy(Qt::TabFocus);
    QtUi::Grid::markAction(button, 2);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(QIcon(QStringLiteral(":/ui/chevron-down.svg")));
    button->setIconSize(QSize(12, 8));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral(
        "QToolButton{padding:0;border:1px solid #383e3e;border-radius:5px;background:#292e2f;}"
        "QToolButton:hover,QToolButton:focus{border-color:#607369;}QToolButton:disabled{background:#232728;}"
        "QToolButton::menu-indicator{image:none;width:0;}"));
    auto* menu = new QMenu(button);
    menu->setObjectName(button->objectName() + QStringLiteral("Menu"));
    menu->setStyleSheet(QStringLiteral(
        "QMenu{background:#1e2223;color:#c3ceca;border:1px solid #3c4341;padding:4px;}QMenu::item{padding:6px 18px;}"
        "QMenu::item:selected{background:#2a3e33;}QMenu::item:disabled{color:#667271;}"));
    button->setMenu(menu);
    button->installEventFilter(this);

    const QString key = descriptor->key;
    const QList<QtUi::FixedParameterDescriptor::Choice> options = descriptor->choices;
    QPointer<QToolButton> guard(button);
    connect(menu, &QMenu::aboutToShow, this, [this, guard, menu, key, options] {
        menu->clear();
        menu->setProperty("retopoCreateMethodToken", QVariant());
        const QJsonObject state = parameterState ? parameterState(key) : QJsonObject();
        const QString token = state.value(QStringLiteral("token")).toString();
        if (!guard || !guard->isVisible() || !guard->isEnabled() || QtUi::inspectorColumnsFor(guard) < 4
            || !state.value(QStringLiteral("ready")).toBool() || token.isEmpty())
            return;
        menu->setProperty("retopoCreateMethodToken", token);
        for (const auto& option : options) {
            QAction* action = menu->addAction(
                QtUi::AppLanguage::translate(QStringLiteral("customMenus.") + option.label, option.label));
            action->setCheckable(true);
            action->setData(option.value.toInt());
            action->setChecked(option.value == state.value(QStringLiteral("value")));
        }
    });
    connect(menu, &QMenu::triggered, this, [this, guard, menu, key](QAction* action) {
        if (!action || !guard || !guard->isVisible() || !guard->isEnabled() || QtUi::inspectorColumnsFor(guard) <= 3
            || QApplication::activeModalWidget())
            return;
        if (!parameterState || !setParameter)
            return;
        const QString token = menu->property("retopoCreateMethodToken").toString();
        const QJsonObject state = parameterState(key);
        if (!token.isEmpty() && state.value(QStringLiteral("ready")).toBool()
            && state.value(QStringLiteral("token")).toString() == token)
            setParameter(key, action->data().toInt(), token);
        if (guard)
            syncParameterCopy(guard);
    });
    QtUi::AppLanguage::bind(button, [this, guard] {
        if (guard)
            syncParameterCopy(guard);
    });
    syncParameterCopy(button);
    return button;
}

QToolButton* NativeWorkbench::makeToolCopy(QWidget* parent, const QJsonObject& cell, QPushButton* source,
                                           const QString& objectName)
{
    auto* copy = new QToolButton(parent);
    copy->setObjectName(objectName);
    copy->setProperty("toolCopyId", cell.value(QStringLiteral("id")).toVariant());
    copy->setProperty("toolCopySourceId", cell.value(QStringLiteral("sourceId")).toVariant());
    copy->setCheckable(true);
    copy->setFocusPolicy(Qt::NoFocus);
    QtUi::Grid::markCell(copy, 2);
    const QColor accent(source ? source->property("toolAccent").toString() : QString());
    copy->setStyleSheet(QStringLiteral("QToolButton{padding:0;border:1px solid transparent;border-radius:5px;"
                                       "background:transparent;}QToolButton:hover{background:#303737;"
                                       "border-color:#414b47;}QToolButton:checked{background:%1;border-color:%2;}")
                            .arg(accent.darker(350).name(), accent.darker(160).name()));
    const bool docked = isDockWidget(parent);
    QPointer<QToolButton> copyGuard(copy);
    QPointer<QPushButton> sourceGuard(source);
    connect(copy, &QToolButton::clicked, this, [this, copyGuard, sourceGuard, docked] {
        const auto select = selectTool;
        bool go = true;
        if (docked)
            go = copyGuard && copyGuard->isVisible() && copyGuard->isEnabled() && !isInputBlocked()
              && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
        if (go && sourceGuard && select)
            select(sourceGuard->property("retopoToolId").toInt());
        syncToolCopy(copyGuard, sourceGuard);
    });
    if (source)
        connect(source, &QAbstractButton::toggled, copy, [copyGuard, sourceGuard] { syncToolCopy(copyGuard, sourceGuard); });
    QtUi::AppLanguage::bind(copy, [copyGuard, sourceGuard] { syncToolCopy(copyGuard, sourceGuard); });
    syncToolCopy(copy, source);
    return copy;
}

} // namespace Retopo
