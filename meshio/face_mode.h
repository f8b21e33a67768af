#pragma once

#include "geometry/geometry.h"

#include <QString>

namespace Retopo {

// How a reader treats a polygon it cannot use: a reference skips and counts it in `skippedFaces`,
// a target fails the whole read with the triangulator's message.
enum class FaceMode { Tolerant, Strict };

// Appends one polygon read from a file in the given mode; the cancel flag is polled while a large
// polygon is triangulated.
void appendFace(Geometry& geometry, const Polygon& polygon, FaceMode mode, const CancelFlag& cancel);

// The digest a reader computes from the bytes it parses, and the time spent hashing them.
struct SourceDigest {
    QString sha256;
    double hashMs = 0;
};

} // namespace Retopo
