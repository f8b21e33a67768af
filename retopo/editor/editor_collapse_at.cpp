// The quick edit under the cursor: Ctrl+right click collapses the vertex's edge, the edge or the face under
// it, Ctrl+middle click dissolves the vertex, edge or face, without selecting anything first. With
// symmetry on, the mirrored edge or face goes in the same step.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/object.h"
#include "geometry/symmetry.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>

namespace Retopo {

namespace {

using Component = std::vector<std::uint32_t>; // a face in its winding, or the two ends of an edge

std::set<std::uint32_t> vertexSetOf(const Polygon& polygon)
{
    return std::set<std::uint32_t>(polygon.begin(), polygon.end());
}

QVector3D fanNormal(const std::vector<QVector3D>& positions, const Polygon& polygon)
{
    QVector3D n;
    const QVector3D p0 = positions[polygon[0]];
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
        n += QVector3D::crossProduct(positions[polygon[i]] - p0, positions[polygon[i + 1]] - p0);
    return n;
}

// The symmetric partners of the component, each a component of its own, when every vertex has a
// distinct partner and the partners form an existing face (faces) or edge.
std::vector<Component> mirroredComponents(const Viewport& view, const Object& target, const Topology& topology,
                                          const Component& component, bool face)
{
    std::vector<Component> found;
    if (!view.symmetry)
        return found;
    const int mask = (view.symmetryX ? kSymmetryX : 0) | (view.symmetryY ? kSymmetryY : 0) | (view.symmetryZ ? kSymmetryZ : 0);
    Bounds bounds;
    for (const QVector3D& p : topology.positions)
        bounds.extend(p);
    const double tolerance = std::max(1e-7, 1e-5 * double(bounds.halfDiagonal()));
    const QMatrix4x4 frame = view.activeLocalFrame();
    const QMatrix4x4 inverse = frame.inverted();
    for (int combination = 1; combination <= 7; ++combination) {
        if (!isMirrorCombination(combination, mask))
            continue;
        Component partners;
        for (std::uint32_t v : component) {
            QVector3D local = inverse.map(topology.positions[v]);
            for (int axis = 0; axis < 3; ++axis)
                if (combination & (1 << axis))
                    local[axis] = -local[axis];
            const QVector3D mirrored = frame.map(local);
            double best = tolerance * tolerance;
            int partner = -1;
            for (std::size_t i = 0; i < topology.positions.size(); ++i) {
                const double d = double((topology.positions[i] - mirrored).lengthSquared());
                if (d < best) {
                    best = d;
                    partner = int(i);
                }
            }
            if (partner < 0)
                break;
            partners.push_back(std::uint32_t(partner));
        }
        if (partners.size() != component.size() || vertexSetOf(partners).size() != partners.size())
            continue;
        const std::set<std::uint32_t> wanted(partners.begin(), partners.end());
        if (face) {
            for (const Polygon& candidate : topology.faces)
                if (candidate.size() == wanted.size() && vertexSetOf(candidate) == wanted) {
                    found.push_back(candidate);
                    break;
                }
        } else {
            const std::uint64_t key = edgeKey(partners[0], partners[1]);
            if (std::any_of(topology.edges.begin(), topology.edges.end(),
                            [key](const auto& e) { return edgeKey(e[0], e[1]) == key; }))
                found.push_back(partners);
        }
    }
    return found;
}

// Replaces every group of faces joined by the dissolved edges with the polygon around it. False when
// an edge does not lie between exactly two faces or a group is not bounded by one closed loop.
bool dissolveEdges(const Topology& topology, const std::vector<Component>& edges, std::set<std::uint64_t>& loose,
                   std::vector<Polygon>& faces, std::set<std::uint32_t>& replaced)
{
    std::map<std::uint64_t, std::vector<std::uint32_t>> adjacency;
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            adjacency[edgeKey(face[i], face[(i + 1) % face.size()])].push_back(std::uint32_t(f));
    }
    std::set<std::uint64_t> dissolved;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> joins;
    std::set<std::uint32_t> collected;
    for (const Component& edge : edges) {
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        const auto found = adjacency.find(key);
        const std::size_t uses = found == adjacency.end() ? 0 : found->second.size();
        if (uses == 0) {
            loose.erase(key);
            continue;
        }
        if (uses != 2)
            return false;
        dissolved.insert(key);
        collected.insert(found->second.begin(), found->second.end());
        joins.emplace_back(found->second[0], found->second[1]);
    }
    // Groups: faces joined through a dissolved edge.
    std::map<std::uint32_t, std::uint32_t> parent;
    for (std::uint32_t f : collected)
        parent[f] = f;
    const std::function<std::uint32_t(std::uint32_t)> root = [&](std::uint32_t f) {
        while (parent[f] != f)
            f = parent[f] = parent[parent[f]];
        return f;
    };
    for (const auto& [x, y] : joins)
        parent[root(x)] = root(y);
    std::map<std::uint32_t, std::vector<std::uint32_t>> groups;
    for (std::uint32_t f : collected)
        groups[root(f)].push_back(f);

    replaced.clear();
    std::vector<Polygon> merged;
    std::set<std::uint32_t> usedOutside;
    for (std::size_t f = 0; f < topology.faces.size(); ++f)
        if (!collected.count(std::uint32_t(f)))
            usedOutside.insert(topology.faces[f].begin(), topology.faces[f].end());
    for (std::uint64_t key : loose) {
        const auto [a, b] = edgeKeyEnds(key);
        usedOutside.insert(a);
        usedOutside.insert(b);
    }
    for (const auto& [rootFace, group] : groups) {
        if (group.size() < 2)
            return false;
        std::map<std::uint64_t, int> uses;
        QVector3D normalSum;
        for (std::uint32_t f : group) {
            const Polygon& face = topology.faces[f];
            for (std::size_t i = 0; i < face.size(); ++i)
                if (++uses[edgeKey(face[i], face[(i + 1) % face.size()])] > 2)
                    return false;
            normalSum += fanNormal(topology.positions, face);
        }
        std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours;
        std::size_t boundaryEdges = 0;
        for (const auto& [key, count] : uses)
            if (count == 1) {
                const auto [a, b] = edgeKeyEnds(key);
                neighbours[a].push_back(b);
                neighbours[b].push_back(a);
                ++boundaryEdges;
            }
        if (neighbours.empty())
            return false;
        for (const auto& [v, list] : neighbours)
            if (list.size() != 2)
                return false;
        Polygon loop{neighbours.begin()->first};
        std::uint32_t previous = loop[0], current = std::min(neighbours.begin()->second[0], neighbours.begin()->second[1]);
        while (current != loop[0]) {
            if (loop.size() > neighbours.size())
                return false;
            loop.push_back(current);
            const auto& next = neighbours[current];
            const std::uint32_t following = next[0] == previous ? next[1] : next[0];
            previous = current;
            current = following;
        }
        if (loop.size() != neighbours.size() || loop.size() != boundaryEdges)
            return false;
        if (group.size() == 2 && topology.faces[group[0]].size() == 4 && topology.faces[group[1]].size() == 4) {
            // Two quads: the ends of their dissolved edge that nothing else uses drop out, so that the
            // pair becomes one quad.
            std::set<std::uint32_t> ends;
            for (std::uint64_t key : dissolved) {
                const auto& sides = adjacency[key];
                if (std::find(group.begin(), group.end(), sides[0]) == group.end())
                    continue;
                const auto [a, b] = edgeKeyEnds(key);
                ends.insert(a);
                ends.insert(b);
            }
            Polygon reduced;
            for (std::uint32_t v : loop)
                if (!ends.count(v) || usedOutside.count(v))
                    reduced.push_back(v);
            if (reduced.size() >= 4 && !topology.faceTriangles(reduced).empty())
                loop = std::move(reduced);
        }
        if (QVector3D::dotProduct(fanNormal(topology.positions, loop), normalSum) < 0)
            std::reverse(loop.begin(), loop.end());
        replaced.insert(group.begin(), group.end());
        merged.push_back(std::move(loop));
    }
    faces.clear();
    for (std::size_t f = 0; f < topology.faces.size(); ++f)
        if (!replaced.count(std::uint32_t(f)))
            faces.push_back(topology.faces[f]);
    for (Polygon& polygon : merged)
        faces.push_back(std::move(polygon));
    return true;
}

// Collapses every face to one vertex at its centroid (the face's smallest index). False when two faces
// share a vertex or the rewritten faces repeat a vertex or one another.
bool collapseFaces(Topology& topology, const std::vector<Component>& components, std::set<std::uint64_t>& loose,
                   std::vector<Polygon>& faces, std::set<std::uint32_t>& removed)
{
    std::vector<std::uint32_t> map(topology.positions.size());
    std::iota(map.begin(), map.end(), 0u);
    std::set<std::uint32_t> claimed;
    for (const Component& face : components) {
        for (std::uint32_t v : face)
            if (!claimed.insert(v).second)
                return false;
        const std::uint32_t k = *std::min_element(face.begin(), face.end());
        double sum[3] = {0, 0, 0};
        for (std::uint32_t v : face)
            for (int axis = 0; axis < 3; ++axis)
                sum[axis] += double(topology.positions[v][axis]);
        const double n = double(face.size());
        topology.positions[k] = QVector3D(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
        for (std::uint32_t v : face) {
            map[v] = k;
            if (v != k)
                removed.insert(v);
        }
    }
    faces.clear();
    std::set<std::set<std::uint32_t>> seen;
    for (const Polygon& face : topology.faces) {
        Polygon rewritten;
        for (std::uint32_t v : face) {
            const std::uint32_t m = map[v];
            if (rewritten.empty() || rewritten.back() != m)
                rewritten.push_back(m);
        }
        while (rewritten.size() > 1 && rewritten.back() == rewritten.front())
            rewritten.pop_back();
        if (rewritten.size() < 3)
            continue;
        const std::set<std::uint32_t> set = vertexSetOf(rewritten);
        if (set.size() != rewritten.size() || !seen.insert(set).second)
            return false;
        faces.push_back(std::move(rewritten));
    }
    std::set<std::uint64_t> rewrittenLoose;
    for (std::uint64_t key : loose) {
        const auto [a, b] = edgeKeyEnds(key);
        if (map[a] != map[b])
            rewrittenLoose.insert(edgeKey(map[a], map[b]));
    }
    loose = std::move(rewrittenLoose);
    return true;
}

} // namespace

void Editor::collapseOrDissolveAt(const QPointF& cursor, bool dissolve)
{
    Object* target = targetObject();
    if (!target || !target->topology || hasBlockingWork())
        return;
    Viewport* view = viewport();
    const std::set<std::uint32_t> picked = pickComponentsAt(cursor);
    if (picked.empty())
        return;
    const Topology& old = *target->topology;

    if (dissolve && (picked.size() == 1 || picked.size() >= 3)) {
        const bool face = picked.size() >= 3;
        selectedVertices = QSet<std::uint32_t>(picked.begin(), picked.end());
        selectionObjectId = target->id;
        selectedEdges.clear();
        selectedFaces.clear();
        if (face)
            selectedFaces.insert(std::set<int>(picked.begin(), picked.end()));
        rememberSelection();
        rebuildFaceEdgeSet();
        dissolveSelection(face ? 2 : 0);
        return;
    }
    if (!dissolve && picked.size() <= 2) {
        collapseEdgeAt(cursor);
        return;
    }

    // Edge dissolve or face collapse on a working copy.
    Component component;
    if (dissolve) {
        component.assign(picked.begin(), picked.end());
    } else {
        for (const Polygon& face : old.faces)
            if (face.size() == picked.size() && vertexSetOf(face) == picked) {
                component = face;
                break;
            }
        if (component.size() < 3)
            return;
    }
    std::vector<Component> components{component};
    for (Component& mirrored : mirroredComponents(*view, *target, old, component, !dissolve)) {
        const std::set<std::uint32_t> set = vertexSetOf(mirrored);
        if (std::none_of(components.begin(), components.end(), [&set](const Component& c) { return vertexSetOf(c) == set; }))
            components.push_back(std::move(mirrored));
    }

    std::set<std::uint64_t> faceEdges;
    for (const Polygon& face : old.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            faceEdges.insert(edgeKey(face[i], face[(i + 1) % face.size()]));
    std::set<std::uint64_t> loose;
    for (const auto& edge : old.edges)
        if (edge[0] != edge[1] && !faceEdges.count(edgeKey(edge[0], edge[1])))
            loose.insert(edgeKey(edge[0], edge[1]));

    Topology working = old;
    std::vector<Polygon> faces;
    std::set<std::uint32_t> removed, replaced;
    const bool accepted = dissolve ? dissolveEdges(working, components, loose, faces, replaced)
                                   : collapseFaces(working, components, loose, faces, removed);
    std::map<std::uint64_t, int> uses;
    bool sound = accepted;
    for (const Polygon& face : faces) {
        if (!sound)
            break;
        if (working.faceTriangles(face).empty())
            sound = false;
        for (std::size_t i = 0; i < face.size() && sound; ++i)
            if (++uses[edgeKey(face[i], face[(i + 1) % face.size()])] > 2)
                sound = false;
    }
    if (!sound) {
        reportRegionFailure();
        return;
    }
    if (dissolve) {
        // A corner of a merged group that no face and no loose edge uses any more goes.
        std::vector<char> used(working.positions.size(), 0);
        for (const Polygon& face : faces)
            for (std::uint32_t v : face)
                used[v] = 1;
        for (std::uint64_t key : loose) {
            const auto [a, b] = edgeKeyEnds(key);
            used[a] = used[b] = 1;
        }
        for (std::uint32_t f : replaced)
            for (std::uint32_t v : old.faces[f])
                if (!used[v])
                    removed.insert(v);
    }
    const std::set<std::uint64_t>& kept = loose;
    std::vector<std::int64_t> renumber(working.positions.size(), -1);
    Topology result = old;
    result.positions.clear();
    for (std::size_t v = 0; v < working.positions.size(); ++v) {
        if (removed.count(std::uint32_t(v)))
            continue;
        renumber[v] = std::int64_t(result.positions.size());
        result.positions.push_back(working.positions[v]);
    }
    result.faces.clear();
    std::set<std::uint64_t> resultEdges;
    for (const Polygon& face : faces) {
        Polygon mapped;
        for (std::uint32_t v : face)
            mapped.push_back(std::uint32_t(renumber[v]));
        for (std::size_t i = 0; i < mapped.size(); ++i)
            resultEdges.insert(edgeKey(mapped[i], mapped[(i + 1) % mapped.size()]));
        result.faces.push_back(std::move(mapped));
    }
    for (std::uint64_t key : kept) {
        const auto [a, b] = edgeKeyEnds(key);
        if (renumber[a] >= 0 && renumber[b] >= 0)
            resultEdges.insert(edgeKey(std::uint32_t(renumber[a]), std::uint32_t(renumber[b])));
    }
    result.edges.clear();
    for (std::uint64_t key : resultEdges) {
        const auto [a, b] = edgeKeyEnds(key);
        result.edges.push_back({a, b});
    }
    if (result.positions == old.positions && result.edges == old.edges && result.faces == old.faces)
        return;

    remapUvConstraints(old, result, false, false);
    if (result.faces != old.faces || result.positions.size() != old.positions.size()) {
        result.vertexIds = QJsonArray();
        result.faceIds = QJsonArray();
    }
    HistoryEntry entry;
    entry.objectId = target->id;
    const TopologySnapshot* like = !history.empty() && history.back().objectId == target->id ? &history.back().after : nullptr;
    entry.before = TopologySnapshot(old, like);
    entry.after = TopologySnapshot(result, &entry.before);
    *target->topology = std::move(result);
    pushHistory(std::move(entry));

    clearComponentSelection(true);
    selectionObjectId = target->id;
    rememberSelection();
    rebuildFaceEdgeSet();
    resetToolSlots();
    selectionAnchor = -1;
    weldTargetVertex = -1;
    editTopology(false);
    markOverlayChanged();
}

} // namespace Retopo
