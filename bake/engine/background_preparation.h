#pragma once

// While a combined GPU phase runs, CPU helpers may take texels from the GPU's queue. They need the CPU
// ray scene, which the GPU path does not build; this decides, with the GPU already working, whether
// building that scene and starting helpers can still pay off before the GPU finishes, and does both.

#include "bake/engine/evaluation_services.h"
#include "bake/engine/gpu_backend.h"
#include "bake/engine/ray_scene.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace Bake {

// What sizing the shared hit cache needs: one 32-byte entry per texel sample at most, within what the
// raster budget leaves and at most 128 MiB.
struct HitCacheSizing {
    bool enabled = false;
    std::vector<HitCacheEntry>* entries = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t samples = 1;
    std::int64_t budget = 0;
    std::int64_t bytesPerTexel = 0;
};

// Sizes an enabled hit cache that is still empty; leaves a disabled or sized one alone.
void sizeHitCache(const HitCacheSizing& sizing);

// Under the gate's mutex: the queue is open, has texels left, holds more than 65535 texels in all, and
// the GPU (when its rate is known) still needs more than twice `costMs` for the rest.
bool worthHelping(CombinedWorkGate& gate, double costMs);

// The expected cost of building the ray scene: 0.5 ms per MiB of High mesh data plus 0.5 ms per 1000
// High triangles whose mesh and matrix no cached tree was built from.
double scenePreparationEstimateMs(const Document& document, const RayScene::Cache& cache);

// The helper tasks to start: `TARVOX_BAKE_HELPERS` (an integer from 1, at most 32; else 4), never more
// than the hardware threads less two, and 1 on machines reporting fewer than 3 threads.
int backgroundHelperCount(int hardwareThreads);

// One combined phase's background preparation. The GPU baker calls `hook` on the bake's thread; the
// preparation task and the helpers run on threads of their own.
class BackgroundPreparation {
public:
    struct Context {
        CombinedWorkGate* gate = nullptr;
        std::shared_ptr<RayScene::Cache> cache;
        const Document* document = nullptr;
        std::unique_ptr<RayScene>* scene = nullptr; // the driver's scene holder, replaced by the task
        CancelFlag cancel;
        HitCacheSizing hitCache;
        PhaseEvaluation* helperPhase = nullptr; // the helpers' evaluation context; its scene is set here
        std::function<void(PhaseEvaluation&, CombinedWorkGate&, int)> runHelpers;
    };

    explicit BackgroundPreparation(Context context);
    ~BackgroundPreparation();
    BackgroundPreparation(const BackgroundPreparation&) = delete;
    BackgroundPreparation& operator=(const BackgroundPreparation&) = delete;

    // The helper-start hook: starts the preparation task when helping looks worthwhile. A task still
    // running is left to finish its own decision, so that no two tasks build scenes on one cache.
    void hook();
    // Waits for the task and rethrows its failure. Call after the gate was stopped.
    void wait();
    // As `wait`, dropping the failure (the phase already failed for another reason).
    void waitQuietly();
    // Whether the hook ever started a task.
    bool started() const { return m_started; }

private:
    void run();
    void collect();

    Context m_context;
    std::future<void> m_task;
    std::exception_ptr m_failure;
    bool m_started = false;
};

} // namespace Bake
