#pragma once

// The GPU side of a bake as the driver sees it: the failure it reports, the triangle records it hands
// to the GPU baker, and the texel queue that the GPU shares with CPU helpers in combined mode.

#include "bake/engine/texel_owners.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Bake {

// A GPU bake that failed where the backend setting forbids the CPU fallback; carries the GPU's diagnostics.
class GpuFailure : public std::runtime_error {
public:
    GpuFailure(const QString& message, const QJsonObject& diagnostics)
        : std::runtime_error(message.toStdString()), diagnostics_(diagnostics)
    {
    }
    const QJsonObject& diagnostics() const { return diagnostics_; }

private:
    QJsonObject diagnostics_;
};

constexpr int gpuTriangleRecordBytes = 384;

// One 384-byte little-endian record per Low triangle, in owner index order.
QByteArray gpuTriangleRecords(const Document& document, const std::vector<LowTriangleSetup>& triangles,
                              const QHash<QString, float>& groupScale);

// The texel queue of one combined GPU and CPU phase. All fields are guarded by `mutex`.
struct CombinedWorkGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t next = 0;
    std::uint32_t total = 0;
    bool stopped = false;
    double gpuRate = 0.0; // texels per millisecond
    double cpuRate = 0.0;
    std::int32_t chunks = 0;
    std::uint64_t helperTexels = 0;
    double helperMs = 0.0;
    std::uint64_t gpuTexels = 0;
    double gpuMs = 0.0;
    std::mutex doneMutex; // guards `doneRanges`
    std::vector<std::pair<std::uint32_t, std::uint32_t>> doneRanges; // (first, count) finished by helpers

    // The GPU's next range of at most n texels; (0, 0) once the queue is stopped or empty.
    std::pair<std::uint32_t, std::uint32_t> claim(std::uint32_t n);
    // A range the GPU finished in `milliseconds`: updates the smoothed GPU rate and wakes the helpers.
    void report(std::uint32_t count, double milliseconds);
    void stop();
};

} // namespace Bake
