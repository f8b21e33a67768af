#include "app/bridge_host_actions.h"

#include "retopo/workspace.h"
#include "services/bridge_controller.h"

#include <QPointer>

namespace BridgeHost {

bool answerProjectAction(Retopo::Workspace* hub, const QtUi::BridgeController* controller,
                         const std::shared_ptr<QString>& targetLab,
                         const QString& action, const QJsonObject& parameters, const Reply& reply)
{
    const bool projectSend = action == QLatin1String("projectSend");
    const bool acknowledge = action == QLatin1String("projectAcknowledge");
    const bool retopoExport = action == QLatin1String("export")
                              && parameters.value(QLatin1String("workspace")) == QJsonValue(QStringLiteral("retopo"));
    if (!projectSend && !acknowledge && !retopoExport)
        return false;
    if (!reply)
        return true;
    if (!hub) {
        reply({{QStringLiteral("error"), QStringLiteral("Application is closing")}});
        return true;
    }
    if (acknowledge) {
        hub->acknowledgeProjectSend();
        reply(QJsonObject());
        return true;
    }
    if (retopoExport) {
        hub->prepareBridgeExport([reply](const QJsonObject& document, const QString& error) {
            reply(error.isEmpty() ? QJsonObject{{QStringLiteral("document"), document}}
                                  : QJsonObject{{QStringLiteral("error"), error}});
        });
        return true;
    }

    const QJsonObject transfer = parameters.value(QLatin1String("transfer")).toObject();
    const QString session = transfer.value(QLatin1String("sessionId")).toString();
    QJsonObject request = transfer.value(QLatin1String("projectSend")).toObject();
    request.insert(QStringLiteral("sessionId"), session);
    request.insert(QStringLiteral("requestId"), transfer.value(QLatin1String("transferId")));
    request.insert(QStringLiteral("workspace"), transfer.value(QLatin1String("workspace")));
    request.insert(QStringLiteral("document"), parameters.value(QLatin1String("document")));
    const QString workspace = request.value(QLatin1String("workspace")).toString();
    QPointer<const QtUi::BridgeController> guarded(controller);
    auto permission = [guarded, session] { return guarded && guarded->holdsSession(session); };
    // The lab a successful send landed in.
    const std::shared_ptr<QString> lab = targetLab;
    hub->sendBridgeProject(request,
                           [reply, lab, workspace](const QJsonObject& answer) {
                               if (!answer.contains(QLatin1String("error")) && lab)
                                   *lab = workspace == QLatin1String("bake") ? QStringLiteral("bake") : QStringLiteral("retopo");
                               reply(answer);
                           },
                           permission, session);
    return true;
}

} // namespace BridgeHost
