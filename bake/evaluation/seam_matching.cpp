#include "bake/evaluation/seam_passes.h"
#include "bake/evaluation/seam_topology.h"
#include "bake/evaluation/tangent_frame.h"

#include "bake/model/helpers.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Bake {

namespace {

constexpr std::int64_t kMatchTriangleLimit = 1000000;
constexpr std::size_t kMatchConstraintLimit = 262144;
constexpr int kMatchSweeps = 12;

struct SeamMatch {
    SeamSide sides[2];
};

QVector3D footprintValue(const std::vector<QVector3D>& values, const SeamSide& side)
{
    QVector3D v;
    for (int k = 0; k < 4; ++k)
        v += side.weights[std::size_t(k)] * values[std::size_t(side.texels[std::size_t(k)])];
    return v;
}

} // namespace

QVector3D footprintWorldNormal(const std::vector<QVector3D>& values, const SeamSide& side)
{
    const QVector3D v = footprintValue(values, side);
    return side.tangent * v.x() + side.bitangent * v.y() + side.normal * v.z();
}

QJsonObject matchNormalSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel)
{
    QJsonObject result{{QStringLiteral("changedPixels"), 0},
                       {QStringLiteral("constraints"), 0},
                       {QStringLiteral("sharedFootprints"), 0},
                       {QStringLiteral("unsplitHardEdges"), 0}};
    if (normalMap.isNull())
        return result;
    const int W = normalMap.width(), H = normalMap.height();
    const std::int64_t texelCount = std::int64_t(W) * H;
    if (texelCount > kSeamMatchingTexelLimit)
        throw std::runtime_error("Normal seam matching supports up to 16 megapixels (4096 x 4096)");

    const std::array<float, 3> signs = normalChannelSigns(document.settings);
    normalMap.convertTo(QImage::Format_RGBA8888);
    const QImage input = normalMap;
    const std::size_t N = std::size_t(texelCount);
    std::vector<QVector3D> current(N), original(N);
    const auto decodeAt = [&](const QImage& image, std::size_t i) {
        const uchar* p = image.constScanLine(int(i / std::size_t(W))) + 4 * (i % std::size_t(W));
        return QVector3D(decodeNormalByte(p[0], signs[0]), decodeNormalByte(p[1], signs[1]),
                         decodeNormalByte(p[2], signs[2]));
    };
    const auto alphaAt = [&](std::size_t i) {
        return input.constScanLine(int(i / std::size_t(W)))[4 * (i % std::size_t(W)) + 3];
    };
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        original[i] = current[i] = decodeAt(input, i);
    }
    std::vector<std::int32_t> islands(N, -1);

    // Islands of every taking part Low object, numbered across the objects.
    std::vector<SeamTopology> topologies;
    std::int64_t unsplitHardEdges = 0;
    std::int32_t base = 0;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh
            || !object.mesh->views.contains(QStringLiteral("tangents")) || !isInEnabledCompleteGroup(document, object))
            continue;
        const Mesh& mesh = *object.mesh;
        if (std::int64_t(mesh.triangleCount) > kMatchTriangleLimit)
            throw std::runtime_error("Normal seam correction Low exceeds one million triangles");
        SeamTopology topology;
        topology.object = &object;
        buildSeamEdges(mesh, topology.edges, cancel);
        assignIslands(document, topology, base, [&](const SeamEdgeEntry& entry) {
            const auto dot = [&](std::int32_t a, std::int32_t b) {
                return QVector3D::dotProduct(object.worldCornerNormal(std::uint32_t(a)),
                                             object.worldCornerNormal(std::uint32_t(b)));
            };
            if (dot(entry.lowCorners[0], entry.lowCorners[1]) < 0.9998f
                || dot(entry.highCorners[0], entry.highCorners[1]) < 0.9998f)
                ++unsplitHardEdges;
        });
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            if (t % 1024 == 0)
                throwIfCanceled(cancel);
            std::array<QVector2D, 3> points;
            for (int k = 0; k < 3; ++k)
                points[std::size_t(k)] = texelPoint(tileUv(document, mesh, triangleCorner(mesh, t, k)), W, H);
            const std::int32_t island = topology.islands[t];
            rasteriseTexels(points, W, H, {}, [&](std::int64_t i) {
                if (islands[std::size_t(i)] < 0)
                    islands[std::size_t(i)] = island;
            });
        }
        base += std::int32_t(mesh.triangleCount);
        topologies.push_back(std::move(topology));
    }
    std::vector<std::uint8_t> covered(N), changed(N);
    for (std::size_t i = 0; i < N; ++i)
        covered[i] = islands[i] >= 0 ? 1 : 0;

    const QJsonObject normalEntry = mapEntry(document.settings, QStringLiteral("normal_base"));
    int padding = std::clamp(document.settings.value(QLatin1String("padding")).toInt(8), 0, 128);
    if (normalEntry.value(QLatin1String("disablePadding")).toBool(false))
        padding = 0;
    growIslands(islands, W, H, std::min(padding, 2), cancel);

    // Constraints: points along every seam edge whose two sides filter to nearly, not quite, one normal.
    std::vector<SeamMatch> matches;
    std::int64_t sharedFootprints = 0;
    bool budgetLimited = false;
    const float cosWide = std::cos(20.0f * 3.14159265f / 180.0f), cosNarrow = std::cos(0.2f * 3.14159265f / 180.0f);
    for (const SeamTopology& topology : topologies) {
        if (budgetLimited)
            break;
        const Document::Object& object = *topology.object;
        const Mesh& mesh = *object.mesh;
        for (const auto& [key, entry] : topology.edges) {
            if (budgetLimited)
                break;
            if (entry.count != 2 || isUvContinuous(document, mesh, entry))
                continue;
            float lengths[2];
            for (int k = 0; k < 2; ++k)
                lengths[k] = (texelPoint(tileUv(document, mesh, std::uint32_t(entry.highCorners[std::size_t(k)])), W, H)
                              - texelPoint(tileUv(document, mesh, std::uint32_t(entry.lowCorners[std::size_t(k)])), W, H))
                                 .length();
            const int n = int(std::clamp(std::ceil(std::min(32768.0f, 2.0f * std::max(lengths[0], lengths[1]))), 1.0f,
                                         32768.0f));
            for (int s = 0; s < n; ++s) {
                if (matches.size() >= kMatchConstraintLimit) {
                    budgetLimited = true;
                    break;
                }
                const float t = (float(s) + 0.5f) / float(n);
                SeamMatch match;
                bool valid = true;
                for (int k = 0; k < 2 && valid; ++k) {
                    const std::uint32_t low = std::uint32_t(entry.lowCorners[std::size_t(k)]);
                    const std::uint32_t high = std::uint32_t(entry.highCorners[std::size_t(k)]);
                    const std::uint32_t triangle = std::uint32_t(entry.triangles[std::size_t(k)]);
                    valid = seamSideAt(document, object, topology, triangle, low, high, t, W, H, islands,
                                       [&](std::size_t texel) { return alphaAt(texel) != 0; }, match.sides[k]);
                }
                if (!valid)
                    continue;
                bool shared = false;
                for (std::int32_t a : match.sides[0].texels)
                    for (std::int32_t b : match.sides[1].texels)
                        shared = shared || a == b;
                if (shared) {
                    ++sharedFootprints;
                    continue;
                }
                float freeWeight = 0.0f;
                for (const SeamSide& side : match.sides)
                    for (int q = 0; q < 4; ++q)
                        if (!covered[std::size_t(side.texels[std::size_t(q)])])
                            freeWeight += side.weights[std::size_t(q)] * side.weights[std::size_t(q)];
                if (freeWeight < 0.02f)
                    continue;
                const float dot = QVector3D::dotProduct(footprintWorldNormal(current, match.sides[0]).normalized(),
                                                        footprintWorldNormal(current, match.sides[1]).normalized());
                if (dot >= cosWide && dot <= cosNarrow)
                    matches.push_back(match);
            }
        }
    }

    const auto meanDegrees = [&](const std::vector<QVector3D>& values) {
        if (matches.empty())
            return 0.0;
        double sum = 0.0;
        for (const SeamMatch& match : matches) {
            const float dot = QVector3D::dotProduct(footprintWorldNormal(values, match.sides[0]).normalized(),
                                                    footprintWorldNormal(values, match.sides[1]).normalized());
            sum += std::acos(std::clamp(double(dot), -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
        }
        return sum / double(matches.size());
    };
    const double meanBefore = meanDegrees(current);

    // Gauss-Seidel sweeps: each constraint pulls the free texels of both sides towards each other, every
    // texel held within 0.15 of its baked value.
    for (int sweep = 0; sweep < kMatchSweeps; ++sweep) {
        throwIfCanceled(cancel);
        for (const SeamMatch& match : matches) {
            const QVector3D w0 = footprintWorldNormal(current, match.sides[0]);
            const QVector3D w1 = footprintWorldNormal(current, match.sides[1]);
            float freeWeight = 0.0f;
            for (const SeamSide& side : match.sides)
                for (int q = 0; q < 4; ++q)
                    if (!covered[std::size_t(side.texels[std::size_t(q)])])
                        freeWeight += side.weights[std::size_t(q)] * side.weights[std::size_t(q)];
            const QVector3D D = (w1 - w0) * 0.5f / std::max(1e-6f, freeWeight);
            for (int k = 0; k < 2; ++k) {
                const SeamSide& side = match.sides[k];
                const float sign = k == 0 ? 1.0f : -1.0f;
                const QVector3D d(sign * QVector3D::dotProduct(side.tangent, D),
                                  sign * QVector3D::dotProduct(side.bitangent, D),
                                  sign * QVector3D::dotProduct(side.normal, D));
                for (int q = 0; q < 4; ++q) {
                    const std::size_t texel = std::size_t(side.texels[std::size_t(q)]);
                    const float w = side.weights[std::size_t(q)];
                    if (covered[texel] || !(w > 1e-6f))
                        continue;
                    QVector3D value = current[texel] + w * d;
                    const QVector3D offset = value - original[texel];
                    if (offset.length() > 0.15f)
                        value = original[texel] + offset * (0.15f / offset.length());
                    current[texel] = value;
                    changed[texel] = 1;
                }
            }
        }
    }
    const double meanAfterFloat = meanDegrees(current);

    // Blend the correction out over up to three rings of gutter texels that continue the same surface.
    std::vector<std::uint8_t> ring = changed;
    std::vector<std::size_t> ringList;
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<std::uint8_t> previous = ring;
        for (int j = 1; j + 1 < H; ++j)
            for (int i = 1; i + 1 < W; ++i) {
                const std::size_t texel = std::size_t(j) * std::size_t(W) + std::size_t(i);
                if (previous[texel] || islands[texel] < 0 || covered[texel])
                    continue;
                const std::size_t neighbours[4] = {texel - 1, texel + 1, texel - std::size_t(W), texel + std::size_t(W)};
                for (std::size_t nb : neighbours)
                    if (previous[nb] && islands[nb] == islands[texel]
                        && QVector3D::dotProduct(original[nb].normalized(), original[texel].normalized()) > 0.5f) {
                        ring[texel] = 1;
                        ringList.push_back(texel);
                        break;
                    }
            }
    }
    for (int sweep = 0; sweep < 24; ++sweep) {
        throwIfCanceled(cancel);
        std::vector<QVector3D> next(ringList.size());
        for (std::size_t r = 0; r < ringList.size(); ++r) {
            const std::size_t texel = ringList[r];
            QVector3D sum;
            const std::size_t neighbours[4] = {texel - 1, texel + 1, texel - std::size_t(W), texel + std::size_t(W)};
            for (std::size_t nb : neighbours)
                if (ring[nb] && islands[nb] == islands[texel])
                    sum += current[nb] - original[nb];
            next[r] = original[texel] + 0.25f * sum;
        }
        for (std::size_t r = 0; r < ringList.size(); ++r)
            current[ringList[r]] = next[r];
    }
    for (std::size_t texel : ringList)
        changed[texel] = 1;

    // Write back, then measure what the bytes kept of the solve.
    std::int64_t changedPixels = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (!changed[i])
            continue;
        uchar* p = normalMap.scanLine(int(i / std::size_t(W))) + 4 * (i % std::size_t(W));
        bool differs = false;
        for (int c = 0; c < 3; ++c) {
            const uchar byte = uchar(encodeNormalComponent(current[i][c], signs[std::size_t(c)]));
            differs = differs || byte != p[c];
            p[c] = byte;
        }
        if (differs)
            ++changedPixels;
        current[i] = decodeAt(normalMap, i);
    }
    result.insert(QStringLiteral("changedPixels"), qint64(changedPixels));
    result.insert(QStringLiteral("constraints"), qint64(matches.size()));
    result.insert(QStringLiteral("sharedFootprints"), qint64(sharedFootprints));
    result.insert(QStringLiteral("unsplitHardEdges"), qint64(unsplitHardEdges));
    result.insert(QStringLiteral("budgetLimited"), budgetLimited);
    result.insert(QStringLiteral("meanDegreesBefore"), meanBefore);
    result.insert(QStringLiteral("meanDegreesAfterFloat"), meanAfterFloat);
    result.insert(QStringLiteral("meanDegreesAfter"), meanDegrees(current));
    result.insert(QStringLiteral("coveredPixelsChanged"), 0);

    for (std::size_t i = 0; i < N; ++i) {
        if (!covered[i])
            continue;
        const int row = int(i / std::size_t(W)), column = int(i % std::size_t(W));
        if (std::memcmp(input.constScanLine(row) + 4 * column, normalMap.constScanLine(row) + 4 * column, 4) != 0)
            throw std::runtime_error("Seam correction changed a covered texel");
    }
    return result;
}

} // namespace Bake
