#pragma once

// What the UV seam passes share: the edge table of a Low mesh, its UV islands, the island raster, the
// normal map texel codec and the group and UV window rules that decide which Low objects take part.

#include "bake/model/document.h"

#include <QImage>
#include <QJsonObject>
#include <QVector2D>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace Bake {

// One edge of a Low mesh: the first two triangle sides that use it and how many sides use it in all.
// Only edges with exactly two uses join islands or form seams.
struct SeamEdgeEntry {
    std::array<std::int32_t, 2> triangles{-1, -1};
    std::array<std::int32_t, 2> lowCorners{-1, -1};  // each use's corner at the lower vertex
    std::array<std::int32_t, 2> highCorners{-1, -1}; // each use's corner at the higher vertex
    std::uint32_t count = 0;
};

// Keyed by (lower vertex, higher vertex), ordered by lower then higher vertex.
using SeamEdgeTable = std::map<std::pair<std::uint32_t, std::uint32_t>, SeamEdgeEntry>;

struct SeamTopology {
    const Document::Object* object = nullptr;
    SeamEdgeTable edges;
    std::vector<std::int32_t> islands; // global island id of each triangle
};

// The bilinear footprint of one point on one side of a seam, with the world frame of the point.
struct SeamSide {
    std::array<std::int32_t, 4> texels{};
    std::array<float, 4> weights{};
    QVector3D normal, tangent, bitangent;
};

// The bilinear footprint of a map point (UV, V up) of a width x height map with the given frame; false
// when the 2 x 2 texels it needs leave the map.
bool bilinearSeamSide(const QVector2D& uv, int width, int height, const QVector3D& normal, const QVector3D& tangent,
                      const QVector3D& bitangent, SeamSide& side);
// The side of a seam at fraction t along the triangle's UV edge low -> high: its tangent frame and bilinear
// footprint. False when the frame degenerates, the footprint leaves the map, or it weighs a texel off the
// triangle's island or not covered.
bool seamSideAt(const Document& document, const Document::Object& object, const SeamTopology& topology,
                std::uint32_t triangle, std::uint32_t low, std::uint32_t high, float t, int width, int height,
                const std::vector<std::int32_t>& islands, const std::function<bool(std::size_t)>& covered,
                SeamSide& side);
// Whether every texel the side weighs (above 1e-6) lies on `island` and is covered.
template <typename Covered>
bool sideStaysOnIsland(const SeamSide& side, const std::vector<std::int32_t>& islands, std::int32_t island,
                       const Covered& covered)
{
    for (int q = 0; q < 4; ++q) {
        const std::size_t texel = std::size_t(side.texels[std::size_t(q)]);
        if (side.weights[std::size_t(q)] > 1e-6f && (islands[texel] != island || !covered(texel)))
            return false;
    }
    return true;
}

// Channel signs of the "normal_base" entry ("flipX", "flipY", "flipZ"; the last entry with that id wins).
std::array<float, 3> normalChannelSigns(const QJsonObject& settings);
// The last entry of the settings' "maps" with this id; empty when there is none.
QJsonObject mapEntry(const QJsonObject& settings, const QString& id);

inline float decodeNormalByte(int byte, float sign) { return (float(byte) / 127.5f - 1.0f) * sign; }
int encodeNormalComponent(float value, float sign);

// Whether the object's group (looked up by name) is enabled and not "incomplete".
bool isInEnabledCompleteGroup(const Document& document, const Document::Object& object);
// The corner's UV in the document's UV window (a UDIM tile bake moves the origin to its tile).
QVector2D tileUv(const Document& document, const Mesh& mesh, std::uint32_t corner);
// Texel-space point of a tile UV on a width x height map (row 0 at the top).
inline QVector2D texelPoint(const QVector2D& uv, int width, int height)
{
    return {uv.x() * float(width), (1.0f - uv.y()) * float(height)};
}

std::uint32_t triangleCorner(const Mesh& mesh, std::uint32_t triangle, int slot);
std::uint32_t cornerVertex(const Mesh& mesh, std::uint32_t corner);
// The corner of the triangle that is neither `a` nor `b`.
std::uint32_t thirdCorner(const Mesh& mesh, std::uint32_t triangle, std::uint32_t a, std::uint32_t b);

// Enters every triangle side into the table; the cancel flag is polled every 4,096 triangles.
void buildSeamEdges(const Mesh& mesh, SeamEdgeTable& edges, const CancelFlag& cancel);
// Whether both uses of an edge meet at the same tile UVs at both ends.
bool isUvContinuous(const Document& document, const Mesh& mesh, const SeamEdgeEntry& entry);
// Union-find root with path halving.
std::int32_t findIslandRoot(std::vector<std::int32_t>& parent, std::int32_t triangle);
// Joins the triangles across UV-continuous edges and numbers the islands from `base`; `joined` is told
// about every edge that joined two triangles.
void assignIslands(const Document& document, SeamTopology& topology, std::int32_t base,
                   const std::function<void(const SeamEdgeEntry&)>& joined = {});

// Rasterises a triangle's texel-space corners: every texel whose centre passes the barycentric test is
// handed to `visit`. Returns the scanned rectangle's texel count (0 for a degenerate triangle); `before`,
// when set, sees that count before the scan and may throw.
std::int64_t rasteriseTexels(const std::array<QVector2D, 3>& points, int width, int height,
                             const std::function<void(std::int64_t)>& before,
                             const std::function<void(std::int64_t)>& visit);
// Builds the object's seam edges and islands (numbered from `base`) into `topology`, then rasterises its
// triangles into `islands` (texel -> island, the first triangle to cover a texel wins); `countTexels` sees
// each triangle's scanned texel count first and may throw to enforce a budget.
void rasteriseObjectIslands(const Document& document, const Document::Object& object, SeamTopology& topology,
                            std::int32_t base, int width, int height, std::vector<std::int32_t>& islands,
                            const std::function<void(std::int64_t)>& countTexels, const CancelFlag& cancel);
// Gives every texel without an island the island of its first neighbour (left, right, up, down) that has
// one in the previous pass; `passes` times, the cancel flag polled before each pass.
void growIslands(std::vector<std::int32_t>& islands, int width, int height, int passes, const CancelFlag& cancel);

// tangent * x + bitangent * y + normal * z of the side's filtered value, not normalised.
QVector3D footprintWorldNormal(const std::vector<QVector3D>& values, const SeamSide& side);

// The angle in degrees between two vectors, 0 for a zero vector.
double angleDegrees(const QVector3D& a, const QVector3D& b);

} // namespace Bake
