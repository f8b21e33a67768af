#include "project/scene_objects.h"

#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/topology_validation.h"
#include "project/section_budget.h"
#include "project/store/geometry_blob.h"
#include "project/store/sha256.h"
#include "geometry/transfer_lease.h"
#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUuid>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace TarvoxProject {

namespace {

constexpr qint64 copySlice = 4194304;
constexpr qint64 cacheHeadroom = 536870912; // free space kept beside a restored High

#define KEY(name) QStringLiteral(name)

// File suffixes a deferred High may be restored with: the readers of a reference mesh.
QString restoredSuffix(const QJsonValue& value)
{
    static const QSet<QString> known{QStringLiteral("ply"), QStringLiteral("obj"), QStringLiteral("fbx"),
                                     QStringLiteral("off"), QStringLiteral("stl"), QStringLiteral("gltf"),
                                     QStringLiteral("glb")};
    const QString suffix = value.toString().toLower();
    return known.contains(suffix) ? suffix : QStringLiteral("ply");
}

QString cacheRoot()
{
    const TransferCacheHooks& hooks = transferCacheHooks();
    if (hooks.cacheRoot)
        return hooks.cacheRoot();
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void restoreDeferredHigh(Reader& reader, const QJsonObject& element, Retopo::Object& object, const CancelFlag& cancel)
{
    require(object.role == QLatin1String("reference") && !element.contains(KEY("topology")),
            "Invalid deferred project reference");
    const QJsonObject reference = element.value(KEY("deferredSource")).toObject();
    const QByteArray bytes = reader.readBlob(reference);
    throwIfCanceled(cancel);
    object.sha256 = QString::fromLatin1(sha256(bytes).toHex());

    if (transferCacheHooks().prune)
        transferCacheHooks().prune();
    const QString root = cacheRoot();
    QDir().mkpath(root);
    const QStorageInfo storage(root);
    require(!storage.isValid() || storage.bytesAvailable() >= qint64(bytes.size()) + cacheHeadroom,
            "Not enough free disk space for this model. Open File > Cache Settings to choose another disk or "
            "clear unused data.");

    const QString folder = QDir::cleanPath(root) + QStringLiteral("/RetopoBridge/")
                           + QUuid::createUuid().toString(QUuid::WithoutBraces);
    require(QDir().mkpath(folder), "Cannot create High cache");
    object.transferLease = Retopo::TransferCache::acquire(folder, QStringLiteral("RetopoBridge"));

    // The original suffix is kept, so the reader that fits the source opens it again.
    const QString path = folder + QLatin1Char('/') + object.sha256 + QLatin1Char('.')
                         + restoredSuffix(reference.value(KEY("suffix")));
    // The cache's transfer folders are shared with the bridge peers: never written through a link.
    require(Platform::writeFileNoFollow(path, bytes, 0666).isEmpty(), "Cannot restore deferred High source");
    object.source = path;
    object.geometry = Retopo::makeGeometry();
    object.deferredReference = true;
}

QByteArray readDeferredSource(const Retopo::Object& object, const CancelFlag& cancel)
{
    QFile file(object.source);
    require(file.open(QIODevice::ReadOnly), "Cannot read deferred High source");
    QByteArray bytes = file.readAll();
    require(file.error() == QFileDevice::NoError, "Cannot read deferred High source");
    throwIfCanceled(cancel);
    require(QString::fromLatin1(sha256(bytes).toHex()) == object.sha256, "Deferred High checksum mismatch");
    return bytes;
}

// The lookup to store with a geometry: its own when built; else one carried over from the file the
// object was read from, when it still fits this geometry; else none.
Retopo::SurfaceLookup lookupToWrite(const Retopo::Object& object, const CancelFlag& cancel)
{
    const Retopo::Geometry& geometry = *object.geometry;
    const std::shared_ptr<const Retopo::SurfaceLookup> own = geometry.lookup();
    if (!own->nodes.empty() || object.storedLookupPath.isEmpty() || object.storedLookup.isEmpty())
        return *own;
    Retopo::SurfaceLookup stored;
    try {
        stored = readSurfaceLookup(object.storedLookupPath, object.storedLookup, cancel);
    } catch (const std::exception&) {
        throwIfCanceled(cancel);
        // The earlier file is gone or damaged: the lookup is rebuilt when it is needed.
        return *own;
    }
    return lookupMatches(geometry, stored, cancel) ? stored : *own;
}

} // namespace

TransferCacheHooks& transferCacheHooks()
{
    static TransferCacheHooks hooks;
    return hooks;
}

QJsonArray writeObjects(Writer& writer, const std::vector<Retopo::Object>& objects, WrittenLookups* lookups,
                        const CancelFlag& cancel)
{
    QJsonArray result;
    if (lookups)
        lookups->assign(objects.size(), QJsonObject());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Retopo::Object& object = objects[i];
        throwIfCanceled(cancel);
        require(object.geometry != nullptr, "Missing object geometry");
        QJsonObject element;
        element.insert(KEY("id"), object.id);
        element.insert(KEY("name"), object.name);
        element.insert(KEY("role"), object.role);
        element.insert(KEY("parentId"), object.parentId);
        element.insert(KEY("sourceUpAxis"), object.sourceUpAxis);
        element.insert(KEY("sourceUpSign"), object.sourceUpSign);
        element.insert(KEY("visible"), object.visible);
        element.insert(KEY("localFrame"), Retopo::matrixToJson(object.localFrame));
        element.insert(KEY("sourceTransform"), Retopo::matrixToJson(object.sourceTransform));
        element.insert(KEY("sourceObject"), object.sourceObject);

        if (object.deferredReference) {
            require(object.role == QLatin1String("reference") && !object.topology, "Invalid deferred reference");
            QJsonObject reference = writer.writeBlob(readDeferredSource(object, cancel));
            reference.insert(KEY("suffix"), QFileInfo(object.source).suffix().toLower());
            element.insert(KEY("deferredSource"), reference);
        } else if (object.topology) {
            element.insert(KEY("topology"), writer.pack(Retopo::topologyToJson(*object.topology), 0));
        } else {
            element.insert(KEY("geometry"), writeGeometry(writer, *object.geometry, cancel));
            const Retopo::SurfaceLookup lookup = lookupToWrite(object, cancel);
            const QJsonObject reference = writeSurfaceLookup(writer, lookup.order, lookup.nodes, cancel);
            if (!reference.isEmpty()) {
                element.insert(KEY("surfaceLookup"), reference);
                if (lookups)
                    (*lookups)[i] = reference;
            }
        }
        result.append(element);
    }
    return result;
}

std::vector<Retopo::Object> readObjects(Reader& reader, const QJsonValue& objects, const QString& path,
                                        const CancelFlag& cancel)
{
    std::vector<Retopo::Object> result;
    QSet<QString> ids;
    const QJsonArray elements = objects.toArray();
    result.reserve(std::size_t(elements.size()));
    for (const QJsonValue& value : elements) {
        throwIfCanceled(cancel);
        const QJsonObject element = value.toObject();
        Retopo::Object object;
        object.id = element.value(KEY("id")).toString();
        require(!object.id.isEmpty() && !ids.contains(object.id), "Duplicate/empty project object ID");
        ids.insert(object.id);
        object.name = element.value(KEY("name")).toString();
        object.role = element.value(KEY("role")).toString();
        require(object.role == QLatin1String("reference") || object.role == QLatin1String("target"),
                "Unknown project object role");
        object.parentId = element.value(KEY("parentId")).toString();
        const QJsonValue axis = element.value(KEY("sourceUpAxis"));
        const QJsonValue sign = element.value(KEY("sourceUpSign"));
        const double axisValue = axis.isUndefined() ? -1.0 : axis.toDouble(99.0);
        const double signValue = sign.isUndefined() ? 1.0 : sign.toDouble(99.0);
        require((axisValue == -1 || axisValue == 0 || axisValue == 1 || axisValue == 2)
                    && (signValue == -1 || signValue == 1),
                "Invalid original axes");
        object.sourceUpAxis = int(axisValue);
        object.sourceUpSign = int(signValue);
        object.visible = element.value(KEY("visible")).toBool(false);
        object.sourceTransform = readTransform(element.value(KEY("sourceTransform")));
        object.localFrame = Retopo::localSymmetryFrame(element.value(KEY("localFrame")));
        object.sourceObject = element.value(KEY("sourceObject")).toString();

        if (element.value(KEY("deferredSource")).isObject()) {
            restoreDeferredHigh(reader, element, object, cancel);
        } else if (element.value(KEY("topology")).isObject()) {
            const QJsonValue topology = reader.unpack(element.value(KEY("topology")), 0);
            object.topology = Retopo::validateTopology(topology.toObject());
            object.geometry = Retopo::geometryFromTopology(*object.topology, false);
            object.source = QStringLiteral("@empty");
        } else {
            object.geometry = geometry(reader, element.value(KEY("geometry")).toObject(), cancel);
            object.source = QStringLiteral("@tarvox");
            const QJsonValue lookup = element.value(KEY("surfaceLookup"));
            if (lookup.isObject()) {
                object.storedLookup = lookup.toObject();
                object.storedLookupPath = path;
            }
        }
        object.ensureTopology();
        result.push_back(std::move(object));
    }

    QHash<QString, QString> parents;
    for (const Retopo::Object& object : result)
        parents.insert(object.id, object.parentId);
    for (const Retopo::Object& object : result) {
        QSet<QString> met;
        for (QString parent = object.parentId; !parent.isEmpty(); parent = parents.value(parent)) {
            require(parents.contains(parent) && !met.contains(parent) && parent != object.id,
                    "Invalid project object hierarchy");
            met.insert(parent);
        }
    }
    return result;
}

QMatrix4x4 readTransform(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    require(value.isArray() && array.size() == 16, "Invalid project transform");
    float m[16];
    for (int i = 0; i < 16; ++i) {
        const QJsonValue element = array.at(i);
        require(element.isDouble() && std::isfinite(element.toDouble()) && std::isfinite(float(element.toDouble())),
                "Non-finite project transform");
        m[i] = float(element.toDouble());
    }
    require(m[12] == 0.0f && m[13] == 0.0f && m[14] == 0.0f && m[15] == 1.0f, "Non-affine project transform");
    return QMatrix4x4(m); // row-major input
}

QJsonObject writeSurfaceLookup(Writer& writer, const std::vector<std::uint32_t>& order,
                               const std::vector<Retopo::Node>& nodes, const CancelFlag& cancel)
{
    if (order.empty() || nodes.empty())
        return {};
    const qint64 orderBytes = qint64(order.size()) * 4;
    const qint64 nodeBytes = qint64(nodes.size()) * qint64(sizeof(Retopo::Node));
    QByteArray bytes(qsizetype(8 + orderBytes + nodeBytes), Qt::Uninitialized);
    qToLittleEndian<qint32>(qint32(order.size()), bytes.data());
    qToLittleEndian<qint32>(qint32(nodes.size()), bytes.data() + 4);
    auto copy = [&](qint64 at, const void* data, qint64 size) {
        for (qint64 done = 0; done < size; done += copySlice) {
            throwIfCanceled(cancel);
            std::memcpy(bytes.data() + at + done, static_cast<const char*>(data) + done,
                        std::size_t(std::min(copySlice, size - done)));
        }
    };
    copy(8, order.data(), orderBytes);
    copy(8 + orderBytes, nodes.data(), nodeBytes);
    return writer.writeBlob(bytes);
}

Retopo::SurfaceLookup readSurfaceLookup(const QString& path, const QJsonObject& reference, const CancelFlag& cancel)
{
    Reader reader(path, cancel);
    limitToSurfaceLookup(reader, reference);
    const QByteArray bytes = reader.readBlob(reference);
    require(bytes.size() >= 8, "Invalid surface lookup counts or byte length");
    const quint32 p = qFromLittleEndian<quint32>(bytes.constData());
    const quint32 n = qFromLittleEndian<quint32>(bytes.constData() + 4);
    require(p <= 715827882u && n <= 2147483647u
                && quint64(bytes.size()) == 8 + 4 * quint64(p) + 40 * quint64(n),
            "Invalid surface lookup counts or byte length");
    Retopo::SurfaceLookup lookup;
    lookup.order.resize(p);
    std::memcpy(lookup.order.data(), bytes.constData() + 8, std::size_t(p) * 4);
    lookup.nodes.resize(n);
    const char* in = bytes.constData() + 8 + qsizetype(p) * 4;
    for (quint32 i = 0; i < n; ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        Retopo::Node& node = lookup.nodes[i];
        std::memcpy(&node, in + qsizetype(i) * 40, 40);
        require(node.first <= p && node.count <= p - node.first && node.left < n && node.right < n,
                "Invalid surface lookup node");
        // Children follow their parent, so a walk from the root always ends; a leaf holds triangles.
        require(node.count > 0 || (node.left > i && node.right > i), "Invalid surface lookup node");
    }
    return lookup;
}

bool lookupMatches(const Retopo::Geometry& geometry, const Retopo::SurfaceLookup& lookup, const CancelFlag& cancel)
{
    const std::size_t triangles = geometry.triangleCount();
    if (lookup.order.size() != triangles || lookup.nodes.empty() || triangles == 0)
        return false;
    std::vector<bool> seen(triangles, false);
    for (std::uint32_t triangle : lookup.order) {
        if (triangle >= triangles || seen[triangle])
            return false;
        seen[triangle] = true;
    }
    // Every triangle must be reachable through exactly one leaf whose box holds it.
    std::size_t covered = 0;
    for (std::size_t i = 0; i < lookup.nodes.size(); ++i) {
        if (i % 4096 == 0)
            throwIfCanceled(cancel);
        const Retopo::Node& node = lookup.nodes[i];
        if (node.count == 0)
            continue;
        covered += node.count;
        const QVector3D slack = (node.max - node.min) * 1e-5f + QVector3D(1e-6f, 1e-6f, 1e-6f);
        for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
            const std::uint32_t triangle = lookup.order[k];
            for (int c = 0; c < 3; ++c) {
                const QVector3D p = geometry.vertices[geometry.indices[3 * std::size_t(triangle) + c]].position;
                for (int a = 0; a < 3; ++a)
                    if (p[a] < node.min[a] - slack[a] || p[a] > node.max[a] + slack[a])
                        return false;
            }
        }
    }
    return covered == triangles;
}

} // namespace TarvoxProject
