#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Retopo {

// One undirected edge as a 64-bit key: the smaller vertex index in the upper 32 bits, the larger in the
// lower, so that the numeric order of keys is the order of (smaller, larger) pairs.
inline std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t low = std::min(a, b), high = std::max(a, b);
    return (std::uint64_t(low) << 32) | high;
}

// The two ends of a key, smaller first.
inline std::pair<std::uint32_t, std::uint32_t> edgeKeyEnds(std::uint64_t key)
{
    return {std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)};
}

} // namespace Retopo
