// Automatic vertex merge: the vertices an edit moved or created weld onto existing vertices that lie
// within the merge radius on screen, as the artist sees the mesh.

#include "retopo/editor.h"

#include "retopo/model/deletion_steps.h"
#include "retopo/viewport.h"

#include <QJsonObject>

#include <cmath>
#include <map>
#include <tuple>

namespace Retopo {

bool Editor::weldVertex(const Topology& topology, int removed, int kept, Topology& output)
{
    const int count = int(topology.positions.size());
    if (removed == kept || removed < 0 || kept < 0 || removed >= count || kept >= count)
        return false;
    const auto map = [removed, kept](std::uint32_t v) {
        const std::uint32_t merged = v == std::uint32_t(removed) ? std::uint32_t(kept) : v;
        return merged > std::uint32_t(removed) ? merged - 1 : merged;
    };
    Topology result;
    std::vector<std::uint32_t> keptVertices;
    for (int v = 0; v < count; ++v)
        if (v != removed) {
            keptVertices.push_back(std::uint32_t(v));
            result.positions.push_back(topology.positions[std::size_t(v)]);
        }
    std::set<std::uint64_t> edgeKeys;
    for (const auto& edge : topology.edges) {
        if (edge[0] >= std::uint32_t(count) || edge[1] >= std::uint32_t(count))
            return false;
        const std::uint32_t a = map(edge[0]), b = map(edge[1]);
        if (a == b || !edgeKeys.insert(edgeKey(a, b)).second)
            continue;
        result.edges.push_back({a, b});
    }
    // Corners that fall onto their predecessor disappear; a face left with fewer than three corners, or
    // one that no longer triangulates, makes the weld invalid.
    std::vector<std::uint32_t> keptFaces, keptCorners;
    std::vector<std::int32_t> cornerMap;
    std::uint32_t corner = 0;
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        Polygon mapped;
        std::vector<std::uint32_t> corners;
        for (std::size_t k = 0; k < face.size(); ++k) {
            if (face[k] >= std::uint32_t(count))
                return false;
            const std::uint32_t v = map(face[k]);
            const std::uint32_t next = map(face[(k + 1) % face.size()]);
            if (v == next) {
                cornerMap.push_back(-1);
                continue;
            }
            cornerMap.push_back(std::int32_t(keptCorners.size() + corners.size()));
            mapped.push_back(v);
            corners.push_back(corner + std::uint32_t(k));
        }
        corner += std::uint32_t(face.size());
        if (mapped.size() < 3 || std::set<std::uint32_t>(mapped.begin(), mapped.end()).size() != mapped.size())
            return false;
        keptFaces.push_back(std::uint32_t(f));
        keptCorners.insert(keptCorners.end(), corners.begin(), corners.end());
        result.faces.push_back(std::move(mapped));
    }
    for (const Polygon& face : result.faces)
        if (result.faceTriangles(face).empty())
            return false;

    result.vertexIds = pickJsonElements(topology.vertexIds, keptVertices, 1);
    result.faceIds = topology.faceIds;
    result.faceSmooth = topology.faceSmooth;
    result.materialNames = topology.materialNames;
    result.faceMaterialSlots = topology.faceMaterialSlots;
    for (const QJsonValue& value : topology.sharpEdges) {
        const QJsonArray pair = value.toArray();
        const int a = pair.at(0).toInt(-1), b = pair.at(1).toInt(-1);
        if (a < 0 || b < 0 || a >= count || b >= count)
            continue;
        const std::uint32_t ma = map(std::uint32_t(a)), mb = map(std::uint32_t(b));
        if (ma != mb)
            result.sharpEdges.append(QJsonArray{int(ma), int(mb)});
    }
    const std::size_t corners = corner;
    if (keptCorners.size() == corners) {
        result.cornerNormals = topology.cornerNormals;
        result.cornerNormalImported = topology.cornerNormalImported;
        result.uvLayers = topology.uvLayers;
    } else {
        if (topology.cornerNormals.size() == qsizetype(corners * 3))
            for (std::uint32_t c : keptCorners)
                for (int k = 0; k < 3; ++k)
                    result.cornerNormals.appendFrom(topology.cornerNormals, qsizetype(c) * 3 + k);
        if (topology.cornerNormalImported.size() == qsizetype(corners))
            for (std::uint32_t c : keptCorners)
                result.cornerNormalImported.append(topology.cornerNormalImported.at(qsizetype(c)));
        for (const QJsonValue& value : topology.uvLayers)
            result.uvLayers.append(remapUvLayerCorners(value.toObject(), keptCorners, cornerMap, false));
    }
    output = std::move(result);
    return true;
}

bool Editor::autoMergeVertices(const Topology& base, const Topology& edited, Topology* output,
                               std::set<int>* weldedTargets) const
{
    Viewport* view = viewport();
    if (!view || !view->mergeEnabled)
        return false;
    const std::size_t count = edited.positions.size();
    if (count < base.positions.size()
        || (count == base.positions.size() && (edited.faces != base.faces || edited.edges != base.edges)))
        return false;
    std::vector<char> changed(count, 0);
    for (std::size_t v = 0; v < count; ++v)
        changed[v] = v >= base.positions.size() || edited.positions[v] != base.positions[v];
    if (std::none_of(changed.begin(), changed.end(), [](char c) { return c != 0; }))
        return false;

    const bool activeValid = view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size();
    const Object* active = activeValid ? &view->objects[std::size_t(view->activeIndex)] : nullptr;
    std::vector<QPointF> screen(count);
    for (std::size_t v = 0; v < count; ++v)
        screen[v] = worldToScreen(active ? view->applySurfaceOffset(*active, edited.positions[v]) : edited.positions[v]);
    const double side = double(view->mergeRadius);
    const auto cellOf = [side](const QPointF& p) {
        return std::make_pair(std::int64_t(std::floor(p.x() / side)), std::int64_t(std::floor(p.y() / side)));
    };
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<int>> grid;
    for (std::size_t v = 0; v < count; ++v)
        if (!changed[v] && screen[v].x() > -1e8)
            grid[cellOf(screen[v])].push_back(int(v));

    bool guardVisibility = false;
    const Object* target = targetObject();
    if (target && (!view->xray || view->retopologyOverlay))
        for (const Object& object : view->objects)
            if (object.id == target->parentId && !target->parentId.isEmpty())
                guardVisibility = true;
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);

    std::vector<std::tuple<double, int, int>> pairs;
    for (std::size_t v = 0; v < count; ++v) {
        if (!changed[v] || !(screen[v].x() > -1e8))
            continue;
        const float radius = view->mergeRadiusAt(edited.positions[v]);
        const auto [column, row] = cellOf(screen[v]);
        double best = double(view->mergeRadius);
        int bestVertex = -1;
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto found = grid.find({column + dx, row + dy});
                if (found == grid.end())
                    continue;
                for (int c : found->second) {
                    const QPointF d = screen[std::size_t(c)] - screen[v];
                    const double distance = std::hypot(d.x(), d.y());
                    if (!(distance < best)
                        || (edited.positions[std::size_t(c)] - edited.positions[v]).lengthSquared() > radius * radius)
                        continue;
                    if (guardVisibility) {
                        QVector3D point = edited.positions[std::size_t(c)];
                        if (!isPointVisible(point, tolerance))
                            continue;
                    }
                    best = distance;
                    bestVertex = c;
                }
            }
        if (bestVertex >= 0)
            pairs.emplace_back(best, int(v), bestVertex);
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });

    std::vector<int> remap(count);
    for (std::size_t v = 0; v < count; ++v)
        remap[v] = int(v);
    Topology working;
    bool welded = false;
    for (const auto& [distance, v, c] : pairs) {
        const int from = remap[std::size_t(v)], onto = remap[std::size_t(c)];
        Topology next;
        if (!weldVertex(welded ? working : edited, from, onto, next))
            continue;
        working = std::move(next);
        welded = true;
        if (weldedTargets)
            weldedTargets->insert(c);
        for (int& entry : remap) {
            if (entry == from)
                entry = onto;
            if (entry > from)
                --entry;
        }
    }
    if (welded && output)
        *output = std::move(working);
    return welded;
}

} // namespace Retopo
