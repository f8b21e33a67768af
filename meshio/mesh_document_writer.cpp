#include "meshio/mesh_document_writer.h"

#include <QJsonArray>
#include <QSet>

namespace Retopo {

namespace {

QJsonObject coordinateSystem(int upAxis, int upSign)
{
    return {{QStringLiteral("upAxis"), upAxis}, {QStringLiteral("upSign"), upSign}};
}

QJsonObject meshOf(const Topology& topology, const QString& id)
{
    QJsonArray positions;
    for (const QVector3D& position : topology.positions) {
        positions.append(double(position.x()));
        positions.append(double(position.y()));
        positions.append(double(position.z()));
    }
    QJsonArray faceOffsets{0};
    QJsonArray cornerVertices;
    qint64 corners = 0;
    for (const Polygon& face : topology.faces) {
        for (std::uint32_t vertex : face)
            cornerVertices.append(double(vertex));
        corners += qint64(face.size());
        faceOffsets.append(double(corners));
    }
    QJsonObject mesh{{QStringLiteral("id"), id},
                     {QStringLiteral("positions"), positions},
                     {QStringLiteral("faceOffsets"), faceOffsets},
                     {QStringLiteral("cornerVertices"), cornerVertices}};
    auto put = [&mesh](const char* key, const QJsonArray& values) {
        if (!values.isEmpty())
            mesh.insert(QString::fromLatin1(key), values);
    };
    // Topology corners run face after face in vertex-list order, which is the document's corner order
    // too, so the per-corner arrays go out as they are.
    put("vertexIds", topology.vertexIds);
    put("faceIds", topology.faceIds);
    put("uvLayers", topology.uvLayers);
    put("materialNames", topology.materialNames);
    put("faceMaterialSlots", topology.faceMaterialSlots);
    put("faceSmooth", topology.faceSmooth);
    put("sharpEdges", topology.sharpEdges);
    if (!topology.cornerNormals.isEmpty() && topology.cornerNormals.size() == 3 * qsizetype(corners)) {
        put("cornerNormals", topology.cornerNormals.toJson());
        if (topology.cornerNormalImported.size() == qsizetype(corners))
            put("cornerNormalImported", topology.cornerNormalImported.toJson());
    }
    return mesh;
}

} // namespace

QJsonObject writeMeshDocument(const QList<Object>& objects, int upAxis, int upSign)
{
    QJsonArray documentObjects;
    QJsonArray meshes;
    QSet<QString> usedIds;
    int counter = 0;
    for (const Object& object : objects) {
        if (!object.topology)
            continue;
        // Ids must be unique within the document; a missing or repeated one gets a fresh one.
        QString id = object.sourceObject.isEmpty() ? object.id : object.sourceObject;
        while (id.isEmpty() || usedIds.contains(id))
            id = QStringLiteral("object-%1").arg(++counter);
        usedIds.insert(id);
        const QString meshId = QStringLiteral("mesh-%1").arg(meshes.size() + 1);
        QJsonObject entry{{QStringLiteral("id"), id},
                          {QStringLiteral("name"), object.name.isEmpty() ? id : object.name},
                          {QStringLiteral("meshId"), meshId}};
        if (object.sourceUpAxis >= 0 && object.sourceUpAxis <= 2 && (object.sourceUpSign == 1 || object.sourceUpSign == -1))
            entry.insert(QStringLiteral("sourceCoordinateSystem"),
                         coordinateSystem(object.sourceUpAxis, object.sourceUpSign));
        documentObjects.append(entry);
        meshes.append(meshOf(*object.topology, meshId));
    }
    QJsonObject document{{QStringLiteral("format"), QStringLiteral("Tarvox_MeshDocument")},
                         {QStringLiteral("version"), 1},
                         {QStringLiteral("objects"), documentObjects},
                         {QStringLiteral("meshes"), meshes}};
    if (upAxis >= 0 && upAxis <= 2 && (upSign == 1 || upSign == -1))
        document.insert(QStringLiteral("coordinateSystem"), coordinateSystem(upAxis, upSign));
    return document;
}

} // namespace Retopo
