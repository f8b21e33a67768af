#include "geometry/fresh_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace Retopo {

void mapFreshMemory(std::initializer_list<std::pair<void*, std::size_t>> ranges)
{
#ifndef MADV_POPULATE_WRITE
    (void)ranges;
#else
    constexpr std::uintptr_t pageSize = 4096;
    constexpr std::size_t piece = 4194304; // 4 MiB per request
    std::vector<std::pair<char*, std::size_t>> pieces;
    std::size_t total = 0;
    for (const auto& [data, bytes] : ranges) {
        const auto first = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t begin = (first + pageSize - 1) & ~(pageSize - 1);
        const std::uintptr_t end = (first + bytes) & ~(pageSize - 1);
        for (std::uintptr_t at = begin; at < end; at += piece)
            pieces.emplace_back(reinterpret_cast<char*>(at), std::min<std::size_t>(piece, end - at));
        total += end > begin ? end - begin : 0;
    }
    if (total < piece / 2)
        return;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next.fetch_add(1); k < pieces.size(); k = next.fetch_add(1)) {
#ifdef MADV_HUGEPAGE
            ::madvise(pieces[k].first, pieces[k].second, MADV_HUGEPAGE);
#endif
            ::madvise(pieces[k].first, pieces[k].second, MADV_POPULATE_WRITE);
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({cores, 8, pieces.size()}) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t i = 0; i < helpers; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads map the rest.
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
#endif
}

} // namespace Retopo
