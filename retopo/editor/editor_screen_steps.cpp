// The screen steps the editor's topology operations share: the side of a screen line a point is drawn on,
// the world point under a widget position at a given view depth, and the message of a refused region edit.

#include "retopo/editor/editor.h"

#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

namespace Retopo {

double Editor::screenSideOfLine(const QVector3D& point, const QPointF& linePoint, const QPointF& direction) const
{
    return screenSideOfPoint(projectToScreen(point), linePoint, direction);
}

bool Editor::unprojectAtDepth(const QPointF& screen, const QVector3D& depthPoint, QVector3D& output) const
{
    const Viewport* view = viewport();
    if (!view)
        return false;
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    bool invertible = false;
    const QMatrix4x4 inverse = viewMatrix.inverted(&invertible);
    if (!invertible)
        return false;
    const QVector3D eye = viewMatrix.map(depthPoint);
    if (!(eye.z() < 0) || view->width() <= 0 || view->height() <= 0)
        return false;
    const double scale = view->orthographic ? 1.0 : -double(eye.z());
    const double x = (2.0 * screen.x() / view->width() - 1.0) * scale / double(projection(0, 0));
    const double y = (1.0 - 2.0 * screen.y() / view->height()) * scale / double(projection(1, 1));
    output = inverse.map(QVector3D(float(x), float(y), eye.z()));
    return view->isPointVisible(output, nullptr);
}

void Editor::reportRegionFailure()
{
    const Viewport* view = viewport();
    if (view && view->messageCallback)
        view->messageCallback(QStringLiteral("Cannot modify this region without invalid or overlapping faces"));
}

} // namespace Retopo
