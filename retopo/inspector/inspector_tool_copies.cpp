// Copies of inspector items placed by a composition: the Tools block's one tool copy, the custom tool
// blocks with their copies of tools, create parameters and frame actions, and the refresh that keeps
// every copy showing its source's state.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/fixed_blocks.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"
#include "retopo/inspector/inspector_panels_internal.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace Retopo {

namespace {

// The icon a fixed inspector cell shows: its own picture when it keeps one, else its icon.
QIcon fixedIcon(const QAbstractButton* button)
{
    const QVariant canonical = button->property("fixedInspectorCanonicalIcon");
    if (canonical.canConvert<QIcon>() && !canonical.value<QIcon>().isNull())
        return canonical.value<QIcon>();
    return button->icon();
}

void removeFromGrid(QtUi::Grid::InspectorGridLayout* grid, QWidget* widget)
{
    if (grid)
        grid->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

} // namespace

QPushButton* NativeWorkbench::findToolSource(const QString& id) const
{
    if (id.isEmpty() || !viewport || !viewport->editor || !viewport->editor->toolShelf)
        return nullptr;
    const auto buttons = viewport->editor->toolShelf->findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        if (button->property("fixedBlockCellId").toString() == id)
            return button;
    return nullptr;
}

void NativeWorkbench::applyToolCopy(const QJsonObject& instance, QPushButton* source)
{
    if (toolCopy && source && toolCopySource == source
        && toolCopy->property("toolCopyId") == instance.value(QStringLiteral("id")).toVariant()) {
        syncAllToolCopies();
        return;
    }
    QWidget* shelf = viewport && viewport->editor ? viewport->editor->toolShelf : nullptr;
    if (toolCopy) {
        if (shelf && shelf->layout())
            shelf->layout()->removeWidget(toolCopy);
        delete toolCopy.data();
    }
    toolCopySource = source;
    if (!source || !shelf)
        return;
    toolCopy = makeToolCopy(shelf, instance, source, QStringLiteral("retopoToolCopy"));
    toolCopy->setProperty("fixedBlockCellAnchor", true);
    if (auto* grid = qobject_cast<QtUi::Grid::InspectorGridLayout*>(shelf->layout()))
        grid->addCellWidget(toolCopy, 1);
    toolCopy->show();
}

void NativeWorkbench::applyCustomToolBlocks(const QList<QJsonObject>& blocks)
{
    QSet<QString> kept;
    for (const QJsonObject& block : blocks) {
        const QString id = block.value(QStringLiteral("id")).toString();
        kept.insert(id);
        if (!customToolBlocks.contains(id)) {
            QVBoxLayout* body = section(inspectorLayout, block.value(QStringLiteral("title")).toString(), id, true, false);
            QWidget* panel = body->parentWidget() ? body->parentWidget()->parentWidget() : nullptr;
            if (!panel)
                continue;
            panel->setObjectName(QStringLiteral("retopoCustomToolsBlock"));
            panel->setProperty("customToolsBlockId", id);
            auto* heading = panel->findChild<QPushButton*>(QStringLiteral("retopoSection_") + id, Qt::FindDirectChildrenOnly);
            auto* host = new QWidget;
            auto* grid = new QtUi::Grid::InspectorGridLayout(host);
            grid->setObjectName(QStringLiteral("retopoCustomToolsGrid"));
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(0);
            body->addWidget(host);
            customToolBlocks.insert(id, CustomToolBlock{panel, panel, heading, grid});
        }
        applyToolCopyInstances(customToolBlocks.value(id).grid, block.value(QStringLiteral("instances")).toArray(),
                               QStringLiteral("retopoCustomToolCopy"));
    }
    for (auto it = customToolBlocks.begin(); it != customToolBlocks.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        if (QWidget* panel = it->panel) {
            inspectorLayout->removeWidget(panel);
            delete panel;
        }
        it = customToolBlocks.erase(it);
    }
}

void NativeWorkbench::applyToolCopyInstances(QtUi::Grid::InspectorGridLayout* grid, const QJsonArray& instances,
                                             const QString& copyName)
{
    if (!grid)
        return;
    const bool custom = copyName == QLatin1String("retopoCustomToolCopy");
    QHash<QString, QToolButton*> existing;
    for (int index = 0; index < grid->count(); ++index)
        if (auto* button = qobject_cast<QToolButton*>(grid->itemAt(index)->widget()))
            existing.insert(button->property("toolCopyId").toString(), button);
    QList<QWidget*> placed;
    QWidget* parent = grid->parentWidget();
    for (const QJsonValue& value : instances) {
        const QJsonObject instance = value.toObject();
        const QString iid = instance.value(QStringLiteral("id")).toString();
        const QString src = instance.value(QStringLiteral("sourceId")).toString();
        QToolButton* button = existing.take(iid);
        if (button && button->property("toolCopySourceId").toString() != src) {
            removeFromGrid(grid, button);
            button = nullptr;
        }
        if (!button) {
            int span = 1;
            if (custom && inspectorParameterDescriptor(src)) {
                button = makeInspectorChoice(parent, instance);
                span = 2;
            } else if (findInspectorAction(src)) {
                button = makeInspectorActionCopy(parent, instance, !custom);
            } else if (QPushButton* source = findToolSource(src)) {
                button = makeToolCopy(parent, instance, source, copyName);
            }
            if (!button)
                continue;
            grid->addCellWidget(button, span);
            button->show();
        }
        if (custom)
            button->setProperty("fixedBlockCellId", iid);
        placed.append(button);
    }
    for (QToolButton* button : std::as_const(existing))
        removeFromGrid(grid, button);
    if (custom)
        QtUi::Grid::applyFixedLayout(grid, instances, {});
    else
        grid->arrange(placed, {}, {}, {}, false);
}

QToolButton* NativeWorkbench::makeInspectorActionCopy(QWidget* parent, const QJsonObject& instance, bool docked)
{
    const std::optional<InspectorAction> action = findInspectorAction(instance.value(QStringLiteral("sourceId")).toString());
    if (!action)
        return nullptr;
    auto* button = new QToolButton(parent);
    button->setObjectName(docked ? QStringLiteral("retopoDockFrameAction") : QStringLiteral("retopoInspectorActionCopy"));
    button->setProperty("toolCopyId", instance.value(QStringLiteral("id")).toVariant());
    button->setProperty("toolCopySourceId", QString::fromLatin1(action->id));
    button->setFocusPolicy(Qt::NoFocus);
    button->setEnabled(false);
    QtUi::Grid::markCell(button, 2);
    button->setIcon(QIcon(QtUi::tintedSvgPixmap(QLatin1String(action->icon), QColor(QStringLiteral("#c3ceca")), 48, 2)));
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QStringLiteral("QToolButton{padding:0;border:1px solid #383e3e;border-radius:5px;"
                                         "background:#292e2f;}QToolButton:hover{border-color:#607369;}"
                                         "QToolButton:disabled{background:#232728;}"));
    QPointer<QToolButton> guard(button);
    const QString command = QLatin1String(action->command);
    connect(button, &QToolButton::clicked, this, [this, guard, command, docked] {
        if (!guard || !guard->isVisible() || !guard->isEnabled() || !isEnabled() || !onFrameAction)
            return;
        if ((docked && isInputBlocked()) || QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return;
        onFrameAction(command);
    });
    return button;
}

void NativeWorkbench::syncAllToolCopies()
{
    syncToolCopy(toolCopy, toolCopySource);
    QList<QtUi::Grid::InspectorGridLayout*> grids;
    for (const CustomToolBlock& block : std::as_const(customToolBlocks))
        if (block.grid)
            grids.append(block.grid);
    grids += dockGrids();
    std::optional<QList<QtUi::FunctionEntry>> entries;
    for (QtUi::Grid::InspectorGridLayout* grid : std::as_const(grids)) {
        for (int index = 0; index < grid->count(); ++index) {
            auto* button = qobject_cast<QToolButton*>(grid->itemAt(index)->widget());
            if (!button)
                continue;
            const QString src = button->property("toolCopySourceId").toString();
            if (inspectorParameterDescriptor(src)) {
                syncParameterCopy(button);
            } else if (const std::optional<InspectorAction> action = findInspectorAction(src)) {
                if (!entries)
                    entries = functionEntries ? functionEntries() : QList<QtUi::FunctionEntry>();
                QString caption, reason;
                bool enabled = false;
                const auto found = std::find_if(entries->cbegin(), entries->cend(), [&](const QtUi::FunctionEntry& entry) {
                    return entry.id == QLatin1String(action->command);
                });
                if (found != entries->cend()) {
                    caption = found->title;
                    reason = found->unavailableText;
                    enabled = found->available;
                } else {
                    const QString label = QLatin1String(action->label);
                    caption = QtUi::AppLanguage::translate(QStringLiteral("customMenus.") + label, label);
                }
                button->setAccessibleName(caption);
                button->setToolTip(reason.isEmpty() ? caption : caption + QLatin1Char('\n') + reason);
                button->setEnabled(enabled);
            } else {
                syncToolCopy(button, findToolSource(src));
            }
        }
    }
}

void NativeWorkbench::syncToolCopy(QToolButton* copy, QAbstractButton* source)
{
    if (!copy || !source)
        return;
    const QIcon sourceIcon = fixedIcon(source);
    if (sourceIcon.cacheKey() != fixedIcon(copy).cacheKey()) {
        if (copy->property("fixedInspectorSvg").toString().isEmpty())
            copy->setIcon(sourceIcon);
        else
            copy->setProperty("fixedInspectorCanonicalIcon", sourceIcon);
    }
    if (!copy->property("uiInspectorCanonicalIconSize").toSize().isValid())
        copy->setIconSize(QtUi::Grid::canonicalIconSize(source));
    copy->setAccessibleName(source->accessibleName());
    copy->setToolTip(source->toolTip());
    copy->setEnabled(source->parentWidget() ? source->isEnabledTo(source->parentWidget()) : source->isEnabled());
    const QSignalBlocker blocker(copy);
    copy->setChecked(source->isChecked());
}

void NativeWorkbench::syncParameterCopy(QToolButton* button)
{
    if (!button)
        return;
    const std::optional<QtUi::FixedParameterDescriptor> descriptor =
        inspectorParameterDescriptor(button->property("toolCopySourceId").toString());
    if (!descriptor)
        return;
    const QJsonObject state = parameterState ? parameterState(descriptor->key) : QJsonObject();
    const auto translated = [](const QString& text) {
        return QtUi::AppLanguage::translate(QStringLiteral("customMenus.") + text, text);
    };
    const QString caption = translated(descriptor->label);
    QString valueText;
    for (const auto& option : descriptor->choices)
        if (option.value == state.value(QStringLiteral("value"))) {
            valueText = translated(option.label);
            break;
        }
    const QJsonValue token = state.value(QStringLiteral("token"));
    const bool enabled = state.value(QStringLiteral("ready")).toBool() && token.isString()
                      && !token.toString().isEmpty() && !valueText.isEmpty();
    const QString shown =
        QFontMetrics(button->font()).elidedText(valueText.isEmpty() ? caption : valueText, Qt::ElideRight, 50);
    if (button->text() != shown)
        button->setText(shown);
    const QString accessible = valueText.isEmpty() ? caption : caption + QStringLiteral(" \u00b7 ") + valueText;
    button->setAccessibleName(accessible);
    QString reason = state.value(QStringLiteral("reason")).toString();
    if (reason.isEmpty())
        reason = QStringLiteral("Settings are unavailable in the current context.");
    button->setToolTip(enabled ? accessible : accessible + QLatin1Char('\n') + translated(reason));
    if (QMenu* menu = button->menu(); menu && menu->isVisible()
        && !(enabled && menu->property("retopoCreateMethodToken").toString() == token.toString()))
        menu->hide();
    button->setEnabled(enabled);
}

} // namespace Retopo
