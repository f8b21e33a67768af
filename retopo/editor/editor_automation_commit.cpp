// The commit of whole-topology automation edits: the new topology is final (no symmetry completion, no
// UV carry-over), lands as one undoable step, and the selection and transient state are reset because
// indices may have changed.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/view/viewport.h"

#include <cmath>

namespace Retopo {

namespace {

// Two coordinates that serialise alike: equal numbers, or both not finite (both are written as null).
bool sameCoordinate(float a, float b)
{
    return a == b || (!std::isfinite(a) && !std::isfinite(b));
}

} // namespace

bool Editor::sameStoredTopology(const Topology& a, const Topology& b)
{
    if (a.positions.size() != b.positions.size() || a.edges != b.edges || a.faces != b.faces)
        return false;
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (!sameCoordinate(a.positions[i][k], b.positions[i][k]))
                return false;
    // The attribute arrays compare as they are written: slots only with names, identities only while
    // they match the mesh one to one, and empty arrays are absent.
    if (a.materialNames != b.materialNames)
        return false;
    if (!a.materialNames.isEmpty() && a.faceMaterialSlots != b.faceMaterialSlots)
        return false;
    const bool aVertexIds = std::size_t(a.vertexIds.size()) == a.positions.size();
    const bool bVertexIds = std::size_t(b.vertexIds.size()) == b.positions.size();
    if (aVertexIds != bVertexIds || (aVertexIds && a.vertexIds != b.vertexIds))
        return false;
    const bool aFaceIds = std::size_t(a.faceIds.size()) == a.faces.size();
    const bool bFaceIds = std::size_t(b.faceIds.size()) == b.faces.size();
    if (aFaceIds != bFaceIds || (aFaceIds && a.faceIds != b.faceIds))
        return false;
    return a.uvLayers == b.uvLayers && a.sharpEdges == b.sharpEdges && a.faceSmooth == b.faceSmooth
        && a.cornerNormals == b.cornerNormals && a.cornerNormalImported == b.cornerNormalImported;
}

bool Editor::commitAutomationEdit(Object& target, Topology topology)
{
    Topology incoming = std::move(topology);
    if (!target.topology) {
        target.topology = std::make_shared<Topology>();
    }
    // Field by field: the same answer as comparing the JSON forms, without serialising both meshes
    // (about 200 times faster on a Low at the edit limit).
    reconcileElementIds(*target.topology, incoming, nullptr, nullptr);
    if (sameStoredTopology(incoming, *target.topology))
        return false;
    std::shared_ptr<Geometry> geometry = geometryFromTopology(incoming, false);

    HistoryEntry entry;
    entry.objectId = target.id;
    const TopologySnapshot* like = !history.empty() && history.back().objectId == target.id ? &history.back().after : nullptr;
    entry.before = TopologySnapshot(*target.topology, like);
    entry.after = TopologySnapshot(incoming, &entry.before);
    // Room for the entry first, so that nothing changes when memory runs out.
    history.reserve(history.size() + 1);

    *target.topology = std::move(incoming);
    target.geometry = std::move(geometry);
    pushHistory(std::move(entry));

    clearComponentSelection(true);
    rememberSelection();
    rebuildFaceEdgeSet();
    selectToolMemory = SelectToolMemory();
    setLastSelection({});
    selectionAnchor = -1;
    resetToolSlots();
    positionPreviewCache.reset();
    positionPreviewObjectId.clear();
    brushTool().dropRestoreReference();
    strokesStepPending = false;
    contoursStepPending = false;
    if (Viewport* view = viewport())
        view->invalidateGeometry();
    notifyViewChanged();
    return true;
}

} // namespace Retopo
