#include "services/bridge_controller.h"

#include "services/service_url.h"

#include <QJsonArray>

namespace QtUi {

namespace {

constexpr int pollIntervalMs = 100;

QJsonObject errorReply(const QString &message)
{
    return {{QStringLiteral("error"), message}};
}

} // namespace

BridgeController::BridgeController(QObject *parent)
    : QObject(parent)
{
    pollTimer.setInterval(pollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, [this] { poll(); });
}

BridgeController::~BridgeController()
{
    stopped = true;
    pollTimer.stop();
    busy = false;
}

bool BridgeController::setServiceUrl(const QUrl &url)
{
    return acceptServiceUrl(url, baseUrl, authorization);
}

void BridgeController::start(bool startedForBridgeSession)
{
    stopped = false;
    started = true;
    autoOpenNext = startedForBridgeSession;
    pollTimer.start();
    poll();
}

void BridgeController::poll()
{
    // Bridge sessions are not polled in this build: the session stays empty, so nothing is offered.
}

bool BridgeController::holdsSession(const QString &sessionId) const
{
    return started && !stopped && !sessionId.isEmpty()
           && session.value(QStringLiteral("sessionId")) == QJsonValue(sessionId);
}

QString BridgeController::sourceAppLabel() const
{
    const QJsonValue app = session.value(QStringLiteral("sourceApp"));
    return app.isString() ? app.toString() : QStringLiteral("Blender");
}

bool BridgeController::canReceive() const
{
    // Needs an incoming session, which only the polling cycle provides.
    return !session.isEmpty() && session.value(QStringLiteral("status")).toString() == QLatin1String("pending");
}

bool BridgeController::canSend() const
{
    return false;
}

QJsonObject BridgeController::statusDocument() const
{
    QString status;
    if (session.isEmpty()) {
        status = QStringLiteral("Send a model from Blender, Maya or ZBrush to start a bridge session.");
    } else {
        const QJsonValue name = session.value(QStringLiteral("name"));
        status = sourceAppLabel() + QStringLiteral(": ") + (name.isString() ? name.toString() : QStringLiteral("Current model"))
                 + QLatin1Char('\n') + (busy ? QStringLiteral("Working…") : QStringLiteral("Send to ") + sourceAppLabel());
    }
    QJsonArray actions;
    if (canReceive()) {
        actions.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("receive")},
                                   {QStringLiteral("label"), QStringLiteral("Open from ") + sourceAppLabel()},
                                   {QStringLiteral("enabled"), !busy}});
    }
    return {
        {QStringLiteral("text"), QStringLiteral("Blender / Maya / ZBrush bridge")},
        {QStringLiteral("status"), status},
        {QStringLiteral("poll"), true},
        {QStringLiteral("actions"), actions},
    };
}

void BridgeController::request(const QString &action, const QJsonObject &parameters, Reply reply)
{
    Q_UNUSED(parameters);
    if (!reply)
        return;
    if (action == QLatin1String("open") || action == QLatin1String("poll")) {
        reply(statusDocument());
        return;
    }
    if (action == QLatin1String("close")) {
        QJsonObject document = statusDocument();
        document.insert(QStringLiteral("poll"), false);
        reply(document);
        return;
    }
    if (busy) {
        reply(errorReply(QStringLiteral("Wait for the current bridge operation.")));
        return;
    }
    if (action == QLatin1String("receive")) {
        reply(errorReply(QStringLiteral("No incoming model is available.")));
        return;
    }
    if (action == QLatin1String("send")) {
        reply(errorReply(QStringLiteral("No editable bridge session is active. Send a model from Blender, Maya or ZBrush first.")));
        return;
    }
    reply(errorReply(QStringLiteral("Unknown bridge action")));
}

} // namespace QtUi
