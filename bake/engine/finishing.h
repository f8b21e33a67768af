#pragma once

// Finishing one map: map space, soften, renormalisation, padding, encoding and the seam steps.

#include "bake/engine/filter_pass.h"

#include <QString>
#include <QVector4D>

#include <cstdint>
#include <vector>

namespace Bake {

// The texel in its map's final space: "world_space_normals" and "position" are rotated (and flipped,
// and scaled to the position sphere); every other map, and any texel with w <= 0, is unchanged.
QVector4D applyMapSpace(const MapSpaceContext& space, const QString& mapId, const QVector4D& texel);

// The normal that padding writes at `target`, continued from the gradient of the source's own triangle
// around `source`; the source value itself when the fit is degenerate or bends too far.
QVector4D extrapolatePaddedNormal(const std::vector<QVector4D>& texels, int width, int height,
                                  const std::vector<std::uint8_t>& inputMask, const std::vector<int>& owners,
                                  std::int64_t target, std::int64_t source);

// The gutter texels of ring padding, and the order they are visited in. Both give the same texels.
enum class PaddingScan {
    Rings,    // every texel of the image is looked at in each ring
    Frontier, // only the uncovered neighbours of the last ring, in index order
};

struct PaddingInput {
    std::vector<QVector4D>* texels = nullptr;
    std::vector<std::uint8_t>* working = nullptr;  // 2 is written where a ring fills
    std::vector<std::int64_t>* sources = nullptr;  // normal maps: padding source per texel, else null
    const std::vector<std::uint8_t>* inputMask = nullptr;
    const std::vector<int>* owners = nullptr;
    int width = 0;
    int height = 0;
    CancelFlag cancel;
};

// Grows `rings` one-texel rings through 4-neighbours. Throws "Canceled" before a ring.
void padInRings(const PaddingInput& input, int rings, PaddingScan scan = PaddingScan::Frontier);

// Finishes the job's raster into its image, with `padding` rings (0..128) and `soften` from the bake
// settings. Throws "Canceled" and the failures of the seam steps.
void finishMap(FilterJob& job, FilterContext& context, int padding, double soften);

} // namespace Bake
