// Replacing the geometry of a scene object: automation's "retopo_replace_mesh" and the lab's
// "Reimport selected" end here. The object keeps its id, name, role, parent and visibility; only
// its surface (and, for a Low, its topology) changes.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_imports.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"

#include <QJsonArray>

#include <algorithm>

namespace Retopo {

QString WorkspaceImports::replacementRefusal() const
{
    if (hub.isBusy() || hub.viewport->editor->hasBlockingWork())
        return QStringLiteral("BUSY");
    if (hub.currentLabId() != QLatin1String("retopo") || !hub.labs->pendingLab.isEmpty())
        return QStringLiteral("WORKSPACE_NOT_READY");
    return QString();
}

QString WorkspaceImports::replaceObjectsCommand(const QString& id, const QJsonObject& document,
                                                const QString& expectedRevision)
{
    const QString refusal = replacementRefusal();
    if (!refusal.isEmpty())
        return refusal;
    if (hub.scene->state().value(QLatin1String("revision")).toString() != expectedRevision)
        return QStringLiteral("STALE_REVISION");
    if (document.value(QLatin1String("objects")).toArray().size() != 1
        || document.value(QLatin1String("meshes")).toArray().size() != 1)
        return QStringLiteral("AMBIGUOUS_SOURCE");
    const auto found = std::find_if(hub.viewport->objects.begin(), hub.viewport->objects.end(),
                                    [&id](const Object& object) { return object.id == id; });
    if (found == hub.viewport->objects.end())
        return QStringLiteral("NOT_FOUND");
    if (hub.viewport->sceneLockedIds.contains(id))
        return QStringLiteral("OBJECT_LOCKED");
    Result converted = reimportFromDocument(document, hub.viewport->upAxis, hub.viewport->upSign, nullptr);
    if (!converted.message.isEmpty())
        return converted.message;
    return replaceObjectMesh(id, converted.objects.first(), expectedRevision);
}

QString WorkspaceImports::replaceObjectMesh(const QString& id, Object replacement, const QString& expectedRevision)
{
    const QString refusal = replacementRefusal();
    if (!refusal.isEmpty())
        return refusal;
    if (expectedRevision.isEmpty()
        || hub.scene->state().value(QLatin1String("revision")).toString() != expectedRevision)
        return QStringLiteral("STALE_REVISION");
    std::size_t index = 0;
    while (index < hub.viewport->objects.size() && hub.viewport->objects[index].id != id)
        ++index;
    if (index == hub.viewport->objects.size())
        return QStringLiteral("NOT_FOUND");
    if (hub.viewport->sceneLockedIds.contains(id))
        return QStringLiteral("OBJECT_LOCKED");
    const Object& existing = hub.viewport->objects[index];
    const bool hasSurface = replacement.geometry && !replacement.geometry->vertices.empty()
                            && !replacement.geometry->indices.empty();
    const bool low = existing.role == QLatin1String("target");
    if (!hasSurface || replacement.deferredReference
        || (low && (!replacement.topology || replacement.topology->faces.empty())))
        return QStringLiteral("INVALID_ARGUMENT");
    QString reason;
    if (!hub.canStartOperation(QStringLiteral("reimportSelected"), &reason))
        return reason;

    replacement.id = existing.id;
    replacement.name = existing.name;
    replacement.role = existing.role;
    replacement.parentId = existing.parentId;
    replacement.visible = existing.visible;
    // A High keeps no editable topology.
    if (replacement.role == QLatin1String("reference"))
        replacement.topology.reset();
    std::vector<Object> objects = hub.viewport->objects;
    objects[index] = std::move(replacement);

    QJsonObject organization = Viewport::sceneOrganization(hub.viewport->organization, objects);
    // The archived other role no longer matches the new surface.
    QJsonObject archives = organization.value(QLatin1String("roleArchives")).toObject();
    archives.remove(id);
    organization.insert(QStringLiteral("roleArchives"), archives);
    QJsonObject roles = organization.value(QLatin1String("explicitRoles")).toObject();
    roles.insert(id, objects[index].role);
    organization.insert(QStringLiteral("explicitRoles"), roles);

    // Every object keeps its identity, so the selection stays as it was.
    const QSet<QString> selected = hub.viewport->selectedIds;
    const QString active = hub.viewport->activeObjectId;
    hub.viewport->organization = organization;
    hub.viewport->setObjects(std::move(objects), false);
    hub.viewport->selectedIds = selected;
    hub.viewport->activeObjectId = active;
    ++hub.viewport->selectionGeneration;
    ++hub.viewport->displayGeneration;
    hub.viewport->update();
    hub.statusText = QStringLiteral("Import complete: selected mesh replaced");
    hub.publish();
    return QString();
}

QString WorkspaceImports::applyReimport(const QString& id, const QList<Object>& objects,
                                        const QString& expectedRevision)
{
    if (objects.size() != 1)
        return QStringLiteral("INVALID_MESH");
    return replaceObjectMesh(id, objects.first(), expectedRevision);
}

} // namespace Retopo
