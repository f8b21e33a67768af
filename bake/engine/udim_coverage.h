#pragma once

// Which UDIM tiles the Low UVs cover, and whether a UV triangle overlaps a tile. The tiled baker and
// the cage check of the engine use them, as do the Paint lab, the Bake view and the Bake layers.

#include "bake/model/document.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>

namespace Bake {

// A UV triangle, corners in triangle order, as (u, v).
using UvTriangle = std::array<QPointF, 3>;

struct UdimIssue {
    QString group;
    QString objectId;
    std::uint32_t triangle = 0; // 0 for a problem of the whole object
    QString message;
};

struct UdimCoverage {
    QList<int> tiles;        // ascending tile numbers, 1001..9999
    QList<UdimIssue> issues; // the first 128 problems
    std::uint64_t issueCount = 0;
};

// Scans the Low objects of the groups that will bake. Problems of the UVs are issues, never thrown;
// throws "Canceled".
UdimCoverage checkUdimCoverage(const Document& document, const CancelFlag& cancel);
// Whether the triangle's interior and the tile square [column, column + 1] x [row, row + 1] overlap with
// positive area; touching along an edge or at a point does not count. Either winding.
bool uvTriangleFitsTile(const UvTriangle& uv, int column, int row);
// The corners' UVs in the mesh's active UV layer.
UvTriangle triangleCornerUvs(const Mesh& mesh, std::uint32_t triangle);

} // namespace Bake
