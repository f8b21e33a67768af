#pragma once

// The one-line status strip at the foot of every lab's inspector: a coloured dot and one elided text
// whose colour says whether things are fine, running or wrong. Labs hand it plain messages or their
// operation record, which it also passes to an attached operation overlay.

#include "app/shared/interface_helpers.h"

#include <QColor>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace QtUi {

class OperationOverlay;

// The JSON form of a record that labs publish as processStatus:
// {generation, kind, text, active, operation, detail, cancellation}.
QJsonObject operationStatus(const OperationProgress &progress);
OperationProgress operationProgressFromStatus(const QJsonObject &status);

class StatusLine : public QWidget
{
    Q_OBJECT
public:
    static constexpr int runningCoalesceMs = 150;

    explicit StatusLine(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The main entry of labs with an operation; the suffix follows the text while it runs.
    void showOperationStatus(const OperationProgress &progress, const QString &suffix = {});
    // A text in the tone of a progress kind; running texts are coalesced.
    void setMessage(const QString &text, int kind);
    // Presents the status on the attached overlay, if any.
    void applyOperationStatus(const QJsonObject &status);
    // A plain message whose tone comes from the flags or from its words. Ignored while an operation
    // runs; a success text without keepText leaves "Ready" on the line and the text in the tool tip.
    void showMessage(const QString &text, bool warning = false, bool error = false, bool keepText = false);
    // Creates the overlay on the host (none for a null host), replacing any earlier one.
    void setOverlayHost(QWidget *host, std::function<void()> cancel);
    // Written by the owning lab before it shows a status: the fraction the overlay draws.
    void setProgressFraction(double fraction) { progressFraction = fraction; }

    QString translatedText(const QString &text) const;
    void displayMessage(const QString &text, int kind);

    QString text() const { return shownText; }
    QColor toneColor() const { return tone; }
    int kind() const { return toneKind; }
    OperationOverlay *attachedOverlay() const { return overlay; }
    bool isStatusOwned() const { return statusOwned; }
    const QTimer &coalesceTimer() const { return runningTimer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<OperationOverlay> overlay;
    bool overlayAttached = false;
    std::function<void()> cancelHandler;
    double progressFraction = -1.0;
    QString shownText;
    QString rawText;
    QColor tone{0x8a, 0xe6, 0xba};
    int toneKind = 0;
    OperationProgress lastStatus;
    QString statusSuffix;
    bool hasStatus = false;
    bool statusOwned = false;
    QTimer runningTimer;
    QString pendingText;
};

} // namespace QtUi
