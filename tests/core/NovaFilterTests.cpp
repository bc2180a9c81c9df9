/*
 * Tests a per-voice filter whose cutoff comes from a knob map plus modulation, key tracking,
 * velocity and aftertouch shifts, and whose resonance comes from a knob and the cutoff. Its audio
 * path blends low-pass, high-pass and band-pass outputs and applies tanh saturation. Helpers in
 * the anonymous namespaces build a neutral slot array and wrap it in NovaCutoffInputs. They also
 * compute reference gains from the bilinear prototype and the output biquad's coefficients. The
 * tests compare the exact (false) and fast (true) template paths with closed forms and with each
 * other, and check that memo caches, reset, rate changes and per-sample calls leave results
 * unchanged and allocate nothing.
 */
#include "engine/NovaFilter.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

using zarnik::NovaCutoffInputs;
using zarnik::NovaFilter;

namespace
{

constexpr double kPi = 3.141592653589793;
using cd = std::complex<double>;

// Every slot the filter reads at its neutral setting: no modulation, no tracking, no velocity or
// aftertouch shift, low-pass mode.
std::array<double, 93> neutralSlots()
{
    // Value-initialised, so every slot not named below is 0; the bipolar settings sit at 0.5,
    // where expectedShift's a = 2 * 0.5 - 1 = 0 gives no shift.
    std::array<double, 93> s{};
    s[NovaFilter::kSlotCutoff] = 0.0;
    s[NovaFilter::kSlotRes] = 0.0;
    s[NovaFilter::kSlotMode] = 0.0;
    s[NovaFilter::kSlotModSrc] = 0.0;
    // ModDepth 0.5 is the centre depth that ModulatedPosition shows adds no modulation.
    s[NovaFilter::kSlotModDepth] = 0.5;
    s[NovaFilter::kSlotBandPass] = 0.0;
    s[NovaFilter::kSlotVelCutoff] = 0.5;
    s[NovaFilter::kSlotVelMode] = 0.5;
    s[NovaFilter::kSlotAtVcf] = 0.5;
    s[NovaFilter::kSlotTrack] = 0.5;
    s[NovaFilter::kSlotCentre] = 63.0 / 127.0; // lround(127 * centre) = 63: no note shift
    return s;
}

NovaCutoffInputs inputsFor(const std::array<double, 93>& s)
{
    NovaCutoffInputs in{};
    // The inputs hold a pointer into the caller's array, so the array must outlive the struct, and
    // later writes to it are seen through the struct.
    in.slot = s.data();
    in.env2 = 0.0;
    in.miniShape = 0.0;
    in.envBlend = 0.0;
    in.v3m = 0.0;
    in.lfoOut = 0.0;
    // Note 60 with the neutral centre maps to tracked note 60, and velocity 100 has no effect
    // while the velocity settings stay at 0.5.
    in.note = 60;
    in.velocity = 100;
    in.pressure = 0;
    return in;
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Undo the output saturation tanh(0.53 x) / 0.53.
double unsat(double y)
{
    // Defined only for |y| < 1/0.53 (about 1.887), the ceiling the saturation itself can reach;
    // atanh diverges at that bound.
    return std::atanh(0.53 * y) / 0.53;
}

// The trapezoidal state-variable filter is the bilinear transform of the analogue prototype with a
// prewarped cutoff, so its response at f is the prototype's at s = j tan(pi f/fs) / tan(pi fc/fs).
struct SvfResponse
{
    cd lp, bp, hp;
};
SvfResponse svfResponse(double f, double fc, double fs, double q)
{
    // At f = fc the two tangents cancel and s = j, so d = j/q and both |lp| and |bp| equal q; for
    // q = 4 that is the band-pass peak of 4.0 checked later.
    const cd s(0.0, std::tan(kPi * f / fs) / std::tan(kPi * fc / fs));
    // Prototype denominator s^2 + s/q + 1, shared by all three outputs.
    const cd d = s * s + s / q + 1.0;
    // Numerators 1, s and s^2 give the low-, band- and high-pass responses.
    return {1.0 / d, s / d, s * s / d};
}

cd biquadResponse(const NovaFilter::BiquadCoeffs& c, double f, double fs)
{
    // z1 is z^-1 on the unit circle: f = 0 gives z1 = 1, so the gain is (b0+b1+b2)/(1+a1+a2), and
    // f = fs/2 gives z1 = -1, so the numerator is b0 - b1 + b2; the rate test checks exactly these
    // two forms.
    const cd z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

// Gain of the whole filter for a small sine at f: settle 0.1 s, then correlate over 0.2 s (a whole
// number of periods for the frequencies used here).
template <bool Fast>
double measureGain(NovaFilter& flt, const std::array<double, 93>& s, double f, double fc, double q,
                   int velocity = 100)
{
    // process runs at the inner rate (host rate times oversampling), so the sine's phase must
    // advance at that rate.
    const double fs = flt.innerRate();
    const double amp = 1e-3; // small enough that the output saturation is negligible
    // Settling lets the transient from the zero initial state decay before correlation starts.
    const int settle = static_cast<int>(0.1 * fs);
    // At a 96 kHz inner rate n = 19200; 0.2 s holds 25 periods of 125 Hz and 200 of 1 kHz, so the
    // sums carry no partial-period bias.
    const int n = static_cast<int>(std::lround(0.2 * fs));
    double re = 0.0, im = 0.0;
    for (int i = 0; i < settle + n; ++i)
    {
        const double ph = 2.0 * kPi * f * static_cast<double>(i) / fs;
        const double y = flt.process<Fast>(amp * std::sin(ph), fc, q, s.data(), velocity);
        if (i >= settle)
        {
            // For y = G amp sin(ph + phi), re tends to n G amp sin(phi) / 2 and im to n G amp
            // cos(phi) / 2, whatever the phase shift.
            re += y * std::cos(ph);
            im += y * std::sin(ph);
        }
    }
    // hypot(re, im) = n G amp / 2, so multiplying by 2/n and dividing by amp leaves the gain G; a
    // unity-gain filter gives 1.
    return 2.0 * std::hypot(re, im) / static_cast<double>(n) / amp;
}

// A deterministic test signal with energy across the band.
std::vector<double> testSignal(int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    // A fixed seed makes every call return the same samples, so runs and filters see identical
    // input.
    unsigned state = 12345u;
    for (int i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which makes this a linear congruential step.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1), so noise lies in [-0.5, 0.5).
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        // A slow sine of amplitude 0.3 plus noise of at most 0.1 keeps |x| below 0.4.
        x[static_cast<std::size_t>(i)] = 0.3 * std::sin(0.01 * i) + 0.2 * noise;
    }
    return x;
}

} // namespace

// ---- Tables ----

TEST(NovaFilterTables, EndValuesMatchTheirStatedMeaning)
{
    using namespace zarnik;
    // The first two map entries are both 40 Hz, so the map is flat over its first interval; that
    // is why knob positions -0.3 and 0.025 give the same frequency later.
    EXPECT_NEAR(std::exp2(VCF_MAP_F_LOG[0]), 40.0, 1e-9);
    EXPECT_NEAR(std::exp2(VCF_MAP_F_LOG[1]), 40.0, 1e-9);
    // The top entry is 22000 Hz, above the 16750 Hz limit at 48 kHz x2, so cutoffHz must clamp it.
    EXPECT_NEAR(std::exp2(VCF_MAP_F_LOG.back()), 22000.0, 1e-8);
    EXPECT_EQ(ENV2VCF_DV.back(), 0.75);
    EXPECT_EQ(VCF_Q.front(), 0.46);
    // Knob positions must strictly increase so a lookup finds one interval; frequencies may only
    // not decrease, because the first two coincide.
    for (std::size_t i = 1; i < VCF_MAP_V.size(); ++i)
    {
        EXPECT_LT(VCF_MAP_V[i - 1], VCF_MAP_V[i]);
        EXPECT_LE(VCF_MAP_F_LOG[i - 1], VCF_MAP_F_LOG[i]);
    }
    // Tracking columns are 6 notes apart; the later test places them from 36 to 96.
    for (std::size_t i = 1; i < TRK_NOTES.size(); ++i) EXPECT_EQ(TRK_NOTES[i] - TRK_NOTES[i - 1], 6.0);
    for (double v : TRK_SHIFT[3]) EXPECT_EQ(v, 0.0); // the 0.5 row is "no tracking"
}

// ---- Rate constants ----

TEST(NovaFilterRate, FcMaxAtCommonRates)
{
    struct Case
    {
        double rate;
        int os;
    };
    const Case cases[] = {{48000, 2}, {48000, 1},  {44100, 1},  {44100, 2}, {96000, 1},
                          {96000, 2}, {192000, 1}, {192000, 2}, {22050, 1}, {32000, 1}};
    for (const Case& c : cases)
    {
        NovaFilter f;
        f.setRate(c.rate, c.os);
        const double inner = c.rate * c.os;
        // The expected limit is 16750 Hz scaled by (rate/48000)^0.16, capped at 0.45 of the inner
        // rate. At 22050 x1 the first term is about 14790 Hz but the cap is 9922.5 Hz, so the cap
        // wins.
        const double expected = std::min(16750.0 * std::pow(c.rate / 48000.0, 0.16), 0.45 * inner);
        EXPECT_NEAR(f.fcMax(), expected, 1e-9) << c.rate << " x" << c.os;
        EXPECT_EQ(f.innerRate(), inner);
        EXPECT_LT(f.fcMax(), 0.5 * inner); // the tangent stays finite
    }
    NovaFilter f;
    f.setRate(48000, 2);
    EXPECT_NEAR(f.fcMax(), 16750.0, 1e-9);
    f.setRate(22050, 1); // the Nyquist limit is the tighter one here
    EXPECT_NEAR(f.fcMax(), 0.45 * 22050.0, 1e-9);
    f.setRate(48000, 7); // any factor other than 1 selects 2
    EXPECT_EQ(f.oversampling(), 2);
    // The inner rate follows the corrected factor: 48000 * 2.
    EXPECT_EQ(f.innerRate(), 96000.0);
}

TEST(NovaFilterRate, OutputBiquadIsButterworthAtFixedFractionOfHostRate)
{
    const std::pair<double, int> cases[] = {{44100, 1}, {48000, 1}, {48000, 2}, {96000, 2}, {192000, 1}};
    for (auto [rate, os] : cases)
    {
        NovaFilter f;
        f.setRate(rate, os);
        const auto& c = f.biquad();
        const double inner = f.innerRate();
        EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2), 1.0, 1e-12) << rate; // DC gain 1
        // The corner is 25/64 of the host rate, for example 18750 Hz at 48 kHz. There a
        // Butterworth section is down to 1/sqrt(2), and the corner tracks the host rate, not the
        // inner rate.
        const double corner = 0.390625 * rate;
        EXPECT_NEAR(std::abs(biquadResponse(c, corner, inner)), 1.0 / std::sqrt(2.0), 1e-8) << rate;
        const double above = 0.5 * (corner + 0.5 * inner); // between the corner and the internal Nyquist
        EXPECT_LT(std::abs(biquadResponse(c, above, inner)), std::abs(biquadResponse(c, corner, inner)));
        EXPECT_NEAR(c.b0 - c.b1 + c.b2, 0.0, 1e-12); // zero at the internal Nyquist frequency
    }
}

// ---- Cutoff ----

TEST(NovaFilterCutoff, NeutralKnobZeroGives40HzTimesDetune)
{
    // Knob 0 falls in the flat 40 Hz start of the map, and every shift is neutral.
    auto s = neutralSlots();
    NovaFilter f;
    f.setRate(48000, 2);
    const NovaCutoffInputs in = inputsFor(s);
    // The exact path gives 40 * 1.0273 = 41.092 Hz; the fast path must reach the same value within
    // 1e-9.
    EXPECT_NEAR(f.cutoffHz<false>(in), 40.0 * 1.0273, 1e-9);
    EXPECT_NEAR(f.cutoffHz<true>(in), 41.092, 1e-9);
}

TEST(NovaFilterCutoff, KnobMapFollowsTableInLogFrequency)
{
    struct Case
    {
        double pos, log2Hz;
    };
    // Positions below the first interval or above 1 read the end values. Position 0.3125 lies a
    // quarter of the way between two nodes, and its expected value is interpolated in log2 Hz, not
    // in Hz.
    const Case cases[] = {
        {-0.3, 5.321928094887363}, {0.025, 5.321928094887363},
        {0.5, 10.395925989218853}, {0.3125, lerp(7.5953144036530595, 8.396012021479141, 0.25)},
        {0.9, 13.799402719307261}, {1.0, 14.425215903299383},
        {1.7, 14.425215903299383},
    };
    NovaFilter f;
    for (const Case& c : cases)
    {
        // baseHz gives the map value without the fcMax limit, so position 1 yields the full 22000
        // Hz here.
        EXPECT_NEAR(f.baseHz<false>(c.pos), std::exp2(c.log2Hz), 1e-9 * std::exp2(c.log2Hz)) << c.pos;
        EXPECT_NEAR(f.baseHz<true>(c.pos), std::exp2(c.log2Hz), 1e-9 * std::exp2(c.log2Hz)) << c.pos;
        // Dropping the memos keeps each case from starting on the previous case's cached lookup.
        f.clearMemos();
    }
}

TEST(NovaFilterCutoff, KnobAtOneIsLimitedToFcMax)
{
    const std::pair<double, int> rates[] = {{48000, 2}, {44100, 1}, {44100, 2}, {96000, 1}, {192000, 2}};
    for (auto [rate, os] : rates)
    {
        auto s = neutralSlots();
        // Knob 1 maps to 22000 Hz, above every limit tested here.
        s[NovaFilter::kSlotCutoff] = 1.0;
        NovaFilter f;
        f.setRate(rate, os);
        // The clamp must land exactly on fcMax at each rate, not merely near it.
        EXPECT_DOUBLE_EQ(f.cutoffHz<false>(inputsFor(s)), f.fcMax()) << rate;
    }
    auto s = neutralSlots();
    s[NovaFilter::kSlotCutoff] = 1.0;
    NovaFilter f;
    f.setRate(48000, 2);
    EXPECT_DOUBLE_EQ(f.cutoffHz<false>(inputsFor(s)), 16750.0);
}

TEST(NovaFilterCutoff, NeverBelow20Hz)
{
    auto s = neutralSlots();
    s[NovaFilter::kSlotTrack] = 0.0; // -9.7 octaves at note 96
    // With setting 0 and full pressure, aftertouch adds a negative shift on top of the tracking
    // shift.
    s[NovaFilter::kSlotAtVcf] = 0.0;
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    in.note = 96;
    in.pressure = 127;
    // The summed shifts would put the cutoff far below 20 Hz; both paths must return the 20 Hz
    // floor exactly.
    EXPECT_EQ(f.cutoffHz<false>(in), 20.0);
    EXPECT_EQ(f.cutoffHz<true>(in), 20.0);
}

TEST(NovaFilterCutoff, ModulatedPosition)
{
    const double d075 = 0.4999756757639411 / 0.75;                                  // depth at 0.75
    // Half-way between the two table values either side of depth 0.625, divided by 0.75 like d075.
    const double d0625 = lerp(0.2627207421295872, 0.35229619283176816, 0.5) / 0.75; // at 0.625
    struct Case
    {
        const char* what;
        double src, dp, cut, env2, shape, blend, v3m, lfo, expected;
    };
    // Each expected position is cut plus the depth term times the room toward the end it moves to:
    // 1 - cut above depth 0.5, cut below. For example, cut 0.4, depth 0.75 and env2 0.5 give 0.4 +
    // d075 * 0.5^4 * 0.6. The last case expects -0.15, so position is not held inside 0..1.
    const Case cases[] = {
        {"full env depth reaches the top", 0.0, 1.0, 0.3, 1.0, 0.0, 0.0, 0, 0, 1.0},
        {"full negative depth reaches the bottom", 0.0, 0.0, 0.3, 1.0, 0.0, 0.0, 0, 0, 0.0},
        {"centre depth is no modulation", 0.0, 0.5, 0.3, 1.0, 0.0, 0.0, 0, 0, 0.3},
        {"env2 enters as its fourth power", 0.0, 0.75, 0.4, 0.5, 0.0, 0.0, 0, 0, 0.4 + d075 * 0.0625 * 0.6},
        {"negative depth scales with the room below", 0.0, 0.25, 0.6, 0.8, 0.0, 0.0, 0, 0,
         0.6 - d075 * 0.4096 * 0.6},
        {"depth between table nodes", 0.0, 0.625, 0.2, 1.0, 0.0, 0.0, 0, 0, 0.2 + d0625 * 0.8},
        {"Mini envelope at blend 1", 0.0, 1.0, 0.5, 0.9, 0.3, 1.0, 0, 0, 0.5 + 0.3 * 0.5},
        {"blended envelopes", 0.0, 1.0, 0.5, 0.9, 0.3, 0.25, 0, 0, 0.5 + (0.75 * 0.6561 + 0.25 * 0.3) * 0.5},
        {"VCO 3", 0.5, 1.0, 0.5, 1.0, 0.0, 0.0, 0.8, -1.0, 0.5 + 0.8 * 0.5 * 0.5},
        {"VCO 3 from the lower threshold", 0.275, 0.0, 0.5, 1.0, 0.0, 0.0, 0.8, -1.0, 0.5 - 0.8 * 0.5 * 0.5},
        {"LFO", 1.0, 0.0, 0.5, 1.0, 0.0, 0.0, 0.8, -1.0, 0.5 + 0.5 * 0.5},
        {"LFO from the upper threshold", 0.725, 1.0, 0.1, 1.0, 0.0, 0.0, 0.8, -1.0, 0.1 - 0.5 * 0.5},
    };
    for (const Case& c : cases)
    {
        auto s = neutralSlots();
        // In these cases src 0 selects the envelopes, 0.275 and 0.5 select the v3m input, and
        // 0.725 and 1.0 select the LFO.
        s[NovaFilter::kSlotModSrc] = c.src;
        s[NovaFilter::kSlotModDepth] = c.dp;
        s[NovaFilter::kSlotCutoff] = c.cut;
        NovaCutoffInputs in = inputsFor(s);
        in.env2 = c.env2;
        in.miniShape = c.shape;
        in.envBlend = c.blend;
        in.v3m = c.v3m;
        in.lfoOut = c.lfo;
        NovaFilter f;
        // A fresh filter per case keeps any memo from an earlier case out of the result.
        EXPECT_NEAR(f.position<false>(in), c.expected, 1e-12) << c.what;
    }
}

TEST(NovaFilterCutoff, FullEnvelopeDepthDrivesCutoffToTheLimit)
{
    auto s = neutralSlots();
    s[NovaFilter::kSlotModDepth] = 1.0;
    s[NovaFilter::kSlotCutoff] = 0.3;
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    in.env2 = 1.0;
    // Full envelope at full depth drives the position to 1; its 22000 Hz is held to the 16750 Hz
    // limit.
    EXPECT_DOUBLE_EQ(f.cutoffHz<false>(in), 16750.0);
    in.env2 = 0.0; // the envelope closed: back to the knob
    EXPECT_NEAR(f.cutoffHz<false>(in), 1.0273 * std::exp2(7.5953144036530595), 1e-9);
}

// ---- Key tracking ----

TEST(NovaFilterTracking, NoTrackingAtHalf)
{
    // A tracking amount of 0.5 must give exactly zero shift for every MIDI note.
    for (int note = 0; note < 128; ++note) EXPECT_EQ(NovaFilter::trackShift(note, 0.5), 0.0) << note;
    auto s = neutralSlots();
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    // Note -1 (a voice that never played) also yields the neutral 41.092 Hz.
    for (int note : {-1, 0, 36, 61, 96, 127})
    {
        in.note = note;
        EXPECT_NEAR(f.cutoffHz<false>(in), 41.092, 1e-9) << note;
    }
}

TEST(NovaFilterTracking, TableNodesAreExact)
{
    // At every row and column node the interpolation must reproduce the stored value, with no
    // spline overshoot.
    for (std::size_t r = 0; r < zarnik::TRK_AMT.size(); ++r)
        for (std::size_t c = 0; c < zarnik::TRK_NOTES.size(); ++c)
            EXPECT_NEAR(NovaFilter::trackShift(static_cast<int>(zarnik::TRK_NOTES[c]), zarnik::TRK_AMT[r]),
                        zarnik::TRK_SHIFT[r][c], 1e-12)
                << "row " << r << " column " << c;
}

TEST(NovaFilterTracking, FullTrackingAtNote96)
{
    auto s = neutralSlots();
    s[NovaFilter::kSlotTrack] = 1.0;
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    in.note = 96;
    const double expected = 41.092 * std::exp2(4.930790485238138);
    EXPECT_NEAR(f.cutoffHz<false>(in), expected, 1e-9 * expected);
    EXPECT_NEAR(f.cutoffHz<true>(in), expected, 1e-9 * expected);
}

TEST(NovaFilterTracking, CatmullRomBetweenNotesLinearBetweenRows)
{
    // Uniform Catmull-Rom through four neighbouring columns.
    auto catmull = [](double p0, double p1, double p2, double p3, double t)
    {
        // A uniform Catmull-Rom segment: it passes through p1 at t = 0 and through p2 at t = 1.
        return 0.5 * (2.0 * p1 + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                      (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
    };
    const auto& T = zarnik::TRK_SHIFT;
    // Note 63 lies half-way from column 60 (index 4) to 66; track 0.8 is 0.4 of the way from row 5 to 6.
    const double lo = catmull(T[5][3], T[5][4], T[5][5], T[5][6], 0.5);
    const double hi = catmull(T[6][3], T[6][4], T[6][5], T[6][6], 0.5);
    EXPECT_NEAR(NovaFilter::trackShift(63, 0.8), lerp(lo, hi, 0.4), 1e-12);
    // Note 80 (a third of the way from 78 to 84) on row 1 exactly.
    EXPECT_NEAR(NovaFilter::trackShift(80, 0.25), catmull(T[1][6], T[1][7], T[1][8], T[1][9], 1.0 / 3.0),
                1e-12);
    // Outside 36..96 the end columns.
    EXPECT_NEAR(NovaFilter::trackShift(20, 1.0), T[7][0], 1e-12);
    // Note 120 lies past the last column, 96, so it reads column 10 unchanged.
    EXPECT_NEAR(NovaFilter::trackShift(120, 0.0), T[0][10], 1e-12);
    // Beyond the row range the end rows.
    EXPECT_NEAR(NovaFilter::trackShift(60, -0.5), T[0][4], 1e-12);
    EXPECT_NEAR(NovaFilter::trackShift(60, 1.5), T[7][4], 1e-12);
}

TEST(NovaFilterTracking, CentreShiftsTheNoteTheTableSees)
{
    EXPECT_EQ(NovaFilter::trackedNote(-1, 1.0), 60); // never played
    EXPECT_EQ(NovaFilter::trackedNote(-1, 0.0), 60);
    EXPECT_EQ(NovaFilter::trackedNote(60, 63.0 / 127.0), 60);
    // lround(127 * 69/127) = 69, so the note moves by 69 - 63 = 6, from 60 to 66.
    EXPECT_EQ(NovaFilter::trackedNote(60, 69.0 / 127.0), 66);
    // Centre 0 moves the note by 0 - 63, from 72 to 9.
    EXPECT_EQ(NovaFilter::trackedNote(72, 0.0), 9);
    // Centre 1 moves the note by 127 - 63, from 0 to 64.
    EXPECT_EQ(NovaFilter::trackedNote(0, 1.0), 64);
    // 0.496063 * 127 is just under 63 and rounds to 63, so the default is the no-shift centre.
    EXPECT_EQ(NovaFilter::trackedNote(60, 0.496063), 60); // the parameter's default

    auto s = neutralSlots();
    s[NovaFilter::kSlotTrack] = 0.75;
    s[NovaFilter::kSlotCentre] = 69.0 / 127.0;
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    in.note = 60;
    const double expected = 41.092 * std::exp2(zarnik::TRK_SHIFT[5][5]); // row 0.75, column 66
    EXPECT_NEAR(f.cutoffHz<false>(in), expected, 1e-9 * expected);
    in.note = -1; // a voice that never played ignores the centre
    // Note -1 becomes 60, column 4, so the centre offset has no effect.
    EXPECT_NEAR(f.cutoffHz<false>(in), 41.092 * std::exp2(zarnik::TRK_SHIFT[5][4]), 1e-9);
}

// ---- Velocity and aftertouch ----

namespace
{
struct ShiftTables
{
    // x holds the five column positions. In expectedShift, p05 is used for a in (0, 0.5], a blend
    // of p05 and p1 above 0.5, and m1 for negative a.
    const std::array<double, 5>& x;
    const std::array<double, 5>& p05;
    const std::array<double, 5>& p1;
    const std::array<double, 5>& m1;
};

// Expected shift for a bipolar setting at column index c (or half-way to the next for mid = true).
double expectedShift(const ShiftTables& t, double setting, std::size_t c, bool mid)
{
    // With mid set, the mean of two neighbouring columns is what linear interpolation gives
    // half-way between them.
    auto at = [&](const std::array<double, 5>& y) { return mid ? 0.5 * (y[c] + y[c + 1]) : y[c]; };
    // A setting of 0..1 maps to a = -1..1. For example, 0.875 gives a = 0.75, half-way from p05 to
    // p1; 0.625 gives a = 0.25, half of p05; 0.25 gives a = -0.5, half of m1; 0.5 gives zero.
    const double a = 2.0 * setting - 1.0;
    if (a > 0.5) return lerp(at(t.p05), at(t.p1), 2.0 * (a - 0.5));
    if (a > 0.0) return 2.0 * a * at(t.p05);
    if (a < 0.0) return -a * at(t.m1);
    return 0.0;
}

void checkShiftFunction(double (*fn)(int, double), const ShiftTables& t, const char* name)
{
    // The settings cover both signs, the branch points at a = 0 and a = 0.5, a point between them
    // and both ends.
    const double settings[] = {0.0, 0.25, 0.4, 0.5, 0.6, 0.625, 0.75, 0.875, 1.0};
    for (double setting : settings)
    {
        for (std::size_t c = 0; c < 5; ++c)
        {
            const int v = static_cast<int>(t.x[c]);
            EXPECT_NEAR(fn(v, setting), expectedShift(t, setting, c, false), 1e-12)
                << name << " setting " << setting << " at " << v;
        }
        for (std::size_t c = 0; c < 4; ++c)
        {
            const int v = static_cast<int>(0.5 * (t.x[c] + t.x[c + 1])); // 16/17, 48, 80, 111/112
            // Half-way points that are not whole numbers cannot be passed as an int, so those
            // intervals are skipped.
            if (0.5 * (t.x[c] + t.x[c + 1]) != static_cast<double>(v)) continue;
            EXPECT_NEAR(fn(v, setting), expectedShift(t, setting, c, true), 1e-12)
                << name << " setting " << setting << " at " << v;
        }
        // Beyond the table: the end columns.
        EXPECT_NEAR(fn(static_cast<int>(t.x[0]) - 1, setting), expectedShift(t, setting, 0, false), 1e-12);
        // 200 lies past any MIDI value and must read the last column.
        EXPECT_NEAR(fn(200, setting), expectedShift(t, setting, 4, false), 1e-12);
    }
}
} // namespace

TEST(NovaFilterShifts, VelocityAtNodesAndBetween)
{
    using namespace zarnik;
    checkShiftFunction(&NovaFilter::velocityShift, {VEL_X, VEL_CUT_P05, VEL_CUT_P1, VEL_CUT_M1}, "velocity");
    EXPECT_NEAR(NovaFilter::velocityShift(127, 1.0), 3.727883135377253, 1e-15);
    EXPECT_NEAR(NovaFilter::velocityShift(64, 0.0), -2.008993824658699, 1e-15);
    // A setting of 0.5 is neutral even at the top velocity.
    EXPECT_EQ(NovaFilter::velocityShift(127, 0.5), 0.0);
}

TEST(NovaFilterShifts, AftertouchAtNodesAndBetween)
{
    using namespace zarnik;
    checkShiftFunction(&NovaFilter::aftertouchShift, {AT_X, AT_CUT_P05, AT_CUT_P1, AT_CUT_M1}, "aftertouch");
    EXPECT_NEAR(NovaFilter::aftertouchShift(96, 0.75), 2.202194036624178, 1e-15);
    // Zero pressure gives no shift even at the full setting.
    EXPECT_EQ(NovaFilter::aftertouchShift(0, 1.0), 0.0);
}

TEST(NovaFilterShifts, ShiftsAddInOctavesAtTheCutoff)
{
    auto s = neutralSlots();
    s[NovaFilter::kSlotVelCutoff] = 1.0;
    s[NovaFilter::kSlotAtVcf] = 0.0;
    s[NovaFilter::kSlotTrack] = 0.625;
    s[NovaFilter::kSlotCutoff] = 0.5;
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    in.note = 72;
    in.velocity = 96;
    in.pressure = 32;
    // The three octave shifts for these inputs add. The cutoff is then the map value at knob 0.5
    // (log2 Hz 10.3959) times 1.0273 times 2 to their sum.
    const double shift = 2.9065536161697807 - 0.8354559808418999 + 0.863016909094771;
    const double expected = std::exp2(10.395925989218853) * 1.0273 * std::exp2(shift);
    EXPECT_NEAR(f.cutoffHz<false>(in), expected, 1e-9 * expected);
    EXPECT_NEAR(f.cutoffHz<true>(in), expected, 1e-9 * expected);
}

// ---- Resonance ----

TEST(NovaFilterResonance, QFromKnobAndCutoff)
{
    // Q at full resonance and 1347 Hz, where the knob's table value is used as is.
    const double top = 10.588378480914999;
    struct Case
    {
        double res, fc, expected;
    };
    // Below 1347 Hz the excess over 0.46 scales by (fc/1347)^0.156, above it by (fc/1347)^0.276,
    // and the result is capped at 16. For example, knob 1 at 16000 Hz gives 0.46 + 11.88^0.276 *
    // 10.13, about 20.5, so the cap applies. Knob 0 gives 0.46 at any fc.
    const Case cases[] = {
        {1.0, 1347.0, top},
        {1.0, 100.0, 0.46 + std::pow(100.0 / 1347.0, 0.156) * (top - 0.46)},
        {1.0, 20.0, 0.46 + std::pow(20.0 / 1347.0, 0.156) * (top - 0.46)},
        {1.0, 5000.0, 0.46 + std::pow(5000.0 / 1347.0, 0.276) * (top - 0.46)},
        {1.0, 16000.0, 16.0}, // limited
        {0.0, 100.0, 0.46},
        {0.0, 16000.0, 0.46},
        {0.55, 1347.0, lerp(1.762820679914082, 2.6384517808070753, 0.5)},
        {0.75, 600.0, 0.46 + std::pow(600.0 / 1347.0, 0.156) * (4.830219047841011 - 0.46)},
    };
    for (const Case& c : cases)
    {
        // Each case uses a fresh filter and checks both paths against the same closed form.
        NovaFilter f;
        f.setRate(48000, 2);
        EXPECT_NEAR(f.resonanceQ<false>(c.res, c.fc), c.expected, 1e-12) << c.res << " " << c.fc;
        EXPECT_NEAR(f.resonanceQ<true>(c.res, c.fc), c.expected, 1e-12) << c.res << " " << c.fc;
    }
}

// ---- Filter responses ----

TEST(NovaFilterResponse, MatchesBilinearPrototype)
{
    enum Out
    {
        kLow,
        kHigh,
        kBand
    };
    struct Case
    {
        const char* what;
        Out out;
        double rate;
        int os;
        double fc, q, f;
    };
    const Case cases[] = {
        {"LP well below fc", kLow, 48000, 2, 1000, 0.7071, 125},
        {"LP at fc", kLow, 48000, 2, 1000, 0.7071, 1000},
        {"LP 4 fc", kLow, 48000, 2, 1000, 0.7071, 4000},
        {"LP 8 fc", kLow, 48000, 2, 1000, 0.7071, 8000},
        {"LP resonant at fc", kLow, 48000, 2, 1000, 8.0, 1000},
        {"LP near the biquad corner", kLow, 48000, 1, 15000, 0.7071, 17500},
        {"HP well above fc", kHigh, 48000, 2, 1000, 0.7071, 8000},
        {"HP fc/8", kHigh, 48000, 2, 1000, 0.7071, 125},
        {"HP fc/4", kHigh, 48000, 2, 1000, 0.7071, 250},
        {"BP at fc, x2", kBand, 48000, 2, 8000, 2.0, 8000},
        {"BP at fc, x1", kBand, 48000, 1, 8000, 2.0, 8000},
        {"BP below, x2", kBand, 48000, 2, 8000, 2.0, 6400},
        {"BP above, x1", kBand, 48000, 1, 8000, 2.0, 10000},
    };
    for (const Case& c : cases)
    {
        auto s = neutralSlots();
        // Mode 1 selects the high-pass; the band-pass slot overrides the mode when set.
        s[NovaFilter::kSlotMode] = c.out == kHigh ? 1.0 : 0.0;
        s[NovaFilter::kSlotBandPass] = c.out == kBand ? 1.0 : 0.0;
        NovaFilter f;
        f.setRate(c.rate, c.os);
        const double fs = f.innerRate();
        const SvfResponse h = svfResponse(c.f, c.fc, fs, c.q);
        // The low-pass is expected through the output biquad and the high-pass without it. The
        // band-pass is mixed with its value one host sample earlier, so its delay uses the host
        // rate even at x2.
        cd expected;
        if (c.out == kLow)
            expected = h.lp * biquadResponse(f.biquad(), c.f, fs);
        else if (c.out == kHigh)
            expected = h.hp;
        else // 0.75 now + 0.25 one host sample ago
            expected = h.bp * (0.75 + 0.25 * std::polar(1.0, -2.0 * kPi * c.f / c.rate));
        // measureGain's 1e-3 amplitude keeps the output tanh effectively linear, so the measured
        // value is the linear response.
        const double measured = measureGain<false>(f, s, c.f, c.fc, c.q);
        // The tolerance is relative above unity gain and absolute 1e-4 below it.
        EXPECT_NEAR(measured, std::abs(expected), 1e-4 * std::max(1.0, std::abs(expected))) << c.what;
    }
}

TEST(NovaFilterResponse, LowPassAndHighPassSlopes)
{
    auto gain = [](double mode, double f)
    {
        auto s = neutralSlots();
        s[NovaFilter::kSlotMode] = mode;
        NovaFilter flt;
        flt.setRate(48000, 2);
        return measureGain<false>(flt, s, f, 1000.0, 0.7071);
    };
    // 20 log10(2) is about 6.02 dB per octave, so twice that is the 12 dB slope of a second-order
    // section.
    const double dbPerOct = 20.0 * std::log10(2.0);
    // Low-pass: flat well below, 12 dB/octave well above.
    EXPECT_NEAR(gain(0.0, 125), 1.0, 0.005);
    // 4 kHz and 8 kHz are far enough above the 1 kHz cutoff for the asymptotic slope to hold
    // within 0.6 dB.
    EXPECT_NEAR(20.0 * std::log10(gain(0.0, 4000) / gain(0.0, 8000)), 2 * dbPerOct, 0.6);
    // High-pass: the reverse.
    EXPECT_NEAR(gain(1.0, 8000), 1.0, 0.005);
    EXPECT_NEAR(20.0 * std::log10(gain(1.0, 250) / gain(1.0, 125)), 2 * dbPerOct, 0.6);
}

TEST(NovaFilterResponse, BandPassPeaksNearCutoff)
{
    auto gain = [](double f)
    {
        auto s = neutralSlots();
        s[NovaFilter::kSlotBandPass] = 1.0;
        s[NovaFilter::kSlotMode] = 0.7; // ignored with the band-pass on
        NovaFilter flt;
        flt.setRate(48000, 2);
        return measureGain<false>(flt, s, f, 2000.0, 4.0);
    };
    const double peak = gain(2000);
    EXPECT_NEAR(peak, 4.0, 0.05); // Q times a delay mix that is ~1 at low frequency
    // Gains 20% below and 25% above fc must fall by at least a third, and 1950 and 2050 Hz show
    // the maximum is not offset by a few tens of Hz.
    EXPECT_GT(peak, 1.5 * gain(1600));
    EXPECT_GT(peak, 1.5 * gain(2500));
    EXPECT_GT(peak, gain(1950));
    EXPECT_GT(peak, gain(2050));
}

TEST(NovaFilterResponse, ModeMixIsLinearBetweenBiquadLowPassAndHighPass)
{
    struct Case
    {
        const char* what;
        double mode, velMode;
        int velocity;
        double md;
    };
    // The expected mix md is mode plus (2 * velMode - 1) * (velocity/127)^1.5, applied only when
    // that factor is positive, and capped at 1. For example, 0.9 + (100/127)^1.5 exceeds 1, so the
    // high-pass case is clamped.
    const Case cases[] = {
        {"notch", 0.5, 0.5, 100, 0.5},
        {"velocity moves toward high-pass", 0.2, 0.75, 64, 0.2 + 0.5 * std::pow(64.0 / 127.0, 1.5)},
        {"full velocity mode", 0.0, 1.0, 127, 1.0},
        {"negative velocity setting does nothing", 0.3, 0.0, 127, 0.3},
        {"clamped at high-pass", 0.9, 1.0, 100, 1.0},
    };
    const std::vector<double> x = testSignal(4000);
    for (const Case& c : cases)
    {
        auto lpS = neutralSlots();
        auto hpS = neutralSlots();
        hpS[NovaFilter::kSlotMode] = 1.0;
        auto mixS = neutralSlots();
        mixS[NovaFilter::kSlotMode] = c.mode;
        mixS[NovaFilter::kSlotVelMode] = c.velMode;
        NovaFilter lp, hp, mix;
        for (NovaFilter* f : {&lp, &hp, &mix}) f->setRate(48000, 2);
        double worst = 0.0;
        for (double xi : x)
        {
            // unsat strips the output tanh so the outputs of separate filters can be combined
            // linearly; lp and hp use the neutral velocity mode, where velocity has no effect.
            const double a = unsat(lp.process<false>(xi, 1500.0, 3.0, lpS.data(), 1));
            const double b = unsat(hp.process<false>(xi, 1500.0, 3.0, hpS.data(), 1));
            const double m = unsat(mix.process<false>(xi, 1500.0, 3.0, mixS.data(), c.velocity));
            // If the mode blends the two outputs linearly before saturation, the difference is
            // rounding only, hence the 1e-12 limit.
            worst = std::max(worst, std::abs(m - ((1.0 - c.md) * a + c.md * b)));
        }
        EXPECT_LT(worst, 1e-12) << c.what;
    }
}

TEST(NovaFilterResponse, NotchAtCutoff)
{
    auto s = neutralSlots();
    s[NovaFilter::kSlotMode] = 0.5;
    // Each call builds a fresh filter, so no state carries from one frequency to the next.
    auto gain = [&s](double f)
    {
        NovaFilter flt;
        flt.setRate(48000, 2);
        return measureGain<false>(flt, s, f, 1000.0, 0.7071);
    };
    // ref only supplies the inner rate and the biquad coefficients for the expected values.
    NovaFilter ref;
    ref.setRate(48000, 2);
    for (double f : {125.0, 800.0, 1000.0, 1250.0, 8000.0})
    {
        // Half the biquad low-pass plus half the high-pass; only the biquad's small phase lag keeps
        // the two from cancelling completely at fc.
        const SvfResponse h = svfResponse(f, 1000.0, ref.innerRate(), 0.7071);
        const double expected =
            std::abs(0.5 * (h.lp * biquadResponse(ref.biquad(), f, ref.innerRate()) + h.hp));
        EXPECT_NEAR(gain(f), expected, 1e-4) << f;
    }
    EXPECT_LT(gain(1000), 0.1 * gain(125));
    EXPECT_LT(gain(1000), 0.1 * gain(8000));
    // Far from fc one output passes and the other is near zero, so half of either gives about 0.5.
    EXPECT_NEAR(gain(125), 0.5, 0.02);
    EXPECT_NEAR(gain(8000), 0.5, 0.02);
}

// ---- Saturation ----

TEST(NovaFilterSaturation, DcThroughLowPassIsSaturatedByTanh)
{
    const double levels[] = {1e-3, 0.5, 1.0, 3.0, 10.0, 1000.0};
    for (double level : levels)
    {
        auto s = neutralSlots();
        NovaFilter exact, fast;
        exact.setRate(48000, 2);
        fast.setRate(48000, 2);
        double ye = 0.0, yf = 0.0;
        // 20000 samples of constant input let the 2 kHz low-pass settle to its DC value.
        for (int i = 0; i < 20000; ++i)
        {
            ye = exact.process<false>(level, 2000.0, 0.7071, s.data(), 100);
            yf = fast.process<true>(level, 2000.0, 0.7071, s.data(), 100);
        }
        // At DC the low-pass and the biquad both have gain 1, so only the saturation shapes the
        // output; level 1000 gives about 1/0.53 = 1.887.
        const double expected = std::tanh(0.53 * level) / 0.53;
        EXPECT_NEAR(ye, expected, 1e-9 * std::max(1.0, level)) << level;
        // The fast path is held to a 1e-6 absolute error at every level.
        EXPECT_NEAR(yf, expected, 1e-6) << level;
        EXPECT_LE(ye, 1.0 / 0.53);
        EXPECT_LE(yf, 1.0 / 0.53);
    }
    // Unity gain for small signals.
    auto s = neutralSlots();
    NovaFilter f;
    f.setRate(48000, 2);
    double y = 0.0;
    for (int i = 0; i < 20000; ++i) y = f.process<false>(1e-3, 2000.0, 0.7071, s.data(), 100);
    // The relative deviation of tanh at 0.53e-3 is about (0.53e-3)^2 / 3, near 1e-7, inside the
    // 1e-6 tolerance.
    EXPECT_NEAR(y / 1e-3, 1.0, 1e-6);
}

// ---- Stability, state and memos ----

TEST(NovaFilterState, StableAtExtremeCutoffAndResonance)
{
    const std::vector<double> x = testSignal(20000);
    const std::pair<double, int> rates[] = {{48000, 2}, {22050, 1}, {192000, 1}};
    for (auto [rate, os] : rates)
        for (double q : {0.46, 16.0})
            for (bool top : {false, true})
            {
                NovaFilter f;
                f.setRate(rate, os);
                auto s = neutralSlots();
                // Both ends of the cutoff range, each at the minimum and maximum Q that resonanceQ
                // produces (0.46 and 16).
                const double fc = top ? f.fcMax() : 20.0;
                double peak = 0.0;
                for (double xi : x)
                    peak = std::max(peak, std::abs(f.process<false>(10.0 * xi, fc, q, s.data(), 100)));
                // The state must stay finite, because the output tanh would hide a blow-up from
                // the peak check.
                EXPECT_TRUE(std::isfinite(f.s1) && std::isfinite(f.s2) && std::isfinite(f.bqY1)) << rate;
                EXPECT_LE(peak, 1.0 / 0.53);
                // Bounding the state itself catches growth that the saturated output cannot show.
                EXPECT_LT(std::abs(f.s1) + std::abs(f.s2), 1e4) << rate << " q " << q << " fc " << fc;
            }
}

TEST(NovaFilterState, ResetClearsEveryState)
{
    auto s = neutralSlots();
    // The band-pass is on so that its history fields take nonzero values before reset.
    s[NovaFilter::kSlotBandPass] = 1.0;
    NovaFilter f;
    f.setRate(48000, 2);
    for (double xi : testSignal(500)) f.process<false>(xi, 800.0, 5.0, s.data(), 100);
    EXPECT_NE(f.s1, 0.0);
    EXPECT_NE(f.bpHist2, 0.0);
    f.reset();
    for (double v : {f.s1, f.s2, f.bqX1, f.bqX2, f.bqY1, f.bqY2, f.bpHist1, f.bpHist2}) EXPECT_EQ(v, 0.0);
    // After reset, zero input must give exactly zero output, so no state survives.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.process<false>(0.0, 800.0, 5.0, s.data(), 100), 0.0);
}

TEST(NovaFilterState, MemosNeverChangeAResult)
{
    // One filter keeps its caches across a run of changing inputs; a fresh one per step has none.
    struct Step
    {
        double cut, track, centre, velCut, atVcf, res, env2, dp;
        int note, velocity, pressure;
    };
    // Each step changes one group of inputs from the one before, so a cache keyed on too few of
    // them would show up as a mismatch.
    const Step steps[] = {
        {0.5, 0.8, 0.5, 0.7, 0.3, 0.6, 0.4, 0.8, 60, 100, 20},
        {0.5, 0.8, 0.5, 0.7, 0.3, 0.6, 0.4, 0.8, 61, 100, 20}, // note only
        {0.5, 0.8, 0.5, 0.7, 0.3, 0.6, 0.4, 0.8, 61, 30, 20},  // velocity only
        {0.5, 0.8, 0.5, 0.7, 0.3, 0.6, 0.4, 0.8, 61, 30, 90},  // pressure only
        {0.5, 0.3, 0.5, 0.7, 0.3, 0.6, 0.4, 0.8, 61, 30, 90},  // track only
        {0.5, 0.3, 0.6, 0.7, 0.3, 0.6, 0.4, 0.8, 61, 30, 90},  // centre only
        {0.5, 0.3, 0.6, 0.2, 0.9, 0.6, 0.4, 0.8, 61, 30, 90},  // settings only
        {0.5, 0.3, 0.6, 0.2, 0.9, 0.9, 0.7, 0.8, 61, 30, 90},  // resonance and envelope
        {0.6, 0.3, 0.6, 0.2, 0.9, 0.9, 0.7, 0.2, -1, 30, 90},  // never played
    };
    auto s = neutralSlots();
    NovaFilter warm;
    warm.setRate(48000, 2);
    NovaFilter warmFast;
    warmFast.setRate(48000, 2);
    for (const Step& st : steps)
    {
        s[NovaFilter::kSlotCutoff] = st.cut;
        s[NovaFilter::kSlotTrack] = st.track;
        s[NovaFilter::kSlotCentre] = st.centre;
        s[NovaFilter::kSlotVelCutoff] = st.velCut;
        s[NovaFilter::kSlotAtVcf] = st.atVcf;
        s[NovaFilter::kSlotModDepth] = st.dp;
        s[NovaFilter::kSlotVelMode] = 0.9;
        NovaCutoffInputs in = inputsFor(s);
        in.env2 = st.env2;
        in.note = st.note;
        in.velocity = st.velocity;
        in.pressure = st.pressure;
        NovaFilter fresh;
        fresh.setRate(48000, 2);
        const double fc = fresh.cutoffHz<false>(in);
        // Exact equality: a memo must return the bit-identical value, not one merely within
        // tolerance.
        EXPECT_EQ(warm.cutoffHz<false>(in), fc);
        EXPECT_EQ(warm.resonanceQ<false>(st.res, fc), fresh.resonanceQ<false>(st.res, fc));
        EXPECT_EQ(warm.process<false>(0.3, fc, 2.0, s.data(), st.velocity),
                  fresh.process<false>(0.3, fc, 2.0, s.data(), st.velocity));
        // Resetting keeps the next step's process output from differing from the fresh filter's
        // only because of carried state.
        warm.reset();
        NovaFilter freshFast;
        freshFast.setRate(48000, 2);
        EXPECT_EQ(warmFast.cutoffHz<true>(in), freshFast.cutoffHz<true>(in));
    }
    // A new internal rate changes the tangent even for the same cutoff.
    NovaFilter f, g;
    f.setRate(48000, 2);
    g.setRate(48000, 1);
    // This call runs at the 96 kHz inner rate and can cache a tangent for 3000 Hz.
    f.process<false>(0.0, 3000.0, 1.0, s.data(), 100);
    f.setRate(48000, 1);
    f.reset();
    // After the rate change the same cutoff must use the 48 kHz tangent, matching g, which never
    // ran at 96 kHz.
    EXPECT_EQ(f.process<false>(0.5, 3000.0, 1.0, s.data(), 100),
              g.process<false>(0.5, 3000.0, 1.0, s.data(), 100));
}

TEST(NovaFilterState, PerSampleCallsDoNotAllocate)
{
    auto s = neutralSlots();
    NovaFilter f;
    f.setRate(48000, 2);
    NovaCutoffInputs in = inputsFor(s);
    // close() must report zero allocations for the fast cutoff, resonance and process calls made
    // inside the window.
    zarnik_test::AllocWindow window;
    double acc = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        // env2 changes every sample so the cutoff is not one repeated cached value.
        in.env2 = i / 256.0;
        const double fc = f.cutoffHz<true>(in);
        const double q = f.resonanceQ<true>(0.5, fc);
        acc += f.process<true>(0.1, fc, q, s.data(), 100);
    }
    EXPECT_EQ(window.close(), 0u);
    // Consuming acc makes the loop's results used.
    EXPECT_TRUE(std::isfinite(acc));
}

// ---- Fast against exact ----

TEST(NovaFilterFast, AgreesWithExact)
{
    double worstFc = 0.0, worstQ = 0.0, worstOut = 0.0, worstLog = 0.0;
    int atFloor = 0, atCeiling = 0;
    auto s = neutralSlots();
    s[NovaFilter::kSlotTrack] = 0.9;
    s[NovaFilter::kSlotVelCutoff] = 0.8;
    s[NovaFilter::kSlotAtVcf] = 0.3;
    NovaFilter exact, fast, planned;
    exact.setRate(44100, 2);
    fast.setRate(44100, 2);
    planned.setRate(44100, 2);
    for (int i = 0; i <= 3000; ++i)
    {
        // The knob steps 0, 0.001, ..., 1 and wraps every 1001 steps.
        s[NovaFilter::kSlotCutoff] = (i % 1001) / 1000.0;
        // A third of the steps with the LFO pushing the position off either end of the map.
        const bool lfo = i % 3 == 0;
        s[NovaFilter::kSlotModSrc] = lfo ? 1.0 : 0.0;
        s[NovaFilter::kSlotModDepth] = lfo ? 1.0 : 0.5;
        NovaCutoffInputs in = inputsFor(s);
        // Notes 24..103, velocities 1..127, pressures 0..127 and env2 in sixteenths vary at
        // different periods, so the combinations keep changing.
        in.note = 24 + i % 80;
        in.velocity = 1 + i % 127;
        in.pressure = i % 128;
        in.env2 = (i % 17) / 16.0;
        // lfoOut from -3 to 3 at full depth pushes the position beyond both ends of the map.
        in.lfoOut = lfo ? (i % 7) - 3.0 : 0.0;
        const double fe = exact.cutoffHz<false>(in);
        // The fast cutoff comes with its log2, per sample and from the block's plan; the resonance
        // power and the ladder start from it.
        double logFast = 0.0, logPlanned = 0.0;
        const double ff = fast.cutoffHz<true>(in, logFast);
        // plan takes the slots, note, velocity and pressure for a block; the planned cutoff must
        // equal the per-sample fast value bit for bit.
        planned.plan<true>(s.data(), in.note, in.velocity, in.pressure);
        ASSERT_EQ(planned.cutoffHz<true>(in, logPlanned), ff);
        worstFc = std::max(worstFc, std::abs(ff / fe - 1.0));
        worstLog =
            std::max({worstLog, std::abs(logFast - std::log2(fe)), std::abs(logPlanned - std::log2(fe))});
        // Counting clamped results shows that both the 20 Hz floor and the fcMax ceiling were
        // reached by the sweep.
        atFloor += ff == 20.0 ? 1 : 0;
        atCeiling += ff == fast.fcMax() ? 1 : 0;
        const double qe = exact.resonanceQ<false>(1.0, fe);
        // baseQ depends on the knob only; resonanceQFrom completes it from the cutoff and its
        // log2. Per-sample and planned logs are both compared with the exact Q.
        const double q0 = fast.baseQ(1.0);
        for (const double q : {fast.resonanceQ<true>(1.0, fe), fast.resonanceQFrom<true>(q0, ff, logFast),
                               planned.resonanceQFrom<true>(q0, ff, logPlanned)})
            worstQ = std::max(worstQ, std::abs(q - qe));
    }
    EXPECT_GT(atFloor, 0);
    EXPECT_GT(atCeiling, 0);
    EXPECT_LT(worstLog, 1e-14);
    const std::vector<double> x = testSignal(20000);
    for (double mode : {0.0, 0.5, 1.0})
    {
        s[NovaFilter::kSlotMode] = mode;
        exact.reset();
        fast.reset();
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            // At i = 19999, 1.0002^i is about e^4, roughly 54.6, so fc ends near 1090 Hz.
            const double fc = 20.0 * std::pow(1.0002, static_cast<double>(i)); // sweep 20 Hz .. ~1 kHz
            // A fourfold input at Q 6 drives both paths into their saturation, so the output
            // comparison covers it too.
            const double ye = exact.process<false>(4.0 * x[i], fc, 6.0, s.data(), 100);
            const double yf = fast.process<true>(4.0 * x[i], fc, 6.0, s.data(), 100);
            worstOut = std::max(worstOut, std::abs(yf - ye));
        }
    }
    // Printed for inspection; the limits are asserted just below.
    std::printf("fast vs exact: cutoff rel %.3g, its log2 abs %.3g, Q abs %.3g, output abs %.3g\n", worstFc,
                worstLog, worstQ, worstOut);
    EXPECT_LT(worstFc, 1e-13);
    EXPECT_LT(worstQ, 1e-12);
    EXPECT_LT(worstOut, 1e-6);
}
