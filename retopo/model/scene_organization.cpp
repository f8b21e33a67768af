#include "retopo/model/scene_organization.h"

#include "geometry/sha256_stream.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtEndian>

namespace Retopo {

namespace {

QString check(const QJsonObject& organization, const QSet<QString>& ids, bool strict)
{
    const QJsonValue folders = organization.value(QLatin1String("folders"));
    if (!folders.isUndefined() && !folders.isArray())
        return QStringLiteral("Invalid scene folders");
    QSet<QString> folderIds;
    QHash<QString, QString> parents;
    for (const QJsonValue& value : folders.toArray()) {
        const QJsonObject folder = value.toObject();
        const QString id = folder.value(QLatin1String("id")).toString();
        if (!value.isObject() || id.isEmpty() || folderIds.contains(id) || ids.contains(id))
            return QStringLiteral("Invalid scene folder");
        folderIds.insert(id);
        parents.insert(id, folder.value(QLatin1String("parentId")).toString());
        for (const QJsonValue& member : folder.value(QLatin1String("objectIds")).toArray())
            if (!ids.contains(member.toString()))
                return QStringLiteral("Scene folder names an unknown object");
    }
    for (auto it = parents.constBegin(); it != parents.constEnd(); ++it) {
        QSet<QString> seen{it.key()};
        for (QString parent = it.value(); !parent.isEmpty(); parent = parents.value(parent)) {
            if (!folderIds.contains(parent) || seen.contains(parent))
                return QStringLiteral("Invalid scene folder hierarchy");
            seen.insert(parent);
        }
    }
    const QJsonValue archives = organization.value(QLatin1String("roleArchives"));
    if (!archives.isUndefined() && !archives.isArray())
        return QStringLiteral("Invalid role archive");
    for (const QJsonValue& value : archives.toArray()) {
        const QJsonObject archive = value.toObject();
        if (!value.isObject() || !ids.contains(archive.value(QLatin1String("objectId")).toString()))
            return QStringLiteral("Invalid role archive");
        if (strict) {
            const QByteArray json = QJsonDocument(archive.value(QLatin1String("topology")).toObject()).toJson(
                QJsonDocument::Compact);
            const QString signature =
                QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
            if (archive.value(QLatin1String("topologySignature")).toString() != signature)
                return QStringLiteral("Role archive signature mismatch");
        }
    }
    return {};
}

template <typename List>
QSet<QString> idsOf(const List& objects)
{
    QSet<QString> ids;
    for (const Object& object : objects)
        ids.insert(object.id);
    return ids;
}

} // namespace

QString parseSceneOrganization(const QJsonObject& organization, const QList<Object>& objects, bool strict)
{
    return check(organization, idsOf(objects), strict);
}

QString parseSceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects, bool strict)
{
    return check(organization, idsOf(objects), strict);
}

QString parseSceneOrganization(const QJsonObject& organization, Result& result, bool strict)
{
    return check(organization, idsOf(result.objects), strict);
}

QJsonObject sculptBaselines(const std::vector<Object>& objects)
{
    QJsonObject baselines;
    for (const Object& object : objects) {
        if (!object.geometry || object.deferredReference)
            continue;
        const Geometry& geometry = *object.geometry;
        Sha256Stream stream;
        stream.update(object.id.toUtf8());
        char counts[16];
        qToLittleEndian<quint64>(quint64(geometry.vertices.size()), counts);
        qToLittleEndian<quint64>(quint64(geometry.indices.size()), counts + 8);
        stream.update(QByteArrayView(counts, 16));
        std::vector<float> positions;
        positions.reserve(geometry.vertices.size() * 3);
        for (const Vertex& vertex : geometry.vertices) {
            positions.push_back(vertex.position.x());
            positions.push_back(vertex.position.y());
            positions.push_back(vertex.position.z());
        }
        stream.update(QByteArrayView(reinterpret_cast<const char*>(positions.data()),
                                     qsizetype(positions.size() * sizeof(float))));
        stream.update(QByteArrayView(reinterpret_cast<const char*>(geometry.indices.data()),
                                     qsizetype(geometry.indices.size() * 4)));
        baselines.insert(object.id, stream.hex());
    }
    return baselines;
}

} // namespace Retopo
