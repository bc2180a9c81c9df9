// LFO tests: free and tempo-synced rates, aftertouch, the six shapes, the sample-and-hold noise,
// retrigger phases, the intro fade and the vibrato.

#include "engine/EngineParams.h"
#include "engine/Lfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace zarnik;

namespace
{

// Builds a parameter slot array; the tests use slots 24 (rate knob), 25 (sync on), 26 (sync choice
// value) and 58 (aftertouch knob), where 0.5 means pressure has no effect.
std::array<double, 93> lfoSlots()
{
    std::array<double, 93> s{};
    s[58] = 0.5; // no aftertouch
    return s;
}

// Throws when the id is missing, so a renamed parameter fails the test instead of reading garbage.
const zarnikp::Param& paramById(const std::string& id)
{
    for (const zarnikp::Param& p : zarnikp::params())
        if (id == p.id) return p;
    throw std::runtime_error("no such parameter " + id);
}

// Cycle length in quarter notes from a label such as "3/16" or "1/8T".
double quartersOfLabel(const std::string& label)
{
    // For "3/16" the result is 4 x 3 / 16 = 0.75 quarter notes; for "1/8T" the trailing T is
    // dropped from the denominator and 4 / 8 x 2/3 gives 1/3.
    const std::size_t slash = label.find('/');
    const double num = std::stod(label.substr(0, slash));
    const bool triplet = label.back() == 'T';
    const double den = std::stod(label.substr(slash + 1, label.size() - slash - 1 - (triplet ? 1 : 0)));
    return 4.0 * num / den * (triplet ? 2.0 / 3.0 : 1.0);
}

} // namespace

TEST(Lfo, TempoSyncRatesFollowChoiceLabels)
{
    const zarnikp::Param& p = paramById("lfo_syncrate");
    ASSERT_EQ(p.choices.size(), p.choiceValues.size());
    auto slots = lfoSlots();
    slots[25] = 1.0;
    // With sync on, the free rate knob must have no effect on the result.
    slots[24] = 0.7; // ignored while synced
    for (double bpm : {120.0, 93.5})
        for (std::size_t i = 0; i < p.choices.size(); ++i)
        {
            slots[26] = p.choiceValues[i];
            // Rate is beats per second over cycle length in quarters: "1/4" at 120 BPM is 2 / 1 =
            // 2 Hz, "16/4" is 2 / 16 = 0.125 Hz.
            EXPECT_NEAR(Lfo::rateHz(slots.data(), bpm, 0), bpm / 60.0 / quartersOfLabel(p.choices[i]), 1e-12)
                << p.choices[i] << " at " << bpm;
        }
    slots[26] = 0.65;
    EXPECT_DOUBLE_EQ(Lfo::rateHz(slots.data(), 120.0, 0), 2.0); // "1/4"
    slots[26] = 0.0;
    EXPECT_DOUBLE_EQ(Lfo::rateHz(slots.data(), 120.0, 0), 0.125); // "16/4"
}

TEST(Lfo, FreeRateAndAftertouch)
{
    struct Case
    {
        double rateKnob, sync, atKnob;
        int pressure;
        double expected;
    } const cases[] = {
        {0.0, 0, 0.5, 127, 0.1},
        {1.0, 0, 0.5, 127, 12.0},
        {0.5, 0, 0.5, 0, 6.05},
        {0.5, 0, 1.0, 127, 12.0}, // full pressure reaches 12 Hz
        {0.5, 0, 0.0, 127, 0.1},  // or 0.1 Hz
        {0.5, 0, 1.0, 0, 6.05},   // no pressure, no change
        {0.5, 0, 0.75, 127, 6.05 + (12.0 - 6.05) * 0.5},
        {0.5, 0, 0.25, 127, 6.05 - (6.05 - 0.1) * 0.5},
        {0.2, 0, 1.0, 64, 2.48 + (12.0 - 2.48) * 64.0 / 127.0},
        {0.0, 1, 1.0, 127, 12.0}, // applies to synced rates as well ("1/4" at 120 BPM: 2 Hz)
        {0.0, 1, 0.0, 127, 0.1},
        {0.0, 1, 0.0, 64, 2.0 - 1.9 * 64.0 / 127.0},
    };
    // The free rate is 0.1 + 11.9 x knob (knob 0.5 gives 6.05 Hz); aftertouch knob above 0.5 moves
    // toward 12 Hz, below toward 0.1 Hz, by (|knob - 0.5| x 2) x pressure / 127, so 0.75 at full
    // pressure lands halfway, 9.025 Hz.
    for (const Case& c : cases)
    {
        auto slots = lfoSlots();
        slots[24] = c.rateKnob;
        slots[25] = c.sync;
        // Choice value 0.65 is "1/4", 2 Hz at 120 BPM for the synced cases.
        slots[26] = 0.65;
        slots[58] = c.atKnob;
        EXPECT_NEAR(Lfo::rateHz(slots.data(), 120.0, c.pressure), c.expected, 1e-12)
            << c.rateKnob << " " << c.atKnob << " " << c.pressure;
    }
}

TEST(Lfo, ShapesOverOneCycle)
{
    struct Case
    {
        double shape;
        double (*value)(double);
    } const cases[] = {
        {0.0, [](double f) { return 1.0 - 4.0 * std::abs(f - 0.5); }},
        {0.2, [](double f) { return std::sin(6.283185307179586 * f); }},
        {0.4, [](double f) { return 2.0 * f - 1.0; }},
        {0.6, [](double f) { return f < 0.5 ? 1.0 : 0.0; }},
        {0.8, [](double f) { return f < 0.5 ? 1.0 : -1.0; }},
    };
    // 2.7 Hz at 1 kHz is about 370 samples a cycle; the five shapes are triangle, sine, saw,
    // unipolar square and bipolar square.
    const double rate = 2.7, dt = 1.0 / 1000.0;
    for (const Case& c : cases)
        for (bool fast : {false, true})
        {
            Lfo lfo;
            double lo = 2.0, hi = -2.0;
            for (int n = 1; n < 5000; ++n)
            {
                const double v =
                    fast ? lfo.lfoValue<true>(rate, c.shape, dt) : lfo.lfoValue<false>(rate, c.shape, dt);
                // The nth value is compared with phase n x rate x dt, so each call advances the
                // phase before computing its value.
                const double t = n * rate * dt;
                const double phi = t - std::floor(t);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                // Samples within 1e-6 of 0, 0.5 or 1 are skipped, where rounding can put the phase
                // on either side of a jump.
                if (std::abs(phi - 0.5) < 1e-6 || phi < 1e-6 || phi > 1.0 - 1e-6) continue;
                ASSERT_NEAR(v, c.value(phi), 1e-9) << "shape " << c.shape << " phase " << phi;
            }
            EXPECT_GT(hi - lo, 0.9) << "shape " << c.shape; // the shape spans its range
        }
}

TEST(Lfo, NoiseHoldsOneValuePerCycle)
{
    Lfo lfo;
    // Mirrors the draw sequence the noise shape is expected to follow, from seed 777.
    std::uint64_t state = 777;
    const double rate = 7.3, dt = 1.0 / 2000.0;
    double prev = lfo.lfoValue<false>(rate, 1.0, dt), prevPhase = lfo.lfoPhase;
    // The held value starts at 0, which maps to 0.258 x 0 - 0.186.
    EXPECT_EQ(prev, -0.186); // hold starts at 0
    int wraps = 0, changes = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const double v = lfo.lfoValue<false>(rate, 1.0, dt);
        // u lies in [-1, 1), so 0.258 u - 0.186 lies in [-0.444, 0.072).
        ASSERT_GE(v, -0.444);
        ASSERT_LE(v, 0.072);
        // A phase smaller than the last one marks a completed cycle.
        const bool wrapped = lfo.lfoPhase < prevPhase;
        prevPhase = lfo.lfoPhase;
        if (wrapped)
        {
            ++wraps;
            state = (state * 1664525u + 1013904223u) % 4294967296u;
            // The top 24 of 32 bits over 2^23, minus 1, gives u in [-1, 1).
            const double u = double(state >> 8) / 8388608.0 - 1.0;
            ASSERT_NEAR(v, 0.258 * u - 0.186, 1e-15);
        }
        else
            ASSERT_EQ(v, prev);
        changes += v != prev ? 1 : 0;
        prev = v;
    }
    // 20000 samples at 7.3 Hz and 2 kHz make about 73 cycles.
    EXPECT_NEAR(wraps, 20000 * rate * dt, 1.0);
    // A fresh draw may equal the previous value, hence one change fewer is allowed.
    EXPECT_GE(changes, wraps - 1);
}

TEST(Lfo, RetriggerStartsEachShapeAtItsOrigin)
{
    struct Case
    {
        double shape, first;
    } const cases[] = {{0.0, 0.0}, {0.2, 0.0}, {0.4, 0.0}, {0.6, 1.0}, {0.8, 1.0}};
    for (const Case& c : cases)
    {
        Lfo lfo;
        lfo.lfoPhase = 0.73;
        // Retrigger must set a phase where each shape starts at its origin: for the triangle 1 -
        // 4|f - 0.5| that is phase 0.25 (0 and rising), for the saw 0.5.
        lfo.retrigger(c.shape);
        // 1e-3 Hz at a 1e-3 s step advances the phase only 1e-6, so the first value sits at the
        // origin.
        const double a = lfo.lfoValue<false>(1e-3, c.shape, 1e-3);
        const double b = lfo.lfoValue<false>(1e-3, c.shape, 1e-3);
        EXPECT_NEAR(a, c.first, 1e-4) << "shape " << c.shape;
        // The squares are flat at their start, so only the first three shapes are checked for
        // rising.
        if (c.shape < 0.5)
        {
            EXPECT_GT(b, a) << "rising from the start, shape " << c.shape;
        }
    }
}

TEST(Lfo, IntroFadeIsCubicOverTenSecondsTimesKnob)
{
    const double dt = 1.0 / 1000.0;
    for (double knob : {0.1, 0.25})
    {
        Lfo lfo;
        // Knob 0.1 gives a 1 s fade, 0.25 gives 2.5 s.
        const double lengthSec = 10.0 * knob;
        for (int round = 0; round < 2; ++round) // a note start restarts the fade
        {
            lfo.introTime = 0.0;
            // Runs 1.5 times the fade length to check that the fade then holds at 1.
            for (int n = 1; n <= int(lengthSec * 1500); ++n)
            {
                const double fade = lfo.introFade(knob, dt);
                // The fade is x^3 of elapsed time over length, clamped at 1; halfway through it is
                // 0.125.
                const double x = std::min(n * dt / lengthSec, 1.0);
                ASSERT_NEAR(fade, x * x * x, 1e-12) << "knob " << knob << " t " << n * dt;
            }
            lfo.clearMemos();
        }
    }
    Lfo off;
    // Knob 0 turns the fade off and always returns 1.
    for (int n = 0; n < 100; ++n) EXPECT_EQ(off.introFade(0.0, dt), 1.0);
    EXPECT_NEAR(off.introTime, 100 * dt, 1e-12); // the timer runs even with the fade off
}

TEST(Lfo, VibratoRateAndDepth)
{
    struct Case
    {
        double rateKnob, amount;
    } const cases[] = {{0.0, 1.0}, {0.5, 1.0}, {1.0, 0.4}};
    const double dt = 1.0 / 4000.0;
    for (const Case& c : cases)
    {
        Lfo lfo;
        // Knob 0.5 gives (0.1 + 5.95) x 1.09, about 6.59 Hz.
        const double hz = (0.1 + 11.9 * c.rateKnob) * 1.09;
        // Knob 0.5 at full amount gives (1.0247 - 0.0255) x 117.5, about 117.4.
        const double depth = (1.0247 - 0.051 * c.rateKnob) * 117.5 * c.amount;
        // At knob 0.5 this is about 1062 samples, enough to pass one peak and one upward crossing.
        const int n = int(std::ceil(1.75 / hz / dt)); // one and three quarter cycles
        double peak = 0.0, prev = 0.0;
        int rises = 0;
        for (int i = 0; i < n; ++i)
        {
            const double v = lfo.vibrato<false>(c.rateKnob, c.amount, dt);
            peak = std::max(peak, std::abs(v));
            // prev starts at 0 and the sine starts upward, so the start counts no crossing.
            rises += (prev < 0.0 && v >= 0.0) ? 1 : 0;
            prev = v;
        }
        EXPECT_NEAR(peak, depth, depth * 1e-4) << c.rateKnob;
        EXPECT_EQ(rises, 1) << "one upward crossing, at the end of the first cycle";
        // The phase accumulates hz x dt per call and wraps into [0, 1).
        EXPECT_NEAR(lfo.vibPhase, std::fmod(n * hz * dt, 1.0), 1e-9);
    }

    Lfo off;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(off.vibrato<false>(0.5, 0.0, dt), 0.0);
    // The phase advances even when amount 0 silences the output.
    EXPECT_GT(off.vibPhase, 0.0); // the phase runs on while the amount is 0

    Lfo a, b;
    double worst = 0.0;
    for (int i = 0; i < 48000; ++i)
        worst = std::max(worst, std::abs(a.vibrato<true>(0.7, 1.0, dt) - b.vibrato<false>(0.7, 1.0, dt)));
    EXPECT_LT(worst, 1e-11);
}
