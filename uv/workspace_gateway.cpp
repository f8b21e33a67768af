#include "uv/workspace_gateway.h"

#include <QPointer>

#include <memory>

namespace UV {

WorkspaceGateway::WorkspaceGateway(QObject* parent)
    : QObject(parent)
{
}

void WorkspaceGateway::request(const QString& method, const QJsonObject& params, Reply reply, int timeoutMs)
{
    if (!requestHandler) {
        if (reply)
            reply({}, QStringLiteral("Native UV document service is unavailable"));
        return;
    }
    if (pending >= maxPending) {
        if (reply)
            reply({}, QStringLiteral("Too many pending UV workspace operations"));
        return;
    }
    ++pending;
    QPointer<WorkspaceGateway> self(this);
    auto answered = std::make_shared<bool>(false);
    requestHandler(method, params,
                   [self, answered, reply](const QJsonObject& result, const QString& error) {
                       if (*answered)
                           return;
                       *answered = true;
                       if (self)
                           --self->pending;
                       if (reply)
                           reply(result, error);
                   },
                   timeoutMs);
}

void WorkspaceGateway::exportDocument(std::function<void(const QJsonObject&, const QString&)> reply)
{
    request(QStringLiteral("exportDocument"), {},
            [reply](const QJsonObject& result, const QString& error) {
                if (reply)
                    reply(result, error);
            },
            240000);
}

void WorkspaceGateway::updateDocument(const QJsonObject& document, qint64 expectedRevision, Reply reply,
                                      const QJsonObject& base, bool preserveSceneSelection)
{
    // The service takes the whole document; no patch against the base is computed.
    Q_UNUSED(base);
    QJsonObject parameters{{QStringLiteral("document"), document},
                           {QStringLiteral("preserveSceneSelection"), preserveSceneSelection}};
    if (expectedRevision >= 0)
        parameters.insert(QStringLiteral("expectedRevision"), double(expectedRevision));
    request(QStringLiteral("updateDocument"), parameters, std::move(reply), 240000);
}

} // namespace UV
