#include "bake/engine/low_uv_atlas.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Bake {

namespace {

// A float that does not fit a 32-bit integer reads as the most negative one, which empties a range
// when it is the upper bound.
std::int32_t toInt(float value)
{
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);
}

} // namespace

LowUvAtlas buildLowUvAtlas(const Document& document, std::int32_t width, std::int32_t height, std::int32_t padding)
{
    LowUvAtlas atlas;
    atlas.width = std::max(0, width);
    atlas.height = std::max(0, height);
    atlas.padding = padding;
    const std::int64_t W = atlas.width, H = atlas.height;
    atlas.sources.assign(std::size_t(W * H), -1);
    if (W == 0 || H == 0)
        return atlas;

    const QString corners = QStringLiteral("triangleCorners");
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh || object.mesh->uvView.isEmpty())
            continue;
        const Mesh& mesh = *object.mesh;
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            QVector2D p[3];
            for (int k = 0; k < 3; ++k) {
                const QVector2D uv = mesh.vec2At(mesh.uintAt(corners, t, k));
                p[k] = QVector2D(uv.x() * float(W), uv.y() * float(H));
            }
            const float h = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
            if (!(std::abs(h) >= 1e-12f))
                continue;
            const float minX = std::min({p[0].x(), p[1].x(), p[2].x()}), maxX = std::max({p[0].x(), p[1].x(), p[2].x()});
            const float minY = std::min({p[0].y(), p[1].y(), p[2].y()}), maxY = std::max({p[0].y(), p[1].y(), p[2].y()});
            const std::int64_t row0 = std::max<std::int64_t>(toInt(std::floor(minY)), 0);
            const std::int64_t row1 = std::min<std::int64_t>(toInt(std::ceil(maxY)), H - 1);
            const std::int64_t col0 = std::max<std::int64_t>(toInt(std::floor(minX)), 0);
            const std::int64_t col1 = std::min<std::int64_t>(toInt(std::ceil(maxX)), W - 1);
            for (std::int64_t k = row0; k <= row1; ++k)
                for (std::int64_t c = col0; c <= col1; ++c) {
                    const float x = float(c) + 0.5f, y = float(k) + 0.5f;
                    const float w1 = ((p[2].y() - p[0].y()) * (x - p[0].x()) - (p[2].x() - p[0].x()) * (y - p[0].y())) / h;
                    const float w2 = ((p[1].x() - p[0].x()) * (y - p[0].y()) - (p[1].y() - p[0].y()) * (x - p[0].x())) / h;
                    if (!(w1 >= 0.0f && w2 >= 0.0f && w1 + w2 <= 1.0f))
                        continue;
                    const std::int64_t index = W * (H - 1 - k) + c;
                    if (atlas.sources[std::size_t(index)] >= 0 && w1 > 1e-5f && w2 > 1e-5f && w1 + w2 < 0.99999f)
                        atlas.overlap = true;
                    atlas.sources[std::size_t(index)] = std::int32_t(index);
                }
        }
    }

    std::vector<std::int64_t> frontier;
    const auto uncovered = [&](std::int64_t index) { return atlas.sources[std::size_t(index)] < 0; };
    for (std::int64_t index = 0; index < W * H; ++index) {
        if (uncovered(index))
            continue;
        const std::int64_t row = index / W, column = index % W;
        if ((column > 0 && uncovered(index - 1)) || (column + 1 < W && uncovered(index + 1))
            || (row > 0 && uncovered(index - W)) || (row + 1 < H && uncovered(index + W)))
            frontier.push_back(index);
    }
    std::vector<std::int64_t> next;
    for (std::int32_t ring = 0; ring < padding && !frontier.empty(); ++ring) {
        next.clear();
        for (const std::int64_t index : frontier) {
            const std::int64_t row = index / W, column = index % W;
            const std::int32_t source = atlas.sources[std::size_t(index)];
            const auto grow = [&](std::int64_t neighbour) {
                if (uncovered(neighbour)) {
                    atlas.sources[std::size_t(neighbour)] = source;
                    next.push_back(neighbour);
                }
            };
            if (column > 0)
                grow(index - 1);
            if (column + 1 < W)
                grow(index + 1);
            if (row > 0)
                grow(index - W);
            if (row + 1 < H)
                grow(index + W);
        }
        frontier.swap(next);
    }
    return atlas;
}

} // namespace Bake
