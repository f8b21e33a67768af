// What a loop tools preview changes against its target, and the refresh of a shown preview.

#include "retopo/ops/loop_tools.h"

#include "geometry/topology.h"

#include <algorithm>
#include <unordered_set>

namespace Retopo {

namespace {

// The corner list turned so that its smallest index comes first, walking direction kept.
Polygon rotatedToSmallest(const Polygon& face)
{
    Polygon rotated = face;
    std::rotate(rotated.begin(), std::min_element(rotated.begin(), rotated.end()), rotated.end());
    return rotated;
}

std::pair<std::uint32_t, std::uint32_t> undirected(std::uint32_t a, std::uint32_t b)
{
    return {std::min(a, b), std::max(a, b)};
}

} // namespace

LoopPreviewChanges loopPreviewChanges(const Topology& target, const Topology& result)
{
    LoopPreviewChanges changes;
    const std::size_t vertexCount = result.positions.size();
    const std::size_t targetVertices = target.positions.size();
    changes.changedVertices.assign(vertexCount, 0);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        if (i >= targetVertices) {
            changes.changedVertices[i] = 1;
            continue;
        }
        const QVector3D& p = result.positions[i];
        const QVector3D& q = target.positions[i];
        // A coordinate that is not a number never compares equal, so it counts as changed.
        if (!(p.x() == q.x()) || !(p.y() == q.y()) || !(p.z() == q.z()))
            changes.changedVertices[i] = 1;
    }

    auto valid = [&](const Polygon& face) {
        return face.size() >= 3
               && std::none_of(face.begin(), face.end(), [&](std::uint32_t v) { return v >= vertexCount; });
    };
    const bool sameFaces = target.faces == result.faces;
    // Faces that open both lists identically match each other; only the rest go through the counted map,
    // which gives the same answer as counting every face (equal corner lists make equal keys).
    std::size_t prefix = 0;
    if (!sameFaces)
        while (prefix < target.faces.size() && prefix < result.faces.size()
               && target.faces[prefix] == result.faces[prefix] && valid(result.faces[prefix]))
            ++prefix;
    std::map<Polygon, std::size_t> targetFaces;
    if (!sameFaces)
        for (std::size_t f = prefix; f < target.faces.size(); ++f)
            if (!target.faces[f].empty())
                ++targetFaces[rotatedToSmallest(target.faces[f])];

    changes.changedFaces.assign(result.faces.size(), 0);
    for (std::size_t f = 0; f < result.faces.size(); ++f) {
        const Polygon& face = result.faces[f];
        if (!valid(face))
            continue;
        const bool moved =
            std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return changes.changedVertices[v] != 0; });
        bool changed = moved;
        if (!sameFaces && f >= prefix) {
            const auto found = targetFaces.find(rotatedToSmallest(face));
            if (found == targetFaces.end()) {
                changed = true;
            } else if (--found->second == 0) {
                targetFaces.erase(found);
            }
        }
        if (!changed)
            continue;
        changes.changedFaces[f] = 1;
        for (std::size_t k = 0; k < face.size(); ++k)
            changes.changedEdges.insert(undirected(face[k], face[(k + 1) % face.size()]));
    }

    const bool sameEdges = target.edges == result.edges;
    // The target's undirected edges (its edge list and its faces' sides), built only when an edge of the
    // result beyond the part both lists share needs it.
    std::unordered_set<std::uint64_t> targetEdges;
    bool targetEdgesBuilt = false;
    auto inTarget = [&](std::uint32_t a, std::uint32_t b) {
        if (!targetEdgesBuilt) {
            targetEdges.reserve(target.edges.size() * 3);
            for (const auto& edge : target.edges)
                targetEdges.insert(edgeKey(edge[0], edge[1]));
            for (const Polygon& face : target.faces)
                for (std::size_t k = 0; k < face.size(); ++k)
                    targetEdges.insert(edgeKey(face[k], face[(k + 1) % face.size()]));
            targetEdgesBuilt = true;
        }
        return targetEdges.count(edgeKey(a, b)) != 0;
    };
    for (std::size_t e = 0; e < result.edges.size(); ++e) {
        const std::uint32_t a = result.edges[e][0], b = result.edges[e][1];
        if (a == b || a >= vertexCount || b >= vertexCount)
            continue;
        const bool moved = changes.changedVertices[a] != 0 || changes.changedVertices[b] != 0;
        if (!moved) {
            if (sameEdges || (e < target.edges.size() && target.edges[e] == result.edges[e]) || inTarget(a, b))
                continue;
        }
        changes.changedEdges.insert(undirected(a, b));
    }
    return changes;
}

QString refreshLoopPreview(const LoopPreviewRefresh& refresh)
{
    if (!refresh.active || !refresh.operation)
        return {};
    const QJsonObject request{{QStringLiteral("action"), QStringLiteral("loopTools")},
                              {QStringLiteral("phase"), QStringLiteral("preview")},
                              {QStringLiteral("options"), refresh.options}};
    QString code;
    if (refresh.blocking && refresh.running) {
        const bool was = *refresh.running;
        *refresh.running = true;
        try {
            code = refresh.operation(request);
        } catch (...) {
            *refresh.running = was;
            throw;
        }
        *refresh.running = was;
    } else {
        code = refresh.operation(request);
    }
    if (!code.isEmpty()) {
        if (refresh.valid)
            *refresh.valid = false;
        if (refresh.redraw)
            refresh.redraw();
    }
    return code;
}

} // namespace Retopo
