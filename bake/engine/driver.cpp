#include "bake/engine/driver.h"

#include "bake/engine/background_preparation.h"
#include "bake/engine/evaluation_services.h"
#include "bake/engine/filter_pass.h"
#include "bake/engine/gpu_backend.h"
#include "bake/engine/inputs.h"
#include "bake/engine/normal_cache.h"
#include "bake/engine/output_set.h"
#include "bake/engine/preparation_services.h"
#include "bake/engine/raw_normals.h"
#include "bake/engine/report.h"
#include "bake/engine/texel_owners.h"
#include "bake/gpu/gpu_baker.h"
#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QVector2D>

#include <algorithm>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Bake {

namespace {

QMutex& servicesMutex()
{
    static QMutex mutex;
    return mutex;
}

EvaluationServices& installedServices()
{
    static EvaluationServices services;
    return services;
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString idOf(const QJsonValue& map)
{
    return map.toObject().value(QLatin1String("id")).toString();
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1000000.0;
}

// The CPU retry of a GPU bake that failed where the backend allows the fallback.
struct GpuFallback {
    QString reason;
    QJsonObject diagnostics;
};

// Settings this build cannot bake are refused before any heavy work, never baked differently.
void refuseUnavailable(const BakePlan& plan, const EvaluationServices& services, bool captureScale,
                       bool curvatureFromNormals)
{
    if (!services.evaluatePhase || !services.evaluatesMap)
        fail(QStringLiteral("Map evaluation is not available in this build"));
    for (const QJsonValue& value : plan.maps) {
        const QString id = idOf(value);
        if (!services.evaluatesMap(id))
            fail(QStringLiteral("The %1 map is not available in this build; turn it off").arg(id));
    }
    bool curvature = false;
    for (const QJsonValue& value : plan.maps)
        curvature = curvature || idOf(value) == QLatin1String("curvature") || idOf(value) == QLatin1String("convex")
                    || idOf(value) == QLatin1String("concave");
    if (plan.auxiliaryNormal || (curvatureFromNormals && curvature))
        fail(QStringLiteral("Curvature from final normals is not available in this build; bake curvature from a High"));
    if (plan.selfBase && !services.prepareNormalFields)
        fail(QStringLiteral("Self-base normals are not available in this build; turn off the self base"));
    if (plan.bevel && !services.prepareNormalFields)
        fail(QStringLiteral("Bevel normals are not available in this build; turn off the group bevel"));
    if (captureScale && plan.finalQuality && !services.planScaleEvidence)
        fail(QStringLiteral("Scale evidence capture is not available in this build"));
    bool lighting = false;
    for (const QJsonValue& value : plan.maps)
        lighting = lighting || idOf(value) == QLatin1String("lighting");
    if (lighting && !services.prepareLights)
        fail(QStringLiteral("The lighting map is not available in this build; turn it off"));
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void writeVectors(QDataStream& stream, const std::vector<QVector3D>* vectors)
{
    stream << quint64(vectors ? vectors->size() : 0);
    if (vectors)
        for (const QVector3D& v : *vectors)
            stream << v;
}

// The helpers' finished texels replace the GPU output's.
void mergeHelperRanges(CombinedWorkGate& gate, GpuOutput& output, const std::vector<std::uint8_t>& cpuCoverage,
                       const QHash<QString, std::vector<QVector4D>>& cpuRasters)
{
    std::lock_guard<std::mutex> lock(gate.doneMutex);
    for (const auto& [first, count] : gate.doneRanges)
        for (std::uint32_t i = first; i < first + count; ++i) {
            output.coverage[i] = cpuCoverage[i];
            for (auto it = cpuRasters.constBegin(); it != cpuRasters.constEnd(); ++it)
                output.rasters[it.key()][i] = it.value()[i];
        }
}

class BakeRun {
public:
    BakeRun(std::shared_ptr<const Document> document, const CancelFlag& cancel, const ProgressFunction& progress,
            std::shared_ptr<RayScene::Cache> cache, const QString& fallbackReason, std::int64_t gpuAttemptMs,
            const PartialMapsFunction& partialMaps, MapStatusFunction mapStatus, bool exportMaps,
            const QJsonObject& gpuDiagnostics, bool captureScale)
        : m_source(std::move(document)), m_cancel(cancel), m_progress(progress), m_cache(std::move(cache)),
          m_partialMaps(partialMaps), m_mapStatus(std::move(mapStatus)), m_exportMaps(exportMaps),
          m_captureScale(captureScale)
    {
        m_figures.fallbackReason = fallbackReason;
        m_figures.gpuAttemptMs = gpuAttemptMs;
        m_figures.gpuDiagnostics = gpuDiagnostics;
        m_figures.captureScale = captureScale;
        m_total.start();
    }

    Result run();

private:
    void buildRayScene();
    void runPhase(std::size_t k);
    void bakeOnCpu(std::size_t k, const QString& mapList, const TexelOwnership& ownership, PhaseRecord& record);
    void bakeOnGpu(std::size_t k, const QString& mapList, const TexelOwnership& ownership, PhaseRecord& record);
    HitCacheSizing hitCacheSizing(std::size_t k);
    PhaseEvaluation helperEvaluation(std::size_t k, const TexelOwnership& ownership);
    void collectFinishing();

    std::shared_ptr<const Document> m_source;
    CancelFlag m_cancel;
    ProgressFunction m_progress;
    std::shared_ptr<RayScene::Cache> m_cache;
    PartialMapsFunction m_partialMaps;
    MapStatusFunction m_mapStatus;
    bool m_exportMaps = false;
    bool m_captureScale = false;

    QElapsedTimer m_total;
    BakeRequest m_request;
    BakePlan m_plan;
    BakeRunFigures m_figures;
    EvaluationServices m_services;
    std::unique_ptr<RayScene> m_scene;
    bool m_tryGpu = false;
    bool m_combined = false;
    bool m_cleanupReference = false;
    bool m_hitCacheEnabled = false;
    QByteArray m_projectionKey;
    int m_workers = 1;
    std::vector<std::int32_t> m_owners;
    std::vector<std::uint8_t> m_coverage;
    QHash<QString, std::vector<QVector4D>> m_rasters;
    Result m_result;
    PendingFilterPass m_pending;
    std::shared_ptr<FilterContext> m_pendingContext;
    double m_rasterMs = 0.0;
    double m_filterMs = 0.0;
    double m_uvPrepareMs = 0.0;
    std::vector<QHash<QString, double>> m_variantValues; // one per evidence phase, which come first
    std::int64_t m_cacheHits = 0;
    QElapsedTimer m_lastPhaseEnd;
    std::shared_ptr<const BakeLightList> m_lights; // prepared once per bake for the lighting map
    std::shared_ptr<const NormalFieldContext> m_normalFields; // self-base and bevel fields of the Low objects
    // Incremental normals: the current phase's step and change masks, and the last raw normal record made.
    RawNormalStep m_rawStep;
    QHash<QString, std::vector<std::uint8_t>> m_changedMasks;
    std::shared_ptr<NormalRasterCache> m_rawRecord;
};

void BakeRun::buildRayScene()
{
    m_scene = std::make_unique<RayScene>(*m_plan.document, m_cancel, m_cache);
    m_figures.timings.insert(QStringLiteral("reusedHighTrees"), double(m_scene->reusedTrees));
}

Result BakeRun::run()
{
    m_request.document = m_source;
    m_request.cancel = m_cancel;
    m_request.progress = m_progress;
    m_request.partialMaps = m_partialMaps;
    m_request.mapStatus = m_mapStatus;
    m_request.exportMaps = m_exportMaps;
    m_request.captureScale = m_captureScale;
    m_plan = planBake(m_request);
    m_services = evaluationServices();
    const Document& document = *m_plan.document;
    bool anySelf = false;
    for (const Document::Group& group : document.groups)
        anySelf = anySelf || (group.enabled && group.usesSelfSource());
    const bool curvatureFromNormals = m_request.deriveCurvatureFromNormals && anySelf;
    refuseUnavailable(m_plan, m_services, m_captureScale, curvatureFromNormals);
    if (std::any_of(m_plan.maps.begin(), m_plan.maps.end(),
                    [](const QJsonValue& map) { return idOf(map) == QLatin1String("lighting"); }))
        m_lights = m_services.prepareLights(m_plan.settings);
    m_figures.timings = m_plan.timings;

    // The backend choice. A baker whose device could not be made is not asked again: "auto" goes straight
    // to the CPU with the reason it gave, the GPU-only backends fail with it.
    m_cleanupReference = document.selfBaseForced;
    m_tryGpu = !m_cleanupReference && m_plan.backend != QLatin1String("cpu") && m_figures.fallbackReason.isEmpty();
    if (m_tryGpu && m_cache->gpuBaker && !m_cache->gpuBaker->unavailableReason().isEmpty()) {
        const QString reason = m_cache->gpuBaker->unavailableReason();
        const QJsonObject diagnostics = m_cache->gpuBaker->diagnostics();
        if (!m_plan.selfBase && (m_plan.backend == QLatin1String("gpu") || m_plan.backend == QLatin1String("combined")))
            throw GpuFailure(QStringLiteral("GPU bake failed: ") + reason
                                 + QStringLiteral(". Select CPU or Auto to use the CPU baker."),
                             diagnostics);
        if (m_progress)
            m_progress(QStringLiteral("GPU unavailable · switching to CPU: ") + reason);
        m_figures.fallbackReason = reason;
        m_figures.gpuDiagnostics = diagnostics;
        m_tryGpu = false;
    }
    m_figures.gpuPath = m_tryGpu;
    m_figures.highSurfaceBackend = m_tryGpu ? QStringLiteral("gpu") : QStringLiteral("cpu");

    // High surface lookup.
    if (!m_tryGpu) {
        if (m_progress)
            m_progress(QStringLiteral("Building High surface lookup · CPU…"));
        buildRayScene();
    }
    m_figures.timings.insert(QStringLiteral("selfBaseCpu"), m_plan.selfBase && !m_tryGpu);
    m_figures.timings.insert(QStringLiteral("bvhMs"), msSince(m_total));
    m_figures.timings.insert(QStringLiteral("cageMs"), 0.0);
    const std::size_t texels = std::size_t(m_plan.width) * std::size_t(m_plan.height);
    m_owners.assign(texels, -1);
    m_coverage.assign(texels, 0);

    completePlan(m_plan, m_request);
    if (m_plan.selfBase || m_plan.bevel)
        m_normalFields = m_services.prepareNormalFields(*m_plan.document, m_plan.settings, m_plan.selfBase, m_cancel);
    m_combined = m_tryGpu && m_plan.backend == QLatin1String("combined");
    m_figures.combined = m_combined;

    // Scale evidence: variant phases of some maps at other scales run first, without callbacks.
    if (m_captureScale && m_plan.finalQuality) {
        const ScaleEvidencePlan evidence = m_services.planScaleEvidence(
            document, m_plan.userMaps, curvatureFromNormals, m_plan.width, m_plan.height, m_plan.phases);
        m_figures.scaleCaptureSkipped = evidence.reasons;
        m_plan.phases.insert(m_plan.phases.begin(), evidence.variantPhases.begin(), evidence.variantPhases.end());
        m_variantValues = evidence.variantValues;
    }

    QElapsedTimer keyTimer;
    keyTimer.start();
    m_projectionKey = projectionKey(document, m_plan.width, m_plan.height, m_plan.samples, m_cancel);
    m_figures.timings.insert(QStringLiteral("projectionKeyMs"), msSince(keyTimer));
    m_cache->meshes.clear();
    for (const Document::Object& object : document.objects)
        if (object.mesh)
            m_cache->meshes.push_back(object.mesh->data);
    m_hitCacheEnabled = !m_cleanupReference && !qEnvironmentVariableIsSet("TARVOX_BAKE_NO_HIT_CACHE");

    m_workers = bakeWorkerCount(m_plan.settings, m_plan.quality, int(std::thread::hardware_concurrency()));
    m_figures.timings.insert(QStringLiteral("workers"), m_workers);
    m_figures.timings.insert(QStringLiteral("cpuProjectionCacheHits"), 0.0);
    m_figures.timings.insert(QStringLiteral("cpuProjectionCacheBytes"), 0.0);

    for (std::size_t k = 0; k < m_plan.phases.size(); ++k)
        runPhase(k);
    collectFinishing();

    // Final previews of the finished maps.
    if (m_partialMaps) {
        QHash<QString, QImage> previews = m_plan.previewImages;
        for (auto it = m_result.maps.constBegin(); it != m_result.maps.constEnd(); ++it)
            previews.insert(it.key(), it.value().scaled(m_plan.previewWidth, m_plan.previewHeight,
                                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        for (auto it = previews.begin(); it != previews.end();) {
            if (it.key().startsWith(QLatin1String("__")))
                it = previews.erase(it);
            else
                ++it;
        }
        m_partialMaps(0.95, previews);
    }

    m_figures.timings.insert(QStringLiteral("uvPrepareMs"), m_uvPrepareMs);
    m_figures.timings.insert(QStringLiteral("rasterMs"), m_rasterMs);
    m_figures.timings.insert(QStringLiteral("filterMs"), m_filterMs);
    QJsonObject report = bakeReport(m_plan, m_figures);

    if (m_exportMaps && m_plan.finalQuality) {
        OutputSetRequest output;
        output.folder = m_plan.outputFolder;
        output.settings = m_plan.settings;
        output.maps = m_plan.userMaps;
        output.images = m_result.maps;
        output.mapStatus = m_plan.mapStatus;
        output.cancel = m_cancel;
        writeOutputSet(output, report);
    }
    const double writeMs = m_lastPhaseEnd.isValid() ? msSince(m_lastPhaseEnd) : 0.0;
    finishTimings(report, writeMs, msSince(m_total), m_figures.gpuAttemptMs);
    const QJsonObject normalCache = handOverRawNormalRecord(*m_cache, m_rawRecord);
    for (auto it = normalCache.constBegin(); it != normalCache.constEnd(); ++it)
        report.insert(it.key(), it.value());

    m_result.document = m_plan.document;
    m_result.info = report;
    return m_result;
}

void BakeRun::runPhase(std::size_t k)
{
    const BakePhase& phase = m_plan.phases[k];
    const Document& document = *m_plan.document;
    const bool evidence = k < m_variantValues.size();
    const MapStatusFunction mapStatus = evidence ? MapStatusFunction() : m_plan.mapStatus;

    const QByteArray hitKey = sha256(m_projectionKey + QByteArray::number(phase.samples));
    if (hitKey != m_cache->hitCacheKey) {
        m_cache->hitCache.clear();
        m_cache->hitCache.shrink_to_fit();
        m_cache->hitCacheKey = hitKey;
    }
    const bool gpu = m_tryGpu;
    if (!gpu && !m_scene)
        buildRayScene();

    QElapsedTimer phaseTimer;
    phaseTimer.start();
    const std::size_t texels = std::size_t(m_plan.width) * std::size_t(m_plan.height);
    std::fill(m_owners.begin(), m_owners.end(), -1);
    std::fill(m_coverage.begin(), m_coverage.end(), std::uint8_t(0));
    m_rasters.clear();
    for (const QJsonValue& value : phase.maps) {
        m_rasters.insert(idOf(value), std::vector<QVector4D>(texels));
        if (mapStatus)
            mapStatus(idOf(value), QStringLiteral("Calculating"), QImage());
    }

    TexelOwnershipOptions options;
    options.width = m_plan.width;
    options.height = m_plan.height;
    options.checkUvOverlap = m_plan.checkUvOverlap;
    options.rasterBudget = m_plan.denoised ? denoisedRasterBudget : rasterBudget;
    options.bytesPerTexel = m_plan.bytesPerTexel;
    options.groupScale = m_plan.groupScale;
    TexelOwnership ownership = setupTexelOwnership(document, options, m_cancel);
    m_owners = std::move(ownership.owners);
    m_figures.outsideTileTriangles = ownership.outsideTileTriangles;
    m_uvPrepareMs = msSince(phaseTimer);

    // Incremental normals: an eligible GPU phase keeps its raw normals, and a live re-bake of the same
    // projection traces only the texels of triangles whose digest changed.
    RawNormalInputs raw;
    raw.document = &document;
    raw.triangles = &ownership.triangles;
    raw.owners = &m_owners;
    raw.phaseMaps = phase.maps;
    raw.settings = m_plan.settings;
    raw.hitKey = hitKey;
    raw.width = m_plan.width;
    raw.height = m_plan.height;
    raw.gpu = gpu;
    raw.cleanupReference = m_cleanupReference;
    raw.incremental = document.incrementalNormals;
    raw.previous = m_cache->rawNormalCache;
    raw.cancel = m_cancel;
    m_rawStep = prepareRawNormals(raw);
    m_changedMasks.clear();

    QStringList names;
    for (const QJsonValue& value : phase.maps)
        if (idOf(value) != QLatin1String(aoGuideMapId()))
            names.append(idOf(value));
    const QString mapList = names.join(QStringLiteral(", "));

    PhaseRecord record;
    record.maps = phase.maps;
    record.samples = phase.samples;
    record.scaleEvidence = evidence;
    if (gpu)
        bakeOnGpu(k, mapList, ownership, record);
    else
        bakeOnCpu(k, mapList, ownership, record);

    const std::shared_ptr<NormalRasterCache> rawRecord =
        makeRawNormalRecord(m_rawStep, document, m_owners, m_coverage, m_rasters);
    if (rawRecord)
        m_rawRecord = rawRecord;

    if (std::none_of(m_coverage.begin(), m_coverage.end(), [](std::uint8_t c) { return c != 0; }))
        throw CodedError(QStringLiteral("UV_NO_SAMPLE_COVERAGE"),
                         "No Low UV coverage in the 0–1 tile; move the intended islands into this tile.");
    record.elapsedMs = msSince(phaseTimer);
    m_rasterMs += record.elapsedMs;
    m_lastPhaseEnd.start();

    // The previous phase's finishing ends before this one's starts: at most one is outstanding.
    collectFinishing();
    auto context = std::make_shared<FilterContext>();
    context->mapStatus = mapStatus;
    context->rasters = std::move(m_rasters);
    m_rasters.clear();
    context->coverage = m_coverage;
    context->owners.assign(m_owners.begin(), m_owners.end());
    context->maps = phase.maps;
    context->gpu = gpu;
    context->bakeSettings = m_plan.settings;
    context->width = m_plan.width;
    context->height = m_plan.height;
    context->cancel = m_cancel;
    context->mapSpace = m_plan.mapSpace;
    context->document = m_plan.document;
    context->changedMasks = std::move(m_changedMasks);
    m_changedMasks.clear();
    context->previousCache = m_cache->rawNormalCache;
    context->newCache = rawRecord;
    context->previousCacheUsable =
        isNormalCacheUsable(document.incrementalNormals, m_cache->rawNormalCache.get(), rawRecord.get());
    context->incrementalNormals = m_rawStep.report;
    m_figures.phases.push_back(record);
    m_pendingContext = context;
    m_pending.start(int(k), context);
}

void BakeRun::bakeOnCpu(std::size_t k, const QString& mapList, const TexelOwnership& ownership, PhaseRecord& record)
{
    const BakePhase& phase = m_plan.phases[k];
    sizeHitCache(hitCacheSizing(k));

    if (m_progress) {
        QString text = QStringLiteral("Baking · CPU · %1 workers · %2").arg(m_workers).arg(mapList);
        if (!m_figures.fallbackReason.isEmpty())
            text += QStringLiteral(" · DXR fallback: ") + m_figures.fallbackReason;
        else if (m_cleanupReference)
            text += QStringLiteral(" · Cleanup reference");
        else if (m_plan.backend == QLatin1String("cpu"))
            text += QStringLiteral(" · CPU selected");
        m_progress(text);
    }

    PhaseEvaluation evaluation = helperEvaluation(k, ownership);
    evaluation.rayScene = m_scene.get();
    evaluation.workers = m_workers;
    const bool evidence = k < m_variantValues.size();
    if (!evidence)
        evaluation.partialMaps = m_partialMaps;
    for (const QJsonValue& value : phase.maps)
        if (m_plan.previewImages.contains(idOf(value)))
            evaluation.previews.insert(idOf(value), m_plan.previewImages.value(idOf(value)));
    const PhaseCounters counters = m_services.evaluatePhase(evaluation);
    for (auto it = evaluation.previews.constBegin(); it != evaluation.previews.constEnd(); ++it)
        m_plan.previewImages.insert(it.key(), it.value());

    record.backend = QStringLiteral("cpu");
    record.hitSamples = counters.hitSamples;
    record.missSamples = counters.missSamples;
    m_cacheHits += counters.cacheHits;
    m_figures.timings.insert(QStringLiteral("cpuProjectionCacheHits"), double(m_cacheHits));
    m_figures.timings.insert(QStringLiteral("cpuProjectionCacheBytes"),
                             double((std::int64_t(m_cache->hitCache.size()) * 32) / 32 * 32));
    bool sampled = false;
    for (const QJsonValue& value : phase.maps) {
        const QString sampling = value.toObject().value(QLatin1String("aoSampling")).toString();
        const QString id = idOf(value);
        sampled = sampled || ((id == QLatin1String("ambient_occlusion") || id == QLatin1String("ao_oidn"))
                              && (sampling == QLatin1String("per-texel") || sampling == QLatin1String("adaptive")));
    }
    if (sampled) {
        record.aoSampling = aoSamplingRecord(phase.maps, counters.aoQueries, counters.aoPilotQueries);
        record.gpu.insert(QStringLiteral("aoSamplingQueries"), double(counters.aoQueries));
        record.gpu.insert(QStringLiteral("aoSamplingPilotQueries"), double(counters.aoPilotQueries));
    }
    m_figures.gpu = record.gpu;
}

void BakeRun::bakeOnGpu(std::size_t k, const QString& mapList, const TexelOwnership& ownership, PhaseRecord& record)
{
    const BakePhase& phase = m_plan.phases[k];
    const std::size_t texels = std::size_t(m_plan.width) * std::size_t(m_plan.height);
    bool occlusion = false;
    for (const QJsonValue& value : phase.maps)
        occlusion = occlusion || isOcclusionRayMap(value.toObject());
    std::unique_ptr<CombinedWorkGate> gate;
    if (m_combined && occlusion) {
        gate = std::make_unique<CombinedWorkGate>();
        gate->total = std::uint32_t(texels);
    }

    GpuOutput output;
    // In combined mode CPU helpers may join the GPU on the gate; their evaluation context lives here.
    PhaseEvaluation helperPhase;
    std::unique_ptr<BackgroundPreparation> preparation;
    try {
        if (!m_cache->gpuBaker)
            m_cache->gpuBaker = std::make_shared<GpuBaker>();
        GpuPhaseRequest request;
        request.document = m_plan.document.get();
        request.triangleRecords = gpuTriangleRecords(*m_plan.document, ownership.triangles, m_plan.groupScale);
        request.owners = m_rawStep.active ? &m_rawStep.reducedOwners : &m_owners;
        request.maps = phase.maps;
        request.width = m_plan.width;
        request.height = m_plan.height;
        request.samples = phase.samples;
        request.preview = !m_plan.finalQuality;
        request.cancel = m_cancel;
        if (m_progress)
            request.progress = [this, mapList](const QString& text) {
                m_progress(text + QStringLiteral(" · ") + mapList);
            };
        if (m_partialMaps && m_services.paintPreviews && k >= m_variantValues.size()) {
            const int phaseIndex = int(k), phaseCount = int(m_plan.phases.size());
            request.partialOutput = [this, phaseIndex, phaseCount](double fraction, const GpuOutput& partial) {
                QHash<QString, const std::vector<QVector4D>*> sums;
                for (auto it = partial.rasters.constBegin(); it != partial.rasters.constEnd(); ++it)
                    sums.insert(it.key(), &it.value());
                QHash<QString, QImage> previews;
                for (auto it = sums.constBegin(); it != sums.constEnd(); ++it)
                    if (m_plan.previewImages.contains(it.key()))
                        previews.insert(it.key(), m_plan.previewImages.value(it.key()));
                m_services.paintPreviews(previews, sums, m_plan.width, m_plan.height, m_plan.mapSpace,
                                         m_plan.settings.value(QLatin1String("maps")).toArray());
                for (auto it = previews.constBegin(); it != previews.constEnd(); ++it)
                    m_plan.previewImages.insert(it.key(), it.value());
                if (m_plan.auxiliaryNormal)
                    previews.remove(QStringLiteral("normal_base"));
                previews.remove(QString::fromLatin1(aoGuideMapId()));
                m_partialMaps((fraction * 0.85 + phaseIndex) * 0.85 / std::max(1, phaseCount) + 0.1, previews);
            };
        }
        if (gate) {
            CombinedWorkGate* queue = gate.get();
            request.claim = [queue](std::uint32_t n) { return queue->claim(n); };
            request.report = [queue](std::uint32_t count, double ms) { queue->report(count, ms); };
            const PreparationServices services = preparationServices();
            if (services.runHelpers) {
                helperPhase = helperEvaluation(k, ownership);
                BackgroundPreparation::Context context;
                context.gate = queue;
                context.cache = m_cache;
                context.document = m_plan.document.get();
                context.scene = &m_scene;
                context.cancel = m_cancel;
                context.hitCache = hitCacheSizing(k);
                context.helperPhase = &helperPhase;
                context.runHelpers = services.runHelpers;
                preparation = std::make_unique<BackgroundPreparation>(std::move(context));
                BackgroundPreparation* background = preparation.get();
                request.startHelpers = [background] { background->hook(); };
            }
        }
        if (m_hitCacheEnabled)
            request.hitCacheKey = m_cache->hitCacheKey;
        m_cache->gpuBaker->bakeMaps(output, request);
        if (gate) {
            gate->stop();
            if (preparation)
                preparation->wait();
            mergeHelperRanges(*gate, output, m_coverage, m_rasters);
        }
        if (output.coverage.size() != texels)
            fail(QStringLiteral("Invalid GPU output"));
        for (const QJsonValue& value : phase.maps)
            if (output.rasters.value(idOf(value)).size() != texels)
                fail(QStringLiteral("Invalid GPU output"));
    } catch (const std::exception& error) {
        if (gate)
            gate->stop();
        if (preparation)
            preparation->waitQuietly();
        throwIfCanceled(m_cancel);
        const QString reason = QString::fromUtf8(error.what());
        const QJsonObject diagnostics = m_cache->gpuBaker ? m_cache->gpuBaker->diagnostics() : QJsonObject();
        if (!m_plan.selfBase && (m_plan.backend == QLatin1String("gpu") || m_plan.backend == QLatin1String("combined")))
            throw GpuFailure(QStringLiteral("GPU bake failed: ") + reason
                                 + QStringLiteral(". Select CPU or Auto to use the CPU baker."),
                             diagnostics);
        throw GpuFallback{reason, diagnostics};
    }

    for (const QJsonValue& value : phase.maps)
        m_rasters.insert(idOf(value), std::move(output.rasters[idOf(value)]));
    m_coverage = std::move(output.coverage);
    mergeRawNormals(m_rawStep, m_owners, m_plan.width, m_plan.height, m_coverage, m_rasters, m_changedMasks);
    record.backend = QStringLiteral("gpu");
    record.hitSamples = output.hits;
    record.missSamples = output.misses;
    record.gpu = output.statistics;
    if (m_combined) {
        double helperTexels = 0.0, gpuTexels = double(texels), helperMs = 0.0;
        if (gate) {
            std::lock_guard<std::mutex> lock(gate->mutex);
            helperTexels = double(gate->helperTexels);
            gpuTexels = double(gate->gpuTexels);
            helperMs = gate->helperMs;
        }
        record.gpu.insert(QStringLiteral("cpuTilePixels"), helperTexels);
        record.gpu.insert(QStringLiteral("gpuTilePixels"), gpuTexels);
        record.gpu.insert(QStringLiteral("cpuTileMs"), helperMs);
        record.gpu.insert(QStringLiteral("cpuPrepareMs"), m_cache->lastPreparationMs);
    }
    m_figures.gpu = record.gpu;
}

HitCacheSizing BakeRun::hitCacheSizing(std::size_t k)
{
    HitCacheSizing sizing;
    sizing.enabled = m_hitCacheEnabled;
    sizing.entries = &m_cache->hitCache;
    sizing.width = m_plan.width;
    sizing.height = m_plan.height;
    sizing.samples = m_plan.phases[k].samples;
    sizing.budget = m_plan.denoised ? denoisedRasterBudget : rasterBudget;
    sizing.bytesPerTexel = m_plan.bytesPerTexel;
    return sizing;
}

// The evaluation context of phase k on one worker, without ray scene and previews: the CPU path adds its
// scene, workers and previews; the CPU helpers of a combined phase get the scene from the background
// preparation once it is built.
PhaseEvaluation BakeRun::helperEvaluation(std::size_t k, const TexelOwnership& ownership)
{
    const BakePhase& phase = m_plan.phases[k];
    PhaseEvaluation evaluation;
    evaluation.document = m_plan.document;
    evaluation.settings = m_plan.settings;
    evaluation.cancel = m_cancel;
    evaluation.owners = &m_owners;
    evaluation.coverage = &m_coverage;
    evaluation.triangles = &ownership.triangles;
    evaluation.width = m_plan.width;
    evaluation.height = m_plan.height;
    evaluation.samples = phase.samples;
    evaluation.preview = !m_plan.finalQuality;
    evaluation.hitCacheEnabled = m_hitCacheEnabled;
    evaluation.hitCache = &m_cache->hitCache;
    evaluation.maps = phase.maps;
    for (const QJsonValue& value : phase.maps)
        evaluation.sums.push_back(&m_rasters[idOf(value)]);
    evaluation.workers = 1;
    evaluation.mapSpace = m_plan.mapSpace;
    evaluation.phaseIndex = int(k);
    evaluation.phaseCount = int(m_plan.phases.size());
    evaluation.hideNormalBase = m_plan.auxiliaryNormal;
    evaluation.highMaterials = m_plan.highMaterials;
    evaluation.lights = m_lights;
    evaluation.normalFields = m_normalFields;
    return evaluation;
}

void BakeRun::collectFinishing()
{
    if (!m_pending.pending())
        return;
    std::shared_ptr<FilterContext> context = m_pending.collect(m_result, m_figures.phases, m_filterMs, m_variantValues);
    m_pendingContext.reset();
    const std::pair<const char*, const QJsonObject*> records[] = {
        {"heightMap", &context->heightMap},
        {"aoOidn", &context->aoOidn},
        {"aoDenoise", &context->aoDenoise},
        {"incrementalNormals", &context->incrementalNormals},
        {"adjacentNormalPadding", &context->adjacentNormalPadding},
        {"adjacentMapPadding", &context->adjacentMapPadding},
        {"normalSeamCorrection", &context->normalSeamCorrection},
        {"normalProjectionRepair", &context->normalProjectionRepair}};
    for (const auto& [key, record] : records)
        if (!record->isEmpty())
            m_figures.finishing.insert(QLatin1String(key), *record);
}

} // namespace

void installEvaluationServices(const EvaluationServices& services)
{
    QMutexLocker locker(&servicesMutex());
    installedServices() = services;
}

EvaluationServices evaluationServices()
{
    QMutexLocker locker(&servicesMutex());
    return installedServices();
}

int bakeWorkerCount(const QJsonObject& settings, const QString& quality, int hardwareThreads)
{
    const QJsonValue value = settings.value(QLatin1String("cpuWorkers"));
    if (quality == QLatin1String("retopo-preview"))
        return std::clamp(value.isDouble() ? int(std::clamp(value.toDouble(), -1.0, 64.0)) : 4, 1, 4);
    int count = 0;
    if (value.isDouble()) {
        count = int(std::clamp(value.toDouble(), -1.0, 1e6));
    } else {
        bool ok = false;
        count = qEnvironmentVariable("TARVOX_BAKE_WORKERS").trimmed().toInt(&ok);
        if (!ok)
            count = 0;
    }
    if (count < 1)
        count = hardwareThreads < 3 ? 1 : hardwareThreads - 2;
    return std::clamp(count, 1, 32);
}

QByteArray projectionKey(const Document& document, int width, int height, int samples, const CancelFlag& cancel)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<const Mesh*> seen;
    for (const Document::Object& object : document.objects) {
        if (!object.mesh || std::find(seen.begin(), seen.end(), object.mesh.get()) != seen.end())
            continue;
        seen.push_back(object.mesh.get());
        digest.addData(inputCacheKey(*object.mesh, cancel));
    }
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << QVector2D(document.uvTileOffsetU, document.uvTileOffsetV) << document.uvTileScale;
        stream << qint32(width) << qint32(height) << qint32(samples);
        stream << document.boundsMin << document.boundsMax;
        for (const Document::Object& object : document.objects) {
            throwIfCanceled(cancel);
            stream << (object.projectionPaint ? object.projectionPaint->write() : QByteArray());
            const std::vector<float>* weights = object.adaptiveCageWeights.get();
            stream << quint64(weights ? weights->size() : 0);
            if (weights)
                for (float w : *weights)
                    stream << w;
            stream << object.role << object.group << object.matrix;
            stream << float(object.matrix.determinant() < 0 ? -1.0f : 1.0f);
            stream << object.boundsMin << object.boundsMax;
            stream << (object.mesh ? object.mesh->uvView : QString());
            if (object.mesh) {
                QStringList names = object.mesh->views.keys();
                names.sort();
                for (const QString& name : names) {
                    const MeshView& view = object.mesh->views.value(name);
                    stream << name << qint64(view.byteOffset) << qint64(view.count) << qint32(view.componentCount)
                           << view.componentType;
                }
            }
            // The custom cage positions, and no second cage list: cage vectors come from the offsets.
            writeVectors(stream, object.customCage.get());
            writeVectors(stream, nullptr);
        }
        for (const Document::Group& group : document.groups)
            stream << group.name << group.sourceMode << qint8(group.enabled ? 1 : 0)
                   << qint8(group.status == QLatin1String("incomplete") ? 1 : 0) << group.offset << group.rayDistance;
    }
    digest.addData(bytes);
    return digest.result();
}

Result bake(std::shared_ptr<const Document> document, const CancelFlag& cancel, const ProgressFunction& progress,
            const std::shared_ptr<RayScene::Cache>& cache, const PartialMapsFunction& partialMaps,
            MapStatusFunction mapStatus, bool exportMaps, bool captureScale)
{
    return bakeImpl(std::move(document), cancel, progress, cache, QString(), 0, partialMaps, std::move(mapStatus),
                    exportMaps, QJsonObject(), captureScale);
}

Result bakeImpl(std::shared_ptr<const Document> document, const CancelFlag& cancel, const ProgressFunction& progress,
                const std::shared_ptr<RayScene::Cache>& cache, const QString& fallbackReason,
                std::int64_t gpuAttemptMs, const PartialMapsFunction& partialMaps, MapStatusFunction mapStatus,
                bool exportMaps, const QJsonObject& gpuDiagnostics, bool captureScale)
{
    QElapsedTimer started;
    started.start();
    const std::shared_ptr<RayScene::Cache> kept = cache ? cache : std::make_shared<RayScene::Cache>();
    Result failed;
    std::optional<GpuFallback> fallback;
    try {
        BakeRun run(document, cancel, progress, kept, fallbackReason, gpuAttemptMs, partialMaps, mapStatus, exportMaps,
                    gpuDiagnostics, captureScale);
        return run.run();
    } catch (const GpuFallback& gpu) {
        fallback = gpu;
    } catch (const GpuFailure& error) {
        failed.message = QString::fromUtf8(error.what());
        failed.info = gpuFailureReport(
            document ? document->settings.value(QLatin1String("backend")).toString(QStringLiteral("auto")) : QString(),
            failed.message, error.diagnostics());
    } catch (const CodedError& error) {
        failed.message = QString::fromUtf8(error.what());
        failed.info = failureReport(error.code());
    } catch (const std::exception& error) {
        failed.message = QString::fromUtf8(error.what());
        failed.info = failureReport();
    } catch (...) {
        failed.message = QStringLiteral("Bake failed");
        failed.info = failureReport();
    }
    if (fallback) {
        if (progress)
            progress(QStringLiteral("GPU unavailable · switching to CPU: ") + fallback->reason);
        return bakeImpl(document ? std::make_shared<const Document>(*document) : document, cancel, progress, kept,
                        fallback->reason, gpuAttemptMs + std::int64_t(started.elapsed()), partialMaps,
                        std::move(mapStatus), exportMaps, fallback->diagnostics, captureScale);
    }
    failed.maps.clear();
    failed.scaleEvidence.clear();
    return failed;
}

} // namespace Bake
