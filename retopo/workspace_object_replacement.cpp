// Replacing the geometry of a scene object: automation's "retopo_replace_mesh" and the lab's
// "Reimport selected" end here. The object keeps its id, name, role, parent and visibility; only
// its surface (and, for a Low, its topology) changes.

#include "retopo/workspace.h"

#include "retopo/editor.h"
#include "retopo/viewport.h"
#include "retopo/workspace_labs.h"

#include <QJsonArray>

#include <algorithm>

namespace Retopo {

QString Workspace::replacementRefusal() const
{
    if (isBusy() || viewport->editor->hasBlockingWork())
        return QStringLiteral("BUSY");
    if (currentLabId() != QLatin1String("retopo") || !labs->pendingLab.isEmpty())
        return QStringLiteral("WORKSPACE_NOT_READY");
    return QString();
}

QString Workspace::replaceObjectsCommand(const QString& id, const QJsonObject& document, const QString& expectedRevision)
{
    const QString refusal = replacementRefusal();
    if (!refusal.isEmpty())
        return refusal;
    if (sceneState().value(QLatin1String("revision")).toString() != expectedRevision)
        return QStringLiteral("STALE_REVISION");
    if (document.value(QLatin1String("objects")).toArray().size() != 1
        || document.value(QLatin1String("meshes")).toArray().size() != 1)
        return QStringLiteral("AMBIGUOUS_SOURCE");
    const auto found = std::find_if(viewport->objects.begin(), viewport->objects.end(),
                                    [&id](const Object& object) { return object.id == id; });
    if (found == viewport->objects.end())
        return QStringLiteral("NOT_FOUND");
    if (viewport->sceneLockedIds.contains(id))
        return QStringLiteral("OBJECT_LOCKED");
    Result converted = reimportFromDocument(document, viewport->upAxis, viewport->upSign, nullptr);
    if (!converted.message.isEmpty())
        return converted.message;
    return replaceObjectMesh(id, converted.objects.first(), expectedRevision);
}

QString Workspace::replaceObjectMesh(const QString& id, Object replacement, const QString& expectedRevision)
{
    const QString refusal = replacementRefusal();
    if (!refusal.isEmpty())
        return refusal;
    if (expectedRevision.isEmpty() || sceneState().value(QLatin1String("revision")).toString() != expectedRevision)
        return QStringLiteral("STALE_REVISION");
    std::size_t index = 0;
    while (index < viewport->objects.size() && viewport->objects[index].id != id)
        ++index;
    if (index == viewport->objects.size())
        return QStringLiteral("NOT_FOUND");
    if (viewport->sceneLockedIds.contains(id))
        return QStringLiteral("OBJECT_LOCKED");
    const Object& existing = viewport->objects[index];
    const bool hasSurface = replacement.geometry && !replacement.geometry->vertices.empty()
                            && !replacement.geometry->indices.empty();
    const bool low = existing.role == QLatin1String("target");
    if (!hasSurface || replacement.deferredReference
        || (low && (!replacement.topology || replacement.topology->faces.empty())))
        return QStringLiteral("INVALID_ARGUMENT");
    QString reason;
    if (!canStartOperation(QStringLiteral("reimportSelected"), &reason))
        return reason;

    replacement.id = existing.id;
    replacement.name = existing.name;
    replacement.role = existing.role;
    replacement.parentId = existing.parentId;
    replacement.visible = existing.visible;
    // A High keeps no editable topology.
    if (replacement.role == QLatin1String("reference"))
        replacement.topology.reset();
    std::vector<Object> objects = viewport->objects;
    objects[index] = std::move(replacement);

    QJsonObject organization = Viewport::sceneOrganization(viewport->organization, objects);
    // The archived other role no longer matches the new surface.
    QJsonObject archives = organization.value(QLatin1String("roleArchives")).toObject();
    archives.remove(id);
    organization.insert(QStringLiteral("roleArchives"), archives);
    QJsonObject roles = organization.value(QLatin1String("explicitRoles")).toObject();
    roles.insert(id, objects[index].role);
    organization.insert(QStringLiteral("explicitRoles"), roles);

    // Every object keeps its identity, so the selection stays as it was.
    const QSet<QString> selected = viewport->selectedIds;
    const QString active = viewport->activeObjectId;
    viewport->organization = organization;
    viewport->setObjects(std::move(objects), false);
    viewport->selectedIds = selected;
    viewport->activeObjectId = active;
    ++viewport->selectionGeneration;
    ++viewport->displayGeneration;
    viewport->update();
    statusText = QStringLiteral("Import complete: selected mesh replaced");
    publish();
    return QString();
}

} // namespace Retopo
