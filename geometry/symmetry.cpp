#include "geometry/symmetry.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

// Rounded cell coordinates stay within +-2^62 so that the +-1 neighbour offsets never overflow.
std::int64_t cellCoordinate(float value, float cellEdge)
{
    const float q = value / cellEdge;
    if (std::isnan(q))
        return 0;
    constexpr float limit = 4611686018427387904.0f; // 2^62
    if (q >= limit)
        return std::int64_t(1) << 62;
    if (q <= -limit)
        return -(std::int64_t(1) << 62);
    return std::llround(q);
}

float largestLength(const std::vector<QVector3D>& positions)
{
    float largest = 0.0f;
    for (const QVector3D& p : positions)
        largest = std::max(largest, std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z()));
    return largest;
}

} // namespace

QVector3D mirrorPosition(const QVector3D& point, int combination)
{
    return QVector3D((combination & kSymmetryX) ? -point.x() : point.x(),
                     (combination & kSymmetryY) ? -point.y() : point.y(),
                     (combination & kSymmetryZ) ? -point.z() : point.z());
}

float symmetryTolerance(const std::vector<QVector3D>& positions)
{
    return std::max(1e-7f, 1e-6f * largestLength(positions));
}

float symmetryTolerance(const std::vector<QVector3D>& a, const std::vector<QVector3D>& b)
{
    return std::max(1e-7f, 1e-6f * std::max(largestLength(a), largestLength(b)));
}

std::size_t PointGrid::CellKeyHash::operator()(const CellKey& key) const
{
    std::uint64_t h = std::uint64_t(key.x) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(key.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= std::uint64_t(key.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return std::size_t(h ^ (h >> 31));
}

PointGrid::CellKey PointGrid::cellKey(const QVector3D& point, float cellEdge)
{
    return {cellCoordinate(point.x(), cellEdge), cellCoordinate(point.y(), cellEdge),
            cellCoordinate(point.z(), cellEdge)};
}

void PointGrid::build(const std::vector<QVector3D>& positions, float cellEdge)
{
    cellEdge_ = cellEdge;
    points_ = &positions;
    cells_.clear();
    cells_.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        insert(std::uint32_t(i));
}

void PointGrid::insert(std::uint32_t index)
{
    cells_[cellKey((*points_)[index], cellEdge_)].push_back(index);
}

std::int64_t PointGrid::nearest(const QVector3D& query) const
{
    if (!points_ || cells_.empty())
        return -1;
    const CellKey k = cellKey(query, cellEdge_);
    float best = cellEdge_ * cellEdge_;
    std::int64_t result = -1;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dz = -1; dz <= 1; ++dz) {
                const auto cell = cells_.find(CellKey{k.x + dx, k.y + dy, k.z + dz});
                if (cell == cells_.end())
                    continue;
                for (std::uint32_t index : cell->second) {
                    const float d2 = symmetryDistanceSquared((*points_)[index], query);
                    if (best >= d2) {
                        result = index;
                        best = d2;
                    }
                }
            }
        }
    }
    return result;
}

} // namespace Retopo
