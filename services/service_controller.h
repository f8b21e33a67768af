#pragma once

// The program's client of the local web service's "/online/" and "/analytics/" interface, and the
// single entry through which the service dialog and start-up run service operations. GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace QtUi {

class ServiceController : public QObject {
public:
    using Reply = std::function<void(const QJsonObject &)>;
    using ActionHandler = std::function<void(const QString &action, const QJsonObject &parameters, Reply reply)>;

    // Events beyond this many waiting are dropped by track().
    static constexpr int maxQueuedEvents = 128;

    explicit ServiceController(QObject *parent = nullptr);
    ~ServiceController() override;

    // Hooks filled by start-up; each is skipped (or answered with an error) while empty.
    ActionHandler nativeHostAction;                            // actions inside the program
    ActionHandler bridgeAction;                                // bridge page actions
    std::function<QJsonObject(const QString &)> diagnosticsConsent; // "" reads, "granted"/"denied" stores
    std::function<void(const QJsonObject &)> analyticsConsentRelay; // after a consent change

    // Accepts only http://127.0.0.1:<port> with an empty path, "/" or "/session/<64 lower-case hex>";
    // the token becomes the "Authorization: Bearer" value. A refused address changes nothing.
    bool setServiceUrl(const QUrl &url);
    QUrl serviceUrl() const { return baseUrl; }
    bool hasServiceUrl() const { return !baseUrl.isEmpty(); }

    // Queues one usage event (dropped when 128 are waiting) and starts delivering the queue.
    void track(const QJsonObject &event);
    void flushAnalytics();
    int queuedEventCount() const { return int(eventQueue.size()); }

    // One service operation "page.action" (for example "privacy.state", "updates.check"); the reply
    // is called exactly once with the result object, {"error": text} on failure.
    void request(const QString &operation, const QJsonObject &arguments, Reply reply);

    // Transport: one HTTP request against the service; the reply gets the result object.
    void http(const QString &path, const QByteArray &method, const QByteArray &body,
              const QHash<QByteArray, QByteArray> &headers, Reply reply);
    void jsonRequest(const QString &path, Reply reply, const QJsonObject &body = {}, bool post = false);
    // Forwards one action to the program through nativeHostAction.
    void host(const QString &action, const QJsonObject &arguments, Reply reply);

    static QJsonObject errorObject(const QString &message);
    static QJsonObject actionObject(const QString &id, const QString &label, bool enabled);

private:
    void privacy(const QString &action, Reply reply);
    QJsonObject privacyPage(const QJsonObject &answer, bool close) const;

    QNetworkAccessManager *network = nullptr;
    QUrl baseUrl;
    QByteArray authorization;
    QSet<QNetworkReply *> activeReplies;
    QList<QJsonObject> eventQueue;
    bool eventInFlight = false;
};

} // namespace QtUi
