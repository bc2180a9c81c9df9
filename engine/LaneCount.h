#pragma once

namespace zarnik
{

// The most voices a group renders side by side: eight where the lanes are eight wide (AVX-512),
// else four.
inline constexpr int kMaxLanes = 8;

} // namespace zarnik
