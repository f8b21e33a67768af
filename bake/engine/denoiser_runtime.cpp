#include "bake/engine/denoiser_runtime.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace Bake {

namespace {

[[noreturn]] void unavailable(const QString& file)
{
    throw std::runtime_error(
        QStringLiteral("AO_OIDN runtime is unavailable: %1. Repair the application installation.").arg(file).toStdString());
}

void unloadAll(DenoiserRuntime& runtime)
{
    for (auto it = runtime.modules.rbegin(); it != runtime.modules.rend(); ++it)
        dlclose(*it);
    runtime = DenoiserRuntime();
}

template <typename Function>
bool lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

const std::vector<QString>& denoiserLibraryNames()
{
    static const std::vector<QString> names{
        QStringLiteral("libtbb.so.12"),
        QStringLiteral("libtbbbind_2_5.so.3"),
        QStringLiteral("libOpenImageDenoise_core.so.2.5.0"),
        QStringLiteral("libOpenImageDenoise.so.2"),
        QStringLiteral("libOpenImageDenoise_device_cpu.so.2.5.0"),
    };
    return names;
}

void loadDenoiser(DenoiserRuntime& runtime, const QString& folder)
{
    runtime = DenoiserRuntime();
    const QString interfaceLibrary = denoiserLibraryNames()[3];
    for (const QString& file : denoiserLibraryNames()) {
        const QString path = QDir::toNativeSeparators(folder + file);
        // An absolute path: the loader never searches elsewhere for these files. The libraries find
        // their own dependencies beside themselves through their run paths.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            unloadAll(runtime);
            unavailable(file);
        }
        runtime.modules.push_back(handle);
        if (file == interfaceLibrary)
            runtime.library = handle;
    }
    void* l = runtime.library;
    const bool complete = lookUp(l, "oidnNewDevice", runtime.oidnNewDevice)
                          && lookUp(l, "oidnReleaseDevice", runtime.oidnReleaseDevice)
                          && lookUp(l, "oidnSetDeviceInt", runtime.oidnSetDeviceInt)
                          && lookUp(l, "oidnGetDeviceInt", runtime.oidnGetDeviceInt)
                          && lookUp(l, "oidnCommitDevice", runtime.oidnCommitDevice)
                          && lookUp(l, "oidnGetDeviceError", runtime.oidnGetDeviceError)
                          && lookUp(l, "oidnNewFilter", runtime.oidnNewFilter)
                          && lookUp(l, "oidnReleaseFilter", runtime.oidnReleaseFilter)
                          && lookUp(l, "oidnSetSharedFilterImage", runtime.oidnSetSharedFilterImage)
                          && lookUp(l, "oidnSetFilterBool", runtime.oidnSetFilterBool)
                          && lookUp(l, "oidnSetFilterInt", runtime.oidnSetFilterInt)
                          && lookUp(l, "oidnSetFilterProgressMonitorFunction",
                                    runtime.oidnSetFilterProgressMonitorFunction)
                          && lookUp(l, "oidnCommitFilter", runtime.oidnCommitFilter)
                          && lookUp(l, "oidnExecuteFilter", runtime.oidnExecuteFilter);
    if (!complete) {
        unloadAll(runtime);
        throw std::runtime_error("AO_OIDN: incompatible OIDN runtime");
    }
}

void loadDenoiser(DenoiserRuntime& runtime)
{
    // Without an application object there is no executable folder, and a path made from an empty one
    // would point at the file system's root: nothing is loaded then.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (folder.isEmpty()) {
        runtime = DenoiserRuntime();
        unavailable(denoiserLibraryNames().front());
    }
    loadDenoiser(runtime, folder + QStringLiteral("/oidn/"));
}

const DenoiserRuntime& denoiserRuntime()
{
    // Concurrent first callers wait for the one that loads; a failed load leaves the runtime unloaded
    // for the next call to try again. Once loaded it is only read.
    static std::mutex mutex;
    static std::unique_ptr<DenoiserRuntime> runtime; // at exit only its memory goes; the libraries stay loaded
    std::lock_guard<std::mutex> lock(mutex);
    if (!runtime) {
        DenoiserRuntime loaded;
        loadDenoiser(loaded);
        runtime = std::make_unique<DenoiserRuntime>(std::move(loaded));
    }
    return *runtime;
}

} // namespace Bake
