#pragma once

// Calibration tables of the oscillators: measured tuning deviations of VCO 1 and VCO 2, the mixer
// level against frequency, the FM depth calibration, the LFO's tempo-sync lengths and the sub
// oscillator's square tables.

#include "engine/Lookup.h"

#include <array>
#include <cmath>

namespace zarnik
{

// Tuning deviation: x is log2 of the frequency in Hz, y the cents added to the pitch.
constexpr std::array<double, 16> VCO1_TUNE_LOGF = {
    5.03135971352466,  5.53135971352466,  5.614693046857993,  6.03135971352466,
    6.53135971352466,  7.03135971352466,  7.53135971352466,   8.03135971352466,
    8.53135971352466,  8.614693046857992, 9.03135971352466,   9.53135971352466,
    10.03135971352466, 10.53135971352466, 10.614693046857992, 11.03135971352466};
constexpr std::array<double, 16> VCO1_TUNE_C = {
    -0.6128619448917564, 0.24926068535122484, 0.40387885106317767, 0.0002793500448919073,
    -0.9247547789590858, -1.8294532361124434, -2.3691882439629715, -2.817157106447413,
    -3.128082111016981,  -3.128777132647858,  -3.3064388676947813, -3.4645778640172917,
    -3.561690440526965,  -3.6383452668896274, -3.632719589591721,  -3.6839813184815022};

constexpr std::array<double, 4> VCO2_TUNE_LOGF = {6.03135971352466, 8.03135971352466, 8.831359713524659,
                                                  10.03135971352466};
constexpr std::array<double, 4> VCO2_TUNE_C = {-3.890034529876611, -1.4151465661373195, -0.9331003592710261,
                                               -0.5823384218667613};

// Mixer level against frequency: x is log2 of the frequency in Hz, y the level in dB.
constexpr std::array<double, 17> OSC_LVL_LOGF = {
    5.03121873061072,   5.529820946528695,  6.03121873061072,   6.531381460516312,  7.03121873061072,
    7.530601414516833,  8.030667136246942,  8.530601414516834,  9.030667136246942,  9.530796465560313,
    10.030805054610498, 10.530796465560313, 11.030736097076804, 11.530747705271642, 12.030770576255653,
    13.030753336769232, 13.531015866467587};
constexpr std::array<double, 17> OSC_LVL_DB = {-0.14012201648808187,
                                               -0.033870882879792674,
                                               0,
                                               -0.0051536008806287725,
                                               -0.03806220943344485,
                                               -0.09697591559172025,
                                               -0.18767474482620727,
                                               -0.32087377039344034,
                                               -0.51520852383819,
                                               -0.7998104500339842,
                                               -1.2209274781226505,
                                               -1.8039887212077552,
                                               -2.7175164855721903,
                                               -4.1585143407742,
                                               -6.551309542471632,
                                               -20.667444578460465,
                                               -120};

// The three as tables with their differences, for the lookups that run every sample.
inline constexpr LinearTable<16> VCO1_TUNE = linearTable(VCO1_TUNE_LOGF, VCO1_TUNE_C);
inline constexpr LinearTable<4> VCO2_TUNE = linearTable(VCO2_TUNE_LOGF, VCO2_TUNE_C);
inline constexpr LinearTable<17> OSC_LVL = linearTable(OSC_LVL_LOGF, OSC_LVL_DB);

// FM calibration: x is the FM depth 0..1, y a factor on the depth in cents, for the envelope
// sources and for VCO 3 / LFO.
constexpr std::array<double, 6> FM_X = {0.2, 0.4, 0.5, 0.6, 0.8, 1.0};
constexpr std::array<double, 6> FM_ENV_CAL = {0.9437118101803296, 1.0159504224198956, 1.0197869527876429,
                                              1.0189428184268452, 1.0112919436880923, 1.0015816860331035};
constexpr std::array<double, 6> FM_LFO_CAL = {0.9320204877660241, 1.0021080839974121, 1.0119432612436063,
                                              1.0140774713646636, 1.012794761170434,  1.007303747583399};

// Quarter notes per LFO cycle for a tempo-sync setting; F holds the cycle length in whole notes.
inline double lfoSyncQuarters(double syncRate) noexcept
{
    static constexpr double F[21] = {4,      3,      2,      2,      1.75,  1.5,
                                     1.5,    1.25,   1,      0.75,   0.5,   0.5,
                                     0.375,  0.25,   0.25,   0.1875, 0.125, 0.08333333333333333,
                                     0.0625, 0.0625, 0.03125};
    long i = std::lround(20.0 * syncRate);
    i = i < 0 ? 0 : (i > 20 ? 20 : i);
    return 4.0 * F[i];
}

// Sub oscillator squares one and two octaves below VCO 1, indexed by VCO 1's cycle count mod 4.
constexpr int SUB1[4] = {1, -1, 1, -1};
constexpr int SUB2[4] = {1, 1, -1, -1};

} // namespace zarnik
