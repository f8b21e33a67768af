// The Retopo view's state: the view-state JSON and its restore, single options, selection,
// isolation, the object list and the scene organisation.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "meshio/roles.h"
#include "ui/camera_point_transition.h"

#include <QJsonArray>
#include <QWidget>

#include <cmath>

namespace Retopo {

namespace {


bool isInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::floor(d) == d;
}

bool finiteIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d >= low && d <= high;
}

// A bool when the value is one, else the default ("missing" covers a wrong type).
bool readBool(const QJsonObject& state, const char* key, bool fallback)
{
    const QJsonValue value = state.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

double readNumber(const QJsonObject& state, const char* key, double fallback)
{
    const QJsonValue value = state.value(QLatin1String(key));
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : fallback;
}

} // namespace

QJsonObject Viewport::viewState(bool withToolOptions) const
{
    QJsonObject state;
    state.insert(QStringLiteral("distance"), double(distance));
    state.insert(QStringLiteral("yaw"), double(yaw));
    state.insert(QStringLiteral("pitch"), double(pitch));
    state.insert(QStringLiteral("pivot"), QJsonArray{double(pivot.x()), double(pivot.y()), double(pivot.z())});
    state.insert(QStringLiteral("upAxis"), upAxis);
    state.insert(QStringLiteral("upSign"), upSign);
    state.insert(QStringLiteral("orthographic"), orthographic);
    state.insert(QStringLiteral("material"), material);
    state.insert(QStringLiteral("opacity"), double(opacity));
    state.insert(QStringLiteral("wire"), wire);
    state.insert(QStringLiteral("flat"), true);
    state.insert(QStringLiteral("backfaces"), false);
    state.insert(QStringLiteral("contour"), false);
    state.insert(QStringLiteral("xray"), xray);
    state.insert(QStringLiteral("grid"), grid);
    state.insert(QStringLiteral("surfaceOverlay"), surfaceOverlay);
    state.insert(QStringLiteral("targetBackfaces"), targetBackfaces);
    state.insert(QStringLiteral("childOffset"), double(childOffset));
    state.insert(QStringLiteral("retopologyOverlay"), retopologyOverlay);
    state.insert(QStringLiteral("retopologyOffset"), double(retopologyOffset));
    state.insert(QStringLiteral("vertexColor"), vertexColor);
    state.insert(QStringLiteral("highSmooth"), highSmooth);
    state.insert(QStringLiteral("lowEdges"), lowEdges);
    state.insert(QStringLiteral("snapToGeometry"), snapToGeometry);
    state.insert(QStringLiteral("snapTarget"), snapTarget);
    state.insert(QStringLiteral("snapStep"), double(snapStep));
    state.insert(QStringLiteral("surfaceOffset"), double(surfaceOffset));
    state.insert(QStringLiteral("fillAssistance"), fillAssistance);
    state.insert(QStringLiteral("mergeEnabled"), mergeEnabled);
    state.insert(QStringLiteral("mergeRadius"), double(mergeRadius));
    state.insert(QStringLiteral("symmetry"), symmetry);
    state.insert(QStringLiteral("symmetryX"), symmetryX);
    state.insert(QStringLiteral("symmetryY"), symmetryY);
    state.insert(QStringLiteral("symmetryZ"), symmetryZ);
    state.insert(QStringLiteral("symmetrySpace"), symmetrySpace);
    state.insert(QStringLiteral("symmetrySourceSide"), symmetrySourceSide);
    state.insert(QStringLiteral("symmetrySnap"), symmetrySnap);
    state.insert(QStringLiteral("symmetryAutoMerge"), symmetryAutoMerge);
    state.insert(QStringLiteral("symmetryMergePercent"), double(symmetryMergePercent));
    state.insert(QStringLiteral("symmetryShowAxes"), symmetryShowAxes);
    state.insert(QStringLiteral("orbitPointPinned"), orbitPointPinned);
    state.insert(QStringLiteral("orbitObjectId"), orbitObjectId);
    state.insert(QStringLiteral("selected"), activeIndex);
    QJsonArray selected;
    for (const Object& object : objects)
        if (selectedIds.contains(object.id))
            selected.append(object.id);
    state.insert(QStringLiteral("selectedObjectIds"), selected);
    QJsonArray locked;
    for (const QString& id : sceneLockedIds)
        locked.append(id);
    state.insert(QStringLiteral("sceneLockedIds"), locked);
    state.insert(QStringLiteral("toolOptions"), withToolOptions && viewEditor() ? viewEditor()->toolState() : QJsonObject());
    return state;
}

bool Viewport::restoreViewState(const QJsonObject& state)
{
    pivotTransition->stop();
    if (state.isEmpty())
        return true;

    // Validation first: nothing changes unless every check passes.
    const QJsonValue upSignValue = state.value(QStringLiteral("upSign"));
    if (!upSignValue.isUndefined() && !(isInteger(upSignValue) && std::abs(upSignValue.toDouble()) == 1))
        return false;
    const QJsonArray pivotArray = state.value(QStringLiteral("pivot")).toArray();
    if (!state.value(QStringLiteral("pivot")).isArray() || pivotArray.size() != 3)
        return false;
    for (const QJsonValue& element : pivotArray)
        if (!element.isDouble() || !std::isfinite(element.toDouble()))
            return false;
    for (const char* key : {"yaw", "pitch", "distance"}) {
        const QJsonValue value = state.value(QLatin1String(key));
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return false;
    }
    if (!(state.value(QStringLiteral("distance")).toDouble() > 0))
        return false;
    const QJsonValue upAxisValue = state.value(QStringLiteral("upAxis"));
    if (!isInteger(upAxisValue) || upAxisValue.toDouble() < 0 || upAxisValue.toDouble() > 2)
        return false;
    if (!finiteIn(state.value(QStringLiteral("opacity")), 0, 1))
        return false;
    const QJsonValue materialValue = state.value(QStringLiteral("material"));
    if (!isInteger(materialValue) || materialValue.toDouble() < 0 || materialValue.toDouble() > 2)
        return false;
    auto optionalBool = [&](const char* key) {
        const QJsonValue value = state.value(QLatin1String(key));
        return value.isUndefined() || value.isBool();
    };
    auto optionalRange = [&](const char* key, double low, double high) {
        const QJsonValue value = state.value(QLatin1String(key));
        return value.isUndefined() || finiteIn(value, low, high);
    };
    if (!optionalBool("snapToGeometry"))
        return false;
    const QJsonValue snapTargetValue = state.value(QStringLiteral("snapTarget"));
    if (!snapTargetValue.isUndefined()
        && !(snapTargetValue.isString() && Viewport::snapTargets().contains(snapTargetValue.toString())))
        return false;
    if (!optionalRange("snapStep", 0, 1000000) || !optionalBool("lowEdges") || !optionalBool("highSmooth")
        || !optionalBool("vertexColor") || !optionalBool("orbitPointPinned") || !optionalBool("retopologyOverlay")
        || !optionalRange("retopologyOffset", 0, 1000000) || !optionalRange("surfaceOffset", 0, 100)
        || !optionalRange("childOffset", 0, 200))
        return false;
    const double newYaw = state.value(QStringLiteral("yaw")).toDouble();
    const double newDistance = state.value(QStringLiteral("distance")).toDouble();
    if (std::abs(newYaw) > 1e9 || newDistance > 1e18 || newDistance < 1e-12)
        return false;
    for (const QJsonValue& element : pivotArray)
        if (std::abs(element.toDouble()) > 1e12)
            return false;

    const bool newVertexColor = readBool(state, "vertexColor", false);
    if (newVertexColor != vertexColor)
        buffersDirty = true;
    vertexColor = newVertexColor;
    lowEdges = readBool(state, "lowEdges", true);
    highSmooth = readBool(state, "highSmooth", true);
    orbitPointPinned = readBool(state, "orbitPointPinned", false);
    symmetrySpace = state.value(QStringLiteral("symmetrySpace")).toInt(0) == 1 && isInteger(state.value(QStringLiteral("symmetrySpace"))) ? 1 : 0;
    symmetrySourceSide = readNumber(state, "symmetrySourceSide", 1) < 0 ? -1 : 1;
    symmetrySnap = readBool(state, "symmetrySnap", false);
    symmetryAutoMerge = readBool(state, "symmetryAutoMerge", false);
    symmetryMergePercent = float(std::clamp(readNumber(state, "symmetryMergePercent", 0.1), 0.0, 5.0));
    symmetryShowAxes = readBool(state, "symmetryShowAxes", true);
    mergeEnabled = readBool(state, "mergeEnabled", symmetryAutoMerge);
    mergeRadius = float(std::clamp(readNumber(state, "mergeRadius", 12), 2.0, 200.0));
    fillAssistance = readBool(state, "fillAssistance", false);

    const bool newSnap = readBool(state, "snapToGeometry", true);
    const QString newTarget = snapTargetValue.isString() ? snapTargetValue.toString() : QStringLiteral("face");
    const float newStep = float(readNumber(state, "snapStep", 0));
    const bool snappingChanged = newSnap != snapToGeometry || newTarget != snapTarget || newStep != snapStep;
    snapToGeometry = newSnap;
    snapTarget = newTarget;
    snapStep = newStep;
    if (snappingChanged && viewEditor())
        viewEditor()->snappingChanged();

    if (state.contains(QStringLiteral("sceneLockedIds"))) {
        sceneLockedIds.clear();
        for (const QJsonValue& id : state.value(QStringLiteral("sceneLockedIds")).toArray())
            if (id.isString())
                sceneLockedIds.insert(id.toString());
    }

    retopologyOverlay = readBool(state, "retopologyOverlay", true);
    retopologyOffset = float(readNumber(state, "retopologyOffset", 0.01));
    surfaceOffset = float(readNumber(state, "surfaceOffset", 0));
    symmetry = readBool(state, "symmetry", false);
    symmetryX = readBool(state, "symmetryX", true);
    symmetryY = readBool(state, "symmetryY", false);
    symmetryZ = readBool(state, "symmetryZ", false);
    yaw = float(newYaw);
    pitch = std::clamp(float(state.value(QStringLiteral("pitch")).toDouble()), -pitchLimit, pitchLimit);
    distance = float(newDistance);
    pivot = QVector3D(float(pivotArray[0].toDouble()), float(pivotArray[1].toDouble()), float(pivotArray[2].toDouble()));
    upAxis = int(upAxisValue.toDouble());
    upSign = upSignValue.isUndefined() ? 1 : int(upSignValue.toDouble());
    orthographic = readBool(state, "orthographic", false);
    wire = readBool(state, "wire", false);
    xray = readBool(state, "xray", false);
    surfaceOverlay = readBool(state, "surfaceOverlay", true);
    targetBackfaces = readBool(state, "targetBackfaces", true);
    // A state written before the grid became an option has no "grid": the grid stays shown.
    grid = readBool(state, "grid", true);
    opacity = float(state.value(QStringLiteral("opacity")).toDouble());
    childOffset = float(readNumber(state, "childOffset", 5));
    material = int(materialValue.toDouble());

    int selected = isInteger(state.value(QStringLiteral("selected"))) ? int(state.value(QStringLiteral("selected")).toDouble()) : -1;
    if (selected < -1 || selected >= int(objects.size()))
        selected = -1;
    QSet<QString> ids;
    for (const QJsonValue& id : state.value(QStringLiteral("selectedObjectIds")).toArray())
        if (id.isString())
            ids.insert(id.toString());
    if (selected >= 0)
        ids.insert(objects[size_t(selected)].id);
    setSelectedObjects(ids, selected);

    orbitObjectId = state.value(QStringLiteral("orbitObjectId")).toString();
    bool orbitKept = false;
    for (const Object& object : objects) {
        if (object.id == orbitObjectId) {
            orbitKept = object.parentId.isEmpty() && object.geometry && !object.geometry->vertices.empty();
            break;
        }
    }
    if (!orbitKept)
        orbitObjectId.clear();

    // Tool options reset the tool only when a state carries some that differ: a state without them
    // (or with an empty object) leaves the tool as it is.
    const QJsonObject toolOptions = state.value(QStringLiteral("toolOptions")).toObject();
    if (viewEditor() && !toolOptions.isEmpty() && toolOptions != viewEditor()->toolState())
        viewEditor()->restoreToolState(toolOptions);
    ++viewRestoreCount;
    update();
    return true;
}

const QStringList& Viewport::snapTargets()
{
    static const QStringList names = {QStringLiteral("increment"), QStringLiteral("grid"),
                                      QStringLiteral("vertex"),    QStringLiteral("edge"),
                                      QStringLiteral("face"),      QStringLiteral("volume"),
                                      QStringLiteral("edgeCenter"), QStringLiteral("edgePerpendicular"),
                                      QStringLiteral("faceCenter")};
    return names;
}

bool Viewport::setViewOption(const QString& key, const QJsonValue& value, bool* changed)
{
    if (changed)
        *changed = false;
    bool differs = false;
    auto setBool = [&](bool& member) {
        if (!value.isBool())
            return false;
        differs = member != value.toBool();
        member = value.toBool();
        return true;
    };
    auto setFloat = [&](float& member, double low, double high) {
        if (!finiteIn(value, low, high))
            return false;
        const float next = float(value.toDouble());
        differs = member != next;
        member = next;
        return true;
    };
    bool accepted = false;
    if (key == QStringLiteral("memoryStatistics")) {
        accepted = value.isBool() && !value.toBool();
        if (accepted && window()->property("memoryStatisticsVisible").toBool() != false) {
            window()->setProperty("memoryStatisticsVisible", false);
            differs = true;
        }
    } else if (key == QStringLiteral("snapToGeometry")) {
        accepted = setBool(snapToGeometry);
        if (differs && viewEditor())
            viewEditor()->snappingChanged();
    } else if (key == QStringLiteral("snapTarget")) {
        accepted = value.isString() && Viewport::snapTargets().contains(value.toString());
        if (accepted) {
            differs = snapTarget != value.toString();
            snapTarget = value.toString();
            if (differs && viewEditor())
                viewEditor()->snappingChanged();
        }
    } else if (key == QStringLiteral("snapStep")) {
        accepted = setFloat(snapStep, 0, 1000000);
        if (differs && viewEditor())
            viewEditor()->snappingChanged();
    } else if (key == QStringLiteral("mergeEnabled")) {
        accepted = value.isBool();
        if (accepted) {
            differs = mergeEnabled != value.toBool() || symmetryAutoMerge != value.toBool();
            mergeEnabled = symmetryAutoMerge = value.toBool();
        }
    } else if (key == QStringLiteral("mergeRadius")) {
        accepted = setFloat(mergeRadius, 2, 200);
    } else if (key == QStringLiteral("lowEdges")) {
        accepted = setBool(lowEdges);
    } else if (key == QStringLiteral("highSmooth")) {
        accepted = setBool(highSmooth);
    } else if (key == QStringLiteral("vertexColor")) {
        accepted = setBool(vertexColor);
        if (differs)
            buffersDirty = true;
    } else if (key == QStringLiteral("retopologyOverlay")) {
        accepted = setBool(retopologyOverlay);
        if (differs)
            invalidateVisibility();
    } else if (key == QStringLiteral("retopologyOffset")) {
        accepted = setFloat(retopologyOffset, 0, 1000000);
        if (differs)
            invalidateVisibility();
    } else if (key == QStringLiteral("grid")) {
        accepted = setBool(grid);
    } else if (key == QStringLiteral("wire")) {
        accepted = setBool(wire);
    } else if (key == QStringLiteral("xray")) {
        accepted = setBool(xray);
    } else if (key == QStringLiteral("targetBackfaces")) {
        accepted = setBool(targetBackfaces);
        if (differs)
            invalidateVisibility();
    } else if (key == QStringLiteral("orthographic")) {
        accepted = setBool(orthographic);
        if (differs)
            invalidateVisibility();
    } else if (key == QStringLiteral("opacity")) {
        accepted = setFloat(opacity, 0, 1);
    } else if (key == QStringLiteral("material")) {
        accepted = isInteger(value) && value.toDouble() >= 0 && value.toDouble() <= 2;
        if (accepted) {
            differs = material != int(value.toDouble());
            material = int(value.toDouble());
        }
    }
    if (!accepted)
        return false;
    if (differs) {
        if (changed)
            *changed = true;
        update();
    }
    return true;
}

bool Viewport::setOrbitPoint(const QVector3D& point)
{
    pivotTransition->stop();
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(point[i]) || std::abs(point[i]) > 1e12f)
            return false;
    pivot = point;
    orbitObjectId.clear();
    orbitPointPinned = true;
    update();
    if (viewChangedCallback)
        viewChangedCallback();
    return true;
}

void Viewport::setSelectedObjects(const QSet<QString>& ids, int index)
{
    selectedIds.clear();
    for (const Object& object : objects)
        if (ids.contains(object.id))
            selectedIds.insert(object.id);
    activeIndex = index;
    if (index < 0 || index >= int(objects.size()) || !selectedIds.contains(objects[size_t(index)].id)) {
        activeIndex = -1;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (selectedIds.contains(objects[i].id)) {
                activeIndex = int(i);
                break;
            }
        }
    }
    activeObjectId = activeIndex >= 0 ? objects[size_t(activeIndex)].id : QString();
    update();
}

QSet<QString> Viewport::selectedObjectIds() const
{
    if (activeIndex < 0 || activeIndex >= int(objects.size()))
        return {};
    const QString& active = objects[size_t(activeIndex)].id;
    if (activeObjectId != active || !selectedIds.contains(active))
        return {active};
    QSet<QString> out;
    for (const Object& object : objects)
        if (selectedIds.contains(object.id))
            out.insert(object.id);
    return out;
}

QString Viewport::setIsolation(std::vector<std::shared_ptr<const IsolationRegion>> regions)
{
    // The shaders, the picks and the framing all read the same regions: more than the shaders can
    // take would make the picture disagree with what can be picked.
    if (regions.size() > size_t(maxIsolationRegions))
        return QStringLiteral("INVALID_ARGUMENT");
    if (regions == isolationRegions)
        return {};
    isolationRegions = std::move(regions);
    ++isolationGeneration;
    visibilityCache[0].clear();
    visibilityCache[1].clear();
    lastFrameKey.clear();
    occluderKey.clear();
    ++visibilityGeneration;
    update();
    if (viewChangedCallback)
        viewChangedCallback();
    return {};
}

QJsonObject Viewport::defaultSceneOrganization()
{
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("folders"), QJsonArray()},
                       {QStringLiteral("placements"), QJsonArray()},
                       {QStringLiteral("explicitRoles"), QJsonObject()},
                       {QStringLiteral("roleArchives"), QJsonObject()}};
}

QSet<QString> Viewport::sceneFolderIds(const QJsonObject& organization)
{
    QSet<QString> ids;
    for (const QJsonValue& folder : organization.value(QStringLiteral("folders")).toArray())
        ids.insert(folder.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

QJsonObject Viewport::sceneOrganization(QJsonObject organization, const std::vector<Object>& objects)
{
    if (organization.isEmpty())
        organization = defaultSceneOrganization();
    const QSet<QString> folderIds = sceneFolderIds(organization);
    QSet<QString> objectIds;
    for (const Object& object : objects)
        objectIds.insert(object.id);

    // Folders whose parent chain runs into a cycle or an unknown folder move to the top level, so that
    // every folder can be reached from the top.
    QHash<QString, QString> folderParent;
    for (const QJsonValue& value : organization.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject folder = value.toObject();
        folderParent.insert(folder.value(QStringLiteral("id")).toString(),
                            folder.value(QStringLiteral("parentId")).toString());
    }
    // A folder on a cycle: following its parents leads back to it.
    auto onCycle = [&](const QString& id) {
        QSet<QString> seen;
        QString current = folderParent.value(id);
        while (!current.isEmpty() && folderParent.contains(current) && !seen.contains(current)) {
            if (current == id)
                return true;
            seen.insert(current);
            current = folderParent.value(current);
        }
        return false;
    };
    QSet<QString> detached;
    for (auto it = folderParent.constBegin(); it != folderParent.constEnd(); ++it)
        if ((!it.value().isEmpty() && !folderParent.contains(it.value())) || onCycle(it.key()))
            detached.insert(it.key());
    if (!detached.isEmpty()) {
        QJsonArray folders;
        for (const QJsonValue& value : organization.value(QStringLiteral("folders")).toArray()) {
            QJsonObject folder = value.toObject();
            if (detached.contains(folder.value(QStringLiteral("id")).toString()))
                folder.insert(QStringLiteral("parentId"), QString());
            folders.append(folder);
        }
        organization.insert(QStringLiteral("folders"), folders);
    }

    QJsonArray placements;
    QSet<QString> placed;
    QHash<QString, int> placementIndex;
    for (const QJsonValue& value : organization.value(QStringLiteral("placements")).toArray()) {
        QJsonObject placement = value.toObject();
        const QString id = placement.value(QStringLiteral("id")).toString();
        const bool folder = placement.value(QStringLiteral("kind")).toString() == QStringLiteral("folder");
        if (placed.contains(id) || (folder && !folderIds.contains(id)) || (!folder && !objectIds.contains(id)))
            continue;
        const QString parent = placement.value(QStringLiteral("parentId")).toString();
        if ((!parent.isEmpty() && !folderIds.contains(parent)) || (folder && detached.contains(id)))
            placement.insert(QStringLiteral("parentId"), QString());
        placed.insert(id);
        placementIndex.insert(id, int(placements.size()));
        placements.append(placement);
    }
    for (const QJsonValue& value : organization.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject folder = value.toObject();
        const QString id = folder.value(QStringLiteral("id")).toString();
        if (placed.contains(id))
            continue;
        QJsonObject placement{{QStringLiteral("id"), id}, {QStringLiteral("kind"), QStringLiteral("folder")}};
        if (folder.contains(QStringLiteral("parentId")))
            placement.insert(QStringLiteral("parentId"), folder.value(QStringLiteral("parentId")));
        placed.insert(id);
        placementIndex.insert(id, int(placements.size()));
        placements.append(placement);
    }
    for (const Object& object : objects) {
        if (placed.contains(object.id))
            continue;
        placed.insert(object.id);
        placementIndex.insert(object.id, int(placements.size()));
        placements.append(QJsonObject{{QStringLiteral("id"), object.id},
                                      {QStringLiteral("kind"), QStringLiteral("object")},
                                      {QStringLiteral("parentId"), QString()}});
    }
    for (const Object& object : objects) {
        if (object.parentId.isEmpty())
            continue;
        const int own = placementIndex.value(object.id, -1);
        if (own < 0)
            continue;
        const int reference = placementIndex.value(object.parentId, -1);
        const QString parent = reference >= 0
                                   ? placements[reference].toObject().value(QStringLiteral("parentId")).toString()
                                   : QString();
        QJsonObject placement = placements[own].toObject();
        placement.insert(QStringLiteral("parentId"), parent);
        placements[own] = placement;
    }
    QJsonObject roles;
    const QJsonObject explicitRoles = organization.value(QStringLiteral("explicitRoles")).toObject();
    for (const Object& object : objects)
        if (explicitRoles.contains(object.id) && explicitRoles.value(object.id).toString() == object.role)
            roles.insert(object.id, explicitRoles.value(object.id));
    QJsonObject archives;
    const QJsonObject roleArchives = organization.value(QStringLiteral("roleArchives")).toObject();
    for (const Object& object : objects)
        if (roleArchives.contains(object.id))
            archives.insert(object.id, roleArchives.value(object.id));
    organization.insert(QStringLiteral("placements"), placements);
    organization.insert(QStringLiteral("explicitRoles"), roles);
    organization.insert(QStringLiteral("roleArchives"), archives);
    return organization;
}

void Viewport::setObjects(std::vector<Object> newObjects, bool frame)
{
    pivotTransition->stop();
    if (geometryChangeCallback)
        geometryChangeCallback(1);
    if (sceneResetCallback)
        sceneResetCallback(true);
    ++geometryGeneration;
    selectedIds.clear();
    activeObjectId.clear();
    ++selectionGeneration;
    setIsolation({});
    if (explicitRoles) {
        QList<Object> list(newObjects.begin(), newObjects.end());
        assignLowHighRoles(list, organization.value(QStringLiteral("explicitRoles")).toObject());
        newObjects.assign(list.begin(), list.end());
    }
    organization = sceneOrganization(organization, newObjects);
    flashReferenceId.clear();
    flashTargetIds.clear();
    ++sceneGeneration;
    ++sceneRevision;
    secondFrameKey.clear();
    previewGeometry.reset();
    previewRevision = ~std::uint64_t(0);
    previewObjectId.clear();
    previewContentKey.clear();
    referenceNormalCache.clear();
    offsetOccluders.clear();
    occluderKey.clear();
    occluders.clear();
    occluderFilters.clear();
    occluderNodes.clear();
    visibilityCache[0].clear();
    visibilityCache[1].clear();
    clipKeyValid = false;
    objects = std::move(newObjects);
    bool orbitKept = false;
    for (const Object& object : objects) {
        if (object.id == orbitObjectId) {
            orbitKept = object.parentId.isEmpty() && object.geometry && !object.geometry->vertices.empty();
            break;
        }
    }
    if (!orbitKept)
        orbitObjectId.clear();
    if (activeIndex >= int(objects.size()))
        activeIndex = -1;
    Bounds all;
    bool any = false;
    for (const Object& object : objects) {
        if (!object.geometry || object.geometry->vertices.empty())
            continue;
        all.extend(object.geometry->bounds.min);
        all.extend(object.geometry->bounds.max);
        any = true;
    }
    sceneRadius = any ? std::max(1e-6f, all.halfDiagonal()) : 1.0f;
    buffersDirty = true;
    if (programs && programs->surface)
        error.clear();
    lastFrameKey.clear();
    if (frame)
        frameObjects(true);
    update();
}

const Object* Viewport::editableTarget() const
{
    if (activeIndex < 0 || std::size_t(activeIndex) >= objects.size())
        return nullptr;
    const Object& object = objects[std::size_t(activeIndex)];
    if (object.role != QLatin1String("target") || !object.topology || !object.visible
        || sceneLockedIds.contains(object.id))
        return nullptr;
    return &object;
}

void Viewport::flashSelection()
{
    flashReferenceId.clear();
    flashTargetIds = selectedObjectIds();
    flashTimer.restart();
    if (!flashTargetIds.isEmpty())
        flashRepaintTimer.start();
    else
        flashRepaintTimer.stop();
    lastFrameKey.clear();
    update();
}

} // namespace Retopo
