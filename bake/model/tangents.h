#pragma once

// MikkTSpace tangents of a Low mesh, as the scene reader and the bakers use them.

#include "geometry/bake_mesh.h"

#include <atomic>
#include <memory>

namespace Bake {

// A compact copy of the mesh (only its own views, not the rest of a shared buffer) with the views
// "tangents" (corner count x 3 float32) and "tangentSigns" (corner count x 1 float32) added and its
// metadata naming them. Throws "Low mesh requires UV for MikkTSpace", "Cannot calculate MikkTSpace"
// and "Canceled".
std::shared_ptr<const Mesh> computeMikkTSpaceTangents(const Mesh& mesh, const std::shared_ptr<std::atomic_bool>& cancel);

} // namespace Bake
