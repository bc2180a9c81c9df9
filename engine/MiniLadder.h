#pragma once

// The Mini filter character: a four-pole transistor-ladder low-pass with saturation in every stage and
// in the feedback path, self-oscillating near full resonance. Coefficients are calibrated against the
// measured instrument (see MiniLadderTables.h) and memoised: rate and resonance work is cached, the
// cutoff part is refreshed at most every second sample by `step`.

#include "engine/Lookup.h"
#include "engine/MiniLadderTables.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarnik
{

class MiniLadder
{
public:
    struct Coeffs
    {
        double k = 0;        // feedback amount
        double g = 0;        // prewarped integrator gain of each stage
        double hfGain = 1;   // high-frequency level factor (1 or less)
        double comp = 1;     // input gain compensation for the resonance
        double fc = 1;       // cutoff after limiting, Hz
        double satStage = 1; // 1 / (hfGain * 2.84271)
        double satFb = 1;    // 1 / (hfGain * 0.23689)
    };

    static constexpr const std::array<double, 64>& kPow2m04 = mini_ladder::kPow2m04;

    static constexpr double kNoLog2 = std::numeric_limits<double>::quiet_NaN();

    // Fills the rate and resonance caches and returns the coefficients for cutoff fc (Hz),
    // resonance res (0..1) and internal rate (Hz). The fast arithmetic starts from log2Fc, the
    // cutoff's log2, where the caller has it (not NaN) and the cutoff is not limited here.
    template <bool Fast> Coeffs coeffs(double fc, double res, double rate, double log2Fc = kNoLog2);
    // The same into `current`, where `step` reads them: no copy of a returned record.
    template <bool Fast> void refresh(double fc, double res, double rate, double log2Fc);

    // One sample of the ladder.
    double tick(double x, const Coeffs& cf) noexcept;

    // The voice's ladder step: a resonance or rate change or a pending start impulse refreshes the
    // coefficients at once, a cutoff change alone every second sample; then one tick.
    template <bool Fast> double step(double x, double fcHz, double log2Fc, double res, double rateHz);
    template <bool Fast> double step(double x, double fcHz, double res, double rateHz)
    {
        return step<Fast>(x, fcHz, kNoLog2, res, rateHz);
    }

    void reset() noexcept;
    void requestStartImpulse() noexcept { seedPending = true; }
    void invalidateCoeffs() noexcept
    {
        fcKey = -1.0;
        countdown = 0;
        // The rate and resonance caches hold values of the other arithmetic: compute them again.
        rateFor = std::numeric_limits<double>::quiet_NaN();
        resFor = std::numeric_limits<double>::quiet_NaN();
    }

    // The saturation factor N(z) = (1 + |sigma z|^2.5)^-0.4, so z N(z) tends to +-1/sigma; 1 for
    // |z| <= 1e-15.
    static double saturation(double z, double sigma) noexcept;
    // The same for sigma up to 1e8, where the series already gives exactly 1 for |z| <= 1e-15 (the
    // ladder's sigmas stay below 5), so the test for tiny values can go.
    static double saturationModerate(double z, double sigma) noexcept;

    static double kOfRes(double r) noexcept;
    static double fcResC(double r) noexcept;
    // The cutoff's map and level drop; the search starts from seg, the segment of the last call,
    // which is updated (the cutoff moves slowly).
    template <bool Fast> static double fcMap(double log2Fc, int& seg) noexcept;
    template <bool Fast> static double hfDrop(double fcHz, int& seg) noexcept;
    static double seedGainDb(double log2Fc) noexcept;

    bool running = false; // the ladder ran last sample (kept by the voice)

    // Integrator states and each stage's saturation factor from the last evaluation; each group of
    // four is consecutive, so the tick moves it as one vector.
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    double q1 = 1, q2 = 1, q3 = 1, q4 = 1, qFb = 1;
    bool seedPending = true;

    // Refresh state of `step`.
    double fcKey = -1.0, resKey = -1.0, rateKey = -1.0;
    Coeffs current;
    int countdown = 0;

    // Rate cache.
    double rateFor = std::numeric_limits<double>::quiet_NaN();
    double invRate = 0, fcCap = 0, zGuard = 0, warpCap = 0, w96 = 0;

    // Resonance cache.
    double resFor = std::numeric_limits<double>::quiet_NaN();
    double kRes = 0, bumpFactor = 1, cresCents = 0, compRes = 1;
    double lambdaOffset = 0; // log2 of the cents factor and the bump factor
    bool bumpFlag = false;
    std::array<double, 10> corr48{}, corr96{}; // the cutoff correction tables' columns at this resonance

    // Where the cutoff's map, level-drop and correction-column lookups found it last.
    int fcMapSeg = 0, hfDropSeg = 0, colSeg = 0;

    using Pair = double __attribute__((vector_size(16)));
    using Quad = double __attribute__((vector_size(32)));
    using QuadBits = long long __attribute__((vector_size(32)));
    static constexpr long long kNoSign = 0x7fffffffffffffffLL;
    // saturationModerate of the four stages side by side, the same bits: below the knee in all four,
    // the series in four lanes (one register in the AVX encoding, each lane's operations as the
    // scalar form's); else each stage alone. By reference: a 32-byte vector passed by value would
    // change the baseline's calling convention.
    static void saturationQuad(const Quad& z, double sigma, Quad& out) noexcept;

private:
    template <bool Fast> Coeffs coeffsInline(double fc, double res, double rate, double log2Fc);
    static double startImpulse(double fcHz) noexcept;
};

// Inline: the coefficients take them at every refresh.
template <bool Fast> [[gnu::always_inline]] inline double MiniLadder::fcMap(double log2Fc, int& seg) noexcept
{
    return lookupLinearFrom<Fast>(log2Fc, mini_ladder::fcMap::kTable, seg);
}

template <bool Fast> [[gnu::always_inline]] inline double MiniLadder::hfDrop(double fcHz, int& seg) noexcept
{
    return lookupLinearFrom<Fast>(fcHz, mini_ladder::hfDrop::kTable, seg);
}

[[gnu::always_inline]] inline double MiniLadder::saturation(double z, double sigma) noexcept
{
    if (std::abs(z) <= 1e-15) return 1.0;
    return saturationModerate(z, sigma);
}

[[gnu::always_inline]] inline double MiniLadder::saturationModerate(double z, double sigma) noexcept
{
    const double sz = sigma * z;
    const double a = std::abs(sz);
    const double y = std::sqrt(a) * (sz * sz); // a^2.5
    // Binomial series of (1 + y)^-0.4: no pow for the small signals that dominate.
    if (a < 0.25) return 1.0 + y * (-0.4 + y * (0.28 + y * (-0.224 + y * 0.1904)));
    const double b = 1.0 + y;
    if (b < 18446744073709551616.0) // 2^64
    {
        // b = m 2^e with m in [1, 2), read from the bits (b >= 1 is normal).
        const auto bits = std::bit_cast<std::uint64_t>(b);
        const auto e = static_cast<std::size_t>(((bits >> 52) & 0x7ff) - 1023);
        const double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
        const double t = m - 1.5;
        double x =
            kPow2m04[e] * (0.8500092057430209 +
                           t * (-0.22658093314364924 + t * (0.11447744814212055 - 0.06153277612297284 * t)));
        // Newton steps on x^-5 = b^2.
        const double b2 = b * b;
        for (int i = 0; i < 3; ++i)
        {
            const double x2 = x * x;
            x = x * (6.0 - b2 * x2 * x2 * x) * 0.2;
        }
        return x;
    }
    return std::pow(b, -0.4);
}

[[gnu::always_inline]] inline void MiniLadder::saturationQuad(const Quad& z, double sigma, Quad& out) noexcept
{
#if defined(__SSE2__)
    const Quad sz = sigma * z;
    const Pair lo{sz[0], sz[1]}, hi{sz[2], sz[3]};
    const Pair alo = _mm_andnot_pd(_mm_set1_pd(-0.0), lo);
    const Pair ahi = _mm_andnot_pd(_mm_set1_pd(-0.0), hi);
    if ((_mm_movemask_pd(_mm_cmplt_pd(alo, _mm_set1_pd(0.25))) &
         _mm_movemask_pd(_mm_cmplt_pd(ahi, _mm_set1_pd(0.25)))) == 3)
    {
        const Pair rlo = _mm_sqrt_pd(alo), rhi = _mm_sqrt_pd(ahi);
        const Quad y = Quad{rlo[0], rlo[1], rhi[0], rhi[1]} * (sz * sz);
        out = 1.0 + y * (-0.4 + y * (0.28 + y * (-0.224 + y * 0.1904)));
        return;
    }
#endif
    out = Quad{saturationModerate(z[0], sigma), saturationModerate(z[1], sigma),
               saturationModerate(z[2], sigma), saturationModerate(z[3], sigma)};
}

inline double MiniLadder::tick(double x, const Coeffs& cf) noexcept
{
    double seed = 0.0;
    if (seedPending)
    {
        seed = startImpulse(cf.fc);
        seedPending = false;
    }
    const double u = (x * cf.comp + seed) * 0.25;
    const double d = cf.g;
    const double k = cf.k;

    double y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    Quad q;
    std::memcpy(&q, &q1, sizeof q);
    // Two passes: the second solves the ladder again with the saturation factors of the first.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The stages' reciprocals side by side; each stage's d q serves its reciprocal and its gain.
        const Quad dq = d * q;
        const Quad r = 1.0 / (1.0 + dq);
        const double r1 = r[0], h2 = r[1], r3 = r[2], r4 = r[3];
        const double a = dq[1] * r3;
        const double b = dq[2] * r4;
        const double g3 = s3 * r3;
        const double g4 = s4 * r4;
        const double w = dq[0] * h2;
        const double fb = k * qFb * q[3];
        // The feedback through y4 makes the stage chain linear in y1: solve it directly.
        y1 = r1 * d * ((0.7 + 0.3 * qFb) * u - fb * (b * g3 + b * a * w * r1 * s1 + b * a * h2 * s2 + g4)) /
                 (1.0 + fb * r1 * d * w * a * b) +
             r1 * s1;
        y2 = w * y1 + h2 * s2;
        y3 = a * y2 + g3;
        y4 = b * y3 + g4;
        qFb = saturationModerate(0.3 * u - k * q[3] * y4, cf.satFb);
        saturationQuad(Quad{y1, y2, y3, y4}, cf.satStage, q);
    }
    std::memcpy(&q1, &q, sizeof q);
    // Trapezoidal integrator states, the four side by side; tiny values flushed to +0.
    Quad s;
    std::memcpy(&s, &s1, sizeof s);
    s = 2.0 * Quad{y1, y2, y3, y4} - s;
    const QuadBits tiny = (Quad)((QuadBits)s & kNoSign) < 1e-30;
    s = (Quad)((QuadBits)s & ~tiny);
    std::memcpy(&s1, &s, sizeof s);
    return 4.0 * y4 * q[3];
}

template <bool Fast>
inline double MiniLadder::step(double x, double fcHz, double log2Fc, double res, double rateHz)
{
    const int k = countdown;
    countdown = k - 1;
    if (k < 2 || seedPending || res != resKey || rateHz != rateKey)
    {
        countdown = 2;
        if (fcHz != fcKey || res != resKey || rateHz != rateKey)
        {
            fcKey = fcHz;
            resKey = res;
            rateKey = rateHz;
            refresh<Fast>(fcHz, res, rateHz, log2Fc);
        }
    }
    return tick(x, current);
}

static_assert(offsetof(MiniLadder, s4) == offsetof(MiniLadder, s1) + 3 * sizeof(double));
static_assert(offsetof(MiniLadder, q4) == offsetof(MiniLadder, q1) + 3 * sizeof(double));

extern template MiniLadder::Coeffs MiniLadder::coeffs<true>(double, double, double, double);
extern template MiniLadder::Coeffs MiniLadder::coeffs<false>(double, double, double, double);
extern template void MiniLadder::refresh<true>(double, double, double, double);
extern template void MiniLadder::refresh<false>(double, double, double, double);

} // namespace zarnik
