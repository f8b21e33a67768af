#include "meshio/face_mode.h"

#include "geometry/triangulate.h"

namespace Retopo {

void appendFace(Geometry& geometry, const Polygon& polygon, FaceMode mode, const CancelFlag& cancel)
{
    if (mode == FaceMode::Strict)
        triangulateFace(geometry, polygon, cancel);
    else
        geometry.appendPolygonSkipping(polygon, cancel);
}

} // namespace Retopo
