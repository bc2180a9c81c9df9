#pragma once

// Fast and exact arithmetic for the voice. The fast forms are series, table and Padé approximations
// that agree with the library to the last digits (tanh to about 1e-7); `Math<Fast>` picks one family at
// compile time so the per-sample code never branches on it.

#include "engine/FastMathTables.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarnik
{

namespace fastmath
{
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kTwoOverLn2 = 2.8853900817779268; // 2 / ln 2

// 2^n for a normal exponent n in [-1022, 1023], built from its bits (exactly ldexp(1, n)).
inline double pow2i(int n) noexcept
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// x rounded to the nearest integer, ties to even (nearbyint in the default rounding mode), for
// |x| < 2^51: adding 1.5 * 2^52 leaves no fraction bits. Inline, unlike the library's nearbyint.
inline double roundNearest(double x) noexcept
{
    constexpr double kShift = 6755399441055744.0;
    return (x + kShift) - kShift;
}

// The per-sample forms are always inlined: an out-of-line call costs more than their arithmetic.

// Polynomials below are evaluated in Estrin's scheme: pairs first, then pairs of pairs, so the
// chain of dependent operations is a few steps long instead of one step per term.

// Taylor series of sine through x^19, for |x| <= pi/2.
[[gnu::always_inline]] inline double sinSeries(double x) noexcept
{
    const double z = x * x, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double a0 = -1.0 / 6.0 + z * (1.0 / 120.0);
    const double a1 = -1.0 / 5040.0 + z * (1.0 / 362880.0);
    const double a2 = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);
    const double a3 = -1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0);
    const double p = ((a0 + z2 * a1) + z4 * (a2 + z2 * a3)) + z8 * (-1.0 / 121645100408832000.0);
    return x + x * z * p;
}

// Taylor series of cosine through x^20, for |x| <= pi/2.
[[gnu::always_inline]] inline double cosSeries(double x) noexcept
{
    const double z = x * x, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double a0 = -0.5 + z * (1.0 / 24.0);
    const double a1 = -1.0 / 720.0 + z * (1.0 / 40320.0);
    const double a2 = -1.0 / 3628800.0 + z * (1.0 / 479001600.0);
    const double a3 = -1.0 / 87178291200.0 + z * (1.0 / 20922789888000.0);
    const double a4 = -1.0 / 6402373705728000.0 + z * (1.0 / 2432902008176640000.0);
    const double p = ((a0 + z2 * a1) + z4 * (a2 + z2 * a3)) + z8 * a4;
    return 1.0 + z * p;
}
} // namespace fastmath

[[gnu::always_inline]] inline double fastSin(double x) noexcept
{
    using namespace fastmath;
    if (!(std::abs(x) < 100000.0)) return std::sin(x);
    const double n = roundNearest(x * (1.0 / kTwoPi));
    x = (x - n * 6.283185307179586) - n * 2.4492935982947064e-16; // 2 pi in two parts
    if (x > kHalfPi)
        x = kPi - x + 1.2246467991473532e-16;
    else if (x < -kHalfPi)
        x = -kPi - x - 1.2246467991473532e-16;
    return sinSeries(x);
}

// sin(2 pi p) for a phase p in [0, 1): the turn to [-1/2, 1/2) and the fold to [-1/4, 1/4] are
// exact in the phase (subtractions of nearby values), so 2 pi q is the only rounding ahead of the
// series, one fewer than in sin(2 pi p) itself.
[[gnu::always_inline]] inline double fastSinOfPhase(double p) noexcept
{
    double q = p < 0.5 ? p : p - 1.0;
    q = q > 0.25 ? 0.5 - q : q;
    q = q < -0.25 ? -0.5 - q : q;
    return fastmath::sinSeries(fastmath::kTwoPi * q);
}

// 2^x = 2^n * 2^(j / 32) * 2^r with x = n + j / 32 + r and |r| <= 1 / 64: a table of 32 values
// and the series of e^(r ln 2) through the sixth power (truncation below 1e-17 relative).
// The series times the table's scale, for a double or a pair of them (the same operations per lane).
template <typename T> [[gnu::always_inline]] inline T exp2Series(T r, T scale) noexcept
{
    using namespace fastmath;
    constexpr double c1 = kLn2, c2 = c1 * kLn2 / 2.0, c3 = c2 * kLn2 / 3.0, c4 = c3 * kLn2 / 4.0,
                     c5 = c4 * kLn2 / 5.0, c6 = c5 * kLn2 / 6.0;
    const T r2 = r * r;
    const T p = (r * c1 + r2 * (c2 + r * c3)) + (r2 * r2) * ((c4 + r * c5) + r2 * c6);
    return scale + scale * p;
}

[[gnu::always_inline]] inline double fastExp2(double x) noexcept
{
    using namespace fastmath;
    if (!(std::abs(x) <= 1000.0)) // one test for the rare cases: far out of range, or not a number
    {
        if (x < -1000.0) return 0.0;
        if (x > 1000.0) return std::numeric_limits<double>::infinity();
        return x;
    }
    // Adding 1.5 * 2^47 rounds x to a multiple of 1/32 and leaves 32 x in the low bits.
    constexpr double kShift = 211106232532992.0;
    const double kd = x + kShift;
    const double r = x - (kd - kShift); // exact
    const std::int64_t k = std::bit_cast<std::int64_t>(kd) - std::bit_cast<std::int64_t>(kShift);
    // 2^(k / 32) by adding n to the exponent of the table value (normal for |n| <= 1000).
    const auto scale =
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(kExp2Frac[static_cast<std::size_t>(k & 31)]) +
                              (static_cast<std::uint64_t>(k >> 5) << 52));
    return exp2Series(r, scale);
}

// fastExp2 of two values side by side, the same bits: in the main range, each lane performs the
// scalar form's operations; otherwise each value takes the scalar form.
[[gnu::always_inline]] inline void fastExp2Pair(double x0, double x1, double& y0, double& y1) noexcept
{
#if defined(__SSE2__)
    using namespace fastmath;
    using Pair = double __attribute__((vector_size(16)));
    const __m128d x = _mm_set_pd(x1, x0);
    if (_mm_movemask_pd(_mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(1000.0))) == 3)
    {
        const __m128d shift = _mm_set1_pd(211106232532992.0);
        const __m128d kd = _mm_add_pd(x, shift);
        const Pair r = _mm_sub_pd(x, _mm_sub_pd(kd, shift));
        const __m128i k = _mm_sub_epi64(_mm_castpd_si128(kd), _mm_castpd_si128(shift));
        const auto i0 = static_cast<std::size_t>(_mm_cvtsi128_si32(k) & 31);
        const auto i1 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(k, k)) & 31);
        // (k >> 5) << 52 is (k with its low five bits cleared) << 47, modulo 2^64.
        const __m128i n = _mm_slli_epi64(_mm_andnot_si128(_mm_set1_epi64x(31), k), 47);
        const Pair scale =
            _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(_mm_set_pd(kExp2Frac[i1], kExp2Frac[i0])), n));
        const Pair y = exp2Series(r, scale);
        y0 = y[0];
        y1 = y[1];
        return;
    }
#endif
    y0 = fastExp2(x0);
    y1 = fastExp2(x1);
}

[[gnu::always_inline]] inline double fastLog2(double x) noexcept
{
    // x = m 2^e with m in [1, 2), read from the bits of a positive normal double; one unsigned test
    // sends zeros, subnormals, negatives, infinities and NaNs to the library.
    const auto bits = std::bit_cast<std::uint64_t>(x);
    if (bits - 0x0010000000000000ULL >= 0x7fe0000000000000ULL) return std::log2(x);
    int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        e += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    // atanh series: ln m = 2 (s + s^3/3 + ... + s^19/19)
    const double a0 = 1.0 + z * (1.0 / 3.0);
    const double a1 = 1.0 / 5.0 + z * (1.0 / 7.0);
    const double a2 = 1.0 / 9.0 + z * (1.0 / 11.0);
    const double a3 = 1.0 / 13.0 + z * (1.0 / 15.0);
    const double a4 = 1.0 / 17.0 + z * (1.0 / 19.0);
    const double p = ((a0 + z2 * a1) + z4 * (a2 + z2 * a3)) + z8 * a4;
    return static_cast<double>(e) + s * p * fastmath::kTwoOverLn2;
}

namespace fastmath
{
// sinSeries(x) and cosSeries(x) side by side in two lanes, each lane's operations those of its
// scalar form: sine's last coefficient is a constant, its lane's z term 0.
[[gnu::always_inline]] inline void sinCosSeries(double x, double& sine, double& cosine) noexcept
{
    using Pair = double __attribute__((vector_size(16)));
    const double z = x * x, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const Pair zz{z, z};
    const Pair a0 = Pair{-1.0 / 6.0, -0.5} + zz * Pair{1.0 / 120.0, 1.0 / 24.0};
    const Pair a1 = Pair{-1.0 / 5040.0, -1.0 / 720.0} + zz * Pair{1.0 / 362880.0, 1.0 / 40320.0};
    const Pair a2 =
        Pair{-1.0 / 39916800.0, -1.0 / 3628800.0} + zz * Pair{1.0 / 6227020800.0, 1.0 / 479001600.0};
    const Pair a3 = Pair{-1.0 / 1307674368000.0, -1.0 / 87178291200.0} +
                    zz * Pair{1.0 / 355687428096000.0, 1.0 / 20922789888000.0};
    const Pair a4 = Pair{-1.0 / 121645100408832000.0, -1.0 / 6402373705728000.0} +
                    zz * Pair{0.0, 1.0 / 2432902008176640000.0};
    const Pair p = ((a0 + Pair{z2, z2} * a1) + Pair{z4, z4} * (a2 + Pair{z2, z2} * a3)) + Pair{z8, z8} * a4;
    const Pair r = Pair{x, 1.0} + Pair{x * z, z} * p;
    sine = r[0];
    cosine = r[1];
}
} // namespace fastmath

// tan for 0 <= x < pi/2 (the library tan elsewhere).
[[gnu::always_inline]] inline double fastTan(double x) noexcept
{
    using namespace fastmath;
    if (!(x >= 0.0 && x < kHalfPi)) return std::tan(x);
    double s, c;
    if (x <= kQuarterPi)
    {
        sinCosSeries(x, s, c);
        return s / c;
    }
    sinCosSeries(kHalfPi - x + 6.123233995736766e-17, s, c);
    return c / s;
}

// Padé form of tanh through the half-angle identity: with t = n / d, 2t / (1 + t^2) is
// 2 n d / (d^2 + n^2), one division instead of two.
[[gnu::always_inline]] inline double fastTanh(double y) noexcept
{
    double u = y * 0.5;
    // Limited to [-4.5, 4.5] in the operand order of SSE2's max and min, so it can take them (a NaN
    // stays NaN).
    u = -4.5 > u ? -4.5 : u;
    u = 4.5 < u ? 4.5 : u;
    const double u2 = u * u;
    const double n = u * (135135.0 + u2 * (17325.0 + u2 * (378.0 + u2)));
    const double d = 135135.0 + u2 * (62370.0 + u2 * (3150.0 + 28.0 * u2));
    return 2.0 * n * d / (d * d + n * n);
}

// tanh to within a few units in the last place of the library's: its Taylor series through x^21
// below 1/4 (truncation under 3e-17 relative), else (1 - t) / (1 + t) with t = e^(-2|x|).
[[gnu::always_inline]] inline double fastTanhPrecise(double x) noexcept
{
    const double a = std::abs(x);
    double r;
    if (a < 0.25)
    {
        const double z = a * a, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
        const double a0 = -1.0 / 3.0 + z * (2.0 / 15.0);
        const double a1 = -17.0 / 315.0 + z * (62.0 / 2835.0);
        const double a2 = -1382.0 / 155925.0 + z * (21844.0 / 6081075.0);
        const double a3 = -929569.0 / 638512875.0 + z * (6404582.0 / 10854718875.0);
        const double a4 = -443861162.0 / 1856156927625.0 + z * (18888466084.0 / 194896477400625.0);
        const double p = ((a0 + z2 * a1) + z4 * (a2 + z2 * a3)) + z8 * a4;
        r = a + a * z * p;
    }
    else
    {
        // -2 log2(e). NaN stays NaN; an infinity gives t = 0, so +-1.
        const double t = fastExp2(a * -2.8853900817779268);
        r = (1.0 - t) / (1.0 + t);
    }
    return std::copysign(r, x); // odd, and -0 stays -0
}

// x / c for a constant c: the fast arithmetic multiplies by c's reciprocal (taken when compiling),
// within a rounding of the quotient, as a division costs several times a product.
template <bool Fast> [[gnu::always_inline]] inline double overConstant(double x, double c) noexcept
{
    if constexpr (Fast)
        return x * (1.0 / c);
    else
        return x / c;
}

// The arithmetic family, chosen once per block by the template parameter.
template <bool Fast> struct Math
{
    static double sin(double x) noexcept
    {
        if constexpr (Fast)
            return fastSin(x);
        else
            return std::sin(x);
    }
    // sin(2 pi p) for a phase in [0, 1): the LFO, the vibrato and VCO 3's sine.
    static double sinOfPhase(double p) noexcept
    {
        if constexpr (Fast)
            return fastSinOfPhase(p);
        else
            return std::sin(fastmath::kTwoPi * p);
    }
    static double exp2(double x) noexcept
    {
        if constexpr (Fast)
            return fastExp2(x);
        else
            return std::exp2(x);
    }
    // e^x as 2^(x log2 e) in fast mode.
    static double exp(double x) noexcept
    {
        if constexpr (Fast)
            return fastExp2(x * 1.4426950408889634);
        else
            return std::exp(x);
    }
    static double log2(double x) noexcept
    {
        if constexpr (Fast)
            return fastLog2(x);
        else
            return std::log2(x);
    }
    static double tan(double x) noexcept
    {
        if constexpr (Fast)
            return fastTan(x);
        else
            return std::tan(x);
    }
    static double tanh(double x) noexcept
    {
        if constexpr (Fast)
            return fastTanh(x);
        else
            return std::tanh(x);
    }
    // tanh to the library's accuracy, where no approximation error is wanted (the echo's limit).
    static double tanhPrecise(double x) noexcept
    {
        if constexpr (Fast)
            return fastTanhPrecise(x);
        else
            return std::tanh(x);
    }
    // x^4: in fast mode the product (x x)(x x), at most one rounding from the library's power.
    static double pow4(double x) noexcept
    {
        if constexpr (Fast)
        {
            const double x2 = x * x;
            return x2 * x2;
        }
        else
            return std::pow(x, 4.0);
    }
    // 10^(db / 20), a level in dB as a gain: 2^(db log2(10) / 20) in fast mode.
    static double dbToGain(double db) noexcept
    {
        if constexpr (Fast)
            return fastExp2(db * 0.16609640474436813);
        else
            return std::pow(10.0, db / 20.0);
    }
    // x^p taken as 2^(p log2 x) in fast mode: the Mini envelope's attack powers, which move every
    // sample. (The Nova filter's resonance power starts from the cutoff's log2, which it has.)
    static double powLog(double x, double p) noexcept
    {
        if constexpr (Fast)
            return fastExp2(p * fastLog2(x));
        else
            return std::pow(x, p);
    }
    // 440 * 2^((cents - 6900) / 1200): the frequency of a pitch in cents.
    static double centsToHz(double cents) noexcept
    {
        return 440.0 * exp2(overConstant<Fast>(cents - 6900.0, 1200.0));
    }
};

} // namespace zarnik
