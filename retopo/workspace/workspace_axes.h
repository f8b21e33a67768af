#pragma once

// Up axes of mesh files: which formats carry none, and the rotation between two up axes.

#include <QMatrix4x4>
#include <QString>

namespace Retopo {

// Whether the file format carries no up-axis information (OBJ, PLY, OFF, STL).
bool isAxislessMeshFile(const QString& path);
// The rotation that takes the source up (axis, sign) onto the scene up; the identity when they are
// equal. Throws std::runtime_error "Invalid coordinate axis" for an axis outside 0..2 or a sign not ±1.
QMatrix4x4 axisConversionMatrix(int sourceAxis, int sourceSign, int sceneAxis, int sceneSign);

} // namespace Retopo
