// The scene hand-over from the workspace and what decides and refreshes the edit scope: availability,
// enabling the panels, rebuilding the target's Geometry and the visibility of a point.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/model/deletion_steps.h"
#include "retopo/model/result_codes.h"
#include "retopo/model/topology_digest.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/view/viewport.h"

#include <QPointer>
#include <QFrame>
#include <QWidget>

namespace Retopo {

namespace {


const Object* findObject(const std::vector<Object>& objects, const QString& id)
{
    for (const Object& object : objects)
        if (object.id == id)
            return &object;
    return nullptr;
}

} // namespace

QString Editor::setScene(std::vector<Object> objects, int activeIndex, const QSet<QString>& selectedIds,
                         bool checkChanged)
{
    brushTool().dropRestoreReference();
    // The caller learns that its scene was not taken; it stays as it was.
    if (hasBlockingWork())
        return busyCode;
    Viewport* view = viewport();
    HistoryEntry entry;
    entry.isScene = true;
    entry.verifyObjects = checkChanged;
    entry.organizationBefore = view->organization;
    entry.organizationAfter = Viewport::sceneOrganization(view->organization, objects);
    entry.objectsBefore = cloneObjectsDeep(view->objects);
    entry.objectsAfter = cloneObjectsDeep(objects);
    entry.activeIndexBefore = view->activeIndex;
    entry.activeIndexAfter = activeIndex;
    entry.selectedObjectsBefore = view->selectedObjectIds();
    entry.selectedObjectsAfter = selectedIds;
    if (activeIndex >= 0 && std::size_t(activeIndex) < objects.size())
        entry.selectedObjectsAfter.insert(objects[std::size_t(activeIndex)].id);
    // The changed objects are always known, so an undo restores exactly them; checkChanged decides only
    // whether they are verified before the undo.
    for (const Object& object : objects) {
        const Object* current = findObject(view->objects, object.id);
        if (!current || current->topology != object.topology || current->geometry != object.geometry
            || current->name != object.name || current->role != object.role || current->parentId != object.parentId
            || current->localFrame != object.localFrame)
            entry.changedObjectIds.insert(object.id);
    }
    const QSet<QString> selected = entry.selectedObjectsAfter;
    pushHistory(std::move(entry));
    view->setObjects(std::move(objects));
    view->setSelectedObjects(selected, activeIndex);
    selectedVertices.clear();
    selectedEdges.clear();
    selectionAnchor = -1;
    refreshToolAfterSceneChange();
    view->invalidateGeometry();
    return {};
}

QString Editor::applySceneChange(std::vector<Object> objects, const QJsonObject& organization, bool fullScene)
{
    if (hasBlockingWork())
        return busyCode;
    Viewport* view = viewport();
    HistoryEntry entry;
    entry.isScene = true;
    entry.verifyObjects = fullScene;
    entry.checkSurfaces = true;
    entry.organizationOnly = !fullScene;
    entry.organizationBefore = view->organization;
    entry.organizationAfter = organization;
    entry.objectsBefore = fullScene ? cloneObjectsDeep(view->objects) : view->objects;
    entry.objectsAfter = fullScene ? cloneObjectsDeep(objects) : objects;
    entry.activeIndexBefore = entry.activeIndexAfter = view->activeIndex;
    entry.selectedObjectsBefore = entry.selectedObjectsAfter = view->selectedObjectIds();
    // Computed for every change; only a full scene change verifies them before an undo.
    for (const Object& object : objects) {
        const Object* current = findObject(view->objects, object.id);
        if (!current || current->role != object.role || current->parentId != object.parentId
            || current->name != object.name || current->topology != object.topology
            || current->geometry != object.geometry)
            entry.changedObjectIds.insert(object.id);
    }
    for (const Object& object : objects) {
        if (!entry.changedObjectIds.contains(object.id))
            continue;
        const Object* current = findObject(view->objects, object.id);
        if (current && current->geometry)
            entry.surfaceDigestsBefore.insert(object.id, topologyDigest(*current->geometry, true));
        if (object.geometry)
            entry.surfaceDigestsAfter.insert(object.id, topologyDigest(*object.geometry, true));
    }
    pushHistory(std::move(entry));
    view->organization = organization;
    if (!fullScene) {
        view->update();
    } else {
        const QSet<QString> selected = view->selectedObjectIds();
        const int active = view->activeIndex;
        view->setObjects(std::move(objects));
        view->setSelectedObjects(selected, active);
        clearComponentSelection(true);
        refreshToolAfterSceneChange();
    }
    if (view->sceneEditedCallback)
        view->sceneEditedCallback();
    else
        notifyViewChanged();
    return {};
}

void Editor::refreshToolAfterSceneChange()
{
    positionPreviewCache.reset();
    positionPreviewObjectId.clear();
    QPointer<Editor> self(this);
    // What belonged to the old scene ends without being committed.
    brushTool().endStroke(false);
    endSubtractDrag(false);
    createTool().cancelPlacement();
    // A scene, history or automatic retopology change invalidates any loop tools preview.
    closeLoopTools();
    if (sceneChangedCallback) {
        const std::function<void()> callback = sceneChangedCallback;
        callback();
    }
    if (!self)
        return;
    fadeRecords.clear();
    if (targetObject())
        setTool(CreateTool, true, false);
    else
        updateToolOptionsPanel();
}

QJsonObject Editor::editAvailability() const
{
    const Viewport* view = viewport();
    QJsonObject result = functionSettings.toJson();
    QString reason;
    const Object* active = view && view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size()
        ? &view->objects[std::size_t(view->activeIndex)]
        : nullptr;
    if (isBusy() || view->inputBlocked || view->isBusy() || view->hasBakePreviewForActive())
        reason = QStringLiteral("Finish the current operation");
    else if (!active || active->role != QLatin1String("target") || !active->topology || !active->geometry
             || active->topology->positions.empty())
        reason = QStringLiteral("Select an editable Low mesh");
    else if (!active->visible || view->sceneLockedIds.contains(active->id))
        reason = QStringLiteral("Show and unlock the selected Low mesh");
    else if (!view->isolationRegions.empty())
        reason = QStringLiteral("Reset surface isolation before changing the whole mesh");
    result.insert(QStringLiteral("available"), reason.isEmpty());
    result.insert(QStringLiteral("disabledReason"), reason);
    return result;
}

void Editor::setEditingEnabled(bool enabled)
{
    if (!enabled) {
        if (sceneChangedCallback) {
            QPointer<Editor> self(this);
            const std::function<void()> callback = sceneChangedCallback;
            callback();
            if (!self)
                return;
        }
        endSubtractDrag(false);
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{toolShelf, toolOptions, inspectorShelfHost.data()})
        if (widget)
            widget->setEnabled(enabled);
}

void Editor::editTopology(bool fastPath)
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    const Topology& topology = *target->topology;
    if (fastPath && pointerGestureActive && topology.positions.size() == editBase.positions.size()
        && topology.faces == editBase.faces && topology.edges == editBase.edges) {
        refreshTargetGeometry();
        return;
    }
    if (hasBlockingWork()) {
        Topology copy = topology;
        remapUvConstraints(editBase, copy, false, false);
        target->geometry = geometryFromTopology(copy, false);
    } else {
        target->geometry = geometryFromTopology(topology, false);
    }
    Viewport* view = viewport();
    view->invalidateGeometry();
    notifyViewChanged();
}

void Editor::refreshTargetGeometry()
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    if (!positionPreviewCache)
        positionPreviewCache = std::make_shared<TopologyPreviewCache>();
    positionPreviewObjectId = target->id;
    target->geometry = updateGeometryFromTopology(*target->topology, *positionPreviewCache);
    viewport()->invalidateGeometry();
    notifyViewChanged();
}

bool Editor::isPointVisible(QVector3D& point, float tolerance) const
{
    Viewport* view = viewport();
    const bool activeValid = view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size();
    if (view->retopologyOverlay && activeValid)
        return view->isSurfacePointVisible(view->objects[std::size_t(view->activeIndex)], point, false);
    if (activeValid)
        point = view->applySurfaceOffset(view->objects[std::size_t(view->activeIndex)], point);
    const QPointF screen = worldToScreen(point);
    QVector3D hit;
    int index = -1;
    if (screen.x() < -1e8 || !view->pickSurfaceAt(screen, hit, index))
        return true;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const float offset = view->retopologyOverlay ? view->retopologyOffset : 0.0f;
    return viewMatrix.map(point).z() + tolerance + offset >= viewMatrix.map(hit).z();
}

} // namespace Retopo
