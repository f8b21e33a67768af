#pragma once

#include <atomic>
#include <cstddef>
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

// Calls throwIfCanceled on every 4,096th call, for loops whose steps are too cheap to poll each.
class CancelPoll {
public:
    explicit CancelPoll(const CancelFlag& cancel)
        : cancel_(cancel)
    {
    }
    void operator()()
    {
        if (++calls_ % 4096 == 0)
            throwIfCanceled(cancel_);
    }

private:
    const CancelFlag& cancel_;
    std::size_t calls_ = 0;
};

} // namespace Retopo
