#include "bake/engine/low_triangle.h"

#include "bake/model/cleanup.h"

#include <cmath>

namespace Bake {

LowTriangle prepareLowTriangle(const Document& document, std::int32_t objectIndex, std::uint32_t triangleIndex)
{
    const Document::Object& object = document.objects[std::size_t(objectIndex)];
    const Mesh& mesh = *object.mesh;
    const bool customCage = bool(object.customCage);

    LowTriangle record;
    if (!customCage)
        record.projectionPaint = object.projectionPaint;
    record.objectIndex = objectIndex;
    record.triangleIndex = std::int32_t(triangleIndex);
    for (const Document::Group& group : document.groups)
        if (group.name == object.group)
            record.cageOffset = group.usesSelfSource() ? 0.0f : customCage ? 1.0f : float(group.offset);
    record.matrix = object.matrix;
    record.mirrorSign = object.handedness;
    const QString tangentView = QStringLiteral("tangents");
    const QString signView = QStringLiteral("tangentSigns");
    const QString cornerView = QStringLiteral("triangleCorners");
    record.hasTangents = mesh.views.contains(tangentView);
    const bool hasUv = !mesh.uvView.isEmpty();
    // A painted projection that fits the mesh replaces the adaptive weights.
    const bool fullWeights = customCage || (object.projectionPaint && object.projectionPaint->topologyMatches);

    for (int i = 0; i < 3; ++i) {
        const std::uint32_t corner = mesh.uintAt(cornerView, triangleIndex, i);
        record.cageWeights[i] = fullWeights ? 1.0f : object.cornerCageWeight(corner);
        if (hasUv)
            record.uv[i] = mesh.vec2At(corner);
        record.positions[i] = object.worldCornerPosition(corner);
        record.normals[i] = object.worldCornerNormal(corner);
        record.cageVectors[i] = object.cornerCageVector(corner);
        if (record.hasTangents) {
            record.tangents[i] = mesh.vec3At(tangentView, corner);
            record.tangentSigns[i] = mesh.floatAt(signView, corner, 0);
        }
    }

    const QVector3D edge1 = record.positions[1] - record.positions[0];
    const QVector3D edge2 = record.positions[2] - record.positions[0];
    const float du1 = record.uv[1].x() - record.uv[0].x(), dv1 = record.uv[1].y() - record.uv[0].y();
    const float du2 = record.uv[2].x() - record.uv[0].x(), dv2 = record.uv[2].y() - record.uv[0].y();
    if (!record.hasTangents && hasUv) {
        const float det = dv2 * du1 - du2 * dv1;
        if (std::abs(det) > 1e-15f) {
            record.uvTangent = (edge1 * dv2 - edge2 * dv1) / det;
            // The tangent comes from world positions, whose winding a mirroring matrix reverses against the
            // world normals; without the mirror sign the bitangent of a mirrored object would point down v
            // and its normal maps would bake with green inverted.
            record.uvTangentSign = (det < 0.0f ? -1.0f : 1.0f) * record.mirrorSign;
        }
    }

    const double ex1 = edge1.x(), ey1 = edge1.y(), ez1 = edge1.z();
    const double ex2 = edge2.x(), ey2 = edge2.y(), ez2 = edge2.z();
    const double cx = ey1 * ez2 - ez1 * ey2, cy = ez1 * ex2 - ex1 * ez2, cz = ex1 * ey2 - ey1 * ex2;
    const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double uvArea = std::abs(double(du1) * double(dv2) - double(dv1) * double(du2));
    if (uvArea > 0.0) {
        const double size = std::sqrt(area / uvArea) * (1.0 / 1024.0);
        if (std::isfinite(size) && size > 0.0 && size < 3.4028234663852886e38)
            record.texelWorldSize = float(size);
    }
    record.faceNormal = record.mirrorSign * QVector3D::crossProduct(edge1, edge2).normalized();
    return record;
}

SurfaceSample LowTriangle::sampleAt(float u, float v) const
{
    const float w = 1.0f - u - v;
    const auto blend = [&](const QVector3D (&x)[3]) { return w * x[0] + u * x[1] + v * x[2]; };
    const auto blendScalar = [&](const float (&x)[3]) { return w * x[0] + u * x[1] + v * x[2]; };

    SurfaceSample sample;
    sample.position = blend(positions);
    sample.normal = blend(normals).normalized();
    QVector3D cage[3];
    for (int i = 0; i < 3; ++i)
        cage[i] = positions[i] + cageVectors[i] * cageWeights[i] * cageOffset;
    sample.cageFaceNormal = mirrorSign * QVector3D::crossProduct(cage[1] - cage[0], cage[2] - cage[0]).normalized();
    sample.cageDistance = blendScalar(cageWeights) * cageOffset;
    sample.cageVector = blend(cageVectors);

    QVector3D t;
    if (hasTangents) {
        t = matrix.mapVector(blend(tangents));
        sample.tangentSign = mirrorSign * (blendScalar(tangentSigns) < 0.0f ? -1.0f : 1.0f);
    } else {
        t = uvTangent;
        sample.tangentSign = uvTangentSign;
    }
    sample.tangent = (t - sample.normal * QVector3D::dotProduct(sample.normal, t)).normalized();
    sample.texelWorldSize = texelWorldSize;
    sample.objectIndex = objectIndex;
    sample.triangleIndex = triangleIndex;
    sample.u = u;
    sample.v = v;
    return sample;
}

} // namespace Bake
