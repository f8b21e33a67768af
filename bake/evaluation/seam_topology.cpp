#include "bake/evaluation/seam_topology.h"

#include "bake/evaluation/tangent_frame.h"
#include "bake/model/helpers.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace Bake {

QJsonObject mapEntry(const QJsonObject& settings, const QString& id)
{
    QJsonObject entry;
    for (const QJsonValue& value : settings.value(QLatin1String("maps")).toArray())
        if (value.toObject().value(QLatin1String("id")).toString() == id)
            entry = value.toObject();
    return entry;
}

std::array<float, 3> normalChannelSigns(const QJsonObject& settings)
{
    const QJsonObject entry = mapEntry(settings, QStringLiteral("normal_base"));
    const auto sign = [&](const char* key) { return entry.value(QLatin1String(key)).toBool(false) ? -1.0f : 1.0f; };
    return {sign("flipX"), sign("flipY"), sign("flipZ")};
}

int encodeNormalComponent(float value, float sign)
{
    return int(std::clamp(std::lroundf((sign * value * 0.5f + 0.5f) * 255.0f), 0L, 255L));
}

bool isInEnabledCompleteGroup(const Document& document, const Document::Object& object)
{
    const Document::Group* group = document.groupOf(object);
    return group && group->enabled && group->status != QLatin1String("incomplete");
}

QVector2D tileUv(const Document& document, const Mesh& mesh, std::uint32_t corner)
{
    const QVector2D uv = mesh.uvView.isEmpty() ? QVector2D() : mesh.vec2At(corner);
    return {(uv.x() - document.uvTileOffsetU) * document.uvTileScale,
            (uv.y() - document.uvTileOffsetV) * document.uvTileScale};
}

std::uint32_t triangleCorner(const Mesh& mesh, std::uint32_t triangle, int slot)
{
    static const QString view = QStringLiteral("triangleCorners");
    return mesh.uintAt(view, triangle, slot);
}

std::uint32_t cornerVertex(const Mesh& mesh, std::uint32_t corner)
{
    static const QString view = QStringLiteral("cornerVertices");
    return mesh.uintAt(view, corner, 0);
}

std::uint32_t thirdCorner(const Mesh& mesh, std::uint32_t triangle, std::uint32_t a, std::uint32_t b)
{
    for (int slot = 0; slot < 3; ++slot) {
        const std::uint32_t corner = triangleCorner(mesh, triangle, slot);
        if (corner != a && corner != b)
            return corner;
    }
    return triangleCorner(mesh, triangle, 2);
}

void buildSeamEdges(const Mesh& mesh, SeamEdgeTable& edges, const CancelFlag& cancel)
{
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        if (t % 4096 == 0)
            throwIfCanceled(cancel);
        for (int m = 0; m < 3; ++m) {
            std::uint32_t c0 = triangleCorner(mesh, t, m), c1 = triangleCorner(mesh, t, (m + 1) % 3);
            std::uint32_t v0 = cornerVertex(mesh, c0), v1 = cornerVertex(mesh, c1);
            if (v1 < v0) {
                std::swap(v0, v1);
                std::swap(c0, c1);
            }
            SeamEdgeEntry& entry = edges[{v0, v1}];
            if (entry.count < 2) {
                entry.triangles[entry.count] = std::int32_t(t);
                entry.lowCorners[entry.count] = std::int32_t(c0);
                entry.highCorners[entry.count] = std::int32_t(c1);
            }
            ++entry.count;
        }
    }
}

bool isUvContinuous(const Document& document, const Mesh& mesh, const SeamEdgeEntry& entry)
{
    const auto same = [&](std::int32_t a, std::int32_t b) {
        const QVector2D d = tileUv(document, mesh, std::uint32_t(a)) - tileUv(document, mesh, std::uint32_t(b));
        return d.x() * d.x() + d.y() * d.y() < 1e-12f;
    };
    return same(entry.lowCorners[0], entry.lowCorners[1]) && same(entry.highCorners[0], entry.highCorners[1]);
}

std::int32_t findIslandRoot(std::vector<std::int32_t>& parent, std::int32_t triangle)
{
    while (parent[std::size_t(triangle)] != triangle) {
        parent[std::size_t(triangle)] = parent[std::size_t(parent[std::size_t(triangle)])];
        triangle = parent[std::size_t(triangle)];
    }
    return triangle;
}

void assignIslands(const Document& document, SeamTopology& topology, std::int32_t base,
                   const std::function<void(const SeamEdgeEntry&)>& joined)
{
    const Mesh& mesh = *topology.object->mesh;
    std::vector<std::int32_t> parent(mesh.triangleCount);
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
        parent[t] = std::int32_t(t);
    for (const auto& [key, entry] : topology.edges) {
        if (entry.count != 2 || !isUvContinuous(document, mesh, entry))
            continue;
        const std::int32_t first = findIslandRoot(parent, entry.triangles[0]);
        const std::int32_t second = findIslandRoot(parent, entry.triangles[1]);
        parent[std::size_t(second)] = first;
        if (joined)
            joined(entry);
    }
    topology.islands.resize(mesh.triangleCount);
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
        topology.islands[t] = base + findIslandRoot(parent, std::int32_t(t));
}

std::int64_t rasteriseTexels(const std::array<QVector2D, 3>& p, int width, int height,
                             const std::function<void(std::int64_t)>& before,
                             const std::function<void(std::int64_t)>& visit)
{
    const float area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[1].y() - p[0].y()) * (p[2].x() - p[0].x());
    if (!(std::abs(area) >= 1e-12f))
        return 0;
    const float lastX = float(width - 1), lastY = float(height - 1);
    const auto clamped = [](float v, float high) { return std::clamp(v, 0.0f, high); };
    const int x0 = int(std::floor(clamped(std::min({p[0].x(), p[1].x(), p[2].x()}), lastX)));
    const int x1 = int(std::ceil(clamped(std::max({p[0].x(), p[1].x(), p[2].x()}), lastX)));
    const int y0 = int(std::floor(clamped(std::min({p[0].y(), p[1].y(), p[2].y()}), lastY)));
    const int y1 = int(std::ceil(clamped(std::max({p[0].y(), p[1].y(), p[2].y()}), lastY)));
    const std::int64_t count = std::int64_t(x1 - x0 + 1) * std::int64_t(y1 - y0 + 1);
    if (before)
        before(count);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float b1 = ((p[2].y() - p[0].y()) * (px - p[0].x()) - (p[2].x() - p[0].x()) * (py - p[0].y())) / area;
            const float b2 = ((p[1].x() - p[0].x()) * (py - p[0].y()) - (p[1].y() - p[0].y()) * (px - p[0].x())) / area;
            if (b1 >= 0.0f && b2 >= 0.0f && b1 + b2 <= 1.0f)
                visit(std::int64_t(y) * width + x);
        }
    return count;
}

bool bilinearSeamSide(const QVector2D& uv, int width, int height, const QVector3D& normal, const QVector3D& tangent,
                      const QVector3D& bitangent, SeamSide& side)
{
    const float x = uv.x() * float(width) - 0.5f, y = (1.0f - uv.y()) * float(height) - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    if (!(fx0 >= 0.0f && fy0 >= 0.0f && fx0 + 1.0f < float(width) && fy0 + 1.0f < float(height)))
        return false;
    const int x0 = int(fx0), y0 = int(fy0);
    const float fx = x - fx0, fy = y - fy0;
    side.texels = {y0 * width + x0, y0 * width + x0 + 1, (y0 + 1) * width + x0, (y0 + 1) * width + x0 + 1};
    side.weights = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    side.normal = normal;
    side.tangent = tangent;
    side.bitangent = bitangent;
    return true;
}

bool seamSideAt(const Document& document, const Document::Object& object, const SeamTopology& topology,
                std::uint32_t triangle, std::uint32_t low, std::uint32_t high, float t, int width, int height,
                const std::vector<std::int32_t>& islands, const std::function<bool(std::size_t)>& covered,
                SeamSide& side)
{
    const Mesh& mesh = *object.mesh;
    const TangentFrame frame = tangentFrameAt(object, low, high, thirdCorner(mesh, triangle, low, high), t, 0.0f);
    if (!(frame.tangent.lengthSquared() > 0.9f))
        return false;
    const QVector2D uv = (1.0f - t) * tileUv(document, mesh, low) + t * tileUv(document, mesh, high);
    return bilinearSeamSide(uv, width, height, frame.normal, frame.tangent, frame.bitangent, side)
        && sideStaysOnIsland(side, islands, topology.islands[triangle], covered);
}

void rasteriseObjectIslands(const Document& document, const Document::Object& object, SeamTopology& topology,
                            std::int32_t base, int width, int height, std::vector<std::int32_t>& islands,
                            const std::function<void(std::int64_t)>& countTexels, const CancelFlag& cancel)
{
    const Mesh& mesh = *object.mesh;
    topology.object = &object;
    buildSeamEdges(mesh, topology.edges, cancel);
    assignIslands(document, topology, base);
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        if (t % 1024 == 0)
            throwIfCanceled(cancel);
        std::array<QVector2D, 3> points;
        for (int k = 0; k < 3; ++k)
            points[std::size_t(k)] = texelPoint(tileUv(document, mesh, triangleCorner(mesh, t, k)), width, height);
        const std::int32_t island = topology.islands[t];
        rasteriseTexels(points, width, height, countTexels, [&](std::int64_t i) {
            if (islands[std::size_t(i)] < 0)
                islands[std::size_t(i)] = island;
        });
    }
}

void growIslands(std::vector<std::int32_t>& islands, int width, int height, int passes, const CancelFlag& cancel)
{
    for (int pass = 0; pass < passes; ++pass) {
        throwIfCanceled(cancel);
        const std::vector<std::int32_t> previous = islands;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::int64_t i = std::int64_t(y) * width + x;
                if (previous[std::size_t(i)] >= 0)
                    continue;
                std::int32_t found = -1;
                if (x > 0 && previous[std::size_t(i - 1)] >= 0)
                    found = previous[std::size_t(i - 1)];
                else if (x + 1 < width && previous[std::size_t(i + 1)] >= 0)
                    found = previous[std::size_t(i + 1)];
                else if (y > 0 && previous[std::size_t(i - width)] >= 0)
                    found = previous[std::size_t(i - width)];
                else if (y + 1 < height && previous[std::size_t(i + width)] >= 0)
                    found = previous[std::size_t(i + width)];
                islands[std::size_t(i)] = found;
            }
    }
}

double angleDegrees(const QVector3D& a, const QVector3D& b)
{
    const double ax = a.x(), ay = a.y(), az = a.z(), bx = b.x(), by = b.y(), bz = b.z();
    const double dot = ax * bx + ay * by + az * bz;
    const double lengths = std::sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
    return std::acos(std::clamp(dot / std::max(lengths, 1e-20), -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
}

} // namespace Bake
