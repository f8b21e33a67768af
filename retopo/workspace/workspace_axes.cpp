// Up axes of mesh files: which formats carry none, and the rotation between two up axes.

#include "retopo/workspace/workspace_axes.h"

#include <QFileInfo>
#include <QStringList>
#include <QVector3D>

#include <cmath>
#include <stdexcept>

namespace Retopo {

bool isAxislessMeshFile(const QString& path)
{
    static const QStringList axisless{QStringLiteral("obj"), QStringLiteral("ply"), QStringLiteral("off"),
                                      QStringLiteral("stl")};
    return axisless.contains(QFileInfo(path).suffix().toLower());
}

QMatrix4x4 axisConversionMatrix(int sourceAxis, int sourceSign, int sceneAxis, int sceneSign)
{
    auto valid = [](int axis, int sign) { return axis >= 0 && axis <= 2 && (sign == 1 || sign == -1); };
    if (!valid(sourceAxis, sourceSign) || !valid(sceneAxis, sceneSign))
        throw std::runtime_error("Invalid coordinate axis");
    QMatrix4x4 matrix;
    if (sourceAxis == sceneAxis && sourceSign == sceneSign)
        return matrix;
    QVector3D from;
    QVector3D to;
    from[sourceAxis] = float(sourceSign);
    to[sceneAxis] = float(sceneSign);
    if (sourceAxis == sceneAxis) {
        // Opposite directions on one axis: a half turn about the next axis.
        QVector3D pivot;
        pivot[(sourceAxis + 1) % 3] = 1.0f;
        matrix.rotate(180.0f, pivot);
    } else {
        // A quarter turn about the axis perpendicular to both.
        matrix.rotate(90.0f, QVector3D::crossProduct(from, to));
    }
    // Exact entries: the rotation only moves unit axes onto unit axes.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            matrix(row, column) = float(std::lround(matrix(row, column)));
    }
    return matrix;
}

} // namespace Retopo
