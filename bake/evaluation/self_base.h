#pragma once

// The clean base surface of a Low baked from itself: per-corner normals that are exactly flat on flat
// areas and follow the authored shading elsewhere, bilinear quad patches for flat quads, and normals of
// a subdivided copy for curved areas that are not quads.

#include "bake/model/document.h"

#include <QVector3D>

#include <array>
#include <cstdint>
#include <vector>

namespace Bake {

struct SelfBaseQuad {
    std::array<QVector3D, 4> positions; // loop order
    std::array<QVector3D, 4> normals;
};

struct TriangleQuadRef {
    std::int32_t quad = -1;
    std::array<std::uint8_t, 3> corners{0, 0, 0}; // each corner's place in the quad's loop
};

struct SubtriangleNormals {
    std::array<QVector3D, 3> normals;
};

struct SubdividedNormals {
    std::uint32_t levels = 0;
    std::vector<SubtriangleNormals> normals; // T * 4^levels entries; empty when levels is 0
};

struct SelfBaseField {
    std::vector<QVector3D> cornerNormals; // corner slot 3t + k, unit length
    std::vector<SelfBaseQuad> quads;
    std::vector<TriangleQuadRef> triangleQuads;
    std::uint32_t subdivisionLevels = 0;
    std::vector<SubtriangleNormals> subdividedNormals;
    std::vector<std::uint8_t> curved; // per triangle

    // The base normal at (b1, b2) of triangle t, blended with the Low normal `lowNormal` by `strength`.
    QVector3D normalAt(std::uint32_t t, float b1, float b2, const QVector3D& lowNormal, float strength) const;
    // The subdivided normal at (b1, b2) of triangle t.
    QVector3D subdividedNormalAt(std::uint32_t t, float b1, float b2) const;
};

// Throws "Self base exceeds the 512 MiB geometry budget; split the Low" or "Canceled".
SelfBaseField buildSelfBaseField(const Document::Object& object, const CancelFlag& cancel);

// Loop subdivision of the Low (up to three levels, creases at sharp, border and split-normal edges) and
// the angle-weighted corner normals of its subtriangles. Throws "Canceled".
SubdividedNormals subdivideSelfBaseNormals(const Document::Object& object, const CancelFlag& cancel);

// The safe normalisation of `vector` when it gives a finite unit vector, else of `fallback`, else +Z.
QVector3D unitOrFallback(const QVector3D& vector, const QVector3D& fallback);

} // namespace Bake
