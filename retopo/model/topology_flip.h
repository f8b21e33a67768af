#pragma once

// The mirror flip of a whole Topology across a plane of a frame: positions reflected, every face wound
// the other way, and every per-corner array reordered so that each corner keeps its data.

#include "geometry/topology.h"

#include <QJsonArray>
#include <QMatrix4x4>
#include <QString>

#include <cstdint>
#include <vector>

namespace Retopo {

// For each entry p of the permutation, the `stride` elements of `array` starting at p * stride.
// Throws std::runtime_error("Invalid corner array size") unless the array holds stride * permutation
// length elements.
QJsonArray permuteCornerArray(const std::vector<std::uint32_t>& permutation, const QJsonArray& array, int stride);

// Reflects `source` across the plane through the frame's origin normal to its axis (0 X, 1 Y, 2 Z).
// Empty on success (the result in `output`), else "INVALID_ARGUMENT" or "SCOPE_UNSUPPORTED" with
// `output` untouched. Throws std::runtime_error for a per-corner array of the wrong length and passes
// on the exceptions of the UV constraint conversion.
QString flipTopology(const Topology& source, unsigned axis, const QMatrix4x4& frame, Topology& output);

} // namespace Retopo
