// The edit protocol of the editor: the commit that finishes every edit of the Low, the history it
// records, and undo and redo.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/knife/knife.h"

#include "geometry/carry_over.h"
#include "geometry/corner_normals.h"
#include "geometry/symmetry.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/model/deletion_steps.h"
#include "retopo/model/topology_digest.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/view/viewport.h"

#include <QPointer>

#include <cstdlib>

namespace Retopo {

Editor::HistoryEntry::HistoryEntry() = default;
Editor::HistoryEntry::HistoryEntry(const HistoryEntry&) = default;
Editor::HistoryEntry::HistoryEntry(HistoryEntry&&) noexcept = default;
Editor::HistoryEntry& Editor::HistoryEntry::operator=(const HistoryEntry&) = default;
Editor::HistoryEntry& Editor::HistoryEntry::operator=(HistoryEntry&&) noexcept = default;
Editor::HistoryEntry::~HistoryEntry() = default;

namespace {

// Per-corner normals of the Geometry taken from the Topology's stored corner normals, face by face and
// within a face in the order of its triangles' corners.
void refillCornerNormals(Geometry& geometry, const Topology& topology)
{
    if (topology.cornerNormals.size() != qsizetype(topology.cornerCount() * 3))
        return;
    std::vector<QVector3D> normals;
    normals.reserve(geometry.indices.size());
    std::uint64_t firstCorner = 0;
    for (const Polygon& face : topology.faces) {
        for (std::uint32_t v : topology.faceTriangles(face)) {
            const std::size_t k = std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
            const qsizetype at = qsizetype(3 * (firstCorner + k));
            normals.emplace_back(float(topology.cornerNormals.at(at)), float(topology.cornerNormals.at(at + 1)),
                                 float(topology.cornerNormals.at(at + 2)));
        }
        firstCorner += face.size();
    }
    if (normals.size() == geometry.indices.size())
        geometry.cornerNormals = std::move(normals);
}

std::set<int> toSet(const QSet<std::uint32_t>& values)
{
    std::set<int> result;
    for (std::uint32_t v : values)
        result.insert(int(v));
    return result;
}

QSet<std::uint32_t> toQSet(const std::set<int>& values)
{
    QSet<std::uint32_t> result;
    for (int v : values)
        if (v >= 0)
            result.insert(std::uint32_t(v));
    return result;
}

} // namespace

bool Editor::hasBlockingWork() const
{
    return blockingWork || insetActive || draggedVertex >= 0 || brushAdjustMode != 0 || circleStrokeActive
        || gizmoDragActive || curve2DraftActive || curvesDraftActive || gestureEditing || lassoRegionPending
        || gridFillActive || pointerGestureActive || areaSelectActive || placementActive || loopCutModalActive
        || brushStrokeActive || contourPreviewActive || strokesStepActive || knifeActive || transformActive;
}

bool Editor::isBusy() const
{
    if (hasBlockingWork() || subtractAreaActive || fillPaintActive || deletionSnapshotPending || objectClickPending
        || baseTool >= 0 || curvesUpdatePending || curve2UpdatePending || returnAfterBrushAdjust
        || returnAfterLoopCut || returnAfterGizmo || returnAfterStrokes || strokesHandleDrag || clickPending
        || lassoBackgroundClickPending)
        return true;
    const Viewport* view = viewport();
    return view && view->isAnimating();
}

bool Editor::topologiesEqual(const Topology& a, const Topology& b, bool withUvLayers)
{
    return Retopo::topologiesEqual(a, b, withUvLayers);
}

void Editor::notifyViewChanged()
{
    Viewport* view = viewport();
    if (view && view->viewChangedCallback)
        view->viewChangedCallback();
}

void Editor::resetToolSlots()
{
    for (ToolSlot& slot : toolSlots)
        slot = ToolSlot();
}

void Editor::clearComponentSelection(bool faces)
{
    selectedVertices.clear();
    selectedEdges.clear();
    if (faces)
        selectedFaces.clear();
    selectionAnchor = -1;
}

Editor::ComponentSelection Editor::selectionSnapshot() const
{
    ComponentSelection selection;
    selection.vertices = toSet(selectedVertices);
    selection.edges = selectedEdges;
    selection.faces = selectedFaces;
    selection.anchor = selectionAnchor;
    selection.explicitEdges = edgeSelectionObjectId == selectionObjectId && edgeSelectionVertices == selectedVertices;
    selection.explicitFaces = faceSelectionObjectId == selectionObjectId && faceSelectionVertices == selectedVertices;
    return selection;
}

void Editor::restoreSelection(const ComponentSelection& selection)
{
    selectedVertices = toQSet(selection.vertices);
    selectedEdges = selection.edges;
    selectedFaces = selection.faces;
    selectionAnchor = selection.anchor;
    // The gizmo keeps its pivot: the restored selection is what its frame was placed for.
    if (const Object* target = targetObject(); target && gizmoTool().frames.count(target->id)) {
        Tools::Gizmo::Frame& frame = gizmoTool().frames[target->id];
        frame.selection = selection.vertices.empty() ? std::set<std::uint32_t>()
                                                     : std::set<std::uint32_t>(selection.vertices.begin(),
                                                                               selection.vertices.end());
        frame.selectionSet = true;
    }
    if (selection.explicitEdges)
        rememberSelection();
    if (selection.explicitFaces)
        rebuildFaceEdgeSet();
}

void Editor::setLastSelection(const std::set<int>& vertices)
{
    lastEditSelection.vertices = vertices;
    lastEditSelection.objectId = selectionObjectId;
    lastEditSelection.kind = vertexMode() ? 0 : edgeMode() ? 1 : 2;
    lastEditSelection.index = -1;
}

void Editor::pushHistory(HistoryEntry entry)
{
    history.push_back(std::move(entry));
    while (history.size() > historyLimit)
        history.erase(history.begin());
    redoHistory.clear();
}

std::vector<int> Editor::orderSelectedLoop(const Topology& topology, const std::set<int>& vertices)
{
    std::map<int, std::vector<int>> neighbours;
    std::size_t edgeCount = 0;
    for (const auto& edge : topology.edges) {
        const int a = int(edge[0]), b = int(edge[1]);
        if (a == b || !vertices.count(a) || !vertices.count(b))
            continue;
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
        ++edgeCount;
    }
    if (edgeCount < 3 || neighbours.size() != vertices.size())
        return {};
    for (auto& [vertex, list] : neighbours) {
        if (list.size() != 2)
            return {};
        // The walk from the smallest vertex steps first to its smaller neighbour.
        std::sort(list.begin(), list.end());
    }
    std::vector<int> loop{neighbours.begin()->first};
    int previous = -1, current = loop.front();
    while (true) {
        const std::vector<int>& next = neighbours[current];
        const int step = next[0] != previous ? next[0] : next[1];
        if (step == loop.front())
            break;
        if (loop.size() > vertices.size())
            return {};
        loop.push_back(step);
        previous = current;
        current = step;
    }
    return loop.size() == vertices.size() ? loop : std::vector<int>();
}

bool Editor::commitEdit(const std::set<int>* loopSelection)
{
    // The carried-ids mark belongs to this commit alone, whichever way it ends.
    bool idsCarried = editIdsCarried;
    editIdsCarried = false;
    bool attributesCarried = editAttributesCarried;
    editAttributesCarried = false;
    Object* target = targetObject();
    if (!target || !target->topology)
        return false;
    Viewport* view = viewport();
    if (!keepBrushReference)
        brushTool().dropRestoreReference();

    if (deletionSnapshotPending && !deletionGesture) {
        // An ordinary edit follows an erase that is still open: close the erase on the state it left.
        if (deletionSnapshotObjectId == target->id) {
            Topology edited = std::move(*target->topology);
            *target->topology = editBase;
            closeDeletionGesture();
            editBase = *target->topology;
            *target->topology = std::move(edited);
        } else {
            closeDeletionGesture();
        }
        gestureEditing = false;
        gestureHasEntry = false;
    }

    if (deletionGesture) {
        const bool reference = deleteSnapshotReference();
        if (!deletionSnapshotPending) {
            if (reference)
                deletionSnapshot = editBase;
            else
                deletionSnapshot = std::move(editBase);
            deletionSnapshotObjectId = target->id;
            deletionSnapshotPending = true;
        }
        target->geometry = deletionGeometry ? deletionGeometry : geometryFromTopology(*target->topology, true);
        deletionGeometry.reset();
        target->geometry->ensureLookup(CancelFlag());
        view->invalidateGeometry();
        if (reference) {
            if (gestureEditing && gestureHasEntry && !history.empty() && history.back().objectId == target->id
                && !history.back().deletionHistory) {
                history.back().after = TopologySnapshot(*target->topology, &history.back().after);
                redoHistory.clear();
            } else {
                HistoryEntry entry;
                entry.objectId = target->id;
                entry.before = TopologySnapshot(deletionSnapshot, history.empty() ? nullptr : &history.back().after);
                entry.after = TopologySnapshot(*target->topology, &entry.before);
                pushHistory(std::move(entry));
            }
        } else {
            if (!(gestureEditing && gestureHasEntry && !history.empty() && history.back().objectId == target->id
                  && history.back().deletionHistory)) {
                HistoryEntry entry;
                entry.objectId = target->id;
                entry.deletionHistory = std::make_shared<DeletionHistory>();
                pushHistory(std::move(entry));
            }
            if (pendingDeletionStep)
                history.back().deletionHistory->append(std::move(*pendingDeletionStep));
            pendingDeletionStep.reset();
            redoHistory.clear();
        }
        gestureHasEntry = gestureEditing;
        setLastSelection({});
        notifyViewChanged();
        if (!gestureEditing)
            closeDeletionGesture();
        return true;
    }

    Topology& topology = *target->topology;
    if (autoMergeVertices(editBase, topology, &topology, nullptr)) {
        clearComponentSelection(true);
        resetToolSlots();
    }

    if (view->symmetry || view->symmetrySnap) {
        bool merged = false;
        Topology mirrored;
        symmetricEdit(mirrored, editBase, topology, &merged, 1);
        if (mirrored.positions.size() > std::size_t(2147483647)) {
            topology = editBase;
            editTopology(false);
            if (view->messageCallback)
                view->messageCallback(QStringLiteral("Symmetry exceeds the geometry index representation; edit canceled"));
            notifyViewChanged();
            return false;
        }
        if (merged || mirrored.positions.size() < topology.positions.size()) {
            selectedVertices.clear();
            selectedEdges.clear();
            selectionAnchor = -1;
        }
        idsCarried = idsCarried && mirrored.positions.size() == topology.positions.size()
            && mirrored.faces == topology.faces;
        attributesCarried = attributesCarried && mirrored.positions == topology.positions
            && mirrored.faces == topology.faces && mirrored.edges == topology.edges;
        topology = std::move(mirrored);
    }

    if (!uvCarrySuspended && !attributesCarried)
        remapUvConstraints(editBase, topology, false, false);

    if (!idsCarried)
        reconcileElementIds(editBase, topology, nullptr, nullptr);

    rebuildTargetGeometry(*target, topology);
    view->invalidateGeometry();

    // The images of the edit; the after image shares every chunk the edit left alone, which also tells
    // whether the edit changed anything without another pass over the mesh.
    const bool merging =
        gestureEditing && gestureHasEntry && !history.empty() && history.back().objectId == target->id;
    const TopologySnapshot* like =
        !history.empty() && history.back().objectId == target->id ? &history.back().after : nullptr;
    TopologySnapshot before(editBase, like);
    TopologySnapshot after(topology, &before);
    if (after.equalsImage(before, true)) {
        notifyViewChanged();
        return false;
    }
    setLastSelection({});

    if (merging) {
        history.back().after = std::move(after);
        redoHistory.clear();
    } else {
        HistoryEntry entry;
        entry.objectId = target->id;
        entry.before = std::move(before);
        entry.after = std::move(after);
        pushHistory(std::move(entry));
    }
    if (gestureEditing)
        gestureHasEntry = true;
    if (loopSelection) {
        if (!orderSelectedLoop(editBase, *loopSelection).empty())
            history.back().loopSelectionBefore = *loopSelection;
        const std::set<int> selected = toSet(selectedVertices);
        if (!orderSelectedLoop(topology, selected).empty())
            history.back().loopSelectionAfter = selected;
    }
    redoHistory.clear();
    notifyViewChanged();
    return true;
}

void Editor::closeDeletionGesture()
{
    if (!deletionSnapshotPending)
        return;
    deletionSnapshotPending = false;
    Viewport* view = viewport();
    Object* object = nullptr;
    for (Object& candidate : view->objects)
        if (candidate.id == deletionSnapshotObjectId && candidate.topology) {
            object = &candidate;
            break;
        }
    if (object) {
        Topology& topology = *object->topology;
        const std::size_t corners = topology.cornerCount();
        if (deletionSnapshot.cornerNormals.isEmpty()) {
            topology.cornerNormals.clear();
            topology.cornerNormalImported.clear();
        } else if (deletionCornerOrigins.size() == corners) {
            // Vertices whose corner count fell lost faces: the corners around them are shaded anew.
            std::vector<std::uint32_t> snapshotCornerVertex;
            snapshotCornerVertex.reserve(deletionSnapshot.cornerCount());
            std::vector<std::uint64_t> before(deletionSnapshot.positions.size(), 0);
            for (const Polygon& face : deletionSnapshot.faces)
                for (std::uint32_t v : face) {
                    snapshotCornerVertex.push_back(v);
                    if (v < before.size())
                        ++before[v];
                }
            std::vector<std::uint64_t> now(before.size(), 0);
            for (std::uint32_t origin : deletionCornerOrigins)
                if (origin < snapshotCornerVertex.size() && snapshotCornerVertex[origin] < now.size())
                    ++now[snapshotCornerVertex[origin]];
            std::vector<std::uint64_t> affectedFirst;
            Topology shading;
            shading.positions = topology.positions;
            shading.sharpEdges = topology.sharpEdges;
            const bool smooth = !topology.faceSmooth.isEmpty();
            std::uint64_t first = 0;
            for (std::size_t f = 0; f < topology.faces.size(); ++f) {
                const Polygon& face = topology.faces[f];
                bool affected = false;
                for (std::size_t k = 0; k < face.size() && !affected; ++k) {
                    const std::uint32_t origin = deletionCornerOrigins[std::size_t(first + k)];
                    const std::uint32_t v = origin < snapshotCornerVertex.size() ? snapshotCornerVertex[origin] : 0;
                    affected = v < before.size() && before[v] != now[v];
                }
                if (affected) {
                    affectedFirst.push_back(first);
                    shading.faces.push_back(face);
                    if (smooth)
                        shading.faceSmooth.append(topology.faceSmooth.at(qsizetype(f)));
                }
                first += face.size();
            }
            if (!shading.faces.empty()) {
                const CornerFloats normals = topologyCornerNormals(shading);
                if (topology.cornerNormalImported.isEmpty())
                    topology.cornerNormalImported.resize(qsizetype(corners), true);
                qsizetype at = 0;
                for (std::size_t i = 0; i < shading.faces.size(); ++i)
                    for (std::size_t k = 0; k < shading.faces[i].size(); ++k, ++at) {
                        const qsizetype corner = qsizetype(affectedFirst[i] + k);
                        for (int c = 0; c < 3; ++c)
                            topology.cornerNormals.set(corner * 3 + c, normals.at(at * 3 + c));
                        topology.cornerNormalImported.set(corner, false);
                    }
            }
        }
        // Without stored corner normals the Geometry keeps the normals it was built with.
        if (object->geometry && topology.cornerNormals.size() == qsizetype(corners * 3)) {
            auto geometry = std::make_shared<Geometry>(*object->geometry);
            refillCornerNormals(*geometry, topology);
            object->geometry = geometry;
        }
        if (!history.empty() && history.back().objectId == object->id) {
            HistoryEntry& last = history.back();
            if (last.deletionHistory && !last.deletionHistory->empty()) {
                Topology& after = last.deletionHistory->newest().attributesAfter;
                after = attributeTopology(topology);
            } else if (!last.deletionHistory) {
                last.after = TopologySnapshot(topology, &last.after);
            }
        }
        view->invalidateGeometry();
        notifyViewChanged();
    }
    deletionSnapshot = Topology();
    deletionCornerOrigins.clear();
    deletionSnapshotObjectId.clear();
}

void Editor::endSubtractDrag(bool keepSelection)
{
    if (!subtractAreaActive)
        return;
    subtractAreaActive = false;
    areaSelectActive = false;
    clickPending = false;
    const Object* target = targetObject();
    if (!keepSelection && target && target->id == subtractObjectId)
        restoreSelection(savedSelection);
}

void Editor::resetState()
{
    brushStrokeActive = brushTool().timedStroke = brushTool().restoreStroke = false;
    subtractAreaActive = areaSelectActive = clickPending = false;
    gestureEditing = gestureHasEntry = false;
    deletionGesture = deletionSnapshotPending = false;
    deletionSnapshot = Topology();
    deletionSnapshotObjectId.clear();
    deletionCornerOrigins.clear();
    deletionGeometry.reset();
    pendingDeletionStep.reset();
    editBase = Topology();
    fadeRecords.clear();
    history.clear();
    redoHistory.clear();
    brushTool().dropRestoreReference();
    clearComponentSelection(true);
    resetToolSlots();
}

void Editor::stepHistory(bool redo)
{
    Viewport* view = viewport();
    if (!brushStrokeActive)
        brushTool().dropRestoreReference();
    closeDeletionGesture();
    gestureEditing = false;
    gestureHasEntry = false;

    // A live interaction is cancelled and the history is left alone. The tools that own the other
    // interactions restore their own state when they see their flag cleared.
    if (gizmoDragActive) {
        gizmoTool().finish(false);
        return;
    }
    fadeRecords.clear();
    view->lastFrameKey.clear();
    view->update();
    if (transformActive) {
        transformTool().finish(false);
        return;
    }
    if (gridFillActive || knifeActive) {
        gridFillTool().finish(false);
        knifeTool().finish(false);
        return;
    }
    // An undo during a Strokes step only ends the step; a Contours drag ends before the history steps.
    if (strokeActive) {
        endStrokesStep(false);
        return;
    }
    strokeLive = false;
    contoursTool().previewLive = false;
    contoursTool().revertPreview(false);
    for (bool* live : {&isolationActive, &gridFillActive, &knifeActive, &strokesStepActive,
                       &contourPreviewActive}) {
        if (*live) {
            *live = false;
            view->update();
            return;
        }
    }
    if (brushStrokeActive) {
        brushTool().endStroke(false);
        return;
    }
    for (bool* live : {&loopCutModalActive, &placementActive}) {
        if (*live) {
            *live = false;
            view->update();
            return;
        }
    }
    resetToolSlots();

    std::vector<HistoryEntry>& source = redo ? redoHistory : history;
    std::vector<HistoryEntry>& destination = redo ? history : redoHistory;
    if (source.empty())
        return;
    const HistoryEntry entry = source.back();
    const auto move = [&] {
        source.pop_back();
        destination.push_back(entry);
    };
    const auto discard = [&] {
        source.clear();
        // The user should know that the steps are gone rather than find undo silently doing nothing.
        if (view->messageCallback)
            view->messageCallback(QStringLiteral("Undo history no longer matches the mesh and was cleared"));
    };

    if (entry.isGizmo) {
        move();
        gizmoTool().applySettings(redo ? entry.gizmoAfter : entry.gizmoBefore);
        view->update();
        notifyViewChanged();
        return;
    }
    if (entry.isIsolation) {
        if (entry.sceneRevision != view->sceneRevision) {
            discard();
            return;
        }
        move();
        clearComponentSelection(true);
        setLastSelection({});
        view->setIsolation(redo ? entry.isolationAfter : entry.isolationBefore);
        return;
    }
    if (entry.isScene) {
        const std::vector<Object>& expected = redo ? entry.objectsBefore : entry.objectsAfter;
        if (view->objects.size() != expected.size()) {
            discard();
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (view->objects[i].id != expected[i].id) {
                discard();
                return;
            }
        if (entry.verifyObjects) {
            for (const Object& current : view->objects) {
                if (!entry.changedObjectIds.contains(current.id))
                    continue;
                if (entry.checkSurfaces && current.geometry) {
                    const QHash<QString, QString>& digests =
                        redo ? entry.surfaceDigestsBefore : entry.surfaceDigestsAfter;
                    if (topologyDigest(*current.geometry, true) != digests.value(current.id)) {
                        if (view->messageCallback)
                            view->messageCallback(QStringLiteral("Surface changed; Scene Undo was not applied"));
                        return;
                    }
                }
                const auto found = std::find_if(expected.begin(), expected.end(),
                                                [&current](const Object& o) { return o.id == current.id; });
                bool same = found != expected.end() && found->name == current.name && found->role == current.role
                    && found->parentId == current.parentId && found->localFrame == current.localFrame
                    && bool(found->topology) == bool(current.topology);
                if (same && found->topology && current.topology)
                    same = topologyToJson(*found->topology) == topologyToJson(*current.topology);
                if (!same) {
                    if (view->messageCallback)
                        view->messageCallback(QStringLiteral("Mesh changed after Project Send; Undo was not applied"));
                    return;
                }
            }
        }
        const QJsonObject& organization = redo ? entry.organizationAfter : entry.organizationBefore;
        if (entry.organizationOnly) {
            move();
            view->organization =
                Viewport::sceneOrganization(keepFolderExpansion(organization, view->organization), view->objects);
            view->update();
            if (view->sceneEditedCallback)
                view->sceneEditedCallback();
            else
                notifyViewChanged();
            return;
        }
        view->organization = keepFolderExpansion(organization, view->organization);
        move();
        std::vector<Object> restored = cloneObjectsDeep(redo ? entry.objectsAfter : entry.objectsBefore);
        for (Object& object : restored) {
            if (entry.changedObjectIds.contains(object.id))
                continue;
            for (const Object& current : view->objects)
                if (current.id == object.id) {
                    object = current;
                    break;
                }
        }
        view->setObjects(std::move(restored));
        view->setSelectedObjects(redo ? entry.selectedObjectsAfter : entry.selectedObjectsBefore,
                                 redo ? entry.activeIndexAfter : entry.activeIndexBefore);
        selectedVertices.clear();
        selectedEdges.clear();
        selectionAnchor = -1;
        refreshToolAfterSceneChange();
        if (entry.checkSurfaces && view->sceneEditedCallback)
            view->sceneEditedCallback();
        else if (!entry.checkSurfaces)
            view->invalidateGeometry();
        return;
    }

    // A topology step.
    int index = -1;
    for (std::size_t i = 0; i < view->objects.size(); ++i)
        if (view->objects[i].id == entry.objectId && view->objects[i].topology) {
            index = int(i);
            break;
        }
    if (index < 0) {
        discard();
        return;
    }
    Object& object = view->objects[std::size_t(index)];
    if (entry.deletionHistory) {
        Topology work = *object.topology;
        const std::vector<DeletionStep>& steps = entry.deletionHistory->steps();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const DeletionStep& step = redo ? steps[i] : steps[steps.size() - 1 - i];
            Topology next;
            if (!applyDeletionStep(work, step, redo, next)) {
                discard();
                return;
            }
            work = std::move(next);
        }
        move();
        object.topology = std::make_shared<Topology>(std::move(work));
        view->activeIndex = index;
        view->activeObjectId = object.id;
        selectionObjectId = object.id;
        clearComponentSelection(true);
        editTopology(false);
        return;
    }

    const TopologySnapshot& leaving = redo ? entry.before : entry.after;
    const TopologySnapshot& restoring = redo ? entry.after : entry.before;
    if (!leaving.equals(*object.topology, false)) {
        discard();
        return;
    }
    source.pop_back();
    // The object's Topology is exactly `leaving`: writing the chunks in which the two images differ
    // turns it into `restoring` without copying the rest of the mesh.
    Topology& restored = *object.topology;
    std::unique_ptr<Topology> current;
    if (!leaving.sameUvLayers(restored))
        current = std::make_unique<Topology>(restored);
    restoring.restoreInto(restored, leaving);
    if (current) {
        // The UV layout changed since the step was recorded: carry the present one over, but keep the
        // stored shading.
        remapUvConstraints(*current, restored, true, false);
        const Topology& stored = restoring.attributes();
        restored.cornerNormals = stored.cornerNormals;
        restored.sharpEdges = stored.sharpEdges;
        restored.faceSmooth = stored.faceSmooth;
        restored.cornerNormalImported = stored.cornerNormalImported;
    }
    view->activeIndex = index;
    view->activeObjectId = object.id;
    selectionObjectId = object.id;
    selectedVertices.clear();
    selectedEdges.clear();
    selectionAnchor = -1;
    const std::set<int>& loop = redo ? entry.loopSelectionAfter : entry.loopSelectionBefore;
    if (currentTool == ContoursTool && !orderSelectedLoop(restored, loop).empty())
        selectedVertices = toQSet(loop);
    if (entry.restoresSelection) {
        selectedVertices = toQSet(redo ? entry.selectionAfter : entry.selectionBefore);
        selectedEdges.clear();
        selectedFaces.clear();
        selectionAnchor = -1;
    }
    destination.push_back(entry);
    if (!entry.gizmoBefore.isEmpty()) {
        gizmoTool().applySettings(redo ? entry.gizmoAfter : entry.gizmoBefore);
        restoreSelection(redo ? entry.componentSelectionAfter : entry.componentSelectionBefore);
    }
    if (hasBlockingWork()) {
        editTopology(false);
        return;
    }
    // Most steps move a few vertices: the geometry is patched where they moved rather than rebuilt.
    rebuildTargetGeometry(object, restored);
    view->invalidateGeometry();
    notifyViewChanged();
}

void Editor::rebuildTargetGeometry(Object& target, const Topology& topology)
{
    TopologyPreviewCache* cache = positionPreviewCache.get();
    if (cache && cache->geometry && target.geometry == cache->geometry && cache->topology.faces == topology.faces
        && cache->topology.edges == topology.edges && cache->topology.positions.size() == topology.positions.size()) {
        std::shared_ptr<Geometry> updated = updateGeometryFromTopology(topology, *cache);
        updated->ensureLookup(CancelFlag());
        refillCornerNormals(*updated, topology);
        target.geometry = updated;
    } else {
        target.geometry = geometryFromTopology(topology, false);
    }
}

} // namespace Retopo
