#pragma once

// The CPU heart of baking: for every texel, points on the Low surface, the projection ray from the cage
// onto the High, and one summed RGBA value per map. Many tasks evaluate disjoint texel ranges at once.
// Random numbers come from per-texel seeds, so a texel's value never depends on which task took it.

#include "bake/evaluation/lights.h"
#include "bake/evaluation/normal_fields.h"
#include "bake/evaluation/texel_random.h"
#include "bake/engine/evaluation_services.h"
#include "bake/engine/high_materials.h"
#include "bake/engine/inputs.h"
#include "bake/engine/ray_scene.h"

#include <QJsonObject>
#include <QString>
#include <QVector3D>
#include <QVector4D>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Bake {

struct LowTriangleSetup;

struct MapEvaluation {
    QString id;
    QJsonObject options;
    bool isNormalBase = false;
    bool flipX = false;
    bool flipY = false;
    bool flipZ = false;
    int aoSampling = 0; // 0 none, 1 "per-texel", 2 "adaptive"
    int rays = 256;     // clamped to 1..rayCap
    LightingOptions lighting; // the "lighting" map's own options (64 rays by default)
    std::vector<QVector4D>* sums = nullptr;
};

// Shared by every task of one phase; only the rasters, the hit cache and the counters are written.
struct TexelEvaluation {
    const RayScene* rayScene = nullptr;
    const Document* document = nullptr;
    QJsonObject settings;
    CancelFlag cancel;
    const std::vector<std::int32_t>* owners = nullptr;
    std::vector<std::uint8_t>* coverage = nullptr;
    const std::vector<LowTriangleSetup>* triangles = nullptr;
    int width = 0;
    int height = 0;
    int samples = 1;
    bool hitCacheEnabled = false;
    std::vector<HitCacheEntry>* hitCache = nullptr;
    std::vector<MapEvaluation> maps;
    bool preview = false;
    int rayCap = 8192;
    // Document constants the map rules read for every sample.
    QVector3D boxCentre;
    float boxRadius = 0.0f;   // half the box diagonal
    float docDiagonal = 0.0f;
    bool evaluateSelfAo = false;
    // Per document object: the slot lookup of its triangles, its slots' identity colours (at least one)
    // and its prepared High materials; the lights of the lighting map.
    std::vector<MaterialSlotLookup> slotLookups;
    std::vector<std::vector<std::array<float, 4>>> materialIdColors;
    std::shared_ptr<const HighMaterialLists> highMaterials;
    std::shared_ptr<const BakeLightList> lights;
    // The self-base and bevel fields of the bake; absent when no Low object has any.
    bool hasNormalFields = false;
    NormalFieldContext normalFields;
    std::atomic<std::int64_t> hitSamples{0};
    std::atomic<std::int64_t> missSamples{0};
    std::atomic<std::int64_t> cacheHits{0};
    std::atomic<std::int64_t> aoQueries{0};
    std::atomic<std::int64_t> aoPilotQueries{0};
};

// Fills the evaluation from the driver's phase: maps, ray cap and the document constants.
void prepareTexelEvaluation(TexelEvaluation& evaluation, const PhaseEvaluation& phase);

// Evaluates texels first .. first + count - 1. Throws "Canceled" and the map rules' failures.
void evaluateTexelRange(TexelEvaluation& evaluation, std::uint32_t first, std::uint32_t count);

// The random numbers of the evaluation.
inline std::uint32_t lowbias32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
// A unit direction, uniform over the hemisphere around `normal`; advances the state by two steps.
QVector3D sampleHemisphere(const QVector3D& normal, std::uint32_t& state);
// 0 none, 1 "per-texel", 2 "adaptive"; only ambient occlusion maps have a sampling mode.
int aoSamplingMode(const QJsonObject& map);
// With a sampling mode, the texel's samples share max(rays, samples) AO rays: sample j's share, in an
// order rotated by the texel's hash.
int aoSampleRays(int rays, int samples, int j, std::uint32_t texelHash);

// Variant phases of the AO, thickness and curvature maps at a quarter and four times their own scale,
// within a 192 MiB budget; every map left out gets its reason.
ScaleEvidencePlan planScaleEvidence(const Document& document, const QJsonArray& maps, bool normalsDerived, int width,
                                    int height, const std::vector<BakePhase>& phases);

// The map kinds this build evaluates.
bool evaluatesMap(const QString& mapId);

// High material colour at a hit for "albedo" (linear base colour) and "orm" (occlusion, roughness,
// metallic). Throws "High material unavailable", "High face material slot is out of range" and
// "Non-finite High texture UV".
QVector3D highMaterialColor(const QString& kind, const TexelEvaluation& evaluation, const RayHit& hit);
// A texture at a hit, bilinear with the texture's wrap modes; white without an image. `toLinear` decodes
// sRGB texels before blending.
QVector3D sampleHighTexture(const HighTexture& texture, const Document::Object& object, const RayHit& hit,
                            bool toLinear);
// The texture's channel ("g", "b", else red) at a hit, without sRGB decoding.
float sampleHighTextureChannel(const HighTexture& texture, const Document::Object& object, const RayHit& hit);

} // namespace Bake
