#pragma once

// The gateway between the lab hub and the UV workspace of the window: UV workspace operations
// ("importDocument", "exportDocument", ...) go to the window's request handler.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace UV {

class WorkspaceGateway : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(const QJsonObject& result, const QString& error)>;
    using Handler = std::function<void(const QString& method, const QJsonObject& params, Reply reply, int timeoutMs)>;

    static constexpr int maxPending = 16;

    explicit WorkspaceGateway(QObject* parent = nullptr);

    Handler requestHandler;

    // Exactly one answer: refused with "Native UV document service is unavailable" without a
    // handler and "Too many pending UV workspace operations" at 16 pending.
    void request(const QString& method, const QJsonObject& params, Reply reply, int timeoutMs);
    void exportDocument(std::function<void(const QJsonObject& document, const QString& error)> reply);
    // Sends "updateDocument" with the whole update, "expectedRevision" only when it is 0 or more and
    // "preserveSceneSelection". `base` is the document the update was built from.
    void updateDocument(const QJsonObject& document, qint64 expectedRevision, Reply reply, const QJsonObject& base,
                        bool preserveSceneSelection);

    int pendingCount() const { return pending; }

private:
    int pending = 0;
};

} // namespace UV
