#pragma once

// Open Image Denoise is not linked: its libraries are loaded on first use from the "oidn" folder beside
// the executable, by absolute path, so no other copy on the system can stand in for them.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Bake {

// The part of the denoiser's C interface that the AO denoiser calls; the handles stay opaque.
namespace Oidn {
using Device = void*;
using Filter = void*;
using ProgressMonitor = bool (*)(void* userPointer, double progress);

using NewDevice = Device (*)(int type);
using ReleaseDevice = void (*)(Device);
using SetDeviceInt = void (*)(Device, const char* name, int value);
using GetDeviceInt = int (*)(Device, const char* name);
using CommitDevice = void (*)(Device);
using GetDeviceError = int (*)(Device, const char** message);
using NewFilter = Filter (*)(Device, const char* type);
using ReleaseFilter = void (*)(Filter);
using SetSharedFilterImage = void (*)(Filter, const char* name, void* pointer, int format, std::size_t width,
                                      std::size_t height, std::size_t byteOffset, std::size_t pixelByteStride,
                                      std::size_t rowByteStride);
using SetFilterBool = void (*)(Filter, const char* name, bool value);
using SetFilterInt = void (*)(Filter, const char* name, int value);
using SetFilterProgressMonitorFunction = void (*)(Filter, ProgressMonitor, void* userPointer);
using CommitFilter = void (*)(Filter);
using ExecuteFilter = void (*)(Filter);

constexpr int DeviceTypeCpu = 1;
constexpr int FormatFloat3 = 3;
} // namespace Oidn

struct DenoiserRuntime {
    std::vector<void*> modules; // every library loaded, in load order
    void* library = nullptr;    // the one the entry points come from
    Oidn::NewDevice oidnNewDevice = nullptr;
    Oidn::ReleaseDevice oidnReleaseDevice = nullptr;
    Oidn::SetDeviceInt oidnSetDeviceInt = nullptr;
    Oidn::GetDeviceInt oidnGetDeviceInt = nullptr;
    Oidn::CommitDevice oidnCommitDevice = nullptr;
    Oidn::GetDeviceError oidnGetDeviceError = nullptr;
    Oidn::NewFilter oidnNewFilter = nullptr;
    Oidn::ReleaseFilter oidnReleaseFilter = nullptr;
    Oidn::SetSharedFilterImage oidnSetSharedFilterImage = nullptr;
    Oidn::SetFilterBool oidnSetFilterBool = nullptr;
    Oidn::SetFilterInt oidnSetFilterInt = nullptr;
    Oidn::SetFilterProgressMonitorFunction oidnSetFilterProgressMonitorFunction = nullptr;
    Oidn::CommitFilter oidnCommitFilter = nullptr;
    Oidn::ExecuteFilter oidnExecuteFilter = nullptr;
};

// The library files, in load order: the threading runtime first, the CPU device last.
const std::vector<QString>& denoiserLibraryNames();

// Loads the libraries from `folder` (a path ending in "/") into `runtime`. Throws "AO_OIDN runtime is
// unavailable: <file>. Repair the application installation." or "AO_OIDN: incompatible OIDN runtime";
// on failure every library it loaded is unloaded again, last first, and `runtime` is left empty.
void loadDenoiser(DenoiserRuntime& runtime, const QString& folder);
// Loads from the "oidn" folder beside the executable.
void loadDenoiser(DenoiserRuntime& runtime);
// The process-wide runtime, loaded by the first call that succeeds; a failed load is tried again by
// the next call. The libraries stay loaded until the process ends.
const DenoiserRuntime& denoiserRuntime();

} // namespace Bake
