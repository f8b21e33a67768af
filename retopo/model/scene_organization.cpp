// The Retopo scene's organization: folder tree, panel order, recorded roles, role archives and baselines.

#include "retopo/model/scene_organization.h"

#include "geometry/sha256_stream.h"
#include "geometry/topology_geometry.h"
#include "meshio/topology_validation.h"
#include "retopo/model/result_codes.h"
#include "retopo/model/topology_digest.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

namespace Retopo {

namespace {


constexpr qsizetype maxFolders = 256;
constexpr qsizetype maxPlacements = 65536;
constexpr int maxFolderDepth = 16;
constexpr int maxFolderIdLength = 128;
constexpr int maxFolderNameLength = 256;
constexpr int maxArchivedNameLength = 4096;

const QLatin1String keyVersion("version");
const QLatin1String keyFolders("folders");
const QLatin1String keyPlacements("placements");
const QLatin1String keyExplicitRoles("explicitRoles");
const QLatin1String keyRoleArchives("roleArchives");
const QLatin1String keyId("id");
const QLatin1String keyName("name");
const QLatin1String keyParentId("parentId");
const QLatin1String keyExpanded("expanded");
const QLatin1String keyKind("kind");
const QLatin1String keySurfaceSignature("surfaceSignature");
const QLatin1String keyTopologySignature("topologySignature");
const QLatin1String keyTopology("topology");
const QLatin1String keyHighName("highName");
const QLatin1String keyLowName("lowName");

bool hasExactKeys(const QJsonObject& object, std::initializer_list<QLatin1String> keys)
{
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const QLatin1String& key : keys)
        if (!object.contains(key))
            return false;
    return true;
}

bool isNumberOne(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool isLowerHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

QString compactSha256(const QJsonObject& object)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

// The archived topology produces the surface its digest names.
bool archivedTopologyMatches(const QJsonObject& archive)
{
    const QJsonObject topologyJson = archive.value(keyTopology).toObject();
    if (archive.value(keyTopologySignature).toString() != compactSha256(topologyJson))
        return false;
    const std::shared_ptr<Topology> topology = validateTopology(topologyJson);
    if (!topology)
        return false;
    const std::shared_ptr<Geometry> geometry = geometryFromTopology(*topology, false);
    return geometry && topologyDigest(*geometry, true) == archive.value(keySurfaceSignature).toString();
}

template <typename Objects>
QString check(const QJsonObject& organization, const Objects& objects, bool checkTopology)
{
    // 1. Shape of the organization.
    if (!hasExactKeys(organization, {keyVersion, keyFolders, keyPlacements, keyExplicitRoles, keyRoleArchives})
        || !isNumberOne(organization.value(keyVersion)) || !organization.value(keyFolders).isArray()
        || !organization.value(keyPlacements).isArray() || !organization.value(keyExplicitRoles).isObject()
        || !organization.value(keyRoleArchives).isObject())
        return invalidArgument;
    const QJsonArray folders = organization.value(keyFolders).toArray();
    const QJsonArray placements = organization.value(keyPlacements).toArray();

    // 2. Sizes.
    if (folders.size() > maxFolders || placements.size() > maxPlacements)
        return resourceLimit;

    // 3. Object ids.
    QHash<QString, const Object*> byId;
    byId.reserve(qsizetype(objects.size()));
    for (const Object& object : objects) {
        if (object.id.isEmpty() || byId.contains(object.id))
            return invalidArgument;
        byId.insert(object.id, &object);
    }

    // 4. Folder entries.
    QHash<QString, QString> folderParents;
    for (const QJsonValue& value : folders) {
        if (!value.isObject())
            return invalidArgument;
        const QJsonObject folder = value.toObject();
        if (!hasExactKeys(folder, {keyId, keyName, keyParentId, keyExpanded}))
            return invalidArgument;
        const QJsonValue id = folder.value(keyId);
        if (!isValidSceneName(id, maxFolderIdLength) || !id.toString().startsWith(QLatin1String("folder-"))
            || !isValidSceneName(folder.value(keyName), maxFolderNameLength) || !folder.value(keyParentId).isString()
            || !folder.value(keyExpanded).isBool())
            return invalidArgument;
        if (folderParents.contains(id.toString()) || byId.contains(id.toString()))
            return invalidArgument;
        folderParents.insert(id.toString(), folder.value(keyParentId).toString());
    }

    // 5. Every folder's ancestry ends at the top within the depth limit, without a cycle.
    for (auto it = folderParents.constBegin(); it != folderParents.constEnd(); ++it) {
        QSet<QString> visited{it.key()};
        int steps = 0;
        for (QString parent = it.value(); !parent.isEmpty(); parent = folderParents.value(parent)) {
            if (++steps > maxFolderDepth || !folderParents.contains(parent) || visited.contains(parent))
                return invalidArgument;
            visited.insert(parent);
        }
    }

    // 6. Placements.
    QHash<QString, QString> placementParents;
    for (const QJsonValue& value : placements) {
        if (!value.isObject())
            return invalidArgument;
        const QJsonObject placement = value.toObject();
        if (!hasExactKeys(placement, {keyId, keyKind, keyParentId}) || !placement.value(keyId).isString()
            || !placement.value(keyParentId).isString())
            return invalidArgument;
        const QString id = placement.value(keyId).toString();
        const QString parentId = placement.value(keyParentId).toString();
        if (placementParents.contains(id) || (!parentId.isEmpty() && !folderParents.contains(parentId)))
            return invalidArgument;
        const QJsonValue kind = placement.value(keyKind);
        if (kind == QLatin1String("folder")) {
            if (!folderParents.contains(id) || folderParents.value(id) != parentId)
                return invalidArgument;
        } else if (kind == QLatin1String("object")) {
            if (!byId.contains(id))
                return invalidArgument;
        } else {
            return invalidArgument;
        }
        placementParents.insert(id, parentId);
    }

    // 7. Everything placed (ids are unique and each names a folder or an object).
    if (placementParents.size() != qsizetype(objects.size()) + folderParents.size())
        return invalidArgument;

    // 8. A Low sits under a High, in the same folder.
    for (const Object& object : objects) {
        if (object.parentId.isEmpty())
            continue;
        const Object* parent = byId.value(object.parentId);
        if (!parent || parent == &object || object.role != QLatin1String("target")
            || parent->role != QLatin1String("reference")
            || placementParents.value(object.id) != placementParents.value(parent->id))
            return invalidArgument;
    }

    // 9. Recorded roles match the objects.
    const QJsonObject explicitRoles = organization.value(keyExplicitRoles).toObject();
    for (auto it = explicitRoles.constBegin(); it != explicitRoles.constEnd(); ++it) {
        const Object* object = byId.value(it.key());
        if (!object || !it.value().isString() || it.value().toString() != object->role
            || (object->role != QLatin1String("reference") && object->role != QLatin1String("target")))
            return invalidArgument;
    }

    // 10. and 11. Role archives.
    const QJsonObject archives = organization.value(keyRoleArchives).toObject();
    for (auto it = archives.constBegin(); it != archives.constEnd(); ++it) {
        if (!byId.contains(it.key()) || !it.value().isObject())
            return invalidArgument;
        const QJsonObject archive = it.value().toObject();
        if (!hasExactKeys(archive, {keyVersion, keySurfaceSignature, keyTopologySignature, keyTopology, keyHighName,
                                    keyLowName})
            || !isNumberOne(archive.value(keyVersion)) || !archive.value(keySurfaceSignature).isString()
            || !isLowerHexDigest(archive.value(keySurfaceSignature).toString())
            || !archive.value(keyTopology).isObject())
            return invalidArgument;
        const QJsonValue highName = archive.value(keyHighName);
        if (!highName.isString() || highName.toString().trimmed().isEmpty()
            || highName.toString().size() > maxArchivedNameLength || hasControlCharacter(highName.toString())
            || !isValidSceneName(archive.value(keyLowName), maxArchivedNameLength))
            return invalidArgument;
        if (checkTopology && !archivedTopologyMatches(archive))
            return invalidArgument;
    }
    return {};
}

template <typename Objects>
QString checkSafely(const QJsonObject& organization, const Objects& objects, bool checkTopology)
{
    try {
        return check(organization, objects, checkTopology);
    } catch (const std::exception&) {
        // The topology reader refuses what it cannot read by throwing.
        return invalidArgument;
    }
}

} // namespace

bool isValidSceneName(const QJsonValue& value, int maxLength)
{
    if (!value.isString())
        return false;
    const QString name = value.toString();
    return !name.trimmed().isEmpty() && name.size() <= maxLength && !hasControlCharacter(name);
}

QJsonObject defaultSceneOrganization()
{
    return QJsonObject{{keyVersion, 1},
                       {keyFolders, QJsonArray()},
                       {keyPlacements, QJsonArray()},
                       {keyExplicitRoles, QJsonObject()},
                       {keyRoleArchives, QJsonObject()}};
}

QSet<QString> sceneFolderIds(const QJsonObject& organization)
{
    QSet<QString> ids;
    for (const QJsonValue& folder : organization.value(keyFolders).toArray())
        ids.insert(folder.toObject().value(keyId).toString());
    return ids;
}

QString parseSceneOrganization(const QJsonObject& organization, const QList<Object>& objects, bool checkTopology)
{
    return checkSafely(organization, objects, checkTopology);
}

QString parseSceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects,
                               bool checkTopology)
{
    return checkSafely(organization, objects, checkTopology);
}

QString parseSceneOrganization(const QJsonObject& organization, const Result& result, bool checkTopology)
{
    return checkSafely(organization, result.objects, checkTopology);
}

QJsonObject normalizeSceneOrganization(const QJsonObject& source, const std::vector<Object>& objects)
{
    QJsonObject organization = source.isEmpty() ? defaultSceneOrganization() : source;
    const QJsonArray folders = organization.value(keyFolders).toArray();
    const QSet<QString> folderIds = sceneFolderIds(organization);
    QHash<QString, const Object*> byId;
    for (const Object& object : objects)
        byId.insert(object.id, &object);

    QJsonArray placements;
    QHash<QString, qsizetype> placed;
    for (const QJsonValue& value : organization.value(keyPlacements).toArray()) {
        QJsonObject placement = value.toObject();
        const QString id = placement.value(keyId).toString();
        if (placed.contains(id))
            continue;
        const bool folder = placement.value(keyKind) == QLatin1String("folder");
        if (folder ? !folderIds.contains(id) : !byId.contains(id))
            continue;
        if (!folderIds.contains(placement.value(keyParentId).toString()))
            placement.insert(keyParentId, QString());
        placed.insert(id, placements.size());
        placements.append(placement);
    }
    for (const QJsonValue& value : folders) {
        const QJsonObject folder = value.toObject();
        const QString id = folder.value(keyId).toString();
        if (placed.contains(id))
            continue;
        placed.insert(id, placements.size());
        placements.append(QJsonObject{{keyId, id},
                                      {keyKind, QStringLiteral("folder")},
                                      {keyParentId, folder.value(keyParentId).toString()}});
    }
    for (const Object& object : objects) {
        if (placed.contains(object.id))
            continue;
        placed.insert(object.id, placements.size());
        placements.append(
            QJsonObject{{keyId, object.id}, {keyKind, QStringLiteral("object")}, {keyParentId, QString()}});
    }
    // A Low follows its High into the High's folder, as the placements stand at that moment.
    for (qsizetype i = 0; i < placements.size(); ++i) {
        QJsonObject placement = placements.at(i).toObject();
        const Object* object = byId.value(placement.value(keyId).toString());
        if (!object || object->parentId.isEmpty())
            continue;
        const auto parent = placed.constFind(object->parentId);
        const QString parentFolder = parent == placed.constEnd()
                                         ? QString()
                                         : placements.at(*parent).toObject().value(keyParentId).toString();
        if (placement.value(keyParentId).toString() != parentFolder) {
            placement.insert(keyParentId, parentFolder);
            placements.replace(i, placement);
        }
    }
    organization.insert(keyPlacements, placements);

    QJsonObject roles;
    const QJsonObject oldRoles = organization.value(keyExplicitRoles).toObject();
    for (auto it = oldRoles.constBegin(); it != oldRoles.constEnd(); ++it) {
        const Object* object = byId.value(it.key());
        if (object && it.value() == QJsonValue(object->role))
            roles.insert(it.key(), it.value());
    }
    organization.insert(keyExplicitRoles, roles);

    QJsonObject archives;
    const QJsonObject oldArchives = organization.value(keyRoleArchives).toObject();
    for (auto it = oldArchives.constBegin(); it != oldArchives.constEnd(); ++it)
        if (byId.contains(it.key()))
            archives.insert(it.key(), it.value());
    organization.insert(keyRoleArchives, archives);
    return organization;
}

QJsonObject scenePlacement(const QJsonObject& organization, const QString& id)
{
    for (const QJsonValue& value : organization.value(keyPlacements).toArray()) {
        const QJsonObject placement = value.toObject();
        if (placement.value(keyId).toString() == id)
            return placement;
    }
    return {};
}

void moveScenePlacements(QJsonObject& organization, const QSet<QString>& ids, const QString& parentId,
                         const QString& beforeId)
{
    QJsonArray moving;
    QJsonArray staying;
    for (const QJsonValue& value : organization.value(keyPlacements).toArray()) {
        QJsonObject placement = value.toObject();
        if (ids.contains(placement.value(keyId).toString())) {
            placement.insert(keyParentId, parentId);
            moving.append(placement);
        } else {
            staying.append(placement);
        }
    }
    qsizetype at = staying.size();
    if (!beforeId.isEmpty()) {
        for (qsizetype i = 0; i < staying.size(); ++i) {
            if (staying.at(i).toObject().value(keyId).toString() == beforeId) {
                at = i;
                break;
            }
        }
    }
    QJsonArray placements;
    for (qsizetype i = 0; i < at; ++i)
        placements.append(staying.at(i));
    for (const QJsonValue& placement : moving)
        placements.append(placement);
    for (qsizetype i = at; i < staying.size(); ++i)
        placements.append(staying.at(i));
    organization.insert(keyPlacements, placements);
}

void upsertSceneFolder(QJsonObject& organization, const QJsonObject& folder)
{
    QJsonArray folders = organization.value(keyFolders).toArray();
    const QJsonValue id = folder.value(keyId);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (folders.at(i).toObject().value(keyId) == id) {
            folders.replace(i, folder);
            organization.insert(keyFolders, folders);
            return;
        }
    }
    folders.append(folder);
    organization.insert(keyFolders, folders);
}

QJsonObject publicSceneOrganization(const QJsonObject& organization)
{
    return QJsonObject{{QStringLiteral("folders"), organization.value(keyFolders).toArray()},
                       {QStringLiteral("order"), organization.value(keyPlacements).toArray()}};
}

QJsonObject revisionSceneOrganization(const QJsonObject& organization)
{
    QJsonObject revision = organization;
    QJsonArray folders = organization.value(keyFolders).toArray();
    for (qsizetype i = 0; i < folders.size(); ++i) {
        QJsonObject folder = folders.at(i).toObject();
        folder.remove(keyExpanded);
        folders.replace(i, folder);
    }
    revision.insert(keyFolders, folders);
    QJsonObject archives = organization.value(keyRoleArchives).toObject();
    for (auto it = archives.begin(); it != archives.end(); ++it) {
        QJsonObject archive = it.value().toObject();
        archive.remove(keyTopology);
        it.value() = archive;
    }
    revision.insert(keyRoleArchives, archives);
    return revision;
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

QJsonObject sceneFolder(const QJsonObject& organization, const QString& id)
{
    const QJsonValue wanted(id);
    for (const QJsonValue& folder : organization.value(QLatin1String("folders")).toArray()) {
        if (folder.toObject().value(QLatin1String("id")) == wanted)
            return folder.toObject();
    }
    return {};
}

QString scenePlacementParent(const QJsonObject& organization, const QString& id)
{
    const QJsonValue wanted(id);
    for (const QJsonValue& placement : organization.value(QLatin1String("placements")).toArray()) {
        if (placement.toObject().value(QLatin1String("id")) == wanted)
            return placement.toObject().value(QLatin1String("parentId")).toString();
    }
    return QString();
}

bool isSceneFolderWithin(const QJsonObject& organization, const QString& startId, const QString& folderId)
{
    QSet<QString> visited;
    QString current = startId;
    while (!current.isEmpty()) {
        if (visited.contains(current))
            return false;
        if (current == folderId)
            return true;
        visited.insert(current);
        current = sceneFolder(organization, current).value(QLatin1String("parentId")).toString();
    }
    return false;
}

} // namespace Retopo
