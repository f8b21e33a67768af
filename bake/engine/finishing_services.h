#pragma once

// The finishing steps that the map evaluation layer provides: AO denoising and the UV seam passes.
// The evaluation installs them; a step that is not installed is refused when a bake is planned.

#include "bake/model/document.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <functional>
#include <vector>

namespace Bake {

struct FinishingServices {
    // (AO raster changed in place, normal guide raster, coverage, width, height, cancel) -> record
    std::function<QJsonObject(std::vector<QVector4D>&, const std::vector<QVector4D>&, const std::vector<std::uint8_t>&,
                              int, int, const CancelFlag&)>
        denoiseAmbientOcclusion;
    // Each seam step changes the encoded image in place and returns its statistics.
    std::function<QJsonObject(const Document&, const QString& mapId, QImage&, const CancelFlag&)> applyAdjacentPadding;
    std::function<QJsonObject(const Document&, QImage&, const CancelFlag&)> solveFilteredNormalSeams;
    std::function<QJsonObject(const Document&, QImage&, const CancelFlag&)> repairProjectionSeams;
    std::function<QJsonObject(const Document&, QImage&, const CancelFlag&)> matchNormalSeams;
};

// Replaces the installed steps; a member left empty is not available.
void installFinishingServices(const FinishingServices& services);
FinishingServices finishingServices();

} // namespace Bake
