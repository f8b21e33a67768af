// The return document of a bridge exchange: the Lows of the bridge scene (and the Highs whose role
// changed here) with their full topology, for the source application to take back.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"

#include "geometry/topology.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_role_conversion.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QSettings>

namespace Retopo {

QJsonObject WorkspaceBridge::bridgeReturnDocument(QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QJsonObject();
    };
    if (error)
        error->clear();
    if (hub.jobRunning || hub.openingProject || hub.labPreparing
        || (hub.viewport->editor && hub.viewport->editor->hasBlockingWork()))
        return fail(QStringLiteral("Finish the current operation before sending to the source application"));
    if (bridgeDocument.isEmpty())
        return fail(QStringLiteral("No Retopo bridge transfer in this window"));

    // Role changes already returned are reported again for as long as the same document and
    // connection last.
    const QString key = bridgeDocument.value(QLatin1String("id")).toVariant().toString() + QLatin1Char('|') + bridgeConnectionId;
    if (bridgeRoleChangeKey != key) {
        bridgeRoleChangeKey = key;
        returnedRoleIds.clear();
    }

    const QJsonArray documentObjects = bridgeDocument.value(QLatin1String("objects")).toArray();
    QHash<QString, QString> documentRoles;
    for (const QJsonValue& value : documentObjects) {
        const QJsonObject entry = value.toObject();
        documentRoles.insert(entry.value(QLatin1String("id")).toString(),
                             entry.value(QLatin1String("role")).toString() == QLatin1String("target")
                                 ? QStringLiteral("target")
                                 : QStringLiteral("reference"));
    }
    const QJsonObject archives = hub.viewport->organization.value(QLatin1String("roleArchives")).toObject();
    const std::vector<Object>& objects = hub.viewport->objects;
    QHash<QString, const Object*> byId;
    for (const Object& object : objects)
        byId.insert(object.id, &object);
    auto isReference = [](const Object& object) { return object.role != QLatin1String("target"); };
    auto linked = [this](const QString& id) { return !id.isEmpty() && bridgeLinks.contains(id); };

    // The objects the peer takes back: the Lows, and the Highs that were Lows here or changed role;
    // with a live connection only those related to a linked object.
    QSet<QString> selected;
    for (const Object& object : objects) {
        const bool candidate = object.topology
            || (isReference(object)
                && (archives.contains(object.id) || returnedRoleIds.contains(object.id)
                    || (documentRoles.contains(object.id) && documentRoles.value(object.id) != object.role)));
        if (!candidate)
            continue;
        QString parentSource;
        if (!object.parentId.isEmpty()) {
            if (bridgeSourceIds.contains(object.parentId))
                parentSource = bridgeSourceIds.value(object.parentId);
            else if (const Object* parent = byId.value(object.parentId))
                parentSource = parent->sourceObject;
        }
        const bool related = bridgeProjectId.isEmpty() || returnedRoleIds.contains(object.id) || linked(object.id)
            || linked(bridgeSourceIds.value(object.id)) || linked(object.sourceObject) || linked(object.parentId)
            || linked(parentSource);
        if (related)
            selected.insert(object.id);
    }
    for (const Object& object : objects) {
        if (!selected.contains(object.id) || isReference(object) || object.parentId.isEmpty())
            continue;
        const Object* parent = byId.value(object.parentId);
        if (!parent)
            return fail(QStringLiteral("Returned Low has no valid High reference"));
        if (isReference(*parent)
            && (documentRoles.value(parent->id) != QLatin1String("reference") || returnedRoleIds.contains(parent->id)))
            selected.insert(parent->id);
    }

    QJsonArray entries;
    bool roleChanges = false;
    for (const Object& object : objects) {
        if (!selected.contains(object.id))
            continue;
        Object copy = object;
        if (!copy.topology) {
            // A High that was a Low here goes back with the polygons of its role archive.
            QJsonObject organization = hub.viewport->organization;
            const QString restore = convertToLow(organization, copy, QString(), objects);
            if (!restore.isEmpty())
                return fail(QStringLiteral("Cannot return High role without its complete topology: ") + restore);
        }
        const bool reference = isReference(object);
        roleChanges = roleChanges || reference || returnedRoleIds.contains(object.id)
            || (documentRoles.contains(object.id) && documentRoles.value(object.id) != QLatin1String("target"));
        entries.append(QJsonObject{{QStringLiteral("id"), object.id},
                                   {QStringLiteral("name"), object.name},
                                   {QStringLiteral("role"), reference ? QStringLiteral("reference") : QStringLiteral("target")},
                                   {QStringLiteral("parentId"), reference ? QString() : object.parentId},
                                   {QStringLiteral("topology"), topologyToJson(*copy.topology)}});
    }
    if (roleChanges && bridgeDocument.value(QLatin1String("sourceApp")).toString() == QLatin1String("Maya"))
        return fail(QStringLiteral("Role changes require a compatible source addon; Maya role-aware return is not available"));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (roleChanges)
            returnedRoleIds.insert(entry.value(QLatin1String("id")).toString());
        else
            entry.remove(QStringLiteral("role"));
        entries.replace(i, entry);
    }

    QJsonArray renames;
    if (QSettings().value(QStringLiteral("retopo/renameBlender"), true).toBool()) {
        QSet<QString> known;
        for (const QJsonValue& value : documentObjects)
            known.insert(value.toObject().value(QLatin1String("id")).toString());
        for (const Object& object : objects) {
            if (known.contains(object.id))
                renames.append(QJsonObject{{QStringLiteral("id"), object.id}, {QStringLiteral("name"), object.name}});
        }
    }
    return {{QStringLiteral("format"), QStringLiteral("Tarvox_RetopoResult")},
            {QStringLiteral("version"), roleChanges ? 2 : 1},
            {QStringLiteral("id"), bridgeDocument.value(QLatin1String("id"))},
            {QStringLiteral("revision"), bridgeDocument.value(QLatin1String("revision")).toVariant().toLongLong() + 1},
            {QStringLiteral("objects"), entries},
            {QStringLiteral("renames"), renames}};
}

} // namespace Retopo
