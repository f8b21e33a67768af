// The selection bookkeeping of the editor and the rebuild of the target's Geometry after an edit.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/topology_geometry.h"
#include "geometry/topology.h"
#include "retopo/view/viewport.h"

namespace Retopo {

Object* Editor::targetObject() const
{
    Viewport* view = viewport();
    if (!view || view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return nullptr;
    Object& object = view->objects[std::size_t(view->activeIndex)];
    if (object.role != QLatin1String("target") || !object.topology || !object.visible
        || view->sceneLockedIds.contains(object.id))
        return nullptr;
    if (object.id != selectionObjectId) {
        // A newly editable target starts with nothing selected: the selection belonged to another object.
        Editor* self = const_cast<Editor*>(this);
        self->selectedVertices.clear();
        self->selectedEdges.clear();
        self->selectedFaces.clear();
        self->selectionAnchor = -1;
        self->lastEditSelection.index = -1;
        self->selectionObjectId = object.id;
    }
    return &object;
}

std::uint64_t Editor::edgeKey(std::uint32_t a, std::uint32_t b)
{
    return Retopo::edgeKey(a, b);
}

bool Editor::isEdgeSelected(std::uint32_t a, std::uint32_t b) const
{
    return selectedEdges.count(edgeKey(a, b)) != 0;
}

bool Editor::faceSelectionActive() const
{
    return currentTool == SelectTool && faceMode() && !vertexMode() && !edgeMode()
        && faceSelectionObjectId == selectionObjectId && faceSelectionVertices == selectedVertices;
}

bool Editor::isFaceSelected(const Polygon& face) const
{
    if (faceSelectionActive()) {
        const std::set<int> vertices(face.begin(), face.end());
        return selectedFaces.count(vertices) != 0;
    }
    return std::all_of(face.begin(), face.end(),
                       [this](std::uint32_t vertex) { return selectedVertices.contains(vertex); });
}

bool Editor::faceCountsSelected(const Polygon& face, bool exactFaces) const
{
    if (exactFaces)
        return selectedFaces.count(std::set<int>(face.begin(), face.end())) != 0;
    return isFaceSelected(face);
}

void Editor::rememberSelection()
{
    edgeSelectionVertices = selectedVertices;
    edgeSelectionObjectId = selectionObjectId;
}

void Editor::rebuildFaceEdgeSet()
{
    faceSelectionVertices = selectedVertices;
    faceSelectionObjectId = selectionObjectId;
    faceEdgeSet.clear();
    const Object* target = targetObject();
    if (!target || !target->topology)
        return;
    for (const Polygon& face : target->topology->faces) {
        if (face.empty() || !isFaceSelected(face))
            continue;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            faceEdgeSet.insert({std::min(a, b), std::max(a, b)});
        }
    }
}

} // namespace Retopo
