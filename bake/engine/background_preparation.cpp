#include "bake/engine/background_preparation.h"

#include <QElapsedTimer>
#include <QMatrix4x4>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace Bake {

void sizeHitCache(const HitCacheSizing& sizing)
{
    if (!sizing.enabled || !sizing.entries || !sizing.entries->empty())
        return;
    const std::int64_t texels = sizing.width * sizing.height;
    const std::int64_t left = sizing.budget - texels * sizing.bytesPerTexel;
    const std::int64_t entries =
        std::min<std::int64_t>(std::min<std::int64_t>(left, 128LL << 20) / 32, texels * sizing.samples);
    sizing.entries->assign(std::size_t(std::max<std::int64_t>(entries, 0)), HitCacheEntry{});
}

bool worthHelping(CombinedWorkGate& gate, double costMs)
{
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.stopped || gate.next >= gate.total || gate.total <= 65535)
        return false;
    return gate.gpuRate == 0.0 || double(gate.total - gate.next) / gate.gpuRate > 2.0 * costMs;
}

double scenePreparationEstimateMs(const Document& document, const RayScene::Cache& cache)
{
    std::int64_t bytes = 0, triangles = 0;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("high") || !object.mesh)
            continue;
        bytes += std::int64_t(object.mesh->data.size());
        const bool cached = std::any_of(cache.entries.begin(), cache.entries.end(), [&](const RayScene::CacheEntry& entry) {
            return entry.mesh == object.mesh && entry.matrix == object.matrix;
        });
        if (!cached)
            triangles += std::int64_t(object.mesh->triangleCount);
    }
    return double(bytes) / double(1 << 21) + double(triangles) / 2000.0;
}

int backgroundHelperCount(int hardwareThreads)
{
    bool ok = false;
    const int requested = qEnvironmentVariable("TARVOX_BAKE_HELPERS").trimmed().toInt(&ok);
    const int wanted = ok && requested >= 1 ? std::min(requested, 32) : 4;
    if (hardwareThreads < 3)
        return 1;
    return std::min(wanted, std::max(hardwareThreads - 2, 1));
}

BackgroundPreparation::BackgroundPreparation(Context context) : m_context(std::move(context)) {}

BackgroundPreparation::~BackgroundPreparation()
{
    waitQuietly();
}

void BackgroundPreparation::collect()
{
    if (!m_task.valid())
        return;
    try {
        m_task.get();
    } catch (...) {
        if (!m_failure)
            m_failure = std::current_exception();
    }
}

void BackgroundPreparation::hook()
{
    if (m_task.valid()) {
        if (m_task.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        collect();
    }
    if (m_failure || !worthHelping(*m_context.gate, m_context.cache->lastPreparationMs))
        return;
    m_task = std::async(std::launch::async, [this] { run(); });
    m_started = true;
}

void BackgroundPreparation::run()
{
    CombinedWorkGate& gate = *m_context.gate;
    {
        // The GPU's first rate tells whether the scene can still pay off.
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.stopped || gate.gpuRate > 0 || gate.next >= gate.total; });
    }
    RayScene::Cache& cache = *m_context.cache;
    const double estimate = scenePreparationEstimateMs(*m_context.document, cache);
    if (!worthHelping(gate, std::max(estimate, cache.lastPreparationMs)))
        return;

    QElapsedTimer timer;
    timer.start();
    *m_context.scene = std::make_unique<RayScene>(*m_context.document, m_context.cancel, m_context.cache);
    sizeHitCache(m_context.hitCache);
    cache.lastPreparationMs = double(timer.nsecsElapsed()) / 1e6;

    if (!worthHelping(gate, cache.lastPreparationMs) || !m_context.runHelpers || !m_context.helperPhase)
        return;
    m_context.helperPhase->rayScene = m_context.scene->get();
    m_context.runHelpers(*m_context.helperPhase, gate,
                         backgroundHelperCount(int(std::thread::hardware_concurrency())));
}

void BackgroundPreparation::wait()
{
    collect();
    if (m_failure) {
        const std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void BackgroundPreparation::waitQuietly()
{
    collect();
    m_failure = nullptr;
}

} // namespace Bake
