#include "engine/Lanes.h"
#include "engine/StereoDelay.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using zarnikp::StereoDelay;

namespace
{

constexpr double kSr = 48000.0;
constexpr double kPi = 3.141592653589793;
constexpr std::size_t kLineLen = 96000 + 8; // two seconds at 48 kHz plus margin

double softLimit(double v)
{
    return 1.5 * std::tanh(v / 1.5);
}

// Runs silence through the delay; long enough runs settle every smoothed value.
void runSilence(StereoDelay& delay, const StereoDelay::Settings& s, long samples)
{
    std::vector<float> l(512), r(512);
    while (samples > 0)
    {
        const int n = static_cast<int>(std::min<long>(samples, 512));
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        delay.process(l.data(), r.data(), n, s);
        samples -= n;
    }
}

std::vector<float> testSignal(std::size_t n, double w, double amp)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(w * static_cast<double>(i)));
    return v;
}

} // namespace

TEST(StereoDelay, OffOrUnpreparedPassesInputUntouched)
{
    const auto inL = testSignal(1000, 0.03, 0.9), inR = testSignal(1000, 0.07, -0.4);
    struct Case
    {
        bool prepared;
        bool on;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}})
    {
        StereoDelay delay;
        if (c.prepared) delay.prepare(kSr);
        StereoDelay::Settings s;
        s.on = c.on;
        auto l = inL, r = inR;
        for (std::size_t pos = 0; pos < l.size(); pos += 250)
            delay.process(l.data() + pos, r.data() + pos, 250, s);
        EXPECT_EQ(l, inL) << "prepared " << c.prepared << " on " << c.on;
        EXPECT_EQ(r, inR) << "prepared " << c.prepared << " on " << c.on;
        EXPECT_FALSE(delay.isActive());
    }
}

// Settled input gain, mix 0.5 (dry and wet both 1), no feedback: an impulse of 1 on both inputs
// passes dry at once and comes back once, soft-limited, after the (clamped) delay time.
TEST(StereoDelay, ImpulseEchoesOnceAfterTheClampedTime)
{
    struct Case
    {
        double timeSec;
        double delaySamples;
    };
    const Case cases[] = {
        {0.25, 12000.0},
        {2.0, 96000.0},
        {5.0, static_cast<double>(kLineLen) - 4.0}, // held at the line length minus four
        {1e-6, 1.0},                                // below one sample: one sample
        {std::nan(""), 1.0},                        // not a number: one sample
    };
    for (const Case& c : cases)
    {
        StereoDelay delay;
        delay.prepare(kSr);
        ASSERT_EQ(delay.lineLength(), kLineLen);
        StereoDelay::Settings s;
        s.on = true;
        s.time = c.timeSec;
        s.feedback = 0.0;
        s.stereo = 0.0;
        s.mix = 0.5;
        runSilence(delay, s, 144000); // 3 s: fifty 60 ms time constants
        ASSERT_TRUE(delay.isActive());
        ASSERT_NEAR(delay.getInGain(), 1.0, 1e-12); // the one-pole stalls a few ulps short
        EXPECT_EQ(delay.getDelaySmooth(), c.delaySamples) << "time " << c.timeSec;

        const auto d = static_cast<std::size_t>(c.delaySamples);
        std::vector<float> l(d + 50, 0.0f), r(d + 50, 0.0f);
        l[0] = r[0] = 1.0f;
        delay.process(l.data(), r.data(), static_cast<int>(l.size()), s);
        const double echo = softLimit(1.0);
        EXPECT_NEAR(echo, 0.874, 5e-4);
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            const double expected = i == 0 ? 1.0 : (i == d ? echo : 0.0);
            ASSERT_NEAR(l[i], expected, 1e-6) << "time " << c.timeSec << " i " << i;
            ASSERT_NEAR(r[i], expected, 1e-6) << "time " << c.timeSec << " i " << i;
        }
    }
}

// At a fractional delay the four-point Catmull-Rom read reproduces a quadratic exactly. The input is
// pre-distorted by the inverse soft limit so the line itself holds the quadratic.
TEST(StereoDelay, FractionalDelayReadsAQuadraticExactly)
{
    StereoDelay delay;
    delay.prepare(kSr);
    StereoDelay::Settings s;
    s.on = true;
    s.time = 0.0123456;
    s.feedback = 0.0;
    s.mix = 1.0; // wet only
    runSilence(delay, s, 144000);
    const double d = 0.0123456 * kSr; // 592.5888 samples
    ASSERT_EQ(delay.getDelaySmooth(), d);

    const auto q = [](double m) { return 0.3 + 0.002 * (m - 500.0) - 1e-6 * (m - 500.0) * (m - 500.0); };
    std::vector<float> l(2000), r(2000);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = static_cast<float>(1.5 * std::atanh(q(static_cast<double>(i)) / 1.5));
    delay.process(l.data(), r.data(), static_cast<int>(l.size()), s);
    for (std::size_t i = 600; i < l.size(); ++i)
    {
        const double expected = q(static_cast<double>(i) - d);
        ASSERT_NEAR(l[i], expected, 1e-6) << i;
        ASSERT_NEAR(r[i], expected, 1e-6) << i;
    }
}

// Ping-pong: the input enters the left line only and the lines feed each other. On an integer
// delay the first sample of each repetition is exact: the feedback path's first output sample is
// lpCoef * (1 - hpCoef) times its input, then scaled by 1.02 * feedback and soft-limited.
TEST(StereoDelay, StereoOneAlternatesLeftRightLeft)
{
    StereoDelay delay;
    delay.prepare(kSr);
    StereoDelay::Settings s;
    s.on = true;
    s.time = 0.25;
    s.feedback = 0.5;
    s.stereo = 1.0;
    s.mix = 1.0; // wet only
    runSilence(delay, s, 144000);

    const std::size_t d = 12000;
    std::vector<float> l(3 * d + 10, 0.0f), r(3 * d + 10, 0.0f);
    l[0] = 1.0f;
    delay.process(l.data(), r.data(), static_cast<int>(l.size()), s);

    const double lpCoef = 1.0 - std::exp(-2.0 * kPi * 6000.0 / kSr);
    const double hpCoef = 1.0 - std::exp(-2.0 * kPi * 60.0 / kSr);
    const double loop = 1.02 * 0.5 * lpCoef * (1.0 - hpCoef);
    const double e1 = softLimit(0.5); // (1 + 0) * 0.5 at input gain 1
    const double e2 = softLimit(loop * e1);
    const double e3 = softLimit(loop * e2);

    for (std::size_t i = 0; i < 2 * d; ++i) ASSERT_EQ(r[i], 0.0f) << i;
    for (std::size_t i = 0; i < d; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_NEAR(l[d], e1, 1e-7);
    for (std::size_t i = d + 1; i < 3 * d; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_NEAR(r[2 * d], e2, 1e-7);
    EXPECT_NEAR(l[3 * d], e3, 1e-7);
    EXPECT_GT(e2, 0.05); // a real repetition, not rounding
}

// Full feedback gives a loop gain a little above 1 in the pass band (1.02 times the filters); the
// tanh limit holds the ringing below 1.5 instead of letting it grow, and it settles where the
// limiter's compression balances the excess gain rather than dying away.
TEST(StereoDelay, FullFeedbackStaysBounded)
{
    for (const double stereo : {0.0, 1.0})
    {
        StereoDelay delay;
        delay.prepare(kSr);
        StereoDelay::Settings s;
        s.on = true;
        s.time = 0.25;
        s.feedback = 1.0;
        s.stereo = stereo;
        s.mix = 1.0;
        auto l = testSignal(24000, 2.0 * kPi * 1000.0 / kSr, 2.0); // 0.5 s of 1 kHz at amplitude 2
        auto r = l;
        delay.process(l.data(), r.data(), static_cast<int>(l.size()), s);

        std::vector<float> bl(480), br(480);
        double peakLast = 0.0;
        const int blocks = 10 * 100; // 10 s
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(bl.begin(), bl.end(), 0.0f);
            std::fill(br.begin(), br.end(), 0.0f);
            delay.process(bl.data(), br.data(), 480, s);
            for (std::size_t i = 0; i < bl.size(); ++i)
            {
                ASSERT_LT(std::abs(bl[i]), 1.5f) << "stereo " << stereo << " block " << b;
                ASSERT_LT(std::abs(br[i]), 1.5f) << "stereo " << stereo << " block " << b;
                if (b >= blocks - 100)
                    peakLast = std::max({peakLast, std::abs(double(bl[i])), std::abs(double(br[i]))});
            }
        }
        EXPECT_GT(peakLast, 0.1) << "stereo " << stereo;
    }
}

// The fast quality's limit (a series or 2^x, to the library's accuracy) renders the library's floats,
// but for a rare neighbouring float, even with full feedback driving the limit hard for ten seconds.
// The SSE2 encoding (one lane) renders the AVX encoding's bits in both arithmetics.
TEST(StereoDelay, FastArithmeticRendersTheLibrarysFloats)
{
    auto render = [](bool fast, int lanes = 4)
    {
        zarnik::lanes::limit(lanes);
        StereoDelay delay;
        delay.prepare(kSr);
        StereoDelay::Settings s;
        s.on = true;
        s.time = 0.1234;
        s.feedback = 1.0;
        s.stereo = 0.3;
        s.mix = 0.7;
        s.fast = fast;
        std::vector<float> out;
        auto l = testSignal(24000, 2.0 * kPi * 1000.0 / kSr, 2.0);
        auto r = testSignal(24000, 2.0 * kPi * 700.0 / kSr, 0.2);
        delay.process(l.data(), r.data(), static_cast<int>(l.size()), s);
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), r.begin(), r.end());
        std::vector<float> bl(480), br(480);
        for (int b = 0; b < 1000; ++b)
        {
            std::fill(bl.begin(), bl.end(), 0.0f);
            std::fill(br.begin(), br.end(), 0.0f);
            delay.process(bl.data(), br.data(), 480, s);
            out.insert(out.end(), bl.begin(), bl.end());
            out.insert(out.end(), br.begin(), br.end());
        }
        zarnik::lanes::limit(zarnik::lanes::widest());
        return out;
    };
    const auto exact = render(false), fast = render(true);
    ASSERT_EQ(exact.size(), fast.size());
    for (const bool f : {false, true})
    {
        const auto sse2 = render(f, 1);
        ASSERT_EQ(sse2.size(), exact.size());
        EXPECT_EQ(0, std::memcmp(sse2.data(), (f ? fast : exact).data(), sse2.size() * sizeof(float))) << f;
    }
    // Each float the same or its neighbour, and few neighbours.
    std::size_t differ = 0, beyondNeighbour = 0;
    for (std::size_t i = 0; i < exact.size(); ++i)
        if (exact[i] != fast[i])
        {
            ++differ;
            beyondNeighbour += std::nextafter(exact[i], fast[i]) != fast[i];
        }
    std::printf("fast echo: %zu of %zu floats differ\n", differ, exact.size());
    EXPECT_EQ(beyondNeighbour, 0u);
    EXPECT_LE(differ, exact.size() / 10000);
}

// Turning the echo off keeps the tail ringing; once the line output has stayed below 1e-7 for more
// than a line length, the lines are cleared and the delay idles. Turning it on again starts from an
// empty line with the input fading in.
TEST(StereoDelay, OffLetsTheTailDieThenClearsAndRestartsClean)
{
    StereoDelay delay;
    delay.prepare(kSr);
    StereoDelay::Settings s;
    s.on = true;
    s.time = 0.05;
    s.feedback = 0.9;
    s.mix = 0.5;
    runSilence(delay, s, 48000);

    float l = 1.0f, r = 1.0f;
    delay.process(&l, &r, 1, s);
    s.on = false;

    const long d = 2400;
    std::vector<double> energy(6, 0.0);
    long lastLoud = -1, gateOpen = -1, stoppedAt = -1;
    for (long i = 0; i < 60 * 48000 && stoppedAt < 0; ++i)
    {
        l = r = 0.0f;
        delay.process(&l, &r, 1, s);
        const double level = std::abs(double(l)) + std::abs(double(r));
        if (i < 6 * d) energy[static_cast<std::size_t>(i / d)] += level * level;
        if (level >= 1e-7) lastLoud = i;
        if (gateOpen < 0 && delay.getInGain() < 1e-9) gateOpen = i;
        if (!delay.isActive()) stoppedAt = i;
    }
    // The echoes keep ringing after the switch, each repetition weaker (loop gain below 1).
    EXPECT_GT(energy[0], 0.5);
    for (std::size_t k = 1; k < energy.size(); ++k) EXPECT_LT(energy[k], energy[k - 1]) << k;

    ASSERT_GE(stoppedAt, 0);
    ASSERT_GE(gateOpen, 0);
    EXPECT_LT(gateOpen, lastLoud); // the test measures the tail, not the input fade
    // The silent run starts after the last loud sample; the count must exceed the line length.
    EXPECT_NEAR(static_cast<double>(stoppedAt), static_cast<double>(lastLoud + 1 + long(kLineLen)), 1.0);
    EXPECT_EQ(delay.getWriteIndex(), 0u);

    // Idle and off: untouched.
    const auto inL = testSignal(300, 0.02, 0.5);
    auto pl = inL, pr = inL;
    delay.process(pl.data(), pr.data(), 300, s);
    EXPECT_EQ(pl, inL);
    EXPECT_EQ(pr, inL);

    // On again: an empty line (no residue of the old tail) and the input fading in from 0.
    s.on = true;
    std::vector<float> ql(static_cast<std::size_t>(d), 0.0f), qr(static_cast<std::size_t>(d), 0.0f);
    delay.process(ql.data(), qr.data(), 1, s);
    EXPECT_DOUBLE_EQ(delay.getInGain(), 1.0 - std::exp(-1.0 / (0.06 * kSr)));
    delay.process(ql.data() + 1, qr.data() + 1, d - 1, s);
    for (long i = 0; i < d; ++i)
    {
        ASSERT_EQ(ql[static_cast<std::size_t>(i)], 0.0f) << i;
        ASSERT_EQ(qr[static_cast<std::size_t>(i)], 0.0f) << i;
    }
}

TEST(StereoDelay, ProcessDoesNotAllocate)
{
    StereoDelay delay;
    delay.prepare(kSr);
    StereoDelay::Settings s;
    s.on = true;
    auto l = testSignal(256, 0.1, 0.5), r = l;
    zarnik_test::AllocWindow window;
    for (int b = 0; b < 50; ++b)
    {
        s.time = b % 2 ? 0.1 : 0.4;
        s.on = b < 40;
        delay.process(l.data(), r.data(), 256, s);
    }
    EXPECT_EQ(window.close(), 0u);
}

TEST(StereoDelay, ResetIdlesAndRestartsTheRecursionsWithoutPreparingAgain)
{
    StereoDelay delay;
    delay.prepare(kSr);
    StereoDelay::Settings s;
    s.on = true;
    auto l = testSignal(4096, 0.1, 0.5), r = l;
    delay.process(l.data(), r.data(), 4096, s);
    ASSERT_TRUE(delay.isActive());

    const auto length = delay.lineLength();
    zarnik_test::AllocWindow window;
    delay.reset();
    EXPECT_EQ(window.close(), 0u);
    EXPECT_FALSE(delay.isActive());
    EXPECT_EQ(delay.getWriteIndex(), 0u);
    EXPECT_EQ(delay.lineLength(), length);

    // Idle: the signal passes unchanged; switched on again, the input fades in as after prepare.
    s.on = false;
    auto x = testSignal(256, 0.1, 0.5), y = x;
    const auto dry = x;
    delay.process(x.data(), y.data(), 256, s);
    EXPECT_EQ(x, dry);
    s.on = true;
    delay.process(x.data(), y.data(), 1, s);
    EXPECT_DOUBLE_EQ(delay.getInGain(), 1.0 - std::exp(-1.0 / (0.06 * kSr)));
}
