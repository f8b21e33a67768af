#include "retopo/workspace.h"

#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/viewport.h"
#include "retopo/workspace_dialogs.h"
#include "retopo/workspace_projects.h"
#include "retopo/workspace_publication.h"
#include "retopo/workspace_scene.h"
#include "uv/workspace_gateway.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace Retopo {

QJsonObject Workspace::projectInfo() const
{
    const QString id = projectIdProvider ? projectIdProvider() : QString();
    const QString revisionText = id + QLatin1Char(':') + QString::number(scene->revision()) + QLatin1Char(':')
        + QString::number(uvRevision) + QLatin1Char(':') + QString::number(bakeDocumentGeneration());
    const QString revision = QString::fromLatin1(
        QCryptographicHash::hash(revisionText.toUtf8(), QCryptographicHash::Sha256).toHex());
    const bool available = !QApplication::activeModalWidget() && !id.isEmpty() && !isBusy() && !bridgeSendActive
        && !bakeWorkspace->isBusy() && !paintWorkspace->isBusy() && !viewport->editor->hasBlockingWork()
        && !(uvBusyQuery && uvBusyQuery()) && (!(uvSceneHasMesh || hasUVDocument) || sharedUV);
    const QString title = projects->projectPath.isEmpty() ? QStringLiteral("Untitled Tarvox project") : QFileInfo(projects->projectPath).fileName();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("available"), available},
            {QStringLiteral("revision"), revision}};
}

void Workspace::captureUV(std::function<void(const QJsonObject&, const QString&)> callback)
{
    if (!uvGateway || !uvGateway->requestHandler) {
        if (callback)
            callback({}, QStringLiteral("Native UV service is unavailable"));
        return;
    }
    QPointer<Workspace> self(this);
    uvGateway->request(
        QStringLiteral("capture"), {},
        [self, callback](const QJsonObject& reply, const QString& error) {
            if (self && callback)
                callback(reply, error);
        },
        240000);
}

void Workspace::restoreUV(const QJsonObject& state, std::function<void(const QString&)> callback)
{
    if (!uvGateway || !uvGateway->requestHandler) {
        if (callback)
            callback(QStringLiteral("Native UV service is unavailable"));
        return;
    }
    QPointer<Workspace> self(this);
    const bool clear = state.isEmpty();
    uvGateway->request(
        clear ? QStringLiteral("clear") : QStringLiteral("restore"),
        clear ? QJsonObject() : QJsonObject{{QStringLiteral("envelope"), state}},
        [self, callback](const QJsonObject&, const QString& error) {
            if (self && callback)
                callback(error);
        },
        240000);
}

bool Workspace::isReservedObjectId(const QString& id, bool includeReturnedRoles) const
{
    if (id.isEmpty())
        return false;
    if (bridgeLinks.contains(id) || bridgeSourceIds.contains(id))
        return true;
    if (includeReturnedRoles && returnedRoleIds.contains(id))
        return true;
    for (const QJsonValue& entry : bridgeDocument.value(QStringLiteral("objects")).toArray()) {
        if (entry.toObject().value(QStringLiteral("id")).toString() == id)
            return true;
    }
    return false;
}

} // namespace Retopo
