#pragma once

// The face that point-by-point creation proposes to close at a click near the mesh boundary, and the rules
// it is chosen by, over a mesh and the screen positions of its vertices.

#include "geometry/topology.h"

#include <QPointF>

#include <functional>
#include <vector>

namespace Retopo {

// Whether the vertex lies on the open boundary: a mesh without faces, a vertex without edges, or an edge of
// the vertex used by fewer than two faces.
bool isOpenBoundaryVertex(const Topology& mesh, int vertex);
// Whether the corners (vertex indices into `screen`, one per mesh vertex; -1 stands for the cursor) make a
// face that may be added: simple on screen, no side already shared by two faces, no quad over an existing
// diagonal, and on the far side of every face it shares a side with.
bool isValidFaceCandidate(const Topology& mesh, const std::vector<QPointF>& screen, const std::vector<int>& corners,
                          const QPointF& cursor);
// The face proposed for a click at the cursor from the anchor vertex, in face order with -1 for the new
// vertex: the best quad over a boundary edge near the cursor, else the first valid triangle with a
// boundary vertex near the segment from the anchor to the cursor; empty for none.
std::vector<int> makeFacesProposal(const Topology& mesh, const std::vector<QPointF>& screen, int anchor,
                                   const QPointF& cursor, double triangleRadius, double quadRadius,
                                   const std::function<bool(int)>& pickable);

} // namespace Retopo
