#include "bake/engine/finishing.h"

#include "bake/engine/encoding.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/normal_cache.h"
#include "bake/model/helpers.h"
#include "geometry/corner_normals.h"
#include "geometry/geometry.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Bake {

namespace {

bool isNormalMap(const QString& id)
{
    return id == QLatin1String("normal_base") || id == QLatin1String("world_space_normals");
}

void report(const FilterContext& context, const QString& id, const char* status, QImage image = QImage())
{
    if (context.mapStatus)
        context.mapStatus(id, QString::fromLatin1(status), std::move(image));
}

// One separable pass of the soften blur over evaluated texels only. With `dirty`, only the marked texels
// are blurred again and `output` already holds the previous bake's result for the others.
void blurTexels(const std::vector<QVector4D>& input, std::vector<QVector4D>& output,
                const std::vector<std::uint8_t>& working, const std::vector<std::uint8_t>* dirty, int width,
                int height, const std::vector<float>& weights, bool horizontal, const CancelFlag& cancel)
{
    const int radius = int(weights.size()) - 1;
    for (int y = 0; y < height; ++y) {
        throwIfCanceled(cancel);
        for (int x = 0; x < width; ++x) {
            const std::int64_t t = std::int64_t(y) * width + x;
            if ((dirty && !(*dirty)[t]) || working[t] != 2)
                continue;
            QVector4D sum;
            float weightSum = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                const int qx = horizontal ? x + k : x;
                const int qy = horizontal ? y : y + k;
                if (qx < 0 || qx >= width || qy < 0 || qy >= height)
                    continue;
                const std::int64_t q = std::int64_t(qy) * width + qx;
                if (working[q] != 2)
                    continue;
                const float g = weights[std::abs(k)];
                sum += g * input[q];
                weightSum += g;
            }
            if (weightSum > 0.0f)
                output[t] = sum / weightSum;
        }
    }
}

void blurPass(const std::vector<QVector4D>& input, std::vector<QVector4D>& output,
              const std::vector<std::uint8_t>& working, int width, int height, const std::vector<float>& weights,
              bool horizontal, const CancelFlag& cancel)
{
    output = input;
    blurTexels(input, output, working, nullptr, width, height, weights, horizontal, cancel);
}

// The texels a blur pass must redo: evaluated texels with a marked evaluated texel within `radius` along the
// pass axis.
std::vector<std::uint8_t> dirtyAlong(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& working,
                                     int width, int height, int radius, bool horizontal, const CancelFlag& cancel)
{
    std::vector<std::uint8_t> dirty(source.size(), 0);
    for (int y = 0; y < height; ++y) {
        throwIfCanceled(cancel);
        for (int x = 0; x < width; ++x) {
            const std::int64_t t = std::int64_t(y) * width + x;
            if (working[t] != 2)
                continue;
            for (int k = -radius; k <= radius; ++k) {
                const int qx = horizontal ? x + k : x;
                const int qy = horizontal ? y : y + k;
                if (qx < 0 || qx >= width || qy < 0 || qy >= height)
                    continue;
                const std::int64_t q = std::int64_t(qy) * width + qx;
                if (working[q] == 2 && source[q]) {
                    dirty[t] = 1;
                    break;
                }
            }
        }
    }
    return dirty;
}

bool differs(const QVector4D& a, const QVector4D& b)
{
    for (int k = 0; k < 4; ++k)
        if (!(a[k] == b[k])) // NaN on either side counts as different
            return true;
    return false;
}

// A previous finish serves only when all its buffers cover this map's texels.
bool fitsMap(const NormalFilterCache& cache, std::int64_t count, int width, int height, bool softens)
{
    const auto n = std::uint64_t(count);
    return (!softens || cache.horizontal.count == n) && cache.filtered.count == n && cache.paddingSource.count == n
           && cache.coverage.count == n && cache.image.width() == width && cache.image.height() == height;
}

// The first 4-neighbour (left, right, up, down) with working coverage 2; -1 when none.
std::int64_t paddingNeighbour(const std::vector<std::uint8_t>& working, int width, int height, std::int64_t t)
{
    const int y = int(t / width), x = int(t - std::int64_t(y) * width);
    if (x > 0 && working[t - 1] == 2)
        return t - 1;
    if (x + 1 < width && working[t + 1] == 2)
        return t + 1;
    if (y > 0 && working[t - width] == 2)
        return t - width;
    if (y + 1 < height && working[t + width] == 2)
        return t + width;
    return -1;
}

const Document& seamDocument(const FilterContext& context)
{
    if (!context.document)
        throw std::runtime_error("No Bake document");
    return *context.document;
}

} // namespace

QVector4D applyMapSpace(const MapSpaceContext& space, const QString& mapId, const QVector4D& texel)
{
    const bool world = mapId == QLatin1String("world_space_normals");
    const bool position = mapId == QLatin1String("position");
    if ((!world && !position) || !(texel.w() > 0.0f))
        return texel;
    QVector3D v = texel.toVector3D() - QVector3D(0.5f, 0.5f, 0.5f);
    if (position && space.sphereNormalization) {
        float diagonal = 1.0f;
        if (space.document)
            diagonal = Retopo::Bounds{space.document->boundsMin, space.document->boundsMax}.halfDiagonal();
        v = v * diagonal / space.positionExtent;
    }
    if (world)
        v *= space.flipSigns;
    v = space.matrices.value(mapId).mapVector(v);
    if (world)
        v *= space.flipSigns;
    return QVector4D(v + QVector3D(0.5f, 0.5f, 0.5f), texel.w());
}

QVector4D extrapolatePaddedNormal(const std::vector<QVector4D>& texels, int width, int height,
                                  const std::vector<std::uint8_t>& inputMask, const std::vector<int>& owners,
                                  std::int64_t target, std::int64_t source)
{
    const QVector4D c = texels[source];
    const int sy = int(source / width), sx = int(source - std::int64_t(sy) * width);
    const int owner = owners[source];
    float sxx = 0, sxy = 0, syy = 0;
    QVector3D gradientX, gradientY;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int qx = sx + dx, qy = sy + dy;
            if (qx < 0 || qx >= width || qy < 0 || qy >= height)
                continue;
            const std::int64_t q = std::int64_t(qy) * width + qx;
            if (inputMask[q] != 2 || owners[q] != owner)
                continue;
            sxx += float(dx * dx);
            sxy += float(dx * dy);
            syy += float(dy * dy);
            const QVector3D difference = texels[q].toVector3D() - c.toVector3D();
            gradientX += float(dx) * difference;
            gradientY += float(dy) * difference;
        }
    const float d = syy * sxx - sxy * sxy;
    if (d < 1e-5f)
        return c;
    const QVector3D gx = (syy * gradientX - sxy * gradientY) / d;
    const QVector3D gy = (sxx * gradientY - sxy * gradientX) / d;
    const int ty = int(target / width), tx = int(target - std::int64_t(ty) * width);
    float ox = float(tx - sx), oy = float(ty - sy);
    const float length = std::sqrt(ox * ox + oy * oy);
    if (length > 2.0f) {
        ox *= 2.0f / length;
        oy *= 2.0f / length;
    }
    const QVector3D e = 2.0f * (c.toVector3D() + gx * ox + gy * oy) - QVector3D(1, 1, 1);
    if (e.lengthSquared() < 1e-12f)
        return c;
    const QVector3D extrapolated = Retopo::normalizeTolerant(e);
    const QVector3D original = Retopo::normalizeTolerant(2.0f * c.toVector3D() - QVector3D(1, 1, 1));
    if (QVector3D::dotProduct(extrapolated, original) >= 0.5f)
        return QVector4D(0.5f * extrapolated + QVector3D(0.5f, 0.5f, 0.5f), c.w());
    return c;
}

void padInRings(const PaddingInput& in, int rings, PaddingScan scan)
{
    std::vector<QVector4D>& texels = *in.texels;
    std::vector<std::uint8_t>& working = *in.working;
    const int width = in.width, height = in.height;
    const std::int64_t count = std::int64_t(width) * height;
    struct Fill {
        std::int64_t texel;
        QVector4D value;
    };
    std::vector<Fill> fills;
    std::vector<std::int64_t> frontier;
    if (scan == PaddingScan::Frontier && rings > 0)
        for (std::int64_t t = 0; t < count; ++t)
            if (working[t] == 0 && paddingNeighbour(working, width, height, t) >= 0)
                frontier.push_back(t);

    // Values are read from the texels as they were before the ring and written after it, so a ring
    // never feeds on texels it fills itself.
    const auto visit = [&](std::int64_t t) {
        const std::int64_t s = paddingNeighbour(working, width, height, t);
        if (s < 0)
            return;
        QVector4D value = texels[s];
        if (in.sources && (*in.sources)[s] >= 0) {
            (*in.sources)[t] = (*in.sources)[s];
            value = extrapolatePaddedNormal(texels, width, height, *in.inputMask, *in.owners, t, (*in.sources)[s]);
        }
        fills.push_back(Fill{t, value});
    };
    for (int ring = 0; ring < rings; ++ring) {
        throwIfCanceled(in.cancel);
        fills.clear();
        if (scan == PaddingScan::Rings) {
            for (std::int64_t t = 0; t < count; ++t)
                if (working[t] == 0)
                    visit(t);
        } else {
            for (std::int64_t t : frontier)
                visit(t);
        }
        if (fills.empty())
            break;
        for (const Fill& fill : fills) {
            texels[fill.texel] = fill.value;
            working[fill.texel] = 2;
        }
        if (scan == PaddingScan::Frontier) {
            // The fills are in index order, so each of the four neighbour lists is too: merging them
            // keeps the next frontier in index order without sorting.
            std::vector<std::int64_t> lists[4];
            for (const Fill& fill : fills) {
                const std::int64_t t = fill.texel;
                const int y = int(t / width), x = int(t - std::int64_t(y) * width);
                if (y > 0 && working[t - width] == 0)
                    lists[0].push_back(t - width);
                if (x > 0 && working[t - 1] == 0)
                    lists[1].push_back(t - 1);
                if (x + 1 < width && working[t + 1] == 0)
                    lists[2].push_back(t + 1);
                if (y + 1 < height && working[t + width] == 0)
                    lists[3].push_back(t + width);
            }
            std::vector<std::int64_t> upper, lower;
            std::merge(lists[0].begin(), lists[0].end(), lists[1].begin(), lists[1].end(), std::back_inserter(upper));
            std::merge(lists[2].begin(), lists[2].end(), lists[3].begin(), lists[3].end(), std::back_inserter(lower));
            frontier.clear();
            std::merge(upper.begin(), upper.end(), lower.begin(), lower.end(), std::back_inserter(frontier));
            frontier.erase(std::unique(frontier.begin(), frontier.end()), frontier.end());
        }
    }
}

void finishMap(FilterJob& job, FilterContext& context, int padding, double soften)
{
    throwIfCanceled(context.cancel);
    const QString& id = job.id;
    report(context, id, "Filtering");
    const int width = context.width, height = context.height;
    const std::int64_t count = std::int64_t(width) * height;
    std::vector<QVector4D> texels = std::move(job.texels);
    job.texels = {};
    if (std::int64_t(texels.size()) != count || std::int64_t(context.coverage.size()) != count
        || std::int64_t(context.owners.size()) != count)
        throw std::runtime_error("Invalid map raster");
    const std::vector<std::uint8_t>& inputMask = context.coverage;
    std::vector<std::uint8_t> working = inputMask;
    const QJsonObject& settings = job.settings;
    const bool normal = isNormalMap(id);
    const double softenValue = settings.value(QLatin1String("overrideSoften")).toBool(false)
                                   ? settings.value(QLatin1String("soften")).toDouble(0.0)
                                   : soften;
    const bool softens = softenValue > 0.0 && id != QLatin1String("id") && id != QLatin1String("height");

    // The normal filter cache: kept for the two normal maps of moderate size whose finish has no seam step,
    // and used incrementally when the previous bake's record fits this one.
    const bool seamSteps = settings.value(QLatin1String("adjacentPadding")).toBool(false)
                           || settings.value(QLatin1String("repairProjection")).toBool(false)
                           || settings.value(QLatin1String("matchSeams")).toBool(false);
    std::shared_ptr<NormalFilterCache> cache;
    const NormalFilterCache* previous = nullptr;
    if (context.newCache && normal && count <= 0x400000 && !seamSteps) {
        if (context.previousCacheUsable && context.previousCache) {
            const auto found = context.previousCache->filterCaches.constFind(id);
            if (found != context.previousCache->filterCaches.constEnd() && *found
                && fitsMap(**found, count, width, height, softens))
                previous = found->get();
        }
        cache = std::make_shared<NormalFilterCache>();
        job.filterCache = cache;
    }

    std::vector<std::uint8_t> changed;
    if (previous) {
        const auto mask = context.changedMasks.constFind(id);
        if (mask != context.changedMasks.constEnd() && std::int64_t(mask->size()) == count) {
            changed = *mask;
        } else {
            const auto raster = context.previousCache->rasters.constFind(id);
            // A filter cache without its raw raster says nothing about what changed: finish in full.
            if (raster == context.previousCache->rasters.constEnd()) {
                previous = nullptr;
            } else {
                const std::vector<QVector4D> kept = raster->unpack();
                if (std::int64_t(kept.size()) != count)
                    throw std::runtime_error("Invalid normal cache buffer");
                changed.assign(std::size_t(count), 0);
                for (std::int64_t t = 0; t < count; ++t)
                    changed[t] = differs(texels[t], kept[t]) ? 1 : 0;
            }
        }
    }

    for (QVector4D& texel : texels)
        texel = applyMapSpace(context.mapSpace, id, texel);

    std::vector<std::uint8_t> dirty; // with a previous finish: the texels whose filtered value is redone
    if (softens) {
        const double sigma = std::clamp(2.0 * softenValue, 0.01, 20.0);
        const int radius = std::min(int(std::ceil(3.0 * sigma)), 64);
        std::vector<float> weights(radius + 1);
        for (int k = 0; k <= radius; ++k)
            weights[k] = float(std::exp(-double(k) * k / (2.0 * sigma * sigma)));
        std::vector<QVector4D> horizontal;
        if (previous) {
            const std::vector<std::uint8_t> dirtyHorizontal =
                dirtyAlong(changed, working, width, height, radius, true, context.cancel);
            horizontal = previous->horizontal.unpack();
            blurTexels(texels, horizontal, working, &dirtyHorizontal, width, height, weights, true, context.cancel);
            cache->horizontal.assign(horizontal, &previous->horizontal, &dirtyHorizontal);
            dirty = dirtyAlong(dirtyHorizontal, working, width, height, radius, false, context.cancel);
            texels = previous->filtered.unpack();
            blurTexels(horizontal, texels, working, &dirty, width, height, weights, false, context.cancel);
        } else {
            blurPass(texels, horizontal, working, width, height, weights, true, context.cancel);
            if (cache)
                cache->horizontal.assign(horizontal);
            blurPass(horizontal, texels, working, width, height, weights, false, context.cancel);
        }
    } else if (previous) {
        const std::vector<QVector4D> filtered = previous->filtered.unpack();
        for (std::int64_t t = 0; t < count; ++t)
            if (!changed[t])
                texels[t] = filtered[t];
        dirty = changed;
    }

    if (normal)
        for (std::int64_t t = 0; t < count; ++t) {
            if (working[t] != 2 || (previous && !dirty[t]))
                continue;
            const QVector3D n = Retopo::normalizeTolerant(2.0f * texels[t].toVector3D() - QVector3D(1, 1, 1));
            texels[t] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), texels[t].w());
        }
    if (cache)
        cache->filtered.assign(texels, previous ? &previous->filtered : nullptr, previous ? &dirty : nullptr);

    std::vector<std::int64_t> sources;
    if (normal) {
        sources.assign(std::size_t(count), -1);
        for (std::int64_t t = 0; t < count; ++t)
            if (working[t] == 2)
                sources[t] = t;
    }
    std::vector<std::uint8_t> encodeMask;
    if (previous) {
        // The gutter is the previous bake's: only padded texels whose source neighbourhood changed are redone.
        const std::vector<int> keptSources = previous->paddingSource.unpack();
        working = previous->coverage.unpack();
        encodeMask = dirty;
        for (std::int64_t t = 0; t < count; ++t)
            sources[t] = keptSources[t];
        for (int y = 0; y < height; ++y) {
            throwIfCanceled(context.cancel);
            for (int x = 0; x < width; ++x) {
                const std::int64_t t = std::int64_t(y) * width + x;
                const std::int64_t source = sources[t];
                if (inputMask[t] != 0 || working[t] != 2 || source < 0 || source >= count)
                    continue;
                const int sy = int(source / width), sx = int(source - std::int64_t(sy) * width);
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int qx = sx + dx, qy = sy + dy;
                        near = qx >= 0 && qx < width && qy >= 0 && qy < height
                               && dirty[std::int64_t(qy) * width + qx] != 0;
                    }
                if (!near)
                    continue;
                texels[t] = extrapolatePaddedNormal(texels, width, height, inputMask, context.owners, t, source);
                encodeMask[t] = 1;
            }
        }
        cache->paddingSource = previous->paddingSource;
        cache->coverage = previous->coverage;
    } else {
        int rings = padding;
        if (id == QLatin1String("transparency")) {
            // The map's own ring count, held to the same 0..128 as every other padding.
            rings = std::clamp(settings.value(QLatin1String("padding")).toInt(1), 0, 128);
        } else if (settings.value(QLatin1String("disablePadding")).toBool(false)) {
            rings = 0;
        }
        PaddingInput paddingInput;
        paddingInput.texels = &texels;
        paddingInput.working = &working;
        paddingInput.sources = normal ? &sources : nullptr;
        paddingInput.inputMask = &inputMask;
        paddingInput.owners = &context.owners;
        paddingInput.width = width;
        paddingInput.height = height;
        paddingInput.cancel = context.cancel;
        padInRings(paddingInput, rings);
        if (cache) {
            cache->paddingSource.assign(std::vector<int>(sources.begin(), sources.end()));
            cache->coverage.assign(working);
        }
    }

    MapEncoding encoding;
    encoding.id = id;
    encoding.settings = settings;
    encoding.texels = &texels;
    encoding.working = &working;
    encoding.input = &inputMask;
    encoding.width = width;
    encoding.height = height;
    encoding.gpu = context.gpu;
    encoding.cancel = context.cancel;
    if (previous) {
        encoding.cachedImage = &previous->image;
        encoding.encodeMask = &encodeMask;
    }
    QJsonObject heightRecord;
    QImage image = encodeMap(encoding, &heightRecord);
    if (id == QLatin1String("height"))
        context.heightMap = heightRecord;
    texels = {};

    const bool normalBase = id == QLatin1String("normal_base");
    if (id != QLatin1String("height") && settings.value(QLatin1String("adjacentPadding")).toBool(false)) {
        const FinishingServices services = finishingServices();
        if (!services.applyAdjacentPadding || (normalBase && !services.solveFilteredNormalSeams))
            throw std::runtime_error("Adjacent UV padding is not available in this build");
        report(context, id, "Adjacent UV padding");
        job.paddingRecord = services.applyAdjacentPadding(seamDocument(context), id, image, context.cancel);
        if (normalBase) {
            report(context, id, "Solving filtered UV seams");
            job.paddingRecord.insert(QStringLiteral("filteredNormalSolver"),
                                     services.solveFilteredNormalSeams(seamDocument(context), image, context.cancel));
        }
    }
    if (normalBase && settings.value(QLatin1String("repairProjection")).toBool(false)) {
        const FinishingServices services = finishingServices();
        if (!services.repairProjectionSeams)
            throw std::runtime_error("Projection seam repair is not available in this build");
        report(context, id, "Repairing projection seams");
        context.normalProjectionRepair = services.repairProjectionSeams(seamDocument(context), image, context.cancel);
    }
    if (normalBase && settings.value(QLatin1String("matchSeams")).toBool(false)) {
        const FinishingServices services = finishingServices();
        if (!services.matchNormalSeams)
            throw std::runtime_error("UV seam matching is not available in this build");
        report(context, id, "Matching UV seams");
        context.normalSeamCorrection = services.matchNormalSeams(seamDocument(context), image, context.cancel);
    }
    if (cache)
        cache->image = image;
    if (previous) {
        const auto marked = [](const std::vector<std::uint8_t>& mask) {
            return qint64(std::count_if(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; }));
        };
        job.incrementalRecord = QJsonObject{{QStringLiteral("active"), true},
                                            {QStringLiteral("encodedTexels"), marked(encodeMask)},
                                            {QStringLiteral("interiorTexels"), marked(dirty)}};
    }
    job.image = image;
    report(context, id, "Ready", image);
}

} // namespace Bake
