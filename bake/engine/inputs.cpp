#include "bake/engine/inputs.h"

#include "bake/model/helpers.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>

#include <algorithm>

namespace Bake {

namespace {

// Groups are matched to objects by name; the last group of a name wins, as everywhere in the bake.
const Document::Group* lastGroupNamed(const Document& document, const QString& name)
{
    const Document::Group* found = nullptr;
    for (const Document::Group& group : document.groups)
        if (group.name == name)
            found = &group;
    return found;
}

} // namespace

bool groupTakesPart(const Document& document, const Document::Group& group)
{
    return (group.enabled || document.extraActiveGroups.contains(group.name))
           && group.status != QLatin1String("incomplete");
}

bool isTraceSource(const Document& document, const Document::Object& object)
{
    const Document::Group* group = lastGroupNamed(document, object.group);
    if (!group || !groupTakesPart(document, *group))
        return false;
    return object.role == (group->usesSelfSource() ? QLatin1String("low") : QLatin1String("high"));
}

bool needsContactAo(const Document& document)
{
    const QJsonArray maps = document.settings.value(QLatin1String("maps")).toArray();
    return std::any_of(maps.begin(), maps.end(), [](const QJsonValue& value) {
        const QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        return (id == QLatin1String("contact_ao") || id == QLatin1String("mixed_ao"))
               && map.value(QLatin1String("enabled")).toBool(false);
    });
}

bool isHighObject(const Document& document, const Document::Object& object)
{
    if (object.role != QLatin1String("high"))
        return false;
    const Document::Group* group = lastGroupNamed(document, object.group);
    return group && group->enabled;
}

bool objectNeedsTree(const Document& document, const Document::Object& object)
{
    return isTraceSource(document, object) || (needsContactAo(document) && isHighObject(document, object));
}

QByteArray inputCacheKey(const Mesh& mesh, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The address names one loaded buffer: cache entries keep their buffer alive, so no other buffer
        // can take the address while an entry holds it.
        stream << qint64(reinterpret_cast<quintptr>(mesh.data.constData())) << qint64(mesh.data.size());
        stream << qint32(mesh.vertexCount) << qint32(mesh.cornerCount) << qint32(mesh.faceCount)
               << qint32(mesh.triangleCount);
        stream << mesh.uvView << mesh.colorView;
        QStringList names = mesh.views.keys();
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            const MeshView& view = mesh.views[name];
            stream << name << qint64(view.byteOffset) << qint64(view.count) << qint32(view.componentCount)
                   << view.componentType;
        }
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

float highSearchDistance(const Document& document)
{
    QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    bool any = false;
    for (const Document::Object& object : document.objects) {
        if (!isHighObject(document, object))
            continue;
        any = true;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], object.boundsMin[k]);
            high[k] = std::max(high[k], object.boundsMax[k]);
        }
    }
    if (!any)
        return 1e-6f;
    return std::max(1e-6f, 2.0f * (high - low).length());
}

} // namespace Bake
