#pragma once

// The undo record of an erase and the small routines the editor's history is built from: the shape
// digest that tells whether a step still fits the mesh, replaying and reverting a step, the attribute
// picking of a compaction, deep copies of an object list and the folder state kept across a scene undo.

#include "geometry/object.h"
#include "geometry/topology.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <cstdint>
#include <vector>

namespace Retopo {

// What one erase removed, in the numbering of the Topology before it; enough to replay the erase
// forwards and to put everything back.
struct DeletionStep {
    struct RemovedVertex {
        std::uint32_t index = 0;
        std::array<float, 3> position{};
    };
    struct RemovedEdge {
        std::uint32_t index = 0;
        std::int32_t a = 0, b = 0; // in stored order
    };
    struct RemovedFace {
        std::uint32_t index = 0;
        std::vector<std::int32_t> vertices; // corner order
    };

    std::uint64_t vertexCountBefore = 0;
    std::uint64_t edgeCountBefore = 0;
    std::uint64_t faceCountBefore = 0;
    std::vector<RemovedVertex> removedVertices; // increasing index
    std::vector<RemovedEdge> removedEdges;      // increasing index
    std::vector<RemovedFace> removedFaces;      // increasing index
    Topology attributesBefore;                  // attribute arrays only
    Topology attributesAfter;
    std::uint64_t digestBefore = 0;
    std::uint64_t digestAfter = 0;

    // Bytes held by the step (for the history's memory figures).
    std::uint64_t memoryBytes() const;
};

// The steps of one deletion gesture, oldest first. Erases that follow each other directly fold into
// one step, so a sweep that erases hundreds of times still replays as a single compaction.
class DeletionHistory {
public:
    // Appends the step, or folds it into the newest step when it starts where that one ended.
    void append(DeletionStep&& step);
    const std::vector<DeletionStep>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }
    DeletionStep& newest() { return steps_.back(); }

private:
    std::vector<DeletionStep> steps_;
};

// A Topology holding only the nine attribute arrays of `topology` (positions, edges and faces empty).
Topology attributeTopology(const Topology& topology);

// A 64-bit FNV-1a digest of the vertex positions (bit patterns), the edges and the faces.
std::uint64_t topologyShapeDigest(const Topology& topology);

// Replays (forward) or reverts the step on `topology`. False, writing nothing, unless the Topology is
// in the state the step starts from: its shape digest and its shading and material arrays must be the
// step's before-state (forward) or after-state (backward). The output takes the other side's attributes.
bool applyDeletionStep(const Topology& topology, const DeletionStep& step, bool forward, Topology& output);

// Picks, for each index in order, the `stride` elements starting at index * stride. An empty array
// stays empty, and an array that already has indices * stride elements is returned unchanged.
QJsonArray pickJsonElements(const QJsonArray& array, const std::vector<std::uint32_t>& indices, int stride);

// A UV layer whose per-corner arrays ("coordinates", "cornerUVIds") keep only `keptCorners` and whose
// corner-pair "constraints" are renumbered through `cornerMap` (old corner -> new corner, -1 when gone),
// dropping pairs that name a removed or out-of-range corner. A layer without constraints gains an empty
// list only when `alwaysWriteConstraints` is set.
QJsonObject remapUvLayerCorners(QJsonObject layer, const std::vector<std::uint32_t>& keptCorners,
                                const std::vector<std::int32_t>& cornerMap, bool alwaysWriteConstraints);

// A copy of the list in which every object has its own copy of its Topology.
std::vector<Object> cloneObjectsDeep(const std::vector<Object>& objects);

// `fromHistory` with each folder's "expanded" flag taken from the folder of the same "id" in `current`.
QJsonObject keepFolderExpansion(const QJsonObject& fromHistory, const QJsonObject& current);
// The name the history's scene steps use for the same merge.
inline QJsonObject mergeFolderExpansion(const QJsonObject& restored, const QJsonObject& current)
{
    return keepFolderExpansion(restored, current);
}

} // namespace Retopo
