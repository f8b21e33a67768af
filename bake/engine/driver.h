#pragma once

// The entry of a bake: plan, ray scene, the phases of maps on the CPU or the GPU, finishing, report and
// the output set. Runs on a job thread; never throws.

#include "bake/engine/plan.h"
#include "bake/engine/ray_scene.h"
#include "bake/model/result.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace Bake {

Result bake(std::shared_ptr<const Document> document, const CancelFlag& cancel, const ProgressFunction& progress,
            const std::shared_ptr<RayScene::Cache>& cache, const PartialMapsFunction& partialMaps,
            MapStatusFunction mapStatus, bool exportMaps, bool captureScale);

// The bake itself. `fallbackReason`, `gpuAttemptMs` and `gpuDiagnostics` are set only for the CPU retry of
// a failed GPU bake. Every failure becomes the result's message, with no maps.
Result bakeImpl(std::shared_ptr<const Document> document, const CancelFlag& cancel, const ProgressFunction& progress,
                const std::shared_ptr<RayScene::Cache>& cache, const QString& fallbackReason,
                std::int64_t gpuAttemptMs, const PartialMapsFunction& partialMaps, MapStatusFunction mapStatus,
                bool exportMaps, const QJsonObject& gpuDiagnostics, bool captureScale);

// The CPU evaluation tasks of a phase: `cpuWorkers` (1..4 for the Retopo preview), else its default from
// `TARVOX_BAKE_WORKERS`; below 1 the hardware threads less two (at least 1); at most 32.
int bakeWorkerCount(const QJsonObject& settings, const QString& quality, int hardwareThreads);

// The projection key: the meshes' input keys and everything that decides where projection rays go.
QByteArray projectionKey(const Document& document, int width, int height, int samples, const CancelFlag& cancel);

} // namespace Bake
