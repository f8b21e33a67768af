// The reference of a Low and the snapping of world points onto it: the part of the surface hits that the
// loop tools and the Loop Cut need. Point snapping honours the view's snap target in its simplest form:
// the grid and increment targets round to the snap step, every other target takes the closest point of
// the reference surface (under its isolation filter), lifted along its normal by the surface offset.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/viewport.h"

#include <cmath>

namespace Retopo {

const Object* Editor::referenceObject(const Object& target) const
{
    const Viewport* view = viewport();
    if (!view || target.parentId.isEmpty())
        return nullptr;
    for (const Object& object : view->objects)
        if (object.id == target.parentId)
            return object.visible ? &object : nullptr;
    return nullptr;
}

QVector3D Editor::snapWorldPoint(const Object* reference, const QVector3D& point, const QVector3D& referencePoint) const
{
    Q_UNUSED(referencePoint);
    const Viewport* view = viewport();
    if (!view)
        return point;
    if (view->snapTarget == QLatin1String("grid") || view->snapTarget == QLatin1String("increment")) {
        const double step = view->snapStep;
        if (!(step > 0))
            return point;
        QVector3D snapped;
        for (int k = 0; k < 3; ++k)
            snapped[k] = float(std::round(double(point[k]) / step) * step);
        return snapped;
    }
    if (!reference || !reference->geometry || !reference->geometry->hasLookup())
        return point;
    QVector3D position;
    const QVector3D normal = reference->geometry->closestPoint(point, &position, view->isolationFilter(reference));
    if (normal.lengthSquared() <= 0)
        return point;
    const QVector3D lifted = position + normal * view->surfaceOffset;
    if (!std::isfinite(lifted.x()) || !std::isfinite(lifted.y()) || !std::isfinite(lifted.z()))
        return point;
    return lifted;
}

} // namespace Retopo
