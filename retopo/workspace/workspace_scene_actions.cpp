// The actions that work directly on the Retopo scene: selection, visibility and isolation (of the
// object under the cursor when nothing is selected), an empty Low under a High, duplicating and
// deleting objects, the symmetry display and the display options.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_scene.h"

#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "meshio/roles.h"
#include "retopo/editor/editor.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_labs.h"

#include <QCursor>
#include <QJsonArray>
#include <QSet>
#include <QUuid>

namespace Retopo {

namespace {

QString newObjectId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The objects whose id is in `start`, in scene order, then breadth first every object whose parent
// is already listed.
QStringList withDescendants(const std::vector<Object>& objects, const QSet<QString>& start)
{
    QStringList list;
    for (const Object& object : objects) {
        if (start.contains(object.id) && !list.contains(object.id))
            list.append(object.id);
    }
    for (int i = 0; i < list.size(); ++i) {
        for (const Object& object : objects) {
            if (object.parentId == list[i] && !list.contains(object.id))
                list.append(object.id);
        }
    }
    return list;
}

// The editor records the new object list as an undoable scene step before the view takes it; false
// when the editor refused it (blocking work), in which case the scene stays as it was.
bool handOverScene(Viewport* viewport, std::vector<Object> list, int active, const QSet<QString>& selection)
{
    if (viewport->editor) {
        if (!viewport->editor->setScene(std::move(list), active, selection, false).isEmpty())
            return false;
    } else {
        viewport->setObjects(std::move(list));
        viewport->setSelectedObjects(selection, active);
    }
    // The camera stays where the artist put it: adding, copying or removing objects does not reframe.
    return true;
}

} // namespace

int WorkspaceScene::objectUnderCursor()
{
    if (!hub.viewport->isVisible())
        return -1;
    const QPoint global = cursorPositionHook ? cursorPositionHook() : QCursor::pos();
    const QPoint local = hub.viewport->mapFromGlobal(global);
    if (!hub.viewport->rect().contains(local))
        return -1;
    QVector3D hit;
    int index = -1;
    if (!hub.viewport->pickSurfaceAt(QPointF(local), hit, index))
        return -1;
    return index >= 0 && index < int(hub.viewport->objects.size()) ? index : -1;
}

bool WorkspaceScene::objectAction(const QString& name, const QJsonObject& arguments)
{
    std::vector<Object>& objects = hub.viewport->objects;
    const int count = int(objects.size());
    const int index = arguments.value(QLatin1String("index")).toInt(-1);
    const bool validIndex = index >= 0 && index < count;
    const int active = hub.viewport->activeIndex;
    const bool validActive = active >= 0 && active < count;
    const bool busy = hub.jobRunning || hub.openingProject;
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    const QSet<QString> selection = hub.viewport->selectedObjectIds();
    auto finish = [this] {
        hub.viewport->invalidateVisibility();
        hub.publish();
        return true;
    };

    if (name == QLatin1String("orbitCenter")) {
        if (validIndex)
            hub.viewport->frameObject(index);
        return finish();
    }
    if (name == QLatin1String("visibility")) {
        if (!validIndex)
            return finish();
        const QString id = objects[std::size_t(index)].id;
        const bool group = arguments.value(QLatin1String("selectedGroup")).toBool(false) && selection.contains(id);
        setObjectsVisible(group ? selection : QSet<QString>{id}, arguments.value(QLatin1String("visible")).toBool(false));
        return finish();
    }
    if (name == QLatin1String("showAll") || name == QLatin1String("hideAll")) {
        const bool visible = name == QLatin1String("showAll");
        for (Object& object : objects)
            object.visible = visible;
        if (visible) {
            hub.viewport->isolatedIds.clear();
            hub.viewport->isolationVisibility.clear();
        }
        ++hub.viewport->displayGeneration;
        return finish();
    }
    if (name == QLatin1String("hideSelected") || name == QLatin1String("isolate")) {
        // The chosen object: the active one with a selection, else the active one when visible,
        // else the object under the cursor.
        int chosen = -1;
        if (!selection.isEmpty() || (validActive && objects[std::size_t(active)].visible)) {
            chosen = validActive ? active : -1;
        } else {
            hub.viewport->activeIndex = -1;
            chosen = objectUnderCursor();
        }
        if (name == QLatin1String("hideSelected")) {
            for (Object& object : objects) {
                if (selection.isEmpty() ? (chosen >= 0 && object.id == objects[std::size_t(chosen)].id)
                                        : selection.contains(object.id))
                    object.visible = false;
            }
            if (selection.isEmpty() && chosen >= 0)
                hub.viewport->activeIndex = -1;
        } else {
            if (chosen < 0)
                return true;
            const QString chosenId = objects[std::size_t(chosen)].id;
            for (Object& object : objects)
                object.visible = selection.isEmpty() ? object.id == chosenId : selection.contains(object.id);
            hub.viewport->frameObject(chosen);
        }
        ++hub.viewport->displayGeneration;
        return finish();
    }
    if (name == QLatin1String("createMesh")) {
        if (busy || editorBusy || !validActive)
            return true;
        // The Low belongs to the High at the top of the active object's parent chain.
        const Object* root = &objects[std::size_t(active)];
        QSet<QString> seen;
        while (!root->parentId.isEmpty()) {
            if (seen.contains(root->id))
                return true;
            seen.insert(root->id);
            const Object* parent = nullptr;
            for (const Object& object : objects) {
                if (object.id == root->parentId)
                    parent = &object;
            }
            if (!parent)
                return true;
            root = parent;
        }
        if (root->role != QLatin1String("reference"))
            return true;
        Object low;
        low.id = newObjectId();
        low.localFrame = root->localFrame;
        low.sourceUpAxis = root->sourceUpAxis;
        low.sourceUpSign = root->sourceUpSign;
        low.name = root->name.isEmpty() ? QStringLiteral("mesh") : root->name;
        low.source = QStringLiteral("@empty");
        low.topology = makeTopology();
        low.geometry = geometryFromTopology(*low.topology, false);
        // The Low naming rule first ("Statue_high" becomes "Statue_low"), then a free name.
        makeTarget(low, root->id);
        QSet<QString> names;
        for (const Object& object : objects)
            names.insert(object.name);
        const QString base = low.name;
        for (int n = 2; names.contains(low.name); ++n)
            low.name = base + QStringLiteral("_%1").arg(n);
        std::vector<Object> list = objects;
        list.push_back(low);
        const int lowIndex = int(list.size()) - 1;
        if (!handOverScene(hub.viewport, std::move(list), lowIndex, {}))
            return true;
        if (hub.viewport->editor)
            hub.viewport->editor->setTool(Editor::CreateTool, true, true);
        return finish();
    }
    if (name == QLatin1String("duplicateSelection")) {
        if (busy || hub.labPreparing || editorBusy || !validActive)
            return true;
        QStringList ids{objects[std::size_t(active)].id};
        for (const Object& object : objects) {
            if (selection.contains(object.id) && !ids.contains(object.id))
                ids.append(object.id);
        }
        for (int i = 0; i < ids.size(); ++i) {
            for (const Object& object : objects) {
                if (object.parentId == ids[i] && !ids.contains(object.id))
                    ids.append(object.id);
            }
        }
        QHash<QString, QString> renamed;
        for (const QString& id : ids)
            renamed.insert(id, newObjectId());
        std::vector<Object> list = objects;
        QSet<QString> newSelection;
        int newActive = -1;
        for (const QString& id : ids) {
            const Object* original = nullptr;
            for (const Object& object : objects) {
                if (object.id == id)
                    original = &object;
            }
            if (!original)
                continue;
            Object copy = Object::detachedCopy(*original);
            copy.id = renamed.value(id);
            if (renamed.contains(copy.parentId))
                copy.parentId = renamed.value(copy.parentId);
            if (!copy.topology && hub.bridge->bridgeSourceIds.contains(id))
                hub.bridge->bridgeSourceIds.insert(copy.id, hub.bridge->bridgeSourceIds.value(id));
            QSet<QString> names;
            for (const Object& object : list)
                names.insert(object.name);
            int n = 2;
            while (names.contains(original->name + QStringLiteral("_%1").arg(n)))
                ++n;
            copy.name = original->name + QStringLiteral("_%1").arg(n);
            list.push_back(copy);
            if (id == ids.front())
                newActive = int(list.size()) - 1;
            if (selection.contains(id))
                newSelection.insert(copy.id);
        }
        if (!handOverScene(hub.viewport, std::move(list), newActive, newSelection))
            return true;
        return finish();
    }
    if (name == QLatin1String("remove") || name == QLatin1String("deleteChild") || name == QLatin1String("deleteSelection")) {
        if (busy || hub.labPreparing || editorBusy || !validActive)
            return true;
        if (name == QLatin1String("deleteChild") && objects[std::size_t(active)].role != QLatin1String("target"))
            return true;
        const QSet<QString> start =
            name == QLatin1String("deleteSelection") ? selection : QSet<QString>{objects[std::size_t(active)].id};
        const QStringList doomed = withDescendants(objects, start);
        for (const QString& id : doomed) {
            if (hub.viewport->sceneLockedIds.contains(id)) {
                hub.statusText = QStringLiteral("Unlock objects before deleting them");
                hub.publish();
                return true;
            }
        }
        std::vector<Object> list;
        for (const Object& object : objects) {
            if (!doomed.contains(object.id))
                list.push_back(object);
        }
        if (!handOverScene(hub.viewport, std::move(list), -1, {}))
            return true;
        return finish();
    }
    if (name == QLatin1String("selectObjects") || name == QLatin1String("select")) {
        QJsonArray ids;
        if (name == QLatin1String("selectObjects"))
            ids = arguments.value(QLatin1String("ids")).toArray();
        if (name == QLatin1String("select") && validIndex)
            ids.append(objects[std::size_t(index)].id);
        QSet<QString> listed;
        for (const QJsonValue& id : ids)
            listed.insert(id.toString());
        QString activeId;
        if (validIndex && listed.contains(objects[std::size_t(index)].id)) {
            activeId = objects[std::size_t(index)].id;
        } else {
            for (const Object& object : objects) {
                if (listed.contains(object.id)) {
                    activeId = object.id;
                    break;
                }
            }
        }
        const QString code = command({{QStringLiteral("action"), QStringLiteral("selectObjects")},
                                      {QStringLiteral("ids"), ids},
                                      {QStringLiteral("activeId"), activeId}});
        if (!code.isEmpty())
            hub.statusText = code;
        return finish();
    }
    if (name == QLatin1String("toggleSymmetry")) {
        if (editorBusy)
            return true;
        hub.viewport->symmetry = !hub.viewport->symmetry;
        hub.viewport->update();
        return finish();
    }
    if (name == QLatin1String("display")) {
        static const QSet<QString> options{
            QStringLiteral("mergeEnabled"), QStringLiteral("mergeRadius"),   QStringLiteral("snapToGeometry"),
            QStringLiteral("snapTarget"),   QStringLiteral("snapStep"),      QStringLiteral("lowEdges"),
            QStringLiteral("highSmooth"),   QStringLiteral("wire"),          QStringLiteral("xray"),
            QStringLiteral("targetBackfaces"), QStringLiteral("orthographic"), QStringLiteral("grid"),
            QStringLiteral("opacity"),      QStringLiteral("material"),      QStringLiteral("vertexColor"),
            QStringLiteral("memoryStatistics"), QStringLiteral("retopologyOverlay"), QStringLiteral("retopologyOffset")};
        static const QSet<QString> viewStateKeys{
            QStringLiteral("symmetrySpace"),  QStringLiteral("symmetryShowAxes"), QStringLiteral("symmetrySourceSide"),
            QStringLiteral("symmetrySnap"),   QStringLiteral("symmetryAutoMerge"), QStringLiteral("symmetryMergePercent"),
            QStringLiteral("symmetry"),       QStringLiteral("symmetryX"),        QStringLiteral("symmetryY"),
            QStringLiteral("symmetryZ"),      QStringLiteral("wire"),             QStringLiteral("xray"),
            QStringLiteral("grid"),           QStringLiteral("orthographic"),     QStringLiteral("material"),
            QStringLiteral("opacity"),        QStringLiteral("fillAssistance"),   QStringLiteral("snapToGeometry"),
            QStringLiteral("surfaceOffset"),  QStringLiteral("childOffset"),      QStringLiteral("surfaceOverlay"),
            QStringLiteral("targetBackfaces"), QStringLiteral("upAxis"),          QStringLiteral("upSign")};
        const QString key = arguments.value(QLatin1String("key")).toString();
        const QJsonValue value = arguments.value(QLatin1String("value"));
        if (!options.contains(key)) {
            // Symmetry settings change the mirrored edit, so they wait for the editor.
            if (key.startsWith(QLatin1String("symmetry")) && editorBusy)
                return true;
            if (viewStateKeys.contains(key)) {
                QJsonObject state = hub.viewport->viewState(true);
                state.insert(key, value);
                hub.viewport->restoreViewState(state);
            }
            return finish();
        }
        if (key == QLatin1String("memoryStatistics")) {
            const bool previewBusy = hub.bakePreview->isRunning() || hub.bakePreview->isHeld();
            if (busy || hub.labPreparing || !hub.labs->pendingLab.isEmpty() || hub.viewport->uploadJob || editorBusy
                || previewBusy)
                return true;
            // The statistics are opened from the view's own control; the action only closes them.
            if (value.toBool(false))
                return true;
        }
        hub.viewport->setViewOption(key, value);
        return finish();
    }
    // Any other name that reaches the scene path only repaints and publishes.
    finish();
    return false;
}

} // namespace Retopo
