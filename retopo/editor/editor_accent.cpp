// Presentation duties of the editor: the accent of the active tool and the notice of blocked leased
// settings, the Loop Cut presentation of the options frame, the floating Loop Cut message and the lasso
// scope icons.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/number_edits.h"
#include "retopo/view/viewport.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace Retopo {

// The floating message of a Loop Cut that cannot be made: it rises and fades over 1800 ms.
class InsertFeedback : public QWidget
{
public:
    explicit InsertFeedback(QWidget* parent)
        : QWidget(parent)
    {
        timer.setInterval(16);
        connect(&timer, &QTimer::timeout, this, [this] { step(); });
    }

    QTimer timer;
    QElapsedTimer elapsed;
    QString text;
    QPoint anchor;
    double progress = 0;

    // Moves the bubble to its anchor, risen by the progress (26 pixels over its life), inside its parent.
    void placeAtAnchor()
    {
        QWidget* owner = parentWidget();
        if (!owner)
            return;
        const int rise = int(std::lround(progress * 26.0));
        const int x = std::clamp(anchor.x(), 0, std::max(0, owner->width() - width()));
        const int y = std::clamp(anchor.y() - rise, 0, std::max(0, owner->height() - height()));
        move(x, y);
    }

    void step()
    {
        progress = std::min(double(elapsed.elapsed()) / 1800.0, 1.0);
        if (QWidget* owner = parentWidget())
            resize(std::min(width(), owner->width()), std::min(height(), owner->height()));
        placeAtAnchor();
        update();
        if (progress >= 1.0) {
            timer.stop();
            hide();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(progress < 0.65 ? 1.0 : std::max(0.0, (1.0 - progress) / 0.35));
        QColor border(QStringLiteral("#f08080"));
        border.setAlpha(110);
        painter.setPen(QPen(border, 1));
        painter.setBrush(QColor(25, 37, 32, 240));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#f08080")));
        painter.drawEllipse(QPointF(12, height() / 2.0), 2.5, 2.5);
        painter.setPen(QColor(QStringLiteral("#e6f1eb")));
        painter.drawText(rect().adjusted(22, 7, -8, -7), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }
};

void showInsertFeedback(QWidget* view, const QPoint& position, const QString& message)
{
    if (!view || view->width() <= 0 || view->height() <= 0)
        return;
    auto* feedback = static_cast<InsertFeedback*>(
        view->findChild<QWidget*>(QStringLiteral("retopoInsertFeedback"), Qt::FindDirectChildrenOnly));
    if (!feedback) {
        feedback = new InsertFeedback(view);
        feedback->setObjectName(QStringLiteral("retopoInsertFeedback"));
        feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
        feedback->setAttribute(Qt::WA_NoSystemBackground);
        feedback->setFocusPolicy(Qt::NoFocus);
    }
    feedback->text = message;
    feedback->setAccessibleName(message);
    feedback->setProperty("message", message);
    QFont font = view->font();
    font.setPointSize(10);
    font.setWeight(QFont::DemiBold);
    feedback->setFont(font);
    const int margin = std::min(std::min(view->height(), view->width()) / 2, 6);
    const QFontMetrics metrics(font);
    const int width = std::min(metrics.horizontalAdvance(message) + 32, std::max(1, view->width() - 2 * margin));
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, std::max(1, width - 30), 100000), Qt::TextWordWrap, message);
    const int height = std::min(std::max(wrapped.height() + 14, 32), std::max(1, view->height() - 2 * margin));
    feedback->resize(width, height);
    const auto clampInto = [margin](int value, int size, int own) {
        const int high = size - own - margin;
        return high < margin ? margin : std::clamp(value, margin, high);
    };
    feedback->anchor = QPoint(clampInto(position.x() - width / 2, view->width(), width),
                              clampInto(position.y() - height - 16, view->height(), height));
    feedback->progress = 0;
    feedback->elapsed.restart();
    feedback->placeAtAnchor();
    feedback->show();
    feedback->raise();
    feedback->timer.start();
}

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
        {selectPanel, currentTool == SelectTool}, {createPanel, currentTool == 2},
        {createMethodPanel, currentTool == CreateTool}, {brushPanel, currentTool == MoveTool || currentTool == RelaxTool},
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
