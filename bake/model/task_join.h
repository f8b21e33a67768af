#pragma once

// Joining the worker tasks of a parallel pass: every task is waited for before anything leaves, so none
// outlives the call that started it.

#include <exception>
#include <future>
#include <vector>

namespace Bake {

// Waits for every task; returns the first failure in start order (null when all succeeded).
inline std::exception_ptr joinTasks(std::vector<std::future<void>>& tasks)
{
    std::exception_ptr first;
    for (std::future<void>& task : tasks) {
        try {
            task.get();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    return first;
}

// Rethrows `first` when set, else `second` when set.
inline void rethrowFirst(const std::exception_ptr& first, const std::exception_ptr& second)
{
    if (first)
        std::rethrow_exception(first);
    if (second)
        std::rethrow_exception(second);
}

} // namespace Bake
