// Dissolve: removes the selected components while keeping the surface closed where it can. A vertex
// merges the faces around it, an edge its two faces, a run of edges between quads whole edge loops
// (leaving quads), and faces go while their edges and vertices stay.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/object.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/model/deletion_steps.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace Retopo {

namespace {

// The per-face and per-corner attributes of `source` for the faces of `built`, each face taken from
// the source face it continues and each corner from the source corner it continues (-1: none, which
// only happens for attributes that cannot be carried and then are left out).
void carryFaceAttributes(const Topology& source, Topology& built, const std::vector<std::uint32_t>& faceSources,
                         const std::vector<std::uint32_t>& cornerSources, const std::vector<std::uint32_t>& keptVertices,
                         const std::vector<std::int64_t>& newIndex)
{
    const auto pick = [](const QJsonArray& array, const std::vector<std::uint32_t>& rows, qsizetype width) {
        QJsonArray picked;
        if (array.isEmpty())
            return picked;
        for (std::uint32_t row : rows)
            for (qsizetype k = 0; k < width; ++k)
                picked.append(array.at(qsizetype(row) * width + k));
        return picked;
    };
    const std::size_t faces = source.faces.size();
    const std::size_t corners = source.cornerCount();
    built.vertexIds = source.vertexIds.size() == qsizetype(source.positions.size())
        ? pick(source.vertexIds, keptVertices, 1)
        : QJsonArray();
    built.faceIds = source.faceIds.size() == qsizetype(faces) ? pick(source.faceIds, faceSources, 1) : QJsonArray();
    built.faceSmooth = source.faceSmooth.size() == qsizetype(faces) ? pick(source.faceSmooth, faceSources, 1) : QJsonArray();
    built.materialNames = source.materialNames;
    built.faceMaterialSlots = source.faceMaterialSlots.size() == qsizetype(faces)
        ? pick(source.faceMaterialSlots, faceSources, 1)
        : QJsonArray();
    if (source.cornerNormals.size() == qsizetype(corners * 3))
        for (std::uint32_t c : cornerSources)
            for (int k = 0; k < 3; ++k)
                built.cornerNormals.appendFrom(source.cornerNormals, qsizetype(c) * 3 + k);
    if (source.cornerNormalImported.size() == qsizetype(corners))
        for (std::uint32_t c : cornerSources)
            built.cornerNormalImported.append(source.cornerNormalImported.at(qsizetype(c)));
    std::set<std::uint64_t> edges;
    for (const auto& edge : built.edges)
        edges.insert(edgeKey(edge[0], edge[1]));
    for (const QJsonValue& value : source.sharpEdges) {
        const QJsonArray pair = value.toArray();
        const qint64 a = pair.at(0).toInteger(-1), b = pair.at(1).toInteger(-1);
        if (a < 0 || b < 0 || std::uint64_t(a) >= newIndex.size() || std::uint64_t(b) >= newIndex.size())
            continue;
        const std::int64_t na = newIndex[std::size_t(a)], nb = newIndex[std::size_t(b)];
        if (na >= 0 && nb >= 0 && edges.count(edgeKey(std::uint32_t(na), std::uint32_t(nb))))
            built.sharpEdges.append(QJsonArray{qint64(na), qint64(nb)});
    }
    // Corner pairs of UV constraints follow the first new corner that continues each old corner.
    std::vector<std::int32_t> cornerMap(corners, -1);
    for (std::size_t c = 0; c < cornerSources.size(); ++c)
        if (cornerMap[cornerSources[c]] < 0)
            cornerMap[cornerSources[c]] = std::int32_t(c);
    std::vector<std::int32_t> faceMap(faces, -1);
    for (std::size_t f = 0; f < faceSources.size(); ++f)
        if (faceMap[faceSources[f]] < 0)
            faceMap[faceSources[f]] = std::int32_t(f);
    for (const QJsonValue& value : source.uvLayers) {
        QJsonObject layer = value.toObject();
        const bool fits = layer.value(QStringLiteral("coordinates")).toArray().size() == qsizetype(corners * 2);
        if (fits) {
            layer = remapUvLayerCorners(layer, cornerSources, cornerMap, false);
            // remapUvLayerCorners keeps an array that already has the kept length; pick it explicitly.
            layer.insert(QStringLiteral("coordinates"),
                         pick(value.toObject().value(QStringLiteral("coordinates")).toArray(), cornerSources, 2));
            if (layer.contains(QStringLiteral("cornerUVIds")))
                layer.insert(QStringLiteral("cornerUVIds"),
                             pick(value.toObject().value(QStringLiteral("cornerUVIds")).toArray(), cornerSources, 1));
        }
        remapShapeConstraints(layer, faceMap);
        built.uvLayers.append(layer);
    }
}

} // namespace

bool Editor::dissolveEdgeLoops(Topology& topology) const
{
    const std::size_t vertexCount = topology.positions.size();
    const bool exactEdges = edgeSelectionObjectId == selectionObjectId && edgeSelectionVertices == selectedVertices
        && !selectedEdges.empty();
    std::set<std::uint64_t> selected;
    for (const auto& edge : topology.edges) {
        if (edge[0] >= vertexCount || edge[1] >= vertexCount || edge[0] == edge[1])
            continue;
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        if ((exactEdges && selectedEdges.count(key)) || isEdgeSelected(edge[0], edge[1]))
            selected.insert(key);
    }
    if (selected.empty())
        return false;

    std::map<std::uint64_t, std::vector<std::uint32_t>> edgeFaces;
    std::vector<std::vector<std::uint32_t>> vertexFaces(vertexCount);
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            if (face[k] >= vertexCount)
                return false;
            edgeFaces[edgeKey(face[k], face[(k + 1) % face.size()])].push_back(std::uint32_t(f));
            vertexFaces[face[k]].push_back(std::uint32_t(f));
        }
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours; // merged face -> faces across selected edges
    std::set<std::uint32_t> merged;
    for (std::uint64_t key : selected) {
        const auto found = edgeFaces.find(key);
        if (found == edgeFaces.end() || found->second.size() != 2)
            return false;
        const std::uint32_t f = found->second[0], g = found->second[1];
        if (f == g || topology.faces[f].size() != 4 || topology.faces[g].size() != 4)
            return false;
        neighbours[f].push_back(g);
        neighbours[g].push_back(f);
        merged.insert(f);
        merged.insert(g);
    }
    std::set<std::uint32_t> removed;
    for (std::uint64_t key : selected)
        for (std::uint32_t v : {std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)}) {
            std::set<std::uint64_t> unselected;
            for (const auto& edge : topology.edges)
                if ((edge[0] == v || edge[1] == v) && edge[0] != edge[1] && !selected.count(edgeKey(edge[0], edge[1])))
                    unselected.insert(edgeKey(edge[0], edge[1]));
            if (unselected.size() == 2
                && std::all_of(vertexFaces[v].begin(), vertexFaces[v].end(), [&](std::uint32_t f) { return merged.count(f) != 0; }))
                removed.insert(v);
        }
    if (removed.empty())
        return false;

    // Each connected group of merged faces becomes one quad.
    std::vector<Polygon> newQuads;
    std::vector<std::uint32_t> quadSourceFace;
    std::vector<std::vector<std::uint32_t>> quadCornerSources;
    std::vector<std::uint32_t> faceFirstCorner(topology.faces.size());
    {
        std::uint32_t corner = 0;
        for (std::size_t f = 0; f < topology.faces.size(); ++f) {
            faceFirstCorner[f] = corner;
            corner += std::uint32_t(topology.faces[f].size());
        }
    }
    std::set<std::uint32_t> visited;
    for (std::uint32_t seed : merged) {
        if (visited.count(seed))
            continue;
        std::vector<std::uint32_t> group;
        std::vector<std::uint32_t> stack{seed};
        while (!stack.empty()) {
            const std::uint32_t f = stack.back();
            stack.pop_back();
            if (!visited.insert(f).second)
                continue;
            group.push_back(f);
            for (auto it = neighbours[f].rbegin(); it != neighbours[f].rend(); ++it)
                if (!visited.count(*it))
                    stack.push_back(*it);
        }
        std::map<std::uint64_t, int> uses;
        QVector3D newell;
        for (std::uint32_t f : group) {
            const Polygon& face = topology.faces[f];
            for (std::size_t k = 0; k < face.size(); ++k)
                ++uses[edgeKey(face[k], face[(k + 1) % face.size()])];
            for (std::size_t i = 1; i + 1 < face.size(); ++i)
                newell += QVector3D::crossProduct(topology.positions[face[i]] - topology.positions[face[0]],
                                                  topology.positions[face[i + 1]] - topology.positions[face[0]]);
        }
        std::map<std::uint32_t, std::vector<std::uint32_t>> boundary;
        for (const auto& [key, count] : uses) {
            if (count >= 3)
                return false;
            if (count == 1) {
                const auto [a, b] = edgeKeyEnds(key);
                boundary[a].push_back(b);
                boundary[b].push_back(a);
            }
        }
        if (boundary.empty())
            return false;
        for (auto& [vertex, around] : boundary) {
            if (around.size() != 2)
                return false;
            std::sort(around.begin(), around.end());
        }
        const std::uint32_t start = boundary.begin()->first;
        Polygon loop{start};
        std::uint32_t previous = start, current = boundary.begin()->second.front();
        while (current != start) {
            if (loop.size() >= boundary.size())
                return false;
            loop.push_back(current);
            const auto& around = boundary[current];
            const std::uint32_t next = around[0] == previous ? around[1] : around[0];
            previous = current;
            current = next;
        }
        if (loop.size() != boundary.size())
            return false;
        Polygon quad;
        for (std::uint32_t v : loop)
            if (!removed.count(v))
                quad.push_back(v);
        if (quad.size() != 4 || topology.faceTriangles(quad).empty())
            return false;
        const QVector3D normal = QVector3D::crossProduct(topology.positions[quad[1]] - topology.positions[quad[0]],
                                                         topology.positions[quad[2]] - topology.positions[quad[0]]);
        if (QVector3D::dotProduct(normal, newell) < 0)
            std::reverse(quad.begin(), quad.end());
        // Each corner continues the corner of the group's first face (in face order) at that vertex.
        std::vector<std::uint32_t> sortedGroup = group;
        std::sort(sortedGroup.begin(), sortedGroup.end());
        std::vector<std::uint32_t> sources;
        for (std::uint32_t v : quad)
            for (std::uint32_t f : sortedGroup) {
                const Polygon& face = topology.faces[f];
                const auto at = std::find(face.begin(), face.end(), v);
                if (at != face.end()) {
                    sources.push_back(faceFirstCorner[f] + std::uint32_t(at - face.begin()));
                    break;
                }
            }
        newQuads.push_back(std::move(quad));
        quadSourceFace.push_back(sortedGroup.front());
        quadCornerSources.push_back(std::move(sources));
    }

    // The fresh topology: new quads first, then the faces that were not merged, renumbered densely.
    std::vector<std::int64_t> newIndex(vertexCount, -1);
    std::vector<std::uint32_t> keptVertices;
    Topology built;
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (!removed.count(std::uint32_t(v))) {
            newIndex[v] = std::int64_t(keptVertices.size());
            keptVertices.push_back(std::uint32_t(v));
            built.positions.push_back(topology.positions[v]);
        }
    std::vector<std::uint32_t> faceSources, cornerSources;
    const auto renumbered = [&newIndex](const Polygon& face, Polygon& out) {
        out.clear();
        for (std::uint32_t v : face) {
            if (newIndex[v] < 0)
                return false;
            out.push_back(std::uint32_t(newIndex[v]));
        }
        return true;
    };
    Polygon face;
    for (std::size_t q = 0; q < newQuads.size(); ++q) {
        if (!renumbered(newQuads[q], face))
            return false;
        built.faces.push_back(face);
        faceSources.push_back(quadSourceFace[q]);
        cornerSources.insert(cornerSources.end(), quadCornerSources[q].begin(), quadCornerSources[q].end());
    }
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        if (merged.count(std::uint32_t(f)))
            continue;
        if (!renumbered(topology.faces[f], face))
            return false;
        built.faces.push_back(face);
        faceSources.push_back(std::uint32_t(f));
        for (std::size_t k = 0; k < face.size(); ++k)
            cornerSources.push_back(faceFirstCorner[f] + std::uint32_t(k));
    }
    std::set<std::uint64_t> edges;
    for (const Polygon& f : built.faces)
        for (std::size_t k = 0; k < f.size(); ++k)
            edges.insert(edgeKey(f[k], f[(k + 1) % f.size()]));
    for (const auto& edge : topology.edges) {
        if (edge[0] >= vertexCount || edge[1] >= vertexCount || selected.count(edgeKey(edge[0], edge[1])))
            continue;
        const std::int64_t a = newIndex[edge[0]], b = newIndex[edge[1]];
        if (a >= 0 && b >= 0 && a != b)
            edges.insert(edgeKey(std::uint32_t(a), std::uint32_t(b)));
    }
    for (std::uint64_t key : edges) {
        const auto [a, b] = edgeKeyEnds(key);
        built.edges.push_back({a, b});
    }
    // The kept faces keep their attributes and the new quads take their sources' (never an emptied Low).
    carryFaceAttributes(topology, built, faceSources, cornerSources, keptVertices, newIndex);
    topology = std::move(built);
    return true;
}

QString Editor::dissolveSelection(int kind)
{
    Object* target = targetObject();
    if (!target || !target->topology || selectedVertices.isEmpty())
        return QStringLiteral("SELECTION_REQUIRED");
    Viewport* view = viewport();
    const Topology& current = *target->topology;
    const std::size_t vertexCount = current.positions.size();
    const bool exactFaces = faceSelectionObjectId == selectionObjectId && faceSelectionVertices == selectedVertices
        && !selectedFaces.empty();
    const bool exactEdges = edgeSelectionObjectId == selectionObjectId && edgeSelectionVertices == selectedVertices
        && !selectedEdges.empty();

    if (kind < 0) {
        const std::set<int> components(selectedVertices.begin(), selectedVertices.end());
        if (currentTool != SelectTool && selectToolMemory.mode >= 0 && selectToolMemory.objectId == selectionObjectId
            && selectToolMemory.components == components) {
            kind = selectToolMemory.mode;
        } else if (currentTool == CreateTool) {
            const std::size_t count = std::size_t(selectedVertices.size());
            const bool anyFace = std::any_of(current.faces.begin(), current.faces.end(),
                                             [this](const Polygon& f) { return isFaceSelected(f); });
            const bool anyEdge = std::any_of(current.edges.begin(), current.edges.end(), [this](const auto& e) {
                return selectedVertices.contains(e[0]) && selectedVertices.contains(e[1]);
            });
            kind = count == 1 ? 0 : exactFaces ? 2 : (exactEdges || count == 2) ? 1 : anyFace ? 2 : anyEdge ? 1 : 2;
        } else {
            kind = vertexMode() ? 0 : edgeMode() ? 1 : 2;
        }
    }
    kind = std::clamp(kind, 0, 2);

    Topology working = current;
    const bool loopDissolved = kind == 1 && dissolveEdgeLoops(working);
    std::set<std::uint32_t> removal;
    if (!loopDissolved) {
        working = current;
        if (kind == 0) {
            std::vector<std::uint32_t> vertices(selectedVertices.begin(), selectedVertices.end());
            std::sort(vertices.begin(), vertices.end());
            for (std::uint32_t v : vertices) {
                if (v >= vertexCount || removal.count(v))
                    continue;
                std::vector<std::uint32_t> using_;
                for (std::size_t f = 0; f < working.faces.size(); ++f)
                    if (std::find(working.faces[f].begin(), working.faces[f].end(), v) != working.faces[f].end())
                        using_.push_back(std::uint32_t(f));
                if (!using_.empty()) {
                    mergeDissolveRegion(working, removal, using_, {v}, {});
                    continue;
                }
                std::set<std::uint32_t> around;
                for (const auto& edge : working.edges)
                    if (edge[0] == v || edge[1] == v)
                        around.insert(edge[0] == v ? edge[1] : edge[0]);
                around.erase(v);
                if (around.size() >= 3)
                    continue; // a wire vertex with three or more neighbours stays
                std::erase_if(working.edges, [v](const auto& edge) { return edge[0] == v || edge[1] == v; });
                if (around.size() == 2)
                    working.edges.push_back({*around.begin(), *around.rbegin()});
                removal.insert(v);
            }
        } else if (kind == 1) {
            const std::vector<std::array<std::uint32_t, 2>> edgeList = working.edges;
            for (const auto& edge : edgeList) {
                const std::uint32_t a = edge[0], b = edge[1];
                const std::uint64_t key = edgeKey(a, b);
                if (!(exactEdges ? selectedEdges.count(key) != 0 : isEdgeSelected(a, b)))
                    continue;
                std::vector<std::uint32_t> faces;
                for (std::size_t f = 0; f < working.faces.size(); ++f) {
                    const Polygon& face = working.faces[f];
                    for (std::size_t k = 0; k < face.size(); ++k)
                        if (edgeKey(face[k], face[(k + 1) % face.size()]) == key) {
                            faces.push_back(std::uint32_t(f));
                            break;
                        }
                }
                if (faces.size() == 2) {
                    std::set<std::uint32_t> dropped;
                    const bool triangles = working.faces[faces[0]].size() == 3 && working.faces[faces[1]].size() == 3;
                    for (std::uint32_t v : {a, b}) {
                        if (triangles)
                            break;
                        std::set<std::uint32_t> around;
                        for (const auto& other : working.edges)
                            if ((other[0] == v || other[1] == v) && edgeKey(other[0], other[1]) != key)
                                around.insert(other[0] == v ? other[1] : other[0]);
                        bool otherFace = false;
                        for (std::size_t f = 0; f < working.faces.size() && !otherFace; ++f)
                            otherFace = f != faces[0] && f != faces[1]
                                && std::find(working.faces[f].begin(), working.faces[f].end(), v) != working.faces[f].end();
                        if (around.size() == 2 && !otherFace)
                            dropped.insert(v);
                    }
                    mergeDissolveRegion(working, removal, faces, dropped, {key});
                } else {
                    std::erase_if(working.edges, [key](const auto& e) { return edgeKey(e[0], e[1]) == key; });
                }
            }
        } else {
            std::vector<Polygon> kept;
            for (const Polygon& face : working.faces) {
                const bool chosen = exactFaces ? selectedFaces.count(std::set<int>(face.begin(), face.end())) != 0
                                               : isFaceSelected(face);
                if (!chosen)
                    kept.push_back(face);
            }
            working.faces = std::move(kept);
        }

        // Rebuild: surviving vertices renumbered densely, surviving edges, renumbered faces.
        std::vector<std::int64_t> newIndex(working.positions.size(), -1);
        Topology built;
        built.materialNames = current.materialNames;
        for (std::size_t v = 0; v < working.positions.size(); ++v)
            if (!removal.count(std::uint32_t(v))) {
                newIndex[v] = std::int64_t(built.positions.size());
                built.positions.push_back(working.positions[v]);
            }
        std::set<std::uint64_t> edges;
        for (const auto& edge : working.edges) {
            if (edge[0] >= newIndex.size() || edge[1] >= newIndex.size())
                continue;
            const std::int64_t ea = newIndex[edge[0]], eb = newIndex[edge[1]];
            if (ea >= 0 && eb >= 0 && ea != eb)
                edges.insert(edgeKey(std::uint32_t(ea), std::uint32_t(eb)));
        }
        for (const Polygon& face : working.faces) {
            Polygon renumbered;
            for (std::uint32_t v : face) {
                if (v >= newIndex.size() || newIndex[v] < 0) {
                    if (view && view->messageCallback)
                        view->messageCallback(QStringLiteral("Cannot dissolve this selection without damaging adjacent faces"));
                    return QStringLiteral("SCOPE_UNSUPPORTED");
                }
                renumbered.push_back(std::uint32_t(newIndex[v]));
            }
            for (std::size_t k = 0; k < renumbered.size(); ++k)
                edges.insert(edgeKey(renumbered[k], renumbered[(k + 1) % renumbered.size()]));
            built.faces.push_back(std::move(renumbered));
        }
        for (std::uint64_t key : edges) {
            const auto [ea, eb] = edgeKeyEnds(key);
            built.edges.push_back({ea, eb});
        }
        // The same edges in another order are no change.
        const auto edgeKeys = [](const Topology& t) {
            std::vector<std::uint64_t> keys;
            for (const auto& edge : t.edges)
                keys.push_back(edgeKey(edge[0], edge[1]));
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        if (built.positions == current.positions && built.faces == current.faces && edgeKeys(built) == edgeKeys(current)) {
            resetToolSlots();
            clearComponentSelection(true);
            rememberSelection();
            if (view) {
                markOverlayChanged();
                view->update();
            }
            return {};
        }
        // The per-face and per-corner data of the merged faces follow through the commit's carry-over.
        working = std::move(built);
    }

    editBase = current;
    *target->topology = std::move(working);
    resetToolSlots();
    clearComponentSelection(true);
    rememberSelection();
    rebuildFaceEdgeSet();
    selectToolMemory = SelectToolMemory();
    selectionAnchor = -1;
    // The edge-loop dissolve carried the attributes itself; the commit's carry-over would match the
    // renumbered corners of the new quads to nothing and blank their UVs.
    const bool carrySuspended = uvCarrySuspended;
    uvCarrySuspended = uvCarrySuspended || loopDissolved;
    commitEdit();
    uvCarrySuspended = carrySuspended;
    return {};
}

} // namespace Retopo
