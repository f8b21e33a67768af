#include "bake/engine/inputs.h"

#include "bake/engine/high_materials.h"

#include "bake/model/helpers.h"
#include "geometry/geometry.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <cmath>

namespace Bake {

namespace {

bool isSelf(const Document::Group& group)
{
    return group.sourceMode == QLatin1String("self");
}

float diagonalLength(const QVector3D& minimum, const QVector3D& maximum)
{
    return (maximum - minimum).length();
}

} // namespace

bool groupTakesPart(const Document& document, const Document::Group& group)
{
    const bool active = group.enabled || document.bakeGroupNames.contains(group.name);
    return active && group.status != QLatin1String("incomplete");
}

bool isTraceSource(const Document& document, const Document::Object& object)
{
    const Document::Group* group = document.groupNamed(object.group);
    if (!group || !groupTakesPart(document, *group))
        return false;
    return object.role == (isSelf(*group) ? QLatin1String("low") : QLatin1String("high"));
}

bool needsContactAo(const Document& document)
{
    const QJsonArray maps = document.settings.value(QLatin1String("maps")).toArray();
    for (const QJsonValue& value : maps) {
        const QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        if ((id == QLatin1String("contact_ao") || id == QLatin1String("mixed_ao"))
            && map.value(QLatin1String("enabled")).toBool(false))
            return true;
    }
    return false;
}

bool isHighObject(const Document& document, const Document::Object& object)
{
    if (object.role != QLatin1String("high"))
        return false;
    const Document::Group* group = document.groupNamed(object.group);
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
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << static_cast<qint64>(reinterpret_cast<std::intptr_t>(mesh.data.constData()));
        out << static_cast<qint64>(mesh.data.size());
        out << static_cast<qint32>(mesh.vertexCount) << static_cast<qint32>(mesh.cornerCount)
            << static_cast<qint32>(mesh.faceCount) << static_cast<qint32>(mesh.triangleCount);
        out << mesh.uvView << mesh.colorView;
        QStringList names = mesh.views.keys();
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            const MeshView& view = mesh.views.value(name);
            out << name << static_cast<qint64>(view.byteOffset) << static_cast<qint64>(view.count)
                << static_cast<qint32>(view.componentCount) << view.componentType;
        }
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool isCacheEntryCurrent(const Document& document, std::size_t objectIndex, const Mesh* mesh,
                         const QByteArray& key, const QMatrix4x4& matrix,
                         const QHash<const Mesh*, QByteArray>& keys)
{
    if (objectIndex >= document.objects.size())
        return false;
    const Document::Object& object = document.objects[objectIndex];
    if (!objectNeedsTree(document, object))
        return false;
    if (object.mesh.get() != mesh)
        return false;
    if (keys.value(mesh) != key)
        return false;
    return object.matrix == matrix;
}

float highSearchDistance(const Document& document)
{
    QVector3D minimum(1e30f, 1e30f, 1e30f), maximum(-1e30f, -1e30f, -1e30f);
    bool any = false;
    for (const Document::Object& object : document.objects) {
        if (!isHighObject(document, object))
            continue;
        any = true;
        for (int k = 0; k < 3; ++k) {
            minimum[k] = std::min(minimum[k], object.boundsMin[k]);
            maximum[k] = std::max(maximum[k], object.boundsMax[k]);
        }
    }
    if (!any)
        return 1e-6f;
    return std::max(1e-6f, 2.0f * diagonalLength(minimum, maximum));
}

float boundingRadius(const Document& document, const CancelFlag& cancel)
{
    if (document.referenceRadius > 0.0f)
        return document.referenceRadius;
    const QVector3D centre = (document.boundsMin + document.boundsMax) * 0.5f;
    float largest = 0.0f;
    const QString positions = QStringLiteral("positions");
    for (const Document::Object& object : document.objects) {
        const Document::Group* group = document.groupOf(object);
        if (!group || !object.mesh)
            continue;
        if (object.role != (isSelf(*group) ? QLatin1String("low") : QLatin1String("high")))
            continue;
        const Mesh& mesh = *object.mesh;
        if (!mesh.views.contains(positions))
            continue;
        for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
            if (cancel && (v & 0xFFFFu) == 0)
                throwIfCanceled(cancel);
            const QVector3D world = object.matrix.map(mesh.vec3At(positions, v));
            largest = std::max(largest, (world - centre).lengthSquared());
        }
    }
    if (largest > 0.0f)
        return std::sqrt(largest);
    return std::max(1e-6f, Retopo::Bounds{document.boundsMin, document.boundsMax}.halfDiagonal());
}

MaterialSlotLookup MaterialSlotLookup::forObject(const Document::Object& object, bool useObject)
{
    MaterialSlotLookup lookup;
    lookup.object = &object;
    lookup.useObject = useObject;
    if (!object.mesh)
        return lookup;
    const Mesh& mesh = *object.mesh;
    lookup.base = mesh.data.constData();
    const MeshIntView faces = meshIntView(mesh, QStringLiteral("triangleFaces"));
    lookup.hasFaces = faces.present;
    lookup.facesAreBytes = faces.isUint8;
    lookup.facesOffset = faces.byteOffset;
    lookup.facesStride = faces.stride;
    lookup.faceEntries = faces.present ? mesh.views.value(QStringLiteral("triangleFaces")).count : 0;
    const MeshIntView slotView = meshIntView(mesh, QStringLiteral("faceMaterialSlots"));
    lookup.hasSlots = slotView.present;
    lookup.slotsAreBytes = slotView.isUint8;
    lookup.slotsOffset = slotView.byteOffset;
    lookup.slotsStride = slotView.stride;
    lookup.slotEntries = slotView.present ? mesh.views.value(QStringLiteral("faceMaterialSlots")).count : 0;
    return lookup;
}

std::uint32_t MaterialSlotLookup::slotOf(std::uint32_t triangle) const
{
    if (useObject) // the object's own view reads: the same answer as the byte reads below
        return object ? object->faceMaterialSlot(triangle) : 0;
    if (!hasSlots)
        return 0;
    std::uint32_t face = triangle;
    if (hasFaces) {
        if (triangle >= faceEntries)
            return 0;
        const char* at = base + facesOffset + std::int64_t(triangle) * facesStride;
        if (facesAreBytes)
            face = static_cast<unsigned char>(*at);
        else
            std::memcpy(&face, at, 4);
    }
    if (face >= slotEntries)
        return 0;
    const char* at = base + slotsOffset + std::int64_t(face) * slotsStride;
    if (slotsAreBytes)
        return static_cast<unsigned char>(*at);
    std::uint32_t slot = 0;
    std::memcpy(&slot, at, 4);
    return slot;
}

} // namespace Bake
