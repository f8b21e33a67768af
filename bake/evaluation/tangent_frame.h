#pragma once

// The tangent frame of a Low object at a point of one of its triangles, as the seam passes move
// tangent-space normals between UV islands.

#include "bake/model/document.h"

#include <QVector3D>

#include <cstdint>

namespace Bake {

struct TangentFrame {
    QVector3D normal;
    QVector3D tangent;
    QVector3D bitangent;
};

// Weights b1 (of c1) and b2 (of c2); c0 weighs 1 - b1 - b2. Weights outside [0, 1] extrapolate the frame.
// A blended tangent parallel to the normal gives a zero tangent.
TangentFrame tangentFrameAt(const Document::Object& object, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                            float b1, float b2);

} // namespace Bake
