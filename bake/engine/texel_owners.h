#pragma once

// Per bake phase: a setup record for every Low triangle that can contribute, and the texel owner raster
// that says which of them covers each texel centre.

#include "bake/engine/low_triangle.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Bake {

// A bake failure that callers can tell apart without parsing its message; the code goes into the
// failed bake's report as "errorCode".
class CodedError : public std::runtime_error {
public:
    CodedError(const QString& code, const std::string& message) : std::runtime_error(message), code_(code) {}
    const QString& code() const { return code_; }

private:
    QString code_;
};

// One accepted Low triangle; its position in the setup list is its owner index.
struct LowTriangleSetup {
    LowTriangle triangle;
    float x[3] = {};    // corner texel positions, rows counted upwards from the UV window's origin
    float y[3] = {};
    float area2 = 0.0f; // twice the signed texel-space area
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0; // texel box, inclusive
    std::int32_t sequence = 0;      // running number among all triangles visited, skipped ones included
    std::int32_t triangleIndex = 0; // within its object
    QString group;
    float maxRayDistance = 0.0f;
    float rayEpsilon = 0.0f;
};

struct TexelOwnershipOptions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool checkUvOverlap = false;
    // The plan's raster budget and bytes per texel; every accepted triangle is charged against the same budget.
    std::int64_t rasterBudget = 0;
    std::int64_t bytesPerTexel = 0;
    // Half the diagonal of each group's High and Low box, by group name; a missing name reads as 0.
    QHash<QString, float> groupScale;
};

struct TexelOwnership {
    std::vector<LowTriangleSetup> triangles;
    // width x height owner indices, index 0 the top-left texel; -1 where no triangle covers the centre.
    std::vector<std::int32_t> owners;
    std::uint32_t outsideTileTriangles = 0;
};

// Throws "Canceled", "Bake exceeds the 3 GiB raster budget including Low triangle data", "Overlapping Low UV
// surfaces; separate texture sets or resolve the overlap" and, as a CodedError with "UV_NO_SAMPLE_COVERAGE",
// "No Low UV coverage in the 0–1 tile; move the intended islands into this tile.".
TexelOwnership setupTexelOwnership(const Document& document, const TexelOwnershipOptions& options,
                                   const CancelFlag& cancel);

} // namespace Bake
