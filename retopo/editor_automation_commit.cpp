// The commit of whole-topology automation edits: the new topology is final (no symmetry completion, no
// selection or UV-constraint work), lands as one undoable step, and resets the editor's index-based state.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/viewport.h"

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
    if (!target.topology)
        return false;
    Topology before = *target.topology;
    if (sameStoredTopology(topology, before))
        return false;
    std::shared_ptr<Geometry> geometry = geometryFromTopology(topology, false);

    HistoryEntry entry;
    entry.objectId = target.id;
    entry.before = TopologySnapshot(before, !history.empty() && history.back().objectId == target.id
                                                ? &history.back().after
                                                : nullptr);
    entry.after = TopologySnapshot(topology, &entry.before);
    // Room for the entry first, so that recording it cannot fail once the target has changed.
    history.reserve(history.size() + 1);

    *target.topology = std::move(topology);
    target.geometry = std::move(geometry);
    pushHistory(std::move(entry));

    // Indices may no longer name the same elements: every index-based state starts over.
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    rememberSelection();
    rebuildFaceEdgeSet();
    setLastSelection({});
    resetToolSlots();
    positionPreviewCache.reset();
    positionPreviewObjectId.clear();
    dropBrushReference();
    strokesStepPending = false;
    contoursStepPending = false;

    if (Viewport* view = viewport()) {
        view->invalidateGeometry();
        notifyViewChanged();
    }
    return true;
}

} // namespace Retopo
