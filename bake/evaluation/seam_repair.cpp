#include "bake/evaluation/seam_passes.h"
#include "bake/evaluation/seam_topology.h"

#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

constexpr std::int64_t kRepairTriangleLimit = 250000;
constexpr std::int64_t kRepairRasterLimit = 100000000;
constexpr std::int64_t kRepairCandidateLimit = 262144;

// One Low triangle of the repair, in texel space and world space.
struct SeamTriangle {
    std::array<QVector2D, 3> uv;
    std::array<QVector3D, 3> normals;
    std::array<QVector3D, 3> tangents;
    QVector3D faceNormal;
    std::array<float, 3> tangentSigns{};
    float doubledUvArea = 0.0f;
    std::int32_t component = 0;
};

struct CreaseEdge {
    std::int32_t triangleA = 0, triangleB = 0;
    QVector2D start, end;
    bool active = false;
};

struct Frame {
    QVector3D T, B, N;
};

Frame surfaceFrame(const SeamTriangle& triangle, float b1, float b2)
{
    const float b0 = 1.0f - b1 - b2;
    Frame frame;
    frame.N = (b0 * triangle.normals[0] + b1 * triangle.normals[1] + b2 * triangle.normals[2]).normalized();
    const QVector3D t = b0 * triangle.tangents[0] + b1 * triangle.tangents[1] + b2 * triangle.tangents[2];
    frame.T = (t - frame.N * QVector3D::dotProduct(frame.N, t)).normalized();
    const float sign =
        b0 * triangle.tangentSigns[0] + b1 * triangle.tangentSigns[1] + b2 * triangle.tangentSigns[2] < 0.0f ? -1.0f
                                                                                                            : 1.0f;
    frame.B = sign * QVector3D::crossProduct(frame.N, frame.T);
    return frame;
}

void barycentric(const SeamTriangle& triangle, float px, float py, float& b1, float& b2)
{
    const auto& p = triangle.uv;
    const float A = triangle.doubledUvArea;
    b1 = ((p[2].y() - p[0].y()) * (px - p[0].x()) - (p[2].x() - p[0].x()) * (py - p[0].y())) / A;
    b2 = ((p[1].x() - p[0].x()) * (py - p[0].y()) - (p[1].y() - p[0].y()) * (px - p[0].x())) / A;
}

float segmentDistance(const QVector2D& c, const QVector2D& a, const QVector2D& b)
{
    const QVector2D ab = b - a;
    const float t = std::clamp(QVector2D::dotProduct(c - a, ab) / std::max(1e-15f, QVector2D::dotProduct(ab, ab)),
                               0.0f, 1.0f);
    return (c - (a + t * ab)).length();
}

struct Rect {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

} // namespace

QJsonObject repairProjectionSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel)
{
    QJsonObject result{{QStringLiteral("changedPixels"), 0},
                       {QStringLiteral("replacedPixels"), 0},
                       {QStringLiteral("bandPixels"), 0},
                       {QStringLiteral("activeEdges"), 0}};
    if (normalMap.isNull())
        return result;
    const int W = normalMap.width(), H = normalMap.height();
    const std::int64_t texelCount = std::int64_t(W) * H;
    if (texelCount > kSeamPassTexelLimit)
        throw std::runtime_error("Projection seam repair supports up to 4 megapixels (2048 x 2048)");
    const QImage working = normalMap.convertToFormat(QImage::Format_RGBA8888);
    const std::array<float, 3> signs = normalChannelSigns(document.settings);

    std::int64_t rasterTexels = 0;
    const auto rectAround = [&](const QVector2D& low, const QVector2D& high, float margin) {
        Rect r;
        r.x0 = std::max(0, int(std::floor(low.x() - margin)));
        r.x1 = std::min(W - 1, int(std::ceil(high.x() + margin)));
        r.y0 = std::max(0, int(std::floor(low.y() - margin)));
        r.y1 = std::min(H - 1, int(std::ceil(high.y() + margin)));
        if (!r.empty()) {
            rasterTexels += std::int64_t(r.x1 - r.x0 + 1) * std::int64_t(r.y1 - r.y0 + 1);
            if (rasterTexels > kRepairRasterLimit)
                throw std::runtime_error("Projection seam repair exceeds its raster work budget");
        }
        return r;
    };
    const auto edgeRect = [&](const CreaseEdge& edge, float margin) {
        return rectAround(QVector2D(std::min(edge.start.x(), edge.end.x()), std::min(edge.start.y(), edge.end.y())),
                          QVector2D(std::max(edge.start.x(), edge.end.x()), std::max(edge.start.y(), edge.end.y())),
                          margin);
    };

    std::vector<SeamTriangle> triangles;
    std::vector<CreaseEdge> creases;
    std::int64_t skippedObjects = 0;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh)
            continue;
        const Document::Group* group = document.groupOf(object);
        if (!group || !group->enabled || group->status == QLatin1String("incomplete"))
            continue;
        const Mesh& mesh = *object.mesh;
        if (group->usesSelfSource() || group->bevel.enabled || !mesh.views.contains(QStringLiteral("tangents"))) {
            ++skippedObjects;
            continue;
        }
        const std::int64_t base = std::int64_t(triangles.size());
        if (base + std::int64_t(mesh.triangleCount) > kRepairTriangleLimit)
            throw std::runtime_error("Projection seam repair Low exceeds 250,000 triangles");
        SeamEdgeTable edges;
        static const QString tangentsView = QStringLiteral("tangents"), signsView = QStringLiteral("tangentSigns");
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            if (t % 1024 == 0)
                throwIfCanceled(cancel);
            SeamTriangle record;
            std::array<QVector3D, 3> positions;
            for (int k = 0; k < 3; ++k) {
                std::uint32_t c = triangleCorner(mesh, t, k), d = triangleCorner(mesh, t, (k + 1) % 3);
                record.uv[std::size_t(k)] = texelPoint(tileUv(document, mesh, c), W, H);
                record.normals[std::size_t(k)] = object.worldCornerNormal(c);
                record.tangents[std::size_t(k)] = object.matrix.mapVector(mesh.vec3At(tangentsView, c));
                record.tangentSigns[std::size_t(k)] = mesh.floatAt(signsView, c, 0) * object.handedness;
                positions[std::size_t(k)] = object.worldCornerPosition(c);
                std::uint32_t v0 = cornerVertex(mesh, c), v1 = cornerVertex(mesh, d);
                if (v1 < v0) {
                    std::swap(v0, v1);
                    std::swap(c, d);
                }
                SeamEdgeEntry& entry = edges[{v0, v1}];
                if (entry.count < 2) {
                    entry.triangles[entry.count] = std::int32_t(t);
                    entry.lowCorners[entry.count] = std::int32_t(c);
                    entry.highCorners[entry.count] = std::int32_t(d);
                }
                ++entry.count;
            }
            record.faceNormal = object.handedness
                                * QVector3D::crossProduct(positions[1] - positions[0], positions[2] - positions[0])
                                      .normalized();
            const auto& p = record.uv;
            record.doubledUvArea =
                (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[1].y() - p[0].y()) * (p[2].x() - p[0].x());
            triangles.push_back(record);
        }
        // Smooth regions: triangles joined across UV-continuous, smoothly shaded edges; such an edge whose
        // faces meet at more than 30 degrees is a crease.
        std::vector<std::int32_t> parent(mesh.triangleCount);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
            parent[t] = std::int32_t(t);
        for (const auto& [key, entry] : edges) {
            if (entry.count != 2 || !isUvContinuous(document, mesh, entry))
                continue;
            const auto normalDot = [&](std::int32_t a, std::int32_t b) {
                return QVector3D::dotProduct(object.worldCornerNormal(std::uint32_t(a)),
                                             object.worldCornerNormal(std::uint32_t(b)));
            };
            if (normalDot(entry.lowCorners[0], entry.lowCorners[1]) < 0.99f
                || normalDot(entry.highCorners[0], entry.highCorners[1]) < 0.99f)
                continue;
            const std::int32_t first = findIslandRoot(parent, entry.triangles[0]);
            parent[std::size_t(findIslandRoot(parent, entry.triangles[1]))] = first;
            const SeamTriangle& a = triangles[std::size_t(base + entry.triangles[0])];
            const SeamTriangle& b = triangles[std::size_t(base + entry.triangles[1])];
            if (QVector3D::dotProduct(a.faceNormal, b.faceNormal) < 0.8660254f) {
                CreaseEdge crease;
                crease.triangleA = std::int32_t(base + entry.triangles[0]);
                crease.triangleB = std::int32_t(base + entry.triangles[1]);
                crease.start = texelPoint(tileUv(document, mesh, std::uint32_t(entry.lowCorners[0])), W, H);
                crease.end = texelPoint(tileUv(document, mesh, std::uint32_t(entry.highCorners[0])), W, H);
                creases.push_back(crease);
            }
        }
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
            triangles[std::size_t(base) + t].component = std::int32_t(base) + findIslandRoot(parent, std::int32_t(t));
    }
    result.insert(QStringLiteral("skippedObjects"), qint64(skippedObjects));
    if (creases.empty())
        return result;

    const std::size_t N = std::size_t(texelCount);
    std::vector<std::int32_t> owner(N, -1);
    std::vector<QVector3D> decoded(N);
    std::vector<float> faceAgreement(N, 1.0f), bandWeight(N, 0.0f);
    std::vector<std::uint8_t> nearEdge(N), seed(N), candidate(N), written(N);
    const auto alphaAt = [&](std::size_t i) {
        return working.constScanLine(int(i / std::size_t(W)))[4 * (i % std::size_t(W)) + 3];
    };

    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const SeamTriangle& triangle = triangles[t];
        if (!(std::abs(triangle.doubledUvArea) >= 1e-10f))
            continue;
        const auto& p = triangle.uv;
        const Rect r = rectAround(QVector2D(std::min({p[0].x(), p[1].x(), p[2].x()}), std::min({p[0].y(), p[1].y(), p[2].y()})),
                                  QVector2D(std::max({p[0].x(), p[1].x(), p[2].x()}), std::max({p[0].y(), p[1].y(), p[2].y()})),
                                  0.0f);
        for (int y = r.y0; y <= r.y1; ++y) {
            throwIfCanceled(cancel);
            const uchar* line = working.constScanLine(y);
            for (int x = r.x0; x <= r.x1; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                if (owner[i] >= 0)
                    continue;
                float b1, b2;
                barycentric(triangle, float(x) + 0.5f, float(y) + 0.5f, b1, b2);
                if (!(b1 >= 0.0f && b2 >= 0.0f && b1 + b2 <= 1.0f))
                    continue;
                owner[i] = std::int32_t(t);
                const Frame frame = surfaceFrame(triangle, b1, b2);
                const float r0 = decodeNormalByte(line[4 * x], signs[0]), g = decodeNormalByte(line[4 * x + 1], signs[1]);
                const float b = decodeNormalByte(line[4 * x + 2], signs[2]);
                decoded[i] = (r0 * frame.T + g * frame.B + b * frame.N).normalized();
                faceAgreement[i] = QVector3D::dotProduct(decoded[i], triangle.faceNormal);
            }
        }
    }

    for (const CreaseEdge& edge : creases) {
        const Rect r = edgeRect(edge, 6.0f);
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                if ((owner[i] == edge.triangleA || owner[i] == edge.triangleB)
                    && segmentDistance(QVector2D(float(x) + 0.5f, float(y) + 0.5f), edge.start, edge.end) < 6.0f)
                    nearEdge[i] = 1;
            }
    }
    for (std::size_t i = 0; i < N; ++i)
        if (nearEdge[i] && faceAgreement[i] < 0.5f && alphaAt(i) != 0)
            seed[i] = candidate[i] = 1;
    static const int growth[12][2] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-1, 0}, {1, 0},
                                      {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (std::size_t i = 0; i < N; ++i) {
        if (!seed[i])
            continue;
        const int x = int(i % std::size_t(W)), y = int(i / std::size_t(W));
        for (const auto& offset : growth) {
            const int nx = x + offset[0], ny = y + offset[1];
            if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                continue;
            const std::size_t n = std::size_t(ny) * std::size_t(W) + std::size_t(nx);
            if (nearEdge[n] && alphaAt(n) != 0 && owner[n] == owner[i])
                candidate[n] = 1;
        }
    }

    // Replacement: a weighted average of well-behaved texels of the same triangle.
    std::vector<QVector3D> repaired = decoded;
    std::int64_t candidates = 0, replaced = 0;
    for (int y = 0; y < H; ++y) {
        throwIfCanceled(cancel);
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
            if (!candidate[i])
                continue;
            if (++candidates > kRepairCandidateLimit)
                throw std::runtime_error("Projection seam repair exceeds 262,144 candidate pixels");
            QVector3D sum;
            int contributions = 0;
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const std::size_t n = std::size_t(ny) * std::size_t(W) + std::size_t(nx);
                    if (owner[n] != owner[i] || candidate[n] || !(faceAgreement[n] > 0.85f) || alphaAt(n) == 0)
                        continue;
                    const float d2 = float(dx * dx + dy * dy);
                    sum += decoded[n] / (d2 * d2);
                    ++contributions;
                }
            if (contributions >= 3 && sum.lengthSquared() > 1e-20f) {
                repaired[i] = sum.normalized();
                written[i] = 1;
                ++replaced;
            }
        }
    }

    std::int64_t activeEdges = 0;
    for (CreaseEdge& edge : creases) {
        const std::int32_t component = triangles[std::size_t(edge.triangleA)].component;
        const Rect r = edgeRect(edge, 6.0f);
        for (int y = r.y0; y <= r.y1 && !edge.active; ++y)
            for (int x = r.x0; x <= r.x1 && !edge.active; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                if (seed[i] && owner[i] >= 0 && triangles[std::size_t(owner[i])].component == component
                    && segmentDistance(QVector2D(float(x) + 0.5f, float(y) + 0.5f), edge.start, edge.end) < 6.0f)
                    edge.active = true;
            }
        if (!edge.active)
            continue;
        ++activeEdges;
        const Rect band = edgeRect(edge, 2.5f);
        for (int y = band.y0; y <= band.y1; ++y)
            for (int x = band.x0; x <= band.x1; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                if (owner[i] < 0 || alphaAt(i) == 0 || triangles[std::size_t(owner[i])].component != component)
                    continue;
                const float distance = segmentDistance(QVector2D(float(x) + 0.5f, float(y) + 0.5f), edge.start, edge.end);
                bandWeight[i] = std::max(bandWeight[i], std::clamp(2.5f - distance, 0.0f, 1.0f));
            }
    }

    std::vector<QVector3D> smoothed = repaired;
    std::int64_t bandPixels = 0;
    for (int y = 0; y < H; ++y) {
        throwIfCanceled(cancel);
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
            const float w = bandWeight[i];
            if (!(w > 0.0f))
                continue;
            const std::int32_t component = triangles[std::size_t(owner[i])].component;
            QVector3D sum;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                        continue;
                    const std::size_t n = std::size_t(ny) * std::size_t(W) + std::size_t(nx);
                    if (owner[n] < 0 || alphaAt(n) == 0 || triangles[std::size_t(owner[n])].component != component)
                        continue;
                    sum += std::exp(-float(dx * dx + dy * dy) / 1.2800001f) * repaired[n];
                }
            if (sum.lengthSquared() > 1e-20f) {
                smoothed[i] = (w * sum.normalized() + (1.0f - w) * repaired[i]).normalized();
                written[i] = 1;
                ++bandPixels;
            }
        }
    }

    QImage output = working.copy();
    std::int64_t changedPixels = 0;
    for (int y = 0; y < H; ++y) {
        throwIfCanceled(cancel);
        uchar* line = output.scanLine(y);
        for (int x = 0; x < W; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
            if (!written[i])
                continue;
            const SeamTriangle& triangle = triangles[std::size_t(owner[i])];
            float b1, b2;
            barycentric(triangle, float(x) + 0.5f, float(y) + 0.5f, b1, b2);
            const Frame frame = surfaceFrame(triangle, b1, b2);
            const float values[3] = {QVector3D::dotProduct(smoothed[i], frame.T),
                                     QVector3D::dotProduct(smoothed[i], frame.B),
                                     QVector3D::dotProduct(smoothed[i], frame.N)};
            bool differs = false;
            for (int c = 0; c < 3; ++c) {
                const uchar byte = uchar(encodeNormalComponent(values[c], signs[std::size_t(c)]));
                differs = differs || byte != line[4 * x + c];
                line[4 * x + c] = byte;
            }
            if (differs)
                ++changedPixels;
        }
    }
    if (changedPixels > 0)
        normalMap = output;
    result.insert(QStringLiteral("changedPixels"), qint64(changedPixels));
    result.insert(QStringLiteral("replacedPixels"), qint64(replaced));
    result.insert(QStringLiteral("bandPixels"), qint64(bandPixels));
    result.insert(QStringLiteral("activeEdges"), qint64(activeEdges));
    result.insert(QStringLiteral("candidatePixels"), qint64(candidates));
    result.insert(QStringLiteral("alphaUnchanged"), true);
    result.insert(QStringLiteral("meshShadingUnchanged"), true);
    return result;
}

} // namespace Bake
