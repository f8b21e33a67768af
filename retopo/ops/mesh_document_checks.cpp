// Checks on the mesh documents exchanged with the UV lab.

#include "retopo/ops/mesh_document_checks.h"

#include <QJsonValue>

namespace Retopo {

bool checkMeshDocumentHeader(const QJsonObject& document)
{
    return document.value(QLatin1String("format")).toString() == QLatin1String("Tarvox_MeshDocument")
        && document.value(QLatin1String("version")).toInt(0) == 1 && document.value(QLatin1String("objects")).isArray()
        && document.value(QLatin1String("meshes")).isArray();
}

bool readUpAxis(const QJsonObject& object, const QString& key, int& axis, int& sign)
{
    if (!object.contains(key))
        return true;
    const QJsonObject system = object.value(key).toObject();
    const QJsonValue axisValue = system.value(QLatin1String("upAxis"));
    const QJsonValue signValue = system.value(QLatin1String("upSign"));
    if (!axisValue.isDouble() || !signValue.isDouble())
        return false;
    axis = axisValue.toInt(-1);
    sign = signValue.toInt(0);
    const double axisNumber = axisValue.toDouble();
    const double signNumber = signValue.toDouble();
    return (axisNumber == 0.0 || axisNumber == 1.0 || axisNumber == 2.0) && (signNumber == -1.0 || signNumber == 1.0);
}

} // namespace Retopo
