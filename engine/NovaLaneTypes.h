#pragma once

// What the Nova filter's lanes read and write for one voice and one internal sample. Plain structs
// with no includes: the lane kernels compile these for several instruction sets.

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

// The filters of a group of up to four voices in lane order: element j of every array belongs to the
// group's voice j. The state is loaded from the voices before a block and stored back after it;
// the inputs that hold for a block are set once. Lanes beyond the group hold no voice.
struct NovaLanes
{
    // Inputs.
    double logF[4] = {10.0, 10.0, 10.0, 10.0}; // log2 of the knob map's f0 at this sample's cutoff
    double gain[4] = {1.0, 1.0, 1.0, 1.0};     // the block's tracking, velocity and pressure gain
    double logGain[4] = {};                    // log2 of 1.0273 times that gain
    double q0[4] = {0.46, 0.46, 0.46, 0.46};   // Q from the resonance knob
    double gq[4] = {1.0, 1.0, 1.0, 1.0};       // growl's resonance factor
    double x[4] = {};                          // filter input after growl
    double mode[4] = {};                       // low-pass to high-pass mix
    double bandPass[4] = {};                   // 1 for the band-pass output
    // Outputs.
    double fc[4] = {20.0, 20.0, 20.0, 20.0}; // cutoff in Hz (also the ladder's)
    double logFc[4] = {};                    // its log2
    double out[4] = {};                      // the filter's output after its saturation
    // The coefficients of the last computation and the inputs they were computed from. Lanes start
    // with keys that match nothing (NaN never compares equal).
    double g[4] = {}, k[4] = {1.0, 1.0, 1.0, 1.0};
    double keyLogF[4] = {__builtin_nan(""), __builtin_nan(""), __builtin_nan(""), __builtin_nan("")};
    double keyGain[4] = {__builtin_nan(""), __builtin_nan(""), __builtin_nan(""), __builtin_nan("")};
    double keyQ0[4] = {__builtin_nan(""), __builtin_nan(""), __builtin_nan(""), __builtin_nan("")};
    double keyGq[4] = {__builtin_nan(""), __builtin_nan(""), __builtin_nan(""), __builtin_nan("")};
    // State.
    double s1[4] = {}, s2[4] = {};
    double bqX1[4] = {}, bqX2[4] = {}, bqY1[4] = {}, bqY2[4] = {};
    double bpHist1[4] = {}, bpHist2[4] = {};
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
