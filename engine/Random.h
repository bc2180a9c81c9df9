#pragma once

// The voice's uniform generator, shared by the oscillator drift, the noise source and the LFO's
// sample-and-hold: a 32-bit linear congruential step whose top 24 bits become a value in [-1, 1).

#include <cstdint>

namespace zarnik
{

inline double nextRandom(std::uint32_t& state) noexcept
{
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) * (1.0 / 8388608.0) - 1.0; // 2^-23
}

} // namespace zarnik
