#include "app/bridge_host_actions.h"

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"
#include "services/bridge_controller.h"
#include "uv/workspace_gateway.h"

#include <QPointer>
#include <QTimer>

namespace BridgeHost {

void answerImport(Retopo::Workspace* hub, const std::shared_ptr<QString>& targetLab, const QJsonObject& parameters,
                  const Reply& reply, int maxTicks)
{
    const QString workspace = parameters.value(QLatin1String("workspace")).toString();
    QJsonObject document = parameters.value(QLatin1String("document")).toObject();
    const std::shared_ptr<QString> lab = targetLab;
    if (workspace == QLatin1String("uv")) {
        if (!hub->uvGateway) {
            reply({{QStringLiteral("error"), QStringLiteral("Native UV document service is unavailable")}});
            return;
        }
        hub->uvGateway->request(
            QStringLiteral("importDocument"),
            {{QStringLiteral("document"), document}, {QStringLiteral("discardStaleShapeConstraints"), false}},
            [reply, lab](const QJsonObject&, const QString& error) {
                if (!error.isEmpty())
                    return reply({{QStringLiteral("error"), error}});
                if (lab)
                    *lab = QStringLiteral("uv");
                reply(QJsonObject());
            },
            240000);
        return;
    }
    if (workspace == QLatin1String("bake")) {
        // The Bake lab reads no bridge transfers yet.
        reply({{QStringLiteral("error"), QStringLiteral("Bridge import into the Bake lab is not available in this build")}});
        return;
    }
    document.insert(QStringLiteral("sourceApp"), parameters.value(QLatin1String("sourceApp")));
    document.insert(QStringLiteral("_targetWorkspace"), parameters.value(QLatin1String("targetWorkspace")));
    hub->bridge->importBridge(document);

    // The import runs as a job; its state says when it is over. The timer belongs to the window, so
    // that an answer still comes when the lab hub goes first.
    QPointer<Retopo::Workspace> guarded(hub);
    auto* timer = new QTimer(hub->window());
    timer->setInterval(100);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, guarded, lab, workspace, reply, ticks, maxTicks] {
        const QString state = guarded ? guarded->bridge->bridgeImportState : QStringLiteral("Application is closing");
        const bool waiting = state == QLatin1String("pending") || state == QLatin1String("opening");
        if (waiting && ++*ticks < maxTicks)
            return;
        timer->stop();
        timer->deleteLater();
        if (state == QLatin1String("ok")) {
            if (lab)
                *lab = workspace;
            reply(QJsonObject());
        } else {
            reply({{QStringLiteral("error"), waiting ? QStringLiteral("Bridge import timed out") : state}});
        }
    });
    timer->start();
}

bool answerProjectAction(Retopo::Workspace* hub, const QtUi::BridgeController* controller,
                         const std::shared_ptr<QString>& targetLab,
                         const QString& action, const QJsonObject& parameters, const Reply& reply)
{
    const bool projectSend = action == QLatin1String("projectSend");
    const bool acknowledge = action == QLatin1String("projectAcknowledge");
    const bool retopoExport = action == QLatin1String("export")
                              && parameters.value(QLatin1String("workspace")) == QJsonValue(QStringLiteral("retopo"));
    const bool importAction = action == QLatin1String("import");
    if (!projectSend && !acknowledge && !retopoExport && !importAction)
        return false;
    if (!reply)
        return true;
    if (!hub) {
        reply({{QStringLiteral("error"), QStringLiteral("Application is closing")}});
        return true;
    }
    if (importAction) {
        answerImport(hub, targetLab, parameters, reply);
        return true;
    }
    if (acknowledge) {
        hub->bridge->acknowledgeProjectSend();
        reply(QJsonObject());
        return true;
    }
    if (retopoExport) {
        hub->bridge->prepareBridgeExport([reply](const QJsonObject& document, const QString& error) {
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
    hub->bridge->sendBridgeProject(
        request,
        [reply, lab, workspace](const QJsonObject& answer) {
            if (!answer.contains(QLatin1String("error")) && lab)
                *lab = workspace == QLatin1String("bake") ? QStringLiteral("bake") : QStringLiteral("retopo");
            reply(answer);
        },
        permission, session);
    return true;
}

} // namespace BridgeHost
