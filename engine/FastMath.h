#pragma once

// Fast and exact arithmetic for the voice. The fast forms are series and Padé approximations that
// agree with the library to the last digits (tanh to about 1e-7); `Math<Fast>` picks one family at
// compile time so the per-sample code never branches on it.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zarnik
{

namespace fastmath
{
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;

// 2^n for a normal exponent n in [-1022, 1023], built from its bits (exactly ldexp(1, n)).
inline double pow2i(int n) noexcept
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// Taylor series of sine through x^19, for |x| <= pi/2.
inline double sinSeries(double x) noexcept
{
    const double x2 = x * x;
    double p = -1.0 / 121645100408832000.0;
    p = p * x2 + 1.0 / 355687428096000.0;
    p = p * x2 - 1.0 / 1307674368000.0;
    p = p * x2 + 1.0 / 6227020800.0;
    p = p * x2 - 1.0 / 39916800.0;
    p = p * x2 + 1.0 / 362880.0;
    p = p * x2 - 1.0 / 5040.0;
    p = p * x2 + 1.0 / 120.0;
    p = p * x2 - 1.0 / 6.0;
    return x + x * x2 * p;
}

// Taylor series of cosine through x^20, for |x| <= pi/2.
inline double cosSeries(double x) noexcept
{
    const double x2 = x * x;
    double p = 1.0 / 2432902008176640000.0;
    p = p * x2 - 1.0 / 6402373705728000.0;
    p = p * x2 + 1.0 / 20922789888000.0;
    p = p * x2 - 1.0 / 87178291200.0;
    p = p * x2 + 1.0 / 479001600.0;
    p = p * x2 - 1.0 / 3628800.0;
    p = p * x2 + 1.0 / 40320.0;
    p = p * x2 - 1.0 / 720.0;
    p = p * x2 + 1.0 / 24.0;
    p = p * x2 - 0.5;
    return 1.0 + x2 * p;
}
} // namespace fastmath

inline double fastSin(double x) noexcept
{
    using namespace fastmath;
    if (!(std::abs(x) < 100000.0)) return std::sin(x);
    const double n = std::nearbyint(x * (1.0 / kTwoPi));
    x = (x - n * 6.283185307179586) - n * 2.4492935982947064e-16; // 2 pi in two parts
    if (x > kHalfPi)
        x = kPi - x + 1.2246467991473532e-16;
    else if (x < -kHalfPi)
        x = -kPi - x - 1.2246467991473532e-16;
    return sinSeries(x);
}

inline double fastExp2(double x) noexcept
{
    if (x < -1000.0) return 0.0;
    if (x > 1000.0) return std::numeric_limits<double>::infinity();
    if (x != x) return x;
    const double n = std::nearbyint(x);
    const double y = (x - n) * fastmath::kLn2;
    // Taylor series of e^y through y^12.
    double p = 1.0 / 479001600.0;
    p = p * y + 1.0 / 39916800.0;
    p = p * y + 1.0 / 3628800.0;
    p = p * y + 1.0 / 362880.0;
    p = p * y + 1.0 / 40320.0;
    p = p * y + 1.0 / 5040.0;
    p = p * y + 1.0 / 720.0;
    p = p * y + 1.0 / 120.0;
    p = p * y + 1.0 / 24.0;
    p = p * y + 1.0 / 6.0;
    p = p * y + 0.5;
    p = p * y + 1.0;
    p = p * y + 1.0;
    // |n| <= 1000 and p in [0.7, 1.42]: the product is normal, so this equals ldexp(p, n).
    return p * fastmath::pow2i(static_cast<int>(n));
}

inline double fastLog2(double x) noexcept
{
    if (!std::isnormal(x) || x < 0.0) return std::log2(x);
    // x = m 2^e with m in [1, 2), read from the bits of a normal double.
    const auto bits = std::bit_cast<std::uint64_t>(x);
    int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        e += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    // atanh series: ln m = 2 (s + s^3/3 + ... + s^19/19)
    double p = 1.0 / 19.0;
    p = p * s2 + 1.0 / 17.0;
    p = p * s2 + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    return static_cast<double>(e) + 2.0 * s * p / fastmath::kLn2;
}

// tan for 0 <= x < pi/2 (the library tan elsewhere).
inline double fastTan(double x) noexcept
{
    using namespace fastmath;
    if (!(x >= 0.0 && x < kHalfPi)) return std::tan(x);
    if (x <= kQuarterPi) return sinSeries(x) / cosSeries(x);
    const double y = kHalfPi - x + 6.123233995736766e-17;
    return cosSeries(y) / sinSeries(y);
}

// Padé form of tanh through the half-angle identity.
inline double fastTanh(double y) noexcept
{
    double u = y * 0.5;
    u = u < -4.5 ? -4.5 : (u > 4.5 ? 4.5 : u);
    const double u2 = u * u;
    const double t = u * (135135.0 + u2 * (17325.0 + u2 * (378.0 + u2))) /
                     (135135.0 + u2 * (62370.0 + u2 * (3150.0 + 28.0 * u2)));
    return 2.0 * t / (1.0 + t * t);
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
    static double exp2(double x) noexcept
    {
        if constexpr (Fast)
            return fastExp2(x);
        else
            return std::exp2(x);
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
    // x^p taken as 2^(p log2 x) in fast mode (only where the design asks for it).
    static double powLog(double x, double p) noexcept
    {
        if constexpr (Fast)
            return fastExp2(p * fastLog2(x));
        else
            return std::pow(x, p);
    }
    // 440 * 2^((cents - 6900) / 1200): the frequency of a pitch in cents.
    static double centsToHz(double cents) noexcept { return 440.0 * exp2((cents - 6900.0) / 1200.0); }
};

} // namespace zarnik
