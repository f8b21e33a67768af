// The Retopo scene's state and revision for automation and the scene panel, the visibility of its
// objects and the Retopo lab's summary.

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace_scene.h"

#include "bake/viewport.h"
#include "bake/workspace.h"
#include "retopo/model/scene_organization.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_labs.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace Retopo {

namespace {

const std::vector<Object>& noObjects()
{
    static const std::vector<Object> none;
    return none;
}

// The selection closed over children: every object whose parent is in the set joins it.
QSet<QString> expandedSelection(const std::vector<Object>& objects, QSet<QString> selection)
{
    for (bool grew = true; grew;) {
        grew = false;
        for (const Object& object : objects) {
            if (!object.parentId.isEmpty() && selection.contains(object.parentId) && !selection.contains(object.id)) {
                selection.insert(object.id);
                grew = true;
            }
        }
    }
    return selection;
}

// Walks up from the active object to the top of its parent chain, stopping at a missing parent, at
// a parent without a parent of its own, or at a repeat.
const Object* activeRoot(const std::vector<Object>& objects, std::size_t active)
{
    QHash<QString, const Object*> byId;
    for (const Object& object : objects)
        byId.insert(object.id, &object);
    const Object* current = &objects[active];
    QSet<QString> visited{current->id};
    while (!current->parentId.isEmpty()) {
        const Object* parent = byId.value(current->parentId);
        if (!parent)
            break;
        if (parent->parentId.isEmpty()) {
            current = parent;
            break;
        }
        if (visited.contains(parent->id))
            break;
        visited.insert(parent->id);
        current = parent;
    }
    return current;
}

} // namespace

WorkspaceScene::WorkspaceScene(Workspace& hub)
    : hub(hub)
{
}

std::int64_t WorkspaceScene::revision() const
{
    if (!hub.viewport)
        return snapshot.update(noObjects(), 0, 2, 1);
    const Viewport& view = *hub.viewport;
    return snapshot.update(view.objects, view.geometryGeneration, view.upAxis, view.upSign);
}

QJsonObject WorkspaceScene::state() const
{
    const Viewport* view = hub.viewport;
    const std::vector<Object>& objects = view ? view->objects : noObjects();
    const QJsonObject organization = view ? view->sceneOrganization(view->organization, objects)
                                          : normalizeSceneOrganization({}, objects);
    const QSet<QString> locked = view ? view->sceneLockedIds : QSet<QString>();

    // 1. Selection.
    const QSet<QString> selection = view ? view->selectedObjectIds() : QSet<QString>();
    QStringList sortedSelection(selection.begin(), selection.end());
    std::sort(sortedSelection.begin(), sortedSelection.end());
    const QSet<QString> expanded = expandedSelection(objects, selection);

    // 2. Objects.
    QJsonArray objectEntries;
    bool expandedHasLocked = false;
    bool allSelectedLocked = !selection.isEmpty();
    bool anyUnlocked = false;
    for (const Object& object : objects) {
        const bool isLocked = locked.contains(object.id);
        objectEntries.append(QJsonObject{{QStringLiteral("id"), object.id},
                                         {QStringLiteral("name"), object.name},
                                         {QStringLiteral("role"), object.role},
                                         {QStringLiteral("parentId"), object.parentId},
                                         {QStringLiteral("visible"), object.visible},
                                         {QStringLiteral("locked"), isLocked}});
        expandedHasLocked = expandedHasLocked || (isLocked && expanded.contains(object.id));
        if (selection.contains(object.id) && !isLocked)
            allSelectedLocked = false;
        anyUnlocked = anyUnlocked || !isLocked;
    }

    // 3. Active object and its root.
    const int activeIndex = view ? view->activeIndex : -1;
    const bool hasActive = activeIndex >= 0 && std::size_t(activeIndex) < objects.size();
    bool rootIsUnlockedReference = false;
    if (hasActive) {
        const Object* root = activeRoot(objects, std::size_t(activeIndex));
        rootIsUnlockedReference = root->role == QLatin1String("reference") && !locked.contains(root->id);
    }

    // 4. Readiness and actions.
    const bool ready = !hub.jobRunning && !hub.openingProject && !hub.labPreparing && hub.labs->pendingLab.isEmpty()
        && !(view && view->editor && view->editor->hasBlockingWork()) && hub.currentLabId() == QLatin1String("retopo");
    const bool selected = !selection.isEmpty();
    const bool hasObjects = !objects.empty();
    const bool isolated = view && !view->isolationVisibility.isEmpty();
    const QJsonObject actions{
        {QStringLiteral("createMesh"), ready && rootIsUnlockedReference},
        {QStringLiteral("deleteSelection"), ready && selected && !expandedHasLocked},
        {QStringLiteral("duplicateSelection"), ready && selected},
        {QStringLiteral("toggleIsolation"), ready && (selected || isolated)},
        {QStringLiteral("frameSelection"), ready && selected},
        {QStringLiteral("toggleSceneLock"), ready && selected},
        {QStringLiteral("showAll"), ready && hasObjects},
        {QStringLiteral("hideAll"), ready && hasObjects},
        {QStringLiteral("locked"), allSelectedLocked},
        {QStringLiteral("isolated"), isolated},
        {QStringLiteral("createFolder"), ready},
        {QStringLiteral("renameFolder"), ready},
        {QStringLiteral("deleteFolder"), ready},
        {QStringLiteral("setFolderExpanded"), ready},
        {QStringLiteral("moveSceneItems"), ready},
        {QStringLiteral("renameObject"), ready && anyUnlocked},
        {QStringLiteral("selectObjects"), ready},
        {QStringLiteral("setVisibility"), ready && hasObjects},
    };

    // 5. Active id.
    const QString activeId = hasActive ? objects[std::size_t(activeIndex)].id : QString();

    // 6. Revision token: what the state shows, plus the mesh revision, minus what only availability
    // changes. The organization enters in its revision form (no archived topologies); folders being
    // opened or closed enter through the public folders. QJsonObject keeps its keys sorted, so the
    // compact text is canonical.
    const QJsonObject publicForm = publicSceneOrganization(organization);
    const QJsonArray selectedIds = QJsonArray::fromStringList(sortedSelection);
    const QJsonObject revisionSource{
        {QStringLiteral("folders"), publicForm.value(QLatin1String("folders"))},
        {QStringLiteral("objects"), objectEntries},
        {QStringLiteral("selectedIds"), selectedIds},
        {QStringLiteral("activeId"), activeId},
        {QStringLiteral("meshRevision"), QString::number(revision())},
        {QStringLiteral("isolated"), isolated},
        {QStringLiteral("organization"), revisionSceneOrganization(organization)},
    };
    const QByteArray text = QJsonDocument(revisionSource).toJson(QJsonDocument::Compact);
    const QString revision = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());

    // 7. The snapshot.
    return QJsonObject{
        {QStringLiteral("lab"), QStringLiteral("retopo")},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("objects"), objectEntries},
        {QStringLiteral("selectedIds"), selectedIds},
        {QStringLiteral("activeId"), activeId},
        {QStringLiteral("actions"), actions},
        {QStringLiteral("folders"), publicForm.value(QLatin1String("folders"))},
        {QStringLiteral("order"), publicForm.value(QLatin1String("order"))},
    };
}

QString WorkspaceScene::setObjectsVisible(const QSet<QString>& ids, bool visible, bool* changed)
{
    if (changed)
        *changed = false;
    if (ids.isEmpty())
        return QStringLiteral("INVALID_ARGUMENT");
    QSet<QString> known;
    for (const Object& object : hub.viewport->objects) {
        if (object.id.isEmpty() || known.contains(object.id))
            return QStringLiteral("INVALID_ARGUMENT");
        known.insert(object.id);
    }
    for (const QString& id : ids) {
        if (id.isEmpty() || !known.contains(id))
            return QStringLiteral("INVALID_ARGUMENT");
    }
    bool differs = false;
    for (const Object& object : hub.viewport->objects)
        differs = differs || (ids.contains(object.id) && object.visible != visible);
    if (!differs)
        return QString();
    for (Object& object : hub.viewport->objects) {
        if (ids.contains(object.id))
            object.visible = visible;
    }
    hub.viewport->invalidateVisibility();
    if (changed)
        *changed = true;
    hub.publish();
    return QString();
}

QJsonObject WorkspaceScene::retopoSummary() const
{
    QJsonObject summary = hub.viewport->editor->statusJson();
    qint64 references = 0;
    qint64 targets = 0;
    qint64 vertices = 0;
    qint64 faces = 0;
    for (const Object& object : hub.viewport->objects) {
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
    summary.insert(QStringLiteral("objectCount"), double(hub.viewport->objects.size()));
    summary.insert(QStringLiteral("referenceObjectCount"), double(references));
    summary.insert(QStringLiteral("targetObjectCount"), double(targets));
    summary.insert(QStringLiteral("topologyVertexCount"), double(vertices));
    summary.insert(QStringLiteral("topologyFaceCount"), double(faces));
    summary.insert(QStringLiteral("busy"), hub.isBusy() || hub.bridge->bridgeImportPending);
    return summary;
}

} // namespace Retopo
