#include "app/shared/small_widgets.h"

#include "app/shared/operation_overlay.h"
#include "app/shared/translation.h"
#include "platform/keyboard_layout.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace QtUi {

QEvent::Type ContextSettingsQuery::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QString ToolHint::iconSettingsHint(QWidget *widget)
{
    if (!widget || !widget->isEnabled() || widget->property("contextSettingsId").toString().isEmpty())
        return {};
    ContextSettingsQuery query;
    QCoreApplication::sendEvent(widget, &query);
    if (!query.answered)
        return {};
    return AppLanguage::translate(QStringLiteral("toolHint.iconSettings"),
                                  QStringLiteral("Right-click the icon to open settings."));
}

ToolHint::ToolHint(QWidget *parent, const QString &name, const QString &accessible)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(name);
    setAccessibleName(accessible);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;border-radius:6px;} "
                                 "QLabel{color:%4;background:transparent;border:0;font:11px 'Segoe UI';}")
                      .arg(name, QStringLiteral("#1e2223"), QStringLiteral("#3c4341"), QStringLiteral("#c3ceca")));
    labels = new QVBoxLayout(this);
    labels->setContentsMargins(10, 9, 10, 9);
    labels->setSpacing(0);
    layoutTimer.setInterval(layoutCheckMs);
    connect(&layoutTimer, &QTimer::timeout, this, [this] { checkKeyboardLayout(); });
    AppLanguage::bind(this, [this] { rebuildLabels(); });
    hide();
}

void ToolHint::rebuildLabels()
{
    // A card built by showHint carries texts of the old language: it goes, and the next request rebuilds it.
    if (content) {
        hide();
        delete content;
        content = nullptr;
        lastSignature.clear();
        return;
    }
    while (QLayoutItem *item = labels->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList lines{title, description};
    lines += keys;
    lines << note;
    for (const QString &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        auto *label = new QLabel(line, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        labels->addWidget(label);
    }
}

void ToolHint::showFor(QWidget *newAnchor, const QString &newTitle, const QString &newDescription,
                       const QString &newNote, const QStringList &newKeys, bool release)
{
    hideOnRelease = release;
    const auto layout = Platform::activeKeyboardLayout();
    const bool repeated = isVisible() && !content && anchor == newAnchor && title == newTitle
        && description == newDescription && note == newNote && keys == newKeys && keyboardLayout == layout;
    if (!newAnchor)
        return;
    if (!repeated) {
        delete content;
        content = nullptr;
        lastSignature.clear();
        anchor = newAnchor;
        title = newTitle;
        description = newDescription;
        note = newNote;
        keys = newKeys;
        keyboardLayout = layout;
        rebuildLabels();
    }
    QScreen *screen = newAnchor->screen() ? newAnchor->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    setFixedWidth(std::clamp(available.width() - 16, 220, 330));
    labels->activate();
    setFixedHeight(std::max(1, labels->heightForWidth(width()) > 0 ? labels->heightForWidth(width())
                                                                    : labels->sizeHint().height()));
    place(newAnchor);
}

void ToolHint::showHint(QWidget *newAnchor, const QString &toolId, const QString &newTitle,
                        const QString &accentColor, const QString &newDescription,
                        const QList<QPair<QString, QString>> &rows, bool release)
{
    hideOnRelease = release;
    if (!newAnchor)
        return;
    const QString caption = newAnchor->property("fixedInspectorCaption").toString();
    const QString settingsHint = iconSettingsHint(newAnchor);
    QString signature = accentColor + newDescription + QLatin1Char('\n') + caption + QLatin1Char('\n') + settingsHint;
    for (const auto &[input, action] : rows)
        signature += QLatin1Char('\n') + input + QLatin1Char('\t') + action;
    const auto layout = Platform::activeKeyboardLayout();
    if (isVisible() && content && anchor == newAnchor && lastToolId == toolId && title == newTitle
        && lastSignature == signature && keyboardLayout == layout)
        return;
    hide();
    // The plain lines of showFor make way for the card.
    while (QLayoutItem *item = labels->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    content = nullptr;
    anchor = newAnchor;
    lastToolId = toolId;
    title = newTitle;
    description = newDescription;
    lastSignature = signature;
    keyboardLayout = layout;

    content = new QWidget(this);
    labels->addWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto label = [this](const QString &text) {
        auto *widget = new QLabel(text, content);
        widget->setTextFormat(Qt::PlainText);
        widget->setWordWrap(true);
        return widget;
    };
    QLabel *heading = label(newTitle);
    heading->setObjectName(QStringLiteral("toolHintTitle"));
    heading->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    heading->setStyleSheet(QStringLiteral("font-size:12px;font-weight:600;color:%1;").arg(accentColor));
    column->addWidget(heading);
    if (!caption.isEmpty()) {
        QLabel *captionLabel = label(caption);
        captionLabel->setObjectName(QStringLiteral("toolHintCellCaption"));
        column->addWidget(captionLabel);
    }
    QLabel *summary = label(newDescription);
    summary->setObjectName(QStringLiteral("toolHintDescription"));
    summary->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(QStringLiteral("#94a09f")));
    column->addWidget(summary);
    auto *grid = new QGridLayout();
    grid->setContentsMargins(0, 3, 0, 0);
    grid->setHorizontalSpacing(9);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto &[input, action] : rows) {
        QLabel *inputLabel = label(input);
        inputLabel->setObjectName(QStringLiteral("toolHintInput"));
        inputLabel->setWordWrap(false);
        inputLabel->setStyleSheet(QStringLiteral("color:#e0ebe7;"));
        grid->addWidget(inputLabel, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(label(action), row, 1);
        ++row;
    }
    column->addLayout(grid);
    if (!settingsHint.isEmpty())
        column->addWidget(label(settingsHint));

    QScreen *screen = QGuiApplication::screenAt(newAnchor->mapToGlobal(newAnchor->rect().center()));
    const QRect available = screen ? screen->availableGeometry()
                                   : QRect(newAnchor->window()->mapToGlobal(QPoint(0, 0)), newAnchor->window()->size());
    setFixedWidth(std::min(std::max(available.width() - 16, 220), 330));
    ensurePolished();
    content->ensurePolished();
    const QMargins outer = labels->contentsMargins();
    const QMargins own = contentsMargins();
    const int contentWidth = std::max(1, width() - outer.left() - outer.right() - own.left() - own.right());
    content->setFixedWidth(contentWidth);
    column->invalidate();
    column->activate();
    const int contentHeight = column->hasHeightForWidth() ? column->totalHeightForWidth(contentWidth)
                                                          : column->sizeHint().height();
    content->setFixedHeight(std::max(1, contentHeight));
    setFixedHeight(std::max(1, contentHeight) + outer.top() + outer.bottom() + own.top() + own.bottom());
    labels->invalidate();
    labels->activate();
    place(newAnchor);
}

void ToolHint::place(QWidget *newAnchor)
{
    QScreen *screen = newAnchor->screen() ? newAnchor->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QRect anchorRect(newAnchor->mapToGlobal(QPoint(0, 0)), newAnchor->size());
    int x = anchorRect.left() - 8 - width();
    if (x < available.left() + 8)
        x = anchorRect.right() + 1 + 8;
    x = std::clamp(x, available.left() + 8, std::max(available.left() + 8, available.right() + 1 - 8 - width()));
    const int y = std::clamp(anchorRect.top(), available.top() + 8,
                             std::max(available.top() + 8, available.bottom() + 1 - 8 - height()));
    move(x, y);
    QToolTip::hideText();
    if (!filtering) {
        qApp->installEventFilter(this);
        filtering = true;
    }
    show();
    raise();
    layoutTimer.start();
}

void ToolHint::checkKeyboardLayout()
{
    if (isVisible() && Platform::activeKeyboardLayout() != keyboardLayout)
        hide();
}

bool ToolHint::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible())
        return QFrame::eventFilter(watched, event);
    bool leave = false;
    switch (event->type()) {
    case QEvent::MouseButtonRelease: leave = hideOnRelease; break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::ApplicationDeactivate: leave = true; break;
    default: break;
    }
    if (!leave && anchor) {
        if (watched == anchor.data())
            leave = event->type() == QEvent::Leave || event->type() == QEvent::Destroy
                || event->type() == QEvent::Hide;
        QWidget *top = anchor->window();
        if (!leave && watched == top)
            leave = event->type() == QEvent::Move || event->type() == QEvent::Resize
                || event->type() == QEvent::Hide || event->type() == QEvent::WindowDeactivate;
    }
    if (leave)
        hide();
    // Never consumes: the click or key still reaches its target.
    return QFrame::eventFilter(watched, event);
}

void ToolHint::hideEvent(QHideEvent *event)
{
    layoutTimer.stop();
    if (filtering) {
        qApp->removeEventFilter(this);
        filtering = false;
    }
    QFrame::hideEvent(event);
}

LoadingMesh::LoadingMesh(QWidget *parent)
    : QWidget(parent)
{
    overlay = new OperationOverlay(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(680, 120);
    AppLanguage::bind(this, [this] {
        if (progress.active)
            present();
    });
    hide();
}

void LoadingMesh::present()
{
    progress.operation = AppLanguage::translate(QStringLiteral("status.Loading mesh, please wait\u2026"),
                                                QStringLiteral("Loading mesh, please wait\u2026"));
    progress.detail = AppLanguage::translate(QStringLiteral("status.Preparing geometry and tools"),
                                             QStringLiteral("Preparing geometry and tools"));
    overlay->present(progress, -1.0, {}, nullptr);
    setAccessibleName(progress.operation);
}

void LoadingMesh::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    progress.begin(QString(), QString(), QString());
    present();
}

void LoadingMesh::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    progress.reset();
    overlay->present(progress, -1.0, {}, nullptr);
}

void RoundedOverlayFrame::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(-1, -1, 1, 1)), 7, 7);
    setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill).intersected(rect()));
}

} // namespace QtUi
