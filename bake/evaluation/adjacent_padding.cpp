#include "bake/evaluation/seam_passes.h"
#include "bake/evaluation/seam_topology.h"
#include "bake/evaluation/tangent_frame.h"

#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

constexpr std::int64_t kPaddingTriangleLimit = 250000;
constexpr std::int64_t kPaddingRasterLimit = 100000000;
constexpr std::int64_t kPaddingEdgeLimit = 10000000;
constexpr int kMaxCrossings = 12;

struct WalkContext {
    CancelFlag cancel;
    const Mesh* mesh = nullptr;
    const SeamTopology* topology = nullptr;
    bool normalMap = false;
    const Document::Object* object = nullptr;
};

struct SamplerContext {
    int width = 0, height = 0;
    const std::vector<std::uint8_t>* covered = nullptr;
    const std::vector<std::int32_t>* islands = nullptr;
    bool vertexColor = false;
    const QImage* input = nullptr;
    bool materialId = false;
    std::function<QVector3D(std::int64_t)> decode;
    bool normalMap = false;
};

// Carries barycentric weights across mesh edges, unfolding each neighbour into the plane of the triangle
// before it, until the point lies inside a triangle. True when it does; the walk gives up after twelve
// crossings, on a triangle it already left, and (for normal maps) on hard-shaded edges.
bool unfoldAcrossEdges(const WalkContext& walk, std::int32_t& triangle, std::array<std::uint32_t, 3>& corners,
                       std::array<float, 3>& weights)
{
    std::array<std::int32_t, kMaxCrossings> left{};
    int leftCount = 0;
    const Mesh& mesh = *walk.mesh;
    const Document::Object& object = *walk.object;
    for (int crossings = 0;;) {
        throwIfCanceled(walk.cancel);
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (weights[std::size_t(i)] < weights[std::size_t(k)])
                k = i;
        if (weights[std::size_t(k)] >= -1e-7f)
            return true;
        if (std::find(left.begin(), left.begin() + leftCount, triangle) != left.begin() + leftCount)
            return false;
        left[std::size_t(leftCount++)] = triangle;
        const std::size_t k1 = std::size_t((k + 1) % 3), k2 = std::size_t((k + 2) % 3);
        const std::uint32_t v1 = cornerVertex(mesh, corners[k1]), v2 = cornerVertex(mesh, corners[k2]);
        const auto found = walk.topology->edges.find({std::min(v1, v2), std::max(v1, v2)});
        if (found == walk.topology->edges.end())
            return false;
        const SeamEdgeEntry& entry = found->second;
        if (entry.count != 2 || (entry.triangles[0] != triangle && entry.triangles[1] != triangle))
            return false;
        const std::size_t other = entry.triangles[0] == triangle ? 1 : 0;
        const std::int32_t neighbour = entry.triangles[other];
        const bool v1Low = v1 <= v2;
        const std::uint32_t X = std::uint32_t(v1Low ? entry.lowCorners[other] : entry.highCorners[other]);
        const std::uint32_t Y = std::uint32_t(v1Low ? entry.highCorners[other] : entry.lowCorners[other]);
        const std::uint32_t Z = thirdCorner(mesh, std::uint32_t(neighbour), X, Y);
        if (walk.normalMap
            && (QVector3D::dotProduct(object.worldCornerNormal(X), object.worldCornerNormal(corners[k1])) < 0.999f
                || QVector3D::dotProduct(object.worldCornerNormal(Y), object.worldCornerNormal(corners[k2])) < 0.999f))
            return false;
        const QVector3D P1 = object.worldCornerPosition(corners[k1]), P2 = object.worldCornerPosition(corners[k2]);
        const QVector3D P0 = object.worldCornerPosition(corners[std::size_t(k)]), P3 = object.worldCornerPosition(Z);
        const QVector3D E = P2 - P1;
        const float E2 = E.lengthSquared();
        if (E2 < 1e-20f)
            return false;
        const float f0 = QVector3D::dotProduct(P0 - P1, E) / E2, f3 = QVector3D::dotProduct(P3 - P1, E) / E2;
        const float h0 = (P0 - P1 - f0 * E).length(), h3 = (P3 - P1 - f3 * E).length();
        if (h3 < 1e-10f)
            return false;
        const float sigma = -weights[std::size_t(k)] * h0 / h3;
        const float mu = weights[std::size_t(k)] * f0 + weights[k2] - sigma * f3;
        triangle = neighbour;
        corners = {X, Y, Z};
        weights = {1.0f - mu - sigma, mu, sigma};
        if (++crossings >= kMaxCrossings)
            return false;
    }
}

// The bilinear reading of one island at a tile UV: only covered taps of that island (with alpha, except on
// the vertex colour map) count, and at least a twentieth of the footprint must.
bool sampleIsland(const SamplerContext& sampler, const QVector2D& uv, std::int32_t island, QVector3D& value,
                  float& alpha)
{
    const float x = float(sampler.width) * uv.x() - 0.5f, y = (1.0f - uv.y()) * float(sampler.height) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const float xs[4] = {fx0, fx0 + 1, fx0, fx0 + 1}, ys[4] = {fy0, fy0, fy0 + 1, fy0 + 1};
    QVector3D sum;
    float alphaSum = 0.0f, weightSum = 0.0f, bestWeight = -1.0f;
    for (int q = 0; q < 4; ++q) {
        if (!(xs[q] >= 0.0f && ys[q] >= 0.0f && xs[q] < float(sampler.width) && ys[q] < float(sampler.height)))
            continue;
        const int column = int(xs[q]), row = int(ys[q]);
        const std::int64_t texel = std::int64_t(row) * sampler.width + column;
        if (!(*sampler.covered)[std::size_t(texel)] || (*sampler.islands)[std::size_t(texel)] != island)
            continue;
        const uchar a = sampler.input->constScanLine(row)[4 * column + 3];
        if (!sampler.vertexColor && a == 0)
            continue;
        const QVector3D decoded = sampler.decode(texel);
        if (sampler.materialId) {
            if (weights[q] > bestWeight) {
                bestWeight = weights[q];
                sum = decoded;
            }
        } else {
            sum += weights[q] * decoded;
        }
        alphaSum += weights[q] * float(a) / 255.0f;
        weightSum += weights[q];
    }
    if (weightSum <= 0.05f)
        return false;
    alpha = alphaSum / weightSum;
    if (sampler.normalMap) {
        if (sum.lengthSquared() < 1e-12f)
            return false;
        value = sum.normalized();
    } else if (sampler.materialId) {
        value = sum;
    } else {
        value = sum / weightSum;
    }
    return true;
}

} // namespace

QJsonObject applyAdjacentPadding(const Document& document, QImage& image, const CancelFlag& cancel,
                                 const QString& mapId)
{
    QJsonObject result{{QStringLiteral("changedPixels"), 0}, {QStringLiteral("coveredPixelsChanged"), 0}};
    if (image.isNull())
        return result;
    const int W = image.width(), H = image.height();
    const std::int64_t texelCount = std::int64_t(W) * H;
    if (texelCount > kSeamPassTexelLimit)
        throw std::runtime_error("Adjacent UV padding supports up to 4 megapixels (2048 x 2048)");

    const bool normalBase = mapId == QLatin1String("normal_base");
    const bool normalMap = normalBase || mapId == QLatin1String("world_space_normals");
    const bool materialId = mapId == QLatin1String("material_id");
    const bool vertexColor = mapId == QLatin1String("id");
    const bool transparency = mapId == QLatin1String("transparency");
    const QJsonObject entry = mapEntry(document.settings, mapId);
    std::array<float, 3> signs{1.0f, 1.0f, 1.0f};
    if (normalBase)
        for (int c = 0; c < 3; ++c)
            signs[std::size_t(c)] =
                entry.value(QLatin1String(c == 0 ? "flipX" : c == 1 ? "flipY" : "flipZ")).toBool(false) ? -1.0f : 1.0f;

    const QImage input = image.convertToFormat(QImage::Format_RGBA8888);
    const std::size_t N = std::size_t(texelCount);
    const auto decodeMapTexel = [&](std::int64_t texel) {
        const uchar* p = input.constScanLine(int(texel / W)) + 4 * (texel % W);
        if (normalMap)
            return QVector3D(decodeNormalByte(p[0], signs[0]), decodeNormalByte(p[1], signs[1]),
                             decodeNormalByte(p[2], signs[2]));
        return QVector3D(float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f);
    };
    std::vector<QVector3D> current(N);
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        current[i] = decodeMapTexel(std::int64_t(i));
    }
    std::vector<std::int32_t> islands(N, -1);
    std::vector<std::uint8_t> covered(N), changed(N);
    std::vector<float> bestDistance(N, 1e30f), sampleAlpha(N, 1.0f);

    std::vector<SeamTopology> topologies;
    std::int64_t triangles = 0, rasterTexels = 0;
    std::int32_t base = 0;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh
            || (normalBase && !object.mesh->views.contains(QStringLiteral("tangents")))
            || !isInEnabledCompleteGroup(document, object))
            continue;
        const Mesh& mesh = *object.mesh;
        triangles += mesh.triangleCount;
        if (triangles > kPaddingTriangleLimit)
            throw std::runtime_error("Adjacent padding Low exceeds 250,000 triangles");
        SeamTopology topology;
        rasteriseObjectIslands(document, object, topology, base, W, H, islands, [&](std::int64_t count) {
            rasterTexels += count;
            if (rasterTexels > kPaddingRasterLimit)
                throw std::runtime_error("Adjacent padding raster budget exceeded");
        }, cancel);
        base += std::int32_t(mesh.triangleCount);
        topologies.push_back(std::move(topology));
    }
    for (std::size_t i = 0; i < N; ++i)
        covered[i] = islands[i] >= 0 ? 1 : 0;

    const int width = transparency ? std::clamp(entry.value(QLatin1String("padding")).toInt(1), 0, 128)
                                   : std::clamp(document.settings.value(QLatin1String("padding")).toInt(8), 0, 128);
    if (!transparency && entry.value(QLatin1String("disablePadding")).toBool(false))
        return result;
    growIslands(islands, W, H, std::min(width, 4), cancel);
    if (width == 0)
        return result;

    SamplerContext sampler;
    sampler.width = W;
    sampler.height = H;
    sampler.covered = &covered;
    sampler.islands = &islands;
    sampler.vertexColor = vertexColor;
    sampler.input = &input;
    sampler.materialId = materialId;
    sampler.decode = decodeMapTexel;
    sampler.normalMap = normalMap;

    std::int64_t samples = 0, fanSamples = 0, edgeTexels = 0;
    for (const SeamTopology& topology : topologies) {
        const Document::Object& object = *topology.object;
        const Mesh& mesh = *object.mesh;
        WalkContext walk{cancel, &mesh, &topology, normalMap, &object};
        for (const auto& [key, edge] : topology.edges) {
            throwIfCanceled(cancel);
            if (edge.count != 2 || isUvContinuous(document, mesh, edge))
                continue;
            const auto normalDot = [&](std::int32_t a, std::int32_t b) {
                return QVector3D::dotProduct(object.worldCornerNormal(std::uint32_t(a)),
                                             object.worldCornerNormal(std::uint32_t(b)));
            };
            if (normalMap
                && (normalDot(edge.lowCorners[0], edge.lowCorners[1]) < 0.999f
                    || normalDot(edge.highCorners[0], edge.highCorners[1]) < 0.999f))
                continue;
            for (std::size_t s = 0; s < 2; ++s) {
                const std::size_t o = 1 - s;
                const std::uint32_t as = std::uint32_t(edge.lowCorners[s]), bs = std::uint32_t(edge.highCorners[s]);
                const std::uint32_t cs = thirdCorner(mesh, std::uint32_t(edge.triangles[s]), as, bs);
                const std::uint32_t ao = std::uint32_t(edge.lowCorners[o]), bo = std::uint32_t(edge.highCorners[o]);
                const std::uint32_t co = thirdCorner(mesh, std::uint32_t(edge.triangles[o]), ao, bo);
                const QVector2D A = texelPoint(tileUv(document, mesh, as), W, H);
                const QVector2D B = texelPoint(tileUv(document, mesh, bs), W, H);
                const QVector2D C = texelPoint(tileUv(document, mesh, cs), W, H);
                const QVector2D e = B - A, CA = C - A;
                const float V = e.x() * CA.y() - e.y() * CA.x();
                if (e.length() < 1e-6f || std::abs(V) < 1e-10f)
                    continue;
                const QVector3D Pa = object.worldCornerPosition(as), Pb = object.worldCornerPosition(bs);
                const QVector3D Pc = object.worldCornerPosition(cs), Pd = object.worldCornerPosition(co);
                const QVector3D E = Pb - Pa;
                const float E2 = E.lengthSquared();
                if (E2 < 1e-20f)
                    continue;
                const float fs = QVector3D::dotProduct(Pc - Pa, E) / E2, fo = QVector3D::dotProduct(Pd - Pa, E) / E2;
                const float hs = (Pc - Pa - fs * E).length(), ho = (Pd - Pa - fo * E).length();
                if (ho < 1e-10f)
                    continue;
                const int x0 = int(std::floor(std::clamp(std::min(A.x(), B.x()) - 2.0f, 0.0f, float(W - 1))));
                const int x1 = int(std::ceil(std::clamp(std::max(A.x(), B.x()) + 2.0f, 0.0f, float(W - 1))));
                const int y0 = int(std::floor(std::clamp(std::min(A.y(), B.y()) - 2.0f, 0.0f, float(H - 1))));
                const int y1 = int(std::ceil(std::clamp(std::max(A.y(), B.y()) + 2.0f, 0.0f, float(H - 1))));
                edgeTexels += std::int64_t(x1 - x0 + 1) * std::int64_t(y1 - y0 + 1);
                if (edgeTexels > kPaddingEdgeLimit)
                    throw std::runtime_error("Adjacent padding edge budget exceeded");
                const std::int32_t island = topology.islands[std::size_t(edge.triangles[s])];
                const float e2 = QVector2D::dotProduct(e, e);
                for (int y = y0; y <= y1; ++y) {
                    throwIfCanceled(cancel);
                    for (int x = x0; x <= x1; ++x) {
                        const std::size_t texel = std::size_t(y) * std::size_t(W) + std::size_t(x);
                        if (covered[texel] || islands[texel] != island)
                            continue;
                        if (!vertexColor && input.constScanLine(y)[4 * x + 3] == 0)
                            continue;
                        const QVector2D d = QVector2D(float(x) + 0.5f, float(y) + 0.5f) - A;
                        const float lb = (CA.y() * d.x() - CA.x() * d.y()) / V;
                        const float lc = (e.x() * d.y() - e.y() * d.x()) / V;
                        const float q = std::clamp(QVector2D::dotProduct(d, e) / e2, 0.0f, 1.0f);
                        const float distance = (d - q * e).length();
                        if (!(lc < 0.0f) || !(distance <= 2.0f) || !(distance < bestDistance[texel]))
                            continue;
                        const float sigma = -lc * hs / ho;
                        const float mu = lb + lc * fs - sigma * fo;
                        std::int32_t triangle = edge.triangles[o];
                        std::array<std::uint32_t, 3> corners{ao, bo, co};
                        std::array<float, 3> weights{1.0f - mu - sigma, mu, sigma};
                        if (!unfoldAcrossEdges(walk, triangle, corners, weights))
                            continue;
                        const QVector2D uv = weights[0] * tileUv(document, mesh, corners[0])
                                             + weights[1] * tileUv(document, mesh, corners[1])
                                             + weights[2] * tileUv(document, mesh, corners[2]);
                        QVector3D value;
                        float alpha = 1.0f;
                        if (!sampleIsland(sampler, uv, topology.islands[std::size_t(triangle)], value, alpha))
                            continue;
                        if (normalBase) {
                            const TangentFrame from =
                                tangentFrameAt(object, corners[0], corners[1], corners[2], weights[1], weights[2]);
                            const TangentFrame to = tangentFrameAt(object, as, bs, cs, lb, lc);
                            if (from.tangent.lengthSquared() < 0.9f || to.tangent.lengthSquared() < 0.9f)
                                continue;
                            const QVector3D world =
                                from.tangent * value.x() + from.bitangent * value.y() + from.normal * value.z();
                            value = QVector3D(QVector3D::dotProduct(world, to.tangent),
                                              QVector3D::dotProduct(world, to.bitangent),
                                              QVector3D::dotProduct(world, to.normal));
                        }
                        current[texel] = value;
                        sampleAlpha[texel] = alpha;
                        bestDistance[texel] = distance;
                        changed[texel] = 1;
                        ++samples;
                        if (triangle != edge.triangles[o])
                            ++fanSamples;
                    }
                }
            }
        }
    }

    QImage output = input.copy();
    std::int64_t changedPixels = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        if (!changed[i])
            continue;
        uchar* p = output.scanLine(int(i / std::size_t(W))) + 4 * (i % std::size_t(W));
        bool differs = false;
        for (int c = 0; c < 3; ++c) {
            const uchar byte = normalMap ? uchar(encodeNormalComponent(current[i][c], signs[std::size_t(c)]))
                                         : uchar(std::clamp(std::lroundf(current[i][c] * 255.0f), 0L, 255L));
            differs = differs || byte != p[c];
            p[c] = byte;
        }
        if (vertexColor) {
            const uchar byte = uchar(std::clamp(std::lroundf(sampleAlpha[i] * 255.0f), 0L, 255L));
            differs = differs || byte != p[3];
            p[3] = byte;
        }
        if (differs)
            ++changedPixels;
    }
    throwIfCanceled(cancel);
    if (changedPixels > 0)
        image = output;
    result.insert(QStringLiteral("changedPixels"), qint64(changedPixels));
    result.insert(QStringLiteral("samples"), qint64(samples));
    result.insert(QStringLiteral("fanSamples"), qint64(fanSamples));
    result.insert(QStringLiteral("coveredPixelsChanged"), 0);
    result.insert(QStringLiteral("alphaUnchanged"), !vertexColor);
    result.insert(QStringLiteral("meshShadingUnchanged"), true);
    return result;
}

} // namespace Bake
