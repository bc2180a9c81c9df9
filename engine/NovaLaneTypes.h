#pragma once

// What the Nova filter's lanes read and write for one voice and one internal sample. Plain structs
// (the lane kernels compile these for several instruction sets).

#include "engine/LaneCount.h"

namespace zarnik
{

// log2 of the cutoff's factor 1.0273, of the resonance power's corner 1347 Hz and of the lowest
// cutoff 20 Hz: the fast arithmetic adds and subtracts logarithms instead of taking them.
inline constexpr double kNovaLog2CutoffScale = 0.03885755002036197;
inline constexpr double kNovaLog2Of1347 = 10.395534135462302;
inline constexpr double kNovaLog2Of20 = 4.321928094887363;

// The filter's state: the state-variable filter's integrators, the output biquad's history and the
// band-pass one and two internal samples ago.
struct NovaLaneState
{
    double s1 = 0.0, s2 = 0.0;
    double bqX1 = 0.0, bqX2 = 0.0, bqY1 = 0.0, bqY2 = 0.0;
    double bpHist1 = 0.0, bpHist2 = 0.0;
};

// The filters of a group of up to eight voices in lane order: element j of every array belongs to the
// group's voice j. The state is loaded from the voices before a block and stored back after it;
// the inputs that hold for a block are set once. Lanes beyond the group hold no voice.
struct NovaLanes
{
    static constexpr double kNoKey = __builtin_nan("");
    // Inputs.
    // log2 of the knob map's f0 at this sample's cutoff
    double logF[kMaxLanes] = {10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0};
    // the block's tracking, velocity and pressure gain
    double gain[kMaxLanes] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double logGain[kMaxLanes] = {}; // log2 of 1.0273 times that gain
    // Q from the resonance knob
    double q0[kMaxLanes] = {0.46, 0.46, 0.46, 0.46, 0.46, 0.46, 0.46, 0.46};
    double gq[kMaxLanes] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}; // growl's resonance factor
    double x[kMaxLanes] = {};                                        // filter input after growl
    double mode[kMaxLanes] = {};                                     // low-pass to high-pass mix
    double bandPass[kMaxLanes] = {};                                 // 1 for the band-pass output
    // Outputs.
    double fc[kMaxLanes] = {20.0, 20.0, 20.0, 20.0,
                            20.0, 20.0, 20.0, 20.0}; // cutoff in Hz (also the ladder's)
    double logFc[kMaxLanes] = {};                    // its log2
    double out[kMaxLanes] = {};                      // the filter's output after its saturation
    // The coefficients of the last computation and the inputs they were computed from. Lanes start
    // with keys that match nothing (NaN never compares equal).
    double g[kMaxLanes] = {}, k[kMaxLanes] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    double keyLogF[kMaxLanes] = {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey};
    double keyGain[kMaxLanes] = {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey};
    double keyQ0[kMaxLanes] = {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey};
    double keyGq[kMaxLanes] = {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey};
    // State.
    double s1[kMaxLanes] = {}, s2[kMaxLanes] = {};
    double bqX1[kMaxLanes] = {}, bqX2[kMaxLanes] = {}, bqY1[kMaxLanes] = {}, bqY2[kMaxLanes] = {};
    double bpHist1[kMaxLanes] = {}, bpHist2[kMaxLanes] = {};
};

struct NovaLaneConsts
{
    double fcMax = 20000.0;
    double log2FcMax = 14.287712379549449; // log2 of fcMax
    double innerRate = 96000.0;
    double perInnerRate = 1.0 / 96000.0;                     // its reciprocal
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // output biquad
    bool twoX = true;                                        // the band-pass history reaches back two samples
    const double* exp2Table = nullptr;                       // 2^(j / 32), j = 0..31
};

} // namespace zarnik
