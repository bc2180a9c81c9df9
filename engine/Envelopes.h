#pragma once

// The plain ("Nova") attack-decay-sustain envelope: an RC charge toward 1.0524 stopped at 1, an
// exponential decay toward the sustain, and a release that shares the decay's time constant.

#include "engine/Memo.h"

#include <algorithm>
#include <cmath>

namespace zarnik
{

struct AdsrEnv
{
    int stage = 0;      // 0 idle, 1 attack, 2 decay and sustain, 3 release
    double level = 0.0; // 0 to 1; the attack stops at exactly 1
    double hold = 0.0;  // seconds left before a pending re-attack (retrigger)
    Memo attackFactor;  // attack time constant -> 1 - e^(-dt / tau)
    Memo decayFactor;   // decay time constant -> e^(-dt / tau)
    Memo velocityCurve; // velocity -> ((vel - 1) / 126)^1.73

    // What the knobs and the velocity decide for a block: the attack and decay factors.
    struct Plan
    {
        double attack = 0.0; // 1 - e^(-dt / tau) of the attack
        double decay = 0.0;  // e^(-dt / tau) of the decay and release
    };

    // velSens in [-1, 1]: positive lengthens the attack with velocity, negative shortens it. The
    // caches assume dt is fixed between clearCaches() calls.
    Plan plan(double dt, double attack, double decay, double velSens, int velocity)
    {
        double h = 1.0;
        if (velSens > 0.0)
        {
            const double vc = velocityCurve(static_cast<double>(velocity), [](double v)
                                            { return std::pow((v >= 2.0 ? v - 1.0 : 0.0) / 126.0, 1.73); });
            attack += 0.525 * velSens * vc;
        }
        else if (velSens < 0.0)
        {
            h = std::max(1.0 + velSens * std::min(velocity / 48.0, 1.0), 0.003);
        }
        const double tau = std::max(0.00215, h * attack * 4.752);
        Plan p;
        p.attack = attackFactor(tau, [dt](double t) { return 1.0 - std::exp(-dt / t); });
        p.decay = decayFactor(std::max(0.0049, 9.9036 * decay), [dt](double t) { return std::exp(-dt / t); });
        return p;
    }

    // One internal sample; returns the new level.
    double tick(double dt, double attack, double decay, double sustain, double velSens, int velocity)
    {
        return tick(plan(dt, attack, decay, velSens, velocity), dt, sustain);
    }

    double tick(const Plan& p, double dt, double sustain) noexcept
    {
        if (stage == 1)
        {
            level += (1.0524 - level) * p.attack;
            if (level >= 1.0)
            {
                level = 1.0;
                stage = 2;
            }
            return level;
        }
        if (stage == 0) return level;

        const double r = p.decay;
        if (stage == 2)
        {
            level = (level - sustain) * r + sustain;
            return level;
        }

        // Release; a pending re-attack keeps the envelope alive however low it falls.
        level *= r;
        if (hold > 0.0)
        {
            hold -= dt;
            if (hold <= 0.0)
            {
                hold = 0.0;
                stage = 1;
            }
        }
        else if (level < 1e-9)
        {
            level = 0.0;
            stage = 0;
            return 0.0;
        }
        return level;
    }

    void start() noexcept
    {
        stage = 1;
        hold = 0.0;
    }
    // Falls with the release constant for 3.7 ms, then attacks again from where it is.
    void retrigger() noexcept
    {
        stage = 3;
        hold = 0.0037;
    }
    void release() noexcept
    {
        stage = 3;
        hold = 0.0;
    }
    // Needed whenever dt or the arithmetic family changes.
    void clearCaches() noexcept
    {
        attackFactor.clear();
        decayFactor.clear();
        velocityCurve.clear();
    }
};

} // namespace zarnik
