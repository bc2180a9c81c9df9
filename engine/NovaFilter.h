#pragma once

// The Nova filter: a 12 dB/octave trapezoidal state-variable filter with a continuous low-pass to
// high-pass mode (notch in the middle), a switchable band-pass, a fixed Butterworth low-pass after
// the low-pass output and a soft output saturation. It also owns the cutoff and resonance controls
// the Mini ladder shares. The voice calls cutoffHz, resonanceQ and process once per internal sample.

#include "engine/EngineParams.h"
#include "engine/FastMath.h"
#include "engine/Lookup.h"
#include "engine/Memo.h"
#include "engine/NovaFilterTables.h"
#include "engine/NovaLaneTypes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zarnik
{

// What the cutoff computation reads from the voice for one sample.
struct NovaCutoffInputs
{
    const double* slot; // the voice's 93 parameter slots
    double env2;        // Env 2 level after this sample's tick (0..1)
    double miniShape;   // F, the Mini filter-envelope shape
    double envBlend;    // 0 = Nova envelopes, 1 = Mini
    double v3m;         // VCO 3 modulation signal
    double lfoOut;      // LFO value
    int note;           // the voice's note, -1 if it never played
    int velocity;
    int pressure;
};

// The filter's state (s1, s2, bqX1 ... bpHist2) is its base, so that the lanes can work on it.
class NovaFilter : public NovaLaneState
{
public:
    // Parameter slots the filter reads.
    static constexpr int kSlotCutoff = zarnikp::slot::vcf_cutoff;
    static constexpr int kSlotRes = zarnikp::slot::vcf_res;
    static constexpr int kSlotMode = zarnikp::slot::vcf_mode;
    static constexpr int kSlotModSrc = zarnikp::slot::vcf_modsrc;
    static constexpr int kSlotModDepth = zarnikp::slot::vcf_moddepth;
    static constexpr int kSlotBandPass = zarnikp::slot::vcf_bp;
    static constexpr int kSlotVelCutoff = zarnikp::slot::vel_cutoff;
    static constexpr int kSlotVelMode = zarnikp::slot::vel_mode;
    static constexpr int kSlotAtVcf = zarnikp::slot::at_vcf;
    static constexpr int kSlotTrack = zarnikp::slot::vcf_track;
    static constexpr int kSlotCentre = zarnikp::slot::vcf_centre;

    struct BiquadCoeffs
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    NovaFilter() { setRate(48000.0, 2); }

    // Rate constants: output biquad, fcMax and the internal rate. Empties the tangent cache, which
    // depends on the internal rate. The state is left alone (the voice calls reset when it must).
    void setRate(double sampleRate, int oversampling);
    double fcMax() const noexcept { return fcMaxHz; }
    double innerRate() const noexcept { return innerRateHz; }
    double perInnerRate() const noexcept { return perInnerRateHz; }
    int oversampling() const noexcept { return overs; }
    const BiquadCoeffs& biquad() const noexcept { return bq; }

    void reset() noexcept;
    void clearMemos() noexcept;

    // Step 1: the cutoff position after envelope, VCO 3 or LFO modulation (may leave [0, 1]).
    // Planned: the caller planned this block (the voice always does), so no sample tests it.
    template <bool Fast, bool Planned = false> double position(const NovaCutoffInputs& in)
    {
        const double* slot = in.slot;
        const double cut = slot[kSlotCutoff];
        const double dp = slot[kSlotModDepth];
        const double src = slot[kSlotModSrc];
        if (src < 0.275)
        {
            const double h = Planned || planned ? planDepth : depthMemo(dp, envDepth);
            // With the Mini envelope fully in, Env 2^4 is not needed (it moves every sample). The
            // exact library power is memoised, the fast product costs less than the memo's test.
            double e = in.miniShape;
            if (in.envBlend < 1.0)
            {
                double env4;
                if constexpr (Fast)
                    env4 = Math<Fast>::pow4(in.env2);
                else
                    env4 = env4Memo(in.env2, [](double v) { return Math<Fast>::pow4(v); });
                e = in.envBlend > 0.0 ? (1.0 - in.envBlend) * env4 + in.envBlend * in.miniShape : env4;
            }
            const double m = h * e;
            // Modulation moves the cutoff in proportion to the room left toward that end.
            return m >= 0.0 ? cut + m * (1.0 - cut) : cut + m * cut;
        }
        const double mod = src < 0.725 ? in.v3m : in.lfoOut;
        return cut + mod * (dp - 0.5) * 0.5;
    }

    // The envelope's depth h from the depth knob.
    static double envDepth(double d) noexcept
    {
        return d >= 0.5 ? lookupLinear(d, ENV2VCF_D, ENV2VCF_DV) / 0.75
                        : -lookupLinear(1.0 - d, ENV2VCF_D, ENV2VCF_DV) / 0.75;
    }

    // Step 2: f0 in Hz from the position, memoised on it.
    template <bool Fast> double baseHz(double pos)
    {
        return baseMemo(pos,
                        [this](double p)
                        {
                            baseLog = baseLog2<Fast>(p);
                            return Math<Fast>::exp2(baseLog);
                        });
    }
    // log2 of f0 from the knob map.
    template <bool Fast> double baseLog2(double pos) noexcept
    {
        return lookupLinearFrom<Fast>(pos, VCF_MAP, mapSegment);
    }

    // The note the tracking table sees: 60 for a voice that never played, else shifted by the centre.
    static int trackedNote(int note, double centre) noexcept
    {
        if (note < 0) return 60;
        return note + static_cast<int>(std::lround(127.0 * centre)) - 63;
    }

    // Step 3: key-tracking shift in octaves, Catmull-Rom along the notes, linear between rows.
    static double trackShift(int n, double t) noexcept
    {
        const int i = t <= 0.25    ? 0
                      : t <= 0.375 ? 1
                      : t <= 0.5   ? 2
                      : t <= 0.625 ? 3
                      : t <= 0.75  ? 4
                      : t <= 0.875 ? 5
                                   : 6;
        const auto iu = static_cast<std::size_t>(i);
        const double x = static_cast<double>(n);
        const double lo = cr(x, TRK_NOTES.data(), TRK_SHIFT[iu].data(), 11);
        const double hi = cr(x, TRK_NOTES.data(), TRK_SHIFT[iu + 1].data(), 11);
        const double f = std::clamp((t - TRK_AMT[iu]) / (TRK_AMT[iu + 1] - TRK_AMT[iu]), 0.0, 1.0);
        return lo + (hi - lo) * f;
    }

    // Steps 4 and 5: velocity and aftertouch shifts in octaves for a bipolar setting in [0, 1].
    static double velocityShift(int velocity, double setting) noexcept
    {
        const double v = static_cast<double>(velocity);
        return bipolarShift(2.0 * setting - 1.0, v, VEL_X, VEL_CUT_P05, VEL_CUT_P1, VEL_CUT_M1);
    }
    static double aftertouchShift(int pressure, double setting) noexcept
    {
        const double q = static_cast<double>(pressure);
        return bipolarShift(2.0 * setting - 1.0, q, AT_X, AT_CUT_P05, AT_CUT_P1, AT_CUT_M1);
    }

    // Steps 3-6 before the limits: the gain 2^shift of the summed shifts, memoised on the sum.
    template <bool Fast> double shiftGain(double shift)
    {
        return shiftMemo(shift, [](double s) { return Math<Fast>::exp2(s); });
    }
    // The sum of the tracking, velocity and pressure shifts in octaves.
    double shiftOctaves(const double* slot, int note, int velocity, int pressure)
    {
        // Note, velocity and pressure are ints; converting them to double keys is exact.
        const double n = noteMemo(static_cast<double>(note), slot[kSlotCentre],
                                  [](double a, double c)
                                  { return static_cast<double>(trackedNote(static_cast<int>(a), c)); });
        const double kt = trackMemo(n, slot[kSlotTrack],
                                    [](double a, double t) { return trackShift(static_cast<int>(a), t); });
        const double vs = velMemo(static_cast<double>(velocity), slot[kSlotVelCutoff],
                                  [](double v, double s) { return velocityShift(static_cast<int>(v), s); });
        const double as = atMemo(static_cast<double>(pressure), slot[kSlotAtVcf],
                                 [](double q, double s) { return aftertouchShift(static_cast<int>(q), s); });
        return kt + vs + as;
    }

    // The low-pass to high-pass mix, moved toward high-pass by velocity.
    double modeMix(const double* slot, int velocity)
    {
        const double curve =
            velModeMemo(static_cast<double>(velocity), [](double v) { return std::pow(v / 127.0, 1.5); });
        const double md = slot[kSlotMode] + std::max(2.0 * slot[kSlotVelMode] - 1.0, 0.0) * curve;
        return std::clamp(md, 0.0, 1.0);
    }

    // The voice's block: the slots, note, velocity and pressure stay as they are until it ends, so the
    // shift gain, the mode mix and the envelope depth are taken once here rather than tested in
    // their caches every sample. A filter that was never planned (or is unplanned) reads the caches per
    // sample.
    template <bool Fast> void plan(const double* slot, int note, int velocity, int pressure)
    {
        const double shift = shiftOctaves(slot, note, velocity, pressure);
        planGain = shiftGain<Fast>(shift);
        planLog2Gain = kLog2CutoffScale + shift;
        planMode = modeMix(slot, velocity);
        planDepth = depthMemo(slot[kSlotModDepth], envDepth);
        planned = true;
    }
    void unplan() noexcept { planned = false; }

    // Steps 1-6: the modulated cutoff in Hz, limited to [20, fcMax]. Also the ladder's cutoff.
    template <bool Fast> double cutoffHz(const NovaCutoffInputs& in)
    {
        double log2Fc;
        return cutoffHz<Fast>(in, log2Fc);
    }
    // The same, and in the fast arithmetic its log2 for the resonance power and the ladder: the sum
    // of the logarithms of its factors (to a few units in the last place), so no logarithm is taken
    // of the cutoff itself. The exact arithmetic leaves log2Fc as it is.
    template <bool Fast, bool Planned = false> double cutoffHz(const NovaCutoffInputs& in, double& log2Fc)
    {
        const double pos = position<Fast, Planned>(in);
        const double f0 = baseHz<Fast>(pos);
        double fc, lf = 0.0;
        if (Planned || planned)
        {
            fc = f0 * 1.0273 * planGain;
            if constexpr (Fast) lf = baseLog + planLog2Gain;
        }
        else
        {
            const double shift = shiftOctaves(in.slot, in.note, in.velocity, in.pressure);
            fc = f0 * 1.0273 * shiftGain<Fast>(shift);
            if constexpr (Fast) lf = baseLog + (kLog2CutoffScale + shift);
        }
        // std::min and std::max's comparisons, so a NaN becomes 20 Hz as they make it.
        if (fcMaxHz < fc)
        {
            fc = fcMaxHz;
            lf = log2FcMax;
        }
        if (!(20.0 < fc))
        {
            fc = 20.0;
            lf = kLog2Of20;
        }
        if constexpr (Fast) log2Fc = lf;
        return fc;
    }

    // Step 7 before growl: Q1 from the resonance knob, lowered at low cutoffs, at most 16.
    template <bool Fast> double resonanceQ(double resKnob, double fcHz)
    {
        return resonanceQFrom<Fast>(baseQ(resKnob), fcHz, Fast ? Math<Fast>::log2(fcHz) : 0.0);
    }
    // The same from Q0 (`baseQ`), which the voice takes once per block, and the cutoff's log2 (read
    // only by the fast arithmetic): (fc / 1347)^p as 2^(p (log2 fc - log2 1347)).
    template <bool Fast> double resonanceQFrom(double q0, double fcHz, double log2Fc)
    {
        const double w =
            resPowMemo(fcHz, log2Fc,
                       [](double fc, double lf)
                       {
                           if constexpr (Fast)
                               return fastExp2((fc < 1347.0 ? 0.156 : 0.276) * (lf - kLog2Of1347));
                           else
                           {
                               const double y = fc / 1347.0;
                               return std::pow(y, y < 1.0 ? 0.156 : 0.276);
                           }
                       });
        return std::min(0.46 + w * (q0 - 0.46), 16.0);
    }

    static constexpr double kLog2CutoffScale = kNovaLog2CutoffScale;
    static constexpr double kLog2Of1347 = kNovaLog2Of1347;
    static constexpr double kLog2Of20 = kNovaLog2Of20;
    double log2FcMaxValue() const noexcept { return log2FcMax; }
    double blockLog2Gain() const noexcept { return planLog2Gain; }

    // Q0 from the resonance knob.
    double baseQ(double resKnob)
    {
        return resMemo(resKnob, [](double r) { return lookupLinear(r, VCF_RES, VCF_Q); });
    }

    // What `plan` took for the block: the cutoff's shift gain and the mode mix.
    double blockGain() const noexcept { return planGain; }
    double blockMode() const noexcept { return planMode; }

    // Steps 8-12 for one internal sample: filter, output biquad, band-pass history, mode mix and
    // saturation. x is the filter input after growl, q the growl-adjusted Q. Returns novaOut. Planned as for
    // `position`.
    template <bool Fast, bool Planned = false>
    double process(double x, double fcHz, double q, const double* slot, int velocity)
    {
        const double g = tanMemo(fcHz,
                                 [this](double fc)
                                 {
                                     // The fast arithmetic multiplies by the rate's reciprocal.
                                     if constexpr (Fast)
                                         return Math<Fast>::tan(fastmath::kPi * fc * perInnerRateHz);
                                     else
                                         return Math<Fast>::tan(fastmath::kPi * fc / innerRateHz);
                                 });
        const double k = 1.0 / q;
        const double hp = (x - (k + g) * s1 - s2) / (1.0 + g * (k + g));
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;

        const double y = bq.b0 * lp + bq.b1 * bqX1 + bq.b2 * bqX2 - bq.a1 * bqY1 - bq.a2 * bqY2;
        bqX2 = bqX1;
        bqX1 = lp;
        bqY2 = bqY1;
        bqY1 = y;

        // The band-pass one host sample ago.
        const double prev = overs == 2 ? bpHist2 : bpHist1;
        bpHist2 = bpHist1;
        bpHist1 = bp;

        double out;
        if (slot[kSlotBandPass] >= 0.5)
            out = 0.75 * bp + 0.25 * prev;
        else
        {
            // Velocity can only move the mode toward high-pass.
            const double md = Planned || planned ? planMode : modeMix(slot, velocity);
            out = (1.0 - md) * y + md * hp;
        }
        return overConstant<Fast>(Math<Fast>::tanh(0.53 * out), 0.53);
    }

private:
    template <std::size_t N>
    static double bipolarShift(double a, double x, const std::array<double, N>& xs,
                               const std::array<double, N>& p05, const std::array<double, N>& p1,
                               const std::array<double, N>& m1) noexcept
    {
        if (a > 0.5)
        {
            const double half = lookupLinear(x, xs, p05);
            return half + 2.0 * (a - 0.5) * (lookupLinear(x, xs, p1) - half);
        }
        if (a > 0.0) return 2.0 * a * lookupLinear(x, xs, p05);
        if (a < 0.0) return -a * lookupLinear(x, xs, m1);
        return 0.0;
    }

    BiquadCoeffs bq;
    double fcMaxHz = 0.0;
    double innerRateHz = 0.0, perInnerRateHz = 0.0;
    int overs = 1;

    Memo depthMemo;     // envelope depth h on the depth knob
    Memo env4Memo;      // Env 2^4 on the Env 2 level (exact mode)
    Memo2 noteMemo;     // tracked note on (note, centre setting)
    Memo baseMemo;      // f0 on the position
    int mapSegment = 0; // where the last knob-map lookup ended (the position moves slowly)
    Memo2 trackMemo;    // tracking shift on (tracked note, track setting)
    Memo2 velMemo;      // velocity shift on (velocity, setting)
    Memo2 atMemo;       // aftertouch shift on (pressure, setting)
    Memo shiftMemo;     // 2^shift on the summed shift
    Memo resMemo;       // Q0 on the resonance knob
    Memo2 resPowMemo;   // low-cutoff resonance power on (fc, its log2)
    Memo tanMemo;       // tan(pi fc / innerRate) on fc
    Memo velModeMemo;   // (velocity / 127)^1.5 on velocity
    bool planned = false;
    double planGain = 1.0, planMode = 0.0, planDepth = 0.0, planLog2Gain = kLog2CutoffScale;
    double baseLog = 0.0;   // log2 of f0 as baseHz last computed it
    double log2FcMax = 0.0; // log2 of fcMax
};

} // namespace zarnik
