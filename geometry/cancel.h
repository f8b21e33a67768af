#pragma once

#include <atomic>
#include <memory>

namespace Retopo {

// Shared with every long job and polled in its loops; an empty pointer means the job cannot be canceled.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline bool isCanceled(const CancelFlag& cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Throws std::runtime_error "Loading canceled" when the flag is set.
void throwIfCanceled(const CancelFlag& cancel);

} // namespace Retopo
