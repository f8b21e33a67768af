#pragma once

// The lights of the High lighting map: compact records made once per bake from the settings' lights, and the
// direct light with shadows that they cast at one High hit.

#include "bake/engine/ray_scene.h"

#include <QJsonObject>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace Bake {

// 48 bytes, shared with the GPU baker in this layout.
struct BakeLight {
    std::uint8_t isPoint = 0; // 1 for "point", 0 for every other type (directional)
    std::uint8_t padding[3] = {0, 0, 0};
    float color[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};  // world space, point lights
    float direction[3] = {0.0f, 0.0f, 0.0f}; // the way the light travels, normalised, directional lights
    float intensity = 0.0f;
    float radius = 0.0f; // a point light's disc; 0 makes it a hard point
};
static_assert(sizeof(BakeLight) == 48, "BakeLight is 48 bytes");

// The enabled lights of the settings' `lights`, in their order. Throws "Invalid Bake lights".
std::vector<BakeLight> bakeLightsFromSettings(const QJsonObject& settings);

// The lighting map's options: `rays` (default 64) soft point light samples, and whether every group's Highs
// cast shadows (`ignoreGroups`, default true) or only the texel's own group.
struct LightingOptions {
    int rays = 64;
    bool ignoreGroups = true;

    static LightingOptions fromMap(const QJsonObject& map);
};

// The direct light (RGB) at a High hit from every light, with shadow rays through `scene`. `state` is the
// texel's random state, advanced by soft point lights; `rayCap` bounds the soft samples (16 in previews).
// Throws "Canceled".
QVector3D evaluateHighLighting(const RayHit& hit, const RayScene& scene, const QString& group,
                               const std::vector<BakeLight>& lights, const LightingOptions& options,
                               std::uint32_t& state, int rayCap, const CancelFlag& cancel);

} // namespace Bake
