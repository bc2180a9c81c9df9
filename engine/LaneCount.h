#pragma once

namespace zarnik
{

// The most voices a group renders side by side: eight where the lanes are four (AVX2, as two fours)
// or eight (AVX-512) wide, else four.
inline constexpr int kMaxLanes = 8;

} // namespace zarnik
