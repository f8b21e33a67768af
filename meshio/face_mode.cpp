#include "meshio/face_mode.h"

#include "geometry/triangulate.h"

namespace Retopo {

void appendFace(Geometry& geometry, Polygon polygon, FaceMode mode)
{
    if (mode == FaceMode::Strict)
        triangulateFace(geometry, std::move(polygon));
    else
        geometry.appendPolygonSkipping(std::move(polygon));
}

} // namespace Retopo
