#pragma once

// The program's client of the UV document service: a Node.js child process speaking framed JSON
// (one compact JSON object per line, or mesh packets) on its standard input and output. Every
// request's reply callback is called exactly once on the GUI thread: synchronously for a refusal or
// a failed write, otherwise later with the service's reply, a time-out or a failure of the process.
//
// Typical use by the window:
//   uvService = new UV::DocumentService(this);
//   uvService->stateListener = [this](const QJsonObject &state) { ... };
//   uvService->start(appDir + "/node", appDir + "/uv-service/tools/uv-document-service.cjs");
//   QTimer::singleShot(0, this, [this] {
//       uvService->request("getState", {{"full", true}}, [this](const UV::DocumentService::Reply &r) { ... }, 120000);
//   });
// Requests made before the process has reported its start are refused with "not_running".
// GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

namespace UV {

class DocumentService : public QObject {
public:
    struct Reply {
        bool ok = false;
        QJsonValue result;          // null unless ok
        QString code;               // empty when ok
        QString message;            // empty when ok
        bool outcomeUnknown = false; // the request may or may not have taken effect
        bool rollbackConfirmed = false;
    };
    using Callback = std::function<void(const Reply &)>;

    struct PendingRequest {
        QString method;
        Callback callback;
    };

    struct LifecycleEvent {
        enum class Kind { RequestSent = 0, RequestCompleted = 1, ServiceFailed = 2, ProjectionSettled = 3 };
        Kind kind = Kind::RequestSent;
        QString requestId;
        QString method;
        Reply reply;
    };
    using LifecycleListener = std::function<void(const LifecycleEvent &)>;

    static constexpr int maxPendingRequests = 64;
    static constexpr int maxMethodLength = 128;
    static constexpr qint64 maxMessageBytes = 134217728;  // 128 MiB
    static constexpr qint64 maxBackloggedBytes = 268435456; // 256 MiB
    static constexpr int minTimeoutMs = 100;
    static constexpr int maxTimeoutMs = 1800000;
    static constexpr int standardErrorTailBytes = 32768;

    explicit DocumentService(QObject *parent = nullptr);
    // Drops waiting callbacks uncalled, closes the child's input, waits up to 250 ms, then kills
    // and waits up to 750 ms more.
    ~DocumentService() override;

    // Optional hooks, each skipped while empty.
    std::function<void(const QJsonObject &)> stateListener;
    std::function<void(const QJsonObject &)> eventListener;
    std::function<void(const QString &)> standardErrorListener;
    std::function<QString(const QString &method, const QJsonObject &params)> conflictCheck;

    // Starts the runtime with the script as its only argument (working folder: the script's
    // folder). False when the process is starting or running, or a file is missing ("UV service
    // runtime or entry script is missing"). True means starting began.
    bool start(const QString &runtimePath, const QString &entryScriptPath);
    // Fails every waiting request with "stopped", asks the child to end, kills it after 1500 ms.
    void stop();

    // Sends one request; returns its id ("1", "2", ...) or an empty text when refused or failed at
    // once. timeoutMs is clamped to 100..1800000.
    QString request(const QString &method, const QJsonObject &params, Callback callback, int timeoutMs);

    quint64 addLifecycleListener(LifecycleListener listener);
    void removeLifecycleListener(quint64 id);

    // {running, starting, busy, pending, requests, replies, queuedBytes, bufferedBytes, error}
    QJsonObject stateJson() const;
    void notifyStateChanged();

    bool isRunning() const { return process.state() == QProcess::Running; }
    bool isReady() const { return ready; }
    QString lastErrorText() const { return lastError; }

    // Process notifications (public so that tests and owners can drive them; normally connected).
    void readStandardOutput();
    void readStandardError();
    void handleProcessStarted();
    void handleProcessError(QProcess::ProcessError error);
    void handleProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    using Table = QHash<QString, PendingRequest>;

    void completeRequest(const QString &id, PendingRequest entry, const Reply &reply);
    void failAllRequests(const QString &code, const QString &message, bool outcomeUnknown);
    void emitLifecycleEvent(const LifecycleEvent &event);
    static void rejectRequest(const Callback &callback, const QString &code, const QString &message);
    void handleRequestTimeout(const QString &id);
    void deliverDelayedReply(const QString &id, const Reply &reply);
    static bool hasPendingRequest(const Table &table, const QString &id);
    static PendingRequest takePendingRequest(Table &table, const QString &id);
    void failFatally(const QString &code, const QString &message);

    QProcess process;
    Table pendingRequests;
    Table delayedReplies;
    QHash<quint64, LifecycleListener> lifecycleListeners;
    quint64 lastLifecycleListenerId = 0;
    QString timedOutProjectionId;
    QByteArray receiveBuffer;
    QByteArray standardErrorTail;
    quint64 lastRequestId = 0;
    quint64 sentCount = 0;
    quint64 replyCount = 0;
    bool stopping = false;
    bool ready = false;
    QString lastError;
};

} // namespace UV
