#pragma once

#include "geometry/topology.h"

#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Retopo {

// Symmetry works in a frame whose symmetry planes are the coordinate planes through the origin.
// Axis mask: bit 1 is the X plane (x = 0), bit 2 the Y plane, bit 4 the Z plane; other bits are
// ignored. A combination j (1..7, every bit inside the mask) names one mirror image; loops over the
// images always visit them in ascending order.
constexpr int kSymmetryX = 1;
constexpr int kSymmetryY = 2;
constexpr int kSymmetryZ = 4;

// Whether `combination` names a mirror image of `axisMask`.
inline bool isMirrorCombination(int combination, int axisMask)
{
    return combination >= 1 && combination <= 7 && (combination & ~(axisMask & 7)) == 0;
}

// A face carried across an odd number of planes has its corner order reversed so it keeps facing out.
inline bool isOddCombination(int combination)
{
    return ((combination & 1) + ((combination >> 1) & 1) + ((combination >> 2) & 1)) % 2 == 1;
}

// Negates the coordinates of the planes in `combination` by flipping their sign bit (0 becomes -0).
QVector3D mirrorPosition(const QVector3D& point, int combination);

// The distance under which two points count as one: max(1e-7, 1e-6 x the largest position length).
float symmetryTolerance(const std::vector<QVector3D>& positions);
float symmetryTolerance(const std::vector<QVector3D>& a, const std::vector<QVector3D>& b);

// Squared distance in single precision, summed y, x, z. Every "same point" test of the symmetry code
// goes through it so that all searches agree to the last bit.
inline float symmetryDistanceSquared(const QVector3D& p, const QVector3D& q)
{
    const float dx = p.x() - q.x();
    const float dy = p.y() - q.y();
    const float dz = p.z() - q.z();
    return dy * dy + dx * dx + dz * dz;
}

// Uniform hash grid over a position array, used for every search for the same point. The grid
// watches the array without owning it; points appended to it later are found only once inserted.
class PointGrid {
public:
    struct CellKey {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t z = 0;
        bool operator==(const CellKey&) const = default;
        auto operator<=>(const CellKey&) const = default;
    };

    struct CellKeyHash {
        std::size_t operator()(const CellKey& key) const;
    };

    // The cell of a point: each coordinate divided by the cell edge, rounded half away from zero.
    // Keys are kept well inside the 64-bit range, so neighbour offsets never overflow; points that far
    // out only share cells, which costs time, never correctness.
    static CellKey cellKey(const QVector3D& point, float cellEdge);

    void build(const std::vector<QVector3D>& positions, float cellEdge);
    void insert(std::uint32_t index);
    // The closest inserted point within the cell edge, or -1. Of equally close points the one in the
    // greatest neighbouring cell wins, and within a cell the one inserted last.
    std::int64_t nearest(const QVector3D& query) const;

    float cellEdge() const { return cellEdge_; }

private:
    float cellEdge_ = 0.0f;
    std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> cells_;
    const std::vector<QVector3D>* points_ = nullptr;
};

// Repeats the edit before -> after on every mirror image of the axis mask: moved vertices move their
// partners, new elements get mirror copies, removed ones remove their counterparts. Unless the caller
// handles attributes itself, UVs, materials and shading are carried from `after` to the result.
Topology mirrorEdit(const Topology& before, const Topology& after, int axisMask, bool attributesHandledByCaller);

// Snaps the vertices the edit created or moved onto the active planes (within snapRadius), optionally
// mirrors the edit, and optionally welds the vertices that now meet on the planes, repairing the mesh.
// `merged`, when given, reports whether the weld merged anything.
Topology symmetrizeEdit(const Topology& before, const Topology& after, int axisMask, float snapRadius, bool mirror,
                        bool weld, bool* merged, bool attributesHandledByCaller);
Topology snapEditToSymmetry(const Topology& before, const Topology& after, int axisMask, float snapRadius, bool weld,
                            bool* merged, bool attributesHandledByCaller);
Topology mirrorEditWelded(const Topology& before, const Topology& after, int axisMask, float snapRadius,
                          bool* merged, bool attributesHandledByCaller);

// Cuts the mesh along the active planes and keeps the source side (negative sourceSide: the negative
// half-space, otherwise the positive one); with `mirror`, rebuilds the other side as its welded
// mirror image. On failure returns false with a message for the user and leaves `output` alone.
bool symmetrizeTopology(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                        QString& error, bool mirror);
bool deleteOppositeSide(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                        QString& error);
// As above with mirroring; when the chosen side is empty it tries the other side once. `sideUsed`
// receives the side (-1 or +1) that succeeded.
bool rebuildSymmetricSide(const Topology& input, int axisMask, int sourceSide, float radius, Topology& output,
                          QString& error, int* sideUsed = nullptr);

// Extends a deletion selection (one bit per vertex, edge and face of the topology) with the mirror
// partners of what is selected, then with every edge and face touching a selected vertex. The
// topology is in its own coordinates; `frame` is the symmetry frame (the identity in global space).
void mirrorDeletionSelection(const Topology& topology, const QMatrix4x4& frame, int axisMask,
                             std::vector<bool>& vertices, std::vector<bool>& edges, std::vector<bool>& faces);

} // namespace Retopo
