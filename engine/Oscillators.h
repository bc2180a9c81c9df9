#pragma once

// The voice's sound sources: VCO 1 and VCO 2 (saw and pulse with PWM, FM, hard sync, measured
// tuning deviations and slow drift), VCO 3 (audio or low-frequency saw, sine or square), the sub
// oscillator locked to VCO 1, pink noise, the mixer with its level-against-frequency calibration
// and the sine wavefolder. `tick` runs once per internal sample after the LFO and vibrato.

#include "engine/EngineParams.h"
#include "engine/FastMath.h"
#include "engine/Lookup.h"
#include "engine/Memo.h"
#include "engine/OscLaneTypes.h"
#include "engine/OscillatorTables.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarnik
{

// Polynomial band-limited step for a phase in [0, 1): added where a waveform jumps up by 2 at
// phase 0, it smooths the jump over `width` on each side. Fast takes the position with the width's
// reciprocal, as the oscillator lanes do.
template <bool Fast> inline double blep(double phase, double width) noexcept
{
    auto over = [width](double v) { return Fast ? v * (1.0 / width) : v / width; };
    if (phase < width)
    {
        const double t = over(phase);
        return 2.0 * t - t * t - 1.0;
    }
    if (phase > 1.0 - width)
    {
        const double t = over(phase - 1.0);
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

// What the voice hands the oscillators each internal sample.
struct OscInputs
{
    const double* slot = nullptr;  // the voice's 93 parameter slots
    double pitchCents = 0.0;       // glide output
    double bendSemis = 0.0;        // pitch-bend offset
    double vibCents = 0.0;         // this sample's vibrato
    double env1 = 0.0, env2 = 0.0; // envelope levels after this sample's tick, 0..1
    double lfoOut = 0.0;           // this sample's LFO value
    double lfoFade = 1.0;          // intro fade, applied only to LFO modulation of VCO 1 and VCO 2
    double lfoRateHz = 0.1;        // VCO 3 runs at the LFO rate in its "LFO" mode
    int velocity = 100;
    double subLevel = 0.0;     // the smoothed sub level, already stepped this sample
    double subMode = 1.0;      // sub_mode extra
    double fold = 0.0;         // fold extra
    bool filterUsesV3m = true; // the filter's modulation source is VCO 3
};

struct OscOutputs
{
    double mix; // mixer signal after the wavefolder
    double v3m; // VCO 3 modulation signal (VCO 3 times its envelope)
};

// One voice's column of a group's oscillator lanes, read and written as a lone voice's OscLane is,
// except that the pitches arrive in parts for the lanes to finish.
struct OscLaneColumn
{
    static constexpr bool kTuneInLanes = true;  // the lanes read the tuning tables
    static constexpr bool kFixedInLanes = true; // the block's mix and fixed levels are written once
    OscLaneColumn(OscLanes& g, std::size_t j) noexcept
        : base1(g.base1[j]), base2(g.base2[j]), tuneArg1(g.tuneArg1[j]), tuneArg2(g.tuneArg2[j]),
          drift1Term(g.drift1Term[j]), drift2Term(g.drift2Term[j]), pw1(g.pw1[j]), pw2(g.pw2[j]),
          level1(g.level1[j]), level2(g.level2[j]), saw1(g.saw1[j]), pulse1(g.pulse1[j]), saw2(g.saw2[j]),
          pulse2(g.pulse2[j]), sync(g.sync[j]), vco1(g.vco1[j]), vco2(g.vco2[j]), bw1(g.bw1[j]),
          wrapped(g.wrapped[j]), phase1(g.phase1[j]), gain1(g.gain1[j]), L1(g.L1[j]), L3(g.L3[j]),
          w3(g.w3[j]), v3m(g.v3m[j])
    {
    }
    double &base1, &base2, &tuneArg1, &tuneArg2, &drift1Term, &drift2Term, &pw1, &pw2, &level1, &level2,
        &saw1, &pulse1, &saw2, &pulse2, &sync;
    double &vco1, &vco2, &bw1, &wrapped, &phase1;
    double &gain1, &L1, &L3, &w3, &v3m;
};

// VCO 1's and VCO 2's phases (in [0, 1)) are the base, so that the lanes can work on them.
class Oscillators : public OscLaneState
{
public:
    static constexpr double kLog2A4 = 8.78135971352466; // log2 440
    // A pitch in cents as log2 of its frequency.
    template <bool Fast> static double centsToLog2Hz(double cents) noexcept
    {
        return overConstant<Fast>(cents - 6900.0, 1200.0) + kLog2A4;
    }
    double phase3 = 0.0; // [0, 1)
    double drift1 = 0.0, drift2 = 0.0;
    std::uint32_t driftSeed1 = 11, driftSeed2 = 23;
    int subCount = 0; // completed cycles of VCO 1, mod 4
    std::uint32_t noiseSeed = 12345;
    double pink[7] = {}; // b0..b6 of the pink-noise filter

    // Rate constants; the voice calls this whenever its internal rate changes.
    double dt = 1.0 / 48000.0;
    int oversampling = 1;
    double noiseNorm = std::sqrt(fastmath::kPi / 48000.0); // std. deviation of the drift noise
    double quarterHz = 12000.0;                            // highest oscillator frequency
    double driftScale = 0.048 / noiseNorm;                 // cents per unit of the drift walk, fast

    void setRate(double dtSec, int overs) noexcept
    {
        dt = dtSec;
        oversampling = overs;
        noiseNorm = std::sqrt(fastmath::kPi * dtSec);
        driftScale = 0.048 / noiseNorm;
        quarterHz = 0.25 / dtSec;
    }

    void retriggerVco3() noexcept { phase3 = 0.0; }

    // VCO 1's and VCO 2's phases and the tuning tables' segments to and from lane `j` of a group's
    // oscillator lanes.
    void stateToLane(OscLanes& g, std::size_t j) const noexcept
    {
        g.phase1[j] = phase1;
        g.phase2[j] = phase2;
        g.seg1[j] = static_cast<unsigned long long>(tuneSeg1);
        g.seg2[j] = static_cast<unsigned long long>(tuneSeg2);
    }
    // What holds for a planned block, written once into lane `j` of a group's oscillator lanes: the
    // mix and, at a fixed pitch, the levels (the same values the bank's first half would write).
    void fixedToLane(OscLanes& g, std::size_t j) const noexcept
    {
        OscLaneColumn l(g, j);
        mixToLane(l);
        const Block& b = blk;
        if (planned && b.pitchFixed)
        {
            l.L1 = b.L1;
            l.level1 = l.gain1 * l.L1;
            l.level2 = b.gain2 * b.L2;
        }
        if (planned && (b.pitchFixed || b.vco3Lfo)) l.L3 = b.L3;
        // Without PWM a pulse width holds for the block.
        if (planned && !(b.pwm1 > 0.0)) l.pw1 = pulseWidth(b.pw1, 0.0, kNoSource);
        if (planned && !(b.pwm2 > 0.0)) l.pw2 = pulseWidth(b.pw2, 0.0, kNoSource);
    }
    void stateFromLane(const OscLanes& g, std::size_t j) noexcept
    {
        phase1 = g.phase1[j];
        phase2 = g.phase2[j];
        tuneSeg1 = static_cast<int>(g.seg1[j]);
        tuneSeg2 = static_cast<int>(g.seg2[j]);
    }

    // The noise and drift state to and from lane `j` of a group's source lanes.
    void noiseToLane(SourceLanes& n, std::size_t j) const noexcept
    {
        for (std::size_t k = 0; k < 7; ++k) n.pink[k][j] = pink[k];
        n.drift1[j] = drift1;
        n.drift2[j] = drift2;
        n.noiseSeed[j] = noiseSeed;
        n.driftSeed1[j] = driftSeed1;
        n.driftSeed2[j] = driftSeed2;
    }
    void noiseFromLane(const SourceLanes& n, std::size_t j) noexcept
    {
        for (std::size_t k = 0; k < 7; ++k) pink[k] = n.pink[k][j];
        drift1 = n.drift1[j];
        drift2 = n.drift2[j];
        noiseSeed = static_cast<std::uint32_t>(n.noiseSeed[j]);
        driftSeed1 = static_cast<std::uint32_t>(n.driftSeed1[j]);
        driftSeed2 = static_cast<std::uint32_t>(n.driftSeed2[j]);
    }

    void clearMemos() noexcept
    {
        for (Memo* m :
             {&tauMemo, &env1Pow4, &env2Pow4, &freq3Memo, &fm1Env, &fm1Lfo, &fm2Env, &fm2Lfo, &tune1Memo,
              &tune2Memo, &freq1Memo, &freq2Memo, &level1Memo, &level2Memo, &level3Memo})
            m->clear();
        gain1Memo.clear();
        gain2Memo.clear();
        gain3Memo.clear();
    }

    // The voice's block: the slots, the velocity, the bend and (outside a glide) the pitch stay as
    // they are until it ends, so everything read from them is taken once here rather than tested
    // per sample. `pitchFixed` says that `pitchCents` holds for the whole block; the frequency of
    // VCO 3 and the level calibrations are then fixed too. Oscillators that were never planned (or
    // are unplanned) take the same values every sample.
    template <bool Fast>
    void plan(const double* slot, int velocity, bool pitchFixed = false, double pitchCents = 0.0,
              double bendSemis = 0.0) noexcept
    {
        derive<Fast>(slot, velocity);
        blk.pitchFixed = pitchFixed;
        if (pitchFixed)
        {
            using M = Math<Fast>;
            const double P = 100.0 * bendSemis + pitchCents + blk.K;
            blk.P = P;
            const double m3 = blk.offset3 + P;
            const double f3 = freq3Memo(pitch3Of(m3), [](double c) { return M::centsToHz(c); });
            blk.inc3 = std::min(f3, quarterHz) * dt;
            blk.L1 = level1Memo(blk.offset1 + P, [this](double c) { return levelAt<Fast>(c, levelSeg1); });
            blk.L2 = level2Memo(blk.offset2 + P, [this](double c) { return levelAt<Fast>(c, levelSeg2); });
            blk.L3 =
                blk.vco3Lfo ? 1.0 : level3Memo(m3, [this](double c) { return levelAt<Fast>(c, levelSeg3); });
        }
        planned = true;
    }
    void unplan() noexcept { planned = false; }

    // One internal sample: the bank's first half (VCO 3, modulation, pitches, pulse widths, levels),
    // the middle (VCO 1 and VCO 2: frequency, phase, BLEP saws and pulses), which a group of voices
    // can also run side by side in vector lanes, and the last half (sub oscillator, noise, mixer).
    template <bool Fast> OscOutputs tick(const OscInputs& in) noexcept
    {
        OscLane l;
        front<Fast>(in, l);
        middle<Fast>(l);
        return back<Fast>(in, l);
    }

    // Lane is a lone voice's OscLane or its column of a group's lanes. OwnNoise false: the group's
    // source lanes ran the drift walks, and d1, d2 are this sample's. Planned: the caller planned this
    // block (a group always does), so no sample tests it. The lone voice keeps the test: without it
    // the compiler lays its loop out worse (BASS 27 instructions more per frame).
    template <bool Fast, bool OwnNoise = true, bool Planned = false, class Lane = OscLane>
    [[gnu::always_inline]] void front(const OscInputs& in, Lane& l, double d1 = 0.0, double d2 = 0.0) noexcept
    {
        using M = Math<Fast>;
        if (!Planned && !planned) derive<Fast>(in.slot, in.velocity);
        const Block& b = blk;
        const bool fixed = (Planned || planned) && b.pitchFixed;

        // Base pitch: octave switch, reference tuning (430..450 Hz) and bend around the glide pitch.
        const double K = b.K;
        const double P = fixed ? b.P : 100.0 * in.bendSemis + in.pitchCents + K;

        // Env^4 only where a source uses it: the exact library power memoised, the fast product as is.
        auto pow4 = [](Memo& memo, double e)
        {
            if constexpr (Fast)
                return M::pow4(e);
            else
                return memo(e, [](double x) { return M::pow4(x); });
        };
        auto env1p4 = [&] { return pow4(env1Pow4, in.env1); };
        auto env2p4 = [&] { return pow4(env2Pow4, in.env2); };

        // VCO 3: +-2 octaves around the base pitch, or the LFO's rate in its "LFO" mode.
        double inc3;
        if (b.vco3Lfo)
            inc3 = std::min(in.lfoRateHz, quarterHz) * dt;
        else if (fixed)
            inc3 = b.inc3;
        else
        {
            const double f3 = freq3Memo(pitch3Of(b.offset3 + P), [](double c) { return M::centsToHz(c); });
            inc3 = std::min(f3, quarterHz) * dt;
        }
        phase3 += inc3;
        if (phase3 >= 1.0) phase3 -= 1.0;
        const double bw3 = inc3 * oversampling;
        // The waveform is only computed where something hears it; the phase above always runs.
        double w3 = 0.0;
        if (b.w3Used || in.filterUsesV3m)
        {
            if (b.shape3 == 0)
            {
                w3 = 1.0 - 2.0 * phase3;
                if (!b.vco3Lfo) w3 += blep<Fast>(phase3, bw3);
            }
            else if (b.shape3 == 1)
                w3 = M::sinOfPhase(phase3);
            else
            {
                w3 = phase3 < 0.5 ? 1.0 : -1.0;
                if (!b.vco3Lfo) w3 += blep<Fast>(phase3, bw3) - blep<Fast>(wrap(phase3 + 0.5), bw3);
            }
        }
        // Where the waveform is not computed, its envelope (finite, never negative) times zero is +0.
        double v3m = 0.0;
        if (b.w3Used || in.filterUsesV3m)
            v3m = (b.envSrc3 == 0 ? env1p4() : (b.envSrc3 == 2 ? env2p4() : 1.0)) * w3;

        // Modulation sources and FM of VCO 1 and VCO 2; a source that neither FM nor PWM reads
        // is not computed.
        const Source src1 = b.src1Read ? source(b.src1, in.env1, env1p4, v3m, b.vco3Lfo, in) : kNoSource;
        const Source src2 = b.src2Read ? source(b.src2, in.env2, env2p4, v3m, b.vco3Lfo, in) : kNoSource;
        const double fm1 = b.fm1On ? src1.fade * b.fm1 * src1.value : 0.0;
        const double fm2 = b.fm2On ? src2.fade * b.fm2 * src2.value : 0.0;

        // Drift: 1 Hz low-passed unit noise, about 0.048 cents of standard deviation.
        if constexpr (OwnNoise)
        {
            drift1 += (1.732 * nextRandom(driftSeed1) - drift1) * fastmath::kTwoPi * dt;
            drift2 += (1.732 * nextRandom(driftSeed2) - drift2) * fastmath::kTwoPi * dt;
            d1 = drift1;
            d2 = drift2;
        }

        // Frequencies with the measured tuning deviation, read at the pitch without bend, octave
        // and tune.
        const double bendCents = 100.0 * in.bendSemis;
        const double c1 = b.offset1 + in.vibCents + P + fm1;
        const double c2 = b.offset2 + in.vibCents + P + fm2;
        if constexpr (Lane::kTuneInLanes)
        {
            // The group's lanes read the tuning tables and add the parts.
            l.base1 = c1;
            l.base2 = c2;
            l.tuneArg1 = c1 - bendCents - K;
            l.tuneArg2 = c2 - bendCents - K;
            l.drift1Term = driftCents<Fast>(d1);
            l.drift2Term = driftCents<Fast>(d2);
        }
        else
        {
            // Vibrato and drift move these every sample: the search starts from the last segment.
            const double corr1 =
                tune1Memo(c1 - bendCents - K, [this](double r)
                          { return lookupLinearFrom<Fast>(centsToLog2Hz<Fast>(r), VCO1_TUNE, tuneSeg1); });
            const double corr2 =
                tune2Memo(c2 - bendCents - K, [this](double r)
                          { return lookupLinearFrom<Fast>(centsToLog2Hz<Fast>(r), VCO2_TUNE, tuneSeg2); });
            l.cents1 = c1 + corr1 + driftCents<Fast>(d1);
            l.cents2 = c2 + corr2 + driftCents<Fast>(d2);
        }
        // A group's lanes hold a pulse width without PWM from fixedToLane.
        const bool planMade = Planned || planned;
        if (!(Lane::kFixedInLanes && planMade && !(b.pwm1 > 0.0))) l.pw1 = pulseWidth(b.pw1, b.pwm1, src1);
        if (!(Lane::kFixedInLanes && planMade && !(b.pwm2 > 0.0))) l.pw2 = pulseWidth(b.pw2, b.pwm2, src2);

        // Levels: velocity gains, level calibration at the nominal pitch, mix crossfades. A group's
        // lanes hold what is fixed for the block from fixedToLane.
        const bool lanesHoldLevels = Lane::kFixedInLanes && fixed;
        if constexpr (!Lane::kFixedInLanes) l.gain1 = b.gain1;
        if (!lanesHoldLevels)
        {
            l.L1 = fixed
                       ? b.L1
                       : level1Memo(b.offset1 + P, [this](double c) { return levelAt<Fast>(c, levelSeg1); });
            const double L2 =
                fixed ? b.L2
                      : level2Memo(b.offset2 + P, [this](double c) { return levelAt<Fast>(c, levelSeg2); });
            l.level1 = l.gain1 * l.L1;
            l.level2 = b.gain2 * L2;
        }
        // VCO 3's level is read only through its mix gain: at gain 0 any positive level gives the
        // mixer the same zero, so a moving pitch looks nothing up.
        if (!(Lane::kFixedInLanes && (fixed || b.vco3Lfo)))
            l.L3 = fixed || b.vco3Lfo || b.gain3Level == 0.0
                       ? b.L3
                       : level3Memo(b.offset3 + P, [this](double c) { return levelAt<Fast>(c, levelSeg3); });
        if constexpr (!Lane::kFixedInLanes)
        {
            l.saw1 = b.saw1;
            l.pulse1 = b.pulse1;
            l.saw2 = b.saw2;
            l.pulse2 = b.pulse2;
            l.sync = b.sync ? 1.0 : 0.0;
        }
        l.w3 = w3;
        l.v3m = v3m;
    }

    // VCO 1 and VCO 2 for one sample.
    template <bool Fast> [[gnu::always_inline]] void middle(OscLane& l) noexcept
    {
        using M = Math<Fast>;
        double f1, f2;
        if constexpr (Fast)
        {
            // The drift moves both pitches every sample: both 2^x side by side, no caches.
            double e1, e2;
            fastExp2Pair(overConstant<Fast>(l.cents1 - 6900.0, 1200.0),
                         overConstant<Fast>(l.cents2 - 6900.0, 1200.0), e1, e2);
            f1 = 440.0 * e1;
            f2 = 440.0 * e2;
        }
        else
        {
            f1 = freq1Memo(l.cents1, [](double c) { return M::centsToHz(c); });
            f2 = freq2Memo(l.cents2, [](double c) { return M::centsToHz(c); });
        }

        // Phase advance; VCO 2 restarts where inside the sample VCO 1 wrapped when synced.
        const double inc1 = std::min(f1, quarterHz) * dt;
        const double inc2 = std::min(f2, quarterHz) * dt;
        phase1 += inc1;
        l.wrapped = phase1 >= 1.0 ? 1.0 : 0.0;
        if (phase1 >= 1.0)
        {
            phase1 -= 1.0;
            phase2 += inc2;
            if (phase2 >= 1.0) phase2 -= 1.0;
            if (l.sync != 0.0) phase2 = inc2 * phase1 / inc1;
        }
        else
        {
            phase2 += inc2;
            if (phase2 >= 1.0) phase2 -= 1.0;
        }
        const double bw1 = inc1 * oversampling;
        const double bw2 = inc2 * oversampling;
        l.bw1 = bw1;
        l.phase1 = phase1;

        // Saw and pulse of VCO 1 and VCO 2; hard sync adds no smoothing at the sync point.
        const double y1 = blep<Fast>(phase1, bw1);
        const double saw1 = 1.0 - 2.0 * phase1 + y1;
        const double pulse1 =
            (phase1 < l.pw1 ? 1.0 : -1.0) + y1 - blep<Fast>(wrap(phase1 - l.pw1 + 1.0), bw1);
        l.vco1 = l.level1 * (l.saw1 * saw1 + l.pulse1 * pulse1);
        const double y2 = blep<Fast>(phase2, bw2);
        const double saw2 = 1.0 - 2.0 * phase2 + y2;
        const double pulse2 =
            (phase2 < l.pw2 ? 1.0 : -1.0) + y2 - blep<Fast>(wrap(phase2 - l.pw2 + 1.0), bw2);
        l.vco2 = l.level2 * (l.saw2 * saw2 + l.pulse2 * pulse2);
    }

    // The sub oscillator, the noise and the mixer after the middle.
    // OwnNoise false: a group's source lanes ran the pink noise, and pinkOut is this sample's.
    template <bool Fast, bool OwnNoise = true, class Lane = OscLane>
    [[gnu::always_inline]] OscOutputs back(const OscInputs& in, const Lane& l, double pinkOut = 0.0) noexcept
    {
        using M = Math<Fast>;
        if (l.wrapped != 0.0) subCount = (subCount + 1) & 3;

        // Pink noise (Paul Kellet's refined filter).
        if constexpr (OwnNoise)
        {
            const double u = nextRandom(noiseSeed);
            // The six one-pole filters side by side (four and two lanes, each lane the scalar
            // operations; b5's "- 0.016898 u" is the same sum with the coefficient's sign), then the
            // sum in its order.
            using Quad = double __attribute__((vector_size(32)));
            using Pair = double __attribute__((vector_size(16)));
            Quad a;
            Pair b;
            __builtin_memcpy(&a, pink, sizeof a);
            __builtin_memcpy(&b, pink + 4, sizeof b);
            a = Quad{0.99886, 0.99332, 0.969, 0.8665} * a +
                Quad{0.0555179, 0.0750759, 0.153852, 0.3104856} * u;
            b = Pair{0.55, -0.7616} * b + Pair{0.5329522, -0.016898} * u;
            __builtin_memcpy(pink, &a, sizeof a);
            __builtin_memcpy(pink + 4, &b, sizeof b);
            pinkOut = a[0] + a[1] + a[2] + a[3] + b[0] + b[1] + pink[6] + 0.5362 * u;
            pink[6] = 0.115926 * u;
        }

        // Sub oscillator: squares counted from VCO 1's wraps, smoothed with VCO 1's step width.
        double sub = 0.0;
        if (in.subLevel > 1e-6)
        {
            const double bw1 = l.bw1;
            double q;
            if (in.subMode >= 0.75)
                q = subSquare<Fast>(SUB1, bw1, l.phase1);
            else if (in.subMode >= 0.25)
                q = subSquare<Fast>(SUB2, bw1, l.phase1);
            else
                q = -0.72 * (subSquare<Fast>(SUB2, bw1, l.phase1) +
                             0.902 * subSquare<Fast>(SUB1, bw1, l.phase1)); // "-2 oct 25%"
            sub = q * in.subLevel * 0.5365665896843727 * l.gain1 * l.L1;
        }

        // Mixer and sine wavefolder.
        const double noise = Fast ? pinkOut * blk.noiseGain : pinkOut * 0.11 * blk.noise / 0.33;
        double x = 0.236 * (blk.gain3Level * l.L3 * l.w3 + l.vco1 + sub + l.vco2) + noise;
        const double f = in.fold;
        if (f > 0.0)
        {
            const double wet = std::min(f / 0.1, 1.0);
            x = (1.0 - wet) * x + 0.25 * wet * M::sin((7.0 * f + 1.0) * 4.0 * x);
        }
        return {x, l.v3m};
    }

private:
    struct Source
    {
        double value; // S
        double fade;  // A: the LFO intro fade when the source is the LFO, else 1
        bool env;
    };
    static constexpr Source kNoSource{0.0, 1.0, false};

    static double wrap(double p) noexcept { return p >= 1.0 ? p - 1.0 : p; }

    // The drift walk's value in cents, about 0.048 cents of standard deviation.
    template <bool Fast> double driftCents(double d) const noexcept
    {
        return Fast ? d * driftScale : 0.048 * d / noiseNorm;
    }

    // Velocity to VCO 3 pitch: 129 cents at velocity 64, 3508 at 127.
    static double velocityCents(int velocity) noexcept
    {
        const double v = velocity;
        return velocity <= 64 ? (v - 1.0) * 129.0 / 63.0 : (v - 64.0) * 3379.0 / 63.0 + 129.0;
    }

    static double velocityGain(double ev, double velocity) noexcept
    {
        return ev > 0.0 ? std::pow(10.0, 6.0 * ev * std::pow(velocity / 127.0, 1.4) / 20.0) : 1.0;
    }

    // Velocity to VCO 3 level: up to 7.1 dB at velocity 127.
    static double vco3VelocityGain(double sens, double velocity) noexcept
    {
        if (!(sens < 0.0)) return 1.0;
        const double h =
            velocity <= 64.0 ? (velocity - 1.0) * 3.3 / 63.0 : (velocity - 64.0) * 3.8 / 63.0 + 3.3;
        return std::pow(10.0, h * -sens / 20.0);
    }

    // The block's mix crossfades, sync and VCO 1's velocity gain.
    template <class Lane> void mixToLane(Lane& l) const noexcept
    {
        const Block& b = blk;
        l.gain1 = b.gain1;
        l.saw1 = b.saw1;
        l.pulse1 = b.pulse1;
        l.saw2 = b.saw2;
        l.pulse2 = b.pulse2;
        l.sync = b.sync ? 1.0 : 0.0;
    }

    // The level calibration at a nominal pitch; the pitch moves every sample in a glide or a bend, so
    // the search starts from the segment of the previous call, which it updates.
    template <bool Fast> static double levelAt(double nominalCents, int& seg) noexcept
    {
        return Math<Fast>::dbToGain(lookupLinearFrom<Fast>(centsToLog2Hz<Fast>(nominalCents), OSC_LVL, seg));
    }

    // A modulation source setting: 0 the oscillator's envelope, 1 VCO 3, 2 the LFO.
    static int sourceKind(double setting) noexcept { return setting < 0.275 ? 0 : (setting < 0.725 ? 1 : 2); }

    template <typename Pow4>
    static Source source(int kind, double e, Pow4&& e4, double v3m, bool vco3Lfo,
                         const OscInputs& in) noexcept
    {
        if (kind == 0) return {e4() * (1.0 - 0.4 * std::max(e - 0.95, 0.0)) / 0.98, 1.0, true};
        if (kind == 1) return {vco3Lfo ? 2.5 * v3m : v3m, 1.0, false};
        return {in.lfoOut, in.lfoFade, false};
    }

    // Octave switch and reference tuning in cents.
    template <bool Fast> double pitchOffset(const double* slot) noexcept
    {
        const double octave = slot[slot::key_octave] < 0.1375   ? -2.0
                              : slot[slot::key_octave] < 0.3625 ? -1.0
                              : slot[slot::key_octave] < 0.6375 ? 0.0
                              : slot[slot::key_octave] < 0.8625 ? 1.0
                                                                : 2.0;
        const double tau = tauMemo(slot[slot::tune], [](double t)
                                   { return 1200.0 * Math<Fast>::log2((430.0 + 20.0 * t) / 440.0); });
        return 1200.0 * octave + tau;
    }

    // The knob's lower half is FM; its depth in cents is calibrated per source type (an envelope or
    // not). The FM is the depth times the source's fade and value; none in the upper half.
    static double fmDepth(double knob, double velSetting, int velocity, bool env, Memo& envMemo,
                          Memo& lfoMemo) noexcept
    {
        if (knob >= 0.5) return 0.0;
        double d = 2.0 * (0.5 - knob);
        if (velSetting < 0.5) d += (1.0 - 2.0 * velSetting) * (velocity / 127.0) * 0.43;
        d = std::clamp(d, 0.0, 1.0);
        return env ? envMemo(d, [](double x)
                             { return std::pow(x, 2.6) * 1138.0 * lookupLinear(x, FM_X, FM_ENV_CAL); })
                   : lfoMemo(d, [](double x)
                             { return std::pow(x, 2.58) * 452.5 * lookupLinear(x, FM_X, FM_LFO_CAL); });
    }

    // The pulse-width knob's width, before modulation.
    static double pulseWidthBase(double pwKnob) noexcept
    {
        return pwKnob < 0.1 ? 0.02 + 0.8 * pwKnob : std::min(pwKnob, 0.9);
    }

    // The modulation knob's upper half is PWM; `pwm` is the knob less one half, 0 in its lower half.
    static double pulseWidth(double base, double pwm, const Source& s) noexcept
    {
        double pw = base;
        if (pwm > 0.0) pw += s.value * s.fade * pwm * 0.376;
        return std::clamp(pw, 0.02, 0.98);
    }

    // VCO 3's pitch from its nominal pitch: 0.72 cents flat, raised by velocity where set so.
    double pitch3Of(double m3) const noexcept
    {
        double pitch3 = m3 - 0.72;
        if (blk.sens > 0.0) pitch3 += blk.velCents3;
        return pitch3;
    }

    // Everything the slots and the velocity decide for a block.
    struct Block
    {
        double K = 0.0;                                     // octave and reference tuning, cents
        double offset1 = 0.0, offset2 = 0.0, offset3 = 0.0; // the frequency knobs, cents
        double sens = 0.0, velCents3 = 0.0;                 // VCO 3's velocity setting and pitch shift
        double gain1 = 1.0, gain2 = 1.0, gain3Level = 0.0;
        double fm1 = 0.0, fm2 = 0.0; // FM depths
        double pw1 = 0.5, pw2 = 0.5, pwm1 = 0.0, pwm2 = 0.0;
        double saw1 = 0.0, pulse1 = 0.0, saw2 = 0.0, pulse2 = 0.0, noise = 0.0;
        double noiseGain = 0.0; // the pink noise's gain into the mixer, for the fast arithmetic
        int shape3 = 0, envSrc3 = 1, src1 = 0, src2 = 0;
        bool vco3Lfo = false, w3Used = false, fm1On = false, fm2On = false, sync = false;
        bool src1Read = true, src2Read = true; // FM or PWM reads the modulation source
        // Taken only while the pitch holds for the block.
        bool pitchFixed = false;
        double P = 0.0, inc3 = 0.0, L1 = 1.0, L2 = 1.0, L3 = 1.0;
    };

    template <bool Fast> void derive(const double* slot, int velocity) noexcept
    {
        Block& b = blk;
        b.K = pitchOffset<Fast>(slot);
        b.offset1 = (slot[slot::vco1_freq] - 0.5) * 4800.0;
        b.offset2 = (slot[slot::vco2_freq] - 0.5) * 4800.0;
        b.offset3 = (slot[slot::vco3_freq] - 0.5) * 4800.0;
        b.vco3Lfo = slot[slot::vco3_lfomode] >= 0.275;
        b.sens = 2.0 * slot[slot::vel_vco3] - 1.0;
        b.velCents3 = b.sens > 0.0 ? b.sens * velocityCents(velocity) : 0.0;
        b.gain1 = gain1Memo(2.0 * slot[slot::vel_vco1] - 1.0, velocity, velocityGain);
        b.gain2 = gain2Memo(2.0 * slot[slot::vel_vco2] - 1.0, velocity, velocityGain);
        const double vco3Level = std::max(1.0 - 2.0 * slot[slot::vco3_mix], 0.0);
        b.gain3Level = gain3Memo(b.sens, velocity, vco3VelocityGain) * vco3Level;
        b.src1 = sourceKind(slot[slot::vco1_modsrc]);
        b.src2 = sourceKind(slot[slot::vco2_modsrc]);
        b.fm1 = fmDepth(slot[slot::vco1_mod], slot[slot::vel_vco1mod], velocity, b.src1 == 0, fm1Env, fm1Lfo);
        b.fm2 = fmDepth(slot[slot::vco2_mod], slot[slot::vel_vco2mod], velocity, b.src2 == 0, fm2Env, fm2Lfo);
        b.fm1On = slot[slot::vco1_mod] < 0.5;
        b.fm2On = slot[slot::vco2_mod] < 0.5;
        b.pw1 = pulseWidthBase(slot[slot::vco1_pw]);
        b.pw2 = pulseWidthBase(slot[slot::vco2_pw]);
        b.pwm1 = slot[slot::vco1_mod] > 0.5 ? slot[slot::vco1_mod] - 0.5 : 0.0;
        b.pwm2 = slot[slot::vco2_mod] > 0.5 ? slot[slot::vco2_mod] - 0.5 : 0.0;
        b.src1Read = b.fm1On || b.pwm1 > 0.0;
        b.src2Read = b.fm2On || b.pwm2 > 0.0;
        b.saw1 = std::max(1.0 - 2.0 * slot[slot::vco1_mix], 0.0);
        b.pulse1 = std::max(2.0 * slot[slot::vco1_mix] - 1.0, 0.0);
        b.saw2 = std::max(1.0 - 2.0 * slot[slot::vco2_mix], 0.0);
        b.pulse2 = std::max(2.0 * slot[slot::vco2_mix] - 1.0, 0.0);
        b.noise = 0.1124 * std::max(2.0 * slot[slot::vco3_mix] - 1.0, 0.0);
        b.noiseGain = 0.11 * b.noise / 0.33;
        b.shape3 = slot[slot::vco3_shape] < 0.275 ? 0 : (slot[slot::vco3_shape] < 0.725 ? 1 : 2);
        b.envSrc3 = slot[slot::vco3_envsrc] < 0.275 ? 0 : (slot[slot::vco3_envsrc] >= 0.725 ? 2 : 1);
        b.w3Used = vco3Level > 0.0 || b.src1 == 1 || b.src2 == 1;
        b.sync = slot[slot::vco2_sync] >= 0.5;
        b.pitchFixed = false;
        b.L3 = 1.0; // VCO 3 in its LFO mode has no level calibration
    }

    // `p1` is VCO 1's phase after this sample's advance.
    template <bool Fast> double subSquare(const int* T, double w, double p1) const noexcept
    {
        const int z = subCount;
        double q = T[z];
        if (p1 > 1.0 - w)
            q += 0.5 * (T[(z + 1) & 3] - T[z]) * blep<Fast>(p1, w); // just before VCO 1 wraps
        else if (p1 < w)
            q += 0.5 * (T[z] - T[(z + 3) & 3]) * blep<Fast>(p1, w); // just after
        return q;
    }

    Memo tauMemo, env1Pow4, env2Pow4, freq3Memo;
    Memo fm1Env, fm1Lfo, fm2Env, fm2Lfo;
    Memo tune1Memo, tune2Memo, freq1Memo, freq2Memo;
    int tuneSeg1 = 0, tuneSeg2 = 0; // where the last tuning lookups ended
    bool planned = false;
    Block blk;
    Memo level1Memo, level2Memo, level3Memo;
    int levelSeg1 = 0, levelSeg2 = 0, levelSeg3 = 0; // where the last level lookups ended
    Memo2 gain1Memo, gain2Memo, gain3Memo;
};

} // namespace zarnik
