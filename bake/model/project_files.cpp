#include "bake/model/project_files.h"

#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"
#include "bake/model/layers.h"
#include "bake/model/project_io.h"
#include "bake/model/read_document.h"
#include "bake/model/settings.h"
#include "geometry/sha256_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QSaveFile>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

constexpr qint64 kChunk = 8388608;               // 8 MiB
constexpr qint64 kMaxCleanupAsset = 1610612736;  // 1.5 GiB
constexpr qint64 kMaxMapAsset = 536870912;       // 512 MiB
constexpr qint64 kMapBudget = 8589934592LL;      // 8 GiB of stored baked maps
constexpr qint64 kRetainedShare = 4294967296LL;  // 4 GiB

QMutex& checkMutex()
{
    static QMutex mutex;
    return mutex;
}

TransferFolderCheck& transferCheck()
{
    static TransferFolderCheck check;
    return check;
}

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

QJsonObject parseManifest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestBytes)
        fail("Cannot read Bake manifest");
    // Read in chunks up to one byte past the cap, so that a file that grew after the size check is
    // still refused, without reserving the whole cap for a small file.
    QByteArray bytes;
    bytes.reserve(file.size());
    while (bytes.size() <= maxManifestBytes) {
        const QByteArray chunk = file.read(std::min(kChunk, maxManifestBytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    if (bytes.size() > maxManifestBytes)
        fail("Cannot read Bake manifest");
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        fail("Invalid Bake JSON");
    return json.isObject() ? json.object() : QJsonObject();
}

int checkVersion(const QJsonObject& manifest)
{
    const QJsonValue value = manifest.value(QLatin1String("version"));
    if (!isWholeIn(value, 1, 6))
        fail("Unsupported Bake project version");
    const int version = int(value.toDouble());
    if (version == 2 && !manifest.contains(QLatin1String("cleanup")))
        fail("Missing cleanup payload");
    if (version <= 4 && manifest.contains(QLatin1String("layers")) != (version == 4))
        fail("Missing/unversioned Bake layers");
    return version;
}

double cageNumber(const QJsonObject& record, const char* key, double fallback)
{
    if (!record.contains(QLatin1String(key)))
        return fallback;
    const QJsonValue value = record.value(QLatin1String(key));
    if (!isNumberIn(value, -1000000, 1000000))
        fail("Invalid cage offset/distance");
    return value.toDouble();
}

void readGroups(Document& document, const QJsonArray& records)
{
    QSet<QString> names;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QString name = record.value(QLatin1String("name")).toString();
        // Objects name their group, so one name stands for one group.
        if (names.contains(name))
            fail("Duplicate Bake group name");
        names.insert(name);
        auto group = std::find_if(document.groups.begin(), document.groups.end(),
                                  [&](const Group& g) { return g.name == name; });
        if (group == document.groups.end())
            continue;
        const QJsonValue bevel = record.value(QLatin1String("bevel"));
        if (!bevel.isUndefined() && !bevel.isObject())
            fail("Invalid bevel setting");
        group->bevel = readBevelSettings(bevel.toObject());
        const QString sourceMode = record.value(QLatin1String("sourceMode")).toString(QStringLiteral("high"));
        if (sourceMode != QLatin1String("high") && sourceMode != QLatin1String("self"))
            fail("Invalid Bake source mode");
        group->sourceMode = sourceMode;
        // A stored id is taken only when it is a name no other group uses; else the new id stays.
        const QJsonValue id = record.value(QLatin1String("id"));
        if (id.isString() && !id.toString().isEmpty()) {
            const Group* other = document.groupWithId(id.toString());
            if (!other || other == &*group)
                group->id = id.toString();
        }
        const QString mode = record.value(QLatin1String("mode")).toString(QStringLiteral("auto"));
        if (mode != QLatin1String("auto") && mode != QLatin1String("manual"))
            fail("Invalid cage mode");
        group->mode = mode;
        group->offset = cageNumber(record, "offset", group->offset);
        group->minOffset = cageNumber(record, "minOffset", group->minOffset);
        group->rayDistance = cageNumber(record, "rayDistance", group->rayDistance);
        if (group->rayDistance < 0)
            fail("Negative ray distance");
        group->enabled = record.value(QLatin1String("enabled")).toBool(true);
    }
    for (Group& group : document.groups)
        if (group.usesSelfSource() || group.status != QLatin1String("incomplete")) {
            group.status = QStringLiteral("stale");
            group.reason = QStringLiteral("Projection requires validation after opening");
        }
}

QByteArray readVerifiedAsset(const QString& path, qint64 limit, const char* readMessage, const QString& digest,
                             const char* digestMessage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        fail(readMessage);
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        fail(readMessage);
    if (sha256Hex(bytes) != digest)
        fail(digestMessage);
    return bytes;
}

qint64 readBakedMaps(Document& document, Result& result, const QJsonObject& manifest, int version,
                     const QString& root, const CancelFlag& cancel)
{
    const QJsonArray records = manifest.value(QLatin1String("bakedMaps")).toArray();
    const qint64 n = settingsJson().value(QLatin1String("maps")).toArray().size();
    if (records.size() > (version < 5 ? n + 1 : (n + 1) * 9999))
        fail("Too many baked maps");
    qint64 total = 0;
    for (const QJsonValue& value : records) {
        throwIfCanceled(cancel);
        const QJsonObject record = value.toObject();
        int tile = 0;
        if (record.contains(QLatin1String("tileId"))) {
            if (version < 5 || !isWholeIn(record.value(QLatin1String("tileId")), 1001, 9999))
                fail("Invalid baked tile ID");
            tile = int(record.value(QLatin1String("tileId")).toDouble());
        }
        QHash<QString, QImage>& target = tile == 0 ? result.maps : document.tileMaps[tile];
        const QString id = record.value(QLatin1String("id")).toString();
        const QString path = canonicalInside(root, record.value(QLatin1String("path")).toString());
        if (id.isEmpty() || !isKnownMapId(id) || target.contains(id) || path.isEmpty())
            fail("Invalid baked map asset");
        const QByteArray bytes = readVerifiedAsset(path, kMaxMapAsset, "Cannot read baked map asset",
                                                   record.value(QLatin1String("sha256")).toString(),
                                                   "Baked map checksum mismatch");
        // Kept in the form the document stores maps in (16-bit occlusion stays 16-bit); that is
        // what the memory budget counts.
        QImage decoded = readBakedMapAsset(bytes);
        // Qt reads an 8-bit RGBA PNG as 32-bit ARGB; 8-bit maps are kept as RGBA, like the cleanup's.
        if (decoded.format() == QImage::Format_ARGB32)
            decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
        const QImage image = mapImageForStorage(id, decoded);
        total += image.sizeInBytes();
        if (total > kMapBudget)
            fail("Baked map set exceeds memory budget");
        if (tile != 0 && record.value(QLatin1String("current")).toBool())
            document.currentTileMaps[tile].append(id);
        target.insert(id, image);
    }
    result.info.insert(QStringLiteral("mapsStale"), manifest.value(QLatin1String("mapsStale")).toBool(false));
    return total;
}

void readProject(Document& document, Result& result, const QJsonObject& manifest, int version, const QString& folder,
                 const CancelFlag& cancel)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    document.settings = readSettings(manifest.value(QLatin1String("settings")).toObject());
    readGroups(document, manifest.value(QLatin1String("groups")).toArray());

    if (manifest.contains(QLatin1String("cleanup"))) {
        const QJsonObject record = manifest.value(QLatin1String("cleanup")).toObject();
        const QString path = canonicalInside(root, record.value(QLatin1String("path")).toString());
        if (path.isEmpty())
            fail("Cleanup escapes the project folder");
        document.cleanup = Cleanup::read(readVerifiedAsset(path, kMaxCleanupAsset, "Cannot read cleanup asset",
                                                           record.value(QLatin1String("sha256")).toString(),
                                                           "Cleanup checksum mismatch"));
    }
    if (manifest.contains(QLatin1String("layers"))) {
        auto store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
        const AssetReader readAsset = readLayerAsset(root);
        document.layers = Layers::readLayers(manifest.value(QLatin1String("layers")).toObject(),
                                             Layers::BlobReader(readAsset), std::move(store), cancel);
        recoverLayerDomain(document, document.layers, cancel);
    }
    qint64 mapBytes = 0;
    if (manifest.contains(QLatin1String("bakedMaps")))
        mapBytes = readBakedMaps(document, result, manifest, version, root, cancel);
    if (manifest.contains(QLatin1String("scaleEvidence")) != (version == 6))
        fail("Missing or unversioned Bake scale evidence");
    if (version == 6) {
        const QJsonValue evidence = manifest.value(QLatin1String("scaleEvidence"));
        if (!evidence.isArray())
            fail("Invalid Bake scale evidence list");
        quint64 budget = mapBytes > kRetainedShare ? quint64(mapBytes - kRetainedShare) : 0;
        ProjectFolderSource source(root, cancel);
        RetainedImages::readScaleEvidence(source, document, evidence.toArray(), budget, cancel);
    }
}

Result loadOrThrow(const QString& path, const CancelFlag& cancel)
{
    const QJsonObject root = parseManifest(path);
    const bool project = root.value(QLatin1String("format")) == QJsonValue(QStringLiteral("Tarvox_BakeProject"));
    const int version = project ? checkVersion(root) : 0;
    const QString folder = QFileInfo(path).absolutePath();
    std::shared_ptr<Retopo::TransferCache::Lease> lease;
    {
        QMutexLocker locker(&checkMutex());
        if (transferCheck() && transferCheck()(folder, QStringLiteral("DediRozivu")))
            lease = Retopo::TransferCache::acquire(folder, QStringLiteral("DediRozivu"));
    }
    const QJsonObject input = project ? root.value(QLatin1String("input")).toObject() : root;
    const QJsonObject scene = readMaterialResources(input, readMaterialImageAsset(folder, cancel));
    Result result = readDocument(scene, folder, cancel, BufferReader(), project);
    if (!result.document)
        return result;
    result.document->path = path;
    result.document->transferLease = lease;
    if (project)
        readProject(*result.document, result, root, version, folder, cancel);
    return result;
}

QJsonObject meshRecord(const Mesh& mesh, const QString& id, const QString& bufferId)
{
    QJsonObject record = mesh.entry;
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("bufferId"), bufferId);
    record.insert(QStringLiteral("vertexCount"), double(mesh.vertexCount));
    record.insert(QStringLiteral("cornerCount"), double(mesh.cornerCount));
    record.insert(QStringLiteral("faceCount"), double(mesh.faceCount));
    record.insert(QStringLiteral("triangleCount"), double(mesh.triangleCount));
    QJsonObject views;
    for (auto it = mesh.views.constBegin(); it != mesh.views.constEnd(); ++it) {
        const qint64 size = it->componentType == QLatin1String("uint8") ? 1 : 4;
        views.insert(it.key(), QJsonObject{{QStringLiteral("byteOffset"), double(it->byteOffset)},
                                           {QStringLiteral("byteLength"), double(it->componentCount * it->count * size)},
                                           {QStringLiteral("componentType"), it->componentType},
                                           {QStringLiteral("componentCount"), it->componentCount},
                                           {QStringLiteral("count"), double(it->count)}});
    }
    record.insert(QStringLiteral("views"), views);
    return record;
}

QString hashBuffer(const QByteArray& data, const CancelFlag& cancel)
{
    Retopo::Sha256Stream digest;
    for (qint64 done = 0; done < data.size(); done += kChunk) {
        throwIfCanceled(cancel);
        digest.update(QByteArrayView(data.constData() + done, std::min(kChunk, qint64(data.size()) - done)));
    }
    return digest.hex();
}

// Whether the asset file already holds exactly these bytes (by size and digest).
bool sameFileExists(const QString& file, const QByteArray& data, const QString& digest, const CancelFlag& cancel)
{
    QFile existing(file);
    if (!existing.exists() || existing.size() != data.size() || !existing.open(QIODevice::ReadOnly))
        return false;
    Retopo::Sha256Stream hash;
    for (qint64 done = 0; done < data.size();) {
        throwIfCanceled(cancel);
        const QByteArray chunk = existing.read(std::min(kChunk, qint64(data.size()) - done));
        if (chunk.isEmpty())
            fail("Cannot verify existing asset");
        hash.update(chunk);
        done += chunk.size();
    }
    return hash.hex() == digest;
}

void writeBuffer(const QString& file, const QByteArray& data, const CancelFlag& cancel)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        fail("Cannot write Bake asset");
    for (qint64 done = 0; done < data.size(); done += kChunk) {
        throwIfCanceled(cancel);
        const qint64 size = std::min(kChunk, qint64(data.size()) - done);
        if (out.write(data.constData() + done, size) != size)
            fail("Asset write failed");
    }
    if (!out.commit())
        fail("Asset commit failed");
}

QJsonArray matrixJson(const QMatrix4x4& m)
{
    QJsonArray values;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            values.append(double(m(r, c)));
    return values;
}

void saveOrThrow(const QString& path, const Document& document, const CancelFlag& cancel,
                 const QHash<QString, QImage>& maps, bool mapsStale)
{
    const QFileInfo manifestInfo(path);
    const QString assetsName = manifestInfo.fileName() + QStringLiteral(".assets");
    const QDir folder = manifestInfo.absoluteDir();
    if (!folder.mkpath(assetsName))
        fail("Cannot create Bake assets folder");

    // One buffer record per byte buffer: meshes that share a buffer keep their offsets into it.
    struct Buffer {
        QString id;
        QByteArray data;
        QString digest;
    };
    std::vector<Buffer> buffers;
    QHash<const char*, std::size_t> bufferOf;
    QHash<const Mesh*, QString> meshIds;
    QJsonArray meshes;
    for (const Document::Object& object : document.objects) {
        const Mesh* mesh = object.mesh.get();
        if (!mesh)
            fail("Missing owned mesh buffer");
        if (meshIds.contains(mesh))
            continue;
        const QString id = QStringLiteral("mesh-%1").arg(meshIds.size());
        meshIds.insert(mesh, id);
        auto known = bufferOf.constFind(mesh->data.constData());
        if (known == bufferOf.constEnd()) {
            known = bufferOf.insert(mesh->data.constData(), buffers.size());
            buffers.push_back(Buffer{id, mesh->data, hashBuffer(mesh->data, cancel)});
        }
        meshes.append(meshRecord(*mesh, id, buffers[*known].id));
    }

    QJsonObject input = document.source;
    const QJsonArray sourceObjects = input.value(QLatin1String("objects")).toArray();
    QJsonArray objects;
    for (const Document::Object& object : document.objects) {
        QJsonObject record;
        for (const QJsonValue& value : sourceObjects)
            if (value.toObject().value(QLatin1String("id")).toString() == object.id) {
                record = value.toObject();
                break;
            }
        record.insert(QStringLiteral("id"), object.id);
        record.insert(QStringLiteral("name"), object.name);
        record.insert(QStringLiteral("role"), object.role);
        record.insert(QStringLiteral("group"), object.group);
        record.insert(QStringLiteral("materials"), object.materials);
        record.insert(QStringLiteral("customCage"), object.customCageJson());
        record.insert(QStringLiteral("projectionPaint"),
                      object.projectionPaint ? QString::fromLatin1(object.projectionPaint->write().toBase64()) : QString());
        record.insert(QStringLiteral("meshId"), meshIds.value(object.mesh.get()));
        if (object.adaptiveCageWeights)
            record.insert(QStringLiteral("adaptiveCage"), object.adaptiveCageJson());
        else
            record.remove(QStringLiteral("adaptiveCage"));
        objects.append(record);
    }
    input.insert(QStringLiteral("format"), QStringLiteral("Tarvox_BakeFiles"));
    input.insert(QStringLiteral("version"), 1);
    input.remove(QStringLiteral("sharedSceneId"));
    input.insert(QStringLiteral("meshes"), meshes);

    QJsonArray bufferRecords;
    for (const Buffer& buffer : buffers) {
        throwIfCanceled(cancel);
        const QString relative = assetsName + QLatin1Char('/') + buffer.digest + QStringLiteral(".bin");
        const QString file = folder.filePath(relative);
        if (!sameFileExists(file, buffer.data, buffer.digest, cancel))
            writeBuffer(file, buffer.data, cancel);
        bufferRecords.append(QJsonObject{{QStringLiteral("id"), buffer.id},
                                         {QStringLiteral("byteLength"), double(buffer.data.size())},
                                         {QStringLiteral("sha256"), buffer.digest},
                                         {QStringLiteral("path"), relative}});
    }
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QJsonObject record = objects.at(i).toObject();
        const QString id = record.value(QLatin1String("id")).toString();
        for (auto it = document.objects.rbegin(); it != document.objects.rend(); ++it)
            if (it->id == id) {
                record.insert(QStringLiteral("visible"), it->visible);
                record.insert(QStringLiteral("matrix"), matrixJson(it->matrix));
                break;
            }
        objects.replace(i, record);
    }
    input.insert(QStringLiteral("objects"), objects);
    QJsonObject coordinates = input.value(QLatin1String("coordinates")).toObject();
    coordinates.insert(QStringLiteral("metersPerUnit"), 1);
    input.insert(QStringLiteral("coordinates"), coordinates);
    input.insert(QStringLiteral("buffers"), bufferRecords);
    input.remove(QStringLiteral("root"));

    QJsonArray groups;
    for (const Group& group : document.groups)
        groups.append(cageJson(group));
    int version = document.usesSelfBase() ? 3 : document.cleanup ? 2 : 1;
    QJsonObject manifest{{QStringLiteral("format"), QStringLiteral("Tarvox_BakeProject")},
                         {QStringLiteral("input"), input},
                         {QStringLiteral("settings"), document.settings},
                         {QStringLiteral("groups"), groups}};
    if (document.cleanup) {
        throwIfCanceled(cancel);
        const QByteArray bytes = document.cleanup->write();
        const QString digest = sha256Hex(bytes);
        const QString relative = assetsName + QStringLiteral("/cleanup-") + digest + QStringLiteral(".bin");
        QSaveFile file(folder.filePath(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            fail("Cannot save cleanup asset");
        manifest.insert(QStringLiteral("cleanup"),
                        QJsonObject{{QStringLiteral("path"), relative}, {QStringLiteral("sha256"), digest}});
    }
    if (document.layers) {
        version = 4;
        const AssetWriter writeAsset = writeLayerAsset(assetsName, folder.absolutePath());
        manifest.insert(QStringLiteral("layers"),
                        Layers::writeLayers(
                            *document.layers, Layers::BlobWriter([&](const QByteArray& bytes) { return writeAsset(bytes); }),
                            cancel));
    }
    if (document.cleanup || !maps.isEmpty() || !document.tileMaps.isEmpty()) {
        QJsonArray bakedMaps;
        SaveContext context{cancel, assetsName, folder, document, bakedMaps};
        QHash<QString, QImage> untiled = maps;
        if (untiled.isEmpty() && document.cleanup)
            for (auto it = document.cleanup->originals.constBegin(); it != document.cleanup->originals.constEnd(); ++it)
                untiled.insert(it.key(), it.value());
        writeBakedMaps(context, untiled, 0);
        if (!document.tileMaps.isEmpty()) {
            version = 5;
            for (auto tile = document.tileMaps.constBegin(); tile != document.tileMaps.constEnd(); ++tile) {
                if (tile.key() < 1001 || tile.key() > 9999)
                    fail("Invalid baked tile ID");
                writeBakedMaps(context, tile.value(), tile.key());
            }
        }
        manifest.insert(QStringLiteral("bakedMaps"), bakedMaps);
        manifest.insert(QStringLiteral("mapsStale"), mapsStale);
    }
    {
        quint64 budget = 0;
        ProjectFolderSink sink(folder, assetsName, cancel);
        const QJsonArray evidence = RetainedImages::writeScaleEvidence(sink, document, budget, cancel);
        if (!evidence.isEmpty() || document.outputScales()) {
            version = 6;
            manifest.insert(QStringLiteral("scaleEvidence"), evidence);
        }
    }
    manifest.insert(QStringLiteral("version"), version);
    manifest.insert(QStringLiteral("input"),
                    externalizeMaterialImages(input, writeMaterialImageAsset(cancel, assetsName, folder.absolutePath())));

    throwIfCanceled(cancel);
    const QByteArray bytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    if (bytes.size() > maxManifestBytes)
        fail("Bake project manifest exceeds 384 MiB; reduce embedded material resources");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail("Cannot commit Bake project");
}

} // namespace

Result loadSceneFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    try {
        return loadOrThrow(path, cancel);
    } catch (const std::exception& error) {
        Result failed;
        failed.message = QString::fromUtf8(error.what());
        return failed;
    }
}

QString saveBundle(const QString& path, const Document& document, const std::shared_ptr<std::atomic_bool>& cancel,
                   const QHash<QString, QImage>& maps, bool mapsStale)
{
    try {
        saveOrThrow(path, document, cancel, maps, mapsStale);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

void setTransferFolderCheck(TransferFolderCheck check)
{
    QMutexLocker locker(&checkMutex());
    transferCheck() = std::move(check);
}

} // namespace Bake
