#pragma once

// What the Nova filter's lanes read and write for one voice and one internal sample. Plain structs
// with no includes: the lane kernels compile these for several instruction sets.

namespace zarnik
{

// The filter's state: the state-variable filter's integrators, the output biquad's history and the
// band-pass one and two internal samples ago.
struct NovaLaneState
{
    double s1 = 0.0, s2 = 0.0;
    double bqX1 = 0.0, bqX2 = 0.0, bqY1 = 0.0, bqY2 = 0.0;
    double bpHist1 = 0.0, bpHist2 = 0.0;
};

struct NovaLane
{
    // Inputs.
    double logF = 10.0;    // log2 of the knob map's f0 at this sample's cutoff position
    double gain = 1.0;     // the block's tracking, velocity and pressure gain
    double q0 = 0.46;      // Q from the resonance knob
    double gq = 1.0;       // growl's resonance factor
    double x = 0.0;        // filter input after growl
    double mode = 0.0;     // low-pass to high-pass mix
    double bandPass = 0.0; // 1 for the band-pass output
    NovaLaneState* st = nullptr;
    // Outputs.
    double fc = 20.0; // cutoff in Hz (also the ladder's)
    double out = 0.0; // the filter's output after its saturation
    // The coefficients of the last computation and the inputs they were computed from. A lane starts
    // with keys that match nothing (NaN never compares equal).
    double g = 0.0, k = 1.0;
    double keyLogF = __builtin_nan(""), keyGain = __builtin_nan(""), keyQ0 = __builtin_nan(""),
           keyGq = __builtin_nan("");
};

struct NovaLaneConsts
{
    double fcMax = 20000.0;
    double innerRate = 96000.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // output biquad
    bool twoX = true;                                        // the band-pass history reaches back two samples
    const double* exp2Table = nullptr;                       // 2^(j / 32), j = 0..31
};

} // namespace zarnik
