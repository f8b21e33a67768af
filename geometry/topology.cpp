#include "geometry/topology.h"

#include "geometry/triangulate.h"

namespace Retopo {

std::vector<std::uint32_t> Topology::faceTriangles(const Polygon& polygon) const
{
    return triangulatePolygon(positions, polygon);
}

std::size_t Topology::cornerCount() const
{
    std::size_t count = 0;
    for (const Polygon& face : faces)
        count += face.size();
    return count;
}

std::shared_ptr<Topology> makeTopology()
{
    return std::make_shared<Topology>();
}

QJsonObject topologyToJson(const Topology& topology)
{
    QJsonObject json;

    QJsonArray positions;
    for (const QVector3D& p : topology.positions)
        positions.append(QJsonArray{static_cast<double>(p.x()), static_cast<double>(p.y()), static_cast<double>(p.z())});
    json.insert(QStringLiteral("positions"), positions);

    QJsonArray edges;
    for (const auto& edge : topology.edges)
        edges.append(QJsonArray{static_cast<qint64>(edge[0]), static_cast<qint64>(edge[1])});
    json.insert(QStringLiteral("edges"), edges);

    QJsonArray faces;
    for (const Polygon& face : topology.faces) {
        QJsonArray corners;
        for (std::uint32_t index : face)
            corners.append(static_cast<qint64>(index));
        faces.append(corners);
    }
    json.insert(QStringLiteral("faces"), faces);

    // Slots mean nothing without the names they index.
    if (!topology.materialNames.isEmpty()) {
        json.insert(QStringLiteral("materialNames"), topology.materialNames);
        json.insert(QStringLiteral("faceMaterialSlots"), topology.faceMaterialSlots);
    }
    // Identities are written only while they still match the mesh one to one.
    if (static_cast<std::size_t>(topology.vertexIds.size()) == topology.positions.size())
        json.insert(QStringLiteral("vertexIds"), topology.vertexIds);
    if (static_cast<std::size_t>(topology.faceIds.size()) == topology.faces.size())
        json.insert(QStringLiteral("faceIds"), topology.faceIds);
    if (!topology.uvLayers.isEmpty())
        json.insert(QStringLiteral("uvLayers"), topology.uvLayers);
    if (!topology.cornerNormals.isEmpty())
        json.insert(QStringLiteral("cornerNormals"), topology.cornerNormals.toJson());
    if (!topology.sharpEdges.isEmpty())
        json.insert(QStringLiteral("sharpEdges"), topology.sharpEdges);
    if (!topology.faceSmooth.isEmpty())
        json.insert(QStringLiteral("faceSmooth"), topology.faceSmooth);
    if (!topology.cornerNormalImported.isEmpty())
        json.insert(QStringLiteral("cornerNormalImported"), topology.cornerNormalImported.toJson());
    return json;
}

} // namespace Retopo
