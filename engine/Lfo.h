#pragma once

// The voice's LFO (rate, tempo sync, aftertouch, six shapes with a sample-and-hold "Noise"), its
// intro fade after a note start, and the vibrato oscillator. Advanced once per internal sample.

#include "engine/EngineParams.h"
#include "engine/FastMath.h"
#include "engine/Memo.h"
#include "engine/OscillatorTables.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarnik
{

class Lfo
{
public:
    double lfoPhase = 0.0; // [0, 1)
    double lfoHold = 0.0;  // sample-and-hold value, redrawn at every cycle start
    std::uint32_t lfoSeed = 777;
    double introTime = 0.0; // seconds since the last note start
    double vibPhase = 0.0;  // [0, 1)

    // LFO rate in Hz from the voice slots: free (0.1..12 Hz) or tempo-synced, then pushed toward
    // 12 Hz or 0.1 Hz by aftertouch.
    static double rateHz(const double* slot, double tempoBpm, int pressure) noexcept
    {
        double rate = slot[slot::lfo_sync] >= 0.5
                          ? tempoBpm / 60.0 / lfoSyncQuarters(slot[slot::lfo_syncrate])
                          : 0.1 + 11.9 * slot[slot::lfo_rate];
        const double a = 2.0 * slot[slot::at_lfo] - 1.0;
        const double p = static_cast<double>(pressure) / 127.0;
        if (a > 0.0)
            rate += (12.0 - rate) * a * p;
        else if (a < 0.0)
            rate += (rate - 0.1) * a * p;
        return rate;
    }

    // What the rate, shape and vibrato knobs decide for a block.
    struct Plan
    {
        double inc = 0.0;      // LFO phase step
        int shape = 0;         // 0 triangle, 1 sine, 2 ramp, 3 half square, 4 square, 5 noise
        double vibInc = 0.0;   // vibrato phase step
        double vibDepth = 0.0; // cents at the sine's peak; 0 for no vibrato
    };

    static Plan plan(double rate, double shape, double vibRate, double vibAmount, double dt) noexcept
    {
        Plan p;
        p.inc = rate * dt;
        p.shape = shape < 0.125   ? 0
                  : shape < 0.275 ? 1
                  : shape < 0.525 ? 2
                  : shape < 0.675 ? 3
                  : shape < 0.925 ? 4
                                  : 5;
        p.vibInc = (0.1 + 11.9 * vibRate) * 1.09 * dt;
        // Depth falls slightly with rate: 117.5 cents at full amount and the slowest rate.
        p.vibDepth = vibAmount == 0.0 ? 0.0 : (1.0247 - 0.051 * vibRate) * 117.5 * vibAmount;
        return p;
    }

    // Advances the LFO one sample and returns its value; `shape` is the lfo_shape slot.
    template <bool Fast> double lfoValue(double rate, double shape, double dt) noexcept
    {
        return lfoValue<Fast>(plan(rate, shape, 0.0, 0.0, dt));
    }

    template <bool Fast> double lfoValue(const Plan& p) noexcept
    {
        lfoPhase += p.inc;
        if (lfoPhase >= 1.0)
        {
            lfoPhase -= std::floor(lfoPhase);
            lfoHold = nextRandom(lfoSeed);
        }
        const double ph = lfoPhase;
        switch (p.shape)
        {
        case 0:
            return 1.0 - 4.0 * std::abs(ph - 0.5); // Triangle
        case 1:
            return Math<Fast>::sinOfPhase(ph); // Sine
        case 2:
            return 2.0 * ph - 1.0; // Ramp
        case 3:
            return ph < 0.5 ? 1.0 : 0.0; // Half square
        case 4:
            return ph < 0.5 ? 1.0 : -1.0; // Square
        default:
            return 0.258 * lfoHold - 0.186; // Noise: -0.444..0.072
        }
    }

    // Advances the intro timer and returns the fade applied to the LFO's pitch and pulse-width
    // modulation: a cubic rise over 10 s times the intro knob.
    double introFade(double introKnob, double dt) noexcept
    {
        introTime += dt;
        if (!(introKnob > 1e-6)) return 1.0;
        const double x = std::min(introTime / (10.0 * introKnob), 1.0);
        return fadeMemo(x, [](double v) { return v * v * v; });
    }

    // Advances the vibrato oscillator and returns the vibrato in cents.
    template <bool Fast> double vibrato(double vibRate, double vibAmount, double dt) noexcept
    {
        return vibrato<Fast>(plan(0.0, 0.0, vibRate, vibAmount, dt));
    }

    template <bool Fast> double vibrato(const Plan& p) noexcept
    {
        vibPhase += p.vibInc;
        if (vibPhase >= 1.0) vibPhase -= 1.0;
        if (p.vibDepth == 0.0) return 0.0;
        return p.vibDepth * Math<Fast>::sinOfPhase(vibPhase);
    }

    // Note start with LFO retrigger: the triangle starts at its rising zero crossing, the ramp at 0,
    // every other shape at the start of its cycle.
    void retrigger(double shape) noexcept
    {
        if (shape < 0.125)
            lfoPhase = 0.25;
        else if (shape >= 0.275 && shape < 0.525)
            lfoPhase = 0.5;
        else
            lfoPhase = 0.0;
    }

    void clearMemos() noexcept { fadeMemo.clear(); }

private:
    Memo fadeMemo;
};

} // namespace zarnik
