#include "app/home_screen.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QJsonObject>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace QtUi {

namespace {

// Motion can be switched off by the user's environment or by the platform's own effects setting;
// read anew each time so a changed setting applies without a restart.
bool motionEnabled()
{
    if (!qEnvironmentVariable("TARVOX_REDUCED_MOTION").isEmpty())
        return false;
    return QApplication::isEffectEnabled(Qt::UI_AnimateCombo);
}

QColor mixColor(const QColor& from, const QColor& to, double t)
{
    const auto channel = [t](double a, double b) { return a + (b - a) * t; };
    QColor mixed;
    mixed.setRgbF(float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
                  float(channel(from.blueF(), to.blueF())), 1.0f);
    return mixed;
}

QFont homeFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QString homeText(const char* id, const char* english)
{
    return AppLanguage::translate(QStringLiteral("home.") + QLatin1String(id), QString::fromUtf8(english));
}

void paintFocusRing(QPainter& painter, const QWidget* widget, const QColor& color)
{
    if (!widget->hasFocus())
        return;
    painter.save();
    QPen pen(color, 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(4, 4, -4, -4), 6, 6);
    painter.restore();
}

// Grid widths snap to the 20 px rhythm of the page (4 px of it is the gap between fields).
int snappedWidth(int advance, int padding)
{
    const double factor = std::clamp(std::ceil((advance + padding) / 20.0), 0.0, 4096.0);
    return int(factor) * 20 - 4;
}

class AnimatedButton : public QAbstractButton
{
public:
    explicit AnimatedButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        hoverAnimation = new QVariantAnimation(this);
        hoverAnimation->setDuration(140);
        hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            hover = value.toDouble();
            update();
        });
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::pressed, this, [this] { animateTo(1.0); });
        connect(this, &QAbstractButton::released, this, [this] { animateTo(underMouse() ? 0.65 : 0.0); });
    }

    double hover = 0.0;

protected:
    void animateTo(double target)
    {
        hoverAnimation->stop();
        if (!isEnabled())
            target = 0.0;
        if (motionEnabled()) {
            hoverAnimation->setStartValue(hover);
            hoverAnimation->setEndValue(target);
            hoverAnimation->start();
        } else {
            hover = target;
            update();
        }
    }

    void enterEvent(QEnterEvent* event) override
    {
        animateTo(isDown() ? 1.0 : 0.65);
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent* event) override
    {
        animateTo(0.0);
        QAbstractButton::leaveEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && !isEnabled()) {
            hoverAnimation->stop();
            hover = 0.0;
        }
        QAbstractButton::changeEvent(event);
        update();
    }

    void hideEvent(QHideEvent* event) override
    {
        hoverAnimation->stop();
        hover = 0.0;
        QAbstractButton::hideEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusOutEvent(event);
        update();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (isEnabled() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            // A held key clicks once, not once per repeat.
            if (!event->isAutoRepeat())
                click();
            event->accept();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QVariantAnimation* hoverAnimation = nullptr;
};

class StartButton : public AnimatedButton
{
public:
    StartButton(const QString& iconName, bool primary, QWidget* parent)
        : AnimatedButton(parent)
        , primary(primary)
    {
        iconPixmap = tintedSvgPixmap(iconName, QColor(primary ? "#17231d" : "#c3ceca"), 40, 2.0);
        Grid::markAction(this, 3);
        setMinimumWidth(196);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const int advance = QFontMetrics(homeFont(14, true)).horizontalAdvance(text());
        return {std::max(196, snappedWidth(advance, 72)), 56};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor fill = !isEnabled() ? QColor("#252b29")
                                         : mixColor(QColor(primary ? "#8ae6ba" : "#222829"),
                                                    QColor(primary ? "#b1f3d1" : "#36413d"), hover);
        painter.setPen(QPen(QColor(primary ? "#7bcaa5" : "#54615b"), 1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(r, 6, 6);

        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        const QFont font = homeFont(14, true);
        painter.setFont(font);
        const int advance = QFontMetrics(font).horizontalAdvance(text());
        const int x = (width() - advance - 32) / 2;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRect(x, (height() - 20) / 2, 20, 20), iconPixmap);
        painter.setPen(QColor(primary && isEnabled() ? "#17231d" : "#c3ceca"));
        painter.drawText(QRect(x + 32, 0, advance, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.setOpacity(1.0);
        paintFocusRing(painter, this, QColor(primary ? "#17231d" : "#8ae6ba"));
    }

private:
    bool primary = false;
    QPixmap iconPixmap;
};

class TextButton : public AnimatedButton
{
public:
    explicit TextButton(QWidget* parent)
        : AnimatedButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        Grid::markAction(this, 2);
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const int advance = QFontMetrics(homeFont(13, true)).horizontalAdvance(text());
        return {snappedWidth(advance, 32), 36};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hover > 0.0) {
            painter.save();
            painter.setOpacity(hover);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor("#34483e"));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            painter.restore();
        }
        painter.setFont(homeFont(13, true));
        painter.setPen(QColor("#8ae6ba"));
        painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
    }
};

class StartMark : public QWidget
{
public:
    explicit StartMark(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("homeStartMark"));
        setFixedSize(68, 68);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        idleAnimation = new QVariantAnimation(this);
        idleAnimation->setObjectName(QStringLiteral("homeStartMarkIdle"));
        idleAnimation->setDuration(6000);
        idleAnimation->setLoopCount(-1);
        idleAnimation->setStartValue(0.0);
        idleAnimation->setEndValue(2.0 * M_PI);
        connect(idleAnimation, &QVariantAnimation::valueChanged, this, [this] {
            if (idleAnimation->state() == QAbstractAnimation::Running && (minimised() || !motionEnabled()))
                rest();
            update();
        });
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { syncAnimation(); });
    }

    void syncAnimation()
    {
        if (!isVisible() || minimised() || !motionEnabled())
            rest();
        else if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
            if (idleAnimation->state() == QAbstractAnimation::Paused)
                idleAnimation->resume();
            else if (idleAnimation->state() == QAbstractAnimation::Stopped)
                idleAnimation->start();
        } else if (idleAnimation->state() == QAbstractAnimation::Running) {
            idleAnimation->pause();
        }
        update();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // Minimising and restoring arrive as state changes of the top-level window.
        if (watchedWindow != window()) {
            if (watchedWindow)
                watchedWindow->removeEventFilter(this);
            watchedWindow = window();
            watchedWindow->installEventFilter(this);
        }
        syncAnimation();
    }

    void hideEvent(QHideEvent* event) override
    {
        rest();
        QWidget::hideEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == watchedWindow && event->type() == QEvent::WindowStateChange)
            syncAnimation();
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        const int side = int(std::ceil(std::max(devicePixelRatioF(), 2.0) * 54));
        if (markPixmap.width() != side)
            markPixmap = tintedSvgPixmap(QStringLiteral("box"), QColor("#8ae6ba"), side, 1.7);
        const double angle = idleAnimation->state() == QAbstractAnimation::Stopped
                                 ? 0.0
                                 : idleAnimation->currentValue().toDouble();
        const double sn = std::sin(angle);
        const double cs = std::cos(angle);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(width() * 0.5, height() * 0.5 - 3.0 * sn);
        painter.rotate(6.0 * sn);
        const double scale = 1.0 + 0.0175 * (1.0 - cs);
        painter.scale(scale, scale);
        painter.drawPixmap(QRectF(-27, -27, 54, 54), markPixmap, QRectF(markPixmap.rect()));
    }

private:
    bool minimised() const { return window()->windowState().testFlag(Qt::WindowMinimized); }

    void rest()
    {
        idleAnimation->stop();
        idleAnimation->setCurrentTime(0);
    }

    QVariantAnimation* idleAnimation = nullptr;
    QPixmap markPixmap;
    QPointer<QWidget> watchedWindow;
};

class ProjectCard : public AnimatedButton
{
public:
    explicit ProjectCard(QWidget* parent)
        : AnimatedButton(parent)
    {
        icon = tintedSvgPixmap(QStringLiteral("file-box"), QColor("#77968a"), 112, 1.4);
        setMinimumSize(220, 200);
        setMaximumHeight(220);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QString path;
    QString name;
    QString modifiedText;
    QString modified;
    bool exists = true;
    bool emptySlot = false;
    QImage thumbnail;
    QPixmap icon;

    QSize sizeHint() const override { return {260, 220}; }

    void updateTexts()
    {
        if (emptySlot) {
            setAccessibleName(homeText("emptySlot", "Empty slot"));
            setAccessibleDescription(QString());
            setToolTip(QString());
        } else {
            modifiedText = modified;
            const QDateTime when = QDateTime::fromString(modified, Qt::ISODate);
            if (when.isValid())
                modifiedText = QLocale(AppLanguage::current()).toString(when, QLocale::ShortFormat);
            const QString label = exists ? homeText("openRecent", "Open %1").arg(name)
                                         : homeText("missingProject", "%1 — file unavailable").arg(name);
            setAccessibleName(label);
            setAccessibleDescription(path);
            setToolTip(label + QLatin1Char('\n') + path);
        }
        update();
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        AnimatedButton::focusInEvent(event);
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
                scroll->ensureWidgetVisible(this, 8, 8);
                break;
            }
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath outline;
        outline.addRoundedRect(r, 7, 7);
        painter.setClipPath(outline);
        painter.fillRect(r, mixColor(QColor("#1e2324"), QColor("#2b3832"), hover));

        const QRect thumbArea(1, 1, width() - 2, height() - 64);
        if (emptySlot) {
            painter.setOpacity(0.2);
            painter.drawPixmap(QRect(width() / 2 - 22, height() / 2 - 40, 44, 44), icon);
            painter.setOpacity(1.0);
            painter.setFont(homeFont(12, false));
            painter.setPen(QColor("#74837c"));
            painter.drawText(rect().adjusted(12, 34, -12, 0), Qt::AlignCenter, homeText("emptySlot", "Empty slot"));
            painter.setClipping(false);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor("#303c35"), 1.0, Qt::DashLine));
            painter.drawRoundedRect(r, 7, 7);
            return;
        }

        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (thumbnail.isNull()) {
            QLinearGradient gradient(thumbArea.topLeft(), thumbArea.bottomRight());
            gradient.setColorAt(0.0, QColor("#263631"));
            gradient.setColorAt(0.6, QColor("#202928"));
            gradient.setColorAt(1.0, QColor("#1c2224"));
            painter.fillRect(thumbArea, gradient);
            painter.setOpacity(exists ? 0.8 : 0.35);
            QRect iconRect(0, 0, 56, 56);
            iconRect.moveCenter(thumbArea.center());
            painter.drawPixmap(iconRect, icon);
            painter.setOpacity(1.0);
        } else {
            painter.save();
            painter.setClipRect(thumbArea, Qt::IntersectClip);
            const QSizeF covered = QSizeF(thumbnail.size()).scaled(QSizeF(thumbArea.size()), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(), covered);
            target.moveCenter(QRectF(thumbArea).center());
            painter.setOpacity(exists ? 1.0 : 0.4);
            painter.drawImage(target, thumbnail);
            painter.restore();
        }

        const int lineWidth = width() - 28;
        painter.setFont(homeFont(13, true));
        painter.setPen(QColor(exists ? "#c3ceca" : "#94a09f"));
        painter.drawText(QRect(14, height() - 54, lineWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(name, Qt::ElideMiddle, lineWidth));

        // A missing file says so even when a save date is known: the date would suggest it opens.
        QString second;
        if (!exists)
            second = homeText("fileUnavailable", "File unavailable");
        else if (!modifiedText.isEmpty())
            second = modifiedText;
        else
            second = homeText("savedProject", "Saved project");
        painter.setFont(homeFont(11, false));
        painter.setPen(QColor("#94a09f"));
        painter.drawText(QRect(14, height() - 31, lineWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(second, Qt::ElideRight, lineWidth));

        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(isEnabled() && hover > 0.1 ? "#6a9d86" : "#38433e"), 1.0));
        painter.drawRoundedRect(r, 7, 7);
        paintFocusRing(painter, this, QColor("#8ae6ba"));
    }
};

constexpr int maximumCards = 50;
constexpr int normalCards = 4;
constexpr qint64 maximumThumbnailBytes = 16 * 1024 * 1024;
constexpr int maximumThumbnailSide = 8192;
constexpr qint64 maximumThumbnailPixels = 16777216;
const QSize thumbnailBounds(640, 400);

} // namespace

struct HomeScreen::Private
{
    bool ready = false;
    bool busy = false;
    bool showingAll = false;
    bool relayoutRunning = false;
    QString busyText;
    QString errorText;
    QJsonArray projects;

    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QWidget* hero = nullptr;
    StartMark* mark = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QWidget* startRow = nullptr;
    QBoxLayout* startLayout = nullptr;
    StartButton* newButton = nullptr;
    StartButton* openButton = nullptr;
    QLabel* dropHint = nullptr;
    QLabel* status = nullptr;
    QLabel* sectionTitle = nullptr;
    TextButton* viewAll = nullptr;
    QLabel* emptyLabel = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* grid = nullptr;
    QGridLayout* gridLayout = nullptr;
    QList<ProjectCard*> cards;

    QVariantAnimation* heroAnimation = nullptr;
    int lastWidth = -1;
    int lastCount = -1;
    int lastColumns = 4;
    int heroHeight = 240;
    int stretchIndex = 0;

    QImage background;
    QPixmap backgroundCache;
    QSize cacheSize;

    bool acceptsInput() const { return ready && !busy; }

    void applyHeroRest()
    {
        hero->setFixedHeight(showingAll ? 0 : heroHeight);
        hero->setVisible(!showingAll);
    }
};

namespace {

// The application's style sheet sets a font size for every widget, which would override setFont;
// the label's own sheet carries the font so the page keeps its type scale.
void styleLabel(QLabel* label, int pixelSize, bool bold, const QString& colour)
{
    label->setFont(homeFont(pixelSize, bold));
    label->setStyleSheet(QStringLiteral("color:%1;font-family:'Segoe UI';font-size:%2px;font-weight:%3;")
                             .arg(colour)
                             .arg(pixelSize)
                             .arg(bold ? 600 : 400));
}

QLabel* homeLabel(QWidget* parent, int pixelSize, bool bold, const char* colour)
{
    auto* label = new QLabel(parent);
    styleLabel(label, pixelSize, bold, QString::fromLatin1(colour));
    label->setWordWrap(true);
    return label;
}

} // namespace

HomeScreen::HomeScreen(QWidget* parent, int backgroundOffset)
    : QWidget(parent)
    , backgroundOffset(backgroundOffset)
    , d(new Private)
{
    setObjectName(QStringLiteral("tarvoxHomeScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral(
        "QWidget#tarvoxHomeScreen{background:#181b1c;color:#c3ceca;} QLabel{background:transparent;} "
        "QScrollArea{background:transparent;border:0;} QScrollArea>QWidget>QWidget{background:transparent;} "
        "QScrollBar:vertical{width:10px;background:transparent;} "
        "QScrollBar::handle:vertical{background:#485e53;border-radius:4px;min-height:24px;} "
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;} "
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));

    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(20, 20, 20, 20);
    pageLayout->setSpacing(10);
    setProperty("uiGridUnit", 40);
    setProperty("uiCompositionVersion", 1);
    pageLayout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    pageLayout->addLayout(row, 1);
    d->content = new QWidget(this);
    d->content->setMaximumWidth(1200);
    d->content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addStretch(0);
    row->addWidget(d->content, 20);
    row->addStretch(0);

    d->contentLayout = new QVBoxLayout(d->content);
    d->contentLayout->setContentsMargins(0, 0, 0, 0);
    d->contentLayout->setSpacing(12);

    d->hero = new QWidget(d->content);
    d->hero->setObjectName(QStringLiteral("homeGreeting"));
    auto* heroLayout = new QVBoxLayout(d->hero);
    heroLayout->setSizeConstraint(QLayout::SetNoConstraint);
    heroLayout->setContentsMargins(0, 20, 0, 10);
    heroLayout->setSpacing(12);
    heroLayout->addStretch();
    d->mark = new StartMark(d->hero);
    heroLayout->addWidget(d->mark, 0, Qt::AlignHCenter);
    d->title = homeLabel(d->hero, 30, true, "#d9e2de");
    d->title->setAlignment(Qt::AlignCenter);
    heroLayout->addWidget(d->title);
    d->subtitle = homeLabel(d->hero, 14, false, "#94a09f");
    d->subtitle->setAlignment(Qt::AlignCenter);
    heroLayout->addWidget(d->subtitle);
    heroLayout->addStretch();
    d->contentLayout->addWidget(d->hero);

    d->startRow = new QWidget(d->content);
    d->startLayout = new QBoxLayout(QBoxLayout::LeftToRight, d->startRow);
    d->startLayout->setContentsMargins(0, 0, 0, 0);
    d->startLayout->setSpacing(20);
    d->startLayout->addStretch();
    d->newButton = new StartButton(QStringLiteral("plus"), true, d->startRow);
    d->newButton->setObjectName(QStringLiteral("homeNewProject"));
    d->startLayout->addWidget(d->newButton);
    d->openButton = new StartButton(QStringLiteral("folder-plus"), false, d->startRow);
    d->openButton->setObjectName(QStringLiteral("homeOpenProject"));
    d->startLayout->addWidget(d->openButton);
    d->startLayout->addStretch();
    d->contentLayout->addWidget(d->startRow);

    d->dropHint = homeLabel(d->content, 12, false, "#8c9b95");
    d->dropHint->setAlignment(Qt::AlignCenter);
    d->contentLayout->addWidget(d->dropHint);

    d->status = homeLabel(d->content, 12, false, "#94a09f");
    d->status->setObjectName(QStringLiteral("homeStatus"));
    d->status->setAlignment(Qt::AlignCenter);
    d->contentLayout->addWidget(d->status);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 8, 0, 0);
    header->setSpacing(12);
    d->sectionTitle = homeLabel(d->content, 14, true, "#c3ceca");
    d->sectionTitle->setWordWrap(false);
    header->addWidget(d->sectionTitle);
    header->addStretch();
    d->viewAll = new TextButton(d->content);
    d->viewAll->setObjectName(QStringLiteral("homeViewAll"));
    header->addWidget(d->viewAll);
    d->contentLayout->addLayout(header);

    d->emptyLabel = homeLabel(d->content, 12, false, "#94a09f");
    d->emptyLabel->setObjectName(QStringLiteral("homeRecentEmpty"));
    d->contentLayout->addWidget(d->emptyLabel);

    d->scroll = new QScrollArea(d->content);
    d->scroll->setObjectName(QStringLiteral("homeRecentProjects"));
    d->scroll->setWidgetResizable(true);
    d->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    d->scroll->setFrameShape(QFrame::NoFrame);
    d->scroll->setFocusPolicy(Qt::NoFocus);
    d->scroll->setMinimumHeight(210);
    d->grid = new QWidget;
    d->gridLayout = new QGridLayout(d->grid);
    d->gridLayout->setContentsMargins(1, 1, 1, 4);
    d->gridLayout->setSpacing(20);
    d->gridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->scroll->setWidget(d->grid);
    d->contentLayout->addWidget(d->scroll, 1);
    d->stretchIndex = d->contentLayout->count();
    d->contentLayout->addStretch(1);

    d->heroAnimation = new QVariantAnimation(this);
    d->heroAnimation->setDuration(220);
    d->heroAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(d->heroAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        d->hero->setFixedHeight(int(std::lround(value.toDouble())));
    });
    connect(d->heroAnimation, &QVariantAnimation::finished, this, [this] { d->applyHeroRest(); });

    d->background = QImage(QStringLiteral(":/home/home-background.png"));

    connect(d->newButton, &QAbstractButton::clicked, this, [this] {
        if (d->acceptsInput() && onNewProject)
            onNewProject();
    });
    connect(d->openButton, &QAbstractButton::clicked, this, [this] {
        if (d->acceptsInput() && onOpenProject)
            onOpenProject();
    });
    connect(d->viewAll, &QAbstractButton::clicked, this, [this] { setShowAllProjects(!d->showingAll); });

    setRecentProjects(QJsonArray());
    AppLanguage::bind(this, [this] { retranslate(); });
    d->scroll->viewport()->installEventFilter(this);
}

HomeScreen::~HomeScreen()
{
    d->heroAnimation->stop();
    if (d->scroll)
        d->scroll->viewport()->removeEventFilter(this);
    delete d;
    d = nullptr;
}

void HomeScreen::setReady(bool ready)
{
    d->ready = ready;
    retranslate();
}

void HomeScreen::setBusy(bool busy, const QString& text)
{
    d->busy = busy;
    d->busyText = text;
    retranslate();
}

void HomeScreen::setError(const QString& text)
{
    d->errorText = text;
    retranslate();
}

bool HomeScreen::showingAllProjects() const
{
    return d->showingAll;
}

void HomeScreen::setRecentProjects(const QJsonArray& projects)
{
    if (projects == d->projects && !d->cards.isEmpty())
        return;
    for (ProjectCard* card : std::as_const(d->cards)) {
        if (card->hasFocus()) {
            d->newButton->setFocus();
            break;
        }
    }
    d->projects = projects;
    const QList<ProjectCard*> old = std::exchange(d->cards, {});
    qDeleteAll(old);

    for (const QJsonValue& value : projects) {
        if (d->cards.size() >= maximumCards)
            break;
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        auto* card = new ProjectCard(d->grid);
        card->setObjectName(QStringLiteral("homeRecentProject%1").arg(d->cards.size()));
        card->path = path;
        const QFileInfo file(path);
        card->name = entry.contains(QStringLiteral("name")) ? entry.value(QStringLiteral("name")).toString()
                                                             : file.completeBaseName();
        if (card->name.isEmpty())
            card->name = file.fileName();
        card->exists = entry.contains(QStringLiteral("exists")) ? entry.value(QStringLiteral("exists")).toBool()
                                                                 : file.exists();
        card->modified = entry.value(QStringLiteral("modified")).toString();
        card->thumbnail = loadThumbnail(entry.value(QStringLiteral("thumbnail")).toString());
        connect(card, &QAbstractButton::clicked, this, [this, card] {
            if (d->acceptsInput() && card->exists && !card->emptySlot && onOpenProjectFile)
                onOpenProjectFile(card->path);
        });
        d->cards.append(card);
    }
    while (d->cards.size() < normalCards) {
        auto* slot = new ProjectCard(d->grid);
        slot->emptySlot = true;
        slot->exists = false;
        slot->setObjectName(QStringLiteral("homeEmptySlot%1").arg(d->cards.size()));
        d->cards.append(slot);
    }
    d->lastWidth = -1;
    relayout();
    retranslate();
}

void HomeScreen::retranslate()
{
    const bool enabled = d->acceptsInput();
    d->title->setText(homeText("readyTitle", "Ready to create?"));
    d->subtitle->setText(homeText("readySubtitle", "Start something new or pick up where you left off."));
    d->newButton->setText(homeText("newProject", "New project"));
    d->openButton->setText(homeText("openProject", "Open project…"));
    for (StartButton* button : {d->newButton, d->openButton}) {
        button->setAccessibleName(button->text());
        button->setEnabled(enabled);
        button->updateGeometry();
    }

    const QString recentTitle = homeText("recentProjects", "Recent projects");
    const QString allTitle = homeText("allProjects", "All projects");
    d->viewAll->setText(d->showingAll ? homeText("back", "Back") : homeText("viewAll", "View all"));
    d->viewAll->setAccessibleName(d->viewAll->text());
    d->viewAll->setAccessibleDescription(d->showingAll ? recentTitle : allTitle);
    d->viewAll->updateGeometry();

    d->dropHint->setText(homeText("dropHint", "or drop an .tarvox file here"));
    d->dropHint->setVisible(!d->showingAll);
    d->sectionTitle->setText(d->showingAll ? allTitle : recentTitle);

    d->emptyLabel->setText(
        homeText("noRecentProjects", "Your recent projects will appear here after you save or open a project."));
    d->emptyLabel->setVisible(
        std::all_of(d->cards.cbegin(), d->cards.cend(), [](const ProjectCard* card) { return card->emptySlot; }));

    for (ProjectCard* card : std::as_const(d->cards)) {
        card->setEnabled(enabled && card->exists && !card->emptySlot);
        card->updateTexts();
    }

    QString text = d->errorText;
    if (text == QLatin1String("Not an Tarvox project"))
        text = homeText("invalidProject", "This file is not a valid Tarvox project.");
    if (text.isEmpty()) {
        if (d->busy)
            text = d->busyText.isEmpty() ? homeText("working", "Working…") : d->busyText;
        else if (!d->ready)
            text = homeText("starting", "Getting ready…");
    }
    d->status->setText(text);
    d->status->setAccessibleName(text);
    styleLabel(d->status, 12, false, d->errorText.isEmpty() ? QStringLiteral("#94a09f") : QStringLiteral("#ef8989"));
    d->status->setVisible(!text.isEmpty());

    setAccessibleName(homeText("homeScreen", "Project home"));
    relayout();
}

void HomeScreen::relayout()
{
    if (!d || !d->scroll || !d->hero || d->relayoutRunning)
        return;
    d->relayoutRunning = true;
    const int w = std::max(1, d->scroll->viewport()->width());
    const int columns = w >= 900 ? 4 : (w >= 460 ? 2 : 1);
    const int titleSize = w < 600 ? 25 : 30;
    if (d->title->font().pixelSize() != titleSize)
        styleLabel(d->title, titleSize, true, QStringLiteral("#d9e2de"));
    d->heroHeight = std::max(d->hero->layout()->sizeHint().height(), std::min(300, std::max(200, d->content->height() / 3)));
    if (d->heroAnimation->state() != QAbstractAnimation::Running)
        d->applyHeroRest();

    const int shown = d->showingAll ? int(d->cards.size()) : normalCards;
    const int cardWidth = std::max(1, (w - 20 * columns + 18) / columns);
    if (w != d->lastWidth || shown != d->lastCount || columns != d->lastColumns) {
        d->lastWidth = w;
        d->lastCount = shown;
        d->lastColumns = columns;
        while (QLayoutItem* item = d->gridLayout->takeAt(0))
            delete item;
        for (int i = 0; i < d->cards.size(); ++i) {
            ProjectCard* card = d->cards[i];
            const bool visible = i < shown;
            card->setVisible(visible);
            if (!visible)
                continue;
            card->setMinimumWidth(0);
            card->setFixedSize(cardWidth, 220);
            d->gridLayout->addWidget(card, i / columns, i % columns);
        }
        const int rows = (shown + columns - 1) / columns;
        d->grid->setMinimumWidth(0);
        d->grid->setMinimumHeight(220 * rows + 20 * std::max(rows - 1, 0) + 5);
        d->scroll->setMinimumHeight(!d->showingAll && columns == 4 ? 226 : 220);
        d->scroll->setMaximumHeight(d->showingAll ? QWIDGETSIZE_MAX : (columns == 4 ? 236 : 460));
        d->startLayout->setDirection(w < 520 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        d->startLayout->setSpacing(20);
    }
    d->relayoutRunning = false;
}

void HomeScreen::setShowAllProjects(bool all)
{
    if (all == d->showingAll)
        return;
    if (!all) {
        for (int i = normalCards; i < d->cards.size(); ++i) {
            if (d->cards[i]->hasFocus()) {
                d->newButton->setFocus();
                break;
            }
        }
    }
    d->heroAnimation->stop();
    const int from = d->hero->height();
    d->showingAll = all;
    d->contentLayout->setStretch(d->stretchIndex, all ? 0 : 1);
    d->hero->show();
    d->lastWidth = -1;
    retranslate();
    relayout();
    d->scroll->verticalScrollBar()->setValue(0);

    const int target = all ? 0 : d->heroHeight;
    if (isVisible() && motionEnabled()) {
        d->hero->setFixedHeight(from);
        d->hero->show();
        d->heroAnimation->setStartValue(double(from));
        d->heroAnimation->setEndValue(double(target));
        d->heroAnimation->start();
    } else {
        d->hero->setFixedHeight(target);
        d->hero->setVisible(!all);
    }
}

void HomeScreen::paintBackground(QPainter& painter, int offset)
{
    const QSize area(width(), backgroundOffset + height());
    if (d->background.isNull() || width() <= 0 || height() <= 0) {
        painter.fillRect(painter.viewport(), QColor("#181b1c"));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (area != d->cacheSize || d->backgroundCache.devicePixelRatio() != ratio) {
        const QImage& image = d->background;
        const double k = std::max(double(area.height()) / image.height(), double(area.width()) / image.width());
        const QSizeF sourceSize(area.width() / k, area.height() / k);
        const QRectF source(QPointF((image.width() - sourceSize.width()) * 0.5, 0.0), sourceSize);
        QPixmap cache(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
        cache.setDevicePixelRatio(ratio);
        cache.fill(QColor("#181b1c"));
        QPainter cachePainter(&cache);
        cachePainter.setRenderHint(QPainter::SmoothPixmapTransform);
        cachePainter.drawImage(QRectF(QPointF(), QSizeF(area)), image, source);
        cachePainter.end();
        d->backgroundCache = cache;
        d->cacheSize = area;
    }
    painter.drawPixmap(QPointF(0, -offset), d->backgroundCache);
}

QImage HomeScreen::loadThumbnail(const QString& path)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return {};
    const QFileInfo file(path);
    if (!file.isFile() || file.size() > maximumThumbnailBytes)
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Previews come from our own saves; other decoders are attack surface for no gain here.
    const QByteArray format = reader.format().toLower();
    if (format != "png" && format != "jpeg" && format != "jpg")
        return {};
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maximumThumbnailSide || size.height() > maximumThumbnailSide
        || qint64(size.width()) * size.height() > maximumThumbnailPixels)
        return {};
    reader.setScaledSize(size.scaled(thumbnailBounds, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > thumbnailBounds.width() || image.height() > thumbnailBounds.height())
        image = image.scaled(thumbnailBounds, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString HomeScreen::draggedProjectFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QFileInfo file(urls.front().toLocalFile());
    if (!file.exists() || !file.isFile() || file.suffix().compare(QLatin1String("tarvox"), Qt::CaseInsensitive) != 0)
        return {};
    return file.absoluteFilePath();
}

void HomeScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (layout())
        layout()->activate();
    relayout();
    if (onResized)
        onResized();
}

void HomeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    d->lastWidth = -1;
    relayout();
}

void HomeScreen::hideEvent(QHideEvent* event)
{
    d->heroAnimation->stop();
    d->applyHeroRest();
    QWidget::hideEvent(event);
}

void HomeScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter, backgroundOffset);
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (d && d->scroll && watched == d->scroll->viewport() && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void HomeScreen::dragEnterEvent(QDragEnterEvent* event)
{
    if (d->acceptsInput() && !draggedProjectFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void HomeScreen::dropEvent(QDropEvent* event)
{
    const QString path = draggedProjectFile(event->mimeData());
    if (d->acceptsInput() && !path.isEmpty() && onOpenProjectFile) {
        event->acceptProposedAction();
        onOpenProjectFile(path);
    } else {
        event->ignore();
    }
}

} // namespace QtUi
