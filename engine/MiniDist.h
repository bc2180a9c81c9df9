#pragma once

// The Mini drive: a four-times oversampled hard clipper with a dry/wet blend. The wet signal is not
// scaled back by the input gain, so more drive makes the sound denser rather than louder.

#include "engine/MiniDistTables.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarnik
{

class MiniDist
{
public:
    // Fast: the decimation sums its taps in four chains, the four lanes of one vector (the same sum
    // to a rounding); else in one chain in tap order.
    template <bool Fast = false> double process(double x, double amount) noexcept;
    void reset() noexcept; // whole state cleared (the oversampling factor changed)
    static double gain(double amount) noexcept;

private:
    std::array<double, 12> hist{}; // 6 inputs after the gain stored twice, newest first from histPos
    int histPos = 0;
    alignas(32) std::array<double, 64> ring{}; // 32 sub-samples stored twice, so 21 read without wrapping
    int pos = 0;
    double amountKey = std::numeric_limits<double>::quiet_NaN();
    double gainNow = 1.0, wetNow = 0.0;
    bool bypassed = false;

    // Taps 0 to 19 in aligned fours, for the four-lane sums: one register in the AVX encoding, two
    // pairs in SSE2 (32-byte vectors only inside inlined code, never passed by value).
    using Pair = double __attribute__((vector_size(16)));
    using Quad = double __attribute__((vector_size(32)));
    alignas(32) static constexpr std::array<Quad, 5> kTapQuads = []
    {
        std::array<Quad, 5> t{};
        for (std::size_t i = 0; i < 5; ++i)
            t[i] = Quad{mini_dist::kTaps[4 * i], mini_dist::kTaps[4 * i + 1], mini_dist::kTaps[4 * i + 2],
                        mini_dist::kTaps[4 * i + 3]};
        return t;
    }();
};

template <bool Fast> [[gnu::always_inline]] inline double MiniDist::process(double x, double amount) noexcept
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

    // Polyphase interpolation to four sub-samples, oldest (p0) to newest (p3), one phase per lane:
    // phase j reads taps j + 4k, and each lane adds its terms in the scalar order. Only p0 has a
    // sixth term; the others add -0, which leaves every value (and the sign of a zero) as it is.
    const auto& h = mini_dist::kTaps;
    const double* v = hist.data() + hp;
    Quad a = kTapQuads[0] * v[0];
    for (std::size_t k = 1; k < 5; ++k) a = a + kTapQuads[k] * v[k];
    a = a + Quad{h[20] * v[5], -0.0, -0.0, -0.0};
    // s < -c ? -c : (s > c ? c : s) per lane (a NaN stays NaN): SSE2's max and min return their
    // second operand unless the first compares greater, or less. Two phases per register here, as
    // the selects of four-lane vectors are not lowered to pairs.
    constexpr double c = mini_dist::kClip;
    const auto clip = [](Pair s)
    {
#if defined(__SSE2__)
        return _mm_min_pd(_mm_set1_pd(c), _mm_max_pd(_mm_set1_pd(-c), s));
#else
        return s < -c ? Pair{} - c : (s > c ? Pair{} + c : s);
#endif
    };
    const Quad a4 = 4.0 * a;
    const Pair p01 = clip(Pair{a4[0], a4[1]});
    const Pair p23 = clip(Pair{a4[2], a4[3]});

    // The ring reads newest first from pos: p3, p2, p1, p0.
    pos = (pos + 28) & 31; // back by 4
    const auto p = static_cast<std::size_t>(pos);
    const Pair p32{p23[1], p23[0]};
    const Pair p10{p01[1], p01[0]};
    std::memcpy(&ring[p], &p32, sizeof p32);
    std::memcpy(&ring[p + 32], &p32, sizeof p32);
    std::memcpy(&ring[p + 2], &p10, sizeof p10);
    std::memcpy(&ring[p + 34], &p10, sizeof p10);

    double dec = 0.0;
    if constexpr (Fast)
    {
        // Four chains: taps 4k + j in lane j. pos is a multiple of 4, so the ring's fours are aligned
        // like the taps'.
        Quad r;
        std::memcpy(&r, ring.data() + p, sizeof r);
        Quad sum4 = kTapQuads[0] * r;
        for (std::size_t m = 1; m < 5; ++m)
        {
            std::memcpy(&r, ring.data() + p + 4 * m, sizeof r);
            sum4 = sum4 + kTapQuads[m] * r;
        }
        // (chain 0 + chain 2) and (chain 1 + chain 3), then the two.
        const double s0 = sum4[0] + sum4[2], s1 = sum4[1] + sum4[3];
        dec = (s0 + s1) + h[20] * ring[p + 20];
    }
    else
        for (std::size_t j = 0; j < 21; ++j) dec += h[j] * ring[p + j];
    if (std::abs(dec) < 1e-30) dec = 0.0;
    return (1.0 - wetNow) * x + wetNow * dec;
}

} // namespace zarnik
