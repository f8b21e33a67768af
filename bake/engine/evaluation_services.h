#pragma once

// What the bake driver needs of the map evaluation layer above it: evaluating the texels of one phase
// on the CPU, and which map kinds that evaluation knows. The evaluation installs them at start-up; a
// bake without them is refused.

#include "bake/engine/high_materials.h"
#include "bake/engine/plan.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Bake {

class RayScene;
struct HitCacheEntry;
struct LowTriangleSetup;
// The lighting map's light records; the evaluation defines them and the driver only holds them.
struct BakeLight;
using BakeLightList = std::vector<BakeLight>;
// The self-base and bevel normal fields of a bake; the evaluation defines and builds them.
struct NormalFieldContext;

// One phase of maps as the driver hands it to the evaluation. The rasters, the coverage and the hit
// cache are written by the evaluation, each texel only by the task that took its range.
struct PhaseEvaluation {
    const RayScene* rayScene = nullptr;
    std::shared_ptr<const Document> document;
    QJsonObject settings;
    CancelFlag cancel;
    const std::vector<std::int32_t>* owners = nullptr;
    std::vector<std::uint8_t>* coverage = nullptr;
    const std::vector<LowTriangleSetup>* triangles = nullptr;
    int width = 0;
    int height = 0;
    int samples = 1;
    bool preview = false;
    bool hitCacheEnabled = false;
    std::vector<HitCacheEntry>* hitCache = nullptr;
    QJsonArray maps;                             // the phase's entries, in phase order
    std::vector<std::vector<QVector4D>*> sums;   // one raster per entry of `maps`
    int workers = 1;
    // Partial previews: painted from finished rows and reported with the phase's share of the progress.
    PartialMapsFunction partialMaps;
    QHash<QString, QImage> previews;
    MapSpaceContext mapSpace;
    int phaseIndex = 0;
    int phaseCount = 1;
    bool hideNormalBase = false;
    // Prepared once per bake and only read by the tasks. Null when the caller prepared none: the
    // evaluation then prepares them itself for the phase's maps.
    std::shared_ptr<const HighMaterialLists> highMaterials;
    std::shared_ptr<const BakeLightList> lights;
    // Null when no Low object bakes with a self base or a group bevel.
    std::shared_ptr<const NormalFieldContext> normalFields;
};

struct PhaseCounters {
    std::int64_t hitSamples = 0;
    std::int64_t missSamples = 0;
    std::int64_t cacheHits = 0;
    std::int64_t aoQueries = 0;
    std::int64_t aoPilotQueries = 0;
};

// Extra phases that bake some maps at other scales, as evidence for choosing one.
struct ScaleEvidencePlan {
    std::vector<BakePhase> variantPhases;
    std::vector<QHash<QString, double>> variantValues; // per variant phase: map id -> parameter value
    QJsonObject reasons;                                // map id -> why no variant was planned
    QHash<QString, double> baseValues;
    QMap<double, QStringList> derivedVariants;          // value -> curvature maps derived from final normals
};

struct EvaluationServices {
    // Runs the phase on `workers` tasks and returns its counters; throws the first task's failure.
    std::function<PhaseCounters(PhaseEvaluation&)> evaluatePhase;
    // Whether the evaluation can compute a map kind in this build.
    std::function<bool(const QString& mapId)> evaluatesMap;
    // Repaints every row of the previews from the sums (by map id) of a width x height phase.
    std::function<void(QHash<QString, QImage>& previews, const QHash<QString, const std::vector<QVector4D>*>& sums,
                       int width, int height, const MapSpaceContext& mapSpace, const QJsonArray& settingsMaps)>
        paintPreviews;
    // (document, the user's enabled maps, curvature derived from normals, width, height, phases)
    std::function<ScaleEvidencePlan(const Document&, const QJsonArray&, bool, int, int, const std::vector<BakePhase>&)>
        planScaleEvidence;
    // The enabled lights of the settings as light records. Throws "Invalid Bake lights".
    std::function<std::shared_ptr<const BakeLightList>(const QJsonObject& settings)> prepareLights;
    // The self-base fields (when the bake uses the self base) and the group bevel fields of the Low
    // objects, built once per bake. Throws the builders' budget messages and "Canceled".
    std::function<std::shared_ptr<const NormalFieldContext>(const Document&, const QJsonObject& settings,
                                                            bool selfBase, const CancelFlag& cancel)>
        prepareNormalFields;
};

void installEvaluationServices(const EvaluationServices& services);
EvaluationServices evaluationServices();

} // namespace Bake
