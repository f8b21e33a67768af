// Path selection: the shortest chain of vertices, edges or faces of the target between two components,
// for the "selectionPath" command and the Select tool's Control-click path, and that path's selection.

#include "retopo/editor/tools/select/select.h"

#include "retopo/editor/editor.h"

#include "geometry/object.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Retopo::Tools {

namespace {

// Dijkstra over n nodes from the sources; a node's distance falls only on a strictly shorter route, and
// of equal distances the lower index is taken first. Returns the first node taken that is a goal, or -1.
template <typename Neighbours, typename IsGoal>
int shortestPath(std::size_t n, const std::vector<int>& sources, const Neighbours& neighbours, const IsGoal& isGoal,
                 std::vector<int>& previous)
{
    std::vector<double> best(n, std::numeric_limits<double>::infinity());
    std::vector<char> done(n, 0);
    previous.assign(n, -1);
    std::set<std::pair<double, int>> queue;
    for (int s : sources) {
        if (s >= 0 && std::size_t(s) < n && best[std::size_t(s)] != 0) {
            best[std::size_t(s)] = 0;
            queue.insert({0.0, s});
        }
    }
    while (!queue.empty()) {
        const auto [d, node] = *queue.begin();
        queue.erase(queue.begin());
        if (done[std::size_t(node)])
            continue;
        done[std::size_t(node)] = 1;
        if (isGoal(node))
            return node;
        neighbours(node, [&](int next, double weight) {
            if (done[std::size_t(next)])
                return;
            const double candidate = d + std::max(weight, 1e-9);
            if (candidate < best[std::size_t(next)]) {
                if (std::isfinite(best[std::size_t(next)]))
                    queue.erase({best[std::size_t(next)], next});
                best[std::size_t(next)] = candidate;
                previous[std::size_t(next)] = node;
                queue.insert({candidate, next});
            }
        });
    }
    return -1;
}

} // namespace

Select::PathResult Select::shortestComponentPath(const std::set<int>& seed, const std::set<int>& from,
                                                const std::set<int>& to, int mode, bool withSelection,
                                                bool requireReach) const
{
    PathResult result;
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return result;
    const Topology& mesh = *target->topology;
    const std::size_t vertexCount = mesh.positions.size();
    if (withSelection) {
        for (std::uint64_t key : editor.selectedEdges) {
            const auto ends = edgeKeyEnds(key);
            result.edges.insert({int(ends.first), int(ends.second)});
        }
        for (const Polygon& face : mesh.faces) {
            if (!face.empty() && editor.isFaceSelected(face))
                result.faces.insert(std::set<int>(face.begin(), face.end()));
        }
    }
    if (mode == 2) {
        result.faceResult = true;
        // Faces are neighbours across an edge that exactly two faces share.
        std::map<std::uint64_t, std::vector<int>> edgeFaces;
        std::vector<QVector3D> centroid(mesh.faces.size());
        std::vector<std::set<int>> faceSets(mesh.faces.size());
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            const Polygon& face = mesh.faces[f];
            QVector3D sum;
            int counted = 0;
            for (std::size_t i = 0; i < face.size(); ++i) {
                const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
                faceSets[f].insert(int(a));
                if (a < vertexCount) {
                    sum += mesh.positions[a];
                    ++counted;
                }
                if (a != b) {
                    std::vector<int>& list = edgeFaces[Editor::edgeKey(a, b)];
                    if (list.empty() || list.back() != int(f))
                        list.push_back(int(f));
                }
            }
            centroid[f] = counted > 0 ? sum / float(counted) : QVector3D();
        }
        std::vector<std::vector<int>> adjacent(mesh.faces.size());
        for (const auto& [key, list] : edgeFaces) {
            if (list.size() != 2)
                continue;
            adjacent[std::size_t(list[0])].push_back(list[1]);
            adjacent[std::size_t(list[1])].push_back(list[0]);
        }
        std::vector<int> sources;
        int goal = -1;
        for (std::size_t f = 0; f < faceSets.size(); ++f) {
            if (faceSets[f] == from)
                sources.push_back(int(f));
            if (faceSets[f] == to)
                goal = int(f);
        }
        if (goal < 0)
            return PathResult();
        std::vector<int> previous;
        const int reached = shortestPath(
            mesh.faces.size(), sources,
            [&](int node, const auto& visit) {
                for (int next : adjacent[std::size_t(node)])
                    visit(next, double((centroid[std::size_t(node)] - centroid[std::size_t(next)]).length()));
            },
            [goal](int node) { return node == goal; }, previous);
        if (reached < 0) {
            if (requireReach)
                return PathResult();
            result.faces.insert(faceSets[std::size_t(goal)]);
            result.pathFaces.insert(faceSets[std::size_t(goal)]);
        }
        for (int node = reached; node >= 0; node = previous[std::size_t(node)]) {
            result.faces.insert(faceSets[std::size_t(node)]);
            result.pathFaces.insert(faceSets[std::size_t(node)]);
        }
        for (const auto& face : result.faces)
            result.vertices.insert(face.begin(), face.end());
        result.valid = true;
        return result;
    }

    // Vertex and edge mode: the seed, the end set and the path's vertices.
    result.vertices.insert(seed.begin(), seed.end());
    result.vertices.insert(to.begin(), to.end());
    result.pathVertices.insert(to.begin(), to.end());
    if (mode == 1) {
        if (to.size() == 2)
            result.edges.insert({*to.begin(), *to.rbegin()});
        if (to.size() == 2)
            result.pathEdges.insert({*to.begin(), *to.rbegin()});
        if (from.size() == 2) {
            result.pathEdges.insert({*from.begin(), *from.rbegin()});
            result.pathVertices.insert(from.begin(), from.end());
        }
    }
    std::vector<std::vector<std::pair<int, double>>> adjacent(vertexCount);
    for (const auto& edge : mesh.edges) {
        if (edge[0] >= vertexCount || edge[1] >= vertexCount)
            continue;
        const double length = double((mesh.positions[edge[0]] - mesh.positions[edge[1]]).length());
        adjacent[edge[0]].push_back({int(edge[1]), length});
        adjacent[edge[1]].push_back({int(edge[0]), length});
    }
    std::vector<int> previous;
    const int reached = shortestPath(
        vertexCount, std::vector<int>(from.begin(), from.end()),
        [&](int node, const auto& visit) {
            for (const auto& [next, weight] : adjacent[std::size_t(node)])
                visit(next, weight);
        },
        [&to](int node) { return to.count(node) != 0; }, previous);
    if (reached < 0 && requireReach)
        return PathResult();
    for (int node = reached; node >= 0; node = previous[std::size_t(node)]) {
        result.vertices.insert(node);
        result.pathVertices.insert(node);
        const int before = previous[std::size_t(node)];
        if (before >= 0) {
            result.edges.insert({std::min(before, node), std::max(before, node)});
            result.pathEdges.insert({std::min(before, node), std::max(before, node)});
        }
    }
    result.valid = true;
    return result;
}

Select::PathResult Select::pathSelectionTo(const std::set<int>& base, const std::set<int>& components) const
{
    const std::set<std::uint32_t> start =
        editor.selectionAnchorOf(std::set<std::uint32_t>(base.begin(), base.end()));
    const int mode = editor.faceMode() && !editor.vertexMode() && !editor.edgeMode() ? 2 : editor.edgeMode() ? 1 : 0;
    return shortestComponentPath(base, std::set<int>(start.begin(), start.end()), components, mode, true, false);
}

void Select::selectPathTo(const std::set<int>& base, const std::set<int>& components)
{
    const PathResult result = pathSelectionTo(base, components);
    if (!result.valid)
        return;
    editor.selectedVertices = QSet<std::uint32_t>(result.vertices.begin(), result.vertices.end());
    recordLastSelection(components);
    if (result.faceResult) {
        editor.selectedFaces = result.faces;
        editor.rebuildFaceEdgeSet();
    } else {
        editor.selectedEdges.clear();
        for (const auto& edge : result.edges)
            editor.selectedEdges.insert(Editor::edgeKey(std::uint32_t(edge.first), std::uint32_t(edge.second)));
        editor.rememberSelection();
    }
    editor.markOverlayChanged();
}

void Select::recordLastSelection(const std::set<int>& components)
{
    editor.setLastSelection(components);
    editor.recordedAnchor.objectId = editor.selectionObjectId;
    editor.recordedAnchor.mode = editor.vertexMode() ? 0 : editor.edgeMode() ? 1 : 2;
    editor.recordedAnchor.vertices = std::set<std::uint32_t>(components.begin(), components.end());
}

} // namespace Retopo::Tools
