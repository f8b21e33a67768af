// The open project as a bridge peer sees it, and the object ids that belong to the bridge scene.

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace_bridge.h"

#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_scene.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>

namespace Retopo {

QJsonObject WorkspaceBridge::projectInfo() const
{
    const QString id = hub.projectIdProvider ? hub.projectIdProvider() : QString();
    const QString revisionText = id + QLatin1Char(':') + QString::number(hub.scene->revision()) + QLatin1Char(':')
        + QString::number(hub.uvRevision) + QLatin1Char(':') + QString::number(hub.bakeDocumentGeneration());
    const QString revision = QString::fromLatin1(
        QCryptographicHash::hash(revisionText.toUtf8(), QCryptographicHash::Sha256).toHex());
    const bool available = !QApplication::activeModalWidget() && !id.isEmpty() && !hub.isBusy() && !bridgeSendActive
        && !hub.bakeWorkspace->isBusy() && !hub.paintWorkspace->isBusy() && !hub.viewport->editor->hasBlockingWork()
        && !(hub.uvBusyQuery && hub.uvBusyQuery()) && (!(hub.uvSceneHasMesh || hub.hasUVDocument) || hub.sharedUV);
    const QString title = hub.projects->projectPath.isEmpty() ? QStringLiteral("Untitled Tarvox project")
                                                              : QFileInfo(hub.projects->projectPath).fileName();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("available"), available},
            {QStringLiteral("revision"), revision}};
}

bool WorkspaceBridge::isReservedObjectId(const QString& id, bool includeReturnedRoles) const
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
