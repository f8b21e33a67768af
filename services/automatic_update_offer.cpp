#include "services/automatic_update_offer.h"

#include <QJsonDocument>
#include <QPointer>

namespace QtUi {

AutomaticUpdateOffer::AutomaticUpdateOffer(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(tickMs);
    connect(&timer, &QTimer::timeout, this, [this] { tick(clock.isValid() ? clock.elapsed() : 0); });
}

void AutomaticUpdateOffer::start()
{
    if (stopped)
        return;
    started = true;
    clock.start();
    timer.start();
}

void AutomaticUpdateOffer::stop()
{
    stopped = true;
    timer.stop();
    pending = QJsonObject();
}

void AutomaticUpdateOffer::tick(qint64 elapsedMs)
{
    if (stopped || (mayRun && !mayRun()))
        return;
    if (!inFlight && elapsedMs >= nextCheckMs && checkForUpdates) {
        nextCheckMs = elapsedMs + checkIntervalMs;
        inFlight = true;
        QPointer<AutomaticUpdateOffer> self(this);
        checkForUpdates([self](const QJsonObject &answer) {
            if (self)
                self->handleCheckReply(answer);
        });
        if (!self)
            return;
    }
    if (!pending.isEmpty() && isIdle && isIdle()) {
        const QJsonObject release = pending.value(QStringLiteral("release")).toObject();
        shown.insert(QString::fromUtf8(QJsonDocument(release).toJson(QJsonDocument::Compact)));
        pending = QJsonObject();
        if (showUpdates)
            showUpdates();
    }
}

void AutomaticUpdateOffer::handleCheckReply(const QJsonObject &answer)
{
    inFlight = false;
    if (stopped || answer.contains(QStringLiteral("error")))
        return;
    if (answer.value(QStringLiteral("available")) != QJsonValue(true))
        return;
    // A release is offered once per run.
    const QJsonObject release = answer.value(QStringLiteral("release")).toObject();
    if (shown.contains(QString::fromUtf8(QJsonDocument(release).toJson(QJsonDocument::Compact))))
        return;
    pending = answer;
}

} // namespace QtUi
