#pragma once

// The CPU tasks of one phase: each draws four-row chunks from one shared counter, evaluates them, and
// paints the finished rows into small preview images that it reports now and then.

#include "bake/engine/gpu_backend.h"
#include "bake/evaluation/texel_evaluation.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Bake {

// What the preview painter reads: the phase's sums by map id and how they turn into pixels.
struct PreviewPainter {
    QHash<QString, const std::vector<QVector4D>*> sums;
    int width = 0;
    int height = 0;
    MapSpaceContext mapSpace;
    QJsonArray settingsMaps; // the settings' `maps`, for `exposure` and the height distances
};

// Shared by the tasks of one CPU phase.
struct ChunkWorkers {
    std::atomic_bool stop{false};
    std::atomic<std::uint32_t> next{0};
    std::uint32_t chunk = 0;
    std::uint32_t texelCount = 0;
    QHash<QString, QImage> previews;
    QMutex previewMutex;
    std::uint32_t done = 0;
    QElapsedTimer timer;
    int phaseIndex = 0;
    int phaseCount = 1;
    bool hideNormalBase = false;
    PreviewPainter painter;
};

using PhaseProgressFunction = std::function<void(double, const QHash<QString, QImage>&)>;

// One CPU task: evaluates chunks until none is left or another task failed; rethrows its own failure.
void runTexelChunks(ChunkWorkers& workers, TexelEvaluation& evaluation, const PhaseProgressFunction& progress);

// One CPU helper of a combined GPU and CPU phase: takes small ranges from the GPU's texel queue while that
// pays off, sized from the measured rates, and records the ranges it finished. A failure stops the queue
// and is rethrown.
void runHelperChunks(CombinedWorkGate& gate, TexelEvaluation& evaluation);

// Paints every preview pixel whose source row lies in [fromRow, toRow).
void updatePartialPreviews(QHash<QString, QImage>& previews, const PreviewPainter& painter, int fromRow, int toRow);

// A height distance as the 16-bit code of the previews: 32768 at zero, clipped to 0..65535.
std::uint16_t heightPreviewCode(double distance, double positiveDistance, double negativeDistance);

// The share of the bake's progress reached when `fraction` of a phase is done.
double phaseProgress(double fraction, int phaseIndex, int phaseCount);

// Runs one phase on its worker tasks (each on a thread of its own) and returns its counters.
PhaseCounters evaluatePhase(PhaseEvaluation& phase);

// Makes the bake driver evaluate its phases with this layer, and its map finishing run the UV seam passes.
void installMapEvaluation();

} // namespace Bake
