#pragma once

// The Mini drive: a four-times oversampled hard clipper with a dry/wet blend. The wet signal is not
// scaled back by the input gain, so more drive makes the sound denser rather than louder.

#include "engine/MiniDistTables.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace zarnik
{

class MiniDist
{
public:
    double process(double x, double amount) noexcept;
    void reset() noexcept; // whole state cleared (the oversampling factor changed)
    static double gain(double amount) noexcept;

private:
    std::array<double, 12> hist{}; // 6 inputs after the gain stored twice, newest first from histPos
    int histPos = 0;
    std::array<double, 64> ring{}; // 32 sub-samples stored twice, so 21 read without wrapping
    int pos = 0;
    double amountKey = std::numeric_limits<double>::quiet_NaN();
    double gainNow = 1.0, wetNow = 0.0;
    bool bypassed = false;
};

[[gnu::always_inline]] inline double MiniDist::process(double x, double amount) noexcept
{
    if (!(amount > 0.0)) // off (NaN counts as 0)
    {
        bypassed = true;
        return x;
    }
    if (bypassed)
    {
        // Start from silence rather than from whatever was playing before the drive was switched off.
        bypassed = false;
        hist.fill(0.0);
        histPos = 0;
        ring.fill(0.0);
        pos = 0;
    }
    if (amount != amountKey)
    {
        amountKey = amount;
        wetNow = amount / 0.2 < 1.0 ? amount / 0.2 : 1.0;
        gainNow = gain(amount);
    }

    histPos = histPos == 0 ? 5 : histPos - 1;
    const auto hp = static_cast<std::size_t>(histPos);
    hist[hp] = hist[hp + 6] = gainNow * x;

    // Polyphase interpolation to four sub-samples, oldest (p0) to newest (p3).
    const auto& h = mini_dist::kTaps;
    const double* v = hist.data() + hp;
    const double p0 =
        4.0 * (h[0] * v[0] + h[4] * v[1] + h[8] * v[2] + h[12] * v[3] + h[16] * v[4] + h[20] * v[5]);
    const double p1 = 4.0 * (h[1] * v[0] + h[5] * v[1] + h[9] * v[2] + h[13] * v[3] + h[17] * v[4]);
    const double p2 = 4.0 * (h[2] * v[0] + h[6] * v[1] + h[10] * v[2] + h[14] * v[3] + h[18] * v[4]);
    const double p3 = 4.0 * (h[3] * v[0] + h[7] * v[1] + h[11] * v[2] + h[15] * v[3] + h[19] * v[4]);

    const auto clip = [](double s)
    {
        constexpr double c = mini_dist::kClip;
        return s < -c ? -c : (s > c ? c : s);
    };
    pos = (pos + 28) & 31; // back by 4: the ring reads newest first from pos
    const auto p = static_cast<std::size_t>(pos);
    ring[p] = ring[p + 32] = clip(p3);
    ring[p + 1] = ring[p + 33] = clip(p2);
    ring[p + 2] = ring[p + 34] = clip(p1);
    ring[p + 3] = ring[p + 35] = clip(p0);

    double dec = 0.0;
    for (std::size_t j = 0; j < 21; ++j) dec += h[j] * ring[p + j];
    if (std::abs(dec) < 1e-30) dec = 0.0;
    return (1.0 - wetNow) * x + wetNow * dec;
}

} // namespace zarnik
