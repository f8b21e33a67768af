#pragma once

// The GPU baker as the bake engine sees it: one per ray scene cache, created without a device, which it
// makes on first use. Every device or driver failure is an exception with an English text.

#include "bake/model/document.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Bake {

// What one GPU phase gives back.
struct GpuOutput {
    QHash<QString, std::vector<QVector4D>> rasters; // by map id, width x height summed RGBA texels
    std::vector<std::uint8_t> coverage;             // 0 uncovered, 1 covered without a hit, 2 evaluated
    std::int64_t hits = 0;
    std::int64_t misses = 0;
    QJsonObject statistics; // reported as the phase's `gpu` object
};

struct GpuPhaseRequest {
    const Document* document = nullptr;
    QByteArray triangleRecords;             // 384 bytes per Low triangle, in owner index order
    const std::vector<std::int32_t>* owners = nullptr;
    QJsonArray maps;
    int width = 0;
    int height = 0;
    int samples = 1;
    bool preview = false;
    CancelFlag cancel;
    std::function<void(const QString&)> progress;              // empty when the caller shows none
    std::function<void(double, const GpuOutput&)> partialOutput;
    // Combined mode only (empty otherwise): ranges of texels taken from the phase's shared queue, the
    // finished ones reported back, and the hook that may start CPU helpers while the GPU works.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t)> claim;
    std::function<void(std::uint32_t, double)> report;
    std::function<void()> startHelpers;
    QByteArray hitCacheKey;
};

class GpuBaker {
public:
    GpuBaker() = default;
    virtual ~GpuBaker() = default;
    GpuBaker(const GpuBaker&) = delete;
    GpuBaker& operator=(const GpuBaker&) = delete;

    // Bakes one phase into `output`. Throws "Canceled" and the device's failures.
    virtual void bakeMaps(GpuOutput& output, const GpuPhaseRequest& request);
    // The diagnostics of the last attempt, read after a failure.
    virtual QJsonObject diagnostics() const { return m_diagnostics; }
    // The message of a device creation that failed; empty while none did. A device that cannot be made
    // is not looked for again by this baker.
    QString unavailableReason() const { return m_unavailable; }

protected:
    // Makes the device on first use; throws its failure, the same one on every later call.
    void create();

    QJsonObject m_diagnostics;
    QString m_unavailable;
};

} // namespace Bake
