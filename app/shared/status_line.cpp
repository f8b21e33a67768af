#include "app/shared/status_line.h"

#include "app/shared/operation_overlay.h"
#include "app/shared/translation.h"

#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace QtUi {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");
const QColor okTone(0x8a, 0xe6, 0xba);
const QColor warningTone(0xe5, 0xbc, 0x74);
const QColor errorTone(0xef, 0x89, 0x89);

QColor toneOf(int kind)
{
    switch (kind) {
    case OperationProgress::Failed: return errorTone;
    case OperationProgress::Running:
    case OperationProgress::Cancelled:
    case OperationProgress::Warning: return warningTone;
    default: return okTone;
    }
}

QString statusKey(const QString &text)
{
    return AppLanguage::translate(QStringLiteral("status.") + text, text);
}

} // namespace

QJsonObject operationStatus(const OperationProgress &progress)
{
    return QJsonObject{{QStringLiteral("generation"), double(progress.generation)},
                       {QStringLiteral("kind"), progress.kind},
                       {QStringLiteral("text"), progress.statusText()},
                       {QStringLiteral("active"), progress.active},
                       {QStringLiteral("operation"), progress.operation},
                       {QStringLiteral("detail"), progress.detail},
                       {QStringLiteral("cancellation"), progress.cancellation}};
}

OperationProgress operationProgressFromStatus(const QJsonObject &status)
{
    OperationProgress progress;
    const double generation = status.value(QStringLiteral("generation")).toDouble();
    constexpr double upperHalf = 9223372036854775808.0; // 2^63
    if (!(generation > 0))
        progress.generation = 0;
    else if (generation >= upperHalf)
        progress.generation = (quint64(1) << 63) + quint64(std::min(generation - upperHalf, upperHalf - 1024.0));
    else
        progress.generation = quint64(generation);
    progress.kind = status.value(QStringLiteral("kind")).toInt();
    progress.active = status.value(QStringLiteral("active")).toBool();
    progress.operation = status.value(QStringLiteral("operation")).toString();
    progress.detail = status.value(QStringLiteral("detail")).toString();
    progress.cancellation = status.value(QStringLiteral("cancellation")).toString();
    return progress;
}

StatusLine::StatusLine(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    runningTimer.setSingleShot(true);
    runningTimer.setInterval(runningCoalesceMs);
    connect(&runningTimer, &QTimer::timeout, this,
            [this] { displayMessage(pendingText, OperationProgress::Running); });
    AppLanguage::bind(this, [this] {
        if (hasStatus)
            showOperationStatus(lastStatus, statusSuffix);
        else if (!rawText.isEmpty())
            displayMessage(rawText, toneKind);
    });
}

QSize StatusLine::sizeHint() const
{
    return {200, 30};
}

void StatusLine::showOperationStatus(const OperationProgress &progress, const QString &suffix)
{
    // The paint strokes report to their own overlay; only their failures reach this one.
    const bool paintStroke = progress.operation == QLatin1String("Paint mask")
        || progress.operation == QLatin1String("Paint color");
    if (!paintStroke || progress.kind == OperationProgress::Failed)
        applyOperationStatus(operationStatus(progress));

    QString text;
    switch (progress.kind) {
    case OperationProgress::Done: text = statusKey(QStringLiteral("Done: ")); break;
    case OperationProgress::Failed: text = statusKey(QStringLiteral("Failed: ")); break;
    case OperationProgress::Cancelled: text = statusKey(QStringLiteral("Cancelled: ")); break;
    case OperationProgress::Warning: text = statusKey(QStringLiteral("Warning: ")); break;
    default: break;
    }
    if (!progress.operation.isEmpty())
        text += statusKey(progress.operation);
    if (!progress.detail.isEmpty()) {
        if (!text.isEmpty())
            text += separator;
        text += statusKey(progress.detail);
    }
    if (progress.active) {
        if (!progress.cancellation.isEmpty())
            text += separator + statusKey(progress.cancellation);
        text += suffix;
    }
    if (text.isEmpty())
        text = statusKey(QStringLiteral("Ready"));

    setMessage(text, progress.kind);
    lastStatus = progress;
    statusSuffix = suffix;
    hasStatus = true;
}

void StatusLine::setMessage(const QString &text, int kind)
{
    hasStatus = false;
    // The line belongs to an operation only while it runs: an error or warning that the lab reports
    // after the operation finished must still reach the line.
    statusOwned = kind == OperationProgress::Running;
    const QString shown = text.isEmpty() ? QStringLiteral("Ready") : text;
    if (kind == OperationProgress::Running && toneKind == OperationProgress::Running) {
        pendingText = shown;
        if (!runningTimer.isActive())
            runningTimer.start();
        return;
    }
    runningTimer.stop();
    pendingText.clear();
    displayMessage(shown, kind);
}

void StatusLine::applyOperationStatus(const QJsonObject &status)
{
    if (!overlay)
        return;
    OperationProgress progress = operationProgressFromStatus(status);
    progress.operation = translatedText(progress.operation);
    progress.detail = translatedText(progress.detail);
    std::function<void()> cancel;
    if (!progress.cancellation.isEmpty())
        cancel = cancelHandler;
    overlay->present(progress, progressFraction, cancel, nullptr);
}

void StatusLine::showMessage(const QString &text, bool warning, bool error, bool keepText)
{
    if (statusOwned)
        return;
    hasStatus = false;
    runningTimer.stop();

    static const QRegularExpression warningWords(QStringLiteral("\\b(canceled|cancelled|warning|paused|outdated)\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
    QColor newTone = okTone;
    int newKind = OperationProgress::Idle;
    if (error) {
        newTone = errorTone;
        newKind = OperationProgress::Failed;
    } else if (warning || warningWords.match(text).hasMatch()) {
        newTone = warningTone;
        newKind = OperationProgress::Warning;
    }
    const QString message = text.isEmpty() ? QStringLiteral("Ready") : text;
    rawText = message;
    // The tone is kept with the text, so a language change redraws it in the same colour.
    toneKind = newKind;
    setToolTip(translatedText(message));
    if (!keepText && newTone == okTone)
        rawText = QStringLiteral("Ready");

    const QString translated = translatedText(rawText);
    if (translated != shownText || newTone != tone) {
        shownText = translated;
        tone = newTone;
        setAccessibleName(translated);
        update();
    }
}

void StatusLine::setOverlayHost(QWidget *host, std::function<void()> cancel)
{
    delete overlay.data();
    overlay = host ? new OperationOverlay(host) : nullptr;
    cancelHandler = std::move(cancel);
    overlayAttached = host != nullptr;
    update();
}

QString StatusLine::translatedText(const QString &text) const
{
    if (text.isEmpty())
        return {};
    const QString status = statusKey(text);
    const QString space = property("languageNamespace").toString();
    static const QString exportFailed = QStringLiteral("Export write failed: ");
    if (space == QLatin1String("paint") && text.startsWith(exportFailed))
        return AppLanguage::translate(QStringLiteral("paint.Export write failed: %1"),
                                      QStringLiteral("Export write failed: %1"))
            .arg(text.mid(exportFailed.size()));
    if (!space.isEmpty())
        return AppLanguage::translate(space + QLatin1Char('.') + text, status);
    return status;
}

void StatusLine::displayMessage(const QString &text, int kind)
{
    const QColor newTone = toneOf(kind);
    toneKind = kind;
    rawText = text;
    const QString translated = translatedText(text);
    setToolTip(translated);
    setAccessibleName(translated);
    if (translated == shownText && newTone == tone)
        return;
    shownText = translated;
    tone = newTone;
    update();
}

void StatusLine::paintEvent(QPaintEvent *)
{
    // While running, the attached overlay shows the operation.
    if (overlayAttached && toneKind == OperationProgress::Running)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone);
    painter.drawEllipse(QPointF(10, height() / 2.0), 3.5, 3.5);
    painter.setPen(tone);
    painter.setFont(font());
    const QString text = overlayAttached && toneKind == OperationProgress::Done ? translatedText(QStringLiteral("Ready"))
                                                                                : shownText;
    const int width = this->width() < 31 ? 0 : this->width() - 30;
    painter.drawText(QRect(24, 0, width, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, width));
}

} // namespace QtUi
