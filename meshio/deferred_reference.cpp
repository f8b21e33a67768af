#include "meshio/deferred_reference.h"

#include "geometry/sha256_stream.h"
#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/face_mode.h"
#include "meshio/fbx_reader.h"
#include "meshio/mesh_document.h"
#include "meshio/obj_reader.h"
#include "meshio/off_stl_reader.h"
#include "meshio/ply_reader.h"
#include "meshio/topology_validation.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <stdexcept>

namespace Retopo {

namespace {

QString fileDigest(const QString& path, const CancelFlag& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open deferred reference");
    Sha256Stream stream;
    QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
    for (;;) {
        throwIfCanceled(cancel);
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw std::runtime_error("Cannot open deferred reference");
        if (got == 0)
            break;
        stream.update(QByteArrayView(chunk.constData(), got));
    }
    return stream.hex();
}

std::shared_ptr<Geometry> readReferenceFile(const QString& path, const CancelFlag& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open deferred reference");
    const QString suffix = QFileInfo(path).suffix().toLower();
    SourceDigest digest;
    if (suffix == QLatin1String("ply"))
        return readPlyFile(file, cancel, digest, FaceMode::Tolerant);
    if (suffix == QLatin1String("off"))
        return readOffFile(file, cancel, digest, FaceMode::Tolerant);
    if (suffix == QLatin1String("stl"))
        return readStlFile(file, cancel, digest, FaceMode::Tolerant);
    Result read;
    if (suffix == QLatin1String("obj"))
        read = readObjFile(file, cancel);
    else if (suffix == QLatin1String("fbx"))
        read = readFbxFile(file, QStringLiteral("reference"), cancel);
    else
        throw std::runtime_error("Unsupported deferred reference format");
    if (read.objects.size() != 1)
        throw std::runtime_error("Deferred reference must contain one object");
    return read.objects.front().geometry;
}

// Places the loaded mesh the way the scene holds it.
void applySourceTransform(Geometry& geometry, const QMatrix4x4& transform)
{
    if (transform.isIdentity())
        return;
    const QMatrix3x3 normalMatrix = transform.normalMatrix();
    auto turn = [&](const QVector3D& n) {
        const float* m = normalMatrix.constData(); // column-major
        return QVector3D(m[0] * n.x() + m[3] * n.y() + m[6] * n.z(), m[1] * n.x() + m[4] * n.y() + m[7] * n.z(),
                         m[2] * n.x() + m[5] * n.y() + m[8] * n.z())
            .normalized();
    };
    geometry.bounds = Bounds();
    for (Vertex& vertex : geometry.vertices) {
        vertex.position = transform.map(vertex.position);
        vertex.normal = turn(vertex.normal);
        geometry.bounds.extend(vertex.position);
    }
    for (QVector3D& normal : geometry.cornerNormals)
        normal = turn(normal);
    geometry.lookup = SurfaceLookup();
}

} // namespace

Result loadDeferredReference(const QList<Object>& objects, const CancelFlag& cancel)
{
    Result result;
    try {
        QList<Object> loaded = objects;
        for (Object& object : loaded) {
            throwIfCanceled(cancel);
            if (!object.deferredReference)
                continue;
            if (!object.sha256.isEmpty() && fileDigest(object.source, cancel) != object.sha256)
                throw std::runtime_error("Reference file changed since Send; resend the scene from Blender");
            std::shared_ptr<Geometry> geometry = readReferenceFile(object.source, cancel);
            if (!geometry)
                throw std::runtime_error("Deferred reference must contain one object");
            applySourceTransform(*geometry, object.sourceTransform);
            object.geometry = std::move(geometry);
            object.deferredReference = false;
        }
        result.objects = std::move(loaded);
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

Result readRetopoScene(const QJsonObject& state, const CancelFlag& cancel)
{
    Result result;
    try {
        const QJsonValue list = state.value(QLatin1String("objects"));
        if (!list.isArray())
            throw std::runtime_error("Unsupported RETOPO scene");
        const QJsonObject embedded = state.value(QLatin1String("embedded")).toObject();
        for (const QJsonValue& value : list.toArray()) {
            throwIfCanceled(cancel);
            if (!value.isObject())
                throw std::runtime_error("Unsupported RETOPO scene");
            const QJsonObject entry = value.toObject();
            Object object;
            object.id = entry.value(QLatin1String("id")).toString();
            object.name = entry.value(QLatin1String("name")).toString();
            object.role = entry.value(QLatin1String("role")).toString(QStringLiteral("reference"));
            object.parentId = entry.value(QLatin1String("parentId")).toString();
            object.source = entry.value(QLatin1String("source")).toString();
            object.sha256 = entry.value(QLatin1String("sha256")).toString();
            object.sourceObject = entry.value(QLatin1String("sourceObject")).toString();
            object.sourceUpAxis = entry.value(QLatin1String("sourceUpAxis")).toInt(-1);
            object.sourceUpSign = entry.value(QLatin1String("sourceUpSign")).toInt(1);
            object.visible = entry.value(QLatin1String("visible")).toBool(true);
            object.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
            object.sourceTransform = localSymmetryFrame(entry.value(QLatin1String("sourceTransform")));
            if (object.id.isEmpty()
                || (object.role != QLatin1String("reference") && object.role != QLatin1String("target")))
                throw std::runtime_error("Unsupported RETOPO scene");

            if (entry.value(QLatin1String("topology")).isObject()) {
                object.topology = validateTopology(entry.value(QLatin1String("topology")).toObject());
                object.geometry = geometryFromTopology(*object.topology, false);
            } else if (entry.value(QLatin1String("emptyMesh")).toBool()) {
                object.geometry = makeGeometry();
            } else if (embedded.value(object.source).isObject()) {
                Result read = readMeshDocument(embedded.value(object.source).toObject(), object.role, cancel);
                if (!read.message.isEmpty())
                    throw std::runtime_error(read.message.toStdString());
                if (read.objects.size() != 1)
                    throw std::runtime_error("Unsupported RETOPO scene");
                object.geometry = read.objects.front().geometry;
                object.topology = read.objects.front().topology;
            } else {
                object.geometry = makeGeometry();
                object.deferredReference = true;
            }
            result.objects.append(object);
        }
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace Retopo
