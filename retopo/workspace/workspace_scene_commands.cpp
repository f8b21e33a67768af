// The scene commands: folders, object names, selection, visibility, locks, isolation, framing and
// the scene-level mesh actions, each checked against the scene state before it changes anything.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_scene.h"

#include "retopo/editor/editor.h"
#include "retopo/model/scene_organization.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_actions.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_role_conversion.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace Retopo {

namespace {

constexpr int maxSceneObjects = 4096;
constexpr int maxFolders = 256;
constexpr qsizetype maxReplyBytes = 524288;

bool isRevisionText(const QJsonValue& value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool onlyKeys(const QJsonObject& request, const QStringList& allowed)
{
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() != QLatin1String("action") && it.key() != QLatin1String("expectedRevision") && !allowed.contains(it.key()))
            return false;
    }
    return true;
}

qsizetype replySize(const QJsonObject& state)
{
    const QJsonObject reply{{QStringLiteral("apiVersion"), 1}, {QStringLiteral("status"), QStringLiteral("ok")},
                            {QStringLiteral("result"), state}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).size();
}

} // namespace

QString WorkspaceScene::sceneRefusal(const QJsonObject& state, const QString& action) const
{
    if (state.value(QLatin1String("actions")).toObject().value(action).toBool(false))
        return QString();
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->isBusy();
    return hub.jobRunning || hub.openingProject || hub.labPreparing || editorBusy ? QStringLiteral("BUSY")
                                                                                  : QStringLiteral("SCOPE_UNSUPPORTED");
}

QString WorkspaceScene::command(const QJsonObject& request)
{
    const QString action = request.value(QLatin1String("action")).toString();
    static const QHash<QString, QStringList> organizationKeys{
        {QStringLiteral("createFolder"), {QStringLiteral("name"), QStringLiteral("parentId"), QStringLiteral("beforeId")}},
        {QStringLiteral("renameFolder"), {QStringLiteral("id"), QStringLiteral("name")}},
        {QStringLiteral("deleteFolder"), {QStringLiteral("id")}},
        {QStringLiteral("setFolderExpanded"), {QStringLiteral("id"), QStringLiteral("expanded")}},
        {QStringLiteral("renameObject"), {QStringLiteral("id"), QStringLiteral("name")}},
        {QStringLiteral("moveSceneItems"), {QStringLiteral("ids"), QStringLiteral("parentId"), QStringLiteral("beforeId")}}};
    if (organizationKeys.contains(action))
        return organizationCommand(action, request, organizationKeys.value(action));
    if (action == QLatin1String("setVisibility"))
        return visibilityCommand(request);
    return generalSceneCommand(action, request);
}

QString WorkspaceScene::organizationCommand(const QString& action, const QJsonObject& request, const QStringList& keys)
{
    if (!onlyKeys(request, keys))
        return QStringLiteral("INVALID_ARGUMENT");
    if (action == QLatin1String("renameObject")
        && (!request.contains(QLatin1String("expectedRevision")) || !isValidSceneName(request.value(QLatin1String("id")), 128)
            || !isValidSceneName(request.value(QLatin1String("name")), 256)))
        return QStringLiteral("INVALID_ARGUMENT");
    if (request.contains(QLatin1String("expectedRevision")) && !isRevisionText(request.value(QLatin1String("expectedRevision"))))
        return QStringLiteral("INVALID_ARGUMENT");
    const QJsonObject state = this->state();
    if (request.contains(QLatin1String("expectedRevision"))
        && request.value(QLatin1String("expectedRevision")).toString() != state.value(QLatin1String("revision")).toString())
        return QStringLiteral("STALE_REVISION");
    const QString refusal = sceneRefusal(state, action);
    if (!refusal.isEmpty())
        return refusal;
    if (!hub.canStartOperation(action))
        return QStringLiteral("BUSY");
    if (hub.viewport->objects.size() > std::size_t(maxSceneObjects))
        return QStringLiteral("RESOURCE_LIMIT");

    const QJsonObject start = hub.viewport->sceneOrganization(hub.viewport->organization, hub.viewport->objects);
    QJsonObject working = start;
    std::vector<Object> objects = hub.viewport->objects;
    if (!parseSceneOrganization(working, objects, false).isEmpty())
        return QStringLiteral("INVALID_ARGUMENT");
    const QSet<QString> folders = sceneFolderIds(working);
    if (request.contains(QLatin1String("beforeId")) && !request.value(QLatin1String("beforeId")).isString())
        return QStringLiteral("INVALID_ARGUMENT");
    const QString parentId = request.value(QLatin1String("parentId")).toString();
    const QString beforeId = request.value(QLatin1String("beforeId")).toString();
    const QString id = request.value(QLatin1String("id")).toString();
    auto objectIndex = [&objects](const QString& objectId) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i].id == objectId)
                return int(i);
        }
        return -1;
    };
    bool objectsChanged = false;

    if (action == QLatin1String("moveSceneItems")) {
        const QString code = moveSceneItems(request, working, objects, objectsChanged);
        if (!code.isEmpty())
            return code;
    } else if (action == QLatin1String("createFolder")) {
        if (!isValidSceneName(request.value(QLatin1String("name")), 256) || !request.value(QLatin1String("parentId")).isString()
            || (!parentId.isEmpty() && !folders.contains(parentId)))
            return QStringLiteral("INVALID_ARGUMENT");
        if (!beforeId.isEmpty()) {
            const QJsonObject placement = scenePlacement(working, beforeId);
            if (placement.isEmpty() || placement.value(QLatin1String("parentId")).toString() != parentId)
                return QStringLiteral("INVALID_ARGUMENT");
            const int anchor = objectIndex(beforeId);
            if (anchor >= 0 && !objects[std::size_t(anchor)].parentId.isEmpty())
                return QStringLiteral("INVALID_ARGUMENT");
        }
        if (folders.size() >= maxFolders)
            return QStringLiteral("RESOURCE_LIMIT");
        const QString folderId = QStringLiteral("folder-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        upsertSceneFolder(working, QJsonObject{{QStringLiteral("id"), folderId},
                                               {QStringLiteral("name"), request.value(QLatin1String("name"))},
                                               {QStringLiteral("parentId"), parentId},
                                               {QStringLiteral("expanded"), true}});
        working = normalizeSceneOrganization(working, objects);
        moveScenePlacements(working, {folderId}, parentId, beforeId);
    } else if (action == QLatin1String("renameFolder") || action == QLatin1String("setFolderExpanded")) {
        if (!request.value(QLatin1String("id")).isString() || !folders.contains(id))
            return QStringLiteral("INVALID_ARGUMENT");
        QJsonObject folder = sceneFolder(working, id);
        if (action == QLatin1String("renameFolder")) {
            if (!isValidSceneName(request.value(QLatin1String("name")), 256))
                return QStringLiteral("INVALID_ARGUMENT");
            folder.insert(QStringLiteral("name"), request.value(QLatin1String("name")));
        } else {
            if (!request.value(QLatin1String("expanded")).isBool())
                return QStringLiteral("INVALID_ARGUMENT");
            folder.insert(QStringLiteral("expanded"), request.value(QLatin1String("expanded")));
        }
        upsertSceneFolder(working, folder);
    } else if (action == QLatin1String("deleteFolder")) {
        if (!request.value(QLatin1String("id")).isString() || !folders.contains(id))
            return QStringLiteral("INVALID_ARGUMENT");
        for (const Object& object : objects) {
            if (hub.viewport->sceneLockedIds.contains(object.id)
                && isSceneFolderWithin(working, scenePlacementParent(working, object.id), id))
                return QStringLiteral("SCOPE_UNSUPPORTED");
        }
        // The contents move up one level; nothing but the folder itself is deleted.
        const QString up = sceneFolder(working, id).value(QLatin1String("parentId")).toString();
        QJsonArray keptFolders;
        for (const QJsonValue& value : working.value(QLatin1String("folders")).toArray()) {
            QJsonObject folder = value.toObject();
            if (folder.value(QLatin1String("id")).toString() == id)
                continue;
            if (folder.value(QLatin1String("parentId")).toString() == id)
                folder.insert(QStringLiteral("parentId"), up);
            keptFolders.append(folder);
        }
        QJsonArray keptPlacements;
        for (const QJsonValue& value : working.value(QLatin1String("placements")).toArray()) {
            QJsonObject placement = value.toObject();
            if (placement.value(QLatin1String("id")).toString() == id)
                continue;
            if (placement.value(QLatin1String("parentId")).toString() == id)
                placement.insert(QStringLiteral("parentId"), up);
            keptPlacements.append(placement);
        }
        working.insert(QStringLiteral("folders"), keptFolders);
        working.insert(QStringLiteral("placements"), keptPlacements);
    } else { // renameObject
        const int index = objectIndex(id);
        if (index < 0)
            return QStringLiteral("INVALID_ARGUMENT");
        if (hub.viewport->sceneLockedIds.contains(id))
            return QStringLiteral("SCOPE_UNSUPPORTED");
        Object& object = objects[std::size_t(index)];
        const QString name = request.value(QLatin1String("name")).toString();
        if (name == object.name)
            return QString();
        object.name = name;
        // A name chosen by hand must not change the object's role on the next derivation.
        QJsonObject roles = working.value(QLatin1String("explicitRoles")).toObject();
        roles.insert(object.id, object.role);
        working.insert(QStringLiteral("explicitRoles"), roles);
        objectsChanged = true;
    }

    const QString check = parseSceneOrganization(working, objects, false);
    if (!check.isEmpty())
        return check;
    if (working == start && !objectsChanged)
        return QString();
    QJsonObject prediction = state;
    const QJsonObject publicForm = publicSceneOrganization(working);
    prediction.insert(QStringLiteral("folders"), publicForm.value(QLatin1String("folders")));
    prediction.insert(QStringLiteral("order"), publicForm.value(QLatin1String("order")));
    QJsonArray entries;
    for (const QJsonValue& value : state.value(QLatin1String("objects")).toArray()) {
        QJsonObject entry = value.toObject();
        const int index = objectIndex(entry.value(QLatin1String("id")).toString());
        if (index >= 0) {
            entry.insert(QStringLiteral("name"), objects[std::size_t(index)].name);
            entry.insert(QStringLiteral("role"), objects[std::size_t(index)].role);
            entry.insert(QStringLiteral("parentId"), objects[std::size_t(index)].parentId);
        }
        entries.append(entry);
    }
    prediction.insert(QStringLiteral("objects"), entries);
    if (replySize(prediction) > maxReplyBytes)
        return QStringLiteral("RESOURCE_LIMIT");

    // Role changes of objects that came from a bridge peer are returned to it with the Lows.
    if (objectsChanged && action != QLatin1String("setFolderExpanded"))
        hub.bridge->recordBridgeRoleChanges(objects);
    // The editor records the change (objects or only the organization) as an undoable scene step.
    if (hub.viewport->editor) {
        const QString refused = hub.viewport->editor->applySceneChange(std::move(objects), working, objectsChanged);
        if (!refused.isEmpty())
            return refused;
        if (objectsChanged)
            hub.viewport->frameObjects(true);
    } else {
        hub.viewport->organization = working;
        if (objectsChanged)
            hub.viewport->setObjects(std::move(objects), true);
    }
    ++hub.viewport->displayGeneration;
    hub.viewport->update();
    if (action == QLatin1String("setFolderExpanded") && hub.workspaceChanged)
        hub.workspaceChanged();
    hub.publish();
    return QString();
}

QString WorkspaceScene::moveSceneItems(const QJsonObject& request, QJsonObject& working, std::vector<Object>& objects,
                                       bool& objectsChanged)
{
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    const QString scope = QStringLiteral("SCOPE_UNSUPPORTED");
    const QJsonValue idsValue = request.value(QLatin1String("ids"));
    if (!idsValue.isArray() || !request.value(QLatin1String("parentId")).isString())
        return invalid;
    const QJsonArray ids = idsValue.toArray();
    if (ids.isEmpty() || ids.size() > maxSceneObjects)
        return invalid;
    const QSet<QString> folders = sceneFolderIds(working);
    auto objectIndex = [&objects](const QString& objectId) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i].id == objectId)
                return int(i);
        }
        return -1;
    };
    const QSet<QString>& locked = hub.viewport->sceneLockedIds;

    // Request order is kept throughout, so names the conversions give do not depend on hashing.
    QStringList requested;
    QSet<QString> requestedSet;
    for (const QJsonValue& value : ids) {
        const QString id = value.toString();
        if (!value.isString() || id.isEmpty() || id.size() > 128 || requestedSet.contains(id)
            || (!folders.contains(id) && objectIndex(id) < 0))
            return invalid;
        requested.append(id);
        requestedSet.insert(id);
    }

    // Items that move along with another requested item are not moved on their own.
    QStringList topLevel;
    for (const QString& id : requested) {
        const int index = objectIndex(id);
        if (index >= 0 && requestedSet.contains(objects[std::size_t(index)].parentId))
            continue;
        const QString parent = scenePlacementParent(working, id);
        bool inside = false;
        for (const QString& folder : requested) {
            if (folder != id && folders.contains(folder) && isSceneFolderWithin(working, parent, folder))
                inside = true;
        }
        if (!inside)
            topLevel.append(id);
    }
    const QString parentId = request.value(QLatin1String("parentId")).toString();
    const QString beforeId = request.value(QLatin1String("beforeId")).toString();
    if (topLevel.isEmpty() || topLevel.contains(parentId) || (!beforeId.isEmpty() && topLevel.contains(beforeId)))
        return invalid;

    QString destination = parentId;
    bool underObject = false;
    if (!parentId.isEmpty() && !folders.contains(parentId)) {
        const int high = objectIndex(parentId);
        if (high < 0)
            return invalid;
        if (objects[std::size_t(high)].role != QLatin1String("reference") || locked.contains(parentId))
            return scope;
        destination = scenePlacementParent(working, parentId);
        underObject = true;
    }

    if (!beforeId.isEmpty()) {
        if (scenePlacement(working, beforeId).isEmpty())
            return invalid;
        const int anchor = objectIndex(beforeId);
        if (underObject) {
            if (anchor < 0 || objects[std::size_t(anchor)].parentId != parentId)
                return invalid;
        } else if (scenePlacementParent(working, beforeId) != destination
                   || (anchor >= 0 && !objects[std::size_t(anchor)].parentId.isEmpty())) {
            return invalid; // a Low anchors nothing outside its High
        }
    }

    QSet<QString> moving(topLevel.begin(), topLevel.end());
    for (const QString& id : topLevel) {
        const int index = objectIndex(id);
        if (index < 0) { // a folder
            if (underObject || isSceneFolderWithin(working, destination, id))
                return invalid;
            for (const Object& object : objects) {
                if (locked.contains(object.id) && isSceneFolderWithin(working, scenePlacementParent(working, object.id), id))
                    return scope;
            }
            QJsonObject folder = sceneFolder(working, id);
            folder.insert(QStringLiteral("parentId"), destination);
            upsertSceneFolder(working, folder);
            continue;
        }
        if (locked.contains(id))
            return scope;
        Object& object = objects[std::size_t(index)];
        if (underObject) {
            if (object.role == QLatin1String("reference")) {
                for (const Object& other : objects) {
                    if (other.parentId == id)
                        return scope; // a High with Lows does not become a Low
                }
            }
            if (object.role != QLatin1String("target")) {
                const QString code = convertToLow(working, object, parentId, objects);
                if (!code.isEmpty())
                    return code;
                objectsChanged = true;
            } else if (object.parentId != parentId) {
                object.parentId = parentId;
                objectsChanged = true;
            }
        } else if (!object.parentId.isEmpty()) {
            const QString code = convertToReference(working, object, objects);
            if (!code.isEmpty())
                return code;
            objectsChanged = true;
        }
        for (const Object& other : objects) {
            if (other.parentId != id)
                continue;
            if (locked.contains(other.id))
                return scope;
            moving.insert(other.id);
        }
    }

    moveScenePlacements(working, moving, destination, beforeId);
    working = hub.viewport->sceneOrganization(working, objects);
    return QString();
}

QString WorkspaceScene::visibilityCommand(const QJsonObject& request)
{
    if (!onlyKeys(request, {QStringLiteral("ids"), QStringLiteral("visible")}))
        return QStringLiteral("INVALID_ARGUMENT");
    if (request.contains(QLatin1String("expectedRevision")) && !isRevisionText(request.value(QLatin1String("expectedRevision"))))
        return QStringLiteral("INVALID_ARGUMENT");
    const QJsonValue idsValue = request.value(QLatin1String("ids"));
    if (!idsValue.isArray() || !request.value(QLatin1String("visible")).isBool())
        return QStringLiteral("INVALID_ARGUMENT");
    const QJsonArray ids = idsValue.toArray();
    if (ids.isEmpty() || ids.size() > maxSceneObjects)
        return QStringLiteral("INVALID_ARGUMENT");
    QSet<QString> requested;
    for (const QJsonValue& value : ids) {
        const QString text = value.toString();
        if (!value.isString() || text.isEmpty() || text.size() > 128 || requested.contains(text))
            return QStringLiteral("INVALID_ARGUMENT");
        requested.insert(text);
    }
    const std::vector<Object>& objects = hub.viewport->objects;
    if (objects.size() > std::size_t(maxSceneObjects))
        return QStringLiteral("RESOURCE_LIMIT");
    QSet<QString> known;
    for (const Object& object : objects) {
        if (object.id.isEmpty() || known.contains(object.id))
            return QStringLiteral("INVALID_ARGUMENT");
        if (object.id.size() > 256 || object.name.size() > 4096 || object.parentId.size() > 256)
            return QStringLiteral("RESOURCE_LIMIT");
        known.insert(object.id);
    }
    for (const QString& id : requested) {
        if (!known.contains(id))
            return QStringLiteral("INVALID_ARGUMENT");
    }
    const QSet<QString> selection = hub.viewport->selectedObjectIds();
    if (selection.size() > maxSceneObjects)
        return QStringLiteral("RESOURCE_LIMIT");
    for (const QString& id : selection) {
        if (id.isEmpty() || id.size() > 256)
            return QStringLiteral("RESOURCE_LIMIT");
    }
    const QJsonObject state = this->state();
    if (request.contains(QLatin1String("expectedRevision"))
        && request.value(QLatin1String("expectedRevision")).toString() != state.value(QLatin1String("revision")).toString())
        return QStringLiteral("STALE_REVISION");
    const QString refusal = sceneRefusal(state, QStringLiteral("setVisibility"));
    if (!refusal.isEmpty())
        return refusal;
    if (!hub.canStartOperation(QStringLiteral("setVisibility")))
        return QStringLiteral("BUSY");
    QJsonObject prediction = state;
    QJsonArray entries;
    const bool visible = request.value(QLatin1String("visible")).toBool();
    for (const QJsonValue& value : state.value(QLatin1String("objects")).toArray()) {
        QJsonObject entry = value.toObject();
        if (requested.contains(entry.value(QLatin1String("id")).toString()))
            entry.insert(QStringLiteral("visible"), visible);
        entries.append(entry);
    }
    prediction.insert(QStringLiteral("objects"), entries);
    if (replySize(prediction) > maxReplyBytes)
        return QStringLiteral("RESOURCE_LIMIT");
    return setObjectsVisible(requested, visible);
}

QString WorkspaceScene::generalSceneCommand(const QString& action, const QJsonObject& request)
{
    const QJsonObject state = this->state();
    const QString expected = request.value(QLatin1String("expectedRevision")).toString();
    if (!expected.isEmpty() && expected != state.value(QLatin1String("revision")).toString())
        return QStringLiteral("STALE_REVISION");
    std::vector<Object>& objects = hub.viewport->objects;

    if (action == QLatin1String("selectObjects")) {
        if (!onlyKeys(request, {QStringLiteral("ids"), QStringLiteral("activeId")})
            || (request.contains(QLatin1String("expectedRevision")) && !request.value(QLatin1String("expectedRevision")).isString())
            || !request.value(QLatin1String("ids")).isArray() || !request.value(QLatin1String("activeId")).isString())
            return QStringLiteral("INVALID_ARGUMENT");
        const QJsonArray ids = request.value(QLatin1String("ids")).toArray();
        if (ids.size() > maxSceneObjects)
            return QStringLiteral("INVALID_ARGUMENT");
        QSet<QString> chosen;
        for (const QJsonValue& value : ids) {
            const QString text = value.toString();
            bool known = false;
            for (const Object& object : objects)
                known = known || object.id == text;
            if (!value.isString() || text.isEmpty() || text.size() > 128 || chosen.contains(text) || !known)
                return QStringLiteral("INVALID_ARGUMENT");
            chosen.insert(text);
        }
        const QString activeId = request.value(QLatin1String("activeId")).toString();
        if (chosen.isEmpty() ? !activeId.isEmpty() : !chosen.contains(activeId))
            return QStringLiteral("INVALID_ARGUMENT");
        int activeIndex = -1;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (!activeId.isEmpty() && objects[i].id == activeId)
                activeIndex = int(i);
        }
        const QString refusal = sceneRefusal(state, action);
        if (!refusal.isEmpty())
            return refusal;
        if (!hub.canStartOperation(action))
            return QStringLiteral("BUSY");
        hub.viewport->setSelectedObjects(chosen, activeIndex);
        hub.viewport->activeIndex = activeIndex;
        hub.viewport->update();
        hub.publish();
        return QString();
    }

    const QJsonObject actions = state.value(QLatin1String("actions")).toObject();
    if (!actions.contains(action) || action == QLatin1String("locked") || action == QLatin1String("isolated"))
        return QStringLiteral("INVALID_ARGUMENT");
    const QString refusal = sceneRefusal(state, action);
    if (!refusal.isEmpty())
        return refusal;
    if (!hub.canStartOperation(action))
        return QStringLiteral("BUSY");
    const QSet<QString> selection = hub.viewport->selectedObjectIds();
    if (action == QLatin1String("toggleSceneLock")) {
        const bool unlock = actions.value(QLatin1String("locked")).toBool();
        for (const QString& id : selection) {
            if (unlock)
                hub.viewport->sceneLockedIds.remove(id);
            else
                hub.viewport->sceneLockedIds.insert(id);
        }
        if (hub.viewport->editor)
            hub.viewport->editor->updateToolOptionsPanel();
        ++hub.viewport->displayGeneration;
        hub.viewport->update();
        hub.publish();
        return QString();
    }
    if (action == QLatin1String("frameSelection")) {
        hub.viewport->frameObjects(false);
        hub.publish();
        return QString();
    }
    if (action == QLatin1String("toggleIsolation")) {
        if (!hub.viewport->isolationVisibility.isEmpty()) {
            for (Object& object : objects) {
                const auto saved = hub.viewport->isolationVisibility.constFind(object.id);
                if (saved != hub.viewport->isolationVisibility.constEnd())
                    object.visible = saved.value();
            }
            hub.viewport->isolationVisibility.clear();
        } else {
            for (Object& object : objects) {
                hub.viewport->isolationVisibility.insert(object.id, object.visible);
                object.visible = selection.contains(object.id);
            }
        }
        ++hub.viewport->isolationGeneration;
        ++hub.viewport->displayGeneration;
        hub.viewport->update();
        hub.publish();
        return QString();
    }
    if (action == QLatin1String("showAll") || action == QLatin1String("hideAll"))
        hub.viewport->isolationVisibility.clear();
    // The action handler performs the scene-level mesh actions itself and reports its own refusals.
    hub.actions->sceneCommandForwarding = true;
    hub.action(action, QJsonObject());
    hub.actions->sceneCommandForwarding = false;
    return QString();
}

} // namespace Retopo
