#pragma once

// Calibration of the Mini drive: drive amount to input gain, and the 21-tap low-pass used both to
// interpolate to four times the rate and to decimate back.

#include <array>

namespace zarnik::mini_dist
{

// Drive amount -> input gain (geometric lookup).
namespace gain
{
inline constexpr std::array<double, 12> X{0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1};
inline constexpr std::array<double, 12> Y{1,     1,    1.012, 1.04, 1.096, 1.486,
                                          2.536, 4.75, 8.78,  15.4, 30.7,  36.8};
} // namespace gain

// The symmetric filter h[0..20]; its taps sum to 1 and each of its four phases to about 0.25.
inline constexpr std::array<double, 21> kTaps{
    0.00261530901,  0.00252459504, -0.00333421823, -0.0153444562, -0.0263660325, -0.0225179463,
    0.00939923074,  0.0714795821,  0.148742982,    0.213445174,   0.238711562,   0.213445174,
    0.148742982,    0.0714795821,  0.00939923074,  -0.0225179463, -0.0263660325, -0.0153444562,
    -0.00333421823, 0.00252459504, 0.00261530901};

// The clip level of the four-times sub-samples (-16.4 dB).
inline constexpr double kClip = 0.15133795227097765;

} // namespace zarnik::mini_dist
