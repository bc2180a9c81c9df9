#pragma once

// What the oscillator lanes (VCO 1 and VCO 2, the noise and the drift) read and write for one voice
// and one internal sample.
// Plain structs (the lane kernels compile these for several instruction sets).

#include "engine/LaneCount.h"

namespace zarnik
{

struct OscLaneState
{
    double phase1 = 0.0, phase2 = 0.0; // [0, 1)
};

// A lone voice's oscillator values for one internal sample, passed from the bank's first half to
// its middle and its last half.
struct OscLane
{
    static constexpr bool kTuneInLanes = false;  // the bank's first half computes the pitches itself
    static constexpr bool kFixedInLanes = false; // the first half writes every value every sample
    // Inputs.
    double cents1 = 6900.0, cents2 = 6900.0; // pitches with modulation, tuning deviation and drift
    double pw1 = 0.5, pw2 = 0.5;             // pulse widths
    double level1 = 0.0, level2 = 0.0;       // velocity gain times level calibration
    double saw1 = 0.0, pulse1 = 0.0, saw2 = 0.0, pulse2 = 0.0; // mix crossfades
    double sync = 0.0;                                         // 1: VCO 2 restarts with VCO 1
    // Outputs.
    double vco1 = 0.0, vco2 = 0.0;
    double bw1 = 0.0;     // VCO 1's BLEP width, also the sub oscillator's
    double wrapped = 0.0; // 1 where VCO 1 wrapped this sample
    double phase1 = 0.0;  // VCO 1's phase after this sample (the sub oscillator's clock)
    // Carried from the bank's first half to its last, untouched by the lanes.
    double gain1 = 1.0, L1 = 1.0, L3 = 1.0, w3 = 0.0, v3m = 0.0;
};

// The same values for a group of up to eight voices in lane order (element j of every array is the
// group's voice j), with VCO 1's and VCO 2's phases and the tuning tables' segments, loaded from the
// voices before a block and stored back after it. Lanes beyond the group hold no voice. The lanes
// also read the tuning tables, so the pitches arrive in parts.
struct OscLanes
{
    // The pitches as the lanes compute them: base + tuning deviation at `tuneArg` + drift term.
    double base1[kMaxLanes], base2[kMaxLanes];
    double tuneArg1[kMaxLanes], tuneArg2[kMaxLanes]; // cents at which the tuning tables are read
    double drift1Term[kMaxLanes], drift2Term[kMaxLanes];
    unsigned long long seg1[kMaxLanes], seg2[kMaxLanes]; // the tuning tables' segments of the last lookups
    double pw1[kMaxLanes], pw2[kMaxLanes];
    double level1[kMaxLanes], level2[kMaxLanes];
    double saw1[kMaxLanes], pulse1[kMaxLanes], saw2[kMaxLanes], pulse2[kMaxLanes];
    double sync[kMaxLanes];
    double phase1[kMaxLanes], phase2[kMaxLanes];
    double vco1[kMaxLanes], vco2[kMaxLanes];
    double bw1[kMaxLanes];
    double wrapped[kMaxLanes];
    double gain1[kMaxLanes], L1[kMaxLanes], L3[kMaxLanes], w3[kMaxLanes], v3m[kMaxLanes];
};

// The free-running sources of four or eight voices, kept in lane order while a group renders a
// block: the pink noise, the two pitch-drift walks and the vibrato. Loaded from the voices before the
// block and stored back after it; lanes beyond the group run a copy of its first voice and are
// dropped.
struct SourceLanes
{
    double pink[7][kMaxLanes] = {}; // b0..b6 of each voice's pink-noise filter
    double drift1[kMaxLanes] = {}, drift2[kMaxLanes] = {};
    // 32-bit states
    unsigned long long noiseSeed[kMaxLanes] = {}, driftSeed1[kMaxLanes] = {}, driftSeed2[kMaxLanes] = {};
    double vibPhase[kMaxLanes] = {};
    // the block's vibrato step and depth (cents; 0 for none)
    double vibInc[kMaxLanes] = {}, vibDepth[kMaxLanes] = {};
    // This sample's outputs.
    double pinkOut[kMaxLanes] = {};
    double vib[kMaxLanes] = {}; // vibrato in cents
};

struct OscLaneConsts
{
    const double* tune1X = nullptr; // VCO 1's and VCO 2's tuning deviation: log2 Hz to cents
    const double* tune1Y = nullptr;
    const double* tune1PerDx = nullptr; // the reciprocals of its segments' widths
    int tune1N = 0;
    const double* tune2X = nullptr;
    const double* tune2Y = nullptr;
    const double* tune2PerDx = nullptr;
    int tune2N = 0;
    double log2A4 = 8.78135971352466;
    double quarterHz = 12000.0; // highest oscillator frequency
    double dt = 1.0 / 48000.0;
    double oversampling = 1.0;
    const double* exp2Table = nullptr; // 2^(j / 32), j = 0..31
};

} // namespace zarnik
