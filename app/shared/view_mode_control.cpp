#include "app/shared/view_mode_control.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace QtUi {

namespace {

const char *const buttonStyle =
    "QPushButton{padding:0;min-width:0;min-height:0;background:#242a2a;border:1px solid #3c4743;border-radius:6px;}"
    "QPushButton:hover{background:#303c36;border-color:#668c78;}"
    "QPushButton:checked{background:#315b45;border-color:#79c9a3;color:#8ae6ba;}";

QPixmap renderSvg(QByteArray svg)
{
    QBuffer buffer(&svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(QSize(48, 48));
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

} // namespace

ViewSettingsPopup::ViewSettingsPopup(QWidget *anchorWidget, const QString &objectName)
    : QFrame(anchorWidget, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(objectName);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoMouseReplay);
    setFocusPolicy(Qt::StrongFocus);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    setFont(font);
    setStyleSheet(panelStyleSheet(objectName)
                  + QStringLiteral("QWidget#%1{background:transparent;border:0;}"
                                   "QWidget#%1Body,QWidget#%1ScrollViewport{background:%2;border:0;}"
                                   "QWidget#%1 QScrollBar:vertical{width:6px;}")
                        .arg(objectName, QStringLiteral("#1e2223")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setObjectName(objectName + QStringLiteral("ScrollViewport"));
    body = new QWidget;
    body->setObjectName(objectName + QStringLiteral("Body"));
    body->setAttribute(Qt::WA_StyledBackground);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(9, 9, 9, 9);
    bodyLayout->setSpacing(10);
    scroll->setWidget(body);
    layout->addWidget(scroll);

    fadeAnimation.setDuration(140);
    fadeAnimation.setStartValue(0.0);
    fadeAnimation.setEndValue(1.0);
    fadeAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&fadeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double v = value.toDouble();
        move(basePos - QPoint(0, int(std::lround(6 * (1 - v)))));
        setWindowOpacity(0.35 + 0.65 * v);
    });
    connect(&fadeAnimation, &QVariantAnimation::finished, this, [this] {
        move(basePos);
        setWindowOpacity(1.0);
    });

    if (anchorWidget) {
        anchorWidget->installEventFilter(this);
        QWidget *top = anchorWidget->window();
        // A window kept off the screen (previews, captures) keeps its popup off the screen too.
        setAttribute(Qt::WA_DontShowOnScreen, top->testAttribute(Qt::WA_DontShowOnScreen));
        if (top != anchorWidget) {
            window = top;
            top->installEventFilter(this);
        }
    }
}

void ViewSettingsPopup::follow(QWidget *newWindow)
{
    if (window == newWindow)
        return;
    if (window && window != parentWidget())
        window->removeEventFilter(this);
    window = newWindow;
    if (!newWindow)
        return;
    if (newWindow != parentWidget())
        newWindow->installEventFilter(this);
    setAttribute(Qt::WA_DontShowOnScreen, newWindow->testAttribute(Qt::WA_DontShowOnScreen));
    winId();
    if (QWindow *handle = windowHandle())
        handle->setTransientParent(newWindow->windowHandle());
}

void ViewSettingsPopup::toggle(QWidget *anchorWidget)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (!anchorWidget)
        return;
    follow(anchorWidget->window());
    ensurePolished();
    body->ensurePolished();
    anchor = anchorWidget;
    place(anchorWidget);
    move(basePos - QPoint(0, 6));
    setWindowOpacity(0.35);
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    fadeAnimation.start();
}

void ViewSettingsPopup::place(QWidget *anchorWidget)
{
    if (onPrepare)
        onPrepare(anchorWidget);
    if (body->layout())
        body->layout()->activate();
    QScreen *screen = anchorWidget->screen() ? anchorWidget->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry().adjusted(4, 4, -4, -4);
    int h = std::max(body->sizeHint().height() + 24, 72);
    h = std::min((h + 19) / 20 * 20, 81920);
    const int w = std::min(area.width(), 340);
    h = std::min({area.height(), 620, h});
    resize(w, h);
    QPoint pos = anchorWidget->mapToGlobal(QPoint(anchorWidget->width() - w + 6, anchorWidget->height() + 2));
    if (pos.y() + h - 1 > area.bottom()) {
        const int above = anchorWidget->mapToGlobal(QPoint(0, 0)).y() - h - 2;
        if (above >= area.top())
            pos.setY(above);
    }
    pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - w + 1)));
    pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - h + 1)));
    basePos = pos;
}

bool ViewSettingsPopup::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (isVisible() && watched != this
        && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Hide))
        hide();
    return QFrame::eventFilter(watched, event);
}

void ViewSettingsPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ViewSettingsPopup::hideEvent(QHideEvent *event)
{
    fadeAnimation.stop();
    setWindowOpacity(1.0);
    QFrame::hideEvent(event);
}

void ViewSettingsPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF inner = QRectF(rect()).adjusted(6, 6, -6, -6);
    for (int n = 5; n >= 1; --n) {
        painter.setBrush(QColor(0, 0, 0, 10));
        painter.drawRoundedRect(inner.adjusted(-n, -0.4 * n, n, n), n + 10, n + 10);
    }
    painter.setPen(QPen(QColor(QStringLiteral("#3c4341")), 1));
    painter.setBrush(QColor(QStringLiteral("#1e2223")));
    painter.drawRoundedRect(inner.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

ViewModeControl::ViewModeControl(QWidget *parent, const QString &objectName, ViewSettingsPopup *popup,
                                 const QString &label, std::function<void(int)> onSelect,
                                 std::function<void(QContextMenuEvent *)> onContextMenu)
    : QPushButton(parent), popup(popup), label(label), onSelect(std::move(onSelect)),
      onContextMenu(std::move(onContextMenu))
{
    setObjectName(objectName);
    Grid::markCell(this, 2);
    setIconSize(QSize(24, 24));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setChecked(true);
    setStyleSheet(QString::fromLatin1(buttonStyle));
    // The lab answers a click with setMode; until then the control keeps showing the old mode.
    connect(this, &QPushButton::clicked, this, [this] {
        if (this->onSelect)
            this->onSelect(mode == Both ? Only2D : mode - 1);
    });
    setMode(Only3D);
}

void ViewModeControl::setMode(int newMode)
{
    if (newMode == mode)
        return;
    mode = newMode;
    setIcon(modeIcon(mode));
    setProperty("viewMode", mode);
    const QString text = modeLabel(mode) + QStringLiteral(" · ") + label;
    setAccessibleName(text);
    setToolTip(text);
    if (popup && popup->isVisible())
        syncChecked();
}

void ViewModeControl::syncChecked()
{
    if (!popup)
        return;
    const QList<QPushButton *> buttons = popup->body->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QVariant choice = button->property("viewModeChoice");
        if (choice.isValid())
            button->setChecked(choice.toInt() == mode);
    }
}

void ViewModeControl::contextMenuEvent(QContextMenuEvent *event)
{
    if (onContextMenu)
        onContextMenu(event);
    syncChecked();
    if (popup)
        popup->toggle(this);
    event->accept();
}

QString ViewModeControl::modeLabel(int mode)
{
    if (mode == Both)
        return QStringLiteral("2D / 3D");
    if (mode == Only2D)
        return QStringLiteral("2D");
    return QStringLiteral("3D");
}

QIcon ViewModeControl::modeIcon(int mode)
{
    static const char *const paths[] = {
        "<path d='M3 5h7v14H3z M14 5h7v14h-7z M12 3v18'/>",
        "<path d='m12 2 9 5v10l-9 5-9-5V7z M3 7l9 5 9-5 M12 12v10'/>",
        "<path d='M3 3h18v18H3z M3 12h18 M12 3v18'/>"
        "<path d='M3 3h9v9H3z M12 12h9v9h-9z' fill='currentColor' stroke='none'/>",
    };
    if (mode < 0 || mode > 2)
        return {};
    const QByteArray document =
        QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                          "stroke='currentColor' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>")
        + paths[mode] + QByteArrayLiteral("</svg>");
    QIcon icon;
    icon.addPixmap(renderSvg(QByteArray(document).replace("currentColor", "#d4d4d4")), QIcon::Normal, QIcon::On);
    icon.addPixmap(renderSvg(QByteArray(document).replace("currentColor", "#c3ceca")), QIcon::Normal, QIcon::Off);
    return icon;
}

ViewportSettingsButton::ViewportSettingsButton(QWidget *parent, const QString &objectName, ViewSettingsPopup *popup)
    : QPushButton(parent), popup(popup)
{
    setObjectName(objectName);
    Grid::markCell(this, 2);
    setIconSize(QSize(24, 24));
    setIcon(QIcon(tintedSvgPixmap(QStringLiteral("settings"), QColor(QStringLiteral("#d4d4d4")), 48, 2.0)));
    AppLanguage::bind(this, [this] {
        const QString text = AppLanguage::translate(QStringLiteral("viewport.settings"), QStringLiteral("Viewport Settings"));
        setAccessibleName(text);
        setToolTip(text);
    });
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setStyleSheet(QString::fromLatin1(buttonStyle));
    if (popup)
        popup->installEventFilter(this);
    connect(this, &QPushButton::clicked, this, [this] {
        if (this->popup)
            this->popup->toggle(this);
    });
}

bool ViewportSettingsButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == popup.data()) {
        if (event->type() == QEvent::Show)
            setChecked(popup->anchor == this);
        else if (event->type() == QEvent::Hide)
            setChecked(false);
    }
    return QPushButton::eventFilter(watched, event);
}

} // namespace QtUi
