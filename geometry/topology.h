#pragma once

#include "geometry/corner_storage.h"
#include "geometry/geometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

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
};

using TopologyPtr = std::shared_ptr<Topology>;

std::shared_ptr<Topology> makeTopology();

QJsonObject topologyToJson(const Topology& topology);

} // namespace Retopo
