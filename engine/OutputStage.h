#pragma once

// The voice's output stage state: the growl feedback loop (tap, DC blocker, "Fat" low-pass), the
// amplifier's velocity-and-aftertouch gain, "Tight" and the drive. The voice calls `growl` in the
// first half of a sample (before the filters) and the rest in the second half.

#include "engine/FastMath.h"
#include "engine/Lookup.h"
#include "engine/Memo.h"
#include "engine/MiniDist.h"
#include "engine/OutputStageTables.h"

#include <algorithm>
#include <cmath>

namespace zarnik
{

struct OutputStage
{
    double fbTap = 0.0;  // drive output of the previous sample
    double fbPrev = 0.0; // previous tap seen by the DC blocker
    double fbHp = 0.0;   // DC blocker output
    double fbLp = 0.0;   // "Fat" low-pass state
    double peakAmp = 0.0;
    double noteTime = 0.0;
    int velKey = -1;
    double smVelGain = 0.0;
    MiniDist drive;

    Memo2 velGainDb; // (velocity, knob) -> dB
    Memo gain;       // dB -> linear
    Memo envPow4;    // env1 level -> level^4 (exact mode)

    // Growl injection into the filter input; returns the new filter input and sets the resonance
    // factor gq. g is the smoothed growl amount.
    template <bool Fast>
    double growl(double x, double g, bool fat, double dcCoef, double fatCoef, double& gq) noexcept
    {
        gq = fat ? 1.0 - 0.4 * g : 1.0;
        fbHp = dcCoef * fbHp + (fbTap - fbPrev);
        fbPrev = fbTap;
        if (std::abs(fbHp) < 1e-30) fbHp = 0.0;
        if (fat)
        {
            fbLp += (fbHp - fbLp) * fatCoef;
            if (std::abs(fbLp) < 1e-30) fbLp = 0.0;
            if (g > 0.0)
            {
                const double e = std::max((g - 0.6) / 0.4, 0.0);
                const double a = x + (0.8 * g + 3.0 * (e * e)) * fbLp;
                x = (1.0 - g) * a +
                    0.3 * g * Math<Fast>::tanh(overConstant<Fast>((1.0 + 12.0 * g * std::sqrt(g)) * a, 0.3));
            }
        }
        else if (g != 0.0)
        {
            const double a = x + 0.6 * Math<Fast>::tanh(overConstant<Fast>(5.0 * (g * g) * fbHp, 0.6));
            x = (1.0 - g) * a + 0.3 * g * Math<Fast>::tanh(overConstant<Fast>((1.0 + 4.0 * g) * a, 0.3));
        }
        return x;
    }

    // Velocity gain in dB for the knob setting ev = 2 * vel_amp - 1.
    double velocityDb(int velocity, double ev)
    {
        using namespace output_stage;
        return velGainDb(static_cast<double>(velocity), ev,
                         [](double v, double e)
                         {
                             const double p05 = lookupLinear(v, VEL_X, VEL_AMP_P05);
                             if (e > 0.0 && e <= 0.5) return 2.0 * e * p05;
                             if (e > 0.5)
                                 return p05 + 2.0 * (e - 0.5) * (lookupLinear(v, VEL_X, VEL_AMP_P1) - p05);
                             const double m05 = lookupLinear(v, VEL_X, VEL_AMP_M05);
                             if (e < 0.0 && e >= -0.5) return -2.0 * e * m05;
                             if (e < -0.5)
                                 return m05 + 2.0 * (-0.5 - e) * (lookupLinear(v, VEL_X, VEL_AMP_M1) - m05);
                             return 0.0;
                         });
    }

    // "Tight": a factor that pulls the output down in proportion to how far the amplitude has
    // fallen below its peak since the note start, fading in between 25 and 80 ms after it.
    double tightFactor(double amp, double growlAmt, double tightKnob, double dt) noexcept
    {
        peakAmp = std::max(peakAmp, amp);
        double w = std::min(2.0 * growlAmt, 1.0) * tightKnob;
        if (w > 0.0 && noteTime < 0.08)
        {
            noteTime += dt;
            const double f = std::clamp((noteTime - 0.025) / 0.055, 0.0, 1.0);
            w = w * (3.0 - 2.0 * f) * (f * f);
        }
        return (w > 0.0 && peakAmp > 1e-9) ? 1.0 - w * (1.0 - amp / peakAmp) : 1.0;
    }

    // Volume, and the level compensation of the "Raw" growl (whose loop adds level of its own).
    static double finish(double y, double tight, double volMaster, double volCore, double growlAmt,
                         bool fat) noexcept
    {
        y = y * tight * volMaster * volCore;
        return fat ? y : y / (1.0 + 0.6 * growlAmt * growlAmt);
    }

    void resetTight() noexcept { peakAmp = noteTime = 0.0; }
    void resetFeedback() noexcept { fbTap = fbPrev = fbHp = fbLp = 0.0; }
    void clearMemos() noexcept
    {
        velGainDb.clear();
        gain.clear();
        envPow4.clear();
    }

    // finish in the fast arithmetic: the "Raw" compensation as a product with its reciprocal,
    // rawLevel(growlAmt), which the voice takes once per block while the growl amount holds.
    static double rawLevel(double growlAmt) noexcept { return 1.0 / (1.0 + 0.6 * growlAmt * growlAmt); }
    static double finishFast(double y, double tight, double volMaster, double volCore, double rawLevel,
                             bool fat) noexcept
    {
        y = y * tight * volMaster * volCore;
        return fat ? y : y * rawLevel;
    }
};

} // namespace zarnik
