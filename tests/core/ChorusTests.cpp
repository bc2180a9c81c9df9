#include "engine/Chorus.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zarnik::JunoChorus;

namespace
{

constexpr double kSr = 48000.0;
constexpr double kPi = 3.141592653589793;

double lpCoefAt(double sr)
{
    return 1.0 - std::exp(-2.0 * kPi * 3000.0 / sr);
}

// Left and right delays in ms of modes 1..3 at LFO phase p, from the mode table.
std::pair<double, double> tableDelaysMs(int mode, double p)
{
    const double t = 4.0 * std::abs(p - 0.5) - 1.0;
    if (mode == 1) return {3.29 + 2.16 * t, 3.56 - 2.16 * t};
    if (mode == 2) return {3.38 + 2.16 * t, 3.5 - 2.16 * t};
    const double d = 3.44 + 0.2285 * std::sin(2.0 * kPi * p);
    return {d, d};
}

// A ramp x[n] = slope * (n - zeroAt) is read back exactly by the linear-interpolated delay line,
// and a one-pole low-pass follows a ramp of slope b with a steady lag b (1 - c) / c. In modes I and
// II the two delays sum to a constant, so L + R on a ramp is independent of the LFO phase:
//   L + R = 1.414 x + 0.707 (2 x - slope * sumDelaySamples - 2 slope (1 - c) / c).
// Mode 0 gives 2 x.
double rampSum(int mode, double x, double slope)
{
    if (mode == 0) return 2.0 * x;
    const double sumMs = mode == 1 ? 3.29 + 3.56 : 3.38 + 3.5;
    const double c = lpCoefAt(kSr);
    return 0.707 * 2.0 * x + 0.707 * (2.0 * x - slope * sumMs * 0.001 * kSr - 2.0 * slope * (1.0 - c) / c);
}

// Feeds a ramp one sample per call so mode requests and state can be inspected per sample.
struct RampRig
{
    JunoChorus chorus;
    double slope;
    long zeroAt;
    long n = 0;
    float l = 0.0f, r = 0.0f;

    RampRig(double slopeIn, long zeroAtIn) : slope(slopeIn), zeroAt(zeroAtIn) { chorus.prepare(kSr); }

    double x() const { return slope * static_cast<double>(n - zeroAt); }
    double step(int mode)
    {
        const double input = x();
        l = r = static_cast<float>(input);
        chorus.process(&l, &r, 1, mode);
        ++n;
        return input;
    }
    double sum() const { return static_cast<double>(l) + static_cast<double>(r); }
};

// Samples a fade from 0 takes to reach 1 with the 20 ms step.
int fadeLength(double step)
{
    int count = 0;
    for (double f = 0.0; f < 1.0; ++count) f = std::min(f + step, 1.0);
    return count;
}

constexpr double kSlope = 1.0 / 4096.0; // keeps |x| < 1 over the few thousand samples used
constexpr long kSwitchAt = 2000;        // ramp crosses 0 here; lines and filters settled long before
// Covers the new mode's filter start-up (it begins on the line value, not on the steady lag).
constexpr double kSumTol = 2e-6;

} // namespace

TEST(Chorus, UnpreparedAndModeOffPassInputUnchanged)
{
    std::vector<float> inL(700), inR(700);
    for (std::size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        inR[i] = static_cast<float>(0.3 * std::cos(0.011 * static_cast<double>(i)) - 0.1);
    }
    struct Case
    {
        bool prepared;
        int mode;
    };
    for (const Case c : {Case{false, 2}, Case{true, 0}, Case{true, -4}})
    {
        JunoChorus chorus;
        if (c.prepared) chorus.prepare(kSr);
        auto l = inL, r = inR;
        for (std::size_t pos = 0; pos < l.size(); pos += 100)
            chorus.process(l.data() + pos, r.data() + pos, 100, c.mode);
        EXPECT_EQ(l, inL) << "prepared " << c.prepared << " mode " << c.mode;
        EXPECT_EQ(r, inR) << "prepared " << c.prepared << " mode " << c.mode;
        EXPECT_EQ(chorus.getPhase(), 0.0);
    }
}

TEST(Chorus, PrepareSizesLinesAndClampsModes)
{
    JunoChorus chorus;
    chorus.prepare(44100.0);
    EXPECT_EQ(chorus.lineLength(), 882 + 8);
    EXPECT_DOUBLE_EQ(chorus.getFadeStep(), 1.0 / 882.0);
    EXPECT_DOUBLE_EQ(chorus.getLpCoef(), lpCoefAt(44100.0));
    float l = 0.0f, r = 0.0f;
    chorus.process(&l, &r, 1, 9);
    EXPECT_EQ(chorus.getMode(), 3);
}

TEST(Chorus, WetPathPassesDcAtUnityPlusDry)
{
    struct Case
    {
        int mode;
        float v;
    };
    for (const Case c : {Case{1, 0.5f}, Case{1, -0.25f}, Case{2, 1.0f}, Case{3, 0.75f}})
    {
        JunoChorus chorus;
        chorus.prepare(kSr);
        std::vector<float> l(2000, c.v), r(2000, c.v);
        chorus.process(l.data(), r.data(), 2000, c.mode);
        // Past the longest delay (5.72 ms) plus the 3 kHz filter's settling.
        for (std::size_t i = 1000; i < l.size(); ++i)
        {
            ASSERT_NEAR(l[i], (0.707 + 0.707) * c.v, 1e-6) << "mode " << c.mode << " i " << i;
            ASSERT_NEAR(r[i], (0.707 + 0.707) * c.v, 1e-6) << "mode " << c.mode << " i " << i;
        }
    }
}

// Each channel on a ramp: the read is x - slope * delay, the filter lags by slope' (1 - c) / c where
// slope' includes the delay's own movement. Checked over one full LFO cycle of each mode.
TEST(Chorus, DelaysFollowTheModeTableOverAFullLfoCycle)
{
    const double c = lpCoefAt(kSr);
    for (const int mode : {1, 2, 3})
    {
        const double rate = mode == 1 ? 0.409 : (mode == 2 ? 0.745 : 8.02);
        const long settle = 500;
        const long count = static_cast<long>(kSr / rate) + settle + 10;
        RampRig rig(1.0 / 131072.0, count / 2);
        double prevDL = 0.0, prevDR = 0.0;
        double maxErr = 0.0;
        for (long i = 0; i < count; ++i)
        {
            const double x = rig.step(mode);
            const auto [msL, msR] = tableDelaysMs(mode, rig.chorus.getPhase());
            const double dL = msL * 0.001 * kSr, dR = msR * 0.001 * kSr;
            if (i >= settle)
            {
                const double slopeL = rig.slope * (1.0 - (dL - prevDL));
                const double slopeR = rig.slope * (1.0 - (dR - prevDR));
                const double sL = x - rig.slope * dL - slopeL * (1.0 - c) / c;
                const double sR = x - rig.slope * dR - slopeR * (1.0 - c) / c;
                maxErr = std::max(maxErr, std::abs(rig.l - (0.707 * x + 0.707 * sL)));
                maxErr = std::max(maxErr, std::abs(rig.r - (0.707 * sR + 0.707 * x)));
            }
            prevDL = dL;
            prevDR = dR;
        }
        // A 0.01 ms table error would show as about 2.6e-6.
        EXPECT_LT(maxErr, 3e-7) << "mode " << mode;
        const double cycles = static_cast<double>(count) * rate / kSr;
        EXPECT_NEAR(rig.chorus.getPhase(), cycles - std::floor(cycles), 1e-9) << "mode " << mode;
    }
}

TEST(Chorus, FirstModeAfterPrepareStartsWithoutCrossfade)
{
    JunoChorus chorus;
    chorus.prepare(kSr);
    float l = 1.0f, r = 1.0f;
    chorus.process(&l, &r, 1, JunoChorus::II);
    EXPECT_EQ(chorus.getMode(), 2);
    EXPECT_GE(chorus.getFade(), 1.0);
    // Fully wet at once: dry 0.707, the empty line contributes nothing yet (a fade from off would give ~1).
    EXPECT_FLOAT_EQ(l, static_cast<float>(0.707));
    EXPECT_FLOAT_EQ(r, static_cast<float>(0.707));
}

TEST(Chorus, SwitchingModesCrossfadesLinearlyOver20ms)
{
    RampRig rig(kSlope, kSwitchAt);
    while (rig.n < kSwitchAt) rig.step(1);
    EXPECT_NEAR(rig.sum(), rampSum(1, rig.x() - kSlope, kSlope), kSumTol);

    const double step = 1.0 / (0.02 * kSr);
    const int len = fadeLength(step);
    EXPECT_NEAR(len, 960, 1);
    for (int k = 0; k < len + 200; ++k)
    {
        const double x = rig.step(2);
        const double fade = std::min((k + 1) * step, 1.0);
        ASSERT_NEAR(rig.chorus.getFade(), fade, 1e-12) << k;
        const double from = rampSum(1, x, kSlope), to = rampSum(2, x, kSlope);
        ASSERT_NEAR(rig.sum(), from + (to - from) * fade, kSumTol) << k;
    }
    EXPECT_EQ(rig.chorus.getMode(), 2);
    EXPECT_EQ(rig.chorus.getPrevMode(), 1);
}

TEST(Chorus, SwitchingBackMidFadeTurnsTheFadeAround)
{
    RampRig rig(kSlope, kSwitchAt);
    while (rig.n < kSwitchAt) rig.step(1);
    const double step = 1.0 / (0.02 * kSr);
    for (int k = 0; k < 240; ++k) rig.step(2); // 5 ms towards mode 2
    EXPECT_NEAR(rig.chorus.getFade(), 0.25, 1e-12);

    // Back to 1: the fade restarts at 0.75, now measured towards mode 1, and takes the remaining 5 ms.
    for (int k = 0; k < 400; ++k)
    {
        const double x = rig.step(1);
        const double fade = std::min(0.75 + (k + 1) * step, 1.0);
        ASSERT_NEAR(rig.chorus.getFade(), fade, 1e-9) << k;
        const double from = rampSum(2, x, kSlope), to = rampSum(1, x, kSlope);
        ASSERT_NEAR(rig.sum(), from + (to - from) * fade, kSumTol) << k;
    }
    EXPECT_EQ(rig.chorus.getMode(), 1);
    EXPECT_EQ(rig.chorus.getPrevMode(), 2);
}

TEST(Chorus, ThirdModeWaitsForTheRunningFade)
{
    RampRig rig(kSlope, kSwitchAt);
    while (rig.n < kSwitchAt) rig.step(1);
    const double step = 1.0 / (0.02 * kSr);
    const int len = fadeLength(step);
    for (int k = 0; k < 240; ++k) rig.step(2);
    for (int k = 240; k < len; ++k)
    {
        const double x = rig.step(3);
        ASSERT_EQ(rig.chorus.getMode(), 2) << k;
        const double fade = std::min((k + 1) * step, 1.0);
        const double from = rampSum(1, x, kSlope), to = rampSum(2, x, kSlope);
        ASSERT_NEAR(rig.sum(), from + (to - from) * fade, kSumTol) << k;
    }
    EXPECT_GE(rig.chorus.getFade(), 1.0);
    rig.step(3); // first call after the fade has ended
    EXPECT_EQ(rig.chorus.getMode(), 3);
    EXPECT_EQ(rig.chorus.getPrevMode(), 2);
    EXPECT_NEAR(rig.chorus.getFade(), step, 1e-15);
}

TEST(Chorus, SwitchingOffFadesToDryWithTheLfoRunning)
{
    RampRig rig(kSlope, kSwitchAt);
    while (rig.n < kSwitchAt) rig.step(2);
    const double step = 1.0 / (0.02 * kSr);
    const int len = fadeLength(step);
    const double inc = 0.745 / kSr;
    for (int k = 0; k < len; ++k)
    {
        const double before = rig.chorus.getPhase();
        const double x = rig.step(0);
        double moved = rig.chorus.getPhase() - before;
        if (moved < 0.0) moved += 1.0;
        ASSERT_NEAR(moved, inc, 1e-15) << k;
        const double fade = std::min((k + 1) * step, 1.0);
        const double from = rampSum(2, x, kSlope), to = rampSum(0, x, kSlope);
        ASSERT_NEAR(rig.sum(), from + (to - from) * fade, kSumTol) << k;
    }
    // Off and settled: the signal passes bit for bit and the LFO stands still.
    const double phase = rig.chorus.getPhase();
    for (int k = 0; k < 100; ++k)
    {
        const double x = rig.step(0);
        ASSERT_EQ(rig.l, static_cast<float>(x));
        ASSERT_EQ(rig.r, static_cast<float>(x));
    }
    EXPECT_EQ(rig.chorus.getPhase(), phase);
}

TEST(Chorus, ProcessDoesNotAllocate)
{
    JunoChorus chorus;
    chorus.prepare(kSr);
    std::vector<float> l(256, 0.25f), r(256, -0.25f);
    zarnik_test::AllocWindow window;
    for (const int mode : {2, 1, 2, 3, 0, 3})
        for (int b = 0; b < 8; ++b) chorus.process(l.data(), r.data(), 256, mode);
    EXPECT_EQ(window.close(), 0u);
}

TEST(Chorus, ResetSoundsLikeAFreshPrepare)
{
    JunoChorus used, fresh;
    used.prepare(kSr);
    fresh.prepare(kSr);
    std::vector<float> l(4096), r(4096);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(std::sin(0.01 * i));
    used.process(l.data(), r.data(), 4096, JunoChorus::II);
    used.process(l.data(), r.data(), 4096, JunoChorus::I);

    zarnik_test::AllocWindow window;
    used.reset();
    EXPECT_EQ(window.close(), 0u);
    EXPECT_EQ(used.getPhase(), 0.0);
    EXPECT_EQ(used.getFade(), 1.0);

    std::vector<float> a(512, 0.25f), b(512, 0.25f), a2 = a, b2 = b;
    used.process(a.data(), b.data(), 512, JunoChorus::I_II);
    fresh.process(a2.data(), b2.data(), 512, JunoChorus::I_II);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
}
