// JSON forms of scene objects: the signature of a JSON object, one aspect of an object, and copying
// one aspect from another object.

#include "retopo/workspace/workspace_object_json.h"

#include "geometry/topology.h"
#include "geometry/transforms.h"
#include "meshio/topology_validation.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QStringList>

#include <memory>

namespace Retopo {

QString jsonSignature(const QJsonObject& object)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(object).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
            .toHex());
}

QJsonObject objectMeshJson(const Object& object, const QString& part)
{
    QJsonObject result;
    if (part == QLatin1String("shape")) {
        result.insert(QStringLiteral("frame"), matrixToJson(object.localFrame));
        result.insert(QStringLiteral("positions"),
                      object.topology ? topologyToJson(*object.topology).value(QLatin1String("positions"))
                                      : QJsonValue(QJsonValue::Null));
        return result;
    }
    if (part == QLatin1String("name")) {
        result.insert(QStringLiteral("name"), object.name);
        return result;
    }
    const QJsonObject topology = object.topology ? topologyToJson(*object.topology) : QJsonObject();
    QStringList members;
    if (part == QLatin1String("topology"))
        members = {QStringLiteral("faces"), QStringLiteral("edges")};
    else if (part == QLatin1String("uv"))
        members = {QStringLiteral("uvLayers")};
    else
        members = {QStringLiteral("cornerNormals"), QStringLiteral("sharpEdges"),
                   QStringLiteral("faceSmooth"),    QStringLiteral("cornerNormalImported"),
                   QStringLiteral("materialNames"), QStringLiteral("faceMaterialSlots")};
    for (const QString& member : members) {
        if (topology.contains(member))
            result.insert(member, topology.value(member));
    }
    return result;
}

void applyObjectAspect(Object& target, const Object& source, const QString& aspect)
{
    if (aspect == QLatin1String("name")) {
        target.name = source.name;
        return;
    }
    if (aspect == QLatin1String("shape")) {
        target.localFrame = source.localFrame;
        if (target.topology && source.topology) {
            auto topology = std::make_shared<Topology>(*target.topology);
            topology->positions = source.topology->positions;
            target.topology = topology;
        }
        return;
    }
    QJsonObject json = target.topology ? topologyToJson(*target.topology) : QJsonObject();
    const QJsonObject changes = objectMeshJson(source, aspect);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull() || it.value().isUndefined())
            json.remove(it.key());
        else
            json.insert(it.key(), it.value());
    }
    target.topology = validateTopology(json);
}

} // namespace Retopo
