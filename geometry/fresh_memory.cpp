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
    constexpr std::uintptr_t largePage = 2097152;
    constexpr std::size_t piece = 4194304; // 4 MiB per request
    std::vector<std::pair<char*, std::size_t>> pieces;
    std::size_t total = 0;
    for (const auto& [data, bytes] : ranges) {
        const auto first = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t begin = (first + pageSize - 1) & ~(pageSize - 1);
        const std::uintptr_t end = (first + bytes) & ~(pageSize - 1);
        if (end <= begin)
            continue;
        // Pieces end on large-page boundaries: a large page is only mapped when its whole span
        // was advised, so advising piece by piece on several threads would leave the large pages
        // that straddle two pieces in small ones (which cost twice: when mapped and when first written).
        for (std::uintptr_t at = begin; at < end;) {
            const std::uintptr_t next = std::min<std::uintptr_t>(end, (at + piece) & ~(largePage - 1));
            pieces.emplace_back(reinterpret_cast<char*>(at), std::size_t(next - at));
            at = next;
        }
        total += end - begin;
    }
    if (total < piece / 2)
        return;
#ifdef MADV_HUGEPAGE
    // The whole ranges at once, before any piece is mapped.
    for (const auto& [data, bytes] : ranges) {
        const auto first = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t begin = (first + pageSize - 1) & ~(pageSize - 1);
        const std::uintptr_t end = (first + bytes) & ~(pageSize - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<char*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next.fetch_add(1); k < pieces.size(); k = next.fetch_add(1))
            ::madvise(pieces[k].first, pieces[k].second, MADV_POPULATE_WRITE);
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
