// The fill of a selected boundary: selected boundary vertices or edges become closed boundaries (an open
// chain is closed by one new side), each is triangulated in its own fill plane without new vertices,
// the triangles are improved by flips and paired into quads; two nested loops are filled as one ring.

#include "retopo/editor/editor.h"
#include "retopo/ops/fill_layout.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace Retopo {

namespace {

bool refuse(QString& error, const char* message)
{
    error = QString::fromLatin1(message);
    return false;
}

} // namespace

bool Editor::fillSelection(Topology& topology, QString& error, const std::set<std::uint64_t>* boundaryEdges,
                           bool trianglesOnly, const QVector3D* referenceDirection)
{
    const Object* target = targetObject();
    const bool edgeMode = boundaryEdges
        || (currentTool == SelectTool && this->edgeMode() && !vertexMode() && target
            && edgeSelectionObjectId == target->id && edgeSelectionVertices == selectedVertices);
    const std::set<std::uint64_t>& chosenEdges = boundaryEdges ? *boundaryEdges : selectedEdges;

    std::set<std::uint32_t> selection;
    if (boundaryEdges) {
        for (std::uint64_t key : *boundaryEdges) {
            const auto [a, b] = edgeKeyEnds(key);
            selection.insert(a);
            selection.insert(b);
        }
    } else {
        for (std::uint32_t v : selectedVertices)
            selection.insert(v);
    }
    if (selection.size() > 4096)
        return refuse(error, "fill supports up to 4096 selected vertices; fill smaller regions");
    for (std::uint32_t v : selection)
        if (v >= topology.positions.size())
            return refuse(error, "invalid vertex selection");
    std::unordered_map<std::uint64_t, int> uses;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++uses[edgeKey(face[i], face[(i + 1) % face.size()])];
    std::map<std::uint32_t, std::set<std::uint32_t>> graph;
    for (std::uint32_t v : selection)
        graph[v];
    for (const auto& e : topology.edges) {
        if (!selection.count(e[0]) || !selection.count(e[1]))
            continue;
        const std::uint64_t key = edgeKey(e[0], e[1]);
        if (edgeMode && !chosenEdges.count(key))
            continue;
        const auto found = uses.find(key);
        if (found == uses.end() || found->second < 2) {
            graph[e[0]].insert(e[1]);
            graph[e[1]].insert(e[0]);
        } else if (edgeMode) {
            return refuse(error, "select boundary edges, not edges between two faces");
        }
    }

    std::vector<std::vector<std::uint32_t>> boundaries;
    bool anyNeighbour = false, anyAlone = false;
    for (const auto& [v, list] : graph) {
        anyNeighbour = anyNeighbour || !list.empty();
        anyAlone = anyAlone || list.empty();
    }
    if (!anyNeighbour || (!edgeMode && anyAlone)) {
        std::vector<std::uint32_t> cloud(selection.begin(), selection.end());
        const FillPlane plane = fillPlaneProjection(topology, cloud);
        std::sort(cloud.begin(), cloud.end(), [&](std::uint32_t a, std::uint32_t b) { return fillAngleLess(plane, a, b); });
        boundaries.push_back(cloud);
    } else {
        for (const auto& [v, list] : graph)
            if (list.empty() || list.size() > 2)
                return refuse(error, "selection must form unbranched boundary chains or closed loops");
        std::set<std::uint32_t> walked;
        for (const auto& [first, unused] : graph) {
            if (walked.count(first))
                continue;
            std::set<std::uint32_t> component{first};
            std::vector<std::uint32_t> stack{first};
            while (!stack.empty()) {
                const std::uint32_t x = stack.back();
                stack.pop_back();
                for (std::uint32_t y : graph[x])
                    if (component.insert(y).second)
                        stack.push_back(y);
            }
            std::uint32_t start = *component.begin();
            for (std::uint32_t v : component)
                if (graph[v].size() == 1) {
                    start = v;
                    break;
                }
            std::vector<std::uint32_t> boundary{start};
            std::uint32_t previous = start;
            bool atStart = true;
            while (boundary.size() <= component.size()) {
                const std::uint32_t current = boundary.back();
                long next = -1;
                for (std::uint32_t y : graph[current])
                    if (atStart || y != previous) {
                        next = long(y);
                        break;
                    }
                atStart = false;
                if (next < 0 || std::uint32_t(next) == start)
                    break;
                previous = current;
                boundary.push_back(std::uint32_t(next));
            }
            for (std::uint32_t v : component)
                walked.insert(v);
            if (boundary.size() != component.size() || boundary.size() < 3)
                return refuse(error, "each boundary needs at least three vertices");
            boundaries.push_back(boundary);
        }
    }

    FillPlane joint;
    bool useJoint = false;
    if (boundaries.size() >= 2) {
        joint = fillPlaneProjection(topology, std::vector<std::uint32_t>(selection.begin(), selection.end()));
        int nested = 0, outerIndex = -1;
        for (std::size_t a = 0; a < boundaries.size(); ++a)
            for (std::size_t b = a + 1; b < boundaries.size(); ++b) {
                const bool aInB = fillVertexInsidePolygon(joint, boundaries[a].front(), boundaries[b]);
                if (aInB || fillVertexInsidePolygon(joint, boundaries[b].front(), boundaries[a])) {
                    ++nested;
                    outerIndex = aInB ? int(b) : int(a);
                }
            }
        if (nested > 0 && boundaries.size() > 2)
            return refuse(error, "fill one annular region at a time");
        for (std::size_t a = 0; a < boundaries.size(); ++a)
            for (std::size_t b = a + 1; b < boundaries.size(); ++b)
                for (std::size_t i = 0; i < boundaries[a].size(); ++i)
                    for (std::size_t j = 0; j < boundaries[b].size(); ++j)
                        if (fillSegmentsIntersect(joint.at(boundaries[a][i]),
                                                  joint.at(boundaries[a][(i + 1) % boundaries[a].size()]),
                                                  joint.at(boundaries[b][j]),
                                                  joint.at(boundaries[b][(j + 1) % boundaries[b].size()])))
                            return refuse(error, "boundaries overlap in their fill plane");
        if (nested > 0) {
            for (const auto& boundary : boundaries)
                for (std::uint32_t v : boundary)
                    if (graph[v].size() != 2)
                        return refuse(error, "annular fill requires two closed boundary loops");
            std::vector<std::uint32_t> outer = boundaries[std::size_t(outerIndex)];
            std::vector<std::uint32_t> inner = boundaries[std::size_t(1 - outerIndex)];
            std::vector<std::uint32_t> halfA, halfB;
            const QString refusal = splitFillAnnulus(joint, outer, inner, halfA, halfB);
            if (!refusal.isEmpty()) {
                error = refusal;
                return false;
            }
            boundaries = {halfA, halfB};
            useJoint = true;
        }
    }
    if (boundaries.empty() || boundaries.front().size() < 3)
        return refuse(error, "boundary has no usable surface area");

    Topology working = topology;
    for (std::vector<std::uint32_t> boundary : boundaries) {
        const FillPlane plane = useJoint ? joint : fillPlaneProjection(working, boundary);
        double area = 0;
        for (std::size_t i = 0; i < boundary.size(); ++i) {
            const auto& a = plane.at(boundary[i]);
            const auto& b = plane.at(boundary[(i + 1) % boundary.size()]);
            area += a[0] * b[1] - a[1] * b[0];
        }
        if (std::abs(area) <= 1e-10)
            return refuse(error, "boundary has no usable surface area");
        if (area < 0)
            std::reverse(boundary.begin(), boundary.end());
        if (!edgeMode) {
            std::set<std::uint64_t> sides;
            const std::set<std::uint32_t> members(boundary.begin(), boundary.end());
            for (std::size_t i = 0; i < boundary.size(); ++i)
                sides.insert(edgeKey(boundary[i], boundary[(i + 1) % boundary.size()]));
            for (const auto& e : working.edges)
                if (members.count(e[0]) && members.count(e[1]) && !sides.count(edgeKey(e[0], e[1])))
                    return refuse(error, "boundary contains existing interior edges; select an empty region");
        }
        std::vector<FillTriangle> triangles;
        if (!triangulateFillPolygon(boundary, plane, triangles))
            return refuse(error, "boundary crosses itself, is too degenerate, or exceeds the fill work budget");
        flipFillTriangles(triangles, plane);
        std::vector<Polygon> faces;
        if (trianglesOnly) {
            for (const FillTriangle& t : triangles)
                faces.push_back(Polygon(t.begin(), t.end()));
        } else {
            faces = pairFillTriangles(triangles, plane, working, [&](const Polygon& quad) {
                Topology scratch = working;
                return Retopo::isValidNewFace(*this, scratch, quad, referenceDirection);
            });
        }
        for (const Polygon& face : faces)
            if (!Retopo::isValidNewFace(*this, working, face, referenceDirection))
                return refuse(error, "fill would overlap an existing face or create a non-manifold edge");
    }
    topology = std::move(working);
    return true;
}

} // namespace Retopo
