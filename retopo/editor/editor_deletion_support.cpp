// What the deletion and commit steps rely on: the switch to the reference snapshot path, and the test
// action that deletes faces by index through the ordinary face-mode erase.

#include "retopo/editor/editor.h"

#include "geometry/object.h"

namespace Retopo {

bool Editor::deleteSnapshotReference()
{
    // Read once per process (thread-safe static initialisation): a non-zero integer turns it on.
    static const bool on = [] {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue("TARVOX_DELETE_SNAPSHOT_REFERENCE", &ok);
        return ok && value != 0;
    }();
    return on;
}

bool Editor::deleteFacesByIndex(const std::vector<std::uint32_t>& faces)
{
    Object* target = targetObject();
    if (!target || !target->topology || hasBlockingWork() || faces.empty())
        return false;
    const std::size_t before = target->topology->faces.size();
    for (std::uint32_t index : faces)
        if (index >= before)
            return false;
    setTool(SelectTool, false, false);
    // The tool switch may have ended a gesture that replaced the target.
    target = targetObject();
    if (!target || !target->topology || target->topology->faces.size() != before)
        return false;
    clearComponentSelection(true);
    selectionObjectId = target->id;
    for (std::uint32_t index : faces) {
        const Polygon& face = target->topology->faces[index];
        std::set<int> vertexSet;
        for (std::uint32_t v : face) {
            selectedVertices.insert(v);
            vertexSet.insert(int(v));
        }
        selectedFaces.insert(std::move(vertexSet));
    }
    rememberSelection();
    rebuildFaceEdgeSet();
    eraseSelection(2);
    target = targetObject();
    return target && target->topology && target->topology->faces.size() < before;
}

} // namespace Retopo
