#pragma once

// The program's side of the DCC bridges (Blender, Maya and ZBrush add-ons), reached through the
// local web service's "/bridge/" interface. This build holds the hooks, the service address, the
// start state, the status document and the request entry; the polling of bridge sessions is not
// built yet, so no session ever becomes active and every request answers from the empty session.
// GUI thread only.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace QtUi {

class BridgeController : public QObject {
public:
    using Reply = std::function<void(const QJsonObject &)>;

    explicit BridgeController(QObject *parent = nullptr);
    ~BridgeController() override;

    // Hooks filled by start-up.
    std::function<QJsonObject()> projectStatus;     // the open project as the bridge reports it
    std::function<void(const QString &)> showError; // the bridge error box
    std::function<void(const QString &action, const QJsonObject &parameters, Reply reply)> hostAction;
    std::function<void(const QJsonObject &)> stateChanged; // the status document after changes

    // Same acceptance rule as ServiceController::setServiceUrl.
    bool setServiceUrl(const QUrl &url);
    QUrl serviceUrl() const { return baseUrl; }

    // Clears the stopped flag, remembers whether the program was started for a bridge session,
    // starts the poll timer and polls once.
    void start(bool startedForBridgeSession);
    bool isStarted() const { return started; }
    bool startedForSession() const { return autoOpenNext; }

    // Whether the controller runs and its current bridge session is the one named: the peer of a
    // transfer from that session still holds its bridge permission.
    bool holdsSession(const QString &sessionId) const;

    // The bridge page: {text, status, poll, actions}.
    QJsonObject statusDocument() const;

    // "open", "poll", "close", "receive", "send"; "Unknown bridge action" otherwise. Exactly one answer.
    void request(const QString &action, const QJsonObject &parameters, Reply reply);

private:
    void poll();
    bool canReceive() const;
    bool canSend() const;
    QString sourceAppLabel() const;

    QUrl baseUrl;
    QByteArray authorization;
    QTimer pollTimer;
    QJsonObject session;
    bool busy = false;
    bool autoOpenNext = false;
    bool stopped = false;
    bool started = false;
};

} // namespace QtUi
