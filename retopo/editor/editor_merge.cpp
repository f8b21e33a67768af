// Vertex merges: the fold of one vertex into another that every weld and collapse uses, and the automatic
// merge that welds the vertices an edit moved or created onto existing vertices within the merge radius
// on screen, as the artist sees the mesh.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "retopo/ops/topology_ops.h"

#include "retopo/model/deletion_steps.h"
#include "retopo/view/viewport.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace Retopo {

bool mergeVertexInto(const Topology& source, std::uint32_t removed, std::uint32_t kept, Topology& result)
{
    const std::size_t count = source.positions.size();
    if (removed == kept || removed >= count || kept >= count)
        return false;
    const auto map = [removed, kept](std::uint32_t v) {
        const std::uint32_t merged = v == removed ? kept : v;
        return merged > removed ? merged - 1 : merged;
    };
    Topology out;
    out.positions.reserve(count - 1);
    std::vector<std::uint32_t> keptVertices;
    keptVertices.reserve(count - 1);
    for (std::size_t v = 0; v < count; ++v)
        if (v != removed) {
            keptVertices.push_back(std::uint32_t(v));
            out.positions.push_back(source.positions[v]);
        }

    std::set<std::uint64_t> edgeKeys;
    for (const auto& edge : source.edges) {
        if (edge[0] >= count || edge[1] >= count)
            return false;
        const std::uint32_t a = map(edge[0]), b = map(edge[1]);
        if (a != b)
            edgeKeys.insert(edgeKey(a, b));
    }

    // Corners that fall onto the corner before them go (and the last one when it meets the first); the
    // per-corner and per-face attributes follow what stays.
    std::vector<std::uint32_t> keptFaces, keptCorners;
    std::vector<std::int32_t> cornerMap(source.cornerCount(), -1);
    std::vector<std::int32_t> faceMap(source.faces.size(), -1);
    std::set<std::vector<std::uint32_t>> vertexSets;
    std::map<std::uint64_t, int> edgeUses;
    std::uint32_t corner = 0;
    for (std::size_t f = 0; f < source.faces.size(); ++f) {
        const Polygon& face = source.faces[f];
        const std::uint32_t first = corner;
        corner += std::uint32_t(face.size());
        Polygon mapped;
        std::vector<std::uint32_t> corners;
        for (std::size_t k = 0; k < face.size(); ++k) {
            if (face[k] >= count)
                return false;
            const std::uint32_t v = map(face[k]);
            if (!mapped.empty() && mapped.back() == v)
                continue;
            mapped.push_back(v);
            corners.push_back(first + std::uint32_t(k));
        }
        if (mapped.size() > 1 && mapped.back() == mapped.front()) {
            mapped.pop_back();
            corners.pop_back();
        }
        if (mapped.size() < 3)
            continue;
        std::vector<std::uint32_t> vertexSet(mapped.begin(), mapped.end());
        std::sort(vertexSet.begin(), vertexSet.end());
        if (std::adjacent_find(vertexSet.begin(), vertexSet.end()) != vertexSet.end())
            return false;
        if (out.faceTriangles(mapped).empty())
            return false;
        if (!vertexSets.insert(vertexSet).second)
            continue; // the same face as one already kept
        for (std::size_t k = 0; k < mapped.size(); ++k) {
            const std::uint64_t key = edgeKey(mapped[k], mapped[(k + 1) % mapped.size()]);
            if (++edgeUses[key] > 2)
                return false;
            edgeKeys.insert(key);
        }
        faceMap[f] = std::int32_t(keptFaces.size());
        keptFaces.push_back(std::uint32_t(f));
        for (std::uint32_t c : corners) {
            cornerMap[c] = std::int32_t(keptCorners.size());
            keptCorners.push_back(c);
        }
        out.faces.push_back(std::move(mapped));
    }
    out.edges.reserve(edgeKeys.size());
    for (std::uint64_t key : edgeKeys) {
        const auto [a, b] = edgeKeyEnds(key);
        out.edges.push_back({a, b});
    }

    reconcileElementIds(source, out, &keptVertices, &keptFaces);
    out.faceSmooth = pickJsonElements(source.faceSmooth, keptFaces, 1);
    out.materialNames = source.materialNames;
    out.faceMaterialSlots = pickJsonElements(source.faceMaterialSlots, keptFaces, 1);
    std::set<std::uint64_t> sharp;
    for (const QJsonValue& value : source.sharpEdges) {
        const QJsonArray pair = value.toArray();
        const qint64 a = pair.at(0).toInteger(-1), b = pair.at(1).toInteger(-1);
        if (a < 0 || b < 0 || std::uint64_t(a) >= count || std::uint64_t(b) >= count)
            continue;
        const std::uint32_t ma = map(std::uint32_t(a)), mb = map(std::uint32_t(b));
        if (ma != mb && sharp.insert(edgeKey(ma, mb)).second)
            out.sharpEdges.append(QJsonArray{qint64(ma), qint64(mb)});
    }
    const std::size_t corners = corner;
    if (keptCorners.size() == corners) {
        out.cornerNormals = source.cornerNormals;
        out.cornerNormalImported = source.cornerNormalImported;
    } else {
        if (source.cornerNormals.size() == qsizetype(corners * 3))
            for (std::uint32_t c : keptCorners)
                for (int k = 0; k < 3; ++k)
                    out.cornerNormals.appendFrom(source.cornerNormals, qsizetype(c) * 3 + k);
        if (source.cornerNormalImported.size() == qsizetype(corners))
            for (std::uint32_t c : keptCorners)
                out.cornerNormalImported.append(source.cornerNormalImported.at(qsizetype(c)));
    }
    const bool facesKept = keptFaces.size() == source.faces.size();
    for (const QJsonValue& value : source.uvLayers) {
        QJsonObject layer = keptCorners.size() == corners
            ? value.toObject()
            : remapUvLayerCorners(value.toObject(), keptCorners, cornerMap, false);
        if (!facesKept)
            remapShapeConstraints(layer, faceMap);
        out.uvLayers.append(layer);
    }
    result = std::move(out);
    return true;
}

bool Editor::weldVertex(const Topology& topology, int removed, int kept, Topology& output)
{
    if (removed < 0 || kept < 0)
        return false;
    return mergeVertexInto(topology, std::uint32_t(removed), std::uint32_t(kept), output);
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
    const auto project = [&](std::size_t v) {
        return worldToScreen(active ? view->applySurfaceOffset(*active, edited.positions[v]) : edited.positions[v]);
    };
    const double side = double(view->mergeRadius);
    const auto cellOf = [side](const QPointF& p) {
        return std::make_pair(std::int64_t(std::floor(p.x() / side)), std::int64_t(std::floor(p.y() / side)));
    };

    bool guardVisibility = false;
    const Object* target = targetObject();
    if (target && (!view->xray || view->retopologyOverlay))
        for (const Object& object : view->objects)
            if (object.id == target->parentId && !target->parentId.isEmpty())
                guardVisibility = true;
    const float tolerance = std::max(1e-5f, 0.002f * view->sceneRadius);

    // The moved vertices and, for each, the unchanged vertices within its merge radius in space: only
    // those can be welded, so only they are projected. They are visited in the order of the screen
    // grid's cells (cells of the merge radius, the 3 x 3 around the moved vertex, column by column),
    // ascending within a cell, so the nearest on screen wins ties as it always did.
    std::vector<std::uint32_t> moved;
    for (std::size_t v = 0; v < count; ++v)
        if (changed[v])
            moved.push_back(std::uint32_t(v));
    std::vector<QPointF> screen(count, QPointF(-1e9, -1e9));
    std::vector<char> projected(count, 0);
    const auto screenOf = [&](std::size_t v) -> const QPointF& {
        if (!projected[v]) {
            screen[v] = project(v);
            projected[v] = 1;
        }
        return screen[v];
    };
    // Many moved vertices (a large drag): the screen grid of every unchanged vertex, built once.
    const bool fewMoved = moved.size() <= 16;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>> grid;
    if (!fewMoved)
        for (std::size_t v = 0; v < count; ++v)
            if (!changed[v] && screenOf(v).x() > -1e8)
                grid[cellOf(screen[v])].push_back(std::uint32_t(v));
    std::vector<std::tuple<double, int, int>> pairs;
    for (std::uint32_t v : moved) {
        if (!(screenOf(v).x() > -1e8))
            continue;
        const float radius = view->mergeRadiusAt(edited.positions[v]);
        const auto [column, row] = cellOf(screen[v]);
        std::vector<std::tuple<std::int64_t, std::int64_t, std::uint32_t>> near;
        const auto consider = [&](std::uint32_t c) {
            if (changed[c] || (edited.positions[c] - edited.positions[v]).lengthSquared() > radius * radius)
                return;
            const QPointF& at = screenOf(c);
            if (!(at.x() > -1e8))
                return;
            const auto [cx, cy] = cellOf(at);
            if (std::abs(cx - column) <= 1 && std::abs(cy - row) <= 1)
                near.emplace_back(cx, cy, c);
        };
        if (fewMoved) {
            for (std::size_t c = 0; c < count; ++c)
                consider(std::uint32_t(c));
        } else {
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    const auto found = grid.find({column + dx, row + dy});
                    if (found != grid.end())
                        for (std::uint32_t c : found->second)
                            consider(c);
                }
        }
        std::sort(near.begin(), near.end());
        double best = double(view->mergeRadius);
        int bestVertex = -1;
        for (const auto& [cx, cy, c] : near) {
            const QPointF d = screen[c] - screen[v];
            const double distance = std::hypot(d.x(), d.y());
            if (!(distance < best))
                continue;
            if (guardVisibility) {
                QVector3D point = edited.positions[c];
                if (!isPointVisible(point, tolerance))
                    continue;
            }
            best = distance;
            bestVertex = int(c);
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
