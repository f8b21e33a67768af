#include "bake/evaluation/evaluation_tasks.h"

#include "bake/evaluation/normal_fields.h"
#include "bake/evaluation/seam_passes.h"

#include "bake/engine/finishing.h"
#include "bake/evaluation/preparation_evaluation.h"
#include "bake/model/task_join.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <vector>

namespace Bake {

namespace {

float linearToSrgb(float x)
{
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(std::max(x, 0.0f), 1.0f / 2.4f) - 0.055f;
}

// The last entry of the settings' maps with the given id.
QJsonObject lastEntry(const QJsonArray& maps, const QString& id)
{
    QJsonObject found;
    for (const QJsonValue& value : maps)
        if (value.toObject().value(QLatin1String("id")).toString() == id)
            found = value.toObject();
    return found;
}

std::uint8_t pixelByte(float c)
{
    const float scaled = c * 255.0f + 0.5f;
    if (!(scaled > 0.0f))
        return 0;
    return std::uint8_t(std::min(255.0f, std::trunc(scaled)));
}

} // namespace

double phaseProgress(double fraction, int phaseIndex, int phaseCount)
{
    return (fraction * 0.85 + phaseIndex) * 0.85 / std::max(1, phaseCount) + 0.1;
}

std::uint16_t heightPreviewCode(double d, double p, double n)
{
    const double x = d < 0 ? 32768.0 + d * 32768.0 / n : 32768.0 + d * 32767.0 / p;
    const double clamped = std::clamp(std::isnan(x) ? 32768.0 : x, 0.0, 65535.0);
    return std::uint16_t(std::round(clamped)); // half away from zero
}

void updatePartialPreviews(QHash<QString, QImage>& previews, const PreviewPainter& painter, int fromRow, int toRow)
{
    const std::int64_t W = painter.width, H = painter.height;
    for (auto it = previews.begin(); it != previews.end(); ++it) {
        const std::vector<QVector4D>* sums = painter.sums.value(it.key());
        if (!sums || std::int64_t(sums->size()) != W * H)
            continue;
        QImage& image = it.value();
        if (image.format() != QImage::Format_RGBA8888)
            image = image.convertToFormat(QImage::Format_RGBA8888);
        const QString& id = it.key();
        float k = 1.0f;
        bool srgb = false;
        if (id == QLatin1String("albedo")) {
            srgb = true;
        } else if (id == QLatin1String("lighting")) {
            srgb = true;
            k = float(std::exp2(lastEntry(painter.settingsMaps, id).value(QLatin1String("exposure")).toDouble(0.0)));
        }
        const bool height = id == QLatin1String("height");
        double positive = 0.01, negative = 0.01;
        if (height) {
            const QJsonObject entry = lastEntry(painter.settingsMaps, id);
            positive = entry.value(QLatin1String("positiveDistance")).toDouble(0.01);
            negative = entry.value(QLatin1String("negativeDistance")).toDouble(0.01);
        }
        const int pw = image.width(), ph = image.height();
        for (int y = 0; y < ph; ++y) {
            const std::int64_t sourceRow = std::int64_t(y) * H / ph;
            if (sourceRow < fromRow || sourceRow >= toRow)
                continue;
            uchar* line = image.scanLine(y);
            for (int x = 0; x < pw; ++x) {
                const std::int64_t texel = sourceRow * W + std::int64_t(x) * W / pw;
                QVector4D v = applyMapSpace(painter.mapSpace, id, (*sums)[std::size_t(texel)]);
                if (srgb)
                    for (int c = 0; c < 3; ++c)
                        v[c] = linearToSrgb(v[c] * k);
                if (height) {
                    const float code = float(heightPreviewCode(v.x(), positive, negative)) / 65535.0f;
                    v = QVector4D(code, code, code, v.w());
                }
                for (int c = 0; c < 4; ++c)
                    line[4 * x + c] = pixelByte(v[c]);
            }
        }
    }
}

void runTexelChunks(ChunkWorkers& workers, TexelEvaluation& evaluation, const PhaseProgressFunction& progress)
{
    try {
        while (!workers.stop.load()) {
            const std::uint32_t start = workers.next.fetch_add(workers.chunk);
            if (start >= workers.texelCount)
                return;
            const std::uint32_t count = std::min(workers.chunk, workers.texelCount - start);
            evaluateTexelRange(evaluation, start, count);
            if (!progress)
                continue;
            QMutexLocker locker(&workers.previewMutex);
            const std::uint32_t width = std::uint32_t(std::max(1, evaluation.width));
            updatePartialPreviews(workers.previews, workers.painter, int(start / width), int((start + count) / width));
            workers.done += count;
            if (workers.timer.elapsed() > 199 || workers.done == workers.texelCount) {
                QHash<QString, QImage> copy = workers.previews;
                if (workers.hideNormalBase)
                    copy.remove(QStringLiteral("normal_base"));
                progress(phaseProgress(double(workers.done) / double(workers.texelCount), workers.phaseIndex,
                                       workers.phaseCount),
                         copy);
                workers.timer.restart();
            }
        }
    } catch (...) {
        workers.stop = true;
        throw;
    }
}

void runHelperChunks(CombinedWorkGate& gate, TexelEvaluation& evaluation)
{
    try {
        while (true) {
            std::uint32_t start = 0, count = 0;
            {
                std::unique_lock<std::mutex> lock(gate.mutex);
                gate.changed.wait(lock, [&] { return gate.stopped || gate.gpuRate > 0 || gate.next >= gate.total; });
                if (gate.stopped || gate.next >= gate.total || gate.total < 65536)
                    return;
                const std::uint32_t remaining = gate.total - gate.next;
                // Not worth helping: the GPU finishes the rest at once, or the helpers are far slower.
                if (remaining <= 8192 || (gate.chunks > 3 && 0.02 * gate.gpuRate > gate.cpuRate))
                    return;
                std::uint32_t size = 16;
                if (gate.cpuRate > 0) {
                    const double f = std::min(double(remaining) / gate.gpuRate * 0.25, 8.0) * gate.cpuRate;
                    size = std::uint32_t(std::clamp(f, 1.0, 256.0));
                }
                count = std::min(remaining, size);
                start = gate.next;
                gate.next += count;
            }
            if (count == 0)
                return;
            QElapsedTimer timer;
            timer.start();
            evaluateTexelRange(evaluation, start, count);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            {
                std::lock_guard<std::mutex> lock(gate.mutex);
                double rate = double(count) / std::max(ms, 0.001);
                if (gate.cpuRate != 0.0)
                    rate = 0.75 * gate.cpuRate + 0.25 * rate;
                gate.cpuRate = rate;
                gate.helperTexels += count;
                gate.helperMs += ms;
                gate.chunks += 1;
            }
            gate.changed.notify_all();
            std::lock_guard<std::mutex> done(gate.doneMutex);
            gate.doneRanges.emplace_back(start, count);
        }
    } catch (...) {
        gate.stop();
        throw;
    }
}

PhaseCounters evaluatePhase(PhaseEvaluation& phase)
{
    TexelEvaluation evaluation;
    prepareTexelEvaluation(evaluation, phase);
    ChunkWorkers workers;
    const std::uint64_t texels = std::uint64_t(phase.width) * std::uint64_t(phase.height);
    workers.texelCount = std::uint32_t(texels);
    workers.chunk = std::uint32_t(4 * std::max(1, phase.width));
    workers.previews = phase.previews;
    workers.phaseIndex = phase.phaseIndex;
    workers.phaseCount = phase.phaseCount;
    workers.hideNormalBase = phase.hideNormalBase;
    workers.painter.width = phase.width;
    workers.painter.height = phase.height;
    workers.painter.mapSpace = phase.mapSpace;
    workers.painter.settingsMaps = phase.settings.value(QLatin1String("maps")).toArray();
    for (const MapEvaluation& map : evaluation.maps)
        workers.painter.sums.insert(map.id, map.sums);
    workers.timer.start();
    PhaseProgressFunction progress;
    if (phase.partialMaps)
        progress = phase.partialMaps;

    const int count = std::max(1, phase.workers);
    std::vector<std::future<void>> tasks;
    tasks.reserve(std::size_t(count));
    std::exception_ptr failure;
    for (int k = 0; k < count; ++k) {
        try {
            tasks.push_back(std::async(std::launch::async, [&workers, &evaluation, &progress] {
                runTexelChunks(workers, evaluation, progress);
            }));
        } catch (...) {
            // A task that cannot be started stops the others; the phase fails with its reason.
            workers.stop = true;
            failure = std::current_exception();
            break;
        }
    }
    rethrowFirst(failure, joinTasks(tasks));

    PhaseCounters counters;
    counters.hitSamples = evaluation.hitSamples.load();
    counters.missSamples = evaluation.missSamples.load();
    counters.cacheHits = evaluation.cacheHits.load();
    counters.aoQueries = evaluation.aoQueries.load();
    counters.aoPilotQueries = evaluation.aoPilotQueries.load();
    return counters;
}

void installMapEvaluation()
{
    EvaluationServices services;
    services.evaluatePhase = [](PhaseEvaluation& phase) { return evaluatePhase(phase); };
    services.evaluatesMap = [](const QString& id) { return evaluatesMap(id); };
    services.prepareNormalFields = [](const Document& document, const QJsonObject& settings, bool selfBase,
                                      const CancelFlag& cancel) {
        return prepareNormalFields(document, settings, selfBase, cancel);
    };
    services.paintPreviews = [](QHash<QString, QImage>& previews,
                                const QHash<QString, const std::vector<QVector4D>*>& sums, int width, int height,
                                const MapSpaceContext& mapSpace, const QJsonArray& settingsMaps) {
        PreviewPainter painter;
        painter.sums = sums;
        painter.width = width;
        painter.height = height;
        painter.mapSpace = mapSpace;
        painter.settingsMaps = settingsMaps;
        updatePartialPreviews(previews, painter, 0, height);
    };
    services.planScaleEvidence = [](const Document& document, const QJsonArray& maps, bool normalsDerived, int width,
                                    int height, const std::vector<BakePhase>& phases) {
        return planScaleEvidence(document, maps, normalsDerived, width, height, phases);
    };
    services.prepareLights = [](const QJsonObject& settings) {
        return std::make_shared<const BakeLightList>(bakeLightsFromSettings(settings));
    };
    installEvaluationServices(services);
    installPreparationEvaluation();
    installSeamPasses();
}

} // namespace Bake
