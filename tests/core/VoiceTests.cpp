// The voice as a whole: parameter and extra routing, held keys with priority, legato and
// retrigger, glide, pitch bend, rate changes and caches, the 2x decimation, the output limit, the
// paired renderer and taking over another voice's performance state.

#include "core/VoiceSupport.h"
#include "engine/EngineParams.h"
#include "engine/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace
{

using zarnik::Voice;

constexpr double kPi = 3.141592653589793;
constexpr double kGapSec = 0.0037;
constexpr double kOctaveT90Divisor = 0.8660659830736148; // 2^0.9 - 1

// Slots named by the engine's table.
constexpr int kKeyMode = zarnikp::slot::key_mode;     // < 0.525 "Mono", otherwise "Legato"
constexpr int kKeyAssign = zarnikp::slot::key_assign; // "Lowest" / "Latest" / "Highest"
constexpr int kPorta = zarnikp::slot::porta;
constexpr int kBendRange = zarnikp::slot::bend_range;

using zarnik_test::makeVoice;

// Renders n output samples and returns the left channel.
std::vector<float> render(Voice& v, int n)
{
    std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    v.process(l.data(), r.data(), n);
    return l;
}

void step(Voice& v, int outputSamples = 1)
{
    float l[1], r[1];
    for (int i = 0; i < outputSamples; ++i) v.process(l, r, 1);
}

std::vector<int> heldList(const Voice& v)
{
    return {v.heldNotes.begin(), v.heldNotes.begin() + v.heldCount};
}

double hz(double cents)
{
    return 440.0 * std::exp2((cents - 6900.0) / 1200.0);
}

// The 47 decimation taps: Blackman-windowed sinc at 0.45 of Nyquist.
std::vector<double> decimationTaps()
{
    std::vector<double> t(47);
    double sum = 0.0;
    for (int i = 0; i < 47; ++i)
    {
        const int k = i - 23;
        const double x = 0.45 * kPi * k;
        const double s = k == 0 ? 0.45 : 0.45 * std::sin(x) / x;
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * i / 46.0) + 0.08 * std::cos(4.0 * kPi * i / 46.0);
        t[static_cast<std::size_t>(i)] = s * w;
        sum += s * w;
    }
    for (double& x : t) x /= sum;
    return t;
}

// ---- Construction, rates and routing ----

TEST(VoiceRates, FactorAndRateConstants)
{
    struct Case
    {
        double rate;
        int requested;
        int factor;
    };
    const Case cases[] = {{48000.0, 1, 1},  {48000.0, 2, 2}, {48000.0, 0, 2}, {44100.0, 4, 2},
                          {96000.0, -1, 2}, {96000.0, 1, 1}, {192000.0, 1, 1}};
    for (const auto& c : cases)
    {
        // Built at the factor, and switched there from the other one: both give the same constants.
        Voice built(c.rate, c.requested);
        Voice switched(c.rate, c.factor == 1 ? 2 : 1);
        switched.setOversampling(c.requested);
        for (const Voice* v : {&built, &switched})
        {
            SCOPED_TRACE(testing::Message() << c.rate << " x" << c.requested);
            EXPECT_EQ(v->oversampling, c.factor);
            const double inner = c.rate * c.factor;
            const double dt = 1.0 / inner;
            EXPECT_EQ(v->innerRate, inner);
            EXPECT_DOUBLE_EQ(v->dt, dt);
            EXPECT_DOUBLE_EQ(v->noiseNorm, std::sqrt(kPi * dt));
            EXPECT_DOUBLE_EQ(v->fcMax, std::min(16750.0 * std::pow(c.rate / 48000.0, 0.16), 0.45 * inner));
            EXPECT_DOUBLE_EQ(v->smooth, 1.0 - std::exp(-dt / 0.01));
            EXPECT_DOUBLE_EQ(v->dcCoef, std::exp(-2.0 * kPi * 20.0 * dt));
            EXPECT_DOUBLE_EQ(v->fatCoef, 1.0 - std::exp(-2.0 * kPi * 2500.0 * dt));
        }
    }
}

TEST(VoiceRouting, NewVoiceState)
{
    const Voice v(48000.0, 2);
    EXPECT_FALSE(v.fast);
    EXPECT_EQ(v.note, -1);
    EXPECT_EQ(v.velocity, 100);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.heldCount, 0);
    EXPECT_EQ(v.tempo, 120.0);
    EXPECT_EQ(v.pressure, 0);
    EXPECT_EQ(v.bend, 0.0);
    EXPECT_FALSE(v.primed);
    EXPECT_EQ(v.env1.stage, 0);
    EXPECT_EQ(v.env1.level, 0.0);
    // Every voice starts from the same random seeds.
    EXPECT_EQ(v.osc.driftSeed1, 11u);
    EXPECT_EQ(v.osc.driftSeed2, 23u);
    EXPECT_EQ(v.osc.noiseSeed, 12345u);
    EXPECT_EQ(v.lfo.lfoSeed, 777u);
}

TEST(VoiceRouting, SlotsAreClampedAndOutOfRangeSlotsIgnored)
{
    Voice v(48000.0, 2);
    v.setParam(zarnikp::slot::vcf_cutoff, 0.25);
    EXPECT_EQ(v.paramSlots[zarnikp::slot::vcf_cutoff], 0.25);
    v.setParam(zarnikp::slot::vcf_cutoff, 7.0);
    EXPECT_EQ(v.paramSlots[zarnikp::slot::vcf_cutoff], 1.0);
    v.setParam(92, -3.0);
    EXPECT_EQ(v.paramSlots[92], 0.0);
    const auto before = v.paramSlots;
    v.setParam(93, 0.7);
    v.setParam(-1, 0.7);
    v.setParam(1000, 0.7);
    EXPECT_EQ(v.paramSlots, before);
}

TEST(VoiceRouting, ExtrasLandInTheirFields)
{
    struct Case
    {
        int code;
        std::function<double(const Voice&)> field;
        bool isSwitch;
    };
    const Case cases[] = {
        {-10, [](const Voice& v) { return v.character; }, false},
        {-12, [](const Voice& v) { return v.growl; }, false},
        {-14, [](const Voice& v) { return v.envMode ? 1.0 : 0.0; }, true},
        {-15, [](const Voice& v) { return v.miniKnobs.a; }, false},
        {-16, [](const Voice& v) { return v.miniKnobs.d; }, false},
        {-17, [](const Voice& v) { return v.miniKnobs.s; }, false},
        {-18, [](const Voice& v) { return v.miniKnobs.r; }, false},
        {-19, [](const Voice& v) { return v.gateVca ? 1.0 : 0.0; }, true},
        {-20, [](const Voice& v) { return v.declick ? 1.0 : 0.0; }, true},
        {-21, [](const Voice& v) { return v.subLevel; }, false},
        {-22, [](const Voice& v) { return v.subMode; }, false},
        {-23, [](const Voice& v) { return v.dist; }, false},
        {-24, [](const Voice& v) { return v.growlFat ? 1.0 : 0.0; }, true},
        {-25, [](const Voice& v) { return v.fold; }, false},
        {-26, [](const Voice& v) { return v.filterDecay; }, false},
        {-27, [](const Voice& v) { return v.tight; }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        Voice v(48000.0, 2);
        v.setExtra(c.code, 0.49);
        EXPECT_EQ(c.field(v), c.isSwitch ? 0.0 : 0.49);
        v.setExtra(c.code, 0.5);
        EXPECT_EQ(c.field(v), c.isSwitch ? 1.0 : 0.5);
        v.setExtra(c.code, 2.0);
        EXPECT_EQ(c.field(v), 1.0);
        v.setExtra(c.code, -1.0);
        EXPECT_EQ(c.field(v), 0.0);
    }
}

// Codes the voice has no field for, and slots outside 0..92, must not touch any state: two voices
// that differ only by such calls render the same samples.
TEST(VoiceRouting, UnknownCodesChangeNothing)
{
    Voice a = makeVoice(48000.0, 2);
    Voice b = makeVoice(48000.0, 2);
    for (double value : {0.0, 0.3, 1.0})
    {
        b.setExtra(-11, value);
        b.setExtra(-13, value);
        b.setExtra(-9, value);
        b.setExtra(-28, value);
        b.setExtra(0, value);
        b.setParam(93, value);
        b.setParam(-1, value);
    }
    EXPECT_EQ(a.paramSlots, b.paramSlots);
    for (Voice* v : {&a, &b}) v->noteOn(57, 100);
    const auto ya = render(a, 2000);
    const auto yb = render(b, 2000);
    ASSERT_GT(*std::max_element(ya.begin(), ya.end()), 0.01f);
    EXPECT_EQ(ya, yb);
}

// ---- Held keys, priority, legato and retrigger ----

TEST(VoiceKeys, PriorityAndHeldOrder)
{
    struct Case
    {
        const char* name;
        double assign;
        std::vector<int> presses;
        std::vector<int> releases;
        int sounding;
        std::vector<int> held;
    };
    const Case cases[] = {
        {"lowest picks the lower key", 0.0, {60, 55}, {}, 55, {60, 55}},
        {"lowest returns to the held key", 0.0, {60, 55}, {55}, 60, {60}},
        {"lowest keeps the lowest over a later key", 0.0, {55, 60}, {}, 55, {55, 60}},
        {"latest returns to the previous key", 0.5, {60, 64, 67}, {67}, 64, {60, 64}},
        {"latest: releasing an older key changes nothing", 0.5, {60, 64, 67}, {64}, 67, {60, 67}},
        {"latest: a key pressed again stays once", 0.5, {60, 64, 64}, {}, 64, {60, 64}},
        {"latest: a key pressed again moves to the end", 0.5, {60, 64, 60}, {}, 60, {64, 60}},
        {"latest: after the move, release goes back", 0.5, {60, 64, 60}, {60}, 64, {64}},
        {"highest picks the top key", 1.0, {60, 67, 64}, {}, 67, {60, 67, 64}},
        {"highest returns to the next highest", 1.0, {60, 67, 64}, {67}, 64, {60, 64}},
        {"all released keeps the last note", 0.5, {60, 62}, {62, 60}, 60, {}},
        {"releasing a key not held changes nothing", 0.5, {60}, {61}, 60, {60}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Voice v = makeVoice(48000.0, 1);
        v.setParam(kKeyAssign, c.assign);
        for (int n : c.presses) v.noteOn(n, 100);
        for (int n : c.releases) v.noteOff(n);
        EXPECT_EQ(v.note, c.sounding);
        EXPECT_EQ(heldList(v), c.held);
        EXPECT_EQ(v.gate, !c.held.empty());
        EXPECT_EQ(v.selectNote(), c.held.empty() ? -1 : c.sounding);
    }
}

TEST(VoiceKeys, PriorityThresholds)
{
    struct Case
    {
        double assign;
        int expected;
    };
    // Held 60, 48, 72, 66: lowest 48, latest 66, highest 72.
    const Case cases[] = {{0.0, 48},    {0.2749, 48}, {0.275, 66}, {0.5, 66},
                          {0.7249, 66}, {0.725, 72},  {1.0, 72}};
    Voice v = makeVoice(48000.0, 1);
    for (int n : {60, 48, 72, 66}) v.noteOn(n, 100);
    for (const auto& c : cases)
    {
        v.setParam(kKeyAssign, c.assign);
        EXPECT_EQ(v.selectNote(), c.expected) << c.assign;
    }
}

TEST(VoiceKeys, VelocityFollowsTheSoundingNote)
{
    Voice v = makeVoice(48000.0, 1);
    v.setParam(kKeyAssign, 0.0); // Lowest
    v.noteOn(60, 100);
    v.noteOn(55, 40);
    EXPECT_EQ(v.note, 55);
    EXPECT_EQ(v.velocity, 40);
    v.noteOff(55); // back to 60 with the velocity of 55
    EXPECT_EQ(v.note, 60);
    EXPECT_EQ(v.velocity, 40);

    // A new key's velocity is used even when priority keeps the lower note.
    v.noteOn(72, 20);
    EXPECT_EQ(v.note, 60);
    EXPECT_EQ(v.velocity, 20);

    // Velocity 0 is a release.
    v.noteOn(72, 0);
    v.noteOn(60, 0);
    EXPECT_EQ(v.heldCount, 0);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.env1.stage, 3);
}

// Mono retriggers both ADSR envelopes through a 3.7 ms release gap on every change of note, in
// both directions; Legato only moves pitch and velocity.
TEST(VoiceKeys, MonoRetriggersWithGapLegatoDoesNot)
{
    struct Case
    {
        double rate;
        int oversampling;
        double keyMode;
    };
    const Case cases[] = {
        {48000.0, 1, 0.0}, {44100.0, 1, 0.0}, {48000.0, 2, 0.0}, {48000.0, 1, 1.0}, {48000.0, 2, 1.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " x" << c.oversampling << " mode " << c.keyMode);
        const bool mono = c.keyMode < 0.525;
        Voice v = makeVoice(c.rate, c.oversampling);
        v.setParam(kKeyMode, c.keyMode);
        v.setParam(kKeyAssign, 0.0);
        v.noteOn(60, 100);
        EXPECT_EQ(v.env1.stage, 1); // the first note attacks with no gap
        EXPECT_EQ(v.env1.hold, 0.0);
        step(v, 400);
        ASSERT_EQ(v.env1.stage, 2);

        for (int change = 0; change < 2; ++change)
        {
            if (change == 0)
                v.noteOn(55, 90);
            else
                v.noteOff(55);
            const double before = v.env1.level;
            if (!mono)
            {
                EXPECT_EQ(v.env1.stage, 2);
                EXPECT_EQ(v.env2.stage, 2);
                EXPECT_EQ(v.env1.hold, 0.0);
                step(v, 400);
                EXPECT_EQ(v.env1.stage, 2);
                continue;
            }
            EXPECT_EQ(v.env1.stage, 3);
            EXPECT_EQ(v.env2.stage, 3);
            EXPECT_EQ(v.env1.hold, kGapSec);
            EXPECT_EQ(v.env2.hold, kGapSec);
            // Count output samples until env1 attacks again.
            int outputs = 0;
            while (v.env1.stage == 3 && outputs < 10000)
            {
                step(v);
                ++outputs;
            }
            const int internal = static_cast<int>(std::ceil(kGapSec * c.rate * c.oversampling));
            EXPECT_EQ(outputs, (internal + c.oversampling - 1) / c.oversampling);
            EXPECT_EQ(v.env1.stage, 1);
            EXPECT_LT(v.env1.level, before); // fell during the gap
            EXPECT_GT(v.env1.level, 0.0);    // and attacks from where it is
            step(v, 400);
            EXPECT_EQ(v.env1.stage, 2);
        }
        EXPECT_EQ(v.note, 60);
    }
}

TEST(VoiceKeys, LastReleaseReleasesEnvelopes)
{
    Voice v = makeVoice(48000.0, 1);
    v.noteOn(60, 100);
    step(v, 100);
    v.noteOff(60);
    EXPECT_FALSE(v.gate);
    EXPECT_EQ(v.env1.stage, 3);
    EXPECT_EQ(v.env1.hold, 0.0);
    EXPECT_EQ(v.env2.stage, 3);
    EXPECT_EQ(v.miniVca.stage, 3);
    // A second release of an idle voice leaves idle envelopes idle.
    Voice idle = makeVoice(48000.0, 1);
    idle.noteOff(60);
    EXPECT_EQ(idle.miniVca.stage, 0);
    EXPECT_FALSE(idle.gate);
}

TEST(VoiceKeys, NoteStartResetsLfoAndVco3WhenAsked)
{
    struct Case
    {
        double shape;
        double phase;
    };
    // Triangle at its rising zero crossing, ramp at 0, the rest at the cycle start.
    const Case cases[] = {{0.0, 0.25}, {0.25, 0.0}, {0.5, 0.5}, {0.6, 0.0}, {0.8, 0.0}, {1.0, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shape);
        Voice v = makeVoice(48000.0, 1);
        v.setParam(zarnikp::slot::lfo_shape, c.shape);
        v.setParam(zarnikp::slot::lfo_retrig, 1.0);
        v.setParam(zarnikp::slot::vco3_retrig, 1.0);
        v.setParam(zarnikp::slot::lfo_rate, 1.0); // fast LFO so the phase moves visibly
        step(v, 777);
        v.noteOn(60, 100);
        EXPECT_EQ(v.lfo.lfoPhase, c.phase);
        EXPECT_EQ(v.osc.phase3, 0.0);
        step(v, 777);
        // Legato changes of note leave both phases running.
        v.setParam(kKeyMode, 1.0);
        const double lfoPhase = v.lfo.lfoPhase, vco3Phase = v.osc.phase3;
        v.noteOn(64, 100);
        EXPECT_EQ(v.lfo.lfoPhase, lfoPhase);
        EXPECT_EQ(v.osc.phase3, vco3Phase);
    }
    // Without the retrigger switches the phases run on.
    Voice v = makeVoice(48000.0, 1);
    v.setParam(zarnikp::slot::lfo_rate, 1.0);
    step(v, 777);
    const double lfoPhase = v.lfo.lfoPhase, vco3Phase = v.osc.phase3;
    ASSERT_NE(lfoPhase, 0.0);
    v.noteOn(60, 100);
    EXPECT_EQ(v.lfo.lfoPhase, lfoPhase);
    EXPECT_EQ(v.osc.phase3, vco3Phase);
}

// ---- Glide ----

// glideTime for a glide to `toNote`: T90 / (2^0.9 - 1) * (f / 261.63)^-0.115.
double glideSeconds(double t90, int toNote)
{
    return t90 / kOctaveT90Divisor * std::pow(hz(toNote * 100.0) / 261.63, -0.115);
}

TEST(VoiceGlide, FirstNoteNeverGlides)
{
    for (double porta : {0.1, 0.4, 1.0})
    {
        Voice v = makeVoice(48000.0, 1);
        v.setParam(kPorta, porta);
        v.noteOn(69, 100);
        EXPECT_EQ(v.pitch, 6900.0);
        EXPECT_EQ(v.target, 6900.0);
        EXPECT_EQ(v.glideTime, 0.0);
        step(v, 10);
        EXPECT_EQ(v.pitch, 6900.0);
    }
}

TEST(VoiceGlide, GlideTimeFromPortamento)
{
    constexpr double T02 = 0.11767955589516443, T05 = 0.2759932400435545, T1 = 0.5054692366291702,
                     T2 = 1.1703552554669052, T3 = 1.5607190967351237, T4 = 2.0338029467543173;
    struct Case
    {
        double porta;
        int from, to;
        double t90; // 0: no glide
    };
    const Case cases[] = {
        {0.0, 57, 69, 0.0},
        {0.01, 57, 69, 0.5 * T02},
        {0.02, 57, 69, T02},
        {0.05, 57, 69, T05},
        {0.1, 57, 69, T1},
        {0.15, 57, 69, 0.5 * (T1 + T2)},
        {0.2, 57, 69, T2},
        {0.3, 57, 69, T3},
        {0.39, 57, 69, T3 + 0.9 * (T4 - T3)},
        {0.4, 57, 69, T4},
        {1.0, 57, 69, T4},
        {0.1, 69, 57, T1}, // downward: longer, the target is lower
        {0.1, 60, 48, T1},
        {0.1, 60, 96, T1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "porta " << c.porta << " " << c.from << "->" << c.to);
        Voice v = makeVoice(48000.0, 1);
        v.setParam(kPorta, c.porta);
        v.noteOn(c.from, 100);
        step(v, 5);
        v.noteOff(c.from); // glides start from the last pitch also after a release
        step(v, 5);
        v.noteOn(c.to, 100);
        EXPECT_EQ(v.target, c.to * 100.0);
        if (c.t90 == 0.0)
        {
            EXPECT_EQ(v.glideTime, 0.0);
            EXPECT_EQ(v.pitch, c.to * 100.0);
            continue;
        }
        EXPECT_NEAR(v.glideTime, glideSeconds(c.t90, c.to), 1e-12);
        EXPECT_DOUBLE_EQ(v.glideFromRatio, std::exp2(c.from / 12.0));
        EXPECT_DOUBLE_EQ(v.glideToRatio, std::exp2(c.to / 12.0));
    }
    // The power term: glides to targets above 261.63 Hz are shorter than T90 / (2^0.9 - 1).
    EXPECT_LT(glideSeconds(T1, 69), T1 / kOctaveT90Divisor);
    EXPECT_GT(glideSeconds(T1, 48), T1 / kOctaveT90Divisor);
}

// A3 -> A4 at porta 0.1, followed sample by sample: linear in frequency, 90 % of the octave (in
// cents) at T90 * (440 / 261.63)^-0.115, and exactly on the target at the end.
TEST(VoiceGlide, OctaveGlideIsLinearInFrequency)
{
    for (const int os : {1, 2})
    {
        for (const bool fast : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "x" << os << (fast ? " fast" : " exact"));
            Voice v = makeVoice(48000.0, os, fast);
            v.setParam(kPorta, 0.1);
            v.noteOn(57, 100);
            step(v, 3);
            v.noteOff(57);
            v.noteOn(69, 100);
            const double T = glideSeconds(0.5054692366291702, 69);
            const double t90 = 0.5054692366291702 * std::pow(440.0 / 261.63, -0.115);
            const double r0 = std::exp2(57.0 / 12.0), r1 = std::exp2(69.0 / 12.0);
            const double dt = 1.0 / (48000.0 * os);
            double worst = 0.0;
            double crossed = -1.0;
            const int total = static_cast<int>(T / dt) + 20;
            // One output sample at a time: `pitch` holds the last internal sample's value.
            for (int k = os; k <= total; k += os)
            {
                step(v);
                const double t = k * dt;
                const double expected = 1200.0 * std::log2(r0 + (r1 - r0) * std::min(t / T, 1.0));
                worst = std::max(worst, std::abs(v.pitch - expected));
                if (crossed < 0.0 && v.pitch >= 5700.0 + 0.9 * 1200.0) crossed = t;
            }
            EXPECT_LT(worst, 1e-6) << "cents";
            EXPECT_NEAR(crossed, t90, os * dt);
            EXPECT_EQ(v.pitch, 6900.0);
            // Not linear in cents: half way in time is well above half way in cents.
            EXPECT_GT(1200.0 * std::log2(0.5 * (r0 + r1)) - 6300.0, 100.0);
        }
    }
}

TEST(VoiceGlide, NewNoteGlidesFromWhereThePitchIs)
{
    Voice v = makeVoice(48000.0, 1);
    v.setParam(kPorta, 0.4);
    v.setParam(kKeyMode, 1.0);
    v.noteOn(57, 100);
    v.noteOn(69, 100);
    step(v, 20000);
    const double mid = v.pitch;
    ASSERT_GT(mid, 5800.0);
    ASSERT_LT(mid, 6800.0);
    v.noteOn(45, 100);
    EXPECT_DOUBLE_EQ(v.glideFromRatio, std::exp2(mid / 1200.0));
    step(v);
    EXPECT_NEAR(v.pitch, mid, 1.0); // no jump
    EXPECT_LT(v.pitch, mid);
}

// ---- Pitch bend and aftertouch ----

TEST(VoiceBend, RangeTable)
{
    const int ranges[21] = {0, 2, 5, 7, 10, 12, 14, 17, 19, 22, 24, 26, 29, 31, 34, 36, 38, 41, 43, 46, 48};
    const auto& row = zarnikp::params()[static_cast<std::size_t>(
        std::find_if(zarnikp::params().begin(), zarnikp::params().end(),
                     [](const zarnikp::Param& p) { return std::string(p.id) == "bend_range"; }) -
        zarnikp::params().begin())];
    ASSERT_EQ(row.choiceValues.size(), 21u);
    for (int k = 0; k < 21; ++k)
    {
        const double R = ranges[k];
        SCOPED_TRACE(R);
        Voice v(48000.0, 2);
        // The value as the engine stores it (a float choice value).
        v.setParam(kBendRange, static_cast<double>(row.choiceValues[static_cast<std::size_t>(k)]));
        v.pitchBend(16383);
        EXPECT_DOUBLE_EQ(v.bend, std::min(36.0, R));
        v.pitchBend(0);
        EXPECT_DOUBLE_EQ(v.bend, -R);
        v.pitchBend(8192);
        EXPECT_EQ(v.bend, 0.0);
        v.pitchBend(4096);
        EXPECT_DOUBLE_EQ(v.bend, -0.5 * R);
        v.pitchBend(8192 + 2048);
        EXPECT_DOUBLE_EQ(v.bend, std::min(36.0, 2048.0 / 8191.0 * R));
    }
}

TEST(VoiceBend, BendMovesTheOscillatorPitch)
{
    // Two voices, one bent fully up at range 7 semitones: VCO 1 runs faster by 2^(7/12).
    Voice plain = makeVoice(48000.0, 1), bent = makeVoice(48000.0, 1);
    bent.setParam(kBendRange, 0.15);
    bent.pitchBend(16383);
    for (Voice* v : {&plain, &bent}) v->noteOn(57, 100);
    step(plain, 48000);
    step(bent, 48000);
    // Phase increments over one sample, away from a wrap.
    auto inc = [](Voice& v)
    {
        for (;;)
        {
            const double p0 = v.osc.phase1;
            step(v);
            if (v.osc.phase1 > p0) return v.osc.phase1 - p0;
        }
    };
    EXPECT_NEAR(inc(bent) / inc(plain), std::exp2(7.0 / 12.0), 1e-4);
}

TEST(VoiceBend, AftertouchStoresPressure)
{
    Voice v(48000.0, 2);
    v.aftertouch(93);
    EXPECT_EQ(v.pressure, 93);
}

// ---- Arithmetic and rate switches keep or empty the caches ----

TEST(VoiceCaches, UnchangedSettingsKeepCaches)
{
    for (const int os : {1, 2})
    {
        for (const bool fast : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "x" << os << (fast ? " fast" : " exact"));
            Voice v = makeVoice(48000.0, os, fast);
            v.setExtra(zarnikp::slot::character, 0.5); // the ladder runs too
            v.noteOn(60, 100);
            step(v, 1000); // attack done, decaying to the sustain
            const double attackKey = v.env1.attackFactor.key, decayKey = v.env1.decayFactor.key;
            const double powKey = v.out.envPow4.key, fcKey = v.ladder.fcKey;
            const auto decim = v.decimBuf;
            ASSERT_FALSE(std::isnan(attackKey));
            ASSERT_FALSE(std::isnan(decayKey));
            ASSERT_EQ(std::isnan(powKey), fast); // the fast env1^4 is a product with no cache
            ASSERT_GT(fcKey, 0.0);

            v.setFast(fast);
            v.setOversampling(os);
            EXPECT_EQ(v.env1.attackFactor.key, attackKey);
            EXPECT_EQ(v.env1.decayFactor.key, decayKey);
            EXPECT_TRUE(fast || v.out.envPow4.key == powKey);
            EXPECT_EQ(v.ladder.fcKey, fcKey);
            EXPECT_EQ(v.decimBuf, decim);

            // The other arithmetic empties them and makes the ladder refresh at its next sample.
            Voice w = v;
            w.setFast(!fast);
            EXPECT_EQ(w.fast, !fast);
            EXPECT_TRUE(std::isnan(w.env1.attackFactor.key));
            EXPECT_TRUE(std::isnan(w.env2.decayFactor.key));
            EXPECT_TRUE(std::isnan(w.out.envPow4.key));
            EXPECT_EQ(w.ladder.fcKey, -1.0);
            EXPECT_EQ(w.ladder.countdown, 0);

            // The other rate empties them and clears the rate-bound state, not the note.
            Voice x = v;
            x.setOversampling(3 - os);
            EXPECT_EQ(x.oversampling, 3 - os);
            EXPECT_TRUE(std::isnan(x.env1.attackFactor.key));
            EXPECT_TRUE(std::isnan(x.out.envPow4.key));
            EXPECT_TRUE(std::all_of(x.decimBuf.begin(), x.decimBuf.end(), [](double d) { return d == 0.0; }));
            EXPECT_EQ(x.decimPos, 0);
            EXPECT_EQ(x.out.fbTap, 0.0);
            EXPECT_EQ(x.ladder.s1, 0.0);
            EXPECT_EQ(x.osc.phase1, v.osc.phase1);
            EXPECT_EQ(x.env1.level, v.env1.level);
            EXPECT_EQ(x.note, v.note);
            EXPECT_EQ(heldList(x), heldList(v));
        }
    }
}

// ---- Decimation and output limit ----

TEST(VoiceDecimation, TapsAreTheNormalisedWindowedSinc)
{
    const Voice v(48000.0, 2);
    const auto expected = decimationTaps();
    double sum = 0.0;
    for (int i = 0; i < 47; ++i)
    {
        const auto u = static_cast<std::size_t>(i);
        EXPECT_NEAR(v.decimTaps[u], expected[u], 1e-16) << i;
        EXPECT_NEAR(v.decimTaps[u], v.decimTaps[46 - u], 1e-16) << i;
        sum += v.decimTaps[u];
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_EQ(*std::max_element(v.decimTaps.begin(), v.decimTaps.end()), v.decimTaps[23]);

    // As a low-pass: flat where the host band lies, strongly attenuating what would alias into it.
    auto gainDb = [&](double fracOfNyquist)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < 47; ++i)
        {
            re += v.decimTaps[static_cast<std::size_t>(i)] * std::cos(kPi * fracOfNyquist * i);
            im -= v.decimTaps[static_cast<std::size_t>(i)] * std::sin(kPi * fracOfNyquist * i);
        }
        return 20.0 * std::log10(std::hypot(re, im));
    };
    for (double f = 0.0; f <= 0.3; f += 0.01) EXPECT_NEAR(gainDb(f), 0.0, 0.01) << f;
    for (double f = 0.65; f <= 1.0; f += 0.01) EXPECT_LT(gainDb(f), -70.0) << f;
}

// Reads the voice's own internal samples from its circular buffer after every output sample and
// checks the output against the tap sum over the 47 most recent, oldest first.
TEST(VoiceDecimation, OutputIsTheTapSumOfTheLast47InternalSamples)
{
    const auto taps = decimationTaps();
    Voice v = makeVoice(48000.0, 2);
    v.noteOn(45, 100);
    std::vector<double> internal;
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        float l[1], r[1];
        v.process(l, r, 1);
        ASSERT_EQ(l[0], r[0]);
        // The two samples just written sit before decimPos (and again 47 further on).
        const auto pos = static_cast<std::size_t>(v.decimPos);
        internal.push_back(v.decimBuf[pos + 47 - 2]);
        internal.push_back(v.decimBuf[pos + 47 - 1]);
        double expected = 0.0;
        for (int j = 0; j < 47; ++j)
        {
            const long at = static_cast<long>(internal.size()) - 47 + j;
            if (at >= 0)
                expected += taps[static_cast<std::size_t>(j)] * internal[static_cast<std::size_t>(at)];
        }
        if (i == 0)
        {
            // After a clear: the first two internal samples weighted by the last two taps.
            EXPECT_NEAR(expected, taps[45] * internal[0] + taps[46] * internal[1], 1e-18);
        }
        worst = std::max(worst, std::abs(static_cast<double>(l[0]) - expected));
    }
    const double peak = std::abs(*std::max_element(
        internal.begin(), internal.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }));
    ASSERT_GT(peak, 0.05);
    EXPECT_LT(worst, 1e-7 * peak);
}

// A genuinely constant internal signal: VCO 3 as a slow LFO-mode square (no band limiting, +1 for
// its first half cycle), the other sources silent, sustain at full level. Once the filters have
// settled the internal samples are constant, and the 2x output equals them.
TEST(VoiceDecimation, ConstantSignalPassesAtUnity)
{
    Voice v = makeVoice(48000.0, 2);
    v.setParam(zarnikp::slot::vco1_mix, 0.5);     // VCO 1: neither saw nor pulse
    v.setParam(zarnikp::slot::vco2_mix, 0.5);     // VCO 2: neither saw nor pulse
    v.setParam(zarnikp::slot::vco3_mix, 0.0);     // VCO 3 at full level, no noise
    v.setParam(zarnikp::slot::vco3_shape, 1.0);   // square
    v.setParam(zarnikp::slot::vco3_lfomode, 0.5); // LFO mode
    v.setParam(zarnikp::slot::lfo_rate, 0.0);     // 0.1 Hz: +1 for five seconds
    v.noteOn(60, 100);
    step(v, 24000);
    const auto pos = static_cast<std::size_t>(v.decimPos);
    const double c = v.decimBuf[pos + 46];
    ASSERT_GT(std::abs(c), 0.01);
    for (std::size_t j = 0; j < 47; ++j) ASSERT_NEAR(v.decimBuf[pos + j], c, 1e-12 * std::abs(c));
    float l[1], r[1];
    v.process(l, r, 1);
    EXPECT_NEAR(l[0], c, 1e-7 * std::abs(c));
    EXPECT_EQ(l[0], r[0]);
}

// Any voice level beyond +-4 is clipped there, at both rates. The gain is raised after the drive
// (the master volume state), so the unclipped signal is the normal one scaled up.
TEST(VoiceOutput, ClampedToFour)
{
    for (const int os : {1, 2})
    {
        SCOPED_TRACE(os);
        Voice normal = makeVoice(48000.0, os);
        normal.noteOn(45, 100);
        Voice loud = normal;
        normal.primed = loud.primed = true;
        normal.smVolMaster = loud.smVolMaster = normal.paramSlots[zarnikp::slot::vol_master];
        normal.smVolCore = loud.smVolCore = normal.paramSlots[zarnikp::slot::vol_core];
        loud.smVolMaster *= 1000.0;
        std::vector<float> nl(1000), nr(1000), ll(1000), lr(1000);
        normal.process(nl.data(), nr.data(), 1000);
        loud.process(ll.data(), lr.data(), 1000);
        float normalPeak = 0.0f, loudPeak = 0.0f;
        int clipped = 0;
        for (std::size_t i = 0; i < 1000; ++i)
        {
            normalPeak = std::max(normalPeak, std::abs(nl[i]));
            loudPeak = std::max(loudPeak, std::abs(ll[i]));
            clipped += std::abs(ll[i]) == 4.0f ? 1 : 0;
            EXPECT_EQ(ll[i], lr[i]);
        }
        ASSERT_GT(normalPeak, 0.02f); // times 900 or more would pass 18
        EXPECT_EQ(loudPeak, 4.0f);
        EXPECT_GT(clipped, 10);
    }
}

TEST(VoiceOutput, NonPositiveCountWritesNothing)
{
    Voice v = makeVoice(48000.0, 2);
    v.noteOn(60, 100);
    float l[4] = {9, 9, 9, 9}, r[4] = {9, 9, 9, 9};
    v.process(l, r, 0);
    v.process(l, r, -5);
    Voice other = makeVoice(48000.0, 2);
    Voice::processPair(v, other, l, r, l, r, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l[i] + r[i], 18.0f);
    EXPECT_FALSE(v.primed);
}

// ---- Paired rendering ----

// Two different voices with some history, at each rate and arithmetic: the pair renderer's buffers
// are bit for bit those of two separate process calls, block after block.
TEST(VoicePair, BitIdenticalToSeparateProcessing)
{
    for (const int os : {1, 2})
    {
        for (const bool fast : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "x" << os << (fast ? " fast" : " exact"));
            auto setUp = [&](Voice& a, Voice& b)
            {
                a.setExtra(zarnikp::slot::character, 0.6); // ladder in use
                a.setExtra(zarnikp::slot::growl, 0.4);     // growl feedback
                b.setParam(zarnikp::slot::vcf_cutoff, 0.3);
                b.setParam(zarnikp::slot::vcf_res, 0.8);
                b.setExtra(zarnikp::slot::dist, 0.7);     // drive
                b.setParam(zarnikp::slot::vco3_mix, 0.9); // some noise
                a.noteOn(48, 110);
                b.noteOn(67, 60);
            };
            Voice a1 = makeVoice(48000.0, os, fast), b1 = makeVoice(48000.0, os, fast);
            Voice a2 = makeVoice(48000.0, os, fast), b2 = makeVoice(48000.0, os, fast);
            setUp(a1, b1);
            setUp(a2, b2);
            for (const int n : {1, 64, 333, 17, 512})
            {
                const auto u = static_cast<std::size_t>(n);
                std::vector<float> la(u), ra(u), lb(u), rb(u), pla(u), pra(u), plb(u), prb(u);
                a1.process(la.data(), ra.data(), n);
                b1.process(lb.data(), rb.data(), n);
                Voice::processPair(a2, b2, pla.data(), pra.data(), plb.data(), prb.data(), n);
                EXPECT_EQ(0, std::memcmp(la.data(), pla.data(), u * sizeof(float))) << n;
                EXPECT_EQ(0, std::memcmp(ra.data(), pra.data(), u * sizeof(float))) << n;
                EXPECT_EQ(0, std::memcmp(lb.data(), plb.data(), u * sizeof(float))) << n;
                EXPECT_EQ(0, std::memcmp(rb.data(), prb.data(), u * sizeof(float))) << n;
                if (n == 512)
                {
                    EXPECT_GT(*std::max_element(pla.begin(), pla.end()), 0.01f);
                    EXPECT_GT(*std::max_element(plb.begin(), plb.end()), 0.01f);
                    EXPECT_NE(pla, plb);
                }
            }
            a1.noteOff(48);
            a2.noteOff(48);
            std::vector<float> x(256), y(256), px(256), py(256), s(256);
            a1.process(x.data(), s.data(), 256);
            b1.process(y.data(), s.data(), 256);
            Voice::processPair(a2, b2, px.data(), s.data(), py.data(), s.data(), 256);
            EXPECT_EQ(x, px);
            EXPECT_EQ(y, py);
        }
    }
}

// ---- Mini envelopes that nothing hears ----

// While the Nova envelopes are heard, the Mini envelopes' ticks leave their levels to the end of
// the block and the amplifier that would copy them is not run. Switching to the Mini envelopes,
// retriggering and releasing must then find every bit where running them all would have left it.
TEST(VoiceMiniUnheard, SkippedOutputsEndEachBlockWhereRunningThemWouldHaveLeftThem)
{
    struct Case
    {
        bool fast;
        int os;
        bool gateVca;
        bool declick;
    };
    const Case cases[] = {{true, 2, false, false},
                          {false, 1, false, false},
                          {true, 1, true, false},
                          {true, 2, false, true},
                          {false, 2, true, true}};
    auto bits = [](const zarnik::MiniEnv& e)
    {
        return std::vector<std::uint64_t>{
            static_cast<std::uint64_t>(e.stage),    std::bit_cast<std::uint64_t>(e.level),
            std::bit_cast<std::uint64_t>(e.aux),    std::bit_cast<std::uint64_t>(e.stagePhase),
            std::bit_cast<std::uint64_t>(e.drop16), std::bit_cast<std::uint64_t>(e.dropFast),
            std::bit_cast<std::uint64_t>(e.vcaOut), static_cast<std::uint64_t>(e.vcaFollow),
            static_cast<std::uint64_t>(e.vcaFade)};
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.fast ? "fast" : "exact") << " x" << c.os << " gate "
                                        << c.gateVca << " declick " << c.declick);
        Voice skip = makeVoice(44100.0, c.os, c.fast), run = makeVoice(44100.0, c.os, c.fast);
        run.skipUnheardMini = false;
        for (Voice* v : {&skip, &run})
        {
            v->setExtra(zarnikp::slot::minienv_a, 0.35);
            v->setExtra(zarnikp::slot::minienv_d, 0.4);
            v->setExtra(zarnikp::slot::minienv_s, 0.4);
            v->setExtra(zarnikp::slot::minienv_r, 0.2);
            v->setExtra(zarnikp::slot::mini_vca, c.gateVca ? 1.0 : 0.0);
            v->setExtra(zarnikp::slot::declick, c.declick ? 1.0 : 0.0);
            v->setExtra(zarnikp::slot::fdecay, 0.3);
        }
        // Events at output-sample times: the Mini envelopes heard for a while in the attack, in the
        // decay and in the release, a retrigger during the release, and a release to its end.
        struct Event
        {
            int at;
            int what; // 0 note on, 1 note off, 2 Mini heard, 3 Nova heard
        };
        const Event script[] = {{0, 0},     {3000, 2},  {5000, 3},  {14000, 2}, {16000, 3}, {22050, 1},
                                {24000, 2}, {25000, 3}, {30000, 0}, {32000, 1}, {33000, 2}, {33500, 3}};
        const int blocks[] = {1, 37, 256, 5, 480, 64};
        const int total = 88200;
        std::size_t next = 0;
        int unheardBlocks = 0, skippedAmp = 0, mismatches = 0;
        for (int t = 0, b = 0; t < total; ++b)
        {
            while (next < std::size(script) && script[next].at <= t)
            {
                for (Voice* v : {&skip, &run}) switch (script[next].what)
                    {
                    case 0:
                        v->noteOn(60, 100);
                        break;
                    case 1:
                        v->noteOff(60);
                        break;
                    default:
                        v->setExtra(zarnikp::slot::env_mode, script[next].what == 2 ? 1.0 : 0.0);
                    }
                ++next;
            }
            int n = blocks[static_cast<std::size_t>(b) % std::size(blocks)];
            if (next < std::size(script)) n = std::min(n, script[next].at - t);
            const auto u = static_cast<std::size_t>(n);
            std::vector<float> ls(u), rs(u), lr(u), rr(u);
            skip.process(ls.data(), rs.data(), n);
            run.process(lr.data(), rr.data(), n);
            unheardBlocks += skip.miniVcfUnheard ? 1 : 0;
            skippedAmp += skip.miniAmpSkipped ? 1 : 0;
            const bool same =
                std::memcmp(ls.data(), lr.data(), u * sizeof(float)) == 0 &&
                bits(skip.miniVca) == bits(run.miniVca) && bits(skip.miniVcf) == bits(run.miniVcf) &&
                std::bit_cast<std::uint64_t>(skip.envBlend) == std::bit_cast<std::uint64_t>(run.envBlend);
            if (!same && ++mismatches <= 3) ADD_FAILURE() << "block " << b << " at sample " << t;
            t += n;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(unheardBlocks, 50);
        EXPECT_EQ(skippedAmp > 0, !c.gateVca && !c.declick);
        EXPECT_EQ(run.miniVca.stage, 0); // the last release ran to its end
        EXPECT_FALSE(run.miniVcfUnheard);
    }
}

// ---- Taking over another voice ----

TEST(VoiceJoin, FollowsTheOtherVoiceButKeepsItsOscillators)
{
    for (const int os : {1, 2})
    {
        SCOPED_TRACE(os);
        Voice a = makeVoice(48000.0, os);
        Voice b = makeVoice(48000.0, os);
        a.setParam(kPorta, 0.2);
        a.setParam(zarnikp::slot::vib_amount, 0.5); // vibrato
        b.setParam(kPorta, 0.2);
        b.setParam(zarnikp::slot::vib_amount, 0.5);
        a.noteOn(50, 100);
        a.noteOn(62, 90); // gliding
        step(a, 3000);
        b.noteOn(70, 30); // a different history, released
        step(b, 1234);
        b.noteOff(70);
        step(b, 100);
        ASSERT_NE(a.env1.level, b.env1.level);
        ASSERT_NE(a.env1.stage, b.env1.stage);

        b.joinFrom(a);
        EXPECT_EQ(heldList(b), heldList(a));
        EXPECT_EQ(b.note, a.note);
        EXPECT_EQ(b.velocity, a.velocity);
        EXPECT_NE(b.osc.phase1, a.osc.phase1);
        EXPECT_NE(b.osc.drift1, a.osc.drift1);

        // Same events from now on; every sample the performance state agrees.
        int mismatches = 0, sameOsc = 0;
        for (int i = 0; i < 6000; ++i)
        {
            if (i == 2000)
                for (Voice* v : {&a, &b}) v->noteOn(55, 70);
            if (i == 4000)
                for (Voice* v : {&a, &b})
                    for (int n : {62, 55, 50}) v->noteOff(n);
            step(a);
            step(b);
            const bool same = a.pitch == b.pitch && a.env1.level == b.env1.level &&
                              a.env2.level == b.env2.level && a.env1.stage == b.env1.stage &&
                              a.miniVca.level == b.miniVca.level && a.miniVcf.level == b.miniVcf.level &&
                              a.lfo.lfoPhase == b.lfo.lfoPhase && a.lfo.vibPhase == b.lfo.vibPhase &&
                              a.ampLevel == b.ampLevel && a.out.smVelGain == b.out.smVelGain;
            mismatches += same ? 0 : 1;
            sameOsc += (a.osc.phase1 == b.osc.phase1 || a.osc.noiseSeed == b.osc.noiseSeed) ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(sameOsc, 0);
    }
    // Joining itself keeps its own held list.
    Voice v = makeVoice(48000.0, 2);
    v.noteOn(60, 100);
    v.noteOn(64, 100);
    v.joinFrom(v);
    EXPECT_EQ(heldList(v), (std::vector<int>{60, 64}));
}

} // namespace
