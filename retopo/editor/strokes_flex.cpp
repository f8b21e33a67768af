// The Flex profile of an extruded strip: where Bend only turns the extruded profile on screen, Flex lays each
// column back into the surface's tangent plane at its own distance from the start vertex, so that the strip
// keeps its width over curved parts of the reference.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

namespace Retopo {

bool Editor::flexProfilePoint(const Object& reference, const QPointF& middle, double reach, QVector3D& point) const
{
    QVector3D q;
    if (!surfacePointAt(middle, q))
        return false;
    if (!reference.geometry)
        return true;
    const SurfaceFilter filter = viewport()->isolationFilter(&reference);
    const QVector3D n = reference.geometry->closestPoint(q, nullptr, filter).normalized();
    const QVector3D offset = point - q;
    const QVector3D e = offset - n * QVector3D::dotProduct(offset, n);
    if (n.isNull() || e.isNull())
        return true;
    const QVector3D candidate = q + float(reach) * e.normalized();
    const QVector3D snapped = snapWorldPoint(&reference, candidate, nullptr);
    QVector3D hit;
    if (double((snapped - q).length()) <= 1.1 * reach && surfacePointAt(worldToScreen(snapped), hit))
        point = hit;
    return true;
}

} // namespace Retopo
