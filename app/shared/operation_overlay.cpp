#include "app/shared/operation_overlay.h"

#include "app/shared/translation.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace QtUi {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

QFont weighted(QFont font, int weight)
{
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

OperationOverlay::OperationOverlay(QWidget *hostWidget)
    : QWidget(hostWidget)
    , host(hostWidget)
{
    setObjectName(QStringLiteral("operationOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    cancelButton = new QPushButton(this);
    cancelButton->setFocusPolicy(Qt::NoFocus);
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton{background:#292e2f;color:#c3ceca;border:1px solid #46534e;border-radius:5px;padding:0;}"
        "QPushButton:hover{background:#315b45;border-color:#79c9a3;}"));
    cancelButton->hide();
    AppLanguage::bind(this, [this] {
        cancelButton->setText(AppLanguage::translate(QStringLiteral("status.Cancel"), QStringLiteral("Cancel")));
        layoutCard();
        update();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(&animationTimer, &QTimer::timeout, this, [this] { tick(); });
    if (host)
        host->installEventFilter(this);
    hide();
}

bool OperationOverlay::running() const
{
    return kind == OperationProgress::Running;
}

bool OperationOverlay::metricsPhaseShown() const
{
    return running() && metrics && !metrics->phase.isEmpty();
}

void OperationOverlay::present(const OperationProgress &progress, double newFraction, std::function<void()> cancel,
                               const OperationOverlayPresentation *presentation)
{
    const bool wasPresented = presented;
    const bool changed = !presented || generation != progress.generation || kind != progress.kind;
    const bool isResult = progress.kind == OperationProgress::Done || progress.kind == OperationProgress::Failed;
    const bool firstResult = isResult && !(resultShown && resultGeneration == progress.generation);
    if (isResult) {
        resultShown = true;
        resultGeneration = progress.generation;
    }
    const bool sameMetrics = metrics && !metrics->phase.isEmpty() && presentation && *presentation == *metrics;

    presented = true;
    generation = progress.generation;
    kind = progress.kind;
    operation = progress.operation;
    detail = progress.detail;
    fraction = newFraction;
    onCancel = std::move(cancel);
    if (presentation)
        metrics = *presentation;
    else
        metrics.reset();

    const bool isRunning = progress.active && progress.kind == OperationProgress::Running;
    const bool showCard = isResult && ((wasPresented && firstResult) || (!changed && isVisible()));
    if (isRunning) {
        if (!changed && sameMetrics && isVisible())
            return;
        setAttribute(Qt::WA_TransparentForMouseEvents, !onCancel);
    } else {
        if (!showCard) {
            hide();
            animationTimer.stop();
            return;
        }
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

    cancelButton->setVisible(isRunning && bool(onCancel));
    if (changed)
        cancelButton->setEnabled(true);

    QString name;
    if (isRunning && metrics && !metrics->phase.isEmpty())
        name = QStringList{metrics->title, metrics->phase, fillText(*metrics), fillChangeText(*metrics), metrics->warning}
                   .join(separator);
    else
        name = progress.statusText();
    setAccessibleName(name);
    setToolTip(name);

    if (changed) {
        clock.restart();
        dotFrame = -1;
    }
    layoutCard();
    show();
    raise();
    if (isVisible() && clock.isValid())
        applyTimerRule();
    update();
}

void OperationOverlay::showResult(const QString &resultOperation, int resultKind, const QString &message)
{
    resultShown = false;
    OperationProgress record;
    record.generation = generation + 1;
    present(record, -1.0, {}, nullptr);
    const quint64 begun = record.begin(resultOperation, QString(), QString());
    present(record, -1.0, {}, nullptr);
    record.finish(begun, resultKind, message);
    present(record, -1.0, {}, nullptr);
}

void OperationOverlay::applyTimerRule()
{
    const int interval = metricsPhaseShown() ? metricsIntervalMs : runningIntervalMs;
    if (!animationTimer.isActive() || animationTimer.interval() != interval)
        animationTimer.start(interval);
}

void OperationOverlay::tick()
{
    const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
    const int limit = kind == OperationProgress::Failed ? failedResultMs : resultMs;
    if (running() || elapsed < limit) {
        if (metricsPhaseShown()) {
            const int phase = int((elapsed / 300) % 4);
            if (phase == dotFrame)
                return;
            dotFrame = phase;
        }
        update();
        return;
    }
    hide();
    animationTimer.stop();
}

void OperationOverlay::cancelClicked()
{
    if (!onCancel)
        return;
    cancelButton->setEnabled(false);
    // A copy: the callback may present a new record, which replaces onCancel.
    const auto callback = onCancel;
    callback();
}

void OperationOverlay::setHost(QWidget *newHost)
{
    if (!newHost || newHost == host)
        return;
    if (host)
        host->removeEventFilter(this);
    host = newHost;
    const bool wasVisible = isVisible();
    setParent(newHost);
    newHost->installEventFilter(this);
    layoutCard();
    if (wasVisible)
        show();
}

void OperationOverlay::layoutCard()
{
    if (!host)
        return;
    int wanted = 640;
    if (!running()) {
        QTextDocument document;
        prepareResultDocument(document);
        wanted = int(std::ceil(document.idealWidth())) + 42;
    }
    const int width = std::max(1, std::min(wanted, host->width() - 40));
    int height = 120;
    if (!running()) {
        QTextDocument document;
        prepareResultDocument(document);
        document.setTextWidth(std::max(1, width - 40));
        height = std::max(40, int(std::ceil(document.size().height())) + 20);
    }
    resize(width, height);
    move((host->width() - width) / 2, (host->height() - height) / 2);
    cancelButton->setGeometry(width < 101 ? 0 : width - 100, 76, 80, 28);
}

QString OperationOverlay::resultText() const
{
    QString text;
    if (!operation.isEmpty())
        text = operation + separator;
    if (kind == OperationProgress::Failed) {
        text += AppLanguage::translate(QStringLiteral("status.Error"), QStringLiteral("Error"));
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
    } else {
        text += AppLanguage::translate(QStringLiteral("status.Complete"), QStringLiteral("Complete"));
    }
    return text;
}

void OperationOverlay::prepareResultDocument(QTextDocument &document) const
{
    document.setDefaultFont(weighted(font(), 700));
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(resultText());
}

QString OperationOverlay::fillChangeText(const OperationOverlayPresentation &presentation)
{
    if (!presentation.fillDelta)
        return QStringLiteral("\u2014");
    const double value = *presentation.fillDelta;
    return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', 2) + QStringLiteral(" pp");
}

QString OperationOverlay::fillText(const OperationOverlayPresentation &presentation)
{
    if (!presentation.fillPercent)
        return QStringLiteral("\u2014");
    return AppLanguage::translate(QStringLiteral("uv.text.UV fill %1"), QStringLiteral("UV fill %1"))
        .arg(QString::number(*presentation.fillPercent, 'f', 2) + QLatin1Char('%'));
}

bool OperationOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (host && watched == host && event->type() == QEvent::Resize)
        layoutCard();
    return QWidget::eventFilter(watched, event);
}

void OperationOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (isVisible() && clock.isValid())
        applyTimerRule();
}

void OperationOverlay::hideEvent(QHideEvent *event)
{
    animationTimer.stop();
    QWidget::hideEvent(event);
}

void OperationOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
    if (!running()) {
        const double limit = kind == OperationProgress::Failed ? failedResultMs : resultMs;
        painter.setOpacity(std::clamp((limit - double(elapsed)) / fadeMs, 0.0, 1.0));
    }
    painter.setPen(QColor(0x46, 0x53, 0x4e));
    painter.setBrush(QColor(0x1e, 0x22, 0x23));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    if (!running()) {
        QTextDocument document;
        prepareResultDocument(document);
        document.setTextWidth(std::max(1, width() - 40));
        const QColor colour(kind == OperationProgress::Failed ? "#ef8989" : "#8ae6ba");
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, colour);
        painter.save();
        painter.translate(20, (height() - document.size().height()) / 2);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        return;
    }
    if (metricsPhaseShown())
        paintMetrics(painter);
    else
        paintRunning(painter, elapsed);
}

void OperationOverlay::paintRunning(QPainter &painter, qint64 elapsed)
{
    const int w = width();
    const int titleWidth = w < 101 ? 0 : w - 100;
    painter.setFont(weighted(font(), 700));
    painter.setPen(QColor("#c3ceca"));
    painter.drawText(QRect(20, 12, titleWidth, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(operation, Qt::ElideRight, titleWidth));
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (fraction >= 0) {
        painter.setPen(QColor("#8ae6ba"));
        painter.drawText(QRect(w - 80, 12, 60, 28), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(long(std::lround(clamped * 100))) + QLatin1Char('%'));
    }
    const QRectF track(20, 52, std::max(0, w - 40), 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#384140"));
    painter.drawRoundedRect(track, 3, 3);
    painter.setBrush(QColor("#8ae6ba"));
    if (fraction >= 0) {
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * clamped, track.height()), 3, 3);
    } else {
        const double segment = track.width() * 0.24;
        const double left =
            track.left() + double(elapsed % 1800) / 1800.0 * (track.width() + segment) - segment;
        painter.save();
        painter.setClipRect(track);
        painter.drawRoundedRect(QRectF(left, track.top(), segment, track.height()), 3, 3);
        painter.restore();
    }
    const bool warning = metrics && !metrics->warning.isEmpty();
    const int detailWidth = std::max(0, cancelButton->isVisible() ? w - 140 : w - 40);
    painter.setFont(weighted(font(), 400));
    painter.setPen(QColor("#94a09f"));
    painter.drawText(QRect(20, warning ? 67 : 76, detailWidth, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(detail, Qt::ElideRight, detailWidth));
    if (warning)
        paintWarning(painter, 92);
}

void OperationOverlay::paintMetrics(QPainter &painter)
{
    const int w = width();
    const int inner = w - 40;
    painter.setPen(QColor("#94a09f"));
    painter.drawText(QRect(20, 9, inner, 17), Qt::AlignCenter,
                     painter.fontMetrics().elidedText(metrics->title, Qt::ElideRight, inner));

    QFont phaseFont = weighted(font(), 700);
    phaseFont.setPixelSize(22);
    painter.setFont(phaseFont);
    const QFontMetrics phaseMetrics(phaseFont);
    const int dotsAdvance = phaseMetrics.horizontalAdvance(QStringLiteral("..."));
    const QString phase = phaseMetrics.elidedText(metrics->phase, Qt::ElideRight, inner - dotsAdvance);
    const int phaseAdvance = phaseMetrics.horizontalAdvance(phase);
    painter.setPen(QColor("#e8eeed"));
    painter.drawText(QRect((w - phaseAdvance - dotsAdvance) / 2, 27, phaseAdvance + dotsAdvance, 28),
                     Qt::AlignLeft | Qt::AlignVCenter, phase + QString(std::max(0, dotFrame), QLatin1Char('.')));

    const QRectF bar(20, 60, inner, 24);
    QPainterPath barPath;
    barPath.addRoundedRect(bar, 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#303b36"));
    painter.drawPath(barPath);
    if (metrics->fillPercent) {
        painter.save();
        painter.setClipPath(barPath);
        painter.fillRect(QRectF(bar.left(), bar.top(),
                                bar.width() * std::clamp(*metrics->fillPercent / 100.0, 0.0, 1.0), bar.height()),
                         QColor("#315b45"));
        painter.restore();
    }
    const QFont bold = weighted(font(), 700);
    painter.setFont(bold);
    painter.setPen(QColor("#8ae6ba"));
    const QString fill = fillText(*metrics);
    painter.drawText(bar, Qt::AlignCenter, fill);
    const QString change = fillChangeText(*metrics);
    int space = (inner - QFontMetrics(bold).horizontalAdvance(fill)) / 2;
    space = space < 15 ? 0 : space - 14;
    const int changeAdvance = painter.fontMetrics().horizontalAdvance(change);
    if (space >= changeAdvance && space > 0) {
        painter.setPen(QColor(metrics->fillDelta && *metrics->fillDelta < 0 ? "#e58b89" : "#8ae6ba"));
        painter.drawText(QRectF(bar.right() - 8 - space, bar.top(), space, bar.height()),
                         Qt::AlignRight | Qt::AlignVCenter, change);
    }
    if (!metrics->warning.isEmpty())
        paintWarning(painter, 92);
}

void OperationOverlay::paintWarning(QPainter &painter, int y)
{
    painter.setFont(font());
    painter.setPen(QColor("#e5bc74"));
    painter.drawText(QRect(20, y, width() - 40, 20), Qt::AlignCenter,
                     painter.fontMetrics().elidedText(metrics->warning, Qt::ElideRight, width() - 40));
}

} // namespace QtUi
