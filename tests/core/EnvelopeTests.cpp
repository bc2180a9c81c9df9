// The plain ADSR envelope: RC attack toward 1.0524 stopped at 1, exponential decay and release,
// the retrigger gap and the velocity rules.

#include "engine/Envelopes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using zarnik::AdsrEnv;

constexpr double kFs = 48000.0;
constexpr double kDt = 1.0 / kFs;

// Attack from 0 with time constant tau: 1.0524 (1 - e^(-t / tau)).
double attackClosedForm(double t, double tau)
{
    return 1.0524 * (1.0 - std::exp(-t / tau));
}

// Attack knob 0 gives a time constant of 0.00215 s, the same floor the velocity case labelled time
// floor expects; the level should reach 1 after tau ln(1.0524 / 0.0524), about 3.0 tau, 6.45 ms or
// roughly 310 samples.
TEST(AdsrEnv, AttackAtFloorRisesTowardOvershootTargetAndHoldsAtOne)
{
    constexpr double tau = 0.00215;
    const double reachSec = tau * std::log(1.0524 / 0.0524); // 1.0524 (1 - e^(-t/tau)) = 1
    AdsrEnv e;
    e.start();
    int reachedAt = -1;
    double maxErr = 0.0;
    for (int k = 1; k <= 2000; ++k)
    {
        // The arguments are step, attack, decay, sustain, velocity sensitivity and velocity;
        // sustain 1 leaves decay nothing to fall to.
        const double l = e.tick(kDt, 0.0, 0.0, 1.0, 0.0, 100);
        // The curve aims at 1.0524 but the level is never allowed past 1.
        ASSERT_LE(l, 1.0);
        // Stage 1 is the attack; a 1e-12 bound means the per-sample recursion tracks the closed
        // form from a start at 0.
        if (e.stage == 1) maxErr = std::max(maxErr, std::abs(l - attackClosedForm(k * kDt, tau)));
        // On the first sample in stage 2 the level must already be clamped to exactly 1, not to
        // the last curve value.
        if (reachedAt < 0 && e.stage == 2)
        {
            reachedAt = k;
            EXPECT_EQ(l, 1.0);
        }
        if (reachedAt > 0) // sustain 1 holds exactly
        {
            EXPECT_EQ(l, 1.0) << "sample " << k;
        }
    }
    EXPECT_LT(maxErr, 1e-12);
    ASSERT_GT(reachedAt, 0);
    // The switch must land within one sample of the analytic crossing, about sample 310.
    EXPECT_NEAR(reachedAt * kDt, reachSec, kDt);
}

TEST(AdsrEnv, ReleaseAtFloorFallsWithDecayConstantAndGoesIdle)
{
    // With decay knob 0 the release time constant is 0.0049 s.
    constexpr double tau = 0.0049;
    // tau ln(1e9) / kDt is about 4874 samples, so the level first drops below 1e-9 near sample
    // 4875.
    const int idleExpected =
        static_cast<int>(std::floor(tau * std::log(1e9) / kDt)) + 1; // first k below 1e-9
    AdsrEnv e;
    // Stage and level are set directly to stand for a held note at full level without running the
    // attack.
    e.stage = 2;
    e.level = 1.0;
    e.release();
    EXPECT_EQ(e.stage, 3);
    int idleAt = -1;
    double maxRelErr = 0.0;
    for (int k = 1; k <= 10000 && idleAt < 0; ++k)
    {
        const double l = e.tick(kDt, 0.0, 0.0, 1.0, 0.0, 100);
        // On going idle the level is zeroed outright rather than left at the tiny tail.
        if (e.stage == 0)
        {
            idleAt = k;
            EXPECT_EQ(l, 0.0);
            EXPECT_EQ(e.level, 0.0);
        }
        else
        {
            // From level 1 the release is a pure exponential, checked by relative error so the
            // tail near 1e-9 counts as much as the start.
            const double expected = std::exp(-k * kDt / tau);
            maxRelErr = std::max(maxRelErr, std::abs(l - expected) / expected);
        }
    }
    EXPECT_LT(maxRelErr, 1e-11);
    EXPECT_NEAR(idleAt, idleExpected, 1);
    EXPECT_EQ(e.tick(kDt, 0.0, 0.0, 1.0, 0.0, 100), 0.0); // idle stays silent
}

TEST(AdsrEnv, DecayApproachesSustainWithKnobTimeConstant)
{
    // Decay knob 0.1 gives a time constant of 0.990 s; after 480 samples (10 ms) the level should
    // be 0.3 + 0.7 e^(-0.0101), about 0.993.
    const double tau = 9.9036 * 0.1;
    AdsrEnv e;
    e.stage = 2;
    e.level = 1.0;
    for (int k = 1; k <= 48000; ++k)
    {
        const double l = e.tick(kDt, 0.0, 0.1, 0.3, 0.0, 100);
        if (k == 1 || k == 480 || k == 48000)
        {
            EXPECT_NEAR(l, 0.3 + 0.7 * std::exp(-k * kDt / tau), 1e-12) << "sample " << k;
        }
    }
    // Decay and sustain share stage 2, so a second of decay changes no stage.
    EXPECT_EQ(e.stage, 2);
}

// A retrigger lets the level fall with the release constant for 3.7 ms, then attacks from there.
TEST(AdsrEnv, RetriggerFallsForGapThenAttacksFromCurrentLevel)
{
    constexpr double tauRelease = 0.0049; // decay knob 0
    // Attack knob 0.1 gives 0.1 x 4.752 = 0.4752 s.
    const double tauAttack = 0.1 * 4.752;
    // 3.7 ms at 48 kHz is 177.6, so 178 samples.
    const int gapSamples = static_cast<int>(std::ceil(0.0037 / kDt));

    for (const double startLevel : {1.0, 0.0})
    {
        SCOPED_TRACE(startLevel);
        AdsrEnv e;
        e.stage = startLevel > 0.0 ? 2 : 0;
        e.level = startLevel;
        // A retrigger enters the release stage with a 3.7 ms hold even from idle.
        e.retrigger();
        EXPECT_EQ(e.stage, 3);
        EXPECT_EQ(e.hold, 0.0037);
        int attackAt = -1;
        double l = 0.0;
        for (int k = 1; k <= 1000 && attackAt < 0; ++k)
        {
            l = e.tick(kDt, 0.1, 0.0, 1.0, 0.0, 100);
            // While the hold is pending, a level at or near 0 must not end the note.
            ASSERT_NE(e.stage, 0) << "a pending re-attack never goes idle";
            if (e.stage == 1) attackAt = k;
        }
        ASSERT_GT(attackAt, 0);
        EXPECT_NEAR(attackAt, gapSamples, 1);
        EXPECT_EQ(e.hold, 0.0);
        // From 1 the gap leaves e^(-178 / 48000 / 0.0049), about 0.469; from 0 the level stays 0.
        EXPECT_NEAR(l, startLevel * std::exp(-attackAt * kDt / tauRelease), 1e-12);

        const double next = e.tick(kDt, 0.1, 0.0, 1.0, 0.0, 100);
        // The attack resumes from the current level toward 1.0524, not from 0.
        EXPECT_NEAR(next, l + (1.0524 - l) * (1.0 - std::exp(-kDt / tauAttack)), 1e-12);
    }
}

struct VelocityCase
{
    double attack;
    double velSens;
    int velocity;
    double tau; // the attack time constant expected for this case
};

// Empty fixture that only carries the VelocityCase parameter.
class AdsrVelocity : public ::testing::TestWithParam<VelocityCase>
{
};

// Measures the attack time constant from the level after a fixed number of samples.
TEST_P(AdsrVelocity, AttackTimeConstantFollowsVelocityRule)
{
    const VelocityCase c = GetParam();
    AdsrEnv e;
    e.start();
    // 50 samples keep every case inside the attack, which the stage check asserts.
    constexpr int n = 50;
    double l = 0.0;
    for (int k = 0; k < n; ++k) l = e.tick(kDt, c.attack, 0.5, 0.5, c.velSens, c.velocity);
    ASSERT_EQ(e.stage, 1);
    // Inverts l = 1.0524 (1 - e^(-n dt / tau)) to recover tau.
    const double measuredTau = -n * kDt / std::log(1.0 - l / 1.0524);
    EXPECT_NEAR(measuredTau, c.tau, c.tau * 1e-9);
}

// Velocity 64 maps to (64 - 1) / 126 = 0.5, and 0.5^1.73 is about 0.301.
const double kVc64 = std::pow(63.0 / 126.0, 1.73);

// Positive sensitivity adds 0.525 x sensitivity x curve to the knob before the 4.752 scale;
// negative sensitivity shortens by sensitivity x vel/48, so -0.5 at velocity 24 leaves 1 - 0.25 =
// 0.75 of the time, and full shortening keeps 0.003 of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdsrVelocity,
    ::testing::Values(VelocityCase{0.2, 0.0, 127, 0.2 * 4.752},                   // no sensitivity
                      VelocityCase{0.2, 1.0, 127, (0.2 + 0.525) * 4.752},         // full velocity lengthens
                      VelocityCase{0.2, 0.5, 64, (0.2 + 0.2625 * kVc64) * 4.752}, // curve ((vel-1)/126)^1.73
                      VelocityCase{0.2, 1.0, 1, 0.2 * 4.752},                     // velocity 1 adds nothing
                      VelocityCase{0.2, -0.5, 24, 0.75 * 0.2 * 4.752},            // half of vel/48
                      VelocityCase{0.2, -1.0, 48, 0.003 * 0.2 * 4.752},           // full from 48 up, floor h
                      VelocityCase{0.2, -1.0, 127, 0.003 * 0.2 * 4.752},          // same above 48
                      VelocityCase{0.0, -1.0, 127, 0.00215},                      // time floor
                      VelocityCase{0.0, 1.0, 127, 0.525 * 4.752}));               // knob 0 still lengthened

TEST(AdsrEnv, ClearCachesPicksUpNewSampleLength)
{
    const double tau = 0.3 * 4.752;
    AdsrEnv e;
    e.start();
    for (int k = 0; k < 10; ++k) e.tick(kDt, 0.3, 0.5, 0.5, 0.0, 100);
    const double before = e.level;
    const double dt2 = kDt / 2.0;
    // Caches are cleared before the first tick at the halved step, and that tick must match
    // e^(-dt2 / tau) to 1e-15.
    e.clearCaches();
    const double after = e.tick(dt2, 0.3, 0.5, 0.5, 0.0, 100);
    EXPECT_NEAR(after, before + (1.0524 - before) * (1.0 - std::exp(-dt2 / tau)), 1e-15);
}

} // namespace
