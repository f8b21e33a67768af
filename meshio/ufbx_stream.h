#pragma once

// ufbx reads mesh files through these callbacks so that the loaders can hand it the QFile they
// already opened, and a cancel flag it polls while it parses. Kept inline so that the mesh readers
// can use them without linking the UV interface library.

#include <QIODevice>

#include <atomic>
#include <cstdint>

#include "ufbx.h"

namespace QtUi {

// read: the count QIODevice::read returned, or SIZE_MAX (ufbx's read error) when it failed.
inline size_t ufbxDeviceRead(void* device, void* data, size_t size)
{
    const qint64 got = static_cast<QIODevice*>(device)->read(static_cast<char*>(data), qint64(size));
    return got < 0 ? SIZE_MAX : size_t(got);
}

// skip: whether seeking to the current position plus the count worked.
inline bool ufbxDeviceSkip(void* device, size_t size)
{
    auto* io = static_cast<QIODevice*>(device);
    return io->seek(io->pos() + qint64(size));
}

// size: the device's size.
inline uint64_t ufbxDeviceSize(void* device)
{
    return uint64_t(static_cast<QIODevice*>(device)->size());
}

// The three callbacks above over `device`, without a close callback: the caller keeps the device.
inline ufbx_stream ufbxDeviceStream(QIODevice& device)
{
    ufbx_stream stream{};
    stream.read_fn = ufbxDeviceRead;
    stream.skip_fn = ufbxDeviceSkip;
    stream.size_fn = ufbxDeviceSize;
    stream.user = &device;
    return stream;
}

// Progress callback whose user data is the cancel flag's boolean (may be null): cancels the load once
// the flag is set, continues otherwise.
inline ufbx_progress_result ufbxCancelProgress(void* cancel, const ufbx_progress*)
{
    const auto* flag = static_cast<const std::atomic_bool*>(cancel);
    return flag && flag->load(std::memory_order_relaxed) ? UFBX_PROGRESS_CANCEL : UFBX_PROGRESS_CONTINUE;
}

// The load options' progress entry for a cancel flag.
inline ufbx_progress_cb ufbxCancelCallback(std::atomic_bool* cancel)
{
    return ufbx_progress_cb{ufbxCancelProgress, cancel};
}

} // namespace QtUi
