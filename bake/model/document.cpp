#include "bake/model/document.h"

#include "bake/model/helpers.h"
#include "bake/model/layers.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QVector2D>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

const QString kPositions = QStringLiteral("positions");
const QString kCornerVertices = QStringLiteral("cornerVertices");
const QString kCornerNormals = QStringLiteral("cornerNormals");
const QString kTriangleCorners = QStringLiteral("triangleCorners");

QVector3D timesMatrix3(const QMatrix3x3& m, const QVector3D& v)
{
    return QVector3D(m(0, 0) * v.x() + m(0, 1) * v.y() + m(0, 2) * v.z(),
                     m(1, 0) * v.x() + m(1, 1) * v.y() + m(1, 2) * v.z(),
                     m(2, 0) * v.x() + m(2, 1) * v.y() + m(2, 2) * v.z());
}

qint64 viewBytes(const MeshView& view)
{
    return view.count * view.componentCount * (view.componentType == QLatin1String("uint8") ? 1 : 4);
}

void addView(QCryptographicHash& hash, const Mesh& mesh, const QString& name)
{
    const auto it = mesh.views.constFind(name);
    if (it == mesh.views.constEnd())
        return;
    hash.addData(QByteArrayView(mesh.data.constData() + it->byteOffset, viewBytes(*it)));
}

} // namespace

std::uint32_t Document::Object::faceMaterialSlot(std::uint32_t triangle) const
{
    if (!mesh)
        return 0;
    const auto slotView = mesh->views.constFind(QStringLiteral("faceMaterialSlots"));
    if (slotView == mesh->views.constEnd())
        return 0;
    std::uint32_t face = triangle;
    const auto faces = mesh->views.constFind(QStringLiteral("triangleFaces"));
    if (faces != mesh->views.constEnd()) {
        if (triangle >= faces->count)
            return 0;
        face = mesh->uintAt(QStringLiteral("triangleFaces"), triangle, 0);
    }
    return face < slotView->count ? mesh->uintAt(QStringLiteral("faceMaterialSlots"), face, 0) : 0;
}

QVector3D Document::Object::worldCornerPosition(std::uint32_t corner) const
{
    const std::uint32_t vertex = mesh->uintAt(kCornerVertices, corner, 0);
    return matrix.map(mesh->vec3At(kPositions, vertex));
}

QVector3D Document::Object::worldCornerNormal(std::uint32_t corner) const
{
    return safeNormalized(timesMatrix3(normalMatrix, mesh->vec3At(kCornerNormals, corner)));
}

QVector3D Document::Object::cornerCageVector(std::uint32_t corner) const
{
    const std::uint32_t vertex = mesh->uintAt(kCornerVertices, corner, 0);
    if (customCage)
        return matrix.map((*customCage)[vertex]) - matrix.map(mesh->vec3At(kPositions, vertex));
    if (vertexNormals)
        return (*vertexNormals)[vertex];
    return worldCornerNormal(corner);
}

float Document::Object::cornerCageWeight(std::uint32_t corner) const
{
    if (!adaptiveCageWeights)
        return 1.0f;
    return (*adaptiveCageWeights)[mesh->uintAt(kCornerVertices, corner, 0)];
}

QJsonArray Document::Object::customCageJson() const
{
    QJsonArray result;
    if (customCage)
        for (const QVector3D& p : *customCage) {
            result.append(double(p.x()));
            result.append(double(p.y()));
            result.append(double(p.z()));
        }
    return result;
}

QJsonArray Document::Object::adaptiveCageJson() const
{
    QJsonArray result;
    if (adaptiveCageWeights)
        for (float weight : *adaptiveCageWeights)
            result.append(double(weight));
    return result;
}

const Document::Group* Document::groupOf(const Object& object) const
{
    return groupNamed(object.group);
}

const Document::Group* Document::groupNamed(const QString& name) const
{
    for (const Group& group : groups)
        if (group.name == name)
            return &group;
    return nullptr;
}

const Document::Group* Document::groupWithId(const QString& id) const
{
    for (const Group& group : groups)
        if (group.id == id)
            return &group;
    return nullptr;
}

void Document::localObjectNames()
{
    const QJsonObject names = source.value(QLatin1String("localObjectNames")).toObject();
    for (Object& object : objects) {
        const auto it = names.constFind(object.id);
        if (it != names.constEnd())
            object.name = it->toString();
    }
}

bool Document::usesSelfBase() const
{
    const QJsonObject defaults = bevelSettingsJson(BevelSettings());
    for (const Group& group : groups)
        if (group.sourceMode == QLatin1String("self") || bevelSettingsJson(group.bevel) != defaults)
            return true;
    return false;
}

bool Document::outputScales() const
{
    static const QSet<QString> ids{QStringLiteral("ambient_occlusion"), QStringLiteral("contact_ao"),
                                   QStringLiteral("mixed_ao"),          QStringLiteral("ao_oidn"),
                                   QStringLiteral("thickness"),         QStringLiteral("curvature"),
                                   QStringLiteral("convex"),            QStringLiteral("concave")};
    bool any = false;
    for (const QJsonValue& value : settings.value(QLatin1String("maps")).toArray()) {
        const QJsonObject map = value.toObject();
        if (!map.contains(QLatin1String("outputScale")))
            continue;
        if (!ids.contains(map.value(QLatin1String("id")).toString())
            || !isNumberIn(map.value(QLatin1String("outputScale")), 0, 1000000))
            throw std::runtime_error("Invalid saved output scale");
        any = true;
    }
    return any;
}

bool Document::matchesLayerStack(const Layers::Stack& stack) const
{
    QStringList lows;
    for (const Object& object : objects)
        if (object.role == QLatin1String("low"))
            lows.append(object.id);
    if (lows != stack.lowObjectIds || lowTopologyDigest(*this) != stack.topologyDigest)
        return false;
    if (!stack.uvDigest.isEmpty() && stack.uvDigest != lowUvDigest(*this))
        return false;
    if (!stack.domainDigest.isEmpty() && stack.domainDigest != lowDomainDigest())
        return false;
    return true;
}

QByteArray Document::lowDomainDigest() const
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        for (const Object& object : objects) {
            if (object.role != QLatin1String("low"))
                continue;
            const Mesh& mesh = *object.mesh;
            stream << object.id << object.matrix << object.handedness
                   << QCryptographicHash::hash(mesh.data, QCryptographicHash::Sha256);
            stream << quint32(mesh.vertexCount) << quint32(mesh.cornerCount) << quint32(mesh.faceCount)
                   << quint32(mesh.triangleCount) << mesh.uvView << mesh.colorView;
            QStringList names = mesh.views.keys();
            std::sort(names.begin(), names.end());
            for (const QString& name : names) {
                const MeshView& view = mesh.views[name];
                stream << name << qint64(view.byteOffset) << qint64(view.count) << qint32(view.componentCount)
                       << view.componentType;
            }
        }
        for (const QJsonValue& value : settings.value(QLatin1String("maps")).toArray()) {
            const QJsonObject map = value.toObject();
            stream << map.value(QLatin1String("id")).toString() << map.value(QLatin1String("flipX")).toBool(false)
                   << map.value(QLatin1String("flipY")).toBool(false) << map.value(QLatin1String("flipZ")).toBool(false);
        }
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void applyObjectTransform(Document::Object& object, const QMatrix4x4& m, const CancelFlag& cancel)
{
    double a[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m(r, c);
            if (!std::isfinite(a[r][c]))
                throw std::runtime_error("Non-finite transform");
        }
    if (a[3][0] != 0 || a[3][1] != 0 || a[3][2] != 0 || a[3][3] != 1)
        throw std::runtime_error("Non-affine transform");
    // Cofactors of the upper-left block, in double precision so that only an exactly zero
    // determinant counts as singular.
    const double cof[3][3] = {
        {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2], a[1][0] * a[2][1] - a[1][1] * a[2][0]},
        {a[0][2] * a[2][1] - a[0][1] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0], a[0][1] * a[2][0] - a[0][0] * a[2][1]},
        {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2], a[0][0] * a[1][1] - a[0][1] * a[1][0]},
    };
    const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    if (det == 0 || !std::isfinite(det))
        throw std::runtime_error("Singular transform");
    QMatrix4x4 inverse;
    QMatrix3x3 normal;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            normal(r, c) = float(cof[r][c] / det);  // inverse transpose
            inverse(r, c) = float(cof[c][r] / det); // inverse
        }
    for (int r = 0; r < 3; ++r)
        inverse(r, 3) = float(-(cof[0][r] * a[0][3] + cof[1][r] * a[1][3] + cof[2][r] * a[2][3]) / det);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(inverse(r, c)) || (c < 3 && !std::isfinite(normal(r, c))))
                throw std::runtime_error("Singular transform");

    const float handedness = det < 0 ? -1.0f : 1.0f;
    const Mesh& mesh = *object.mesh;
    QVector3D low(1e30f, 1e30f, 1e30f);
    QVector3D high(-1e30f, -1e30f, -1e30f);
    for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
        if (v % 65536 == 0)
            throwIfCanceled(cancel);
        const QVector3D p = m.map(mesh.vec3At(kPositions, v));
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }

    std::shared_ptr<const std::vector<QVector3D>> normals;
    if (object.role == QLatin1String("low")) {
        auto sums = std::make_shared<std::vector<QVector3D>>(mesh.vertexCount);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            if (t % 65536 == 0)
                throwIfCanceled(cancel);
            std::uint32_t vertex[3];
            QVector3D p[3];
            for (int k = 0; k < 3; ++k) {
                vertex[k] = mesh.uintAt(kCornerVertices, mesh.uintAt(kTriangleCorners, t, k), 0);
                p[k] = m.map(mesh.vec3At(kPositions, vertex[k]));
            }
            const QVector3D face = (handedness * QVector3D::crossProduct(p[1] - p[0], p[2] - p[0])).normalized();
            for (int k = 0; k < 3; ++k) {
                const QVector3D e1 = (p[(k + 1) % 3] - p[k]).normalized();
                const QVector3D e2 = (p[(k + 2) % 3] - p[k]).normalized();
                const float angle = std::acos(std::clamp(QVector3D::dotProduct(e1, e2), -1.0f, 1.0f));
                (*sums)[vertex[k]] += face * angle;
            }
        }
        for (QVector3D& n : *sums)
            n = n.normalized();
        normals = std::move(sums);
    }

    object.matrix = m;
    object.inverseMatrix = inverse;
    object.normalMatrix = normal;
    object.handedness = handedness;
    object.boundsMin = low;
    object.boundsMax = high;
    object.vertexNormals = std::move(normals);
}

QStringList objectIds(const Document& document)
{
    QStringList ids;
    ids.reserve(qsizetype(document.objects.size()));
    for (const Document::Object& object : document.objects)
        ids.append(object.id);
    return ids;
}

QByteArray meshTopologyDigest(const Mesh& mesh)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addView(hash, mesh, kCornerVertices);
    addView(hash, mesh, kTriangleCorners);
    if (!mesh.uvView.isEmpty())
        addView(hash, mesh, mesh.uvView);
    QByteArray tail;
    {
        QDataStream stream(&tail, QIODevice::WriteOnly);
        stream << quint32(mesh.vertexCount) << quint32(mesh.cornerCount) << quint32(mesh.triangleCount) << mesh.uvView;
    }
    hash.addData(tail);
    return hash.result();
}

QByteArray lowTopologyDigest(const Document& document)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low"))
            continue;
        QByteArray head;
        {
            QDataStream stream(&head, QIODevice::WriteOnly);
            stream << object.id << object.matrix << object.mesh->uvView;
        }
        hash.addData(head);
        hash.addData(object.mesh->data);
    }
    return hash.result();
}

QByteArray lowUvDigest(const Document& document)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        for (const Document::Object& object : document.objects) {
            if (object.role != QLatin1String("low"))
                continue;
            const Mesh& mesh = *object.mesh;
            stream << object.id << quint32(mesh.triangleCount);
            if (mesh.uvView.isEmpty()) {
                // No UV domain: a null name, which no UV layer has, and no coordinates.
                stream << QString();
                continue;
            }
            stream << mesh.uvView;
            for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
                for (int k = 0; k < 3; ++k)
                    stream << mesh.vec2At(mesh.uintAt(kTriangleCorners, t, k));
        }
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void expandBounds(Bounds& bounds, const QVector3D& point)
{
    for (int k = 0; k < 3; ++k) {
        bounds[k] = std::min(bounds[k], point[k]);
        bounds[k + 3] = std::max(bounds[k + 3], point[k]);
    }
}

bool rayHitsBounds(const Bounds& bounds, const QVector3D& origin, const QVector3D& direction, float maxDistance)
{
    float entry = 0.0f;
    float exit = maxDistance;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(direction[k]) < 1e-20f) {
            if (origin[k] < bounds[k] || origin[k] > bounds[k + 3])
                return false;
            continue;
        }
        float t1 = (bounds[k] - origin[k]) / direction[k];
        float t2 = (bounds[k + 3] - origin[k]) / direction[k];
        if (t1 > t2)
            std::swap(t1, t2);
        entry = std::max(entry, t1);
        exit = std::min(exit, t2);
        if (entry > exit)
            return false;
    }
    return entry <= exit;
}

bool keepsImageFormat(const QString& mapId)
{
    static const QSet<QString> ids{QStringLiteral("albedo"),     QStringLiteral("orm"),      QStringLiteral("lighting"),
                                   QStringLiteral("height"),     QStringLiteral("contact_ao"),
                                   QStringLiteral("mixed_ao"),   QStringLiteral("ao_oidn")};
    return ids.contains(mapId);
}

QImage mapImageForStorage(const QString& mapId, const QImage& image)
{
    if (mapId == QLatin1String("height"))
        return image.convertToFormat(QImage::Format_RGBA64);
    if (keepsImageFormat(mapId))
        return image;
    return image.convertToFormat(QImage::Format_RGBA8888);
}

bool readUdimTileIds(const QJsonValue& value, QJsonArray& ids)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    if (list.size() > 4096)
        return false;
    std::vector<int> tiles;
    QSet<int> seen;
    for (const QJsonValue& entry : list) {
        if (!isWholeIn(entry, 1001, 9999))
            return false;
        const int tile = int(entry.toDouble());
        if (seen.contains(tile))
            return false;
        seen.insert(tile);
        tiles.push_back(tile);
    }
    std::sort(tiles.begin(), tiles.end());
    QJsonArray sorted;
    for (int tile : tiles)
        sorted.append(tile);
    ids = sorted;
    return true;
}

QString stripLeadingUnderscores(const QString& text)
{
    QString result = text.trimmed();
    qsizetype start = 0;
    while (start < result.size() && (result.at(start) == QLatin1Char('_') || result.at(start).isSpace()))
        ++start;
    return result.mid(start).trimmed();
}

} // namespace Bake
