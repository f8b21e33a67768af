#pragma once

// Denoising of one ambient-occlusion raster with the denoiser's "RT" filter on the CPU, guided by the
// normals of the same projected samples and a white albedo.

#include "bake/model/document.h"

#include <QJsonObject>
#include <QVector4D>

#include <cstdint>
#include <vector>

namespace Bake {

struct DenoiserRuntime;

// Denoises the evaluated texels (coverage 2) of `ao` in place and returns the run's record. Throws
// "Canceled", "AO_OIDN: ..." messages and the runtime's loading errors.
QJsonObject denoiseAmbientOcclusion(std::vector<QVector4D>& ao, const std::vector<QVector4D>& normalGuide,
                                    const std::vector<std::uint8_t>& coverage, int width, int height,
                                    const CancelFlag& cancel);
// The same with a given runtime instead of the process-wide one.
QJsonObject denoiseAmbientOcclusion(const DenoiserRuntime& runtime, std::vector<QVector4D>& ao,
                                    const std::vector<QVector4D>& normalGuide,
                                    const std::vector<std::uint8_t>& coverage, int width, int height,
                                    const CancelFlag& cancel);

// Makes the bake engine's filter pass denoise with this function.
void installAoDenoiser();

} // namespace Bake
