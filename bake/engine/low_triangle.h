#pragma once

// The world-space context of one Low triangle, gathered once and read for every texel sample on it.
// The bake's triangle setup needs the record, so it lives with the engine; the map evaluation samples it.

#include "bake/model/document.h"

#include <QMatrix4x4>
#include <QVector2D>
#include <QVector3D>

#include <cstdint>
#include <memory>

namespace Bake {

class ProjectionPaint;

// A point on a Low triangle: where rays start, the shading frame there and where the cage lies.
struct SurfaceSample {
    QVector3D position;
    QVector3D normal;
    QVector3D tangent;
    QVector3D cageVector;     // not normalised
    QVector3D cageFaceNormal; // mirror sign applied
    float tangentSign = 1.0f;
    float cageDistance = 0.0f;
    float texelWorldSize = 0.0f;
    std::int32_t objectIndex = 0;
    std::int32_t triangleIndex = 0;
    float u = 0.0f;
    float v = 0.0f;
};

struct LowTriangle {
    std::shared_ptr<const ProjectionPaint> projectionPaint; // empty with custom cage positions
    QVector2D uv[3];       // raw mesh UVs, without the document's UV window
    QVector3D faceNormal;  // mirror sign applied
    QVector3D positions[3];
    QVector3D normals[3];
    QVector3D cageVectors[3];
    QVector3D tangents[3]; // object space
    QVector3D uvTangent;   // from positions and UVs, for meshes without tangents
    float cageWeights[3] = {1.0f, 1.0f, 1.0f};
    float tangentSigns[3] = {1.0f, 1.0f, 1.0f};
    float uvTangentSign = 1.0f;
    float mirrorSign = 1.0f;
    float cageOffset = 0.0f;
    float texelWorldSize = 0.0f; // world length of a texel at 1024 texels per UV unit; 0 when unknown
    bool hasTangents = false;
    QMatrix4x4 matrix;
    std::int32_t objectIndex = 0;
    std::int32_t triangleIndex = 0;

    // Interpolates the record at the weights of corners 1 and 2 (not clamped). Allocates nothing.
    SurfaceSample sampleAt(float u, float v) const;
};

LowTriangle prepareLowTriangle(const Document& document, std::int32_t objectIndex, std::uint32_t triangleIndex);

} // namespace Bake
