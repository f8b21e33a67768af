#include "bake/evaluation/ao_denoise.h"

#include "bake/engine/denoiser_runtime.h"
#include "bake/engine/finishing_services.h"
#include "bake/model/denoise_progress.h"
#include "bake/model/helpers.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace Bake {

namespace {

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Releases the filter and the device on every path out.
struct DenoiserHandles {
    const DenoiserRuntime& runtime;
    Oidn::Device device = nullptr;
    Oidn::Filter filter = nullptr;
    ~DenoiserHandles()
    {
        if (filter)
            runtime.oidnReleaseFilter(filter);
        if (device)
            runtime.oidnReleaseDevice(device);
    }
};

double milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1000000.0;
}

} // namespace

QJsonObject denoiseAmbientOcclusion(std::vector<QVector4D>& ao, const std::vector<QVector4D>& normalGuide,
                                    const std::vector<std::uint8_t>& coverage, int width, int height,
                                    const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    const std::int64_t count = std::int64_t(width) * height;
    if (width < 0 || height < 0 || std::int64_t(ao.size()) != count || normalGuide.size() != ao.size()
        || coverage.size() != ao.size())
        fail("AO_OIDN: invalid guide dimensions");
    return denoiseAmbientOcclusion(denoiserRuntime(), ao, normalGuide, coverage, width, height, cancel);
}

QJsonObject denoiseAmbientOcclusion(const DenoiserRuntime& runtime, std::vector<QVector4D>& ao,
                                    const std::vector<QVector4D>& normalGuide,
                                    const std::vector<std::uint8_t>& coverage, int width, int height,
                                    const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    const std::int64_t count = std::int64_t(width) * height;
    if (width < 0 || height < 0 || std::int64_t(ao.size()) != count || normalGuide.size() != ao.size()
        || coverage.size() != ao.size())
        fail("AO_OIDN: invalid guide dimensions");
    QElapsedTimer timer;
    timer.start();

    DenoiserHandles handles{runtime};
    // Cancellation wins over the library's own error: a filter stopped by the monitor reports one.
    const auto check = [&] {
        const char* message = nullptr;
        const int code = runtime.oidnGetDeviceError(handles.device, &message);
        throwIfCanceled(cancel);
        if (code != 0)
            throw std::runtime_error(std::string("AO_OIDN: ")
                                     + (message && *message ? message : "filter failed"));
    };

    handles.device = runtime.oidnNewDevice(Oidn::DeviceTypeCpu);
    check();
    if (!handles.device)
        fail("AO_OIDN: CPU device unavailable");
    runtime.oidnSetDeviceInt(handles.device, "numThreads", 2);
    runtime.oidnCommitDevice(handles.device);
    check();
    const int version = runtime.oidnGetDeviceInt(handles.device, "version");
    check();
    if (version != 20500)
        fail("AO_OIDN: runtime version mismatch");

    const std::size_t floats = std::size_t(count) * 3;
    std::vector<float> color(floats), normal(floats), albedo(floats, 1.0f), output(floats, 0.0f);
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 4096 == 0)
            throwIfCanceled(cancel);
        float* c = &color[std::size_t(i) * 3];
        float* n = &normal[std::size_t(i) * 3];
        if (coverage[i] == 2) {
            const QVector4D& value = ao[i];
            const QVector4D& guide = normalGuide[i];
            for (int k = 0; k < 3; ++k) {
                c[k] = std::clamp(value[k], 0.0f, 1.0f);
                n[k] = std::clamp(2.0f * guide[k] - 1.0f, -1.0f, 1.0f);
            }
        } else {
            c[0] = c[1] = c[2] = 1.0f;
            n[0] = n[1] = 0.0f;
            n[2] = 1.0f;
        }
    }

    handles.filter = runtime.oidnNewFilter(handles.device, "RT");
    check();
    if (!handles.filter)
        fail("AO_OIDN: RT filter unavailable");
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    runtime.oidnSetSharedFilterImage(handles.filter, "color", color.data(), Oidn::FormatFloat3, w, h, 0, 0, 0);
    runtime.oidnSetSharedFilterImage(handles.filter, "normal", normal.data(), Oidn::FormatFloat3, w, h, 0, 0, 0);
    runtime.oidnSetSharedFilterImage(handles.filter, "albedo", albedo.data(), Oidn::FormatFloat3, w, h, 0, 0, 0);
    runtime.oidnSetSharedFilterImage(handles.filter, "output", output.data(), Oidn::FormatFloat3, w, h, 0, 0, 0);
    runtime.oidnSetFilterBool(handles.filter, "hdr", false);
    runtime.oidnSetFilterBool(handles.filter, "srgb", false);
    runtime.oidnSetFilterBool(handles.filter, "cleanAux", false);
    runtime.oidnSetFilterInt(handles.filter, "maxMemoryMB", 128);
    runtime.oidnSetFilterProgressMonitorFunction(handles.filter, &continueUnlessCanceled, cancel.get());
    runtime.oidnCommitFilter(handles.filter);
    check();
    const double setupMs = milliseconds(timer);

    QElapsedTimer execution;
    execution.start();
    runtime.oidnExecuteFilter(handles.filter);
    check();
    const double executeMs = milliseconds(execution);

    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 4096 == 0)
            throwIfCanceled(cancel);
        if (coverage[i] != 2)
            continue;
        const float* out = &output[std::size_t(i) * 3];
        if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2]))
            fail("AO_OIDN: non-finite output");
        const float v = std::clamp(out[0] / 3.0f + out[1] / 3.0f + out[2] / 3.0f, 0.0f, 1.0f);
        ao[i] = QVector4D(v, v, v, ao[i].w());
    }
    throwIfCanceled(cancel);
    return QJsonObject{{QStringLiteral("library"), QStringLiteral("Open Image Denoise")},
                       {QStringLiteral("version"), 20500},
                       {QStringLiteral("device"), QStringLiteral("cpu")},
                       {QStringLiteral("requestedThreads"), 2},
                       {QStringLiteral("normalGuide"), QStringLiteral("matching projected surface samples")},
                       {QStringLiteral("albedoGuide"), QStringLiteral("unit white")},
                       {QStringLiteral("setupMs"), setupMs},
                       {QStringLiteral("executeMs"), executeMs},
                       {QStringLiteral("totalMs"), milliseconds(timer)}};
}

void installAoDenoiser()
{
    FinishingServices services = finishingServices();
    services.denoiseAmbientOcclusion = [](std::vector<QVector4D>& ao, const std::vector<QVector4D>& guide,
                                          const std::vector<std::uint8_t>& coverage, int width, int height,
                                          const CancelFlag& cancel) {
        return denoiseAmbientOcclusion(ao, guide, coverage, width, height, cancel);
    };
    installFinishingServices(services);
}

} // namespace Bake
