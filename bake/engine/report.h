#pragma once

// The JSON report every bake returns: what was baked, how, on which backend, and how long each part took.

#include "bake/engine/plan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace Bake {

struct PhaseRecord {
    QJsonArray maps; // the phase's entries; internal ones are left out of the record
    bool scaleEvidence = false;
    int samples = 1;
    std::int64_t hitSamples = 0;
    std::int64_t missSamples = 0;
    QString backend = QStringLiteral("cpu"); // "gpu", "cpu" or "mixed"
    double elapsedMs = 0.0;
    QJsonObject gpu;
    QJsonObject aoSampling;
    double filterMs = 0.0;
    bool filtered = false; // `filterMs` is reported once the phase's filter pass was collected
};

// What the driver measured and chose while running a plan.
struct BakeRunFigures {
    std::vector<PhaseRecord> phases;
    QJsonObject derivedCurvature; // the derived curvature record; empty when none was derived
    std::int64_t outsideTileTriangles = 0;
    QJsonObject gpu;              // the last phase's GPU statistics
    QJsonObject timings;          // the keys measured so far (`bvhMs`, `rasterMs`, `filterMs`, ...)
    bool gpuPath = false;         // the backend choice sent the bake to the GPU
    bool combined = false;
    QString highSurfaceBackend;   // "gpu" or "cpu" as first chosen, for High material maps
    bool captureScale = false;
    QJsonObject scaleCaptureSkipped;
    QJsonObject finishing;        // heightMap, aoOidn, aoDenoise, ... (each reported when not empty)
    QString fallbackReason;       // set for the CPU retry of a failed GPU bake
    std::int64_t gpuAttemptMs = 0;
    QJsonObject gpuDiagnostics;
};

// The phase's `aoSampling` record: for the last map of the phase with an AO sampling mode; empty otherwise.
QJsonObject aoSamplingRecord(const QJsonArray& phaseMaps, std::int64_t queries, std::int64_t pilotQueries);
QJsonObject phaseRecordJson(const PhaseRecord& phase);

// The report of a successful bake, up to the output set: first table, backend recomputed from the
// phases, then the optional keys and the fallback keys.
QJsonObject bakeReport(const BakePlan& plan, const BakeRunFigures& figures);
// `backend` and `algorithm` (and `selfBase`.`backend`) from the phase records.
void settleBackend(QJsonObject& report, bool combined);
// Adds `writeMs` and `totalMs` (gpuAttemptMs included) to `timings`.
void finishTimings(QJsonObject& report, double writeMs, double elapsedMs, std::int64_t gpuAttemptMs);

// The report of a failed bake: empty, or {errorCode} after a coverage failure.
QJsonObject failureReport(const QString& errorCode = QString());
QJsonObject gpuFailureReport(const QString& requestedBackend, const QString& message, const QJsonObject& diagnostics);

} // namespace Bake
