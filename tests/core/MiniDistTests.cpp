#include "engine/MiniDist.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

using zarnik::MiniDist;

constexpr double kPi = 3.141592653589793;
constexpr double kClip = 0.15133795227097765;

// The drive's 21-tap filter: h[0..10] listed, h[11..20] mirror h[9] down to h[0].
std::vector<double> driveTaps()
{
    const double half[] = {0.00261530901, 0.00252459504, -0.00333421823, -0.0153444562,
                           -0.0263660325, -0.0225179463, 0.00939923074,  0.0714795821,
                           0.148742982,   0.213445174,   0.238711562};
    std::vector<double> h(half, half + 11);
    for (int i = 9; i >= 0; --i) h.push_back(half[i]);
    return h;
}

// Plain four-times oversampling: zero-stuff (times 4), filter, clip, filter, keep the newest
// sub-sample of each group of four.
std::vector<double> referenceWet(const std::vector<double>& x, double gain)
{
    const auto h = driveTaps();
    const std::size_t m = 4 * x.size();
    std::vector<double> up(m, 0.0), clipped(m, 0.0), out(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) up[4 * i] = 4.0 * gain * x[i];
    for (std::size_t n = 0; n < m; ++n)
    {
        double w = 0.0;
        for (std::size_t j = 0; j < h.size() && j <= n; ++j) w += h[j] * up[n - j];
        clipped[n] = std::clamp(w, -kClip, kClip);
    }
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const std::size_t n = 4 * i + 3;
        for (std::size_t j = 0; j < h.size() && j <= n; ++j) out[i] += h[j] * clipped[n - j];
    }
    return out;
}

std::vector<double> sine(std::size_t n, double hz, double amp, double rate = 48000.0)
{
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate);
    return x;
}

TEST(MiniDist, OffReturnsInputExactly)
{
    MiniDist d;
    for (const double amount : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN()})
        for (const double x : {0.3, -2.5, 1e-40, 7.0}) EXPECT_EQ(d.process(x, amount), x);
}

TEST(MiniDist, GainLookup)
{
    const double xs[] = {0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1};
    const double ys[] = {1, 1, 1.012, 1.04, 1.096, 1.486, 2.536, 4.75, 8.78, 15.4, 30.7, 36.8};
    for (std::size_t i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(xs[i]);
        EXPECT_NEAR(MiniDist::gain(xs[i]), ys[i], 1e-12 * ys[i]);
    }
    for (const double a : {1.0, 1.5, 10.0}) EXPECT_EQ(MiniDist::gain(a), 36.8);
    // Geometric: halfway between two nodes is their geometric mean.
    EXPECT_NEAR(MiniDist::gain(0.25), std::sqrt(1.096 * 1.486), 1e-12);
    EXPECT_NEAR(MiniDist::gain(0.775), std::sqrt(15.4 * 30.7), 1e-12);
    EXPECT_EQ(MiniDist::gain(0.025), 1.0);
    EXPECT_EQ(MiniDist::gain(-1.0), 1.0);
}

TEST(MiniDist, FilterTaps)
{
    const auto h = driveTaps();
    ASSERT_EQ(zarnik::mini_dist::kTaps.size(), h.size());
    double sum = 0.0, phase[4] = {0, 0, 0, 0};
    for (std::size_t j = 0; j < h.size(); ++j)
    {
        EXPECT_EQ(zarnik::mini_dist::kTaps[j], h[j]) << "tap " << j;
        sum += zarnik::mini_dist::kTaps[j];
        phase[j % 4] += zarnik::mini_dist::kTaps[j];
    }
    EXPECT_NEAR(sum, 1.0, 2e-9);
    for (const double p : phase) EXPECT_NEAR(p, 0.25, 1e-3);
}

// Dry/wet blend and input gain by amount, against plain oversampling with the same filter.
TEST(MiniDist, MatchesOversampledClipper)
{
    struct Case
    {
        double amount, gain, wet;
    };
    const Case cases[] = {
        {0.05, 1.0, 0.25}, {0.1, 1.012, 0.5}, {0.2, 1.096, 1.0}, {0.5, 4.75, 1.0}, {1.0, 36.8, 1.0},
    };
    const auto x = sine(3000, 330.0, 0.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.amount);
        MiniDist exact, fast; // the fast arithmetic sums the decimation in another order
        const auto wet = referenceWet(x, c.gain);
        double worst = 0.0, worstFast = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double expected = (1.0 - c.wet) * x[i] + c.wet * wet[i];
            worst = std::max(worst, std::abs(exact.process(x[i], c.amount) - expected));
            worstFast = std::max(worstFast, std::abs(fast.process<true>(x[i], c.amount) - expected));
        }
        EXPECT_LT(worst, 1e-12);
        EXPECT_LT(worstFast, 1e-12);
    }
}

// The drive in plain scalar steps: six gained inputs newest first, each phase's sum in tap order,
// the clip, and the 21-tap decimation in one chain in tap order.
struct PlainDrive
{
    std::vector<double> v = std::vector<double>(6, 0.0), sub = std::vector<double>(21, 0.0);
    double process(double x, double gain, double wet)
    {
        const auto h = driveTaps();
        v.insert(v.begin(), gain * x);
        v.pop_back();
        for (std::size_t j = 0; j < 4; ++j)
        {
            double acc = h[j] * v[0];
            for (std::size_t k = 1; j + 4 * k <= 20; ++k) acc += h[j + 4 * k] * v[k];
            const double s = 4.0 * acc;
            sub.insert(sub.begin(), s < -kClip ? -kClip : (s > kClip ? kClip : s)); // oldest phase first
            sub.pop_back();
        }
        double dec = 0.0;
        for (std::size_t j = 0; j < 21; ++j) dec += h[j] * sub[j];
        if (std::abs(dec) < 1e-30) dec = 0.0;
        return (1.0 - wet) * x + wet * dec;
    }
};

// The exact quality's drive gives the plain steps' bits, signed zeros included, and a NaN stays NaN
// through the clip; the fast one sums its decimation in another order and stays within a rounding.
TEST(MiniDist, ExactIsThePlainStepsBitForBit)
{
    std::vector<double> x{-0.0, -0.0, 0.0, -0.0};
    const auto s = sine(2000, 997.0, 0.8);
    x.insert(x.end(), s.begin(), s.end());
    x.insert(x.end(), 30, -0.0);
    x.insert(x.end(), {1e-300, -5e-324, 3.0, -40.0, 0.0, std::nan(""), 0.2, -0.1, 0.3, 0.0, 0.1, 0.2, 0.4});
    for (const double amount : {0.07, 0.5, 1.0})
    {
        MiniDist exact, fast;
        PlainDrive plain;
        const double wet = std::min(amount / 0.2, 1.0);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double want = plain.process(x[i], MiniDist::gain(amount), wet);
            const double got = exact.process(x[i], amount), gotFast = fast.process<true>(x[i], amount);
            if (std::isnan(want))
            {
                ASSERT_TRUE(std::isnan(got) && std::isnan(gotFast)) << "amount " << amount << " sample " << i;
                continue;
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
                << "amount " << amount << " sample " << i;
            ASSERT_NEAR(gotFast, want, 1e-15) << "amount " << amount << " sample " << i;
        }
    }
}

// Full drive on a full-scale sine: a band-limited square near the clip level of about 0.15.
TEST(MiniDist, FullDriveGivesSquareAtClipLevel)
{
    const auto x = sine(48000, 100.0, 1.0);
    MiniDist d;
    std::vector<double> mag;
    double peak = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double y = d.process(x[i], 1.0);
        if (i < 100) continue;
        mag.push_back(std::abs(y));
        peak = std::max(peak, std::abs(y));
        sum += y;
    }
    std::sort(mag.begin(), mag.end());
    double absTaps = 0.0;
    for (const double h : driveTaps()) absTaps += std::abs(h);
    EXPECT_LE(peak, kClip * absTaps);                              // bounded by the filter's gain
    EXPECT_NEAR(mag[mag.size() / 2], kClip, 0.005);                // most of the time at the clip level
    EXPECT_GT(mag[mag.size() / 20], 0.13);                         // square-like: 95 % of samples near it
    EXPECT_NEAR(sum / static_cast<double>(mag.size()), 0.0, 1e-3); // symmetric
}

TEST(MiniDist, FirstCallAfterBypassStartsFromSilence)
{
    const auto x = sine(600, 440.0, 0.8);
    MiniDist used;
    for (std::size_t i = 0; i < 500; ++i) used.process(x[i], 0.6);
    MiniDist carriedOn = used; // no bypass: the history matters
    EXPECT_EQ(used.process(x[500], 0.0), x[500]);

    MiniDist fresh;
    bool historyShows = false;
    for (std::size_t i = 501; i < 600; ++i)
    {
        const double expected = fresh.process(x[i], 0.6);
        EXPECT_EQ(used.process(x[i], 0.6), expected) << "sample " << i;
        historyShows = historyShows || carriedOn.process(x[i], 0.6) != expected;
    }
    EXPECT_TRUE(historyShows);
}

TEST(MiniDist, ResetClearsEverything)
{
    const auto x = sine(300, 220.0, 0.9);
    MiniDist used, fresh;
    for (std::size_t i = 0; i < 200; ++i) used.process(x[i], 0.35);
    used.reset();
    for (std::size_t i = 200; i < 300; ++i) EXPECT_EQ(used.process(x[i], 0.8), fresh.process(x[i], 0.8));
}

TEST(MiniDist, ProcessDoesNotAllocate)
{
    MiniDist d;
    double acc = 0.0;
    zarnik_test::AllocWindow window;
    for (int i = 0; i < 1000; ++i) acc += d.process(std::sin(0.01 * i), i < 500 ? 0.7 : 0.0);
    EXPECT_EQ(window.close(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}

} // namespace
