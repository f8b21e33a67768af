// The size bounds of a mesh the inset works on; they cap the work before any allocation grows.

#include "geometry/topology.h"

namespace Retopo {

bool Topology::withinInsetLimits(std::uint64_t& totalCorners, std::uint64_t& triangulationCost) const
{
    constexpr std::size_t elementLimit = 262144, edgeLimit = 1048576;
    totalCorners = 0;
    triangulationCost = 0;
    for (const std::size_t size : {positions.size(), faces.size(), std::size_t(vertexIds.size()),
                                   std::size_t(faceIds.size()), std::size_t(faceSmooth.size()),
                                   std::size_t(materialNames.size()), std::size_t(faceMaterialSlots.size()),
                                   std::size_t(uvLayers.size())})
        if (size > elementLimit)
            return false;
    if (edges.size() > edgeLimit || std::size_t(sharpEdges.size()) > edgeLimit
        || std::size_t(cornerNormalImported.size()) > edgeLimit || std::size_t(cornerNormals.size()) > 3 * edgeLimit)
        return false;
    for (const Polygon& face : faces) {
        const std::uint64_t n = face.size();
        if (n > 4096)
            return false;
        totalCorners += n;
        triangulationCost += n <= 4 ? 2 * n : 2 * n * n * n;
        if (totalCorners > 1048576 || triangulationCost > 64000000)
            return false;
    }
    std::uint64_t uvEntries = 0;
    for (const QJsonValue& value : uvLayers) {
        const QJsonObject layer = value.toObject();
        uvEntries += std::uint64_t(layer.value(QStringLiteral("coordinates")).toArray().size())
            + std::uint64_t(layer.value(QStringLiteral("cornerUVIds")).toArray().size())
            + std::uint64_t(layer.value(QStringLiteral("constraints")).toArray().size());
        const QJsonArray shapes = layer.value(QStringLiteral("shapeConstraints")).toArray();
        uvEntries += std::uint64_t(shapes.size());
        for (const QJsonValue& shape : shapes)
            uvEntries += std::uint64_t(shape.toObject().value(QStringLiteral("faces")).toArray().size());
        if (uvEntries > 4194304)
            return false;
    }
    return true;
}

} // namespace Retopo
