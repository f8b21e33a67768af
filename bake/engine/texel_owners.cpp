#include "bake/engine/texel_owners.h"

#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>

namespace Bake {

namespace {

constexpr std::int64_t kBytesPerTriangle = 784;

const Document::Group* lastGroupNamed(const Document& document, const QString& name)
{
    const Document::Group* found = nullptr;
    for (const Document::Group& group : document.groups)
        if (group.name == name)
            found = &group;
    return found;
}

// floor or ceil of a clamped bound, as an integer within [low, high].
std::int32_t clampedInt(double value, std::int32_t low, std::int32_t high)
{
    if (!(value >= low))
        return low;
    if (!(value <= high))
        return high;
    return std::int32_t(value);
}

} // namespace

TexelOwnership setupTexelOwnership(const Document& document, const TexelOwnershipOptions& options,
                                   const CancelFlag& cancel)
{
    const std::int64_t width = options.width, height = options.height;
    const float uOrigin = document.uvTileOffsetU, vOrigin = document.uvTileOffsetV, scale = document.uvTileScale;
    const std::int64_t rasterBytes = options.bytesPerTexel * width * height;
    TexelOwnership result;
    std::int32_t sequence = 0;
    const QString corners = QStringLiteral("triangleCorners");

    for (std::size_t o = 0; o < document.objects.size(); ++o) {
        const Document::Object& object = document.objects[o];
        if (object.role != QLatin1String("low") || !object.mesh)
            continue;
        const Document::Group* group = lastGroupNamed(document, object.group);
        if (!group || !group->enabled || group->status == QLatin1String("incomplete"))
            continue;
        const Mesh& mesh = *object.mesh;
        const float groupScale = options.groupScale.value(object.group, 0.0f);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t, ++sequence) {
            throwIfCanceled(cancel);
            LowTriangleSetup setup;
            for (int c = 0; c < 3; ++c) {
                const QVector2D uv = mesh.uvView.isEmpty() ? QVector2D() : mesh.vec2At(mesh.uintAt(corners, t, c));
                setup.x[c] = scale * (uv.x() - uOrigin) * float(width);
                setup.y[c] = (uv.y() - vOrigin) * scale * float(height);
            }
            setup.area2 = (setup.x[1] - setup.x[0]) * (setup.y[2] - setup.y[0])
                          - (setup.x[2] - setup.x[0]) * (setup.y[1] - setup.y[0]);
            if (std::abs(setup.area2) < 1e-12f)
                continue;
            const float minX = std::min({setup.x[0], setup.x[1], setup.x[2]});
            const float maxX = std::max({setup.x[0], setup.x[1], setup.x[2]});
            const float minY = std::min({setup.y[0], setup.y[1], setup.y[2]});
            const float maxY = std::max({setup.y[0], setup.y[1], setup.y[2]});
            if (maxX <= 0.0f || minX >= float(width) || maxY <= 0.0f || minY >= float(height)) {
                ++result.outsideTileTriangles;
                continue;
            }
            const std::int32_t lastColumn = std::int32_t(width - 1), lastRow = std::int32_t(height - 1);
            setup.x0 = clampedInt(std::floor(std::max(double(minX), 0.0)), 0, lastColumn);
            setup.x1 = clampedInt(std::ceil(std::min(double(maxX), double(lastColumn))), 0, lastColumn);
            setup.y0 = clampedInt(std::floor(std::max(double(minY), 0.0)), 0, lastRow);
            setup.y1 = clampedInt(std::ceil(std::min(double(maxY), double(lastRow))), 0, lastRow);
            setup.triangle = prepareLowTriangle(document, std::int32_t(o), t);
            setup.sequence = sequence;
            setup.triangleIndex = std::int32_t(t);
            setup.group = object.group;
            setup.maxRayDistance = group->rayDistance > 0.0 ? float(group->rayDistance) : std::max(0.001f, 4.0f * groupScale);
            setup.rayEpsilon = std::max(1e-7f, groupScale * 1e-7f);
            if ((std::int64_t(result.triangles.size()) + 1) * kBytesPerTriangle + rasterBytes > options.rasterBudget)
                throw std::runtime_error("Bake exceeds the 3 GiB raster budget including Low triangle data");
            result.triangles.push_back(std::move(setup));
        }
    }

    result.owners.assign(std::size_t(width * height), -1);
    bool covered = false;
    for (std::size_t i = 0; i < result.triangles.size(); ++i) {
        throwIfCanceled(cancel);
        const LowTriangleSetup& setup = result.triangles[i];
        const float e1x = setup.x[1] - setup.x[0], e1y = setup.y[1] - setup.y[0];
        const float e2x = setup.x[2] - setup.x[0], e2y = setup.y[2] - setup.y[0];
        for (std::int32_t j = setup.y0; j <= setup.y1; ++j) {
            throwIfCanceled(cancel);
            const std::int64_t rowStart = (height - 1 - j) * width;
            for (std::int32_t k = setup.x0; k <= setup.x1; ++k) {
                const float dx = float(k) + 0.5f - setup.x[0], dy = float(j) + 0.5f - setup.y[0];
                const float b1 = (dx * e2y - dy * e2x) / setup.area2;
                const float b2 = (e1x * dy - e1y * dx) / setup.area2;
                if (!(b1 >= 0.0f && b2 >= 0.0f && b1 + b2 <= 1.0f))
                    continue;
                std::int32_t& owner = result.owners[std::size_t(rowStart + k)];
                if (options.checkUvOverlap && owner >= 0 && owner != std::int32_t(i) && b1 > 1e-5f && b2 > 1e-5f
                    && b1 + b2 < 0.99999f)
                    throw std::runtime_error(
                        "Overlapping Low UV surfaces; separate texture sets or resolve the overlap");
                if (owner < 0) {
                    owner = std::int32_t(i);
                    covered = true;
                }
            }
        }
    }
    if (!covered)
        throw CodedError(QStringLiteral("UV_NO_SAMPLE_COVERAGE"),
                         "No Low UV coverage in the 0\u20131 tile; move the intended islands into this tile.");
    return result;
}

} // namespace Bake
