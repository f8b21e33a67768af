// A stand-in for the denoiser's C interface, loaded by the tests in place of the real libraries. It does
// no denoising: its output is chosen by TARVOX_TEST_OIDN_MODE so that the tests can see what the caller
// fed it and how the caller treats errors, cancellation and odd output.
//   identity (default): output = color
//   normal: output = normal * 0.5 + 0.5
//   spread: output = (color - 0.1, color, color + 0.1)
//   nan: output = NaN
//   fail: committing the filter fails with "stand-in failure"
//   cancel: the user cancels during execution (the cancel flag behind the monitor's pointer is set)
// TARVOX_TEST_OIDN_VERSION overrides the reported version (20500).

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Device {
    int error = 0;
    const char* message = nullptr;
    int threads = 0;
};

struct Image {
    float* data = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

struct Filter {
    Device* device = nullptr;
    Image color, normal, albedo, output;
    bool (*monitor)(void*, double) = nullptr;
    void* user = nullptr;
};

int monitorStops = 0;

std::string mode()
{
    const char* text = std::getenv("TARVOX_TEST_OIDN_MODE");
    return text ? text : "identity";
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* oidnNewDevice(int type)
{
    return type == 1 ? new Device : nullptr;
}

__attribute__((visibility("default"))) void oidnReleaseDevice(void* device)
{
    delete static_cast<Device*>(device);
}

__attribute__((visibility("default"))) void oidnSetDeviceInt(void* device, const char* name, int value)
{
    if (device && std::strcmp(name, "numThreads") == 0)
        static_cast<Device*>(device)->threads = value;
}

__attribute__((visibility("default"))) int oidnGetDeviceInt(void*, const char* name)
{
    if (std::strcmp(name, "version") != 0)
        return 0;
    const char* text = std::getenv("TARVOX_TEST_OIDN_VERSION");
    return text ? std::atoi(text) : 20500;
}

__attribute__((visibility("default"))) void oidnCommitDevice(void*) {}

__attribute__((visibility("default"))) int oidnGetDeviceError(void* device, const char** message)
{
    if (!device) {
        *message = nullptr;
        return 0;
    }
    Device* d = static_cast<Device*>(device);
    const int code = d->error;
    *message = d->message;
    d->error = 0;
    d->message = nullptr;
    return code;
}

__attribute__((visibility("default"))) void* oidnNewFilter(void* device, const char* type)
{
    if (std::strcmp(type, "RT") != 0)
        return nullptr;
    Filter* filter = new Filter;
    filter->device = static_cast<Device*>(device);
    return filter;
}

__attribute__((visibility("default"))) void oidnReleaseFilter(void* filter)
{
    delete static_cast<Filter*>(filter);
}

__attribute__((visibility("default"))) void oidnSetSharedFilterImage(void* filter, const char* name, void* pointer,
                                                                     int format, std::size_t width, std::size_t height,
                                                                     std::size_t, std::size_t, std::size_t)
{
    Filter* f = static_cast<Filter*>(filter);
    Image image{static_cast<float*>(pointer), width, height};
    if (format != 3)
        image.data = nullptr;
    if (std::strcmp(name, "color") == 0)
        f->color = image;
    else if (std::strcmp(name, "normal") == 0)
        f->normal = image;
    else if (std::strcmp(name, "albedo") == 0)
        f->albedo = image;
    else if (std::strcmp(name, "output") == 0)
        f->output = image;
}

__attribute__((visibility("default"))) void oidnSetFilterBool(void*, const char*, bool) {}
__attribute__((visibility("default"))) void oidnSetFilterInt(void*, const char*, int) {}

#ifndef STAND_IN_WITHOUT_MONITOR
__attribute__((visibility("default"))) void oidnSetFilterProgressMonitorFunction(void* filter,
                                                                                 bool (*monitor)(void*, double),
                                                                                 void* user)
{
    static_cast<Filter*>(filter)->monitor = monitor;
    static_cast<Filter*>(filter)->user = user;
}
#endif

__attribute__((visibility("default"))) void oidnCommitFilter(void* filter)
{
    Filter* f = static_cast<Filter*>(filter);
    if (mode() == "fail") {
        f->device->error = 1;
        f->device->message = "stand-in failure";
    }
}

__attribute__((visibility("default"))) void oidnExecuteFilter(void* filter)
{
    Filter* f = static_cast<Filter*>(filter);
    const std::string m = mode();
    if (m == "cancel" && f->user)
        static_cast<std::atomic_bool*>(f->user)->store(true);
    if (f->monitor && !f->monitor(f->user, 0.5)) {
        ++monitorStops;
        f->device->error = 5;
        f->device->message = "execution was cancelled";
        return;
    }
    if (!f->color.data || !f->normal.data || !f->albedo.data || !f->output.data) {
        f->device->error = 1;
        f->device->message = "missing image";
        return;
    }
    const std::size_t floats = f->output.width * f->output.height * 3;
    for (std::size_t i = 0; i < floats; ++i) {
        const std::size_t channel = i % 3;
        if (m == "normal")
            f->output.data[i] = f->normal.data[i] * 0.5f + 0.5f;
        else if (m == "spread")
            f->output.data[i] = f->color.data[i] + 0.1f * (float(channel) - 1.0f);
        else if (m == "nan")
            f->output.data[i] = std::nanf("");
        else
            f->output.data[i] = f->color.data[i];
    }
}

// How often execution was stopped by the caller's progress monitor.
__attribute__((visibility("default"))) int standInMonitorStops()
{
    return monitorStops;
}

} // extern "C"
