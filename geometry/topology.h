#pragma once

#include "geometry/corner_storage.h"
#include "geometry/geometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Retopo {

// The camera a new face is turned towards; the editor of the view it is drawn in provides it.
class FaceViewer {
public:
    virtual ~FaceViewer() = default;
    // The camera's view matrix (world to eye space).
    virtual QMatrix4x4 faceViewMatrix() const = 0;
    virtual bool faceViewOrthographic() const = 0;
};

// The editable polygon mesh of a Low. The JSON arrays stay in their serialised form; the two big
// per-corner arrays are packed, with copies sharing storage, so that an edit touching a few corners
// copies only what it writes. Per-corner arrays number corners face after face, and within a face
// in vertex-list order.
class Topology {
public:
    QJsonArray vertexIds;
    QJsonArray faceIds;
    CornerFloats cornerNormals;
    QJsonArray sharpEdges;
    QJsonArray faceSmooth;
    CornerFlags cornerNormalImported;
    QJsonArray materialNames;
    QJsonArray faceMaterialSlots;
    QJsonArray uvLayers;
    std::vector<QVector3D> positions;
    std::vector<std::array<std::uint32_t, 2>> edges;
    std::vector<Polygon> faces;

    // Triangles of one polygon over this topology's positions; empty when the polygon is invalid.
    std::vector<std::uint32_t> faceTriangles(const Polygon& polygon) const;
    std::size_t cornerCount() const;
    // Gives `other` (the topology after an edit of this one) this one's material names and a slot per
    // face: an unchanged face keeps its slot, another takes the slot of the face it shares most vertices
    // with (nearest centroid between equals). Nothing without materials or with a slot count off.
    void carryFaceMaterials(Topology& other) const;

    // The one gate for a new polygon: refuses a repeated vertex, an untriangulable polygon, a repeat of an
    // existing face, a quad whose diagonal is already an edge, an edge that would carry a third face and
    // a fold over a coplanar neighbour. An accepted polygon is turned along the reference normal, or
    // towards the viewer without one, and appended with its missing edges; a refusal changes nothing.
    static bool isValidNewFace(const FaceViewer& viewer, Topology& topology, Polygon polygon,
                               const QVector3D* referenceNormal = nullptr);
    // Whether this mesh is small enough for the inset: element counts, corners per face and in all
    // (written to totalCorners), triangulation cost (written to triangulationCost) and UV data.
    bool withinInsetLimits(std::uint64_t& totalCorners, std::uint64_t& triangulationCost) const;

    // What a brush stroke reads of the mesh, built once when the stroke starts. Every per-vertex list
    // has one entry per vertex.
    struct BrushRecord {
        std::vector<std::vector<std::uint32_t>> neighbours;
        std::vector<std::vector<std::uint32_t>> boundaryNeighbours;
        std::vector<std::int32_t> loopIndex; // -1: on no boundary loop
        std::vector<float> loopPosition;     // arc length along the vertex's loop
        std::vector<std::vector<std::uint32_t>> vertexFaces;
        std::set<std::uint32_t> boundary;
        std::set<std::uint32_t> corners; // kept fixed
        struct Loop {
            std::vector<std::uint32_t> vertices;
            std::vector<float> lengths; // cumulative arc length at each vertex, from 0
            float length = 0;           // total (with the closing segment of a closed loop)
            bool closed = false;
        };
        std::vector<Loop> loops;
        std::vector<Polygon> faces;
    };
    struct RelaxResult {
        std::vector<QVector3D> positions;
        std::vector<float> loopPositions;
        std::vector<std::uint32_t> changed;
    };
    // One weighted smoothing step of the listed (vertex, weight) pairs over `input`, sliding boundary
    // vertices along their loops when asked and keeping others in the projector's tangent plane. A
    // result that leaves a touched face without triangulation is tried again with halved weights while
    // retries remain. True when a valid result was written.
    static bool relaxStep(const std::vector<QVector3D>& input, const BrushRecord& record,
                          const std::vector<std::pair<std::uint32_t, float>>& weighted, bool slideBoundaries,
                          const std::function<QVector3D(const QVector3D&)>& projector, RelaxResult& output,
                          int retries);
    // Whether every face that touches a moved vertex still triangulates with the new positions.
    static bool validateMovedFaces(const std::vector<QVector3D>& input, const std::vector<QVector3D>& moved,
                                   const BrushRecord& record);

    // ---- Brush deformation core (geometry/brush_deformation.cpp) ----
    // The result of one brush step: every vertex's new position, the new arc positions along the boundary
    // loops, and the vertices whose position differs from where the step started.
    struct BrushDeformation {
        std::vector<QVector3D> positions;
        std::vector<float> arcLengths;
        std::set<std::uint32_t> changed;
    };
    // Whether every face around a changed vertex still triangulates and keeps its facing (the fan normals
    // before and after point the same way), with finite coordinates and arc positions throughout.
    bool deformationKeepsFaces(const std::vector<QVector3D>& oldPositions, const BrushDeformation& deformation,
                               const BrushRecord& brushTopology) const;
    // Moves each weighted vertex (weight above 0, in list order) to positionFunction(index, weight) and
    // checks the result against this topology's own positions; the output is written only on success.
    bool applyBrushMove(const std::vector<QVector3D>& positions, const BrushRecord& brushTopology,
                        const std::vector<std::pair<std::uint32_t, float>>& weights,
                        std::function<QVector3D(std::uint32_t, float)> positionFunction,
                        BrushDeformation& output) const;
};

using TopologyPtr = std::shared_ptr<Topology>;

// The key of an undirected edge: the smaller vertex index in the upper 32 bits, the larger in the lower,
// so that the numeric order of keys is the order of (smaller, larger) pairs.
inline std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t low = a < b ? a : b, high = a < b ? b : a;
    return (std::uint64_t(low) << 32) | high;
}

// The two ends of a key, smaller first.
inline std::pair<std::uint32_t, std::uint32_t> edgeKeyEnds(std::uint64_t key)
{
    return {std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)};
}

std::shared_ptr<Topology> makeTopology();

QJsonObject topologyToJson(const Topology& topology);

} // namespace Retopo
