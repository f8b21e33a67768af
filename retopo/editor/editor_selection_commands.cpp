// Scripted component selections ("selection" with explicit indices, "edgeChain" through one seed edge,
// "selectionPath" between two components), the edge chain walk itself, and the hover highlight the view
// draws under the cursor.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace Retopo {

namespace {

using Key = Editor::EdgeKey;

Key keyOf(std::uint32_t a, std::uint32_t b)
{
    return a < b ? Key{a, b} : Key{b, a};
}

} // namespace

std::set<Editor::EdgeKey> Editor::edgeChain(const Topology& topology, std::int64_t seedEdge)
{
    if (seedEdge < 0 || std::uint64_t(seedEdge) >= topology.edges.size())
        return {};
    const std::size_t vertexCount = topology.positions.size();
    // Vertex adjacency in compressed rows, each row ascending and without repeats.
    std::vector<std::uint32_t> rowStart(vertexCount + 1, 0);
    for (const auto& edge : topology.edges)
        if (edge[0] < vertexCount && edge[1] < vertexCount) {
            ++rowStart[edge[0] + 1];
            ++rowStart[edge[1] + 1];
        }
    for (std::size_t v = 0; v < vertexCount; ++v)
        rowStart[v + 1] += rowStart[v];
    std::vector<std::uint32_t> neighbours(rowStart[vertexCount]);
    {
        std::vector<std::uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (const auto& edge : topology.edges)
            if (edge[0] < vertexCount && edge[1] < vertexCount) {
                neighbours[fill[edge[0]]++] = edge[1];
                neighbours[fill[edge[1]]++] = edge[0];
            }
    }
    std::vector<std::uint32_t> rowEnd(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const auto first = neighbours.begin() + rowStart[v], last = neighbours.begin() + rowStart[v + 1];
        std::sort(first, last);
        rowEnd[v] = std::uint32_t(std::unique(first, last) - neighbours.begin());
    }
    // The faces of each edge: how many, and the first two (an edge of more faces ends every walk, so
    // only edges of at most two faces are ever compared).
    struct EdgeFaces {
        std::uint32_t count = 0;
        std::uint32_t face[2] = {0, 0};
    };
    std::unordered_map<std::uint64_t, EdgeFaces> edgeFaces;
    edgeFaces.reserve(topology.edges.size() * 2);
    std::vector<char> triangleCorner(vertexCount, 0);
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            EdgeFaces& entry = edgeFaces[edgeKey(face[k], face[(k + 1) % face.size()])];
            if (entry.count > 0 && entry.face[std::min<std::uint32_t>(entry.count, 2) - 1] == std::uint32_t(f))
                continue; // the same face using the edge twice
            if (entry.count < 2)
                entry.face[entry.count] = std::uint32_t(f);
            ++entry.count;
            if (face.size() == 3 && face[k] < vertexCount)
                triangleCorner[face[k]] = 1;
        }
    }
    const auto facesOf = [&edgeFaces](std::uint32_t a, std::uint32_t b) {
        const auto found = edgeFaces.find(edgeKey(a, b));
        return found == edgeFaces.end() ? EdgeFaces() : found->second;
    };
    const auto sharesFace = [](const EdgeFaces& a, const EdgeFaces& b) {
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(a.count, 2); ++i)
            for (std::uint32_t j = 0; j < std::min<std::uint32_t>(b.count, 2); ++j)
                if (a.face[i] == b.face[j])
                    return true;
        return false;
    };

    const auto& seed = topology.edges[std::size_t(seedEdge)];
    const std::uint32_t a = seed[0], b = seed[1];
    if (a >= vertexCount || b >= vertexCount)
        return {};
    const std::uint32_t seedFaces = facesOf(a, b).count;
    std::set<Key> chain{keyOf(a, b)};
    std::vector<char> visited(vertexCount, 0);
    visited[a] = visited[b] = 1;
    const std::size_t steps = topology.edges.size() - 1;
    std::vector<std::uint32_t> candidates, side, boundary;

    const auto walk = [&](std::uint32_t previous, std::uint32_t current) {
        for (std::size_t step = 0; step < steps; ++step) {
            const EdgeFaces currentFaces = facesOf(previous, current);
            if (currentFaces.count > 2)
                return;
            const QVector3D& pp = topology.positions[previous];
            const QVector3D& pc = topology.positions[current];
            double d[3] = {double(pc.x()) - pp.x(), double(pc.y()) - pp.y(), double(pc.z()) - pp.z()};
            const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (dl > 0)
                for (double& c : d)
                    c /= dl;
            candidates.clear();
            side.clear();
            boundary.clear();
            for (std::uint32_t i = rowStart[current]; i < rowEnd[current]; ++i) {
                const std::uint32_t t = neighbours[i];
                if (t == previous)
                    continue;
                const EdgeFaces faces = facesOf(current, t);
                const QVector3D& pt = topology.positions[t];
                const double ex = double(pt.x()) - pc.x(), ey = double(pt.y()) - pc.y(), ez = double(pt.z()) - pc.z();
                if (faces.count != seedFaces || !(ex * ex + ey * ey + ez * ez > 1e-16))
                    continue;
                candidates.push_back(t);
                if (currentFaces.count == 0 || !sharesFace(faces, currentFaces))
                    side.push_back(t);
                if (faces.count == 1)
                    boundary.push_back(t);
            }
            std::int64_t next = -1;
            const std::uint32_t degree = rowEnd[current] - rowStart[current];
            if (!triangleCorner[current] && degree == 4 && side.size() == 1) {
                next = side.front();
            } else if (currentFaces.count == 1 && boundary.size() == 1) {
                next = boundary.front();
            } else {
                double best = -2, second = -2;
                std::int64_t bestVertex = -1;
                for (std::uint32_t t : candidates) {
                    const QVector3D& pt = topology.positions[t];
                    double e[3] = {double(pt.x()) - pc.x(), double(pt.y()) - pc.y(), double(pt.z()) - pc.z()};
                    const double el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                    const double dot = el > 0 ? (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / el : 0;
                    if (dot > best) {
                        second = best;
                        best = dot;
                        bestVertex = t;
                    } else if (dot > second) {
                        second = dot;
                    }
                }
                if (bestVertex < 0 || !(best > 0.05))
                    return;
                if (second > 0.05 && best - second < 0.025)
                    return;
                next = bestVertex;
            }
            const std::uint32_t t = std::uint32_t(next);
            const Key key = keyOf(current, t);
            if (chain.count(key))
                return;
            if (visited[t]) {
                if (t == a || t == b)
                    chain.insert(key);
                return;
            }
            chain.insert(chain.end(), key);
            visited[t] = 1;
            previous = current;
            current = t;
        }
    };
    walk(a, b);
    walk(b, a);
    return chain;
}

QString Editor::selectionCommand(const QJsonObject& request)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    const bool chain = request.value(QStringLiteral("action")).isString() && action == QLatin1String("edgeChain");
    QString modeName;
    QJsonArray indices;
    if (chain) {
        if (request.size() != 3 || !isJsonIntegerInRange(request.value(QStringLiteral("seedEdge")), 0, 2147483647)
            || !request.value(QStringLiteral("operation")).isString())
            return invalidArgument;
        modeName = QStringLiteral("edge");
    } else {
        if (!request.value(QStringLiteral("action")).isString() || action != QLatin1String("selection")
            || request.size() != 4 || !request.value(QStringLiteral("mode")).isString()
            || !request.value(QStringLiteral("operation")).isString()
            || !request.value(QStringLiteral("indices")).isArray())
            return invalidArgument;
        modeName = request.value(QStringLiteral("mode")).toString();
        indices = request.value(QStringLiteral("indices")).toArray();
    }
    static const QStringList modes{QStringLiteral("vertex"), QStringLiteral("edge"), QStringLiteral("face")};
    static const QStringList operations{QStringLiteral("replace"), QStringLiteral("add"), QStringLiteral("remove")};
    const int mode = int(modes.indexOf(modeName));
    const int operation = int(operations.indexOf(request.value(QStringLiteral("operation")).toString()));
    if (mode < 0 || operation < 0)
        return invalidArgument;
    if (indices.size() > 4096)
        return resourceLimit;
    if (selectionBusy())
        return busyCode;
    const Object* target = currentTarget();
    if (!target)
        return scopeUnsupported;
    const Topology& topology = *target->topology;
    const QString integrity = checkTopologyIntegrity(topology);
    if (!integrity.isEmpty())
        return integrity;
    const std::size_t count = mode == 0 ? topology.positions.size()
        : mode == 1                     ? topology.edges.size()
                                        : topology.faces.size();
    std::set<std::uint32_t> requested;
    for (const QJsonValue& value : indices) {
        if (!isJsonIntegerInRange(value, 0, 2147483647))
            return invalidArgument;
        const double index = value.toDouble();
        if (index >= double(count) || !requested.insert(std::uint32_t(index)).second)
            return invalidArgument;
    }
    std::set<EdgeKey> chainKeys;
    if (chain) {
        const double seed = request.value(QStringLiteral("seedEdge")).toDouble();
        if (seed >= double(topology.edges.size()))
            return invalidArgument;
        chainKeys = edgeChain(topology, std::int64_t(seed));
        if (chainKeys.size() > 4096)
            return resourceLimit;
        std::set<EdgeKey> existing;
        for (const auto& edge : topology.edges)
            existing.insert(keyOf(edge[0], edge[1]));
        for (const EdgeKey& key : chainKeys)
            if (!existing.count(key))
                return invalidArgument;
    }

    std::set<std::uint32_t> vertices;
    std::set<std::uint64_t> edges;
    std::set<std::set<int>> faces;
    const auto faceSet = [&topology](std::size_t f) {
        return std::set<int>(topology.faces[f].begin(), topology.faces[f].end());
    };
    if (operation != 0 && selectionObjectId == target->id) {
        if (mode == 0) {
            for (std::uint32_t v : selectedVertices)
                if (v < topology.positions.size())
                    vertices.insert(v);
        } else if (mode == 1) {
            for (const auto& edge : topology.edges)
                if (isEdgeSelected(edge[0], edge[1]))
                    edges.insert(edgeKey(edge[0], edge[1]));
        } else {
            for (std::size_t f = 0; f < topology.faces.size(); ++f)
                if (isFaceSelected(topology.faces[f]))
                    faces.insert(faceSet(f));
        }
    }
    const bool remove = operation == 2;
    for (std::uint32_t i : requested) {
        if (mode == 0) {
            remove ? void(vertices.erase(i)) : void(vertices.insert(i));
        } else if (mode == 1) {
            const std::uint64_t key = edgeKey(topology.edges[i][0], topology.edges[i][1]);
            remove ? void(edges.erase(key)) : void(edges.insert(key));
        } else {
            remove ? void(faces.erase(faceSet(i))) : void(faces.insert(faceSet(i)));
        }
    }
    for (const EdgeKey& key : chainKeys) {
        const std::uint64_t packed = edgeKey(key.first, key.second);
        remove ? void(edges.erase(packed)) : void(edges.insert(packed));
    }
    if (chain && edges.size() > 4096)
        return resourceLimit;
    if (mode == 1)
        for (std::uint64_t key : edges) {
            const auto [low, high] = edgeKeyEnds(key);
            vertices.insert(low);
            vertices.insert(high);
        }
    if (mode == 2)
        for (const std::set<int>& face : faces)
            for (int v : face)
                vertices.insert(std::uint32_t(v));

    if (currentTool != SelectTool)
        setTool(SelectTool, false, true);
    if (autoPickCheck)
        autoPickCheck->setChecked(false);
    QCheckBox* buttons[] = {vertexModeCheck, edgeModeCheck, faceModeCheck};
    if (buttons[mode])
        buttons[mode]->setChecked(true);
    selectionObjectId = target->id;
    selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    selectedEdges = std::move(edges);
    selectedFaces = std::move(faces);
    rememberSelection();
    rebuildFaceEdgeSet();
    setLastSelection({});
    savedSelection = ComponentSelection();
    selectionAnchor = -1;
    draggedVertex = -1;
    weldTargetVertex = -1;
    contoursStepPending = false;
    strokesStepPending = false;
    markOverlayChanged();
    return {};
}

QString Editor::selectPathBetween(const QString& mode, std::uint32_t start, std::uint32_t end, const QString& operation)
{
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    const QString limit = QStringLiteral("RESOURCE_LIMIT");
    const QStringList modes{QStringLiteral("vertex"), QStringLiteral("edge"), QStringLiteral("face")};
    const QStringList operations{QStringLiteral("replace"), QStringLiteral("add"), QStringLiteral("remove")};
    const int modeIndex = int(modes.indexOf(mode));
    if (modeIndex < 0 || !operations.contains(operation))
        return invalid;
    if (isBusy())
        return QStringLiteral("BUSY");
    const Object* target = viewport()->editableTarget();
    if (!target || !target->topology)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    const Topology& mesh = *target->topology;
    if (mesh.positions.size() > 100000 || mesh.edges.size() > 100000 || mesh.faces.size() > 100000)
        return limit;
    if (mesh.cornerCount() > (modeIndex == 2 ? 32768u : 262144u))
        return limit;
    QString code;
    readTopology(QJsonObject{{QStringLiteral("section"), QStringLiteral("selection")},
                             {QStringLiteral("offset"), 0},
                             {QStringLiteral("limit"), 1}},
                 &code);
    if (!code.isEmpty())
        return code;
    const std::size_t count = modeIndex == 0 ? mesh.positions.size() : modeIndex == 1 ? mesh.edges.size() : mesh.faces.size();
    if (start >= count || end >= count)
        return invalid;
    const auto componentSet = [&](std::uint32_t index) {
        std::set<int> set;
        if (modeIndex == 0)
            set.insert(int(index));
        else if (modeIndex == 1)
            set = {int(mesh.edges[index][0]), int(mesh.edges[index][1])};
        else
            set = std::set<int>(mesh.faces[index].begin(), mesh.faces[index].end());
        return set;
    };
    const std::set<int> from = componentSet(start), to = componentSet(end);
    const Tools::Select::PathResult path = selectTool().shortestComponentPath(from, from, to, modeIndex, false, true);
    if (!path.valid)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    QJsonArray indices;
    const auto add = [&indices](std::size_t index) {
        if (indices.size() >= 4096)
            return false;
        indices.append(qint64(index));
        return true;
    };
    if (modeIndex == 0) {
        for (int v : path.pathVertices)
            if (!add(std::size_t(v)))
                return limit;
    } else if (modeIndex == 1) {
        for (std::size_t e = 0; e < mesh.edges.size(); ++e) {
            const int a = int(std::min(mesh.edges[e][0], mesh.edges[e][1]));
            const int b = int(std::max(mesh.edges[e][0], mesh.edges[e][1]));
            if (path.pathEdges.count({a, b}) && !add(e))
                return limit;
        }
    } else {
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (path.pathFaces.count(std::set<int>(mesh.faces[f].begin(), mesh.faces[f].end())) && !add(f))
                return limit;
        }
    }
    return topologyOperation(QJsonObject{{QStringLiteral("action"), QStringLiteral("selection")},
                                         {QStringLiteral("mode"), mode},
                                         {QStringLiteral("indices"), indices},
                                         {QStringLiteral("operation"), operation}},
                             nullptr);
}

Editor::Highlight Editor::hoverHighlight() const
{
    Highlight result;
    const Viewport* view = viewport();
    if (loopPreviewActive || !view || view->isAnimating() || !hoverValid)
        return result;
    const bool loopMode = selectLoopCheck && selectLoopCheck->isChecked();
    if (currentTool == SelectTool) {
        if (!loopMode && selectionShapeCombo && selectionShapeCombo->currentIndex() == 2)
            return result;
    } else if (currentTool != CreateTool && currentTool != DeleteTool) {
        return result;
    }
    if (hasBlockingWork() && !gestureEditing)
        return result;
    const Object* target = targetObject();
    if (!target || !target->topology)
        return result;
    const std::set<std::uint32_t> picked = pickComponentsAt(hoverPosition);
    result.warning = currentTool == DeleteTool;
    const Topology& topology = *target->topology;
    if (picked.size() == 1) {
        result.vertices.insert(*picked.begin());
    } else if (picked.size() == 2) {
        if (currentTool == SelectTool && loopMode) {
            const int edge = pickEdge(hoverPosition, false);
            if (edge >= 0)
                for (const EdgeKey& key : edgeChain(topology, edge))
                    result.edges.insert(key);
        } else {
            result.edges.insert({*picked.begin(), *picked.rbegin()});
        }
    } else if (picked.size() > 2) {
        for (std::size_t f = 0; f < topology.faces.size(); ++f) {
            const Polygon& face = topology.faces[f];
            if (std::set<std::uint32_t>(face.begin(), face.end()) != picked)
                continue;
            result.face = int(f);
            for (std::size_t k = 0; k < face.size(); ++k)
                result.edges.insert(keyOf(face[k], face[(k + 1) % face.size()]));
            break;
        }
    }
    return result;
}

} // namespace Retopo
