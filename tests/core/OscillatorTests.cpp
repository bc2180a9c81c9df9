// Oscillator tests: frequencies with the tuning deviations, drift, the quarter-rate cap, BLEP
// widths, hard sync, sub oscillator, levels, PWM, FM, VCO 3 modes and velocity, noise, mixer and
// the fast arithmetic.

#include "engine/Lfo.h"
#include "engine/Oscillators.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

using namespace zarnik;

namespace
{

// Drives the oscillator bank through a Rig that feeds it a slot array and per-tick inputs, then
// checks the results against reference formulas computed independently here. Frequencies are
// measured by counting phase wraps and compared in cents with hzOf plus the interpolated tuning
// deviation. Levels are compared with the dB tables, and sample values with closed forms for the
// BLEP, sub, noise and folder. Each test builds fresh rigs and sets slots or inputs before
// ticking, then reads the bank's phases, subCount and outputs after each tick. kLog2A4 is log2 of
// 440, so log2HzOf equals log2(hzOf) without a pow call.
constexpr double kLog2A4 = 8.78135971352466;

// Independent linear interpolation of a breakpoint table, clamped at the ends.
template <std::size_t N>
double interp(double x, const std::array<double, N>& xs, const std::array<double, N>& ys)
{
    // Requires xs ascending. Below the first breakpoint or above the last, the end value is held;
    // otherwise the first segment whose right end reaches x is used. Example with xs {0, 2} and ys
    // {10, 20}: x = 0.5 gives 10 + 10 * 0.5 / 2 = 12.5.
    if (x <= xs[0]) return ys[0];
    for (std::size_t i = 1; i < N; ++i)
        if (x <= xs[i]) return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    return ys[N - 1];
}

double hzOf(double cents)
{
    // Cents on a scale where 6900 is A4 at 440 Hz: 4500 cents gives 440 * 2^-2 = 110 Hz, and 9300
    // gives 1760 Hz.
    return 440.0 * std::pow(2.0, (cents - 6900.0) / 1200.0);
}
double log2HzOf(double cents)
{
    return (cents - 6900.0) / 1200.0 + kLog2A4;
}
double vco1Corr(double cents)
{
    // The deviation in cents is looked up by log2 of the frequency, so one table serves any pitch
    // given in cents.
    return interp(log2HzOf(cents), VCO1_TUNE_LOGF, VCO1_TUNE_C);
}
double vco2Corr(double cents)
{
    return interp(log2HzOf(cents), VCO2_TUNE_LOGF, VCO2_TUNE_C);
}
double levelOf(double cents)
{
    // The table holds dB; dividing by 20 and raising 10 to that power gives an amplitude factor,
    // so -6 dB becomes about 0.501.
    return std::pow(10.0, interp(log2HzOf(cents), OSC_LVL_LOGF, OSC_LVL_DB) / 20.0);
}
double centsBetween(double f, double ref)
{
    // Positive when f is above ref: 880 against 440 gives 1200.
    return 1200.0 * std::log2(f / ref);
}

// Slots with every source silent and every modulation neutral.
std::array<double, 93> neutralSlots()
{
    // Value-initialised, so every slot not listed stays at 0.
    std::array<double, 93> s{};
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 27, 30, 45, 46, 50, 51, 52, 58, 63, 76})
        s[std::size_t(i)] = 0.5;
    return s;
}

// One oscillator bank driven at a fixed internal rate.
struct Rig
{
    // The slot array lives inside the Rig and in.slot points at it, so writes to slot reach the
    // bank on the next tick. A copied Rig would keep pointing at the source Rig's array.
    std::array<double, 93> slot = neutralSlots();
    Oscillators osc;
    OscInputs in;
    // Seconds per internal sample; the meters below divide sample counts by it to get time.
    double dt;

    explicit Rig(double innerRate = 48000.0, int oversampling = 1) : dt(1.0 / innerRate)
    {
        // The rate is set before any tick. Callers pass innerRate already multiplied by the
        // oversampling factor, as in 48000 * os.
        osc.setRate(dt, oversampling);
        in.slot = slot.data();
        // A4, so an untouched Rig plays 440 Hz before the deviations.
        in.pitchCents = 6900.0;
    }
    template <bool Fast = false> OscOutputs tick() { return osc.tick<Fast>(in); }
};

// Average frequency of a phase over n samples: whole wraps plus the fractional advance.
struct PhaseMeter
{
    double start, last, cycles = 0.0;
    explicit PhaseMeter(double p) : start(p), last(p) {}
    void add(double p)
    {
        // A drop in phase counts as one wrap. This assumes each tick advances less than a whole
        // cycle, which holds under the quarter-rate cap tested below.
        if (p < last) cycles += 1.0;
        last = p;
    }
    // Whole wraps plus the net fractional change: start 0.2, three wraps and last 0.5 give 3.3
    // cycles, which over 48000 samples at 48 kHz is 3.3 Hz.
    double hz(int samples, double dt) const { return (cycles + last - start) / (samples * dt); }
};

double measureHz(Rig& rig, double Oscillators::*phase, int samples)
{
    // phase is a pointer to a member, so the same meter reads phase1, phase2 or phase3. The
    // starting phase is taken before the first tick.
    PhaseMeter m(rig.osc.*phase);
    for (int i = 0; i < samples; ++i)
    {
        rig.tick();
        m.add(rig.osc.*phase);
    }
    return m.hz(samples, rig.dt);
}

} // namespace

// Both forms: the exact one's division and the fast one's product with the width's reciprocal.
TEST(Blep, ShapeAndSpan)
{
    // A generic lambda runs the same checks on both instantiations. Each is wrapped in a lambda
    // because a function template can't be passed directly.
    auto check = [](auto blep)
    {
        for (double w : {0.01, 0.1, 0.25, 0.45})
        {
            // The correction is -1 right after the wrap and -0.25 half a width in (2t - t^2 - 1
            // with t = 0.5). It mirrors to +0.25 half a width before the next wrap.
            EXPECT_DOUBLE_EQ(blep(0.0, w), -1.0);
            EXPECT_NEAR(blep(0.5 * w, w), -0.25, 1e-12);
            EXPECT_NEAR(blep(1.0 - 0.5 * w, w), 0.25, 1e-12);
            EXPECT_NEAR(blep(w * (1.0 - 1e-9), w), 0.0, 1e-8);
            EXPECT_NEAR(blep(1.0 - w * (1.0 - 1e-9), w), 0.0, 1e-8);
            // Exactly zero just beyond one width on either side, so the correction never reaches
            // outside its span.
            EXPECT_EQ(blep(w * 1.001, w), 0.0);
            EXPECT_EQ(blep(1.0 - w * 1.001, w), 0.0);
            // Together with a saw 1 - 2q the step closes: the values on both sides meet at 0.
            EXPECT_NEAR((1.0 - 2.0 * (1.0 - 1e-12)) + blep(1.0 - 1e-12, w), 0.0, 1e-9);
        }
    };
    check([](double p, double w) { return zarnik::blep<false>(p, w); });
    check([](double p, double w) { return zarnik::blep<true>(p, w); });
}

TEST(Random, GeneratorSequenceAndRange)
{
    // The reference state is kept in 64 bits with an explicit modulo 2^32, so the generator's
    // 32-bit wraparound is checked independently.
    std::uint32_t s = 12345;
    std::uint64_t ref = 12345;
    double sum = 0.0, lo = 1.0, hi = -1.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        ref = (ref * 1664525u + 1013904223u) % 4294967296u;
        const double u = nextRandom(s);
        ASSERT_EQ(s, ref);
        // The top 24 of the 32 bits, divided by 2^23, give [0, 2), which is shifted to [-1, 1).
        // The comparison is exact.
        ASSERT_EQ(u, double(ref >> 8) / 8388608.0 - 1.0);
        sum += u;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    // The range is half-open: -1 can occur and 1 cannot. Over 200000 draws both ends come within
    // 0.001, and the mean within 0.01 of zero.
    EXPECT_GE(lo, -1.0);
    EXPECT_LT(hi, 1.0);
    EXPECT_LT(lo, -0.999);
    EXPECT_GT(hi, 0.999);
    EXPECT_NEAR(sum / n, 0.0, 0.01);
}

// VCO 1 and VCO 2 frequency: the nominal pitch plus the measured deviation read at the pitch
// without bend, octave and tune.
struct TuneCase
{
    int vco;
    double pitchCents, octaveSlot, tuneSlot, bendSemis;
    // The whole-octave shift that octaveSlot selects, stated per case for the expected pitch: 0.75
    // is +1, 0.25 is -1 and 0 is -2.
    int octave;
};

TEST(Oscillators, FrequenciesFollowTuningTables)
{
    const TuneCase cases[] = {
        {1, 4500, 0.5, 0.5, 0, 0},   // 110 Hz
        {1, 6900, 0.5, 0.5, 0, 0},   // 440 Hz
        {1, 9300, 0.5, 0.5, 0, 0},   // 1760 Hz
        {1, 4800, 0.5, 0.5, 0, 0},   // C3, a breakpoint
        {1, 8400, 0.5, 0.5, 0, 0},   // C6, a breakpoint
        {1, 1800, 0.5, 0.5, 0, 0},   // 23 Hz, below the table: end value
        {1, 4500, 0.75, 0.5, 0, 1},  // octave up: deviation still read at 110 Hz
        {1, 4500, 0.0, 0.5, 0, -2},  // two octaves down
        {1, 6900, 0.5, 0.75, 0, 0},  // A4 = 445 Hz
        {1, 6900, 0.5, 0.0, 2.5, 0}, // A4 = 430 Hz and bend
        {2, 4500, 0.5, 0.5, 0, 0},   {2, 6900, 0.5, 0.5, 0, 0},
        {2, 9300, 0.5, 0.5, 0, 0},   {2, 6900, 0.25, 1.0, -1.0, -1},
    };
    for (const TuneCase& c : cases)
    {
        Rig rig;
        rig.slot[zarnikp::slot::key_octave] = c.octaveSlot;
        rig.slot[zarnikp::slot::tune] = c.tuneSlot;
        rig.in.pitchCents = c.pitchCents;
        rig.in.bendSemis = c.bendSemis;
        // The tune slot maps linearly to A4 between 430 and 450 Hz. Slot 0.75 gives 445 Hz, about
        // +19.56 cents; slot 0 gives 430 Hz, about -39.8 cents.
        const double tau = 1200.0 * std::log2((430.0 + 20.0 * c.tuneSlot) / 440.0);
        const double nominal = c.pitchCents + 100.0 * c.bendSemis + 1200.0 * c.octave + tau;
        // The deviation is read at the played pitch alone, not at the nominal one, so bend, octave
        // and tune shift the frequency without moving the lookup.
        const double corr = c.vco == 1 ? vco1Corr(c.pitchCents) : vco2Corr(c.pitchCents);
        const double measured =
            measureHz(rig, c.vco == 1 ? &Oscillators::phase1 : &Oscillators::phase2, 48000);
        SCOPED_TRACE(testing::Message()
                     << "vco " << c.vco << " pitch " << c.pitchCents << " oct " << c.octave);
        // One second of wraps is compared in cents; 0.08 cents leaves room for drift.
        EXPECT_NEAR(centsBetween(measured, hzOf(nominal + corr)), 0.0, 0.08);
    }
}

TEST(Oscillators, DriftIsSmallSlowAndIndependent)
{
    Rig rig;
    // One slot unit spans 4800 cents, so 0.25 above centre is 1200 cents.
    rig.slot[zarnikp::slot::vco2_freq] = 0.5 + 1200.0 / 4800.0; // VCO 2 an octave up: 880 Hz
    const double ref1 = hzOf(6900.0 + vco1Corr(6900.0));
    const double ref2 = hzOf(8100.0 + vco2Corr(8100.0));
    double p1 = 0.0, p2 = 0.0, worst = 0.0, sq1 = 0.0, sq2 = 0.0, cross = 0.0;
    const int n = 10 * 48000;
    for (int i = 0; i < n; ++i)
    {
        rig.tick();
        // The per-sample increment is unwrapped by adding a cycle after a wrap. Dividing it by dt
        // gives an instantaneous frequency.
        double d1 = rig.osc.phase1 - p1, d2 = rig.osc.phase2 - p2;
        d1 += d1 < 0.0 ? 1.0 : 0.0;
        d2 += d2 < 0.0 ? 1.0 : 0.0;
        p1 = rig.osc.phase1;
        p2 = rig.osc.phase2;
        const double c1 = centsBetween(d1 / rig.dt, ref1), c2 = centsBetween(d2 / rig.dt, ref2);
        // Every sample's deviation from the drift-free reference counts, so worst bounds the peak
        // and the sums give the spread.
        worst = std::max({worst, std::abs(c1), std::abs(c2)});
        sq1 += c1 * c1;
        sq2 += c2 * c2;
        cross += c1 * c2;
    }
    const double rms1 = std::sqrt(sq1 / n), rms2 = std::sqrt(sq2 / n);
    std::printf("drift: worst %.4f cents, rms %.4f / %.4f cents\n", worst, rms1, rms2);
    EXPECT_LT(worst, 0.25);
    EXPECT_GT(rms1, 0.03); // about 0.048 cents of standard deviation
    EXPECT_LT(rms1, 0.07);
    EXPECT_GT(rms2, 0.03);
    EXPECT_LT(rms2, 0.07);
    // Normalised cross-correlation of the two cents traces. A value near 1 would mean both VCOs
    // follow one drift source.
    EXPECT_LT(std::abs(cross / n) / (rms1 * rms2), 0.5); // separate generators
}

TEST(Oscillators, QuarterRateCap)
{
    for (int os : {1, 2})
    {
        // Each rig runs at 48 kHz times os, so the cap is a quarter of the internal rate: 12 kHz
        // without oversampling and 24 kHz with two.
        Rig rig(48000.0 * os, os);
        rig.in.pitchCents = 15000.0;               // about 47 kHz
        rig.slot[zarnikp::slot::vco3_freq] = 0.75; // VCO 3 a further octave up
        int wraps = 0;
        double last = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            const double p1 = rig.osc.phase1, p2 = rig.osc.phase2, p3 = rig.osc.phase3;
            rig.tick();
            // All three phases advance exactly 0.25 per tick, unwrapped where they pass 1, even
            // with VCO 3 pushed an octave higher.
            EXPECT_NEAR(rig.osc.phase1 - p1 + (rig.osc.phase1 < p1 ? 1.0 : 0.0), 0.25, 1e-12);
            EXPECT_NEAR(rig.osc.phase2 - p2 + (rig.osc.phase2 < p2 ? 1.0 : 0.0), 0.25, 1e-12);
            EXPECT_NEAR(rig.osc.phase3 - p3 + (rig.osc.phase3 < p3 ? 1.0 : 0.0), 0.25, 1e-12);
            wraps += rig.osc.phase1 < last ? 1 : 0;
            last = rig.osc.phase1;
        }
        // 4000 ticks at 0.25 a tick make 1000 cycles; the tolerance of one covers where the count
        // starts.
        EXPECT_NEAR(wraps, 1000, 1) << "oversampling " << os;
    }
}

// The saw's correction spans one host sample on each side of the wrap: width = increment times
// the oversampling factor.
TEST(Oscillators, BlepWidthFollowsOversampling)
{
    for (int os : {1, 2})
    {
        Rig rig(48000.0 * os, os);
        rig.slot[zarnikp::slot::vco1_mix] = 0.0; // VCO 1 saw only
        // At 1000 Hz the increment is about 0.0208 per sample at 48 kHz and 0.0104 at 96 kHz, so
        // the width is about 0.0208 in both cases.
        rig.in.pitchCents = 6900.0 + 1200.0 * std::log2(1000.0 / 440.0);
        double prev = 0.0, scale = 0.0;
        int corrected = 0, wraps = 0;
        for (int i = 0; i < 48000 * os; ++i)
        {
            const double x = rig.tick().mix;
            const double ph = rig.osc.phase1;
            const double inc = ph - prev + (ph < prev ? 1.0 : 0.0);
            wraps += ph < prev ? 1 : 0;
            prev = ph;
            if (i == 0) continue;
            // The first sample well inside the cycle, away from any correction, fixes the ratio
            // between the naive saw 1 - 2ph and the output.
            if (scale == 0.0)
            {
                if (ph > 0.1 && ph < 0.4) scale = x / (1.0 - 2.0 * ph); // 0.236 times the level
                continue;
            }
            // Removing the naive saw leaves only the correction, in saw units.
            const double y = x / scale - (1.0 - 2.0 * ph);
            const double w = inc * os;
            double expected = 0.0;
            // After the wrap, t = ph / w gives 2t - t^2 - 1; for example, t = 0.25 gives -0.5625.
            // Before the wrap, the square of (ph - 1) / w + 1 rises to 1 at the wrap.
            if (ph < w)
                expected = 2.0 * (ph / w) - (ph / w) * (ph / w) - 1.0;
            else if (ph > 1.0 - w)
                expected = std::pow((ph - 1.0) / w + 1.0, 2.0);
            ASSERT_NEAR(y, expected, 1e-6) << "phase " << ph << " width " << w;
            corrected += expected != 0.0 ? 1 : 0;
        }
        // os samples on each side of every wrap.
        EXPECT_NEAR(corrected, 2 * os * wraps, 3) << "oversampling " << os;
        // About 1000 Hz for one second gives about 1000 wraps.
        EXPECT_GT(wraps, 990);
    }
}

TEST(Oscillators, HardSyncRestartsVco2)
{
    // Same frequency: the knob offsets cancel the two VCOs' different deviations.
    for (bool sync : {false, true})
    {
        Rig rig;
        rig.slot[zarnikp::slot::vco2_sync] = sync ? 1.0 : 0.0;
        // The knob moves 4800 cents per unit, so this offset shifts VCO 2 by VCO 1's deviation at
        // A4 minus its own.
        rig.slot[zarnikp::slot::vco2_freq] = 0.5 + (vco1Corr(6900.0) - vco2Corr(6900.0)) / 4800.0;
        // VCO 2 starts 0.3 cycles away. Unsynced, it stays about 0.3 away in circular distance
        // min(d, 1 - d); synced, it is pulled onto VCO 1 at VCO 1's first wrap.
        rig.osc.phase2 = 0.3;
        double worst = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            rig.tick();
            if (i < 200) continue; // the first VCO 1 cycle
            const double d = std::abs(rig.osc.phase2 - rig.osc.phase1);
            worst = std::max(worst, std::min(d, 1.0 - d));
        }
        if (sync)
            EXPECT_LT(worst, 5e-4);
        else
            EXPECT_GT(worst, 0.25);
    }

    // A fifth above: at every wrap of VCO 1, VCO 2 restarts at inc2 * phase1 / inc1.
    Rig rig;
    rig.slot[zarnikp::slot::vco2_sync] = 1.0;
    // 700 cents above VCO 1 on the same 4800-cents-per-unit scale.
    rig.slot[zarnikp::slot::vco2_freq] = 0.5 + 700.0 / 4800.0;
    double p1 = 0.0, p2 = 0.0, inc2 = 0.0;
    int syncs = 0;
    for (int i = 0; i < 48000; ++i)
    {
        rig.tick();
        const double ph1 = rig.osc.phase1, ph2 = rig.osc.phase2;
        if (ph1 < p1)
        {
            // ph1 / inc1 is the fraction of the sample that passed after VCO 1 wrapped. VCO 2
            // should have run that long at its own increment since restarting from 0.
            const double inc1 = ph1 + 1.0 - p1;
            // inc2 is zero on the first wrap and right after a sync, when no clean VCO 2 increment
            // is known, so those wraps are counted but not checked.
            if (inc2 > 0.0)
            {
                EXPECT_NEAR(ph2, inc2 * ph1 / inc1, 1e-6);
            }
            ++syncs;
            inc2 = 0.0;
        }
        else
            inc2 = ph2 - p2 + (ph2 < p2 ? 1.0 : 0.0);
        p1 = ph1;
        p2 = ph2;
    }
    // About 440 syncs in one second at A4.
    EXPECT_GT(syncs, 430);
}

TEST(Oscillators, SubOscillatorOctavesAndShapes)
{
    // Indexed by subCount, which is read away from VCO 1 wraps. sub1 flips every step and sub2
    // every second step, so sub1 repeats every two VCO 1 cycles and sub2 every four.
    const int sub1[4] = {1, -1, 1, -1}, sub2[4] = {1, 1, -1, -1};
    struct Case
    {
        double mode;
        int divisor;
    } const cases[] = {{1.0, 2}, {0.5, 4}, {0.0, 4}};
    for (const Case& c : cases)
    {
        Rig rig;
        rig.in.pitchCents = 4500.0; // 110 Hz
        rig.in.subLevel = 1.0;
        rig.in.subMode = c.mode;
        // Dividing by the mixer factor, a fixed factor and the level calibration at 110 Hz makes
        // the mode 1 and mode 0.5 plateaus exactly ±1.
        const double scale = 0.236 * 0.5365665896843727 * levelOf(4500.0);
        double prevX = 0.0, prevPh = 0.0, maxJump = 0.0;
        int vcoWraps = 0, rising = 0, firstRise = -1, lastRise = -1;
        const int n = 2 * 48000;
        for (int i = 0; i < n; ++i)
        {
            const double x = rig.tick().mix / scale;
            const double ph = rig.osc.phase1;
            vcoWraps += ph < prevPh ? 1 : 0;
            prevPh = ph;
            // Only the middle of each VCO 1 cycle is checked, away from the wrap where the sub
            // state changes and the step is smoothed.
            if (ph > 0.1 && ph < 0.9)
            {
                const int z = rig.osc.subCount;
                // The mode 0 value mixes both tables. Its sign over subCount 0 to 3 is -, -, +, +,
                // so it also rises once every four cycles.
                const double plateau = c.mode >= 0.75   ? sub1[z]
                                       : c.mode >= 0.25 ? sub2[z]
                                                        : -0.72 * (sub2[z] + 0.902 * sub1[z]);
                ASSERT_NEAR(x, plateau, 1e-12);
            }
            if (i > 0)
            {
                maxJump = std::max(maxJump, std::abs(x - prevX));
                if (prevX < 0.0 && x >= 0.0)
                {
                    lastRise = i;
                    if (firstRise < 0) firstRise = i;
                    ++rising;
                }
            }
            prevX = x;
        }
        // The frequency comes from the span between the first and last rising zero crossings,
        // which holds rising - 1 whole periods.
        const double subHz = (rising - 1) / ((lastRise - firstRise) * rig.dt);
        const double vcoHz = hzOf(4500.0 + vco1Corr(4500.0));
        EXPECT_NEAR(subHz, vcoHz / c.divisor, 0.05) << "mode " << c.mode;
        EXPECT_NEAR(subHz, 110.0 / c.divisor, 0.1);
        // The crossing count must also match the VCO 1 wrap count divided by the divisor, within
        // one for the partial cycles at the ends.
        EXPECT_NEAR(double(rising), double(vcoWraps) / c.divisor, 1.0);
        if (c.mode >= 0.75)
        {
            EXPECT_LE(maxJump, 1.5 + 1e-9); // a jump of 2 spread over two samples
        }
    }
}

TEST(Oscillators, MixerSilentAtCentreSettings)
{
    // VCO 3 at level 0 still runs as a modulation source for whichever reader there is: a
    // modulation source of VCO 1 or 2, or the filter; with no reader its signal is 0.
    struct ReaderCase
    {
        const char* name;
        double modSrc; // both VCOs' modulation source
        bool filterReads;
        bool heard;
    } cases[] = {
        {"VCO 3 modulates VCO 1 and 2", 0.5, false, true},
        {"only the filter reads VCO 3", 0.0, true, true},
        {"nothing reads VCO 3", 0.0, false, false},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.slot[zarnikp::slot::vco1_mod] = 0.0; // full FM
        rig.slot[zarnikp::slot::vco2_mod] = 1.0; // full PWM
        rig.slot[zarnikp::slot::vco1_modsrc] = c.modSrc;
        rig.slot[zarnikp::slot::vco2_modsrc] = c.modSrc;
        rig.slot[zarnikp::slot::vco2_sync] = 1.0;
        rig.slot[zarnikp::slot::vco3_shape] = 1.0;
        rig.in.env1 = 0.7;
        rig.in.fold = 0.5;
        rig.in.subLevel = 0.0;
        rig.in.filterUsesV3m = c.filterReads;
        double v3 = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            // The pitch sweeps from 3000 to about 11000 cents, so silence is checked across the
            // range with FM, PWM, sync and fold all active.
            rig.in.pitchCents = 3000.0 + 0.4 * i;
            const OscOutputs out = rig.tick();
            // Exactly zero, not merely near it: no source may reach the mixer.
            ASSERT_EQ(out.mix, 0.0) << c.name;
            v3 = std::max(v3, std::abs(out.v3m));
        }
        if (c.heard)
            EXPECT_GT(v3, 0.9) << c.name;
        else
            EXPECT_EQ(v3, 0.0) << c.name;
    }
}

TEST(Oscillators, Vco3LfoModeRunsAtLfoRate)
{
    for (double freqKnob : {0.0, 1.0})
    {
        // An internal rate of 1 kHz fits 12 s of LFO motion into 12000 ticks.
        Rig rig(1000.0);
        rig.slot[zarnikp::slot::vco3_lfomode] = 0.5; // "LFO"
        rig.slot[zarnikp::slot::vco3_freq] = freqKnob;
        rig.slot[zarnikp::slot::lfo_rate] = 0.0;
        rig.slot[zarnikp::slot::vco3_mix] = 0.0; // VCO 3 only
        // With lfo_rate at 0 this gives 0.1 Hz, as checked next.
        rig.in.lfoRateHz = Lfo::rateHz(rig.slot.data(), 120.0, 0);
        EXPECT_DOUBLE_EQ(rig.in.lfoRateHz, 0.1);
        double prev = 0.0;
        int jumps = 0;
        for (int i = 1; i <= 12000; ++i)
        {
            const OscOutputs out = rig.tick();
            // The phase depends only on the LFO rate, not on the frequency knob: at tick i it is i
            // * 0.1 * dt, wrapped.
            const double d = std::abs(rig.osc.phase3 - std::fmod(i * 0.1 * rig.dt, 1.0));
            ASSERT_LT(std::min(d, 1.0 - d), 1e-9);
            ASSERT_EQ(out.v3m, 1.0 - 2.0 * rig.osc.phase3); // no smoothing
            ASSERT_NEAR(out.mix, 0.236 * out.v3m, 1e-15);   // no level calibration
            // The only wrap, at tick 10000, shows as an upward jump of nearly 2 in the falling
            // saw.
            if (out.v3m - prev > 1.0)
            {
                ++jumps;
                EXPECT_GT(out.v3m - prev, 2.0 - 2.0 * 0.1 * rig.dt - 1e-12); // the whole step in one sample
            }
            prev = out.v3m;
        }
        EXPECT_EQ(jumps, 1) << "one cycle in 10 s";
    }
}

TEST(Oscillators, Vco3VelocityRaisesPitchOrLevel)
{
    // vel_vco3 above centre raises VCO 3's pitch. Slot 1 at velocity 127 gives 3508 cents and slot
    // 0.75 half of that; slot 0.5 or below gives none. Velocity 64 gives 129 cents, far less than
    // half.
    struct PitchCase
    {
        double velSlot;
        int velocity;
        double raiseCents;
    } const pitchCases[] = {{1.0, 127, 3508.0}, {1.0, 64, 129.0}, {0.75, 127, 1754.0},
                            {1.0, 1, 0.0},      {0.5, 127, 0.0},  {0.0, 127, 0.0}};
    for (const PitchCase& c : pitchCases)
    {
        Rig rig;
        rig.in.pitchCents = 4500.0;
        rig.slot[zarnikp::slot::vel_vco3] = c.velSlot;
        rig.in.velocity = c.velocity;
        const double hz = measureHz(rig, &Oscillators::phase3, 48000);
        // VCO 3 is expected 0.72 cents below the played pitch plus the raise, with no deviation
        // table. The 1e-6 cent tolerance leaves no room for drift.
        EXPECT_NEAR(centsBetween(hz, hzOf(4500.0 - 0.72 + c.raiseCents)), 0.0, 1e-6)
            << c.velSlot << " " << c.velocity;
    }

    // Below centre the same slot raises VCO 3's level instead: slot 0 at velocity 127 gives 7.1
    // dB, and slot 0.25 gives half of that.
    struct LevelCase
    {
        double velSlot;
        int velocity;
        double gainDb;
    } const levelCases[] = {
        {0.0, 127, 7.1}, {0.0, 64, 3.3}, {0.25, 127, 3.55}, {0.0, 1, 0.0}, {0.5, 127, 0.0}};
    for (const LevelCase& c : levelCases)
    {
        // A reference rig without velocity gives the unscaled signal, so the ratio of the two
        // outputs is the velocity gain.
        Rig ref, rig;
        for (Rig* r : {&ref, &rig})
        {
            r->slot[zarnikp::slot::vco3_mix] = 0.0;   // VCO 3 only
            r->slot[zarnikp::slot::vco3_shape] = 0.5; // sine
            r->in.pitchCents = 4500.0;
        }
        rig.slot[zarnikp::slot::vel_vco3] = c.velSlot;
        rig.in.velocity = c.velocity;
        int compared = 0;
        for (int i = 0; i < 2000; ++i)
        {
            const double a = ref.tick().mix, b = rig.tick().mix;
            // Samples near zero crossings are skipped so that tiny values don't dominate the
            // ratio.
            if (std::abs(a) < 0.01) continue;
            EXPECT_NEAR(b / a, std::pow(10.0, c.gainDb / 20.0), 1e-9);
            ++compared;
        }
        EXPECT_GT(compared, 1000);
    }
}

TEST(Oscillators, FmDepths)
{
    struct Case
    {
        int vco;
        double knob, velSlot;
        int velocity;
        double srcSlot, env, lfoOut, fade;
        double expectedCents;
    };
    // Expected envelope scaling: the fourth power of the envelope, bent down slightly above 0.95
    // and divided by 0.98. At 1 it gives (1 - 0.02) / 0.98 = 1.
    auto envS = [](double e) { return std::pow(e, 4.0) * (1.0 - 0.4 * std::max(e - 0.95, 0.0)) / 0.98; };
    // Each depth curve is a power of the depth d times a peak in cents and a calibration table
    // over FM_X. d is 1 - 2 * knob, so knob 0 gives 1 and knob 0.25 gives 0.5.
    auto envDepth = [](double d) { return std::pow(d, 2.6) * 1138.0 * interp(d, FM_X, FM_ENV_CAL); };
    auto lfoDepth = [](double d) { return std::pow(d, 2.58) * 452.5 * interp(d, FM_X, FM_LFO_CAL); };
    // Velocity adds (1 - 2 * velSlot) * velocity / 127 * 0.43 to the depth, clamped at 1: knob
    // 0.45 gives 0.1, and adding 0.43 at slot 0 and velocity 127 makes 0.53. The LFO cases scale
    // by lfoOut times lfoFade and set the envelope to 0.
    const Case cases[] = {
        {1, 0.0, 0.5, 100, 0.0, 1.0, 0, 1, envDepth(1.0) * envS(1.0)},
        {1, 0.0, 0.5, 100, 0.0, 0.97, 0, 1, envDepth(1.0) * envS(0.97)},
        {1, 0.25, 0.5, 100, 0.0, 0.5, 0, 1, envDepth(0.5) * envS(0.5)},
        {1, 0.45, 0.0, 127, 0.0, 1.0, 0, 1, envDepth(0.53) * envS(1.0)}, // velocity adds 0.43
        {1, 0.45, 0.25, 64, 0.0, 1.0, 0, 1, envDepth(0.1 + 0.5 * 64.0 / 127.0 * 0.43) * envS(1.0)},
        {1, 0.5, 0.0, 127, 0.0, 1.0, 0, 1, 0.0}, // knob at centre: no FM whatever the velocity
        {1, 0.0, 0.5, 100, 1.0, 0.0, 1.0, 0.5, lfoDepth(1.0) * 0.5},
        {1, 0.2, 0.5, 100, 1.0, 0.0, -0.8, 1.0, lfoDepth(0.6) * -0.8},
        {2, 0.0, 0.5, 100, 0.0, 1.0, 0, 1, envDepth(1.0) * envS(1.0)},
        {2, 0.1, 0.0, 127, 1.0, 0.0, 0.5, 1.0, lfoDepth(1.0) * 0.5}, // 0.8 + 0.43 clamps to 1
    };
    for (const Case& c : cases)
    {
        Rig rig;
        const std::size_t k = c.vco == 1 ? 0 : 1;
        // Slots 7, 45 and 9, and their VCO 2 neighbours, take the mod knob, the velocity-to-depth
        // slot and the source (0 envelope, 1 LFO, 0.5 VCO 3).
        rig.slot[7 + k] = c.knob;
        rig.slot[45 + k] = c.velSlot;
        rig.slot[9 + k] = c.srcSlot;
        rig.in.velocity = c.velocity;
        (c.vco == 1 ? rig.in.env1 : rig.in.env2) = c.env;
        rig.in.lfoOut = c.lfoOut;
        rig.in.lfoFade = c.fade;
        const double c0 = 6900.0 + c.expectedCents;
        // Unlike bend or octave, the FM offset moves the pitch at which the deviation is read, so
        // the correction uses c0.
        const double corr = c.vco == 1 ? vco1Corr(c0) : vco2Corr(c0);
        const double hz = measureHz(rig, c.vco == 1 ? &Oscillators::phase1 : &Oscillators::phase2, 48000);
        EXPECT_NEAR(centsBetween(hz, hzOf(c0 + corr)), 0.0, 0.08)
            << "vco " << c.vco << " knob " << c.knob << " expected FM " << c.expectedCents;
    }

    // VCO 3 as the source, in "LFO" mode at a slow square: S = 2.5 while the square is high.
    Rig rig;
    rig.slot[zarnikp::slot::vco1_mod] = 0.0;
    rig.slot[zarnikp::slot::vco1_modsrc] = 0.5;
    rig.slot[zarnikp::slot::vco3_lfomode] = 0.5;
    rig.slot[zarnikp::slot::vco3_shape] = 1.0;
    rig.in.lfoRateHz = 0.1;
    const double c0 = 6900.0 + lfoDepth(1.0) * 2.5;
    // The 10 s square doesn't change during the one-second measurement.
    const double hz = measureHz(rig, &Oscillators::phase1, 48000);
    EXPECT_NEAR(centsBetween(hz, hzOf(c0 + vco1Corr(c0))), 0.0, 0.08);
}

TEST(Oscillators, PulseWidthAndPwm)
{
    struct Case
    {
        int vco;
        // Expected fraction of samples above zero. Knobs 0 and 0.05 give 0.02 and 0.06, and 0.95
        // gives 0.9. Full PWM at LFO 1 widens 0.5 to 0.688, and half the fade gives 0.594, half
        // the shift. Results stay within 0.02 to 0.98.
        double pwKnob, modKnob, lfoOut, fade, expected;
    } const cases[] = {
        {1, 0.0, 0.5, 0, 1, 0.02},      {1, 0.05, 0.5, 0, 1, 0.06},      {1, 0.5, 0.5, 0, 1, 0.5},
        {1, 0.95, 0.5, 0, 1, 0.9},      {1, 0.5, 1.0, 1.0, 1.0, 0.688},  {1, 0.5, 1.0, 1.0, 0.5, 0.594},
        {1, 0.95, 1.0, 1.0, 1.0, 0.98}, {1, 0.05, 1.0, -1.0, 1.0, 0.02}, {1, 0.3, 0.75, -1.0, 1.0, 0.206},
        {2, 0.3, 0.5, 0, 1, 0.3},       {2, 0.5, 1.0, -0.5, 1.0, 0.406},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        const std::size_t k = c.vco == 1 ? 0 : 1;
        rig.slot[2 + k] = c.pwKnob;
        rig.slot[7 + k] = c.modKnob;
        rig.slot[9 + k] = 1.0; // LFO source
        rig.slot[4 + k] = 1.0; // pulse only
        rig.in.lfoOut = c.lfoOut;
        rig.in.lfoFade = c.fade;
        // At 50 Hz a cycle is 960 samples, and one second covers 50 cycles.
        rig.in.pitchCents = 6900.0 - 1200.0 * std::log2(440.0 / 50.0);
        int high = 0;
        const int n = 48000;
        // mix > 0 counts the high part of the pulse; the 0.003 tolerance covers the edge
        // corrections.
        for (int i = 0; i < n; ++i) high += rig.tick().mix > 0.0 ? 1 : 0;
        EXPECT_NEAR(double(high) / n, c.expected, 0.003) << "vco " << c.vco << " pw " << c.pwKnob;
    }
}

// Pulse plateaus: 0.236 times the velocity gain times the level calibration at the nominal pitch.
TEST(Oscillators, LevelsFollowFrequencyAndVelocity)
{
    struct Case
    {
        int vco;
        double pitchCents, octaveSlot;
        int octave;
        double vibCents, velSlot;
        int velocity;
    } const cases[] = {
        {1, 4500, 0.5, 0, 0, 0.5, 100},  {1, 6900, 0.5, 0, 0, 0.5, 100},  {1, 10000, 0.5, 0, 0, 0.5, 100},
        {1, 11700, 0.5, 0, 0, 0.5, 100}, {1, 9000, 0.75, 1, 0, 0.5, 100}, {1, 10000, 0.5, 0, 60, 0.5, 100},
        {1, 6900, 0.5, 0, 0, 1.0, 127},  {1, 6900, 0.5, 0, 0, 0.75, 64},  {1, 6900, 0.5, 0, 0, 0.0, 127},
        {2, 10000, 0.5, 0, 0, 1.0, 90},  {2, 4500, 0.5, 0, 0, 0.5, 100},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        const std::size_t k = c.vco == 1 ? 0 : 1;
        rig.slot[4 + k] = 1.0; // pulse, width 0.5
        rig.slot[50 + k] = c.velSlot;
        rig.slot[zarnikp::slot::key_octave] = c.octaveSlot;
        rig.in.pitchCents = c.pitchCents;
        rig.in.vibCents = c.vibCents;
        rig.in.velocity = c.velocity;
        // A velocity slot above centre boosts: ev = 2 * velSlot - 1, then 6 * ev * (velocity /
        // 127)^1.4 dB. Slot 1 at velocity 127 gives 6 dB, slot 0.75 at 64 about 1.15 dB, and slot
        // 0.5 or below no gain.
        const double ev = 2.0 * c.velSlot - 1.0;
        const double gain =
            ev > 0.0 ? std::pow(10.0, 6.0 * ev * std::pow(c.velocity / 127.0, 1.4) / 20.0) : 1.0;
        // The level calibration is read at the pitch plus the octave shift, but not with vibrato:
        // the 60-cent vibrato case still expects levelOf(10000).
        const double expected = 0.236 * gain * levelOf(c.pitchCents + 1200.0 * c.octave);
        double prev = 0.0;
        int checked = 0;
        for (int i = 0; i < 4800; ++i)
        {
            const double x = rig.tick().mix;
            const double ph = c.vco == 1 ? rig.osc.phase1 : rig.osc.phase2;
            const double w = ph - prev + (ph < prev ? 1.0 : 0.0);
            prev = ph;
            // Samples within one increment of the edge at 0, the edge at 0.5 or the wrap are
            // skipped, since the BLEP corrections change them.
            if (i == 0 || ph < w || (ph > 0.5 - w && ph < 0.5 + w) || ph > 1.0 - w) continue;
            // The relative tolerance of 1e-12 means the plateau must match in value, not just in
            // shape.
            ASSERT_NEAR(std::abs(x), expected, 1e-12 * expected)
                << "vco " << c.vco << " pitch " << c.pitchCents << " vel " << c.velocity;
            ++checked;
        }
        EXPECT_GT(checked, 1000);
    }
}

TEST(Oscillators, NoiseIsDeterministicPinkFromSeed)
{
    Rig a, b;
    a.slot[zarnikp::slot::vco3_mix] = b.slot[zarnikp::slot::vco3_mix] = 1.0; // noise only
    // The same generator and seed as in the Random test, computed here independently.
    std::uint64_t state = 12345;
    double p[7] = {};
    double sum = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        state = (state * 1664525u + 1013904223u) % 4294967296u;
        const double u = double(state >> 8) / 8388608.0 - 1.0;
        // Six one-pole stages plus a term delayed by one sample (p[6] is read before it is set)
        // shape the white value into the pink reference.
        p[0] = 0.99886 * p[0] + 0.0555179 * u;
        p[1] = 0.99332 * p[1] + 0.0750759 * u;
        p[2] = 0.969 * p[2] + 0.153852 * u;
        p[3] = 0.8665 * p[3] + 0.3104856 * u;
        p[4] = 0.55 * p[4] + 0.5329522 * u;
        p[5] = -0.7616 * p[5] - 0.016898 * u;
        const double pink = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + 0.5362 * u;
        p[6] = 0.115926 * u;
        const double x = a.tick().mix;
        // The scaled pink value must match to 1e-15, and a second rig must match exactly, so the
        // noise depends only on the seed.
        ASSERT_NEAR(x, pink * 0.11 * 0.1124 / 0.33, 1e-15);
        ASSERT_EQ(x, b.tick().mix);
        sum += x * x;
    }
    // Guards against both rigs being silent, where the equalities would pass trivially.
    EXPECT_GT(sum, 0.0);
}

TEST(Oscillators, FoldBlendsInSineFolder)
{
    // With the folder fully wet the output is 0.25 sin((7f + 1) 4x) of the dry mixer signal.
    Rig dry, wet;
    for (Rig* r : {&dry, &wet}) r->slot[zarnikp::slot::vco1_mix] = 0.0;
    for (double f : {0.05, 0.4})
    {
        wet.in.fold = f;
        // The wet fraction reaches 1 at fold 0.1. Fold 0.05 blends half; fold 0.4 is fully wet,
        // with a sine argument of (7 * 0.4 + 1) * 4 = 15.2 times the dry signal.
        const double w = std::min(f / 0.1, 1.0);
        // Both rigs keep running across the two fold values, so their phases stay in step.
        for (int i = 0; i < 500; ++i)
        {
            const double x = dry.tick().mix;
            EXPECT_NEAR(wet.tick().mix, (1.0 - w) * x + 0.25 * w * std::sin((7.0 * f + 1.0) * 4.0 * x),
                        1e-15);
        }
    }
}

// The fast arithmetic must not change the sound audibly: a busy patch for one second both ways.
TEST(Oscillators, FastAndExactAgree)
{
    auto patch = [](Rig& r)
    {
        r.slot[zarnikp::slot::vco1_freq] = 0.45;
        r.slot[zarnikp::slot::vco2_freq] = 0.62;
        r.slot[zarnikp::slot::vco1_pw] = 0.3;
        r.slot[zarnikp::slot::vco1_mix] = 0.3;
        r.slot[zarnikp::slot::vco2_mix] = 0.8;
        r.slot[zarnikp::slot::vco3_mix] = 0.7;
        r.slot[zarnikp::slot::vco1_mod] = 0.2; // FM from the LFO
        r.slot[zarnikp::slot::vco1_modsrc] = 1.0;
        r.slot[zarnikp::slot::vco2_mod] = 0.8; // PWM from VCO 3
        r.slot[zarnikp::slot::vco2_modsrc] = 0.5;
        r.slot[zarnikp::slot::vco2_sync] = 1.0;  // sync
        r.slot[zarnikp::slot::vco3_shape] = 0.5; // VCO 3 sine
        r.slot[zarnikp::slot::vco3_envsrc] = 0.0;
        r.slot[zarnikp::slot::lfo_rate] = 0.3;
        r.slot[zarnikp::slot::lfo_shape] = 0.2;  // LFO sine
        r.slot[zarnikp::slot::lfo_intro] = 0.05; // intro 0.5 s
        r.slot[zarnikp::slot::vib_rate] = 0.4;
        r.slot[zarnikp::slot::vib_amount] = 0.3;
        r.slot[zarnikp::slot::tune] = 0.6;
        r.in.subLevel = 0.6;
        r.in.subMode = 0.0;
        r.in.fold = 0.3;
        r.in.env1 = 0.8;
        r.in.velocity = 90;
    };
    Rig fast, exact;
    patch(fast);
    patch(exact);
    Lfo lfoFast, lfoExact;
    double worstMix = 0.0, worstV3 = 0.0, worstLfo = 0.0;
    // Counts heap allocations from here to close(); the loop, including the tick and Lfo calls,
    // must make none.
    zarnik_test::AllocWindow window;
    for (int i = 0; i < 48000; ++i)
    {
        // The pitch rises 1500 cents over the second, so both arithmetics meet many pitch values.
        const double pitch = 4000.0 + 1500.0 * i / 48000.0;
        for (Rig* r : {&fast, &exact}) r->in.pitchCents = pitch;
        // Both rigs have the same slots, so one rate serves both.
        const double rate = Lfo::rateHz(fast.slot.data(), 120.0, 0);
        fast.in.lfoRateHz = exact.in.lfoRateHz = rate;
        // Each arithmetic has its own Lfo, so the LFO, fade and vibrato inputs differ only by
        // their arithmetic.
        fast.in.lfoOut = lfoFast.lfoValue<true>(rate, fast.slot[zarnikp::slot::lfo_shape], fast.dt);
        exact.in.lfoOut = lfoExact.lfoValue<false>(rate, exact.slot[zarnikp::slot::lfo_shape], exact.dt);
        fast.in.lfoFade = lfoFast.introFade(fast.slot[zarnikp::slot::lfo_intro], fast.dt);
        exact.in.lfoFade = lfoExact.introFade(exact.slot[zarnikp::slot::lfo_intro], exact.dt);
        fast.in.vibCents = lfoFast.vibrato<true>(fast.slot[zarnikp::slot::vib_rate],
                                                 fast.slot[zarnikp::slot::vib_amount], fast.dt);
        exact.in.vibCents = lfoExact.vibrato<false>(exact.slot[zarnikp::slot::vib_rate],
                                                    exact.slot[zarnikp::slot::vib_amount], exact.dt);
        const OscOutputs a = fast.tick<true>(), b = exact.tick<false>();
        worstMix = std::max(worstMix, std::abs(a.mix - b.mix));
        worstV3 = std::max(worstV3, std::abs(a.v3m - b.v3m));
        worstLfo = std::max(worstLfo, std::abs(fast.in.lfoOut - exact.in.lfoOut));
    }
    EXPECT_EQ(window.close(), 0u);
    std::printf("fast vs exact over 1 s: mix %.3g, V3m %.3g, LFO %.3g\n", worstMix, worstV3, worstLfo);
    // Fast and exact may differ, but by less than 1e-9 in the outputs and 1e-12 in the LFO.
    EXPECT_LT(worstMix, 1e-9);
    EXPECT_LT(worstV3, 1e-9);
    EXPECT_LT(worstLfo, 1e-12);
}

// The block plan takes what the slots, the velocity and (outside a glide) the pitch decide once; the
// planned bank renders every bit as the bank that takes them every sample, in both arithmetics.
struct PlanCase
{
    const char* name;
    std::vector<std::pair<int, double>> slots;
    // When true, the pitch is held and a bend of 1.5 semitones is passed to plan. When false, the
    // pitch glides and plan is told the pitch isn't fixed.
    bool pitchFixed;
};

template <bool Fast> void expectPlannedEqualsUnplanned(const PlanCase& c)
{
    Rig planned, plain;
    for (Rig* r : {&planned, &plain})
    {
        for (const auto& [i, v] : c.slots) r->slot[std::size_t(i)] = v;
        r->in.velocity = 90;
        r->in.pitchCents = 6000.0;
        r->in.bendSemis = c.pitchFixed ? 1.5 : 0.0;
        r->in.lfoRateHz = 3.0;
        r->in.subLevel = 0.4;
    }
    // Planned once before the loop with the same slots, velocity, pitch and bend that the inputs
    // carry; the plain rig never plans.
    planned.osc.plan<Fast>(planned.slot.data(), 90, c.pitchFixed, 6000.0, planned.in.bendSemis);
    for (int n = 0; n < 4800; ++n)
    {
        for (Rig* r : {&planned, &plain})
        {
            // Envelope, LFO and vibrato change every sample on both rigs, since the plan covers
            // only slots, velocity and a fixed pitch.
            r->in.env1 = r->in.env2 = 0.5 + 0.5 * std::sin(n * 0.01);
            r->in.lfoOut = std::sin(n * 0.003);
            r->in.vibCents = 20.0 * std::sin(n * 0.002);
            // A glide of 0.5 cents a sample that the plan must not freeze.
            if (!c.pitchFixed) r->in.pitchCents = 6000.0 + 0.5 * n;
        }
        const OscOutputs a = planned.tick<Fast>(), b = plain.tick<Fast>();
        // Exact equality: planning must not change a single bit of the output.
        ASSERT_EQ(a.mix, b.mix) << c.name << " " << n;
        ASSERT_EQ(a.v3m, b.v3m) << c.name << " " << n;
    }
}

TEST(Oscillators, PlannedBlockRendersAsTheCaches)
{
    namespace s = zarnikp::slot;
    // FM from its envelope on VCO 1 and from the LFO on VCO 2, velocity on both, VCO 3 heard.
    const std::vector<std::pair<int, double>> fm = {
        {s::vco1_mix, 0.0},    {s::vco2_mix, 1.0}, {s::vco3_mix, 0.2},   {s::key_octave, 0.8},
        {s::tune, 0.3},        {s::vel_vco1, 0.9}, {s::vel_vco3, 0.2},   {s::vco1_mod, 0.2},
        {s::vco2_modsrc, 1.0}, {s::vco2_mod, 0.3}, {s::vel_vco2mod, 0.1}};
    // The first two cases share the FM slots and differ only in gliding versus a held pitch with a
    // bend.
    const std::vector<PlanCase> cases = {
        {"FM from envelope and LFO, gliding", fm, false},
        {"the same with the pitch held and a bend", fm, true},
        {"PWM from a velocity-raised VCO 3 square, noise, sync",
         {{s::vco1_mix, 0.7},
          {s::vco1_mod, 0.8},
          {s::vco1_modsrc, 0.5},
          {s::vco1_pw, 0.05},
          {s::vco2_pw, 0.7},
          {s::vco2_mod, 0.9},
          {s::vco2_modsrc, 0.0},
          {s::vco3_shape, 1.0},
          {s::vco3_envsrc, 1.0},
          {s::vel_vco3, 0.9},
          {s::vco3_mix, 0.9},
          {s::vco2_sync, 1.0}},
         true},
        {"VCO 3 a sine in its LFO mode",
         {{s::vco3_lfomode, 1.0},
          {s::vco3_shape, 0.5},
          {s::vco3_mix, 0.0},
          {s::vco3_envsrc, 0.0},
          {s::vco2_modsrc, 0.5},
          {s::vco2_mod, 0.1}},
         true},
    };
    for (const PlanCase& c : cases)
    {
        // Each case runs in both arithmetics.
        expectPlannedEqualsUnplanned<false>(c);
        expectPlannedEqualsUnplanned<true>(c);
    }
}
