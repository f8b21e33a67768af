#pragma once

// Asks the local service for updates once an hour while the program may run, and shows an offer
// when the user is idle. GUI thread only.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace QtUi {

class AutomaticUpdateOffer : public QObject {
public:
    explicit AutomaticUpdateOffer(QObject *parent = nullptr);

    std::function<bool()> mayRun;
    std::function<bool()> isIdle;
    std::function<void(std::function<void(const QJsonObject &)> reply)> checkForUpdates;
    std::function<void()> showUpdates;

    static constexpr qint64 firstCheckMs = 10000;
    static constexpr qint64 checkIntervalMs = 3600000;
    static constexpr int tickMs = 500;

    // Starts the elapsed clock and the 500 ms timer, whose ticks call tick() with the elapsed time.
    void start();
    // Sets the stopped flag, stops the timer and drops a pending offer.
    void stop();
    void tick(qint64 elapsedMs);

    bool isStopped() const { return stopped; }
    bool checkInFlight() const { return inFlight; }
    bool hasPendingOffer() const { return !pending.isEmpty(); }
    qint64 nextCheckAtMs() const { return nextCheckMs; }

private:
    void handleCheckReply(const QJsonObject &answer);

    QTimer timer;
    QElapsedTimer clock;
    qint64 nextCheckMs = firstCheckMs;
    QJsonObject pending;
    QSet<QString> shown;
    bool started = false;
    bool stopped = false;
    bool inFlight = false;
};

} // namespace QtUi
