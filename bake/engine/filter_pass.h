#pragma once

// The filter pass: the raw rasters of one phase become finished map images. Denoising first, then every
// map finished in parallel (soften, renormalisation, padding, encoding, seam steps).

#include "bake/engine/plan.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace Bake {

struct PhaseRecord;
struct Result;
struct NormalRasterCache;
struct NormalFilterCache;

// What one pass works on. It may run on another thread while the driver goes on, so the rasters and
// masks are the pass's own; the output records are written by the pass and read by the driver after
// the pass has been collected.
struct FilterContext {
    MapStatusFunction mapStatus;
    QHash<QString, std::vector<QVector4D>> rasters; // by map id, width x height texels each
    std::vector<std::uint8_t> coverage;             // 0 uncovered, 1 covered without a sample, 2 evaluated
    std::vector<int> owners;                        // owning Low triangle per texel, -1 for none
    QJsonArray maps;                                // the phase's map entries
    QHash<QString, std::vector<std::uint8_t>> changedMasks;
    std::shared_ptr<const NormalRasterCache> previousCache;
    std::shared_ptr<NormalRasterCache> newCache;
    bool previousCacheUsable = false;
    bool gpu = false;
    QJsonObject bakeSettings; // `padding`, `soften`
    int width = 0;
    int height = 0;
    CancelFlag cancel;
    QJsonObject aoOidn;
    QJsonObject aoDenoise;
    MapSpaceContext mapSpace;
    QJsonObject heightMap;
    std::shared_ptr<const Document> document;
    QJsonObject normalProjectionRepair;
    QJsonObject normalSeamCorrection;
    QJsonObject incrementalNormals;
    QJsonObject adjacentMapPadding;
    QJsonObject adjacentNormalPadding;
};

// One map while it is finished.
struct FilterJob {
    QJsonObject settings;
    QString id;
    std::vector<QVector4D> texels;
    QImage image;
    QJsonObject paddingRecord;
    std::shared_ptr<NormalFilterCache> filterCache;
    QJsonObject incrementalRecord;
};

struct FilterResult {
    QHash<QString, QImage> images;
    double filterMs = 0.0;
};

// The pass's worker count: `TARVOX_BAKE_FILTER_WORKERS` (1..8) or two fewer than the hardware threads
// (at most 8), limited by the job count and by a 128 MiB memory cap at 64 bytes per texel per job.
int filterWorkerCount(int jobs, int width, int height);

// Runs the pass; throws the first failure ("Canceled", a denoiser message, ...). The rasters are
// consumed. No image of a failed pass is returned.
FilterResult filterMaps(FilterContext& context);

// The driver's one pending filter pass. A GPU phase's pass runs at once on its own thread, so that it
// overlaps the next phase; a CPU phase's pass is deferred and runs when it is collected.
class PendingFilterPass {
public:
    PendingFilterPass() = default;
    PendingFilterPass(const PendingFilterPass&) = delete;
    PendingFilterPass& operator=(const PendingFilterPass&) = delete;
    // Waits for a pass still running, so that it never outlives what it references.
    ~PendingFilterPass();

    void start(int phase, std::shared_ptr<FilterContext> context);
    bool pending() const { return m_result.valid(); }
    // Waits for (or runs) the pass; adds its time to `totalFilterMs` and to its phase's record, and files
    // its images: a variant phase of the scale evidence (phase index below `variantValues.size()`) files
    // the images of its table's maps under tile 1001 by parameter value and drops the others; a later
    // phase files every image among the map images. Rethrows the pass's failure (nothing is filed).
    // The context stays readable for the records the pass wrote.
    std::shared_ptr<FilterContext> collect(Result& result, std::vector<PhaseRecord>& phases, double& totalFilterMs,
                                           const std::vector<QHash<QString, double>>& variantValues = {});

private:
    int m_phase = -1;
    std::shared_ptr<FilterContext> m_context;
    std::future<FilterResult> m_result;
};

} // namespace Bake
