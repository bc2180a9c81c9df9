#include "engine/MiniLadder.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{

using zarnik::MiniLadder;

constexpr double kPi = 3.141592653589793;
const double kScale = std::exp2(1.2 / 1200.0); // every cutoff is raised by 1.2 cents

double centsFactor(double cents)
{
    return std::exp2(cents / 1200.0);
}
double relErr(double a, double b)
{
    return std::abs(a - b) / std::abs(b);
}
double comp(double k)
{
    return (1.0 + 0.26 * k) * (1.0 + 0.274 * k);
}

// The prewarped stage gain for an effective cutoff e (Hz), including the near-zero guard.
double prewarp(double e, double rate)
{
    const double tg = std::tan(kPi * std::min(0.49 * rate, e) / rate);
    const double guard = std::tan(kPi * 0.01 / rate);
    return tg / std::tan(std::atan(guard / tg) / 4.0 + kPi / 4.0);
}

// Linear interpolation in a breakpoint table written out in the test.
double interp(double x, const std::vector<double>& xs, const std::vector<double>& ys)
{
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    std::size_t i = 0;
    while (x > xs[i + 1]) ++i;
    return ys[i] + (ys[i + 1] - ys[i]) * (x - xs[i]) / (xs[i + 1] - xs[i]);
}

// Frequency from interpolated upward zero crossings of y[from..].
double measureHz(const std::vector<double>& y, std::size_t from, double rate)
{
    double first = -1.0, last = -1.0;
    int periods = 0;
    for (std::size_t i = from + 1; i < y.size(); ++i)
    {
        if (y[i - 1] < 0.0 && y[i] >= 0.0)
        {
            const double t = static_cast<double>(i - 1) + y[i - 1] / (y[i - 1] - y[i]);
            if (first < 0.0)
                first = t;
            else
                ++periods;
            last = t;
        }
    }
    return periods > 0 ? periods / ((last - first) / rate) : 0.0;
}

double peakAbs(const std::vector<double>& y, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(y[i]));
    return p;
}

// ---------------------------------------------------------------------------------------------
// Coefficients

// Feedback, bump and cents offset by resonance, seen at 20 Hz where no cutoff table applies.
TEST(MiniLadderCoeffs, ResonanceCurveBumpsAndCentsOffset)
{
    struct Case
    {
        double res, k, bump, cres;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0},
        {-0.3, 0.0, 0.0, 0.0}, // clamped to 0
        {0.25, 1.07, 0.0, 0.0},
        {0.55, 2.36 + 0.5 * (2.83 - 2.36) + 0.05, 0.05, 0.0},             // bumpA rising, 0.5
        {0.6, 2.83 + 0.1, 0.1, 0.0},                                      // bumpA = 1
        {0.65, 2.83 + 0.5 * (3.55 - 2.83) + 0.05, 0.05, 0.25 * -3.5},     // bumpA falling, 0.5
        {0.72, 3.55 + 0.4 * (3.82 - 3.55) + 0.02, 0.02, 0.6 * -3.5},      // bumpB rising, 0.4
        {0.75, 3.82 + 0.05, 0.05, 0.75 * -3.5},                           // bumpB = 1
        {0.765, 3.82 + 0.5 * (4.08 - 3.82) + 0.025, 0.025, 0.825 * -3.5}, // bumpB falling, 0.5
        {0.9, 4.92, 0.0, -1.4},
        {0.97, 5.27 + 0.4 * (5.68 - 5.27), 0.0, -0.6 + 0.4 * 0.7},
        {1.0, 5.68, 0.0, 0.1},
        {1.7, 5.68, 0.0, 0.1}, // clamped to 1
    };
    const double rate = 96000.0, fc = 20.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.res);
        MiniLadder l;
        const auto cf = l.coeffs<false>(fc, c.res, rate);
        const double fs = c.bump != 0.0 ? std::pow((c.k - c.bump) / c.k, 0.25) : 1.0;
        EXPECT_NEAR(cf.k, c.k, 1e-12);
        EXPECT_NEAR(cf.comp, comp(c.k), 1e-12);
        EXPECT_EQ(cf.fc, fc);
        EXPECT_LT(relErr(cf.g, prewarp(kScale * fc * fs * centsFactor(c.cres), rate)), 1e-12);
    }
}

// The cutoff correction tables: rows by resonance, columns by log2 cutoff, the two tables by rate.
TEST(MiniLadderCoeffs, CutoffCorrectionTables)
{
    struct Case
    {
        const char* what;
        double rate, res, log2E, cents; // log2E: log2 of the cutoff after the 1.2 cent raise
    };
    const double mid34 = 0.5 * (9.31181 + 10.55733);
    const Case cases[] = {
        {"48 table at 96 kHz", 96000, 0.8, 8.06806, -3.5 - 1.35},
        {"48 table below 96 kHz", 88200, 0.8, 8.06806, -3.5 - 1.35},
        {"96 table at 192 kHz", 192000, 0.8, 8.06806, -3.5 - 1.5},
        {"96 table above 192 kHz", 384000, 0.8, 8.06806, -3.5 - 1.5},
        {"blend at 144 kHz", 144000, 0.8, 8.06806, -3.5 + (-1.35 + (-1.5 + 1.35) * std::log2(1.5))},
        {"bilinear in the 48 table", 96000, 0.81, mid34, -3.26 + 0.25 * (-2.34 - 1.76 - 5.51 - 4.64)},
        {"bilinear in the 96 table", 192000, 0.81, mid34, -3.26 + 0.25 * (-2.59 - 2.12 - 5.99 - 5.38)},
        {"last row at res 1", 96000, 1.0, 9.31181, 0.1 + 0.18},
        {"last row at 192 kHz", 192000, 1.0, 10.55733, 0.1 - 3.14},
        {"between the last rows", 96000, 0.99, 9.31181, (-0.6 + 0.8 * 0.7) + 0.5 * (0.09 + 0.18)},
        {"between rows 0 and 0.5", 96000, 0.25, 10.55733, 0.5 * -7.76},
        {"row 0 is all zero", 96000, 0.0, 11.0, 0.0},
        {"15 Hz is left of the first column", 96000, 1.0, std::log2(15.0 * kScale), 0.1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MiniLadder l;
        const double fc = std::exp2(c.log2E) / kScale;
        const auto cf = l.coeffs<false>(fc, c.res, c.rate);
        EXPECT_LT(relErr(cf.g, prewarp(std::exp2(c.log2E) * centsFactor(c.cents), c.rate)), 1e-11);
    }
}

// Above log2 3.3219 the cutoff map lowers high cutoffs by up to 5 cents.
TEST(MiniLadderCoeffs, HighCutoffMap)
{
    const std::vector<double> mapX{3.3219, 4.3395, 4.9605, 5.5819, 12.5507, 13.0619, 13.6939, 14.2877};
    const std::vector<double> mapY{0, 0, 0, 0, 0, -1.11, -2.98, -5};
    struct Case
    {
        double fc, rate, res, tableCents; // tableCents: cres plus the table value (last column here)
    };
    const Case cases[] = {
        {6000, 96000, 0.0, 0.0},   {8000, 96000, 0.0, 0.0},         {12000, 96000, 0.0, 0.0},
        {16000, 96000, 0.0, 0.0},  {16000, 96000, 1.0, 0.1 - 0.44}, {16000, 192000, 1.0, 0.1 - 19.08},
        {20000, 192000, 0.0, 0.0}, // log2 above 14.2877: -5 cents
        {30000, 96000, 0.0, 0.0},  // capped at 20600 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fc);
        MiniLadder l;
        const auto cf = l.coeffs<false>(c.fc, c.res, c.rate);
        const double e0 = kScale * cf.fc;
        const double e = e0 * centsFactor(interp(std::log2(e0), mapX, mapY)) * centsFactor(c.tableCents);
        EXPECT_LT(relErr(cf.g, prewarp(e, c.rate)), 1e-11);
    }
}

TEST(MiniLadderCoeffs, HighFrequencyLevelDropAndSaturationScales)
{
    struct Case
    {
        double fc, dropDb;
    };
    const Case cases[] = {
        {500, 0.0},    {1000, 0.0},
        {1507, 0.08},  {2000, 0.08 + (2000.0 - 1507.0) / (2322.0 - 1507.0) * 0.05},
        {3581, 0.22},  {10000, 0.53 + (10000.0 - 8551.0) / (13252.0 - 8551.0) * 0.28},
        {20569, 1.26}, {20600, 1.26},
        {30000, 1.26}, // limited to 20600 Hz
    };
    const auto check = [&](auto fast)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.fc);
            MiniLadder l;
            const auto cf = l.coeffs<decltype(fast)::value>(c.fc, 0.5, 96000.0);
            const double hf = std::pow(10.0, -c.dropDb / 20.0);
            EXPECT_LT(relErr(cf.hfGain, hf), 1e-14);
            EXPECT_LT(relErr(cf.satStage, 1.0 / (hf * 2.84271)), 1e-14);
            EXPECT_LT(relErr(cf.satFb, 1.0 / (hf * 0.23689)), 1e-14);
        }
    };
    check(std::true_type{});
    check(std::false_type{});
}

TEST(MiniLadderCoeffs, CutoffLimits)
{
    struct Case
    {
        double fc, rate, expected;
    };
    const Case cases[] = {
        {0.5, 96000, 1.0},
        {-100, 96000, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), 96000, 1.0},
        {30000, 96000, 20600.0},
        {20000, 40000, 0.47 * 40000},
        {15000, 30000, 0.47 * 30000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fc);
        MiniLadder l;
        const auto cf = l.coeffs<false>(c.fc, 1.0, c.rate);
        EXPECT_EQ(cf.fc, c.expected);
        EXPECT_TRUE(std::isfinite(cf.g));
        EXPECT_GT(cf.g, 0.0);
    }
    // Near 0 Hz the guard bends g below the plain prewarp.
    MiniLadder l;
    const auto cf = l.coeffs<false>(1.0, 0.0, 96000.0);
    EXPECT_LT(cf.g, std::tan(kPi * kScale / 96000.0) * 0.996);
}

TEST(MiniLadderCoeffs, FastAgreesWithExact)
{
    double worstG = 0.0, worstHf = 0.0;
    for (const double rate : {88200.0, 96000.0, 144000.0, 192000.0})
    {
        // The fast ladder alone, and given the cutoff's log2 as the voice gives it.
        MiniLadder fast, fastFromLog, exact;
        for (int r = 0; r <= 100; ++r)
        {
            const double res = r / 100.0;
            for (int f = 0; f <= 200; ++f)
            {
                const double fc = std::pow(25000.0, f / 200.0);
                const auto b = exact.coeffs<false>(fc, res, rate);
                for (const auto& a : {fast.coeffs<true>(fc, res, rate),
                                      fastFromLog.coeffs<true>(fc, res, rate, std::log2(fc))})
                {
                    ASSERT_EQ(a.k, b.k);
                    ASSERT_EQ(a.comp, b.comp);
                    ASSERT_EQ(a.fc, b.fc);
                    worstG = std::max(worstG, relErr(a.g, b.g));
                    worstHf = std::max(worstHf, relErr(a.hfGain, b.hfGain));
                }
            }
        }
    }
    std::printf("[ measured ] fast vs exact coefficients: worst relative error g %.3g, hfGain %.3g\n", worstG,
                worstHf);
    EXPECT_LT(worstG, 1e-13);
    EXPECT_LT(worstHf, 1e-14);
}

// The lookups start from where the last refresh found them: a ladder whose cutoff jumps about gives
// the bits of a fresh ladder at every cutoff.
TEST(MiniLadderCoeffs, SearchesFromTheLastSegmentGiveTheSameCoefficients)
{
    for (const double rate : {88200.0, 192000.0})
        for (const double res : {0.0, 0.55, 0.9})
        {
            MiniLadder warmFast, warmExact;
            std::uint64_t s = 12345;
            for (int i = 0; i < 3000; ++i)
            {
                s = s * 6364136223846793005ull + 1442695040888963407ull;
                // A walk with jumps: breakpoints of the map, the level drop and the columns lie in
                // 31 Hz to 20 kHz.
                const double fc = std::exp2(3.0 + 12.0 * static_cast<double>(s >> 11) * 0x1.0p-53);
                MiniLadder freshFast, freshExact;
                const auto a = warmFast.coeffs<true>(fc, res, rate),
                           b = freshFast.coeffs<true>(fc, res, rate);
                const auto c = warmExact.coeffs<false>(fc, res, rate),
                           d = freshExact.coeffs<false>(fc, res, rate);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.g), std::bit_cast<std::uint64_t>(b.g)) << fc;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.hfGain), std::bit_cast<std::uint64_t>(b.hfGain))
                    << fc;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(c.g), std::bit_cast<std::uint64_t>(d.g)) << fc;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(c.hfGain), std::bit_cast<std::uint64_t>(d.hfGain))
                    << fc;
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Saturation factor

TEST(MiniLadderSaturation, MatchesClosedFormOverWideRange)
{
    double worstSeries = 0.0, worstNewton = 0.0, worstPow = 0.0;
    for (const double sigma : {1.0 / 2.84271, 1.0 / 0.23689, 1.0, 1.0 / (2.84271 * 0.8649679187756932)})
    {
        for (int e = -700; e <= 1500; ++e)
        {
            for (const double sign : {1.0, -1.0})
            {
                const double z = sign * std::pow(10.0, e / 50.0);
                const double a = std::abs(sigma * z);
                const double ref = std::pow(1.0 + std::pow(a, 2.5), -0.4);
                const double n = MiniLadder::saturation(z, sigma);
                const double err = relErr(n, ref);
                if (a < 0.25)
                    worstSeries = std::max(worstSeries, err);
                else if (1.0 + std::pow(a, 2.5) < 18446744073709551616.0)
                    worstNewton = std::max(worstNewton, err);
                else
                    worstPow = std::max(worstPow, err);
                // z N(z) stays inside +-1/sigma: the saturation bounds every stage.
                ASSERT_LE(std::abs(z * n), (1.0 / sigma) * (1.0 + 1e-12));
            }
        }
    }
    std::printf("[ measured ] saturation vs pow: worst relative error series %.3g, Newton %.3g, pow %.3g\n",
                worstSeries, worstNewton, worstPow);
    EXPECT_LT(worstSeries, 1e-8); // truncation of the four-term series at a = 0.25
    EXPECT_LT(worstNewton, 1e-14);
    EXPECT_LT(worstPow, 1e-15);
}

TEST(MiniLadderSaturation, TinyValuesGiveOne)
{
    EXPECT_EQ(MiniLadder::saturation(0.0, 3.0), 1.0);
    EXPECT_EQ(MiniLadder::saturation(1e-15, 1e16), 1.0);
    EXPECT_EQ(MiniLadder::saturation(-1e-15, 1e16), 1.0);
    // Just above the threshold the factor is evaluated (sigma z = 20).
    EXPECT_LT(relErr(MiniLadder::saturation(2e-15, 1e16), std::pow(1.0 + std::pow(20.0, 2.5), -0.4)), 1e-14);
    // Without the test, for sigmas up to 1e8 (the ladder's stay below 5), the series gives the same
    // 1 for tiny values and everything else is the same evaluation.
    for (const double sigma : {1.0 / 2.84271, 1.0 / (0.23689 * 0.8649679187756932), 1e8})
        for (const double z : {0.0, -0.0, 1e-15, -1e-15, 4e-16, 4.9e-324, -1e-300, 1.1e-15, 0.3, -7.0})
        {
            const double n = MiniLadder::saturation(z, sigma);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(MiniLadder::saturationModerate(z, sigma)),
                      std::bit_cast<std::uint64_t>(n))
                << z << " " << sigma;
            if (std::abs(z) <= 1e-15)
            {
                EXPECT_EQ(n, 1.0);
            }
        }
}

// Four stages side by side give each stage's own bits, whichever side of the knee any of them is on.
TEST(MiniLadderSaturation, FourStagesAreFourScalarSaturations)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> zs{0.0, -0.0, 4.9e-324, -1e-310, 1e-15, 0.08, -0.0879, 0.0880,
                           0.3, -1.7, 40.0,     1e30,    inf,   -inf, nan};
    for (int e = -300; e <= 300; ++e) zs.push_back((e % 2 ? -1.0 : 1.0) * std::pow(10.0, e / 100.0));
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const double others[] = {0.0, -0.0, 0.05, -0.0879, 0.0880, 1.3, nan};
    for (const double sigma : {1.0 / 2.84271, 1.0 / (2.84271 * 0.8649679187756932)})
        for (const double a : zs)
            for (const double b : others)
                // a in each lane in turn, beside one other value and two small ones.
                for (int lane = 0; lane < 4; ++lane)
                {
                    MiniLadder::Quad z{0.01, -0.02, b, 0.03};
                    z[lane] = a;
                    MiniLadder::Quad q;
                    MiniLadder::saturationQuad(z, sigma, q);
                    for (int i = 0; i < 4; ++i)
                        ASSERT_EQ(bits(q[i]), bits(MiniLadder::saturationModerate(z[i], sigma)))
                            << a << " in lane " << lane << " beside " << b << ", lane " << i;
                }
}

TEST(MiniLadderSaturation, PowerTable)
{
    ASSERT_EQ(MiniLadder::kPow2m04.size(), 64u);
    for (std::size_t e = 0; e < 64; ++e)
    {
        SCOPED_TRACE(e);
        EXPECT_LT(relErr(MiniLadder::kPow2m04[e], std::pow(2.0, -0.4 * static_cast<double>(e))), 5e-15);
    }
}

// ---------------------------------------------------------------------------------------------
// Tick

// A small constant input settles at comp / (1 + k): unity with no resonance.
TEST(MiniLadderTick, DcGain)
{
    struct Case
    {
        double fc, rate, res, k;
    };
    const Case cases[] = {{200, 96000, 0.0, 0.0},    {1000, 96000, 0.0, 0.0},  {5000, 44100, 0.0, 0.0},
                          {15000, 192000, 0.0, 0.0}, {1000, 96000, 0.5, 2.36}, {3000, 96000, 0.7, 3.55}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fc << " Hz, res " << c.res);
        MiniLadder l;
        l.reset();
        double y = 0.0;
        const int n = static_cast<int>(0.3 * c.rate);
        for (int i = 0; i < n; ++i) y = l.step<false>(1e-3, c.fc, c.res, c.rate);
        EXPECT_LT(relErr(y, 1e-3 * comp(c.k) / (1.0 + c.k)), 1e-7);
    }
}

TEST(MiniLadderTick, LowFrequencySinePassesAtUnityGain)
{
    const double rate = 96000.0, f = 50.0, amp = 1e-3;
    MiniLadder l;
    l.reset();
    std::vector<double> y(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] =
            l.step<true>(amp * std::sin(2.0 * kPi * f * static_cast<double>(i) / rate), 10000.0, 0.0, rate);
    EXPECT_LT(relErr(peakAbs(y, y.size() / 2, y.size()), amp), 1e-3);
}

// A plain reference of one tick, written from the stage equations: y4 is affine in y1, found by running
// the stage chain for y1 = 0 and y1 = 1, and the factors use the closed form of N.
struct ReferenceLadder
{
    double s[4] = {0, 0, 0, 0}, q[4] = {1, 1, 1, 1}, qFb = 1;
    bool seedPending = true;

    static double n(double z, double sigma)
    {
        return std::pow(1.0 + std::pow(std::abs(sigma * z), 2.5), -0.4);
    }

    double tick(double x, const MiniLadder::Coeffs& cf)
    {
        double seed = 0.0;
        if (seedPending)
        {
            const std::vector<double> sx{3.7173, 4.0276, 4.3395, 4.9605, 5.5819, 6.8248};
            const std::vector<double> sy{8.3, 3.2, 2.6, -4.3, -4.2, -6.3};
            seed = 5e-8 * std::pow(10.0, interp(std::log2(std::max(cf.fc, 1.0)), sx, sy) / 20.0);
            seedPending = false;
        }
        const double u = (x * cf.comp + seed) * 0.25, d = cf.g, k = cf.k;
        double y[4] = {0, 0, 0, 0};
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto chain = [&](double y1, double* out)
            {
                out[0] = y1;
                for (int i = 1; i < 4; ++i) out[i] = (d * q[i - 1] * out[i - 1] + s[i]) / (1.0 + d * q[i]);
            };
            double at0[4], at1[4];
            chain(0.0, at0);
            chain(1.0, at1);
            const double alpha = at1[3] - at0[3], beta = at0[3];
            // y1 (1 + d q1) = d (0.7 u + qFb (0.3 u - k q4 (alpha y1 + beta))) + s1
            const double y1 = (d * (0.7 * u + qFb * (0.3 * u - k * q[3] * beta)) + s[0]) /
                              (1.0 + d * q[0] + d * qFb * k * q[3] * alpha);
            chain(y1, y);
            qFb = n(0.3 * u - k * q[3] * y[3], cf.satFb);
            for (int i = 0; i < 4; ++i) q[i] = n(y[i], cf.satStage);
        }
        for (int i = 0; i < 4; ++i)
        {
            s[i] = 2.0 * y[i] - s[i];
            if (std::abs(s[i]) < 1e-30) s[i] = 0.0;
        }
        return 4.0 * y[3] * q[3];
    }
};

// Loud input, deep in saturation: the ladder follows the stage equations pass by pass.
TEST(MiniLadderTick, MatchesStageEquationsInSaturation)
{
    struct Case
    {
        double fc, res, amp;
    };
    const Case cases[] = {{300, 0.0, 2.0}, {1200, 0.8, 1.0}, {5000, 1.0, 0.5}, {15000, 0.6, 3.0}};
    const double rate = 96000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fc);
        MiniLadder l;
        l.reset();
        ReferenceLadder ref;
        const auto cf = l.coeffs<false>(c.fc, c.res, rate);
        double worst = 0.0, peak = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            const double x = c.amp * std::sin(2.0 * kPi * 220.0 * i / rate);
            const double a = l.tick(x, cf), b = ref.tick(x, cf);
            worst = std::max(worst, std::abs(a - b));
            peak = std::max(peak, std::abs(b));
        }
        EXPECT_LT(worst, 1e-7 * peak);
        EXPECT_GT(peak, 0.01);
    }
}

class MiniLadderSelfOscillation : public testing::TestWithParam<double>
{
};

// At full resonance the ladder oscillates at the requested cutoff, starting from silence.
TEST_P(MiniLadderSelfOscillation, StartsAtOnceAndHoldsPitchAndLevel)
{
    const double fc = GetParam(), rate = 96000.0;
    MiniLadder l;
    l.reset();
    std::vector<double> y(static_cast<std::size_t>(2.0 * rate));
    for (auto& v : y) v = l.step<true>(0.0, fc, 1.0, rate);

    const std::size_t oneSec = static_cast<std::size_t>(rate), half = oneSec / 2;
    const double hz = measureHz(y, oneSec, rate);
    const double cents = 1200.0 * std::log2(hz / fc);
    std::printf("[ measured ] res 1 at %.0f Hz, 96 kHz: oscillates at %.4f Hz (%+.3f cents)\n", fc, hz,
                cents);
    EXPECT_LT(std::abs(cents), 1.0);

    // The level holds: the two halves of the last second agree, below the stages' saturation bound.
    const double p1 = peakAbs(y, oneSec, oneSec + half), p2 = peakAbs(y, oneSec + half, y.size());
    EXPECT_LT(relErr(p1, p2), 0.01);
    EXPECT_GT(p2, 0.1);
    EXPECT_LT(p2, 4.0 * 2.84271 * l.current.hfGain);

    // The start impulse makes it sound at once: nonzero from the first sample, half level in 60 periods.
    EXPECT_NE(y[0], 0.0);
    const auto reach = static_cast<std::size_t>(
        std::find_if(y.begin(), y.end(), [&](double v) { return std::abs(v) > 0.5 * p2; }) - y.begin());
    EXPECT_LT(static_cast<double>(reach), 60.0 * rate / fc);
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, MiniLadderSelfOscillation, testing::Values(110.0, 440.0, 1000.0, 3000.0));

TEST(MiniLadderTick, WithoutStartImpulseSilenceStaysSilent)
{
    MiniLadder l;
    l.reset();
    l.seedPending = false;
    for (int i = 0; i < 48000; ++i) ASSERT_EQ(l.step<true>(0.0, 1000.0, 1.0, 96000.0), 0.0);
}

// The first output after a start is the impulse through four one-pole stages: seed (g / (1 + g))^4.
TEST(MiniLadderTick, StartImpulseLevelFollowsCutoff)
{
    struct Case
    {
        double fc, db;
    };
    const Case cases[] = {
        {10.0, 8.3}, // below log2 3.7173
        {std::exp2(4.0276), 3.2},
        {std::exp2(4.3395), 2.6},
        {std::exp2(5.0), -4.3 + (5.0 - 4.9605) / (5.5819 - 4.9605) * 0.1},
        {std::exp2(6.0), -4.2 + (6.0 - 5.5819) / (6.8248 - 5.5819) * -2.1},
        {200.0, -6.3}, // above log2 6.8248
    };
    const double rate = 96000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fc);
        MiniLadder l;
        l.reset();
        const double seed = 5e-8 * std::pow(10.0, c.db / 20.0);
        const double y0 = l.step<false>(0.0, c.fc, 0.0, rate);
        const double d = l.current.g;
        EXPECT_LT(relErr(y0, seed * std::pow(d / (1.0 + d), 4.0)), 1e-9);
        EXPECT_FALSE(l.seedPending);
        EXPECT_NE(l.step<false>(0.0, c.fc, 0.0, rate), 0.0); // the impulse rings on

        // A note start on a ladder that has decayed to rest gives the same impulse again.
        for (int i = 0; i < 200000; ++i) l.step<false>(0.0, c.fc, 0.0, rate);
        ASSERT_EQ(l.s1 + l.s2 + l.s3 + l.s4, 0.0);
        l.requestStartImpulse();
        EXPECT_LT(relErr(l.step<false>(0.0, c.fc, 0.0, rate), seed * std::pow(d / (1.0 + d), 4.0)), 1e-9);
    }
}

// Decaying states never linger in the denormal range: each is 0 or at least 1e-30 in magnitude.
TEST(MiniLadderTick, TinyStatesFlushToZero)
{
    MiniLadder l;
    l.reset();
    l.step<false>(1.0, 1000.0, 0.0, 96000.0);
    bool reachedZero = false;
    for (int i = 0; i < 20000; ++i)
    {
        l.step<false>(0.0, 1000.0, 0.0, 96000.0);
        for (const double s : {l.s1, l.s2, l.s3, l.s4}) ASSERT_TRUE(s == 0.0 || std::abs(s) >= 1e-30);
        reachedZero = reachedZero || (l.s1 == 0.0 && l.s4 == 0.0);
    }
    EXPECT_TRUE(reachedZero);
}

TEST(MiniLadderTick, ResetRestoresRestState)
{
    MiniLadder l;
    for (int i = 0; i < 1000; ++i) l.step<true>(0.5, 800.0, 1.0, 96000.0);
    l.running = true;
    l.countdown = 1;
    l.reset();
    EXPECT_EQ(l.s1, 0.0);
    EXPECT_EQ(l.s2, 0.0);
    EXPECT_EQ(l.s3, 0.0);
    EXPECT_EQ(l.s4, 0.0);
    for (const double q : {l.q1, l.q2, l.q3, l.q4, l.qFb}) EXPECT_EQ(q, 1.0);
    EXPECT_TRUE(l.seedPending);
    EXPECT_EQ(l.countdown, 0);
    EXPECT_FALSE(l.running);
}

// ---------------------------------------------------------------------------------------------
// Refresh rule of the ladder step

TEST(MiniLadderStep, CutoffAloneRefreshesEverySecondSample)
{
    MiniLadder l;
    l.reset();
    for (int i = 0; i < 40; ++i)
    {
        const double fc = 1000.0 + i;
        l.step<true>(0.0, fc, 0.3, 96000.0);
        const double expectKey = (i % 2 == 0) ? fc : fc - 1.0; // refreshed on even samples
        ASSERT_EQ(l.fcKey, expectKey) << "sample " << i;
        ASSERT_EQ(l.current.fc, expectKey) << "sample " << i;
    }
}

TEST(MiniLadderStep, ResonanceRateAndStartImpulseRefreshAtOnce)
{
    MiniLadder l;
    l.reset();
    l.step<true>(0.0, 1000.0, 0.3, 96000.0); // refresh
    l.step<true>(0.0, 1001.0, 0.3, 96000.0); // cutoff alone: waits
    ASSERT_EQ(l.fcKey, 1000.0);

    l.step<true>(0.0, 1001.0, 0.3, 96000.0); // refresh on schedule
    l.step<true>(0.0, 1002.0, 0.4, 96000.0); // resonance changed: at once
    EXPECT_EQ(l.resKey, 0.4);
    EXPECT_EQ(l.fcKey, 1002.0);
    EXPECT_EQ(l.current.k, MiniLadder::kOfRes(0.4));

    l.step<true>(0.0, 1003.0, 0.4, 192000.0); // rate changed: at once
    EXPECT_EQ(l.rateKey, 192000.0);
    EXPECT_EQ(l.fcKey, 1003.0);

    l.requestStartImpulse();
    l.step<true>(0.0, 1004.0, 0.4, 192000.0); // start impulse: at once
    EXPECT_EQ(l.fcKey, 1004.0);
    EXPECT_EQ(l.countdown, 2);
}

TEST(MiniLadderStep, InvalidateForcesRefreshAndUnchangedKeysKeepCoefficients)
{
    MiniLadder l;
    l.reset();
    l.step<false>(0.0, 1000.0, 0.5, 96000.0);
    l.step<false>(0.0, 1000.0, 0.5, 96000.0);
    l.step<false>(0.0, 1000.0, 0.5, 96000.0); // a scheduled refresh with unchanged keys
    l.current.k = 123.0;                      // marker: survives while the keys are unchanged
    l.step<false>(0.0, 1000.0, 0.5, 96000.0);
    l.step<false>(0.0, 1000.0, 0.5, 96000.0);
    EXPECT_EQ(l.current.k, 123.0);

    l.invalidateCoeffs(); // e.g. after switching between fast and exact arithmetic
    EXPECT_EQ(l.countdown, 0);
    l.step<true>(0.0, 1000.0, 0.5, 96000.0);
    EXPECT_EQ(l.current.k, MiniLadder::kOfRes(0.5));
    EXPECT_EQ(l.fcKey, 1000.0);
    EXPECT_EQ(l.countdown, 2);
}

TEST(MiniLadderStep, StepDoesNotAllocate)
{
    MiniLadder fast, exact;
    double acc = 0.0;
    zarnik_test::AllocWindow window;
    for (int i = 0; i < 1000; ++i)
    {
        const double fc = 500.0 + i, res = i < 500 ? 0.5 : 1.0;
        acc += fast.step<true>(0.1, fc, res, 96000.0) + exact.step<false>(0.1, fc, res, 96000.0);
    }
    EXPECT_EQ(window.close(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}

} // namespace
