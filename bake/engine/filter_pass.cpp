#include "bake/engine/filter_pass.h"

#include "bake/engine/finishing.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/normal_cache.h"
#include "bake/engine/report.h"
#include "bake/model/result.h"
#include "bake/model/task_join.h"

#include <QElapsedTimer>
#include <QMutex>

#include <algorithm>
#include <future>
#include <thread>

namespace Bake {

namespace {

QMutex& servicesMutex()
{
    static QMutex mutex;
    return mutex;
}

FinishingServices& installedServices()
{
    static FinishingServices services;
    return services;
}

} // namespace

void installFinishingServices(const FinishingServices& services)
{
    QMutexLocker locker(&servicesMutex());
    installedServices() = services;
}

FinishingServices finishingServices()
{
    QMutexLocker locker(&servicesMutex());
    return installedServices();
}

int filterWorkerCount(int jobs, int width, int height)
{
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    bool isNumber = false;
    const int configured = qEnvironmentVariableIntValue("TARVOX_BAKE_FILTER_WORKERS", &isNumber);
    int workers = 0;
    if (!isNumber || configured < 1)
        workers = std::min(hardware > 2 ? hardware - 2 : 1, 8);
    else
        workers = std::clamp(configured, 1, 8);
    // About 64 bytes per texel per job in flight, within 128 MiB.
    const std::int64_t texelBytes = std::max<std::int64_t>(1, std::int64_t(width) * height * 64);
    const std::int64_t memoryCap = std::max<std::int64_t>(1, 134217728LL / texelBytes);
    return int(std::min<std::int64_t>({std::int64_t(jobs), std::int64_t(workers), memoryCap}));
}

FilterResult filterMaps(FilterContext& context)
{
    QElapsedTimer timer;
    timer.start();
    const int padding = std::clamp(context.bakeSettings.value(QLatin1String("padding")).toInt(8), 0, 128);
    const double soften = context.bakeSettings.value(QLatin1String("soften")).toDouble(0.1);
    const QString guideId = QString::fromLatin1(aoGuideMapId());

    const auto guide = context.rasters.constFind(guideId);
    if (guide != context.rasters.constEnd() && !guide->empty()) {
        for (const QJsonValue& value : context.maps) {
            const QJsonObject map = value.toObject();
            if (!isDenoisedMap(map))
                continue;
            const QString id = map.value(QLatin1String("id")).toString();
            if (context.mapStatus)
                context.mapStatus(id, QStringLiteral("Denoising"), QImage());
            const FinishingServices services = finishingServices();
            if (!services.denoiseAmbientOcclusion)
                throw std::runtime_error("AO denoising is not available in this build");
            auto raster = context.rasters.find(id);
            if (raster == context.rasters.end())
                throw std::runtime_error("Invalid map raster");
            const QJsonObject record = services.denoiseAmbientOcclusion(
                *raster, context.rasters.value(guideId), context.coverage, context.width, context.height,
                context.cancel);
            if (id == QLatin1String("ao_oidn"))
                context.aoOidn = record;
            else
                context.aoDenoise.insert(id, record);
        }
    }
    context.rasters.remove(guideId);

    std::vector<FilterJob> jobs;
    for (const QJsonValue& value : context.maps) {
        const QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        if (id == guideId)
            continue;
        FilterJob job;
        job.settings = map;
        job.id = id;
        auto raster = context.rasters.find(id);
        if (raster != context.rasters.end()) {
            job.texels = std::move(*raster);
            context.rasters.erase(raster);
        }
        jobs.push_back(std::move(job));
    }

    FilterResult result;
    if (!jobs.empty()) {
        const int workers = filterWorkerCount(int(jobs.size()), context.width, context.height);
        std::atomic<std::size_t> next{0};
        std::atomic_bool stop{false};
        const auto work = [&] {
            while (!stop.load()) {
                const std::size_t index = next.fetch_add(1);
                if (index >= jobs.size())
                    return;
                try {
                    finishMap(jobs[index], context, padding, soften);
                } catch (...) {
                    stop.store(true);
                    throw;
                }
            }
        };
        std::vector<std::future<void>> tasks;
        for (int k = 1; k < workers; ++k)
            tasks.push_back(std::async(std::launch::async, work));
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Every task ends before the pass returns; the first failure (the caller's own first) is rethrown.
        rethrowFirst(failure, joinTasks(tasks));

        for (FilterJob& job : jobs) {
            // A finished map's cache joins the new record only now that the whole pass has succeeded.
            if (job.filterCache && context.newCache)
                context.newCache->filterCaches.insert(job.id, job.filterCache);
            if (!job.incrementalRecord.isEmpty()) {
                context.incrementalNormals.insert(job.id + QStringLiteral("Filter"), job.incrementalRecord);
                context.incrementalNormals.insert(QStringLiteral("filter"),
                                                  QStringLiteral("incremental blur, normalization, padding and encoding"));
            }
            result.images.insert(job.id, job.image);
            if (!job.paddingRecord.isEmpty()) {
                context.adjacentMapPadding.insert(job.id, job.paddingRecord);
                if (job.id == QLatin1String("normal_base"))
                    context.adjacentNormalPadding = job.paddingRecord;
            }
        }
    }
    result.filterMs = double(timer.nsecsElapsed()) / 1000000.0;
    return result;
}

PendingFilterPass::~PendingFilterPass()
{
    if (m_result.valid() && m_context && m_context->gpu)
        m_result.wait();
}

void PendingFilterPass::start(int phase, std::shared_ptr<FilterContext> context)
{
    m_phase = phase;
    m_context = std::move(context);
    FilterContext* pass = m_context.get();
    m_result = std::async(pass->gpu ? std::launch::async : std::launch::deferred, [pass] { return filterMaps(*pass); });
}

std::shared_ptr<FilterContext> PendingFilterPass::collect(Result& result, std::vector<PhaseRecord>& phases,
                                                          double& totalFilterMs,
                                                          const std::vector<QHash<QString, double>>& variantValues)
{
    std::shared_ptr<FilterContext> context = std::move(m_context);
    const int phase = m_phase;
    m_phase = -1;
    const FilterResult filtered = m_result.get();
    totalFilterMs += filtered.filterMs;
    if (phase >= 0 && std::size_t(phase) < phases.size()) {
        phases[std::size_t(phase)].filterMs = filtered.filterMs;
        phases[std::size_t(phase)].filtered = true;
    }
    if (phase >= 0 && std::size_t(phase) < variantValues.size()) {
        const QHash<QString, double>& values = variantValues[std::size_t(phase)];
        for (auto it = filtered.images.constBegin(); it != filtered.images.constEnd(); ++it) {
            if (!values.contains(it.key()))
                continue;
            auto& perMap = result.scaleEvidence[1001];
            auto images = perMap.value(it.key()) ? std::make_shared<QMap<double, QImage>>(*perMap.value(it.key()))
                                                 : std::make_shared<QMap<double, QImage>>();
            images->insert(values.value(it.key()), it.value());
            perMap.insert(it.key(), images);
        }
    } else {
        for (auto it = filtered.images.constBegin(); it != filtered.images.constEnd(); ++it)
            result.maps.insert(it.key(), it.value());
    }
    return context;
}

} // namespace Bake
