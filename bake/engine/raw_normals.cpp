#include "bake/engine/raw_normals.h"

#include "bake/engine/normal_cache.h"
#include "bake/engine/texel_owners.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace Bake {
namespace {

const QString kNormalBase = QStringLiteral("normal_base");
const QString kWorldNormals = QStringLiteral("world_space_normals");

bool isCachedNormalMap(const QString& id)
{
    return id == kNormalBase || id == kWorldNormals;
}

QString idOf(const QJsonValue& entry)
{
    return entry.toObject().value(QLatin1String("id")).toString();
}

void throwIfCanceled(const CancelFlag& cancel)
{
    if (cancel && cancel->load())
        throw std::runtime_error("Canceled");
}

bool differs(const QVector4D& a, const QVector4D& b)
{
    for (int k = 0; k < 4; ++k)
        if (!(a[k] == b[k])) // NaN on either side counts as different
            return true;
    return false;
}

QByteArray triangleDigest(const BevelSettings& bevel)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << qint8(0) << double(bevel.blend) << double(bevel.transition);
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

bool isRawNormalPhaseEligible(bool gpu, bool cleanupReference, const QJsonArray& phaseMaps, int width, int height)
{
    bool base = false, world = false;
    for (const QJsonValue& entry : phaseMaps) {
        const QString id = idOf(entry);
        base = base || id == kNormalBase;
        world = world || id == kWorldNormals;
    }
    if (!gpu || cleanupReference || !base || !world || width <= 0 || height <= 0)
        return false;
    return std::uint64_t(width) * std::uint64_t(height) * 33u <= kRawNormalCacheLimit;
}

QByteArray rawNormalKey(const QByteArray& hitKey, const QJsonObject& settings, const QJsonArray& phaseMaps)
{
    QJsonObject withoutMaps = settings;
    withoutMaps.remove(QLatin1String("maps"));
    QJsonArray normalEntries;
    for (const QJsonValue& entry : phaseMaps)
        if (isCachedNormalMap(idOf(entry)))
            normalEntries.append(entry);
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << hitKey << QJsonDocument(withoutMaps).toJson(QJsonDocument::Compact)
               << QJsonDocument(normalEntries).toJson(QJsonDocument::Compact);
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool rawNormalsNeedBevelQueries(const Document& document, const Document::Object& object)
{
    for (const Document::Group& group : document.groups) {
        if (group.name != object.group)
            continue;
        if (group.usesSelfSource())
            return true;
        if (object.role == QLatin1String("low") && group.enabled && group.bevel.enabled)
            return true;
    }
    return false;
}

RawNormalStep prepareRawNormals(const RawNormalInputs& inputs)
{
    RawNormalStep step;
    if (!inputs.document || !inputs.triangles || !inputs.owners
        || !isRawNormalPhaseEligible(inputs.gpu, inputs.cleanupReference, inputs.phaseMaps, inputs.width,
                                     inputs.height))
        return step;
    const Document& document = *inputs.document;
    const auto& triangles = *inputs.triangles;
    const auto& owners = *inputs.owners;
    const std::uint64_t texels = std::uint64_t(inputs.width) * std::uint64_t(inputs.height);
    if (owners.size() != texels)
        throw std::runtime_error("Invalid map raster");

    // The digests of triangles whose normals come from a bevel graph or a self-base would need the graph's
    // region digests, which this build does not compute: such a phase keeps no record.
    for (const LowTriangleSetup& setup : triangles) {
        const auto index = std::size_t(setup.triangle.objectIndex);
        if (index < document.objects.size() && rawNormalsNeedBevelQueries(document, document.objects[index])) {
            if (inputs.incremental)
                throw std::runtime_error("Incremental normals of bevel and self groups are not available in this "
                                         "build; turn off live baking for them");
            return step;
        }
    }

    throwIfCanceled(inputs.cancel);
    step.eligible = true;
    step.key = rawNormalKey(inputs.hitKey, inputs.settings, inputs.phaseMaps);
    step.digests.reserve(triangles.size());
    const BevelSettings defaults;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (t % 4096 == 0)
            throwIfCanceled(inputs.cancel);
        const Document::Group* group = document.groupNamed(triangles[t].group);
        step.digests.push_back(triangleDigest(group ? group->bevel : defaults));
    }

    const NormalRasterCache* previous = inputs.previous.get();
    const bool compatible = previous && previous->key == step.key
                            && previous->triangleDigests.size() == step.digests.size()
                            && previous->coverage.size() == texels;
    if (inputs.incremental && inputs.phaseMaps.size() == 2 && compatible) {
        step.active = true;
        step.previous = inputs.previous;
        step.changed.resize(step.digests.size());
        for (std::size_t t = 0; t < step.digests.size(); ++t)
            step.changed[t] = previous->triangleDigests[t] != step.digests[t] ? 1 : 0;
        step.reducedOwners = owners;
        for (std::uint64_t i = 0; i < texels; ++i) {
            const std::int32_t owner = owners[i];
            if (owner < 0)
                continue;
            if (std::size_t(owner) >= step.changed.size())
                throw std::runtime_error("Invalid map raster");
            if (step.changed[std::size_t(owner)]) {
                ++step.recomputedTexels;
            } else {
                step.reducedOwners[i] = -1;
                ++step.reusedTexels;
            }
        }
        step.report = QJsonObject{{QStringLiteral("active"), true},
                                  {QStringLiteral("recomputedTexels"), qint64(step.recomputedTexels)},
                                  {QStringLiteral("reusedTexels"), qint64(step.reusedTexels)},
                                  {QStringLiteral("filter"), QStringLiteral("full atlas from merged raw normals")}};
    } else if (inputs.incremental) {
        step.report = QJsonObject{{QStringLiteral("active"), false},
                                  {QStringLiteral("reason"), QStringLiteral("cold or incompatible raw normal cache")}};
    }
    return step;
}

void mergeRawNormals(const RawNormalStep& step, const std::vector<std::int32_t>& owners, int width, int height,
                     std::vector<std::uint8_t>& coverage, QHash<QString, std::vector<QVector4D>>& rasters,
                     QHash<QString, std::vector<std::uint8_t>>& changedMasks)
{
    if (!step.active || !step.previous)
        return;
    const NormalRasterCache& previous = *step.previous;
    const std::uint64_t texels = std::uint64_t(width) * std::uint64_t(height);
    if (owners.size() != texels || coverage.size() != texels || previous.coverage.size() != texels)
        throw std::runtime_error("Invalid map raster");
    const auto isChanged = [&](std::uint64_t i) {
        const std::int32_t owner = owners[i];
        return owner >= 0 && std::size_t(owner) < step.changed.size() && step.changed[std::size_t(owner)] != 0;
    };
    for (std::uint64_t i = 0; i < texels; ++i)
        if (!isChanged(i))
            coverage[i] = previous.coverage[i];
    for (auto map = rasters.begin(); map != rasters.end(); ++map) {
        std::vector<QVector4D>& values = map.value();
        if (values.size() != texels)
            throw std::runtime_error("Invalid map raster");
        const auto kept = previous.rasters.constFind(map.key());
        // A compatible record always holds both normal rasters; without one the untraced texels could not be
        // filled, so the bake fails rather than publish them empty.
        if (kept == previous.rasters.constEnd())
            throw std::runtime_error("Invalid normal cache buffer");
        const std::vector<QVector4D> cached = kept->unpack();
        if (cached.size() != texels)
            throw std::runtime_error("Invalid normal cache buffer");
        std::vector<std::uint8_t>& mask = changedMasks[map.key()];
        mask.assign(texels, 0);
        for (std::uint64_t i = 0; i < texels; ++i) {
            if (isChanged(i))
                mask[i] = differs(values[i], cached[i]) ? 1 : 0;
            else
                values[i] = cached[i];
        }
    }
}

std::shared_ptr<NormalRasterCache> makeRawNormalRecord(const RawNormalStep& step, const Document& document,
                                                       const std::vector<std::int32_t>& owners,
                                                       const std::vector<std::uint8_t>& coverage,
                                                       const QHash<QString, std::vector<QVector4D>>& rasters)
{
    if (!step.eligible)
        return nullptr;
    auto record = std::make_shared<NormalRasterCache>();
    record->key = step.key;
    record->triangleDigests = step.digests;
    record->coverage = coverage;
    record->meshBytes.reserve(document.objects.size());
    for (const Document::Object& object : document.objects)
        record->meshBytes.push_back(object.mesh ? object.mesh->data : QByteArray());

    std::vector<std::uint8_t> recomputed;
    if (step.active) {
        recomputed.assign(owners.size(), 0);
        for (std::size_t i = 0; i < owners.size(); ++i) {
            const std::int32_t owner = owners[i];
            recomputed[i] = owner >= 0 && std::size_t(owner) < step.changed.size() && step.changed[std::size_t(owner)]
                                ? 1
                                : 0;
        }
    }
    for (const QString& id : {kNormalBase, kWorldNormals}) {
        const auto values = rasters.constFind(id);
        if (values == rasters.constEnd())
            continue;
        const NormalCacheBuffer<QVector4D>* kept = nullptr;
        if (step.active && step.previous) {
            const auto found = step.previous->rasters.constFind(id);
            if (found != step.previous->rasters.constEnd())
                kept = &found.value();
        }
        record->rasters[id].assign(*values, kept, step.active ? &recomputed : nullptr);
    }
    return record;
}

QJsonObject handOverRawNormalRecord(RayScene::Cache& cache, const std::shared_ptr<NormalRasterCache>& record)
{
    if (!record)
        return {};
    if (record->byteSize() > kRawNormalCacheLimit)
        record->filterCaches.clear();
    const std::uint64_t bytes = record->byteSize();
    QJsonObject report{{QStringLiteral("normalCacheBytes"), qint64(bytes)},
                       {QStringLiteral("normalFilterCacheMaps"), qint64(record->filterCaches.size())}};
    if (bytes > kRawNormalCacheLimit)
        cache.rawNormalCache.reset();
    else
        cache.rawNormalCache = record;
    return report;
}

} // namespace Bake
