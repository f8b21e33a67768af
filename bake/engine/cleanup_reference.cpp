#include "bake/engine/cleanup_reference.h"

#include "bake/engine/driver.h"
#include "bake/engine/inputs.h"
#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QSet>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace Bake {

namespace {

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The size every map shares. The sizes are compared before the range is checked, so that mixed sizes
// are always reported as such, whichever map the hash yields first.
QSize checkedMapSize(const QHash<QString, QImage>& maps)
{
    if (maps.isEmpty())
        fail("Bake maps before preparing Erase / Restore");
    const QSize size = maps.constBegin().value().size();
    for (const QImage& image : maps)
        if (image.size() != size)
            fail("Bake All at one resolution before cleanup");
    if (size.width() < 16 || size.width() > 4096 || size.height() < 16 || size.height() > 4096)
        fail("Cleanup supports maps from 16 to 4096 pixels");
    return size;
}

// SHA-256 over everything the reference depends on; collects the mesh buffers the key names.
QByteArray referenceKey(const Document& document, const QSize& size, const QHash<QString, QImage>& maps,
                        const CancelFlag& cancel, std::vector<QByteArray>& buffers)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << QStringLiteral("self-base-v5-group-curvature");
    stream << size;
    QStringList ids = maps.keys();
    ids.sort(Qt::CaseSensitive);
    stream << ids;
    stream << compact(document.settings) << compact(document.source);
    stream << document.boundsMin << document.boundsMax;
    for (const Document::Object& object : document.objects) {
        stream << object.id << object.role << object.group;
        stream << object.matrix << float(object.matrix.determinant() < 0 ? -1.0f : 1.0f);
        stream << object.boundsMin << object.boundsMax;
        stream << (object.mesh ? inputCacheKey(*object.mesh, cancel) : QByteArray());
        stream << compact(object.materials);
        const std::vector<QVector3D>* cage = object.vertexNormals.get();
        stream << quint64(cage ? cage->size() : 0);
        if (cage)
            for (const QVector3D& vector : *cage)
                stream << vector;
        if (object.mesh)
            buffers.push_back(object.mesh->data);
    }
    for (const Document::Group& group : document.groups)
        stream << group.name << group.enabled << group.sourceMode << (group.status == QLatin1String("incomplete"))
               << group.rayDistance;
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QMap<QString, QImage> storedMaps(const QHash<QString, QImage>& maps)
{
    QMap<QString, QImage> stored;
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it)
        stored.insert(it.key(), mapImageForStorage(it.key(), it.value()));
    return stored;
}

bool sourcesMatch(const Cleanup& cleanup, const QHash<QString, QImage>& maps)
{
    for (auto it = maps.constBegin(); it != maps.constEnd(); ++it) {
        const auto found = cleanup.originals.constFind(it.key());
        if (found == cleanup.originals.constEnd() || found.value().size() != it.value().size())
            return false;
    }
    return true;
}

// The largest distance of a High vertex from the centre of the scene bounds, so that distance-dependent
// maps of the reference use the radius of the real bake; half the scene diagonal without High vertices.
float highRadius(const Document& document, const CancelFlag& cancel)
{
    const QVector3D centre = (document.boundsMin + document.boundsMax) * 0.5f;
    const QString positions = QStringLiteral("positions");
    float largest = 0.0f;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("high") || !object.mesh || !object.mesh->views.contains(positions))
            continue;
        const Mesh& mesh = *object.mesh;
        for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
            if ((v & 0xFFFFu) == 0)
                throwIfCanceled(cancel);
            largest = std::max(largest, (object.matrix.map(mesh.vec3At(positions, v)) - centre).lengthSquared());
        }
    }
    if (largest > 0.0f)
        return std::sqrt(largest);
    return 0.5f * (document.boundsMax - document.boundsMin).length();
}

std::shared_ptr<Document> referenceDocument(const Document& document, const QSize& size,
                                            const QHash<QString, QImage>& maps, const CancelFlag& cancel)
{
    auto reference = std::make_shared<Document>(document);
    reference->cleanup.reset();
    reference->layers.reset();
    reference->selfBaseForced = true;
    reference->referenceRadius = highRadius(document, cancel);

    reference->objects.clear();
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low"))
            continue;
        Document::Object low = object;
        low.customCage.reset();
        low.adaptiveCageWeights.reset();
        low.projectionPaint.reset();
        Document::Object high = low;
        high.role = QStringLiteral("high");
        high.id = object.id + QStringLiteral(".cleanup-reference");
        reference->objects.push_back(low);
        reference->objects.push_back(high);
    }
    for (Document::Group& group : reference->groups) {
        group.bevel.enabled = false;
        group.mode = QStringLiteral("manual");
        group.offset = 0.0;
    }

    static const QSet<QString> geometric{QStringLiteral("normal_base"), QStringLiteral("world_space_normals"),
                                         QStringLiteral("position"),    QStringLiteral("curvature"),
                                         QStringLiteral("convex"),      QStringLiteral("concave")};
    QJsonObject& settings = reference->settings;
    QJsonArray referenceMaps;
    for (const QJsonValue& value : document.settings.value(QLatin1String("maps")).toArray()) {
        QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        if (!geometric.contains(id) || !maps.contains(id))
            continue;
        map.insert(QStringLiteral("enabled"), true);
        map.insert(QStringLiteral("dither"), false);
        referenceMaps.append(map);
    }
    settings.insert(QStringLiteral("maps"), referenceMaps);
    settings.insert(QStringLiteral("backend"), QStringLiteral("cpu"));
    settings.insert(QStringLiteral("quality"), QStringLiteral("final"));
    settings.insert(QStringLiteral("samples"), 1);
    settings.insert(QStringLiteral("checkUvOverlap"), false);
    settings.insert(QStringLiteral("resolutionMode"), QStringLiteral("custom"));
    settings.insert(QStringLiteral("resolutionWidth"), size.width());
    settings.insert(QStringLiteral("resolutionHeight"), size.height());
    return reference;
}

QImage filled(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

Result prepare(const std::shared_ptr<const Document>& document, const QHash<QString, QImage>& maps,
               const CancelFlag& cancel, bool automatic, const QElapsedTimer& timer)
{
    if (!document)
        fail("No Bake document");
    const QSize size = checkedMapSize(maps);
    std::vector<QByteArray> buffers;
    const QByteArray key = referenceKey(*document, size, maps, cancel, buffers);

    if (automatic && document->cleanup && document->cleanup->cageStateDigest == key
        && sourcesMatch(*document->cleanup, maps)) {
        auto cleanup = std::make_shared<Cleanup>(*document->cleanup);
        cleanup->active = true;
        cleanup->originals = storedMaps(maps);
        cleanup->tiles.clear();
        cleanup->smoothedNormal = QImage();
        cleanup->smoothedMaps.clear();
        Result result;
        result.document = std::make_shared<Document>(*document);
        result.document->cleanup = cleanup;
        result.info = QJsonObject{{QStringLiteral("referenceReused"), true},
                                  {QStringLiteral("referenceMs"), double(timer.nsecsElapsed()) / 1e6}};
        return result;
    }

    const std::shared_ptr<Document> reference = referenceDocument(*document, size, maps, cancel);
    Result working;
    if (!reference->settings.value(QLatin1String("maps")).toArray().isEmpty()) {
        working = bakeImpl(reference, cancel, {}, nullptr, QString(), 0, {}, {}, false, QJsonObject(), false);
        if (!working.message.isEmpty())
            return working;
    }
    if (maps.contains(QStringLiteral("ambient_occlusion")))
        working.maps.insert(QStringLiteral("ambient_occlusion"), filled(size, Qt::white));
    if (maps.contains(QStringLiteral("thickness")))
        working.maps.insert(QStringLiteral("thickness"), filled(size, Qt::black));
    if (maps.contains(QStringLiteral("id")))
        working.maps.insert(QStringLiteral("id"), filled(size, Qt::transparent));

    auto cleanup = std::make_shared<Cleanup>();
    cleanup->width = size.width();
    cleanup->height = size.height();
    cleanup->padding = int(std::clamp(document->settings.value(QLatin1String("padding")).toDouble(8.0), 0.0, 128.0));
    for (const QJsonValue& value : document->settings.value(QLatin1String("maps")).toArray()) {
        const QJsonObject map = value.toObject();
        if (map.value(QLatin1String("disablePadding")).toBool(false))
            cleanup->unpaddedMaps.insert(map.value(QLatin1String("id")).toString());
    }
    cleanup->lowTopologyDigest = lowTopologyDigest(*document);
    cleanup->cageStateDigest = key;
    cleanup->prepared = std::move(buffers);
    cleanup->originals = storedMaps(maps);
    for (auto it = working.maps.constBegin(); it != working.maps.constEnd(); ++it)
        cleanup->references.insert(it.key(), it.value());
    cleanup->active = true;

    Result result;
    result.document = std::make_shared<Document>(*document);
    result.document->cleanup = cleanup;
    result.info = working.info;
    result.info.insert(QStringLiteral("referenceReused"), false);
    result.info.insert(QStringLiteral("referenceMs"), double(timer.nsecsElapsed()) / 1e6);
    return result;
}

} // namespace

Result prepareCleanupReference(const std::shared_ptr<const Document>& document, const QHash<QString, QImage>& maps,
                               const CancelFlag& cancel, bool automatic)
{
    QElapsedTimer timer;
    timer.start();
    try {
        return prepare(document, maps, cancel, automatic, timer);
    } catch (const std::exception& error) {
        Result result;
        result.message = QString::fromUtf8(error.what());
        return result;
    } catch (...) {
        Result result;
        result.message = QStringLiteral("Cleanup reference failed");
        return result;
    }
}

} // namespace Bake
