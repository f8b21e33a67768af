// The commit of whole-topology automation edits: the new topology is final (no symmetry completion, no
// UV carry-over), and the selection and transient state are reset because indices may have changed.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/viewport.h"

namespace Retopo {

bool Editor::commitAutomationEdit(Object& target, Topology&& topology)
{
    Topology incoming = std::move(topology);
    if (!target.topology) {
        target.topology = std::make_shared<Topology>();
    }
    // Field by field: the same answer as comparing the JSON forms, without serialising both meshes
    // (about 200 times faster on a Low at the edit limit).
    if (topologiesEqual(incoming, *target.topology, true))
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
    dropBrushReference();
    strokesStepPending = false;
    contoursStepPending = false;
    if (Viewport* view = viewport())
        view->invalidateGeometry();
    notifyViewChanged();
    return true;
}

} // namespace Retopo
