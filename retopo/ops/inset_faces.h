#pragma once

// Inset (or outset) of selected faces: each connected region (or each face alone) shrinks in its own plane
// and is pushed along its normals, and a ring of quads joins it to the untouched mesh. The per-corner
// data (normals, UV layers with their ids, seams and shape constraints) follows the new corners.

#include "geometry/topology.h"

#include <QString>

#include <array>
#include <cstdint>
#include <set>

namespace Retopo {

struct InsetParameters {
    double thickness = 0;   // the inset distance, 0 to 1e12
    double depth = 0;       // the push along the normals, magnitude at most 1e12
    bool individual = false; // every face on its own
    bool boundary = true;    // also inset along open mesh borders
    bool even = true;        // constant width around corners
    bool relative = false;   // thickness scaled by the local rim edge length
    bool outset = false;     // outward instead of inward
};

// One rim edge of a region: its ends in the winding of the region face, that face, the unit direction
// into the face and the edge length.
struct InsetRim {
    std::uint32_t a = 0, b = 0;
    std::uint32_t face = 0;
    std::array<double, 3> inward{0, 0, 0};
    double length = 0;
};

// Insets the selected faces of `base` into `result`. Empty on success, else "SELECTION_REQUIRED",
// "INVALID_ARGUMENT", "RESOURCE_LIMIT", "NON_MANIFOLD", "SCOPE_UNSUPPORTED", "QUALITY_CHECK_FAILED" or
// "INVALID_UV_DATA", with `result` and `selection` untouched. `selection` (may be null) receives the inset
// region faces, which are the faces to select afterwards.
QString insetFaces(const Topology& base, const std::set<std::uint32_t>& faces, const InsetParameters& parameters,
                   Topology& result, std::set<std::uint32_t>* selection = nullptr);

// The inset every editor inset goes through: the faces as signed indices (a negative one is refused with
// "INVALID_ARGUMENT"), the rest as insetFaces without the selection.
QString computeInset(const Topology& base, const std::set<int>& faces, const InsetParameters& parameters,
                     Topology& result);

} // namespace Retopo
