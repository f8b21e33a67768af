// Role conversions of scene objects: a High becoming an editable Low under another High, and a Low
// becoming a High of its own. Each keeps the other-role form as a role archive in the organization,
// so that converting back with an unchanged surface restores the same topology and names.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_role_conversion.h"

#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/mesh_document.h"
#include "meshio/topology_validation.h"
#include "retopo/model/topology_digest.h"
#include "retopo/workspace/workspace_object_json.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <exception>
#include <limits>

namespace Retopo {

namespace {

const QLatin1String keyRoleArchives("roleArchives");
const QLatin1String keyExplicitRoles("explicitRoles");

bool nameTaken(const QString& name, const std::vector<Object>& objects, const QString& id)
{
    for (const Object& object : objects) {
        if (object.id != id && object.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonObject roleArchive(const Geometry& surface, const QJsonObject& topology, const QString& highName,
                        const QString& lowName)
{
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("surfaceSignature"), topologyDigest(surface, true)},
            {QStringLiteral("topologySignature"), jsonSignature(topology)},
            {QStringLiteral("topology"), topology},
            {QStringLiteral("highName"), highName},
            {QStringLiteral("lowName"), lowName}};
}

void setEntry(QJsonObject& organization, QLatin1String key, const QString& id, const QJsonValue& value)
{
    QJsonObject map = organization.value(key).toObject();
    map.insert(id, value);
    organization.insert(key, map);
}

// The Low form of an object that has never been one: the polygons of its source document when that
// still describes the same surface, else a topology rebuilt from its triangles.
QString buildLowTopology(Object& working)
{
    const Geometry& surface = *working.geometry;
    constexpr std::size_t limit = std::size_t(std::numeric_limits<std::int32_t>::max());
    if (surface.vertices.size() > limit || surface.vertices.size() * 3 > limit || surface.indices.size() > limit
        || surface.edges.size() > limit)
        return QStringLiteral("RESOURCE_LIMIT");
    if (working.embedded) {
        QJsonObject document = *working.embedded;
        QJsonArray kept;
        for (const QJsonValue& entry : document.value(QLatin1String("objects")).toArray()) {
            if (entry.toObject().value(QLatin1String("id")).toString() == working.sourceObject)
                kept.append(entry);
        }
        if (kept.size() != 1)
            return QStringLiteral("SCOPE_UNSUPPORTED");
        document.insert(QStringLiteral("objects"), kept);
        try {
            const Result asReference = readMeshDocument(document, QStringLiteral("reference"), nullptr);
            if (asReference.objects.size() != 1 || !asReference.message.isEmpty() || !asReference.objects.first().geometry)
                return QStringLiteral("SCOPE_UNSUPPORTED");
            const Object placed = applyObjectTransform(asReference.objects.first(), working.sourceTransform, nullptr);
            if (!placed.geometry || topologyDigest(*placed.geometry, false) != topologyDigest(surface, false))
                return QStringLiteral("STALE_REVISION");
            const Result asTarget = readMeshDocument(document, QStringLiteral("target"), nullptr);
            if (asTarget.objects.size() != 1 || !asTarget.message.isEmpty() || !asTarget.objects.first().topology)
                return QStringLiteral("SCOPE_UNSUPPORTED");
            const Object low = applyObjectTransform(asTarget.objects.first(), working.sourceTransform, nullptr);
            if (!low.topology || !low.geometry)
                return QStringLiteral("SCOPE_UNSUPPORTED");
            working.topology = low.topology;
            working.geometry = low.geometry;
        } catch (const std::exception&) {
            return QStringLiteral("SCOPE_UNSUPPORTED");
        }
    } else {
        Object copy = working;
        copy.role = QStringLiteral("target");
        copy.ensureTopology();
        working.topology = copy.topology;
        working.geometry = copy.geometry;
    }
    return working.topology ? QString() : QStringLiteral("SCOPE_UNSUPPORTED");
}

} // namespace

QString defaultLowName(const QString& highName)
{
    static const QRegularExpression pattern(QStringLiteral("^(.+?)[._](?:high|hp|low|lp)((?:[._][0-9]+)*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(highName);
    if (match.hasMatch())
        return match.captured(1) + match.captured(2) + QStringLiteral("_low");
    return highName + QStringLiteral("_low");
}

QString uniqueLowName(const QString& proposal, const std::vector<Object>& objects, const QString& id)
{
    static const QRegularExpression suffix(QStringLiteral("([._](?:low|lp))$"), QRegularExpression::CaseInsensitiveOption);
    if (!nameTaken(proposal, objects, id))
        return proposal;
    const QRegularExpressionMatch match = suffix.match(proposal);
    for (qint64 n = 2;; ++n) {
        const QString candidate = match.hasMatch()
            ? proposal.left(match.capturedStart(1)) + QLatin1Char('_') + QString::number(n) + match.captured(1)
            : proposal + QLatin1Char('_') + QString::number(n);
        if (!nameTaken(candidate, objects, id))
            return candidate;
    }
}

QString convertToLow(QJsonObject& organization, Object& object, const QString& parentId, const std::vector<Object>& objects)
{
    Object working = object;
    QJsonObject result = organization;
    if (working.deferredReference || !working.geometry)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    const QJsonObject archive = result.value(keyRoleArchives).toObject().value(working.id).toObject();
    if (!archive.isEmpty()) {
        if (archive.value(QLatin1String("surfaceSignature")).toString() != topologyDigest(*working.geometry, true))
            return QStringLiteral("STALE_REVISION");
        try {
            std::shared_ptr<Topology> topology = validateTopology(archive.value(QLatin1String("topology")).toObject());
            const std::shared_ptr<Geometry> rebuilt = geometryFromTopology(*topology, true);
            if (!rebuilt || topologyDigest(*rebuilt, true) != topologyDigest(*working.geometry, true))
                return QStringLiteral("INVALID_ARGUMENT");
            working.topology = std::move(topology);
        } catch (const std::exception&) {
            return QStringLiteral("INVALID_ARGUMENT");
        }
    } else if (!working.topology) {
        const QString code = buildLowTopology(working);
        if (!code.isEmpty())
            return code;
    }

    const QString highName = working.name;
    QString lowName = archive.value(QLatin1String("highName")).toString() == highName && archive.contains(QLatin1String("highName"))
        ? archive.value(QLatin1String("lowName")).toString()
        : defaultLowName(highName);
    if (lowName.isEmpty())
        lowName = defaultLowName(highName);
    lowName = uniqueLowName(lowName, objects, working.id);
    if (lowName.size() > 4096)
        return QStringLiteral("RESOURCE_LIMIT");

    setEntry(result, keyRoleArchives, working.id,
             roleArchive(*working.geometry, topologyToJson(*working.topology), highName, lowName));
    working.name = lowName;
    working.role = QStringLiteral("target");
    working.parentId = parentId;
    setEntry(result, keyExplicitRoles, working.id, QStringLiteral("target"));
    organization = result;
    object = working;
    return QString();
}

QString convertToReference(QJsonObject& organization, Object& low, const std::vector<Object>& objects)
{
    if (!low.topology || !low.geometry)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    QJsonObject topology;
    try {
        const std::shared_ptr<Geometry> rebuilt = geometryFromTopology(*low.topology, true);
        if (!rebuilt || topologyDigest(*rebuilt, true) != topologyDigest(*low.geometry, true))
            return QStringLiteral("SCOPE_UNSUPPORTED");
        topology = topologyToJson(*low.topology);
    } catch (const std::exception&) {
        return QStringLiteral("SCOPE_UNSUPPORTED");
    }

    const QJsonObject previous = organization.value(keyRoleArchives).toObject().value(low.id).toObject();
    QString name;
    if (previous.contains(QLatin1String("lowName")) && previous.value(QLatin1String("lowName")).toString() == low.name)
        name = previous.value(QLatin1String("highName")).toString();
    if (name.isEmpty()) {
        static const QRegularExpression suffix(QStringLiteral("(?:_low|_lp|\\.low|\\.lp)$"),
                                               QRegularExpression::CaseInsensitiveOption);
        name = QString(low.name).remove(suffix).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("Mesh");
    }
    if (nameTaken(name, objects, low.id)) {
        const QString base = name;
        for (qint64 n = 2; nameTaken(name, objects, low.id); ++n)
            name = base + QLatin1Char('_') + QString::number(n);
    }

    QJsonObject result = organization;
    setEntry(result, keyRoleArchives, low.id, roleArchive(*low.geometry, topology, name, low.name));
    setEntry(result, keyExplicitRoles, low.id, QStringLiteral("reference"));
    organization = result;
    low.name = name;
    low.role = QStringLiteral("reference");
    low.parentId.clear();
    low.topology.reset();
    return QString();
}

} // namespace Retopo
