#pragma once

// The card that shows one long operation centred over the widget it covers: name, percentage and
// bar while it runs (or the fill metrics of a UV operation), then a short result that fades out.

#include "app/shared/interface_helpers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QTextDocument;

namespace QtUi {

// The fill report of a UV operation; absent numbers are drawn as "—".
struct OperationOverlayPresentation {
    QString title;
    QString phase;
    QString warning;
    std::optional<double> fillPercent;
    std::optional<double> fillDelta;

    bool operator==(const OperationOverlayPresentation &) const = default;
};

class OperationOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int runningIntervalMs = 16;
    static constexpr int metricsIntervalMs = 100;
    static constexpr int resultMs = 2200;
    static constexpr int failedResultMs = 5000;
    static constexpr int fadeMs = 500;

    // The host is covered and becomes the parent.
    explicit OperationOverlay(QWidget *host);

    // Shows, updates or hides the card for the record. A negative fraction is indeterminate; an empty
    // callback shows no Cancel button; metrics may be null.
    void present(const OperationProgress &progress, double fraction, std::function<void()> cancel,
                 const OperationOverlayPresentation *presentation);
    // Shows a done or failed card at once for work that was not reported while running.
    void showResult(const QString &operation, int kind, const QString &message);
    void layoutCard();
    // Moves the overlay onto another widget to cover; nothing happens for the current host.
    void setHost(QWidget *newHost);
    QWidget *coveredHost() const { return host; }

    QString resultText() const;
    void prepareResultDocument(QTextDocument &document) const;
    static QString fillChangeText(const OperationOverlayPresentation &presentation);
    static QString fillText(const OperationOverlayPresentation &presentation);

    // What is shown, for the owner and its tests.
    quint64 shownGeneration() const { return generation; }
    int shownKind() const { return kind; }
    double shownFraction() const { return fraction; }
    QPushButton *cancel() const { return cancelButton; }
    QTimer &timer() { return animationTimer; }
    // Milliseconds since the shown operation changed; -1 before the first change.
    qint64 elapsedMs() const { return clock.isValid() ? clock.elapsed() : -1; }
    // Runs one animation step as the timer would.
    void tick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool running() const;
    bool metricsPhaseShown() const;
    void applyTimerRule();
    void cancelClicked();
    void paintRunning(class QPainter &painter, qint64 elapsed);
    void paintMetrics(class QPainter &painter);
    void paintWarning(class QPainter &painter, int y);

    QPointer<QWidget> host;
    QPushButton *cancelButton = nullptr;
    QTimer animationTimer;
    QElapsedTimer clock;
    QString operation;
    QString detail;
    quint64 generation = 0;
    int kind = 0;
    double fraction = -1.0;
    bool presented = false;
    bool resultShown = false;
    quint64 resultGeneration = 0;
    std::function<void()> onCancel;
    std::optional<OperationOverlayPresentation> metrics;
    int dotFrame = -1;
};

} // namespace QtUi
