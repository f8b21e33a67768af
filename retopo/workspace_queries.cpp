#include "retopo/workspace.h"

#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/viewport.h"
#include "retopo/workspace_dialogs.h"
#include "retopo/workspace_publication.h"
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
    const QString revisionText = id + QLatin1Char(':') + QString::number(sceneRevision()) + QLatin1Char(':')
        + QString::number(uvRevision) + QLatin1Char(':') + QString::number(bakeDocumentGeneration());
    const QString revision = QString::fromLatin1(
        QCryptographicHash::hash(revisionText.toUtf8(), QCryptographicHash::Sha256).toHex());
    const bool available = !QApplication::activeModalWidget() && !id.isEmpty() && !isBusy() && !bridgeSendActive
        && !bakeWorkspace->isBusy() && !paintWorkspace->isBusy() && !viewport->editor->hasBlockingWork()
        && !(uvBusyQuery && uvBusyQuery()) && (!(uvSceneHasMesh || hasUVDocument) || sharedUV);
    const QString title = projectPath.isEmpty() ? QStringLiteral("Untitled Tarvox project") : QFileInfo(projectPath).fileName();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("available"), available},
            {QStringLiteral("revision"), revision}};
}

QJsonObject Workspace::retopoSummary() const
{
    QJsonObject summary = viewport->editor->statusJson();
    qint64 references = 0;
    qint64 targets = 0;
    qint64 vertices = 0;
    qint64 faces = 0;
    for (const Object& object : viewport->objects) {
        if (object.role == QLatin1String("reference"))
            ++references;
        else if (object.role == QLatin1String("target"))
            ++targets;
        if (object.topology) {
            vertices += qint64(object.topology->positions.size());
            faces += qint64(object.topology->faces.size());
        }
    }
    summary.insert(QStringLiteral("lab"), QStringLiteral("retopo"));
    summary.insert(QStringLiteral("objectCount"), double(viewport->objects.size()));
    summary.insert(QStringLiteral("referenceObjectCount"), double(references));
    summary.insert(QStringLiteral("targetObjectCount"), double(targets));
    summary.insert(QStringLiteral("topologyVertexCount"), double(vertices));
    summary.insert(QStringLiteral("topologyFaceCount"), double(faces));
    summary.insert(QStringLiteral("busy"), isBusy() || bridgeImportPending);
    return summary;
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

void Workspace::openProjectDialog()
{
    if (!projectHookRefusal(QStringLiteral("open")).isEmpty())
        return;
    if (jobRunning || openingProject)
        return;
    QPointer<Workspace> self(this);
    const QString path = dialogs->askOpenFile(this, translateText(QStringLiteral("Open Tarvox project")), QString(),
                                     translateText(QStringLiteral("Tarvox project (*.tarvox);;Legacy project (*.json)")));
    if (!self)
        return;
    publication->scheduleLabFocus();
    if (path.isEmpty())
        return;
    if (path.endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive))
        openProjectFile(path, {});
    else
        openLegacyInteractive(path, {});
}

QString Workspace::setObjectsVisible(const QSet<QString>& ids, bool visible, bool* changed)
{
    if (changed)
        *changed = false;
    if (ids.isEmpty())
        return QStringLiteral("INVALID_ARGUMENT");
    QSet<QString> known;
    for (const Object& object : viewport->objects) {
        if (object.id.isEmpty() || known.contains(object.id))
            return QStringLiteral("INVALID_ARGUMENT");
        known.insert(object.id);
    }
    for (const QString& id : ids) {
        if (id.isEmpty() || !known.contains(id))
            return QStringLiteral("INVALID_ARGUMENT");
    }
    bool differs = false;
    for (const Object& object : viewport->objects)
        differs = differs || (ids.contains(object.id) && object.visible != visible);
    if (!differs)
        return QString();
    for (Object& object : viewport->objects) {
        if (ids.contains(object.id))
            object.visible = visible;
    }
    viewport->invalidateVisibility();
    if (changed)
        *changed = true;
    publish();
    return QString();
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
