#pragma once

// The UV seam passes that finish a baked map: normal seam matching, adjacent padding across UV seams,
// projection seam repair and the filtered seam solver. Each works on the encoded 8-bit image in place
// and returns its statistics; a failure leaves the image as the pass describes and throws
// std::runtime_error.

#include "bake/model/document.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

namespace Bake {

// Size limits: the message of each names the pass and its limit.
constexpr std::int64_t kSeamMatchingTexelLimit = 4096LL * 4096LL;
constexpr std::int64_t kSeamPassTexelLimit = 2048LL * 2048LL;

// Moves gutter texels of the "normal_base" map so that bilinear lookups on both sides of every UV seam
// give the same world normal; covered texels never change.
QJsonObject matchNormalSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel);
// Rewrites gutter texels beside UV seams with the surface as it goes on across the seam.
QJsonObject applyAdjacentPadding(const Document& document, QImage& image, const CancelFlag& cancel,
                                 const QString& mapId);
// Replaces texels near smooth crease edges that disagree with their face, then smooths a band along them.
QJsonObject repairProjectionSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel);
// One run of the filtered seam solver; `boundary` lets it move covered texels too.
QJsonObject runFilteredSeamSolver(const Document& document, QImage& normalMap, const CancelFlag& cancel,
                                  bool boundary);
// Runs the solver on gutter texels only and with boundary texels, and keeps the better run.
QJsonObject solveFilteredNormalSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel);

// Makes the bake engine's map finishing run these passes.
void installSeamPasses();

} // namespace Bake
