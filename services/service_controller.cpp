#include "services/service_controller.h"

#include "services/service_url.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QVariant>

namespace QtUi {

namespace {

constexpr qint64 maxReplyBytes = 1048576;
const QString feedbackPrefix = QStringLiteral("/online/api/v1/feedback/");
const QString supporterSite = QStringLiteral("the Tarvox supporter page");

} // namespace

ServiceController::ServiceController(QObject *parent)
    : QObject(parent)
    , network(new QNetworkAccessManager(this))
{
}

ServiceController::~ServiceController()
{
    const QSet<QNetworkReply *> replies = activeReplies;
    activeReplies.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

QJsonObject ServiceController::errorObject(const QString &message)
{
    return {{QStringLiteral("error"), message}};
}

QJsonObject ServiceController::actionObject(const QString &id, const QString &label, bool enabled)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("label"), label}, {QStringLiteral("enabled"), enabled}};
}

bool ServiceController::setServiceUrl(const QUrl &url)
{
    return acceptServiceUrl(url, baseUrl, authorization);
}

void ServiceController::http(const QString &path, const QByteArray &method, const QByteArray &body,
                             const QHash<QByteArray, QByteArray> &headers, Reply reply)
{
    if (baseUrl.isEmpty()) {
        if (reply)
            reply(errorObject(QStringLiteral("Application service is still starting. Please retry.")));
        return;
    }
    QNetworkRequest request(baseUrl.resolved(QUrl(path, QUrl::TolerantMode)));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const bool feedback = path.startsWith(feedbackPrefix);
    request.setTransferTimeout(feedback ? 120000 : 15000);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    QNetworkReply *networkReply = network->sendCustomRequest(request, method, body);
    activeReplies.insert(networkReply);
    networkReply->setProperty("feedback", feedback);
    connect(networkReply, &QNetworkReply::readyRead, this, [networkReply] {
        if (networkReply->bytesAvailable() > maxReplyBytes)
            networkReply->abort();
    });
    connect(networkReply, &QNetworkReply::finished, this, [this, networkReply, reply = std::move(reply)] {
        activeReplies.remove(networkReply);
        const QByteArray bytes = networkReply->readAll();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        const int status = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QJsonObject result;
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            result = errorObject(QStringLiteral("Invalid application service response"));
        } else if (status < 200 || status >= 300 || networkReply->error() != QNetworkReply::NoError) {
            result = document.object();
            if (!result.contains(QStringLiteral("error")))
                result = errorObject(networkReply->errorString());
        } else {
            result = document.object();
        }
        networkReply->deleteLater();
        if (reply)
            reply(result);
    });
}

void ServiceController::jsonRequest(const QString &path, Reply reply, const QJsonObject &body, bool post)
{
    if (!post) {
        http(path, "GET", QByteArray(), {}, std::move(reply));
        return;
    }
    http(path, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
         {{QByteArray("Content-Type"), QByteArray("application/json")}}, std::move(reply));
}

void ServiceController::host(const QString &action, const QJsonObject &arguments, Reply reply)
{
    if (!nativeHostAction) {
        if (reply)
            reply(errorObject(QStringLiteral("Host action is unavailable: ") + action));
        return;
    }
    QPointer<ServiceController> self(this);
    nativeHostAction(action, arguments, [self, reply = std::move(reply)](const QJsonObject &result) {
        if (self && reply)
            reply(result);
    });
}

void ServiceController::track(const QJsonObject &event)
{
    if (eventQueue.size() >= maxQueuedEvents)
        return;
    eventQueue.append(event);
    flushAnalytics();
}

void ServiceController::flushAnalytics()
{
    if (eventInFlight || eventQueue.isEmpty() || baseUrl.isEmpty())
        return;
    eventInFlight = true;
    const QJsonObject event = eventQueue.takeFirst();
    // Delivery failures lose the event; the next one is sent all the same.
    jsonRequest(QStringLiteral("/analytics/event"), [this](const QJsonObject &) {
        eventInFlight = false;
        flushAnalytics();
    }, event, true);
}

void ServiceController::request(const QString &operation, const QJsonObject &arguments, Reply reply)
{
    auto answer = [&reply](const QJsonObject &result) {
        if (reply)
            reply(result);
    };
    const QStringList parts = operation.split(QLatin1Char('.'));
    if (parts.size() != 2) {
        answer(errorObject(QStringLiteral("Unknown native dialog operation")));
        return;
    }
    const QString page = parts.at(0);
    const QString action = parts.at(1);
    if (page == QLatin1String("privacy")) {
        privacy(action, std::move(reply));
        return;
    }
    if (page == QLatin1String("updates")) {
        if (action == QLatin1String("check")) {
            jsonRequest(QStringLiteral("/online/updates?automatic=1"), std::move(reply));
            return;
        }
        // The updates page itself (component downloads, skipping a release) is not part of this build.
        answer(errorObject(QStringLiteral("Updates page is unavailable")));
        return;
    }
    if (page == QLatin1String("feedback")) {
        // The feedback form and its upload are not part of this build.
        answer(errorObject(QStringLiteral("Feedback page is unavailable")));
        return;
    }
    if (page == QLatin1String("bridges")) {
        static const QStringList folderActions{QStringLiteral("blender_folder"), QStringLiteral("maya_folder"),
                                               QStringLiteral("zbrush_folder")};
        if (folderActions.contains(action)) {
            host(QStringLiteral("openBridgeFolder"), {{QStringLiteral("app"), action.left(action.size() - 7)}},
                 [reply = std::move(reply)](const QJsonObject &result) {
                     if (!reply)
                         return;
                     if (result.contains(QStringLiteral("error")))
                         reply({{QStringLiteral("folderError"), result.value(QStringLiteral("error"))}});
                     else
                         reply({{QStringLiteral("folderOpened"), result.value(QStringLiteral("folder"))}});
                 });
            return;
        }
        if (!bridgeAction) {
            answer(errorObject(QStringLiteral("Bridge controller is unavailable")));
            return;
        }
        bridgeAction(action, arguments, std::move(reply));
        return;
    }
    if (page == QLatin1String("donate")) {
        if (action.startsWith(QLatin1String("amount_"))) {
            bool numeric = false;
            const int amount = action.mid(7).toInt(&numeric, 10);
            static const QList<int> accepted{0, 5, 10, 25, 50};
            if (!numeric || !accepted.contains(amount)) {
                answer(errorObject(QStringLiteral("Unknown donation amount")));
                return;
            }
            host(QStringLiteral("openDonatePage"), {{QStringLiteral("amount"), amount}},
                 [reply = std::move(reply)](const QJsonObject &result) {
                     if (!reply)
                         return;
                     reply(result.contains(QStringLiteral("error")) ? result : QJsonObject{{QStringLiteral("close"), true}});
                 });
            return;
        }
        answer({
            {QStringLiteral("text"), QStringLiteral("If Tarvox3D helps your workflow, you can support its development or simply say thanks on ")
                                         + supporterSite + QStringLiteral(".")},
            {QStringLiteral("status"), QStringLiteral("Choose an amount to open ") + supporterSite + QStringLiteral(" in your browser.")},
            {QStringLiteral("actions"), QJsonArray{actionObject(QStringLiteral("amount_5"), QStringLiteral("Donate $5"), true),
                                                   actionObject(QStringLiteral("amount_10"), QStringLiteral("Donate $10"), true),
                                                   actionObject(QStringLiteral("amount_25"), QStringLiteral("Donate $25"), true),
                                                   actionObject(QStringLiteral("amount_50"), QStringLiteral("Donate $50"), true)}},
        });
        return;
    }
    answer(errorObject(QStringLiteral("Unknown native dialog operation")));
}

QJsonObject ServiceController::privacyPage(const QJsonObject &answer, bool close) const
{
    if (answer.contains(QStringLiteral("error")))
        return answer;
    const QString consent = answer.value(QStringLiteral("consent")).toString();
    return {
        {QStringLiteral("text"), QStringLiteral("Privacy & analytics")},
        {QStringLiteral("delivery"), answer.value(QStringLiteral("delivery"))},
        {QStringLiteral("consent"), consent},
        {QStringLiteral("diagnostics"), diagnosticsConsent ? diagnosticsConsent(QString()) : QJsonObject()},
        {QStringLiteral("status"), QStringLiteral("Current preference: ") + consent},
        {QStringLiteral("close"), close},
        {QStringLiteral("actions"), QJsonArray{actionObject(QStringLiteral("deny"), QStringLiteral("Turn off"), true),
                                               actionObject(QStringLiteral("allow"), QStringLiteral("Allow analytics"), true)}},
    };
}

void ServiceController::privacy(const QString &action, Reply reply)
{
    if (action == QLatin1String("diagnostics_allow") || action == QLatin1String("diagnostics_deny")) {
        if (!diagnosticsConsent) {
            if (reply)
                reply(errorObject(QStringLiteral("Diagnostics are unavailable")));
            return;
        }
        const QJsonObject result =
            diagnosticsConsent(action == QLatin1String("diagnostics_allow") ? QStringLiteral("granted") : QStringLiteral("denied"));
        if (result.contains(QStringLiteral("error"))) {
            if (reply)
                reply(result);
            return;
        }
        privacy(QStringLiteral("state"), std::move(reply));
        return;
    }
    if (action == QLatin1String("close")) {
        if (reply)
            reply(QJsonObject());
        return;
    }
    if (action == QLatin1String("allow") || action == QLatin1String("deny")) {
        const QString consent = action == QLatin1String("allow") ? QStringLiteral("granted") : QStringLiteral("denied");
        jsonRequest(QStringLiteral("/analytics/consent"), [this, reply = std::move(reply)](const QJsonObject &answer) {
            if (!answer.contains(QStringLiteral("error")) && analyticsConsentRelay)
                analyticsConsentRelay(answer);
            if (reply)
                reply(privacyPage(answer, true));
        }, {{QStringLiteral("consent"), consent}}, true);
        return;
    }
    jsonRequest(QStringLiteral("/analytics/state"), [this, reply = std::move(reply)](const QJsonObject &answer) {
        if (reply)
            reply(privacyPage(answer, false));
    });
}

} // namespace QtUi
