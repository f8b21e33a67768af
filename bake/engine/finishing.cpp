#include "bake/engine/finishing.h"

#include "bake/engine/encoding.h"
#include "bake/engine/finishing_services.h"
#include "bake/model/helpers.h"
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

// QVector3D::normalized's rule: unchanged within 1e-5 of unit length, zero at or below 1e-5.
QVector3D unitOrZero(const QVector3D& v)
{
    const float length = v.length();
    if (std::abs(length - 1.0f) <= 1e-5f)
        return v;
    if (std::abs(length) <= 1e-5f)
        return QVector3D();
    return v / length;
}

void report(const FilterContext& context, const QString& id, const char* status, QImage image = QImage())
{
    if (context.mapStatus)
        context.mapStatus(id, QString::fromLatin1(status), std::move(image));
}

// One separable pass of the soften blur over evaluated texels only.
void blurPass(const std::vector<QVector4D>& input, std::vector<QVector4D>& output,
              const std::vector<std::uint8_t>& working, int width, int height, const std::vector<float>& weights,
              bool horizontal, const CancelFlag& cancel)
{
    output = input;
    const int radius = int(weights.size()) - 1;
    for (int y = 0; y < height; ++y) {
        throwIfCanceled(cancel);
        for (int x = 0; x < width; ++x) {
            const std::int64_t t = std::int64_t(y) * width + x;
            if (working[t] != 2)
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
    const QVector3D extrapolated = unitOrZero(e);
    const QVector3D original = unitOrZero(2.0f * c.toVector3D() - QVector3D(1, 1, 1));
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

    for (QVector4D& texel : texels)
        texel = applyMapSpace(context.mapSpace, id, texel);

    const double softenValue = settings.value(QLatin1String("overrideSoften")).toBool(false)
                                   ? settings.value(QLatin1String("soften")).toDouble(0.0)
                                   : soften;
    if (softenValue > 0.0 && id != QLatin1String("id") && id != QLatin1String("height")) {
        const double sigma = std::clamp(2.0 * softenValue, 0.01, 20.0);
        const int radius = std::min(int(std::ceil(3.0 * sigma)), 64);
        std::vector<float> weights(radius + 1);
        for (int k = 0; k <= radius; ++k)
            weights[k] = float(std::exp(-double(k) * k / (2.0 * sigma * sigma)));
        std::vector<QVector4D> horizontal;
        blurPass(texels, horizontal, working, width, height, weights, true, context.cancel);
        blurPass(horizontal, texels, working, width, height, weights, false, context.cancel);
    }

    const bool normal = isNormalMap(id);
    if (normal)
        for (std::int64_t t = 0; t < count; ++t) {
            if (working[t] != 2)
                continue;
            const QVector3D n = unitOrZero(2.0f * texels[t].toVector3D() - QVector3D(1, 1, 1));
            texels[t] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), texels[t].w());
        }

    std::vector<std::int64_t> sources;
    if (normal) {
        sources.assign(std::size_t(count), -1);
        for (std::int64_t t = 0; t < count; ++t)
            if (working[t] == 2)
                sources[t] = t;
    }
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
    job.image = image;
    report(context, id, "Ready", image);
}

} // namespace Bake
