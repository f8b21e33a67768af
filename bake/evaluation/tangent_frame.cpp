#include "bake/evaluation/tangent_frame.h"

namespace Bake {

TangentFrame tangentFrameAt(const Document::Object& object, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                            float b1, float b2)
{
    const float b0 = 1.0f - b1 - b2;
    const Mesh& mesh = *object.mesh;
    TangentFrame frame;
    frame.normal = (b0 * object.worldCornerNormal(c0) + b1 * object.worldCornerNormal(c1)
                    + b2 * object.worldCornerNormal(c2))
                       .normalized();

    const QString tangents = QStringLiteral("tangents");
    const QString signs = QStringLiteral("tangentSigns");
    // Low meshes carry tangents from loading; without them the frame has no tangent rather than garbage.
    QVector3D t;
    float sign = 0.0f;
    if (mesh.views.contains(tangents)) {
        t = b0 * mesh.vec3At(tangents, c0) + b1 * mesh.vec3At(tangents, c1) + b2 * mesh.vec3At(tangents, c2);
        sign = b0 * mesh.floatAt(signs, c0, 0) + b1 * mesh.floatAt(signs, c1, 0) + b2 * mesh.floatAt(signs, c2, 0);
    }
    t = object.matrix.mapVector(t);
    frame.tangent = (t - frame.normal * QVector3D::dotProduct(frame.normal, t)).normalized();
    const float handedness = sign < 0.0f ? -object.handedness : object.handedness;
    frame.bitangent = handedness * QVector3D::crossProduct(frame.normal, frame.tangent);
    return frame;
}

} // namespace Bake
