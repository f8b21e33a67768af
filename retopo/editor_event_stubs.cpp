// Least forms of the entry points the event filter calls for tools whose own code lives elsewhere. Each
// declines the event or does nothing (a few do the smallest sound thing, so that the gestures that reach
// them can already be driven): a tool's real entry point replaces its line here.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/mesh_steps.h"
#include "retopo/viewport.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

bool Editor::fillModeWheel(QEvent*) { return false; }
bool Editor::insertVertexAt(const QPointF&, Topology&, QSet<std::uint32_t>&) { return false; }
void Editor::fillHoleAtCursor() {}
void Editor::adjustToolPanelSpin(int, bool) {}

// Without the loop walk the loop through an edge is the edge itself.
std::set<std::uint64_t> Editor::edgeLoopThrough(int edge) const
{
    const Object* target = targetObject();
    if (!target || !target->topology || edge < 0 || std::size_t(edge) >= target->topology->edges.size())
        return {};
    const auto& e = target->topology->edges[std::size_t(edge)];
    return {edgeKey(e[0], e[1])};
}

bool Editor::isValidNewFace(Topology& topology, const Polygon& polygon)
{
    return Retopo::isValidNewFace(*this, topology, polygon, nullptr);
}

bool Editor::withinProcessingLimit(const Topology& topology) const
{
    if (topology.positions.size() > 262144 || topology.faces.size() > 262144)
        return false;
    std::size_t corners = 0;
    for (const Polygon& face : topology.faces) {
        if (face.size() > 4096)
            return false;
        corners += face.size();
    }
    return corners <= 1048576;
}

} // namespace Retopo
