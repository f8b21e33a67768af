// The tool information popup: its legend layout and the events that close it.

#include "retopo/editor/tool_info_popup.h"

#include "app/shared/translation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Retopo {

void appendLegendSection(std::vector<LegendSection>& sections, const QString& title,
                         const QList<QPair<QString, QString>>& rows)
{
    LegendSection section;
    section.title = translateText(title);
    for (const auto& [key, description] : rows) {
        if (description.isEmpty()) {
            section.rows.append({key, description});
            continue;
        }
        const QString shown =
            QtUi::AppLanguage::translate(QStringLiteral("retopo.") + description, description);
        sourceTextRegistry().insert(description, description);
        sourceTextRegistry().insert(shown, description);
        section.rows.append({key, shown});
    }
    sections.push_back(std::move(section));
}

ToolInfoPopup::ToolInfoPopup(QWidget* parent)
    : QDialog(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("retopoToolInfoPopup"));
    setAttribute(Qt::WA_NoMouseReplay);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(translateText(QStringLiteral("Tool controls and shortcuts")));
    setStyleSheet(QStringLiteral(
        "QDialog#retopoToolInfoPopup{background:#1e2725;border:1px solid #52665d;border-radius:8px;} "
        "QLabel{color:#d4e2dc;background:transparent;border:0;font:12px 'Segoe UI';} "
        "QScrollArea,QWidget#retopoToolInfoContent{background:transparent;border:0;} "
        "QToolButton{color:#afc3b9;border:0;background:transparent;padding:3px;} "
        "QToolButton:hover{background:#34443d;border-radius:4px;} "
        "QScrollBar:vertical{background:transparent;width:7px;} "
        "QScrollBar::handle:vertical{background:#52665d;border-radius:3px;min-height:24px;} "
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;} "
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    setProperty("uiGridUnit", 40);
    setProperty("uiCompositionVersion", 1);
    scrollArea = new QScrollArea(this);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scrollArea);
}

ToolInfoPopup::~ToolInfoPopup()
{
    qApp->removeEventFilter(this);
}

QWidget* ToolInfoPopup::buildInputRow(const QString& input, QWidget* parent)
{
    static const QStringList words{QStringLiteral("drag"), QStringLiteral("hold"), QStringLiteral("release"),
                                   QStringLiteral("2×"), QStringLiteral("type")};
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QStringList shown;
    QString previous;
    bool first = true;
    for (const QString& raw : input.split(QLatin1Char('+'))) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        const bool word = words.contains(part);
        if (!first && !word && previous != QLatin1String("hold") && previous != QStringLiteral("2×")
            && previous != QLatin1String("type")) {
            auto* plus = new QLabel(QStringLiteral("+"), row);
            plus->setStyleSheet(QStringLiteral("color:#6f827b;"));
            layout->addWidget(plus);
        }
        const QString text = translateText(part);
        auto* label = new QLabel(row);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        if (word) {
            label->setStyleSheet(QStringLiteral("color:#94a9a1;font-size:11px;"));
        } else {
            // Mouse buttons are shown as caps of their names, like keys.
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(QStringLiteral("color:#e0ebe7;background:#293331;border:1px solid #45564f;"
                                                "border-radius:4px;padding:3px 5px;font-size:12px;"));
        }
        layout->addWidget(label);
        shown.append(text);
        previous = part;
        first = false;
    }
    row->setAccessibleName(shown.join(QLatin1Char('+')));
    layout->addStretch(1);
    return row;
}

void ToolInfoPopup::buildContent(ToolInfoPopup* popup, const QString& title, const QString& summary,
                                 const std::vector<LegendSection>& sections)
{
    if (!popup || !popup->scrollArea)
        return;
    // Titles, descriptions and actions may carry names the user chose (files, objects): never markup.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("retopoToolInfoContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    auto* heading = new QLabel(title + translateText(QStringLiteral(" · Info")), content);
    heading->setObjectName(QStringLiteral("retopoToolInfoTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size:15px;font-weight:600;color:#e3efe9;"));
    header->addWidget(heading, 1);
    auto* hint = new QLabel(translateText(QStringLiteral("Release LMB to close")), content);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#94a9a1;font-size:11px;"));
    header->addWidget(hint);
    column->addLayout(header);

    auto* description = new QLabel(summary, content);
    description->setObjectName(QStringLiteral("retopoToolInfoSummary"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color:#a0b5aa;padding:0 0 6px 0;"));
    column->addWidget(description);

    for (const LegendSection& section : sections) {
        if (section.rows.isEmpty())
            continue;
        auto* sectionTitle = new QLabel(section.title, content);
        sectionTitle->setObjectName(QStringLiteral("retopoToolInfoSection"));
        sectionTitle->setTextFormat(Qt::PlainText);
        sectionTitle->setStyleSheet(QStringLiteral("color:#8ae6ba;font-size:11px;font-weight:600;padding-top:10px;"
                                                   "padding-bottom:4px;border-top:1px solid #35473e;"));
        column->addWidget(sectionTitle);
        for (const auto& [key, action] : section.rows) {
            auto* row = new QWidget(content);
            row->setObjectName(QStringLiteral("retopoToolInfoRow"));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 2, 0, 2);
            rowLayout->setSpacing(10);
            QWidget* inputs = buildInputRow(key, row);
            inputs->setMinimumWidth(160);
            rowLayout->addWidget(inputs);
            auto* actionLabel = new QLabel(action, row);
            actionLabel->setTextFormat(Qt::PlainText);
            actionLabel->setWordWrap(true);
            actionLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            rowLayout->addWidget(actionLabel, 1);
            column->addWidget(row);
        }
    }
    popup->scrollArea->setWidget(content); // deletes the previous content
    popup->scrollArea->verticalScrollBar()->setValue(0);
}

bool ToolInfoPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (isVisible() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        hide();
        event->accept();
        return true;
    }
    if (event->type() == QEvent::ApplicationDeactivate
        || (watched == this && event->type() == QEvent::WindowDeactivate))
        hide();
    return QDialog::eventFilter(watched, event);
}

void ToolInfoPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ToolInfoPopup::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
    if (onHidden)
        onHidden();
}

void ToolInfoPopup::place(ToolInfoPopup* popup, QWidget* button, QWidget* viewport)
{
    if (!popup || !button)
        return;
    QScreen* screen = QGuiApplication::screenAt(button->mapToGlobal(button->rect().center()));
    QRect area;
    if (screen)
        area = screen->availableGeometry();
    else if (viewport)
        area = QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    else
        area = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());

    const int width = std::clamp(area.width() - 16, 1, 440);
    popup->setFixedWidth(width);
    QLayout* layout = popup->layout();
    const QMargins layoutMargins = layout ? layout->contentsMargins() : QMargins();
    const QMargins ownMargins = popup->contentsMargins();
    QScrollArea* scroll = popup->scrollArea;
    const int frame = scroll ? scroll->frameWidth() : 0;
    QWidget* content = scroll ? scroll->widget() : nullptr;
    int contentHeight = 0;
    if (content) {
        const int barWidth = scroll->verticalScrollBar()->sizeHint().width();
        const int contentWidth = std::max(1, width - 2 * frame - layoutMargins.left() - layoutMargins.right()
                                                 - ownMargins.left() - ownMargins.right() - barWidth);
        content->setFixedWidth(contentWidth);
        if (QLayout* contentLayout = content->layout()) {
            contentLayout->activate();
            contentHeight = contentLayout->hasHeightForWidth() ? contentLayout->totalHeightForWidth(contentWidth)
                                                               : contentLayout->sizeHint().height();
            if (contentHeight < 0)
                contentHeight = contentLayout->sizeHint().height();
        }
    }
    const int total = contentHeight + 2 * frame + layoutMargins.top() + layoutMargins.bottom() + ownMargins.top()
        + ownMargins.bottom();
    const int rounded = total <= 0 ? 0 : total >= 81920 ? 81920 : (total + 19) / 20 * 20;
    const int height = std::min(std::clamp(area.height() - 16, 1, 640), std::max(140, rounded));
    popup->setFixedHeight(height);

    const QPoint corner = button->mapToGlobal(button->rect().bottomRight() + QPoint(1, 1 + 7));
    int x = corner.x() - width;
    int y = corner.y();
    x = std::clamp(x, area.left() + 8, std::max(area.left() + 8, area.right() + 1 - width - 8));
    if (y + height > area.bottom() + 1 - 8)
        y = std::max(area.top() + 8, button->mapToGlobal(QPoint(0, 0)).y() - height - 7);
    qApp->installEventFilter(popup);
    popup->move(x, y);
    popup->show();
    popup->raise();
    popup->setFocus(Qt::PopupFocusReason);
}

} // namespace Retopo
