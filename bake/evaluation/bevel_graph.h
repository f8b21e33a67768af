#pragma once

// Rounded-edge normals without a High: the bevel topology of one Low object, the rules that pick its
// bevel edges, the segments filed under the flat regions they can reach, and the query that bends a
// normal towards the rounded profile near them.

#include "bake/model/document.h"

#include <QJsonObject>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <utility>
#include <vector>

namespace Bake {

struct BevelEdge {
    std::uint32_t a = 0, b = 0;           // vertex ids, a <= b
    std::vector<std::uint32_t> triangles; // ascending
    std::uint8_t convex = 0;
    std::uint8_t sharp = 0;
    std::uint8_t concave = 0;
    float angle = 0.0f; // dihedral angle in degrees; 0 unless exactly two triangles
};

// Two corner slots of one edge end whose world corner normals agree across the edge.
struct SmoothCornerPair {
    std::uint32_t cornerA = 0, cornerB = 0, a = 0, b = 0;
};

struct BevelSegment {
    QVector3D pointA, pointB;
    QVector3D normal;
    float width = 0.0f;
    float smoothness = 0.0f;
    QVector3D vertexNormalA, vertexNormalB;
    float blendLengthA = 0.0f, blendLengthB = 0.0f;
    float endWidthA = -1.0f, endWidthB = -1.0f;
    float softnessA = -1.0f, softnessB = -1.0f;
    float fadeA = 0.0f, fadeB = 0.0f;
    QVector3D cornerNormalA0, cornerNormalB0;
    QVector3D cornerNormalA1, cornerNormalB1;
    std::uint8_t hasCornerNormals = 0;

    // The normal along the edge at t in [0, 1].
    QVector3D normalAt(float t) const;
};

struct BevelNormal {
    QVector3D normal;
    float weight = 0.0f;
};

struct BevelGraph {
    std::vector<QVector3D> positions;
    std::vector<QVector3D> faceNormals;
    std::vector<std::uint32_t> triangleVertices; // corner slot 3t + k
    std::vector<float> cornerAngles;
    std::vector<QVector3D> cornerNormals;
    bool cornerNormalsFixed = false;
    std::vector<SmoothCornerPair> smoothCornerPairs;
    std::vector<std::uint32_t> triangleFaces;
    std::vector<BevelEdge> edges;
    std::vector<std::vector<std::uint32_t>> faceEdges;
    std::vector<std::vector<std::uint32_t>> vertexEdges;
    std::vector<std::uint32_t> triangleRegions;
    std::vector<QVector3D> regionNormals;
    std::vector<std::vector<std::uint32_t>> regionEdges;
    std::vector<std::vector<std::uint32_t>> regionNeighbours;
    std::vector<QVector3D> regionMin, regionMax;
    std::vector<std::vector<BevelSegment>> regionSegments;
    QString signature;

    // The bake rule: whether edge `edge` takes part in the bevel.
    bool edgeEnabled(std::uint32_t edge, const BevelSettings& settings, const QJsonObject& edgesJson) const;
    // The viewport's rule for walking edge loops: convex edges only, ignoring `automatic` and the edge mode.
    bool edgeShownEnabled(std::uint32_t edge, const BevelSettings& settings, const QJsonObject& edgesJson) const;

    // Rebuilds regionSegments. Throws "Canceled" or the field's budget message.
    void buildBevelField(const BevelSettings& settings, const Document::Object& object, const CancelFlag& cancel);
    // Narrows `edgeWidth` so that no bevel reaches past the nearest boundary or sharp edge of its region.
    void limitWidthsByClearance(std::vector<float>& edgeWidth, float transition, const CancelFlag& cancel) const;
    // The corner normal of the last field build at vertex `vertex` of triangle `triangle`.
    QVector3D cornerNormal(std::uint32_t triangle, std::uint32_t vertex) const;

    // The bevel normal at point `point` of triangle `triangle`, with its weight in [0, 1]; `reference`
    // where no segment reaches.
    BevelNormal bevelNormalAt(std::uint32_t triangle, const QVector3D& point, const QVector3D& reference,
                              float transition) const;

    // Per region with many segments, a box tree over them, so that a query visits only the segments
    // that can reach its point; empty for regions with few segments.
    struct SegmentNode {
        QVector3D min, max;
        float reach = 0.0f; // the widest bevel among the node's segments
        std::uint32_t start = 0, count = 0;
        std::int32_t left = -1, right = -1;
    };
    struct SegmentTree {
        std::vector<SegmentNode> nodes;
        std::vector<std::uint32_t> order; // segment indices, grouped by leaf
    };
    std::vector<SegmentTree> regionSegmentTrees;

    // Corner groups of the last field build (root per slot, whether the root's group is flat, its sum).
    std::vector<std::uint32_t> cornerRoots;
    std::vector<QVector3D> cornerSums;
    std::vector<std::uint8_t> cornerFlat;
};

// Builds the topology of `object`'s mesh in world space. Throws the budget message or "Canceled".
BevelGraph buildBevelGraph(const Document::Object& object, const CancelFlag& cancel);

// "a:b" in decimal, the key of all stored per-edge data.
QString bevelEdgeKey(const BevelEdge& edge);

// The object's stored "edges", "vertices" and "painted" overrides, or empty ones when they were stored
// for another topology.
QJsonObject bevelTopologyJson(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object);
QJsonObject bevelVerticesJson(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object);
QJsonObject paintedDataForTopology(const BevelGraph& graph, const BevelSettings& settings,
                                   const Document::Object& object);

// The bevel width at a vertex: its painted width, else the widest enabled edge meeting it times its factor.
float bevelVertexWidth(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object,
                       std::uint32_t vertex);

// The normalisation the bevel code uses: unit vectors kept, near-zero ones become zero.
QVector3D bevelNormalize(const QVector3D& v);
// The unit normal of a triangle, zero only when it has no area. Its cross product is scaled before the
// length test, so that the millimetre triangles of a dense Low keep their normals.
QVector3D triangleNormal(const QVector3D& p0, const QVector3D& p1, const QVector3D& p2);

} // namespace Bake
