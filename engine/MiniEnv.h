#pragma once

// The "Mini" envelope: attack, decay and release timed by curves measured on a vintage monophonic
// synthesizer, with the amplifier's short extra drop at the start of the decay and a release that
// is piecewise linear in log level. vca() is the amplifier it drives (envelope or gate).

#include "engine/FastMath.h"
#include "engine/Lookup.h"
#include "engine/MiniEnvTables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zarnik
{

// A breakpoint curve, clamped to its end values.
struct MiniCurve
{
    std::vector<double> x;
    std::vector<double> y;
    bool geometric = false;

    double operator()(double v) const noexcept
    {
        const int n = static_cast<int>(x.size());
        return geometric ? lookupGeometric(v, x.data(), y.data(), n) : lookupLinear(v, x.data(), y.data(), n);
    }
};

class MiniEnv
{
public:
    struct Knobs
    {
        double a = 0.0, d = 0.0, s = 0.0, r = 0.0;
    };

    static constexpr const double (&kVcaFastA)[3][MINI_KNOB_POINTS] = MINI_VCA_FAST_A;
    static constexpr const double (&kVcaFastT)[3][MINI_KNOB_POINTS] = MINI_VCA_FAST_T;

    int stage = 0;               // 0 idle, 1 attack, 2 decay and sustain, 3 release
    double level = 0.0;          // envelope output, 0 to 1
    double stagePhase = 0.0;     // progress in units of the stage's time; negative in the pre-delay
    double relStart = 0.0;       // level at which the release began
    double aux = 0.0;            // smooth shape value read by the filter envelope
    double drop16 = 0.0;         // filter's 16 ms drop at the decay start
    double dropFast = 0.0;       // amplifier's fast drop still to come
    double dropFast0 = 0.0;      // its full size
    bool outputsPending = false; // unheard ticks left level (and aux outside the decay) to settle()

    // Attack cache: knob, pre-delay D and attack time R (seconds).
    double atkKnob = kNaN, atkDelay = 0.0, atkTime = 1.0;
    // Decay cache: knobs and dt it holds, and the per-sample factors of aux, drop16 and dropFast.
    double decKnob = kNaN, decSustain = kNaN, decDt = kNaN;
    double decF1 = 1.0, decF2 = 1.0, decF3 = 1.0;
    // Release cache: knob, time unit E (the 40 dB time) and breakpoint phases.
    double relKnob = kNaN, relE = 1.0;
    // The phase steps per sample of a planned block: dt over the pre-delay, the attack time and E.
    double atkDelayStep = 0.0, atkStep = 0.0, relStep = 0.0;
    double relX[5] = {0.0, 0.25, 0.5, 1.0, 1.0001};

    // Amplifier: output, mode last seen, mode-change fade, and the smoothing factors for vcaDt.
    double vcaOut = 0.0;
    bool vcaFollow = true;
    bool vcaFade = false;
    double vcaDt = kNaN;
    double vcaC66 = 0.0, vcaC59 = 0.0, vcaC6 = 0.0, vcaC11 = 0.0, vcaC06 = 0.0, vcaC10 = 0.0;

    // Starts the attack: from its pre-delay when silent, otherwise resuming at the phase where
    // the attack curve has the current level.
    void trigger() noexcept;

    // Enters the release from the current level; an idle envelope stays idle.
    void release() noexcept
    {
        if (stage == 0) return;
        stage = 3;
        stagePhase = 0.0;
        relStart = level;
    }

    // Fills every stage's cache and the amplifier's factors for a block's knobs and rate: ticks and
    // amplifier steps marked Planned then skip their own tests. The caches depend on nothing else.
    void plan(double dt, const Knobs& k) noexcept
    {
        if (k.a != atkKnob) refreshAttack(k.a);
        if (k.d != decKnob || k.s != decSustain || dt != decDt) refreshDecay(dt, k.d, k.s);
        if (k.r != relKnob) refreshRelease(k.r);
        if (dt != vcaDt) refreshVca(dt);
        atkDelayStep = atkDelay > 0.0 ? dt / atkDelay : 0.0;
        atkStep = dt / atkTime;
        relStep = dt / relE;
    }

    // One sample. Fast picks the fast forms of the attack's power and the release's exponential;
    // Planned: plan() ran for these knobs and rate. Heard false: nothing reads the level or the
    // shape until the block ends, so only what later samples build on moves and settle() then
    // computes the outputs the last sample would have left. DecayHeard false: the same for the
    // decay's level alone (the filter's shape reads the decay's other state, not its level).
    template <bool Fast = false, bool Planned = false, bool Heard = true, bool DecayHeard = Heard>
    [[gnu::always_inline]] void tick(double dt, const Knobs& k) noexcept
    {
        switch (stage)
        {
        case 1:
            tickAttack<Fast, Planned, Heard>(dt, k);
            break;
        case 2:
            tickDecay<Planned, Heard && DecayHeard>(dt, k);
            break;
        case 3:
            tickRelease<Fast, Planned, Heard>(dt, k.r);
            break;
        default:
            level = 0.0;
            aux = 0.0;
            break;
        }
    }

    // The level and shape that unheard ticks left out, from the state they left. k: the block's knobs.
    template <bool Fast = false> void settle(const Knobs& k) noexcept
    {
        if (!outputsPending) return;
        outputsPending = false;
        if (stage == 1)
            attackOutputs<Fast>();
        else if (stage == 2)
            decayLevel(k.s);
        else if (stage == 3)
            releaseOutputs<Fast>(releaseArg());
    }

    // The amplifier in envelope mode without de-click or fade follows the level: after unheard
    // ticks its output is the settled level's.
    void vcaFollowLevel() noexcept { vcaOut = std::abs(level) < 1e-30 ? 0.0 : level; }

    // The amplifier, one sample. followEnvelope false is the gate mode.
    template <bool Planned = false>
    double vca(double dt, bool gate, bool followEnvelope, bool declick) noexcept
    {
        if (!Planned && dt != vcaDt) refreshVca(dt);
        if (followEnvelope != vcaFollow)
        {
            vcaFollow = followEnvelope;
            if (followEnvelope) vcaFade = true;
        }
        const double g = level;
        double o = vcaOut;
        // The targets beyond the end values (1.556, -0.125, -0.155) let the de-click ramps finish.
        if (followEnvelope)
        {
            if (declick)
            {
                if (o < g)
                    o = std::min(o + (1.556 * g - o) * vcaC6, g);
                else if (g > 1e-4)
                    o += (g - o) * vcaC6;
                else if (o > 0.0)
                {
                    o += (-0.125 - o) * vcaC11;
                    if (o <= 0.0) o = 0.0;
                }
            }
            else if (vcaFade)
            {
                o += (g - o) * vcaC10;
                if (std::abs(g - o) < 1e-4)
                {
                    o = g;
                    vcaFade = false;
                }
            }
            else
            {
                o = g;
            }
        }
        else if (declick)
        {
            if (gate)
            {
                if (o < 1.0) o = std::min(o + (1.556 - o) * vcaC66, 1.0);
            }
            else if (o > 0.0)
            {
                o += (-0.155 - o) * vcaC59;
                if (o <= 0.0) o = 0.0;
            }
        }
        else if (gate)
        {
            o = std::min(o + dt / 0.00072, 1.0);
        }
        else
        {
            o *= 1.0 - vcaC06;
            if (o < 1e-9) o = 0.0;
        }
        if (std::abs(o) < 1e-30) o = 0.0;
        vcaOut = o;
        return o;
    }

    // The filter envelope shape, read from the filter's envelope after its tick.
    template <bool Fast = false> double filterShape(double sustainKnob) const noexcept
    {
        const double s = sustainKnob;
        if (stage == 1)
        {
            const double l = std::max(level, 0.0);
            return Math<Fast>::powLog(l, 0.8 + 0.16 * std::min(l / 0.3, 1.0));
        }
        if (stage == 2)
        {
            const double f = aux - std::max(aux - s, 0.0) *
                                       (std::min(std::max(1.0 - s, 0.0), 0.065) - drop16) /
                                       std::max(1.0 - s, 1e-9);
            return std::clamp(f, 0.0, 1.0);
        }
        return std::clamp(aux, 0.0, 1.0);
    }

    // The filter envelope's knobs: its decay is scaled by the filter-decay control (0.5 = same).
    static Knobs filterKnobs(const Knobs& k, double filterDecay) noexcept
    {
        Knobs f = k;
        f.d = filterDecay < 0.5 ? 2.0 * filterDecay * k.d : k.d + 2.0 * (filterDecay - 0.5) * (1.0 - k.d);
        return f;
    }

    // Attack level at a phase in [0, 1]: a concave start, then the measured shape.
    template <bool Fast = false> static double attackLevel(double phase) noexcept
    {
        if (phase <= 0.0) return 0.0;
        if (phase < 0.1) return 0.129 * Math<Fast>::powLog(phase / 0.1, 1.47);
        return 1.0 - attackRemain(phase);
    }

    // atkShapeRemain()(phase) without the search: its grid is uniform (x_i = i * 0.1), so the segment
    // starts from the phase itself and the same comparisons only confirm it. The attack reads it
    // every sample.
    static double attackRemain(double phase) noexcept
    {
        constexpr int n = MINI_ATK_SHAPE_POINTS;
        const double* y = MINI_ATK_SHAPE_REMAIN;
        if (!(phase > 0.0)) return y[0];
        if (phase >= (n - 1) * 0.1) return y[n - 1];
        int i = std::min(static_cast<int>(phase * 10.0), n - 2);
        while (i < n - 2 && phase >= (i + 1) * 0.1) ++i;
        while (i > 0 && phase < i * 0.1) --i;
        const double x0 = i * 0.1, x1 = (i + 1) * 0.1;
        return y[i] + (y[i + 1] - y[i]) * ((phase - x0) / (x1 - x0));
    }

    // Bilinear lookup over decay knob (columns at dx()) and sustain (rows 0, 0.25, 0.5).
    static double vcaFastLookup(const double (&table)[3][MINI_KNOB_POINTS], double decayKnob,
                                double sustainKnob) noexcept;

    static const std::vector<double>& dx();
    static const MiniCurve& atkT90();
    static const MiniCurve& atkT90M24();
    static const MiniCurve& atkShapeRemain();
    static const MiniCurve& decTauM22();
    static const MiniCurve& rel(int dB); // 6, 20, 40; anything else is the 60 dB curve
    static std::vector<double> grid(double step, int n);
    // Builds every curve; call before audio so none is built on the audio thread.
    static void warmTables();

private:
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    void refreshAttack(double a) noexcept;
    void refreshDecay(double dt, double d, double s) noexcept;
    void refreshRelease(double r) noexcept;
    void refreshVca(double dt) noexcept;
    void enterDecay(const Knobs& k) noexcept;
    void startRelease() noexcept;

    template <bool Fast, bool Planned, bool Heard> void tickAttack(double dt, const Knobs& k) noexcept
    {
        if (!Planned && k.a != atkKnob) refreshAttack(k.a);
        if (stagePhase < 0.0)
        {
            if (atkDelay > 0.0)
            {
                stagePhase += Planned ? atkDelayStep : dt / atkDelay;
                level = 0.0;
                if (stagePhase >= 0.0) stagePhase = atkDelay / atkTime; // the delay is part of the attack
                return;
            }
            stagePhase = 0.0;
        }
        stagePhase += Planned ? atkStep : dt / atkTime;
        if (stagePhase >= 1.0)
        {
            enterDecay(k);
            return;
        }
        if constexpr (Heard)
            attackOutputs<Fast>();
        else
            outputsPending = true;
    }

    template <bool Fast> void attackOutputs() noexcept
    {
        level = attackLevel<Fast>(stagePhase);
        aux = (level + 0.0204) / 1.0204;
    }

    template <bool Planned, bool Heard> void tickDecay(double dt, const Knobs& k) noexcept
    {
        const double s = k.s;
        if (!Planned && (k.d != decKnob || s != decSustain || dt != decDt)) refreshDecay(dt, k.d, s);
        aux = (aux - s) * decF1 + s;
        drop16 *= decF2;
        dropFast *= decF3;
        if constexpr (Heard)
            decayLevel(s);
        else
            outputsPending = true;
    }

    void decayLevel(double s) noexcept
    {
        const double t = aux - std::max(aux - s, 0.0) * (dropFast0 - dropFast) / std::max(1.0 - s, 1e-9);
        // Offset so that the level can reach 0 exactly.
        level = std::max(std::min(t, 1.0) * 1.0204 - 0.0204, 0.0);
    }

    template <bool Fast, bool Planned, bool Heard> void tickRelease(double dt, double r) noexcept
    {
        if (!Planned && r != relKnob) refreshRelease(r);
        if (stagePhase == 0.0) startRelease();
        stagePhase += Planned ? relStep : dt / relE;
        // Down to -40 dB, and above ln 0.0765 in the last segment, the level is surely above 0:
        // the stage cannot close there, and an unheard release leaves its exponential to settle().
        if (!Heard && !(stagePhase > relX[3]))
        {
            outputsPending = true;
            return;
        }
        const double a = releaseArg();
        if (Heard || !(a > -2.57))
        {
            releaseOutputs<Fast>(a);
            if constexpr (!Heard) outputsPending = false;
        }
        else
            outputsPending = true;
    }

    // Straight lines in ln(level + 0.076) between the -6/-20/-40/-60 dB points; the last segment
    // extends until the level reaches 0.
    double releaseArg() const noexcept
    {
        const double p = stagePhase;
        const int i =
            static_cast<int>(p > relX[1]) + static_cast<int>(p > relX[2]) + static_cast<int>(p > relX[3]);
        const double* y = MINI_REL_Y;
        const double* x = relX;
        return y[i] + (p - x[i]) * (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    }

    template <bool Fast> void releaseOutputs(double a) noexcept
    {
        level = std::max(Math<Fast>::exp(a) - 0.076, 0.0);
        aux = (level + 0.0204) / 1.0204;
        if (level <= 0.0)
        {
            level = 0.0;
            stage = 0;
            aux = 0.0;
        }
    }
};

} // namespace zarnik
