// The fast series and Padé forms against the library over wide ranges, and the fallbacks outside
// the ranges the fast forms cover.

#include "engine/FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace zarnik;

namespace
{

// Deterministic spread of points: a dense even grid plus a uniform scatter.
template <typename F> void sweep(double lo, double hi, F&& f)
{
    const int grid = 200000;
    for (int i = 0; i <= grid; ++i) f(lo + (hi - lo) * i / grid);
    std::uint64_t s = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i)
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        f(lo + (hi - lo) * double(s >> 11) * 0x1.0p-53);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(FastMath, SinAgainstLibrary)
{
    struct Range
    {
        double lo, hi, bound;
    } const ranges[] = {{-6.3, 6.3, 1e-15}, {-1000.0, 1000.0, 2e-13}, {-99999.0, 99999.0, 2e-11}};
    for (const Range& r : ranges)
    {
        double worst = 0.0;
        sweep(r.lo, r.hi, [&](double x) { worst = std::max(worst, std::abs(fastSin(x) - std::sin(x))); });
        std::printf("sin on [%g, %g]: worst abs error %.3g\n", r.lo, r.hi, worst);
        EXPECT_LT(worst, r.bound);
    }
    for (double x : {1e5, -1e5, 3.7e7, -1e300}) EXPECT_EQ(fastSin(x), std::sin(x));
    EXPECT_TRUE(std::isnan(fastSin(kNaN)));
    EXPECT_TRUE(std::isnan(fastSin(kInf)));
    EXPECT_EQ(fastSin(0.0), 0.0);
}

// sin(2 pi p) from the phase: as close to the library's sin(2 pi p) as the fast sine is, and to the
// sine of the phase itself; exactly 0 at half a cycle, where the library's argument is rounded.
TEST(FastMath, SinOfPhaseAgainstLibrary)
{
    double worstLib = 0.0, worstTrue = 0.0;
    auto check = [&](double p)
    {
        const double s = fastSinOfPhase(p);
        worstLib = std::max(worstLib, std::abs(s - std::sin(6.283185307179586 * p)));
        const long double t = std::sin(6.283185307179586476925286766559L * static_cast<long double>(p));
        worstTrue = std::max(worstTrue, static_cast<double>(std::abs(static_cast<long double>(s) - t)));
    };
    sweep(0.0, 1.0, check);
    for (const double p : {0.0, 0.25, 0.5, 0.75, std::nextafter(0.25, 0.0), std::nextafter(0.5, 0.0),
                           std::nextafter(0.75, 1.0), std::nextafter(1.0, 0.0), 1e-300})
        check(p);
    std::printf("sin of a phase: worst abs error %.3g against the library, %.3g against the sine\n", worstLib,
                worstTrue);
    EXPECT_LT(worstLib, 1e-15);
    EXPECT_LT(worstTrue, 6e-16);
    EXPECT_EQ(fastSinOfPhase(0.0), 0.0);
    EXPECT_EQ(fastSinOfPhase(0.5), 0.0);
    EXPECT_NEAR(fastSinOfPhase(0.25), 1.0, 2.5e-16);
    EXPECT_EQ(fastSinOfPhase(0.75), -fastSinOfPhase(0.25));
    EXPECT_EQ(Math<true>::sinOfPhase(0.3), fastSinOfPhase(0.3));
    EXPECT_EQ(Math<false>::sinOfPhase(0.3), std::sin(6.283185307179586 * 0.3));
}

TEST(FastMath, Exp2AgainstLibrary)
{
    double worst = 0.0;
    sweep(-1000.0, 1000.0,
          [&](double x) { worst = std::max(worst, std::abs(fastExp2(x) / std::exp2(x) - 1.0)); });
    std::printf("exp2 on [-1000, 1000]: worst relative error %.3g\n", worst);
    EXPECT_LT(worst, 1e-15);
    for (int n = -20; n <= 20; ++n) EXPECT_EQ(fastExp2(n), std::ldexp(1.0, n));
    EXPECT_EQ(fastExp2(-1000.5), 0.0);
    EXPECT_EQ(fastExp2(1000.5), kInf);
    EXPECT_TRUE(std::isnan(fastExp2(kNaN)));
    EXPECT_EQ(fastExp2(1000.0), std::ldexp(1.0, 1000));
    EXPECT_EQ(fastExp2(-1000.0), std::ldexp(1.0, -1000));
}

// Two values side by side give each value's scalar bits: pairs across the whole range (mixed signs,
// integers, the range's ends), and pairs with one value outside it (beyond the ends, infinite, not a
// number), where both take the scalar form.
TEST(FastMath, Exp2PairIsTheScalarForm)
{
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto check = [&](double x0, double x1)
    {
        double y0 = 1.0, y1 = 1.0;
        fastExp2Pair(x0, x1, y0, y1);
        ASSERT_TRUE(same(y0, fastExp2(x0))) << x0 << ", " << x1;
        ASSERT_TRUE(same(y1, fastExp2(x1))) << x0 << ", " << x1;
    };
    sweep(-1000.0, 1000.0, [&](double x) { check(x, -0.37 * x + 0.01); });
    for (const double x : {0.0, -0.0, 1.0, -1.0, 31.0 / 32.0, -1.0 / 32.0, 1000.0, -1000.0, 1e-300})
        for (const double other : {0.5, -999.99, 1000.5, -1000.5, kInf, -kInf, kNaN})
        {
            check(x, other);
            check(other, x);
        }
}

TEST(FastMath, Log2AgainstLibrary)
{
    double worstNearOne = 0.0, worstWide = 0.0;
    sweep(0.5, 2.0,
          [&](double x) { worstNearOne = std::max(worstNearOne, std::abs(fastLog2(x) - std::log2(x))); });
    sweep(-1000.0, 1000.0,
          [&](double e)
          {
              const double x = std::exp2(e);
              worstWide =
                  std::max(worstWide, std::abs(fastLog2(x) - std::log2(x)) / std::max(1.0, std::abs(e)));
          });
    std::printf("log2 on [0.5, 2]: worst abs error %.3g; on [2^-1000, 2^1000]: worst error relative to "
                "max(1, |log2 x|) %.3g\n",
                worstNearOne, worstWide);
    EXPECT_LT(worstNearOne, 1e-15);
    EXPECT_LT(worstWide, 1e-15);
    for (int n = -30; n <= 30; ++n) EXPECT_EQ(fastLog2(std::ldexp(1.0, n)), n);
    // Outside the normal positive numbers the library decides.
    EXPECT_EQ(fastLog2(0.0), -kInf);
    EXPECT_EQ(fastLog2(kInf), kInf);
    EXPECT_TRUE(std::isnan(fastLog2(-1.0)));
    EXPECT_EQ(fastLog2(1e-310), std::log2(1e-310));
    EXPECT_EQ(fastLog2(-0.0), -kInf);
    EXPECT_TRUE(std::isnan(fastLog2(-kInf)));
    EXPECT_TRUE(std::isnan(fastLog2(kNaN)));
    // The ends of the normal range take the series.
    EXPECT_EQ(fastLog2(std::numeric_limits<double>::min()), -1022.0);
    EXPECT_NEAR(fastLog2(std::numeric_limits<double>::max()), 1024.0, 1e-12);
}

TEST(FastMath, TanAgainstLibrary)
{
    const double halfPi = 1.5707963267948966;
    double worst = 0.0;
    sweep(0.0, halfPi * (1.0 - 1e-12),
          [&](double x) { worst = std::max(worst, std::abs(fastTan(x) / std::tan(x) - 1.0) * (x > 0.0)); });
    std::printf("tan on [0, pi/2): worst relative error %.3g\n", worst);
    EXPECT_LT(worst, 1e-14);
    EXPECT_EQ(fastTan(0.0), 0.0);
    for (double x : {-0.3, halfPi, 2.0, 10.0}) EXPECT_EQ(fastTan(x), std::tan(x));
}

// The tangent's two series side by side give each scalar series' bits.
TEST(FastMath, SinCosPairIsTheScalarSeries)
{
    sweep(-1.6, 1.6,
          [&](double x)
          {
              double s = 0.0, c = 0.0;
              fastmath::sinCosSeries(x, s, c);
              ASSERT_EQ(s, fastmath::sinSeries(x)) << x;
              ASSERT_EQ(c, fastmath::cosSeries(x)) << x;
          });
}

TEST(FastMath, TanhAgainstLibrary)
{
    double worst = 0.0, worstSmall = 0.0;
    sweep(-30.0, 30.0, [&](double y) { worst = std::max(worst, std::abs(fastTanh(y) - std::tanh(y))); });
    sweep(-1.0, 1.0,
          [&](double y) { worstSmall = std::max(worstSmall, std::abs(fastTanh(y) - std::tanh(y))); });
    std::printf("tanh on [-30, 30]: worst abs error %.3g; on [-1, 1]: %.3g\n", worst, worstSmall);
    EXPECT_LT(worst, 2e-7);
    EXPECT_LT(worstSmall, 1e-12);
    EXPECT_EQ(fastTanh(0.0), 0.0);
    EXPECT_EQ(fastTanh(1e6), fastTanh(9.0)); // clamped: a bounded value for any input
    EXPECT_LE(std::abs(fastTanh(1e6)), 1.0);
    EXPECT_EQ(fastTanh(-2.5), -fastTanh(2.5));
}

// The echo's limit: within a few units in the last place of the library, on both sides of the
// switch between the series and the exponential form, down to the smallest numbers.
TEST(FastMath, PreciseTanhAgainstLibrary)
{
    auto ulps = [](double x)
    {
        const double ref = std::tanh(x);
        const double step = std::nextafter(std::abs(ref), kInf) - std::abs(ref);
        return std::abs(fastTanhPrecise(x) - ref) / step;
    };
    double worst = 0.0;
    sweep(-30.0, 30.0, [&](double x) { worst = std::max(worst, ulps(x)); });
    sweep(0.2, 0.3, [&](double x) { worst = std::max(worst, std::max(ulps(x), ulps(-x))); });
    for (double x = 1e-300; x < 0.25; x *= 1.01) worst = std::max(worst, std::max(ulps(x), ulps(-x)));
    std::printf("precise tanh: worst error %.3g units in the last place\n", worst);
    EXPECT_LE(worst, 4.0);
    EXPECT_EQ(fastTanhPrecise(0.0), 0.0);
    EXPECT_FALSE(std::signbit(fastTanhPrecise(0.0)));
    EXPECT_TRUE(std::signbit(fastTanhPrecise(-0.0)));
    EXPECT_EQ(fastTanhPrecise(5e-324), 5e-324);
    EXPECT_EQ(fastTanhPrecise(-1e-310), -1e-310);
    EXPECT_EQ(fastTanhPrecise(kInf), 1.0);
    EXPECT_EQ(fastTanhPrecise(-kInf), -1.0);
    EXPECT_EQ(fastTanhPrecise(1e300), 1.0);
    EXPECT_TRUE(std::isnan(fastTanhPrecise(kNaN)));
    EXPECT_EQ(fastTanhPrecise(-2.5), -fastTanhPrecise(2.5));
}

TEST(FastMath, MathFamilySelectsForms)
{
    for (double x : {-3.0, 0.2, 1.3, 7.9})
    {
        EXPECT_EQ(Math<true>::sin(x), fastSin(x));
        EXPECT_EQ(Math<false>::sin(x), std::sin(x));
        EXPECT_EQ(Math<true>::exp2(x), fastExp2(x));
        EXPECT_EQ(Math<false>::exp2(x), std::exp2(x));
        EXPECT_EQ(Math<true>::tanh(x), fastTanh(x));
        EXPECT_EQ(Math<false>::tanh(x), std::tanh(x));
        EXPECT_EQ(Math<true>::tanhPrecise(x), fastTanhPrecise(x));
        EXPECT_EQ(Math<false>::tanhPrecise(x), std::tanh(x));
    }
    for (double x : {0.01, 1.0, 5.0, 1e6})
    {
        EXPECT_EQ(Math<true>::log2(x), fastLog2(x));
        EXPECT_EQ(Math<false>::log2(x), std::log2(x));
        EXPECT_NEAR(Math<true>::powLog(x, 0.37), std::pow(x, 0.37), 1e-13 * std::pow(x, 0.37));
        EXPECT_EQ(Math<false>::powLog(x, 0.37), std::pow(x, 0.37));
    }
    EXPECT_DOUBLE_EQ(Math<true>::centsToHz(6900.0), 440.0);
    EXPECT_NEAR(Math<true>::centsToHz(8100.0), 880.0, 1e-12);
}

// The fast forms the per-sample code uses for powers and levels, against the library's.
TEST(FastMath, PowersAndLevelsAgainstLibrary)
{
    double worstPow4 = 0.0, worstDb = 0.0;
    sweep(0.0, 1.0,
          [&](double e)
          {
              if (e > 0.0)
                  worstPow4 = std::max(worstPow4, std::abs(Math<true>::pow4(e) / std::pow(e, 4.0) - 1.0));
          });
    sweep(-120.0, 40.0,
          [&](double db) {
              worstDb =
                  std::max(worstDb, std::abs(Math<true>::dbToGain(db) / std::pow(10.0, db / 20.0) - 1.0));
          });
    std::printf("x^4 on (0, 1]: worst relative error %.3g; 10^(dB/20) on [-120, 40]: %.3g\n", worstPow4,
                worstDb);
    EXPECT_LE(worstPow4, 4.5e-16); // one rounding apart
    EXPECT_LT(worstDb, 4e-15);     // the rounding of the exponent, scaled by its size
    for (double x : {0.0, 0.5, 1.0, 0.3})
    {
        EXPECT_EQ(Math<false>::pow4(x), std::pow(x, 4.0));
        EXPECT_EQ(Math<false>::dbToGain(-20.0 * x), std::pow(10.0, -20.0 * x / 20.0));
    }
    EXPECT_EQ(Math<true>::pow4(0.0), 0.0);
    EXPECT_EQ(Math<true>::pow4(1.0), 1.0);
    EXPECT_EQ(Math<true>::dbToGain(0.0), 1.0);
}

TEST(FastMath, ExpAgainstLibrary)
{
    double worst = 0.0;
    sweep(-30.0, 5.0,
          [&](double x) { worst = std::max(worst, std::abs(Math<true>::exp(x) / std::exp(x) - 1.0)); });
    std::printf("exp on [-30, 5]: worst relative error %.3g\n", worst);
    EXPECT_LT(worst, 1e-14);
    for (double x : {-3.0, -0.5, 0.0, 0.07}) EXPECT_EQ(Math<false>::exp(x), std::exp(x));
    EXPECT_EQ(Math<true>::exp(0.0), 1.0);
    EXPECT_EQ(Math<true>::exp(-1e6), 0.0);
}
