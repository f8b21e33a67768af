// Presentation duties of the editor: the accent of the active tool and the notice of blocked leased
// settings, the Loop Cut presentation of the options frame and the lasso scope icons.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/number_edits.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace Retopo {

QIcon lassoScopeIcon(bool connected)
{
    QIcon icon;
    for (int ratio = 1; ratio <= 3; ++ratio)
        for (QIcon::State state : {QIcon::Off, QIcon::On}) {
            const bool on = state == QIcon::On;
            const QColor accent(on ? QStringLiteral("#80e6a5") : QStringLiteral("#b8c9c3"));
            const QColor second(QStringLiteral("#617371"));
            QColor fill = accent;
            fill.setAlpha(on ? 85 : 45);
            QPixmap pixmap(28 * ratio, 28 * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            QPen dashed(accent, connected ? 1.2 : 1.4, Qt::DashLine);
            if (connected) {
                painter.setPen(QPen(accent, 1.5));
                painter.setBrush(fill);
                painter.drawRect(QRectF(4, 5, 12, 12));
                painter.drawLine(QLineF(10, 5, 10, 17));
                painter.drawLine(QLineF(4, 11, 16, 11));
                painter.setPen(dashed);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(1, 2, 18, 18), 3, 3);
                painter.setPen(QPen(second, 1.4));
                painter.drawRect(QRectF(20, 20, 6, 6));
            } else {
                painter.fillRect(QRectF(5, 5, 8, 18), fill);
                painter.setPen(QPen(second, 1.4));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(QRectF(5, 5, 18, 18));
                for (double x : {11.0, 17.0})
                    painter.drawLine(QLineF(x, 5, x, 23));
                for (double y : {11.0, 17.0})
                    painter.drawLine(QLineF(5, y, 23, y));
                painter.setPen(dashed);
                painter.drawRoundedRect(QRectF(2, 2, 12, 24), 3, 3);
            }
            painter.end();
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
                icon.addPixmap(pixmap, mode, state);
        }
    return icon;
}

bool Editor::leasedSettingsBlocked() const
{
    const auto leased = [](const QWidget* widget) {
        return widget && widget->property("uiInspectorSettingsLease").toBool();
    };
    if (leased(inspectorShelfHost.data()) && !operationBlocker(currentTool, false).isEmpty())
        return true;
    if (leased(settingsLeaseWidget.data()))
        return !(inspectorShelfHost && inspectorShelfHost->isEnabled()
                 && operationBlocker(settingsLeaseTool, true).isEmpty());
    return false;
}

void Editor::updateToolAccent()
{
    // The guard comes first: the lab's reaction to the notice may refresh the settings, which reaches this
    // operation again, and that must not raise the notice again.
    if (accentUpdating)
        return;
    accentUpdating = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{accentUpdating};

    const bool blocked = leasedSettingsBlocked();
    // Told once per change of the blocked state, not on every refresh.
    if (blocked && !leaseBlockNotified && sceneChangedCallback) {
        leaseBlockNotified = true;
        QPointer<Editor> self(this);
        const std::function<void()> callback = sceneChangedCallback;
        callback();
        if (!self)
            return;
    }
    if (!blocked)
        leaseBlockNotified = false;

    for (const auto& [tool, section] : advancedSections) {
        if (!section || section->property("uiInspectorSettingsLease").toBool())
            continue;
        section->setVisible(tool == currentTool || (tool == MoveTool && currentTool == RelaxTool));
    }
    for (const std::function<void()>& refresh : advancedRefreshers)
        refresh();
    if (optionsTitle && toolShelf) {
        QString accent;
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>())
            if (button->property("retopoToolId").toInt() == currentTool)
                accent = button->property("toolAccent").toString();
        if (!accent.isEmpty())
            optionsTitle->setStyleSheet(QStringLiteral("color:") + accent + QLatin1Char(';'));
    }
}

void Editor::updateToolHint(bool loopCut)
{
    if (currentTool == LoopCutTool) {
        if (loopCutPanel)
            loopCutPanel->show();
        if (QtUi::IntegerEdit* countEdit = loopCutTool().countEdit)
            countEdit->setEnabled(!loopCutTool().sliding);
        updateToolOptionsPanel();
        return;
    }
    if (loopCut) {
        savedOptionsOpen = toolOptionsOpen;
        savedOptionsTitle = optionsTitle ? optionsTitle->text() : QString();
        savedToolHint = toolHint ? toolHint->text() : QString();
        toolOptionsOpen = true;
        if (optionsTitle)
            optionsTitle->setText(QStringLiteral("Tool Options · Loop Cut"));
        if (toolHint)
            toolHint->setText(QString::fromUtf8("Ctrl+wheel — cuts · Hold LMB — slide\nRelease — apply · Esc — "
                                                "cancel\nRMB — center and apply"));
    } else {
        toolOptionsOpen = savedOptionsOpen;
        if (optionsTitle)
            optionsTitle->setText(savedOptionsTitle);
        if (toolHint)
            toolHint->setText(savedToolHint);
    }
    const std::pair<QWidget*, bool> panels[] = {
        {selectPanel, currentTool == SelectTool}, {createTool().penPanel, currentTool == 2},
        {createTool().methodPanel, currentTool == CreateTool}, {brushPanel, currentTool == MoveTool || currentTool == RelaxTool},
        {contoursPanel, currentTool == ContoursTool}, {strokesPanel, currentTool == StrokesTool},
        {knifePanel, currentTool == KnifeTool}, {lassoPanel, false}, {gizmoPanel, false}, {transformPanel, false},
    };
    for (const auto& [panel, own] : panels)
        if (panel)
            panel->setVisible(!loopCut && own);
    if (loopCutPanel)
        loopCutPanel->setVisible(loopCut);
    if (toolShelf) {
        static const std::pair<int, const char*> names[] = {
            {SelectTool, "retopoEditTool"},     {CreateTool, "retopoCreateTool"},     {MoveTool, "retopoMoveTool"},
            {RelaxTool, "retopoRelaxTool"},     {ContoursTool, "retopoContoursTool"}, {StrokesTool, "retopoStrokesTool"},
            {KnifeTool, "retopoKnifeTool"},
        };
        QString name;
        for (const auto& [tool, objectName] : names)
            if (tool == currentTool)
                name = QLatin1String(objectName);
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
            button->setAutoExclusive(false);
            button->setChecked(!loopCut && !name.isEmpty() && button->objectName() == name);
            button->setAutoExclusive(true);
        }
    }
    relayoutToolOptions();
}

void Editor::relayoutToolOptions()
{
    if (toolHint)
        toolHint->setMinimumHeight(0);
    if (toolOptions && toolOptions->layout()) {
        toolOptions->layout()->invalidate();
        toolOptions->layout()->activate();
        toolOptions->adjustSize();
    }
    layoutToolPanels();
    updateToolOptionsPanel();
}

} // namespace Retopo
