// Calibration lookups: linear and geometric lookups clamped at the ends, the Catmull-Rom lookup,
// and the segment-remembering linear lookup the per-sample paths use.

#include "engine/Lookup.h"
#include "engine/MiniLadderTables.h"
#include "engine/NovaFilterTables.h"
#include "engine/OscillatorTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double xs[] = {0.0, 1.0, 2.0, 4.0};
constexpr double ys[] = {10.0, 20.0, 40.0, 0.0};
constexpr int n = 4;
} // namespace

TEST(Lookup, LinearAndGeometricClampAndInterpolate)
{
    struct Case
    {
        double x, linear, geometric;
    };
    const Case cases[] = {
        {-5.0, 10.0, 10.0},                  // below the first x: the first y
        {0.0, 10.0, 10.0},                   // on a breakpoint
        {0.5, 15.0, std::sqrt(10.0 * 20.0)}, // log-linear between positive values
        {1.5, 30.0, std::sqrt(20.0 * 40.0)},
        {3.0, 20.0, 20.0},          // a zero neighbour falls back to linear
        {4.0, 0.0, 0.0},            // the last breakpoint
        {9.0, 0.0, 0.0},            // beyond it
        {std::nan(""), 10.0, 10.0}, // NaN reads as below the table
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(zarnik::lookupLinear(c.x, xs, ys, n), c.linear, 1e-12) << c.x;
        EXPECT_NEAR(zarnik::lookupGeometric(c.x, xs, ys, n), c.geometric, 1e-12) << c.x;
    }
}

TEST(Lookup, CatmullRomPassesTheBreakpointsAndExtrapolatesTheEndSegments)
{
    // Through every breakpoint, clamped outside.
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(zarnik::cr(xs[i], xs, ys, n), ys[i]);
    EXPECT_EQ(zarnik::cr(-1.0, xs, ys, n), 10.0);
    EXPECT_EQ(zarnik::cr(5.0, xs, ys, n), 0.0);

    // Inner segment, t = 0.5 between 20 and 40 with neighbours 10 and 0:
    // 0.5 * (2*20 + (40-10)*0.5 + (2*10 - 5*20 + 4*40 - 0)*0.25 + (3*20 - 10 - 3*40 + 0)*0.125)
    EXPECT_DOUBLE_EQ(zarnik::cr(1.5, xs, ys, n), 0.5 * (40.0 + 15.0 + 20.0 - 8.75));
    // First segment: the missing p0 is 2*p1 - p2 = 0; t = 0.5 between 10 and 20 with p3 = 40.
    EXPECT_DOUBLE_EQ(zarnik::cr(0.5, xs, ys, n), 0.5 * (20.0 + 10.0 + (0.0 - 50.0 + 80.0 - 40.0) * 0.25 +
                                                        (30.0 - 0.0 - 60.0 + 40.0) * 0.125));
    // Last segment: the missing p3 is 2*p2 - p1 = -40; t = 0.5 between 40 and 0 with p0 = 20.
    EXPECT_DOUBLE_EQ(zarnik::cr(3.0, xs, ys, n),
                     0.5 * (80.0 + (0.0 - 20.0) * 0.5 + (40.0 - 200.0 + 0.0 + 40.0) * 0.25 +
                            (120.0 - 20.0 - 0.0 - 40.0) * 0.125));
    // On evenly spaced breakpoints a straight line stays straight, end segments included.
    const double even[] = {0.0, 1.0, 2.0, 3.0};
    const double line[] = {1.0, 3.0, 5.0, 7.0};
    for (double x = 0.0; x <= 3.0; x += 0.125)
        EXPECT_NEAR(zarnik::cr(x, even, line, n), 1.0 + 2.0 * x, 1e-12);
}

TEST(Lookup, SegmentRememberingLookupMatchesThePlainOne)
{
    // Random walks and jumps across a table with a repeated breakpoint value.
    constexpr std::array<double, 8> tx{0.0, 0.05, 0.1, 0.2, 0.2, 0.5, 0.9, 1.0};
    constexpr std::array<double, 8> ty{5.3, 5.3, 5.4, 6.0, 6.2, 10.4, 13.8, 14.4};
    constexpr auto table = zarnik::linearTable(tx, ty);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jump(-0.2, 1.2), step(-0.01, 0.01);
    int seg = 0;
    double x = 0.3;
    for (int i = 0; i < 100000; ++i)
    {
        x = (i % 100 == 0) ? jump(rng) : x + step(rng);
        ASSERT_EQ(zarnik::lookupLinearFrom(x, table, seg), zarnik::lookupLinear(x, tx, ty)) << x;
    }
    int nanSeg = 2;
    EXPECT_EQ(zarnik::lookupLinearFrom(std::numeric_limits<double>::quiet_NaN(), table, nanSeg), 5.3);
}

TEST(Lookup, TablesWithDifferencesReadAsTheirBreakpoints)
{
    // Every per-sample table, swept across and beyond its range, against the plain lookup of its
    // breakpoints: the same bits, and in the fast form (the segment's fraction taken with its
    // width's reciprocal) within a rounding, and the breakpoints' own values at the breakpoints.
    auto sweep = [](const auto& table, const auto& xs, const auto& ys)
    {
        const double lo = xs.front() - 1.0, hi = xs.back() + 1.0;
        int seg = 0, fastSeg = 0;
        for (int i = 0; i <= 20000; ++i)
        {
            const double x = lo + (hi - lo) * i / 20000.0;
            const double plain = zarnik::lookupLinear(x, xs, ys);
            ASSERT_EQ(zarnik::lookupLinearFrom(x, table, seg), plain) << x;
            ASSERT_NEAR(zarnik::lookupLinearFrom<true>(x, table, fastSeg), plain,
                        1e-15 * std::max(1.0, std::abs(plain)))
                << x;
        }
        for (std::size_t i = 0; i < xs.size(); ++i)
            ASSERT_EQ(zarnik::lookupLinearFrom<true>(xs[i], table, fastSeg), ys[i]) << xs[i];
    };
    sweep(zarnik::VCO1_TUNE, zarnik::VCO1_TUNE_LOGF, zarnik::VCO1_TUNE_C);
    sweep(zarnik::VCO2_TUNE, zarnik::VCO2_TUNE_LOGF, zarnik::VCO2_TUNE_C);
    sweep(zarnik::OSC_LVL, zarnik::OSC_LVL_LOGF, zarnik::OSC_LVL_DB);
    sweep(zarnik::VCF_MAP, zarnik::VCF_MAP_V, zarnik::VCF_MAP_F_LOG);
    sweep(zarnik::mini_ladder::fcMap::kTable, zarnik::mini_ladder::fcMap::X, zarnik::mini_ladder::fcMap::Y);
    sweep(zarnik::mini_ladder::hfDrop::kTable, zarnik::mini_ladder::hfDrop::X,
          zarnik::mini_ladder::hfDrop::Y);
}
