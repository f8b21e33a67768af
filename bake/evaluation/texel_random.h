#pragma once

// The per-texel random numbers of the CPU evaluation: a 32-bit linear congruential generator whose state
// belongs to one texel, so that a texel's value never depends on which thread evaluates it.

#include <cstdint>

namespace Bake {

// One step: s' = 1664525 s + 1013904223 (mod 2^32).
inline std::uint32_t lcgStep(std::uint32_t state)
{
    return 1664525u * state + 1013904223u;
}

// Two steps at once.
inline std::uint32_t lcgDoubleStep(std::uint32_t state)
{
    return 389569705u * state + 1196435762u;
}

// A number in [0, 1) from the top 24 bits of a state.
inline float lcgUniform(std::uint32_t state)
{
    return float(state >> 8) * (1.0f / 16777216.0f);
}

} // namespace Bake
