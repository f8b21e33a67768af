// The one deletion routine of the editor: which vertices, edges and faces go, the compacted Topology
// with every attribute carried over, the deletion step that undoes it and the fade flash.

#include "retopo/editor/editor.h"

#include "geometry/carry_over.h"
#include "geometry/deletion.h"
#include "geometry/symmetry.h"
#include "retopo/editor/tools/delete/delete.h"
#include "retopo/model/deletion_ancestry.h"
#include "retopo/model/deletion_steps.h"
#include "retopo/view/viewport.h"

#include <QFuture>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <map>

namespace Retopo {

namespace {

constexpr std::size_t fadeLimit = 128;
constexpr std::size_t fadeFaceCorners = 256;
constexpr std::size_t parallelCornerThreshold = 16384;

// The two per-corner arrays are picked on this pool when a mesh is large.
QThreadPool* erasePool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

CornerFloats pickCornerFloats(const CornerFloats& array, const std::vector<std::uint32_t>& corners, int stride)
{
    if (array.isEmpty() || array.size() == qsizetype(corners.size()) * stride)
        return array;
    CornerFloats picked;
    picked.reserve(qsizetype(corners.size()) * stride);
    for (std::uint32_t corner : corners)
        for (int k = 0; k < stride; ++k)
            picked.appendFrom(array, qsizetype(corner) * stride + k);
    return picked;
}

CornerFlags pickCornerFlags(const CornerFlags& array, const std::vector<std::uint32_t>& corners)
{
    if (array.isEmpty() || array.size() == qsizetype(corners.size()))
        return array;
    CornerFlags picked;
    picked.reserve(qsizetype(corners.size()));
    for (std::uint32_t corner : corners)
        picked.append(array.at(qsizetype(corner)));
    return picked;
}

// Puts the target's Topology back from editBase unless the erase reached its commit, so that an
// exception or an early return never leaves the Low empty.
struct MovedTopologyGuard {
    Topology* target = nullptr;
    Topology* base = nullptr;
    bool moved = false;
    ~MovedTopologyGuard()
    {
        if (moved && target && base)
            *target = std::move(*base);
    }
};

} // namespace

void Editor::eraseSelection(int kind)
{
    Object* target = targetObject();
    if (!target || !target->topology || selectedVertices.isEmpty())
        return;
    Viewport* view = viewport();
    Topology& current = *target->topology;
    const std::size_t vertexCount = current.positions.size();
    // A selection made on another object, or one that no longer fits the mesh, erases nothing.
    if (selectionObjectId != target->id)
        return;
    for (std::uint32_t v : selectedVertices)
        if (v >= vertexCount)
            return;
    for (std::uint64_t key : selectedEdges)
        if ((key >> 32) >= vertexCount || (key & 0xffffffffu) >= vertexCount)
            return;
    for (const std::set<int>& face : selectedFaces)
        for (int v : face)
            if (v < 0 || std::size_t(v) >= vertexCount)
                return;
    for (int v : deleteTool().pickedVertices)
        if (v < 0 || std::size_t(v) >= vertexCount)
            return;

    const bool reduced = view->symmetrySnap;
    const bool reference = deleteSnapshotReference();
    MovedTopologyGuard guard{&current, &editBase, false};
    if (!reduced && !reference) {
        editBase = std::move(current);
        current = Topology();
        guard.moved = true;
    } else {
        editBase = current;
    }
    const Topology& base = editBase;

    if (kind < 0) {
        if (currentTool != SelectTool && selectToolMemory.objectId == selectionObjectId
            && selectToolMemory.components == std::set<int>(selectedVertices.begin(), selectedVertices.end())
            && selectToolMemory.mode >= 0) {
            kind = selectToolMemory.mode;
        } else if (currentTool == CreateTool) {
            const std::size_t n = std::size_t(selectedVertices.size());
            kind = (n == 1 || n == base.positions.size()) ? 0 : n == 2 ? 1 : 2;
        } else {
            kind = vertexMode() ? 0 : edgeMode() ? 1 : 2;
        }
    }
    kind = std::min(kind, 3);

    const bool faceSelectionValid = faceSelectionObjectId == selectionObjectId
        && faceSelectionVertices == selectedVertices && !selectedFaces.empty();
    const bool edgeSelectionValid = edgeSelectionObjectId == selectionObjectId
        && edgeSelectionVertices == selectedVertices && !selectedEdges.empty();

    std::vector<char> deletedVertex(base.positions.size(), 0);
    if (kind == 0)
        for (std::uint32_t v : selectedVertices)
            deletedVertex[v] = 1;
    if (kind == 3)
        for (int v : deleteTool().pickedVertices)
            deletedVertex[std::size_t(v)] = 1;
    std::set<std::uint64_t> deletedEdges;
    if (kind == 3)
        deletedEdges = selectedEdges;
    if (kind == 1) {
        for (const auto& edge : base.edges) {
            const std::uint64_t key = edgeKey(edge[0], edge[1]);
            if (edgeSelectionValid ? selectedEdges.count(key) != 0
                                   : selectedVertices.contains(edge[0]) && selectedVertices.contains(edge[1]))
                deletedEdges.insert(key);
        }
    }

    // Faces.
    std::vector<bool> faceMask(base.faces.size(), false);
    std::set<std::uint64_t> deletedFaceEdges;
    std::map<std::uint64_t, int> edgeUses;
    for (std::size_t f = 0; f < base.faces.size(); ++f) {
        const Polygon& face = base.faces[f];
        bool deleted = false;
        if (kind == 0 || kind == 3)
            deleted = std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return deletedVertex[v] != 0; });
        if (!deleted && (kind == 2 || kind == 3)
            && std::all_of(face.begin(), face.end(), [&](std::uint32_t v) { return selectedVertices.contains(v); })) {
            if (kind == 3 || faceSelectionValid)
                deleted = selectedFaces.count(std::set<int>(face.begin(), face.end())) != 0;
            else
                deleted = true;
        }
        if (!deleted && (kind == 1 || kind == 3)) {
            for (std::size_t k = 0; k < face.size() && !deleted; ++k)
                deleted = deletedEdges.count(edgeKey(face[k], face[(k + 1) % face.size()])) != 0;
        }
        faceMask[f] = deleted;
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint64_t key = edgeKey(face[k], face[(k + 1) % face.size()]);
            if (deleted)
                deletedFaceEdges.insert(key);
            else
                ++edgeUses[key];
        }
    }
    if (kind != 0)
        for (std::uint64_t key : deletedFaceEdges)
            if (!edgeUses.count(key))
                deletedEdges.insert(key);
    if (kind != 0) {
        std::set<std::uint32_t> candidates(selectedVertices.begin(), selectedVertices.end());
        for (std::size_t f = 0; f < base.faces.size(); ++f)
            if (faceMask[f])
                candidates.insert(base.faces[f].begin(), base.faces[f].end());
        std::vector<char> used(base.positions.size(), 0);
        for (const auto& edge : base.edges)
            if (!deletedEdges.count(edgeKey(edge[0], edge[1])) && !deletedVertex[edge[0]] && !deletedVertex[edge[1]])
                used[edge[0]] = used[edge[1]] = 1;
        for (std::size_t f = 0; f < base.faces.size(); ++f)
            if (!faceMask[f])
                for (std::uint32_t v : base.faces[f])
                    used[v] = 1;
        for (std::uint32_t v : candidates)
            if (!used[v])
                deletedVertex[v] = 1;
    }

    if (!reduced && view->symmetry) {
        std::vector<bool> vertexMarks(deletedVertex.begin(), deletedVertex.end());
        std::vector<bool> edgeMarks(base.edges.size(), false);
        for (std::size_t e = 0; e < base.edges.size(); ++e)
            edgeMarks[e] = deletedEdges.count(edgeKey(base.edges[e][0], base.edges[e][1])) != 0;
        std::vector<bool> faceMarks = faceMask;
        const int axes = (view->symmetryX ? 1 : 0) | (view->symmetryY ? 2 : 0) | (view->symmetryZ ? 4 : 0);
        mirrorDeletionSelection(base, view->activeLocalFrame(), axes, vertexMarks, edgeMarks, faceMarks);
        for (std::size_t v = 0; v < vertexMarks.size(); ++v)
            if (vertexMarks[v])
                deletedVertex[v] = 1;
        for (std::size_t e = 0; e < edgeMarks.size(); ++e)
            if (edgeMarks[e])
                deletedEdges.insert(edgeKey(base.edges[e][0], base.edges[e][1]));
        for (std::size_t f = 0; f < faceMarks.size(); ++f) {
            if (!faceMarks[f] || faceMask[f])
                continue;
            faceMask[f] = true;
            const Polygon& face = base.faces[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const auto use = edgeUses.find(edgeKey(face[k], face[(k + 1) % face.size()]));
                if (use != edgeUses.end() && --use->second <= 0)
                    edgeUses.erase(use);
            }
        }
    }

    // Compaction.
    Topology result;
    std::vector<std::int32_t> vertexMap(base.positions.size(), -1);
    std::vector<std::uint32_t> keptVertices;
    for (std::size_t v = 0; v < base.positions.size(); ++v) {
        if (deletedVertex[v])
            continue;
        vertexMap[v] = std::int32_t(keptVertices.size());
        keptVertices.push_back(std::uint32_t(v));
        result.positions.push_back(base.positions[v]);
    }
    const auto edgeRemoved = [&](const std::array<std::uint32_t, 2>& edge) {
        return vertexMap[edge[0]] < 0 || vertexMap[edge[1]] < 0 || deletedEdges.count(edgeKey(edge[0], edge[1])) != 0;
    };
    for (const auto& edge : base.edges)
        if (!edgeRemoved(edge))
            result.edges.push_back({std::uint32_t(vertexMap[edge[0]]), std::uint32_t(vertexMap[edge[1]])});
    std::vector<std::uint32_t> keptFaces, keptCorners;
    std::vector<std::int32_t> cornerMap;
    std::vector<std::int32_t> faceMap(base.faces.size(), -1);
    std::uint32_t corner = 0;
    for (std::size_t f = 0; f < base.faces.size(); ++f) {
        const Polygon& face = base.faces[f];
        if (faceMask[f]) {
            cornerMap.insert(cornerMap.end(), face.size(), -1);
            corner += std::uint32_t(face.size());
            continue;
        }
        faceMap[f] = std::int32_t(keptFaces.size());
        keptFaces.push_back(std::uint32_t(f));
        Polygon mapped;
        mapped.reserve(face.size());
        for (std::uint32_t v : face) {
            mapped.push_back(std::uint32_t(vertexMap[v]));
            cornerMap.push_back(std::int32_t(keptCorners.size()));
            keptCorners.push_back(corner++);
        }
        result.faces.push_back(std::move(mapped));
    }
    const std::size_t baseCorners = corner;

    if (!reduced) {
        if (!deletionSnapshotPending) {
            deletionCornerOrigins.resize(baseCorners);
            for (std::uint32_t c = 0; c < baseCorners; ++c)
                deletionCornerOrigins[c] = c;
        }
        std::vector<std::uint32_t> origins;
        origins.reserve(keptCorners.size());
        for (std::uint32_t c : keptCorners)
            origins.push_back(c < deletionCornerOrigins.size() ? deletionCornerOrigins[c] : c);
        deletionCornerOrigins = std::move(origins);

        const bool parallel = !reference && keptCorners.size() > parallelCornerThreshold
            && keptCorners.size() != baseCorners;
        QFuture<CornerFloats> normals;
        QFuture<CornerFlags> imported;
        if (parallel) {
            normals = QtConcurrent::run(erasePool(), [&base, &keptCorners] {
                return pickCornerFloats(base.cornerNormals, keptCorners, 3);
            });
            imported = QtConcurrent::run(erasePool(), [&base, &keptCorners] {
                return pickCornerFlags(base.cornerNormalImported, keptCorners);
            });
        }
        // Both tasks only read base and keptCorners; they are awaited before anything leaves this scope.
        struct Await {
            QFuture<CornerFloats>& a;
            QFuture<CornerFlags>& b;
            ~Await()
            {
                a.waitForFinished();
                b.waitForFinished();
            }
        } await{normals, imported};

        result.vertexIds = pickJsonElements(base.vertexIds, keptVertices, 1);
        result.faceIds = pickJsonElements(base.faceIds, keptFaces, 1);
        for (const QJsonValue& value : base.sharpEdges) {
            const QJsonArray pair = value.toArray();
            const int a = pair.at(0).toInt(-1), b = pair.at(1).toInt(-1);
            if (a < 0 || b < 0 || std::size_t(a) >= vertexMap.size() || std::size_t(b) >= vertexMap.size()
                || vertexMap[std::size_t(a)] < 0 || vertexMap[std::size_t(b)] < 0
                || !edgeUses.count(edgeKey(std::uint32_t(a), std::uint32_t(b))))
                continue;
            result.sharpEdges.append(QJsonArray{vertexMap[std::size_t(a)], vertexMap[std::size_t(b)]});
        }
        result.faceSmooth = pickJsonElements(base.faceSmooth, keptFaces, 1);
        result.materialNames = base.materialNames;
        result.faceMaterialSlots = pickJsonElements(base.faceMaterialSlots, keptFaces, 1);
        for (const QJsonValue& value : base.uvLayers) {
            QJsonObject layer = remapUvLayerCorners(value.toObject(), keptCorners, cornerMap, true);
            if (!layer.value(QStringLiteral("shapeConstraints")).toArray().isEmpty())
                remapShapeConstraints(layer, faceMap);
            result.uvLayers.append(layer);
        }
        if (parallel) {
            result.cornerNormals = normals.result();
            result.cornerNormalImported = imported.result();
        } else {
            result.cornerNormals = pickCornerFloats(base.cornerNormals, keptCorners, 3);
            result.cornerNormalImported = pickCornerFlags(base.cornerNormalImported, keptCorners);
        }

        if (!reference) {
            auto step = std::make_shared<DeletionStep>();
            step->vertexCountBefore = base.positions.size();
            step->edgeCountBefore = base.edges.size();
            step->faceCountBefore = base.faces.size();
            for (std::size_t v = 0; v < vertexMap.size(); ++v)
                if (vertexMap[v] < 0) {
                    const QVector3D& p = base.positions[v];
                    step->removedVertices.push_back({std::uint32_t(v), {p.x(), p.y(), p.z()}});
                }
            for (std::size_t e = 0; e < base.edges.size(); ++e)
                if (edgeRemoved(base.edges[e]))
                    step->removedEdges.push_back(
                        {std::uint32_t(e), std::int32_t(base.edges[e][0]), std::int32_t(base.edges[e][1])});
            for (std::size_t f = 0; f < base.faces.size(); ++f)
                if (faceMask[f])
                    step->removedFaces.push_back(
                        {std::uint32_t(f), std::vector<std::int32_t>(base.faces[f].begin(), base.faces[f].end())});
            step->attributesBefore = attributeTopology(base);
            step->attributesAfter = attributeTopology(result);
            step->digestBefore = topologyShapeDigest(base);
            step->digestAfter = topologyShapeDigest(result);
            pendingDeletionStep = std::move(step);
        }
    }

    const bool previousDeletionGesture = deletionGesture;
    deletionGesture = !reduced;
    struct RestoreFlag {
        bool& flag;
        bool value;
        ~RestoreFlag() { flag = value; }
    } restoreGesture{deletionGesture, previousDeletionGesture};

    // Fade primitives: deleted faces, then touched edges, then deleted vertices; the newest 128 are kept.
    std::vector<std::vector<std::uint32_t>> primitives;
    for (std::size_t f = 0; f < base.faces.size(); ++f)
        if (faceMask[f] && base.faces[f].size() <= fadeFaceCorners)
            primitives.emplace_back(base.faces[f].begin(), base.faces[f].end());
    if (kind != 2)
        for (const auto& edge : base.edges)
            if (deletedVertex[edge[0]] || deletedVertex[edge[1]] || deletedEdges.count(edgeKey(edge[0], edge[1])))
                primitives.push_back({edge[0], edge[1]});
    if (kind == 0 || kind == 3)
        for (std::size_t v = 0; v < deletedVertex.size(); ++v)
            if (deletedVertex[v])
                primitives.push_back({std::uint32_t(v)});
    if (primitives.size() > fadeLimit)
        primitives.erase(primitives.begin(), primitives.end() - std::ptrdiff_t(fadeLimit));
    std::vector<std::uint32_t> fadeVertices;
    for (const auto& primitive : primitives)
        fadeVertices.insert(fadeVertices.end(), primitive.begin(), primitive.end());
    std::sort(fadeVertices.begin(), fadeVertices.end());
    fadeVertices.erase(std::unique(fadeVertices.begin(), fadeVertices.end()), fadeVertices.end());
    std::vector<bool> visible;
    if (!fadeVertices.empty() && target->geometry && target->geometry->vertexCount() == base.positions.size())
        visible = view->visibleVertexMask(*target, fadeVertices);
    std::map<std::uint32_t, QVector3D> display;
    for (std::uint32_t v : fadeVertices)
        display[v] = view->applySurfaceOffset(*target, base.positions[v]);

    if (!reduced && target->geometry) {
        const std::shared_ptr<Geometry> previous = target->geometry;
        deletionGeometry = Retopo::deletionGeometry(base, *previous, result, vertexMap, faceMask);
        if (deletionGeometry && !deletionGeometry->sourceVertices.empty())
            recordDeletionAncestry(*deletionGeometry, previous);
    }

    // Apply: the new Topology replaces the target's, the selection empties, the commit records the erase.
    guard.moved = false;
    current = std::move(result);
    resetToolSlots();
    selectedVertices.clear();
    selectedEdges.clear();
    selectedFaces.clear();
    rememberSelection();
    rebuildFaceEdgeSet();
    selectToolMemory.mode = -1;
    selectToolMemory.components.clear();
    selectionAnchor = -1;
    deleteTool().pickedVertices.clear();
    commitEdit();

    if (!fadeClock.isValid())
        fadeClock.start();
    const std::int64_t now = fadeClock.elapsed();
    for (const auto& primitive : primitives) {
        const bool seen = std::any_of(primitive.begin(), primitive.end(), [&visible](std::uint32_t v) {
            return v < visible.size() && visible[v];
        });
        if (!seen)
            continue;
        FadeRecord record;
        record.objectId = target->id;
        record.createdMs = now;
        for (std::uint32_t v : primitive)
            record.points.push_back(display[v]);
        fadeRecords.push_back(std::move(record));
    }
    if (fadeRecords.size() > fadeLimit)
        fadeRecords.erase(fadeRecords.begin(), fadeRecords.end() - std::ptrdiff_t(fadeLimit));
    view->lastFrameKey.clear();
    view->update();
}

} // namespace Retopo
