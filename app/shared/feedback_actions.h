#pragma once

// A short log of what the user did, attached to feedback as its recent actions. It records what kind
// of thing happened (a lab switch, a click in a 3D view, an undo key), never any typed text.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace QtUi {

// The action ids feedback may record.
const QStringList& actionCatalog();

// "retopo", "uv", "bake" or "paint" for those labs (any case); "shell" for every other id.
QString feedbackDomain(const QString& lab);

class FeedbackActions : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        quint64 sequence = 0;
        qint64 startMs = 0;
        qint64 lastMs = 0;
        qint64 durationMs = 0;
        QString lab;
        QString action;
        QString result;
        QString operationId;
    };

    // A bounded log that counts the repetitions folded into its entries.
    struct Log
    {
        QList<Entry> entries;
        int capacity = 0;
        quint64 repetitions = 0;
    };

    static constexpr int historySize = 10;
    static constexpr qint64 coalesceMs = 750;

    // Becomes the process-wide instance and watches every event of the application.
    explicit FeedbackActions(QWidget* window);
    ~FeedbackActions() override;

    // The process-wide instance, or null.
    static FeedbackActions* instance();

    void recordAction(const QString& lab, const QString& action, const QString& result, qint64 durationMs = 0,
                      bool coalesce = false, const QString& operationId = {});
    // At most limit (1..100) of the latest entries, oldest first; pointer entries only with includeMouse.
    QJsonArray recentActions(bool includeMouse, int limit) const;

    std::function<QString()> currentLab;
    bool recording = false;
    Log history{{}, historySize, 0};
    Log actionLog{{}, 80, 0};
    Log pointerLog{{}, 20, 0};
    QElapsedTimer clock;
    // Milliseconds on the log's clock; empty means the monotonic clock started at construction.
    std::function<qint64()> nowMs;
    quint64 sequenceCount = 0;
    QPointer<QWidget> window;
    QPointer<QWidget> pressTarget;
    qint64 pressMs = 0;
    bool dragged = false;
    QString lastLab;
    // The key press last seen and its receiver: an unhandled key travels up the parents as the same
    // event and must count once.
    const QEvent* lastKeyEvent = nullptr;
    QPointer<QWidget> lastKeyReceiver;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace QtUi
