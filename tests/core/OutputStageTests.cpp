// The voice's output stage: velocity and aftertouch gain, the crossfade between the envelope
// characters, "Tight", the growl level compensation, and the ladder's character crossfade.

#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <cmath>

using zarnik::Voice;

namespace
{
// A voice with the engine's table defaults in its slots that matter here and a plain sound.
Voice makeVoice(double rate = 48000.0, int oversampling = 1)
{
    Voice v(rate, oversampling);
    for (int slot :
         {0, 1, 2, 3, 7, 8, 27, 41, 43, 45, 46, 47, 48, 49, 50, 51, 52, 54, 55, 58, 59, 66, 76, 87, 88})
        v.setParam(slot, 0.5);
    v.setParam(zarnikp::slot::vcf_cutoff, 0.7);      // cutoff
    v.setParam(zarnikp::slot::key_assign, 0.5);      // latest note
    v.setParam(zarnikp::slot::key_octave, 0.5);      // no octave shift
    v.setParam(zarnikp::slot::vcf_centre, 0.496063); // tracking centre
    v.setParam(zarnikp::slot::env1_s, 1.0);          // env1 sustain
    v.setParam(zarnikp::slot::env2_s, 1.0);          // env2 sustain
    v.setParam(zarnikp::slot::env1_d, 0.1);
    v.setParam(zarnikp::slot::env2_d, 0.1);
    v.setParam(zarnikp::slot::vco3_mix, 0.5); // no VCO 3, no noise
    v.setParam(zarnikp::slot::vco2_mix, 0.5); // VCO 2 silent
    v.setExtra(zarnikp::slot::sub_mode, 1.0);
    v.setExtra(zarnikp::slot::minienv_s, 1.0); // Mini sustain 1
    return v;
}

void run(Voice& v, int n)
{
    std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    v.process(l.data(), r.data(), n);
}
} // namespace

TEST(OutputStage, VelocityGainFollowsItsTables)
{
    zarnik::OutputStage out;
    struct Case
    {
        int velocity;
        double knob; // vel_amp
        double db;
    };
    const Case cases[] = {
        {1, 0.5, 0.0},
        {127, 0.5, 0.0},
        {127, 0.0, -120.0},
        {1, 0.0, -0.01586281889006358},
        {64, 1.0, 5.65006938355744},
        {64, 0.75, 3.2909562186753654},
        {32, 0.625, 0.5 * 1.3140508190802827},
        {96, 0.25, -16.71075567485785},
        {96, 0.125, -16.71075567485785 + 0.5 * (-120.0 + 16.71075567485785)},
        {48, 1.0, 0.5 * (2.4518252426236273 + 5.65006938355744)}, // between the 32 and 64 columns
    };
    for (const auto& c : cases)
        EXPECT_NEAR(out.velocityDb(c.velocity, 2.0 * c.knob - 1.0), c.db, 1e-9)
            << c.velocity << " " << c.knob;
}

TEST(OutputStage, TightPullsTheOutputDownOnlyWithGrowl)
{
    const double dt = 1.0 / 48000.0;
    struct Case
    {
        double growl, tight, amp, expected; // after 80 ms with the peak at 1
    };
    const Case cases[] = {
        {0.0, 1.0, 0.5, 1.0},                           // no growl, no effect
        {0.5, 1.0, 0.5, 0.5},                           // half the peak after 80 ms gives 0.5
        {1.0, 1.0, 0.25, 0.25}, {0.25, 1.0, 0.5, 0.75}, // growl 0.25 gives half the weight
        {0.5, 0.4, 0.5, 0.8},
    };
    for (const auto& c : cases)
    {
        zarnik::OutputStage out;
        out.tightFactor(1.0, c.growl, c.tight, dt); // the peak
        double tf = 0.0;
        for (int i = 0; i < 4800; ++i) tf = out.tightFactor(c.amp, c.growl, c.tight, dt);
        EXPECT_NEAR(tf, c.expected, 1e-12) << c.growl << " " << c.tight;
    }
    // Before 25 ms the effect has not started; it is fully in from 80 ms.
    zarnik::OutputStage out;
    out.tightFactor(1.0, 1.0, 1.0, dt);
    double early = 0.0;
    for (int i = 0; i < 1000; ++i) early = out.tightFactor(0.5, 1.0, 1.0, dt); // about 21 ms
    EXPECT_EQ(early, 1.0);
}

TEST(OutputStage, RawGrowlAtFullIsCompensatedByOnePointSix)
{
    EXPECT_DOUBLE_EQ(zarnik::OutputStage::finish(1.6, 1.0, 1.0, 1.0, 1.0, false), 1.0);
    EXPECT_DOUBLE_EQ(zarnik::OutputStage::finish(1.6, 1.0, 1.0, 1.0, 1.0, true),
                     1.6); // "Fat" keeps its level
    EXPECT_DOUBLE_EQ(zarnik::OutputStage::finish(1.0, 1.0, 0.5, 0.5, 0.0, false), 0.25); // volume defaults
    EXPECT_DOUBLE_EQ(zarnik::OutputStage::finish(1.0, 0.5, 1.0, 1.0, 0.5, false), 0.5 / 1.15);
}

TEST(OutputStage, EnvelopeCharacterCrossfadesOverTenMillisecondsOnlyWhileSounding)
{
    for (int oversampling : {1, 2})
    {
        Voice v = makeVoice(48000.0, oversampling);
        v.setExtra(zarnikp::slot::env_mode, 0.0); // Nova
        // Silent voice: the switch is immediate.
        run(v, 16);
        v.setExtra(zarnikp::slot::env_mode, 1.0);
        run(v, 1);
        EXPECT_EQ(v.envBlend, 1.0);
        v.setExtra(zarnikp::slot::env_mode, 0.0);
        run(v, 1);
        EXPECT_EQ(v.envBlend, 0.0);

        // Sounding voice: a linear ramp of 100 per second, i.e. 10 ms.
        v.noteOn(60, 100);
        run(v, 2400);
        ASSERT_GT(v.ampLevel, 1e-3);
        v.setExtra(zarnikp::slot::env_mode, 1.0);
        run(v, 240); // 5 ms
        EXPECT_NEAR(v.envBlend, 0.5, 100.0 * v.dt * 1.01) << oversampling;
        run(v, 239);
        EXPECT_LT(v.envBlend, 1.0);
        run(v, 2);
        EXPECT_EQ(v.envBlend, 1.0);
    }
}

TEST(OutputStage, CharacterZeroSwitchesTheLadderOffAndPassesTheNovaOutput)
{
    Voice v = makeVoice();
    v.setExtra(zarnikp::slot::character, 0.5);
    v.noteOn(57, 100);
    run(v, 4800);
    EXPECT_TRUE(v.ladder.running);
    v.setExtra(zarnikp::slot::character, 0.0);
    run(v, 48000); // the smoothed character decays below 1e-5 well within a second
    EXPECT_FALSE(v.ladder.running);
    EXPECT_EQ(v.smCharacter, 0.0);
    EXPECT_EQ(v.ladder.s1, 0.0) << "the ladder is reset when it stops";
}
